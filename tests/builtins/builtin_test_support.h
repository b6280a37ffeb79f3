// Shared helpers of the builtin tests: expressions from text, 1-D text of
// results, calls of a builtin by number and the text of a raised error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace builtin_test {

inline DAG Parse(const std::string &text) {
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
}

// The arguments of a call written as text, evaluated as a call's arguments
// are: "a, b" gives the EXPSEQ (a, b).
inline DAG Args(const std::string &text) {
  if (text.empty()) return EmptyExpseq;
  _ThreadLocalData *state = CurrentThreadState();
  DAG list = Simplify(eval(Parse("[" + text + "]"), nullptr, state), 1, state);
  return DagOp(list, 1);
}

inline void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back((char)c); }
inline void PrintError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

inline std::string Print(DAG x) {
  if (x == nullptr) return "<null>";
  std::string out;
  PrintKovra(x, PutChar, PrintError, 0, 0, nullptr, &out);
  return out;
}

// The builtin numbered code called under the name of its code on arguments.
inline DAG Call(int code, DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG head = BuiltinCodeToName(code);
  DAG proc = NewBuiltinProcedure(code);
  return EvalBuiltin(nullptr, args, proc, head, code, state);
}

inline std::string CallText(int code, const std::string &args) { return Print(Call(code, Args(args))); }

// The error message raised by body, "" when it raised none.
template <class F>
std::string Raised(F &&body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

inline std::string CallError(int code, const std::string &args) {
  return Raised([&] { Call(code, Args(args)); });
}

// Argument k (1-based) of the error raised last, printed.
inline std::string ErrorArgument(int k) {
  DAG object = LastException(CurrentThreadState());
  if (!IsType(object, EXPSEQ) || DagLength(object) <= Word(k) + 2) return "<none>";
  return Print(DagOp(object, k + 2));
}

// Every test starts with the pre-installed names and builtin procedures.
class BuiltinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
};

}  // namespace builtin_test
