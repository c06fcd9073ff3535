// File: installer/logger.h
//
// The installer log: one plain-text file in the work folder (%TEMP%\Korvane\<base>.log),
// appended to by every run, each run starting with a banner. Every line is
// "[<ctime text>] <scope>: <message>\n", flushed at once; the downloader's verbose texts go
// in bare through DownloaderLogSink. One mutex makes each line atomic across threads.
//
//   Logger::Instance().Log("download success {}", "Install::Download", name);
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <ios>
#include <mutex>
#include <string>
#include <string_view>

class Logger {
 public:
  static Logger& Instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens <temp>\Korvane\<base_name>.log (std::ios::app appends, otherwise the file is
  // emptied) and writes the start banner. A link at that name is replaced by a new log,
  // never followed. A file that cannot be opened leaves the log silent for the whole run.
  void Init(const std::string& base_name, std::ios_base::openmode mode);

  // "[Sat Dec 12 19:00:24 2026] ": the local time in ctime form.
  static std::string TimePrefix();

  // One line: prefix, scope, ": ", the message built from a "{}" template.
  template <typename... Args>
  void Log(std::string_view format, std::string_view scope, const Args&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string message;
    if constexpr (sizeof...(Args) == 0) {
      message.assign(format);
    } else {
      message = fmt::format(fmt::runtime(format), args...);
    }
    WriteLineLocked(TimePrefix() + std::string(scope) + ": " + message);
  }

  // Full path of the log file (empty before Init).
  const std::u16string& path() const { return path_; }

 private:
  friend void DownloaderLogSink(const std::string& message);
  Logger() = default;
  void WriteLineLocked(const std::string& line);

  std::mutex mutex_;
  std::u16string path_;
  std::FILE* stream_ = nullptr;
};

// The downloader's verbose-output callback: the message as one bare line, never used as a
// format template.
void DownloaderLogSink(const std::string& message);
