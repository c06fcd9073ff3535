#include "ostrel_sdk/src/report/report_log.h"

#include <atomic>

namespace ostrel {
namespace {

std::atomic<bool>& LogOff() {
  static std::atomic<bool> off{false};
  return off;
}

}  // namespace

bool ReportLogOn() { return !LogOff().load(std::memory_order_relaxed); }

void ReportLogOff() { LogOff().store(true); }

void ReportLogWrite(int, const char*, const char*, int, const std::string&) {}

}  // namespace ostrel
