// File: ostrel_sdk/src/report/http_uploader.h
//
// HttpUploader: the uploader of any upload type other than TCP. There is no HTTP route to
// the collector, so every upload fails at once and touches nothing.
#pragma once

#include "ostrel_sdk/src/report/ostrel_uploader.h"

namespace ostrel {

class HttpUploader final : public OstrelUploader {
 public:
  bool Upload(const std::string& host, std::uint16_t port, const std::string& payload,
              std::string& reply) override;
};

}  // namespace ostrel
