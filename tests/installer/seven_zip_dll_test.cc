/*
 * Tests that WriteSevenZipLibrary writes the test executable's CUSTOM/103 resource as 7za.dll in a
 * work folder. They cover four cases: replacing an older file of any length, leaving the machine
 * tree unchanged when the folder cannot be used, the written library really loading and extracting
 * an archive made by 7zz, and a FIFO at the name being replaced within a time limit. Windows paths
 * map to host paths through the MachineTest fixture's HostPath, and ResourceBytes supplies the
 * expected content for every comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/seven_zip_dll.h"
#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// Copies the resource into a std::string so it compares directly with what ReadFile returns.
std::string ResourceBytes() {
  auto bytes = platform::FindResourceBytes(u"CUSTOM", 103);
  return std::string(bytes.begin(), bytes.end());
}

class SevenZipDllTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Without this, an empty resource would make ReadFile(host) == ResourceBytes() hold for an
    // empty file, so the write tests could pass while proving nothing.
    ASSERT_FALSE(ResourceBytes().empty()) << "the test executable must carry CUSTOM/103";
  }
};

TEST_F(SevenZipDllTest, WritesTheResourceAndReplacesAnyOlderFile) {
  struct Case {
    const char* label;
    bool present;
    std::string before;
  };
  // A file 4096 bytes longer than the resource checks that the old tail is cut off. "old" checks
  // that a shorter file grows, and an empty file checks both start from nothing.
  const std::vector<Case> cases = {
      {"no file yet", false, ""},
      {"longer stale file", true, std::string(ResourceBytes().size() + 4096, 'z')},
      {"shorter stale file", true, "old"},
      {"empty file", true, ""},
  };
  const std::string host = HostPath(u"C:\\work\\7za.dll");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(HostPath(u"C:\\work"));
    // Removing first gives each case only its own before-state, so "no file yet" really has no
    // file even after an earlier case wrote one.
    fs::remove(host);
    if (c.present) WriteFile(host, c.before);
    WriteSevenZipLibrary(u"C:\\work");
    // Comparing with == keeps the large binary out of the failure text; only the size is printed.
    EXPECT_TRUE(ReadFile(host) == ResourceBytes()) << "size " << fs::file_size(host);
  }
}

TEST_F(SevenZipDllTest, UncreatablePathIsSkippedSilently) {
  WriteFile(HostPath(u"C:\\work\\other.txt"), "kept");
  const auto before = korvane::testing::SnapshotTree(machine_dir());
  // Each work folder is unusable in its own way: a missing parent, a missing drive, or a regular
  // file standing where the folder should be. After each, the tree must equal the snapshot, so
  // nothing was created and other.txt is untouched.
  for (const char16_t* work_dir : {u"C:\\missing\\work", u"Q:\\work", u"C:\\work\\other.txt"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(work_dir));
    WriteSevenZipLibrary(work_dir);
    EXPECT_THAT(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(machine_dir())),
                IsEmpty());
  }
}

TEST_F(SevenZipDllTest, WrittenLibraryLoadsAndExtracts) {
  const std::string src = machine_dir() + "/src";
  WriteFile(src + "/Setup.exe", "#!/bin/sh\nexit 0\n");
  WriteFile(src + "/files/readme.txt", "hello");
  ASSERT_TRUE(korvane::testing::Make7zWith7zz(src, HostPath(u"C:\\work\\app.7z")));

  WriteSevenZipLibrary(u"C:\\work");
  bit7z::Bit7zLibrary lib(u"C:\\work\\7za.dll");
  bit7z::BitExtractor extractor(lib, bit7z::BitFormat::SevenZip);
  extractor.extract(u"C:\\work\\app.7z", u"C:\\data\\Component\\app");
  // The extracted tree must match the source tree, which shows the written bytes form a library
  // bit7z can load and use.
  EXPECT_THAT(korvane::testing::TreeDifferences(
                  korvane::testing::SnapshotTree(src),
                  korvane::testing::SnapshotTree(HostPath(u"C:\\data\\Component\\app"))),
              IsEmpty());
}

// Another user put a pipe at the name, which nobody reads: it is replaced by the library
// (the write would otherwise fill the pipe and wait forever, and the window never open).
TEST_F(SevenZipDllTest, PipeAtTheNameIsReplacedNotWrittenTo) {
  const std::string host = HostPath(u"C:\\work\\7za.dll");
  fs::create_directories(HostPath(u"C:\\work"));
  // errno is streamed so a failed mkfifo shows why.
  ASSERT_EQ(::mkfifo(host.c_str(), 0666), 0) << errno;
  // EndsWithin bounds the call to 60 seconds, so a write that blocks on the FIFO fails the test
  // instead of hanging it.
  ASSERT_TRUE(korvane::testing::EndsWithin([] { WriteSevenZipLibrary(u"C:\\work"); }, std::chrono::seconds(60)))
      << "writing the library never ended";
  // symlink_status looks at the name itself, so this passes only when the FIFO was replaced by a
  // regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(host)));
  EXPECT_TRUE(ReadFile(host) == ResourceBytes()) << "size " << fs::file_size(host);
}

}  // namespace
