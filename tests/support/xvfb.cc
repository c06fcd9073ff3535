#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

// One server for the whole test program, ended when it exits.
ChildProcess* g_xvfb = nullptr;

}  // namespace

std::string StartXvfb(ChildProcess& server) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  // -noreset: by default the server resets when its last client leaves, and a test that
  // connects just then (the previous test's installer has ended, its screen closed) is refused.
  // -nolisten unix: clients reach it through its abstract socket alone, so that a server
  // killed with the test leaves no socket file in /tmp/.X11-unix.
  std::vector<std::string> args = {"Xvfb",     "-displayfd", "3",        "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp",        "-nolisten", "unix",   "-noreset"};
  bool started = server.Start(args, ChildIo{{{fds[1], 3}}, {}});
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (started && poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

void XvfbEnvironment::SetUp() {
  g_xvfb = new ChildProcess;
  std::string display = StartXvfb(*g_xvfb);
  std::atexit([] { g_xvfb->Terminate(std::chrono::seconds(10)); });
  ASSERT_FALSE(display.empty()) << "cannot start Xvfb";
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace korvane::testing
