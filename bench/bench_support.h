// What the benchmark programs with a main of their own share: starting the
// kernel's store and names, and timing one run of a body.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "store/dag.h"

// Starts the object store, with the predefined names unless told otherwise;
// false, after saying so, when the store does not start.
inline bool StartBenchKernel(bool predefinedNames = true) {
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    return false;
  }
  if (predefinedNames) InstallPredefinedNames(0);
  return true;
}

// The wall-clock seconds one call of body takes.
template <class Body>
double BenchSeconds(Body &&body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The simplified value of a statement's text, the builtins known by name: for
// the Google Benchmark programs, which make their operands outside the timing.
inline DAG BenchValue(const std::string &text) {
  static bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  _ThreadLocalData *state = CurrentThreadState();
  DAG parsed = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, state);
  return Simplify(eval(parsed, nullptr, state), 1, state);
}
