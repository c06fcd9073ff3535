// File: platform/internal/winsock_host.h
//
// The host's socket calls as the Winsock stand-in (platform/winsock.h) needs them, in plain
// types so that the Windows-side rules (winsock.cc) never see a POSIX header. Failures
// return -1 (or false) and leave errno set. Addresses and ports are in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::internal {

int HostTcpSocket();
int HostClose(int fd);
int HostSetNonBlocking(int fd, bool on);
int HostSetBufferSize(int fd, bool receive, int bytes);
int HostSetTimeout(int fd, bool receive, std::uint32_t ms);
// 0 when connected at once; -1 with errno (EINPROGRESS for a non-blocking connect under way).
int HostConnect(int fd, std::uint32_t address, std::uint16_t port);
// The pending error of the socket (SO_ERROR), read and cleared; 0 when there is none.
int HostTakeError(int fd);
bool HostIsConnected(int fd);

struct HostPollItem {
  int fd = -1;  // -1: ignored
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;  // an error or hang-up is pending
};
// Waits up to timeout_ms (-1: for ever) for any item; returns the number of items with an
// event, 0 on time-out, -1 with errno.
int HostPoll(std::vector<HostPollItem>& items, int timeout_ms);

// send never raises SIGPIPE.
long HostSend(int fd, const void* data, std::size_t size);
long HostRecv(int fd, void* data, std::size_t size);
int HostShutdown(int fd, int how);  // 0 receive, 1 send, 2 both

// Every IPv4 address of the name, in the resolver's order; false when it does not resolve.
bool HostResolve(const std::string& name, std::vector<std::uint32_t>& addresses);

}  // namespace platform::internal
