// File: installer/work_folder.h
//
// The work folder: "Korvane" under the user's temporary folder. The log, the component
// archives and the 7-Zip library live there.
#pragma once

#include <string>

// %TEMP%\Korvane (no trailing separator). Empty when the temporary folder cannot be had or
// is not a full path: the installer never works in a folder relative to where it started,
// and start-up stops before anything is written (boot::Admit).
std::u16string WorkFolderPath();
