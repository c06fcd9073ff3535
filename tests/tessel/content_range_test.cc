// The Content-Range of a 206 reply, read strictly: only a well-formed byte range counts.
#include "tessel/content_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Accepted rows show the unit's case is ignored, blanks may pad the ends and follow the unit, a *
// size gives total -1, and the largest 63-bit values fit.
TEST(ContentRange, ReadsOnlyWellFormedByteRanges) {
  struct Row {
    std::string text;
    std::optional<tessel::ContentRange> want;
  };
  using R = tessel::ContentRange;
  // Refused rows break one rule each: no blank after the unit, a missing or extra part, a sign or
  // inner blank, first after last, last not below the size, or overflow.
  const Row rows[] = {
      {"bytes 0-99/1000", R{0, 99, 1000}},
      {"bytes 100-199/*", R{100, 199, -1}},
      {"Bytes 5-5/6", R{5, 5, 6}},
      {"  bytes  7-8/9  ", R{7, 8, 9}},
      {"bytes 0-9223372036854775806/9223372036854775807", R{0, 9223372036854775806, 9223372036854775807}},
      {"", std::nullopt},
      {"bytes", std::nullopt},
      {"bytes0-99/1000", std::nullopt},
      {"items 0-99/1000", std::nullopt},
      {"bytes */1000", std::nullopt},           // the form of a 416, names no range
      {"bytes 0-99", std::nullopt},
      {"bytes 0-99/", std::nullopt},
      {"bytes -5-99/1000", std::nullopt},
      {"bytes 0- 99/1000", std::nullopt},
      {"bytes 100-99/1000", std::nullopt},      // first after last
      {"bytes 0-1000/1000", std::nullopt},      // last beyond the size
      {"bytes 0-99/1000x", std::nullopt},
      {"bytes 0-99/1000, 200-299/1000", std::nullopt},
      {"bytes 0-99999999999999999999/1000", std::nullopt},  // beyond 63 bits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    std::optional<tessel::ContentRange> got = tessel::ParseContentRange(row.text);
    // The ASSERT ends the test at the first row whose presence is wrong; fields are compared only
    // when both sides parsed.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, row.want->first);
    EXPECT_EQ(got->last, row.want->last);
    EXPECT_EQ(got->total, row.want->total);
  }
}

}  // namespace
