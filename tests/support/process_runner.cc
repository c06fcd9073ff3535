#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "tests/support/machine_fixture.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace korvane::testing {
namespace {

// Forks and runs argv with each (ours, theirs) descriptor placed at `theirs`, under envp
// (the environment when null), searching PATH when `search` is set. The child gets SIGKILL
// when the thread that started it ends (the test process dying included, killed from outside
// or by a timeout): nothing is left running behind a test. Every `ours` must be above the
// numbers the children take (F_DUPFD_CLOEXEC), so that no dup2 overwrites another's source.
// The child's pid, or -1 with errno when it could not start; an exec that failed is reaped.
pid_t SpawnBoundToThread(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
                         char* const* envp, bool search) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const* env = envp != nullptr ? envp : environ;
  // The exec's errno comes back through a close-on-exec pipe: nothing read means it ran.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int err = 0;
    if (::getppid() != parent) ::_exit(127);  // the parent already ended
    for (const auto& [ours, theirs] : fds) {
      if (::dup2(ours, theirs) < 0) err = errno;
    }
    if (err == 0) {
      if (search) {
        ::execvpe(argv[0], argv.data(), env);
      } else {
        ::execve(argv[0], argv.data(), env);
      }
      err = errno;
    }
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {  // it never ran
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
  }
  return pid;
}

// `path` opened for the child, at a number above the ones it takes; -1 when it cannot be.
int OpenHigh(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
  ::close(fd);
  return high;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& args) {
  ChildProcess child(args);
  return child.Wait();
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  dir_ = MakeTempDir("korvane-child");
  if (args.empty()) return;
  const int out = OpenHigh(dir_ + "/out", O_WRONLY | O_CREAT | O_TRUNC);
  const int err = OpenHigh(dir_ + "/err", O_WRONLY | O_CREAT | O_TRUNC);
  if (out >= 0 && err >= 0) {
    const pid_t pid = SpawnBoundToThread(args, {{out, 1}, {err, 2}}, nullptr, /*search=*/false);
    if (pid > 0) pid_ = pid;
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// A child started before is ended first, and the state of its end is forgotten: a new
// child that inherited "ended" would look finished at once and never be killed or reaped.
void ChildProcess::Forget() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  pid_ = -1;
  ended_ = false;
  exit_code_ = -1;
  term_signal_ = 0;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const std::string& out_file) {
  Forget();
  if (args.empty()) return false;
  const int in = OpenHigh("/dev/null", O_RDONLY);
  const int out = OpenHigh(out_file, O_WRONLY | O_CREAT | O_APPEND);
  pid_t pid = -1;
  if (in >= 0 && out >= 0) pid = SpawnBoundToThread(args, {{in, 0}, {out, 1}, {out, 2}}, nullptr, /*search=*/true);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  if (pid <= 0) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const ChildIo& io) {
  Forget();
  // Every descriptor handed over is first copied above the numbers it goes to, so that no
  // dup2 overwrites another's source and each lands without close-on-exec.
  std::vector<std::pair<int, int>> moves;
  bool given[3] = {false, false, false};
  for (const auto& [ours, theirs] : io.fds) {
    int high = ::fcntl(ours, F_DUPFD_CLOEXEC, 100);
    if (high < 0) {
      for (const auto& m : moves) ::close(m.first);
      return false;
    }
    moves.emplace_back(high, theirs);
    if (theirs >= 0 && theirs < 3) given[theirs] = true;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : io.env) {
      std::size_t name_end = extra.find('=');
      replaced = replaced || (name_end != std::string::npos && entry.compare(0, name_end + 1, extra, 0, name_end + 1) == 0);
    }
    if (!replaced) env_strings.push_back(std::move(entry));
  }
  env_strings.insert(env_strings.end(), io.env.begin(), io.env.end());
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // What the child is not given reads from and writes to /dev/null.
  for (int fd = 0; fd < 3; ++fd) {
    if (given[fd]) continue;
    const int high = OpenHigh("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (high < 0) {
      for (const auto& m : moves) ::close(m.first);
      return false;
    }
    moves.emplace_back(high, fd);
  }
  const pid_t pid = SpawnBoundToThread(args, moves, envp.data(), /*search=*/true);
  for (const auto& m : moves) ::close(m.first);
  if (pid <= 0) return false;
  pid_ = pid;
  return true;
}

void ChildProcess::Terminate(std::chrono::milliseconds grace) {
  Signal(SIGTERM);
  if (!Wait(grace).has_value() && Running()) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
}

void ChildProcess::Reap(bool block) {
  if (pid_ <= 0 || ended_) return;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return;
  ended_ = true;
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
}

bool ChildProcess::Running() {
  Reap(false);
  return pid_ > 0 && !ended_;
}

bool ChildProcess::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  bool held = false;
  WaitUntil([&] { return (held = cond()) || !Running(); }, limit, std::chrono::milliseconds(20));
  return held || cond();
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!WaitUntil([&] { return !Running(); }, limit, std::chrono::milliseconds(20))) return std::nullopt;
  if (pid_ <= 0) return std::nullopt;
  return exit_code_;
}

ProcessResult ChildProcess::Wait() {
  Reap(true);
  ProcessResult result;
  if (pid_ > 0) result.exit_code = exit_code_;
  result.out = Out();
  result.err = Err();
  return result;
}

void ChildProcess::Signal(int sig) {
  if (Running()) ::kill(pid_, sig);
}

std::string ChildProcess::Out() const { return dir_.empty() ? std::string() : MachineTest::ReadFile(dir_ + "/out"); }
std::string ChildProcess::Err() const { return dir_.empty() ? std::string() : MachineTest::ReadFile(dir_ + "/err"); }

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string WhileThisProcessRuns() { return "kill -0 " + std::to_string(::getpid()) + " 2>/dev/null"; }

}  // namespace korvane::testing
