// tessel-fetch: downloads one file with the segmented downloader.
//
//   tessel-fetch URL FILE [--threads N] [--slice-size BYTES] [--md5 HEX] [--max-speed BYTES]
//                [--verbose]   (N from 1 to 100; --max-speed in bytes per second)
//
// FILE is a Windows path of the machine folder ($KORVANE_MACHINE, by default
// ${XDG_DATA_HOME:-$HOME/.local/share}/korvane/machine), such as C:\cache\a.7z or a relative
// path; a path that starts with "/" is a host path and is turned into its Windows name (the
// machine's Z: drive maps the host's root by default). Prints the result code's name on
// stdout; on failure also the reason (the download log's last error line) on stderr. The
// whole log goes to stderr with --verbose; on a terminal stderr shows a progress line (bytes,
// speed, time left). Exit status 0 only on SUCCESSED, 1 on any other result, 2 on a usage
// error. --slice-size (fixed slices of that many bytes), --md5 (the file's expected digest)
// and --max-speed cannot be set through the public interface, so such a run drives the
// download handler with its own options.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/machine.h"
#include "platform/path.h"
#include "tools/arg_number.h"
#include "platform/text.h"
#include "tessel/entry_handler.h"
#include "tessel/file_util.h"
#include "tessel/tessel.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tessel-fetch URL FILE [--threads N] [--slice-size BYTES] [--md5 HEX] [--max-speed BYTES]\n"
               "                    [--verbose]\n"
               "  FILE is a path of the machine ($KORVANE_MACHINE, or ${XDG_DATA_HOME:-$HOME/.local/share}/\n"
               "  korvane/machine when unset), or a host path starting with /; the download's log goes to\n"
               "  stderr with --verbose, and its last error line on failure\n");
  return 2;
}

bool IsMd5(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string Bytes(std::int64_t n) {
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof(buf), "%lld B", static_cast<long long>(n));
  } else {
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) {
      v /= 1024;
      ++u;
    }
    std::snprintf(buf, sizeof(buf), "%.1f %s", v, units[u]);
  }
  return buf;
}

// Keeps the download's log: all of it on stderr with --verbose, and the last line that
// reports an error, which is the reason printed on failure.
class Log {
 public:
  explicit Log(bool verbose) : verbose_(verbose) {}
  void Write(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (verbose_) std::fwrite(message.data(), 1, message.size(), stderr);
    const std::string lower = platform::AsciiLower(message);
    if (lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos) {
      last_error_ = message;
      while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == '\r')) last_error_.pop_back();
    }
  }
  std::string LastError() {
    std::lock_guard lock(mutex_);
    return last_error_;
  }

 private:
  const bool verbose_;
  std::mutex mutex_;
  std::string last_error_;
};

// One line on a terminal, rewritten at most five times a second from the progress callbacks.
class ProgressLine {
 public:
  void Update(std::int64_t total, std::int64_t downloaded) {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200) && downloaded != total) return;
    last_ = now;
    shown_ = true;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double speed = seconds > 0 ? static_cast<double>(downloaded) / seconds : 0;
    std::string line = Bytes(downloaded);
    if (total > 0) line += " of " + Bytes(total);
    line += ", " + Bytes(static_cast<std::int64_t>(speed)) + "/s";
    if (total > 0 && speed > 0) {
      long long left = static_cast<long long>(static_cast<double>(total - downloaded) / speed);
      char buf[48];
      std::snprintf(buf, sizeof(buf), ", %lld:%02lld:%02lld left", left / 3600, left / 60 % 60, left % 60);
      line += buf;
    }
    std::fprintf(stderr, "\r%-70s", line.c_str());
  }
  void End() {
    std::lock_guard lock(mutex_);
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  std::mutex mutex_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
};

struct Request {
  std::string url, file;
  int threads = 1;
  long long slice_size = 0;  // 0: the default plan
  std::string md5;
  long long max_speed = 0;  // 0: no cap
};

// A download with options the public interface does not take, through the handler it wraps.
tessel::Result FetchWithOptions(const Request& request, const tessel::VerboseCallback& log,
                                const tessel::ProgressCallback& progress) {
  tessel::Options options;
  options.thread_num = std::clamp(request.threads, 1, 100);
  if (request.slice_size > 0) {
    options.slice_policy = tessel::FIXED_SIZE;
    options.slice_policy_value = request.slice_size;
  }
  if (!request.md5.empty()) {
    options.hash_type = tessel::MD5;
    options.hash_value = request.md5;
  }
  if (request.max_speed > 0) options.max_speed = static_cast<std::int32_t>(request.max_speed);
  options.verbose_callback = log;
  options.progress_callback = progress;
  options.url = request.url;
  if (!tessel::GetAbsolutePath(request.file, options.target_file_path)) return tessel::INVALID_TARGET_FILE_PATH;
  tessel::EntryHandler handler;
  return handler.start(&options).get();
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      // The downloader's own range of connections.
      auto n = tools::ParseArgNumber(argv[++i], 1, 100);
      if (!n) return Usage();
      request.threads = static_cast<int>(*n);
    } else if (std::strcmp(argv[i], "--slice-size") == 0 && i + 1 < argc) {
      auto n = tools::ParseArgNumber(argv[++i], 1, INT64_MAX);
      if (!n) return Usage();
      request.slice_size = *n;
    } else if (std::strcmp(argv[i], "--max-speed") == 0 && i + 1 < argc) {
      auto n = tools::ParseArgNumber(argv[++i], 1, INT32_MAX);
      if (!n) return Usage();
      request.max_speed = *n;
    } else if (std::strcmp(argv[i], "--md5") == 0 && i + 1 < argc) {
      request.md5 = argv[++i];
      if (!IsMd5(request.md5)) return Usage();
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else if (request.url.empty()) {
      request.url = argv[i];
    } else if (request.file.empty()) {
      request.file = argv[i];
    } else {
      return Usage();
    }
  }
  if (request.url.empty() || request.file.empty()) return Usage();
  // The machine's description is read and checked here, before the downloader's threads
  // start: a malformed one ends the tool with exit status 2.
  platform::Machine::Get();
  if (request.file[0] == '/') {
    std::u16string windows = platform::ToWindowsPath(request.file);
    if (windows.empty()) {
      std::fprintf(stderr, "tessel-fetch: no drive of the machine holds %s\n", request.file.c_str());
      return 2;
    }
    request.file = platform::Utf16ToUtf8(windows);
  }

  Log log(verbose);
  auto log_line = [&log](const std::string& message) { log.Write(message); };
  ProgressLine line;
  tessel::ProgressCallback progress;
  // The progress line only where someone watches it, and not mixed into the full log.
  if (::isatty(STDERR_FILENO) && !verbose) {
    progress = [&line](std::int64_t total, std::int64_t downloaded) { line.Update(total, downloaded); };
  }

  tessel::Tessel::globalInit();
  tessel::Result result;
  if (request.slice_size > 0 || !request.md5.empty() || request.max_speed > 0) {
    result = FetchWithOptions(request, log_line, progress);
  } else {
    tessel::Tessel downloader;
    if (downloader.setThreadNum(request.threads) != tessel::SUCCESSED) {
      std::fprintf(stderr, "tessel-fetch: thread count %d refused\n", request.threads);
    }
    downloader.setVerboseOutput(log_line);
    result = downloader.start(request.url, request.file, nullptr, progress, nullptr).get();
  }
  tessel::Tessel::globalUninit();
  line.End();
  std::printf("%s\n", tessel::ResultName(result));
  if (result != tessel::SUCCESSED) {
    std::string reason = log.LastError();
    std::fprintf(stderr, "tessel-fetch: %s\n", reason.empty() ? tessel::ResultName(result) : reason.c_str());
    return 1;
  }
  return 0;
}
