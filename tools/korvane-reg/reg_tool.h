// File: tools/korvane-reg/reg_tool.h
//
// The registry command line of the machine ($KORVANE_MACHINE), shaped like Windows' reg:
//   korvane-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   korvane-reg query KEY [/v NAME | /ve]
//   korvane-reg delete KEY [/v NAME | /ve] /f
// KEY is ROOT\subkey with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCR, HKEY_CLASSES_ROOT,
// HKCU, HKEY_CURRENT_USER. TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (parts
// separated by the two characters \0), REG_DWORD, REG_QWORD (decimal or 0x hex), REG_BINARY
// (hex digits). Options may start with "/" or "-" and ignore case. Nothing prompts: add
// needs /f to overwrite an existing value, delete always needs /f; delete without /v removes
// the whole key tree.
// Exit 0 on success; 1 with "ERROR: ..." on stderr otherwise, followed by the usage when the
// command line was wrong. No arguments prints the usage on stderr (exit 1); "/?", "-?" or
// "--help" alone prints it on stdout (exit 0).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvane::reg_tool {

// The usage text, which also names the machine folder.
extern const char kUsage[];

// args: the arguments after the program name, UTF-8.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane::reg_tool
