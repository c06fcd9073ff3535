// File: ostrel_sdk/src/report/utils/log/log_format.h
//
// The debug log's records and how one line of "ostrel_report.log" reads:
//
//   2026-12-12 22:41:07:215 [tid=4242][Info][storage.cc:RequestStorage::Init@:87] text
//
// Lines end in CR LF, as the Windows runtime's text mode writes them. Pure functions, no
// state; the writer thread (logger.h) puts them together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Ostrel {

// The local time of one moment. Only year, month, day, hour, minute, second and millisecond
// appear in the log.
struct LocalTimeRecord {
  std::int32_t year;
  std::int32_t month;         // 1 to 12
  std::int32_t day_of_week;   // 1 (Sunday) to 7
  std::int32_t day;           // 1 to 31
  std::int32_t day_of_year;   // 0 to 365
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  std::int32_t millisecond;   // 0 to 999
  std::int64_t epoch_ms;      // milliseconds since 1970-01-01 00:00 UTC
  std::int32_t one = 1;
};

// Now, from the system clock, in local time.
LocalTimeRecord LocalTimeNow();

// One queued line. file and function are cut to 259 characters.
struct LogRecord {
  std::int32_t level;
  char file[260];
  char function[260];
  std::int32_t line;
  std::uint32_t thread_id;
  std::u16string text;
  LocalTimeRecord time;
};

// "Info", "Info", "Warn", "Error" for levels 0 to 3; the library builds no other level.
const char* LevelName(std::int32_t level);
// "%04d-%02d-%02d %02d:%02d:%02d:%03d" (23 characters).
std::string FormatLogTime(const LocalTimeRecord& time);
// " [tid=%d][%s][%s:%s@:%d] " of thread, level name, file name (the text after its last
// separator), function and line, cut to 511 characters.
std::string FormatRecordPrefix(const LogRecord& record);
// The whole line: time, prefix, text in UTF-8, CR LF.
std::string FormatRecordLine(const LogRecord& record);

// The log moves to its ".bak" copy once its write position passes 8 MiB (0x800000).
inline constexpr std::int64_t kLogRotateSize = 0x800000;
inline bool PastRotateSize(std::int64_t position) { return position > kLogRotateSize; }

// UTF-8 <-> UTF-16, with the system's rules for ill-formed text.
std::u16string ToWide(std::string_view utf8);
std::string ToNarrow(std::u16string_view utf16);

}  // namespace Ostrel
