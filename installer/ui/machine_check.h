// File: installer/ui/machine_check.h
//
// Whether this machine may install the product: Windows 10 or later, and on a processor
// whose brand names AMD, the update service's "cpu.amd" switch (installer/amd_switch.h),
// which counts as on whenever it cannot be read. A refused machine gets error code 100 and
// the one-button "安装失败" box. Runs on the UI thread while the main window is created,
// before it shows; the switch's request blocks for at most the HTTP client's time-outs.
#pragma once

// True when the machine may install. False after the refusal's box has closed.
bool InstallFilter();
