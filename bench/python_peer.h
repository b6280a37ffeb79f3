// The peer of the benchmarks: a Python program run by python3, which prints
// the seconds it measured itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// The program is a constant of the calling benchmark, written to a temporary
// file that python3 reads; no outside text reaches the command. Answers the
// seconds printed, or -1 when python3 could not run it.
inline double RunPython(const char *program) {
  char path[] = "/tmp/kovra_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE *f = fdopen(fd, "w");
  fputs(program, f);
  fclose(f);
  std::string command = std::string("python3 ") + path;
  FILE *p = popen(command.c_str(), "r");
  double seconds = -1;
  if (p != nullptr) {
    if (fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
  }
  remove(path);
  return seconds;
}
