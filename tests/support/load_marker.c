/* A shared object that tells when a program loaded it: its constructor appends the process
 * id to "<the file it was loaded from>.loaded". Tests put copies of it where a library of the
 * program under test would load a module, a provider or a preloaded library from, and check
 * that no such file appears. The marker's place comes from the file's own path, never from
 * the environment, so a program whose environment was cut still leaves it when it loads the
 * copy. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void korvane_load_marker(void) {
  Dl_info info;
  if (dladdr((void*)&korvane_load_marker, &info) == 0 || info.dli_fname == NULL) return;
  char path[4096];
  if (snprintf(path, sizeof path, "%s.loaded", info.dli_fname) >= (int)sizeof path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  int n = snprintf(line, sizeof line, "%ld\n", (long)getpid());
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}
