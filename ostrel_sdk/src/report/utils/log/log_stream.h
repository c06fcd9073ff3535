// File: ostrel_sdk/src/report/utils/log/log_stream.h
//
// The reporting library's debug log, as its statements see it. One statement builds one
// record through a LogStream and hands it to the process's Ostrel::Logger (logger.h), whose
// writer thread appends it to "ostrel_report.log" beside the executable.
//
//   OSTREL_LOG(3, "RequestStorage::Init") << "db init error:" << e.what();
//
// Logging is on until SetLogOff (the client applies a configuration without debug mode; it
// is never turned on again) or until the logger stops at process exit. With logging off a
// statement tests two flags and formats nothing: its operands are not even evaluated, no
// logger is created and no file is touched.
//
// Levels: 0 the logger's start line, 1 traces ("Info"), 2 "Warn", 3 failures ("Error").
// The function text is the statement's qualified name as the log shows it.
//
// Thread-safety: any thread may log; SetLogOff may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Ostrel {

// True while neither the log-off flag nor the logger-stopped flag is set.
bool LoggingOn();
// Sets the log-off flag for the rest of the process.
void SetLogOff();

class LogStream {
 public:
  LogStream(std::int32_t level, const char* file, const char* function, std::int32_t line);
  // Pushes the record when logging is (still) on.
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Appends UTF-8 text (converted to UTF-16); nothing when logging is off.
  LogStream& operator<<(std::string_view utf8);
  LogStream& operator<<(const char* utf8) { return *this << std::string_view(utf8 ? utf8 : ""); }
  LogStream& operator<<(const std::string& utf8) { return *this << std::string_view(utf8); }

 private:
  std::int32_t level_;
  std::u16string text_;
  const char* file_;
  const char* function_;
  std::int32_t line_;
  std::uint32_t thread_id_;
};

}  // namespace Ostrel

#define OSTREL_LOG(level, function)   \
  if (!::Ostrel::LoggingOn()) {       \
  } else                              \
    ::Ostrel::LogStream((level), __FILE__, (function), __LINE__)
