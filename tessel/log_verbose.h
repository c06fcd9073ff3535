// File: tessel/log_verbose.h
//
// Formats one log message by the printf rules and hands it to the verbose callback.
// "%ld" takes a long and "%lld" a long long: callers cast.
#pragma once

#include "tessel/options.h"

namespace tessel {

// Does nothing without a format or a callback; drops the message when no buffer can be had.
void LogVerbose(VerboseCallback callback, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tessel
