// File: tests/support/loopback_listener.h
//
// A TCP port on 127.0.0.1 for tests of socket clients, in plain types so that tests of the
// Winsock stand-in need no POSIX socket header. Listening: connections complete (accepted or
// not). Not listening: the port stays bound so no one else takes it, and connects to it are
// refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::testing {

class LoopbackListener {
 public:
  explicit LoopbackListener(bool listening = true);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The socket itself, to hand to a child process that serves on it.
  int fd() const { return fd_; }
  // The next connection's descriptor, or -1.
  int Accept();

  // Helpers for an accepted descriptor.
  static std::string ReadToEnd(int fd);
  static bool WriteAll(int fd, std::string_view data);
  static void Close(int fd);
  // Closes with a reset (RST) instead of an orderly close.
  static void Reset(int fd);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::testing
