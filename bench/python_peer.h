// The peer of the benchmarks: a Python program run by python3, which prints
// the seconds it measured itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// The program is a constant of the calling benchmark, written to a temporary
// file that the interpreter (a constant too) reads; no outside text reaches
// the command. Reads the count numbers it prints into values; false when the
// interpreter could not run it.
inline bool RunPythonNumbersWith(const char *python, const char *program, double *values, int count) {
  char path[] = "/tmp/kovra_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "w");
  fputs(program, f);
  fclose(f);
  std::string command = std::string(python) + " " + path;
  FILE *p = popen(command.c_str(), "r");
  int read = 0;
  if (p != nullptr) {
    while (read < count && fscanf(p, "%lf", &values[read]) == 1) read++;
    pclose(p);
  }
  remove(path);
  return read == count;
}

inline bool RunPythonNumbers(const char *program, double *values, int count) {
  return RunPythonNumbersWith("python3", program, values, count);
}

// The seconds the program prints, or -1 when python3 could not run it.
inline double RunPython(const char *program) {
  double seconds;
  return RunPythonNumbers(program, &seconds, 1) ? seconds : -1;
}
