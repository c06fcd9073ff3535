/*
 * Helpers for checking analytics events. They poll the test collector until enough events have
 * arrived, order them by the library's "seq", and compare each one field by field with an
 * ExpectedEvent. Keys other than the base keys must match the expectation exactly.
 */
#include "tests/installer/analytics_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/text_shape.h"
#include "tests/support/wait_until.h"

namespace korvane::testing {

std::vector<nlohmann::json> CompleteEvents(const Collector& collector) {
  try {
    // Events() throws while a line is only half written; an empty list makes the caller poll
    // again.
    return collector.Events();
  } catch (const nlohmann::json::exception&) {
    return {};  // a line half-written; read again
  }
}

const std::vector<std::string>& BaseEventKeys() {
  static const std::vector<std::string> keys = {
      // library
      "event_time", "event_code", "seq", "log_version", "log_id", "report_count", "A3",
      // static
      "architecture", "biz_id", "cpu_core_number", "dpi", "graphics_type", "graphics_vendor", "guid", "locale",
      "system_type", "system_version", "physical_memory", "resolution", "session_id", "cpu_vendor", "cpu_model",
      // volatile
      "main_version", "kvbx_version", "korvane_version", "image_version", "media_channel", "imei", "login_openid",
      "login_type", "region",
      // every installer event
      "page_id", "card_id", "element_id", "appid", "apptype", "channel_id", "build_id"};
  return keys;
}

std::vector<nlohmann::json> WaitForEvents(const Collector& collector, std::size_t count,
                                          std::chrono::milliseconds timeout) {
  std::vector<nlohmann::json> events;
  // Polls every 20 ms until count events have arrived or the timeout passes; if it times out, the
  // shorter list is still returned.
  WaitUntil(
      [&] {
        events = CompleteEvents(collector);
        return events.size() >= count;
      },
      timeout, std::chrono::milliseconds(20));
  // An event without "seq" counts as -1 and sorts first; a seq that is not a number makes stoll
  // throw.
  auto seq = [](const nlohmann::json& e) { return std::stoll(e["params"].value("seq", "-1")); };
  std::sort(events.begin(), events.end(), [&](const auto& a, const auto& b) { return seq(a) < seq(b); });
  return events;
}

void ExpectEvents(const std::vector<nlohmann::json>& events, const std::vector<ExpectedEvent>& expected,
                  const std::map<std::string, std::string>& distribution) {
  // A count mismatch is reported, but the events both lists share are still compared.
  EXPECT_EQ(events.size(), expected.size());
  std::size_t n = std::min(events.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ExpectedEvent& want = expected[i];
    const nlohmann::json& got = events[i];
    SCOPED_TRACE("event " + std::to_string(i) + ": " + want.code + " " + want.card + " " + want.element);
    // An ASSERT failure returns from ExpectEvents, so later events go unchecked.
    ASSERT_TRUE(got.contains("params")) << got.dump();
    // Every param value must be a JSON string, or this get throws.
    std::map<std::string, std::string> params = got["params"].get<std::map<std::string, std::string>>();
    EXPECT_EQ(got.value("code", ""), want.code);
    // operator[] adds "" for a missing key, so a missing field compares as empty; the fixed keys
    // read this way are base keys and are erased from extra below.
    EXPECT_EQ(params["event_code"], want.code);
    EXPECT_EQ(params["page_id"], "popup_install");
    EXPECT_EQ(params["card_id"], want.card);
    if (want.element.empty()) {
      EXPECT_EQ(params.count("element_id"), 0u);
    } else {
      EXPECT_EQ(params["element_id"], want.element);
    }
    for (const auto& [key, value] : distribution) EXPECT_EQ(params[key], value) << key;
    // Exactly the extra keys the installer gives this event, with their values.
    std::map<std::string, std::string> extra = params;
    for (const auto& key : BaseEventKeys()) extra.erase(key);
    std::map<std::string, std::string> literal = want.extra;
    for (auto& [key, value] : literal) {
      // For a "~" value, the shape is checked and the literal is replaced by the actual value, so
      // the map comparison below passes. If the key is absent, the "~..." literal stays and the
      // comparison fails.
      if (!value.empty() && value[0] == '~' && extra.count(key) != 0) {
        EXPECT_TRUE(MatchesShape(extra[key], value.substr(1))) << key << ": " << extra[key];
        value = extra[key];
      }
    }
    EXPECT_EQ(extra, literal);
  }
}

}  // namespace korvane::testing
