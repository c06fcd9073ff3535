/*
 * Holds the single socket of one upload. Connect sets the buffer sizes and receive time-out, then
 * starts the connect in non-blocking mode. It switches back to blocking and waits with select for
 * at most connect_wait_us_. On success connected_ is set; on a wait failure it closes and leaves
 * WSAECONNREFUSED or WSAETIMEDOUT as the thread's last error. Close resets the socket to
 * INVALID_SOCKET, so the destructor's call closes only what is still open.
 */
#include "ostrel_sdk/src/report/tcp_connection.h"

#include <cstring>

namespace ostrel {

TcpConnection::TcpConnection(const std::atomic<bool>* keep_going, std::int32_t connect_wait_us,
                             std::int32_t receive_timeout_ms)
    : keep_going_(keep_going),
      connect_wait_us_(connect_wait_us),
      receive_timeout_ms_(receive_timeout_ms) {}

TcpConnection::~TcpConnection() { Close(); }

bool TcpConnection::Connect(std::uint32_t address, std::uint16_t port) {
  // A cleared flag fails before any socket is created.
  if (keep_going_ != nullptr && !keep_going_->load()) return false;
  socket_ = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
  if (socket_ == win::INVALID_SOCKET) return false;

  const int buffer = 65536;
  const win::DWORD timeout = static_cast<win::DWORD>(receive_timeout_ms_);
  // The option results are not checked, so a refused option leaves the system default in place.
  win::setsockopt(socket_, win::SOL_SOCKET, win::SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof(buffer));
  win::setsockopt(socket_, win::SOL_SOCKET, win::SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof(buffer));
  win::setsockopt(socket_, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));

  win::u_long mode = 1;
  // In non-blocking mode connect returns at once instead of waiting out the system's own connect
  // time-out.
  if (win::ioctlsocket(socket_, win::FIONBIO, &mode) != 0) return false;

  win::sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = win::AF_INET;
  to.sin_port = port;
  to.sin_addr.s_addr = address;
  // An immediate success needs no select wait.
  if (win::connect(socket_, reinterpret_cast<const win::sockaddr*>(&to), sizeof(to)) == 0) {
    mode = 0;
    win::ioctlsocket(socket_, win::FIONBIO, &mode);
    connected_ = true;
    return true;
  }
  // The socket is blocking again before the wait, as later send and recv calls expect.
  mode = 0;
  if (win::ioctlsocket(socket_, win::FIONBIO, &mode) != 0) return false;

  win::fd_set writable;
  win::fd_set failed;
  // Each set holds only this socket; Winsock's select ignores its first argument.
  writable.fd_count = 1;
  writable.fd_array[0] = socket_;
  failed.fd_count = 1;
  failed.fd_array[0] = socket_;
  // All of the wait goes in the microsecond field, so 3000000 µs means 3 s.
  win::timeval wait{0, connect_wait_us_};
  win::select(0, nullptr, &writable, &failed, &wait);
  if (win::__WSAFDIsSet(socket_, &writable)) {
    connected_ = true;
    return true;
  }
  // Keep why for the caller: Close may touch the thread's last error.
  const int why = win::__WSAFDIsSet(socket_, &failed) ? win::WSAECONNREFUSED : win::WSAETIMEDOUT;
  Close();
  win::WSASetLastError(why);
  return false;
}

void TcpConnection::Close() {
  // Close can be called repeatedly: the reset makes later calls do nothing.
  if (socket_ != win::INVALID_SOCKET) win::closesocket(socket_);
  socket_ = win::INVALID_SOCKET;
  connected_ = false;
}

}  // namespace ostrel
