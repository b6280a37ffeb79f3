// Substitution: the walker of subs and its relatives. Each walk rebuilds only
// the nodes on the way to a replaced subexpression and remembers, per node, what
// it became, so a subexpression shared by many parents is walked once (the
// doubling DAG e[k+1] = f(e[k], e[k]) costs one visit per level). The walk
// remembers its nodes in the thread's substitution memo, whose entries last one
// generation; every collection invalidates the memo caches, so no remembered
// result outlives the nodes it points to. Long lists of equations are looked up
// through a hash table of their left sides, kept in a small kernel-wide cache
// so that a list used again finds its table made.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/execution.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "rtable/bulk/element_walkers.h"
#include "sort/sort.h"
#include "store/dag_walk.h"

namespace {


// Equation lists up to this length are searched linearly.
constexpr Word kLinearSearchLimit = 16;

// ---------------------------------------------------------------------------
// The cache of hashed substitution lists
// ---------------------------------------------------------------------------

constexpr int kSubsCacheEntries = 16;
// Collections an unused entry survives.
constexpr int64_t kSubsCacheMaxAge = 8;

struct SubsCacheEntry {
  DAG equations;  // the EXPSEQ of equations, or null for a free entry
  DAG table;      // its left sides -> right sides, first equation of a side first
  int64_t age;    // collections since the entry was last used
};

SubsCacheEntry SubsCache[kSubsCacheEntries];
KernelMutex SubsCacheMutex;

DAG FindCachedTable(DAG equations) {
  MutexRegion region(SubsCacheMutex);
  for (SubsCacheEntry &e : SubsCache)
    if (e.equations == equations) {
      e.age = 0;
      return e.table;
    }
  return nullptr;
}

void CacheTable(DAG equations, DAG table) {
  MutexRegion region(SubsCacheMutex);
  SubsCacheEntry *oldest = &SubsCache[0];
  for (SubsCacheEntry &e : SubsCache) {
    if (e.equations == equations) return;
    if (e.equations == nullptr) {
      oldest = &e;
      break;
    }
    if (e.age > oldest->age) oldest = &e;
  }
  *oldest = SubsCacheEntry{equations, table, 0};
}

Word TableSizeFor(Word count) {
  Word size = 1;
  while (size * 2 <= count) size *= 2;
  return size;
}

// The table of left sides of a long equation list, made once per list.
DAG LeftSideTable(DAG equations) {
  Word count = DagLength(equations) - 1;
  if (count < kLinearSearchLimit) return nullptr;
  if (DAG t = FindCachedTable(equations)) return t;
  DAG table = newhashtab(TableSizeFor(count));
  for (Word i = 1; i <= count; i++) {
    DAG eq = DagOp(equations, i);
    Word lhs = (Word)DagOp(eq, 1);
    if (!Found(TableSearch(table, lhs))) TableInsert(table, lhs, (Word)DagOp(eq, 2));
  }
  CacheTable(equations, table);
  return table;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

struct Walk {
  DAG equations;          // EXPSEQ of EQUATIONs
  DAG table;              // their left sides hashed, or null
  bool simplify;          // changed nodes simplified
  bool referencesByIndex; // LOCAL, PARAM, LEXICAL left sides match by type and index
  bool inplace;           // tables are written in place
  bool enterTables;       // tables' entries are substituted into
  bool evaluate;          // changed nodes evaluated (their operands once each)
  bool pairLeftSides;     // some left side is one (term, coefficient) pair: 2*x, x^2
  DAG imaginaryRhs;       // the right side of I = ..., or null
  // The memo: the thread's substitution memo at generation `generation`, or
  // a heap table (exact substitution).
  MemoCache *memo;
  uint64_t generation;
  DAG memoTable;
  _ThreadLocalData *state;
};

bool IsReference(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == LOCAL || t == PARAM || t == LEXICAL;
}

bool IsImaginaryUnitNode(DAG x) {
  return IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == ImmediateInt(1);
}

bool IsOnePair(DAG x) { return (IsType(x, SUM) || IsType(x, PROD)) && DagLength(x) == 3; }

void Prepare(Walk *w) {
  w->pairLeftSides = false;
  w->imaginaryRhs = nullptr;
  for (Word i = 1; i < DagLength(w->equations); i++) {
    DAG lhs = DagOp(DagOp(w->equations, i), 1);
    if (IsOnePair(lhs)) w->pairLeftSides = true;
    if (w->imaginaryRhs == nullptr && IsImaginaryUnitNode(lhs)) w->imaginaryRhs = DagOp(DagOp(w->equations, i), 2);
  }
}

DAG Lookup(const Walk *w, DAG x) {
  if (w->referencesByIndex && IsReference(x)) {
    for (Word i = 1; i < DagLength(w->equations); i++) {
      DAG eq = DagOp(w->equations, i), lhs = DagOp(eq, 1);
      if (lhs == x || (IsReference(lhs) && HeaderType(lhs[0]) == HeaderType(x[0]) && lhs[1] == x[1]))
        return DagOp(eq, 2);
    }
    return nullptr;
  }
  if (w->table != nullptr) {
    Word *pair = TableSearch(w->table, (Word)x);
    return Found(pair) ? (DAG)pair[1] : nullptr;
  }
  for (Word i = 1; i < DagLength(w->equations); i++) {
    DAG eq = DagOp(w->equations, i);
    if (DagOp(eq, 1) == x) return DagOp(eq, 2);
  }
  return nullptr;
}

// The memo belongs to this walk only while its generation is the walk's: a
// collection (which invalidates every memo cache) or another walk started from
// inside this one moves it on. The walk then goes on with a hash table of its
// own, which the collector sees from the walk's frame, so that what is
// remembered from there on survives further collections.
constexpr Word kFallbackMemoBuckets = 256;

void TakeOwnMemo(Walk *w) {
  if (w->memoTable == nullptr) w->memoTable = newhashtab(kFallbackMemoBuckets);
}

Word *Recall(Walk *w, DAG x) {
  if (w->memoTable == nullptr && w->memo->generation != w->generation) TakeOwnMemo(w);
  if (w->memoTable != nullptr) {
    Word *pair = TableSearch(w->memoTable, (Word)x);
    return Found(pair) ? &pair[1] : nullptr;
  }
  return LookupMemo(w->memo, (Word)x);
}

DAG Remember(Walk *w, DAG x, DAG result) {
  if (w->memoTable == nullptr && w->memo->generation != w->generation) TakeOwnMemo(w);
  if (w->memoTable != nullptr) {
    TableReplace(w->memoTable, (Word)x, (Word)result);
  } else {
    *StoreMemo(w->memo, (Word)x) = (Word)result;
  }
  return result;
}

DAG CopyForChange(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

DAG Finish(Walk *w, DAG copy) {
  if (w->evaluate) return EvaluateRebuiltNode(copy, w->state);
  return w->simplify ? Simplify(copy, 1, w->state) : copy;
}

DAG WalkNode(Walk *w, DAG x);

DAG WalkOperand(Walk *w, DAG x) {
  if (x == nullptr) return x;
  if (DAG r = Lookup(w, x)) return r;
  if (IsImmediate(x)) return x;
  return WalkNode(w, x);
}

// re + im*I: the parts are numbers, reached by left sides that are numbers;
// I = v makes re + im*v.
DAG WalkComplex(Walk *w, DAG x) {
  bool hasReal = DagLength(x) == 3;
  DAG re = hasReal ? DagOp(x, 1) : ImmediateInt(0);
  DAG im = DagOp(x, DagLength(x) - 1);
  DAG newRe = hasReal ? WalkOperand(w, re) : re;
  DAG newIm = WalkOperand(w, im);
  if (w->imaginaryRhs == nullptr && newRe == re && newIm == im) return x;
  DAG result;
  if (w->imaginaryRhs != nullptr) {
    DAG term = new5(DagTypeBits(PROD), newIm, ImmediateInt(1), w->imaginaryRhs, ImmediateInt(1));
    result = new5(DagTypeBits(SUM), newRe, ImmediateInt(1), term, ImmediateInt(1));
  } else if (IsNumericNode(newRe) && IsNumericNode(newIm) && !IsType(newRe, COMPLEX) && !IsType(newIm, COMPLEX)) {
    result = hasReal ? new3(DagTypeBits(COMPLEX), newRe, newIm) : new2(DagTypeBits(COMPLEX), newIm);
  } else {
    DAG term = new5(DagTypeBits(PROD), newIm, ImmediateInt(1), ImaginaryUnit, ImmediateInt(1));
    result = hasReal ? new5(DagTypeBits(SUM), newRe, ImmediateInt(1), term, ImmediateInt(1)) : term;
  }
  return Finish(w, result);
}

// n/d with n or d replaced: the product n * d^(-1), which stays a valid
// expression whatever the parts became.
DAG WalkRational(Walk *w, DAG x) {
  DAG n = DagOp(x, 1), d = DagOp(x, 2);
  DAG newN = WalkOperand(w, n), newD = WalkOperand(w, d);
  if (newN == n && newD == d) return x;
  return Finish(w, new5(DagTypeBits(PROD), newN, ImmediateInt(1), newD, ImmediateInt(-1)));
}

// The right side of an equation whose left side is a node of x's type made of
// exactly the pair (a, c): 2*x in 2*x + y, x^2 in x^2*y.
DAG PairRhs(const Walk *w, DagTypeId type, DAG a, DAG c) {
  for (Word i = 1; i < DagLength(w->equations); i++) {
    DAG eq = DagOp(w->equations, i), lhs = DagOp(eq, 1);
    if (IsType(lhs, type) && DagLength(lhs) == 3 && DagOp(lhs, 1) == a && DagOp(lhs, 2) == c) return DagOp(eq, 2);
  }
  return nullptr;
}

// A SUM's (term, coefficient) and a PROD's (factor, exponent) pairs. A unit
// coefficient or exponent is no operand of its own (subs(1 = 2, x + y) leaves
// x + y); any other is (subs(2 = 3, 2*x) is 3*x). A coefficient that is no
// longer a number moves into the term: a product, or a power.
DAG WalkPairs(Walk *w, DAG x) {
  DagTypeId type = HeaderType(x[0]);
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG a = DagOp(x, i), c = DagOp(x, i + 1);
    DAG newA, newC;
    DAG whole = w->pairLeftSides && DagLength(x) > 3 ? PairRhs(w, type, a, c) : nullptr;
    if (whole != nullptr) {
      newA = whole;
      newC = ImmediateInt(1);
    } else {
      newA = WalkOperand(w, a);
      newC = c == ImmediateInt(1) ? c : WalkOperand(w, c);
      SettleRebuiltTermPair(type, &newA, &newC);
    }
    if (newA == a && newC == c) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = newA;
    DagOp(copy, i + 1) = newC;
  }
  return copy == nullptr ? x : Finish(w, copy);
}

// A series or polynomial: the words that hold expressions (a series's
// variable and coefficients, a polynomial's variables and coefficients); the
// exponents and machine coefficients are plain integers, no expressions.
DAG WalkMixedWords(Walk *w, DAG x) {
  DAG copy = nullptr;
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i)) {
    DAG a = DagOp(x, i);
    DAG r = WalkOperand(w, a);
    if (r == a) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? x : Finish(w, copy);
}

// The sum a packed polynomial stands for, walked; the polynomial itself when
// nothing in it changed.
DAG WalkExpansion(Walk *w, DAG x) {
  DAG sum = ExpandPoly(x, 1);
  if (!IsType(sum, SUM)) return WalkOperand(w, sum);
  DAG r = WalkPairs(w, sum);
  return r == sum ? x : r;
}

// A packed polynomial's variables walked; the polynomial rebuilt over the new
// ones (numbers among them evaluated on the words), or its expansion walked
// when that cannot be done.
DAG WalkPolyVariables(Walk *w, DAG x) {
  DAG variables = DagOp(x, 1);
  DAG replaced = WalkOperand(w, variables);
  if (replaced == variables) return x;
  if (DAG rebuilt = ReplacePolyVariables(x, replaced, ImmediateInt(0)))
    return IsType(rebuilt, POLY) || IsType(rebuilt, SUM) ? Finish(w, rebuilt) : rebuilt;
  return WalkExpansion(w, x);
}

// A packed polynomial: the terms in which a left side other than one of its
// variables occurs (a monomial, an exponent, a coefficient) are split off,
// expanded and walked as a sum; the other terms stay packed and only their
// variables are walked; the two parts are added. A walk that evaluates or
// leaves its results unsimplified walks the whole expansion instead.
DAG WalkPoly(Walk *w, DAG x) {
  DAG variables = DagOp(x, 1);
  Word found = 0;
  for (Word i = 1; i < DagLength(w->equations); i++) {
    DAG lhs = DagOp(DagOp(w->equations, i), 1);
    if (IsType(variables, EXPSEQ) && FindInExpseq(variables, lhs)) continue;
    if (PolyHas(x, lhs)) found++;
  }
  if (found == 0) return WalkPolyVariables(w, x);
  if (!w->simplify || w->evaluate) return WalkExpansion(w, x);
  DAG patterns = newl2(found + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1, at = 1; i < DagLength(w->equations); i++) {
    DAG lhs = DagOp(DagOp(w->equations, i), 1);
    if (IsType(variables, EXPSEQ) && FindInExpseq(variables, lhs)) continue;
    if (PolyHas(x, lhs)) DagOp(patterns, at++) = lhs;
  }
  DAG touched = nullptr, untouched = nullptr;
  if (SubstituteIntoPoly(x, patterns, &touched, &untouched) == 0) return WalkExpansion(w, x);
  // One touched term is walked as the simplified node it is, which a left
  // side such as 3*x*y^2 matches as a whole; more are walked as the pairs of
  // their sum.
  DAG part;
  if (PolyTermCount(touched) == 1) {
    part = WalkOperand(w, Simplify(PolyTermToDag(touched, 1), 1, w->state));
  } else {
    DAG sum = ExpandPoly(touched, 1);
    part = IsType(sum, SUM) ? WalkPairs(w, sum) : WalkOperand(w, sum);
  }
  DAG rest = PolyTermCount(untouched) == 0 ? ImmediateInt(0) : WalkPolyVariables(w, untouched);
  return Simplify(new5(DagTypeBits(SUM), part, ImmediateInt(1), rest, ImmediateInt(1)), 1, w->state);
}

// A table's entries (their values); in place when asked, else in a copy.
struct RtableSubstitution {
  Walk *w;
  bool changed;
};

int SubstituteIntoRtableElement(void *data, DAG *slot) {
  auto *s = static_cast<RtableSubstitution *>(data);
  DAG r = WalkOperand(s->w, *slot);
  if (r != *slot) {
    *slot = r;
    s->changed = true;
  }
  return 1;
}

// The entries substituted into: in place, or in a copy that is the answer
// only when some entry changed.
DAG WalkRtable(Walk *w, DAG x) {
  RtableSubstitution s{w, false};
  if (w->inplace) {
    UpdateRtableEntries(x, SubstituteIntoRtableElement, &s);
    return x;
  }
  DAG copy = CopyRtableRecord(x, 1);
  SetRtableRingLiteralOnly(copy, false);
  MapRtableEntries(copy, x, SubstituteIntoRtableElement, &s);
  return s.changed ? copy : x;
}

DAG WalkTable(Walk *w, DAG x) {
  DAG entries = DagOp(x, 3);
  if (entries == nullptr || !IsType(entries, HASHTAB)) return x;
  DAG work = w->inplace ? entries : TableCopy(entries);
  bool changed = false;
  TableIterator it;
  if (StartTableIteration(work, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG v = (DAG)pair[1];
      DAG r = WalkOperand(w, v);
      if (r == v) continue;
      pair[1] = (Word)r;
      changed = true;
    }
  if (w->inplace || !changed) {
    if (!w->inplace) TableDispose(work);
    return x;
  }
  DAG copy = ShallowCopyDag(x);
  DagOp(copy, 3) = work;
  return copy;
}

// Every other node: each expression word (a call's attributes excepted).
DAG WalkWords(Walk *w, DAG x) {
  DAG copy = nullptr;
  bool call = IsType(x, FUNCTION);
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i)) {
    if (call && i >= 3) break;
    DAG a = DagOp(x, i);
    DAG r = WalkOperand(w, a);
    if (r == a) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? x : Finish(w, copy);
}

DAG WalkNode(Walk *w, DAG x) {
  switch (HeaderType(x[0])) {
    // Atoms, frame references, code and containers reached only as a whole.
    case INTNEG: case INTPOS: case FLOAT: case HFLOAT: case STRING: case NAME: case MEMBER: case LOCAL:
    case PARAM: case LEXICAL: case PROC: case MODDEF: case MODULE: case BINARY: case HASH:
    case HASHTAB: case GARBAGE: case FOREIGN: case CONTROL: case DEBUG:
      return x;
    case RTABLE:
      if (!w->enterTables) return x;
      break;
    default:
      break;
  }
  if (Word *known = Recall(w, x)) return (DAG)*known;
  CheckStackDepth(w->state);
  DAG result;
  switch (HeaderType(x[0])) {
    case COMPLEX: result = WalkComplex(w, x); break;
    case RATIONAL: result = WalkRational(w, x); break;
    case SUM: case PROD: result = WalkPairs(w, x); break;
    case POLY: result = WalkPoly(w, x); break;
    case SERIES: case SDPOLY: result = WalkMixedWords(w, x); break;
    case ZPPOLY: result = SubstituteIntoZppoly(x, w->equations); break;
    case TABLE: result = w->enterTables ? WalkTable(w, x) : x; break;
    case RTABLE: result = WalkRtable(w, x); break;
    default: result = WalkWords(w, x); break;
  }
  return Remember(w, x, result);
}

Walk NewWalk(DAG equations, bool simplify, _ThreadLocalData *state) {
  Walk w{};
  w.equations = equations;
  w.simplify = simplify;
  w.state = state;
  Prepare(&w);
  return w;
}

DAG RunWithMemo(Walk *w, bool newGeneration, DAG x) {
  w->memo = &w->state->memo[kMemoSubs];
  if (newGeneration) InvalidateMemoCache(w->memo);
  w->generation = w->memo->generation;
  return WalkOperand(w, x);
}

DAG AsEquationSequence(DAG equations) {
  if (IsType(equations, EXPSEQ)) return equations;
  return new2(DagTypeBits(EXPSEQ), equations);
}

// ---------------------------------------------------------------------------
// The substitution spec of subs
// ---------------------------------------------------------------------------

bool HoldsParameter(DAG x) {
  return FindInDag(
      x,
      [](DAG y) {
        DagTypeId t = HeaderType(y[0]);
        return t == NAME || t == STRING || t <= COMPLEX || t == HASHTAB || t == BINARY || t == FOREIGN || t == PROC ||
               t == TABLE || t == RTABLE || t == MODULE || t == MODDEF;
      },
      [](DAG y) { return IsType(y, PARAM); });
}

// The entries of a table as equations index = value.
DAG TableEquations(DAG table) {
  DAG entries = DagOp(table, 3);
  Word count = entries != nullptr && IsType(entries, HASHTAB) ? (Word)TableCount(entries) : 0;
  DAG eqs = NewExpseq(count);
  Word k = 0;
  TableIterator it;
  if (count > 0 && StartTableIteration(entries, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr && k < count; pair = TableIterNext(&it)) {
      DAG index = Unwrap((DAG)pair[0]), value = (DAG)pair[1];
      if (HoldsParameter(index) || HoldsParameter(value)) KernelException(kMsgSubsTableParameters);
      DagOp(eqs, ++k) = new3(DagTypeBits(EQUATION), index, value);
    }
  SetDagLength(eqs, k + 1);
  return eqs;
}

// With the member option a left side m:-x stands for the member x of m (the
// instance name the member selection designates).
DAG ResolveMemberSides(DAG equations, _ThreadLocalData *state) {
  DAG out = equations;
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i), lhs = DagOp(eq, 1);
    if (!IsType(lhs, MEMBER)) continue;
    DAG module = DagOp(lhs, 1);
    if (!IsType(module, MODULE)) module = eval(module, nullptr, state);
    if (!IsType(module, MODULE)) continue;
    DAG name = DagOp(lhs, 2);
    DAG member = IsType(name, NAME) ? LookupModuleMember(module, name) : nullptr;
    if (member == nullptr) continue;
    if (out == equations) out = ShallowCopyDag(equations);
    DagOp(out, i) = new3(DagTypeBits(EQUATION), member, DagOp(eq, 2));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cache's life
// ---------------------------------------------------------------------------

void InitSubsHashCache(int restart) {
  if (restart == 0) SubsCacheMutex = KernelMutex{};
  for (SubsCacheEntry &e : SubsCache) e = SubsCacheEntry{nullptr, nullptr, 0};
}

// Runs on a collector worker while every kernel thread is stopped: it only
// marks and ages.
void AgeSubsHashCache(ThreadLocalMarkStack *stack) {
  for (SubsCacheEntry &e : SubsCache) {
    if (e.equations == nullptr) continue;
    if (++e.age > kSubsCacheMaxAge) {
      e = SubsCacheEntry{nullptr, nullptr, 0};
      continue;
    }
    MarkDag(e.equations, stack);
    MarkDag(e.table, stack);
  }
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

DAG SubstituteWalk(DAG equations, int newGeneration, DAG x, _ThreadLocalData *state, int inplace, DAG table) {
  if (state == nullptr) state = CurrentThreadState();
  equations = AsEquationSequence(equations);
  for (Word i = 1; i < DagLength(equations); i++)
    if (!IsType(DagOp(equations, i), EQUATION)) KernelException(kMsgInvalidSubstitution);
  Walk w = NewWalk(equations, true, state);
  // A table met by the kernel's own walks is one object, kept as it is.
  w.inplace = inplace != 0;
  w.enterTables = w.inplace;
  w.table = table != nullptr ? table : LeftSideTable(equations);
  return RunWithMemo(&w, newGeneration != 0, x);
}

// Each operand quoted: an expression sequence element by element.
static DAG Quoted(DAG x) {
  if (!IsNode(x)) return x;
  if (IsType(x, EXPSEQ)) {
    DAG q = NewExpseq(DagLength(x) - 1);
    for (Word i = 1; i < DagLength(x); i++) DagOp(q, i) = Quoted(DagOp(x, i));
    return q;
  }
  return new2(DagTypeBits(UNEVAL), x);
}

DAG EvaluateRebuiltNode(DAG copy, _ThreadLocalData *state) {
  if (!IsNode(copy)) return copy;
  DagTypeId type = HeaderType(copy[0]);
  switch (type) {
    case COMPLEX: case RATIONAL: case SERIES: case POLY: case ZPPOLY: case SDPOLY: case TABLE: case UNEVAL:
      return Simplify(copy, 1, state);
    default:
      break;
  }
  bool pairs = type == SUM || type == PROD;
  for (Word i = NextExpressionWord(copy, 0); i < DagLength(copy); i = NextExpressionWord(copy, i)) {
    if (pairs && i % 2 == 0) continue;                         // numeric coefficients
    if ((type == FUNCTION || type == TABLEREF) && i != 2) continue;  // the head as it is, attributes kept
    if (DagOp(copy, i) != nullptr) DagOp(copy, i) = Quoted(DagOp(copy, i));
  }
  copy[0] &= ~kSimplifiedBit;
  return Simplify(eval(Simplify(copy, 1, state), nullptr, state), 1, state);
}

DAG Substitute(DAG spec, DAG e, int inplace, int evaluate, int member) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG equations;
  if (IsType(spec, EQUATION)) {
    equations = new2(DagTypeBits(EXPSEQ), spec);
  } else if (IsType(spec, EXPSEQ)) {
    for (Word i = 1; i < DagLength(spec); i++)
      if (!IsType(DagOp(spec, i), EQUATION)) KernelException(kMsgSubsEquations);
    equations = spec;
  } else if (IsType(spec, TABLE) && !HasIndexingFunction(spec)) {
    equations = TableEquations(spec);
  } else {
    KernelException(kMsgSubsEquations);
  }
  if (DagLength(equations) <= 1) return e;
  if (member) equations = ResolveMemberSides(equations, state);
  equations = AsEquationSequence(equations);
  Walk w = NewWalk(equations, true, state);
  w.inplace = inplace != 0;
  w.enterTables = true;
  w.evaluate = evaluate != 0;
  w.table = LeftSideTable(equations);
  return RunWithMemo(&w, true, e);
}

DAG Substitute(DAG equation, DAG expression) { return Substitute(equation, expression, 0, 0, 0); }

DAG SubstituteWithList(DAG equations, DAG expression, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  equations = AsEquationSequence(equations);
  Walk w = NewWalk(equations, false, state);
  w.referencesByIndex = true;
  w.table = LeftSideTable(equations);
  return RunWithMemo(&w, true, expression);
}

// Only the equations of a sequence: the alias lists keep other entries too.
static DAG EquationsOnly(DAG s) {
  s = AsEquationSequence(s);
  Word k = 0;
  for (Word i = 1; i < DagLength(s); i++) k += IsType(DagOp(s, i), EQUATION);
  if (k + 1 == DagLength(s)) return s;
  DAG out = NewExpseq(k);
  k = 0;
  for (Word i = 1; i < DagLength(s); i++)
    if (IsType(DagOp(s, i), EQUATION)) DagOp(out, ++k) = DagOp(s, i);
  return out;
}

DAG SubstituteExactRec(DAG equations, DAG expression, DAG memo) {
  equations = EquationsOnly(equations);
  Walk w = NewWalk(equations, false, CurrentThreadState());
  w.memoTable = memo;
  w.table = LeftSideTable(equations);
  return WalkOperand(&w, expression);
}

DAG SubstituteExact(DAG equations, DAG expression) {
  constexpr Word kExactMemoBuckets = 256;
  if (!IsNode(expression)) {
    equations = AsEquationSequence(equations);
    for (Word i = 1; i < DagLength(equations); i++)
      if (IsType(DagOp(equations, i), EQUATION) && DagOp(DagOp(equations, i), 1) == expression)
        return DagOp(DagOp(equations, i), 2);
    return expression;
  }
  return SubstituteExactRec(equations, expression, newhashtab(kExactMemoBuckets));
}

void SettleRebuiltTermPair(DagTypeId type, DAG *term, DAG *coefficient) {
  if (IsNumericNode(*coefficient)) return;
  *term = type == SUM ? new5(DagTypeBits(PROD), *term, ImmediateInt(1), *coefficient, ImmediateInt(1))
                      : new3(DagTypeBits(POWER), *term, *coefficient);
  *coefficient = ImmediateInt(1);
}
