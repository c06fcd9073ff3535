// File: installer/url_encode.h
//
// Percent-encoding of values that go into a URL or a deep link, so that a value from a
// reply or a stamped trailer stays one value: every byte of its UTF-8 text outside the
// unreserved set (A-Z a-z 0-9 - . _ ~) becomes "%XX" with upper-case hex digits. Spaces,
// quotes, '&', '=', '?', '#' and '%' can then never end the value or start another one.
#pragma once

#include <string>
#include <string_view>

std::string PercentEncode(std::string_view utf8);
