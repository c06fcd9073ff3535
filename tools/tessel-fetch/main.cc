// tessel-fetch: downloads one file with the segmented downloader.
//
//   tessel-fetch URL FILE [--threads N] [--verbose]   (N from 1 to 100)
//
// FILE is a Windows path of the machine ($KORVANE_MACHINE), such as C:\cache\a.7z or a
// relative path; a path that starts with "/" is a host path and is turned into its Windows
// name (the machine's Z: drive maps the host's root by default). Prints the result code's
// name on stdout; the download's log goes to stderr with --verbose. Exit status 0 only on
// SUCCESSED, 1 on any other result, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "tools/arg_number.h"
#include "platform/text.h"
#include "tessel/tessel.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tessel-fetch URL FILE [--threads N] [--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, file;
  int threads = 1;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      // The downloader's own range of connections.
      auto n = tools::ParseArgNumber(argv[++i], 1, 100);
      if (!n) return Usage();
      threads = static_cast<int>(*n);
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else if (url.empty()) {
      url = argv[i];
    } else if (file.empty()) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (url.empty() || file.empty()) return Usage();
  if (file[0] == '/') {
    std::u16string windows = platform::ToWindowsPath(file);
    if (windows.empty()) {
      std::fprintf(stderr, "tessel-fetch: no drive of the machine holds %s\n", file.c_str());
      return 2;
    }
    file = platform::Utf16ToUtf8(windows);
  }

  tessel::Tessel::globalInit();
  tessel::Result result;
  {
    tessel::Tessel downloader;
    if (downloader.setThreadNum(threads) != tessel::SUCCESSED) {
      std::fprintf(stderr, "tessel-fetch: thread count %d refused\n", threads);
    }
    if (verbose) {
      downloader.setVerboseOutput([](const std::string& message) {
        std::fwrite(message.data(), 1, message.size(), stderr);
      });
    }
    result = downloader.start(url, file, nullptr, nullptr, nullptr).get();
  }
  tessel::Tessel::globalUninit();
  std::printf("%s\n", tessel::ResultName(result));
  return result == tessel::SUCCESSED ? 0 : 1;
}
