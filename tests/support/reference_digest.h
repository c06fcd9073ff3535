// File: tests/support/reference_digest.h
//
// Digests computed by libcrypto: an oracle that shares no code with the digests under test.
#pragma once

#include <string>
#include <string_view>

namespace korvane::testing {

// The hex digest of data by the named algorithm ("md5", "sha1", "sha256"), lower case unless
// upper; empty for an unknown name.
std::string ReferenceDigestHex(const char* algorithm, std::string_view data, bool upper = false);

}  // namespace korvane::testing
