// File: platform/process.h
//
// Stands in for GetCommandLineW / GetCommandLineA: the process's whole command line as one
// text, program path first. The program is named by its Windows path (platform/file.h's
// GetModuleFileNameW); each argument is quoted as the Windows runtime would need to split it
// back into the same argument. The narrow form is in the ANSI code page (platform/text.h).
//
// Reads /proc/self/cmdline once. Thread-safety: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

const std::u16string& GetCommandLineW();
const std::string& GetCommandLineA();

}  // namespace win

namespace platform::internal {
// Quotes one argument so that Windows command-line splitting gives it back unchanged.
std::u16string QuoteWindowsArgument(std::u16string_view arg);
}  // namespace platform::internal
