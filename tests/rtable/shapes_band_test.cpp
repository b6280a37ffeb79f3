// The band shape band[b1, b2]: the members the selection names for it, and
// every member checked against a plain model of the band rule and of what
// each storage keeps, on random band Matrices made by rtable.
//
// The model is written from the rule alone (d = row offset - column offset,
// inside when 0 <= d <= b1 or -b2 <= d < 0) and from each storage's layout
// as an enumeration of the slots it keeps; it holds printed values only (a
// DAG in a C++ container is no root of the collector). Values reach the
// element layer through a plain rectangular scratch rtable of the same
// datatype, which tells the model what a slot holds after a write and which
// values the datatype refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtable/accessor_selection.h"
#include "rtable/shapes/shape_support.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"

namespace {

using namespace rtable_test;

class RtableBandShape : public builtin_test::BuiltinTest {};

constexpr int kBand = RTABLE_INDEX_BAND;

std::string KindName(int k) {
  static const char *const kNames[] = {"FetchSeq", "FetchI", "FetchIJ", "StoreSeq", "StoreI", "StoreIJ"};
  return kNames[k];
}

// The storage part of each group's member names, in group order.
const char *const kStorageNames[kRtableAccessGroupCount] = {
    "Scalar",       "Chain",        "UppTriF",     "UppTriC",     "UppTriPlusF", "UppTriPlusC",
    "UppTriMinusF", "UppTriMinusC", "LowTriF",     "LowTriC",     "LowTriPlusF", "LowTriPlusC",
    "LowTriMinusF", "LowTriMinusC", "BandF",       "BandC",       "RectF",       "RectC",
    "Diag",         "Diag",         "Empty",       "Sparse",      "NagSparse"};

RtableAccessor CellAddress(const RtableAccessCell &c) { return reinterpret_cast<RtableAccessor>(c.fetchSeq); }

// ---- The member names and their instantiations ----

TEST_F(RtableBandShape, EveryCellNamesItsMemberAndOneNameIsOneFunction) {
  std::map<std::string, RtableAccessor> byName;
  std::map<RtableAccessor, std::string> byAddress;
  int cells = 0;
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int k = 0; k < kRtableAccessKindCount; k++)
      for (int rank = 0; rank < kRtableRankClassCount; rank++) {
        const RtableAccessCell &cell = GetRtableAccessCell(g, k, rank, RtableShapeCase(kBand));
        std::string name = GetRtableShapeMemberName(g, k, rank, kBand);
        bool seq = k == RTABLE_FETCH_SEQ || k == RTABLE_STORE_SEQ;
        bool iKind = k == RTABLE_FETCH_I || k == RTABLE_STORE_I;
        std::string where = kStorageNames[g] + std::string(" ") + KindName(k) + " rank class " + std::to_string(rank);
        if (iKind || (seq && rank != 2)) {
          EXPECT_EQ(cell.what, RtableCellKind::NoAccessor) << where;
          EXPECT_EQ(name, "") << where;
          continue;
        }
        ASSERT_EQ(cell.what, RtableCellKind::Accessor) << where;
        std::string expected = KindName(k) + "BandOn" + kStorageNames[g];
        if (g == RTABLE_GROUP_EMPTY && k == RTABLE_FETCH_SEQ) expected = "FetchSeqDiagonalUnstored";
        if (g == RTABLE_GROUP_EMPTY && k == RTABLE_FETCH_IJ) expected = "FetchZero";
        EXPECT_EQ(name, expected) << where;
        RtableAccessor p = CellAddress(cell);
        auto n = byName.emplace(name, p);
        EXPECT_EQ(n.first->second, p) << name << " is two functions";
        auto a = byAddress.emplace(p, name);
        EXPECT_EQ(a.first->second, name) << name << " and " << a.first->second << " are one function";
        cells++;
      }
  // 23 groups: FetchIJ and StoreIJ in four rank classes, the Seq kinds in one.
  EXPECT_EQ(cells, 23 * (4 + 4 + 1 + 1));
  // 86 members of the family, and the two that answer the zero over empty storage.
  EXPECT_EQ(byName.size(), 88u);
  // Those two are the shared functions other shapes hand out too.
  auto fetchZero = static_cast<DAG (*)(DAG, int64_t, int64_t)>(rtable_shapes::FetchZero);
  EXPECT_EQ(byName["FetchZero"], reinterpret_cast<RtableAccessor>(fetchZero));
  EXPECT_EQ(byName["FetchSeqDiagonalUnstored"], reinterpret_cast<RtableAccessor>(&rtable_shapes::FetchSeqDiagonalUnstored));
  EXPECT_EQ(byName["FetchZero"],
            CellAddress(GetRtableAccessCell(RTABLE_GROUP_RECT_F, RTABLE_FETCH_IJ, 2, RtableShapeCase(RTABLE_INDEX_ZERO))));
}

// ---- The reference model ----

// The storages of the model. A Packed storage keeps the (i, j) of its kept
// predicate; the rest as their names say.
enum class Layout { Scalar, Packed, Band, Rect, Diag, Empty, Hashed, Nag };

struct StorageForm {
  const char *text;  // the storage option
  Layout layout;
  bool (*kept)(int64_t i, int64_t j);  // Packed only
  bool matrixOnly;
};

const StorageForm kForms[] = {
    {"scalar", Layout::Scalar, nullptr, false},
    {"triangular[upper]", Layout::Packed, [](int64_t i, int64_t j) { return i <= j; }, true},
    {"triangular[upper, strict]", Layout::Packed, [](int64_t i, int64_t j) { return i < j; }, true},
    {"Hessenberg[upper]", Layout::Packed, [](int64_t i, int64_t j) { return i <= j + 1; }, true},
    {"triangular[lower]", Layout::Packed, [](int64_t i, int64_t j) { return i >= j; }, true},
    {"triangular[lower, strict]", Layout::Packed, [](int64_t i, int64_t j) { return i > j; }, true},
    {"Hessenberg[lower]", Layout::Packed, [](int64_t i, int64_t j) { return j <= i + 1; }, true},
    {"band", Layout::Band, nullptr, true},
    {"rectangular", Layout::Rect, nullptr, false},
    {"diagonal", Layout::Diag, nullptr, true},  // lower bounds 1, as the storage requires
    {"empty", Layout::Empty, nullptr, false},
    {"sparse", Layout::Hashed, nullptr, false},
    {"sparse", Layout::Nag, nullptr, false},
};

// The values stored, with the model's own zero test: only these are zero.
struct PoolValue {
  const char *text;
  bool hardware;  // evaluated by evalhf
  bool zero;
};
const PoolValue kPool[] = {
    {"0", false, true},          {"0.", false, true},         {"-0.", false, true},      {"0.0", true, true},
    {"-0.0", true, true},        {"0.*I", false, true},       {"0. + 0.*I", false, true}, {"1e-310", true, false},
    {"1", false, false},         {"1.", false, false},        {"1.0", true, false},       {"2", false, false},
    {"1/2", false, false},       {"2^70", false, false},      {"x", false, false},        {"1 + 2*I", false, false},
    {"3*I", false, false},       {"0. + 1.*I", false, false}, {"\"\"", false, false},     {"\" \"", false, false},
    {"false", false, false},     {"true", false, false},      {"-1", false, false},       {"-128", false, false},
    {"128", false, false},
};
constexpr int kPoolSize = sizeof(kPool) / sizeof(kPool[0]);

// The pool, the rtable under test and the scratch rtable stay reachable
// through a static root while the test allocates.
DAG gValues[kPoolSize + 2];
KOVRA_STATIC_ROOT(gValues);
constexpr int kSubject = kPoolSize, kScratch = kPoolSize + 1;

struct Layer {
  int64_t b1, b2;
};

// One random band Matrix: its layers (the first the outer one), the storage
// under the last layer, and the model's state.
struct Model {
  const StorageForm *form;
  std::vector<Layer> layers;
  bool cOrder;
  std::string datatype;
  int64_t m, n, l1, l2;
  int64_t s1 = 0, s2 = 0;   // band storage widths
  int qualifier = 0;        // sparse: 0 plain, 1 upper, 2 lower
  std::vector<std::vector<int64_t>> slotOf;  // dense layouts: the slot of (i, j), -1 for none
  int64_t slots = 0;
  std::vector<std::string> raw;                          // dense: printed slot values
  std::map<std::pair<int64_t, int64_t>, std::string> entries;  // sparse
  std::string zero;                                      // the datatype's zero, printed

  int64_t Slot(int64_t i, int64_t j) const { return slotOf[i - l1][j - l2]; }
  bool SparseKept(int64_t i, int64_t j) const {
    return qualifier == 0 || (qualifier == 1 && i <= j) || (qualifier == 2 && i >= j);
  }
};

bool InsideBand(const Model &m, const Layer &b, int64_t i, int64_t j) {
  int64_t d = (i - m.l1) - (j - m.l2);
  return d >= 0 ? d <= b.b1 : -d <= b.b2;
}

// The slots of a dense layout, enumerated in the order the storage keeps
// them: Fortran_order column by column, C_order row by row; band storage
// keeps s1 + s2 + 1 diagonals per column (Fortran_order), or n places per
// diagonal (C_order), corners included.
void LayOut(Model &m) {
  m.slotOf.assign(m.m, std::vector<int64_t>(m.n, -1));
  int64_t next = 0;
  auto each = [&](const std::function<void(int64_t, int64_t)> &visit) {
    if (m.cOrder)
      for (int64_t i = 1; i <= m.m; i++)
        for (int64_t j = 1; j <= m.n; j++) visit(i, j);
    else
      for (int64_t j = 1; j <= m.n; j++)
        for (int64_t i = 1; i <= m.m; i++) visit(i, j);
  };
  switch (m.form->layout) {
    case Layout::Scalar:
      for (auto &row : m.slotOf)
        for (auto &s : row) s = 0;
      next = 1;
      break;
    case Layout::Packed:
      each([&](int64_t i, int64_t j) {
        if (m.form->kept(i, j)) m.slotOf[i - 1][j - 1] = next++;
      });
      break;
    case Layout::Rect:
      each([&](int64_t i, int64_t j) { m.slotOf[i - 1][j - 1] = next++; });
      break;
    case Layout::Diag:
      for (int64_t k = 1; k <= std::min(m.m, m.n); k++) m.slotOf[k - 1][k - 1] = k - 1;
      next = std::min(m.m, m.n);
      break;
    case Layout::Band: {
      auto place = [&](int64_t d, int64_t j) {
        int64_t i = j + d;
        if (i >= 1 && i <= m.m) m.slotOf[i - 1][j - 1] = next;
        next++;
      };
      if (m.cOrder)
        for (int64_t d = -m.s2; d <= m.s1; d++)
          for (int64_t j = 1; j <= m.n; j++) place(d, j);
      else
        for (int64_t j = 1; j <= m.n; j++)
          for (int64_t d = -m.s2; d <= m.s1; d++) place(d, j);
      break;
    }
    default: break;
  }
  m.slots = next;
}

// What an error left behind: "" when the body raised none.
template <class F>
std::string Trap(F &&body) {
  return Raised(body);
}

// The value as a slot of the datatype holds it, or the refusal.
struct Converted {
  std::string error, printed;
};
Converted Convert(DAG v) {
  Converted c;
  c.error = Trap([&] { StoreRtablePos(gValues[kScratch], 0, v); });
  if (c.error.empty()) c.printed = Print(FetchRtablePos(gValues[kScratch], 0));
  return c;
}

// One outcome of an access: the answer printed, or the error.
struct Outcome {
  std::string error, answer;
  bool operator==(const Outcome &o) const { return error == o.error && answer == o.answer; }
};
std::string Show(const Outcome &o) { return o.error.empty() ? o.answer : "Error, " + o.error; }

std::string Pair(int64_t i, int64_t j) { return "(" + std::to_string(i) + ", " + std::to_string(j) + ")"; }

// A converted hardware or integer value that is zero in every part: its
// printed digits are all 0 ("0", "-0.", "0.+0.*I").
bool PrintedZero(const std::string &printed) {
  std::string digits;
  for (char ch : printed)
    if (std::string("-+.*I ").find(ch) == std::string::npos) digits += ch;
  return !digits.empty() && digits.find_first_not_of('0') == std::string::npos;
}

// ---- The model's accesses, layer by layer ----
Outcome ModelFetch(const Model &m, size_t layer, int64_t i, int64_t j) {
  if (layer < m.layers.size()) {
    if (!InsideBand(m, m.layers[layer], i, j)) return {"", m.zero};
    return ModelFetch(m, layer + 1, i, j);
  }
  switch (m.form->layout) {
    case Layout::Empty: return {"", m.zero};
    case Layout::Hashed:
    case Layout::Nag: {
      if (!m.SparseKept(i, j)) {
        if (m.form->layout == Layout::Hashed)
          return {"unable to lookup index (" + std::to_string(i) + "," + std::to_string(j) + ") -- not in storage", ""};
        return {"unable to lookup index " + Pair(i, j) + " -- not in storage", ""};
      }
      auto e = m.entries.find({i, j});
      return {"", e == m.entries.end() ? m.zero : e->second};
    }
    default: {
      int64_t s = m.Slot(i, j);
      return {"", s < 0 ? m.zero : m.raw[s]};
    }
  }
}

// The store, as the Parts' tables say; the model's state changes only when
// the answer is no error.
Outcome ModelStore(Model &m, size_t layer, int64_t i, int64_t j, int v) {
  const PoolValue &pv = kPool[v];
  std::string given = Print(gValues[v]);
  bool bottom = layer == m.layers.size();
  if (m.form->layout == Layout::Empty && layer + 1 == m.layers.size()) {
    // The innermost band over empty storage: only zeros, wherever they go.
    if (!pv.zero) return {"empty-band matrices can only contain zeros", ""};
    return {"", m.zero};
  }
  if (!bottom) {
    bool inside = InsideBand(m, m.layers[layer], i, j);
    if (!inside && !pv.zero) return {"attempt to assign a value outside Matrix bands", ""};
    if (!inside && layer + 1 == m.layers.size() && m.form->layout == Layout::Scalar) return {"", given};
    // A zero from outside the band stays with the band: the next layer keeps
    // the band's entries only. The chain answers the value given.
    if (!inside && layer + 1 < m.layers.size()) return {"", given};
    Outcome below = ModelStore(m, layer + 1, i, j, v);
    // Over a chain the next layer's answer; elsewhere the given value, except
    // that the sparse storages answer as the storage does.
    return below;
  }
  Converted c = Convert(gValues[v]);
  switch (m.form->layout) {
    case Layout::Hashed: {
      if (!c.error.empty()) return {c.error, ""};
      if (c.printed == m.zero && IsImmediate(gValues[v])) {
        m.entries.erase({i, j});
        return {"", c.printed};
      }
      if (!m.SparseKept(i, j))
        return {"unable to store value at index (" + std::to_string(i) + "," + std::to_string(j) + ") -- no storage", ""};
      m.entries[{i, j}] = c.printed;
      return {"", c.printed};
    }
    case Layout::Nag: {
      if (!c.error.empty()) return {c.error, ""};
      if (PrintedZero(c.printed)) {
        m.entries.erase({i, j});
        return {"", given};
      }
      if (!m.SparseKept(i, j)) return {"unable to store value at index " + Pair(i, j) + " -- no storage", ""};
      m.entries[{i, j}] = c.printed;
      return {"", given};
    }
    default: {
      int64_t s = m.Slot(i, j);
      if (s < 0) {
        if (!pv.zero)
          return {"Matrix location " + Pair(i, j) +
                      " has no associated storage and therefore cannot be set to anything other than zero",
                  ""};
        return {"", given};
      }
      if (!c.error.empty()) return {c.error, ""};
      m.raw[s] = c.printed;
      return {"", given};
    }
  }
}

// ---- The rtable's own state, read without the shape ----
std::string RawState(const Model &m, DAG r) {
  std::string out;
  if (m.form->layout == Layout::Hashed || m.form->layout == Layout::Nag) {
    for (int64_t i = m.l1; i < m.l1 + m.m; i++)
      for (int64_t j = m.l2; j < m.l2 + m.n; j++) {
        if (!m.SparseKept(i, j)) continue;
        DAG x = m.form->layout == Layout::Hashed ? FetchIJOnSparse(r, i, j) : FetchIJOnNagSparse(r, i, j);
        out += Print(x) + " ";
      }
    if (m.form->layout == Layout::Nag) out += "count " + std::to_string(RtableSparseInUse(r));
    return out;
  }
  for (int64_t k = 0; k < RtableStorageSize(r); k++) out += Print(FetchRtablePos(r, k)) + " ";
  return out;
}

std::string ModelState(const Model &m) {
  std::string out;
  if (m.form->layout == Layout::Hashed || m.form->layout == Layout::Nag) {
    for (int64_t i = m.l1; i < m.l1 + m.m; i++)
      for (int64_t j = m.l2; j < m.l2 + m.n; j++) {
        if (!m.SparseKept(i, j)) continue;
        auto e = m.entries.find({i, j});
        out += (e == m.entries.end() ? m.zero : e->second) + " ";
      }
    if (m.form->layout == Layout::Nag) out += "count " + std::to_string(m.entries.size());
    return out;
  }
  for (const std::string &s : m.raw) out += s + " ";
  return out;
}

std::string Range(int64_t lower, int64_t extent) {
  return std::to_string(lower) + ".." + std::to_string(lower + extent - 1);
}

std::string CreationText(const Model &m) {
  std::string t = "rtable(";
  for (const Layer &b : m.layers) t += "band[" + std::to_string(b.b1) + ", " + std::to_string(b.b2) + "], ";
  t += Range(m.l1, m.m) + ", " + Range(m.l2, m.n) + ", storage = ";
  if (m.form->layout == Layout::Band)
    t += "band[" + std::to_string(m.s1) + ", " + std::to_string(m.s2) + "]";
  else if (m.qualifier != 0)
    t += m.qualifier == 1 ? "sparse[upper]" : "sparse[lower]";
  else
    t += m.form->text;
  t += ", order = " + std::string(m.cOrder ? "C_order" : "Fortran_order") + ", datatype = " + m.datatype + ")";
  return t;
}

int ExpectedGroup(const Model &m) {
  if (m.layers.size() > 1) return RTABLE_GROUP_CHAIN;
  int c = m.cOrder ? 1 : 0;
  switch (m.form->layout) {
    case Layout::Scalar: return RTABLE_GROUP_SCALAR;
    case Layout::Band: return RTABLE_GROUP_BAND_F + c;
    case Layout::Rect: return RTABLE_GROUP_RECT_F + c;
    case Layout::Diag: return RTABLE_GROUP_DIAG_F + c;
    case Layout::Empty: return RTABLE_GROUP_EMPTY;
    case Layout::Hashed: return RTABLE_GROUP_SPARSE;
    case Layout::Nag: return RTABLE_GROUP_NAGSPARSE;
    case Layout::Packed: break;
  }
  static const int kPacked[] = {RTABLE_GROUP_UPPTRI_F,      RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_GROUP_UPPTRIPLUS_F,
                                RTABLE_GROUP_LOWTRI_F,      RTABLE_GROUP_LOWTRIMINUS_F, RTABLE_GROUP_LOWTRIPLUS_F};
  return kPacked[m.form - &kForms[1]] + c;
}

uint64_t Seed() {
  const char *s = std::getenv("KOVRA_MODEL_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 4622108ULL;
}

TEST_F(RtableBandShape, EveryMemberAgreesWithThePlainModel) {
  for (int v = 0; v < kPoolSize; v++)
    gValues[v] = kPool[v].hardware ? Evalhf(kPool[v].text) : Value(kPool[v].text);
  uint64_t seed = Seed();
  std::printf("band model seed %llu (KOVRA_MODEL_SEED repeats it)\n", (unsigned long long)seed);
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  static const std::pair<int64_t, int64_t> kSizes[] = {{1, 1}, {2, 5}, {5, 2}, {7, 7}};
  const char *const kDatatypes[] = {"anything", "integer[1]", "float[8]", "complex[8]"};
  std::set<int> groupsSeen;
  int failures = 0;
  for (int round = 0; round < 40 && failures == 0; round++)
    for (const StorageForm &form : kForms)
      for (int chained = 0; chained < 2 && failures == 0; chained++) {
        if (chained && form.layout != Layout::Rect && form.layout != Layout::Scalar && form.layout != Layout::Packed)
          continue;
        Model m;
        m.form = &form;
        m.cOrder = pick(0, 1) == 1;
        if (form.layout == Layout::Hashed) m.datatype = "anything";
        else if (form.layout == Layout::Nag) m.datatype = kDatatypes[pick(1, 3)];
        else m.datatype = kDatatypes[pick(0, 3)];
        if (round < 4) {
          m.m = kSizes[round].first;
          m.n = kSizes[round].second;
        } else {
          m.m = pick(1, 7);
          m.n = pick(1, 7);
        }
        // Only these storages take lower bounds other than 1.
        bool freeBounds = !chained && (form.layout == Layout::Rect || form.layout == Layout::Empty ||
                                       form.layout == Layout::Hashed);
        m.l1 = freeBounds ? pick(-2, 2) : 1;
        m.l2 = freeBounds ? pick(-2, 2) : 1;
        if (form.layout == Layout::Band) {
          m.s1 = pick(0, 3);
          m.s2 = pick(0, 3);
        }
        if (form.layout == Layout::Hashed || form.layout == Layout::Nag) m.qualifier = (int)pick(0, 2);
        for (int k = 0; k <= chained; k++) m.layers.push_back({pick(-2, 3), pick(-2, 3)});
        std::string text = CreationText(m);
        std::string log = "A := " + text + ":\n";
        std::string made = Trap([&] { gValues[kSubject] = Value(text); });
        ASSERT_EQ(made, "") << log;
        DAG r = gValues[kSubject];
        gValues[kScratch] = Value("rtable(1..1, datatype = " + m.datatype + ")");
        m.zero = Print(GetRtableZero(r));
        int group = SelectRtableAccessGroup(r);
        ASSERT_EQ(group, ExpectedGroup(m)) << log;
        groupsSeen.insert(group);
        // Random contents written past the shape, then read back as the
        // model's starting state.
        if (form.layout == Layout::Hashed || form.layout == Layout::Nag) {
          for (int64_t i = m.l1; i < m.l1 + m.m; i++)
            for (int64_t j = m.l2; j < m.l2 + m.n; j++)
              if (m.SparseKept(i, j) && pick(0, 2) == 0) {
                int64_t x = pick(3, 9);
                if (form.layout == Layout::Hashed) StoreIJOnSparse(r, i, j, ImmediateInt(x));
                else StoreIJOnNagSparse(r, i, j, ImmediateInt(x));
                m.entries[{i, j}] = Print(form.layout == Layout::Hashed ? FetchIJOnSparse(r, i, j)
                                                                        : FetchIJOnNagSparse(r, i, j));
                log += "# raw entry " + Pair(i, j) + " = " + m.entries[{i, j}] + "\n";
              }
        } else if (form.layout != Layout::Empty) {
          if (form.layout == Layout::Band) {
            // Creation keeps no diagonal that lies wholly outside the bounds.
            m.s1 = std::min(m.s1, m.m - 1);
            m.s2 = std::min(m.s2, m.n - 1);
            ASSERT_EQ(RtableBandLower(r), m.s1) << log;
            ASSERT_EQ(RtableBandUpper(r), m.s2) << log;
          }
          LayOut(m);
          // Band storage keeps max(m, n) places per diagonal; the model
          // addresses those of the columns only.
          if (form.layout == Layout::Band) ASSERT_LE(m.slots, RtableStorageSize(r)) << log;
          else ASSERT_EQ(m.slots, RtableStorageSize(r)) << log;
          for (int64_t k = 0; k < RtableStorageSize(r); k++) {
            StoreRtablePos(r, k, ImmediateInt(pick(3, 9)));
            m.raw.push_back(Print(FetchRtablePos(r, k)));
            log += "# raw slot " + std::to_string(k) + " = " + m.raw.back() + "\n";
          }
        }
        ASSERT_EQ(RawState(m, r), ModelState(m)) << log;
        for (int op = 0; op < 60 && failures == 0; op++) {
          int kind = (int)pick(0, 3);
          int k = kind == 0 ? RTABLE_FETCH_SEQ : kind == 1 ? RTABLE_FETCH_IJ : kind == 2 ? RTABLE_STORE_SEQ : RTABLE_STORE_IJ;
          int64_t i = pick(m.l1, m.l1 + m.m - 1), j = pick(m.l2, m.l2 + m.n - 1);
          int v = (int)pick(0, kPoolSize - 1);
          const RtableAccessCell &cell = GetRtableAccessCell(group, k, 2, RtableShapeCase(kBand));
          DAG indices = Simplify(new3(DagTypeBits(EXPSEQ), ImmediateInt(i), ImmediateInt(j)), 1, CurrentThreadState());
          Outcome got, want;
          bool store = k == RTABLE_STORE_SEQ || k == RTABLE_STORE_IJ;
          DAG answer = nullptr;
          got.error = Trap([&] {
            switch (k) {
              case RTABLE_FETCH_SEQ: answer = cell.fetchSeq(r, indices); break;
              case RTABLE_FETCH_IJ: answer = cell.fetchIJ(r, i, j); break;
              case RTABLE_STORE_SEQ: answer = cell.storeSeq(r, indices, gValues[v]); break;
              default: answer = cell.storeIJ(r, i, j, gValues[v]); break;
            }
          });
          if (got.error.empty()) got.answer = Print(answer);
          want = store ? ModelStore(m, 0, i, j, v) : ModelFetch(m, 0, i, j);
          std::string stmt = "A[" + std::to_string(i) + ", " + std::to_string(j) + "]";
          if (store) stmt += " := " + std::string(kPool[v].hardware ? "evalhf(" : "") + kPool[v].text +
                             (kPool[v].hardware ? ")" : "");
          log += stmt + ";  # " + KindName(k) + " " + GetRtableShapeMemberName(group, k, 2, kBand) + "\n";
          if (!(got == want)) {
            ADD_FAILURE() << log << "gives " << Show(got) << ", the model " << Show(want);
            failures++;
          }
          std::string rawNow = RawState(m, r), modelNow = ModelState(m);
          if (rawNow != modelNow) {
            ADD_FAILURE() << log << "leaves the storage as " << rawNow << "\nthe model as " << modelNow;
            failures++;
          }
        }
      }
  // Every group but the free-dimension ones the chain rows leave out.
  EXPECT_EQ(groupsSeen.size(), size_t(kRtableAccessGroupCount)) << "seed " << seed;
}

// The Seq members look at entries 1 and 2 only, and a store answers the very
// value it was given where the storage keeps its converted form; over empty
// storage it answers the datatype's zero (for float[8] the float zero).
TEST_F(RtableBandShape, SeqMembersReadTwoEntriesAndStoresAnswerTheGivenValue) {
  struct Case {
    const char *rtable;
    int64_t i, j;
    const char *value, *answer, *after;
  };
  const Case kCases[] = {
      {"rtable(band[1, 1], 1..3, 1..3, storage = triangular[upper], datatype = float[8])", 1, 2, "1", "1", "1."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = band[1, 1], order = C_order, datatype = float[8])", 2, 1, "2",
       "2", "2."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = diagonal, datatype = float[8])", 3, 3, "3", "3", "3."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = rectangular, datatype = complex[8])", 3, 2, "4", "4", "4.+0.*I"},
      {"rtable(band[1, 1], 1..3, 1..3, storage = scalar, datatype = float[4])", 1, 1, "5", "5", "5."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = sparse, datatype = float[8])", 2, 3, "6", "6", "6."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = empty, datatype = float[8])", 2, 3, "0", "0.", "0."},
      {"rtable(band[1, 1], 1..3, 1..3, storage = empty, datatype = complex[8])", 3, 1, "-0.", "0.*I", "0.*I"},
  };
  for (const Case &c : kCases) {
    gValues[kSubject] = Value(c.rtable);
    DAG r = gValues[kSubject];
    int group = SelectRtableAccessGroup(r);
    const RtableAccessCell &store = GetRtableAccessCell(group, RTABLE_STORE_SEQ, 2, RtableShapeCase(kBand));
    const RtableAccessCell &fetch = GetRtableAccessCell(group, RTABLE_FETCH_SEQ, 2, RtableShapeCase(kBand));
    // A third entry that is no index at all is never read.
    DAG indices = FreshSequence({std::to_string(c.i), std::to_string(c.j), "x"});
    DAG answer = nullptr, after = nullptr;
    std::string error = Raised([&] {
      answer = store.storeSeq(r, indices, Value(c.value));
      after = fetch.fetchSeq(r, indices);
    });
    ASSERT_EQ(error, "") << c.rtable;
    EXPECT_EQ(Print(answer), c.answer) << c.rtable;
    EXPECT_EQ(Print(after), c.after) << c.rtable;
  }
}

}  // namespace
