// File: installer/work_folder.h
//
// The work folder: "Korvane" under the user's temporary folder. The log, the component
// archives and the 7-Zip library live there.
#pragma once

#include <string>

// %TEMP%\Korvane (no trailing separator). Only "Korvane" when the temporary folder cannot
// be had, which the callers then fail to open like any other missing folder.
std::u16string WorkFolderPath();
