#include "ostrel_sdk/src/report/http_uploader.h"

namespace ostrel {

bool HttpUploader::Upload(const std::string& /*host*/, std::uint16_t /*port*/,
                          const std::string& /*payload*/, std::string& /*reply*/) {
  return false;
}

}  // namespace ostrel
