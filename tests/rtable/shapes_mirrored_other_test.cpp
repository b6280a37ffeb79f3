// The symmetric, antisymmetric, hermitian and antihermitian shapes over band,
// rectangular, diagonal, empty and sparse storage: the member names of the
// selection, and every accessor cell checked against a plain model of the
// shapes written from their region rules (what each position reads, which
// slots a store writes and in which order, what it answers and refuses) on
// random Matrices, values and positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "rtable/shapes/shape_support.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

constexpr int kShapes[] = {RTABLE_INDEX_SYMMETRIC, RTABLE_INDEX_ANTISYMMETRIC, RTABLE_INDEX_HERMITIAN,
                           RTABLE_INDEX_ANTIHERMITIAN};
constexpr int kGroups[] = {RTABLE_GROUP_BAND_F, RTABLE_GROUP_BAND_C, RTABLE_GROUP_RECT_F,
                           RTABLE_GROUP_RECT_C, RTABLE_GROUP_DIAG_F, RTABLE_GROUP_DIAG_C,
                           RTABLE_GROUP_EMPTY,  RTABLE_GROUP_SPARSE, RTABLE_GROUP_NAGSPARSE};

const char *ShapeToken(int shape) {
  switch (shape) {
    case RTABLE_INDEX_SYMMETRIC: return "Symmetric";
    case RTABLE_INDEX_ANTISYMMETRIC: return "AntiSymmetric";
    case RTABLE_INDEX_HERMITIAN: return "Hermitian";
    default: return "AntiHermitian";
  }
}
const char *ShapeWord(int shape) {
  switch (shape) {
    case RTABLE_INDEX_SYMMETRIC: return "symmetric";
    case RTABLE_INDEX_ANTISYMMETRIC: return "antisymmetric";
    case RTABLE_INDEX_HERMITIAN: return "hermitian";
    default: return "antihermitian";
  }
}

std::string GroupToken(int g) {
  switch (g) {
    case RTABLE_GROUP_BAND_F: return "BandF";
    case RTABLE_GROUP_BAND_C: return "BandC";
    case RTABLE_GROUP_RECT_F: return "RectF";
    case RTABLE_GROUP_RECT_C: return "RectC";
    case RTABLE_GROUP_DIAG_F:
    case RTABLE_GROUP_DIAG_C: return "Diag";
    case RTABLE_GROUP_EMPTY: return "Empty";
    case RTABLE_GROUP_SPARSE: return "Sparse";
    default: return "NagSparse";
  }
}

const char *kKindNames[] = {"FetchSeq", "FetchI", "FetchIJ", "StoreSeq", "StoreI", "StoreIJ"};

// The member each cell names: the default pattern, with the fetches that
// several shapes share.
std::string ExpectedName(int shape, int g, int kind, int rank) {
  bool seq = kind == RTABLE_FETCH_SEQ || kind == RTABLE_STORE_SEQ;
  if (kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I || (seq && rank != 2)) return "";
  std::string k = kKindNames[kind], s = GroupToken(g);
  bool anti = shape == RTABLE_INDEX_ANTISYMMETRIC;
  if (kind == RTABLE_FETCH_SEQ || kind == RTABLE_FETCH_IJ) {
    if ((s == "RectF" || s == "RectC") && !anti) return k + "MirroredOn" + s;
    if (s == "Diag" && !anti) return k + "DiagonalOnDiag";
    if ((s == "Diag" || s == "Empty") && kind == RTABLE_FETCH_IJ) return "FetchZero";
    if (s == "Empty" && !anti) return "FetchSeqDiagonalUnstored";
  }
  return k + ShapeToken(shape) + "On" + s;
}

RtableAccessor CellAddress(int g, int kind, int rank, int shape) {
  const RtableAccessCell &c = GetRtableAccessCell(g, kind, rank, RtableShapeCase(shape));
  if (c.what != RtableCellKind::Accessor) return nullptr;
  return reinterpret_cast<RtableAccessor>(c.fetchSeq);
}

TEST(MirroredOtherMembers, NamesAndOneFunctionPerName) {
  std::map<std::string, RtableAccessor> byName;
  std::map<RtableAccessor, std::string> byAddress;
  for (int shape : kShapes)
    for (int g : kGroups)
      for (int kind = 0; kind < kRtableAccessKindCount; kind++)
        for (int rank = 0; rank < kRtableRankClassCount; rank++) {
          std::string want = ExpectedName(shape, g, kind, rank);
          SCOPED_TRACE(std::string(ShapeToken(shape)) + " " + GroupToken(g) + " " + kKindNames[kind] + " rank " +
                       std::to_string(rank));
          EXPECT_EQ(GetRtableShapeMemberName(g, kind, rank, shape), want);
          RtableAccessor p = CellAddress(g, kind, rank, shape);
          EXPECT_EQ(p != nullptr, !want.empty());
          if (p == nullptr) continue;
          if (byName.count(want)) EXPECT_EQ(byName[want], p);
          byName[want] = p;
          if (byAddress.count(p)) EXPECT_EQ(byAddress[p], want);
          byAddress[p] = want;
        }
  // The family's own members, and the four it shares with the diagonal shape.
  EXPECT_EQ(byName.size(), 106u + 4u);
  using rtable_shapes::FetchZero;
  EXPECT_EQ(byName["FetchZero"], reinterpret_cast<RtableAccessor>(
                                     static_cast<DAG (*)(DAG, int64_t, int64_t)>(&FetchZero)));
  EXPECT_EQ(byName["FetchSeqDiagonalUnstored"],
            reinterpret_cast<RtableAccessor>(&rtable_shapes::FetchSeqDiagonalUnstored));
  EXPECT_EQ(byName["FetchIJDiagonalOnDiag"], reinterpret_cast<RtableAccessor>(&rtable_shapes::FetchIJDiagonalOnDiag));
  EXPECT_EQ(byName["FetchSeqDiagonalOnDiag"],
            reinterpret_cast<RtableAccessor>(&rtable_shapes::FetchSeqDiagonalOnDiag));
}

// ---- The model ----

DAG Eval(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(x, nullptr, state), 1, state);
}
// Evaluated as the terminal does: parsed, then evaluated (0. + 1.*I is a
// complex number only after evaluation).
DAG ValueOf(const std::string &text) { return Eval(ParseString(text.c_str(), 1, nullptr, 0)); }

// The transforms: the simplified one-term sum -1 * v, and conjugate(v) as
// the language computes it.
DAG Negated(DAG v) { return Simplify(new3(DagTypeBits(SUM), v, ImmediateInt(-1)), 1, CurrentThreadState()); }
DAG Conjugated(DAG v) { return Eval(newFUNCTION(naminstall("conjugate"), new2(DagTypeBits(EXPSEQ), v))); }
DAG Mirror(int shape, DAG v) {
  switch (shape) {
    case RTABLE_INDEX_SYMMETRIC: return v;
    case RTABLE_INDEX_ANTISYMMETRIC: return Negated(v);
    case RTABLE_INDEX_HERMITIAN: return Conjugated(v);
    default: return Negated(Conjugated(v));
  }
}

bool IsZeroValue(DAG v) {
  if (IsImmediate(v)) return v == ImmediateInt(0) || (Word)v == 0x8000000000000001ull;
  switch (DagType(v)) {
    case FLOAT: return IsZeroValue(DagOp(v, 1)) && IsImmediate(DagOp(v, 1));
    case HFLOAT: return HFloatValue(v) == 0.0;
    case COMPLEX: {
      for (Word k = 1; k < DagLength(v); k++) {
        DAG part = DagOp(v, k);
        if ((!IsImmediate(part) && DagType(part) == COMPLEX) || !IsZeroValue(part)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Values compare by their printed form and their kind of node.
std::string Shown(DAG v) {
  if (v == nullptr) return "<null>";
  return Print(v) + (IsImmediate(v) ? "" : "/" + std::to_string(DagType(v)));
}

struct Config {
  int shape, group, m, n, s1, s2, qualifier;
  int64_t l1 = 1, l2 = 1;  // the lower bounds; m and n count the rows and columns
  bool cOrder;
  std::string datatype;
};

const char *kMsgNoStorage =
    "Matrix location (%1, %2) has no associated storage and therefore cannot be set to anything other than zero";

std::string Format(const char *message, int64_t i, int64_t j) {
  std::string s = message;
  s.replace(s.find("%1"), 2, std::to_string(i));
  s.replace(s.find("%2"), 2, std::to_string(j));
  return s;
}

// What a store gives: an answer or the text of its refusal.
struct Outcome {
  std::string error;
  DAG answer = nullptr;
};

struct Model {
  Config c;
  DAG r = nullptr;       // the rtable under test
  DAG cells = nullptr;   // the model's slots, in a plain Vector of anything
  DAG scratch = nullptr; // one element of the datatype: the conversion of a value
  DAG zero = nullptr;
  int64_t size = 0;
  enum Kind { Band, Rect, Diag, Empty, Sparse } kind;

  std::string Storage() const {
    switch (kind) {
      case Band: return "band[" + std::to_string(c.s1) + ", " + std::to_string(c.s2) + "]";
      case Rect: return "rectangular";
      case Diag: return "diagonal";
      case Empty: return "empty";
      default: return c.qualifier == 0 ? "sparse" : c.qualifier == 1 ? "sparse[upper]" : "sparse[lower]";
    }
  }
  int64_t U1() const { return c.l1 + c.m - 1; }
  int64_t U2() const { return c.l2 + c.n - 1; }
  std::string Creation() const {
    bool matrix = c.l1 == 1 && c.l2 == 1;
    return std::string("A := rtable(") + ShapeWord(c.shape) + ", " + std::to_string(c.l1) + ".." +
           std::to_string(U1()) + ", " + std::to_string(c.l2) + ".." + std::to_string(U2()) +
           (matrix ? ", subtype = Matrix" : "") + ", storage = " + Storage() +
           ", order = " + (c.cOrder ? "C_order" : "Fortran_order") + ", datatype = " + c.datatype + ")";
  }

  // The slot of (i, j) in the storage's own layout, -1 where it keeps none.
  int64_t Slot(int64_t i, int64_t j) const {
    int64_t d = i - j;
    switch (kind) {
      case Band:
        if (d > c.s1 || d < -c.s2) return -1;
        return c.cOrder ? (j - 1) + c.n * (d + c.s2) : d + c.s2 + (j - 1) * (c.s1 + c.s2 + 1);
      case Rect: return c.cOrder ? (j - c.l2) + c.n * (i - c.l1) : (i - c.l1) + c.m * (j - c.l2);
      case Diag: return i == j ? i - 1 : -1;
      case Empty: return -1;
      default: return (i - c.l1) * c.n + (j - c.l2);  // the model's own entry of (i, j)
    }
  }
  bool MirrorInBounds(int64_t i, int64_t j) const { return c.l1 <= j && j <= U1() && c.l2 <= i && i <= U2(); }
  bool InOtherTriangle(int64_t i, int64_t j) const {
    return (c.qualifier == 1 && i > j) || (c.qualifier == 2 && i < j);
  }
  bool Hashed() const { return c.group == RTABLE_GROUP_SPARSE; }
  // Where nothing is written, a zero is also the datatype's own zero word
  // (false, ""), which a position without a slot reads.
  bool Unstored(DAG v) const {
    bool words = c.datatype == "anything" || c.datatype == "boolean" || c.datatype == "string";
    return IsZeroValue(v) || (words && v == zero);
  }

  DAG Cell(int64_t s) const { return FetchRtablePos(cells, s); }
  void SetCell(int64_t s, DAG v) { StoreRtablePos(cells, s, v); }

  // v in the rtable's datatype, or the refusal's text.
  Outcome Convert(DAG v) {
    Outcome o;
    o.error = Raised([&] { StoreRtablePos(scratch, 0, v); });
    if (o.error.empty()) o.answer = FetchRtablePos(scratch, 0);
    return o;
  }

  DAG Fetch(int64_t i, int64_t j) {
    bool anti = c.shape == RTABLE_INDEX_ANTISYMMETRIC;
    if (anti && i == j) return zero;
    switch (kind) {
      case Band:
        if (Slot(i, j) >= 0) return Cell(Slot(i, j));
        if (MirrorInBounds(i, j) && Slot(j, i) >= 0) return Mirror(c.shape, Cell(Slot(j, i)));
        return zero;
      case Rect: return Cell(Slot(i, j));
      case Diag: return i == j ? Cell(Slot(i, i)) : zero;
      case Empty: return zero;
      default:
        if (InOtherTriangle(i, j)) return MirrorInBounds(i, j) ? Mirror(c.shape, Cell(Slot(j, i))) : zero;
        return Cell(Slot(i, j));
    }
  }

  // A slot written with v converted; false (and the refusal) when the
  // datatype refuses it.
  bool Write(int64_t s, DAG v, Outcome &o) {
    Outcome cv = Convert(v);
    if (!cv.error.empty()) {
      o.error = cv.error;
      return false;
    }
    // Sparse storage keeps no entry for the datatype's zero: it reads as the
    // rtable's zero again.
    bool removed = kind == Sparse && (Hashed() ? cv.answer == ImmediateInt(0) : IsZeroValue(cv.answer));
    SetCell(s, removed ? zero : cv.answer);
    o.answer = kind == Sparse && Hashed() ? cv.answer : v;
    return true;
  }

  std::string DiagonalRule(DAG v) {
    switch (c.shape) {
      case RTABLE_INDEX_ANTISYMMETRIC:
        return IsZeroValue(v) ? "" : "attempt to assign non-zero to antisymmetric diagonal";
      case RTABLE_INDEX_HERMITIAN: return IsRealValued(v) ? "" : "diagonal of a Hermitian Matrix must be real";
      case RTABLE_INDEX_ANTIHERMITIAN:
        return IsZeroValue(SimplifyRe(v)) ? "" : "diagonal of an anti-Hermitian Matrix must be zero or purely imaginary";
      default: return "";
    }
  }

  Outcome Store(int64_t i, int64_t j, DAG v) {
    Outcome o;
    o.answer = v;
    if (i == j) {
      o.error = DiagonalRule(v);
      if (!o.error.empty()) return o;
      if (kind == Empty) {
        if (!Unstored(v)) o.error = "this shape only permits zero assignments";
        return o;
      }
      Write(Slot(i, i), v, o);
      return o;
    }
    bool inBounds = MirrorInBounds(i, j);
    switch (kind) {
      case Band: {
        int64_t p = Slot(i, j), q = inBounds ? Slot(j, i) : -1;
        if (p < 0 && q < 0) {
          if (!Unstored(v)) o.error = Format(kMsgNoStorage, i, j);
          return o;
        }
        if (p >= 0 && !Write(p, v, o)) return o;
        if (q >= 0) {
          Outcome w;
          if (!Write(q, Mirror(c.shape, v), w)) o.error = w.error;
        }
        o.answer = v;
        return o;
      }
      case Rect:
        if (inBounds && !Write(Slot(j, i), Mirror(c.shape, v), o)) return o;
        Write(Slot(i, j), v, o);
        return o;
      case Diag:
        if (!Unstored(v)) o.error = Format("attempt to assign non-zero to off-diagonal index (%1, %2)", i, j);
        return o;
      case Empty:
        if (!Unstored(v)) o.error = "this shape only permits zero assignments";
        return o;
      default:
        if (InOtherTriangle(i, j)) {
          if (inBounds) Write(Slot(j, i), Mirror(c.shape, v), o);
          else if (!Unstored(v)) o.error = Format(kMsgNoStorage, i, j);
          return o;
        }
        if (c.qualifier == 0 && inBounds && !Write(Slot(j, i), Mirror(c.shape, v), o)) return o;
        Write(Slot(i, j), v, o);
        return o;
    }
  }

  // The slots the storage keeps, as the storage itself reads them.
  DAG RawSlot(int64_t s, int64_t i, int64_t j) {
    if (kind != Sparse) return FetchRtablePos(r, s);
    return Hashed() ? FetchIJOnSparse(r, i, j) : FetchIJOnNagSparse(r, i, j);
  }
};

struct Pool {
  std::vector<std::string> texts;
  DAG values = nullptr;  // the evaluated texts, held where the collector sees them
};

// The values tried: zeros of every kind, ones, small and large integers, a
// rational, a name, complex values (made by Complex: the name I is the
// imaginary unit only in a started session), strings and booleans. A conjugate of a
// non-number calls a library routine not shipped, so the hermitian shapes
// take numbers only.
Pool MakePool(int shape) {
  Pool p;
  p.texts = {"0",   "0.",    "-0.",     "evalhf(0.)", "evalhf(-0.)", "evalhf(1e-310)", "1",   "1.",
             "evalhf(1.)", "2", "1/2",  "2^70",       "Complex(1, 2)", "Complex(3)",   "Complex(0., 1.)", "Complex(0., 0.)",
             "128", "-128",  "-5",      "2.5"};
  if (shape == RTABLE_INDEX_SYMMETRIC || shape == RTABLE_INDEX_ANTISYMMETRIC)
    for (const char *t : {"x", "\"\"", "\" \"", "false", "true"}) p.texts.push_back(t);
  p.values = DagOp(ValueOf("[" + [&] {
               std::string s;
               for (size_t k = 0; k < p.texts.size(); k++) s += (k ? ", " : "") + p.texts[k];
               return s;
             }() + "]"), 1);
  return p;
}

template <int K>
AccessorOf<K> Selected(const Model &md) {
  return CellMember<K>(GetRtableAccessCell(md.c.group, K, 2, RtableShapeCase(md.c.shape)));
}

DAG Pair(int64_t i, int64_t j) { return new3(DagTypeBits(EXPSEQ), ImmediateInt(i), ImmediateInt(j)); }

class MirroredOtherModel : public builtin_test::BuiltinTest {};

TEST_F(MirroredOtherModel, EveryCellAgreesWithTheModel) {
  unsigned seed = 4621202;
  if (const char *s = getenv("KOVRA_MODEL_SEED")) seed = (unsigned)strtoul(s, nullptr, 10);
  std::printf("seed %u (KOVRA_MODEL_SEED reruns it)\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const int dims[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {2, 5}, {5, 2}, {3, 4}};
  const char *dense[] = {"anything", "float[8]", "integer[1]", "complex[8]", "boolean", "string"};
  const char *hardware[] = {"float[8]", "integer[1]", "complex[8]"};
  int failures = 0;
  for (int shape : kShapes) {
    Pool pool = MakePool(shape);
    for (int g : kGroups)
      for (int round = 0; round < 10 && failures < 5; round++) {
        Model md;
        md.c.shape = shape;
        md.c.group = g;
        md.c.m = dims[pick(10)][0];
        md.c.n = dims[pick(10)][1];
        if (pick(2)) md.c.n = md.c.m;
        md.c.s1 = pick(4);
        md.c.s2 = pick(4);
        md.c.qualifier = pick(3);
        // Rectangular and hashed sparse storage take any lower bounds.
        if (g == RTABLE_GROUP_RECT_F || g == RTABLE_GROUP_RECT_C || g == RTABLE_GROUP_SPARSE) {
          md.c.l1 = pick(3) - 1;
          md.c.l2 = pick(2) ? md.c.l1 : pick(3) - 1;
        }
        md.c.cOrder = (g == RTABLE_GROUP_BAND_C || g == RTABLE_GROUP_RECT_C || g == RTABLE_GROUP_DIAG_C ||
                       ((g == RTABLE_GROUP_EMPTY || g >= RTABLE_GROUP_SPARSE) && pick(2)));
        // The symmetric shape also takes the datatypes whose zero is a name or
        // a string (the others refuse those zeros on their diagonal).
        md.c.datatype = g == RTABLE_GROUP_SPARSE      ? "anything"
                        : g == RTABLE_GROUP_NAGSPARSE ? hardware[pick(3)]
                                                      : dense[pick(shape == RTABLE_INDEX_SYMMETRIC ? 6 : 4)];
        md.kind = g <= RTABLE_GROUP_BAND_C ? Model::Band
                  : g <= RTABLE_GROUP_RECT_C ? Model::Rect
                  : g <= RTABLE_GROUP_DIAG_C ? Model::Diag
                  : g == RTABLE_GROUP_EMPTY  ? Model::Empty
                                             : Model::Sparse;
        std::vector<std::string> log = {md.Creation() + ";"};
        std::string refused = Raised([&] { md.r = ValueOf(md.Creation().substr(5)); });
        if (!refused.empty()) {
          failures++;
          ADD_FAILURE() << "seed " << seed << ": " << log[0] << " raised \"" << refused << "\"";
          continue;
        }
        ASSERT_EQ(SelectRtableAccessGroup(md.r), g) << log[0];
        if (md.kind == Model::Band) {  // the widths as creation kept them
          md.c.s1 = (int)RtableBandLower(md.r);
          md.c.s2 = (int)RtableBandUpper(md.r);
        }
        md.zero = GetRtableZero(md.r);
        md.scratch = ValueOf("rtable(1..1, datatype = " + md.c.datatype + ")");
        md.size = md.kind == Model::Sparse ? md.c.m * md.c.n : md.kind == Model::Empty ? 0 : RtableStorageSize(md.r);
        md.cells = ValueOf("rtable(1.." + std::to_string(md.size + 1) + ")");
        // The model starts from what a fresh rtable holds.
        for (int64_t i = md.c.l1; i <= md.U1(); i++)
          for (int64_t j = md.c.l2; j <= md.U2(); j++) {
            int64_t s = md.Slot(i, j);
            if (s >= 0 && (md.kind != Model::Sparse || !md.InOtherTriangle(i, j))) md.SetCell(s, md.RawSlot(s, i, j));
          }
        if (md.kind != Model::Sparse)
          for (int64_t s = 0; s < md.size; s++) md.SetCell(s, FetchRtablePos(md.r, s));

        auto fail = [&](const std::string &what) {
          failures++;
          std::string text = "seed " + std::to_string(seed) + ": " + what + "\nreproduce with:\n";
          for (const std::string &line : log) text += "  " + line + "\n";
          ADD_FAILURE() << text;
        };
        auto compareAll = [&]() -> bool {
          for (int64_t i = md.c.l1; i <= md.U1(); i++)
            for (int64_t j = md.c.l2; j <= md.U2(); j++) {
              std::string want = Shown(md.Fetch(i, j));
              std::string ij = Shown(Selected<RTABLE_FETCH_IJ>(md)(md.r, i, j));
              std::string seq = Shown(Selected<RTABLE_FETCH_SEQ>(md)(md.r, Pair(i, j)));
              if (ij != want || seq != want) {
                fail("A[" + std::to_string(i) + ", " + std::to_string(j) + "] reads " + ij + " (IJ), " + seq +
                     " (Seq); the model reads " + want);
                return false;
              }
            }
          for (int64_t s = 0; s < md.size; s++) {
            bool sparse = md.kind == Model::Sparse;
            int64_t i = sparse ? s / md.c.n + md.c.l1 : 0, j = sparse ? s % md.c.n + md.c.l2 : 0;
            if (md.kind == Model::Sparse && md.InOtherTriangle(i, j)) continue;
            std::string have = Shown(md.RawSlot(s, i, j)), want = Shown(md.Cell(s));
            if (have != want) {
              fail("slot " + std::to_string(s) + " holds " + have + "; the model holds " + want);
              return false;
            }
          }
          return true;
        };
        if (!compareAll()) continue;
        for (int step = 0; step < 30; step++) {
          int k = pick((int)pool.texts.size());
          DAG v = DagOp(pool.values, k + 1);
          int64_t i = md.c.l1 + pick(md.c.m), j = md.c.l2 + pick(md.c.n);
          if (pick(3) == 0 && i >= md.c.l2 && i <= md.U2()) j = i;  // the diagonal often
          bool seq = pick(2);
          log.push_back("A[" + std::to_string(i) + ", " + std::to_string(j) + "] := " + pool.texts[k] + ";" +
                        (seq ? "  # StoreSeq" : "  # StoreIJ"));
          Outcome want = md.Store(i, j, v);
          DAG answer = nullptr;
          std::string error = Raised([&] {
            answer = seq ? Selected<RTABLE_STORE_SEQ>(md)(md.r, Pair(i, j), v)
                         : Selected<RTABLE_STORE_IJ>(md)(md.r, i, j, v);
          });
          if (error != want.error) {
            fail("the store raised \"" + error + "\"; the model raises \"" + want.error + "\"");
            break;
          }
          if (error.empty() && Shown(answer) != Shown(want.answer)) {
            fail("the store answered " + Shown(answer) + "; the model answers " + Shown(want.answer));
            break;
          }
          if (!compareAll()) break;
        }
      }
  }
}

}  // namespace

namespace {

// A sequence member that has a diagonal rule places the element by its two
// index words before it reads them: an index pair of one word too large for
// 64 bits is still the diagonal (the rule's refusal, the antisymmetric zero),
// where the symmetric members read the indices and fail as the integer layer does.
TEST_F(MirroredOtherModel, SequenceDiagonalByWordsBeforeDecoding) {
  struct Case {
    int shape;
    const char *value, *refusal;
  };
  const Case cases[] = {
      {RTABLE_INDEX_ANTISYMMETRIC, "1", "attempt to assign non-zero to antisymmetric diagonal"},
      {RTABLE_INDEX_HERMITIAN, "Complex(1)", "diagonal of a Hermitian Matrix must be real"},
      {RTABLE_INDEX_ANTIHERMITIAN, "1", "diagonal of an anti-Hermitian Matrix must be zero or purely imaginary"},
  };
  const char *storages[] = {"band[1, 1]", "rectangular", "diagonal", "empty", "sparse", "sparse[upper]"};
  DAG big = ValueOf("2^70");
  DAG pair = new3(DagTypeBits(EXPSEQ), big, big);
  for (const char *storage : storages) {
    for (const Case &c : cases) {
      DAG r = ValueOf(std::string("rtable(") + ShapeWord(c.shape) + ", 1..2, 1..2, storage = " + storage + ")");
      SCOPED_TRACE(std::string(ShapeWord(c.shape)) + " over " + storage);
      int g = SelectRtableAccessGroup(r);
      auto store = CellMember<RTABLE_STORE_SEQ>(GetRtableAccessCell(g, RTABLE_STORE_SEQ, 2, RtableShapeCase(c.shape)));
      EXPECT_EQ(Raised([&] { store(r, pair, ValueOf(c.value)); }), c.refusal);
      auto fetch = CellMember<RTABLE_FETCH_SEQ>(GetRtableAccessCell(g, RTABLE_FETCH_SEQ, 2, RtableShapeCase(c.shape)));
      DAG answer = nullptr;
      std::string error = Raised([&] { answer = fetch(r, pair); });
      if (c.shape == RTABLE_INDEX_ANTISYMMETRIC) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(Shown(answer), "0");
      } else {
        EXPECT_NE(error, "");
      }
    }
    DAG r = ValueOf(std::string("rtable(symmetric, 1..2, 1..2, storage = ") + storage + ")");
    int g = SelectRtableAccessGroup(r);
    auto store = CellMember<RTABLE_STORE_SEQ>(
        GetRtableAccessCell(g, RTABLE_STORE_SEQ, 2, RtableShapeCase(RTABLE_INDEX_SYMMETRIC)));
    std::string error = Raised([&] { store(r, pair, ImmediateInt(0)); });
    EXPECT_NE(error, "") << storage;
  }
}

}  // namespace


namespace {

// The mirror transforms answer the canonical, shared form of their result:
// the very word the simplifier gives for the same expression typed in, so a
// transformed entry compares equal to it by address as every simplified
// expression does.
TEST_F(MirroredOtherModel, TransformsAnswerTheSharedCanonicalForm) {
  struct Case {
    const char *value, *negated, *negatedConjugate;
  };
  const Case cases[] = {
      {"5", "-5", "-5"},
      {"-5", "5", "5"},
      {"2^70", "-2^70", "-2^70"},
      {"1/2", "-1/2", "-1/2"},
      {"x", "-x", "-conjugate(x)"},
      {"x*y", "-x*y", "-conjugate(x*y)"},
      {"x*sin(y)", "-x*sin(y)", "-conjugate(x*sin(y))"},
      {"2*x + 1", "-2*x - 1", "-conjugate(2*x + 1)"},
      {"x^2*f(y)", "-x^2*f(y)", "-conjugate(x^2*f(y))"},
      {"Complex(2, 1)", "Complex(-2, -1)", "Complex(-2, 1)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    DAG v = ValueOf(c.value);
    EXPECT_EQ(Print(NegateValue(v)), Print(ValueOf(c.negated)));
    EXPECT_EQ(NegateValue(v), ValueOf(c.negated));
    EXPECT_EQ(Print(NegateConjugateValue(v)), Print(ValueOf(c.negatedConjugate)));
    EXPECT_EQ(NegateConjugateValue(v), ValueOf(c.negatedConjugate));
    EXPECT_EQ(Identity(v), v);
  }
}

// A sequence fetch that answers the zero without looking at the storage
// still reads both indices: either one too large for 64 bits fails as the
// integer layer fails.
TEST_F(MirroredOtherModel, UnstoredSequenceFetchReadsBothIndices) {
  DAG big = ValueOf("2^70");
  const char *storages[] = {"empty", "diagonal", "band[1, 1]", "rectangular", "sparse"};
  for (int shape : {RTABLE_INDEX_SYMMETRIC, RTABLE_INDEX_HERMITIAN, RTABLE_INDEX_ANTISYMMETRIC})
    for (const char *storage : storages) {
      DAG r = ValueOf(std::string("rtable(") + ShapeWord(shape) + ", 1..2, 1..2, storage = " + storage + ")");
      SCOPED_TRACE(std::string(ShapeWord(shape)) + " over " + storage);
      int g = SelectRtableAccessGroup(r);
      auto fetch = CellMember<RTABLE_FETCH_SEQ>(GetRtableAccessCell(g, RTABLE_FETCH_SEQ, 2, RtableShapeCase(shape)));
      std::string first = Raised([&] { fetch(r, new3(DagTypeBits(EXPSEQ), big, ImmediateInt(1))); });
      std::string second = Raised([&] { fetch(r, new3(DagTypeBits(EXPSEQ), ImmediateInt(1), big)); });
      EXPECT_NE(first, "");
      EXPECT_EQ(first, second);
    }
}

}  // namespace
