// File: ostrel_sdk/src/report/transport_running.h
//
// The transport manager's running flag: set while the library runs, cleared when it starts
// to stop. Uploads read it once as they start to choose their waits (3 s connect and
// receive while running, 0.5 s while stopping). False until the transport starts.
#pragma once

#include <atomic>

namespace ostrel {

std::atomic<bool>& TransportRunningFlag();

}  // namespace ostrel
