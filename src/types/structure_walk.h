// Private to the structural queries: the per-call walk memo that lets a walk
// visit each shared subexpression once, the operand steps the walks share and
// the method calls through which an object answers a query itself.
#pragma once

#include <cstring>

#include "rtable/rtable_record.h"
#include "builtins/builtins.h"

// A walk's view of one of the thread's memo caches. Each walk starts a fresh
// generation, so entries of earlier walks never answer for this one. A walk
// that calls language code (an object's method, a `type/` procedure) may meet
// a nested walk that starts its own generation, or a collection that frees
// nodes whose addresses come back as new ones: either makes the walk start
// another generation of its own before it reads or writes again, losing only
// its earlier entries.
struct WalkMemo {
  MemoCache *cache;
  uint64_t generation;
  uint64_t collections;

  explicit WalkMemo(MemoCache *c) : cache(c) { Restart(); }
  // The next walk on this cache does not see this walk's entries either.
  ~WalkMemo() { InvalidateMemoCache(cache); }
  WalkMemo(const WalkMemo &) = delete;
  WalkMemo &operator=(const WalkMemo &) = delete;

  void Restart() {
    InvalidateMemoCache(cache);
    generation = cache->generation;
    collections = CollectionCount.load(std::memory_order_acquire);
  }
  void Check() {
    if (cache->generation != generation || CollectionCount.load(std::memory_order_acquire) != collections) Restart();
  }
  Word *Find(DAG x) {
    Check();
    return LookupMemo(cache, Word(x));
  }
  void Put(DAG x, Word value) {
    Check();
    *StoreMemo(cache, Word(x)) = value;
  }
};

// The memo of `has` and its variants, and the one of the other structural
// queries (`indets`, `hastype`, `numboccur`, `length`).
inline MemoCache *HasWalkCache(_ThreadLocalData *state) { return &state->memo[kMemoHas]; }
inline MemoCache *StructureWalkCache(_ThreadLocalData *state) { return &state->memo[kMemoIndets]; }

// Nodes whose words hold no operands a structural query looks at: digits,
// text, raw data, references to procedure slots, internal nodes.
inline bool IsStructuralLeaf(DagTypeId t) {
  switch (t) {
    case INTNEG: case INTPOS: case HFLOAT: case STRING: case NAME: case LOCAL: case PARAM: case LEXICAL:
    case BREAK: case BINARY: case HASH: case GARBAGE: case FOREIGN: case CONTROL: case DEBUG: case CHECKER_PRIVATE:
      return true;
    default:
      return false;
  }
}

// Numbers whose words are digits rather than parts: a type query does not
// look into 2.5 or 3/4 (a complex number's parts are numbers of their own).
inline bool IsWholeNumber(DagTypeId t) { return t == RATIONAL || t == FLOAT; }

// The integer 1, an implicit coefficient or exponent that op does not show.
inline bool IsUnitWord(DAG x) { return x == ImmediateInt(1); }

// Word 4 of a procedure is its remember table: results it cached, not its text.
constexpr Word kProcedureRememberWord = 4;

// Word 2 of a TABLE: an array's bounds, or the name false for a plain table.
constexpr Word kTableBoundsWord = 2;
inline bool IsPlainTableMarker(DAG w) { return IsType(w, NAME) && std::strcmp(DagText(w), "false") == 0; }

// The value a built-in shape with a parameter gives some position of the
// rtable (constant[v]: v; scalar[v], scalar[i, v]: v), or null: the entries
// such a shape implies are not stored anywhere else.
DAG ShapeParameterValue(DAG rtable, DAG function);

// Calls f(operand) for each operand of x a query descends into, in word
// order, until f answers true; answers whether it did. Sums and products give
// their terms and factors and the coefficients and exponents other than 1
// (the word pairs as stored); tables their indexing function, an array's bounds, indices and
// entries; rtables their elements (the stored expressions, a hashed sparse
// table's values, and the value a constant or scalar shape gives its
// positions); procedures everything but their remember table. The caller
// handles leaves itself.
template <class F>
bool AnyOperand(DAG x, F f) {
  DagTypeId t = HeaderType(x[0]);
  Word n = DagLength(x);
  switch (t) {
    case SUM: case PROD:
      for (Word i = 1; i + 1 < n; i += 2) {
        if (f(DagOp(x, i))) return true;
        if (!IsUnitWord(DagOp(x, i + 1)) && f(DagOp(x, i + 1))) return true;
      }
      return false;
    case TABLE:
      for (Word i = 1; i < n; i++) {
        DAG w = DagOp(x, i);
        // A plain table's second word is the marker false where an array keeps its bounds.
        if (i == kTableBoundsWord && IsPlainTableMarker(w)) continue;
        if (IsType(w, HASHTAB)) {
          if (AnyOperand(w, f)) return true;
        } else if (w != nullptr && f(w)) {
          return true;
        }
      }
      return false;
    case HASHTAB: {
      TableIterator it;
      if (!StartTableIteration(x, &it)) return false;
      bool rawKeys = (x[0] & kRawKeysBit) != 0;
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        if (!rawKeys && f((DAG)pair[0])) return true;
        if (f((DAG)pair[1])) return true;
      }
      return false;
    }
    case RTABLE: {
      struct Visit {
        F *f;
        bool found;
      } visit{&f, false};
      WalkRtableElements(
          x,
          [](DAG element, void *data) -> int {
            Visit *v = static_cast<Visit *>(data);
            if (!v->found && (*v->f)(element)) v->found = true;
            return v->found;
          },
          &visit);
      if (visit.found) return true;
      if (RtableIsHashedSparse(x) && RtableData(x) != nullptr) {
        TableIterator it;
        if (StartTableIteration(static_cast<DAG>(RtableData(x)), &it))
          for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
            if (f((DAG)pair[1])) return true;
      }
      DAG functions = RtableIndexingSeq(x);
      for (int i = 1; i <= RtableIndexingCount(x); i++)
        if (DAG v = ShapeParameterValue(x, DagOp(functions, Word(i)))) {
          if (f(v)) return true;
        }
      return false;
    }
    case PROC:
      for (Word i = 1; i < n; i++)
        if (i != kProcedureRememberWord && DagOp(x, i) != nullptr && f(DagOp(x, i))) return true;
      return false;
    default:
      for (Word i = NextExpressionWord(x, 0); i < n; i = NextExpressionWord(x, i))
        if (DagOp(x, i) != nullptr && f(DagOp(x, i))) return true;
      return false;
  }
}

// An object's method of a query (`has`, `hastype`, `length`), or null.
DAG StructureMethod(DAG x, const char *name);
// The method called with the object and the pattern or type; its answer must
// be true or false ("invalid return value from method %1: %2").
bool CallTruthMethod(DAG method, const char *name, DAG object, DAG argument);
