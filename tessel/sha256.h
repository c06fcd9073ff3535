// File: tessel/sha256.h
//
// SHA-256 (FIPS 180-4), all state in the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel {

class Sha256Context {
 public:
  Sha256Context();
  void update(const void* data, std::size_t length);
  // 64 lower-case hexadecimal digits; the context is spent afterwards.
  std::string finishHex();

 private:
  void transform(const std::uint8_t* block);
  std::uint32_t state_[8];
  std::uint64_t count_ = 0;  // bytes fed so far
  std::uint8_t buffer_[64];
};

}  // namespace tessel
