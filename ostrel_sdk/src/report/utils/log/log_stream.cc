#include "ostrel_sdk/src/report/utils/log/log_stream.h"

#include <atomic>

#include "ostrel_sdk/src/report/utils/log/logger.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace Ostrel {
namespace {

// Read by every statement on every thread, hence atomics; constant-initialised, so they are
// valid before the first static constructor and after the last static destructor.
std::atomic<bool> g_log_off{false};

}  // namespace

namespace internal {
std::atomic<bool> g_logger_stopped{false};
}  // namespace internal

bool LoggingOn() {
  return !g_log_off.load(std::memory_order_relaxed) &&
         !internal::g_logger_stopped.load(std::memory_order_acquire);
}

void SetLogOff() { g_log_off.store(true, std::memory_order_relaxed); }

LogStream::LogStream(std::int32_t level, const char* file, const char* function, std::int32_t line)
    : level_(level),
      file_(file ? file : ""),
      function_(function ? function : ""),
      line_(line),
      thread_id_(win::GetCurrentThreadId()) {
  text_.reserve(512);
}

LogStream::~LogStream() {
  if (!LoggingOn()) return;
  Logger::Instance().Push(level_, file_, function_, line_, thread_id_, text_);
}

LogStream& LogStream::operator<<(std::string_view utf8) {
  if (LoggingOn() && !utf8.empty()) text_ += ToWide(utf8);
  return *this;
}

}  // namespace Ostrel
