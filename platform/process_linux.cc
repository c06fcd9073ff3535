// Host side of the command line: /proc/self/cmdline.
#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace win {
namespace {

// Splits /proc/self/cmdline at its NUL separators, puts the program's Windows path in place of
// argv[0], and quotes each part. The final NUL adds no empty argument, but an empty argument in
// the middle is kept.
std::u16string BuildCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  char16_t exe[1024];
  DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
  // When GetModuleFileNameW yields nothing, argv[0] converted from UTF-8 names the program
  // instead.
  std::u16string program = n > 0 ? std::u16string(exe, n)
                                 : platform::Utf8ToUtf16(args.empty() ? "" : args[0]);
  std::u16string line = platform::internal::QuoteWindowsArgument(program);
  for (size_t i = 1; i < args.size(); ++i) {
    line.push_back(u' ');
    line += platform::internal::QuoteWindowsArgument(platform::Utf8ToUtf16(args[i]));
  }
  return line;
}

}  // namespace

const std::u16string& GetCommandLineW() {
  // Built on the first call and shared afterwards, so later changes are not reflected.
  static const std::u16string line = BuildCommandLine();
  return line;
}

const std::string& GetCommandLineA() {
  // Derived from the wide line rather than reread, so both forms describe the same arguments.
  static const std::string line = platform::Utf16ToAnsi(GetCommandLineW());
  return line;
}

}  // namespace win
