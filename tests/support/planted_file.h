// File: tests/support/planted_file.h
//
// What another user puts at a name that an elevated program writes or reads in a folder
// others may write, to make it write elsewhere, read what is not its own, or hang:
//   - kHardLink: a second name of a file the user may not change (read-only, another
//     user's when the test runs as root);
//   - kIdlePipe: a FIFO that nobody has open, so that opening it waits for ever for the
//     other end (a writer for a reader, a reader for a writer);
//   - kFullPipe: a FIFO whose buffer is full, a writer having filled it and a reader kept
//     open, so that any write to it waits for ever, and any read once the buffer is read;
//   - kSocket: a bound, listening local socket, which keeps who connected (AcceptPending).
// The planted thing lives as long as the object (its descriptors close then). Untouched()
// tells whether the hard link's other file still has its bytes and modification time.
//
//   PlantedFile planted(Planted::kHardLink, work + "/korvane_install.log", system + "/system.dll");
//   ASSERT_TRUE(planted.ok()) << planted.error();
//   ... run ...
//   EXPECT_TRUE(IsOwnFile(work + "/korvane_install.log"));
//   EXPECT_TRUE(planted.Untouched());
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

enum class Planted { kHardLink, kIdlePipe, kFullPipe, kSocket };

const char* PlantedName(Planted kind);

// The hard link's other file's bytes, unless the test names others.
inline constexpr const char* kOtherFileBytes = "another user's file, which the user may not change\n";

class PlantedFile {
 public:
  // `other` is the hard link's other file, made here with `other_bytes` (for the other kinds
  // it is unused).
  PlantedFile(Planted kind, const std::string& name, const std::string& other,
              std::string_view other_bytes = kOtherFileBytes);
  ~PlantedFile();
  PlantedFile(const PlantedFile&) = delete;
  PlantedFile& operator=(const PlantedFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // For a hard link: the other file has the bytes and the modification time it had when
  // planted. Always true for the other kinds.
  bool Untouched() const;
  // For a socket: how many connections came since the last call (taken from its queue now,
  // whether or not their programs still hold them). 0 for the other kinds.
  int AcceptPending();

 private:
  Planted kind_;
  std::string other_;
  std::string other_bytes_;
  struct timespec other_mtime_ {};
  std::vector<int> fds_;
  std::string error_;
};

// A regular file with a single name, reached without a link: the program's own file.
bool IsOwnFile(const std::string& path);

// Writes `bytes` into a new file at `path` (its folders made) that the user may not read:
// only its owner's (mode 0600), and another user's when the tests run as root. "" on success,
// else what failed.
std::string WriteSecretFile(const std::string& path, const std::string& bytes);

}  // namespace korvane::testing
