// The downloader's probe: every header line of a response chain, one callback per line as
// libcurl delivers them (each line with its own terminator, whatever it is).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tessel/entry_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessel::FileInfo info;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(begin, end - begin);  // its own buffer, as libcurl's
    std::size_t taken = tessel::__WriteHeaderCallback(line.data(), 1, line.size(), &info);
    if (taken != line.size()) __builtin_trap();  // anything else aborts the transfer
    begin = end;
  }
  // A length is a size or -1 (unknown); nothing else may reach the slice plan.
  if (info.content_length < -1) __builtin_trap();
  return 0;
}
