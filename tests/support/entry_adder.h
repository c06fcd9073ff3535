// File: tests/support/entry_adder.h
//
// Another user of the machine who holds a folder open and keeps adding to it through that
// descriptor: a few processes of their own (forked, then given the other user's uid), each
// making empty folders and files through the descriptor, as fast as it can, until the
// EntryAdder goes. The descriptor is opened by the caller, as the other user opened it while
// they still could; every entry is checked against the folder's rights at the moment it is
// made, with the other user's rights.
//
//   EntryAdder adder(component_fd, kOtherUser, 3);
//   ASSERT_TRUE(adder.ok()) << adder.error();
//   ASSERT_TRUE(adder.Adding(20s)) << adder.error();  // each process has added something
//   ... the code under test runs while they go on ...
//
// Needs root (the processes change their uid); ok() is false otherwise and error() says why.
// Each process dies with the test's process, however that ends (PR_SET_PDEATHSIG, set again
// after the change of uid, which clears it), and is killed and reaped when the EntryAdder goes. Thread-safety: one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace korvane::testing {

class EntryAdder {
 public:
  // Each process rests `pause` after each entry it adds (none: as fast as it can).
  EntryAdder(int folder_fd, uid_t uid, int processes,
             std::chrono::microseconds pause = std::chrono::microseconds(0));
  ~EntryAdder();
  EntryAdder(const EntryAdder&) = delete;
  EntryAdder& operator=(const EntryAdder&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Waits until each process has added an entry, up to `limit`; false (error() saying why)
  // when one could not.
  bool Adding(std::chrono::milliseconds limit);
  // Kills the processes and waits for them: nothing is added afterwards.
  void Stop();

 private:
  std::vector<pid_t> children_;
  int ready_[2] = {-1, -1};
  std::string error_;
};

// More entries than one removal of what was set aside takes (platform/folder_trust.h): what
// another user put in a folder beforehand, so that a removal without a bound is seen taking
// it all.
inline constexpr int kMoreThanOneRemovalTakes = 15000;

// Fills the open folder `folder_fd` with `count` empty files and folders, named "pre<n>".
void Prefill(int folder_fd, int count);
// How many entries named "pre<n>" the folder at `host_path` holds (0 when it is gone).
std::size_t PrefilledIn(const std::string& host_path);

}  // namespace korvane::testing
