// What the benchmarks that run the terminal host or talk over sockets share:
// the host program's path and whole sends and reads on a descriptor.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// The host named on the command line, else the one beside the build's bench/.
inline std::string HostPath(int argc, char **argv) {
  if (argc > 1) return argv[1];
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "kovra";
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../kovra";
}

inline bool SendAll(int fd, const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

inline bool ReadExact(int fd, void *bytes, size_t n) {
  char *p = static_cast<char *>(bytes);
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Runs a program text in the host (`-q`, from a temporary file) and answers
// the last number it printed, -1 when it printed none.
inline double RunInHost(const std::string &host, const std::string &program, const char *pattern) {
  std::string path = pattern;
  int fd = mkstemp(&path[0]);
  if (fd < 0) return -1;
  FILE *f = fdopen(fd, "w");
  fputs(program.c_str(), f);
  fputs("\n", f);
  fclose(f);
  std::string command = host + " -q " + path;
  FILE *p = popen(command.c_str(), "r");
  double seconds = -1;
  if (p != nullptr) {
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
      char *end;
      double v = strtod(line, &end);
      if (end != line) seconds = v;
    }
    pclose(p);
  }
  remove(path.c_str());
  return seconds;
}
