// map, map2, select, remove and selectremove: the options written as the
// called name's index, the argument layout (function, before-arguments, the
// expression, after-arguments), object overrides, selection vectors, the
// flatten option on tables, and the hand-over to the walkers. The threads
// package's task-size entry comes in here too, with flag 4.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/map_walkers.h"
#include "parse/parse.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/element_walkers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"

namespace {

const char kMsgInvalidOption[] = "invalid input: %1 is not a valid option for %2";
const char kMsgBadPosition[] = "invalid input: %1 index must be a positive integer, but received %2";
const char kMsgOptionConflict[] = "invalid input: %1 and %2 options cannot be used together in %3";
const char kMsgObjectPosition[] = "%1[%2] is not supported for objects";
const char kMsgFlattenScanConflict[] = "invalid input: %1 and %2 options cannot be used together in %3 from %4";

// Entry flags.
constexpr unsigned kPresetInplace = 1, kPresetEvalhf = 2, kTaskSizeEntry = 4;

struct Call {
  DAG procname;  // as called (map, or map[options])
  DAG builtin;   // the base name for messages
  int code;
  MapOptions options;
  bool flatten = false;
  DAG k = nullptr;  // the position option, null for the default
};

bool TextIs(DAG x, const char *text) {
  return (IsType(x, NAME) || IsType(x, STRING)) && __builtin_strcmp(DagText(x), text) == 0;
}
// The pre-installed name, or a NAME of that text not yet simplified.
bool IsOptionName(DAG x, DAG installed) { return x == installed || (IsType(x, NAME) && !IsSimplified(x) && TextIs(x, DagText(installed))); }
bool IsInteger(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

[[noreturn]] void InvalidOption(DAG option, const Call &c) { KernelException(kMsgInvalidOption, option, c.builtin); }

void ReadOptions(Call &c, unsigned flags) {
  const MapNames &n = MapFamilyNames();
  DAG name = c.procname;
  while (IsType(name, TABLEREF)) name = DagOp(name, 1);
  c.builtin = IsType(name, NAME) ? name : BuiltinCodeToName(c.code);
  if (!IsType(c.procname, TABLEREF)) return;
  DAG index = DagOp(c.procname, 2);
  bool selecting = c.code == kSelectCode || c.code == kRemoveCode || c.code == kSelectRemoveCode;
  for (Word i = 1; i < DagLength(index); i++) {
    DAG o = DagOp(index, i);
    if (IsOptionName(o, n.evalhf)) {
      c.options.evalhf = 1;
    } else if (IsOptionName(o, n.indices)) {
      c.options.indices = 1;
    } else if (IsType(o, NAME) && TextIs(o, "inplace")) {
      c.options.inplace = 1;
    } else if (IsType(o, NAME) && TextIs(o, "flatten") && selecting) {
      c.flatten = true;
    } else if (IsType(o, EQUATION)) {
      DAG left = DagOp(o, 1), right = DagOp(o, 2);
      if (TextIs(left, "fold")) {
        if (!IsType(right, EXPSEQ) || DagLength(right) != 3) InvalidOption(o, c);
        c.options.foldFunction = DagOp(right, 1);
        c.options.foldInitial = DagOp(right, 2);
      } else if (TextIs(left, "reduce")) {
        c.options.foldFunction = right;
        c.options.foldInitial = nullptr;
      } else if (TextIs(left, "scan")) {
        c.options.scanFunction = right;
        c.options.foldInitial = nullptr;
      } else if (TextIs(left, "tasksize") && (flags & kTaskSizeEntry)) {
        // The entry has read the size already.
      } else {
        InvalidOption(o, c);
      }
    } else if (IsInteger(o) && c.k == nullptr && c.code != kMap2Code) {
      if (IsType(o, INTNEG) || (IsImmediate(o) && ImmediateValue(o) < 1)) KernelException(kMsgBadPosition, c.builtin, o);
      if (o != ImmediateInt(1)) c.k = o;
    } else {
      InvalidOption(o, c);
    }
  }
  if (c.options.foldFunction != nullptr && (c.flatten || c.options.inplace || c.options.scanFunction != nullptr)) {
    DAG first = c.flatten ? n.flatten : c.options.inplace ? n.inplace : n.scan;
    DAG second = c.options.foldInitial != nullptr ? n.fold : n.reduce;
    KernelException(kMsgOptionConflict, first, second, c.builtin);
  }
}

// The identity operator: one parameter whose name has the empty text, the
// options operator and arrow, the parameter as body.
DAG IdentityOperator(_ThreadLocalData *state) {
  static DAG identity = nullptr;
  KOVRA_STATIC_ROOT(identity);
  if (identity != nullptr) return identity;
  DAG proc = Simplify(ParseString("x -> x", 1, nullptr, 0), 1, state);
  DAG copy = CopyForChange(proc);
  DagOp(copy, 1) = Simplify(new2(DagTypeBits(EXPSEQ), naminstall("")), 1, state);
  identity = Simplify(copy, 1, state);
  return identity;
}

DAG Range(DAG args, Word from, Word to) {
  if (to < from) return EmptyExpseq;
  if (to == from) return Arg(args, from);
  DAG s = NewExpseq(to - from + 1);
  for (Word i = from; i <= to; i++) DagOp(s, i - from + 1) = Arg(args, i);
  return s;
}

// select and remove finish a power here: an empty base is undefined, an empty
// exponent leaves the base.
DAG FinishSelectedPower(DAG r) {
  if (!IsType(r, POWER)) return r;
  if (DagOp(r, 1) == EmptyExpseq) return MapFamilyNames().undefined;
  if (DagOp(r, 2) == EmptyExpseq) return DagOp(r, 1);
  return r;
}

// The flatten option on a table: new tables without the keys of the other side.
DAG FlattenTable(const Call &c, DAG predicate, DAG e, DAG after, DAG before, _ThreadLocalData *state) {
  MapOptions options = c.options;
  TableCollection collect{predicate, after, before, c.code, true, false, &options};
  DAG out1 = nullptr, out2 = nullptr;
  int64_t count1 = 0, count2 = 0;
  bool both = c.code == kSelectRemoveCode;
  DAG *first = c.code == kRemoveCode ? nullptr : &out1;
  DAG *second = c.code == kSelectCode ? nullptr : &out2;
  if (options.scanFunction != nullptr)
    CollectTableEntriesScan(collect, DagOp(e, 3), first, second, &count1, &count2, state);
  else
    CollectTableEntries(collect, DagOp(e, 3), first, second, &count1, &count2, state);
  DAG kept = c.code == kRemoveCode ? out2 : out1;
  DAG result = options.inplace ? e : CopyForChange(e);
  DagOp(result, 3) = kept;
  if (!both) return result;
  DAG rejected = CopyForChange(e);
  DagOp(rejected, 3) = out2;
  return new3(DagTypeBits(EXPSEQ), result, rejected);
}


// ---- The flatten option on an rtable ----

// One side of a flattened rtable: a one-dimensional result and how many
// elements went into it; with zeros it receives the unstored zeros and is
// written through its index vectors.
struct FlatSide {
  DAG result = nullptr;
  int64_t count = 0;
  bool zeros = false;
};

struct FlatCollector {
  FlatSide *sides[2];  // the second null unless selectremove
  DAG predicate, after, before;
  int code;
  int64_t elementSize;
  int64_t visited;
  _ThreadLocalData *state;
};

void StoreFlat(FlatSide *side, const void *bytes, int64_t size) {
  char *data = static_cast<char *>(RtableData(side->result));
  int64_t i = side->count++;
  if (side->zeros) {
    int64_t capacity = RtableStorageSize(side->result);
    reinterpret_cast<int64_t *>(data)[i] = i + 1;
    memcpy(data + 8 * capacity + i * size, bytes, (size_t)size);
  } else {
    memcpy(data + i * size, bytes, (size_t)size);
  }
}

// The side an element goes to (0 the first, 1 the second), or -1: nowhere.
int FlatSideOf(const FlatCollector *c, DAG value) {
  bool pass = TestPredicate(value, c->predicate, c->after, c->before, c->code, c->state) != 0;
  if (c->code == kSelectCode) return pass ? 0 : -1;
  if (c->code == kRemoveCode) return pass ? -1 : 0;
  return pass ? 0 : 1;
}

void CollectFlat(FlatCollector *c, DAG value, const void *bytes) {
  c->visited++;
  int side = FlatSideOf(c, value);
  if (side >= 0) StoreFlat(c->sides[side], bytes, c->elementSize);
}

int64_t CollectFlatBytes(void *data, DAG value, void *element) {
  CollectFlat(static_cast<FlatCollector *>(data), value, element);
  return 1;
}

int64_t CollectFlatValue(void *data, DAG value) {
  CollectFlat(static_cast<FlatCollector *>(data), value, &value);
  return 1;
}

// A result of one dimension 1..J with R's subtype when R has one dimension,
// R's datatype when it has no indexing functions, sparse or rectangular.
DAG NewFlatResult(DAG R, int64_t J, bool sparse) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 1;
  s.storageParam1 = J;
  s.storageParam2 = 0;
  if (RtableNumDims(R) == 1) s.subtype = RtableSubtypeCodeOf(R);
  if (!RtableHasIndexingFunctions(R)) {
    s.datatypeCode = RtableDatatypeCodeOf(R);
    s.datatypeExpr = RtableDatatypeExpr(R);
  }
  s.storage = RTABLE_RECT;
  if (sparse) {
    // Index vectors are written for a NAG-sparse source's elements: a
    // datatype that storage code 0 would hash keeps them with code 12.
    bool hashedType = s.datatypeCode == RTABLE_DAG && !IsSfloatName(s.datatypeExpr);
    s.storage = hashedType && !RtableIsHashedSparse(R) ? RTABLE_SPARSE_SECOND : RTABLE_SPARSE;
  }
  int64_t bounds[2] = {1, J};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  SetRtableRingLiteralOnly(r, RtableIsLiteralOnly(R));
  return r;
}

// Counts and length of a finished side.
void FinishFlatSide(FlatSide *side, int64_t extent, int64_t visited, int64_t J) {
  DAG r = side->result;
  int64_t length = side->count;
  if (side->zeros) {
    length = extent - (visited - side->count);
    Word L = DagLength(r);
    SetRtableRingWord(r, L - 2, (Word)side->count);
    if (RtableIsNagSparse(r)) SetRtableRingWord(r, L - 3, (Word)side->count);
  } else if (!RtableIsHashedSparse(r)) {
    SetRtableRingCount(r, side->count);
  }
  int64_t bounds[2] = {1, length};
  CopyRtableRingBounds(r, bounds);
  SetRtableRingWord(r, kRtableCapacityWord, (Word)J);
  BuildRtableChain(r, EmptyExpseq);
}

DAG FlattenRtable(const Call &c, DAG predicate, DAG R, DAG after, DAG before, _ThreadLocalData *state) {
  const MapNames &names = MapFamilyNames();
  if (c.options.scanFunction != nullptr)
    KernelException(kMsgFlattenScanConflict, names.flatten, naminstall("scan"), c.builtin, GetRtableSubtypeName(R, 0));
  bool both = c.code == kSelectRemoveCode;
  bool functions = RtableHasIndexingFunctions(R);
  bool sparse = !functions && IsSparseStorageCode(RtableStorageCodeOf(R));
  bool hashed = RtableIsHashedSparse(R);
  int64_t extent = ComputeRtableExtent(R);
  if (extent == -1) KernelException(kMsgRtableResultTooLarge);
  int64_t J = extent;
  int code = RtableDatatypeCodeOf(R);
  if (sparse && (code >= RTABLE_INTEGER8 || IsSfloatName(RtableDatatypeExpr(R)))) J = RtableSparseInUse(R) + 3;
  // Where the unstored zeros go: side 0, side 1, or nowhere (-1).
  int z = -1;
  if (sparse) {
    bool pass = TestPredicate(GetRtableZero(R), predicate, after, before, c.code, state) != 0;
    z = c.code == kSelectCode ? (pass ? 0 : -1) : c.code == kRemoveCode ? (pass ? -1 : 0) : (pass ? 0 : 1);
  }
  FlatSide sides[2];
  for (int k = 0; k < (both ? 2 : 1); k++) {
    sides[k].zeros = z == k && !hashed;
    sides[k].result = NewFlatResult(R, J, sparse && (hashed || z == k));
  }
  FlatCollector collector{{&sides[0], both ? &sides[1] : nullptr}, predicate, after, before, c.code,
                          functions ? (int64_t)sizeof(Word) : GetRtableElementSize(code), 0, state};
  if (hashed) {
    MapOptions options = c.options;
    TableCollection collect{predicate, after, before, c.code, false, false, &options};
    DAG out1 = nullptr, out2 = nullptr;
    int64_t count1 = 0, count2 = 0;
    DAG *kept = c.code == kRemoveCode ? nullptr : &out1;
    DAG *rejected = c.code == kSelectCode ? nullptr : &out2;
    DAG table = static_cast<DAG>(RtableData(R));
    if (table != nullptr) CollectTableEntries(collect, table, kept, rejected, &count1, &count2, state);
    DAG first = c.code == kRemoveCode ? out2 : out1;
    sides[0].count = c.code == kRemoveCode ? count2 : count1;
    if (first != nullptr) SetRtableRingData(sides[0].result, first);
    if (both) {
      sides[1].count = count2;
      if (out2 != nullptr) SetRtableRingData(sides[1].result, out2);
    }
    collector.visited = count1 + count2;
    for (int k = 0; k < (both ? 2 : 1); k++) sides[k].zeros = z == k;
  } else if (!functions) {
    TestRtableEntries(R, CollectFlatBytes, &collector);
  } else {
    ForEachRtableEntryOfRing(R, CollectFlatValue, &collector);
  }
  for (int k = 0; k < (both ? 2 : 1); k++) FinishFlatSide(&sides[k], extent, collector.visited, J);
  DAG first = sides[0].result;
  if (c.options.inplace) {
    // R takes the first result's words; the layers it had are dropped.
    Word length = DagLength(first);
    {
      AddressLockRegion lock(R, state);
      if (DagLength(R) > length) ShrinkDag(R, DagLength(R), length);
      for (Word w = 1; w < length; w++) R[w] = first[w];
    }
    BuildRtableChain(R, EmptyExpseq);
    first = R;
  }
  if (!both) return first;
  return new3(DagTypeBits(EXPSEQ), first, sides[1].result);
}

}  // namespace

DAG MapFamilyBuiltin(DAG head, DAG args, int code, unsigned flags, int64_t taskSize, _ThreadLocalData *state) {
  if (head == nullptr) head = BuiltinCodeToName(code);
  Call c{head, nullptr, code, {}};
  if (flags & kPresetInplace) c.options.inplace = 1;
  if (flags & kPresetEvalhf) c.options.evalhf = 1;
  ReadOptions(c, flags);
  bool isMap = code == kMapCode || code == kMap2Code;
  c.options.isMap = isMap ? 1 : 0;
  ElementCallback callback = isMap                  ? MapElementCallback
                             : code == kSelectCode  ? SelectElementCallback
                             : code == kRemoveCode  ? RemoveElementCallback
                                                    : nullptr;
  Word n = ArgCount(args);
  if (code == kMapCode && n == 1 && !IsType(Arg(args, 1), PROC) && GetProcedureOfName(Arg(args, 1)) == nullptr) {
    args = new3(DagTypeBits(EXPSEQ), IdentityOperator(state), Arg(args, 1));
    n = 2;
  }
  // k: e is argument k + 1.
  int64_t k = code == kMap2Code ? 2 : 1;
  if (c.k != nullptr) {
    // A position too large for a machine word can never be reached.
    if (!IsImmediate(c.k))
      KernelException(kMsgArgumentsExpectAtLeast, head, AddNumbers(c.k, ImmediateInt(1), state), Newint(int64_t(n)));
    k = ImmediateValue(c.k);
  }
  if (int64_t(n) < k + 1) RaiseArgumentCountError(head, k + 1, -1, int64_t(n));
  DAG f = Arg(args, 1);
  // Tables are reached through their names, indexed names and members; any
  // other expression is walked as it came.
  DAG e = TableBehindName(Arg(args, Word(k + 1)), state);
  const MapNames &names = MapFamilyNames();
  if (!isMap && IsType(e, MODULE) && IsObject(e)) {
    if (DAG member = LookupModuleMember(e, c.builtin)) {
      if (k != 1) KernelException(kMsgObjectPosition, c.builtin, Newint(k));
      DAG call = NewExpseq(3 + (n - 2));
      DagOp(call, 1) = c.options.inplace ? names.trueName : names.falseName;
      DagOp(call, 2) = f;
      DagOp(call, 3) = e;
      for (Word i = 3; i <= n; i++) DagOp(call, i + 1) = Arg(args, i);
      return CallProcedureSeq(member, Simplify(call, 1, state));
    }
  }
  DAG after = Range(args, Word(k + 2), n);
  DAG before = k == 1 ? EmptyExpseq : Range(args, 2, Word(k));
  if (!isMap && after == EmptyExpseq && before == EmptyExpseq && (IsType(f, LIST) || IsType(f, RTABLE))) {
    // A selection vector: each element takes the next entry's truth value.
    DAG counter = newPrivateName();
    DagOp(counter, 1) = ImmediateInt(1);
    after = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), counter, f));
    f = names.marker;
  }
  if (c.flatten && c.options.indices) KernelException(kMsgOptionConflict, names.flatten, names.indices, c.builtin);
  if (c.flatten && IsType(e, TABLE)) return FlattenTable(c, f, e, after, before, state);
  if (c.flatten && IsType(e, RTABLE)) return FlattenRtable(c, f, e, after, before, state);
  bool parallel = (flags & kTaskSizeEntry) != 0;
  if (code != kSelectRemoveCode) {
    DAG r = MapDispatch(callback, e, f, after, before, &c.options, parallel, taskSize, state);
    return isMap ? r : FinishSelectedPower(r);
  }
  MapOptions *o = &c.options;
  if (o->indices) {
    if (o->foldFunction != nullptr) return SelectRemoveFoldIndices(f, e, after, before, o, state);
    if (o->scanFunction != nullptr) return SelectRemoveScanIndices(f, e, after, before, o, state);
    return SelectRemoveIndices(f, e, after, before, o, state);
  }
  if (o->foldFunction != nullptr) return SelectRemoveFold(f, e, after, before, o, state);
  if (o->scanFunction != nullptr) return SelectRemoveScan(f, e, after, before, o, state);
  return SelectRemoveExpression(f, e, after, before, o, state);
}
