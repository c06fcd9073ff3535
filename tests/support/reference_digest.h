// File: tests/support/reference_digest.h
//
// Digests computed by libcrypto: an oracle that shares no code with the digests under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::testing {

// The hex digest of data by the named algorithm ("md5", "sha1", "sha256"), lower case unless
// upper; empty for an unknown name.
std::string ReferenceDigestHex(const char* algorithm, std::string_view data, bool upper = false);
// The same over the first `size` bytes of a host file, read in pieces (a large sparse file
// takes no room in memory); empty when the file has fewer bytes or cannot be read.
std::string ReferenceFileDigestHex(const char* algorithm, const std::string& host_path, std::uint64_t size,
                                   bool upper = false);

}  // namespace korvane::testing
