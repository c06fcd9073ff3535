#include "ostrel_sdk/src/report/utils/log/logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/kernel.h"

namespace Ostrel {
namespace {

constexpr char16_t kLogName[] = u"ostrel_report.log";
// Others may read the log while it is written.
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

void CopyCut(char (&to)[260], const char* from) {
  const std::size_t n = ::strnlen(from, sizeof to - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

std::FILE* OpenLog(const std::u16string& path, const char16_t* mode) {
  // Beside the executable, often a downloads folder others may write: only a file of our own
  // is written, never one reached through a link or a second name, nor a pipe.
  std::FILE* file = platform::OpenNoFollowStream(path, mode, kShareAll);
  if (file != nullptr) win::_fseeki64(file, 0, SEEK_END);
  return file;
}

void WriteText(std::FILE* file, const std::string& text) {
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

Logger& Logger::Instance() {
  static Logger logger;
  return logger;
}

Logger::Logger() { Start(); }

Logger::~Logger() {
  {
    // Under the lock, so the writer cannot test the flag and then sleep past the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    internal::g_logger_stopped.exchange(true);
  }
  signal_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Logger::Start() {
  path_ = GetExeDirectory() + u"\\" + kLogName;
  writer_ = std::thread([this] { WriterLoop(); });
  Push(0, __FILE__, "Ostrel::Logger::Start", __LINE__, win::GetCurrentThreadId(), u"Start...");
}

void Logger::Push(std::int32_t level, const char* file, const char* function, std::int32_t line,
                  std::uint32_t thread_id, const std::u16string& text) {
  auto record = std::make_unique<LogRecord>();
  record->level = level;
  CopyCut(record->file, file ? file : "");
  CopyCut(record->function, function ? function : "");
  record->line = line;
  record->thread_id = thread_id;
  record->text = text;
  record->time = LocalTimeNow();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the writer's last batch nothing would write it.
    if (internal::g_logger_stopped.load()) return;
    queue_.push_back(std::move(record));
  }
  signal_.notify_one();
}

void Logger::WriterLoop() {
  std::FILE* file = OpenLog(path_, u"ab");
  for (;;) {
    std::deque<std::unique_ptr<LogRecord>> batch;
    bool stopped = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      signal_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                         [this] { return !queue_.empty() || internal::g_logger_stopped.load(); });
      batch.swap(queue_);
      stopped = internal::g_logger_stopped.load();
    }
    for (auto& record : batch) WriteText(file, FormatRecordLine(*record));
    if (stopped) break;
    if (file != nullptr && PastRotateSize(win::_ftelli64(file))) {
      std::fclose(file);
      RotateFile(path_);
      file = OpenLog(path_, u"wb");
    }
  }
  WriteText(file, FormatLogTime(LocalTimeNow()) + " End...\r\n");
  // The size of the file written, from its own handle: nothing is looked up by name at the
  // end (the machine the name was mapped on may be gone by then). A log that was never
  // opened has nothing to move.
  const std::int64_t size = file != nullptr ? win::_ftelli64(file) : -1;
  if (file != nullptr) std::fclose(file);
  if (size >= 0 && PastRotateSize(size)) RotateFile(path_);
}

std::u16string GetExeDirectory() {
  char16_t module[261] = {};
  const win::DWORD n = win::GetModuleFileNameW(nullptr, module, 260);
  if (n == 0) return {};
  char16_t full[261] = {};
  const win::DWORD m = win::GetFullPathNameW(std::u16string_view(module, std::min<win::DWORD>(n, 260)),
                                             260, full, nullptr);
  std::u16string path = m > 0 && m < 260 ? std::u16string(full, m) : std::u16string(module);
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

void RotateFile(const std::u16string& path) {
  const std::u16string backup = path + u".bak";
  if (win::GetFileAttributesW(path) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFileW(backup);
  win::MoveFileExW(path, backup, 0);
}

}  // namespace Ostrel
