// File: installer/sysutil/shell.h
//
// Starting programs and pages through the shell, the setup programs' option text, and the
// two registrations the install flow makes at its end: the Add/Remove Programs entry and
// the URL scheme. Stateless; any thread (ShellOpen with wait blocks the caller).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sysutil {

// The uninstall entry's fixed texts: the maker followed by the app store, and the maker's
// company name.
inline constexpr char16_t kUninstallDisplayName[] = u"MirovexZelbo";
inline constexpr char16_t kUninstallPublisher[] = u"Mirovex科技有限公司";

// Opens a program, document or URL with the verb "open". With wait, blocks until the
// program ends and returns its exit code; without, returns 0 once it is started. A launch
// that fails returns the system error code (2 for a missing file, ...).
std::uint32_t ShellOpen(const std::u16string& file, const std::u16string& parameters, bool wait,
                        const std::u16string& directory);

// Opens a URL, document or program for the user who started the installer, unelevated and
// without waiting (the pages, the feedback page and the app store; the setup programs stay
// with ShellOpen): 0 once it is started, else the system error code. When the user has no
// desktop session to start it in, nothing is started and the log says so, once per run.
std::uint32_t ShellOpenForUser(const std::u16string& file, const std::u16string& parameters,
                               const std::u16string& directory);

// "--name " per option in name order, plus "\"value\" " when the value is not empty.
std::u16string BuildCommandLine(const std::map<std::string, std::string>& options);

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<entry>: DisplayIcon,
// DisplayName, DisplayVersion, Publisher, UninstallString. Every write is attempted; true
// when all five succeeded.
bool WriteUninstallEntry(const std::u16string& entry, const std::u16string& uninstaller,
                         const std::u16string& icon, const std::u16string& display_name,
                         const std::u16string& display_version, const std::u16string& publisher);

// HKCR\<scheme> with its description, "URL Protocol", DefaultIcon and
// shell\open\command = "\"<launcher>\" \"%1\"". Every write is attempted; true when all six
// succeeded.
bool RegisterUrlProtocol(const std::u16string& scheme, const std::u16string& description,
                         const std::u16string& launcher);

}  // namespace sysutil
