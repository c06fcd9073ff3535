// The shape checks other tests lean on: each accepts what it must and, above all, refuses
// the near misses, or the tests built on it could not fail.
#include "tests/support/text_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using korvane::testing::IsCtimeText;
using korvane::testing::IsDottedNumber;
using korvane::testing::MaskLogTimes;
using korvane::testing::MatchesShape;

// Each row pairs a text with a shape and checks only the result: upper-case X takes an upper-case
// hex digit, lower-case x a lower-case one, and # one or more decimal digits with no sign.
TEST(TextShapeTest, MatchesShapeTable) {
  // Eight, four, four, four and twelve X joined by hyphens; each near miss below changes one
  // thing, so a wrong answer on it points at that one rule.
  const std::string guid = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  struct Case {
    std::string text, shape;
    bool matches;
  } cases[] = {
      {"0123ABCD-4567-89EF-0A1B-2C3D4E5F6071", guid, true},
      {"0123abcd-4567-89EF-0A1B-2C3D4E5F6071", guid, false},  // lower case
      {"0123ABCG-4567-89EF-0A1B-2C3D4E5F6071", guid, false},  // not hex
      {"0123ABCD-4567-89EF-0A1B-2C3D4E5F607", guid, false},   // one short
      {"0123ABCD-4567-89EF-0A1B-2C3D4E5F60712", guid, false}, // one long
      {"0123ABCD_4567-89EF-0A1B-2C3D4E5F6071", guid, false},  // separator
      {"00ff9a", "xxxxxx", true},
      {"00Ff9a", "xxxxxx", false},
      {"0", "#", true},
      {"20231", "#", true},
      {"", "#", false},
      {"12a", "#", false},
      {"-1", "#", false},
      {"curl-code-28-http-status-404-x", "curl-code-#-http-status-404-x", false},  // 'x' is a hex digit
      {"curl-code-28-http-status-404-x", "curl-code-#-http-status-404-\\x", true},
      {"curl-code--http-status-404", "curl-code-#-http-status-404", false},
      {"code 1200", "code #0", true},  // the digits the rest needs are left to it
      {"code 0", "code #0", false},
      {"a|b", "a|b", true},
      {"a|b", "a|c", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    // Both strings are quoted, so a failing row can be told apart even when its text is empty.
    EXPECT_EQ(MatchesShape(c.text, c.shape), c.matches) << '"' << c.text << "\" against \"" << c.shape << '"';
  }
}

TEST(TextShapeTest, DottedNumbersTable) {
  // Accepted: digit runs joined by single dots. Refused: an empty text or part, a leading or
  // trailing dot, a letter, or a blank.
  for (const char* ok : {"3", "10.0.19045", "0.0"}) EXPECT_TRUE(IsDottedNumber(ok)) << ok;
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.a", "v1", "1 .2"}) EXPECT_FALSE(IsDottedNumber(bad)) << bad;
}

TEST(TextShapeTest, CtimeTextTable) {
  // The day of the month is padded with a blank to two places, and a seconds field of 60 is taken.
  for (const char* ok : {"Sun Dec 13 01:43:02 2026", "Mon Jan  1 00:00:00 2024", "Sat Feb 29 23:59:60 2000"}) {
    EXPECT_TRUE(IsCtimeText(ok)) << ok;
  }
  // Each row breaks one field: a trailing blank, a short year, an unknown name, a zero-padded or
  // out-of-range day, an hour, minute or second past its range, other separators, or a lower-case
  // name.
  for (const char* bad : {"", "Sun Dec 13 01:43:02 2026 ", "Sun Dec 13 01:43:02 26", "Xyz Dec 13 01:43:02 2026",
                          "Sun Dez 13 01:43:02 2026", "Sun Dec 01 01:43:02 2026", "Sun Dec  0 01:43:02 2026",
                          "Sun Dec 32 01:43:02 2026", "Sun Dec 13 24:43:02 2026", "Sun Dec 13 01:60:02 2026",
                          "Sun Dec 13 01:43:61 2026", "Sun Dec 13 01-43-02 2026", "Sun Dec 13 01:43:02 20a6",
                          "sun Dec 13 01:43:02 2026"}) {
    EXPECT_FALSE(IsCtimeText(bad)) << bad;
  }
}

TEST(TextShapeTest, MaskLogTimesReplacesOnlyStampsAtALineStart) {
  // Only a bracketed stamp that opens a line becomes [T], the last line too without a newline; one
  // later in a line, empty brackets or an unpadded hour stay.
  EXPECT_EQ(MaskLogTimes("\n\n==\n[Sun Dec 13 01:43:02 2026]  log start\n"
                         "[Mon Jan  1 00:00:00 2024] a: [Sun Dec 13 01:43:02 2026]\n"
                         "tessel 1 2\n"
                         "[] b\n"
                         "[Sun Dec 13 1:43:02 2026] c\n"
                         "[Sun Dec 13 01:43:02 2026]"),
            "\n\n==\n[T]  log start\n"
            "[T] a: [Sun Dec 13 01:43:02 2026]\n"
            "tessel 1 2\n"
            "[] b\n"
            "[Sun Dec 13 1:43:02 2026] c\n"
            "[T]");
}

}  // namespace
