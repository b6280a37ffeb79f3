// The generic element visitor over every datatype and storage against the
// accessors: the values replaced in place, the visit orders, the datatype
// callbacks on raw elements, the removal of NAG-sparse entries that become
// zero (checked by the validator), the unstored zero, stops, store errors,
// null words and interrupts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "element_walk_support.h"
#include "numbers/numbers.h"

using namespace walk_test;

namespace {

class ElementVisitor : public builtin_test::BuiltinTest {};

// The generic callback's record: the texts seen in call order, and what to do
// with each value.
struct Visit {
  std::vector<std::string> texts;
  std::map<std::string, std::string> replace;  // value text -> new value text
  bool doubleEach = false;                     // every value v becomes 2 v
  int64_t stopAfter = -1;
  bool lastWasZero = false;
};

int64_t VisitGeneric(void *data, void *slot) {
  auto *v = static_cast<Visit *>(data);
  DAG *x = static_cast<DAG *>(slot);
  EXPECT_NE(*x, nullptr);
  std::string text = Text(*x);
  v->texts.push_back(text);
  v->lastWasZero = IsDagZero(*x);
  if ((int64_t)v->texts.size() == v->stopAfter) return 0;
  auto it = v->replace.find(text);
  if (it != v->replace.end()) *x = ValueOf(it->second);
  else if (v->doubleEach) *x = Doubled(*x);
  return 1;
}

RtableVisitor VisitorOf(DAG r, Visit *v, bool forward, bool unstoredZero = false) {
  RtableVisitor visitor{};
  visitor.scanned = r;
  visitor.userData = v;
  visitor.callbacks[0] = VisitGeneric;
  visitor.forward = forward;
  visitor.visitUnstoredZero = unstoredZero;
  return visitor;
}

std::vector<std::string> Reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

// Every datatype on every storage through the generic callback: the values in
// the order of the walk, each replaced by twice itself, read back through the
// accessors at the filled positions; NAG-sparse data stays valid.
TEST_F(ElementVisitor, EveryDatatypeAndStorageIsVisitedAndReplacedInPlace) {
  std::mt19937_64 random(4711);
  for (const Datatype &t : AllDatatypes())
    for (const Layout &l : AllLayouts())
      for (bool forward : {false, true}) {
        std::string where = std::string(t.name) + " " + l.name + (forward ? " forward" : "");
        DAG r = Make(t, l);
        auto tuples = FillRandomly(r, t, random);
        bool sparse = IsSparseStorageCode(l.storage), nag = RtableIsNagSparse(r), band = l.storage == RTABLE_BAND;
        std::vector<std::string> order = StorageOrderTexts(r);
        // What twice each value is once stored in the datatype.
        DAG model = Make(t, l);
        for (const auto &tuple : tuples) {
          DAG indices = IndexSeq(tuple);
          StoreRtableSeq(model, indices, Doubled(FetchRtableSeq(r, indices)));
        }
        Visit v;
        v.doubleEach = true;
        RtableVisitor visitor = VisitorOf(r, &v, forward, true);
        ASSERT_EQ(VisitRtable(&visitor), 1) << where;
        std::vector<std::string> want = order;
        if ((!forward && !sparse && !band) || nag) want = Reversed(want);
        EXPECT_EQ(v.texts, want) << where;
        for (const auto &tuple : tuples) {
          DAG indices = IndexSeq(tuple);
          if (l.storage != RTABLE_SCALAR) {
            EXPECT_EQ(Text(FetchRtableSeq(r, indices)), Text(FetchRtableSeq(model, indices))) << where;
          }
        }
        if (nag) {
          EXPECT_TRUE(ValidNagSparse(r)) << where;
          EXPECT_EQ(RtableSparseInUse(r), (int64_t)tuples.size()) << where;
        }
      }
}

// Datatype callbacks get the raw elements in the block, from the last unless
// `forward`, and may write them; the generic callback is not called.
TEST_F(ElementVisitor, DatatypeCallbacksWriteRawElementsInPlace) {
  struct Raw {
    std::vector<int64_t> seen;
    int generic = 0;
  };
  for (bool forward : {false, true})
    for (int storage : {RTABLE_RECT, RTABLE_SPARSE}) {
      DAG r = Make(RTABLE_INTEGER32, nullptr, storage, {1, 4}, 4, 0);
      for (int64_t i = 1; i <= 4; i++) StoreRtableI(r, i, ImmediateInt(i));
      Raw raw;
      RtableVisitor visitor{};
      visitor.scanned = r;
      visitor.userData = &raw;
      visitor.forward = forward;
      visitor.callbacks[0] = [](void *data, void *) -> int64_t {
        static_cast<Raw *>(data)->generic++;
        return 1;
      };
      visitor.callbacks[RTABLE_INTEGER32] = [](void *data, void *element) -> int64_t {
        auto *e = static_cast<int32_t *>(element);
        static_cast<Raw *>(data)->seen.push_back(*e);
        *e = -10 * *e;
        return 1;
      };
      ASSERT_EQ(VisitRtable(&visitor), 1);
      bool up = forward && storage == RTABLE_RECT;
      EXPECT_EQ(raw.seen, up ? std::vector<int64_t>({1, 2, 3, 4}) : std::vector<int64_t>({4, 3, 2, 1}));
      EXPECT_EQ(raw.generic, 0);
      for (int64_t i = 1; i <= 4; i++) EXPECT_EQ(Text(FetchRtableI(r, i)), std::to_string(-10 * i));
    }
}

// A float[8] Vector of three: elements 3, 2, 1 without `forward`, 1, 2, 3
// with it; a 4 x 4 band[1,1] Matrix: its ten in-band positions row by row.
TEST_F(ElementVisitor, DenseAndBandVisitOrders) {
  DAG v = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 3});
  for (int64_t i = 1; i <= 3; i++) StoreRtableI(v, i, ImmediateInt(i));
  for (bool forward : {false, true}) {
    Visit seen;
    RtableVisitor visitor = VisitorOf(v, &seen, forward);
    VisitRtable(&visitor);
    EXPECT_EQ(seen.texts, forward ? std::vector<std::string>({"1.", "2.", "3."})
                                  : std::vector<std::string>({"3.", "2.", "1."}));
  }
  for (bool cOrder : {false, true}) {
    DAG b = Make(RTABLE_INTEGER8, nullptr, RTABLE_BAND, {1, 4, 1, 4}, 1, 1, cOrder);
    for (int64_t i = 1; i <= 4; i++)
      for (int64_t j = std::max<int64_t>(1, i - 1); j <= std::min<int64_t>(4, i + 1); j++)
        StoreRtableIJ(b, i, j, ImmediateInt(10 * i + j));
    Visit seen;
    RtableVisitor visitor = VisitorOf(b, &seen, true);
    VisitRtable(&visitor);
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"11", "12", "21", "22", "23", "32", "33", "34", "43", "44"}));
  }
}

// A value the datatype cannot hold raises the store error; the elements
// visited before keep their new values; one it holds is stored.
TEST_F(ElementVisitor, AValueTheDatatypeCannotHoldRaisesTheStoreError) {
  DAG r = Make(RTABLE_INTEGER32, nullptr, RTABLE_RECT, {1, 3});
  for (int64_t i = 1; i <= 3; i++) StoreRtableI(r, i, ImmediateInt(i));
  Visit v;
  v.replace = {{"1", "7"}, {"2", "2.5"}};
  RtableVisitor visitor = VisitorOf(r, &v, true);
  EXPECT_EQ(builtin_test::Raised([&] { VisitRtable(&visitor); }), "unable to store '2.5' when datatype=integer[4]");
  EXPECT_EQ(Text(FetchRtableI(r, 1)), "7");
  EXPECT_EQ(Text(FetchRtableI(r, 2)), "2");
  EXPECT_EQ(Text(FetchRtableI(r, 3)), "3");
  // Datatype anything under a type: the type is the test.
  DAG typed = Make(RTABLE_DAG, "integer", RTABLE_RECT, {1, 2});
  DagOp(typed, kRtableDatatypeWord) = naminstall("integer");
  Visit w;
  w.replace = {{"0", "x"}};
  RtableVisitor other = VisitorOf(typed, &w, true);
  EXPECT_EQ(builtin_test::Raised([&] { VisitRtable(&other); }), "unable to store 'x' when datatype=integer");
}

// A NAG-sparse float[8] Matrix with (1,1)=1.0, (2,2)=2.0, (3,3)=3.0 whose
// 1.0 becomes 0.0: two entries remain, (3,3)=3.0 and (2,2)=2.0.
TEST_F(ElementVisitor, AZeroResultRemovesANagSparseEntry) {
  DAG r = Make(RTABLE_FLOAT64, nullptr, RTABLE_SPARSE, {1, 3, 1, 3}, 3, 0);
  for (int64_t i = 1; i <= 3; i++) StoreRtableIJ(r, i, i, ImmediateInt(i));
  ASSERT_EQ(RtableSparseSorted(r), 3);
  Visit v;
  v.replace = {{"1.", "0."}};
  RtableVisitor visitor = VisitorOf(r, &v, false);
  ASSERT_EQ(VisitRtable(&visitor), 1);
  EXPECT_EQ(v.texts, (std::vector<std::string>{"3.", "2.", "1."}));
  ASSERT_EQ(RtableSparseInUse(r), 2);
  EXPECT_TRUE(ValidNagSparse(r));
  NagSparseBlock b = ReadNagSparseBlock(r);
  EXPECT_EQ(b.Index(0, 0), 3);
  EXPECT_EQ(b.Index(1, 0), 3);
  EXPECT_EQ(Text(FetchRtablePos(r, 0)), "3.");
  EXPECT_EQ(b.Index(0, 1), 2);
  EXPECT_EQ(b.Index(1, 1), 2);
  EXPECT_EQ(Text(FetchRtablePos(r, 1)), "2.");
  EXPECT_EQ(Text(FetchRtableIJ(r, 1, 1)), "0.");
  EXPECT_EQ(Text(FetchRtableIJ(r, 3, 3)), "3.");
}

// Random zeros in every NAG-sparse datatype: the entries left are the model's
// nonzero ones, each tuple once, the sorted run cut at the first hole.
TEST_F(ElementVisitor, RandomZerosLeaveValidNagSparseData) {
  std::mt19937_64 random(99);
  for (const Datatype &t : AllDatatypes())
    for (int storage : {RTABLE_SPARSE, RTABLE_SPARSE_SECOND})
      for (int round = 0; round < 6; round++) {
        DAG r = Make(t.code, t.expression, storage, {1, 5, 1, 4}, 8, 0);
        if (!RtableIsNagSparse(r)) continue;
        std::string where = std::string(t.name) + " storage " + std::to_string(storage);
        auto tuples = FillRandomly(r, t, random);
        if (round % 2) rtable_sort_indices(r, nullptr);
        int64_t sortedBefore = RtableSparseSorted(r);
        // Zero some values, at random, by their text.
        Visit v;
        std::map<std::vector<int64_t>, std::string> want;
        std::set<std::string> zeroed;
        for (const auto &tuple : tuples) {
          std::string text = Text(FetchRtableSeq(r, IndexSeq(tuple)));
          if (random() % 2) zeroed.insert(text);
        }
        for (const std::string &text : zeroed) v.replace[text] = t.code == RTABLE_DAG ? "0" : "0.";
        for (const auto &tuple : tuples) {
          std::string text = Text(FetchRtableSeq(r, IndexSeq(tuple)));
          if (!zeroed.count(text)) want[tuple] = text;
        }
        RtableVisitor visitor = VisitorOf(r, &v, false);
        ASSERT_EQ(VisitRtable(&visitor), 1) << where;
        ASSERT_TRUE(ValidNagSparse(r)) << where;
        EXPECT_EQ(RtableSparseInUse(r), (int64_t)want.size()) << where;
        EXPECT_LE(RtableSparseSorted(r), sortedBefore) << where;
        for (const auto &[tuple, text] : want) EXPECT_EQ(Text(FetchRtableSeq(r, IndexSeq(tuple))), text) << where;
        // The removed positions read as the zero again.
        for (const auto &tuple : tuples)
          if (!want.count(tuple)) {
            EXPECT_TRUE(IsDagZero(FetchRtableSeq(r, IndexSeq(tuple)))) << where;
          }
      }
}

// The sorted run ends at the first hole: the entries before it keep their
// places, so it stays sorted.
TEST_F(ElementVisitor, ARemovalCutsTheSortedRunAtTheHole) {
  DAG r = Make(RTABLE_INTEGER64, nullptr, RTABLE_SPARSE, {1, 8}, 8, 0);
  for (int64_t i = 1; i <= 6; i++) StoreRtableI(r, i, ImmediateInt(i));
  ASSERT_EQ(RtableSparseSorted(r), 6);
  struct Case {
    const char *zero;
    int64_t sorted, inUse;
  } cases[] = {{"6", 5, 5}, {"3", 2, 4}, {"1", 0, 3}};
  for (const Case &c : cases) {
    Visit v;
    v.replace = {{c.zero, "0"}};
    RtableVisitor visitor = VisitorOf(r, &v, false);
    VisitRtable(&visitor);
    EXPECT_EQ(RtableSparseSorted(r), c.sorted) << c.zero;
    EXPECT_EQ(RtableSparseInUse(r), c.inUse) << c.zero;
    EXPECT_TRUE(ValidNagSparse(r)) << c.zero;
  }
}

// An error after a removal leaves the record true: the entry is gone, the
// counts say so.
TEST_F(ElementVisitor, AnErrorAfterARemovalLeavesValidData) {
  DAG r = Make(RTABLE_INTEGER8, nullptr, RTABLE_SPARSE_SECOND, {1, 6}, 6, 0);
  for (int64_t i = 1; i <= 4; i++) StoreRtableI(r, i, ImmediateInt(i));
  Visit v;
  v.replace = {{"3", "0"}, {"2", "1000"}};
  RtableVisitor visitor = VisitorOf(r, &v, false);
  EXPECT_EQ(builtin_test::Raised([&] { VisitRtable(&visitor); }), "unable to store '1000' when datatype=integer[1]");
  EXPECT_TRUE(ValidNagSparse(r));
  EXPECT_EQ(RtableSparseInUse(r), 3);
  EXPECT_EQ(Text(FetchRtableI(r, 3)), "0");
  EXPECT_EQ(Text(FetchRtableI(r, 4)), "4");
  EXPECT_EQ(Text(FetchRtableI(r, 2)), "2");
}

// A NAG-sparse integer[4] Vector of length 10 with a datatype callback and
// `visitUnstoredZero`: three entries give four calls, the last with a zero
// element whose writes are dropped; ten entries give ten.
TEST_F(ElementVisitor, TheUnstoredZeroIsOfferedToDatatypeCallbacks) {
  struct Calls {
    std::vector<int32_t> seen;
  };
  for (int64_t stored : {3, 10}) {
    DAG r = Make(RTABLE_INTEGER32, nullptr, RTABLE_SPARSE, {1, 10}, 10, 0);
    for (int64_t i = 1; i <= stored; i++) StoreRtableI(r, i, ImmediateInt(i));
    Calls calls;
    RtableVisitor visitor{};
    visitor.scanned = r;
    visitor.userData = &calls;
    visitor.visitUnstoredZero = 1;
    visitor.callbacks[0] = VisitGeneric;
    visitor.callbacks[RTABLE_INTEGER32] = [](void *data, void *element) -> int64_t {
      auto *e = static_cast<int32_t *>(element);
      static_cast<Calls *>(data)->seen.push_back(*e);
      *e = 77;
      return 1;
    };
    ASSERT_EQ(VisitRtable(&visitor), 1);
    ASSERT_EQ((int64_t)calls.seen.size(), stored == 3 ? 4 : 10);
    if (stored == 3) {
      EXPECT_EQ(calls.seen, (std::vector<int32_t>{3, 2, 1, 0}));
    }
    EXPECT_EQ(RtableSparseInUse(r), stored);
    for (int64_t i = 1; i <= 10; i++) EXPECT_EQ(Text(FetchRtableI(r, i)), i <= stored ? "77" : "0");
  }
  // complex(sfloat) gets a pair of software-float zeros; no flag, no call.
  for (bool flag : {false, true}) {
    DAG c = Make(RTABLE_CXDAG, nullptr, RTABLE_SPARSE, {1, 4}, 2, 0);
    std::vector<DAG> parts;
    RtableVisitor visitor{};
    visitor.scanned = c;
    visitor.userData = &parts;
    visitor.visitUnstoredZero = flag;
    visitor.callbacks[0] = VisitGeneric;
    visitor.callbacks[RTABLE_CXDAG] = [](void *data, void *element) -> int64_t {
      auto *p = static_cast<DAG *>(element);
      static_cast<std::vector<DAG> *>(data)->push_back(p[0]);
      static_cast<std::vector<DAG> *>(data)->push_back(p[1]);
      return 1;
    };
    VisitRtable(&visitor);
    EXPECT_EQ(parts, flag ? std::vector<DAG>({SoftFloatZero, SoftFloatZero}) : std::vector<DAG>{});
  }
}

// A callback that answers 0 on the first element: 0, the element unchanged.
TEST_F(ElementVisitor, AStopOnTheFirstElementLeavesItUnchanged) {
  for (int storage : {RTABLE_RECT, RTABLE_SPARSE, RTABLE_SPARSE_SECOND})
    for (int code : {RTABLE_DAG, RTABLE_FLOAT64, RTABLE_COMPLEX}) {
      DAG r = Make(code, nullptr, storage, {1, 3}, 3, 0);
      for (int64_t i = 1; i <= 3; i++) StoreRtableI(r, i, ImmediateInt(i));
      Visit v;
      v.stopAfter = 1;
      v.replace = {{"3", "0"}, {"3.", "0."}, {"3. + 0. I", "0."}};
      RtableVisitor visitor = VisitorOf(r, &v, false);
      EXPECT_EQ(VisitRtable(&visitor), 0);
      EXPECT_EQ(v.texts.size(), 1u);
      EXPECT_FALSE(IsDagZero(FetchRtableI(r, 3))) << storage << " " << code;
      if (IsSparseStorageCode(storage) && RtableIsNagSparse(r)) {
        EXPECT_EQ(RtableSparseInUse(r), 3);
      }
    }
}

// No element data: 1, no call.
TEST_F(ElementVisitor, AnRtableWithoutElementDataIsVisitedWithoutACall) {
  for (int storage : {RTABLE_RECT, RTABLE_BAND, RTABLE_SPARSE, RTABLE_SPARSE_SECOND}) {
    DAG r = Make(RTABLE_INTEGER16, nullptr, storage, {1, 3, 1, 3}, storage == RTABLE_BAND ? 1 : 3, 0);
    r[kRtableDataWord] = 0;
    Visit v;
    RtableVisitor visitor = VisitorOf(r, &v, true, true);
    EXPECT_EQ(VisitRtable(&visitor), 1);
    EXPECT_TRUE(v.texts.empty());
  }
}

// Hashed sparse: the generic callback gets each pair's value word itself, in
// table order, and replaces the value in place; a zero stays an entry.
TEST_F(ElementVisitor, HashedSparseValuesAreReplacedInTheTable) {
  DAG r = Make(RTABLE_DAG, nullptr, RTABLE_SPARSE, {1, 5});
  ASSERT_TRUE(RtableIsHashedSparse(r));
  StoreRtableI(r, 2, Parse("a"));
  StoreRtableI(r, 4, ImmediateInt(4));
  std::vector<std::string> order = StorageOrderTexts(r);
  struct Words {
    std::vector<Word *> addresses;
  } words;
  RtableVisitor visitor{};
  visitor.scanned = r;
  visitor.userData = &words;
  visitor.visitUnstoredZero = 1;
  visitor.callbacks[0] = [](void *data, void *slot) -> int64_t {
    static_cast<Words *>(data)->addresses.push_back(static_cast<Word *>(slot));
    DAG *x = static_cast<DAG *>(slot);
    *x = IsType(*x, NAME) ? ImmediateInt(0) : Parse("b");
    return 1;
  };
  ASSERT_EQ(VisitRtable(&visitor), 1);
  ASSERT_EQ(words.addresses.size(), 2u);
  DAG table = static_cast<DAG>(RtableData(r));
  EXPECT_EQ(words.addresses[0], TableSearch(table, (Word)ImmediateInt(order[0] == "a" ? 2 : 4)) + 1);
  EXPECT_EQ(Text(FetchRtableI(r, 2)), "0");
  EXPECT_EQ(Text(FetchRtableI(r, 4)), "b");
  EXPECT_EQ(TableCount(table), 2);
}

// Null words of datatype anything read as the integer 0; left as they were,
// they are not written; a NAG-sparse entry whose word is null is a zero and
// goes.
TEST_F(ElementVisitor, NullWordsReadAsTheIntegerZero) {
  DAG r = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 3});
  memset(RtableData(r), 0, 3 * sizeof(DAG));
  Visit v;
  v.replace = {{"x", "y"}};
  StoreRtableI(r, 2, Parse("x"));
  RtableVisitor visitor = VisitorOf(r, &v, true);
  VisitRtable(&visitor);
  EXPECT_EQ(v.texts, (std::vector<std::string>{"0", "x", "0"}));
  DAG *words = static_cast<DAG *>(RtableData(r));
  EXPECT_EQ(words[0], nullptr);
  EXPECT_EQ(Text(words[1]), "y");
  for (const char *expression : {"sfloat", (const char *)nullptr}) {
    DAG s = Make(RTABLE_DAG, expression, expression ? RTABLE_SPARSE : RTABLE_SPARSE_SECOND, {1, 4}, 4, 0);
    StoreRtableI(s, 1, Evaluated("1.5"));
    StoreRtableI(s, 3, Evaluated("2.5"));
    memset(ReadNagSparseBlock(s).Element(1), 0, 8);
    Visit w;
    RtableVisitor other = VisitorOf(s, &w, false);
    VisitRtable(&other);
    EXPECT_EQ(w.texts, (std::vector<std::string>{"0", "1.5"}));
    EXPECT_EQ(RtableSparseInUse(s), 1);
    EXPECT_TRUE(ValidNagSparse(s));
  }
}

// The generic road under sfloat converts what the callback leaves to a
// software float; a kept value is not rewritten, so a complex[8] element
// whose imaginary part is the no-imaginary-part pattern keeps it.
TEST_F(ElementVisitor, ReplacedValuesAreConvertedAndKeptOnesLeftAlone) {
  DAG s = Make(RTABLE_DAG, "sfloat", RTABLE_SPARSE, {1, 3}, 3, 0);
  StoreRtableI(s, 2, Evaluated("1.5"));
  Visit v;
  v.replace = {{"1.5", "3"}};
  RtableVisitor visitor = VisitorOf(s, &v, false);
  VisitRtable(&visitor);
  DAG x = FetchRtableI(s, 2);
  EXPECT_TRUE(IsType(x, FLOAT)) << Text(x);
  EXPECT_EQ(Text(x), "3.");
  DAG c = Make(RTABLE_COMPLEX, nullptr, RTABLE_RECT, {1, 2});
  double *d = static_cast<double *>(RtableData(c));
  uint64_t nil = ~(uint64_t(1) << 63);
  d[0] = 1.5;
  memcpy(&d[1], &nil, 8);
  Visit keep;
  RtableVisitor k = VisitorOf(c, &keep, true);
  VisitRtable(&k);
  EXPECT_EQ(memcmp(&d[1], &nil, 8), 0);
}

int64_t CountCall(void *calls, void *) {
  ++*static_cast<int64_t *>(calls);
  return 1;
}

// Long visits answer a pending interrupt at their safe points; short ones run
// through before the first.
TEST_F(ElementVisitor, LongVisitsAnswerAPendingInterrupt) {
  struct Case {
    int code, storage;
    bool typed;
  } cases[] = {{RTABLE_FLOAT64, RTABLE_RECT, false},   {RTABLE_DAG, RTABLE_RECT, false},
               {RTABLE_INTEGER32, RTABLE_BAND, false}, {RTABLE_INTEGER32, RTABLE_SPARSE, false},
               {RTABLE_INTEGER32, RTABLE_SPARSE, true}, {RTABLE_DAG, RTABLE_SPARSE, false}};
  for (const Case &c : cases)
    for (int64_t n : {100, 20000}) {
      DAG r = LongRtable(c.code, c.storage, n);
      int64_t calls = 0;
      RtableVisitor visitor{};
      visitor.scanned = r;
      visitor.userData = &calls;
      visitor.callbacks[0] = CountCall;
      if (c.typed) visitor.callbacks[c.code] = CountCall;
      std::string error = InterruptOf([&] { VisitRtable(&visitor); });
      EXPECT_EQ(error, n > 10000 ? "interrupted" : "") << c.code << " " << c.storage << " n " << n;
    }
}

}  // namespace
