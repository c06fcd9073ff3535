// File: tessel/csha1.h
//
// SHA-1 (FIPS 180-4) state: feed with update, close with finish, read with hexDigest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

class CSHA1 {
 public:
  CSHA1();
  virtual ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  void update(const std::uint8_t* data, std::size_t length);
  // Pads, stores the 20-byte digest and clears the working state.
  void finish();
  // Writes the 40-digit lower-case text and a NUL: `out` needs 41 characters.
  void hexDigest(char* out) const;

 private:
  void reset();
  void transform(const std::uint8_t* block);
  std::uint32_t state_[5];
  std::uint32_t count_[2];  // message bits: low word, high word
  std::uint8_t buffer_[64];
  std::uint8_t digest_[20];
};

}  // namespace tessel
