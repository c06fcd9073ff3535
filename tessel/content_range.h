// File: tessel/content_range.h
//
// Reads the Content-Range header of a 206 reply ("bytes 100-199/1000", the total may be "*"),
// so that a slice writes only the range it asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = -1;  // -1: "*", the size was not given
};

// The byte range of a header value; none when the unit is not "bytes" (in any letter case),
// a number is missing or out of range, first > last, or last is not below a given total.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace tessel
