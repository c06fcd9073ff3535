/*
 * Builds the log's time record from the local clock and turns one queued record into a text line.
 * FormatRecordLine joins three parts in order: the time text, a bracketed prefix (thread, level
 * name, bare file name, function, line), and the record's UTF-16 text converted to UTF-8, ending
 * in CR LF. The helpers in the anonymous namespace only fill day_of_year. No state is kept between
 * calls.
 */
#include "ostrel_sdk/src/report/utils/log/log_format.h"

#include <chrono>
#include <cstdio>

#include "platform/kernel.h"
#include "platform/text.h"

namespace Ostrel {
namespace {

// Gregorian rule: a year divisible by 4 but not by 100, or divisible by 400. So 2000 is a leap
// year and 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(int year, int month, int day) {
  // Days in all months before the given one, in a common year. Example for 1 March 2024: 59 + 1 -
  // 1 + 1 = 60 (zero-based), the extra 1 because 2024 is a leap year and the month is after
  // February.
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // A month outside 1 to 12 gives 0 rather than reading past the table.
  if (month < 1 || month > 12) return 0;
  return kBefore[month - 1] + day - 1 + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

}  // namespace

LocalTimeRecord LocalTimeNow() {
  win::SYSTEMTIME st{};
  win::GetLocalTime(&st);
  LocalTimeRecord t{};
  t.year = st.wYear;
  t.month = st.wMonth;
  // SYSTEMTIME counts Sunday as 0; adding 1 gives the record's range of 1 to 7.
  t.day_of_week = st.wDayOfWeek + 1;
  t.day = st.wDay;
  t.day_of_year = DayOfYear(st.wYear, st.wMonth, st.wDay);
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  // This is a second, separate clock read, so it can differ slightly from the fields above.
  t.epoch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  t.one = 1;
  return t;
}

const char* LevelName(std::int32_t level) {
  static constexpr const char* kNames[4] = {"Info", "Info", "Warn", "Error"};
  // Any level outside 0 to 3 falls back to "Info", so kNames is never indexed out of range.
  return level >= 0 && level < 4 ? kNames[level] : "Info";
}

std::string FormatLogTime(const LocalTimeRecord& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d:%03d", time.year, time.month,
                time.day, time.hour, time.minute, time.second, time.millisecond);
  return buffer;
}

std::string FormatRecordPrefix(const LogRecord& record) {
  std::string_view file(record.file);
  // Windows' own paths use backslashes; the build here writes slashes.
  const std::size_t cut = file.find_last_of("\\/");
  // Keeps only the text after the last backslash or slash, so "src\\log\\logger.cc" becomes
  // "logger.cc". A name with no separator stays whole.
  if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  char buffer[512];
  // The precision form prints exactly the view's length. snprintf cuts the whole prefix to fit the
  // 512-byte buffer instead of overflowing it.
  std::snprintf(buffer, sizeof buffer, " [tid=%d][%s][%.*s:%s@:%d] ",
                static_cast<int>(record.thread_id), LevelName(record.level),
                static_cast<int>(file.size()), file.data(), record.function, record.line);
  return buffer;
}

std::string FormatRecordLine(const LogRecord& record) {
  return FormatLogTime(record.time) + FormatRecordPrefix(record) + ToNarrow(record.text) + "\r\n";
}

std::u16string ToWide(std::string_view utf8) { return platform::Utf8ToUtf16(utf8); }
std::string ToNarrow(std::u16string_view utf16) { return platform::Utf16ToUtf8(utf16); }

}  // namespace Ostrel
