// File: tests/support/json_nesting.h
//
// Deeply nested JSON for the tests of the parsers' depth bound (platform::kMaxJsonDepth).
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace korvane::testing {

// A value `levels` deep: arrays around an empty object (the object alone is one level).
// Its text (dump()) is "[[{}]]" for three levels.
inline nlohmann::json Nested(std::size_t levels) {
  nlohmann::json value = nlohmann::json::object();
  for (std::size_t i = 1; i < levels; ++i) value = nlohmann::json::array({value});
  return value;
}

}  // namespace korvane::testing
