#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::testing {

LoopbackListener::LoopbackListener(bool listening) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `sin` is 0 from its zeroed start, so bind takes a free one; getsockname below
  // reads back which.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) return;
  if (listening && ::listen(fd_, 16) != 0) return;
  socklen_t len = sizeof(sin);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) == 0) port_ = ntohs(sin.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

std::string LoopbackListener::ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  // Stops at end of file (0) or at an error (-1); either way the bytes read so far are returned.
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool LoopbackListener::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into a false return (EPIPE) instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void LoopbackListener::Close(int fd) { ::close(fd); }

void LoopbackListener::Reset(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send RST.
  struct linger hard = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd);
}

}  // namespace korvane::testing
