// Helpers of the expression-evaluation tests: statement text parsed and
// simplified into DAGs, results printed, evaluation under a trap with the
// error text, global assignments, and a hand-made procedure activation.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace evaltest {

inline _ThreadLocalData *State() { return CurrentThreadState(); }

struct Sink {
  std::string text;
};
inline void PutChar(void *data, int ch) { static_cast<Sink *>(data)->text.push_back(char(ch)); }
inline void PutError(void *data, const char *message) { static_cast<Sink *>(data)->text += message; }

inline std::string Show(DAG x) {
  if (x == nullptr) return "<null>";
  Sink sink;
  PrintKovra(x, PutChar, PutError, 0, 0, nullptr, &sink);
  return sink.text;
}

// One statement's DAG, simplified as the top level would.
inline DAG P(const char *text) {
  DAG r = nullptr;
  int code = RunTrapped([&] { r = Simplify(ParseString(text, 1, nullptr, 0), 1, State()); });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(State());
  return r;
}

inline DAG N(const char *text) { return naminstall(text); }
inline DAG I(int64_t v) { return ImmediateInt(v); }
inline DAG Seq(const std::vector<DAG> &e) {
  DAG s = newl2(e.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < e.size(); i++) DagOp(s, i + 1) = e[i];
  return s;
}

// The global name's value (null unassigns).
inline void SetGlobal(const char *name, DAG value) { DagOp(naminstall(name), 1) = value; }
inline void SetGlobalText(const char *name, const char *valueText) { SetGlobal(name, P(valueText)); }

// eval of x under a trap, simplified: its text, or "error: " and the message.
inline std::string EvalShow(DAG x, DAG *slot = nullptr) {
  DAG r = nullptr;
  int code = RunTrapped([&] { r = Simplify(eval(x, slot, State()), 1, State()); });
  if (code != 0) return std::string("error: ") + LastErrorMessage(State());
  return Show(r);
}
inline std::string EvalText(const char *text) { return EvalShow(P(text)); }

// A procedure activation made by hand over a parsed procedure: locals get
// fresh NAMEs, the given arguments are bound positionally (missing ones as
// the empty sequence), the environment is shared with the caller's.
class Activation {
 public:
  Activation(DAG proc, const std::vector<DAG> &arguments, DAG procname = nullptr) {
    _ThreadLocalData *state = State();
    saved_ = state->currentCatchFrame;
    ActivationRecord *parent = CurrentEvalActivation(state);
    record_ = ActivationRecord{};
    record_.parent = parent;
    record_.thisproc = proc;
    record_.environment = parent->environment;
    record_.printlevel = 1;
    record_.markEpoch = 255;
    record_.percent1 = record_.percent2 = record_.percent3 = record_.ans = EmptyExpseq;
    record_.procname = procname != nullptr ? procname : N("f");
    record_.statement = EmptyExpseq;
    DAG locals = IsType(proc, PROC) ? DagOp(proc, 2) : EmptyExpseq;
    Word nlocals = IsType(locals, EXPSEQ) ? DagLength(locals) - 1 : 0;
    DAG l = newl2(nlocals + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= nlocals; i++) {
      DAG declared = DagOp(locals, i);
      DAG name = IsType(declared, DCOLON) ? DagOp(declared, 1) : declared;
      DagOp(l, i) = newLocalName(DagText(name), nullptr, EmptyExpseq);
    }
    record_.locals = l;
    int64_t positional = 0;
    if (IsType(proc, PROC) && IsType(DagOp(proc, 9), BINARY)) positional = (int32_t)(DagOp(proc, 9)[1] & 0xffffffff);
    size_t n = std::max<size_t>(arguments.size(), (size_t)positional);
    DAG bound = newl2(n + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < n; i++) DagOp(bound, i + 1) = i < arguments.size() ? arguments[i] : EmptyExpseq;
    record_.boundParameters = bound;
    record_.passedArguments = Seq(arguments);
    frame_ = CatchFrame{nullptr, &record_, saved_->depth, saved_->mode};
    state->currentCatchFrame = &frame_;
  }
  ~Activation() { State()->currentCatchFrame = saved_; }
  ActivationRecord &Record() { return record_; }
  // Local i's NAME.
  DAG Local(Word i) { return DagOp(record_.locals, i); }

 private:
  CatchFrame *saved_;
  CatchFrame frame_;
  ActivationRecord record_;
};

// The body of a parsed procedure (its only statement or expression).
inline DAG Body(DAG proc) { return DagOp(proc, 5); }

}  // namespace evaltest
