// File: ostrel_sdk/src/report/report_log.h
//
// How the client's pieces write their debug-log records. A record is formatted only while
// logging is on (debug mode, or before the host applied a configuration).
#pragma once

#include <string>

namespace ostrel {

inline constexpr int kLogTrace = 1;
inline constexpr int kLogError = 3;

bool ReportLogOn();
// Turns logging off for the rest of the process.
void ReportLogOff();
void ReportLogWrite(int level, const char* file, const char* function, int line, const std::string& text);

}  // namespace ostrel

#define OSTREL_REPORT_LOG(level, function, text)                                 \
  do {                                                                           \
    if (::ostrel::ReportLogOn())                                                 \
      ::ostrel::ReportLogWrite((level), __FILE__, (function), __LINE__, (text)); \
  } while (0)
