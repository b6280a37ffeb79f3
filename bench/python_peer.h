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

// python3 on the path when it has numpy, else the system's (where Debian's
// python3-numpy installs it).
inline const char *PythonWithNumpy() {
  static const char *kCandidates[] = {"python3", "/usr/bin/python3"};
  static const char kProbe[] =
      "import sys\ntry:\n  import numpy\nexcept ImportError:\n  sys.exit()\n"
      "print(sys.version_info[0], sys.version_info[1])\n";
  for (const char *python : kCandidates) {
    double version[2];
    if (RunPythonNumbersWith(python, kProbe, version, 2)) {
      printf("peer: %s, CPython %d.%d with numpy\n", python, (int)version[0], (int)version[1]);
      return python;
    }
  }
  printf("peer: no python3 with numpy (bench/rtable_access_setup.sh installs it)\n");
  return nullptr;
}
