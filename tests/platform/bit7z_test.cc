#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/bit7z/internal/entry_path.h"
#include "platform/resource.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::RawEntry;
using ::testing::IsEmpty;

constexpr char16_t kLibrary[] = u"C:\\work\\7za.dll";
constexpr char16_t kArchive[] = u"C:\\work\\app.7z";
constexpr char16_t kOutput[] = u"C:\\data\\Component\\app";

std::string ResourceBytes() {
  auto bytes = platform::FindResourceBytes(u"CUSTOM", 103);
  return std::string(bytes.begin(), bytes.end());
}

class Bit7zTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(ResourceBytes().empty()) << "the test executable must carry CUSTOM/103";
    WriteFile(HostPath(kLibrary), ResourceBytes());
  }

  // Loads the library and extracts as the install flow does; 0 or the thrown code.
  win::DWORD Extract(const std::u16string& archive, const std::u16string& out) {
    try {
      bit7z::Bit7zLibrary lib(kLibrary);
      bit7z::BitExtractor extractor(lib, bit7z::BitFormat::SevenZip);
      extractor.extract(archive, out);
      return win::ERROR_SUCCESS;
    } catch (const bit7z::BitException& e) {
      message_ = e.what();
      return e.code();
    }
  }

  win::DWORD LoadLibraryCode() {
    try {
      bit7z::Bit7zLibrary lib(kLibrary);
      return win::ERROR_SUCCESS;
    } catch (const bit7z::BitException& e) {
      message_ = e.what();
      return e.code();
    }
  }

  // A real archive, packed by 7zz from a folder holding what a component carries.
  std::string MakeComponentArchive() {
    const std::string src = machine_dir() + "/src";
    WriteFile(src + "/Setup.exe", "#!/bin/sh\nexit 0\n");
    fs::permissions(src + "/Setup.exe", fs::perms(0755));
    WriteFile(src + "/a/b/c/deep.txt", "deep");
    WriteFile(src + "/数据/说明.txt", "中文内容");
    WriteFile(src + "/Ünïcödé.bin", std::string("\0\1\2\xff", 4));
    WriteFile(src + "/with space/file name.txt", "spaced");
    WriteFile(src + "/empty.txt", "");
    fs::create_directories(src + "/empty folder");
    std::string big(300000, '\0');
    unsigned state = 12345;
    for (char& c : big) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    WriteFile(src + "/bin/big.bin", big);
    EXPECT_TRUE(korvane::testing::Make7zWith7zz(src, HostPath(kArchive)));
    return src;
  }

  std::string message_;
};

TEST_F(Bit7zTest, ExtractsEveryEntryByteIdenticalIntoNewFolder) {
  const std::string src = MakeComponentArchive();
  ASSERT_EQ(Extract(kArchive, kOutput), win::ERROR_SUCCESS) << message_;
  const std::string out = HostPath(kOutput);
  auto expected = korvane::testing::SnapshotTree(src);
  EXPECT_EQ(expected.size(), 14u);
  EXPECT_THAT(korvane::testing::TreeDifferences(expected, korvane::testing::SnapshotTree(out)),
              IsEmpty());
  // The setup program stays runnable.
  EXPECT_NE(fs::status(out + "/Setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Bit7zTest, LibraryStillWorksAfterItsFileIsReplaced) {
  MakeComponentArchive();
  bit7z::Bit7zLibrary lib(kLibrary);
  // What runs is what was checked, not what the file holds later.
  WriteFile(HostPath(kLibrary), "not a library");
  bit7z::BitExtractor extractor(lib, bit7z::BitFormat::SevenZip);
  ASSERT_NO_THROW(extractor.extract(kArchive, kOutput));
  EXPECT_EQ(ReadFile(HostPath(kOutput) + "/a/b/c/deep.txt"), "deep");
}

TEST_F(Bit7zTest, HostileEntriesFailWholeExtractionAndWriteNothingOutside) {
  const std::string absolute_target = HostPath(u"C:\\data\\abs.txt");
  const std::string outside_folder = HostPath(u"C:\\data");
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
  };
  const RawEntry ok{RawEntry::kFile, "ok.txt", "fine"};
  const std::vector<Case> cases = {
      {"absolute host path", {ok, {RawEntry::kFile, absolute_target, "x"}}},
      {"parent", {ok, {RawEntry::kFile, "../x.txt", "x"}}},
      {"climbs out through a folder", {ok, {RawEntry::kFile, "a/../../x.txt", "x"}}},
      {"backslash climb", {ok, {RawEntry::kFile, "a\\..\\..\\x.txt", "x"}}},
      {"drive letter", {ok, {RawEntry::kFile, "C:\\x.txt", "x"}}},
      {"drive relative", {ok, {RawEntry::kFile, "C:x.txt", "x"}}},
      {"rooted backslash", {ok, {RawEntry::kFile, "\\x.txt", "x"}}},
      {"symlink pointing out", {ok, {RawEntry::kSymlink, "link", "../../x.txt"}}},
      // Targets stay inside the machine folder, so a broken kit cannot touch the host.
      {"absolute symlink, then a file through it",
       {ok, {RawEntry::kSymlink, "link", outside_folder}, {RawEntry::kFile, "link/x.txt", "x"}}},
      {"symlink pointing inside", {ok, {RawEntry::kSymlink, "link", "ok.txt"}}},
  };
  const std::string skip = "drives/C/data/Component/app";
  fs::create_directories(HostPath(u"C:\\data\\Component"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(HostPath(kOutput));
    korvane::testing::WriteRaw7z(HostPath(kArchive), c.entries);
    auto before = korvane::testing::SnapshotTree(machine_dir(), skip);
    EXPECT_EQ(Extract(kArchive, kOutput), win::ERROR_BAD_PATHNAME) << message_;
    EXPECT_THAT(korvane::testing::TreeDifferences(
                    before, korvane::testing::SnapshotTree(machine_dir(), skip)),
                IsEmpty());
    // Nothing but plain entries below the folder either.
    for (const auto& [path, content] : korvane::testing::SnapshotTree(HostPath(kOutput))) {
      EXPECT_NE(content.rfind("<link>", 0), 0u) << path;
    }
  }
}

TEST_F(Bit7zTest, BrokenOrForeignArchivesThrowWithTheirCode) {
  MakeComponentArchive();
  const std::string real = ReadFile(HostPath(kArchive));
  // A stored (uncompressed) archive, so a flipped byte lands in file data.
  const std::string stored_src = machine_dir() + "/stored";
  WriteFile(stored_src + "/data.txt", std::string(4096, 'q'));
  ASSERT_EQ(std::system(("cd '" + stored_src + "' && /usr/bin/7zz a -t7z -mx0 -bso0 -bsp0 stored.7z data.txt >/dev/null").c_str()), 0);
  std::string damaged = ReadFile(stored_src + "/stored.7z");
  damaged[32 + 2000] ^= 0x55;  // past the 32-byte signature header, inside the data

  struct Case {
    const char* label;
    bool present;
    std::string bytes;
    std::u16string path;
    win::DWORD code;
  };
  const std::vector<Case> cases = {
      {"missing archive", false, "", u"C:\\work\\none.7z", win::ERROR_FILE_NOT_FOUND},
      {"unknown drive", false, "", u"Q:\\none.7z", win::ERROR_PATH_NOT_FOUND},
      {"empty file", true, "", u"C:\\work\\bad.7z", win::ERROR_INVALID_DATA},
      {"text file", true, "just some text, not an archive\n", u"C:\\work\\bad.7z", win::ERROR_INVALID_DATA},
      {"zip signature", true, std::string("PK\3\4", 4) + std::string(100, '\0'), u"C:\\work\\bad.7z", win::ERROR_INVALID_DATA},
      {"truncated 7z", true, real.substr(0, real.size() / 2), u"C:\\work\\bad.7z", win::ERROR_INVALID_DATA},
      {"damaged data", true, damaged, u"C:\\work\\bad.7z", win::ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.present) WriteFile(HostPath(c.path), c.bytes);
    EXPECT_EQ(Extract(c.path, kOutput), c.code) << message_;
  }
}

TEST_F(Bit7zTest, OutputFolderThatCannotBeCreatedIsWriteFault) {
  MakeComponentArchive();
  // A file stands where a folder of the output path should be.
  EXPECT_EQ(Extract(kArchive, u"C:\\work\\app.7z\\out"), win::ERROR_WRITE_FAULT) << message_;
}

TEST_F(Bit7zTest, MissingOrAlteredLibraryIsRefused) {
  const std::string good = ResourceBytes();
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* label;
    bool present;
    std::string bytes;
    win::DWORD code;
  };
  const std::vector<Case> cases = {
      {"missing", false, "", win::ERROR_MOD_NOT_FOUND},
      {"one byte flipped", true, flipped, win::ERROR_INVALID_IMAGE_HASH},
      {"truncated", true, good.substr(0, good.size() - 1), win::ERROR_INVALID_IMAGE_HASH},
      {"one byte appended", true, good + "x", win::ERROR_INVALID_IMAGE_HASH},
      {"empty", true, "", win::ERROR_INVALID_IMAGE_HASH},
      {"intact", true, good, win::ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.present) {
      WriteFile(HostPath(kLibrary), c.bytes);
    } else {
      fs::remove(HostPath(kLibrary));
    }
    EXPECT_EQ(LoadLibraryCode(), c.code) << message_;
  }
  // The folder itself missing reads as a missing library too.
  fs::remove_all(HostPath(u"C:\\work"));
  EXPECT_EQ(LoadLibraryCode(), win::ERROR_MOD_NOT_FOUND) << message_;
}

TEST(SevenZipEntryPath, KeepsEntriesBelowTheFolder) {
  struct Row {
    const char* stored;
    const char* expected;  // null: refused
  };
  const Row rows[] = {
      {"Setup.exe", "Setup.exe"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"./a//b/", "a/b"},
      {".", ""},
      {"数据/说明.txt", "数据/说明.txt"},
      {"...", "..."},
      {"a..b/..c", "a..b/..c"},
      {"1:x", "1:x"},
      {"", nullptr},
      {"/etc/passwd", nullptr},
      {"\\x", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
      {"..", nullptr},
      {"../x", nullptr},
      {"a/..", nullptr},
      {"a/../b", nullptr},
      {"a/../../x", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"a/..\\..\\x", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    auto got = bit7z::internal::SafeRelativePath(row.stored);
    if (row.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, row.expected);
    }
  }
}

}  // namespace
