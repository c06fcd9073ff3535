// File: tests/fuzz/support/json_depth.h
//
// How deep a parsed document nests (a scalar 0, an empty array 1), for the targets' own
// readings of a text, which the product refuses past platform::kMaxJsonDepth.
#pragma once

#include <algorithm>
#include <cstddef>

#include <nlohmann/json.hpp>

namespace korvane::fuzz {

inline std::size_t JsonDepth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const nlohmann::json& child : value) deepest = std::max(deepest, JsonDepth(child));
  return deepest + 1;
}

}  // namespace korvane::fuzz
