/*
 * Turns an archive entry's stored name into a '/'-joined relative path, or rejects it, by
 * splitting the name on either separator and checking each component.
 */
#include "platform/bit7z/internal/entry_path.h"

namespace bit7z::internal {

std::optional<std::string> SafeRelativePath(std::string_view name) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  const char first = name.front();
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return std::nullopt;

  std::string out;
  std::size_t start = 0;
  // Using `<=` gives one extra pass after the last separator; for "a\./b//c" the parts a, ".", b,
  // empty and c give "a/b/c".
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace bit7z::internal
