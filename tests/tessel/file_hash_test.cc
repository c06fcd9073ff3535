/*
 * Checks tessel's four file hashes (MD5, CRC-32, SHA-1 and SHA-256) against standard vectors and
 * against reference digests and zlib, both by path and over an open stream. It then covers their
 * failure and cancellation results, and TargetFile's hashing by numeric hash type. The kAlgos
 * table pairs each algorithm's by-path and by-stream overloads with a function giving the expected
 * hex digest. Every test writes its input to the same emulated file through Put before hashing it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/file.h"
#include "tessel/file_hash.h"
#include "tessel/options.h"
#include "tessel/target_file.h"
#include "tests/support/reference_digest.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::ReferenceDigestHex;

using tessel::Result;

// zlib's CRC-32 from a zero seed, printed with %08lx so leading zeros stay; the empty input
// therefore gives 00000000, as in the vectors below.
std::string ZlibCrcHex(const std::string& data) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", crc);
  return hex;
}

using HashFn = Result (*)(const std::string&, const tessel::Options*, std::string&);
using StreamHashFn = Result (*)(std::FILE*, const tessel::Options*, std::string&);

// One algorithm: a name for traces, both overloads of the tessel function, and the function giving
// the expected digest for given bytes.
struct Algo {
  const char* name;
  HashFn by_path;
  StreamHashFn by_stream;
  std::string (*reference)(const std::string&);
};

// The order md5, crc32, sha1, sha256 is relied on twice. StandardVectors pairs index i with the
// row's i-th column, and TargetFileHashByTypeOpenOrClosed uses hash_type 0 to 3 directly as an
// index here.
const Algo kAlgos[] = {
    {"md5", tessel::FileMd5, tessel::FileMd5, [](const std::string& d) { return ReferenceDigestHex("md5", d); }},
    {"crc32", tessel::FileCrc32, tessel::FileCrc32, ZlibCrcHex},
    {"sha1", tessel::FileSha1, tessel::FileSha1, [](const std::string& d) { return ReferenceDigestHex("sha1", d); }},
    {"sha256", tessel::FileSha256, tessel::FileSha256,
     [](const std::string& d) { return ReferenceDigestHex("sha256", d); }},
};

class FileHashTest : public korvane::testing::MachineTest {
 protected:
  // Always the same file, overwritten on each call; returns the Windows-style path that the hash
  // functions take, not the host path.
  std::string Put(const std::string& content) {
    WriteFile(HostPath(u"C:\\h\\data.bin"), content);
    return "C:\\h\\data.bin";
  }
};

TEST_F(FileHashTest, StandardVectors) {
  struct Row {
    std::string input;
    const char* md5;
    const char* crc32;
    const char* sha1;
    const char* sha256;
  };
  // The million-byte row takes many reads through each hash loop rather than one buffer.
  const Row rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a", "171a3f5f",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "dc25bfbc",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 20) + " (" + std::to_string(row.input.size()) + " bytes)");
    std::string path = Put(row.input);
    const char* want[] = {row.md5, row.crc32, row.sha1, row.sha256};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(kAlgos[i].name);
      std::string out;
      EXPECT_EQ(kAlgos[i].by_path(path, nullptr, out), tessel::SUCCESSED);
      EXPECT_EQ(out, want[i]);
    }
  }
}

// Sizes around the 64-byte blocks, the padding edge and the 1024-byte reads, checked against
// OpenSSL and zlib, by path and over an open stream positioned elsewhere.
TEST_F(FileHashTest, MatchesOpensslAndZlibAtBlockEdges) {
  std::mt19937 rng(7);
  // 55 and 56 straddle the point where the length still fits in the last 64-byte block (at 56 the
  // padding needs a second block); 119 and 120 do the same one block later; 1023 to 1025 and 2048
  // sit at the 1024-byte reads.
  for (std::size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1023u, 1024u, 1025u, 2048u, 100001u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string data(size, '\0');
    // Fixed seed, so a failing size reproduces with the same bytes.
    for (char& c : data) c = static_cast<char>(rng());
    std::string path = Put(data);
    for (const Algo& algo : kAlgos) {
      SCOPED_TRACE(algo.name);
      std::string by_path, by_stream;
      EXPECT_EQ(algo.by_path(path, nullptr, by_path), tessel::SUCCESSED);
      EXPECT_EQ(by_path, algo.reference(data));
      std::FILE* f = win::_wfopen(u"C:\\h\\data.bin", u"rb");
      ASSERT_NE(f, nullptr);
      // Moves the stream one byte in; the stream digest is still expected to equal the by-path
      // one, so the stream function must hash the whole file whatever the position.
      std::fgetc(f);
      EXPECT_EQ(algo.by_stream(f, nullptr, by_stream), tessel::SUCCESSED);
      EXPECT_EQ(by_stream, by_path);
      std::fclose(f);
    }
  }
}

TEST_F(FileHashTest, UnreadableInputFailsAndKeepsOutput) {
  for (const Algo& algo : kAlgos) {
    SCOPED_TRACE(algo.name);
    std::string out = "unchanged";
    // A missing file, an empty path and a null stream each fail, and none of them may write to
    // out.
    EXPECT_EQ(algo.by_path("C:\\h\\missing.bin", nullptr, out), tessel::CALCULATE_HASH_FAILED);
    EXPECT_EQ(algo.by_path("", nullptr, out), tessel::CALCULATE_HASH_FAILED);
    EXPECT_EQ(algo.by_stream(nullptr, nullptr, out), tessel::CALCULATE_HASH_FAILED);
    EXPECT_EQ(out, "unchanged");
  }
}

TEST_F(FileHashTest, SetStopEventCancelsOnlyAfterData) {
  tessel::Options options;  // the stop event starts set
  std::string full = Put(std::string(5000, 'x'));
  WriteFile(HostPath(u"C:\\h\\empty.bin"), "");
  for (const Algo& algo : kAlgos) {
    SCOPED_TRACE(algo.name);
    std::string out = "unchanged";
    // With the stop event set, a file with data is canceled and out stays as it was, yet the empty
    // file below still hashes: cancellation is expected only once there is data to read.
    EXPECT_EQ(algo.by_path(full, &options, out), tessel::CANCELED);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(algo.by_path("C:\\h\\empty.bin", &options, out), tessel::SUCCESSED);
    EXPECT_EQ(out, algo.reference(""));
    // Cleared to show the same file hashes when not stopped, then set again so that the next
    // algorithm starts from the same state.
    options.stop_event->reset();
    EXPECT_EQ(algo.by_path(full, &options, out), tessel::SUCCESSED);
    options.stop_event->set();
  }
}

TEST_F(FileHashTest, TargetFileHashByTypeOpenOrClosed) {
  std::string data = "The quick brown fox jumps over the lazy dog";
  std::string path = Put(data);
  tessel::Options options;
  // Options starts with the stop event set, so without this reset every hash would come back
  // CANCELED.
  options.stop_event->reset();
  tessel::TargetFile file(path);
  // Each hash type is checked first while the TargetFile is closed, then again after open().
  for (int open = 0; open < 2; ++open) {
    if (open) {
      ASSERT_TRUE(file.open());
    }
    for (int type = 0; type < 4; ++type) {
      SCOPED_TRACE("open " + std::to_string(open) + " type " + std::to_string(type));
      options.hash_type = type;
      std::string out;
      EXPECT_EQ(file.computeHash(&options, out), tessel::SUCCESSED);
      EXPECT_EQ(out, kAlgos[type].reference(data));
    }
    // Types outside 0 to 3 fail and leave out unchanged.
    for (int type : {4, 7, -1}) {
      options.hash_type = type;
      std::string out = "unchanged";
      EXPECT_EQ(file.computeHash(&options, out), tessel::CALCULATE_HASH_FAILED);
      EXPECT_EQ(out, "unchanged");
    }
  }
  // Hashing moved the stream; a later write still lands where it is asked to.
  EXPECT_EQ(file.writeAt(4, "QUICK", 5), 5);
  file.close();
  // The five bytes are replaced at offset 4 and the file's length stays 43 bytes.
  EXPECT_EQ(ReadFile(HostPath(u"C:\\h\\data.bin")), "The QUICK brown fox jumps over the lazy dog");
}

}  // namespace
