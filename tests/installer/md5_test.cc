// The installer's MD5: RFC 1321 vectors, piecewise updates, files in 64 KiB pieces; digests
// of generated data against libcrypto's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "installer/sysutil/md5.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/reference_digest.h"

namespace {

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
  }
}

// The install step checks the digest on the stream it then extracts: from where the stream
// stands to its end, in pieces around the 64 KiB one.
TEST(StreamMd5Test, DigestsFromThePositionToTheEnd) {
  for (size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 17}) {
    for (size_t from : {size_t{0}, size / 2}) {
      SCOPED_TRACE(std::to_string(size) + " from " + std::to_string(from));
      const std::string data = Pattern(size);
      std::istringstream in(data);
      in.seekg(static_cast<std::streamoff>(from));
      EXPECT_EQ(sysutil::StreamMd5Hex(in),
                korvane::testing::ReferenceDigestHex("md5", std::string_view(data).substr(from), /*upper=*/true));
    }
  }
}

}  // namespace
