#include "tessel/log_verbose.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace tessel {

void LogVerbose(VerboseCallback callback, const char* format, ...) {
  if (format == nullptr) return;
  // Grows by 1024 bytes per attempt until the text and its NUL fit.
  for (std::size_t size = 1024;; size += 1024) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.get(), size, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) <= size - 1) {
      if (callback) callback(std::string(buffer.get(), static_cast<std::size_t>(n)));
      return;
    }
  }
}

}  // namespace tessel
