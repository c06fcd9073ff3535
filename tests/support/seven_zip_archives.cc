/*
 * Builds 7z archives for tests in two ways: running 7zz on a folder, or writing chosen entries
 * directly through libarchive. It also turns a host folder tree into a map from path to content,
 * which TreeDifferences compares with another, so an extracted tree can be checked against its
 * source.
 */
#include "tests/support/seven_zip_archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/process_runner.h"

namespace korvane::testing {

namespace fs = std::filesystem;

// The folder and archive reach the script as $0 and $1; after the cd, "." stores paths relative to
// source_dir, and a relative archive path is also resolved from there.
bool Make7zWith7zz(const std::string& source_dir, const std::string& archive) {
  // A UTF-8 locale so 7zz stores non-ASCII names as they are; 7zz in the shell's place, so
  // that it ends with the test (tests/support/process_runner.h).
  return RunProcess({"/bin/sh", "-c", "cd \"$0\" && LC_ALL=C.UTF-8 exec /usr/bin/7zz a -t7z -bso0 -bsp0 \"$1\" .",
                     source_dir, archive})
             .exit_code == 0;
}

void WriteRaw7z(const std::string& path, const std::vector<RawEntry>& entries) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_7zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const RawEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case RawEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case RawEntry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case RawEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_copy_symlink(entry, e.content.c_str());
        break;
    }
    // Header and data errors are EXPECTs, so the remaining entries are still written and every
    // failing name is reported.
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name << ": " << archive_error_string(a);
    // Folders and links carry no data, and an empty file writes none either.
    if (e.kind == RawEntry::kFile && !e.content.empty()) {
      EXPECT_EQ(archive_write_data(a, e.content.data(), e.content.size()),
                static_cast<la_ssize_t>(e.content.size()));
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

Tree SnapshotTree(const std::string& root, const std::string& skip) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    // The skip is a plain prefix of the relative path: a skip of "tmp" also leaves out "tmpfile".
    if (!skip.empty() && rel.compare(0, skip.size(), skip) == 0) continue;
    // symlink_status describes the link itself, so a link to a folder is recorded as a link and
    // not as a folder.
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[rel] = "<link>" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  // An error stops the walk and fails the test, but the entries gathered so far are still
  // returned.
  EXPECT_FALSE(ec) << root << ": " << ec.message();
  return tree;
}

std::vector<std::string> TreeDifferences(const Tree& expected, const Tree& actual) {
  std::vector<std::string> differences;
  // Both maps are sorted by path, so missing and differing paths come first in path order, then
  // the unexpected ones.
  for (const auto& [path, content] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) {
      differences.push_back("missing: " + path);
    } else if (it->second != content) {
      differences.push_back("differs: " + path);
    }
  }
  for (const auto& [path, content] : actual) {
    if (!expected.count(path)) differences.push_back("unexpected: " + path);
  }
  return differences;
}

}  // namespace korvane::testing
