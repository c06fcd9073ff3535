// File: tessel/md5.h
//
// MD5 (RFC 1321), all state in the context so that threads never share any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel {

// One 64-byte block folded into the four state words A, B, C, D. The installer's own
// context (laid out as RFC 1321's reference one) shares it.
void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]);

class Md5Context {
 public:
  Md5Context();
  void update(const void* data, std::size_t length);
  // 32 lower-case hexadecimal digits; the context is spent afterwards.
  std::string finishHex();

 private:
  std::uint32_t state_[4];
  std::uint64_t count_ = 0;  // bytes fed so far
  std::uint8_t buffer_[64];
};

}  // namespace tessel
