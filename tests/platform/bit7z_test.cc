#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/bit7z/internal/entry_path.h"
#include "platform/file.h"
#include "platform/resource.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::RawEntry;
using ::testing::HasSubstr;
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

  // Loads the library and extracts; 0 or the thrown code.
  win::DWORD Extract(const std::u16string& archive, const std::u16string& out) {
    return Run([&](const bit7z::BitExtractor& extractor) { extractor.extract(archive, out); });
  }
  // The same from a stream, as the install flow extracts the archive it has just checked.
  win::DWORD Extract(std::istream& archive, const std::u16string& out) {
    return Run([&](const bit7z::BitExtractor& extractor) { extractor.extract(archive, out); });
  }
  win::DWORD Run(const std::function<void(const bit7z::BitExtractor&)>& extract) {
    try {
      bit7z::Bit7zLibrary lib(kLibrary);
      bit7z::BitExtractor extractor(lib, bit7z::BitFormat::SevenZip);
      extract(extractor);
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
  ASSERT_EQ(korvane::testing::RunProcess({"/bin/sh", "-c", "cd \"$0\" && exec /usr/bin/7zz a -t7z -mx0 -bso0 -bsp0 stored.7z data.txt",
                                          stored_src})
                .exit_code,
            0);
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

// What stands at the library's name in the user's work folder must be the file itself: a
// link (even to a good copy, which would be another user's file), a pipe nobody writes or an
// endless device is refused at once, and nothing is read through it.
TEST_F(Bit7zTest, LibraryThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string library = HostPath(kLibrary);
  const std::string elsewhere = HostPath(u"C:\\Windows\\7za.dll");
  WriteFile(elsewhere, ResourceBytes());
  struct Case {
    const char* label;
    std::function<void()> make;
    win::DWORD code;
  };
  const std::vector<Case> cases = {
      {"link to a good copy", [&] { fs::create_symlink(elsewhere, library); }, win::ERROR_STOPPED_ON_SYMLINK},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", library); },
       win::ERROR_STOPPED_ON_SYMLINK},
      {"pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0) << errno; },
       win::ERROR_INVALID_IMAGE_HASH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(library);
    c.make();
    // Bounded: a load that waits for a pipe's writer, or reads a device to its end, would
    // never end.
    struct Loaded {
      std::atomic<win::DWORD> code{win::ERROR_SUCCESS};
      std::string message;  // read only once the thread has ended
    };
    auto loaded = std::make_shared<Loaded>();
    const bool ended = korvane::testing::EndsWithin(
        [loaded] {
          try {
            bit7z::Bit7zLibrary lib(kLibrary);
          } catch (const bit7z::BitException& e) {
            loaded->message = e.what();
            loaded->code.store(e.code());
          }
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(ended) << "the load blocked on " << c.label;
    EXPECT_EQ(loaded->code.load(), c.code) << loaded->message;
  }
}

// A stream over bytes in memory that calls `trip` once, when the reader has taken `at` bytes:
// the moment something else on the machine acts while the extraction runs.
class TrippingBuffer : public std::stringbuf {
 public:
  TrippingBuffer(const std::string& bytes, std::streamsize at, std::function<void()> trip)
      : std::stringbuf(bytes, std::ios::in | std::ios::binary), at_(at), trip_(std::move(trip)) {}
  bool tripped() const { return tripped_; }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    std::streamsize got = std::stringbuf::xsgetn(s, n);
    taken_ += got;
    if (!tripped_ && taken_ >= at_) {
      tripped_ = true;
      trip_();
    }
    return got;
  }

 private:
  std::streamsize at_;
  std::streamsize taken_ = 0;
  bool tripped_ = false;
  std::function<void()> trip_;
};

TEST_F(Bit7zTest, ExtractsFromAStreamFromItsStartWhereverItStands) {
  const std::string src = MakeComponentArchive();
  winfs::ifstream in(kArchive);
  ASSERT_TRUE(in.is_open());
  in.seekg(0, std::ios::end);
  in.get();  // at the end, and failed
  ASSERT_EQ(Extract(in, kOutput), win::ERROR_SUCCESS) << message_;
  EXPECT_THAT(korvane::testing::TreeDifferences(korvane::testing::SnapshotTree(src),
                                                korvane::testing::SnapshotTree(HostPath(kOutput))),
              IsEmpty());
}

// Another user may have prepared the folders on the way to the output folder: a link there,
// dangling or not, is refused, and nothing behind it is created, changed or removed.
TEST_F(Bit7zTest, LinkOnTheWayToTheOutputFolderIsRefused) {
  MakeComponentArchive();
  const std::string outside = HostPath(u"C:\\Windows\\System32");
  struct Case {
    const char* label;
    const char16_t* link;  // made a link to `outside`
    std::vector<std::string> behind;  // files already behind it, relative to `outside`
  };
  const std::vector<Case> cases = {
      {"the data folder", u"C:\\data", {"Component/app/keep.txt"}},
      {"its Component folder", u"C:\\data\\Component", {"app/keep.txt", "app/Setup.exe"}},
      {"the output folder itself", u"C:\\data\\Component\\app", {"keep.txt"}},
      {"Component, dangling", u"C:\\data\\Component", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(HostPath(u"C:\\data"));
    fs::remove_all(outside);
    fs::create_directories(fs::path(HostPath(c.link)).parent_path());
    for (const std::string& file : c.behind) WriteFile(outside + "/" + file, "keep " + file);
    fs::create_directory_symlink(outside, HostPath(c.link));
    auto before = korvane::testing::SnapshotTree(machine_dir());
    EXPECT_EQ(Extract(kArchive, kOutput), win::ERROR_BAD_PATHNAME) << message_;
    EXPECT_THAT(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(machine_dir())),
                IsEmpty());
    EXPECT_EQ(fs::exists(outside), !c.behind.empty());
  }
}

// The output folder is opened before anything is written: a link planted on its path while
// the extraction runs sends no write through it; the rest lands in the folder first opened.
TEST_F(Bit7zTest, LinkPlantedWhileExtractingIsNotFollowed) {
  std::string big(400000, '\0');
  unsigned state = 7;
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  korvane::testing::WriteRaw7z(HostPath(kArchive), {{RawEntry::kFile, "first/big.bin", big},
                                                    {RawEntry::kFile, "second/late.txt", "late"},
                                                    {RawEntry::kFile, "third/deep/later.txt", "later"}});
  const std::string bytes = ReadFile(HostPath(kArchive));
  const std::string component = HostPath(u"C:\\data\\Component");
  const std::string outside = HostPath(u"C:\\Windows\\System32");
  WriteFile(outside + "/keep.txt", "keep");
  auto outside_before = korvane::testing::SnapshotTree(outside);
  TrippingBuffer buffer(bytes, static_cast<std::streamsize>(bytes.size() / 2), [&] {
    fs::rename(component, component + ".moved");
    fs::create_directory_symlink(outside, component);
  });
  std::istream in(&buffer);
  ASSERT_EQ(Extract(in, kOutput), win::ERROR_SUCCESS) << message_;
  ASSERT_TRUE(buffer.tripped());
  EXPECT_THAT(korvane::testing::TreeDifferences(outside_before, korvane::testing::SnapshotTree(outside)),
              IsEmpty());
  EXPECT_EQ(ReadFile(component + ".moved/app/first/big.bin"), big);
  EXPECT_EQ(ReadFile(component + ".moved/app/second/late.txt"), "late");
  EXPECT_EQ(ReadFile(component + ".moved/app/third/deep/later.txt"), "later");
}

// A disk that fills up fails the extraction: a write the disk refuses is never reported as
// a success (nor hidden by growing the file to its full length).
TEST_F(Bit7zTest, FullDiskFailsTheExtraction) {
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(8u << 20);
  WriteMachine(R"({"drives": {"D": {"path": ")" + disk + R"("}}})");
  // 32 MiB of text packs into a few KiB: only the extraction meets the full disk.
  std::string text;
  while (text.size() < (32u << 20)) text += "a line of text that repeats and packs well\n";
  korvane::testing::WriteRaw7z(HostPath(kArchive), {{RawEntry::kFile, "small.txt", "fits"},
                                                    {RawEntry::kFile, "big.txt", text},
                                                    {RawEntry::kFile, "after.txt", "never"}});
  ASSERT_LT(fs::file_size(HostPath(kArchive)), 1u << 20);
  EXPECT_EQ(Extract(kArchive, u"D:\\out"), win::ERROR_WRITE_FAULT) << message_;
  EXPECT_THAT(message_, HasSubstr("big.txt"));
  EXPECT_THAT(message_, HasSubstr("No space left on device"));
  EXPECT_FALSE(fs::exists(disk + "/out/after.txt"));
}

// An archive that makes the 7z reader ask for about 2 TB (found by the fuzzer) fails the
// extraction cleanly with the reader's own text.
TEST_F(Bit7zTest, ArchiveAskingForAHugeAllocationFailsCleanly) {
  const std::string input = std::string(KORVANE_SOURCE_DIR) + "/tests/fuzz/seven_zip/corpus/crash-huge-allocation";
  WriteFile(HostPath(kArchive), ReadFile(input));
  EXPECT_EQ(Extract(kArchive, kOutput), win::ERROR_INVALID_DATA);
  EXPECT_THAT(message_, HasSubstr("Couldn't allocate memory"));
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
