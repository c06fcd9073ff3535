// File: tests/support/seven_zip_archives.h
//
// 7z archives made at test time: real ones by /usr/bin/7zz from a folder, hostile ones by
// libarchive's 7z writer (names and links 7zz would never store), and a snapshot of a host
// folder tree to compare extraction results byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvane::testing {

// Packs the contents of source_dir (not the folder itself) into a new 7z archive. Returns
// false when 7zz fails.
bool Make7zWith7zz(const std::string& source_dir, const std::string& archive);

struct RawEntry {
  enum Kind { kFile, kFolder, kSymlink } kind = kFile;
  std::string name;     // stored exactly as given
  std::string content;  // file bytes, or the link target
};
// Writes the entries, in order, into a new 7z archive (test fails on a writer error).
void WriteRaw7z(const std::string& archive, const std::vector<RawEntry>& entries);

// Relative path ('/'-joined) -> file bytes, "<dir>" for a folder, "<link>target" for a
// symlink; everything below root, links not followed. Paths starting with `skip` are left out.
using Tree = std::map<std::string, std::string>;
Tree SnapshotTree(const std::string& root, const std::string& skip = std::string());
// The paths whose presence or content differ, for readable failures.
std::vector<std::string> TreeDifferences(const Tree& expected, const Tree& actual);

}  // namespace korvane::testing
