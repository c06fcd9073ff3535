// File: installer/analytics_settings.h
//
// The installer's app key for the reporting library, as a setting whose default is the
// built-in value (the library's debug key is its own setting, ostrel_sdk key_settings.h).
// Set it, if at all, before param::Init.
#pragma once

#include <string>

struct AnalyticsSettings {
  std::string app_key;  // 16 characters
};

// The built-in values.
AnalyticsSettings DefaultAnalyticsSettings();
// The settings in force (the built-in values until SetAnalyticsSettings).
const AnalyticsSettings& GetAnalyticsSettings();
// Replaces the settings; false, changing nothing, when the app key is not 16 characters.
bool SetAnalyticsSettings(const AnalyticsSettings& settings);
