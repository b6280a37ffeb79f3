// The labelling analysis: the labels it chooses, and their order, are those
// of a plain walk of the expression's tree (written out below, exponential
// and all), on small random DAGs with deep sharing and on the edge cases of
// the rules; a deeply shared expression is analysed without walking its tree.
#include "typeset_test_support.h"

#include <cstring>
#include <map>
#include <random>

#include "numbers/numbers.h"

using typeset_test::Parsed;

namespace {

// ---------------------------------------------------------------------------
// The tree walk, occurrence by occurrence
// ---------------------------------------------------------------------------

struct TreeWalk {
  int64_t width;
  std::map<DAG, int64_t> uses;  // counted nodes only; -1 once labelled
  std::vector<DAG> labels;

  static void Values(DAG t, std::vector<DAG> &out) {
    if (IsType(t, HASH)) {
      for (Word i = 1; i + 1 < DagLength(t) && t[i] != 0; i += 2) out.push_back(DagOp(t, i + 1));
    } else if (IsType(t, HASHTAB)) {
      TableIterator it;
      if (StartTableIteration(t, &it))
        for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) out.push_back((DAG)p[1]);
    }
  }

  void Count(DAG x) {
    if (!IsNode(x)) return;
    Word n = DagLength(x);
    switch (DagType(x)) {
      case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case FUNCTION: case EQUATION:
      case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN:
        uses[x]++;
        for (Word i = 1; i <= 2 && i < n; i++) Count(DagOp(x, i));
        break;
      case PROD: case SUM: case EXPSEQ: case LIST: case SET:
        uses[x]++;
        for (Word i = n - 1; i >= 1; i--) Count(DagOp(x, i));
        break;
      case SERIES:
        uses[x]++;
        for (Word i = 2; i < n; i += 2) Count(DagOp(x, i));
        break;
      case UNEVAL: case NOT:
        uses[x]++;
        Count(DagOp(x, 1));
        break;
      case TABLE:
        uses[x]++;
        Count(DagOp(x, 3));
        break;
      case HASH: case HASHTAB: {
        std::vector<DAG> v;
        Values(x, v);
        for (DAG y : v) Count(y);
        break;
      }
      default:
        break;
    }
  }

  bool Has(DAG x) { return IsNode(x) && uses.count(x) != 0; }
  static bool Unit(DAG x) { return x == ImmediateInt(1) || x == ImmediateInt(-1); }

  int64_t Test(DAG p, DAG parent, int64_t w) {
    if (!Has(p) || parent == nullptr || !Has(parent)) return w;
    int64_t u = uses[p];
    if (u > uses[parent] && ((w > width && u > 3) || (w > 2 * width && u > 2))) {
      labels.push_back(p);
      uses[p] = -1;
      return 2;
    }
    return w;
  }

  int64_t W(DAG p, DAG parent) {
    if (!IsNode(p)) return IsImmediate(p) ? IntegerDecimalLength(p) : 0;
    if (Has(p) && uses[p] == -1) return 2;
    Word n = DagLength(p);
    int64_t w = 0;
    switch (DagType(p)) {
      case INTPOS: case INTNEG: return IntegerDecimalLength(p);
      case RATIONAL: return std::max<int64_t>({IntegerDecimalLength(DagOp(p, 1)), IntegerDecimalLength(DagOp(p, 2)), 4});
      case FLOAT: return IntegerDecimalLength(DagOp(p, 1));
      case STRING: case NAME: return int64_t(strlen(DagText(p)));
      case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case EQUATION: case INEQUAT:
      case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN:
        w = W(DagOp(p, 1), p);
        w += W(DagOp(p, 2), p) + 3;
        break;
      case PROD: {
        int64_t num = 0, den = 0;
        for (Word i = n - 1; i >= 2; i -= 2) {
          DAG e = DagOp(p, i);
          int64_t part = W(DagOp(p, i - 1), p);
          part += (Unit(e) ? 0 : W(e, p)) + 1;
          (HasNegativeSign(e) ? den : num) += part;
        }
        w = std::max(num, den);
        break;
      }
      case SERIES:
        for (Word i = 2; i < n; i += 2) w += W(DagOp(p, i), p) + 5;
        break;
      case SUM:
        for (Word i = n - 1; i >= 2; i -= 2) {
          DAG t = DagOp(p, i - 1), c = DagOp(p, i);
          if (!Unit(c)) w += W(c, p) + 2;
          bool negative = false;
          if (IsType(t, PROD))
            for (Word j = 2; j < DagLength(t); j += 2) negative = negative || HasNegativeSign(DagOp(t, j));
          w += W(t, negative ? nullptr : p) + 2;
        }
        break;
      case FUNCTION: {
        DAG name = DagOp(p, 1), args = DagOp(p, 2);
        const char *s = IsType(name, NAME) ? DagText(name) : "";
        bool sums = !strcmp(s, "Sum") || !strcmp(s, "sum");
        bool products = !strcmp(s, "Product") || !strcmp(s, "product");
        Word na = DagLength(args) - 1;
        if ((sums || products) && na == 2 && IsType(DagOp(args, 2), EQUATION)) {
          DAG eq = DagOp(args, 2), domain = DagOp(eq, 2);
          int64_t d = W(domain, p);
          d += W(DagOp(eq, 1), p);
          w = d + (sums ? 5 : 10);
          if (d > (sums ? 14 : 18) && !IsType(domain, RANGE) && Has(domain) && uses[domain] != -1) {
            labels.push_back(domain);
            uses[domain] = -1;
            w = 2;
          }
          break;
        }
        if (!strcmp(s, "MATRIX") && na == 1 && IsType(DagOp(args, 1), LIST) &&
            DagLength(DagOp(DagOp(args, 1), 1)) > 1 && IsType(DagOp(DagOp(DagOp(args, 1), 1), 1), LIST)) {
          DAG rows = DagOp(DagOp(args, 1), 1);
          for (Word i = 1; i < DagLength(rows); i++) {
            DAG row = DagOp(rows, i);
            if (!IsType(row, LIST)) continue;
            int64_t r = 3;
            DAG e = DagOp(row, 1);
            for (Word j = 1; j < DagLength(e); j++) r += W(DagOp(e, j), p) + 3;
            w = std::max(w, r);
          }
          break;
        }
        w = W(name, p) + 3;
        for (Word i = 1; i <= na; i++) w += W(DagOp(args, i), p);
        break;
      }
      case UNEVAL: case LIST: case SET: w = W(DagOp(p, 1), p) + 2; break;
      case NOT: w = W(DagOp(p, 1), p) + 4; break;
      case EXPSEQ:
        for (Word i = 1; i < n; i++) w += W(DagOp(p, i), p) + 2;
        break;
      case TABLE:
        W(DagOp(p, 3), p);
        w = 80;
        break;
      case HASH: case HASHTAB: {
        std::vector<DAG> v;
        Values(p, v);
        for (DAG y : v) W(y, parent);
        return 0;
      }
      default:
        return 0;
    }
    return Test(p, parent, w);
  }

  std::vector<DAG> Run(DAG x) {
    Count(x);
    W(x, nullptr);
    return labels;
  }
};

// ---------------------------------------------------------------------------
// Fixture: a character-device format record with a box table
// ---------------------------------------------------------------------------

class LabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    XPPCharDevice.beginFormat(fi, nullptr);
    newBoxTab(fi);
  }
  void TearDown() override {
    FreeLabelState(&state);
    deleteBoxTab(fi);
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }

  std::vector<DAG> Choose(DAG x, int32_t width) {
    deleteBoxTab(fi);
    newBoxTab(fi);
    FreeLabelState(&state);
    fi->labelling = 1;
    fi->labelwidth = width;
    ChooseLabels(fi, x, &state);
    std::vector<DAG> out;
    for (int64_t k = 1; k <= LabelCount(fi, &state); k++) out.push_back(LabelDag(&state, k));
    return out;
  }

  static std::vector<DAG> Naive(DAG x, int32_t width) {
    TreeWalk walk{width, {}, {}};
    return walk.Run(x);
  }

  FmtInfo *fi = nullptr;
  LabelState state{nullptr, 0, 1};
  // The nodes built here live only in C++ memory: no collection meanwhile.
  TypesetLock noCollections;
};

DAG Name(const char *s) { return naminstall(s); }
DAG Int(int64_t v) { return ImmediateInt(v); }
DAG Seq(std::initializer_list<DAG> xs) {
  DAG s = newl2(Word(xs.size() + 1), DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : xs) DagOp(s, i++) = x;
  return s;
}
DAG Call(const char *f, std::initializer_list<DAG> args) { return new3(DagTypeBits(FUNCTION), Name(f), Seq(args)); }
DAG Pair(DagTypeId t, DAG a, DAG b) { return new3(DagTypeBits(t), a, b); }
DAG Sum2(DAG a, DAG ca, DAG b, DAG cb) { return new5(DagTypeBits(SUM), a, ca, b, cb); }
DAG Prod2(DAG a, DAG ea, DAG b, DAG eb) { return new5(DagTypeBits(PROD), a, ea, b, eb); }
DAG List(std::initializer_list<DAG> xs) { return new2(DagTypeBits(LIST), Seq(xs)); }

// x_{k+1} = x_k^2 + x_k as the simplifier stores it.
DAG Chain(int depth) {
  DAG x = Name("x");
  for (int k = 1; k < depth; k++) x = Sum2(new3(DagTypeBits(PROD), x, Int(2)), Int(1), x, Int(1));
  return x;
}

// A random DAG: each new node takes its operands among the earlier ones
// (mostly the latest), so that subexpressions are shared at every depth.
DAG RandomDag(std::mt19937 &rng, int size) {
  std::vector<DAG> pool = {Name("a"), Name("bb"), Name("ccc"), Int(7), Int(-3), Int(12345)};
  auto pick = [&] {
    size_t n = pool.size();
    size_t back = std::uniform_int_distribution<size_t>(0, std::min<size_t>(n - 1, 5))(rng);
    if (rng() % 4 == 0) back = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    return pool[n - 1 - back];
  };
  const DAG exponents[] = {Int(1), Int(2), Int(-1), Int(-2), Int(3)};
  const DAG coefficients[] = {Int(1), Int(-1), Int(2), Int(5)};
  for (int i = 0; i < size; i++) {
    DAG x = nullptr;
    switch (rng() % 12) {
      case 0: case 1: x = Sum2(pick(), coefficients[rng() % 4], pick(), coefficients[rng() % 4]); break;
      case 2: case 3: x = Prod2(pick(), exponents[rng() % 5], pick(), exponents[rng() % 5]); break;
      case 4: x = Call("f", {pick(), pick()}); break;
      case 5: x = Pair(POWER, pick(), pick()); break;
      case 6: x = Pair(EQUATION, pick(), pick()); break;
      case 7: x = List({pick(), pick(), pick()}); break;
      case 8: x = Call(rng() % 2 ? "Sum" : "Product", {pick(), Pair(EQUATION, Name("i"), pick())}); break;
      case 9: x = Call("MATRIX", {List({List({pick(), pick()}), List({pick()})})}); break;
      case 10: x = new2(DagTypeBits(SET), Seq({pick(), pick()})); break;
      default: {
        DAG table = newhashtab(4);
        hashinsert(Word(Int(1)), Word(pick()), table);
        hashinsert(Word(Int(2)), Word(pick()), table);
        x = new4(DagTypeBits(TABLE), EmptyExpseq, EmptyExpseq, table);
        break;
      }
    }
    pool.push_back(x);
  }
  return pool.back();
}

TEST_F(LabelsTest, RandomDagsGetTheTreeWalksLabelsInItsOrder) {
  std::mt19937 rng(4711);
  const int32_t widths[] = {-2, 0, 1, 3, 6, 10, 20};
  int64_t labelled = 0;
  for (int round = 0; round < 300; round++) {
    DAG x = RandomDag(rng, 4 + int(rng() % 10));
    int32_t width = widths[rng() % 7];
    std::vector<DAG> expected = Naive(x, width);
    ASSERT_EQ(Choose(x, width), expected) << "round " << round << ", labelwidth " << width;
    labelled += int64_t(expected.size());
  }
  EXPECT_GT(labelled, 100);  // the cases do exercise labels
}

TEST_F(LabelsTest, ChainOfSquaresGetsTheTreeWalksLabels) {
  for (int depth : {6, 10, 14}) {
    DAG x = Chain(depth);
    EXPECT_EQ(Choose(x, 20), Naive(x, 20)) << depth;
    EXPECT_EQ(Choose(x, 3), Naive(x, 3)) << depth;
  }
}

TEST_F(LabelsTest, DeepSharingIsAnalysedWithoutWalkingTheTree) {
  // The tree of depth 25 has some 2^25 occurrences of x.
  DAG x = Chain(25);
  std::vector<DAG> labels = Choose(x, 20);
  ASSERT_FALSE(labels.empty());
  // Each label stands for a sum of the chain, inner ones first.
  auto below = [](DAG inner, DAG outer) {
    while (IsType(outer, SUM) && outer != inner) outer = DagOp(outer, 3);
    return outer == inner;
  };
  for (DAG label : labels) EXPECT_TRUE(IsType(label, SUM));
  for (size_t i = 1; i < labels.size(); i++) EXPECT_TRUE(below(labels[i - 1], labels[i]) && labels[i] != labels[i - 1]);
  // Counts beyond 2^63 saturate instead of wrapping.
  EXPECT_FALSE(Choose(Chain(80), 20).empty());
}

TEST_F(LabelsTest, EdgeCasesOfTheRules) {
  // A subexpression 25 wide: f(aaaaaaaaaaaaaaaaaaaa) counts 1 + 3 + 20 + 1.
  DAG wide = Call("f", {Name("aaaaaaaaaaaaaaaaaaaaa")});
  TreeWalk walk{20, {}, {}};
  EXPECT_EQ(walk.W(wide, nullptr), 25);
  // Occurring 4 times in different contexts it is labelled.
  DAG four = List({Call("g", {wide}), Call("h", {wide}), Call("k", {wide}), Call("m", {wide})});
  EXPECT_EQ(Choose(four, 20), std::vector<DAG>{wide});
  // 3 times it needs an estimate above 40.
  DAG three = List({Call("g", {wide}), Call("h", {wide}), Call("k", {wide})});
  EXPECT_TRUE(Choose(three, 20).empty());
  DAG wider = Call("f", {Name("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")});
  DAG threeWider = List({Call("g", {wider}), Call("h", {wider}), Call("k", {wider})});
  EXPECT_EQ(Choose(threeWider, 20), std::vector<DAG>{wider});
  // Occurring only inside one repeated parent, it is never labelled itself.
  DAG parent = Call("p", {wide});
  DAG inside = List({Call("g", {parent}), Call("h", {parent}), Call("k", {parent}), Call("m", {parent})});
  EXPECT_EQ(Choose(inside, 20), std::vector<DAG>{parent});
  // The whole expression is never labelled; labelling 0 makes none.
  EXPECT_TRUE(Choose(wide, -5).empty());
  fi->labelling = 0;
  FreeLabelState(&state);
  ChooseLabels(fi, four, &state);
  EXPECT_EQ(LabelCount(fi, &state), 0);
  EXPECT_EQ(LabelDag(&state, 1), nullptr);
  EXPECT_EQ(LabelDag(&state, 0), nullptr);
}

TEST_F(LabelsTest, LabelledSubexpressionsCountTwoInTheirParents) {
  DAG wide = Call("f", {Name("aaaaaaaaaaaaaaaaaaaaa")});
  // The parent is wide only with its child in full: labelled child first,
  // then the parent is estimated 3 + 2 + 2 + ... and stays unlabelled.
  DAG parent = Call("q", {wide, Name("bbbbbbbbbbbbbbbbbbbb")});
  DAG x = List({Call("g", {parent, wide}), Call("h", {parent, wide}), Call("k", {parent, wide}),
                Call("m", {parent, wide}), wide});
  std::vector<DAG> labels = Choose(x, 20);
  EXPECT_EQ(labels, Naive(x, 20));
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0], wide);
}

TEST_F(LabelsTest, AQuotientIsAsWideAsItsWiderPart) {
  // 13 + 13 wide over each other: 13, too narrow for a label at 20.
  DAG q = Prod2(Name("aaaaaaaaaaaa"), Int(1), Name("bbbbbbbbbbbb"), Int(-1));
  DAG x = List({Call("g", {q}), Call("h", {q}), Call("k", {q}), Call("m", {q})});
  EXPECT_TRUE(Choose(x, 20).empty());
  EXPECT_TRUE(Naive(x, 20).empty());
  // Side by side they are 26 wide.
  DAG p = Prod2(Name("aaaaaaaaaaaa"), Int(1), Name("bbbbbbbbbbbb"), Int(1));
  DAG y = List({Call("g", {p}), Call("h", {p}), Call("k", {p}), Call("m", {p})});
  EXPECT_EQ(Choose(y, 20), std::vector<DAG>{p});
}

TEST_F(LabelsTest, ALongDomainOfASumIsLabelledAtOnce) {
  DAG domain = Call("Domain", {Name("aaaaaaaaaaaaaaa")});
  DAG x = Call("Sum", {Name("k"), Pair(EQUATION, Name("k"), domain)});
  EXPECT_EQ(Choose(x, 20), std::vector<DAG>{domain});
  DAG range = Pair(RANGE, Name("aaaaaaaaaaaaaaa"), Name("bbbbbbbbbbbb"));
  EXPECT_TRUE(Choose(Call("Sum", {Name("k"), Pair(EQUATION, Name("k"), range)}), 20).empty());
  // A long domain that is a name has no entry: nothing is labelled.
  EXPECT_TRUE(Choose(Call("Sum", {Name("k"), Pair(EQUATION, Name("k"), Name("aaaaaaaaaaaaaaaaaaaa"))}), 20).empty());
}

TEST_F(LabelsTest, LabelBoxesAndTheReport) {
  DAG wide = Call("f", {Name("aaaaaaaaaaaaaaaaaaaaa")});
  DAG x = List({Call("g", {wide}), Call("h", {wide}), Call("k", {wide}), Call("m", {wide})});
  LabelReport report{7, 0, nullptr};
  fi->userData = &report;
  Choose(x, 20);
  EXPECT_EQ(report.hasLabels, 1);
  ASSERT_EQ(report.labelCount, 1);
  EXPECT_EQ(report.labelDags[0], wide);
  ClassWord cls = 0;
  Box *label = boxTabLookup(fi, wide, 0, &cls);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->kind, NAME);
  EXPECT_STREQ(label->text, "%1");
  EXPECT_EQ(label->fontClass, kFontLabel);
  EXPECT_EQ(label->width, 2);
  EXPECT_EQ(cls, MakeClass(0, 2));
  EXPECT_EQ(boxTabLookup(fi, wide, 1, &cls), nullptr);  // one script level on this device
  EXPECT_EQ(boxTabEntry(fi, wide)->useCount, -1);
  EXPECT_EQ(boxTabEntry(fi, x)->useCount, 1);
  EXPECT_EQ(boxTabEntry(fi, DagOp(x, 1))->useCount, 1);  // the element sequence
  // A layout without labels says so and keeps the caller's array.
  Choose(wide, 20);
  EXPECT_EQ(report.hasLabels, 0);
  EXPECT_EQ(report.labelCount, 1);
  free(report.labelDags);
  fi->userData = nullptr;
}

TEST_F(LabelsTest, ATableThatHoldsItselfEnds) {
  DAG table = newhashtab(4);
  DAG t = new4(DagTypeBits(TABLE), EmptyExpseq, EmptyExpseq, table);
  DAG wide = Call("f", {Name("aaaaaaaaaaaaaaaaaaaaa")});
  hashinsert(Word(Int(1)), Word(t), table);
  hashinsert(Word(Int(2)), Word(List({wide, wide})), table);
  DAG x = List({t, t});
  Choose(x, 1);  // no endless walk
  SUCCEED();
}

}  // namespace
