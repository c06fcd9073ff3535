// Host side of the shell: spawning, waiting, reaping, xdg-open and the launch record.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/internal/elevation.h"
#include "platform/internal/environment_rules.h"
#include "platform/internal/host_user.h"
#include "platform/internal/machine_description.h"
#include "platform/internal/shell_rules.h"
#include "platform/internal/unique_fd.h"
#include "platform/internal/waitable.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/wait.h"
#include "platform/internal/eintr.h"

namespace platform::internal {
namespace {

// Through syscall(): Debian 12's <sys/pidfd.h> lacks C linkage for C++. The descriptor comes
// back close-on-exec; -1 (old kernels) makes waiting fall back to polling.
int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A started child. Reaped by whoever sees it end first; when the handle is closed before
// that, a detached thread waits for it so that no zombie stays.
class ProcessObject final : public Waitable {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid), pidfd_(OpenPidFd(pid)) {}
  ~ProcessObject() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_ && !TryReap()) {
      pid_t pid = pid_;
      std::thread([pid] {
        int status = 0;
        platform::internal::RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
      }).detach();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  win::DWORD Wait(win::DWORD timeout_ms) override {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout_ms == win::INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (reaped_ || TryReap()) return win::WAIT_OBJECT_0;
      }
      long long left_ms = -1;
      if (!forever) {
        left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left_ms <= 0) return win::WAIT_TIMEOUT;
      }
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        int ms = left_ms < 0 ? -1 : static_cast<int>(std::min<long long>(left_ms, INT_MAX));
        ::poll(&p, 1, ms);  // the loop re-checks on wake-up, EINTR and time-out alike
      } else {
        // Without pidfds: look again every few milliseconds.
        long long step = left_ms < 0 ? 5 : std::min<long long>(left_ms, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
      }
    }
  }

  win::DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_) TryReap();
    return exit_code_;
  }

 private:
  // REQUIRES: mu_ held.
  bool TryReap() {
    int status = 0;
    const pid_t r = platform::internal::RetryOnEintr([&] { return ::waitpid(pid_, &status, WNOHANG); });
    if (r == 0) return false;
    reaped_ = true;
    if (r < 0) {
      exit_code_ = 0xFFFFFFFF;  // reaped by someone else; its status is lost
    } else if (WIFEXITED(status)) {
      exit_code_ = static_cast<win::DWORD>(WEXITSTATUS(status));
    } else {
      exit_code_ = 128 + static_cast<win::DWORD>(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return true;
  }

  const pid_t pid_;
  const int pidfd_;
  std::mutex mu_;
  bool reaped_ = false;
  win::DWORD exit_code_ = win::STILL_ACTIVE;
};

void AppendRecord(const internal::LaunchRecord& record) {
  Machine::Get().AppendLine("launches.jsonl", internal::LaunchRecordLine(record));
}

// How the programs of one launch start: as this process runs, or as another host user.
struct Starter {
  std::vector<std::string> env;
  std::optional<HostUser> user;  // set: the user to become (this process runs as root)
  uid_t uid = 0;                 // the user the started process runs as
};

Starter AsThisProcess() { return {ProcessEnvironment(), std::nullopt, ::geteuid()}; }

// For the user who started the installer (platform/shell.h).
StatusOr<Starter> ForTheUser() {
  if (::geteuid() != 0) return AsThisProcess();
  StatusOr<HostUser> user = StartingUser();
  if (!user.ok()) return StatusOr<Starter>::Error(win::ERROR_NO_SUCH_LOGON_SESSION);
  if (user->uid == 0) return AsThisProcess();
  const uid_t uid = user->uid;
  return Starter{GivenEnvironment(), std::move(user).value(), uid};
}

bool HasDisplay(const std::vector<std::string>& env) {
  return EnvironmentValue(env, "DISPLAY") || EnvironmentValue(env, "WAYLAND_DISPLAY");
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts argv[0] (searched in PATH when search is set) as this process runs. Returns the pid
// or -errno.
pid_t SpawnHere(const std::vector<std::string>& args, const std::string& cwd, bool search,
                const std::vector<std::string>& env) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  SpawnActions actions;
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  // A program starts with SIGPIPE as the system gives it, whatever this process ignores (the
  // window kit ignores it).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = search ? ::posix_spawnp(&pid, argv[0], actions.get(), &attributes, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv[0], actions.get(), &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -rc;
}

// The paths execve tries for argv[0]: itself when it has a '/' or no search is asked, else
// each folder of the environment's PATH (the system's folders without one).
std::vector<std::string> Candidates(const std::string& program, bool search, const std::vector<std::string>& env) {
  if (!search || program.find('/') != std::string::npos) return {program};
  std::string path(kSystemPathEntry + 5);  // after "PATH="
  for (const std::string& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) {
      path = entry.substr(5);  // the first, as getenv reads it
      break;
    }
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// In the child forked by SpawnAsUser: only system calls. Leaves nothing of root's to the
// program: no terminal, no descriptor, no group or id, no signal mask. Never returns.
[[noreturn]] void StartAsUser(UserSwitch& become, int null_fd, int report, const std::string& cwd,
                              const std::vector<char*>& candidates, char* const* argv, char* const* envp) {
  int err = 0;
  // A copy of root's memory until the program replaces it: no one but root may look in.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  if (::setsid() < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0 ||
      ::sigaction(SIGPIPE, &standard, nullptr) != 0 || ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 ||
      !become.Apply() || (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) {
    err = errno;
  }
  // Every other descriptor closes as the program starts (the report pipe with it).
  if (err == 0 && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit limit {};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  if (err == 0) {
    err = ENOENT;
    for (char* candidate : candidates) {
      if (candidate == nullptr) break;
      ::execve(candidate, argv, envp);
      // As a search does: a folder where it is not is passed, a refusal is remembered.
      if (errno != ENOENT && errno != ENOTDIR) err = errno;
    }
  }
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts argv[0] as the starter's user. Returns the pid or -errno (that of the start itself,
// as posix_spawn reports it).
pid_t SpawnAsUser(const std::vector<std::string>& args, const std::string& cwd, bool search, const Starter& starter) {
  // Everything the child uses is made here: it only makes system calls.
  const std::vector<std::string> candidates = Candidates(args[0], search, starter.env);
  std::vector<char*> candidate_ptrs = Pointers(candidates);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(starter.env);
  UserSwitch become(*starter.user);
  // Both above the standard descriptors, which the child replaces.
  auto above_standard = [](int fd) {
    UniqueFd moved(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (fd >= 0) ::close(fd);
    return moved;
  };
  UniqueFd null_fd = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int p[2];
  if (!null_fd.valid() || ::pipe2(p, O_CLOEXEC) != 0) return -errno;
  UniqueFd read_end(p[0]);
  UniqueFd report = above_standard(p[1]);
  if (!report.valid()) return -errno;
  const pid_t pid = ::fork();
  if (pid < 0) return -errno;
  if (pid == 0) StartAsUser(become, null_fd.get(), report.get(), cwd, candidate_ptrs, argv.data(), envp.data());
  report.Reset();
  int err = 0;
  const ssize_t n = RetryOnEintr([&] { return ::read(read_end.get(), &err, sizeof err); });
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
    return -err;
  }
  return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, bool search, const Starter& starter) {
  return starter.user ? SpawnAsUser(args, cwd, search, starter) : SpawnHere(args, cwd, search, starter.env);
}

// Hands a URL or document to the desktop, when there is one and the machine allows it.
// Returns the code of the launch: 0, or ERROR_NO_ASSOCIATION when xdg-open cannot start.
win::DWORD OpenWithDesktop(const std::string& target, const Starter& starter, bool& handed) {
  handed = false;
  if (Machine::Get().description().open_urls.value_or(true) == false || !HasDisplay(starter.env)) return 0;
  pid_t pid = Spawn({"xdg-open", target}, std::string(), true, starter);
  if (pid < 0) return win::ERROR_NO_ASSOCIATION;
  delete new ProcessObject(pid);  // nobody waits for it; the reaper takes it
  handed = true;
  return 0;
}

win::DWORD MissingCode(const std::string& host) {
  size_t slash = host.find_last_of('/');
  std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return win::ERROR_PATH_NOT_FOUND;
  return win::ERROR_FILE_NOT_FOUND;
}

win::DWORD SpawnCode(int err) {
  if (err == ENOEXEC) return win::ERROR_BAD_EXE_FORMAT;
  if (err == ENOENT) return win::ERROR_FILE_NOT_FOUND;
  return platform::internal::ErrnoToWin32(err);
}

// Runs one request; fills the record and, for a waited program, the process.
win::DWORD Execute(internal::LaunchRecord& rec, const Starter& starter, ProcessObject*& process) {
  if (!internal::IsOpenVerb(rec.verb ? rec.verb->c_str() : nullptr)) return win::ERROR_NO_ASSOCIATION;
  if (rec.file.empty()) return win::ERROR_FILE_NOT_FOUND;
  if (internal::IsUrl(rec.file)) {
    rec.kind = internal::LaunchKind::kUrl;
    bool handed = false;
    win::DWORD code = OpenWithDesktop(Utf16ToUtf8(rec.file), starter, handed);
    rec.xdg_open = handed;
    if (handed) rec.uid = starter.uid;
    return code;
  }
  std::u16string directory = rec.directory.value_or(std::u16string());
  auto host = ToHostPath(internal::ResolveAgainst(rec.file, directory));
  if (!host.ok()) return host.code();
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    return errno == ENOENT ? MissingCode(*host) : platform::internal::ErrnoToWin32(errno);
  }
  bool runnable = S_ISREG(st.st_mode) && ::access(host->c_str(), X_OK) == 0;
  if (!runnable) {
    if (S_ISREG(st.st_mode) && internal::HasProgramExtension(rec.file)) return win::ERROR_ACCESS_DENIED;
    rec.kind = internal::LaunchKind::kDocument;
    bool handed = false;
    win::DWORD code = OpenWithDesktop(*host, starter, handed);
    rec.xdg_open = handed;
    if (handed) rec.uid = starter.uid;
    return code;
  }
  rec.kind = internal::LaunchKind::kProgram;
  std::string cwd;
  if (!directory.empty()) {
    auto mapped = ToHostPath(directory);
    struct stat dst;
    if (!mapped.ok() || ::stat(mapped->c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
      return win::ERROR_DIRECTORY;
    }
    cwd = *mapped;
  }
  std::vector<std::string> args{*host};
  for (const auto& a : internal::SplitArguments(rec.parameters.value_or(std::u16string()))) {
    args.push_back(Utf16ToUtf8(a));
  }
  pid_t pid = Spawn(args, cwd, false, starter);
  if (pid < 0) return SpawnCode(-pid);
  rec.pid = pid;
  rec.uid = starter.uid;
  process = new ProcessObject(pid);
  return 0;
}

ProcessObject* AsProcess(win::HANDLE h) {
  if (h == nullptr || h == win::INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<ProcessObject*>(h);
}

}  // namespace
}  // namespace platform::internal

namespace win {

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  auto text = [](const char16_t* p) {
    return p == nullptr ? std::nullopt : std::optional<std::u16string>(p);
  };
  platform::internal::LaunchRecord rec;
  rec.verb = text(info->lpVerb);
  rec.file = text(info->lpFile).value_or(std::u16string());
  rec.parameters = text(info->lpParameters);
  rec.directory = text(info->lpDirectory);
  rec.wait = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  platform::internal::ProcessObject* process = nullptr;
  rec.error = platform::internal::Execute(rec, platform::internal::AsThisProcess(), process);
  platform::internal::AppendRecord(rec);
  if (rec.error != ERROR_SUCCESS) {
    SetLastError(rec.error);
    return FALSE;
  }
  if (process != nullptr && rec.wait) {
    info->hProcess = process;
  } else {
    delete process;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  auto* p = platform::internal::AsProcess(process);
  if (p == nullptr || exit_code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = p->ExitCode();
  return TRUE;
}

}  // namespace win

namespace platform {

win::DWORD ShellExecuteForUser(const char16_t* file, const char16_t* parameters, const char16_t* directory) {
  auto text = [](const char16_t* p) { return std::optional<std::u16string>(p != nullptr ? p : u""); };
  internal::LaunchRecord rec;
  rec.verb = text(u"open");
  rec.file = *text(file);
  rec.parameters = text(parameters);
  rec.directory = text(directory);
  internal::ProcessObject* process = nullptr;
  StatusOr<internal::Starter> starter = internal::ForTheUser();
  rec.error = starter.ok() ? internal::Execute(rec, *starter, process) : starter.code();
  internal::AppendRecord(rec);
  delete process;  // nobody waits for it; the reaper takes it
  return rec.error;
}

}  // namespace platform
