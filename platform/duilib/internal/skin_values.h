// File: platform/duilib/internal/skin_values.h
//
// Attribute values of the kit's skin language, as pure parsers (table-tested):
//   colour     ARGB in hexadecimal, written "#AARRGGBB", "0xAARRGGBB" or bare "AARRGGBB";
//              six digits mean an opaque RGB colour
//   rect       "left,top,right,bottom" (padding, float position, caption, text padding)
//   size       "width,height"
//   bool       "true" or "false"
//   integer    decimal, optionally signed
// Blanks around numbers are allowed. A value that does not parse gives nullopt and the
// attribute is ignored by the builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/duilib/win_window.h"

namespace DuiLib::internal {

std::optional<std::uint32_t> ParseColor(std::string_view text);
std::optional<win::RECT> ParseRect(std::string_view text);
std::optional<win::SIZE> ParseSize(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<int> ParseInt(std::string_view text);

}  // namespace DuiLib::internal
