// The Winsock stand-in against real loopback listeners.
#include "platform/winsock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <string>

#include "tests/support/loopback_listener.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::MachineTest;

using Listener = korvane::testing::LoopbackListener;
using korvane::testing::LoopbackListener;

win::sockaddr_in Loopback(std::uint16_t port) {
  win::sockaddr_in sin{};
  sin.sin_family = win::AF_INET;
  sin.sin_port = win::htons(port);
  sin.sin_addr.s_addr = win::htonl(0x7F000001);
  return sin;
}

// connect takes a generic sockaddr pointer, so this reinterprets the IPv4 struct in place.
const win::sockaddr* Addr(const win::sockaddr_in& sin) { return reinterpret_cast<const win::sockaddr*>(&sin); }

// Each test runs between WSAStartup and WSACleanup, layered over MachineTest's own setup. Sockets
// made by NewSocket are recorded and closed in TearDown, before WSACleanup, even when a test fails
// partway.
class WinsockTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    win::WSADATA data;
    // Startup must come first. The test below shows that without it, socket, gethostbyname and
    // WSACleanup all fail with WSANOTINITIALISED.
    ASSERT_EQ(win::WSAStartup(0x0102, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0102);
  }
  void TearDown() override {
    for (win::SOCKET s : sockets_) win::closesocket(s);
    EXPECT_EQ(win::WSACleanup(), 0);
    MachineTest::TearDown();
  }
  win::SOCKET NewSocket() {
    win::SOCKET s = win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP);
    // EXPECT lets the helper still return, so a failed socket is recorded and later handed to
    // closesocket too.
    EXPECT_NE(s, win::INVALID_SOCKET);
    sockets_.push_back(s);
    return s;
  }
  // FIONBIO with 1 makes the socket non-blocking, and 0 makes it blocking again.
  static void SetNonBlocking(win::SOCKET s, bool on) {
    win::u_long mode = on ? 1 : 0;
    ASSERT_EQ(win::ioctlsocket(s, win::FIONBIO, &mode), 0);
  }
  // select on write and exception sets; returns {writable, failed}.
  static std::pair<bool, bool> WaitConnect(win::SOCKET s, long usec) {
    // Each one-socket set is built by hand in the Winsock layout, a count plus an array.
    win::fd_set w{}, e{};
    w.fd_count = e.fd_count = 1;
    w.fd_array[0] = e.fd_array[0] = s;
    win::timeval tv{0, usec};
    // The first argument is 0 because Winsock ignores it.
    int n = win::select(0, nullptr, &w, &e, &tv);
    EXPECT_GE(n, 0);
    // select rewrites each set to hold only the ready sockets, so membership after the call is the
    // answer.
    return {win::__WSAFDIsSet(s, &w) != 0, win::__WSAFDIsSet(s, &e) != 0};
  }

  std::vector<win::SOCKET> sockets_;
};

// Errno values from the underlying calls become numeric Winsock codes, and several errno values
// share one code. EAGAIN and EINPROGRESS share 10035, and ECONNRESET and EPIPE share 10054, so a
// write to a closed peer reads as a reset.
TEST(WinsockCodes, ErrnoMapsToWinsockCodes) {
  const struct {
    int err;
    int code;
  } kCases[] = {
      {EAGAIN, 10035},       {EINPROGRESS, 10035}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054},
      {EPIPE, 10054},        {ETIMEDOUT, 10060},   {ENOTCONN, 10057},     {EADDRNOTAVAIL, 10049},
      {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EBADF, 10038},        {EMFILE, 10024},
      {EINTR, 10004},        {EISCONN, 10056},     {ECONNABORTED, 10053}, {EINVAL, 10022},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::strerror(c.err));
    EXPECT_EQ(platform::internal::ErrnoToWsa(c.err), c.code);
  }
}

// This is a plain TEST rather than the fixture, so WSAStartup has not run.
TEST(WinsockStartup, SocketBeforeStartupIsNotInitialised) {
  EXPECT_EQ(win::socket(win::AF_INET, win::SOCK_STREAM, win::IPPROTO_TCP), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
  EXPECT_EQ(win::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
  EXPECT_EQ(win::WSACleanup(), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
}

// A non-blocking connect reports would-block at once. The socket is switched back to blocking
// before select, and the pending connect still shows as writable within the 3 second wait.
TEST_F(WinsockTest, NonBlockingConnectToListenerBecomesWritable) {
  Listener listener;
  win::SOCKET s = NewSocket();
  SetNonBlocking(s, true);
  auto to = Loopback(listener.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  SetNonBlocking(s, false);
  auto [writable, failed] = WaitConnect(s, 3000000);
  EXPECT_TRUE(writable);
  EXPECT_FALSE(failed);
}

// Connecting to the listener built with false is refused, as the next test shows. A refused
// non-blocking connect then appears only in the exception set, never as writable.
TEST_F(WinsockTest, RefusedNonBlockingConnectShowsInExceptionSetOnly) {
  LoopbackListener closed(false);
  win::SOCKET s = NewSocket();
  SetNonBlocking(s, true);
  auto to = Loopback(closed.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  auto [writable, failed] = WaitConnect(s, 3000000);
  EXPECT_FALSE(writable);
  EXPECT_TRUE(failed);
}

// Blocking connect failures each get their own code. A refused port gives WSAECONNREFUSED, address
// 0 gives WSAEADDRNOTAVAIL, and a socket value never handed out gives WSAENOTSOCK.
TEST_F(WinsockTest, ConnectFailuresGiveWinsockCodes) {
  LoopbackListener closed(false);
  win::SOCKET refused = NewSocket();
  auto to = Loopback(closed.port());
  EXPECT_EQ(win::connect(refused, Addr(to), sizeof(to)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);

  win::SOCKET any = NewSocket();
  win::sockaddr_in zero = Loopback(closed.port());
  zero.sin_addr.s_addr = 0;
  EXPECT_EQ(win::connect(any, Addr(zero), sizeof(zero)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEADDRNOTAVAIL);

  EXPECT_EQ(win::connect(static_cast<win::SOCKET>(999999), Addr(to), sizeof(to)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
}

TEST_F(WinsockTest, ReceiveTimeoutIsTimedOutAndNonBlockingIsWouldBlock) {
  Listener listener;
  win::SOCKET s = NewSocket();
  const win::DWORD ms = 100;
  // The receive timeout is a DWORD of milliseconds. The listener sends nothing, so the blocking
  // recv gives up after 100 ms with WSAETIMEDOUT.
  ASSERT_EQ(win::setsockopt(s, win::SOL_SOCKET, win::SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)), 0);
  auto to = Loopback(listener.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), 0);
  char buf[16];
  EXPECT_EQ(win::recv(s, buf, sizeof(buf), 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAETIMEDOUT);
  SetNonBlocking(s, true);
  // The same recv in non-blocking mode fails at once with WSAEWOULDBLOCK instead of waiting.
  EXPECT_EQ(win::recv(s, buf, sizeof(buf), 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
}

// The accepted side is reset. recv then reports WSAECONNRESET, and a later send reports the same
// code rather than a separate broken-pipe code.
TEST_F(WinsockTest, SendToResetPeerFailsWithoutSignal) {
  Listener listener;
  win::SOCKET s = NewSocket();
  auto to = Loopback(listener.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), 0);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  LoopbackListener::Reset(peer);
  char buf[16];
  EXPECT_EQ(win::recv(s, buf, sizeof(buf), 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNRESET);
  // Without MSG_NOSIGNAL this send would end the test process with SIGPIPE.
  EXPECT_EQ(win::send(s, "data", 4, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNRESET);
}

// After SD_SEND the peer's read reaches end of stream, so ReadToEnd returns "ping", yet this
// socket can still receive "pong". Once the peer closes, recv returns 0, and a send after the
// shutdown fails with WSAESHUTDOWN.
TEST_F(WinsockTest, ShutdownSendEndsThePeersReadAndReplyArrives) {
  Listener listener;
  win::SOCKET s = NewSocket();
  auto to = Loopback(listener.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), 0);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  ASSERT_EQ(win::send(s, "ping", 4, 0), 4);
  ASSERT_EQ(win::shutdown(s, win::SD_SEND), 0);
  EXPECT_EQ(LoopbackListener::ReadToEnd(peer), "ping");
  ASSERT_TRUE(LoopbackListener::WriteAll(peer, "pong"));
  LoopbackListener::Close(peer);
  std::string reply;
  char buf[16];
  // recv may return the reply in pieces, so the loop appends until it returns 0 on orderly close
  // or an error.
  for (int n; (n = win::recv(s, buf, sizeof(buf), 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(reply, "pong");
  EXPECT_EQ(win::recv(s, buf, sizeof(buf), 0), 0);
  EXPECT_EQ(win::send(s, "late", 4, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAESHUTDOWN);
}

// The machine's hosts map is keyed by "name:port", and the name matches regardless of case.
// gethostbyname returns exactly one IPv4 address, which is not the listener's own. Connecting to
// that address on the mapped port reaches the listener's real loopback port.
TEST_F(WinsockTest, HostsMapRedirectsNameAndPort) {
  Listener listener;
  WriteMachine(R"({"hosts": {"Collector.Example.test:8081": "127.0.0.1:)" +
               std::to_string(listener.port()) + R"("}})");
  win::hostent* found = win::gethostbyname("collector.example.TEST");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->h_length, 4);
  ASSERT_NE(found->h_addr_list[0], nullptr);
  EXPECT_EQ(found->h_addr_list[1], nullptr);
  win::sockaddr_in to{};
  to.sin_family = win::AF_INET;
  to.sin_port = win::htons(8081);
  std::memcpy(&to.sin_addr.s_addr, found->h_addr_list[0], 4);
  EXPECT_EQ(win::ntohl(to.sin_addr.s_addr) >> 16, 0x7F4Du);  // a stand-in address

  win::SOCKET s = NewSocket();
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), 0);
  int peer = listener.Accept();
  EXPECT_GE(peer, 0);
  LoopbackListener::Close(peer);

  // The same name on a port the map does not list is refused.
  win::SOCKET other = NewSocket();
  // The redirect is keyed by port as well as name, so the same address on 8082 is refused.
  to.sin_port = win::htons(8082);
  EXPECT_EQ(win::connect(other, Addr(to), sizeof(to)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
}

TEST_F(WinsockTest, NameResolution) {
  const struct {
    const char* name;
    bool resolves;
    win::u_long first;  // host order; 0: any
  } kCases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"localhost", true, 0},
      {"no-such-host.invalid", false, 0},
      {"", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    win::hostent* found = win::gethostbyname(c.name);
    if (!c.resolves) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->h_addrtype, win::AF_INET);
    ASSERT_NE(found->h_addr_list[0], nullptr);
    win::u_long a;
    // Each h_addr_list entry is four raw bytes in network order, so it is copied out rather than
    // read through a cast pointer.
    std::memcpy(&a, found->h_addr_list[0], 4);
    if (c.first != 0) {
      EXPECT_EQ(win::ntohl(a), c.first);
    }
  }
}

// The connected socket has no inbound data, so select on read waits the 50 ms, returns 0 and
// empties the set. With all three sets null, select is an error, WSAEINVAL, rather than a sleep.
TEST_F(WinsockTest, SelectTimesOutWithNothingReady) {
  Listener listener;
  win::SOCKET s = NewSocket();
  auto to = Loopback(listener.port());
  ASSERT_EQ(win::connect(s, Addr(to), sizeof(to)), 0);
  win::fd_set r{};
  r.fd_count = 1;
  r.fd_array[0] = s;
  win::timeval tv{0, 50000};
  EXPECT_EQ(win::select(0, &r, nullptr, nullptr, &tv), 0);
  EXPECT_EQ(r.fd_count, 0u);
  EXPECT_EQ(win::select(0, nullptr, nullptr, nullptr, &tv), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
}

// Each bad argument gets its own code. An unknown socket option gives WSAENOPROTOOPT, an unknown
// ioctl gives WSAEINVAL, address family 23 gives WSAEAFNOSUPPORT, sending on an unconnected socket
// gives WSAENOTCONN, and a second close gives WSAENOTSOCK.
TEST_F(WinsockTest, ArgumentChecks) {
  win::SOCKET s = NewSocket();
  const int size = 65536;
  EXPECT_EQ(win::setsockopt(s, win::SOL_SOCKET, win::SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)), 0);
  EXPECT_EQ(win::setsockopt(s, win::SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&size), sizeof(size)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT);
  win::u_long mode = 1;
  EXPECT_EQ(win::ioctlsocket(s, 0x1234, &mode), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  EXPECT_EQ(win::socket(23, win::SOCK_STREAM, 0), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEAFNOSUPPORT);
  EXPECT_EQ(win::send(s, "x", 1, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTCONN);
  EXPECT_EQ(win::closesocket(s), 0);
  // The record is cleared so TearDown does not close s a second time after the test closed it
  // itself.
  sockets_.clear();
  EXPECT_EQ(win::closesocket(s), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
}

}  // namespace
