#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "tests/support/machine_fixture.h"
#include "tests/support/wait_until.h"

extern char** environ;

namespace korvane::testing {

ProcessResult RunProcess(const std::vector<std::string>& args) {
  ChildProcess child(args);
  return child.Wait();
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
  dir_ = MakeTempDir("korvane-child");
  const std::string out_path = dir_ + "/out", err_path = dir_ + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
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
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The exec's errno comes back through a close-on-exec pipe: nothing read means it ran.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child dies with the test process,
    // however that ends (a crash, a timeout's SIGKILL): nothing is left running behind it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int err = 0;
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      err = errno;
    } else {
      ::execvp(argv[0], argv.data());
      err = errno;
    }
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return false;
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  pid_ = pid;
  if (n > 0) {  // it never ran
    Reap(true);
    pid_ = -1;
    ended_ = false;
    return false;
  }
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!given[0]) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!given[1]) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!given[2]) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (const auto& [high, theirs] : moves) posix_spawn_file_actions_adddup2(&actions, high, theirs);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (const auto& m : moves) ::close(m.first);
  if (rc != 0) pid_ = -1;
  return rc == 0;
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

}  // namespace korvane::testing
