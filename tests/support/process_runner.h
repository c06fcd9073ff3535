// File: tests/support/process_runner.h
//
// Runs a host program to its end and captures what it printed, for tests that drive our
// tools and the test binary itself as a child. The environment is inherited, so the child
// sees the test's $KORVANE_MACHINE.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or -1 when it could not start or was signalled
  std::string out;
  std::string err;
};

// argv[0] is the program's host path (not searched in PATH).
ProcessResult RunProcess(const std::vector<std::string>& argv);

// How Start wires a child: descriptors of ours handed to it under numbers of its own (a pipe's
// end as its stdout, a listening socket as its descriptor 3), and NAME=value entries added to
// its environment (replacing one of that name). Its stdin, stdout and stderr read from and
// write to /dev/null unless given here.
struct ChildIo {
  std::vector<std::pair<int, int>> fds;  // (ours, the number in the child)
  std::vector<std::string> env;
};

// A program left running while the test acts on it. Start it with Start (its output to
// one file, /dev/null by default) or with the constructor taking argv (stdout and stderr to
// files of its own, read at any time with Out and Err). The destructor kills (SIGKILL) and
// reaps it when it still runs. However it was started, the child gets SIGKILL when the thread
// that started it ends (the test process dying included, killed from outside or by a
// time-out): nothing is left running behind a test.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0] (a host path, not searched in PATH) at once; see started().
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is searched in PATH when it has no '/'. False when it could not start. A child
  // this object started before and that still runs is killed and reaped first.
  bool Start(const std::vector<std::string>& argv, const std::string& out_file = "/dev/null");
  // argv[0] is searched in PATH when it has no '/'. False when it could not start. A child
  // this object started before and that still runs is killed and reaped first.
  bool Start(const std::vector<std::string>& argv, const ChildIo& io);
  bool started() const { return pid_ > 0; }
  bool Running();
  // WaitUntil (tests/support/wait_until.h) for cond, every 20 ms, that also stops early when
  // the child has ended. True when cond held.
  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);
  // Waits for the end; the exit status, -1 when signalled, nullopt when still running after
  // the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Waits for the end without a limit: the exit status (-1 when signalled) and, for a child
  // started by the constructor, what it printed.
  ProcessResult Wait();
  void Signal(int sig);
  // Asks it to end (SIGTERM), kills it (SIGKILL) when it still runs after `grace`, and reaps it.
  void Terminate(std::chrono::milliseconds grace);
  void Kill(int sig) { Signal(sig); }
  // What a child started by the constructor printed so far (empty otherwise).
  std::string Out() const;
  std::string Err() const;
  pid_t pid() const { return pid_; }
  // The signal that ended it (0 when it exited or has not ended).
  int term_signal() const { return term_signal_; }

 private:
  void Reap(bool block);
  void Forget();

  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  std::string dir_;  // the output files of a child started by the constructor
};

// Host path of the running test binary, to re-run it as a child.
std::string SelfPath();

// A shell condition that holds while this process runs ("kill -0 <its pid>"), for a script
// that the code under test starts and that loops: such a program gets no death signal of ours,
// so its loop tests this too and ends with the test, however the test ends.
std::string WhileThisProcessRuns();

}  // namespace korvane::testing
