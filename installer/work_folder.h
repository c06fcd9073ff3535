// File: installer/work_folder.h
//
// The work folder: "Korvane" under the user's temporary folder. The log, the component
// archives and the 7-Zip library live there.
#pragma once

#include <string>

// %TEMP%\Korvane (no trailing separator). Only "Korvane", a folder under the current
// folder, when the temporary folder cannot be had.
std::u16string WorkFolderPath();
