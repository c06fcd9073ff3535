// File: ostrel_sdk/src/report/utils/md5_context.h
//
// MD5 (RFC 1321) for the device identifier: incremental, and of one text as 16 bytes and
// 32 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace VKMacID {

class Md5Context {
 public:
  Md5Context();
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  void Update(const void* bytes, std::size_t length);
  // The digest of everything updated so far; the context is spent afterwards.
  void Final(std::uint8_t digest[16]);

 private:
  struct State;
  State* state_;
};

// 32 lower-case hexadecimal digits of 16 bytes.
std::string HexOf(const std::uint8_t bytes[16]);
// MD5 of the text's bytes, as bytes and as text.
void Md5Hex(std::string_view text, std::uint8_t digest[16], std::string& hex);

}  // namespace VKMacID
