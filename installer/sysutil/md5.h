// File: installer/sysutil/md5.h
//
// The installer's MD5 (RFC 1321): digests of files and memory as 32 upper-case hexadecimal
// digits. Used to check component archives and the stamped trailer's payload. Stateless
// apart from a context's own state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace sysutil {

// The running state of one digest, laid out as RFC 1321's reference context.
struct Md5Context {
  std::uint32_t state[4];   // A, B, C, D
  std::uint32_t count[2];   // bits processed, low word first
  std::uint8_t buffer[64];  // input not yet transformed

  void Init();
  void Update(const std::uint8_t* input, std::uint32_t length);
  // Writes the 16-byte digest, then zeroes the whole context.
  void Final(std::uint8_t digest[16]);
};

// Two upper-case hexadecimal digits per byte, high nibble first.
std::string ToHexUpper(std::span<const std::uint8_t> bytes);

// Reads the file in 64 KiB pieces, sharing it with other readers and writers. "null" when
// it cannot be opened; a read error ends the digest like the end of the file. The name is
// opened without following a link and without waiting for a pipe's other end; what is no
// regular file (a link, a pipe, a device, a folder) gives "null", and no more than the size
// the file has when opened is read, so one that keeps growing still ends.
std::string FileMd5Hex(const std::u16string& path);
// The digest of the file, opened and read as FileMd5Hex does, while each piece read is also
// written to `copy` (an open file handle, from its current position): the copy holds exactly
// the bytes digested. "null" when the file does not open; an empty text when a write fails.
std::string CopyFileMd5Hex(const std::u16string& path, win::HANDLE copy);

// A negative length counts as 0.
std::string Md5Hex(const void* bytes, std::int32_t length);
// Any length, with no narrowing on the way.
std::string Md5Hex(std::span<const std::uint8_t> bytes);

// Digest texts are compared as ASCII without regard to case.
bool SameDigestText(std::string_view a, std::string_view b);

}  // namespace sysutil
