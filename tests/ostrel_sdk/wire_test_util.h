// Helpers of the wire tests: hex texts for byte comparisons, and writers and readers that
// free themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel_sdk/src/wire/owners.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel::testing {

// "3C 00 7F" for the bytes.
inline std::string Hex(const void* data, std::size_t n) {
  // Each byte becomes two of these digits, high half first, and bytes are separated by one blank,
  // so 3 bytes give 8 characters.
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    // The shift takes the high half-byte, and the mask on the next line takes the low one.
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}
inline std::string Hex(std::string_view s) { return Hex(s.data(), s.size()); }
inline std::string Hex(const TagBuffer* b) { return Hex(b->data, b->length); }

// The bytes of a hex text ("3C 00 7F"; blanks ignored).
inline std::string Unhex(std::string_view hex) {
  std::string out;
  // -1 means no half-byte is waiting, so a lone digit left at the end is dropped.
  int high = -1;
  for (char c : hex) {
    // Any character that is not a hex digit, in either case, maps to -1 and is skipped, so blanks
    // and other separators never split a pair.
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      // For "3C", high is 3 and v is 12, giving the byte 60.
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

using Writer = OwnedTagWriter;
using Reader = OwnedTagReader;
using Buffer = OwnedTagBuffer;

inline Writer NewWriter() { return Writer(TagWriter_create()); }
inline Buffer NewBuffer(std::string_view bytes = {}) {
  Buffer b(TagBuffer_create());
  // With the default empty view, the buffer is assigned zero bytes.
  TagBuffer_assign(b.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return b;
}
inline Reader ReaderOf(std::string_view bytes) {
  Reader r(TagReader_create());
  TagReader_setInput(r.get(), bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return r;
}
inline std::string Bytes(const TagWriter* w) {
  // Copies the writer's bytes so far into a string, so later writes do not change what a test
  // compares.
  return std::string(reinterpret_cast<const char*>(TagWriter_bytes(w)), TagWriter_length(w));
}
inline std::string Bytes(const TagBuffer* b) {
  return std::string(reinterpret_cast<const char*>(b->data), b->length);
}

}  // namespace ostrel::testing
