// Small open-addressing sets of non-zero words kept in an EXPSEQ node: words
// 1..m are the slots (m a power of two, 0 marks an empty slot), so a set lives
// in the collected heap and compacts in place into the sequence of its members.
#include "store/dag.h"

constexpr Word kExpseqBits = DagTypeBits(EXPSEQ);

static Word SetCapacity(DAG set) { return DagLength(set) - 1; }

static Word PowerOfTwoAtLeast(Word n) {
  Word m = 1;
  while (m < n) m <<= 1;
  return m;
}

// Triangular probing, h, h+1, h+3, h+6, ..., reaches every slot of a
// power-of-two table within m probes. Answers the slot holding p, else the
// first empty slot met, else 0 when all m probes found neither.
static Word ProbeForWord(DAG set, Word p, bool *present) {
  Word m = SetCapacity(set);
  int64_t h = (int64_t)p ^ ((int64_t)p >> 3);
  for (Word i = 0; i < m; i++) {
    h = (h + (int64_t)i) & (int64_t)(m - 1);
    Word w = set[h + 1];
    if (w == p) {
      *present = true;
      return (Word)h + 1;
    }
    if (w == 0) {
      *present = false;
      return (Word)h + 1;
    }
  }
  *present = false;
  return 0;
}

// The allocator's zeroed block makes every slot empty.
DAG NewPointerSet(Word n) { return newl2(PowerOfTwoAtLeast(n) + 1, kExpseqBits); }

Word FindInPointerSet(DAG set, Word p) {
  bool present;
  Word slot = ProbeForWord(set, p, &present);
  return present ? slot : 0;
}

// The set may be full: then a set of twice the capacity takes every member
// and p, and the old node is left as it was.
DAG AddToPointerSet(DAG set, Word p) {
  bool present;
  Word slot = ProbeForWord(set, p, &present);
  if (present) return set;
  if (slot != 0) {
    set[slot] = p;
    return set;
  }
  Word m = SetCapacity(set);
  DAG grown = newl2((m == 0 ? 1 : 2 * m) + 1, kExpseqBits);
  for (Word i = 1; i <= m; i++)
    if (set[i] != 0) grown = AddToPointerSet(grown, set[i]);
  return AddToPointerSet(grown, p);
}

DAG PointerSetFromSequence(DAG s) {
  Word count = DagLength(s) - 1;
  DAG set = NewPointerSet(3 * count / 2);
  for (Word i = 1; i <= count; i++)
    if (s[i] != 0) set = AddToPointerSet(set, s[i]);
  return set;
}

DAG CompactPointerSet(DAG set) {
  Word m = SetCapacity(set), members = 0;
  for (Word i = 1; i <= m; i++)
    if (set[i] != 0) set[++members] = set[i];
  return ShrinkDag(set, m + 1, members + 1);
}

DAG GetSoleSetMember(DAG set) {
  DAG sole = nullptr;
  for (Word i = 1; i <= SetCapacity(set); i++) {
    if (set[i] == 0) continue;
    if (sole != nullptr) return nullptr;
    sole = (DAG)set[i];
  }
  return sole;
}

DAG NextSetMember(DAG set, Word *position) {
  for (Word i = *position; i <= SetCapacity(set); i++) {
    if (i == 0 || set[i] == 0) continue;
    *position = i + 1;
    return (DAG)set[i];
  }
  return nullptr;
}

DAG FirstSetMember(DAG set, Word *position) {
  Word start = 1;
  DAG member = NextSetMember(set, &start);
  if (member != nullptr) *position = start;
  return member;
}
