/* A shared object that tells when a program called one of the C library's functions through
 * it: preloaded (LD_PRELOAD), it stands in for execve and strlen, and the first call of each
 * appends the function's name to "<the file it was loaded from>.called" before doing the
 * function's work. A preloaded object's functions are bound before any code of the program
 * runs, its constructor's included, so this tells whether a program's first steps called
 * them; the load marker (load_marker.c) tells only whether its constructor ran. Built without
 * the compiler's built-in functions, so that the strlen here stays a loop. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

static void korvane_mark_call(const char* function, size_t length) {
  Dl_info info;
  if (dladdr((void*)&korvane_mark_call, &info) == 0 || info.dli_fname == NULL) return;
  static const char kSuffix[] = ".called";
  char path[4096];
  size_t n = 0;
  for (const char* c = info.dli_fname; *c != '\0'; ++c) {
    if (n + sizeof kSuffix >= sizeof path) return;
    path[n++] = *c;
  }
  for (size_t i = 0; i < sizeof kSuffix; ++i) path[n++] = kSuffix[i];
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, function, length);
  close(fd);
}

int execve(const char* file, char* const argv[], char* const envp[]) {
  static int marked;
  if (!marked) {
    marked = 1;
    korvane_mark_call("execve\n", 7);
  }
  return (int)syscall(SYS_execve, file, argv, envp);
}

size_t strlen(const char* s) {
  static int marked;
  if (!marked) {
    marked = 1;
    korvane_mark_call("strlen\n", 7);
  }
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}
