/*
 * Backs the report log macro: the on-check asks the shared log switch, off turns it off, and each
 * write streams the text as one record.
 */
#include "ostrel_sdk/src/report/report_log.h"

#include "ostrel_sdk/src/report/utils/log/log_stream.h"

namespace ostrel {

bool ReportLogOn() { return Ostrel::LoggingOn(); }

void ReportLogOff() { Ostrel::SetLogOff(); }

void ReportLogWrite(int level, const char* file, const char* function, int line, const std::string& text) {
  Ostrel::LogStream(level, file, function, line) << text;
}

}  // namespace ostrel
