// indices and entries: the index sequences, the stored values, or
// index = value equations of a table, list or set, with the options nolist,
// pairs and indexorder. Rtables, the Array output and ordering by a given
// procedure wait for the rtable and sorting subsystems.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

enum Listing { kIndices = 0, kEntries = 1, kPairs = 2 };

DAG AsSequence(DAG x) { return IsType(x, EXPSEQ) ? x : new2(DagTypeBits(EXPSEQ), x); }

DAG Item(DAG key, DAG value, int kind, bool nolist) {
  switch (kind) {
    case kIndices: return nolist ? key : new2(DagTypeBits(LIST), AsSequence(key));
    case kEntries: return nolist ? value : new2(DagTypeBits(LIST), AsSequence(value));
    default: return new3(DagTypeBits(EQUATION), key, value);
  }
}

bool IsNumberKey(DAG x) { return IsRealNumberNode(x) || x == InfinityName() || IsNegativeInfinitySum(x); }
bool IsTextKey(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

// The default order of keys: numbers by value, texts by their characters,
// anything else (and mixtures) in set order.
struct KeyOrder {
  bool numbers = true, texts = true;
  bool Less(DAG a, DAG b) const {
    if (numbers) return CompareNumbers(a, b, 0) < 0;
    if (texts) return std::strcmp(DagText(a), DagText(b)) < 0;
    return a != b && IsLessOrEqualInSetOrder(a, b);
  }
};

// Insertion into a sorted run; tables listed this way are small enough.
void SortPairs(DAG keys, DAG values) {
  KeyOrder order;
  for (Word i = 1; i < DagLength(keys); i++) {
    order.numbers = order.numbers && IsNumberKey(DagOp(keys, i));
    order.texts = order.texts && IsTextKey(DagOp(keys, i));
  }
  for (Word i = 2; i < DagLength(keys); i++) {
    DAG k = DagOp(keys, i), v = DagOp(values, i);
    Word j = i;
    while (j > 1 && order.Less(k, DagOp(keys, j - 1))) {
      DagOp(keys, j) = DagOp(keys, j - 1);
      DagOp(values, j) = DagOp(values, j - 1);
      j--;
    }
    DagOp(keys, j) = k;
    DagOp(values, j) = v;
  }
}

DAG ListTable(DAG table, int kind, bool nolist, bool sorted, _ThreadLocalData *state) {
  DAG keys = NewExpseq(0), values = NewExpseq(0);
  TableIterator it;
  if (StartTableIteration(DagOp(table, 3), &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      keys = Append2(keys, Unwrap((DAG)pair[0]));
      values = Append2(values, (DAG)pair[1]);
    }
  }
  if (sorted) SortPairs(keys, values);
  DAG out = NewExpseq(DagLength(keys) - 1);
  for (Word i = 1; i < DagLength(keys); i++) DagOp(out, i) = Item(DagOp(keys, i), DagOp(values, i), kind, nolist);
  return Simplify(out, 1, state);
}

DAG ListElements(DAG container, int kind, bool nolist, _ThreadLocalData *state) {
  DAG elements = DagOp(container, 1);
  DAG out = NewExpseq(DagLength(elements) - 1);
  for (Word i = 1; i < DagLength(elements); i++)
    DagOp(out, i) = Item(ImmediateInt(int64_t(i)), DagOp(elements, i), kind, nolist);
  return Simplify(out, 1, state);
}

}  // namespace

DAG ListIndicesOrEntries(bool indices, DAG head, DAG args, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, 1, 0);
  int kind = indices ? kIndices : kEntries;
  bool nolist = false, arrayOutput = false;
  DAG indexorder = nullptr;
  for (Word i = 2; i <= n; i++) {
    DAG o = Arg(args, i);
    if (IsNameText(o, "nolist")) nolist = true;
    else if (IsNameText(o, "pairs")) kind = kPairs;
    else if (IsNameText(o, "indexorder")) indexorder = Name("true");
    else if (IsType(o, EQUATION) && IsNameText(DagOp(o, 1), "indexorder")) indexorder = DagOp(o, 2);
    else if (IsType(o, EQUATION) && IsNameText(DagOp(o, 1), "output") && DagOp(o, 2) == Name("Array")) arrayOutput = true;
    else RaiseArgumentCountError(head, 1, 1, int64_t(n));
  }
  if (indexorder != nullptr && IsNameText(indexorder, "false")) indexorder = nullptr;
  DAG c = eval(Arg(args, 1), nullptr, state);
  if (IsType(c, NAME)) {
    if (DAG t = GetTableOfName(c)) c = t;
    else if (DAG r = GetRtableOfName(c)) c = r;
  }
  if (arrayOutput) {
    if (!IsType(c, TABLE)) KernelException(kMsgListingOutputTables, head);
    if (indexorder != nullptr) KernelException(kMsgListingOutputIndexorder, head);
    BuiltinNotAvailable(head, indices ? 361 : 337);
  }
  if (indexorder != nullptr) {
    bool plain = IsNameText(indexorder, "true") || IsNameText(indexorder, "<");
    if (IsType(c, LIST) || IsType(c, SET)) {
      if (!plain) KernelException(kMsgListingIndexorderContainer, head, Name(IsType(c, LIST) ? "list" : "set"));
    } else if (IsType(c, TABLE)) {
      if (!IsNameText(indexorder, "true")) BuiltinNotAvailable(head, indices ? 361 : 337);
      return ListTable(c, kind, nolist, true, state);
    } else if (IsType(c, MODULE)) {
      KernelException(kMsgListingIndexorderObject, head);
    }
  }
  if (IsType(c, TABLE)) return ListTable(c, kind, nolist, false, state);
  if (IsType(c, LIST) || IsType(c, SET)) return ListElements(c, kind, nolist, state);
  if (IsType(c, RTABLE)) BuiltinNotAvailable(head, indices ? 361 : 337);
  RaiseArgumentTypeError(head, 1, "t", nullptr, Arg(args, 1));
}
