// File: ostrel_sdk/src/report/utils/log/logger.h
//
// Ostrel::Logger: the process's one debug-log writer. Created and started by the first
// statement that logs (log_stream.h); its writer thread appends the queued records to
// GetExeDirectory() + "\ostrel_report.log" in batches, flushing every line, and moves the
// file to "ostrel_report.log.bak" (replacing an older backup) once it has grown past 8 MiB.
// A file that cannot be opened makes every write fail silently.
//
// Stop: at process exit the logger's destructor sets the logger-stopped flag (statements do
// nothing from then on), wakes the writer and joins it; the writer writes what it has taken,
// then a line of the time and " End...", and closes the file. The writer never outlives the
// queue, lock and signal it uses.
//
// Thread-safety: Instance and Push may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ostrel_sdk/src/report/utils/log/log_format.h"

namespace Ostrel {

namespace internal {
// Set once, by the logger's destructor; read by every statement.
extern std::atomic<bool> g_logger_stopped;
}  // namespace internal

class Logger {
 public:
  static Logger& Instance();

  // Queues one record (time = now); nothing once the logger has stopped.
  void Push(std::int32_t level, const char* file, const char* function, std::int32_t line,
            std::uint32_t thread_id, const std::u16string& text);

  const std::u16string& path() const { return path_; }

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

 private:
  Logger();
  void Start();
  void WriterLoop();

  std::u16string path_;
  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<std::unique_ptr<LogRecord>> queue_;
  std::thread writer_;
};

// Folder of the running executable (Windows path, no trailing backslash).
std::u16string GetExeDirectory();
// Replaces path + ".bak" by the file at path; failures are ignored.
void RotateFile(const std::u16string& path);

}  // namespace Ostrel
