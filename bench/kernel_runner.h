// Runs one statement of the language in the benchmark's kernel and times it.
#pragma once

#include <chrono>
#include <cstdio>

#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

// The seconds the statement took, or -1 when it could not run (the kernel's
// message is printed); the statement's value goes to *value when asked for.
inline double RunKovraStatement(const char *text, DAG *value = nullptr) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG statement = nullptr;
  if (RunTrapped([&] { statement = Simplify(ParseString(text, 1, nullptr, 0), 1, state); }) != 0) {
    fprintf(stderr, "  parse error: %s\n", LastErrorMessage(state));
    return -1;
  }
  StatementResult result;
  auto start = std::chrono::steady_clock::now();
  int code = RunTrapped([&] { ExecuteStatement(&result, statement, 0, state); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) {
    fprintf(stderr, "  kernel error: %s\n", LastErrorMessage(state));
    return -1;
  }
  if (value != nullptr) *value = result.code == kResultValue ? result.value : nullptr;
  return seconds;
}

// The best of several rounds' seconds; a round that could not run (-1) is
// passed over, and no round kept leaves -1.
struct Best {
  double seconds = -1;
  void Keep(double s) {
    if (s >= 0 && (seconds < 0 || s < seconds)) seconds = s;
  }
};

// Prints a statement's value on its own line, after "  kernel value ".
inline void PrintKovraValue(DAG value) {
  if (value == nullptr) return;
  auto putChar = [](void *data, int c) { fputc(c, static_cast<FILE *>(data)); };
  auto putError = [](void *data, const char *message) { fputs(message, static_cast<FILE *>(data)); };
  fputs("  kernel value ", stdout);
  PrintKovra(value, putChar, putError, 0, 0, nullptr, stdout);
  fputc('\n', stdout);
}
