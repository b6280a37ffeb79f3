// indices and entries: the index sequences, the stored values, or
// index = value equations of a table, list or set, with the options nolist,
// pairs and indexorder (the keys in sort's default order, or by a given
// comparison); the equations of a print-preprocessed table; the indices and
// entries methods of an object; the index tuples and values of an rtable;
// a table's listing as a one-dimensional Array.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_record.h"
#include "sort/sort.h"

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

// The keys in the default order of the sort builtin (numbers by value, texts
// by their characters, objects by their `<` methods, anything else in set
// order), each value moving with its key; a stable sort. With a comparison
// other than true, the keys are sorted by it as sort applies a comparison
// argument.
void SortPairs(DAG keys, DAG values, DAG comparison, _ThreadLocalData *state) {
  Word n = DagLength(keys) - 1;
  if (n < 2) return;
  DAG records = NewExpseq(2 * n);
  for (Word i = 1; i <= n; i++) {
    DagOp(records, 2 * i - 1) = DagOp(keys, i);
    DagOp(records, 2 * i) = DagOp(values, i);
  }
  if (IsNameText(comparison, "true")) {
    DagComparator precedesOrEquals;
    ChooseSortComparator(keys, &precedesOrEquals);
    SortDagsWithComparator(records + 1, records + 2 * n - 1, 2, 0, nullptr, precedesOrEquals, nullptr, 0, 1);
  } else {
    SortRecordsByComparison(records + 1, int64_t(n), 2, comparison, state);
  }
  for (Word i = 1; i <= n; i++) {
    DagOp(keys, i) = DagOp(records, 2 * i - 1);
    DagOp(values, i) = DagOp(records, 2 * i);
  }
}

DAG ListTable(DAG table, int kind, bool nolist, DAG order, _ThreadLocalData *state) {
  DAG keys = NewExpseq(0), values = NewExpseq(0);
  {
    // No collection while the buckets are walked; the pairs are copied out,
    // so the sort below needs no table.
    SuspendCollections suspend(state);
    TableIterator it;
    if (StartTableIteration(DagOp(table, 3), &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        keys = Append2(keys, Unwrap((DAG)pair[0]));
        values = Append2(values, (DAG)pair[1]);
      }
    }
  }
  if (order != nullptr) SortPairs(keys, values, order, state);
  DAG out = NewExpseq(DagLength(keys) - 1);
  for (Word i = 1; i < DagLength(keys); i++) DagOp(out, i) = Item(DagOp(keys, i), DagOp(values, i), kind, nolist);
  return Simplify(out, 1, state);
}

// The plain items (keys, values or equations, never in lists) as an Array
// 1..n of default settings.
DAG ListTableAsArray(DAG table, int kind, _ThreadLocalData *state) {
  DAG items = NewExpseq(0);
  {
    SuspendCollections suspend(state);
    TableIterator it;
    if (StartTableIteration(DagOp(table, 3), &it))
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG key = Unwrap((DAG)pair[0]), value = (DAG)pair[1];
        items = Append2(items, kind == kIndices ? key : kind == kEntries ? value : Item(key, value, kPairs, true));
      }
  }
  Word n = DagLength(items) - 1;
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.numDims = 1;
  int64_t bounds[2] = {1, int64_t(n)};
  DAG out = CreateRtable(&settings, nullptr, bounds, 0);
  for (Word i = 1; i <= n; i++) StoreRtablePos(out, int64_t(i) - 1, DagOp(items, i));
  return out;
}

// An rtable's pairs: its index = value equations, a single one as itself.
DAG ListRtablePairs(DAG r, _ThreadLocalData *state) {
  return Simplify(DagOp(CollectRtableEntries(r, false), 1), 1, state);
}

// The rtable's index lists sorted; entries and pairs fetch each value.
DAG ListSortedRtable(DAG r, int kind, bool nolist, DAG order, _ThreadLocalData *state) {
  DAG listed = AsSequence(RtableIndices(r, false));
  if (DagLength(listed) == 1) return EmptyExpseq;
  // The sort works in place: on a sequence of its own.
  DAG keys = NewExpseq(DagLength(listed) - 1);
  for (Word i = 1; i < DagLength(listed); i++) DagOp(keys, i) = DagOp(listed, i);
  DAG values = NewExpseq(DagLength(keys) - 1);
  for (Word i = 1; i < DagLength(keys); i++) DagOp(values, i) = EmptyExpseq;
  SortPairs(keys, values, order, state);
  DAG out = NewExpseq(DagLength(keys) - 1);
  for (Word i = 1; i < DagLength(keys); i++) {
    DAG index = DagOp(DagOp(keys, i), 1);
    DAG value = kind == kIndices ? nullptr : FetchRtableSeq(r, index);
    DagOp(out, i) = Item(Unwrap(index), value, kind, nolist);
  }
  return Simplify(out, 1, state);
}

DAG ListElements(DAG container, int kind, bool nolist, _ThreadLocalData *state) {
  DAG elements = DagOp(container, 1);
  DAG out = NewExpseq(DagLength(elements) - 1);
  for (Word i = 1; i < DagLength(elements); i++)
    DagOp(out, i) = Item(ImmediateInt(int64_t(i)), DagOp(elements, i), kind, nolist);
  return Simplify(out, 1, state);
}

// A print-preprocessed table: a call TABLE(..., [k1 = v1, ...]).
bool IsPrintedTable(DAG c) {
  if (!IsType(c, FUNCTION) || !IsNameText(DagOp(c, 1), "TABLE")) return false;
  DAG args = DagOp(c, 2);
  Word n = SeqCount(args);
  return n >= 1 && IsType(SeqAt(args, n), LIST);
}

DAG ListPrintedTable(DAG c, int kind, bool nolist, DAG head, _ThreadLocalData *state) {
  DAG args = DagOp(c, 2);
  DAG elements = DagOp(SeqAt(args, SeqCount(args)), 1);
  Word n = DagLength(elements) - 1;
  if (kind == kPairs) return n == 1 ? DagOp(elements, 1) : elements;
  DAG out = NewExpseq(n);
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(elements, i);
    if (!IsType(e, EQUATION)) KernelException(kMsgListingInitializerEquation, head, e, Newint(int64_t(i)));
    DAG side = DagOp(e, kind == kIndices ? 1 : 2);
    DagOp(out, i) = nolist ? side : new2(DagTypeBits(LIST), AsSequence(side));
  }
  return Simplify(out, 1, state);
}

// The contents of a list; an expression sequence with each list among its
// elements replaced by its contents; anything else unchanged.
DAG WithoutLists(DAG x, _ThreadLocalData *state) {
  if (IsType(x, LIST)) return DagOp(x, 1);
  if (!IsType(x, EXPSEQ)) return x;
  DAG out = NewExpseq(0);
  for (Word i = 1; i < DagLength(x); i++) {
    DAG e = DagOp(x, i);
    if (IsType(e, LIST)) {
      for (Word j = 1; j < DagLength(DagOp(e, 1)); j++) out = Append2(out, DagOp(DagOp(e, 1), j));
    } else {
      out = Append2(out, e);
    }
  }
  return Simplify(out, 1, state);
}

// An object's indices or entries method answers; pairs join the answers of
// both, item by item, each of which must be a list.
DAG ListObject(DAG c, int kind, bool nolist, DAG head, DAG argument, _ThreadLocalData *state) {
  DAG indicesMethod = ObjectMethod(c, "indices"), entriesMethod = ObjectMethod(c, "entries");
  DAG self = new2(DagTypeBits(EXPSEQ), c);
  if (kind != kPairs) {
    DAG method = kind == kIndices ? indicesMethod : entriesMethod;
    if (method == nullptr) RaiseArgumentTypeError(head, 1, "t", nullptr, argument);
    DAG r = CallProcedureSeq(method, self, state);
    return nolist ? WithoutLists(r, state) : r;
  }
  if (indicesMethod == nullptr || entriesMethod == nullptr) RaiseArgumentTypeError(head, 1, "t", nullptr, argument);
  DAG keys = AsSequence(CallProcedureSeq(indicesMethod, self, state));
  DAG values = AsSequence(CallProcedureSeq(entriesMethod, self, state));
  Word n = DagLength(keys) - 1;
  if (DagLength(values) - 1 != n) KernelException(kMsgListingMethodLengths);
  DAG out = NewExpseq(n);
  for (Word i = 1; i <= n; i++) {
    DAG k = DagOp(keys, i), v = DagOp(values, i);
    if (!IsType(k, LIST)) KernelException(kMsgListingIndexNotList);
    if (!IsType(v, LIST)) KernelException(kMsgListingEntryNotList);
    DagOp(out, i) = new3(DagTypeBits(EQUATION), Simplify(DagOp(k, 1), 1, state), Simplify(DagOp(v, 1), 1, state));
  }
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
  // The container is looked through to the table that a name, indexed name
  // or member holds (they reach the builtin by last-name evaluation).
  DAG c = TableBehindName(Arg(args, 1), state);
  if (!IsType(c, TABLE)) c = eval(c, nullptr, state);
  if (IsType(c, NAME)) {
    if (DAG t = GetTableOfName(c)) c = t;
    else if (DAG r = GetRtableOfName(c)) c = r;
  }
  if (arrayOutput) {
    if (!IsType(c, TABLE)) KernelException(kMsgListingOutputTables, head);
    if (indexorder != nullptr) KernelException(kMsgListingOutputIndexorder, head);
    return ListTableAsArray(c, kind, state);
  }
  if (indexorder != nullptr) {
    bool plain = IsNameText(indexorder, "true") || IsNameText(indexorder, "<");
    if (IsType(c, LIST) || IsType(c, SET)) {
      if (!plain) KernelException(kMsgListingIndexorderContainer, head, Name(IsType(c, LIST) ? "list" : "set"));
    } else if (IsType(c, TABLE)) {
      return ListTable(c, kind, nolist, indexorder, state);
    } else if (IsPrintedTable(c)) {
      KernelException(kMsgListingIndexorderPrinted, head);
    } else if (IsType(c, MODULE)) {
      KernelException(kMsgListingIndexorderObject, head);
    } else if (IsType(c, RTABLE)) {
      return ListSortedRtable(c, kind, nolist, indexorder, state);
    } else {
      RaiseArgumentTypeError(head, 1, "t", nullptr, Arg(args, 1));
    }
  }
  if (IsType(c, TABLE)) return ListTable(c, kind, nolist, nullptr, state);
  if (IsType(c, LIST) || IsType(c, SET)) return ListElements(c, kind, nolist, state);
  if (IsType(c, RTABLE)) {
    if (kind == kPairs) return ListRtablePairs(c, state);
    return kind == kIndices ? RtableIndices(c, nolist) : RtableEntries(c, nolist);
  }
  if (IsPrintedTable(c)) return ListPrintedTable(c, kind, nolist, head, state);
  if (IsObject(c)) return ListObject(c, kind, nolist, head, Arg(args, 1), state);
  RaiseArgumentTypeError(head, 1, "t", nullptr, Arg(args, 1));
}
