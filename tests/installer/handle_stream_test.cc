// The handle stream: reads, and moves of the reader's place, give the file's own bytes
// wherever the handle stands behind what the stream has buffered.
#include <gtest/gtest.h>

#include <cstddef>
#include <istream>
#include <string>

#include "installer/handle_stream.h"
#include "installer/scoped_handle.h"
#include "platform/file.h"
#include "tests/support/machine_fixture.h"

namespace {

// Bytes whose value tells where they stand (no run of 251 repeats).
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

class HandleStreamTest : public korvane::testing::MachineTest {};

// A read of a few bytes fills the stream's buffer, so the handle stands far past the
// reader; a move from the reader's place must count from there, not from the handle's.
TEST_F(HandleStreamTest, MovesCountFromTheReadersPlace) {
  const std::string bytes = Pattern(3 * 65536 + 17);
  WriteFile(HostPath(u"C:\\Temp\\archive.7z"), bytes);
  struct Row {
    const char* name;
    std::streamsize first;  // read before the move
    std::streamoff offset;
    std::ios_base::seekdir dir;
    std::streamoff expected_at;  // the reader's place after the move
  };
  const Row rows[] = {
      {"forward from the reader's place", 100, 1000, std::ios_base::cur, 1100},
      {"back from the reader's place", 5000, -4321, std::ios_base::cur, 679},
      {"nowhere from the reader's place", 7, 0, std::ios_base::cur, 7},
      {"past the buffer from the reader's place", 65535, 65538, std::ios_base::cur, 131073},
      {"from the start", 100, 70000, std::ios_base::beg, 70000},
      {"from the end", 100, -20000, std::ios_base::end, 3 * 65536 + 17 - 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedHandle file(
        win::CreateFileW(u"C:\\Temp\\archive.7z", win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING, 0));
    ASSERT_TRUE(file.ok());
    HandleInStream in(file.get());
    std::string first(static_cast<std::size_t>(row.first), '\0');
    ASSERT_TRUE(in.read(first.data(), row.first));
    EXPECT_TRUE(first == bytes.substr(0, first.size()));
    ASSERT_TRUE(in.seekg(row.offset, row.dir));
    EXPECT_EQ(in.tellg(), std::streampos(row.expected_at));
    std::string next(300, '\0');
    ASSERT_TRUE(in.read(next.data(), static_cast<std::streamsize>(next.size())));
    EXPECT_TRUE(next == bytes.substr(static_cast<std::size_t>(row.expected_at), next.size()))
        << "the bytes read after the move are not the file's at " << row.expected_at;
  }
}

}  // namespace
