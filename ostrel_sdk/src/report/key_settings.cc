/*
 * Keeps one KeySettings in a function-local static, initialised on first use with the built-in
 * debug key; SetKeySettings replaces it only with a 16-character key.
 */
#include "ostrel_sdk/src/report/key_settings.h"

namespace ostrel {
namespace {

constexpr char kDebugAppKey[] = "TRACEPROBEID7742";

KeySettings& Current() {
  static KeySettings settings = DefaultKeySettings();
  return settings;
}

}  // namespace

KeySettings DefaultKeySettings() { return KeySettings{kDebugAppKey}; }

const KeySettings& GetKeySettings() { return Current(); }

bool SetKeySettings(const KeySettings& settings) {
  if (settings.debug_app_key.size() != 16) return false;
  Current() = settings;
  return true;
}

}  // namespace ostrel
