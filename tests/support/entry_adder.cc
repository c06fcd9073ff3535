/*
 * Forks processes that take another uid and endlessly add folders and files through a descriptor
 * they inherited. Each process writes one byte to a shared pipe the first time it adds something;
 * Adding counts those bytes against the number of processes. Stop kills and reaps them all, and
 * the destructor calls Stop before closing the pipe. Prefill and PrefilledIn put "pre" entries in
 * a folder and later count them.
 */
#include "tests/support/entry_adder.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tests/support/other_user.h"

namespace korvane::testing {
namespace {

// "<prefix><n>" into `out` without allocating (the child of a threaded process may not).
const char* Name(char (&out)[48], char prefix, int process, unsigned long n) {
  char digits[24];
  int count = 0;
  // The digits come out lowest first and are copied back in reverse: prefix 'd', process 1, n 42
  // gives "db42". At most 20 digits plus 3 characters fits the 48-byte buffer.
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  int at = 0;
  out[at++] = prefix;
  out[at++] = static_cast<char>('a' + process % 26);
  while (count > 0) out[at++] = digits[--count];
  out[at] = '\0';
  return out;
}

// The other user's process: only raw system calls from here on.
[[noreturn]] void Add(int folder, uid_t uid, int process, int ready, std::chrono::microseconds pause) {
  // Example: 1500000 µs becomes 1 s and 500000000 ns.
  const timespec rest{static_cast<time_t>(pause.count() / 1000000), static_cast<long>(pause.count() % 1000000 * 1000)};
  if (!BecomeUser(uid)) ::_exit(2);
  bool told = false;
  char name[48];
  for (unsigned long n = 0;; ++n) {
    // Both a folder and a file are tried each round; either one succeeding counts as an entry
    // added.
    bool added = ::mkdirat(folder, Name(name, 'd', process, n), 0777) == 0;
    const int fd = ::openat(folder, Name(name, 'f', process, n), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      added = true;
      ::close(fd);
    }
    if (pause.count() > 0) ::nanosleep(&rest, nullptr);
    if (added && !told) {
      // Whether or not the write worked, the descriptor is closed, so this process never writes
      // again.
      told = ::write(ready, "+", 1) == 1;
      ::close(ready);
    }
  }
}

}  // namespace

EntryAdder::EntryAdder(int folder_fd, uid_t uid, int processes, std::chrono::microseconds pause) {
  if (::geteuid() != 0) {
    error_ = "another user's processes need root to take that user's uid: run the tests as root";
    return;
  }
  if (::pipe2(ready_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = ::getpid();
  for (int i = 0; i < processes; ++i) {
    const pid_t child = ::fork();
    if (child < 0) {
      error_ = std::string("fork: ") + std::strerror(errno);
      return;
    }
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(3);
      ::close(ready_[0]);
      Add(folder_fd, uid, i, ready_[1], pause);
    }
    children_.push_back(child);
  }
  ::close(ready_[1]);
  // Once every child has its copy, the parent drops its own, so a read returning 0 means no
  // process still holds the write end.
  ready_[1] = -1;
}

EntryAdder::~EntryAdder() {
  Stop();
  if (ready_[0] >= 0) ::close(ready_[0]);
  if (ready_[1] >= 0) ::close(ready_[1]);
}

bool EntryAdder::Adding(std::chrono::milliseconds limit) {
  if (!ok()) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t heard = 0;
  while (heard < children_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd fd{ready_[0], POLLIN, 0};
    // The poll gets only the time left of the overall limit, not the whole limit again for each
    // byte.
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) {
      error_ = "another user's processes added nothing within " + std::to_string(limit.count()) + " ms";
      return false;
    }
    char byte;
    const ssize_t n = ::read(ready_[0], &byte, 1);
    if (n == 1) {
      ++heard;
    } else if (n == 0 || errno != EINTR) {
      error_ = "another user's process ended before it added anything (may that user write the folder?)";
      return false;
    }
  }
  return true;
}

void EntryAdder::Stop() {
  for (pid_t child : children_) ::kill(child, SIGKILL);
  for (pid_t child : children_) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Clearing the list makes a second Stop, such as the one from the destructor, do nothing.
  children_.clear();
}

void Prefill(int folder_fd, int count) {
  for (int n = 0; n < count; ++n) {
    const std::string name = "pre" + std::to_string(n);
    // Even numbers become folders and odd ones files: a count of 3 gives folder pre0, file pre1
    // and folder pre2. Failures are ignored.
    if (n % 2 == 0) {
      ::mkdirat(folder_fd, name.c_str(), 0755);
    } else {
      const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

std::size_t PrefilledIn(const std::string& host_path) {
  std::size_t count = 0;
  if (DIR* listing = ::opendir(host_path.c_str())) {
    while (const dirent* entry = ::readdir(listing)) count += std::strncmp(entry->d_name, "pre", 3) == 0;
    ::closedir(listing);
  }
  return count;
}

}  // namespace korvane::testing
