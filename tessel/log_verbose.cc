#include "tessel/log_verbose.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

namespace tessel {
namespace {

constexpr std::size_t kFirstBuffer = 1024;

}  // namespace

void LogVerbose(VerboseCallback callback, const char* format, ...) {
  if (format == nullptr || !callback) return;
  // A first try in a small buffer; a longer text is formatted once more into a buffer of the
  // length the formatter reported, so a message of any size costs two passes, not one per KiB.
  char small[kFirstBuffer];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::size_t length = static_cast<std::size_t>(n);
  if (length < sizeof small) {
    va_end(again);
    callback(std::string(small, length));
    return;
  }
  std::string text;
  try {
    text.resize(length);
  } catch (const std::bad_alloc&) {
    va_end(again);
    return;
  }
  // The string's own terminator takes the formatter's NUL.
  int m = std::vsnprintf(text.data(), length + 1, format, again);
  va_end(again);
  if (m < 0 || static_cast<std::size_t>(m) != length) return;
  callback(text);
}

}  // namespace tessel
