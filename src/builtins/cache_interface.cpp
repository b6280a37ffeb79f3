// CacheInterface(id, ...): the kernel side of the language's package of cache
// tables. Id 1 makes a TABLE over a new Cache; ids 2-5 add and remove
// permanent and temporary entries of a cache table or of a procedure's
// remember table; ids 6-9 list the values and keys of its entries; id 10
// makes a TABLE's hash table a procedure's remember table.
#include "builtins/builtin_cases.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "parse/parse.h"

namespace {

const char kMsgIdRequired[] = "cache function id required";
const char kMsgIdNotPositive[] = "cache function id must be a positive integer";
const char kMsgIdTooLarge[] = "integer too large for cache function id";
const char kMsgUnknownFunction[] = "unknown cache function";
const char kMsgSizeTooLarge[] = "integer too large for cache size";
const char kMsgInitializerNotCache[] = "initializer table must be of type cache";
const char kMsgIntegerOrCacheExpected[] = "positive integer or cache expected";
const char kMsgAtMostOneArgument[] = "at most one argument expected";
const char kMsgTargetExpected[] = "cache or procedure with option cache expected";
const char kMsgTargetAndListExpected[] = "cache or procedure and argument list expected";
const char kMsgTargetAndList[] = "cache or procedure and argument list";
const char kMsgUnexpectedArguments[] = "unexpected arguments";
const char kMsgListExpected[] = "arguments in list form expected";
const char kMsgTableNotCache[] = "table must be of type cache";
const char kMsgHasRemember[] = "procedure should not have option remember";
const char kMsgHasSystem[] = "procedure should not have option system";
const char kMsgAssignCount[] = "incorrect number of arguments to AssignRememberTable";
const char kMsgFirstNotTable[] = "first argument must be a table";
const char kMsgSecondNotProcedure[] = "second argument must be a procedure";

constexpr int64_t kDefaultRows = 128;

enum CacheFunction : int64_t {
  kNewCacheTable = 1, kAddPermanent, kRemovePermanent, kAddTemporary, kRemoveTemporary,
  kTemporaryValues, kTemporaryKeys, kPermanentValues, kPermanentKeys, kAssignRememberTable,
};

bool IsNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG); }

// The machine value of an integer; false when it does not fit a word.
bool WordValue(DAG x, int64_t *out) {
  if (IsImmediate(x)) {
    *out = ImmediateValue(x);
    return true;
  }
  int fits = 0;
  *out = IntegerWordValue(x, &fits);
  return fits != 0;
}

// Full evaluation: a name is followed to its value, a table or procedure
// included (the arguments arrive with last-name evaluation).
DAG FullyEvaluated(DAG x, _ThreadLocalData *state) {
  DAG slot = nullptr;
  return eval(x, &slot, state);
}

bool IsCache(DAG hashTable) { return IsType(hashTable, HASHTAB) && TableKindOf(hashTable) == kCacheTable; }

// A module stands for its ModuleApply member when it has one.
DAG ModuleApplyOf(DAG module) {
  DAG applyName = naminstall("ModuleApply");
  DAG member = GetRecordMember(module, applyName);
  if (member == nullptr) member = LookupModuleMember(module, applyName);
  if (member == nullptr) return module;
  if (!IsType(member, NAME)) return member;
  DAG value = NameValue(member);
  return value != nullptr ? value : member;
}

// The size n of the procedure's first option written as cache(n), checked to
// fit a word; false when it has none.
bool CacheOptionSize(DAG procedure, int64_t *rows) {
  DAG options = DagOp(procedure, 3);
  if (!IsType(options, EXPSEQ)) return false;
  bool found = false;
  for (Word i = 2; i < DagLength(options); i++) {
    DAG e = DagOp(options, i);
    if (!IsType(e, FUNCTION) || !IsType(DagOp(e, 1), NAME) || __builtin_strcmp(DagText(DagOp(e, 1)), "cache") != 0)
      continue;
    DAG args = DagLength(e) > 2 ? DagOp(e, 2) : EmptyExpseq;
    DAG n = IsType(args, EXPSEQ) ? (DagLength(args) == 2 ? DagOp(args, 1) : nullptr) : args;
    if (n == nullptr || !IsInteger(n)) continue;
    int64_t v;
    if (!WordValue(n, &v)) KernelException(kMsgSizeTooLarge);
    if (!found) *rows = v;
    found = true;
  }
  return found;
}

// The Cache an entry operation works on: a TABLE's hash table, or a
// procedure's remember table (null when it has none yet). With create, a
// procedure without one gets a new Cache of n rows for option cache(n),
// of 128 otherwise.
DAG ResolveTarget(DAG argument, bool create, _ThreadLocalData *state) {
  DAG x = FullyEvaluated(argument, state);
  if (IsType(x, MODULE)) x = ModuleApplyOf(x);
  if (IsType(x, TABLE)) {
    DAG h = DagOp(x, 3);
    if (!IsCache(h)) KernelException(kMsgTableNotCache);
    return h;
  }
  if (!IsType(x, PROC)) KernelException(kMsgTargetExpected);
  Word word = ProcedureOptionWord(DagOp(x, 3));
  if (word & kOptionRemember) KernelException(kMsgHasRemember);
  if (word & kOptionSystem) KernelException(kMsgHasSystem);
  int64_t rows = kDefaultRows;
  CacheOptionSize(x, &rows);
  DAG table = GetRememberTable(x);
  if (table == EmptyExpseq || table == nullptr) {
    if (!create) return nullptr;
    DAG cache = CacheNew(rows, 0);
    SetRememberTable(x, cache);
    return cache;
  }
  if (!IsCache(table)) KernelException(kMsgTableNotCache);
  return table;
}

// The key of the LIST argument: its elements as a sequence, one element alone.
DAG EntryKey(DAG list, _ThreadLocalData *state) {
  return UnwrapSingleton(Simplify(DagOp(list, 1), 1, state));
}

// The value of an added entry: the arguments from position first on.
DAG EntryValue(DAG args, Word first, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (first > n) return EmptyExpseq;
  if (first == n) return Arg(args, first);
  DAG s = NewExpseq(n - first + 1);
  for (Word i = first; i <= n; i++) DagOp(s, i - first + 1) = Arg(args, i);
  return Simplify(s, 1, state);
}

DAG NewCacheTable(DAG args, _ThreadLocalData *state) {
  Word n = DagLength(args);  // the arguments and the id
  if (n > 3) KernelException(kMsgAtMostOneArgument);
  DAG cache;
  if (n == 2) {
    cache = CacheNew(kDefaultRows, 0);
  } else {
    DAG x = FullyEvaluated(Arg(args, 2), state);
    if (IsInteger(x) && !IsNegativeInteger(x)) {
      int64_t size;
      if (!WordValue(x, &size)) KernelException(kMsgSizeTooLarge);
      cache = CacheNew(size / 4 + (size % 4 != 0 ? 1 : 0), 0);
    } else if (IsType(x, TABLE)) {
      if (!IsCache(DagOp(x, 3))) KernelException(kMsgInitializerNotCache);
      cache = CacheCopy(DagOp(x, 3));
    } else {
      KernelException(kMsgIntegerOrCacheExpected);
    }
  }
  return new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), cache);
}

DAG ChangeEntry(int64_t id, DAG args, _ThreadLocalData *state) {
  Word n = DagLength(args);
  bool adding = id == kAddPermanent || id == kAddTemporary;
  if (n < 4) KernelException(adding ? kMsgTargetAndListExpected : kMsgTargetAndList);
  if (!adding && n > 4) KernelException(kMsgUnexpectedArguments);
  DAG cache = ResolveTarget(Arg(args, 2), adding, state);
  DAG list = Arg(args, 3);
  if (!IsType(list, LIST)) KernelException(kMsgListExpected);
  if (cache == nullptr) return EmptyExpseq;
  DAG key = EntryKey(list, state);
  switch (id) {
    case kAddPermanent: CacheInsertPermanent(cache, (Word)key, (Word)EntryValue(args, 4, state)); break;
    case kAddTemporary: CacheInsert(cache, (Word)key, (Word)EntryValue(args, 4, state)); break;
    case kRemovePermanent: CacheRemovePermanent(cache, (Word)key); break;
    default: CacheDelete(cache, (Word)key); break;
  }
  return EmptyExpseq;
}

// A LIST of the elements of x when it is a sequence, else of x alone.
DAG AsList(DAG x) { return new2(DagTypeBits(LIST), IsType(x, EXPSEQ) ? x : new2(DagTypeBits(EXPSEQ), x)); }

DAG ListEntries(int64_t id, DAG args, _ThreadLocalData *state) {
  Word n = DagLength(args);
  if (n == 2) KernelException(kMsgTargetExpected);
  if (n > 3) KernelException(kMsgUnexpectedArguments);
  DAG cache = ResolveTarget(Arg(args, 2), false, state);
  if (cache == nullptr) return EmptyExpseq;
  bool permanent = id == kPermanentValues || id == kPermanentKeys;
  bool values = id == kTemporaryValues || id == kPermanentValues;
  // Equations key = value, rows in order; no collection runs until they are
  // all read, so none of them can clear the temporary pairs in between.
  SuspendCollections suspended(state);
  // A search by another thread moves pairs: the pairs are read under the
  // table's lock, as every access to a shared Cache is.
  AddressLockRegion lock(cache, state);
  DAG entries = permanent ? CachePermanentEntries(cache) : CacheTemporaryEntries(cache);
  lock.Release();
  Word count = DagLength(entries) - 1;
  DAG s = NewExpseq(count);
  for (Word i = 1; i <= count; i++) DagOp(s, i) = AsList(DagOp(DagOp(entries, i), values ? 2 : 1));
  return Simplify(s, 1, state);
}

DAG AssignRememberTable(DAG args, _ThreadLocalData *state) {
  if (DagLength(args) != 4) KernelException(kMsgAssignCount);
  DAG table = FullyEvaluated(Arg(args, 2), state);
  if (!IsType(table, TABLE)) KernelException(kMsgFirstNotTable);
  DAG procedure = FullyEvaluated(Arg(args, 3), state);
  if (!IsType(procedure, PROC)) KernelException(kMsgSecondNotProcedure);
  SetRememberTable(procedure, DagOp(table, 3));
  return EmptyExpseq;
}

}  // namespace

DAG CacheInterfaceBuiltin(DAG args, _ThreadLocalData *state) {
  if (ArgCount(args) == 0) KernelException(kMsgIdRequired);
  DAG idArgument = Arg(args, 1);
  if (!IsInteger(idArgument) || IsNegativeInteger(idArgument)) KernelException(kMsgIdNotPositive);
  int64_t id;
  if (!WordValue(idArgument, &id)) KernelException(kMsgIdTooLarge);
  switch (id) {
    case kNewCacheTable:
      return NewCacheTable(args, state);
    case kAddPermanent: case kRemovePermanent: case kAddTemporary: case kRemoveTemporary:
      return ChangeEntry(id, args, state);
    case kTemporaryValues: case kTemporaryKeys: case kPermanentValues: case kPermanentKeys:
      return ListEntries(id, args, state);
    case kAssignRememberTable:
      return AssignRememberTable(args, state);
    default:
      KernelException(kMsgUnknownFunction);
  }
}
