/*
 * Matches texts against small shape patterns and recognizes ctime-style stamps, which MaskLogTimes
 * uses to mask the stamp at each log line's start. MatchesShape consumes one text character per
 * shape character, except that '#' tries each possible count of digits in turn.
 */
#include "tests/support/text_shape.h"

#include <algorithm>
#include <array>

namespace korvane::testing {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two-digit number at text[at], or -1.
int TwoDigits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

bool MatchesShape(std::string_view text, std::string_view shape) {
  while (!shape.empty()) {
    char s = shape.front();
    shape.remove_prefix(1);
    if (s == '#') {
      // One or more digits; the rest of the shape decides how many (it may itself start with
      // a digit, as in "#0").
      std::size_t run = 0;
      while (run < text.size() && IsDigit(text[run])) ++run;
      // Longest run first: text "120" with shape "#0" tries "" against "0", which fails, then "0"
      // against "0", which matches. With no digits at all the loop never runs and the match fails.
      for (std::size_t take = run; take >= 1; --take) {
        if (MatchesShape(text.substr(take), shape)) return true;
      }
      return false;
    }
    if (text.empty()) return false;
    char c = text.front();
    text.remove_prefix(1);
    if (s == 'X') {
      if (!IsDigit(c) && !(c >= 'A' && c <= 'F')) return false;
    } else if (s == 'x') {
      if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    } else {
      // A trailing backslash has nothing to escape and is matched literally.
      if (s == '\\' && !shape.empty()) {
        s = shape.front();
        shape.remove_prefix(1);
      }
      if (c != s) return false;
    }
  }
  return text.empty();
}

bool IsDottedNumber(std::string_view text) {
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // An empty part catches a leading, trailing or doubled dot; substr with npos takes the last
    // part.
    if (part.empty() || !std::all_of(part.begin(), part.end(), IsDigit)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool IsCtimeText(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Www Mmm dd hh:mm:ss yyyy"
  //  0   4   8  11 14 17 20
  if (text.size() != 24) return false;
  auto known = [&](const auto& names, std::size_t at) {
    return std::find(names.begin(), names.end(), text.substr(at, 3)) != names.end();
  };
  if (!known(kDays, 0) || text[3] != ' ' || !known(kMonths, 4) || text[7] != ' ') return false;
  // A space-padded day " 7" reads as 7; otherwise two digits are needed, so "07" is rejected next
  // by the '0' check and "3 " fails TwoDigits.
  int day = text[8] == ' ' && IsDigit(text[9]) ? text[9] - '0' : TwoDigits(text, 8);
  if (text[8] == '0' || day < 1 || day > 31 || text[10] != ' ') return false;
  // Second may be 60, for a leap second.
  int hour = TwoDigits(text, 11), minute = TwoDigits(text, 14), second = TwoDigits(text, 17);
  if (hour < 0 || hour > 23 || text[13] != ':' || minute < 0 || minute > 59 || text[16] != ':' ||
      second < 0 || second > 60 || text[19] != ' ') {
    return false;
  }
  // The four-digit year is checked as two digit pairs.
  return TwoDigits(text, 20) >= 0 && TwoDigits(text, 22) >= 0;
}

std::string MaskLogTimes(std::string_view log) {
  constexpr std::size_t kStamp = 1 + 24 + 1;  // "[" time "]"
  std::string masked;
  std::size_t line = 0;
  while (line < log.size()) {
    // Only a stamp at a line's start is replaced; the rest of that line, up to and including its
    // newline, is copied as it is.
    if (log.size() - line >= kStamp && log[line] == '[' && log[line + kStamp - 1] == ']' &&
        IsCtimeText(log.substr(line + 1, 24))) {
      masked += "[T]";
      line += kStamp;
    }
    std::size_t end = log.find('\n', line);
    // A last line without a newline is copied to the end of the log.
    end = end == std::string_view::npos ? log.size() : end + 1;
    masked += log.substr(line, end - line);
    line = end;
  }
  return masked;
}

}  // namespace korvane::testing
