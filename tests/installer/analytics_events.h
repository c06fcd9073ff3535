// File: tests/installer/analytics_events.h
//
// Checks the installer's analytics events as the test collector decoded them: in sending
// order (the library's "seq"), each with its code, card, element and exactly the extra
// keys the installer gives it, and the distribution keys of the run.
//
//   auto events = WaitForEvents(collector, 4);
//   ExpectEvents(events, {{"dt_imp", "install_start_card", "install_btn"}, ...}, distribution);
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/collector.h"

namespace korvane::testing {

struct ExpectedEvent {
  std::string code;
  std::string card;
  std::string element;  // empty: the event has no "element_id"
  // Exactly these keys; a value starting with "~" is a shape for the rest (MatchesShape,
  // tests/support/text_shape.h).
  std::map<std::string, std::string> extra = {};
};

// The keys every event carries besides its own: the library's, the static and
// the volatile parameters, the device id "A3", and page, card, element and the four
// distribution keys.
const std::vector<std::string>& BaseEventKeys();

// The collector's events in arrival order; none while a line is half-written.
std::vector<nlohmann::json> CompleteEvents(const Collector& collector);

// The collector's events sorted by "seq" once at least count have arrived (or the time-out
// passed); lines being written are skipped until complete.
std::vector<nlohmann::json> WaitForEvents(const Collector& collector, std::size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Every event against its expectation, in order; distribution holds the expected "appid",
// "apptype", "channel_id", "build_id".
void ExpectEvents(const std::vector<nlohmann::json>& events, const std::vector<ExpectedEvent>& expected,
                  const std::map<std::string, std::string>& distribution);

}  // namespace korvane::testing
