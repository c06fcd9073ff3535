// File: tests/support/text_shape.h
//
// Checks of generated texts (ids, counters, log time stamps) whose exact value a test cannot
// know, by the shape they must have.
//
//   EXPECT_TRUE(MatchesShape(guid, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"));
//   EXPECT_TRUE(MatchesShape(message, "curl-code-#-http-status-404"));
//   EXPECT_EQ(MaskLogTimes(log), "[T] Scope: text\n");
#pragma once

#include <string>
#include <string_view>

namespace korvane::testing {

// The whole text against a shape written like the text itself, where
//   '#'  stands for one or more decimal digits,
//   'X'  for one upper-case hexadecimal digit (0-9, A-F),
//   'x'  for one lower-case hexadecimal digit (0-9, a-f),
//   '\\' makes the next character literal,
// and every other character stands for itself.
bool MatchesShape(std::string_view text, std::string_view shape);

// Digits separated by single dots: "3", "10.0.19045" (not "", "1.", ".1", "1..2").
bool IsDottedNumber(std::string_view text);

// The text as the C library's ctime() writes a time, without its newline:
// "Www Mmm dd hh:mm:ss yyyy", a known day and month name, the day padded with a space,
// every field in its range.
bool IsCtimeText(std::string_view text);

// The log with every time stamp the installer's logger puts at a line's start
// ("[Sun Dec 13 01:43:02 2026]") replaced by "[T]", so that a whole log compares with
// EXPECT_EQ; a bracket that does not hold such a time stays as it is.
std::string MaskLogTimes(std::string_view log);

}  // namespace korvane::testing
