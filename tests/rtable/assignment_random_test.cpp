// Random writes A[...] := v and A(...) := v, growth included, into
// rectangular rtables of 0 to 3 dimensions, both orders and every datatype,
// against a plain dense model: the elements by index tuple, bounds that
// grow as the rules say, and the error texts. After every write the whole
// rtable (dimensions, bounds, every element) must equal the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_assign.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::DefaultSettings;
using rtable_test::Value;

const char *const kDatatypes[] = {"anything",   "complex(sfloat)", "integer[1]", "integer[2]", "integer[4]",
                                  "integer[8]", "float[8]",        "complex[8]", "float[4]"};

using Index = std::vector<int64_t>;

struct Model {
  int d = 0;
  std::vector<int64_t> lo, hi;
  int subtype = RTABLE_ARRAY;
  bool cOrder = false;
  std::map<Index, std::string> el;
  std::string zero;

  int64_t Ext(int k) const { return hi[k - 1] - lo[k - 1] + 1; }
  int64_t Total() const {
    int64_t p = 1;
    for (int k = 1; k <= d; k++) p *= Ext(k);
    return p;
  }
  std::string Name() const { return subtype == RTABLE_ARRAY ? "Array" : subtype == RTABLE_MATRIX ? "Matrix" : "Vector"; }
  bool AllLowerOne() const { return std::all_of(lo.begin(), lo.end(), [](int64_t b) { return b == 1; }); }
  std::string At(const Index &i) const {
    auto it = el.find(i);
    return it == el.end() ? zero : it->second;
  }
  // The index tuple of storage position p.
  Index OfPosition(int64_t p) const {
    Index idx((size_t)d);
    if (cOrder) {
      for (int k = d; k >= 1; k--) idx[k - 1] = lo[k - 1] + p % Ext(k), p /= Ext(k);
    } else {
      for (int k = 1; k <= d; k++) idx[k - 1] = lo[k - 1] + p % Ext(k), p /= Ext(k);
    }
    return idx;
  }
  // Growth to new bounds of nd dimensions; a 1-D non-column rtable takes
  // its dimension second, everything else keeps its indices.
  void Grow(int nd, const std::vector<int64_t> &nlo, const std::vector<int64_t> &nhi) {
    if (nd > d) {
      std::map<Index, std::string> moved;
      for (auto &[i, t] : el) {
        Index j((size_t)nd, 1);
        if (d == 1 && subtype != RTABLE_COLUMN) j[1] = i[0];
        else
          for (int k = 0; k < d; k++) j[k] = i[k];
        moved[j] = t;
      }
      el = moved;
      if (subtype == RTABLE_ROW || subtype == RTABLE_COLUMN) subtype = nd == 2 ? RTABLE_MATRIX : RTABLE_ARRAY;
      else if (subtype == RTABLE_MATRIX && nd > 2) subtype = RTABLE_ARRAY;
    }
    d = nd;
    lo = nlo;
    hi = nhi;
  }
};

int64_t Wrap(int64_t v, int64_t extent) { return v < 0 ? v + extent + 1 : v; }

struct Writer {
  Model &m;
  std::string text;  // what the stored value reads back as
  std::string error;

  bool Fail(const std::string &e) {
    error = e;
    return false;
  }

  // A[i1, ..., id] := v.
  bool BracketIntegers(const Index &S) {
    bool wraps = m.subtype != RTABLE_ARRAY || m.AllLowerOne();
    Index idx = S;
    for (int k = 1; k <= m.d; k++) {
      int64_t v = S[k - 1];
      if (v >= m.lo[k - 1] && v <= m.hi[k - 1]) continue;
      if (wraps && v < 0) v = m.hi[k - 1] + 1 + v;
      if (v < m.lo[k - 1] || v > m.hi[k - 1]) return Fail(m.Name() + " index out of range");
      idx[k - 1] = v;
    }
    m.el[idx] = text;
    return true;
  }

  // A[.., s..e, ..] := v with everything inside the bounds: a fill.
  void BracketFill(const std::vector<std::pair<int64_t, int64_t>> &picks) {
    std::vector<Index> all{{}};
    for (auto [s, e] : picks) {
      std::vector<Index> next;
      for (const Index &i : all)
        for (int64_t v = s; v <= e; v++) {
          Index j = i;
          j.push_back(v);
          next.push_back(j);
        }
      all = next;
    }
    for (const Index &i : all) m.el[i] = text;
  }

  // A(p1, ..., pd) := v with growth, or A(p1, ..., pn) := v on a 0-D rtable.
  bool CallIntegers(const Index &P) {
    int n = (int)P.size();
    if (m.d == 0) {
      for (int64_t p : P)
        if (p < 1) return Fail("invalid index");
      std::vector<int64_t> nlo((size_t)n, 1), nhi(P.begin(), P.end());
      m.Grow(n, nlo, nhi);
      m.el[P] = text;
      return true;
    }
    Index q = P;
    bool grow = false;
    for (int k = 1; k <= m.d; k++) {
      q[k - 1] = Wrap(P[k - 1], m.Ext(k));
      if (q[k - 1] < 1) return Fail("index out of bounds");
      grow = grow || q[k - 1] > m.Ext(k);
    }
    if (grow) {
      std::vector<int64_t> nhi = m.hi;
      for (int k = 1; k <= m.d; k++) nhi[k - 1] = std::max(m.hi[k - 1], m.lo[k - 1] + q[k - 1] - 1);
      m.Grow(m.d, m.lo, nhi);
    }
    Index idx((size_t)m.d);
    for (int k = 1; k <= m.d; k++) idx[k - 1] = m.lo[k - 1] + q[k - 1] - 1;
    m.el[idx] = text;
    return true;
  }

  // A(s..e) := v over the flat places.
  bool CallRange(int64_t s, int64_t e) {
    int64_t a = m.Total();
    s = Wrap(s, a);
    e = Wrap(e, a);
    if (e < s - 1) return Fail("inverted range");
    if (s < 1) return Fail("index out of bounds");
    if (e > a) {
      if (m.d > 1) return Fail("cannot resize " + m.Name() + " with more than one dimension when assigning to 1-D range of data");
      int64_t lower = m.d == 1 ? m.lo[0] : 1;
      m.Grow(1, {lower}, {lower + e - 1});
    }
    for (int64_t p = s; p <= e; p++) m.el[m.OfPosition(p - 1)] = text;
    return true;
  }

  // A([p1, ...]) := v over the flat places.
  bool CallList(const std::vector<int64_t> &L) {
    int64_t g = m.Total();
    if (m.d >= 2)
      for (int64_t p : L) {
        int64_t q = Wrap(p, g);
        if (q < 1) return Fail("index out of bounds");
        if (q > g) return Fail("cannot resize " + m.Name() + " with more than one dimension when assigning to 1-D range of data");
      }
    for (size_t h = 0; h < L.size(); h++) {
      int64_t q = Wrap(L[h], g);
      if (q < 1) return Fail("index out of bounds");
      if (q > g) {
        int64_t largest = q;
        for (size_t k = h + 1; k < L.size(); k++) {
          int64_t r = Wrap(L[k], g);
          if (r < 1) return Fail("index out of bounds");
          largest = std::max(largest, r);
        }
        int64_t lower = m.d == 1 ? m.lo[0] : 1;
        m.Grow(1, {lower}, {lower + largest - 1});
        g = m.Total();
      }
      m.el[m.OfPosition(q - 1)] = text;
    }
    return true;
  }
};

DAG Sequence(const std::vector<DAG> &items) {
  DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < items.size(); i++) DagOp(s, i + 1) = items[i];
  return s;
}

DAG Integers(const Index &v) {
  std::vector<DAG> items;
  for (int64_t x : v) items.push_back(NewInteger(x));
  return Sequence(items);
}

DAG Range(int64_t s, int64_t e) {
  return Simplify(new3(DagTypeBits(RANGE), NewInteger(s), NewInteger(e)), 1, CurrentThreadState());
}

void ExpectSame(DAG A, const Model &m, const std::string &what) {
  ASSERT_EQ(RtableNumDims(A), m.d) << what;
  EXPECT_EQ(RtableSubtypeCodeOf(A), m.subtype) << what;
  for (int k = 1; k <= m.d; k++) {
    ASSERT_EQ(RtableLowerBound(A, k), m.lo[k - 1]) << what << " dimension " << k;
    ASSERT_EQ(RtableUpperBound(A, k), m.hi[k - 1]) << what << " dimension " << k;
  }
  ASSERT_EQ(RtableStorageSize(A), m.Total()) << what;
  for (int64_t p = 0; p < m.Total(); p++) {
    Index i = m.OfPosition(p);
    ASSERT_EQ(Print(FetchRtableSeq(A, Integers(i))), m.At(i)) << what << " position " << p;
  }
}

class RtableAssignmentRandom : public builtin_test::BuiltinTest {};

struct Generator {
  std::mt19937_64 rng{20261228};
  int64_t Uniform(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }
};

TEST_F(RtableAssignmentRandom, BracketAndCallWritesAgreeWithTheModel) {
  Generator g;
  int writes = 0;
  for (int code = 0; code <= 8; code++) {
    for (int order = 0; order <= 1; order++) {
      for (int d0 = 0; d0 <= 3; d0++) {
        for (int shape = 0; shape < 3; shape++) {
          Model m;
          m.d = d0;
          m.cOrder = order == 1;
          if (d0 == 2 && g.Chance(60)) m.subtype = RTABLE_MATRIX;
          if (d0 == 1 && g.Chance(60)) m.subtype = g.Chance(50) ? RTABLE_COLUMN : RTABLE_ROW;
          for (int k = 0; k < d0; k++) {
            int64_t lo = m.subtype == RTABLE_ARRAY && g.Chance(40) ? g.Uniform(-2, 2) : 1;
            m.lo.push_back(lo);
            m.hi.push_back(lo + g.Uniform(0, 3));
          }
          RtableSettings s = DefaultSettings();
          ASSERT_EQ(ParseRtableOptions(Value(std::string("datatype = ") + kDatatypes[code]), &s), 1);
          s.subtype = m.subtype;
          s.order = order;
          s.numDims = d0;
          int64_t bounds[2 * kRtableMaxDims] = {};
          for (int k = 0; k < d0; k++) bounds[2 * k] = m.lo[k], bounds[2 * k + 1] = m.hi[k];
          DAG A = CreateRtable(&s, nullptr, bounds, g.Chance(50) ? 3 : 0);
          // What a value reads back as in this datatype.
          RtableSettings one = s;
          one.numDims = 0;
          one.subtype = RTABLE_ARRAY;
          DAG probe = CreateRtable(&one, nullptr, bounds, 0);
          m.zero = Print(FetchRtablePos(probe, 0));
          std::string shape_ = std::string(kDatatypes[code]) + " order " + std::to_string(order) + " dims " +
                               std::to_string(d0) + " subtype " + std::to_string(m.subtype);
          for (int trial = 0; trial < 30 && m.Total() <= 4096; trial++) {
            int64_t v = g.Uniform(1, 100);
            StoreRtablePos(probe, 0, NewInteger(v));
            Writer w{m, Print(FetchRtablePos(probe, 0)), ""};
            DAG value = NewInteger(v);
            std::string what = shape_ + " trial " + std::to_string(trial) + ": ";
            bool ok = true;
            std::string raised;
            int kind = (int)g.Uniform(0, 4);
            if (kind == 0) {
              Index S;
              for (int k = 1; k <= m.d; k++)
                S.push_back(g.Chance(75) ? g.Uniform(m.lo[k - 1], m.hi[k - 1]) : g.Uniform(-m.Ext(k) - 1, m.hi[k - 1] + 2));
              what += "A[" + Print(Integers(S)) + "]";
              ok = w.BracketIntegers(S);
              raised = Raised([&] { AssignRtableRange(A, Integers(S), value); });
            } else if (kind == 1 && m.d >= 1 && m.Total() > 0) {
              std::vector<std::pair<int64_t, int64_t>> picks;
              std::vector<DAG> items;
              bool anyRange = false;
              for (int k = 1; k <= m.d; k++) {
                int64_t a = g.Uniform(m.lo[k - 1], m.hi[k - 1]);
                if (g.Chance(60)) {
                  int64_t b = g.Uniform(a - 1, m.hi[k - 1]);
                  picks.push_back({a, b});
                  items.push_back(Range(a, b));
                  anyRange = true;
                } else {
                  picks.push_back({a, a});
                  items.push_back(NewInteger(a));
                }
              }
              if (!anyRange) continue;
              what += "A[" + Print(Sequence(items)) + "]";
              w.BracketFill(picks);
              raised = Raised([&] { AssignRtableRange(A, Sequence(items), value); });
            } else if (kind == 2) {
              int n = m.d == 0 ? (int)g.Uniform(1, 2) : m.d;
              Index P;
              for (int k = 1; k <= n; k++) {
                int64_t e = m.d == 0 ? 2 : m.Ext(k);
                P.push_back(g.Chance(80) ? g.Uniform(1, e + 2) : g.Uniform(-e - 1, 0));
              }
              what += "A(" + Print(Integers(P)) + ")";
              ok = w.CallIntegers(P);
              raised = Raised([&] { AssignRtableIndexed(A, Integers(P), value); });
            } else if (kind == 3) {
              int64_t a = m.Total();
              int64_t s0 = g.Chance(85) ? g.Uniform(1, a + 2) : g.Uniform(-a - 1, 0);
              int64_t e0 = g.Chance(85) ? g.Uniform(s0 - 1, std::max(s0, a) + 2) : g.Uniform(-a - 1, a + 2);
              what += "A(" + std::to_string(s0) + ".." + std::to_string(e0) + ")";
              ok = w.CallRange(s0, e0);
              DAG r = new3(DagTypeBits(RANGE), NewInteger(s0), NewInteger(e0));
              raised = Raised([&] { AssignRtableIndexed(A, Sequence({r}), value); });
            } else {
              int64_t a = m.Total();
              std::vector<int64_t> L;
              std::vector<DAG> items;
              for (int i = 0, n = (int)g.Uniform(1, 3); i < n; i++) {
                L.push_back(g.Chance(85) ? g.Uniform(1, a + 3) : g.Uniform(-a - 1, 0));
                items.push_back(NewInteger(L.back()));
              }
              DAG list = new2(DagTypeBits(LIST), Sequence(items));
              what += "A(" + Print(list) + ")";
              ok = w.CallList(L);
              raised = Raised([&] { AssignRtableIndexed(A, Sequence({list}), value); });
            }
            writes++;
            EXPECT_EQ(raised, ok ? std::string() : w.error) << what;
            ExpectSame(A, m, what);
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
  EXPECT_GT(writes, 1500);
}

}  // namespace
