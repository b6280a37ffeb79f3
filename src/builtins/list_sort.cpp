// sort of a list: the default order (numbers by value, names and strings by
// their texts, anything else in set order), the orders `<`, `>`, `<=`, `>=`,
// ascending, descending, lexorder, and a procedure telling whether its first
// argument comes before its second. A stable merge sort, so that a procedure
// that is not a consistent order still gives a permutation of the elements.
// Sorting the terms of polynomials waits for the sorting subsystem.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

enum class Order { kDefault, kNumeric, kText, kSet, kProcedure };

bool IsNumberForSort(DAG x) { return IsRealNumberNode(x) || x == InfinityName() || IsNegativeInfinitySum(x); }
bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

struct Before {
  Order order;
  bool descending;
  DAG procedure;
  DAG head;
  _ThreadLocalData *state;

  // True when b must come before a (so that a merge keeps a first otherwise).
  bool Precedes(DAG b, DAG a) const {
    switch (order) {
      case Order::kNumeric:
      case Order::kText:
      case Order::kSet: {
        int c = Compare(a, b);
        return descending ? c < 0 : c > 0;
      }
      case Order::kProcedure: {
        DAG r = CallProcedureSeq(procedure, new3(DagTypeBits(EXPSEQ), b, a));
        if (IsBooleanExpression(r)) r = EvalBooleanDefault(r, state);
        if (IsNameText(r, "true")) return true;
        if (IsNameText(r, "false")) return false;
        KernelException(kMsgSortBoolean, procedure);
      }
      default:
        return false;
    }
  }

  int Compare(DAG a, DAG b) const {
    if (order == Order::kNumeric) {
      if (!IsNumberForSort(a) || !IsNumberForSort(b)) {
        if (IsText(a) && IsText(b)) return std::strcmp(DagText(a), DagText(b));
        KernelException(kMsgSortArguments);
      }
      return CompareNumbers(a, b, 0);
    }
    if (order == Order::kText) {
      if (!IsText(a) || !IsText(b)) KernelException(kMsgSortArguments);
      return std::strcmp(DagText(a), DagText(b));
    }
    if (a == b) return 0;
    return IsLessOrEqualInSetOrder(a, b) ? -1 : 1;
  }
};

// The default order of a list: numbers when all are numbers, texts when all
// are names or strings, else the set order.
Order DefaultOrder(DAG elements) {
  bool numbers = true, texts = true;
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG x = DagOp(elements, i);
    numbers = numbers && IsNumberForSort(x);
    texts = texts && IsText(x);
  }
  return numbers ? Order::kNumeric : texts ? Order::kText : Order::kSet;
}

void MergeSort(DAG *words, DAG *scratch, Word n, const Before &before) {
  for (Word width = 1; width < n; width *= 2) {
    for (Word lo = 0; lo < n; lo += 2 * width) {
      Word mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
      Word i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = before.Precedes(words[j], words[i]) ? words[j++] : words[i++];
      while (i < mid) scratch[k++] = words[i++];
      while (j < hi) scratch[k++] = words[j++];
    }
    std::memcpy(words, scratch, n * sizeof(DAG));
  }
}

}  // namespace

DAG SortBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 4) RaiseArgumentCountError(head, 1, 4, (int64_t)n);
  DAG list = Arg(args, 1);
  if (!IsType(list, LIST)) BuiltinNotAvailable(head, 438);
  if (n > 2) BuiltinNotAvailable(head, 438);
  DAG elements = DagOp(list, 1);
  Before before{DefaultOrder(elements), false, nullptr, head, state};
  if (n == 2) {
    DAG f = Arg(args, 2);
    if (IsNameText(f, "<") || IsNameText(f, "<=")) {
      before.order = Order::kNumeric;
    } else if (IsNameText(f, ">") || IsNameText(f, ">=")) {
      before.order = Order::kNumeric;
      before.descending = true;
    } else if (IsNameText(f, "ascending")) {
    } else if (IsNameText(f, "descending")) {
      before.descending = true;
    } else if (IsNameText(f, "lexorder")) {
      before.order = Order::kText;
    } else if (IsType(f, PROC) || IsType(f, NAME)) {
      before.order = Order::kProcedure;
      before.procedure = f;
    } else {
      KernelException(kMsgSortOption, f);
    }
  }
  Word count = DagLength(elements) - 1;
  if (count < 2) return list;
  DAG sorted = NewExpseq(count), scratch = NewExpseq(count);
  std::memcpy(&DagOp(sorted, 1), &DagOp(elements, 1), count * sizeof(Word));
  MergeSort(reinterpret_cast<DAG *>(&DagOp(sorted, 1)), reinterpret_cast<DAG *>(&DagOp(scratch, 1)), count, before);
  return Simplify(new2(DagTypeBits(LIST), Simplify(sorted, 1, state)), 1, state);
}
