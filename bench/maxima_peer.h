// The Maxima peer of the typesetting benchmarks: a batch program that prints
// its own timings after the word "TIMES".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// The program is a constant of the calling benchmark, written to a temporary
// file that maxima reads; no outside text reaches the command. Reads the two
// times printed after "TIMES"; false when Maxima did not run.
inline bool RunMaximaTimes(const char *program, double *first, double *second) {
  char path[] = "/tmp/kovra_bench_XXXXXX.mac";
  int fd = mkstemps(path, 4);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "w");
  fputs(program, f);
  fclose(f);
  std::string command = std::string("maxima --very-quiet --batch=") + path + " 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  bool ok = false;
  if (p != nullptr) {
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
      const char *at = strstr(line, "TIMES");
      if (at != nullptr && sscanf(at + 5, "%lf %lf", first, second) == 2) ok = true;
    }
    pclose(p);
  }
  remove(path);
  return ok;
}
