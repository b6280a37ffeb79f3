// The `length` measure: digits of integers, characters of strings and names,
// and for compound nodes their own word count plus the lengths of their
// operands; an object with a `length` method answers for itself. The short
// measure of length[shortname] counts every name as 1, so that the text of
// names does not weigh in a comparison of sizes.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "poly/poly.h"
#include "types/structure_walk.h"

namespace {

const char kMsgMethodReturn[] = "invalid return value from method %1: %2";

int64_t DecimalDigits(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    int64_t n = 1;
    while (u >= 10) {
      u /= 10;
      n++;
    }
    return n;
  }
  return IntegerValue(ilog10(AbsNumber(x))) + 1;
}

// A length that no longer fits a word stays at the largest one.
int64_t Plus(int64_t a, int64_t b) {
  int64_t s;
  return __builtin_add_overflow(a, b, &s) ? INT64_MAX : s;
}

struct LengthWalk {
  bool shortNames;
  _ThreadLocalData *state;
  WalkMemo memo;

  int64_t Of(DAG x) {
    if (x == nullptr) return 0;
    if (IsImmediate(x)) return DecimalDigits(x);
    DagTypeId t = HeaderType(x[0]);
    switch (t) {
      case INTPOS: case INTNEG:
        return DecimalDigits(x);
      case NAME:
        return shortNames ? 1 : int64_t(std::strlen(DagText(x)));
      case STRING:
        return int64_t(std::strlen(DagText(x)));
      case HFLOAT: case LOCAL: case PARAM: case LEXICAL: case BREAK: case BINARY: case HASH: case GARBAGE:
      case FOREIGN: case CONTROL: case DEBUG: case CHECKER_PRIVATE:
        return int64_t(DagLength(x));
      default:
        break;
    }
    // A POLY measures as its expansion would, without building it.
    if (t == POLY && DagLength(x) > kPolyFirstTerm && IsType(DagOp(x, 1), EXPSEQ) &&
        DagLength(DagOp(x, 1)) <= Word(kMaxPolyVariables) + 1) {
      int64_t lengths[kMaxPolyVariables + 1];
      for (Word i = 1; i < DagLength(DagOp(x, 1)); i++) lengths[i] = Of(DagOp(DagOp(x, 1), i));
      return PolyExpandedLengthGiven(x, lengths);
    }
    if (Word *known = memo.Find(x)) return int64_t(*known);
    memo.Put(x, Word(DagLength(x)));  // a table that holds itself counts its words once more
    CheckStackDepth(state);
    int64_t n;
    if (DAG method = t == MODULE ? StructureMethod(x, "length") : nullptr) {
      DAG r = CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
      if (!IsImmediate(r) || ImmediateValue(r) < 0) KernelException(kMsgMethodReturn, Name("length"), r);
      n = ImmediateValue(r);
    } else {
      n = Operands(x, t);
    }
    memo.Put(x, Word(n));
    return n;
  }

  int64_t Operands(DAG x, DagTypeId t) {
    int64_t n = int64_t(DagLength(x));
    switch (t) {
      case TABLE: case HASHTAB: case RTABLE:
        AnyOperand(x, [this, &n](DAG y) {
          n = Plus(n, Of(y));
          return false;
        });
        // The hash table's own words: its buckets.
        if (t == TABLE)
          for (Word i = 1; i < DagLength(x); i++)
            if (IsType(DagOp(x, i), HASHTAB)) n = Plus(n, int64_t(DagLength(DagOp(x, i))));
        return n;
      case PROC:
        for (Word i = 1; i < DagLength(x); i++)
          if (i != kProcedureRememberWord) n = Plus(n, Of(DagOp(x, i)));
        return n;
      default:
        for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i))
          n = Plus(n, Of(DagOp(x, i)));
        return n;
    }
  }
};

int64_t Measure(DAG x, bool shortNames) {
  _ThreadLocalData *state = CurrentThreadState();
  LengthWalk walk{shortNames, state, WalkMemo(StructureWalkCache(state))};
  return walk.Of(x);
}

}  // namespace

int64_t ComputeExprLengthRec(DAG x) { return Measure(x, false); }
int64_t ComputeExprLength(DAG x) { return Measure(x, false); }
int64_t ComputeShortLength(DAG x) { return Measure(x, true); }
