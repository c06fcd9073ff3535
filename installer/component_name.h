// File: installer/component_name.h
//
// A component name from the update service becomes a file name (<name>.7z in the work
// folder) and a folder name (under the data folder's "Component"). Only one plain name is
// accepted: not empty, not "." or "..", no separator, no character Windows refuses in names,
// no trailing dot or blank, no reserved device name - so no reply can point the flow at
// another path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool IsPlainComponentName(std::string_view utf8_name);

// Whether two of the names are one name to Windows, which compares file names without regard
// to case: they would share one archive and one component folder.
bool RepeatsAComponentName(const std::vector<std::string>& utf8_names);
