// File: installer/seven_zip_dll.h
//
// Writes the 7-Zip library that the installer carries (resource CUSTOM/103) into the work
// folder as "7za.dll", where the extraction step loads it from. Runs on the UI thread at
// window creation.
#pragma once

#include <string>

// Creates or replaces work_dir\7za.dll with the resource's bytes (a link, a second name of
// another file or a pipe at that name is replaced, never followed or written to). Silent on
// every failure: a file that cannot be created is skipped and an older one stays; the
// extraction step then meets the missing or older library.
void WriteSevenZipLibrary(const std::u16string& work_dir);
