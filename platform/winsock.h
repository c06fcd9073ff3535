// File: platform/winsock.h
//
// Stands in for the Windows Sockets 2 calls of a TCP client over IPv4: WSAStartup and
// WSACleanup, socket, connect (blocking, or non-blocking followed by select), ioctlsocket
// FIONBIO, setsockopt (buffer sizes, time-outs), select with __WSAFDIsSet, send, recv,
// shutdown, closesocket, gethostbyname and the byte-order helpers.
//
// Machine: gethostbyname answers from machine.json "hosts" before the host's resolver. The
// map keys a name together with a port ("name:port" -> "address:port"), but gethostbyname
// knows no port: a name that has any entry resolves to a stand-in address in 127.77.0.0/16
// that remembers the name, and connect() to that address and port P goes to what "name:P"
// maps to. When the name is mapped for other ports only, the connection is refused (10061).
// A name without an entry goes to the host's resolver (IPv4 only).
//
// Windows behaviour kept where POSIX differs:
// - socket() and gethostbyname() before WSAStartup fail with WSANOTINITIALISED (10093).
// - A non-blocking connect returns SOCKET_ERROR with WSAEWOULDBLOCK (10035), also when the
//   host refuses at once. select() then reports the socket in the write set only once it is
//   connected, and in the exception set when the connect failed.
// - recv on a blocking socket whose SO_RCVTIMEO (a DWORD of milliseconds) elapses fails with
//   WSAETIMEDOUT (10060); on a non-blocking socket with no data, WSAEWOULDBLOCK.
// - send never raises SIGPIPE: a peer that reset the connection gives WSAECONNRESET (10054).
// - connect to 0.0.0.0 fails with WSAEADDRNOTAVAIL (10049).
// - A SOCKET is the host descriptor; closesocket releases it.
//
// Codes (WSAGetLastError after SOCKET_ERROR, INVALID_SOCKET or a null hostent; it is the
// thread's last error, as on Windows): WSAEINTR 10004, WSAEFAULT 10014, WSAEINVAL 10022,
// WSAEMFILE 10024, WSAEWOULDBLOCK 10035, WSAENOTSOCK 10038, WSAENOPROTOOPT 10042,
// WSAEAFNOSUPPORT 10047, WSAEADDRNOTAVAIL 10049, WSAENETUNREACH 10051, WSAECONNABORTED
// 10053, WSAECONNRESET 10054, WSAENOBUFS 10055, WSAEISCONN 10056, WSAENOTCONN 10057,
// WSAESHUTDOWN 10058, WSAETIMEDOUT 10060, WSAECONNREFUSED 10061, WSAEHOSTUNREACH 10065, WSAVERNOTSUPPORTED
// 10092, WSANOTINITIALISED 10093, WSAHOST_NOT_FOUND 11001.
//
// Thread-safety: every call may be made from any thread; one socket is used by one thread
// at a time. gethostbyname's answer lives in storage of the calling thread until its next
// call, as on Windows.
#pragma once

#include <cstdint>

#include "platform/win_error.h"

namespace win {

using SOCKET = std::uintptr_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;
using WORD = std::uint16_t;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_INET = 2;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int IPPROTO_TCP = 6;

inline constexpr int SOL_SOCKET = 0xffff;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_SNDTIMEO = 0x1005;
inline constexpr int SO_RCVTIMEO = 0x1006;

inline constexpr long FIONBIO = static_cast<long>(0x8004667EUL);

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

// Addresses and ports are in network byte order, as on Windows.
struct in_addr {
  u_long s_addr;
};
struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  short sin_family;
  u_short sin_port;
  in_addr sin_addr;
  char sin_zero[8];
};

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

struct timeval {
  long tv_sec;
  long tv_usec;
};

// Windows' set: a count and an array of sockets (64, Windows' FD_SETSIZE).
struct fd_set {
  unsigned int fd_count;
  SOCKET fd_array[64];
};

constexpr u_short htons(u_short v) { return static_cast<u_short>((v << 8) | (v >> 8)); }
constexpr u_short ntohs(u_short v) { return htons(v); }
constexpr u_long htonl(u_long v) {
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
constexpr u_long ntohl(u_long v) { return htonl(v); }

// Version word: low byte major, high byte minor. Majors 1 and 2 are served (at most 2.2).
int WSAStartup(WORD version_requested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
// FIONBIO only: *argp non-zero switches to non-blocking.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// SOL_SOCKET with SO_RCVBUF, SO_SNDBUF (int) and SO_RCVTIMEO, SO_SNDTIMEO (DWORD ms, 0 =
// wait for ever); anything else fails with WSAENOPROTOOPT.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
// nfds is ignored, as on Windows. Each set is rewritten to hold its ready sockets; returns
// their total, 0 when the time-out passes (a null timeout waits for ever).
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
int __WSAFDIsSet(SOCKET s, fd_set* set);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
// IPv4 answers only; null with WSAHOST_NOT_FOUND when the name does not resolve.
hostent* gethostbyname(const char* name);

}  // namespace win

namespace platform::internal {
// Maps an errno value of a socket call to its Winsock code (ECONNREFUSED -> 10061, ...).
int ErrnoToWsa(int err);
}  // namespace platform::internal
