// Host side of the Winsock stand-in: POSIX sockets, poll and getaddrinfo.
#include "platform/internal/winsock_host.h"
#include "platform/internal/eintr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::internal {

// SOCK_CLOEXEC keeps the descriptor out of any program started by exec; -1 with errno on failure.
int HostTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int HostClose(int fd) { return ::close(fd); }

// Reads the flags and writes them back with only O_NONBLOCK changed, so other status flags
// survive; -1 if the read fails, else the fcntl result.
int HostSetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags);
}

int HostSetBufferSize(int fd, bool receive, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &bytes, sizeof(bytes));
}

// Splits milliseconds into seconds and microseconds, e.g. 2500 ms becomes 2 s and 500000 us; 0
// gives a zero timeval, which the socket layer treats as no timeout.
int HostSetTimeout(int fd, bool receive, std::uint32_t ms) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof(tv));
}

// Address and port are stored as given, so the caller passes both in network byte order.
int HostConnect(int fd, std::uint32_t address, std::uint16_t port) {
  struct sockaddr_in sin;
  std::memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_port = port;
  sin.sin_addr.s_addr = address;
  const int rc = platform::internal::RetryOnEintr([&] {
    return ::connect(fd, reinterpret_cast<const struct sockaddr*>(&sin), sizeof(sin));
  });
  return rc;
}

// Reads and, by SO_ERROR's rule, clears the pending socket error, such as the outcome of a
// non-blocking connect; if the query itself fails, its errno is returned instead.
int HostTakeError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// getpeername succeeds only once a peer is attached, which tells a finished connect from a pending
// one.
bool HostIsConnected(int fd) {
  struct sockaddr_in peer;
  socklen_t len = sizeof(peer);
  return ::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) == 0;
}

// Copies each item's wants into a pollfd, polls once and maps the returned events back onto the
// items; returns poll's count of ready descriptors, or -1 with the result flags left as they were.
int HostPoll(std::vector<HostPollItem>& items, int timeout_ms) {
  std::vector<struct pollfd> fds(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    fds[i].fd = items[i].fd;
    fds[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) |
                                       (items[i].want_write ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  if (rc < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    // Hang-up and error count as readable so a later recv sees the end of stream or the error;
    // failed marks them separately.
    items[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    items[i].writable = (fds[i].revents & POLLOUT) != 0;
    items[i].failed = (fds[i].revents & (POLLERR | POLLHUP)) != 0;
  }
  return rc;
}

long HostSend(int fd, const void* data, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE.
  const ssize_t n = platform::internal::RetryOnEintr([&] { return ::send(fd, data, size, MSG_NOSIGNAL); });
  return static_cast<long>(n);
}

long HostRecv(int fd, void* data, std::size_t size) {
  const ssize_t n = platform::internal::RetryOnEintr([&] { return ::recv(fd, data, size, 0); });
  return static_cast<long>(n);
}

int HostShutdown(int fd, int how) {
  // 0 and 1 pick the receive and send halves, as Winsock's SD_RECEIVE and SD_SEND do; any other
  // value shuts both.
  int host_how = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, host_how);
}

// Keeps only IPv4 results, in network byte order and getaddrinfo's order with duplicates dropped;
// false when the lookup fails or yields none, leaving addresses empty.
bool HostResolve(const std::string& name, std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  for (struct addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    std::uint32_t a = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    for (std::uint32_t b : addresses) seen = seen || b == a;
    if (!seen) addresses.push_back(a);
  }
  ::freeaddrinfo(found);
  return !addresses.empty();
}

}  // namespace platform::internal
