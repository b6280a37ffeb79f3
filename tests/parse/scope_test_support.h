// Builders and a plain dump for the definition-processing tests: PROC and
// MODDEF nodes in processed or parsed form, references shown as LOCAL(i),
// PARAM(j), LEXICAL(k), and a trapped call that reports what was raised.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace scope_test {

inline DAG N(const char *text) { return naminstall(text); }
inline DAG I(int64_t v) { return ImmediateInt(v); }
inline DAG Seq(std::initializer_list<DAG> elements) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  for (DAG x : elements) s = Append2(s, x);
  return s;
}
inline DAG Stats(std::initializer_list<DAG> statements) {
  DAG s = new1(DagTypeBits(STATSEQ));
  for (DAG x : statements) s = Append2(s, x);
  return s;
}
inline DAG Call(const char *f, std::initializer_list<DAG> args) { return newFUNCTION(N(f), Seq(args)); }
inline DAG Assign(DAG l, DAG r) { return new3(DagTypeBits(ASSIGN), l, r); }
inline DAG Typed(DAG x, DAG t) { return new3(DagTypeBits(DCOLON), x, t); }
inline DAG Eq(DAG l, DAG r) { return new3(DagTypeBits(EQUATION), l, r); }
inline DAG Member(DAG m, DAG x) { return new3(DagTypeBits(MEMBER), m, x); }
inline DAG Ref(DagTypeId t, int64_t k) { return NewReference(t, k); }
// A MODDEF with static variables (operands 10-12).
inline DAG New13(Word bits, std::initializer_list<DAG> operands) {
  DAG x = newl2(13, bits);
  Word i = 1;
  for (DAG o : operands) DagOp(x, i++) = o;
  return x;
}

// A PROC in processed form: no options, empty remember table and description.
inline DAG Proc(DAG params, DAG locals, DAG body, DAG globals = EmptyExpseq, DAG lexicals = EmptyExpseq) {
  DAG E = EmptyExpseq;
  DAG p = newl2(11, DagTypeBits(PROC));
  DAG parts[10] = {params, locals, Seq({I(0)}), E, body, E, globals, lexicals, E, E};
  for (int i = 0; i < 10; i++) DagOp(p, Word(i + 1)) = parts[i];
  return p;
}

// A MODDEF: locals in a LIST for the parsed form.
inline DAG Module(DAG locals, DAG exports, DAG body, DAG options = EmptyExpseq, DAG globals = EmptyExpseq,
                  DAG name = EmptyExpseq, bool parsed = true) {
  return new10(DagTypeBits(MODDEF), EmptyExpseq, parsed ? new2(DagTypeBits(LIST), locals) : locals, options,
               exports, body, EmptyExpseq, globals, EmptyExpseq, name);
}

inline std::string Show(DAG x) {
  if (x == nullptr) return "null";
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  DagTypeId type = HeaderType(x[0]);
  switch (type) {
    case NAME:
      return DagText(x);
    case STRING:
      return "\"" + std::string(DagText(x)) + "\"";
    case LOCAL:
    case PARAM:
    case LEXICAL:
      return std::string(DagTypeName(type)) + "(" + std::to_string(ReferenceIndex(x)) + ")";
    case PROC:
    case MODDEF:
    case HASHTAB:
      return DagTypeName(type);
    default: {
      if (type <= STRING || DagLength(x) == 1) return DagTypeName(type);
      std::string s = std::string(DagTypeName(type)) + "(";
      for (Word i = 1; i < DagLength(x); i++) s += (i > 1 ? ", " : "") + Show(DagOp(x, i));
      return s + ")";
    }
  }
}

struct Outcome {
  int code = 0;
  std::string message;
  std::vector<std::string> warnings;
};

template <class F>
Outcome Trapped(F &&body) {
  Outcome out;
  ClearRecordedWarnings();
  out.code = RunTrapped(body);
  if (out.code == kJumpError) out.message = LastErrorMessage(CurrentThreadState());
  for (int64_t i = 0; i < RecordedWarningCount(); i++) out.warnings.push_back(RecordedWarningAt(i).text);
  ResetSimplifierState();
  return out;
}

}  // namespace scope_test
