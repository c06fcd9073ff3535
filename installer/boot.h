// File: installer/boot.h
//
// Process start-up and shutdown, on the main thread, in a fixed order. Once admitted, no step
// stops the program: failures are logged or ignored.
#pragma once

#include <string>
#include <variant>

#include "installer/scoped_handle.h"

namespace boot {

// Why a start-up stops before it touches anything, and the program's exit status then.
struct Refusal {
  int exit_status;
  std::string reason;  // one line for stderr
};
inline constexpr int kExitAnotherInstaller = 3;
inline constexpr int kExitNoTempFolder = 4;
inline constexpr int kExitMachineNotAdministrators = 6;

// Runs first, before Initialize. Running as root, the stand-in first admits its machine
// folder (platform::Machine::AdmitFolder): one that anyone but root may change refuses the
// start before anything of the machine is read. Then it makes the process refuse every link
// on the way of the paths it uses (platform/mitigation.h; a system that refuses the policy
// does not stop the start, and Initialize logs the refusal), takes the machine's installer mutex, so that one
// installation runs at a time, and checks that the temporary folder is a full path reached
// without a link (by the installer's own walk, platform::WalkToFolder, with or without the
// policy). Gives the mutex's handle, which the caller keeps until the process ends,
// when start-up may go on; otherwise why it stops, with nothing written anywhere. A mutex
// that cannot be made refuses as one held by another installer does: the two cannot be told
// apart.
std::variant<ScopedHandle, Refusal> Admit();
// Work folder, log (and in it the policy's refusal, when Admit met one, and the user's proxy
// settings that are not taken, platform/net_config.h), product
// environment, analytics, configuration, DPI, downloader, work folder again, COM, command
// line. The work folder is made a real folder before the log is opened in it.
void Initialize();
// Analytics stop, COM, downloader clean-up.
void Uninitialize();
// Makes %TEMP%\Korvane a folder, replacing a file or link of that name (the link itself,
// never what it names); the folder is made at the end of the walk that passes no link.
void EnsureTempDir();

}  // namespace boot
