// Tables against std::unordered_map and CPython's dict, in the same run:
// insert and look up 10^6 integer keys and 10^6 expression keys (x + i, keyed
// by the unique simplified node), through the table operations and through
// the language (T[i] := i in a loop, then the sum of T[i]); both sides of the
// classic -> DynHash hand-over of a 256-bucket table (the size `table()`
// makes); and a remembered fib over 1 .. 10^4 against functools.lru_cache.
// Every figure is seconds for the whole loop, the best of three runs on fresh
// tables for the table operations (one run through the language); the ratios
// are kernel / peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "python_peer.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

constexpr int64_t kKeys = 1000000;
// A table made by `table()` has this many buckets; the keys 1, 2, 3, ...
// fill them almost evenly, so it hands over near 256 * 68 keys.
constexpr Word kLanguageTableBuckets = 256;
constexpr int kSmallTableRounds = 60;
constexpr int kRepeats = 3;

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Word Key(int64_t i) { return (Word)ImmediateInt(i); }

template <class F>
double Time(F &&body) {
  auto start = Clock::now();
  body();
  return SecondsSince(start);
}

void PrintRow(const char *what, double kernel, double peer, const char *peerName) {
  if (peer > 0)
    printf("  %-50s %9.4f   %-15s %9.4f   ratio %6.2f\n", what, kernel, peerName, peer, kernel / peer);
  else
    printf("  %-50s %9.4f\n", what, kernel);
}

// Sinks that keep the loops from being optimised away.
volatile Word sink;

// ---- Through the table operations ----

// Inserts keys[0 .. n) with TableReplace and looks every one up with
// TableSearch: the best of kRepeats runs, each on a fresh table from make(); `kind`
// answers the kind of the last table after its inserts. extraLookup, when
// given, is timed too on the filled table (as r.extra).
struct TableRun {
  double insert = 1e30, lookup = 1e30, extra = 1e30;
  TableKind kind = kClassicTable;
};

template <class Make, class Extra>
TableRun TimeKernelTable(Make make, DAG keys, int64_t n, Extra extraLookup) {
  TableRun r;
  for (int rep = 0; rep < kRepeats; rep++) {
    DAG t = make();
    ProtectFromGC(t);
    r.insert = std::min(r.insert, Time([&] {
      for (int64_t i = 0; i < n; i++) TableReplace(t, (Word)DagOp(keys, i + 1), Key(i));
    }));
    r.lookup = std::min(r.lookup, Time([&] {
      Word sum = 0;
      for (int64_t i = 0; i < n; i++) sum += TableSearch(t, (Word)DagOp(keys, i + 1))[1];
      sink = sum;
    }));
    r.extra = std::min(r.extra, Time([&] { extraLookup(t); }));
    r.kind = TableKindOf(t);
    AllowGC(t);
  }
  return r;
}

template <class Make>
TableRun TimeKernelTable(Make make, DAG keys, int64_t n) {
  return TimeKernelTable(make, keys, n, [](DAG) {});
}

TableRun TimeUnorderedMap(DAG keys, int64_t n) {
  TableRun r;
  for (int rep = 0; rep < kRepeats; rep++) {
    std::unordered_map<Word, Word> m;
    r.insert = std::min(r.insert, Time([&] {
      for (int64_t i = 0; i < n; i++) m[(Word)DagOp(keys, i + 1)] = Key(i);
    }));
    r.lookup = std::min(r.lookup, Time([&] {
      Word sum = 0;
      for (int64_t i = 0; i < n; i++) sum += m.find((Word)DagOp(keys, i + 1))->second;
      sink = sum;
    }));
  }
  return r;
}

DAG IntegerKeys(int64_t n) {
  DAG keys = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < n; i++) DagOp(keys, i + 1) = ImmediateInt(i + 1);
  return keys;
}

DAG SumWith(DAG x, int64_t i) {
  return new5(DagTypeBits(SUM), x, ImmediateInt(1), ImmediateInt(i), ImmediateInt(1));
}

// Each Python figure is the best of three runs too.
#define PY_BEST                                                                  \
  "import time\n"                                                               \
  "def best(run):\n  ts = []\n  for _ in range(3):\n"                           \
  "    t = time.perf_counter(); run(); ts.append(time.perf_counter() - t)\n"    \
  "  return min(ts)\n"

const char kPyDictInsertInts[] = PY_BEST
    "def run():\n  d = {}\n  for i in range(1, 1000001):\n    d[i] = i\n  return d\n"
    "print(best(run))\n";
const char kPyDictLookupInts[] = PY_BEST
    "d = {i: i for i in range(1, 1000001)}\n"
    "def run():\n  s = 0\n  for i in range(1, 1000001):\n    s += d[i]\n  return s\n"
    "print(best(run))\n";
// The expression x + i as Python's nearest structural key: a tuple, hashed by
// contents. Built keys first (the table alone), then built in the loop.
const char kPyDictInsertTuples[] = PY_BEST
    "keys = [('+', 'x', i) for i in range(1, 1000001)]\n"
    "def run():\n  d = {}\n  for i, k in enumerate(keys):\n    d[k] = i\n  return d\n"
    "print(best(run))\n";
const char kPyDictLookupTuples[] = PY_BEST
    "keys = [('+', 'x', i) for i in range(1, 1000001)]\n"
    "d = {k: i for i, k in enumerate(keys)}\n"
    "def run():\n  s = 0\n  for k in keys:\n    s += d[k]\n  return s\n"
    "print(best(run))\n";
const char kPyDictInsertTuplesBuilt[] = PY_BEST
    "def run():\n  d = {}\n  for i in range(1, 1000001):\n    d[('+', 'x', i)] = i\n  return d\n"
    "print(best(run))\n";
const char kPyDictLookupTuplesBuilt[] = PY_BEST
    "d = {('+', 'x', i): i for i in range(1, 1000001)}\n"
    "def run():\n  s = 0\n  for i in range(1, 1000001):\n    s += d[('+', 'x', i)]\n  return s\n"
    "print(best(run))\n";

void IntegerKeysThroughTheTableOperations() {
  printf("10^6 integer keys, table operations (TableReplace, TableSearch):\n");
  DAG keys = IntegerKeys(kKeys);
  ProtectFromGC(keys);
  TableRun classic = TimeKernelTable([] { return newhashtab(Word(1) << 20); }, keys, kKeys);
  TableRun handed = TimeKernelTable([] { return newhashtab(kLanguageTableBuckets); }, keys, kKeys);
  TableRun direct = TimeKernelTable([] { return DynHashNew(0, 0); }, keys, kKeys);
  TableRun map = TimeUnorderedMap(keys, kKeys);
  double pyInsert = RunPython(kPyDictInsertInts), pyLookup = RunPython(kPyDictLookupInts);
  printf("  (the 2^20-bucket classic table stays %s; the 256-bucket one is %s)\n",
         classic.kind == kClassicTable ? "classic" : "DynHash",
         handed.kind == kDynHashTable ? "a DynHash after the hand-over" : "classic");
  PrintRow("insert, classic 2^20 buckets", classic.insert, map.insert, "unordered_map");
  PrintRow("insert, 256 buckets -> DynHash", handed.insert, map.insert, "unordered_map");
  PrintRow("insert, DynHashNew", direct.insert, map.insert, "unordered_map");
  PrintRow("insert, 256 buckets -> DynHash", handed.insert, pyInsert, "python dict");
  PrintRow("lookup, classic 2^20 buckets", classic.lookup, map.lookup, "unordered_map");
  PrintRow("lookup, 256 buckets -> DynHash", handed.lookup, map.lookup, "unordered_map");
  PrintRow("lookup, DynHashNew", direct.lookup, map.lookup, "unordered_map");
  PrintRow("lookup, 256 buckets -> DynHash", handed.lookup, pyLookup, "python dict");
  AllowGC(keys);
}

void ExpressionKeysThroughTheTableOperations() {
  printf("10^6 expression keys x + i, table operations (the key is the unique simplified SUM):\n");
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x");
  DAG keys = newl2((Word)kKeys + 1, DagTypeBits(EXPSEQ));
  ProtectFromGC(keys);
  double simplify = Time([&] {
    for (int64_t i = 0; i < kKeys; i++) DagOp(keys, i + 1) = Simplify(SumWith(x, i + 1), 1, state);
  });
  double resimplify = Time([&] {
    Word sum = 0;
    for (int64_t i = 0; i < kKeys; i++) sum += (Word)Simplify(SumWith(x, i + 1), 1, state);
    sink = sum;
  });
  // The extra lookup is the language's: the key is built and simplified
  // again (found in the simplification table), then searched.
  TableRun handed = TimeKernelTable([] { return newhashtab(kLanguageTableBuckets); }, keys, kKeys, [&](DAG t) {
    Word sum = 0;
    for (int64_t i = 0; i < kKeys; i++) sum += TableSearch(t, (Word)Simplify(SumWith(x, i + 1), 1, state))[1];
    sink = sum;
  });
  double lookupWithKey = handed.extra;
  TableRun map = TimeUnorderedMap(keys, kKeys);
  double pyInsert = RunPython(kPyDictInsertTuples), pyLookup = RunPython(kPyDictLookupTuples);
  double pyInsertBuilt = RunPython(kPyDictInsertTuplesBuilt), pyLookupBuilt = RunPython(kPyDictLookupTuplesBuilt);
  PrintRow("Simplify x + i, first time (enters the node)", simplify, 0, "");
  PrintRow("Simplify x + i again (finds the node)", resimplify, 0, "");
  PrintRow("insert, keys made (256 buckets -> DynHash)", handed.insert, map.insert, "unordered_map");
  PrintRow("insert, keys made", handed.insert, pyInsert, "dict, tuples");
  PrintRow("insert, key simplified in the loop", simplify + handed.insert, pyInsertBuilt, "dict, new tuple");
  PrintRow("lookup, keys made", handed.lookup, map.lookup, "unordered_map");
  PrintRow("lookup, keys made", handed.lookup, pyLookup, "dict, tuples");
  PrintRow("lookup, key simplified in the loop", lookupWithKey, pyLookupBuilt, "dict, new tuple");
  AllowGC(keys);
}

// The same 256-bucket table just before and just after its hand-over: the
// per-key cost of a full classic table (buckets of 68 pairs) and of the
// DynHash it turns into, and the one insert that makes the change.
void BothSidesOfTheHandOver() {
  DAG keys = IntegerKeys(256 * 68 + 1);
  ProtectFromGC(keys);
  // The number of keys 1, 2, ... that a 256-bucket table holds before the hand-over.
  int64_t kLastClassicKeys = 0;
  {
    DAG probe = newhashtab(kLanguageTableBuckets);
    while (TableKindOf(probe) == kClassicTable) TableReplace(probe, (Word)DagOp(keys, ++kLastClassicKeys), Key(0));
    kLastClassicKeys--;
  }
  printf("A 256-bucket table on both sides of the hand-over at key %lld (best of %d rounds):\n",
         (long long)kLastClassicKeys + 1, kSmallTableRounds);
  // The best round of each: a round that meets a collection says more about the collector.
  double classicInsert = 1e30, handOver = 1e30, dynInsert = 1e30;
  double classicLookup = 1e30, dynLookup = 1e30;
  DAG last = nullptr;
  for (int round = 0; round < kSmallTableRounds; round++) {
    DAG t = newhashtab(kLanguageTableBuckets);
    ProtectFromGC(t);
    classicInsert = std::min(classicInsert, Time([&] {
      for (int64_t i = 0; i < kLastClassicKeys; i++) TableReplace(t, (Word)DagOp(keys, i + 1), Key(i));
    }));
    if (TableKindOf(t) != kClassicTable) fprintf(stderr, "  the table handed over early\n");
    classicLookup = std::min(classicLookup, Time([&] {
      Word sum = 0;
      for (int64_t i = 0; i < kLastClassicKeys; i++) sum += TableSearch(t, (Word)DagOp(keys, i + 1))[1];
      sink = sum;
    }));
    handOver = std::min(handOver, Time([&] { TableReplace(t, (Word)DagOp(keys, kLastClassicKeys + 1), Key(0)); }));
    if (TableKindOf(t) != kDynHashTable) fprintf(stderr, "  the table did not hand over\n");
    dynLookup = std::min(dynLookup, Time([&] {
      Word sum = 0;
      for (int64_t i = 0; i < kLastClassicKeys; i++) sum += TableSearch(t, (Word)DagOp(keys, i + 1))[1];
      sink = sum;
    }));
    DAG d = DynHashNew(0, 0);
    ProtectFromGC(d);
    dynInsert = std::min(dynInsert, Time([&] {
      for (int64_t i = 0; i < kLastClassicKeys; i++) DynHashInsertUnique(d, (Word)DagOp(keys, i + 1), Key(i));
    }));
    AllowGC(d);
    if (last != nullptr) AllowGC(last);
    last = t;
  }
  if (last != nullptr) AllowGC(last);
  AllowGC(keys);
  double perKey = 1e9 / double(kLastClassicKeys);
  printf("  %-50s %9.1f ns\n", "insert per key, classic (up to 68 per bucket)", classicInsert * perKey);
  printf("  %-50s %9.1f ns\n", "insert per key, the same keys into DynHashNew", dynInsert * perKey);
  printf("  %-50s %9.1f ns\n", "lookup per key, classic before the hand-over", classicLookup * perKey);
  printf("  %-50s %9.1f ns\n", "lookup per key, DynHash after the hand-over", dynLookup * perKey);
  printf("  %-50s %9.1f us\n", "the next insert (the hand-over itself)", handOver * 1e6);
}

// ---- Through the language ----

// -1 when the statement could not run.
double RunKovra(const char *text) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG statement = nullptr;
  if (RunTrapped([&] { statement = Simplify(ParseString(text, 1, nullptr, 0), 1, state); }) != 0) return -1;
  StatementResult result;
  auto start = Clock::now();
  int code = RunTrapped([&] { ExecuteStatement(&result, statement, 0, state); });
  double seconds = SecondsSince(start);
  if (code != 0) {
    fprintf(stderr, "  kernel error: %s\n", LastErrorMessage(state));
    return -1;
  }
  return seconds;
}

struct Program {
  const char *name;
  const char *setup;   // run untimed first
  const char *kovra;   // timed
  const char *python;  // timed inside Python; prints the seconds
};

const Program kPrograms[] = {
    {"T[i] := i, i = 1 .. 10^6", "bT := table():", "for bi to 1000000 do bT[bi] := bi end do:",
     "import time\n"
     "def run():\n  d = {}\n  for i in range(1, 1000001):\n    d[i] = i\n  return d\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"s := s + T[i], i = 1 .. 10^6", "bs := 0:", "for bi to 1000000 do bs := bs + bT[bi] end do:",
     "import time\n"
     "d = {i: i for i in range(1, 1000001)}\n"
     "def run():\n  s = 0\n  for i in range(1, 1000001):\n    s = s + d[i]\n  return s\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"U[x+i] := i, i = 1 .. 10^6", "bU := table():", "for bi to 1000000 do bU[bx + bi] := bi end do:",
     "import time\n"
     "def run():\n  d = {}\n  for i in range(1, 1000001):\n    d[('+', 'x', i)] = i\n  return d\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"s := s + U[x+i], i = 1 .. 10^6", "bs := 0:", "for bi to 1000000 do bs := bs + bU[bx + bi] end do:",
     "import time\n"
     "d = {('+', 'x', i): i for i in range(1, 1000001)}\n"
     "def run():\n  s = 0\n  for i in range(1, 1000001):\n    s = s + d[('+', 'x', i)]\n  return s\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
    {"remembered fib(i), i = 1 .. 10^4",
     "bfib := proc(n) option remember; if n < 2 then n else bfib(n-1) + bfib(n-2) end if end proc:",
     "for bi to 10000 do bfib(bi) end do:",
     "import time, functools\n"
     "@functools.lru_cache(maxsize=None)\n"
     "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\n"
     "def run():\n  for i in range(1, 10001):\n    fib(i)\n"
     "t=time.perf_counter(); run(); print(time.perf_counter()-t)\n"},
};

void ThroughTheLanguage(const char *only) {
  printf("Through the language (x + i against the tuple ('+', 'x', i) in Python):\n");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    if (p.setup[0] != '\0' && RunKovra(p.setup) < 0) {
      printf("  %-50s setup failed\n", p.name);
      continue;
    }
    double k = RunKovra(p.kovra);
    double py = RunPython(p.python);
    if (k < 0)
      printf("  %-50s failed\n", p.name);
    else
      PrintRow(p.name, k, py, "python3");
  }
}

}  // namespace

int main(int argc, char **argv) {
  // An argument runs only the language programs whose name contains it.
  const char *only = argc > 1 ? argv[1] : nullptr;
  if (!StartBenchKernel()) return 2;
  if (only == nullptr) {
    IntegerKeysThroughTheTableOperations();
    ExpressionKeysThroughTheTableOperations();
    BothSidesOfTheHandOver();
  }
  ThroughTheLanguage(only);
  return 0;
}
