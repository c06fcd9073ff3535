// ostrel-report-bench: reports events through the whole reporting library on the calling
// thread while its workers upload, and prints one JSON line of figures:
//   {"events", "report_p50_us", "report_p99_us", "report_max_us", "stored_per_s",
//    "delivered_per_s", "delivered", "peak_rss_mib", "pending"}
// The collector is whatever the machine's hosts map points the collector host at.
//
//   ostrel-report-bench [--events N] [--rate PER_S] [--no-db]
//
// --rate spaces the reports (0: as fast as the caller can); uploads run all along.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel_sdk/src/report/ostrel_client.h"
#include "ostrel_sdk/src/report/transport_mgr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Floating seconds of a steady-clock span; it is the divisor of both per-second rates below.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  long events = 5000;
  double rate = 0;
  bool use_db = true;
  // A flag without its value, or any other argument, ends with usage and exit 2. strtol and strtod
  // give 0 for non-numeric text, so "--events x" reports nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
      events = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      rate = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--no-db") == 0) {
      use_db = false;
    } else {
      std::fprintf(stderr, "usage: ostrel-report-bench [--events N] [--rate PER_S] [--no-db]\n");
      return 2;
    }
  }
  ostrel::OstrelConfig config;
  config.app_key = "0123456789abcdef";
  config.use_db = use_db;
  config.stop_timeout_ms = 60000;
  ostrel::OstrelClient::InitSDK(config);
  ostrel::OstrelClient::set_common_params({{"A3", "bench-device"}, {"channel_id", "2000"}, {"app_id", "bench"}});
  ostrel::OstrelClient::set_volatile_params({{"ui_state", [] { return std::string("2"); }}});
  auto& transport = ostrel::TransportMgr::Instance();

  std::vector<double> latencies_us;
  // Reserved up front so that no reallocation lands between two timed reports.
  latencies_us.reserve(static_cast<std::size_t>(events));
  const auto start = Clock::now();
  Clock::time_point stored_at{};
  for (long n = 0; n < events; ++n) {
    // Each report is scheduled at an absolute time, start + n/rate, so lateness does not add up.
    // At 1000 per second, report 250 waits until 0.25 s; a caller already behind does not sleep.
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(n / rate)));
    // Only the Report call itself is timed.
    const auto before = Clock::now();
    ostrel::OstrelClient::Report("page_click", {{"n", std::to_string(n)}, {"element_id", "install_btn"}}, 0);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  const std::uint64_t want = static_cast<std::uint64_t>(events);
  Clock::time_point delivered_at{};
  const auto deadline = start + std::chrono::minutes(5);
  // Polls every 2 ms until every event is delivered, or until five minutes after the first report,
  // with the reporting time included. The first poll that sees every event recorded fixes the
  // stored time.
  while (Clock::now() < deadline) {
    const auto c = transport.counters();
    if (stored_at == Clock::time_point{} && c.recorded >= want) stored_at = Clock::now();
    if (c.delivered >= want) {
      delivered_at = Clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // If recording never showed all events, the stored time falls back to the delivery time. That
  // time stays unset when the deadline passed.
  if (stored_at == Clock::time_point{}) stored_at = delivered_at;
  ostrel::OstrelClient::Stop();
  const auto c = transport.counters();

  std::sort(latencies_us.begin(), latencies_us.end());
  // The quantile comes from a truncated index into the sorted list. With 5000 samples, p99 takes
  // index 0.99 × 4999 = 4949.01, which truncates to 4949.
  const auto at = [&](double q) {
    return latencies_us.empty() ? 0.0 : latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))];
  };
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  nlohmann::json out;
  out["events"] = events;
  out["report_p50_us"] = at(0.50);
  out["report_p99_us"] = at(0.99);
  out["report_max_us"] = latencies_us.empty() ? 0.0 : latencies_us.back();
  // Zero under --no-db, and when no stored time was ever set.
  out["stored_per_s"] = use_db && stored_at != Clock::time_point{} ? events / Seconds(stored_at - start) : 0.0;
  out["delivered_per_s"] = delivered_at != Clock::time_point{} ? events / Seconds(delivered_at - start) : 0.0;
  out["delivered"] = c.delivered;
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
  out["peak_rss_mib"] = usage.ru_maxrss / 1024.0;
  std::printf("%s\n", out.dump().c_str());
  // Exit 0 only when the counters after Stop show every event delivered.
  return c.delivered >= want ? 0 : 1;
}
