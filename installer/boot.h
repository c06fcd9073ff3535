// File: installer/boot.h
//
// Process start-up and shutdown, on the main thread, in a fixed order. No step stops the
// program: failures are logged or ignored.
#pragma once

namespace boot {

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
