#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace korvane::testing {
namespace {

pid_t g_xvfb_pid = -1;

}  // namespace

void XvfbEnvironment::SetUp() {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  g_xvfb_pid = fork();
  if (g_xvfb_pid == 0) {
    // Async-signal-safe calls only. Xvfb goes when the test process goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  ASSERT_GT(g_xvfb_pid, 0) << "cannot start Xvfb";
  std::atexit([] {
    kill(g_xvfb_pid, SIGTERM);
    waitpid(g_xvfb_pid, nullptr, 0);
  });
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace korvane::testing
