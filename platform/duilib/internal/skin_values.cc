/*
 * Parses skin attribute text into values; rect and size split comma lists and feed each piece to
 * ParseInt, so all numbers share its trimming and sign rules, and every parser answers nullopt
 * rather than a partial value.
 */
#include "platform/duilib/internal/skin_values.h"

#include <charconv>
#include <vector>

namespace DuiLib::internal {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Needs exactly count comma-separated pieces: "1, 2,3,4" with count 4 gives {1,2,3,4}, while
// "1,2,3", "1,,2,3" or a trailing comma give nullopt because a piece is missing or empty.
std::optional<std::vector<int>> ParseInts(std::string_view text, std::size_t count) {
  std::vector<int> out;
  while (true) {
    std::size_t comma = text.find(',');
    std::optional<int> v = ParseInt(text.substr(0, comma));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint32_t> ParseColor(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Six digits get full alpha, so "#336699" becomes 0xFF336699, while eight digits are kept as
  // written.
  if (text.size() == 6) value |= 0xFF000000u;
  return value;
}

std::optional<win::RECT> ParseRect(std::string_view text) {
  auto v = ParseInts(text, 4);
  if (!v) return std::nullopt;
  return win::RECT{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<win::SIZE> ParseSize(std::string_view text) {
  auto v = ParseInts(text, 2);
  if (!v) return std::nullopt;
  return win::SIZE{(*v)[0], (*v)[1]};
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  // from_chars accepts a leading "-" but not "+", so a single "+" is dropped here; "+-5" and a
  // lone "+" keep their "+" and fail.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Values outside the int range also fail, since from_chars then reports an error.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace DuiLib::internal
