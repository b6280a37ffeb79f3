// Running statement text through the statement executor the way the top
// level does (parse, simplify, execute), and the value or the error message
// as text, for the statement, procedure and try tests.
#pragma once

#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace eval_test {

inline void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
inline void PutError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

// The 1-D printed form of a value ("NULL" for the empty sequence).
inline std::string Text(DAG x) {
  if (x == nullptr) return "<null>";
  if (x == EmptyExpseq) return "NULL";
  std::string out;
  PrintKovra(x, PutChar, PutError, 0, 0, nullptr, &out);
  return out;
}

struct Outcome {
  int code = 0;  // the trap's jump code, 0 when the statement ended
  StatementResult result{};
  std::string text;  // the value's text, or "error: " and the message
};

// Runs each statement of the text with the given flags; the outcome of the
// last one, or of the first that failed.
inline Outcome RunStatements(const std::string &text, int flags = 0) {
  Outcome out;
  _ThreadLocalData *state = CurrentThreadState();
  size_t offset = 0;
  while (offset < text.size()) {
    int64_t consumed = 0;
    DAG statement = nullptr;
    std::string rest = text.substr(offset);
    int code = RunTrapped([&] { statement = ParseString(rest.c_str(), 1, &consumed, 0); });
    if (code != 0) {
      out.code = code;
      out.text = std::string("parse error: ") + LastErrorMessage(state);
      return out;
    }
    if (statement == EmptyExpseq && consumed <= 0) break;
    offset += consumed > 0 ? size_t(consumed) : rest.size();
    if (statement == EmptyExpseq) continue;
    state->ErrorKind = 0;
    code = RunTrapped([&] {
      DAG simplified = Simplify(statement, 1, state);
      ExecuteStatement(&out.result, simplified, flags, state);
    });
    if (code != 0) {
      out.code = code;
      out.text = std::string("error: ") + LastErrorMessage(state);
      state->ErrorKind = 0;
      return out;
    }
    out.text = out.result.code == kResultValue ? Text(out.result.value)
                                               : "<code " + std::to_string(out.result.code) + ">";
  }
  return out;
}

inline std::string Eval(const std::string &text, int flags = 0) { return RunStatements(text, flags).text; }

}  // namespace eval_test
