// File: tessel/md5.h
//
// MD5 (RFC 1321), all state in the context so that threads never share any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel {

class Md5Context {
 public:
  Md5Context();
  void update(const void* data, std::size_t length);
  // 32 lower-case hexadecimal digits; the context is spent afterwards.
  std::string finishHex();

 private:
  void transform(const std::uint8_t* block);
  std::uint32_t state_[4];
  std::uint64_t count_ = 0;  // bytes fed so far
  std::uint8_t buffer_[64];
};

}  // namespace tessel
