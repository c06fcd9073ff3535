// File: ostrel_sdk/src/wire/param_map.h
//
// ParamMap: an event's text parameters, ordered by byte-wise key comparison (std::string's
// ordering compares bytes as unsigned char). Values are UTF-8.
#pragma once

#include <map>
#include <string>

namespace ostrel {

using ParamMap = std::map<std::string, std::string>;

}  // namespace ostrel
