// Random reads A[...] and A(...) of rectangular rtables of 0 to 3 dimensions,
// both orders and every datatype, against a plain model: the rtable's
// elements by storage position and the subscript rules written out once
// more, independently, over vectors of integers. Values, result shapes,
// subtypes and error texts must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_subscripts.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::DefaultSettings;
using rtable_test::Value;

const char *const kDatatypes[] = {"anything",   "complex(sfloat)", "integer[1]", "integer[2]", "integer[4]",
                                  "integer[8]", "float[8]",        "complex[8]", "float[4]"};

struct Model {
  int d = 0;
  std::vector<int64_t> lo, hi;
  int subtype = RTABLE_ARRAY;
  bool cOrder = false;
  std::vector<std::string> texts;  // by storage position

  int64_t Ext(int k) const { return hi[k - 1] - lo[k - 1] + 1; }
  int64_t Total() const {
    int64_t p = 1;
    for (int k = 1; k <= d; k++) p *= Ext(k);
    return p;
  }
  // idx[1..d], real indices.
  int64_t Position(const std::vector<int64_t> &idx) const {
    int64_t p = 0;
    if (cOrder) {
      for (int k = 1; k <= d; k++) p = p * Ext(k) + (idx[k] - lo[k - 1]);
    } else {
      for (int k = d; k >= 1; k--) p = p * Ext(k) + (idx[k] - lo[k - 1]);
    }
    return p;
  }
  std::string Name() const { return subtype == RTABLE_ARRAY ? "Array" : subtype == RTABLE_MATRIX ? "Matrix" : "Vector"; }
  bool AllLowerOne() const {
    for (int64_t b : lo)
      if (b != 1) return false;
    return true;
  }
};

// One subscript entry.
struct Ix {
  enum Kind { Int, Range, List } kind = Int;
  int64_t v = 0;
  bool hasS = true, hasE = true;
  int64_t s = 0, e = 0;
  std::vector<Ix> elements;
};

DAG ToDag(const Ix &x) {
  _ThreadLocalData *state = CurrentThreadState();
  switch (x.kind) {
    case Ix::Int: return NewInteger(x.v);
    case Ix::Range:
      return Simplify(new3(DagTypeBits(RANGE), x.hasS ? NewInteger(x.s) : EmptyExpseq,
                           x.hasE ? NewInteger(x.e) : EmptyExpseq),
                      1, state);
    default: {
      DAG s = newl2(x.elements.size() + 1, DagTypeBits(EXPSEQ));
      for (size_t i = 0; i < x.elements.size(); i++) DagOp(s, i + 1) = ToDag(x.elements[i]);
      return Simplify(new2(DagTypeBits(LIST), s), 1, state);
    }
  }
}

DAG ToSequence(const std::vector<Ix> &S) {
  DAG s = newl2(S.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < S.size(); i++) DagOp(s, i + 1) = ToDag(S[i]);
  return s;
}

// What a read gives: an error, an element, or a new rtable.
struct Outcome {
  std::string error;
  bool isElement = false;
  std::string element;
  int dims = 0, subtype = 0;
  std::vector<std::pair<int64_t, int64_t>> bounds;
  std::vector<std::string> elements;  // first index fastest
};

Outcome Error(const std::string &text) {
  Outcome o;
  o.error = text;
  return o;
}

Outcome Element(const std::string &text) {
  Outcome o;
  o.isElement = true;
  o.element = text;
  return o;
}

// Every tuple of offsets 0..n_k - 1, first fastest.
template <class F>
void ForEachOffset(const std::vector<int64_t> &counts, F &&visit) {
  for (int64_t c : counts)
    if (c == 0) return;
  std::vector<int64_t> t(counts.size(), 0);
  for (;;) {
    visit(t);
    size_t k = 0;
    while (k < t.size() && ++t[k] == counts[k]) t[k++] = 0;
    if (k == t.size()) return;
  }
}

// ---- The bracket form ----

bool RangeOf(const Model &m, const Ix &x, int64_t lo, int64_t hi, int64_t *s, int64_t *e, std::string *error) {
  *s = x.hasS ? x.s : lo;
  *e = x.hasE ? x.e : hi;
  if (lo == 1) {
    if (*s < 0) *s = hi + 1 + *s;
    if (*e < 0) *e = hi + 1 + *e;
  }
  auto in = [&](int64_t v) { return v >= lo && v <= hi; };
  if (*e < *s - 1) {
    *error = "inverted range in " + m.Name() + " index";
    return false;
  }
  bool ok = *e == *s - 1 ? (in(*e) || in(*s) || *e == hi) : (in(*s) && in(*e));
  if (!ok) *error = m.Name() + " index out of range";
  return ok;
}

Outcome Bracket(const Model &m, const std::vector<Ix> &S) {
  int r = m.d, n = (int)S.size();
  std::string outOfRange = m.Name() + " index out of range";
  bool allIn = n == r;
  for (int k = 0; k < n && allIn; k++) allIn = S[k].kind == Ix::Int && S[k].v >= m.lo[k] && S[k].v <= m.hi[k];
  std::vector<int64_t> idx((size_t)r + 1);
  if (allIn) {
    for (int k = 1; k <= r; k++) idx[k] = S[k - 1].v;
    return Element(m.texts[m.Position(idx)]);
  }
  if (n > r) return Error("number of indices exceeds rank");
  bool vm = m.subtype != RTABLE_ARRAY, wrapInt = vm || m.AllLowerOne();
  int ints = 0;
  for (const Ix &x : S) ints += x.kind == Ix::Int;
  if (ints == r) {
    for (int k = r; k >= 1; k--) {
      int64_t v = S[k - 1].v;
      if (wrapInt && v < 0) v = m.hi[k - 1] + 1 + v;
      if (v < m.lo[k - 1] || v > m.hi[k - 1]) return Error(outOfRange);
      idx[k] = v;
    }
    return Element(m.texts[m.Position(idx)]);
  }
  std::vector<std::vector<int64_t>> picks((size_t)r + 1);
  std::vector<bool> fixed((size_t)r + 1, false);
  Outcome o;
  for (int k = 1; k <= r; k++) {
    int64_t lo = m.lo[k - 1], hi = m.hi[k - 1];
    if (k > n) {
      for (int64_t v = lo; v <= hi; v++) picks[k].push_back(v);
      o.bounds.push_back(vm ? std::make_pair(int64_t(1), hi - lo + 1) : std::make_pair(lo, hi));
      continue;
    }
    const Ix &x = S[k - 1];
    std::string error;
    int64_t s, e;
    if (x.kind == Ix::Int) {
      int64_t v = wrapInt && x.v < 0 ? hi + 1 + x.v : x.v;
      if (v < lo || v > hi) return Error(outOfRange);
      fixed[k] = true;
      picks[k].push_back(v);
    } else if (x.kind == Ix::Range) {
      if (!RangeOf(m, x, lo, hi, &s, &e, &error)) return Error(error);
      for (int64_t v = s; v <= e; v++) picks[k].push_back(v);
      o.bounds.push_back(vm ? std::make_pair(int64_t(1), e - s + 1) : std::make_pair(s, e));
    } else {
      for (const Ix &y : x.elements) {
        if (y.kind == Ix::Int) {
          int64_t v = vm && y.v < 0 ? hi + 1 + y.v : y.v;
          if (v < lo || v > hi) return Error(outOfRange);
          picks[k].push_back(v);
        } else {
          if (!RangeOf(m, y, lo, hi, &s, &e, &error)) return Error(error);
          for (int64_t v = s; v <= e; v++) picks[k].push_back(v);
        }
      }
      o.bounds.push_back({1, (int64_t)picks[k].size()});
    }
  }
  o.dims = (int)o.bounds.size();
  o.subtype = m.subtype;
  if (m.subtype == RTABLE_MATRIX && o.dims == 1) o.subtype = fixed[2] ? RTABLE_COLUMN : RTABLE_ROW;
  std::vector<int64_t> counts;
  std::vector<int> free;
  for (int k = 1; k <= r; k++)
    if (!fixed[k]) counts.push_back((int64_t)picks[k].size()), free.push_back(k);
  ForEachOffset(counts, [&](const std::vector<int64_t> &t) {
    for (int k = 1; k <= r; k++) idx[k] = picks[k][0];
    for (size_t j = 0; j < free.size(); j++) idx[free[j]] = picks[free[j]][t[j]];
    o.elements.push_back(m.texts[m.Position(idx)]);
  });
  return o;
}

// ---- The call form ----

int64_t Wrap(int64_t v, int64_t extent) { return v < 0 ? v + extent + 1 : v; }

// The storage position of places V[1..n], or an error.
bool Locate(const Model &m, std::vector<int64_t> V, int n, int64_t *pos, std::string *error) {
  int r = m.d;
  auto fail = [&](const char *text) {
    *error = text;
    return false;
  };
  auto normalized = [&]() {
    std::vector<int64_t> idx((size_t)r + 1);
    for (int k = 1; k <= r; k++) {
      int64_t v = Wrap(V[k], m.Ext(k));
      if (v < 1 || v > m.Ext(k)) return fail("index out of bounds");
      idx[k] = m.lo[k - 1] + v - 1;
    }
    *pos = m.Position(idx);
    return true;
  };
  if (n == r) return normalized();
  if (n > r) {
    if (r == 1 && m.subtype != RTABLE_COLUMN) {
      for (int k = n; k >= 1; k--)
        if (k != 2 && V[k] != 1) return fail("index exceeds matrix dimensions");
      int64_t v = Wrap(V[2], m.Ext(1));
      if (v < 1 || v > m.Ext(1)) return fail("index out of bounds");
      *pos = v - 1;
      return true;
    }
    for (int k = r + 1; k <= n; k++)
      if (V[k] != 1) return fail("index exceeds matrix dimensions");
    return normalized();
  }
  int64_t P = 1;
  for (int k = n; k <= r; k++) P *= m.Ext(k);
  int64_t p = Wrap(V[n], P);
  if (p < 1) return fail("index out of bounds");
  p -= 1;
  for (int k = n - 1; k >= 1; k--) {
    int64_t v = Wrap(V[k], m.Ext(k));
    if (v < 1 || v > m.Ext(k)) return fail("index out of bounds");
    p = p * m.Ext(k) + v - 1;
  }
  if (p >= m.Total()) return fail("index out of bounds");
  *pos = p;
  return true;
}

int Orientation(int d, int subtype, const std::vector<std::pair<int64_t, int64_t>> &b) {
  if (d == 1) return subtype == RTABLE_COLUMN ? RTABLE_COLUMN : RTABLE_ROW;
  if (d == 2) {
    if (b[0].first == b[0].second) return RTABLE_ROW;
    if (b[1].first == b[1].second) return RTABLE_COLUMN;
  }
  return -1;
}

std::string Ordinal(int i) {
  const char *suffix = i == 1 ? "st" : i == 2 ? "nd" : i == 3 ? "rd" : "th";
  return std::to_string(i) + suffix;
}

Outcome Call(const Model &m, const std::vector<Ix> &G) {
  int n = (int)G.size(), r = m.d;
  std::vector<std::pair<int64_t, int64_t>> mb;
  for (int k = 0; k < r; k++) mb.push_back({m.lo[k], m.hi[k]});
  bool selecting = false;
  for (const Ix &x : G) selecting = selecting || x.kind != Ix::Int;
  int64_t N = m.Total();
  std::string error;
  int64_t pos;
  if (!selecting) {
    std::vector<int64_t> V((size_t)n + 1);
    for (int i = 1; i <= n; i++) V[i] = G[i - 1].v;
    if (!Locate(m, V, n, &pos, &error)) return Error(error);
    return Element(m.texts[pos]);
  }
  Outcome o;
  if (n == 1 && G[0].kind == Ix::Range) {
    const Ix &x = G[0];
    int64_t s = Wrap(x.hasS ? x.s : 1, N), e = Wrap(x.hasE ? x.e : N, N);
    if (e < s - 1) return Error("inverted range");
    if (s < 1 || e > N) return Error("index out of bounds");
    o.dims = 1;
    o.bounds.push_back({1, e - s + 1});
    o.subtype = m.subtype == RTABLE_MATRIX ? RTABLE_ROW : m.subtype;
    for (int64_t p = s - 1; p <= e - 1; p++) o.elements.push_back(m.texts[p]);
    return o;
  }
  if (n == 1) {
    for (const Ix &y : G[0].elements) {
      int64_t v = Wrap(y.v, N);
      if (v < 1 || v > N) return Error("index out of bounds");
      o.elements.push_back(m.texts[v - 1]);
    }
    o.dims = 1;
    o.bounds.push_back({1, (int64_t)G[0].elements.size()});
    int a = Orientation(r, m.subtype, mb);
    o.subtype = a >= 0 ? a : RTABLE_ARRAY;
    return o;
  }
  // Several arguments.
  bool rowLike1D = r == 1 && m.subtype != RTABLE_COLUMN;
  int orientation = Orientation(r, m.subtype, mb);
  std::vector<std::vector<int64_t>> places((size_t)n + 1);
  int c = 0;
  bool empty = false;
  for (int i = 1; i <= n; i++) {
    const Ix &x = G[i - 1];
    int64_t ext;
    if (i == n && n < r) {
      ext = 1;
      for (int k = n; k <= r; k++) ext *= m.Ext(k);
    } else if (i <= r) {
      ext = m.Ext(i);
    } else {
      ext = i == 2 && orientation == RTABLE_ROW ? m.Ext(1) : 1;
    }
    if (x.kind == Ix::Int) {
      int64_t v = Wrap(x.v, ext);
      if (v < 1 || v > ext) return Error("index out of bounds");
      places[i].push_back(v);
      o.bounds.push_back({1, 1});
      continue;
    }
    c = i;
    if (x.kind == Ix::List) {
      if (x.elements.empty()) return Error(Ordinal(i) + " index is an empty list or array");
      for (const Ix &y : x.elements) places[i].push_back(y.v);
    } else {
      int64_t s = x.hasS ? x.s : 1;
      int64_t e = x.hasE ? x.e : (i == 1 && rowLike1D ? s : ext);
      s = Wrap(s, ext);
      e = Wrap(e, ext);
      if (!(s == 1 && e == 0) && (s < 1 || s > ext || e < 1 || e > ext)) return Error("index out of bounds");
      if (e - s + 1 < 0) return Error("inverted range");
      if (e - s + 1 == 0) empty = true;
      for (int64_t v = s; v <= e; v++) places[i].push_back(v);
    }
    o.bounds.push_back({1, (int64_t)places[i].size()});
  }
  o.bounds.resize((size_t)c);
  o.dims = c;
  if (m.subtype == RTABLE_ROW) o.subtype = c == 2 ? RTABLE_MATRIX : RTABLE_ARRAY;
  else if (c == 1) o.subtype = RTABLE_COLUMN;
  else if ((m.subtype == RTABLE_MATRIX || m.subtype == RTABLE_COLUMN) && c == 2) o.subtype = RTABLE_MATRIX;
  else o.subtype = RTABLE_ARRAY;
  if (empty) return o;
  std::vector<int64_t> counts;
  for (int i = 1; i <= n; i++) counts.push_back((int64_t)places[i].size());
  // The result's elements by first-fastest result offset; the walk order
  // decides which error comes first.
  int64_t total = 1;
  for (int i = 1; i <= c; i++) total *= (int64_t)places[i].size();
  o.elements.assign((size_t)total, "");
  auto visit = [&](const std::vector<int64_t> &t) {
    std::vector<int64_t> V((size_t)n + 1);
    for (int i = 1; i <= n; i++) V[i] = places[i][t[i - 1]];
    if (!Locate(m, V, n, &pos, &error)) return false;
    int64_t at = 0;
    for (int i = c; i >= 1; i--) at = at * (int64_t)places[i].size() + t[i - 1];
    o.elements[(size_t)at] = m.texts[pos];
    return true;
  };
  bool lastFastest = m.cOrder;
  std::vector<int64_t> t((size_t)n, 0);
  for (;;) {
    if (!visit(t)) return Error(error);
    int i = lastFastest ? n - 1 : 0;
    bool done = true;
    while (lastFastest ? i >= 0 : i < n) {
      if (++t[i] < counts[i]) {
        done = false;
        break;
      }
      t[i] = 0;
      i += lastFastest ? -1 : 1;
    }
    if (done) break;
  }
  return o;
}

// ---- The comparison ----

std::string Describe(const std::vector<Ix> &S) {
  std::string out;
  for (const Ix &x : S) {
    if (!out.empty()) out += ", ";
    out += Print(ToDag(x));
  }
  return out;
}

void Check(DAG A, const Outcome &want, DAG result, const std::string &raised, const std::string &what) {
  (void)A;
  if (!want.error.empty() || !raised.empty()) {
    EXPECT_EQ(raised, want.error) << what;
    return;
  }
  if (want.isElement) {
    EXPECT_EQ(Print(result), want.element) << what;
    return;
  }
  ASSERT_TRUE(result != nullptr && IsType(result, RTABLE)) << what << " gave " << Print(result);
  ASSERT_EQ(RtableNumDims(result), want.dims) << what;
  EXPECT_EQ(RtableSubtypeCodeOf(result), want.subtype) << what;
  std::vector<int64_t> counts;
  for (int k = 1; k <= want.dims; k++) {
    EXPECT_EQ(RtableLowerBound(result, k), want.bounds[k - 1].first) << what << " dimension " << k;
    EXPECT_EQ(RtableUpperBound(result, k), want.bounds[k - 1].second) << what << " dimension " << k;
    counts.push_back(want.bounds[k - 1].second - want.bounds[k - 1].first + 1);
  }
  if (::testing::Test::HasFailure()) return;
  size_t at = 0;
  ForEachOffset(counts, [&](const std::vector<int64_t> &t) {
    DAG seq = newl2((Word)want.dims + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= want.dims; k++) DagOp(seq, k) = NewInteger(want.bounds[k - 1].first + t[k - 1]);
    std::string got = Print(FetchRtableSeq(result, seq));
    EXPECT_EQ(got, want.elements[at]) << what << " element " << at;
    at++;
  });
}

class SubscriptsRandom : public builtin_test::BuiltinTest {};

struct Generator {
  std::mt19937_64 rng{20261228};
  int64_t Uniform(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }

  Ix Int(int64_t lo, int64_t hi) {
    Ix x;
    int64_t ext = hi - lo + 1;
    x.v = Chance(70) ? Uniform(lo, hi) : Uniform(-ext - 2, hi + 2);
    return x;
  }
  Ix Range(int64_t lo, int64_t hi) {
    Ix x;
    x.kind = Ix::Range;
    int64_t ext = hi - lo + 1;
    x.hasS = !Chance(20);
    x.hasE = !Chance(20);
    x.s = Chance(75) ? Uniform(lo, hi) : Uniform(-ext - 1, hi + 1);
    x.e = Chance(75) ? Uniform(x.s - 1, hi) : Uniform(-ext - 1, hi + 1);
    return x;
  }
  Ix List(int64_t lo, int64_t hi, bool ranges) {
    Ix x;
    x.kind = Ix::List;
    int count = (int)Uniform(0, 3);
    for (int i = 0; i < count; i++) x.elements.push_back(ranges && Chance(30) ? Range(lo, hi) : Int(lo, hi));
    for (Ix &y : x.elements)
      if (y.kind == Ix::Range) y.hasS = y.hasE = true;
    return x;
  }
  Ix Any(int64_t lo, int64_t hi, bool ranges) {
    int64_t c = Uniform(1, 100);
    if (c <= 50) return Int(lo, hi);
    if (c <= 80) return Range(lo, hi);
    return List(lo, hi, ranges);
  }
};

TEST_F(SubscriptsRandom, BracketAndCallFormsAgreeWithTheModel) {
  _ThreadLocalData *state = CurrentThreadState();
  (void)state;
  Generator g;
  int reads = 0;
  for (int code = 0; code <= 8; code++) {
    for (int order = 0; order <= 1; order++) {
      for (int d = 0; d <= 3; d++) {
        for (int shape = 0; shape < 4; shape++) {
          Model m;
          m.d = d;
          m.cOrder = order == 1;
          if (d == 2 && g.Chance(60)) m.subtype = RTABLE_MATRIX;
          if (d == 1 && g.Chance(60)) m.subtype = g.Chance(50) ? RTABLE_COLUMN : RTABLE_ROW;
          for (int k = 0; k < d; k++) {
            int64_t lo = m.subtype == RTABLE_ARRAY && g.Chance(40) ? g.Uniform(-2, 2) : 1;
            m.lo.push_back(lo);
            m.hi.push_back(lo + g.Uniform(0, 4) - 1 + (g.Chance(90) ? 1 : 0));
          }
          RtableSettings s = DefaultSettings();
          ASSERT_EQ(ParseRtableOptions(Value(std::string("datatype = ") + kDatatypes[code]), &s), 1);
          s.subtype = m.subtype;
          s.order = order;
          s.numDims = d;
          int64_t bounds[2 * kRtableMaxDims] = {};
          for (int k = 0; k < d; k++) bounds[2 * k] = m.lo[k], bounds[2 * k + 1] = m.hi[k];
          DAG A = CreateRtable(&s, nullptr, bounds, 0);
          int64_t total = m.Total();
          for (int64_t p = 0; p < total; p++) StoreRtablePos(A, p, NewInteger((p * 7 + code) % 100 + 1));
          for (int64_t p = 0; p < total; p++) m.texts.push_back(Print(FetchRtablePos(A, p)));
          std::string shapeText = "datatype " + std::string(kDatatypes[code]) + " order " + std::to_string(order) +
                                  " subtype " + std::to_string(m.subtype) + " bounds";
          for (int k = 0; k < d; k++) shapeText += " " + std::to_string(m.lo[k]) + ".." + std::to_string(m.hi[k]);
          for (int trial = 0; trial < 40; trial++) {
            // The bracket form.
            int n = (int)g.Uniform(0, d) + (g.Chance(5) ? 1 : 0);
            std::vector<Ix> S;
            for (int k = 0; k < n; k++) {
              int64_t lo = k < d ? m.lo[k] : 1, hi = k < d ? m.hi[k] : 1;
              S.push_back(g.Chance(40) ? g.Int(lo, hi) : g.Any(lo, hi, true));
            }
            DAG result = nullptr;
            std::string raised = Raised([&] { result = IndexRtable(A, ToSequence(S)); });
            Check(A, Bracket(m, S), result, raised, shapeText + ": A[" + Describe(S) + "]");
            // The call form.
            int calls = (int)g.Uniform(1, d + 1);
            std::vector<Ix> G;
            bool selecting = g.Chance(50);
            for (int k = 0; k < calls; k++) {
              int64_t ext = k < d ? m.Ext(k + 1) : 1;
              if (calls == 1) ext = total;
              G.push_back(selecting && g.Chance(60) ? g.Any(1, ext > 0 ? ext : 1, false) : g.Int(1, ext > 0 ? ext : 1));
            }
            result = nullptr;
            raised = Raised([&] { result = ApplyRtable(A, ToSequence(G)); });
            Check(A, Call(m, G), result, raised, shapeText + ": A(" + Describe(G) + ")");
            reads += 2;
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
  EXPECT_GT(reads, 5000);
}

}  // namespace
