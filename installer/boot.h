// File: installer/boot.h
//
// Process start-up and shutdown, on the main thread, in a fixed order. No step stops the
// program: failures are logged or ignored.
#pragma once

namespace boot {

// Log, product environment, analytics, configuration, DPI, downloader, work folder, COM,
// command line.
void Initialize();
// Analytics stop, COM, downloader clean-up.
void Uninitialize();
// Makes %TEMP%\Korvane a folder, replacing a file or link of that name.
void EnsureTempDir();

}  // namespace boot
