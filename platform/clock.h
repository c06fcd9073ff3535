// File: platform/clock.h
//
// Stands in for GetTickCount64: milliseconds of the host's monotonic clock.
//
// Machine folder: when the file "clock/tick_offset_ms" exists, its decimal number (may be
// negative) is added to every reading, read afresh at each call. Tests move a process's
// monotonic time forward by writing that file instead of waiting; nothing else reads it.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

namespace win {

std::uint64_t GetTickCount64();

}  // namespace win
