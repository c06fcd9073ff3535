// File: tests/support/growing_file.h
//
// A file that keeps growing while it is read, as another program may make one: from the
// moment anything reads it, it grows by 64 MiB a millisecond, faster than anything reads it,
// until the object goes. It grows in holes, which take no room on the disk. The growth waits
// for the first read, not the open, so that the size a reader takes right after its open is
// the size the file was made with, whatever the load: a reader that stops there ends, one
// that reads on to the end never does.
//
//   korvane::testing::GrowingFile growing(host_path);  // the file must exist
//   ... the code under test opens and reads it ...
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace korvane::testing {

class GrowingFile {
 public:
  explicit GrowingFile(const std::string& host_path)
      : fd_(::open(host_path.c_str(), O_WRONLY | O_CLOEXEC)), opened_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ok_ = fd_ >= 0 && opened_ >= 0 && ::inotify_add_watch(opened_, host_path.c_str(), IN_ACCESS) >= 0;
    if (ok_) grower_ = std::thread([this] { Grow(); });
  }
  ~GrowingFile() {
    stop_.store(true);
    if (grower_.joinable()) grower_.join();
    if (fd_ >= 0) ::close(fd_);
    if (opened_ >= 0) ::close(opened_);
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // The file could be opened and watched.
  bool ok() const { return ok_; }

 private:
  void Grow() {
    // Our own descriptor never reads: the first event is another reader's.
    pollfd wait{opened_, POLLIN, 0};
    while (!stop_.load() && ::poll(&wait, 1, 10) <= 0) {
    }
    const off_t start = ::lseek(fd_, 0, SEEK_END);
    for (off_t size = start + (64 << 20); !stop_.load() && ::ftruncate(fd_, size) == 0; size += 64 << 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int fd_;
  int opened_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread grower_;
};

}  // namespace korvane::testing
