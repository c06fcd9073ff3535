// File: tests/support/namespace_keeper.cc
//
//   korvane_namespace_keeper PROGRAM [ARG...]
//
// Runs PROGRAM (searched in PATH) as the first process of a PID namespace of its own, in a
// mount namespace of its own (private: nothing mounted there is seen outside, and /proc there
// shows that PID namespace), and stays a member of that mount namespace until every process
// of the PID namespace is gone:
//  - when the process that started it ends (killed, interrupted, timed out: its death signal
//    is SIGTERM), or on SIGINT, SIGTERM or SIGHUP, it kills PROGRAM, and with it the kernel
//    kills every process of the namespace, daemons that left their parent included;
//  - it lets go of the mount namespace last, once they are all gone.
// The second is for a FUSE server that serves a block device's volume there: were the server
// the last process of the mount namespace, its own exit would unmount the volume and wait
// for its own answer, for good. Here the server's end aborts its connection first, and the
// unmount at the keeper's end waits on nothing.
// Exits with PROGRAM's status (128 + the signal that ended it). Needs root (or a user
// namespace's): the namespaces.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "korvane_namespace_keeper: %s: %s\n", what, std::strerror(errno));
  ::_exit(125);
}

// The first process of the namespace: bound to the keeper, then PROGRAM.
[[noreturn]] void RunProgram(char** argv, const sigset_t& old_mask, int keeper_alive) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The keeper holds the pipe's other end until it ends: a hang-up means it ended before
  // the death signal was set.
  pollfd gone{keeper_alive, POLLIN, 0};
  if (::poll(&gone, 1, 0) != 0) ::_exit(125);
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) Fail("mount /proc");
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::execvp(argv[0], argv);
  Fail(argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvane_namespace_keeper PROGRAM [ARG...]\n");
    return 125;
  }
  // Started with SIGKILL as its death signal (tests/support/process_runner.h): SIGTERM
  // instead, so that it can end what it keeps first. The parent is checked again: it may
  // have ended before the change.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 125;
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&stops, sig);
  sigset_t old_mask;
  ::sigprocmask(SIG_BLOCK, &stops, &old_mask);

  if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Fail("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("mount --make-rprivate /");
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) Fail("pipe2");
  const pid_t first = ::fork();
  if (first < 0) Fail("fork");
  if (first == 0) {
    ::close(alive[1]);
    RunProgram(argv + 1, old_mask, alive[0]);
  }
  ::close(alive[0]);

  // The first process is reaped only once every other process of its namespace is gone.
  int status = 0;
  for (;;) {
    siginfo_t info;
    if (::sigwaitinfo(&stops, &info) < 0) continue;
    if (info.si_signo != SIGCHLD) {
      ::kill(first, SIGKILL);
      continue;
    }
    const pid_t ended = ::waitpid(first, &status, WNOHANG);
    if (ended == first) break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
