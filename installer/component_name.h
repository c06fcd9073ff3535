// File: installer/component_name.h
//
// A component name from the update service becomes a file name (<name>.7z in the work
// folder) and a folder name (under the data folder's "Component"). Only one plain name is
// accepted: not empty, not "." or "..", no separator, no character Windows refuses in names,
// no trailing dot or blank, no reserved device name - so no reply can point the flow at
// another path.
#pragma once

#include <string_view>

bool IsPlainComponentName(std::string_view utf8_name);
