/*
 * Returns host monotonic milliseconds, shifted by an optional offset that is reread from the
 * machine folder on every call.
 */
#include "platform/clock.h"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/machine.h"

namespace win {
namespace {

std::int64_t TickOffset() {
  std::ifstream in(platform::Machine::Get().FolderPath("clock/tick_offset_ms"));
  std::string text;
  if (!in || !std::getline(in, text)) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Text with no leading digits counts as no offset; trailing characters after the number are
  // ignored.
  return end == text.c_str() ? 0 : value;
}

}  // namespace

std::uint64_t GetTickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // Example: 5000 ms of uptime with an offset of -2000 reads 3000.
  return static_cast<std::uint64_t>(ms + TickOffset());
}

}  // namespace win
