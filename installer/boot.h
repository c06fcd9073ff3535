// File: installer/boot.h
//
// Process start-up and shutdown, on the main thread, in a fixed order. Once admitted, no step
// stops the program: failures are logged or ignored.
#pragma once

#include <optional>

namespace boot {

// Why a start-up stops before it touches anything, and the program's exit status then.
struct Refusal {
  int exit_status;
  const char* reason;  // one line for stderr
};
inline constexpr int kExitAnotherInstaller = 3;
inline constexpr int kExitNoTempFolder = 4;

// Runs first, before Initialize. Takes the machine's installer mutex and keeps it until the
// process ends, so that one installation runs at a time; then checks that the work folder
// has a full path. nullopt when start-up may go on; otherwise nothing was written anywhere.
std::optional<Refusal> Admit();
// Work folder, log, product environment, analytics, configuration, DPI, downloader, work
// folder again, COM, command line. The work folder is made a real folder before the log
// is opened in it.
void Initialize();
// Analytics stop, COM, downloader clean-up.
void Uninitialize();
// Makes %TEMP%\Korvane a folder, replacing a file or link of that name (the link itself,
// never what it names).
void EnsureTempDir();

}  // namespace boot
