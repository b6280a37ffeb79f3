// Tables and arrays: entries read, stored and deleted through a table's
// indexing functions (antisymmetric, symmetric, diagonal, identity, sparse and
// library index/<name> routines), the plain access with the bound checks of
// arrays, the `table` and `array` constructors, and the assignment to an
// indexed name that makes a table on first use.
#include <cstring>
#include <string>
#include <utility>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/execution.h"
#include "library/library.h"
#include "rtable/rtable.h"

static constexpr Word kNewTableBuckets = 256;
static constexpr Word kNoExtraEvalBit = HeaderBit(42);  // TABLE: entries returned as stored
static constexpr Word kIndexNewtableSlot = 8;

DAG IndexingFunctionDeleteMarker = nullptr;
KOVRA_STATIC_ROOT(IndexingFunctionDeleteMarker);

namespace {

DAG NoEntry() { return (DAG)kTableNoEntry; }
DAG Zero() { return ImmediateInt(0); }
DAG MarkerOrCreate() {
  if (IndexingFunctionDeleteMarker == nullptr) {
    IndexingFunctionDeleteMarker = newLocalName("_indexing_function_delete", nullptr, EmptyExpseq);
  }
  return IndexingFunctionDeleteMarker;
}
bool IsDelete(DAG value) { return value != nullptr && value == IndexingFunctionDeleteMarker; }

Word IndexCount(DAG indices) { return IsType(indices, EXPSEQ) ? DagLength(indices) - 1 : 1; }
DAG IndexAt(DAG indices, Word i) { return IsType(indices, EXPSEQ) ? DagOp(indices, i) : indices; }

bool AllIntegers(DAG indices) {
  for (Word i = 1; i <= IndexCount(indices); i++)
    if (!IsInteger(IndexAt(indices, i))) return false;
  return true;
}

DAG SimplifiedIndices(DAG indices, _ThreadLocalData *state) {
  DAG s = IsType(indices, EXPSEQ) ? indices : new2(DagTypeBits(EXPSEQ), indices);
  return Simplify(s, 1, state);
}

// The unevaluated reference name[indices], or 2 without a name.
DAG Reference(DAG name, DAG indices, _ThreadLocalData *state) {
  if (name == nullptr || IsType(name, TABLE)) return NoEntry();
  return Simplify(new3(DagTypeBits(TABLEREF), name, SimplifiedIndices(indices, state)), 1, state);
}

DAG Negated(DAG x, _ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(SUM), x, ImmediateInt(-1)), 1, state);
}

// The default order of a sort over the indices: by value when all are real
// numbers (integers compared exactly), by text when all are names or
// strings, else the kernel's canonical order.
enum class IndexOrder { kIntegers, kNumbers, kTexts, kGeneral };

IndexOrder DefaultIndexOrder(DAG indices) {
  Word n = IndexCount(indices);
  bool integers = true, numbers = true, texts = true;
  for (Word i = 1; i <= n; i++) {
    DAG x = IndexAt(indices, i);
    integers = integers && IsInteger(x);
    numbers = numbers && IsRealNumberNode(x);
    texts = texts && (IsType(x, NAME) || IsType(x, STRING));
  }
  if (integers) return IndexOrder::kIntegers;
  if (numbers) return IndexOrder::kNumbers;
  if (texts) return IndexOrder::kTexts;
  return IndexOrder::kGeneral;
}

bool IndexPrecedes(IndexOrder order, DAG a, DAG b) {
  switch (order) {
    case IndexOrder::kIntegers: return CompareIntegerValues(a, b) < 0;
    case IndexOrder::kNumbers: return CompareNumbers(a, b, 0) < 0;
    case IndexOrder::kTexts: return std::strcmp(DagText(a), DagText(b)) < 0;
    case IndexOrder::kGeneral: break;
  }
  return CompareInSetOrder(a, b) < 0;
}

// Sorts a copy of the indices ascending in their default order; answers
// whether the order changed and the permutation's parity through *odd.
// null when already in order.
DAG SortedIndices(DAG indices, bool *odd, bool *equalNeighbours) {
  Word n = IndexCount(indices);
  IndexOrder order = DefaultIndexOrder(indices);
  bool integers = order == IndexOrder::kIntegers;
  auto less = [order](DAG a, DAG b) { return IndexPrecedes(order, a, b); };
  DAG s = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(s, i) = IndexAt(indices, i);
  int swaps = 0;
  for (Word i = 2; i <= n; i++)
    for (Word j = i; j > 1 && less(DagOp(s, j), DagOp(s, j - 1)); j--) {
      std::swap(DagOp(s, j), DagOp(s, j - 1));
      swaps++;
    }
  *equalNeighbours = false;
  for (Word i = 2; i <= n; i++)
    if (DagOp(s, i) == DagOp(s, i - 1) || (integers && CompareIntegerValues(DagOp(s, i), DagOp(s, i - 1)) == 0))
      *equalNeighbours = true;
  *odd = (swaps & 1) != 0;
  return swaps == 0 ? nullptr : s;
}

DAG Continue(DAG indices, DAG name, DAG table, DAG rest, DAG value) {
  if (rest == EmptyExpseq) return AccessTableEntry(indices, name, table, value);
  DAG copy = ShallowCopyDag(table);
  DagOp(copy, 1) = rest;
  return ApplyIndexingFunction(indices, name, copy, value);
}

DAG SymmetricAccess(bool anti, DAG indices, DAG name, DAG table, DAG rest, DAG value, _ThreadLocalData *state) {
  bool odd = false, diagonal = false;
  DAG sorted = SortedIndices(indices, &odd, &diagonal);
  bool reordered = sorted != nullptr;
  DAG use = reordered ? Simplify(sorted, 1, state) : indices;
  if (anti && diagonal) {
    if (value == nullptr || value == Zero()) return Zero();
    KernelException(kMsgAntisymmetricDiagonal);
  }
  if (!anti) odd = false;
  if (value != nullptr) {
    DAG stored = odd && !IsDelete(value) ? Negated(value, state) : value;
    DAG r = Continue(use, name, table, rest, stored);
    return IsDelete(value) ? Zero() : r;
  }
  DAG found = Continue(use, name, table, rest, nullptr);
  if (found == NoEntry()) {
    if (!reordered) return NoEntry();
    found = Reference(name, use, state);
    if (found == NoEntry()) return found;
  }
  return odd ? Negated(found, state) : found;
}

bool AllSameIndex(DAG indices) {
  for (Word i = 2; i <= IndexCount(indices); i++)
    if (IndexAt(indices, i) != IndexAt(indices, 1)) return false;
  return true;
}

bool IsArray(DAG table) { return DagOp(table, 2) != Name("false"); }

// The default of `sparse` = v from word 1 of the table.
DAG SparseDefault(DAG table) {
  DAG fns = DagOp(table, 1);
  if (IsType(fns, EQUATION)) return DagOp(fns, 2);
  if (IsType(fns, EXPSEQ) && DagLength(fns) > 1 && IsType(DagOp(fns, 1), EQUATION)) return DagOp(DagOp(fns, 1), 2);
  return Zero();
}

DAG LibraryIndexingFunction(DAG f, DAG indices, DAG name, DAG table, DAG rest, DAG value, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(table);
  DagOp(copy, 1) = rest;
  DAG tableName = Name("table");
  DAG stand = newLocalName("table", nullptr, EmptyExpseq);
  if (tableName[0] & kNameThreadLocalBit) {
    stand[0] |= kNameThreadLocalBit;
    SetThreadLocalValue(stand, copy);
  } else {
    DagOp(stand, 1) = copy;
  }
  DAG indexList = new2(DagTypeBits(LIST), SimplifiedIndices(indices, state));
  DAG args;
  if (value == nullptr) {
    args = new3(DagTypeBits(EXPSEQ), indexList, stand);
  } else {
    DAG v = IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value);
    args = new4(DagTypeBits(EXPSEQ), indexList, stand, new2(DagTypeBits(LIST), v));
  }
  DAG result = CallLibraryProc(DagText(f), nullptr, "index/", args, "index");
  IndexingProcedureCalledFlag(state) = 1;
  InvalidateMemoCache(&state->memo[kMemoSubs]);
  if (name == nullptr || IsType(name, TABLE)) return result;
  DAG swap = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), stand, name));
  return SubstituteWalk(swap, 1, result, state);
}

}  // namespace

DAG ApplyIndexingFunction(DAG indices, DAG name, DAG table, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  MarkerOrCreate();
  IndexingProcedureCalledFlag(state) = 0;
  DAG fns = DagOp(table, 1);
  if (fns == nullptr || fns == EmptyExpseq) return AccessTableEntry(indices, name, table, value);
  DAG first = IsType(fns, EXPSEQ) ? DagOp(fns, 1) : fns;
  DAG rest = EmptyExpseq;
  if (IsType(fns, EXPSEQ) && DagLength(fns) > 2)
    rest = DagLength(fns) == 3 ? DagOp(fns, 2) : NewDagFromWords(fns, 2, DagLength(fns) - 2);
  if (IsType(first, EQUATION)) {  // sparse = v
    if (value != nullptr) return Continue(indices, name, table, rest, value);
    DAG found = Continue(indices, name, table, rest, nullptr);
    if (found != NoEntry()) return found;
    if (IsArray(table) && !AllIntegers(indices)) return NoEntry();
    return SparseDefault(table);
  }
  const char *f = IsType(first, NAME) ? DagText(first) : "";
  if (std::strcmp(f, "antisymmetric") == 0) return SymmetricAccess(true, indices, name, table, rest, value, state);
  if (std::strcmp(f, "symmetric") == 0) return SymmetricAccess(false, indices, name, table, rest, value, state);
  if (std::strcmp(f, "diagonal") == 0) {
    if (AllSameIndex(indices)) return Continue(indices, name, table, rest, value);
    if (value != nullptr) KernelException(kMsgDiagonalOff);
    return AllIntegers(indices) ? Zero() : NoEntry();
  }
  if (std::strcmp(f, "identity") == 0) {
    if (value != nullptr) KernelException(kMsgIdentity);
    AccessTableEntry(indices, name, table, nullptr);
    if (!AllIntegers(indices)) return NoEntry();
    bool same = true;
    for (Word i = 2; i <= IndexCount(indices); i++)
      same &= CompareIntegerValues(IndexAt(indices, i), IndexAt(indices, 1)) == 0;
    return same ? ImmediateInt(1) : Zero();
  }
  if (std::strcmp(f, "sparse") == 0) {
    DAG found = Continue(indices, name, table, rest, value);
    if (value != nullptr || found != NoEntry()) return found;
    if (!IsArray(table)) return Zero();
    return AllIntegers(indices) ? Zero() : NoEntry();
  }
  return LibraryIndexingFunction(first, indices, name, table, rest, value, state);
}

DAG StoreThroughIndexingFunction(DAG indices, DAG name, DAG table) {
  return ApplyIndexingFunction(indices, name, table, MarkerOrCreate());
}

DAG AccessTableEntry(DAG indices, DAG name, DAG table, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  (void)name;
  if (IsArray(table)) {
    DAG bounds = DagOp(table, 2);
    Word declared = IndexCount(bounds), used = IndexCount(indices);
    if (declared != used) KernelException(kMsgIndexCount, Newint((int64_t)declared), Newint((int64_t)used));
    bool symbolic = false;
    for (Word i = 1; i <= used; i++) {
      DAG x = IndexAt(indices, i);
      if (!IsConstantExpr(x)) {
        symbolic = true;
        continue;
      }
      if (!IsInteger(x)) KernelException(kMsgNonIntegerIndex, Newint((int64_t)i));
      DAG range = IndexAt(bounds, i);
      // The index and the bound go into the message as their texts.
      if (CompareIntegerValues(x, DagOp(range, 1)) < 0)
        KernelException(kMsgBelowBound, Newint((int64_t)i), ConvertExprToString(x),
                        ConvertExprToString(DagOp(range, 1)));
      if (CompareIntegerValues(x, DagOp(range, 2)) > 0)
        KernelException(kMsgAboveBound, Newint((int64_t)i), ConvertExprToString(x),
                        ConvertExprToString(DagOp(range, 2)));
    }
    if (symbolic) {
      if (value == nullptr) return NoEntry();
      KernelException(kMsgUnevaluatedIndex);
    }
  }
  DAG key = IndexCount(indices) == 1 ? Simplify(IndexAt(indices, 1), 1, state) : SimplifiedIndices(indices, state);
  DAG entries = DagOp(table, 3);
  // A store may grow a bucket or hand the table over, which can run out of
  // memory: the region gives the lock back on that way out too.
  AddressLockRegion lock(entries, state);
  DAG result;
  if (IsDelete(value)) {
    TableDelete(entries, (Word)key);
    result = Zero();
  } else if (value != nullptr) {
    switch (TableKindOf(entries)) {
      case kClassicTable: HashReplace((Word)key, (Word)value, entries); break;
      case kDynHashTable: DynHashInsertUnique(entries, (Word)key, (Word)value); break;
      default: CacheInsert(entries, (Word)key, (Word)value); break;
    }
    result = value;
  } else {
    Word *pair = TableSearch(entries, (Word)key);
    result = Found(pair) ? (DAG)pair[1] : NoEntry();
  }
  return result;
}

DAG StripTableRefs(DAG x) {
  while (IsType(x, TABLEREF)) x = DagOp(x, 1);
  return x;
}

// A name, indexed name or module member may stand for a table (arguments
// reach a builtin by last-name evaluation). A name without a value, or whose
// value is a procedure or a function call, is the container itself.
DAG TableBehindName(DAG e, _ThreadLocalData *state) {
  if (!IsType(e, NAME) && !IsType(e, TABLEREF) && !IsType(e, MEMBER)) return e;
  if (IsType(e, NAME)) {
    DAG value = GetNameValue(e);
    if (value == nullptr || value == e || IsType(value, PROC) || IsType(value, FUNCTION)) return e;
  }
  // Evaluated with a last-name slot, so that an indexed name or member whose
  // entry is a table gives the table and not the name again.
  DAG last = nullptr;
  DAG v = eval(e, &last, state);
  if (IsType(v, NAME))
    if (DAG t = GetTableOfName(v)) v = t;
  return IsType(v, TABLE) ? v : e;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

namespace {

bool IsBuiltinIndexingName(DAG x) {
  static const char *const kNames[] = {"antisymmetric", "diagonal", "identity", "symmetric", "sparse"};
  for (const char *t : kNames)
    if (x == Name(t)) return true;
  return false;
}

bool HasIndexRoutine(DAG name) { return HasLibraryRoutine("index/", DagText(name)); }

DAG NewHashTableOfKind(DAG like) {
  switch (TableKindOf(like)) {
    case kClassicTable: return CopyHashTable(like);
    default: return TableCopy(like);
  }
}

// Bounds from the nesting of lists: 1..count for the list and then for its
// first element while that is a non-empty list.
DAG BoundsFromList(DAG list) {
  DAG bounds = NewExpseq(0);
  DAG level = list;
  while (IsType(level, LIST)) {
    Word n = DagLength(DagOp(level, 1)) - 1;
    bounds = Append2(bounds, new3(DagTypeBits(RANGE), ImmediateInt(1), Newint((int64_t)n)));
    if (n == 0) break;
    level = DagOp(DagOp(level, 1), 1);
  }
  return bounds;
}

bool AllEquations(DAG container) {
  DAG s = DagOp(container, 1);
  for (Word i = 1; i < DagLength(s); i++)
    if (!IsType(DagOp(s, i), EQUATION)) return false;
  return true;
}

}  // namespace

DAG NewTableOrArray(int arrayFlag, DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  MarkerOrCreate();
  DAG functions = NewExpseq(0), bounds = NewExpseq(0), init = nullptr;
  for (Word i = 1; i <= ArgCount(args); i++) {
    DAG a = Arg(args, i);
    if (IsImmediate(a)) KernelException(kMsgInvalidParameters);
    switch (HeaderType(a[0])) {
      case NAME:
        if (init == nullptr && !IsBuiltinIndexingName(a) && !HasIndexRoutine(a)) {
          DAG value = TableBehindName(a, state);
          if (IsType(value, TABLE)) {
            init = value;
            break;
          }
        }
        functions = Append2(functions, a);
        break;
      case EQUATION:
        if (DagOp(a, 1) != Name("sparse")) KernelException(kMsgInvalidParameters);
        functions = Append2(functions, a);
        break;
      case RANGE: {
        DAG lo = DagOp(a, 1), hi = DagOp(a, 2);
        if (!IsInteger(lo) || !IsInteger(hi)) KernelException(kMsgNonIntegerRanges);
        if (CompareIntegerValues(lo, AddIntegers(hi, ImmediateInt(1))) > 0) KernelException(kMsgLowerAboveUpper);
        bounds = Append2(bounds, a);
        break;
      }
      case LIST: case SET: case TABLE:
        if (init != nullptr) KernelException(kMsgMultipleInit);
        init = a;
        break;
      case TABLEREF: {
        if (init != nullptr) KernelException(kMsgMultipleInit);
        DAG value = TableBehindName(a, state);
        if (!IsType(value, TABLE)) KernelException(kMsgInvalidParameters);
        init = value;
        break;
      }
      default:
        KernelException(kMsgInvalidParameters);
    }
  }
  bool haveBounds = DagLength(bounds) > 1;
  if (!arrayFlag && haveBounds) KernelException(kMsgRangesForTable);
  if (IsType(init, TABLE)) {
    DAG entries = DagOp(init, 3);
    if (TableKindOf(entries) == kCacheTable) KernelException(kMsgCacheInit);
    if (arrayFlag) {
      if (haveBounds && Simplify(bounds, 1, state) != DagOp(init, 2)) KernelException(kMsgInitializerSize);
      if (!IsType(DagOp(init, 2), EXPSEQ)) KernelException(kMsgArrayFromTable);
    }
    if (DagLength(functions) > 1) KernelException(kMsgFunctionsWithInit);
    DAG copy = ShallowCopyDag(init);
    copy[0] |= init[0] & kNoExtraEvalBit;  // a copy's entries come back as stored too
    DagOp(copy, 3) = NewHashTableOfKind(entries);
    if (!arrayFlag) DagOp(copy, 2) = Name("false");
    return copy;
  }
  DAG boundsWord;
  if (!arrayFlag) {
    boundsWord = Name("false");
  } else {
    if (!haveBounds) {
      if (!IsType(init, LIST)) KernelException(kMsgNeedsRanges);
      bounds = BoundsFromList(init);
    }
    boundsWord = Simplify(bounds, 1, state);
  }
  DAG fns = Simplify(functions, 1, state);
  if (IsType(fns, EXPSEQ) && DagLength(fns) == 2) fns = DagOp(fns, 1);
  DAG table = new4(DagTypeBits(TABLE), fns, boundsWord, newhashtab(kNewTableBuckets));
  if (init == nullptr) return table;
  if (AllEquations(init)) {
    DAG s = DagOp(init, 1);
    for (Word i = 1; i < DagLength(s); i++) {
      DAG eq = DagOp(s, i);
      DAG lhs = DagOp(eq, 1);
      ApplyIndexingFunction(IsType(lhs, EXPSEQ) ? lhs : new2(DagTypeBits(EXPSEQ), lhs), table, table, DagOp(eq, 2));
    }
    return table;
  }
  CallLibraryProc("FillInitVals", nullptr, "index/", new3(DagTypeBits(EXPSEQ), table, init), "table");
  return table;
}

namespace {

// table(%id = n) with an integer n: the table registered as _mtable[n], else
// that indexed name unevaluated. Null when the arguments are not this form.
DAG RegisteredTable(DAG args, _ThreadLocalData *state) {
  if (ArgCount(args) != 1 || !IsType(Arg(args, 1), EQUATION)) return nullptr;
  DAG eq = Arg(args, 1);
  if (!IsNameText(DagOp(eq, 1), "%id") || !IsInteger(DagOp(eq, 2))) return nullptr;
  DAG ref = Simplify(new3(DagTypeBits(TABLEREF), Name("_mtable"), new2(DagTypeBits(EXPSEQ), DagOp(eq, 2))), 1, state);
  // Evaluated with a last-name slot: an entry that is a table comes back as
  // the table itself, not as the name that holds it.
  DAG last = nullptr;
  DAG value = eval(ref, &last, state);
  return IsType(value, TABLE) ? value : ref;
}

}  // namespace

// table(...), table(%id = n), and table[weak], table[weak_key],
// table[weak_value] and table[no_extra_eval], which mark the new table.
DAG TableBuiltin(DAG args, DAG head) {
  _ThreadLocalData *state = CurrentThreadState();
  if (DAG registered = RegisteredTable(args, state)) return registered;
  DAG table = NewTableOrArray(0, args);
  if (!IsType(head, TABLEREF) || SeqCount(DagOp(head, 2)) != 1) return table;
  DAG option = SeqAt(DagOp(head, 2), 1);
  if (!IsType(option, NAME)) return table;
  DAG entries = DagOp(table, 3);
  const char *text = DagText(option);
  if (std::strcmp(text, "weak") == 0 || std::strcmp(text, "weak_key") == 0 || std::strcmp(text, "weak_value") == 0) {
    Word rule = text[4] == 0 ? 3 : text[5] == 'k' ? 1 : 2;
    entries[0] = (entries[0] & ~kWeakRuleMask) | (rule << kWeakRuleShift);
  } else if (std::strcmp(text, "no_extra_eval") == 0) {
    // No weak rule: the collector has nothing to decide for this table, and
    // listed with rule 0 its pairs with immediate values would be dropped.
    table[0] |= kNoExtraEvalBit;
    return table;
  } else {
    KernelException(kMsgUnrecognisedTableOption, option);
  }
  AddToRememberList(entries);
  return table;
}

// ---------------------------------------------------------------------------
// Assignment to an indexed name
// ---------------------------------------------------------------------------

namespace {

DAG NewtableProcedure(_ThreadLocalData *state) {
  DAG p = CurrentEnvironmentWord(kIndexNewtableSlot, state);
  return (p == nullptr || p == EmptyExpseq) ? nullptr : p;
}

DAG CallNewtable(DAG procedure, DAG indices, DAG lhs, DAG value, _ThreadLocalData *state) {
  if (!IsType(procedure, PROC)) KernelException(kMsgNewtable);
  DAG v = IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value);
  DAG indexList = new2(DagTypeBits(LIST), IsType(indices, EXPSEQ) ? indices : new2(DagTypeBits(EXPSEQ), indices));
  DAG args = Simplify(new4(DagTypeBits(EXPSEQ), indexList, lhs, new2(DagTypeBits(LIST), v)), 1, state);
  return InvokeProcedure(procedure, args, Name("index/newtable"), 1, state);
}

}  // namespace

DAG AssignTableReference(DAG indices, DAG lhs, DAG current, DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  for (;;) {
    if (IsType(current, NAME)) {
      DAG v = EvalName(current, true, nullptr, state);
      if (IsType(v, NAME)) {
        if (DAG t = GetTableOfName(v)) v = t;
      }
      if (IsType(v, TABLE)) return ApplyIndexingFunction(indices, lhs, v, value);
      break;
    }
    if (IsType(current, MEMBER)) {
      current = eval(current, nullptr, state);
      continue;
    }
    break;
  }
  if (IsType(current, TABLE)) return ApplyIndexingFunction(indices, lhs, current, value);
  if (IsType(current, RTABLE)) {
    if (value != nullptr) {
      AssignRtableRange(current, indices, value);
      return value;
    }
    return IndexRtable(current, indices);
  }
  DAG newtable = NewtableProcedure(state);
  if (IsType(current, LIST) || IsType(current, SET) || IsType(current, EXPSEQ)) {
    if (newtable != nullptr) return CallNewtable(newtable, indices, lhs, value, state);
    if (IsType(current, LIST)) KernelException(kMsgAssignList);
    if (IsType(current, SET)) KernelException(kMsgAssignSet);
    DAG ref = new3(DagTypeBits(TABLEREF), current, IsType(indices, EXPSEQ) ? indices : new2(DagTypeBits(EXPSEQ), indices));
    KernelException(kMsgAssignExpseq, new3(DagTypeBits(ASSIGN), ref, value));
  }
  if (newtable != nullptr) return CallNewtable(newtable, indices, lhs, value, state);
  if (!IsType(lhs, NAME) && !IsType(lhs, TABLEREF) && !IsType(lhs, FUNCTION) && !IsType(lhs, MEMBER))
    KernelException(kMsgInvalidTableReferenceLhs);
  DAG table = NewTableOrArray(0, EmptyExpseq);
  AssignFromKernel(lhs, table, state);
  return ApplyIndexingFunction(indices, lhs, table, value);
}
