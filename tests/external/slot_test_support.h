// Shared helpers of the kernel-vector entry tests: statements run from text,
// expressions from text, 1-D text of results and the text of a raised error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "external/kernel_vector.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace slot_test {

inline void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
inline void PutError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

// The 1-D printed form; "<null>" for a null word, "NULL" for the empty sequence.
inline std::string Text(DAG x) {
  if (x == nullptr) return "<null>";
  if (x == EmptyExpseq) return "NULL";
  std::string out;
  PrintKovra(x, PutChar, PutError, 0, 0, nullptr, &out);
  return out;
}

// The simplified, unevaluated expression of a text.
inline DAG Parse(const std::string &text) {
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
}

// The value of a text evaluated as a top-level statement is.
inline DAG Value(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(Parse(text), nullptr, state), 1, state);
}

// Runs one statement (an assignment, a definition) at top level.
inline void RunStatement(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  StatementResult r{};
  int code = RunTrapped([&] { ExecuteStatement(&r, Parse(text), 0, state); });
  ASSERT_EQ(code, 0) << text << ": " << LastErrorMessage(state);
}

// The message raised by body, "" when it raised none.
template <class F>
std::string Raised(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped(body);
  std::string message = code == 0 ? "" : LastErrorMessage(state);
  state->ErrorKind = 0;
  return message;
}

// The kernel vector filled, and the builtins bound to their names (the
// language's tables and rtables are built by statements).
class SlotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override { InitExternalApi(0); }
  KKernelVector kv = DirectKernelVectorInstance();
};

}  // namespace slot_test
