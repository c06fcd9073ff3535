// The Windows side of the Winsock stand-in: argument rules, Winsock codes, the per-socket
// state that POSIX keeps differently (pending connects, blocking mode), select's Windows
// meaning of "writable", and name resolution through the machine's hosts map.
#include "platform/winsock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal/winsock_host.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace platform::internal {
int ErrnoToWsa(int err) {
  using namespace win;
  // Several errno values fold into one code, for example EPIPE and ECONNRESET both give 10054, and
  // EINPROGRESS reads as WSAEWOULDBLOCK as on Windows; any value not listed becomes WSAEINVAL.
  switch (err) {
    case EINTR: return WSAEINTR;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}
}  // namespace platform::internal

namespace win {

namespace {

namespace host = platform::internal;

// Counts WSAStartup calls not yet matched by WSACleanup, so nested start-ups stay started until
// the last cleanup.
std::atomic<int> g_started{0};

// What Windows knows about a socket and POSIX does not keep in the same way.
struct SocketState {
  // Mirrors FIONBIO; it decides whether a failed connect is reported at once or deferred to
  // select, and whether EAGAIN means a time-out or would-block.
  bool nonblocking = false;
  bool connect_pending = false;  // a non-blocking connect not yet seen by select
  int connect_error = 0;         // errno of a failed connect (deferred or seen)
  bool send_shut = false;
  bool was_connected = false;  // tells a reset connection from one never made
};

std::mutex g_mutex;
// Keyed by host descriptor; an entry exists from socket() until closesocket. The table is
// heap-allocated and never freed, so it is never destroyed while calls may still reach it.
std::unordered_map<int, SocketState>& Sockets() {
  static auto* table = new std::unordered_map<int, SocketState>();
  return *table;
}

// Names handed out by gethostbyname for hosts-map entries; index i is 127.77.x.y with
// x.y = i + 1.
std::vector<std::string>& StandInNames() {
  static auto* names = new std::vector<std::string>();
  return *names;
}
constexpr u_long kStandInNet = 0x7F4D0000;  // 127.77.0.0/16, host order
constexpr u_long kStandInMask = 0xFFFF0000;

int Fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(platform::internal::ErrnoToWsa(errno)); }

SOCKET FailSocket(int code) {
  WSASetLastError(code);
  return INVALID_SOCKET;
}

hostent* FailHost(int code) {
  WSASetLastError(code);
  return nullptr;
}

bool Started() { return g_started.load() > 0; }

// The descriptor of a known socket, or nullopt with WSAENOTSOCK set.
std::optional<int> Known(SOCKET s) {
  // SOCKET is pointer-sized but descriptors are int, so values above INT32_MAX cannot be ours.
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT32_MAX)) {
    WSASetLastError(WSAENOTSOCK);
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Sockets().count(static_cast<int>(s)) == 0) {
    WSASetLastError(WSAENOTSOCK);
    return std::nullopt;
  }
  return static_cast<int>(s);
}

template <typename F>
auto WithState(int fd, F&& f) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // operator[] would create a default entry for an unknown fd, so callers pass only descriptors
  // that Known accepted.
  return f(Sockets()[fd]);
}

// True when the hosts map has an entry for the name with any port.
bool NameIsMapped(const std::string& name) {
  const auto& hosts = platform::Machine::Get().description().hosts;
  if (!hosts) return false;
  const std::string wanted = platform::AsciiLower(name);
  for (const platform::internal::HostMapping& mapping : *hosts) {
    const std::string& key = mapping.from;
    // Keys are split at the last colon, so "Db.Local:5432" matches a lookup of "db.local"; a key
    // without a colon never matches.
    size_t colon = key.rfind(':');
    if (colon != std::string::npos && platform::AsciiLower(key.substr(0, colon)) == wanted) return true;
  }
  return false;
}

u_long StandInAddress(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& names = StandInNames();
  const std::string key = platform::AsciiLower(name);
  auto it = std::find(names.begin(), names.end(), key);
  // Taken before any push_back, so for a new name it equals the slot the name is about to fill.
  size_t index = static_cast<size_t>(it - names.begin());
  if (it == names.end()) {
    // Caps the table so index + 1 fits the 16 host bits below the /16; a zero return means the
    // table is full, and gethostbyname reports that as WSAENOBUFS.
    if (names.size() >= 0xFFFE) return 0;
    names.push_back(key);
  }
  return htonl(kStandInNet | static_cast<u_long>(index + 1));
}

std::optional<std::string> StandInName(u_long address_net) {
  u_long a = ntohl(address_net);
  if ((a & kStandInMask) != kStandInNet) return std::nullopt;
  size_t index = (a & ~kStandInMask);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& names = StandInNames();
  // Host part 0 or one beyond the table is not a name we handed out, and such an address is
  // connected to as it stands.
  if (index == 0 || index > names.size()) return std::nullopt;
  return names[index - 1];
}

// Owns every buffer the returned hostent points into; one per thread, so the answer stays valid
// until that thread's next gethostbyname.
struct ThreadHostent {
  hostent entry{};
  std::string name;
  std::vector<u_long> addresses;
  std::vector<char*> address_list;
  char* no_aliases[1] = {nullptr};
};

// How a socket in the sets looks after one poll, by Windows' rules.
struct Readiness {
  bool read = false;
  bool write = false;
  bool except = false;
};

Readiness Evaluate(int fd, const host::HostPollItem& polled) {
  Readiness r;
  std::lock_guard<std::mutex> lock(g_mutex);
  SocketState& st = Sockets()[fd];
  if (st.connect_pending) {
    // A failure already stored by connect is reported at once; otherwise nothing is known until
    // the host shows the socket writable or failed.
    if (st.connect_error == 0 && !(polled.writable || polled.failed)) return r;
    int err = st.connect_error != 0 ? st.connect_error : host::HostTakeError(fd);
    // A host that shows no error yet has no connection is counted as refused.
    if (err == 0 && !host::HostIsConnected(fd)) err = ECONNREFUSED;
    st.connect_pending = false;
    // The error stays after pending is cleared, so later selects keep reporting the socket in the
    // exception set.
    st.connect_error = err;
    if (err == 0) {
      st.was_connected = true;
      r.write = true;
    } else {
      r.except = true;
    }
    return r;
  }
  if (st.connect_error != 0) {
    r.except = true;
    return r;
  }
  r.read = polled.readable;
  // Windows does not call an unconnected socket writable, whereas a POSIX poll may.
  r.write = polled.writable && host::HostIsConnected(fd);
  return r;
}

}  // namespace

int WSAStartup(WORD version_requested, WSADATA* data) {
  // Unlike the other calls, start-up failures are returned as the result and do not set the last
  // error.
  if (data == nullptr) return WSAEFAULT;
  // The version word keeps major in the low byte: 0x0202 asks for 2.2, 0x0303 is answered with
  // 2.2, and 0x0101 is kept as 1.1.
  const int major = version_requested & 0xff;
  const int minor = (version_requested >> 8) & 0xff;
  if (major < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof(*data));
  data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? WORD{0x0202} : version_requested;
  data->wHighVersion = 0x0202;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  g_started.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int now = g_started.load();
  // compare_exchange_weak reloads now on failure, so the loop only ever decrements a positive
  // count and stops at zero without going negative.
  while (now > 0 && !g_started.compare_exchange_weak(now, now - 1)) {
  }
  if (now <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

SOCKET socket(int af, int type, int protocol) {
  if (!Started()) return FailSocket(WSANOTINITIALISED);
  if (af != AF_INET) return FailSocket(WSAEAFNOSUPPORT);
  if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
    return FailSocket(WSAEINVAL);
  }
  int fd = host::HostTcpSocket();
  if (fd < 0) return FailSocket(platform::internal::ErrnoToWsa(errno));
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces any leftover state under the same descriptor number, so a reused descriptor starts
  // clean.
  Sockets()[fd] = SocketState{};
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Sockets().erase(*fd);
  }
  // The entry is gone before the host close, so the SOCKET is unknown even if close fails; EINTR
  // from close is taken as success.
  if (host::HostClose(*fd) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (cmd != FIONBIO) return Fail(WSAEINVAL);
  if (argp == nullptr) return Fail(WSAEFAULT);
  const bool on = *argp != 0;
  // The host is switched first, so the stored flag only records a mode the host accepted.
  if (host::HostSetNonBlocking(*fd, on) != 0) return FailErrno();
  WithState(*fd, [on](SocketState& st) { st.nonblocking = on; });
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (level != SOL_SOCKET) return Fail(WSAENOPROTOOPT);
  // Both option types are four bytes; memcpy reads them without needing optval to be aligned.
  if (optval == nullptr || optlen < 4) return Fail(WSAEFAULT);
  int rc;
  switch (optname) {
    case SO_RCVBUF:
    case SO_SNDBUF: {
      int bytes;
      std::memcpy(&bytes, optval, sizeof(bytes));
      rc = host::HostSetBufferSize(*fd, optname == SO_RCVBUF, bytes);
      break;
    }
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
      DWORD ms;
      std::memcpy(&ms, optval, sizeof(ms));
      // A DWORD of milliseconds, so 5000 asks the host for a five-second limit.
      rc = host::HostSetTimeout(*fd, optname == SO_RCVTIMEO, ms);
      break;
    }
    default: return Fail(WSAENOPROTOOPT);
  }
  return rc == 0 ? 0 : FailErrno();
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  sockaddr_in sin;
  std::memcpy(&sin, name, sizeof(sin));
  if (sin.sin_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  if (sin.sin_addr.s_addr == 0) return Fail(WSAEADDRNOTAVAIL);

  const bool nonblocking = WithState(*fd, [](SocketState& st) { return st.nonblocking; });
  u_long address = sin.sin_addr.s_addr;
  u_short port = sin.sin_port;
  int refused = 0;
  if (auto mapped_name = StandInName(address)) {
    auto target = platform::Machine::Get().MapHost(*mapped_name, ntohs(port));
    std::vector<std::uint32_t> found;
    if (!target) {
      refused = ECONNREFUSED;
    } else if (!host::HostResolve(target->first, found)) {
      refused = EHOSTUNREACH;
    } else {
      address = found.front();
      port = htons(target->second);
    }
  }
  if (refused != 0) {
    // Blocking sockets learn the refusal at once; non-blocking ones store it so select reports it
    // in the exception set.
    if (!nonblocking) return Fail(platform::internal::ErrnoToWsa(refused));
    WithState(*fd, [refused](SocketState& st) {
      st.connect_pending = true;
      st.connect_error = refused;
    });
    return Fail(WSAEWOULDBLOCK);
  }

  if (host::HostConnect(*fd, address, port) == 0) {
    WithState(*fd, [](SocketState& st) { st.was_connected = true; });
    return 0;
  }
  const int err = errno;
  if (!nonblocking) return Fail(platform::internal::ErrnoToWsa(err));
  // These two mean a connect is already under way or done, so they are reported as they are rather
  // than as a new pending connect.
  if (err == EALREADY || err == EISCONN) return Fail(platform::internal::ErrnoToWsa(err));
  // Windows reports every non-blocking connect as under way and tells the outcome in select.
  WithState(*fd, [err](SocketState& st) {
    st.connect_pending = true;
    // EINPROGRESS leaves the outcome to the host, to be read in Evaluate; any other failure is
    // stored to be reported by select.
    st.connect_error = err == EINPROGRESS ? 0 : err;
  });
  return Fail(WSAEWOULDBLOCK);
}

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (readfds == nullptr && writefds == nullptr && exceptfds == nullptr) return Fail(WSAEINVAL);
  if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);

  struct Entry {
    SOCKET s;
    bool in_read = false, in_write = false, in_except = false;
  };
  std::vector<Entry> entries;
  // Merges the three sets so a socket listed in several is polled once, with flags saying which
  // sets asked for it.
  auto add = [&entries](fd_set* set, bool Entry::*member) -> bool {
    if (set == nullptr) return true;
    // Windows' fd_set holds at most 64 sockets, so a larger count cannot be a valid set.
    if (set->fd_count > 64) return false;
    for (unsigned i = 0; i < set->fd_count; ++i) {
      SOCKET s = set->fd_array[i];
      auto it = std::find_if(entries.begin(), entries.end(), [s](const Entry& e) { return e.s == s; });
      if (it == entries.end()) {
        entries.push_back(Entry{s});
        it = entries.end() - 1;
      }
      (*it).*member = true;
    }
    return true;
  };
  if (!add(readfds, &Entry::in_read) || !add(writefds, &Entry::in_write) ||
      !add(exceptfds, &Entry::in_except)) {
    return Fail(WSAEINVAL);
  }
  std::vector<host::HostPollItem> items(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto fd = Known(entries[i].s);
    // Any unknown socket fails the whole call with WSAENOTSOCK before anything is polled.
    if (!fd) return SOCKET_ERROR;
    const bool pending = WithState(*fd, [](SocketState& st) { return st.connect_pending; });
    items[i].fd = *fd;
    items[i].want_read = entries[i].in_read;
    // A connect's outcome shows as writability on the host, whichever set asks for it.
    items[i].want_write = entries[i].in_write || (entries[i].in_except && pending);
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout != nullptr) {
    deadline = Clock::now() + std::chrono::seconds(timeout->tv_sec) +
               std::chrono::microseconds(timeout->tv_usec);
  }
  std::vector<SOCKET> r, w, e;
  // The first pass polls with no wait; later passes wait for the time left, rounded up to whole
  // milliseconds (1500 µs left waits 2 ms), or for ever (-1) without a timeout.
  for (bool first = true;; first = false) {
    int wait_ms = -1;
    if (first) {
      wait_ms = 0;
    } else if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
      wait_ms = left.count() <= 0
                    ? 0
                    : static_cast<int>(std::min<long long>((left.count() + 999) / 1000, INT32_MAX));
    }
    // A signal restarts the pass with the time left recomputed, instead of failing.
    if (host::HostPoll(items, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    for (size_t i = 0; i < items.size(); ++i) {
      // Sockets dropped in an earlier pass are skipped.
      if (items[i].fd < 0) continue;
      Readiness rd = Evaluate(items[i].fd, items[i]);
      bool counted = false;
      if (rd.read && entries[i].in_read) r.push_back(entries[i].s), counted = true;
      if (rd.write && entries[i].in_write) w.push_back(entries[i].s), counted = true;
      if (rd.except && entries[i].in_except) e.push_back(entries[i].s), counted = true;
      // An event that does not make the socket ready by these rules will not later either;
      // polling it again would only spin.
      if (!counted && (items[i].readable || items[i].writable || items[i].failed)) items[i].fd = -1;
    }
    if (!r.empty() || !w.empty() || !e.empty()) break;
    // With a zero timeout this ends after the first pass, so select only samples the sockets.
    if (deadline && Clock::now() >= *deadline) break;
  }
  auto write_back = [](fd_set* set, const std::vector<SOCKET>& ready) {
    if (set == nullptr) return;
    // Every non-null set is rewritten, so a set with nothing ready comes back with a count of 0.
    set->fd_count = static_cast<unsigned>(ready.size());
    for (size_t i = 0; i < ready.size(); ++i) set->fd_array[i] = ready[i];
  };
  write_back(readfds, r);
  write_back(writefds, w);
  write_back(exceptfds, e);
  // A socket ready in two sets is counted twice, once for each set.
  return static_cast<int>(r.size() + w.size() + e.size());
}

int __WSAFDIsSet(SOCKET s, fd_set* set) {
  if (set == nullptr) return 0;
  // Reads at most 64 entries, whatever fd_count claims.
  for (unsigned i = 0; i < set->fd_count && i < 64; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (flags != 0 || len < 0) return Fail(WSAEINVAL);
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  long n = host::HostSend(*fd, buf, static_cast<size_t>(len));
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  // Copied under the lock so the three checks below see one consistent state.
  const auto st = WithState(*fd, [](SocketState& state) { return state; });
  // EAGAIN on a blocking socket means the SO_SNDTIMEO limit passed, which Windows reports as a
  // time-out.
  if (err == EAGAIN && !st.nonblocking) return Fail(WSAETIMEDOUT);
  if (err == EPIPE && st.send_shut) return Fail(WSAESHUTDOWN);
  // EPIPE after shutdown(SD_SEND) reads as WSAESHUTDOWN, on a socket never connected as
  // WSAENOTCONN, and otherwise maps to WSAECONNRESET.
  if (err == EPIPE && !st.was_connected) return Fail(WSAENOTCONN);
  return Fail(platform::internal::ErrnoToWsa(err));
}

int recv(SOCKET s, char* buf, int len, int flags) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (flags != 0 || len < 0) return Fail(WSAEINVAL);
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  long n = host::HostRecv(*fd, buf, static_cast<size_t>(len));
  // A zero return is passed through, which is how the caller sees an orderly close by the peer.
  if (n >= 0) return static_cast<int>(n);
  const int err = errno;
  const bool nonblocking = WithState(*fd, [](SocketState& st) { return st.nonblocking; });
  if (err == EAGAIN && !nonblocking) return Fail(WSAETIMEDOUT);
  return Fail(platform::internal::ErrnoToWsa(err));
}

int shutdown(SOCKET s, int how) {
  auto fd = Known(s);
  if (!fd) return SOCKET_ERROR;
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return Fail(WSAEINVAL);
  // how is passed to the host unchanged; the send flag is recorded only after the host accepts,
  // and for SD_SEND and SD_BOTH alike.
  if (host::HostShutdown(*fd, how) != 0) return FailErrno();
  if (how != SD_RECEIVE) WithState(*fd, [](SocketState& st) { st.send_shut = true; });
  return 0;
}

hostent* gethostbyname(const char* name) {
  if (!Started()) return FailHost(WSANOTINITIALISED);
  if (name == nullptr) return FailHost(WSAEFAULT);
  thread_local ThreadHostent answer;
  std::vector<u_long> addresses;
  const std::string wanted(name);
  if (NameIsMapped(wanted)) {
    u_long a = StandInAddress(wanted);
    if (a == 0) return FailHost(WSAENOBUFS);
    addresses.push_back(a);
  } else {
    std::vector<std::uint32_t> found;
    // An empty name is refused without asking the host resolver.
    if (wanted.empty() || !host::HostResolve(wanted, found)) return FailHost(WSAHOST_NOT_FOUND);
    addresses.assign(found.begin(), found.end());
  }
  answer.name = wanted;
  // Addresses are moved in before the pointer list is built, since that list points into this
  // vector; the list ends with a null entry.
  answer.addresses = std::move(addresses);
  answer.address_list.clear();
  for (u_long& a : answer.addresses) answer.address_list.push_back(reinterpret_cast<char*>(&a));
  answer.address_list.push_back(nullptr);
  answer.entry.h_name = answer.name.data();
  answer.entry.h_aliases = answer.no_aliases;
  answer.entry.h_addrtype = static_cast<short>(AF_INET);
  answer.entry.h_length = 4;
  answer.entry.h_addr_list = answer.address_list.data();
  return &answer.entry;
}

}  // namespace win
