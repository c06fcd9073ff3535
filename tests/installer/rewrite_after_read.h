// File: tests/installer/rewrite_after_read.h
//
// What the user's own unelevated program can do to an archive in the work folder: rewrite it
// in place (same file, no rename) the moment the installer has read it through once, that
// is right after a digest of it was computed. Whatever the installer reads of that file
// afterwards is the new bytes.
//
// A pass is over at the first of: a read at or past the file's end, a read that starts
// before where an earlier read of this process was (the file read again through the same
// descriptor), the file closed, or opened again, after a read. Reads and opens by this
// process wait, through fanotify permission events, until the rewrite is done, so the order
// is certain, not a race. Only reads made after `armed()` first holds count (say, once an
// earlier step of the installation is over).
//
// Needs CAP_SYS_ADMIN (fanotify permission events). ok() is false when the watch could not
// be set up, and error() says why; refused() tells that the system refused the watch (EPERM:
// no CAP_SYS_ADMIN, as in an unprivileged container) from any other failure. Everything this
// process does to the file goes through the watcher while it runs: stop it (Stop() or the
// destructor) before the test reads the file itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace korvane::testing {

class RewriteAfterRead {
 public:
  // Watches the file at `host_path` (which must exist); rewrites it once with `bytes`.
  RewriteAfterRead(const std::string& host_path, std::string bytes, std::function<bool()> armed);
  ~RewriteAfterRead();
  RewriteAfterRead(const RewriteAfterRead&) = delete;
  RewriteAfterRead& operator=(const RewriteAfterRead&) = delete;

  bool ok() const { return fanotify_ >= 0; }
  bool refused() const { return refused_; }
  const std::string& error() const { return error_; }
  // Ends the watch: whatever waits is let through.
  void Stop();
  bool rewritten() const { return rewritten_.load(); }

 private:
  void Watch();
  // Answers one event; true when a pass over the file is over.
  bool PassIsOver(std::uint64_t mask, int event_fd);
  void Rewrite(int event_fd);

  std::string path_;
  std::string bytes_;
  std::function<bool()> armed_;
  int fanotify_ = -1;
  int stop_[2] = {-1, -1};
  ino_t inode_ = 0;
  std::uint64_t size_ = 0;
  bool is_armed_ = false;
  bool read_since_armed_ = false;
  std::uint64_t furthest_ = 0;
  std::atomic<bool> rewritten_{false};
  bool refused_ = false;
  std::string error_;
  std::thread watcher_;
};

}  // namespace korvane::testing
