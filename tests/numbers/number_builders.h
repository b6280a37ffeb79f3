// Shared by the number tests: short builders of numeric nodes and a readable
// text of a number, for comparing results in tables of cases.
#pragma once

#include <cstdio>
#include <string>

#include "numbers/numbers.h"
#include "store/dag.h"

namespace numbertest {

inline DAG I(int64_t v) { return Newint(v); }
inline DAG Big(const char *text) { return newGMPIntFromString(text, CurrentThreadState()); }
inline DAG Q(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); }
inline DAG F(int64_t m, int64_t e) { return newFLOAT(I(m), I(e)); }
inline DAG H(double d) { return NewHFloat(d); }
inline DAG C(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }
inline DAG Cim(DAG im) { return new2(DagTypeBits(COMPLEX), im); }
inline DAG Inf() { return InfinityName(); }
inline DAG NegInf() { return NegativeInfinity; }
inline DAG Undef() { return UndefinedName(); }

// A readable form of a number (and of the few other shapes the code returns).
inline std::string Text(DAG x) {
  if (x == nullptr) return "null";
  if (IsInteger(x)) return DagText(IntegerToName(x));
  switch (HeaderType(x[0])) {
    case RATIONAL: return Text(DagOp(x, 1)) + "/" + Text(DagOp(x, 2));
    case FLOAT: return "F(" + Text(DagOp(x, 1)) + "," + Text(DagOp(x, 2)) + ")";
    case HFLOAT: {
      char buffer[40];
      snprintf(buffer, sizeof buffer, "H(%.17g)", HFloatValue(x));
      return buffer;
    }
    case COMPLEX:
      return DagLength(x) == 2 ? "C(" + Text(DagOp(x, 1)) + ")"
                               : "C(" + Text(DagOp(x, 1)) + "," + Text(DagOp(x, 2)) + ")";
    case NAME: return DagText(x);
    case SUM: return IsNegativeInfinitySum(x) ? "-infinity" : "SUM";
    case FUNCTION: return Text(DagOp(x, 1)) + "(" + Text(DagOp(x, 2)) + ")";
    case TABLEREF: return Text(DagOp(x, 1)) + "[" + Text(DagOp(x, 2)) + "]";
    case EXPSEQ: {
      std::string s;
      for (Word i = 1; i < DagLength(x); i++) s += (i > 1 ? "," : "") + Text(DagOp(x, i));
      return s;
    }
    default: return "?";
  }
}

}  // namespace numbertest
