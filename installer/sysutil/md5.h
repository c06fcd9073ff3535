// File: installer/sysutil/md5.h
//
// The installer's MD5 (RFC 1321): digests of files and memory as 32 upper-case hexadecimal
// digits. Used to check component archives and the stamped trailer's payload. Stateless
// apart from a context's own state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The digest of a file and the number of bytes it was taken over.
struct FileDigest {
  std::string hex;
  std::uint64_t size = 0;
};

// Reads the file in 64 KiB pieces, sharing it with other readers and writers; nullopt when
// it cannot be opened. A read error ends the digest like the end of the file. The file lies
// in a folder others may write (the work folder), so it is read only as the installer's own
// file, under platform::CreateOwnFile's rule (platform/file.h): opened without following a
// link and without waiting for a pipe's other end, and used only when it is a regular file
// with one name. Anything else at the name (a link, a second name of another file, a pipe, a
// device, a folder) gives nullopt and is never read, so no digest of another file is taken.
// No more than the size the file has when opened is read, so one that keeps growing still
// ends.
std::optional<FileDigest> FileMd5(const std::u16string& path);
// A digest as the log shows it: its text, or "null" when there is none (a file that does not
// open, or is not the installer's own). Never compare it with an expected digest: "null" is
// no digest, and a listed "null" must not match it.
std::string DigestText(const std::optional<FileDigest>& digest);
// DigestText(FileMd5(path)).
std::string FileMd5Hex(const std::u16string& path);
// The digest of the file, opened and read as FileMd5 does (the installer's own file only),
// while each piece read is also written to `copy` (an open file handle, from its current
// position): the copy holds exactly the bytes digested. `size` is the file's size when its
// digest was first checked: a file of another size is refused before anything is written, so
// the copy never grows beyond it. nullopt when the file does not open, is not the
// installer's own, has another size, or a write fails.
std::optional<std::string> CopyFileMd5(const std::u16string& path, win::HANDLE copy, std::uint64_t size);

// A negative length counts as 0.
std::string Md5Hex(const void* bytes, std::int32_t length);
// Any length, with no narrowing on the way.
std::string Md5Hex(std::span<const std::uint8_t> bytes);

// Digest texts are compared as ASCII without regard to case.
bool SameDigestText(std::string_view a, std::string_view b);

}  // namespace sysutil
