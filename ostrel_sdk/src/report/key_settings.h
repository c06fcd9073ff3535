// File: ostrel_sdk/src/report/key_settings.h
//
// The app key that replaces the host's own in debug mode, as a setting whose default is the
// built-in value. Set it, if at all, before OstrelClient::InitSDK; not while other threads
// report or upload.
#pragma once

#include <string>

namespace ostrel {

struct KeySettings {
  std::string debug_app_key;  // 16 characters
};

// The built-in values.
KeySettings DefaultKeySettings();
// The settings in force (the built-in values until SetKeySettings).
const KeySettings& GetKeySettings();
// Replaces the settings; false, changing nothing, when the debug key is not 16 characters.
bool SetKeySettings(const KeySettings& settings);

}  // namespace ostrel
