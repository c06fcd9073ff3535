/*
 * Makes, at a given name, a hard link to a read-only file owned by another user when run as root,
 * a FIFO with no one on it, a FIFO whose buffer is full, or a listening Unix socket. A failing
 * step leaves its description in `error_`. Descriptors in `fds_` live until destruction, which
 * keeps the full pipe full and the socket listening. Untouched compares the linked file with the
 * bytes and modification time taken at construction. AcceptPending drains what connected to the
 * socket.
 */
#include "tests/support/planted_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/other_user.h"

namespace korvane::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

const char* PlantedName(Planted kind) {
  switch (kind) {
    case Planted::kHardLink: return "hard link to a file the user may not change";
    case Planted::kIdlePipe: return "pipe that nobody has open";
    case Planted::kFullPipe: return "pipe with a full buffer";
    case Planted::kSocket: return "socket";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

PlantedFile::PlantedFile(Planted kind, const std::string& name, const std::string& other,
                         std::string_view other_bytes)
    : kind_(kind), other_(other) {
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  std::error_code ec;
  // A leftover of an earlier run would make link, mkfifo or bind fail with EEXIST.
  std::filesystem::remove(name, ec);
  switch (kind) {
    case Planted::kHardLink: {
      std::filesystem::create_directories(std::filesystem::path(other).parent_path());
      std::filesystem::remove(other, ec);
      { std::ofstream(other, std::ios::binary) << other_bytes; }
      if (::chmod(other.c_str(), 0444) != 0) error_ = Errno("chmod");
      if (::geteuid() == 0 && ::chown(other.c_str(), kOtherUser, kOtherUser) != 0) error_ = Errno("chown");
      // `name` becomes a second name of `other`, so a write through `name` changes `other`'s
      // content.
      if (::link(other.c_str(), name.c_str()) != 0) error_ = Errno("link");
      struct stat st;
      if (::stat(other.c_str(), &st) != 0) error_ = Errno("stat");
      // The snapshot Untouched compares against.
      other_bytes_ = Slurp(other);
      other_mtime_ = st.st_mtim;
      break;
    }
    case Planted::kIdlePipe:
      if (::mkfifo(name.c_str(), 0666) != 0) error_ = Errno("mkfifo");
      break;
    case Planted::kFullPipe: {
      if (::mkfifo(name.c_str(), 0666) != 0) {
        error_ = Errno("mkfifo");
        break;
      }
      // A non-blocking read-only open of a FIFO succeeds without a writer, while a non-blocking
      // write-only open fails with ENXIO unless a reader exists; hence the reader first.
      const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const int writer = reader < 0 ? -1 : ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) fds_.push_back(reader);
      if (writer < 0) {
        error_ = Errno("open the pipe");
        break;
      }
      fds_.push_back(writer);
      const std::string chunk(4096, 'p');
      for (;;) {
        const ssize_t n = ::write(writer, chunk.data(), chunk.size());
        if (n > 0) continue;
        if (n < 0 && errno == EAGAIN) {
          // A single byte fills the last pages the chunk did not fit in.
          if (::write(writer, "p", 1) == 1) continue;
          // Even one byte was refused: the buffer is full.
          break;
        }
        // Any other failure, or a write of zero bytes.
        error_ = Errno("fill the pipe");
        break;
      }
      break;
    }
    case Planted::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // sun_path must hold the name and its NUL; with Linux's 108 bytes, a 108-character name is
      // rejected.
      if (name.size() >= sizeof address.sun_path) {
        error_ = "socket path too long: " + name;
        break;
      }
      std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
      // Not blocking: AcceptPending takes only what has come.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        error_ = Errno("socket");
        break;
      }
      fds_.push_back(fd);
      // A queue long enough to keep every connection a test's program makes.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        error_ = Errno("bind");
      }
      break;
    }
  }
}

PlantedFile::~PlantedFile() {
  for (int fd : fds_) ::close(fd);
}

int PlantedFile::AcceptPending() {
  // Other kinds, or a socket that was never made, count 0.
  if (kind_ != Planted::kSocket || fds_.empty()) return 0;
  int count = 0;
  for (;;) {
    // The listener is non-blocking, so accept4 fails once the queue is empty and ends the loop;
    // each connection is closed at once.
    const int connection = ::accept4(fds_.front(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) break;
    ::close(connection);
    ++count;
  }
  return count;
}

bool PlantedFile::Untouched() const {
  // Only the hard-link kind has a file to compare.
  if (kind_ != Planted::kHardLink) return true;
  struct stat st;
  if (::stat(other_.c_str(), &st) != 0) return false;
  // Nanoseconds are compared too, so a write that puts back the same bytes is still caught by its
  // new modification time.
  return Slurp(other_) == other_bytes_ && st.st_mtim.tv_sec == other_mtime_.tv_sec &&
         st.st_mtim.tv_nsec == other_mtime_.tv_nsec;
}

// lstat does not follow a symlink; a link count of 1 means no other name shares the file.
bool IsOwnFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

std::string WriteSecretFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::error_code ec;
  // Removing first replaces a link or pipe planted at `path` instead of writing through it.
  std::filesystem::remove(path, ec);
  {
    std::ofstream out(path, std::ios::binary);
    if (!(out << bytes)) return "cannot write " + path;
  }
  if (::chmod(path.c_str(), 0600) != 0) return Errno("chmod");
  // Only as root does ownership pass to kOtherUser; -1 leaves the group as it is. "" means
  // success.
  if (::geteuid() == 0 && ::chown(path.c_str(), kOtherUser, static_cast<gid_t>(-1)) != 0) return Errno("chown");
  return "";
}

}  // namespace korvane::testing
