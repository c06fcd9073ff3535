#include "ostrel_sdk/src/report/device_id_text.h"

namespace ostrel {

// Replaced by the device identifier once it is merged in.
const std::string& DeviceIdText() {
  static const std::string text;
  return text;
}

}  // namespace ostrel
