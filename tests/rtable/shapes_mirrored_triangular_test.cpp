// The symmetric, antisymmetric, hermitian and antihermitian shapes over
// scalar storage, a further indexing function and the six triangular and
// Hessenberg storages: the member of every selection cell by its name, and a
// reference model of each (shape, storage, order, datatype) written from the
// region tables alone: what every position reads, what a store answers or
// raises and which slots it leaves behind, compared on random shapes, indices
// and values. A failure prints the statements that reproduce it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"

namespace {

using namespace rtable_test;

class MirroredShapes : public builtin_test::BuiltinTest {};

// ---- The names of the members, cell by cell ----

struct MirrorCase {
  int code;
  const char *option;
  const char *token;
};
const MirrorCase kShapes[] = {
    {RTABLE_INDEX_SYMMETRIC, "symmetric", "Symmetric"},
    {RTABLE_INDEX_ANTISYMMETRIC, "antisymmetric", "AntiSymmetric"},
    {RTABLE_INDEX_HERMITIAN, "hermitian", "Hermitian"},
    {RTABLE_INDEX_ANTIHERMITIAN, "antihermitian", "AntiHermitian"},
};

// The stored triangle of a packed storage: kind 0 triangular, 1 Hessenberg
// (one more diagonal of the other triangle), 2 strict (no diagonal).
struct PackedCase {
  int group;
  const char *token;
  const char *storage;
  bool upper;
  int kind;
  bool cOrder;
};
const PackedCase kPacked[] = {
    {RTABLE_GROUP_UPPTRI_F, "UppTriF", "triangular[upper]", true, 0, false},
    {RTABLE_GROUP_UPPTRI_C, "UppTriC", "triangular[upper]", true, 0, true},
    {RTABLE_GROUP_UPPTRIPLUS_F, "UppTriPlusF", "Hessenberg[upper]", true, 1, false},
    {RTABLE_GROUP_UPPTRIPLUS_C, "UppTriPlusC", "Hessenberg[upper]", true, 1, true},
    {RTABLE_GROUP_UPPTRIMINUS_F, "UppTriMinusF", "triangular[upper, strict]", true, 2, false},
    {RTABLE_GROUP_UPPTRIMINUS_C, "UppTriMinusC", "triangular[upper, strict]", true, 2, true},
    {RTABLE_GROUP_LOWTRI_F, "LowTriF", "triangular[lower]", false, 0, false},
    {RTABLE_GROUP_LOWTRI_C, "LowTriC", "triangular[lower]", false, 0, true},
    {RTABLE_GROUP_LOWTRIPLUS_F, "LowTriPlusF", "Hessenberg[lower]", false, 1, false},
    {RTABLE_GROUP_LOWTRIPLUS_C, "LowTriPlusC", "Hessenberg[lower]", false, 1, true},
    {RTABLE_GROUP_LOWTRIMINUS_F, "LowTriMinusF", "triangular[lower, strict]", false, 2, false},
    {RTABLE_GROUP_LOWTRIMINUS_C, "LowTriMinusC", "triangular[lower, strict]", false, 2, true},
};

const char *const kKinds[] = {"FetchSeq", "FetchI", "FetchIJ", "StoreSeq", "StoreI", "StoreIJ"};

std::string ExpectedName(int kind, const MirrorCase &s, int group, const char *groupToken) {
  bool fetch = kind == RTABLE_FETCH_SEQ || kind == RTABLE_FETCH_IJ;
  if (group == RTABLE_GROUP_CHAIN && fetch && s.code != RTABLE_INDEX_ANTISYMMETRIC)
    return std::string(kKinds[kind]) + "MirroredOnChain";
  return std::string(kKinds[kind]) + s.token + "On" + groupToken;
}

TEST_F(MirroredShapes, EveryCellHoldsItsNamedMember) {
  std::vector<std::pair<int, const char *>> groups = {{RTABLE_GROUP_SCALAR, "Scalar"}, {RTABLE_GROUP_CHAIN, "Chain"}};
  for (const PackedCase &p : kPacked) groups.push_back({p.group, p.token});
  std::map<std::string, RtableAccessor> byName;
  std::map<RtableAccessor, std::string> byAddress;
  for (const MirrorCase &s : kShapes)
    for (auto [group, token] : groups)
      for (int kind = 0; kind < kRtableAccessKindCount; kind++)
        for (int rank = 0; rank < kRtableRankClassCount; rank++) {
          SCOPED_TRACE(std::string(s.option) + " " + token + " " + kKinds[kind] + " rank " + std::to_string(rank));
          const RtableAccessCell &cell = GetRtableAccessCell(group, kind, rank, RtableShapeCase(s.code));
          bool seq = kind == RTABLE_FETCH_SEQ || kind == RTABLE_STORE_SEQ;
          bool ikind = kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I;
          if (ikind || (seq && rank != 2)) {
            EXPECT_EQ(cell.what, RtableCellKind::NoAccessor);
            continue;
          }
          ASSERT_EQ(cell.what, RtableCellKind::Accessor);
          std::string name = ExpectedName(kind, s, group, token);
          EXPECT_EQ(GetRtableShapeMemberName(group, kind, rank, s.code), name);
          RtableAccessor address = reinterpret_cast<RtableAccessor>(cell.fetchSeq);
          EXPECT_FALSE(IsNoAccessorAddress(address));
          // One name, one function; one function, one name.
          auto [at, fresh] = byName.insert({name, address});
          if (!fresh) EXPECT_EQ(at->second, address);
          auto [back, freshAddress] = byAddress.insert({address, name});
          if (!freshAddress) EXPECT_EQ(back->second, name);
        }
  // 16 over scalar storage, 12 over a further indexing function, 16 per packed group.
  EXPECT_EQ(byName.size(), 16u + 12u + 16u * 12u);
}

// ---- The reference model ----

// The zero test of the Parts: the integer 0 (either word), a software float
// of mantissa 0, a hardware float of either sign, a complex of such parts.
bool ModelZeroPart(DAG x) {
  if (IsImmediate(x)) return x == ImmediateInt(0) || reinterpret_cast<Word>(x) == 0x8000000000000001ull;
  if (DagType(x) == FLOAT) return ModelZeroPart(DagOp(x, 1));
  if (DagType(x) == HFLOAT) return HFloatValue(x) == 0.0;
  return false;
}
bool ModelIsZero(DAG x) {
  if (!IsImmediate(x) && DagType(x) == COMPLEX) {
    for (Word k = 1; k < DagLength(x); k++)
      if (!ModelZeroPart(DagOp(x, k))) return false;
    return true;
  }
  return ModelZeroPart(x);
}

DAG ModelNegate(DAG v) { return Simplify(new3(DagTypeBits(SUM), v, ImmediateInt(-1)), 1, CurrentThreadState()); }

DAG ModelT(int shape, DAG v) {
  switch (shape) {
    case RTABLE_INDEX_SYMMETRIC: return v;
    case RTABLE_INDEX_ANTISYMMETRIC: return ModelNegate(v);
    case RTABLE_INDEX_HERMITIAN: return ConjugateElement(v);
    default: return ModelNegate(ConjugateElement(v));
  }
}

// The shape's own diagonal rule: "" when v passes, else the message (or
// what the library raised for the real or imaginary part).
std::string ModelRuleBody(int shape, DAG v) {
  switch (shape) {
    case RTABLE_INDEX_ANTISYMMETRIC:
      return ModelIsZero(v) ? "" : "attempt to assign non-zero to antisymmetric diagonal";
    case RTABLE_INDEX_HERMITIAN: return IsRealValued(v) ? "" : "diagonal of a Hermitian Matrix must be real";
    case RTABLE_INDEX_ANTIHERMITIAN:
      return ModelIsZero(SimplifyRe(v)) ? "" : "diagonal of an anti-Hermitian Matrix must be zero or purely imaginary";
    default: return "";
  }
}
std::string ModelRule(int shape, DAG v) {
  std::string rule;
  std::string raised = Raised([&] { rule = ModelRuleBody(shape, v); });
  return raised.empty() ? rule : raised;
}

// Two values alike: the same word, or the same type and printed form (and
// the same sign of a hardware zero).
bool Same(DAG a, DAG b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || IsImmediate(a) || IsImmediate(b)) return false;
  if (DagType(a) != DagType(b) || Print(a) != Print(b)) return false;
  if (DagType(a) == HFLOAT) return std::signbit(HFloatValue(a)) == std::signbit(HFloatValue(b));
  return true;
}

std::string Show(DAG x) { return x == nullptr ? "<null>" : Print(x); }

struct Outcome {
  DAG answer = nullptr;
  std::string error;
};

// One layer of the model: a mirrored shape over scalar storage, a packed
// storage, or (outer) a further layer. The slots live in a plain rtable of
// datatype anything, under a global name: the collector sees them there.
struct Model {
  int shape = 0;
  enum { Scalar, Packed, Chain } place = Packed;
  const PackedCase *packed = nullptr;
  Model *inner = nullptr;
  int64_t m = 0, n = 0;
  std::map<std::pair<int64_t, int64_t>, int64_t> slotOf;  // kept positions, in storage order
  DAG slots = nullptr, convert = nullptr, zero = nullptr;

  bool Kept(int64_t i, int64_t j) const {
    if (i < 1 || i > m || j < 1 || j > n) return false;
    bool up = packed->upper;
    switch (packed->kind) {
      case 0: return up ? i <= j : i >= j;
      case 1: return up ? i <= j + 1 : j <= i + 1;
      default: return up ? i < j : i > j;
    }
  }
  bool Direct(int64_t i, int64_t j) const { return packed->upper ? i <= j : i >= j; }

  int64_t SlotCount() const { return place == Scalar ? 1 : (int64_t)slotOf.size(); }
  void Number() {
    int64_t k = 0;
    if (packed->cOrder) {
      for (int64_t i = 1; i <= m; i++)
        for (int64_t j = 1; j <= n; j++)
          if (Kept(i, j)) slotOf[{i, j}] = k++;
    } else {
      for (int64_t j = 1; j <= n; j++)
        for (int64_t i = 1; i <= m; i++)
          if (Kept(i, j)) slotOf[{i, j}] = k++;
    }
  }
  DAG Slot(int64_t k) const { return FetchRtablePos(slots, k); }
  // Writes v converted for the datatype; "" or the conversion's message.
  std::string Write(int64_t k, DAG v) {
    std::string e = Raised([&] { StoreRtablePos(convert, 0, v); });
    if (!e.empty()) return e;
    StoreRtablePos(slots, k, FetchRtablePos(convert, 0));
    return "";
  }

  DAG Fetch(int64_t i, int64_t j) const {
    if (place == Chain) {
      if (shape == RTABLE_INDEX_ANTISYMMETRIC && i == j) return zero;
      return inner->Fetch(i, j);
    }
    if (place == Scalar) {
      if (shape == RTABLE_INDEX_ANTISYMMETRIC && i == j) return zero;
      return i < j ? ModelT(shape, Slot(0)) : Slot(0);
    }
    // Region table of the packed storages.
    if (i == j && (shape == RTABLE_INDEX_ANTISYMMETRIC || packed->kind == 2)) return zero;
    if (Direct(i, j)) return Slot(slotOf.at({i, j}));
    if (!Kept(j, i)) return zero;
    return ModelT(shape, Slot(slotOf.at({j, i})));
  }

  Outcome Store(int64_t i, int64_t j, DAG v) {
    Outcome o;
    auto fail = [&](const std::string &e) {
      o.error = e;
      return o;
    };
    bool diagonalRule = place == Scalar && (shape == RTABLE_INDEX_HERMITIAN || shape == RTABLE_INDEX_ANTIHERMITIAN)
                            ? true
                            : i == j;
    if (diagonalRule) {
      std::string e = ModelRule(shape, v);
      if (!e.empty()) return fail(e);
    }
    if (place == Chain) {
      if (i == j) return inner->Store(i, i, v);
      // A mirror outside the bounds is not written (the next layer would
      // address outside its block).
      if (j <= m && i <= n) {
        Outcome mirror = inner->Store(j, i, ModelT(shape, v));
        if (!mirror.error.empty()) return mirror;
      }
      return inner->Store(i, j, v);
    }
    if (place == Scalar) {
      std::string e = Write(0, i < j ? ModelT(shape, v) : v);
      if (!e.empty()) return fail(e);
      o.answer = v;
      return o;
    }
    o.answer = v;
    if (i == j) {
      if (packed->kind == 2) {
        if (!ModelIsZero(v)) return fail("this shape only permits zero assignments on the diagonal");
        return o;
      }
      std::string e = Write(slotOf.at({i, i}), v);
      if (!e.empty()) return fail(e);
      return o;
    }
    bool own = Kept(i, j), pair = Kept(j, i);
    if (Direct(i, j)) {
      // Hessenberg: the diagonal next to the main one is written with its pair.
      std::string e = Write(slotOf.at({i, j}), v);
      if (e.empty() && pair) e = Write(slotOf.at({j, i}), ModelT(shape, v));
      if (!e.empty()) return fail(e);
      return o;
    }
    if (!pair) {
      if (ModelIsZero(v)) return o;
      return fail("Matrix location (" + std::to_string(i) + ", " + std::to_string(j) +
                  ") has no associated storage and therefore cannot be set to anything other than zero");
    }
    std::string e = own ? Write(slotOf.at({i, j}), v) : "";
    if (e.empty()) e = Write(slotOf.at({j, i}), ModelT(shape, v));
    if (!e.empty()) return fail(e);
    return o;
  }
};

struct PoolValue {
  const char *text;
  DAG value;
};

class MirroredModel : public MirroredShapes {
 protected:
  std::vector<PoolValue> pool;
  void SetUp() override {
    // The conjugate of a non-number is the library's answer: the routine the
    // kernel ships, run here as a session would load it.
    for (const LibrarySourceFile *f = LibrarySourceFiles; f->file != nullptr; f++)
      if (std::string(f->file) == "simpl.kvl") {
        StatementResult result = {0, nullptr};
        ExecuteStatementNested(&result, ParseString(f->text, 1, nullptr, 0), 0, CurrentThreadState());
      }
    const char *texts[] = {"0", "0.", "-0.", "1", "1.", "2", "1/2", "2^70", "x", "1 + 2*I", "3*I",
                           "0. + 1.*I", "\"\"", "\" \"", "false", "true", "128", "-128"};
    for (const char *t : texts) pool.push_back({t, Value(t)});
    pool.push_back({"HFloat(0.)", NewHFloat(0.0)});
    pool.push_back({"HFloat(-0.)", NewHFloat(-0.0)});
    pool.push_back({"HFloat(1.)", NewHFloat(1.0)});
    pool.push_back({"HFloat(1e-310)", NewHFloat(1e-310)});
    for (size_t k = 0; k < pool.size(); k++)
      AssignFromKernel(naminstall(("ModelPool" + std::to_string(k)).c_str()), pool[k].value, nullptr);
  }
};

// Random in [lo, hi].
int64_t Pick(std::mt19937_64 &rng, int64_t lo, int64_t hi) {
  return lo + (int64_t)(rng() % (uint64_t)(hi - lo + 1));
}

DAG Pair(int64_t i, int64_t j) {
  return Simplify(new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)), 1, CurrentThreadState());
}

TEST_F(MirroredModel, EveryCellAgreesWithTheRegionTables) {
  uint64_t seed = 46101;
  if (const char *s = std::getenv("KOVRA_MODEL_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("mirrored shapes model: seed %llu (KOVRA_MODEL_SEED)\n", (unsigned long long)seed);
  std::mt19937_64 rng(seed);
  const char *const datatypes[] = {"anything", "integer[1]", "float[8]", "complex[8]"};
  // Places: 0 scalar, 1 chain, 2.. the packed groups.
  const int placeCount = 2 + (int)std::size(kPacked);
  int failures = 0, rtables = 0, stores = 0, refused = 0;
  for (const MirrorCase &s : kShapes)
    for (int place = 0; place < placeCount; place++)
      for (const char *datatype : datatypes)
        for (int round = 0; round < 4 && failures < 5; round++) {
          int64_t m = Pick(rng, 1, 7), n = Pick(rng, 1, 7);
          if (round == 1 && place % 3 == 0) m = 2, n = 5;
          if (round == 1 && place % 3 == 1) m = 5, n = 2;
          Model outer, layer;
          outer.shape = s.code;
          outer.m = layer.m = m;
          outer.n = layer.n = n;
          std::string storage, functions = s.option;
          const MirrorCase &innerShape = kShapes[Pick(rng, 0, 3)];
          const PackedCase &pk = kPacked[place >= 2 ? place - 2 : Pick(rng, 0, std::size(kPacked) - 1)];
          Model *data = &outer;
          if (place == 0) {
            outer.place = Model::Scalar;
            storage = "scalar";
          } else {
            storage = pk.storage;
            if (place == 1) {
              outer.place = Model::Chain;
              outer.inner = &layer;
              layer.shape = innerShape.code;
              layer.packed = &pk;
              functions += std::string(", ") + innerShape.option;
              data = &layer;
            } else {
              outer.packed = &pk;
            }
            data->Number();
          }
          std::string create = "R := rtable(" + functions + ", 1.." + std::to_string(m) + ", 1.." + std::to_string(n) +
                               ", storage = " + storage + ", order = " +
                               (place != 0 && pk.cOrder ? "C_order" : "Fortran_order") + ", datatype = " + datatype + ")";
          DAG r = nullptr;
          std::string made = Raised([&] { r = Value("rtable(" + create.substr(12)); });
          ASSERT_EQ(made, "") << create;
          AssignFromKernel(naminstall("R"), r, nullptr);
          DAG dataRtable = place == 1 ? GetRtableNextLayer(r) : r;
          data->slots = Value("rtable(1.." + std::to_string(data->SlotCount()) + ")");
          AssignFromKernel(naminstall("ModelSlots"), data->slots, nullptr);
          data->convert = Value(std::string("rtable(1..1, datatype = ") + datatype + ")");
          AssignFromKernel(naminstall("ModelConvert"), data->convert, nullptr);
          for (int64_t k = 0; k < data->SlotCount(); k++) StoreRtablePos(data->slots, k, FetchRtablePos(dataRtable, k));
          outer.zero = layer.zero = GetRtableZero(r);
          int group = SelectRtableAccessGroup(r);
          ASSERT_EQ(group, place == 0 ? RTABLE_GROUP_SCALAR : place == 1 ? RTABLE_GROUP_CHAIN : pk.group) << create;
          auto cell = [&](int kind) -> const RtableAccessCell & {
            return GetRtableAccessCell(group, kind, 2, RtableShapeCase(s.code));
          };
          std::vector<std::string> statements = {create + ":"};
          auto report = [&](const std::string &what) {
            failures++;
            std::string text;
            for (const std::string &st : statements) text += "  " + st + "\n";
            ADD_FAILURE() << what << "\nseed " << seed << "; statements:\n" << text;
          };
          auto compareAll = [&]() {
            for (int64_t i = 1; i <= m; i++)
              for (int64_t j = 1; j <= n; j++) {
                DAG want = outer.Fetch(i, j);
                DAG got = nullptr, gotSeq = nullptr;
                std::string e = Raised([&] { got = cell(RTABLE_FETCH_IJ).fetchIJ(r, i, j); });
                std::string es = Raised([&] { gotSeq = cell(RTABLE_FETCH_SEQ).fetchSeq(r, Pair(i, j)); });
                if (!e.empty() || !es.empty() || !Same(want, got) || !Same(want, gotSeq)) {
                  report("R[" + std::to_string(i) + ", " + std::to_string(j) + "] reads " + Show(got) + " / " +
                         Show(gotSeq) + " " + e + es + ", the model " + Show(want));
                  return false;
                }
              }
            for (int64_t k = 0; k < data->SlotCount(); k++)
              if (!Same(data->Slot(k), FetchRtablePos(dataRtable, k))) {
                report("slot " + std::to_string(k) + " holds " + Show(FetchRtablePos(dataRtable, k)) +
                       ", the model " + Show(data->Slot(k)));
                return false;
              }
            return true;
          };
          rtables++;
          if (!compareAll()) continue;
          for (int op = 0; op < 16; op++) {
            int64_t i = Pick(rng, 1, m), j = Pick(rng, 1, n);
            // Half the stores on the diagonal or next to it, where the rules differ.
            if (op % 2 == 0 && std::min(m, n) >= 1) {
              i = Pick(rng, 1, std::min(m, n));
              j = std::min<int64_t>(n, std::max<int64_t>(1, i + Pick(rng, -1, 1)));
            }
            const PoolValue &pv = pool[Pick(rng, 0, pool.size() - 1)];
            bool seq = rng() % 2 == 0;
            std::string at = std::to_string(i) + ", " + std::to_string(j);
            statements.push_back((seq ? "R[" + at + "] := " : "R(" + at + ") := ") + pv.text + ";");
            Outcome want = outer.Store(i, j, pv.value);
            stores++;
            if (!want.error.empty()) refused++;
            DAG got = nullptr;
            std::string e = Raised([&] {
              got = seq ? cell(RTABLE_STORE_SEQ).storeSeq(r, Pair(i, j), pv.value)
                        : cell(RTABLE_STORE_IJ).storeIJ(r, i, j, pv.value);
            });
            if (e != want.error || (e.empty() && !Same(got, want.answer))) {
              report("the store answers " + Show(got) + " raising \"" + e + "\", the model " + Show(want.answer) +
                     " raising \"" + want.error + "\"");
              break;
            }
            if (!compareAll()) break;
          }
        }
  std::printf("mirrored shapes model: %d rtables, %d stores, %d of them refused\n", rtables, stores, refused);
  EXPECT_GT(refused, stores / 10);
}

// ---- Cases the model does not reach ----

// The sequence members test the diagonal on the index words before decoding:
// an index too large for the integer layer is never read there.
TEST_F(MirroredShapes, SequenceMembersTestTheDiagonalBeforeDecoding) {
  DAG r = Value("rtable(antisymmetric, 1..3, 1..3, storage = triangular[upper])");
  AssignFromKernel(naminstall("R"), r, nullptr);
  DAG big = Value("2^70");
  DAG same = Simplify(new3(DagTypeBits(EXPSEQ), big, big), 1, CurrentThreadState());
  const RtableAccessCell &fetch =
      GetRtableAccessCell(RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 2, RtableShapeCase(RTABLE_INDEX_ANTISYMMETRIC));
  const RtableAccessCell &store =
      GetRtableAccessCell(RTABLE_GROUP_UPPTRI_F, RTABLE_STORE_SEQ, 2, RtableShapeCase(RTABLE_INDEX_ANTISYMMETRIC));
  EXPECT_EQ(Print(fetch.fetchSeq(r, same)), "0");
  EXPECT_EQ(Raised([&] { store.storeSeq(r, same, ImmediateInt(1)); }),
            "attempt to assign non-zero to antisymmetric diagonal");
  // The symmetric shape has no rule: its members decode first.
  DAG s = Value("rtable(symmetric, 1..3, 1..3, storage = triangular[upper])");
  const RtableAccessCell &symmetric =
      GetRtableAccessCell(RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 2, RtableShapeCase(RTABLE_INDEX_SYMMETRIC));
  EXPECT_NE(Raised([&] { symmetric.fetchSeq(s, same); }), "");
}

// A layered store writes the mirror first: when the next layer refuses the
// second write, the first stays.
TEST_F(MirroredShapes, LayeredStoreKeepsTheMirrorWhenTheSecondWriteFails) {
  DAG r = Value("rtable(antisymmetric, symmetric, 1..2, 1..2, storage = triangular[upper], datatype = integer[1])");
  AssignFromKernel(naminstall("R"), r, nullptr);
  EXPECT_EQ(Raised([&] { StoreRtableIJ(r, 1, 2, ImmediateInt(128)); }),
            "unable to store '128' when datatype=integer[1]");
  EXPECT_EQ(Print(FetchRtableIJ(r, 2, 1)), "-128");
  // Over Hessenberg storage the position itself comes first.
  DAG h = Value("rtable(antisymmetric, 1..2, 1..2, storage = Hessenberg[upper], datatype = integer[1])");
  AssignFromKernel(naminstall("H"), h, nullptr);
  EXPECT_EQ(Raised([&] { StoreRtableIJ(h, 1, 2, ImmediateInt(-128)); }),
            "unable to store '128' when datatype=integer[1]");
  // Fortran_order slots: (1, 1), (2, 1), (1, 2), (2, 2).
  EXPECT_EQ(Print(FetchRtablePos(h, 2)), "-128");
  EXPECT_EQ(Print(FetchRtablePos(h, 1)), "0");
}

}  // namespace
