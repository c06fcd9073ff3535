/*
 * Spawns argv[0] by its path, with no PATH search, in the current environment, then reads its
 * standard output through a pipe to end of file before reaping the child.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::testing {

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult result;
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  // posix_spawn takes mutable char pointers, hence the copy of argv.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int out[2];
  if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof(buf))) > 0;) result.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  }
  ::close(out[0]);
  return result;
}

}  // namespace korvane::testing
