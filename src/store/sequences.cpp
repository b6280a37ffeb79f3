// Helpers over expression sequences and statement sequences: appending and
// joining (unsimplified results, the caller simplifies), collecting the global
// names an expression reaches, and the sort predicate by expression length.
#include <vector>

#include "rtable/rtable_record.h"
#include "builtins/builtins.h"
#include "store/dag.h"

// Both tables of the name walk are keyed by node address; 512 buckets serve
// the usual few hundred nodes without growth.
constexpr Word kWalkTableBuckets = 512;

static bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }

// a and b joined as sequences of type t; an operand of another type counts as
// a one-element sequence. An unsimplified a takes a single element in place.
static DAG JoinSequences(DAG a, DAG b, DagTypeId t) {
  if (IsType(a, t)) {
    Word m = DagLength(a);
    if (IsType(b, t)) {
      Word n = DagLength(b);
      DAG joined = CopyDagWithGap(a, (int64_t)m - 1, n - 1);
      for (Word i = 1; i < n; i++) joined[m - 1 + i] = b[i];
      return joined;
    }
    if (!IsSimplified(a)) return Append2Keeping(a, b);
    DAG joined = CopyDagWithGap(a, (int64_t)m - 1, 1);
    DagOp(joined, m) = b;
    return joined;
  }
  if (!IsType(b, t)) return new3(DagTypeBits(t), a, b);
  DAG joined = CopyDagWithGap(b, 0, 1);
  DagOp(joined, 1) = a;
  return joined;
}

DAG JoinExpseqs(DAG a, DAG b) { return JoinSequences(a, b, EXPSEQ); }

static DAG SoleElementOrSelf(DAG x) {
  return (IsType(x, EXPSEQ) && DagLength(x) == 2) ? DagOp(x, 1) : x;
}

DAG JoinExpseqsFlat(DAG a, DAG b) {
  if (IsEmptySequence(a)) return SoleElementOrSelf(b);
  if (IsEmptySequence(b)) return SoleElementOrSelf(a);
  return JoinExpseqs(a, b);
}

DAG JoinStatseqs(DAG a, DAG b) {
  if (IsEmptySequence(a)) return b;
  if (IsEmptySequence(b)) return a;
  return JoinSequences(a, b, STATSEQ);
}

int LengthLess(DAG a, DAG b) { return ComputeExprLength(a) < ComputeExprLength(b); }

// ---------------------------------------------------------------------------
// Names reachable from an expression
// ---------------------------------------------------------------------------
// The walk keeps its pending nodes in a vector rather than on the machine
// stack, so deep expressions cannot overflow it. The vector is no root, but
// every node in it is reachable from x, which the caller holds.

struct NameWalk {
  DAG visited;
  DAG names;
  DAG libraryLoader;  // the value of readlib, or null
  std::vector<DAG> pending;
};

static void PushWord(DAG w, void *data) {
  if (IsNode(w)) static_cast<NameWalk *>(data)->pending.push_back(w);
}

static bool LoadedFromLibrary(NameWalk &walk, DAG name) {
  return walk.libraryLoader != nullptr && LookupRemember(walk.libraryLoader, name, -1) != kNotFound;
}

static void VisitTable(NameWalk &walk, DAG table) {
  // Raw-word keys are hashes or bare identities, not expressions.
  bool keysAreExpressions = !(table[0] & kRawKeysBit);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (keysAreExpressions) PushWord((DAG)pair[0], &walk);
    PushWord((DAG)pair[1], &walk);
  }
}

static void VisitNode(NameWalk &walk, DAG x) {
  Word length = DagLength(x);
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case LOCAL: case PARAM: case LEXICAL:
      return;
    // Text, machine words and foreign data: nothing in them is an expression.
    case STRING: case HFLOAT: case BINARY: case FOREIGN: case GARBAGE:
      return;
    case NAME:
      if (Found(TableSearch(walk.names, (Word)x)) || LoadedFromLibrary(walk, x)) return;
      TableInsert(walk.names, (Word)x, (Word)x);
      PushWord(DagOp(x, 2), &walk);
      PushWord(DagOp(x, 1), &walk);
      return;
    case SERIES:
      for (Word i = (length - 1) & ~Word(1); i >= 2; i -= 2) PushWord(DagOp(x, i), &walk);
      if (length > 1) PushWord(DagOp(x, 1), &walk);
      return;
    // Raw exponents and machine coefficients stand among their operands.
    case POLY: case ZPPOLY: case SDPOLY:
      for (Word i = NextExpressionWord(x, 0); i < length; i = NextExpressionWord(x, i)) PushWord(DagOp(x, i), &walk);
      return;
    case RTABLE:
      // Every expression of the rtable, its layers' functions included.
      WalkRtableData(
          x, nullptr,
          [](DAG w, RtableWalkVisit, void *data, DAG origin) -> int {
            if (origin != nullptr) {
              // A layer: only its functions (and further layers) are new.
              if (RtableHasIndexingFunctions(w)) PushWord(RtableIndexingSeq(w), data);
              return 0;
            }
            PushWord(w, data);
            return 0;
          },
          &walk, nullptr);
      return;
    case HASHTAB:
      VisitTable(walk, x);
      return;
    default:
      // Pushed last to first, so the operands are taken in their order.
      for (Word i = length - 1; i >= 1; i--) PushWord(DagOp(x, i), &walk);
      return;
  }
}

DAG CollectReachableNames(DAG x) {
  NameWalk walk;
  walk.visited = newhashtab(kWalkTableBuckets);
  walk.names = newhashtab(kWalkTableBuckets);
  Word *readlib = FindName("readlib");
  DAG loader = Found(readlib) ? GetNameValue((DAG)readlib[1]) : nullptr;
  walk.libraryLoader = IsNode(loader) ? loader : nullptr;

  PushWord(x, &walk);
  while (!walk.pending.empty()) {
    DAG node = walk.pending.back();
    walk.pending.pop_back();
    if (Found(TableSearch(walk.visited, (Word)node))) continue;
    TableInsert(walk.visited, (Word)node, (Word)node);
    VisitNode(walk, node);
  }
  TableDispose(walk.visited);

  DAG result = newl2((Word)TableCount(walk.names) + 1, DagTypeBits(EXPSEQ));
  Word at = 1;
  TableIterator it;
  if (StartTableIteration(walk.names, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
      result[at++] = pair[0];
  TableDispose(walk.names);
  return result;
}
