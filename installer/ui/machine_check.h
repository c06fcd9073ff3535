// File: installer/ui/machine_check.h
//
// Whether this machine may install the product: Windows 10 or later, and on a processor
// whose brand names AMD, the update service's "cpu.amd" switch, which counts as on whenever
// it cannot be read. A refused machine gets error code 100 and the one-button "安装失败"
// box. Runs on the UI thread while the main window is created, before it shows; the
// switch's request blocks for at most the HTTP client's time-outs.
#pragma once

#include <string>

// True when the machine may install. False after the refusal's box has closed.
bool InstallFilter();

// The switch's state read from the body of the service's reply: the "enable" boolean inside
// the JSON text of the first item's first value. Anything else logs the parse failure and
// counts as on.
bool ReadAmdSwitch(const std::string& reply_body);
