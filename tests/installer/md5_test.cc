// The installer's MD5: RFC 1321 vectors, piecewise updates, files in 64 KiB pieces; digests
// of generated data against libcrypto's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/sysutil/md5.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/ends_within.h"
#include "tests/support/growing_file.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"
#include "tests/support/reference_digest.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::ReferenceDigestHex;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

TEST(Md5Test, Rfc1321TestSuiteInUpperCase) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sysutil::Md5Hex(c.input.data(), static_cast<std::int32_t>(c.input.size())), c.digest);
  }
}

TEST(Md5Test, PiecewiseUpdatesMatchTheReferenceAcrossBlockBoundaries) {
  const std::string data = Pattern(300);
  const std::string whole = ReferenceDigestHex("md5", data, true);
  for (size_t split : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 300}) {
    SCOPED_TRACE(split);
    sysutil::Md5Context ctx;
    ctx.Init();
    auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    ctx.Update(bytes, static_cast<std::uint32_t>(split));
    ctx.Update(bytes + split, 0);
    ctx.Update(bytes + split, static_cast<std::uint32_t>(300 - split));
    std::uint8_t digest[16];
    ctx.Final(digest);
    EXPECT_EQ(sysutil::ToHexUpper(digest), whole);
  }
}

TEST(Md5Test, FinalZeroesTheWholeContext) {
  sysutil::Md5Context ctx;
  ctx.Init();
  ctx.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
  std::uint8_t digest[16];
  ctx.Final(digest);
  sysutil::Md5Context zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
}

TEST(Md5Test, HexIsUpperCaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(sysutil::ToHexUpper(bytes), "000FA5FF");
  EXPECT_EQ(sysutil::ToHexUpper({}), "");
}

TEST(Md5Test, NegativeLengthCountsAsEmpty) {
  EXPECT_EQ(sysutil::Md5Hex("abc", -1), "D41D8CD98F00B204E9800998ECF8427E");
}

class FileMd5Test : public korvane::testing::MachineTest {};

TEST_F(FileMd5Test, FilesAroundThe64KiBPieceGiveTheReferenceDigest) {
  for (size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 17}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    WriteFile(HostPath(u"C:\\Temp\\Korvane\\comp.7z"), data);
    EXPECT_EQ(sysutil::FileMd5Hex(u"C:\\Temp\\Korvane\\comp.7z"), ReferenceDigestHex("md5", data, true));
  }
  WriteFile(HostPath(u"C:\\abc.bin"), "abc");
  std::string digest = sysutil::FileMd5Hex(u"C:\\abc.bin");
  EXPECT_EQ(digest, "900150983CD24FB0D6963F7D28E17F72");
  // The update service lists lower-case digests; callers compare without case.
  EXPECT_TRUE(platform::AsciiEqualNoCase(digest, "900150983cd24fb0d6963f7d28e17f72"));
}

TEST_F(FileMd5Test, UnopenableFilesGiveNull) {
  ASSERT_TRUE(std::filesystem::create_directories(HostPath(u"C:\\folder.7z")));
  for (const char16_t* path : {u"C:\\missing.7z", u"C:\\no\\such\\dir.7z", u"Q:\\x.7z", u"C:\\folder.7z"}) {
    SCOPED_TRACE(std::u16string(path).size());
    EXPECT_EQ(sysutil::FileMd5Hex(path), "null");
    EXPECT_FALSE(sysutil::FileMd5(path).has_value()) << "\"null\" is no digest";
  }
}

// What stands at the archive's name in place of the installer's own file, for the digest
// tests: a link (to `secret`, or to an endless device), or one of planted_file.h's kinds (a
// hard link's other file made at `other`, holding `other_bytes`). The planted file is null
// for a link.
struct NotOwnFile {
  std::string name;
  std::function<std::unique_ptr<korvane::testing::PlantedFile>()> plant;
};

std::vector<NotOwnFile> NotOwnFiles(const std::string& name, const std::string& secret, const std::string& other,
                                    const std::string& other_bytes) {
  using korvane::testing::Planted;
  const auto link_to = [name](const std::string& target) {
    return [name, target]() -> std::unique_ptr<korvane::testing::PlantedFile> {
      fs::create_symlink(target, name);
      return nullptr;
    };
  };
  std::vector<NotOwnFile> rows = {
      {"link to another user's file", link_to(secret)},
      {"link to an endless device", link_to("/dev/zero")},
  };
  for (const Planted kind : {Planted::kHardLink, Planted::kIdlePipe, Planted::kFullPipe, Planted::kSocket}) {
    rows.push_back({korvane::testing::PlantedName(kind),
                    [=] { return std::make_unique<korvane::testing::PlantedFile>(kind, name, other, other_bytes); }});
  }
  return rows;
}

// What is not the installer's own file at the name gives "null", and the digest always ends:
// a link (to another user's file, whose digest would go to the log, or to an endless device),
// a second name of another user's file, a pipe nobody has open or one whose writer stays,
// a socket.
TEST_F(FileMd5Test, WhatIsNotTheInstallersOwnFileGivesNullAndTheDigestEnds) {
  const std::string secret = HostPath(u"C:\\Windows\\secret.txt");
  EXPECT_EQ(korvane::testing::WriteSecretFile(secret, "abc"), "");
  const std::string name = HostPath(u"C:\\Temp\\Korvane\\comp.7z");
  for (const NotOwnFile& row : NotOwnFiles(name, secret, HostPath(u"C:\\Windows\\other.txt"), "abc")) {
    SCOPED_TRACE(row.name);
    fs::remove(name);
    fs::create_directories(fs::path(name).parent_path());
    const std::unique_ptr<korvane::testing::PlantedFile> planted = row.plant();
    if (planted != nullptr) {
      ASSERT_TRUE(planted->ok()) << planted->error();
    }
    auto digest = std::make_shared<std::string>("not computed");
    if (!korvane::testing::EndsWithin([digest] { *digest = sysutil::FileMd5Hex(u"C:\\Temp\\Korvane\\comp.7z"); },
                                      std::chrono::seconds(60))) {
      ADD_FAILURE() << "the digest never ended";
      continue;
    }
    EXPECT_EQ(*digest, "null");
    if (planted != nullptr) {
      EXPECT_TRUE(planted->Untouched());
    }
  }
  EXPECT_EQ(ReadFile(secret), "abc");
}

// A file that keeps growing while it is read (faster than any reader, in holes that take no
// room) is read up to the size it had when opened: the digest ends, and it is that of the
// file's first bytes. The file is large enough (in a hole too) that its growth, which starts
// with the first read, always comes before a reader could reach its first end.
TEST_F(FileMd5Test, FileThatKeepsGrowingIsReadUpToItsSizeAtOpen) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
  const std::string name = HostPath(u"C:\\Temp\\Korvane\\comp.7z");
  WriteFile(name, Pattern(1 << 20));
  fs::resize_file(name, kSize);
  const std::string first_bytes = korvane::testing::ReferenceFileDigestHex("md5", name, kSize, true);
  ASSERT_EQ(first_bytes.size(), 32u);
  korvane::testing::GrowingFile growing(name);
  ASSERT_TRUE(growing.ok());
  auto digest = std::make_shared<std::optional<sysutil::FileDigest>>();
  ASSERT_TRUE(korvane::testing::EndsWithin([digest] { *digest = sysutil::FileMd5(u"C:\\Temp\\Korvane\\comp.7z"); },
                                           std::chrono::seconds(60)))
      << "the digest never ended";
  ASSERT_TRUE(digest->has_value());
  EXPECT_EQ((*digest)->hex, first_bytes);
  EXPECT_EQ((*digest)->size, kSize);
  EXPECT_GT(fs::file_size(name), kSize) << "the file never grew";
}

// The copy holds exactly the bytes digested: whatever is written into the file afterwards,
// in place, does not reach it. A copy that cannot be written has no digest.
TEST_F(FileMd5Test, CopyHoldsTheDigestedBytesWhateverTheFileBecomes) {
  const std::string name = HostPath(u"C:\\Temp\\Korvane\\comp.7z");
  const std::string original = Pattern(3 * 65536 + 17);
  WriteFile(name, original);
  win::HANDLE copy = win::CreateFileW(u"C:\\Temp\\copy.7z", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                      win::CREATE_NEW, win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(copy, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(sysutil::CopyFileMd5(u"C:\\Temp\\Korvane\\comp.7z", copy, original.size()),
            ReferenceDigestHex("md5", original, true));
  {
    std::ofstream rewrite(name, std::ios::binary | std::ios::in | std::ios::out);
    rewrite << std::string(original.size(), 'x');
  }
  ASSERT_EQ(ReadFile(name), std::string(original.size(), 'x'));
  std::string back(original.size() + 1, '\0');
  win::DWORD got = 0;
  ASSERT_TRUE(win::SetFilePointerEx(copy, 0, nullptr, win::FILE_BEGIN));
  ASSERT_TRUE(win::ReadFile(copy, back.data(), static_cast<win::DWORD>(back.size()), &got));
  back.resize(got);
  EXPECT_TRUE(back == original) << "the copy holds other bytes";
  win::CloseHandle(copy);

  win::HANDLE read_only = win::CreateFileW(u"C:\\Temp\\copy.7z", win::GENERIC_READ, 0, win::CREATE_NEW,
                                           win::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(read_only, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(sysutil::CopyFileMd5(u"C:\\Temp\\Korvane\\comp.7z", read_only, original.size()), std::nullopt);
  win::CloseHandle(read_only);
  EXPECT_EQ(sysutil::CopyFileMd5(u"C:\\Temp\\missing.7z", nullptr, 0), std::nullopt);
}

// The copy takes the size the file had when its digest was checked, or nothing: a file that
// has grown or shrunk since (a huge sparse file put in its place) is refused before a byte is
// copied.
TEST_F(FileMd5Test, CopyOfAFileWhoseSizeChangedSinceItsCheckWritesNothing) {
  const std::string name = HostPath(u"C:\\Temp\\Korvane\\comp.7z");
  const std::string original = Pattern(65536 + 17);
  WriteFile(name, original);
  const std::optional<sysutil::FileDigest> checked = sysutil::FileMd5(u"C:\\Temp\\Korvane\\comp.7z");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->hex, ReferenceDigestHex("md5", original, true));
  EXPECT_EQ(checked->size, original.size());
  struct Row {
    const char* name;
    std::uint64_t size;
  };
  const Row rows[] = {{"grown by a byte", original.size() + 1},
                      {"shrunk by a byte", original.size() - 1},
                      {"grown far, in a hole", std::uint64_t{64} << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(name, original);
    fs::resize_file(name, row.size);
    win::HANDLE copy = win::CreateFileW(u"C:\\Temp\\copy.7z", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                        win::CREATE_NEW, win::FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(copy, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(sysutil::CopyFileMd5(u"C:\\Temp\\Korvane\\comp.7z", copy, checked->size), std::nullopt);
    std::int64_t copied = -1;
    EXPECT_TRUE(win::GetFileSizeEx(copy, &copied));
    EXPECT_EQ(copied, 0);
    win::CloseHandle(copy);
  }
}

// The copy reads the file as the digest does, only as the installer's own file: what stands
// at the name in its place, even with the checked bytes and size behind it (a second name of
// another user's file, a link to it), a link to an endless device, a pipe nobody has open or
// one whose writer stays, or a socket, is never read; nothing is copied, and the copy always
// ends.
TEST_F(FileMd5Test, CopyOfWhatIsNotTheInstallersOwnFileWritesNothing) {
  const std::string secret = HostPath(u"C:\\Windows\\secret.7z");
  const std::string original = Pattern(65536 + 17);
  EXPECT_EQ(korvane::testing::WriteSecretFile(secret, original), "");
  const std::string name = HostPath(u"C:\\Temp\\Korvane\\comp.7z");
  for (const NotOwnFile& row : NotOwnFiles(name, secret, HostPath(u"C:\\Windows\\other.7z"), original)) {
    SCOPED_TRACE(row.name);
    fs::remove(name);
    fs::create_directories(fs::path(name).parent_path());
    const std::unique_ptr<korvane::testing::PlantedFile> planted = row.plant();
    if (planted != nullptr) {
      ASSERT_TRUE(planted->ok()) << planted->error();
    }
    win::HANDLE copy = win::CreateFileW(u"C:\\Temp\\copy.7z", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                        win::CREATE_NEW, win::FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(copy, win::INVALID_HANDLE_VALUE);
    auto digest = std::make_shared<std::optional<std::string>>("not computed");
    if (!korvane::testing::EndsWithin(
            [digest, copy, size = original.size()] {
              *digest = sysutil::CopyFileMd5(u"C:\\Temp\\Korvane\\comp.7z", copy, size);
            },
            std::chrono::seconds(60))) {
      ADD_FAILURE() << "the copy never ended";
      continue;
    }
    EXPECT_EQ(*digest, std::nullopt);
    std::int64_t copied = -1;
    EXPECT_TRUE(win::GetFileSizeEx(copy, &copied));
    EXPECT_EQ(copied, 0);
    win::CloseHandle(copy);
    if (planted != nullptr) {
      EXPECT_TRUE(planted->Untouched());
    }
  }
  EXPECT_EQ(ReadFile(secret), original);
}

}  // namespace
