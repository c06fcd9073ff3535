#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  if (posix_spawnp(&g_xvfb_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) g_xvfb_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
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
