// numelems, lowerbound and upperbound: the size and the index bounds of
// strings, lists, sets, tables, old-style arrays and objects, looked up
// through assigned names and indexed names.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_inspection.h"

namespace {

// The value a name or indexed name stands for; null when it has none. A
// table (or array) held by either evaluates to the name itself, so it is
// looked up behind the name.
DAG ValueBehind(DAG x, _ThreadLocalData *state) {
  DAG t = TableBehindName(x, state);
  if (t != x) return t;
  if (IsType(x, NAME)) {
    DAG v = GetNameValue(x);
    return v == nullptr ? nullptr : eval(x, nullptr, state);
  }
  DAG v = eval(x, nullptr, state);
  if (v == x) return nullptr;
  if (IsType(v, NAME)) {
    if (DAG t = GetTableOfName(v)) return t;
  }
  return v;
}

// The ranges of an old-style array (a TABLE whose word 2 is a sequence of
// ranges); null for a plain table.
DAG ArrayRanges(DAG table) {
  DAG bounds = DagOp(table, 2);
  return IsType(bounds, EXPSEQ) ? bounds : IsType(bounds, RANGE) ? new2(DagTypeBits(EXPSEQ), bounds) : nullptr;
}

// The low or high end of each of k dimensions: dimension d alone when given
// (1 <= d <= k), else the one end for k = 1 or the sequence of all ends.
template <class End>
DAG DimensionEnds(Word k, DAG d, End end, _ThreadLocalData *state) {
  if (d != nullptr) {
    if (!IsImmediate(d) || ImmediateValue(d) < 1 || ImmediateValue(d) > int64_t(k)) KernelException(kMsgBoundDimension, d);
    return end(Word(ImmediateValue(d)));
  }
  if (k == 1) return end(1);
  DAG s = NewExpseq(k);
  for (Word i = 1; i <= k; i++) DagOp(s, i) = end(i);
  return Simplify(s, 1, state);
}

}  // namespace

DAG NumElems(DAG x, DAG head, _ThreadLocalData *state) {
  for (int level = 0; level < 64 && (IsType(x, NAME) || IsType(x, TABLEREF)); level++) {
    DAG v = ValueBehind(x, state);
    if (v == nullptr) RaiseArgumentTypeError(head, 1, "t", Name("indexable"), x);
    x = v;
  }
  if (IsType(x, STRING)) return Newint(int64_t(std::strlen(DagText(x))));
  if (IsType(x, LIST) || IsType(x, SET)) return Newint(int64_t(DagLength(DagOp(x, 1)) - 1));
  if (IsType(x, TABLE)) {
    if (DAG ranges = ArrayRanges(x)) {
      DAG product = ImmediateInt(1);
      for (Word i = 1; i < DagLength(ranges); i++) {
        DAG r = DagOp(ranges, i);
        DAG extent = AddIntegers(AddIntegers(DagOp(r, 2), NegateNumber(DagOp(r, 1))), ImmediateInt(1));
        product = MultiplyIntegers(product, extent);
      }
      return product;
    }
    return Newint(TableCount(DagOp(x, 3)));
  }
  if (IsType(x, RTABLE)) return RtableIndexSpaceInteger(x);
  if (IsObject(x)) {
    if (DAG method = LookupModuleMember(x, Name("numelems"))) return CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
  }
  RaiseArgumentTypeError(head, 1, "t", Name("indexable"), x);
}

DAG IndexBound(DAG x, DAG d, bool upper, DAG head, _ThreadLocalData *state) {
  if (d != nullptr && !IsImmediate(d) && !IsType(d, INTPOS) && !IsType(d, INTNEG))
    RaiseArgumentTypeError(head, 2, "dim", Name("integer"), d);
  DAG written = x;
  for (int level = 0; level < 64 && (IsType(x, NAME) || IsType(x, TABLEREF)); level++) {
    DAG v = ValueBehind(x, state);
    if (v == nullptr) break;
    x = v;
  }
  if (IsType(x, STRING)) return upper ? Newint(int64_t(std::strlen(DagText(x)))) : ImmediateInt(1);
  if (IsType(x, LIST) || IsType(x, SET)) return upper ? Newint(int64_t(DagLength(DagOp(x, 1)) - 1)) : ImmediateInt(1);
  if (IsType(x, TABLE)) {
    if (DAG ranges = ArrayRanges(x)) {
      Word k = DagLength(ranges) - 1;
      Word end = upper ? 2 : 1;
      return DimensionEnds(k, d, [&](Word i) { return DagOp(DagOp(ranges, i), end); }, state);
    }
  }
  if (IsType(x, RTABLE)) {
    Word k = Word(RtableNumDims(x));
    if (k == 0 && d == nullptr) return EmptyExpseq;
    return DimensionEnds(
        k, d, [&](Word i) { return NewInteger(upper ? RtableUpperBound(x, int(i)) : RtableLowerBound(x, int(i))); }, state);
  }
  if (IsObject(x)) {
    if (DAG method = LookupModuleMember(x, Name(upper ? "upperbound" : "lowerbound"))) {
      DAG args = d == nullptr ? new2(DagTypeBits(EXPSEQ), x) : new3(DagTypeBits(EXPSEQ), x, d);
      return CallProcedureSeq(method, args);
    }
  }
  RaiseArgumentTypeError(head, 1, "A", TypeSet({Name("array"), Name("list"), Name("rtable"), Name("set"), Name("string")}),
                         written);
}
