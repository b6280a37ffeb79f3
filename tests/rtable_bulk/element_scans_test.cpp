// The block scans over every datatype and storage against the values the
// accessors read (what is stored, in storage order, and the unstored zero),
// the orders of the typed and converting walks, band positions, stops, null
// words, the entry test, the templates' clients, the hashed Stored count and
// interrupts in long scans.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "element_walk_support.h"
#include "numbers/numbers.h"
#include "rtable/rtable_inspection.h"

using namespace walk_test;

namespace {

class ElementScans : public builtin_test::BuiltinTest {};

// What a scan saw: the texts in call order, which slot took each, and whether
// the last call was handed a zero.
struct Seen {
  DAG rtable = nullptr;
  std::vector<std::string> texts;
  std::vector<int> slots;
  std::vector<const void *> addresses;
  int64_t stopAfter = -1;  // answer 0 on this call (counted from 1)
  bool lastWasZero = false;
};

int64_t Answer(Seen *s) { return (int64_t)s->texts.size() == s->stopAfter ? 0 : 1; }

int64_t SeeDag(void *data, void *element) {
  auto *s = static_cast<Seen *>(data);
  DAG x = static_cast<DAG>(element);
  EXPECT_NE(x, nullptr);
  s->texts.push_back(Text(x));
  s->slots.push_back(0);
  s->addresses.push_back(element);
  s->lastWasZero = IsDagZero(x);
  return Answer(s);
}

template <int Code>
int64_t SeeRaw(void *data, void *element) {
  auto *s = static_cast<Seen *>(data);
  s->texts.push_back(DatumText(element, Code, s->rtable));
  s->slots.push_back(Code);
  s->addresses.push_back(element);
  s->lastWasZero = IsRtableDatumZero(element, Code);
  return Answer(s);
}
constexpr RtableScanCallback kSeeRaw[kRtableMaxDatatypeCode + 1] = {
    SeeDag, SeeRaw<1>, SeeRaw<2>, SeeRaw<3>, SeeRaw<4>, SeeRaw<5>, SeeRaw<6>, SeeRaw<7>, SeeRaw<8>};

RtableScan ScanOf(DAG r, Seen *seen, bool typed, bool unstoredZero, bool forward) {
  RtableScan scan{};
  scan.scanned = r;
  scan.userData = seen;
  seen->rtable = r;
  scan.callbacks[0] = SeeDag;
  if (typed) scan.callbacks[RtableDatatypeCodeOf(r)] = kSeeRaw[RtableDatatypeCodeOf(r)];
  scan.visitUnstoredZero = unstoredZero;
  scan.forward = forward;
  return scan;
}

std::vector<std::string> Reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

// Every datatype on every storage: each scan sees exactly the stored values
// (the same multiset the accessors read at the filled positions), in the
// order its walk fixes, through the slot its datatype and record choose, and
// with the flag one unstored zero when the sparse index space is not full.
TEST_F(ElementScans, EveryDatatypeAndStorageScansWhatIsStoredInItsOrder) {
  std::mt19937_64 random(20261229);
  for (const Datatype &t : AllDatatypes())
    for (const Layout &l : AllLayouts()) {
      std::string where = std::string(t.name) + " " + l.name;
      DAG r = Make(t, l);
      auto tuples = FillRandomly(r, t, random);
      bool sparse = IsSparseStorageCode(l.storage), nag = RtableIsNagSparse(r), band = l.storage == RTABLE_BAND;
      std::vector<std::string> order = StorageOrderTexts(r);
      // What the accessors read at the filled positions is what the storage
      // order lists (scalar storage keeps one element for every position).
      std::multiset<std::string> stored = sparse ? FetchedTexts(r, tuples)
                                                 : std::multiset<std::string>(order.begin(), order.end());
      if (l.storage != RTABLE_SCALAR) {
        EXPECT_EQ(stored, FetchedTexts(r, tuples)) << where;
      }
      if (l.storage == RTABLE_EMPTY) {
        EXPECT_TRUE(order.empty()) << where;
      }
      bool unstored = sparse && (int64_t)tuples.size() < ComputeRtableExtent(r);
      for (bool typed : {false, true})
        for (bool forward : {false, true})
          for (bool unstoredZero : {false, true}) {
            Seen seen;
            RtableScan scan = ScanOf(r, &seen, typed, unstoredZero, forward);
            ASSERT_EQ(ScanRtableElements(&scan), 1) << where;
            std::vector<std::string> want = order;
            bool typedWalk = typed && t.code != RTABLE_DAG;
            // Backward: typed dense walks without `forward`, and every
            // NAG-sparse walk; band storage is always row by row.
            if ((typedWalk && !forward && !sparse && !band) || nag) want = Reversed(want);
            std::vector<std::string> got = seen.texts;
            bool zeroCall = sparse && unstoredZero && unstored;
            if (zeroCall) {
              ASSERT_FALSE(got.empty()) << where;
              EXPECT_TRUE(seen.lastWasZero) << where;
              got.pop_back();
            }
            EXPECT_EQ(got, want) << where << " typed " << typed << " forward " << forward;
            EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), stored) << where;
            for (int slot : seen.slots) EXPECT_EQ(slot, typedWalk ? t.code : 0) << where;
          }
    }
}

// Slot d is handed the element's own address in the block; datatype anything
// hands the word itself.
TEST_F(ElementScans, TypedSlotsGetTheElementsInTheBlock) {
  for (const Datatype &t : AllDatatypes()) {
    if (t.code == RTABLE_DAG) continue;
    DAG r = Make(t.code, t.expression, RTABLE_RECT, {1, 6});
    Seen seen;
    RtableScan scan = ScanOf(r, &seen, true, false, true);
    ScanRtableElements(&scan);
    ASSERT_EQ(seen.addresses.size(), 6u) << t.name;
    for (int64_t p = 0; p < 6; p++)
      EXPECT_EQ(seen.addresses[p], static_cast<char *>(RtableData(r)) + p * GetRtableElementSize(t.code)) << t.name;
  }
  DAG r = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 2});
  StoreRtableI(r, 2, Parse("y"));
  Seen seen;
  RtableScan scan = ScanOf(r, &seen, true, false, false);
  ScanRtableElements(&scan);
  EXPECT_EQ(seen.addresses[1], static_cast<void *>(static_cast<DAG *>(RtableData(r))[1]));
}

// A 3 x 3 band Matrix of widths 1 below and 0 above: (1,1), (2,1), (2,2),
// (3,2), (3,3), in both orders, whatever `forward` says.
TEST_F(ElementScans, ABandIsScannedRowByRowOverItsInBandPositions) {
  for (bool cOrder : {false, true})
    for (bool forward : {false, true}) {
      DAG r = Make(RTABLE_INTEGER32, nullptr, RTABLE_BAND, {1, 3, 1, 3}, 1, 0, cOrder);
      for (int64_t i = 1; i <= 3; i++)
        for (int64_t j = std::max<int64_t>(1, i - 1); j <= i; j++) StoreRtableIJ(r, i, j, ImmediateInt(10 * i + j));
      Seen seen;
      RtableScan scan = ScanOf(r, &seen, true, false, forward);
      EXPECT_EQ(ScanRtableElements(&scan), 1);
      EXPECT_EQ(seen.texts, (std::vector<std::string>{"11", "21", "22", "32", "33"})) << cOrder << forward;
    }
}

// float[8] of length 5: slot 6 from element 4 down to 0; a callback that
// stops at once sees element 4 only; forward walks from 0, stops likewise.
TEST_F(ElementScans, TypedDenseScansRunBackwardUnlessForwardAndStopAtAZero) {
  DAG r = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 5});
  for (int64_t i = 1; i <= 5; i++) StoreRtableI(r, i, ImmediateInt(i));
  struct Case {
    bool forward;
    int64_t stopAfter;
    int answer;
    std::vector<std::string> texts;
  } cases[] = {
      {false, -1, 1, {"5.", "4.", "3.", "2.", "1."}},
      {false, 1, 0, {"5."}},
      {true, -1, 1, {"1.", "2.", "3.", "4.", "5."}},
      {true, 2, 0, {"1.", "2."}},
  };
  for (const Case &c : cases) {
    Seen seen;
    seen.stopAfter = c.stopAfter;
    RtableScan scan = ScanOf(r, &seen, true, false, c.forward);
    EXPECT_EQ(ScanRtableElements(&scan), c.answer);
    EXPECT_EQ(seen.texts, c.texts);
  }
  // The converting walk and datatype anything run forward whatever the flag.
  for (int code : {RTABLE_FLOAT64, RTABLE_DAG}) {
    DAG v = Make(code, nullptr, RTABLE_RECT, {1, 3});
    for (int64_t i = 1; i <= 3; i++) StoreRtableI(v, i, ImmediateInt(i));
    Seen seen;
    seen.stopAfter = 2;
    RtableScan scan = ScanOf(v, &seen, code == RTABLE_DAG, false, false);
    EXPECT_EQ(ScanRtableElements(&scan), 0);
    EXPECT_EQ(seen.texts.size(), 2u);
    EXPECT_EQ(seen.texts[0], code == RTABLE_DAG ? "1" : "1.");
  }
}

// Sparse scans stop as dense ones do: at the call that answers 0, the
// unstored zero included.
TEST_F(ElementScans, SparseScansStopAtAZeroAnswer) {
  for (int storage : {RTABLE_SPARSE, RTABLE_SPARSE_SECOND})
    for (int code : {RTABLE_DAG, RTABLE_INTEGER16}) {
      DAG r = Make(code, nullptr, storage, {1, 5}, 5, 0);
      for (int64_t i = 1; i <= 3; i++) StoreRtableI(r, i, ImmediateInt(i));
      for (int64_t stopAfter : {1, 3, 4}) {
        Seen seen;
        seen.stopAfter = stopAfter;
        RtableScan scan = ScanOf(r, &seen, true, true, false);
        EXPECT_EQ(ScanRtableElements(&scan), 0) << storage << " " << code << " " << stopAfter;
        EXPECT_EQ((int64_t)seen.texts.size(), stopAfter) << storage << " " << code;
      }
    }
}

// float[4] without slot 8: slot 0 gets HFLOATs of the widened values.
TEST_F(ElementScans, AFloat32ScanWithoutItsSlotHandsWidenedHardwareFloats) {
  DAG r = Make(RTABLE_FLOAT32, nullptr, RTABLE_RECT, {1, 2});
  StoreRtableI(r, 1, Evaluated("0.1"));
  StoreRtableI(r, 2, Evaluated("3.5"));
  std::vector<DAG> seen;
  RtableScan scan{};
  scan.scanned = r;
  scan.userData = &seen;
  scan.callbacks[0] = [](void *data, void *element) -> int64_t {
    static_cast<std::vector<DAG> *>(data)->push_back(static_cast<DAG>(element));
    return 1;
  };
  ASSERT_EQ(ScanRtableElements(&scan), 1);
  ASSERT_EQ(seen.size(), 2u);
  for (DAG x : seen) ASSERT_TRUE(IsType(x, HFLOAT));
  EXPECT_EQ(HFloatValue(seen[0]), (double)0.1f);
  EXPECT_EQ(HFloatValue(seen[1]), 3.5);
}

// The unstored zero: none for a hashed table without pairs, exactly one for
// NAG-sparse data without entries that has a position, none for a full index
// space or none at all, always one when the positions overflow 64 bits.
TEST_F(ElementScans, TheUnstoredZeroIsOfferedExactlyWhenSomePositionIsUnstored) {
  struct Case {
    const char *name;
    int code, storage;
    const char *expression;
    std::vector<int64_t> bounds;
    int64_t entries;  // stored at 1, 2, ... of the first dimension
    size_t calls;
  } cases[] = {
      {"hashed, none stored", RTABLE_DAG, RTABLE_SPARSE, nullptr, {1, 4}, 0, 0},
      {"hashed, some", RTABLE_DAG, RTABLE_SPARSE, nullptr, {1, 4}, 2, 3},
      {"hashed, all but one", RTABLE_DAG, RTABLE_SPARSE, nullptr, {1, 4}, 3, 4},
      {"hashed, full", RTABLE_DAG, RTABLE_SPARSE, nullptr, {1, 4}, 4, 4},
      {"hashed, beyond 64 bits", RTABLE_DAG, RTABLE_SPARSE, nullptr, {1, int64_t(1) << 40, 1, int64_t(1) << 40}, 1, 2},
      {"NAG, none stored", RTABLE_INTEGER32, RTABLE_SPARSE, nullptr, {1, 4}, 0, 1},
      {"NAG sfloat, none stored", RTABLE_DAG, RTABLE_SPARSE, "sfloat", {1, 4}, 0, 1},
      {"NAG, no position", RTABLE_FLOAT64, RTABLE_SPARSE, nullptr, {1, 0}, 0, 0},
      {"NAG, some", RTABLE_COMPLEX, RTABLE_SPARSE_SECOND, nullptr, {1, 4}, 3, 4},
      {"NAG, all but one", RTABLE_INTEGER8, RTABLE_SPARSE, nullptr, {1, 4}, 3, 4},
      {"NAG, full", RTABLE_INTEGER8, RTABLE_SPARSE, nullptr, {1, 4}, 4, 4},
      {"NAG, beyond 64 bits", RTABLE_FLOAT64, RTABLE_SPARSE, nullptr, {1, int64_t(1) << 40, 1, int64_t(1) << 40}, 2, 3},
  };
  for (const Case &c : cases)
    for (bool typed : {false, true}) {
      DAG r = Make(c.code, c.expression, c.storage, c.bounds, 4, 0);
      for (int64_t i = 1; i <= c.entries; i++) {
        std::vector<int64_t> index(c.bounds.size() / 2, 1);
        index[0] = i;
        StoreRtableSeq(r, IndexSeq(index), ImmediateInt(i));
      }
      Seen seen;
      RtableScan scan = ScanOf(r, &seen, typed, true, false);
      EXPECT_EQ(ScanRtableElements(&scan), 1) << c.name;
      EXPECT_EQ(seen.texts.size(), c.calls) << c.name << " typed " << typed;
      if (seen.texts.size() > (size_t)c.entries) {
        EXPECT_TRUE(seen.lastWasZero) << c.name;
      }
      Seen without;
      RtableScan plain = ScanOf(r, &without, typed, false, false);
      ScanRtableElements(&plain);
      EXPECT_EQ(without.texts.size(), (size_t)c.entries) << c.name;
    }
}

// The zero offered for the unstored positions, by datatype: a zero element of
// the datatype in its own slot (two software-float zeros for complex(sfloat)),
// else the simplified zero DAG slot 0 gets.
TEST_F(ElementScans, TheUnstoredZeroOfEachDatatype) {
  for (const Datatype &t : AllDatatypes()) {
    if (t.code == RTABLE_DAG && t.expression == nullptr) continue;
    DAG r = Make(t.code, t.expression, RTABLE_SPARSE, {1, 3}, 2, 0);
    for (bool typed : {false, true}) {
      struct Zero {
        int code;
        DAG dag = nullptr;
        unsigned char bytes[16];
      } zero{t.code, nullptr, {}};
      RtableScan scan{};
      scan.scanned = r;
      scan.userData = &zero;
      scan.visitUnstoredZero = 1;
      scan.callbacks[0] = [](void *data, void *element) -> int64_t {
        static_cast<Zero *>(data)->dag = static_cast<DAG>(element);
        return 1;
      };
      if (typed && t.code != RTABLE_DAG)
        scan.callbacks[t.code] = [](void *data, void *element) -> int64_t {
          auto *z = static_cast<Zero *>(data);
          memcpy(z->bytes, element, (size_t)GetRtableElementSize(z->code));
          return 1;
        };
      ASSERT_EQ(ScanRtableElements(&scan), 1) << t.name;
      if (typed && t.code != RTABLE_DAG) {
        EXPECT_EQ(zero.dag, nullptr) << t.name;
        EXPECT_TRUE(IsRtableDatumZero(zero.bytes, t.code)) << t.name;
        if (t.code == RTABLE_CXDAG) {
          DAG parts[2];
          memcpy(parts, zero.bytes, sizeof parts);
          EXPECT_EQ(parts[0], SoftFloatZero);
          EXPECT_EQ(parts[1], SoftFloatZero);
        }
        continue;
      }
      ASSERT_NE(zero.dag, nullptr) << t.name;
      EXPECT_TRUE(IsDagZero(zero.dag)) << t.name;
      EXPECT_TRUE(IsImmediate(zero.dag) || IsSimplified(zero.dag)) << t.name;
      bool hardware = t.code == RTABLE_FLOAT64 || t.code == RTABLE_FLOAT32;
      if (hardware) {
        EXPECT_TRUE(IsType(zero.dag, HFLOAT)) << t.name;
      }
      if (t.code == RTABLE_DAG || (t.code >= RTABLE_INTEGER8 && t.code <= RTABLE_INTEGER64)) {
        EXPECT_EQ(zero.dag, ImmediateInt(0)) << t.name;
      }
    }
  }
}

// No element data: 1 and no call, whatever the storage.
TEST_F(ElementScans, AnRtableWithoutElementDataScansAsOneWithoutACall) {
  for (int storage : {RTABLE_RECT, RTABLE_BAND, RTABLE_SPARSE, RTABLE_SPARSE_SECOND})
    for (int code : {RTABLE_DAG, RTABLE_FLOAT64}) {
      DAG r = Make(code, nullptr, storage, {1, 3, 1, 3}, storage == RTABLE_BAND ? 1 : 3, 0);
      r[kRtableDataWord] = 0;
      Seen seen;
      RtableScan scan = ScanOf(r, &seen, true, true, false);
      EXPECT_EQ(ScanRtableElements(&scan), 1);
      EXPECT_TRUE(seen.texts.empty());
      RtableScan hashed = ScanOf(r, &seen, false, true, false);
      EXPECT_EQ(ScanHashedSparseElements(&hashed), 1);
      EXPECT_TRUE(seen.texts.empty());
    }
}

// A record whose datatype's own slot is set needs no slot 0; a walk that
// needs slot 0 and has none, a kernel called on no element data, and a
// datatype code beyond the nine visit nothing and answer 1.
TEST_F(ElementScans, MissingSlotsAndDataMakeNoCall) {
  for (int storage : {RTABLE_RECT, RTABLE_SPARSE, RTABLE_SPARSE_SECOND}) {
    DAG r = Make(RTABLE_INTEGER64, nullptr, storage, {1, 3}, 3, 0);
    for (int64_t i = 1; i <= 3; i++) StoreRtableI(r, i, ImmediateInt(i));
    Seen seen;
    RtableScan typed = ScanOf(r, &seen, true, true, true);
    typed.callbacks[0] = nullptr;
    EXPECT_EQ(ScanRtableElements(&typed), 1);
    EXPECT_EQ(seen.texts.size(), 3u) << storage;
    RtableScan none{};
    none.scanned = r;
    none.visitUnstoredZero = 1;
    EXPECT_EQ(ScanRtableElements(&none), 1) << storage;
  }
  DAG r = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 3});
  Seen seen;
  RtableScan scan = ScanOf(r, &seen, true, false, false);
  scan.callbacks[0] = nullptr;
  EXPECT_EQ(ScanElementsAsDagFloat64(&scan), 1);
  scan.callbacks[RTABLE_FLOAT64] = nullptr;
  EXPECT_EQ(ScanElementsFloat64(&scan), 1);
  RtableScan bare = ScanOf(r, &seen, true, false, false);
  void *data = RtableData(r);
  r[kRtableDataWord] = 0;
  for (RtableScanKernel kernel : {ScanElementsFloat64, ScanElementsAsDagFloat64, ScanElementsDag})
    EXPECT_EQ(kernel(&bare), 1);
  r[kRtableDataWord] = (Word)data;
  SetRtableFlagsWord(r, RtableFlags(r) | (Word(9) << kRtableDatatypeShift));
  EXPECT_EQ(ScanRtableElements(&bare), 1);
  EXPECT_TRUE(seen.texts.empty());
}

// Null words read as the integer 0: a cleared block of datatype anything, a
// NAG-sparse entry of datatype anything or sfloat whose word was
// cleared; no callback is handed a null.
TEST_F(ElementScans, NullWordsReadAsTheIntegerZero) {
  DAG dense = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 3});
  memset(RtableData(dense), 0, 3 * sizeof(DAG));
  StoreRtableI(dense, 2, Parse("x"));
  Seen seen;
  RtableScan scan = ScanOf(dense, &seen, true, false, false);
  ScanRtableElements(&scan);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"0", "x", "0"}));
  for (int storage : {RTABLE_SPARSE_SECOND, RTABLE_SPARSE}) {
    DAG r = Make(RTABLE_DAG, storage == RTABLE_SPARSE ? "sfloat" : nullptr, storage, {1, 3}, 3, 0);
    StoreRtableI(r, 1, Evaluated("1.5"));
    StoreRtableI(r, 3, Evaluated("2.5"));
    NagSparseBlock b = ReadNagSparseBlock(r);
    ASSERT_EQ(b.inUse, 2);
    memset(b.Element(0), 0, 8);
    Seen nag;
    RtableScan s = ScanOf(r, &nag, true, true, false);
    ScanRtableElements(&s);
    EXPECT_EQ(nag.texts, (std::vector<std::string>{"2.5", "0", "0"})) << storage;
  }
}

struct EntryLog {
  std::vector<std::string> texts;
  std::vector<void *> addresses;
  size_t stopAt = 0;
};

int64_t LogEntry(void *data, DAG value, void *element) {
  auto *log = static_cast<EntryLog *>(data);
  log->texts.push_back(Text(value));
  log->addresses.push_back(element);
  // Datatype anything hands a private copy: a write stays there.
  if (IsType(value, NAME)) *static_cast<DAG *>(element) = ImmediateInt(99);
  return log->texts.size() == log->stopAt ? 0 : 1;
}

// The entry test: every stored element from the first to the last, the DAG
// and the element's address (a private copy for datatype anything), 0 when
// the callback stops it.
TEST_F(ElementScans, TestRtableEntriesVisitsFromTheFirstElementWithDagAndAddress) {
  DAG ints = Make(RTABLE_INTEGER16, nullptr, RTABLE_RECT, {1, 4});
  for (int64_t i = 1; i <= 4; i++) StoreRtableI(ints, i, ImmediateInt(-i));
  EntryLog log;
  EXPECT_EQ(TestRtableEntries(ints, LogEntry, &log), 1);
  EXPECT_EQ(log.texts, (std::vector<std::string>{"-1", "-2", "-3", "-4"}));
  for (int64_t p = 0; p < 4; p++) EXPECT_EQ(log.addresses[p], static_cast<int16_t *>(RtableData(ints)) + p);
  DAG any = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 3});
  StoreRtableI(any, 1, Parse("a"));
  StoreRtableI(any, 3, Parse("b"));
  EntryLog general;
  general.stopAt = 2;
  EXPECT_EQ(TestRtableEntries(any, LogEntry, &general), 0);
  EXPECT_EQ(general.texts, (std::vector<std::string>{"a", "0"}));
  EXPECT_NE(general.addresses[0], RtableData(any));
  EXPECT_EQ(Text(FetchRtableI(any, 1)), "a");
  DAG sparse = Make(RTABLE_FLOAT64, nullptr, RTABLE_SPARSE, {1, 5}, 4, 0);
  StoreRtableI(sparse, 2, Evaluated("2.5"));
  StoreRtableI(sparse, 4, Evaluated("4.5"));
  EntryLog entries;
  EXPECT_EQ(TestRtableEntries(sparse, LogEntry, &entries), 1);
  EXPECT_EQ(entries.texts, (std::vector<std::string>{"4.5", "2.5"}));
}

// The templates' clients: the zero test stops at the first nonzero element,
// the counts count every stored nonzero; the numeric count does not evaluate
// a name, so one whose value is 0 is counted there only.
TEST_F(ElementScans, TheTemplatesTestZerosAndCountNonzeros) {
  Evaluated("zscan := 0");
  DAG r = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 5});
  StoreRtableI(r, 2, Parse("zscan"));
  StoreRtableI(r, 4, ImmediateInt(7));
  auto count = [](DAG rt, RtableScan scan) {
    int64_t n = 0;
    scan.scanned = rt;
    scan.userData = &n;
    EXPECT_EQ(ScanRtableElements(&scan), 1);
    return n;
  };
  EXPECT_EQ(count(r, kCountNonZeroElementScan), 1);
  EXPECT_EQ(count(r, kCountNumericNonZeroScan), 2);
  RtableScan zero = kIsZeroElementScan;
  zero.scanned = r;
  EXPECT_EQ(ScanRtableElements(&zero), 0);
  StoreRtableI(r, 4, ImmediateInt(0));
  EXPECT_EQ(ScanRtableElements(&zero), 1);
  // The zero test's unstored zero does not change its answer; a stored
  // nonzero entry does, and the count never sees the unstored positions.
  DAG s = Make(RTABLE_FLOAT32, nullptr, RTABLE_SPARSE, {1, 6}, 4, 0);
  zero.scanned = s;
  EXPECT_EQ(ScanRtableElements(&zero), 1);
  StoreRtableI(s, 3, Evaluated("0.5"));
  EXPECT_EQ(ScanRtableElements(&zero), 0);
  EXPECT_EQ(count(s, kCountNonZeroElementScan), 1);
  EXPECT_EQ(kVisitElementScan.forward, 1u);
}

// The Stored count of hashed sparse data counts the table's values that are
// not zero by the numeric rule: a name is counted even when its value is 0.
TEST_F(ElementScans, TheHashedStoredCountCountsNumericNonzeroValues) {
  Evaluated("zcount := 0");
  DAG r = Make(RTABLE_DAG, nullptr, RTABLE_SPARSE, {1, 6});
  StoreRtableI(r, 1, Parse("zcount"));
  StoreRtableI(r, 2, ImmediateInt(5));
  StoreRtableI(r, 3, Evaluated("2.5"));
  DAG table = static_cast<DAG>(RtableData(r));
  TableReplace(table, (Word)ImmediateInt(6), (Word)Evaluated("0."));
  EXPECT_EQ(CountRtableElements(r, RTABLE_COUNT_STORED), 3);
}

int64_t CountCall(void *calls, void *) {
  ++*static_cast<int64_t *>(calls);
  return 1;
}

// Long scans answer a pending interrupt at their safe points; short ones run
// through before the first.
TEST_F(ElementScans, LongScansAnswerAPendingInterrupt) {
  struct Case {
    int code, storage;
    bool typed;
  } cases[] = {{RTABLE_FLOAT64, RTABLE_RECT, true},   {RTABLE_FLOAT64, RTABLE_RECT, false},
               {RTABLE_INTEGER8, RTABLE_RECT, true},  {RTABLE_DAG, RTABLE_RECT, true},
               {RTABLE_INTEGER32, RTABLE_BAND, true}, {RTABLE_INTEGER32, RTABLE_SPARSE, true},
               {RTABLE_DAG, RTABLE_SPARSE, true}};
  for (const Case &c : cases)
    for (bool forward : {false, true})
      for (int64_t n : {100, 20000}) {
        DAG r = LongRtable(c.code, c.storage, n);
        // A callback that looks at no interrupt itself (printing does).
        int64_t calls = 0;
        RtableScan scan{};
        scan.scanned = r;
        scan.userData = &calls;
        scan.callbacks[0] = CountCall;
        if (c.typed) scan.callbacks[c.code] = CountCall;
        scan.forward = forward;
        std::string error = InterruptOf([&] { ScanRtableElements(&scan); });
        EXPECT_EQ(error, n > 10000 ? "interrupted" : "") << c.code << " " << c.storage << " n " << n;
      }
}

}  // namespace
