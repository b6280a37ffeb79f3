// The flag scan against plain models: random hardware blocks (dense and
// NAG-sparse, with infinities, NaNs of both kinds and the no-imaginary-part
// pattern) against an element-by-element classification, random Arrays of
// expressions against the union of their entries' bytes, with random
// forbidden bytes; and what the language cannot reach: null words in DAG
// blocks, storage 12 of DAG datatypes, a failed scratch allocation, an
// unknown datatype code, and the safe points of long blocks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "../rtable/stack_rtable.h"
#include "numbers/numbers.h"
#include "rtable/bulk/bulk.h"
#include "rtable/sparse_storage.h"

namespace {

using builtin_test::Parse;
using rtable_test::ErrorOf;

using Flags = std::array<uint8_t, kRtableScanFlagCount>;

class FlagScan : public builtin_test::BuiltinTest {};

DAG NewRtable(int code, int storage, int64_t n, int64_t capacity = -1) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  if (code != RTABLE_DAG) s.datatypeExpr = MakeRtableDatatypeExpr(code, naminstall("anything"), false);
  s.storage = storage;
  s.storageParam1 = capacity;
  if (IsSparseStorageCode(storage)) s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2] = {1, n};
  return CreateRtable(&s, nullptr, bounds, 0);
}

struct Outcome {
  int answer;
  Flags bytes;
};

// The scan of subject with the flags preset; the flags rtable's bytes after it.
Outcome Scan(DAG subject, const Flags &preset) {
  DAG f = NewRtable(RTABLE_INTEGER8, RTABLE_RECT, kRtableScanFlagCount);
  memcpy(RtableData(f), preset.data(), preset.size());
  DAG a = builtin_RTableScan(3, new3(DagTypeBits(EXPSEQ), subject, f));
  Outcome o;
  o.answer = (int)ImmediateValue(a);
  memcpy(o.bytes.data(), RtableData(f), o.bytes.size());
  return o;
}

std::string Show(const Flags &b) {
  std::string s;
  for (uint8_t v : b) s += v == 0 ? '.' : v == 1 ? '1' : v == kRtableScanForbidden ? 'x' : '?';
  return s;
}

double Bits(uint64_t u) {
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

// ---- The model of the hardware modes ----

struct Model {
  Flags bytes;
  bool stopped = false;
  // false once stopped
  bool Set(int k) {
    if (stopped) return false;
    if (bytes[k] == kRtableScanForbidden) {
      stopped = true;
      return false;
    }
    bytes[k] = 1;
    return true;
  }
};

bool ModelIsQuietNaN(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return std::isnan(d) && ((u >> 51) & 1) && (u & 0x7FFFFFFFFFFFFFFFull) != 0x7FFFFFFFFFFFFFFFull;
}

// parts: the doubles in block order (complex: real, imaginary, ...).
Model HardwareModel(const std::vector<double> &parts, bool isFloat, bool isComplex, const Flags &preset) {
  Model m{preset};
  if (isFloat) m.bytes[kScanFloat] = 1;
  if (isComplex) m.bytes[kScanComplex] = 1;
  for (size_t k = 0; k < parts.size() && !m.stopped; k++) {
    double d = parts[k];
    if (!(d != 0.0)) continue;
    if (!m.Set(kScanNonZero)) break;
    if (!isFloat) break;
    if (isComplex && k % 2 == 1 && !m.Set(kScanImaginary)) break;
    if (std::isinf(d)) m.Set(kScanInfinity);
    else if (ModelIsQuietNaN(d)) m.Set(kScanUndefined);
  }
  return m;
}

const std::vector<double> &SpecialDoubles() {
  static const std::vector<double> pool = {
      0.0, -0.0, 1.5, -2.0, 5e-324, HUGE_VAL, -HUGE_VAL,
      Bits(0x7FF8000000000000ull),   // quiet NaN
      Bits(0xFFF8000000000001ull),   // negative quiet NaN
      Bits(0x7FF0000000000001ull),   // signalling NaN: not counted as undefined
      Bits(0x7FFFFFFFFFFFFFFFull),   // the no-imaginary-part pattern
      Bits(0xFFFFFFFFFFFFFFFFull),   // and with the sign set
  };
  return pool;
}

const std::vector<float> &SpecialFloats() {
  static const std::vector<float> pool = {0.0f, -0.0f, 2.5f, -1e-45f, HUGE_VALF, -HUGE_VALF,
                                          std::numeric_limits<float>::quiet_NaN()};
  return pool;
}

Flags RandomPreset(std::mt19937_64 &rng) {
  Flags f{};
  for (auto &b : f) b = rng() % 6 == 0 ? kRtableScanForbidden : 0;
  return f;
}

// A value of the pool, zero more often than not so that byte 0 stays unset
// in some blocks.
template <class T>
T Draw(std::mt19937_64 &rng, const std::vector<T> &pool) {
  if (rng() % 2 == 0) return T(0);
  return pool[rng() % pool.size()];
}

struct HardwareCase {
  int code;
  bool sparse;
};

// Writes n random elements into data (element size bytes each); answers
// their doubles in block order for the model.
std::vector<double> FillRandom(int code, void *data, int64_t n, std::mt19937_64 &rng) {
  std::vector<double> parts;
  for (int64_t i = 0; i < n; i++) {
    switch (code) {
      case RTABLE_FLOAT64: {
        double d = Draw(rng, SpecialDoubles());
        static_cast<double *>(data)[i] = d;
        parts.push_back(d);
        break;
      }
      case RTABLE_COMPLEX: {
        double re = Draw(rng, SpecialDoubles()), im = Draw(rng, SpecialDoubles());
        static_cast<double *>(data)[2 * i] = re;
        static_cast<double *>(data)[2 * i + 1] = im;
        parts.push_back(re);
        parts.push_back(im);
        break;
      }
      case RTABLE_FLOAT32: {
        float f = Draw(rng, SpecialFloats());
        static_cast<float *>(data)[i] = f;
        parts.push_back((double)f);
        break;
      }
      default: {
        int64_t size = GetRtableElementSize(code);
        auto *bytes = static_cast<uint8_t *>(data) + i * size;
        memset(bytes, 0, (size_t)size);
        // A single nonzero byte anywhere in the element, rarely.
        if (rng() % 8 == 0) bytes[rng() % size] = (uint8_t)(1 + rng() % 255);
        for (int64_t b = 0; b < size; b++) parts.push_back((double)bytes[b]);
      }
    }
  }
  return parts;
}

TEST_F(FlagScan, RandomHardwareBlocksMatchTheElementModel) {
  std::mt19937_64 rng(20261229);
  const HardwareCase cases[] = {
      {RTABLE_FLOAT64, false}, {RTABLE_COMPLEX, false}, {RTABLE_FLOAT32, false}, {RTABLE_INTEGER8, false},
      {RTABLE_INTEGER16, false}, {RTABLE_INTEGER32, false}, {RTABLE_INTEGER64, false}, {RTABLE_FLOAT64, true},
      {RTABLE_COMPLEX, true}, {RTABLE_FLOAT32, true}, {RTABLE_INTEGER32, true}, {RTABLE_INTEGER8, true},
  };
  for (const HardwareCase &hc : cases) {
    for (int trial = 0; trial < 300; trial++) {
      int64_t n = (int64_t)(rng() % 9);
      Flags preset = trial % 2 == 0 ? Flags{} : RandomPreset(rng);
      DAG r;
      std::vector<double> parts;
      if (!hc.sparse) {
        r = NewRtable(hc.code, RTABLE_RECT, n);
        parts = FillRandom(hc.code, RtableData(r), n, rng);
      } else {
        // Entries in use are the first inUse of the capacity; the rest of
        // the value vector holds values the scan must not see.
        int64_t capacity = n + 3;
        r = NewRtable(hc.code, RTABLE_SPARSE, capacity + 5, capacity);
        ASSERT_TRUE(RtableIsNagSparse(r));
        NagSparseBlock b = ReadNagSparseBlock(r);
        ASSERT_EQ(b.capacity, capacity);
        parts = FillRandom(hc.code, b.values, n, rng);
        for (int64_t e = n; e < capacity; e++) memset(b.Element(e), 0xFF, (size_t)b.elementSize);
        for (int64_t e = 0; e < n; e++) b.Index(0, e) = e + 1;
        SetRtableRingWord(r, DagLength(r) - 2, (Word)n);
        SetRtableRingWord(r, DagLength(r) - 3, (Word)n);
      }
      bool isFloat = hc.code >= RTABLE_FLOAT64, isComplex = hc.code == RTABLE_COMPLEX;
      Model m = HardwareModel(parts, isFloat, isComplex, preset);
      Outcome o = Scan(r, preset);
      EXPECT_EQ(o.answer, m.stopped ? 1 : 0) << "code " << hc.code << " trial " << trial;
      EXPECT_EQ(Show(o.bytes), Show(m.bytes)) << "code " << hc.code << " sparse " << hc.sparse << " trial " << trial
                                              << " preset " << Show(preset);
    }
  }
}

// ---- Arrays of expressions against the union of their entries' bytes ----

struct Entry {
  const char *text;
  std::set<int> bytes;
  bool stops;  // a kind not classified at the top level of an entry
};

const std::vector<Entry> &EntryPool() {
  static const std::vector<Entry> pool = {
      {"0", {}, false},
      {"0.", {2}, false},
      {"x", {0, 7, 8, 9}, false},
      {"1/2", {0, 1}, false},
      {"2.5", {0, 2}, false},
      {"Complex(1, 1)", {0, 3, 4}, false},
      {"Complex(1., 0.)", {0, 2, 3}, false},
      {"f(y)", {0, 7, 8, 9, 11}, false},
      {"g(1/3)", {0, 1, 7, 11}, false},
      {"undefined", {0, 5, 9}, false},
      {"infinity", {0, 6, 9}, false},
      {"HFloat(infinity)", {0, 2, 6}, false},
      {"HFloat(undefined)", {0, 2, 5}, false},
      {"Float(undefined)", {0, 2, 5}, false},
      {"a[1]", {0, 7, 8, 9}, false},
      {"RootOf(_Z^2 - 2)", {0, 7, 11}, false},
      {"x^(1/2)", {0, 1, 7, 8, 9}, false},
      {"3*y^2", {0, 7, 8, 9}, false},
      {"'z'", {0, 7, 8, 9, 10}, false},
      {"\"s\"", {}, true},
      {"[1]", {}, true},
      {"p = 1", {}, true},
  };
  return pool;
}

// The value of the text as an argument has it; a quoted text keeps its quotes.
DAG Evaluated(const char *text) { return text[0] == '\'' ? Parse(text) : rtable_test::Value(text); }

TEST_F(FlagScan, RandomArraysMatchTheUnionOfTheirEntries) {
  std::mt19937_64 rng(47112);
  const std::vector<Entry> &pool = EntryPool();
  // In a node held by this frame: the collector does not see a std::vector.
  DAG values = newl2(pool.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t k = 0; k < pool.size(); k++) DagOp(values, k + 1) = ImmediateInt(0);
  for (size_t k = 0; k < pool.size(); k++) DagOp(values, k + 1) = Evaluated(pool[k].text);
  for (int trial = 0; trial < 400; trial++) {
    int64_t n = (int64_t)(rng() % 7);
    Flags preset = trial % 2 == 0 ? Flags{} : RandomPreset(rng);
    DAG r = NewRtable(RTABLE_DAG, RTABLE_RECT, n);
    std::vector<size_t> chosen;
    for (int64_t i = 0; i < n; i++) {
      size_t k = rng() % pool.size();
      // Stopping kinds rarely, so that most scans run to their end.
      if (pool[k].stops && rng() % 3 != 0) k = 0;
      chosen.push_back(k);
      static_cast<DAG *>(RtableData(r))[i] = DagOp(values, k + 1);
    }
    // The first entry meeting a forbidden byte or stopping by kind ends the
    // scan with 1: the bytes of the entries before it are set, some of its
    // own may be, the forbidden ones stay 255.
    std::set<int> before, through;
    bool stops = false;
    for (size_t k : chosen) {
      bool meets = pool[k].stops;
      for (int b : pool[k].bytes) meets = meets || preset[b] == kRtableScanForbidden;
      through.insert(pool[k].bytes.begin(), pool[k].bytes.end());
      if (meets) {
        stops = true;
        break;
      }
      before.insert(pool[k].bytes.begin(), pool[k].bytes.end());
    }
    Outcome o = Scan(r, preset);
    std::string where = "trial " + std::to_string(trial) + " preset " + Show(preset);
    EXPECT_EQ(o.answer, stops ? 1 : 0) << where;
    for (int b = 0; b < kRtableScanFlagCount; b++) {
      if (preset[b] == kRtableScanForbidden) {
        EXPECT_EQ(o.bytes[b], kRtableScanForbidden) << where << " byte " << b;
      } else if (before.count(b)) {
        EXPECT_EQ(o.bytes[b], 1) << where << " byte " << b;
      } else if (!through.count(b)) {
        EXPECT_EQ(o.bytes[b], 0) << where << " byte " << b;
      }
    }
  }
}

// A hashed sparse Array: the values of its entries, without forbidden bytes.
TEST_F(FlagScan, HashedEntriesGiveTheUnionOfTheirValues) {
  std::mt19937_64 rng(7);
  const std::vector<Entry> &pool = EntryPool();
  for (int trial = 0; trial < 100; trial++) {
    std::string text = "rtable(1..9, {";
    std::set<int> expected;
    int n = (int)(rng() % 5);
    for (int i = 1; i <= n; i++) {
      const Entry &e = pool[rng() % pool.size()];
      if (e.stops || e.text[0] == '\'') continue;
      if (text.back() != '{') text += ", ";
      text += std::to_string(i) + " = " + e.text;
      // The entries of a numeric zero are not offered.
      if (std::string(e.text) != "0" && std::string(e.text) != "0.") expected.insert(e.bytes.begin(), e.bytes.end());
    }
    text += "}, storage = sparse)";
    DAG r = rtable_test::Value(text);
    ASSERT_TRUE(RtableIsHashedSparse(r)) << text;
    Outcome o = Scan(r, Flags{});
    Flags want{};
    for (int b : expected) want[b] = 1;
    EXPECT_EQ(o.answer, 0) << text;
    EXPECT_EQ(Show(o.bytes), Show(want)) << text;
  }
}

// ---- What the language cannot reach ----

// The model's blocks come cleared: a null word holds no value and reads as zero.
TEST_F(FlagScan, NullWordsOfDagBlocksReadAsZero) {
  DAG r = NewRtable(RTABLE_DAG, RTABLE_RECT, 3);
  DAG *w = static_cast<DAG *>(RtableData(r));
  w[0] = w[1] = w[2] = nullptr;
  Outcome o = Scan(r, Flags{});
  EXPECT_EQ(o.answer, 0);
  EXPECT_EQ(Show(o.bytes), "............");
  w[1] = Parse("x");
  EXPECT_EQ(Show(Scan(r, Flags{}).bytes), "1......111..");

  DAG c = NewRtable(RTABLE_CXDAG, RTABLE_RECT, 2);
  DAG *p = static_cast<DAG *>(RtableData(c));
  for (int k = 0; k < 4; k++) p[k] = nullptr;
  EXPECT_EQ(Show(Scan(c, Flags{}).bytes), "...1........");
  p[3] = Parse("2.");  // the imaginary part of the second element
  EXPECT_EQ(Show(Scan(c, Flags{}).bytes), "1.111.......");
  p[3] = nullptr;
  p[2] = Parse("2.");  // a real part only
  EXPECT_EQ(Show(Scan(c, Flags{}).bytes), "1.11........");
}

// complex(sfloat) pairs: once byte 0 is set only imaginary parts are tested,
// and a nonzero imaginary part sets byte 4 even when it sets byte 0 itself.
TEST_F(FlagScan, ComplexDagPairsTestImaginaryParts) {
  DAG c = NewRtable(RTABLE_CXDAG, RTABLE_RECT, 2);
  DAG *p = static_cast<DAG *>(RtableData(c));
  DAG zero = Parse("0."), one = Parse("1.");
  const struct {
    DAG words[4];
    const char *bytes;
  } cases[] = {
      {{zero, zero, zero, zero}, "..11........"},
      {{zero, one, zero, zero}, "1.111......."},
      {{one, zero, zero, one}, "1.111......."},
      {{one, zero, one, zero}, "1.11........"},
      {{ImmediateInt(0), ImmediateInt(0), ImmediateInt(0), ImmediateInt(3)}, "1..11......."},
  };
  for (const auto &tc : cases) {
    for (int k = 0; k < 4; k++) p[k] = tc.words[k];
    EXPECT_EQ(Show(Scan(c, Flags{}).bytes), tc.bytes);
  }
}

// Storage 12 keeps DAG datatypes in NAG-sparse form: the scan takes the
// values of its entries, never its index words.
TEST_F(FlagScan, NagSparseDagDataGivesItsEntries) {
  DAG r = NewRtable(RTABLE_DAG, RTABLE_SPARSE_SECOND, 5, 4);
  ASSERT_TRUE(RtableIsNagSparse(r));
  EXPECT_EQ(Show(Scan(r, Flags{}).bytes), "............");
  StoreIOnNagSparse(r, 2, Parse("x"));
  StoreIOnNagSparse(r, 4, Parse("1/2"));
  EXPECT_EQ(Show(Scan(r, Flags{}).bytes), "11.....111..");
  Flags banned{};
  banned[kScanRational] = kRtableScanForbidden;
  EXPECT_EQ(Scan(r, banned).answer, 1);
}

TEST_F(FlagScan, AFailedScratchAllocationRaisesAndWritesNothing) {
  DAG r = rtable_test::Value("rtable(1..3, {1 = x, 3 = 1/2}, storage = sparse)");
  DAG f = NewRtable(RTABLE_INTEGER8, RTABLE_RECT, kRtableScanFlagCount);
  DAG args = new3(DagTypeBits(EXPSEQ), r, f);
  FailNextRtableScanAllocation();
  EXPECT_EQ(ErrorOf([&] { builtin_RTableScan(3, args); }), "unable to allocate memory");
  for (int k = 0; k < kRtableScanFlagCount; k++) EXPECT_EQ(static_cast<uint8_t *>(RtableData(f))[k], 0);
  // The failure is one allocation's: the next scan allocates.
  EXPECT_EQ(builtin_RTableScan(3, args), ImmediateInt(0));
  EXPECT_EQ(static_cast<uint8_t *>(RtableData(f))[kScanRational], 1);
  // An empty set needs no scratch at all.
  // An empty set needs no scratch: the failure waits for the next allocation.
  FailNextRtableScanAllocation();
  EXPECT_EQ(Show(Scan(rtable_test::Value("rtable(1..3, storage = sparse)"), Flags{}).bytes), "............");
  EXPECT_EQ(ErrorOf([&] { Scan(r, Flags{}); }), "unable to allocate memory");
}

TEST_F(FlagScan, AnUnknownDatatypeCodeRaisesBeforeWriting) {
  DAG r = NewRtable(RTABLE_FLOAT64, RTABLE_RECT, 2);
  Word flags = RtableFlags(r) & ~(kRtableDatatypeMask << kRtableDatatypeShift);
  SetRtableFlagsWord(r, flags | (Word(9) << kRtableDatatypeShift));
  DAG f = NewRtable(RTABLE_INTEGER8, RTABLE_RECT, kRtableScanFlagCount);
  EXPECT_EQ(ErrorOf([&] { builtin_RTableScan(3, new3(DagTypeBits(EXPSEQ), r, f)); }), "unknown datatype");
  for (int k = 0; k < kRtableScanFlagCount; k++) EXPECT_EQ(static_cast<uint8_t *>(RtableData(f))[k], 0);
}

// The classification's own arguments: a called function's name records
// nothing but undefined and infinity, a sequence stands only where allowed.
TEST_F(FlagScan, ContextAndSequencesOfTheClassification) {
  const struct {
    const char *text;
    int context;
    bool sequence;
    const char *bytes;
    int status;
  } cases[] = {
      {"x", -1, false, "............", 0},
      {"undefined", -1, false, ".....1......", 0},
      {"infinity", -1, false, "......1.....", 0},
      {"x", 1, false, ".......111..", 0},
      {"\"s\"", 1, false, "............", 0},
      {"\"s\"", 0, false, "............", 1},
      {"[x]", 1, false, ".......111..", 0},
      {"a = 1/2", -1, false, ".1..........", 0},
      {"a[1]", -1, false, ".......1....", 0},
  };
  for (const auto &tc : cases) {
    Flags bytes{};
    RtableEntryClassifier c;
    InitRtableEntryClassifier(&c, bytes.data());
    ClassifyRtableEntry(Parse(tc.text), &c, tc.context, tc.sequence);
    EXPECT_EQ(Show(bytes), tc.bytes) << tc.text << " context " << tc.context;
    EXPECT_EQ(c.status, tc.status) << tc.text;
  }
  DAG seq = rtable_test::Seq({Parse("x"), Parse("1/2")});
  for (bool allowed : {true, false}) {
    Flags bytes{};
    RtableEntryClassifier c;
    InitRtableEntryClassifier(&c, bytes.data());
    ClassifyRtableEntry(seq, &c, 1, allowed);
    EXPECT_EQ(c.status, allowed ? 0 : 1);
    EXPECT_EQ(Show(bytes), allowed ? ".1.....111.." : "............");
  }
}

// A long block answers a pending interrupt inside the scan; a block shorter
// than the stretch between safe points runs through.
TEST_F(FlagScan, LongBlocksAnswerAPendingInterrupt) {
  const struct {
    int code;
    int64_t longCount;
  } cases[] = {
      {RTABLE_DAG, 10000}, {RTABLE_CXDAG, 10000}, {RTABLE_FLOAT64, 10000},
      {RTABLE_COMPLEX, 10000}, {RTABLE_FLOAT32, 10000}, {RTABLE_INTEGER8, 200000},
  };
  for (const auto &tc : cases) {
    for (bool longBlock : {false, true}) {
      DAG r = NewRtable(tc.code, RTABLE_RECT, longBlock ? tc.longCount : 100);
      SetEventBits(kEventInterrupt);
      std::string error = ErrorOf([&] { Scan(r, Flags{}); });
      ClearEventBits(kEventInterrupt);
      CurrentThreadState()->ErrorKind = kErrorOrdinary;
      EXPECT_EQ(error, longBlock ? "interrupted" : "") << "code " << tc.code;
    }
  }
}

// An entry that shares its parts is classified as the tree it stands for:
// f(f(...), f(...)) forty levels deep takes 2^40 steps, so the walk inside
// one entry answers a pending interrupt too.
TEST_F(FlagScan, DeeplySharedEntryAnswersAPendingInterrupt) {
  DAG x = Parse("x"), f = naminstall("f");
  DAG entry = x;
  for (int level = 0; level < 40; level++) entry = newFUNCTION(f, new3(DagTypeBits(EXPSEQ), entry, entry));
  SetEventBits(kEventInterrupt);
  std::string error = ErrorOf([&] { Scan(entry, Flags{}); });
  ClearEventBits(kEventInterrupt);
  CurrentThreadState()->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(error, "interrupted");
}

}  // namespace
