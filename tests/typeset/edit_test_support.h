// What the editor's tests share: documents built from text and a path, the
// structure of an unsimplified expression as text, and the check that a
// result lives in its document's area.
#pragma once

#include "typeset_test_support.h"

#include <initializer_list>
#include <string>

namespace edit_test {

using typeset_test::Parsed;

inline DAG Name(const char *text) { return InstallByType(text, DagTypeBits(NAME)); }

inline dagSel *Sel(std::initializer_list<int64_t> path, int64_t start, int64_t end, int64_t isRange = 1) {
  dagSel *s = dagSelNew();
  for (int64_t p : path) dagPathPush(s->path, p);
  s->start = start;
  s->end = end;
  s->isRange = isRange;
  return s;
}

// A document over a parsed expression; frees its selection at the end.
struct Doc {
  EditDocument d{nullptr, nullptr, nullptr};
  Doc() = default;
  Doc(DAG expression, std::initializer_list<int64_t> path, int64_t start, int64_t end, int64_t isRange = 1) {
    d.expression = expression;
    d.selection = Sel(path, start, end, isRange);
  }
  Doc(const char *text, std::initializer_list<int64_t> path, int64_t start, int64_t end, int64_t isRange = 1)
      : Doc(Parsed(text), path, start, end, isRange) {}
  ~Doc() { dagSelDelete(d.selection); }
  Doc(const Doc &) = delete;
  Doc &operator=(const Doc &) = delete;
  EditDocument *operator&() { return &d; }
};

// TYPE(operand, ...) for every node but numbers and names, which show as
// their printed form; machine-integer words as their values.
inline std::string Structure(DAG x) {
  if (x == nullptr) return "<null>";
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG)) return eval_test::Text(x);
  if (IsType(x, NAME)) return DagText(x);
  std::string out = DagTypeNameTable[DagType(x)];
  out += "(";
  for (Word i = 1; i < DagLength(x); i++) {
    if (i > 1) out += ",";
    out += isImmediateIntAtIdx(x, int64_t(i)) ? std::to_string(int64_t(x[i])) : Structure(DagOp(x, i));
  }
  return out + ")";
}

inline std::string Range(const dagSel *s) {
  if (s == nullptr) return "<none>";
  std::string out = "[";
  for (int64_t i = 0; i < s->path->count; i++) out += (i ? "," : "") + std::to_string(s->path->entries[i]);
  return out + "] " + std::to_string(s->start) + ".." + std::to_string(s->end) + (s->isRange ? "" : " caret");
}

}  // namespace edit_test

namespace edit_test {

inline DAG I(int64_t v) { return ImmediateInt(v); }
// A node of the type holding the operands, unsimplified, as the editor
// builds its own.
inline DAG N(DagTypeId type, std::initializer_list<DAG> operands) {
  DAG x = newl2(Word(operands.size() + 1), DagTypeBits(type));
  Word i = 1;
  for (DAG o : operands) DagOp(x, i++) = o;
  return x;
}
inline DAG Seq(std::initializer_list<DAG> operands) { return N(EXPSEQ, operands); }
inline DAG Sum(std::initializer_list<DAG> operands) { return N(SUM, operands); }
inline DAG Prod(std::initializer_list<DAG> operands) { return N(PROD, operands); }
inline DAG Call(const char *head, std::initializer_list<DAG> arguments) {
  return N(FUNCTION, {Name(head), Seq(arguments)});
}
// series with coefficients c1, c2 at orders 0 and 1 of x: word 1 the
// variable, then coefficient and machine-integer order pairs.
inline DAG Series(DAG x, DAG c1, DAG c2) {
  DAG s = newl2(6, DagTypeBits(SERIES));
  DagOp(s, 1) = x;
  DagOp(s, 2) = c1;
  s[3] = 0;
  DagOp(s, 4) = c2;
  s[5] = 1;
  return s;
}

}  // namespace edit_test
