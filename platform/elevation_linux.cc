// The stand-in's elevation (platform/elevation.h): root's own home for the installer and its
// elevated programs, and the user's display files used only as the user may use them.
#include "platform/elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/internal/elevation.h"
#include "platform/internal/host_user.h"
#include "platform/internal/unique_fd.h"
#include "platform/machine.h"

extern char** environ;

namespace platform {
namespace {

using internal::HostUser;
using internal::RetryOnEintr;
using internal::EnvironmentValue;
using internal::WriteAll;
using internal::UniqueFd;

// An X credential file holds a few entries of some dozen bytes each.
constexpr std::size_t kMaxCredentialBytes = 64 * 1024;
constexpr std::chrono::seconds kAnswerLimit(5);

// Set once, on the main thread, before any other thread could read it.
bool g_settled = false;
std::vector<std::string> g_given;

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> RootsHome() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(entry.pw_dir);
}

// What a child that became the user sent back: bytes, and at most one descriptor.
struct Answer {
  std::string bytes;
  UniqueFd fd;
};

// Runs act(socket) in a child that is `user`, with nothing of this process's open but that
// socket, and takes what it sends. nullopt when the child could not become the user, when act
// failed, sent more than max_bytes, or has not ended within kAnswerLimit (it is killed then).
template <typename Act>
std::optional<Answer> AskAsUser(const HostUser& user, std::size_t max_bytes, const Act& act) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  UniqueFd ours(pair[0]);
  internal::UserSwitch become(user);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // A copy of this process's memory: no one but root may look into it, even once it is the
    // user's.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (::dup2(pair[1], 3) < 0 || ::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) ::_exit(1);
    ::_exit(become.Apply() && act(3) ? 0 : 1);
  }
  ::close(pair[1]);
  Answer answer;
  bool in_time = true;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{ours.get(), POLLIN, 0};
    if (left.count() <= 0 || RetryOnEintr([&] { return ::poll(&p, 1, static_cast<int>(left.count())); }) <= 0) {
      in_time = false;
      break;
    }
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = RetryOnEintr([&] { return ::recvmsg(ours.get(), &message, MSG_CMSG_CLOEXEC); });
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        answer.fd = UniqueFd(fd);
      }
    }
    if (n <= 0) break;
    answer.bytes.append(data, static_cast<std::size_t>(n));
    if (answer.bytes.size() > max_bytes) break;
  }
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  if (RetryOnEintr([&] { return ::waitpid(pid, &status, 0); }) != pid) return std::nullopt;
  if (!in_time || answer.bytes.size() > max_bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

// The bytes of a regular file, read with the user's rights: never a FIFO or a device, never
// more than the bound.
std::optional<std::string> ReadAsUser(const HostUser& user, const std::string& path) {
  auto answer = AskAsUser(user, kMaxCredentialBytes, [&path](int out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buffer[4096];
    std::size_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      total += static_cast<std::size_t>(n);
      if (total > kMaxCredentialBytes || !WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
    }
  });
  if (!answer) return std::nullopt;
  return std::move(answer->bytes);
}

// A stream socket connected to `path` with the user's rights.
UniqueFd ConnectAsUser(const HostUser& user, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return UniqueFd();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto answer = AskAsUser(user, 1, [&address](int out) {
    // Without blocking: a listener that never accepts, its queue full, is a refusal.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    char one = 0;
    iovec io{&one, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &s, sizeof s);
    return ::sendmsg(out, &message, MSG_NOSIGNAL) == 1;
  });
  if (!answer) return UniqueFd();
  return std::move(answer->fd);
}

// The credential as a sealed memory file that this process's elevated children inherit; its
// name for the X library, or nullopt.
std::optional<std::string> PrivateCopy(const std::string& bytes) {
  UniqueFd copy(::memfd_create("korvane-xauthority", MFD_ALLOW_SEALING));
  if (!copy.valid()) return std::nullopt;
  if (!WriteAll(copy.get(), bytes.data(), bytes.size()) ||
      ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::nullopt;
  }
  return "/proc/self/fd/" + std::to_string(copy.release());
}

void TakeDisplayFiles(const std::vector<std::string>& given) {
  ::unsetenv("XAUTHORITY");
  ::unsetenv("WAYLAND_DISPLAY");
  StatusOr<HostUser> user = internal::StartingUser();
  if (!user.ok()) return;
  std::optional<std::string> credential = EnvironmentValue(given, "XAUTHORITY");
  if (!credential) {
    if (std::optional<std::string> home = EnvironmentValue(given, "HOME")) credential = *home + "/.Xauthority";
  }
  if (credential) {
    std::optional<std::string> bytes = ReadAsUser(*user, *credential);
    std::optional<std::string> copy = bytes ? PrivateCopy(*bytes) : std::nullopt;
    if (copy) ::setenv("XAUTHORITY", copy->c_str(), 1);
  }
  if (std::optional<std::string> name = EnvironmentValue(given, "WAYLAND_DISPLAY")) {
    std::optional<std::string> runtime = EnvironmentValue(given, "XDG_RUNTIME_DIR");
    std::optional<std::string> socket = (*name)[0] == '/' ? name : runtime ? std::optional(*runtime + "/" + *name)
                                                                           : std::nullopt;
    UniqueFd connected = socket ? ConnectAsUser(*user, *socket) : UniqueFd();
    if (connected.valid()) ::setenv("WAYLAND_SOCKET", std::to_string(connected.release()).c_str(), 1);
  }
}

}  // namespace

void SettleElevatedEnvironment() {
  if (g_settled || ::geteuid() != 0) return;
  g_given = Environment();
  if (!EnvironmentValue(g_given, "KORVANE_MACHINE")) ::setenv("KORVANE_MACHINE", Machine::Get().folder().c_str(), 1);
  if (std::optional<std::string> home = RootsHome()) {
    ::setenv("HOME", home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  TakeDisplayFiles(g_given);
  g_settled = true;
}

namespace internal {

std::optional<std::string> EnvironmentValue(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      if (entry.size() == name.size() + 1) return std::nullopt;
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> GivenEnvironment() { return g_settled ? g_given : Environment(); }

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env = Environment();
  std::erase_if(env, [](const std::string& entry) { return entry.rfind("WAYLAND_SOCKET=", 0) == 0; });
  return env;
}

}  // namespace internal
}  // namespace platform
