#include "installer/logger.h"

#include <ctime>
#include <system_error>

#include "platform/file.h"
#include "installer/work_folder.h"

Logger& Logger::Instance() {
  // Never destroyed: threads still running at exit may log.
  static Logger* logger = new Logger();
  return *logger;
}

void Logger::Init(const std::string& base_name, std::ios_base::openmode mode) {
  std::u16string file_name(base_name.begin(), base_name.end());
  file_name += u".log";
  std::u16string folder = WorkFolderPath();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  path_ = folder + u"\\" + file_name;
  // The work folder is made here too, so that a first run on a machine keeps its log.
  std::error_code ec;
  winfs::create_directories(folder, ec);
  // Shared with every other process (deny none), and never through a link planted at the
  // log's name: the log is written by an elevated process in a folder others can prepare, so
  // a link there is replaced by a new log rather than followed.
  stream_ = platform::OpenNoFollowStream(path_, (mode & std::ios_base::app) != 0 ? u"ab" : u"wb",
                                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE);
  WriteLineLocked("\n\n=================================================================\n" +
                  TimePrefix() + " log start");
}

std::string Logger::TimePrefix() {
  // localtime and ctime share static buffers; one lock keeps callers apart.
  static std::mutex time_mutex;
  std::lock_guard<std::mutex> lock(time_mutex);
  std::time_t now = std::time(nullptr);
  const char* ctime_text = std::ctime(&now);
  if (ctime_text == nullptr) return "[] ";
  std::string text(ctime_text);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return "[" + text + "] ";
}

void Logger::WriteLineLocked(const std::string& line) {
  if (stream_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void DownloaderLogSink(const std::string& message) {
  Logger& log = Logger::Instance();
  std::lock_guard<std::mutex> lock(log.mutex_);
  log.WriteLineLocked(message);
}
