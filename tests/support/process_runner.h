// File: tests/support/process_runner.h
//
// Runs a host program to its end and captures what it printed, for tests that drive our
// tools and the test binary itself as a child. The environment is inherited, so the child
// sees the test's $KORVANE_MACHINE.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or -1 when it could not start or was signalled
  std::string out;
  std::string err;
};

// argv[0] is the program's host path (not searched in PATH).
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Host path of the running test binary, to re-run it as a child.
std::string SelfPath();

// A child left running while the test acts on it: its output goes to files that the test
// reads at any time; Kill sends a signal, Wait reaps it. The destructor kills (SIGKILL) and
// reaps a child still running.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  std::string Out() const;
  std::string Err() const;
  void Kill(int signal);
  // The result once the child ended (exit_code -1 when signalled).
  ProcessResult Wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::string dir_;
};

}  // namespace korvane::testing
