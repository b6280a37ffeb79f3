// The system-call gate and the least form of `callsys`: a command line runs
// as /bin/sh -c, started with posix_spawn and waited for, and only while
// secure mode leaves system calls enabled.
#include <cerrno>
#include <cstdio>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "eval/errors.h"
#include "io/io.h"

extern char **environ;

int64_t callsys(const char *command) {
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  // The child writes to the same descriptors: what the kernel buffered so far
  // goes out first.
  fflush(stdout);
  fflush(stderr);
  char shell[] = "/bin/sh", dashC[] = "-c";
  char *argv[] = {shell, dashC, const_cast<char *>(command), nullptr};
  // The kernel ignores SIGPIPE (a closed front end must not end it); an
  // ignored signal stays ignored across exec, so the command gets the default.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  int started = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
