// Whether and how often subexpressions occur: `has` and its variants, the
// occurrence count of `numboccur`, and the local-reference test. Nodes compare
// by identity (simplified expressions are shared copies); every walk visits a
// shared subexpression once.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/execution.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "types/structure_walk.h"

namespace {

const char kMsgMethodReturn[] = "invalid return value from method %1: %2";

// What a search leaves out.
enum SearchScope : unsigned {
  kSearchEverything = 0,
  kSkipProcedures = 1,  // procedure and module-definition bodies
  kSkipQuotes = 2,      // quoted expressions
  kSkipTableRefs = 4,   // below indexed names
  kNoMethods = 8,       // objects are walked, never asked
};

// The patterns of one query: a single one, or the elements of a sequence.
struct Patterns {
  DAG single;    // or null
  DAG sequence;  // an EXPSEQ, or null
  bool pairs;    // some pattern is c*t or t^e, which a sum or product holds only as a word pair

  static bool IsPairPattern(DAG p) { return (IsType(p, SUM) || IsType(p, PROD)) && DagLength(p) == 3; }

  explicit Patterns(DAG p, bool any) {
    if (any && IsType(p, EXPSEQ)) {
      single = nullptr;
      sequence = p;
      pairs = false;
      for (Word i = 1; i < DagLength(p); i++) pairs |= IsPairPattern(DagOp(p, i));
    } else {
      single = p;
      sequence = nullptr;
      pairs = IsPairPattern(p);
    }
  }
  Word Count() const { return sequence != nullptr ? DagLength(sequence) - 1 : 1; }
  DAG At(Word i) const { return sequence != nullptr ? DagOp(sequence, i) : single; }
  bool Matches(DAG x) const {
    if (sequence == nullptr) return x == single;
    for (Word i = 1; i < DagLength(sequence); i++)
      if (DagOp(sequence, i) == x) return true;
    return false;
  }
  // The stored pairs of a sum or product that are a pattern.
  int64_t PairMatches(DAG x) const {
    int64_t n = 0;
    DagTypeId t = HeaderType(x[0]);
    for (Word k = 1; k <= Count(); k++) {
      DAG p = At(k);
      if (!IsPairPattern(p) || HeaderType(p[0]) != t) continue;
      for (Word i = 1; i + 1 < DagLength(x); i += 2)
        if (DagOp(x, i) == DagOp(p, 1) && DagOp(x, i + 1) == DagOp(p, 2)) n++;
    }
    return n;
  }
};

// The pending nodes of a search live in a vector, so that a value nested
// hundreds of thousands deep is searched without deep recursion. They are
// all reachable from the root, except across a call of an object's method,
// which may change a table that holds some of them: for that call they are
// copied into a sequence held by this frame.
struct SearchWalk {
  const Patterns &patterns;
  unsigned scope;
  _ThreadLocalData *state;
  WalkMemo memo;
  std::vector<DAG> pending;

  SearchWalk(const Patterns &p, unsigned s, _ThreadLocalData *st, MemoCache *cache)
      : patterns(p), scope(s), state(st), memo(cache) {}

  bool ObjectAnswers(DAG object, DAG method) {
    DAG held = NewExpseq(pending.size());
    for (size_t i = 0; i < pending.size(); i++) DagOp(held, i + 1) = pending[i];
    bool found = false;
    for (Word i = 1; i <= patterns.Count() && !found; i++)
      found = CallTruthMethod(method, "has", object, patterns.At(i));
    asm volatile("" : : "r"(held) : "memory");
    return found;
  }

  bool Found(DAG root) {
    pending.push_back(root);
    while (!pending.empty()) {
      DAG x = pending.back();
      pending.pop_back();
      if (patterns.Matches(x)) return true;
      if (!IsNode(x)) continue;
      DagTypeId t = HeaderType(x[0]);
      if (t == COMPLEX && (scope & kSkipTableRefs) && patterns.Matches(ImaginaryUnit)) return true;
      if (IsStructuralLeaf(t)) continue;
      if ((scope & kSkipProcedures) && (t == PROC || t == MODDEF)) continue;
      if ((scope & kSkipQuotes) && t == UNEVAL) continue;
      if ((scope & kSkipTableRefs) && t == TABLEREF) continue;
      // Entered before in this walk (a table may hold itself).
      if (memo.Find(x) != nullptr) continue;
      memo.Put(x, 1);
      if (t == MODULE && !(scope & kNoMethods))
        if (DAG method = StructureMethod(x, "has")) {
          if (ObjectAnswers(x, method)) return true;
          continue;
        }
      if (patterns.pairs && (t == SUM || t == PROD) && patterns.PairMatches(x) != 0) return true;
      // A packed polynomial answers on its words for its monomials,
      // exponents and coefficients; what its variables hold is searched.
      if (t == POLY) {
        for (Word k = 1; k <= patterns.Count(); k++)
          if (PolyHas(x, patterns.At(k))) return true;
        pending.push_back(DagOp(x, 1));
        continue;
      }
      // Raw coefficients of a word-size ZPPOLY are compared as values.
      if (t == ZPPOLY && ZppolyHasRawCoefficients(x))
        for (Word k = 1; k <= patterns.Count(); k++)
          if (ZppolyHasCoefficient(x, patterns.At(k))) return true;
      // Operands are taken in their order.
      size_t first = pending.size();
      AnyOperand(x, [this](DAG y) {
        pending.push_back(y);
        return false;
      });
      std::reverse(pending.begin() + first, pending.end());
    }
    return false;
  }
};

bool Search(DAG e, DAG pattern, bool any, unsigned scope) {
  _ThreadLocalData *state = CurrentThreadState();
  Patterns patterns(pattern, any);
  SearchWalk walk(patterns, scope, state, HasWalkCache(state));
  return walk.Found(e);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t s;
  return __builtin_add_overflow(a, b, &s) || s > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : s;
}

// Occurrences counted as in the expression tree: a subexpression shared n
// times counts n times, but is walked once.
struct CountWalk {
  const Patterns &patterns;
  _ThreadLocalData *state;
  WalkMemo memo;

  uint64_t Count(DAG x) {
    if (patterns.Matches(x)) return 1;
    if (!IsNode(x)) return 0;
    DagTypeId t = HeaderType(x[0]);
    if (IsStructuralLeaf(t)) return 0;
    if (Word *known = memo.Find(x)) return *known;
    memo.Put(x, 0);  // a table that holds itself adds nothing more
    CheckStackDepth(state);
    uint64_t n = 0;
    if (t == POLY) {
      n = PolyCount(x);
      memo.Put(x, n);
      return n;
    }
    if (patterns.pairs && (t == SUM || t == PROD)) n = uint64_t(patterns.PairMatches(x));
    if (t == ZPPOLY && ZppolyHasRawCoefficients(x))
      for (Word k = 1; k <= patterns.Count(); k++) n = SaturatingAdd(n, uint64_t(ZppolyCountCoefficient(x, patterns.At(k))));
    AnyOperand(x, [this, &n](DAG y) {
      n = SaturatingAdd(n, Count(y));
      return false;
    });
    memo.Put(x, n);
    return n;
  }

  // A packed polynomial counts as its expansion: the patterns on its words,
  // and what its variables hold once for every term that has the variable.
  uint64_t PolyCount(DAG x) {
    uint64_t n = 0;
    for (Word k = 1; k <= patterns.Count(); k++) n = SaturatingAdd(n, uint64_t(PolyOccurrenceCount(x, patterns.At(k))));
    DAG variables = DagOp(x, 1);
    if (!IsType(variables, EXPSEQ)) return n;
    for (Word i = 1; i < DagLength(variables); i++) {
      DAG v = DagOp(variables, i);
      if (patterns.Matches(v)) continue;
      uint64_t inside = Count(v);
      if (inside == 0) continue;
      int64_t terms = PolyOccurrenceCount(x, v);
      for (int64_t j = 0; j < terms; j++) n = SaturatingAdd(n, inside);
    }
    return n;
  }
};

}  // namespace

DAG ShapeParameterValue(DAG r, DAG function) {
  DAG params = GetIndexingFunctionParams(function);
  Word n = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
  int d = RtableNumDims(r);
  switch (GetRtableShapeCode(function)) {
    case RTABLE_INDEX_CONSTANT:
      return n >= 1 && ComputeRtableExtent(r) != 0 ? DagOp(params, 1) : nullptr;
    case RTABLE_INDEX_SCALAR: {
      if (d == 1) {
        if (n < 2 || !IsImmediate(DagOp(params, 1))) return nullptr;
        int64_t i = ImmediateValue(DagOp(params, 1));
        return RtableLowerBound(r, 1) <= i && i <= RtableUpperBound(r, 1) ? DagOp(params, 2) : nullptr;
      }
      if (n < 1 || d == 0) return nullptr;
      // Held on the diagonal (i, ..., i), which needs an i inside every dimension.
      int64_t low = RtableLowerBound(r, 1), high = RtableUpperBound(r, 1);
      for (int k = 2; k <= d; k++) {
        low = std::max(low, RtableLowerBound(r, k));
        high = std::min(high, RtableUpperBound(r, k));
      }
      return low <= high ? DagOp(params, 1) : nullptr;
    }
    default:
      return nullptr;
  }
}

DAG StructureMethod(DAG x, const char *name) {
  if (!IsType(x, MODULE) || !IsObject(x)) return nullptr;
  return ObjectMethod(x, name);
}

bool CallTruthMethod(DAG method, const char *name, DAG object, DAG argument) {
  DAG r = CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), object, argument));
  if (IsNameText(r, "true")) return true;
  if (IsNameText(r, "false")) return false;
  KernelException(kMsgMethodReturn, Name(name), r);
}

bool HasSubexpr(DAG e, DAG pattern) { return Search(e, pattern, false, kSearchEverything); }
bool HasAnySubexpr(DAG e, DAG patterns) { return Search(e, patterns, true, kSearchEverything); }
bool HasAnyOfSequence(DAG e, DAG patterns) { return Search(e, patterns, true, kSearchEverything); }
bool ContainsName(DAG e, DAG name) { return Search(e, name, false, kNoMethods); }
bool HasSubexprNoProcs(DAG e, DAG pattern) { return Search(e, pattern, false, kSkipProcedures | kNoMethods); }
bool HasAnySubexprNoProcs(DAG e, DAG patterns) { return Search(e, patterns, true, kSkipProcedures | kNoMethods); }
bool HasSubexprNoTableRefs(DAG e, DAG pattern) { return Search(e, pattern, false, kSkipTableRefs); }

int64_t CountOccurrences(DAG e, DAG targets) {
  _ThreadLocalData *state = CurrentThreadState();
  Patterns patterns(targets, true);
  CountWalk walk{patterns, state, WalkMemo(StructureWalkCache(state))};
  return int64_t(walk.Count(e));
}

// ---------------------------------------------------------------------------
// The recursive-assignment check
// ---------------------------------------------------------------------------

// Its memo outlives one call. A top-level assignment checks every value it
// stores, and a value built from an earlier one (L := [L] in a loop) holds
// that earlier value as a whole: its walk stops there instead of going down
// the whole value again. An entry says the node was found free of the
// target; it is kept only for nodes that cannot change (simplified, holding
// no table, rtable or module) while they live. The entries are dropped when a
// collection has run (the node may be gone and its address reused), when
// another walk has used the memo, and when a walk finds the target (the nodes
// on the way to it were entered before that was known).
namespace {

constexpr Word kHasMemoEpochKey = 8;  // an address no node has: the collection count of the entries

MemoCache *LastingHasMemo(_ThreadLocalData *state) {
  MemoCache *memo = HasWalkCache(state);
  Word count = Word(CollectionCount.load(std::memory_order_acquire));
  Word *epoch = LookupMemo(memo, kHasMemoEpochKey);
  if (epoch == nullptr || *epoch != count) {
    InvalidateMemoCache(memo);
    *StoreMemo(memo, kHasMemoEpochKey) = count;
  }
  return memo;
}

bool IsLastingNode(DAG x) {
  if (!IsSimplified(x) || (x[0] & kContainsMutableBit)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t != TABLE && t != HASHTAB && t != RTABLE && t != MODULE;
}

// The nodes still to visit, last in first out. Most values assigned are
// small: their nodes stay in the inline part, and a check allocates nothing.
struct PendingNodes {
  static constexpr size_t kInline = 64;
  DAG first[kInline];
  size_t count = 0;
  std::vector<DAG> more;  // the top of the stack once the inline part is full

  PendingNodes() {}  // the inline part is written before it is read
  void push_back(DAG x) {
    if (count < kInline && more.empty())
      first[count++] = x;
    else
      more.push_back(x);
  }
  DAG back() const { return more.empty() ? first[count - 1] : more.back(); }
  void pop_back() {
    if (more.empty())
      count--;
    else
      more.pop_back();
  }
  bool empty() const { return count == 0 && more.empty(); }
};

struct AssignmentCheck {
  MemoCache *memo;
  DAG target;
  // Nodes that may change are remembered for this check only.
  std::unordered_set<DAG> entered;
  PendingNodes pending;

  // Nothing runs that could change the value while it is searched.
  bool Found(DAG root) {
    pending.push_back(root);
    while (!pending.empty()) {
      DAG x = pending.back();
      pending.pop_back();
      if (x == target) return true;
      if (!IsNode(x)) continue;
      DagTypeId t = HeaderType(x[0]);
      if (IsStructuralLeaf(t) || t == PROC || t == MODDEF || t == UNEVAL) continue;
      if (IsLastingNode(x)) {
        // Free of the target from an earlier check, or entered by this one.
        Word *known = LookupMemo(memo, Word(x));
        if (known != nullptr && *known == Word(target)) continue;
        *StoreMemo(memo, Word(x)) = Word(target);
      } else if (!entered.insert(x).second) {
        continue;
      }
      AnyOperand(x, [this](DAG y) {
        pending.push_back(y);
        return false;
      });
    }
    return false;
  }
};

}  // namespace

bool HasSubexprNoProcsQuotes(DAG expression, DAG sub) {
  _ThreadLocalData *state = CurrentThreadState();
  MemoCache *memo = LastingHasMemo(state);
  AssignmentCheck check{memo, sub, {}, {}};
  bool found = check.Found(expression);
  if (found) {
    InvalidateMemoCache(memo);
  } else if (IsNode(expression) && IsLastingNode(expression)) {
    // Entered first, the root may have lost its slot to a node below it; it
    // is the one the next check of a value built from this one meets first.
    *StoreMemo(memo, Word(expression)) = Word(sub);
  }
  return found;
}

// ---------------------------------------------------------------------------
// References to procedure slots
// ---------------------------------------------------------------------------

namespace {

struct LocalRefWalk {
  WalkMemo memo;
  std::vector<DAG> pending;

  bool Found(DAG root) {
    pending.push_back(root);
    while (!pending.empty()) {
      DAG x = pending.back();
      pending.pop_back();
      if (!IsNode(x)) continue;
      DagTypeId t = HeaderType(x[0]);
      if (t == LOCAL || t == PARAM || t == LEXICAL) return true;
      // The slots of a procedure or module body are its own.
      if (IsStructuralLeaf(t) || t == PROC || t == MODDEF || t == TABLE || t == RTABLE || t == MODULE) continue;
      if (memo.Find(x) != nullptr) continue;
      memo.Put(x, 1);
      AnyOperand(x, [this](DAG y) {
        pending.push_back(y);
        return false;
      });
    }
    return false;
  }
};

}  // namespace

bool HasLocalRefs(DAG x) {
  if (!IsNode(x)) return false;
  LocalRefWalk walk{WalkMemo(StructureWalkCache(CurrentThreadState())), {}};
  return walk.Found(x);
}

// ---------------------------------------------------------------------------
// Form tests
// ---------------------------------------------------------------------------

bool IsNameOrNameProduct(DAG x) {
  if (IsType(x, NAME) || IsType(x, TABLEREF)) return true;
  if (!IsType(x, PROD)) return false;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG base = DagOp(x, i);
    if (IsNode(base) && HeaderType(base[0]) > TABLEREF) return false;
  }
  return true;
}
