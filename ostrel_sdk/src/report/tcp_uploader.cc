#include "ostrel_sdk/src/report/tcp_uploader.h"

#include <cstdio>
#include <cstring>

#include "ostrel_sdk/src/report/tcp_connection.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "platform/winsock.h"

namespace ostrel {
namespace {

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
  TcpConnection connection(keep_going_, running ? 3000000 : 500000, running ? 3000 : 500);

  std::uint32_t address = 0;  // 0.0.0.0 when the name does not resolve: the connect fails
  if (const win::hostent* found = win::gethostbyname(host.c_str());
      found != nullptr && found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr) {
    std::memcpy(&address, found->h_addr_list[0], sizeof(address));
  }
  if (!connection.Connect(address, win::htons(port))) return false;
  if (!connection.connected() || payload.empty()) return false;
  if (!SendAll(connection.socket(), payload)) return false;
  win::shutdown(connection.socket(), win::SD_SEND);

  for (;;) {
    const int n = win::recv(connection.socket(), connection.receive_area(), TcpConnection::kReceiveArea, 0);
    if (n == 0) return true;
    if (n < 0) {
      std::printf("recv failed with error: %d\n", win::WSAGetLastError());
      std::fflush(stdout);
      return false;
    }
    reply.append(connection.receive_area(), static_cast<std::size_t>(n));
  }
}

}  // namespace ostrel
