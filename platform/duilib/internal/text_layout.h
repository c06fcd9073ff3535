// File: platform/duilib/internal/text_layout.h
//
// Line breaking for the kit's labels: pure rules over a width function, so they can be
// tested without a font. Lines break at "\n", and where a line would grow wider than the
// room: before the word of Latin letters or digits that overflows, when something stands
// before it on the line (a blank or a Chinese character), else before the overflowing
// character (Chinese text breaks between any two characters). A line holds at least one character; blanks at the start of
// a wrapped line are dropped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace DuiLib::internal {

using MeasureFn = std::function<int(std::u16string_view)>;

std::vector<std::u16string> WrapText(std::u16string_view text, int max_width,
                                     const MeasureFn& measure);

}  // namespace DuiLib::internal
