// File: installer/amd_switch.h
//
// The update service's "cpu.amd" switch: whether a machine whose processor brand names AMD may
// install. It counts as on whenever it cannot be read; every such failure is logged.
#pragma once

#include <string>

// Asks the update service for the switch and reads its reply. Blocks the calling thread for at
// most the HTTP client's time-outs.
bool AmdEnable();

// The switch's state read from the body of the service's reply: the "enable" boolean inside
// the JSON text of the first item's first value. Anything else logs the parse failure and
// counts as on.
bool ReadAmdSwitch(const std::string& reply_body);
