// File: platform/internal/shell_rules.h
//
// The shell's pure rules (platform/shell_rules.cc): command-line splitting, verbs, what a file
// text names, and the launch record line. Table-tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace platform::internal {

// Splits an argument text as the MS C runtime builds argv[1..] from a command line:
// blanks and tabs separate arguments outside quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before a quote
// give n backslashes and a literal quote; backslashes elsewhere are literal; inside a
// quoted part "" gives one literal quote and the part goes on.
std::vector<std::u16string> SplitArguments(std::u16string_view text);

// Null, empty and "open" (any case) open; nothing else is supported.
bool IsOpenVerb(const char16_t* verb);
// "scheme:" with a scheme of two or more characters, so "C:\x" is a path.
bool IsUrl(std::u16string_view file);
// .exe .com .bat .cmd, any case.
bool HasProgramExtension(std::u16string_view file);
// file against directory when file is relative (no drive and no leading "\") and
// directory is not empty.
std::u16string ResolveAgainst(std::u16string_view file, std::u16string_view directory);

enum class LaunchKind { kProgram, kUrl, kDocument };

struct LaunchRecord {
  std::optional<std::u16string> verb;
  std::u16string file;
  std::optional<std::u16string> parameters;
  std::optional<std::u16string> directory;
  bool wait = false;
  std::optional<LaunchKind> kind;
  std::optional<long long> pid;
  std::optional<bool> xdg_open;
  win::DWORD error = win::ERROR_SUCCESS;
  std::optional<long long> uid;  // the host user the started process runs as
};

// One JSON object and a trailing newline (see platform/shell.h for the fields).
std::string LaunchRecordLine(const LaunchRecord& record);

}  // namespace platform::internal
