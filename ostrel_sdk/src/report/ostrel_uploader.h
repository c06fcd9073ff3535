// File: ostrel_sdk/src/report/ostrel_uploader.h
//
// OstrelUploader: sends one framed payload to the collector and collects its reply. Each
// uploader is owned through a shared pointer made for its concrete class, so the base has
// no virtual destructor and cannot be deleted through.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

class OstrelUploader {
 public:
  // True when the payload went out and the reply (appended to reply) ended in an orderly
  // close by the collector.
  virtual bool Upload(const std::string& host, std::uint16_t port, const std::string& payload,
                      std::string& reply) = 0;

 protected:
  OstrelUploader() = default;
  ~OstrelUploader() = default;
};

}  // namespace ostrel
