#include "tests/installer/rewrite_after_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane::testing {
namespace {

// Where each descriptor of this process open on the file stands, but `skip`. Read from
// /proc alone: the descriptors are other threads', which this one must not touch.
std::vector<std::uint64_t> ReaderPositions(const std::string& path, ino_t inode, int skip) {
  std::vector<std::uint64_t> positions;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return positions;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd == skip || fd == ::dirfd(fds)) continue;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
    const std::string info = "/proc/self/fdinfo/" + std::string(entry->d_name);
    if (std::FILE* f = std::fopen(info.c_str(), "r")) {
      unsigned long long pos = 0, ino = 0;
      char line[256];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        std::sscanf(line, "pos: %llu", &pos);
        std::sscanf(line, "ino: %llu", &ino);
      }
      if (ino == inode) positions.push_back(pos);
      std::fclose(f);
    }
  }
  ::closedir(fds);
  return positions;
}

}  // namespace

RewriteAfterRead::RewriteAfterRead(const std::string& host_path, std::string bytes, std::function<bool()> armed)
    : bytes_(std::move(bytes)), armed_(std::move(armed)) {
  // As /proc names the file open on a descriptor.
  char* real = ::realpath(host_path.c_str(), nullptr);
  path_ = real != nullptr ? real : host_path;
  std::free(real);
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) {
    error_ = host_path + ": " + std::strerror(errno);
    return;
  }
  inode_ = st.st_ino;
  size_ = static_cast<std::uint64_t>(st.st_size);
  // Says why, and whether it is the system that refuses the watch (EPERM).
  const auto fail = [this](const char* call) {
    refused_ = errno == EPERM;
    error_ = std::string(call) + ": " + std::strerror(errno) +
             (refused_ ? " (the system refuses fanotify permission events: they need CAP_SYS_ADMIN)" : "");
  };
  const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDWR | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0) {
    fail("fanotify_init");
    return;
  }
  if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_CLOSE_NOWRITE, AT_FDCWD,
                      host_path.c_str()) != 0) {
    fail("fanotify_mark");
    ::close(fd);
    return;
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2: ") + std::strerror(errno);
    ::close(fd);
    return;
  }
  fanotify_ = fd;
  watcher_ = std::thread([this] { Watch(); });
}

RewriteAfterRead::~RewriteAfterRead() { Stop(); }

void RewriteAfterRead::Stop() {
  if (watcher_.joinable()) {
    const char stop = 1;
    if (::write(stop_[1], &stop, 1) != 1) std::abort();  // the watcher would never end
    watcher_.join();
  }
  // Closing the group lets through whatever still waits.
  for (int* fd : {&fanotify_, &stop_[0], &stop_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void RewriteAfterRead::Watch() {
  alignas(fanotify_event_metadata) char buffer[4096];
  for (bool stopping = false;;) {
    pollfd fds[2] = {{fanotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (!stopping && ::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Events queued before the stop are still answered: a close seen late still counts.
    stopping = stopping || (fds[1].revents & POLLIN);
    const ssize_t n = ::read(fanotify_, buffer, sizeof buffer);
    if (n <= 0) {
      if (stopping || (errno != EAGAIN && errno != EINTR)) return;
      continue;
    }
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      if (event->pid == ::getpid() && !rewritten_.load() && PassIsOver(event->mask, event->fd)) Rewrite(event->fd);
      if (event->mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM)) {
        const fanotify_response allow{event->fd, FAN_ALLOW};
        if (::write(fanotify_, &allow, sizeof allow) != sizeof allow) std::abort();  // the reader would wait forever
      }
      ::close(event->fd);
    }
  }
}

bool RewriteAfterRead::PassIsOver(std::uint64_t mask, int event_fd) {
  if (!is_armed_ && !(is_armed_ = armed_())) return false;
  if (mask & FAN_ACCESS_PERM) {
    bool over = false;
    for (std::uint64_t at : ReaderPositions(path_, inode_, event_fd)) {
      over = over || at >= size_ || (read_since_armed_ && at < furthest_);
      furthest_ = std::max(furthest_, at);
    }
    read_since_armed_ = true;
    return over;
  }
  return read_since_armed_;  // closed, or opened again, after a read
}

void RewriteAfterRead::Rewrite(int event_fd) {
  // Through the event's own descriptor, which raises no event of its own.
  if (::pwrite(event_fd, bytes_.data(), bytes_.size(), 0) != static_cast<ssize_t>(bytes_.size()) ||
      ::ftruncate(event_fd, static_cast<off_t>(bytes_.size())) != 0) {
    std::fprintf(stderr, "rewrite in place failed: %s\n", std::strerror(errno));
    return;
  }
  rewritten_.store(true);
}

}  // namespace korvane::testing
