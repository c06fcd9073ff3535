#include "ostrel_sdk/src/report/tcp_uploader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "ostrel_sdk/src/report/tcp_connection.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "platform/winsock.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// A reply is one frame, and a frame's 16-bit length caps it at 65,535 bytes: a peer that
// sends more never meant to stop.
constexpr std::size_t kMaxReply = 65535;

// The whole upload, connect included, ends within the connect wait and three receive
// time-outs, so that a peer trickling bytes cannot hold a worker (or a shutdown) for ever.
constexpr int kReceiveWaitsPerUpload = 3;

// Milliseconds left until `deadline`, at most `cap`; 0 once it has passed.
win::DWORD MillisecondsLeft(Clock::time_point deadline, std::int32_t cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<win::DWORD>(std::min<long long>(left, cap));
}

void SetTimeout(win::SOCKET s, int option, win::DWORD ms) {
  win::setsockopt(s, win::SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof(ms));
}

bool SendAll(win::SOCKET s, const std::string& payload) {
  std::size_t sent = 0;
  while (sent < payload.size()) {
    const std::size_t rest = payload.size() - sent;
    const int chunk = rest > 0x7fffffff ? 0x7fffffff : static_cast<int>(rest);
    const int n = win::send(s, payload.data() + sent, chunk, 0);
    if (n < 1) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool TcpUploader::Upload(const std::string& host, std::uint16_t port, const std::string& payload,
                         std::string& reply) {
  const bool running = TransportRunningFlag().load();
  const std::int32_t connect_wait_us = running ? 3000000 : 500000;
  const std::int32_t receive_timeout_ms = running ? 3000 : 500;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(connect_wait_us) +
                                     std::chrono::milliseconds(kReceiveWaitsPerUpload * receive_timeout_ms);
  TcpConnection connection(keep_going_, connect_wait_us, receive_timeout_ms);

  std::uint32_t address = 0;  // 0.0.0.0 when the name does not resolve: the connect fails
  if (const win::hostent* found = win::gethostbyname(host.c_str());
      found != nullptr && found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr) {
    std::memcpy(&address, found->h_addr_list[0], sizeof(address));
  }
  if (!connection.Connect(address, win::htons(port))) return false;
  if (!connection.connected() || payload.empty()) return false;
  // A peer that never reads must not hold the send for longer than the upload may last.
  const win::DWORD send_wait = MillisecondsLeft(deadline, INT32_MAX);
  if (send_wait == 0) return false;
  SetTimeout(connection.socket(), win::SO_SNDTIMEO, send_wait);
  if (!SendAll(connection.socket(), payload)) return false;
  win::shutdown(connection.socket(), win::SD_SEND);

  std::size_t received = 0;
  for (;;) {
    // Each wait is the receive time-out, cut short by what is left of the upload's time.
    const win::DWORD wait = MillisecondsLeft(deadline, receive_timeout_ms);
    int n = -1;
    int error = win::WSAETIMEDOUT;
    if (wait > 0) {
      SetTimeout(connection.socket(), win::SO_RCVTIMEO, wait);
      n = win::recv(connection.socket(), connection.receive_area(), TcpConnection::kReceiveArea, 0);
      if (n < 0) error = win::WSAGetLastError();
    }
    if (n == 0) return true;
    if (n < 0) {
      std::printf("recv failed with error: %d\n", error);
      std::fflush(stdout);
      return false;
    }
    received += static_cast<std::size_t>(n);
    if (received > kMaxReply) return false;
    reply.append(connection.receive_area(), static_cast<std::size_t>(n));
  }
}

}  // namespace ostrel
