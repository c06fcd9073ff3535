// File: ostrel_sdk/src/report/tcp_connection.h
//
// TcpConnection: the socket of one upload. Connect starts a non-blocking connect and waits
// for it with select for at most the connect wait; the socket then works in blocking mode
// with the receive time-out. The socket is closed by Close or at the latest when the
// connection is destroyed, on every path.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/winsock.h"

namespace ostrel {

class TcpConnection {
 public:
  // keep_going: null means continue; a cleared flag makes Connect fail at once.
  TcpConnection(const std::atomic<bool>* keep_going, std::int32_t connect_wait_us,
                std::int32_t receive_timeout_ms);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // address and port in network byte order.
  bool Connect(std::uint32_t address, std::uint16_t port);
  void Close();

  bool connected() const { return connected_; }
  win::SOCKET socket() const { return socket_; }
  char* receive_area() { return receive_area_; }
  static constexpr int kReceiveArea = 512;

 private:
  win::SOCKET socket_ = win::INVALID_SOCKET;
  bool connected_ = false;
  const std::atomic<bool>* keep_going_;
  std::int32_t connect_wait_us_;
  std::int32_t receive_timeout_ms_;
  char receive_area_[kReceiveArea];
};

}  // namespace ostrel
