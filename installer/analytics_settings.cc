/*
 * Keeps the app key in force in a function-local static that starts from the built-in value; a
 * replacement is taken only with a 16-character key.
 */
#include "installer/analytics_settings.h"

namespace {

constexpr char kAppKey[] = "7QE9LM3MHS1HZD4H";

AnalyticsSettings& Current() {
  static AnalyticsSettings settings = DefaultAnalyticsSettings();
  return settings;
}

}  // namespace

AnalyticsSettings DefaultAnalyticsSettings() { return AnalyticsSettings{kAppKey}; }

const AnalyticsSettings& GetAnalyticsSettings() { return Current(); }

bool SetAnalyticsSettings(const AnalyticsSettings& settings) {
  if (settings.app_key.size() != 16) return false;
  Current() = settings;
  return true;
}
