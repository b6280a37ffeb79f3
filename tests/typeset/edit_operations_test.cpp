// Edit operations: replacing and deleting the selection with the splice and
// pair rules, inserting beside it, replacing every occurrence of a name,
// finding the next or previous one, and results that outlive a collection.
#include "edit_test_support.h"
#include "../store/collection_fixture.h"

#include "typeset/edit_internal.h"

using namespace edit_test;

namespace {

// The result document of one operation; frees its selection at the end.
struct Result {
  EditDocument d{nullptr, nullptr, nullptr};
  ~Result() { dagSelDelete(d.selection); }
  EditDocument *operator&() { return &d; }
  std::string Expression() const { return Structure(d.expression); }
  std::string Selection() const { return Range(d.selection); }
};

struct ReplaceCase {
  const char *what;
  DAG expression;
  std::initializer_list<int64_t> path;
  int64_t start, end;
  DAG replacement;
  const char *expression_after;
  const char *selection_after;
};

TEST(EditReplace, SpliceAndPairRules) {
  DAG a = Name("a"), b = Name("b"), c = Name("c"), x = Name("x"), y = Name("y"), z = Name("z"), n = Name("n");
  const ReplaceCase cases[] = {
      {"the whole expression by a name", Parsed("a+b"), {}, 1, 4, x, "EXPSEQ(x)", "[] 1..1"},
      {"the whole expression by a sequence", Parsed("a+b"), {}, 1, 4, Seq({x, y}), "EXPSEQ(x,y)", "[] 1..2"},
      {"the argument of sqrt deleted", Seq({Call("sqrt", {x})}), {1, 2}, 1, 1, nullptr, "EXPSEQ(x)", "[] 1..1"},
      {"the argument of a root sqrt deleted", Call("sqrt", {x}), {2}, 1, 1, nullptr, "EXPSEQ(x)", "[] 1..1"},
      {"the argument of abs deleted", Call("f", {Call("abs", {x})}), {2, 1, 2}, 1, 1, nullptr, "FUNCTION(f,EXPSEQ(x))",
       "[2] 1..1"},
      {"one argument of sqrt deleted", Seq({Call("sqrt", {x, y})}), {1, 2}, 1, 1, nullptr,
       "EXPSEQ(FUNCTION(sqrt,EXPSEQ(y)))", "[1,2] 1..1 caret"},
      {"a term with coefficient 1 deleted", Parsed("a+b"), {}, 3, 3, nullptr, "SUM(a,1)", "[] 2..2 caret"},
      {"the first term deleted", Parsed("a+b"), {}, 1, 1, nullptr, "SUM(b,1)", "[] 1..1 caret"},
      {"x deleted from 3 x + 1", Sum({x, I(3), I(1), I(1)}), {}, 1, 1, nullptr, "SUM(3,1,1,1)", "[] 1..1 caret"},
      {"x deleted from x^2", Seq({Prod({x, I(2)})}), {1}, 1, 1, nullptr, "EXPSEQ(PROD(1,2))", "[1] 1..1 caret"},
      {"a pair deleted", Parsed("a+b+c"), {}, 3, 4, nullptr, "SUM(a,1,c,1)", "[] 3..3 caret"},
      {"a second term by -3", Parsed("a+b"), {}, 3, 4, I(-3), "SUM(a,1,3,-1)", "[] 3..4"},
      {"a second term word by -3", Parsed("a+b"), {}, 3, 3, I(-3), "SUM(a,1,SUM(3,-1),1)", "[] 3..3"},
      {"a first term by -3", Sum({a, I(2), b, I(1)}), {}, 1, 1, I(-3), "SUM(-3,2,b,1)", "[] 1..1"},
      {"a first term with its sign", Sum({x, I(-1), y, I(1)}), {}, 1, 1, z, "SUM(z,1,y,1)", "[] 1..1"},
      {"a first term with coefficient 1", Sum({x, I(1), y, I(1)}), {}, 1, 1, z, "SUM(z,1,y,1)", "[] 1..1"},
      {"a term word keeps its coefficient", Sum({x, I(3), y, I(1)}), {}, 3, 3, z, "SUM(x,3,z,1)", "[] 3..3"},
      {"a pair by one term", Sum({x, I(3), y, I(1)}), {}, 1, 2, z, "SUM(z,1,y,1)", "[] 1..1"},
      {"a pair by a sum", Sum({x, I(3), y, I(1)}), {}, 1, 2, Sum({a, I(1), b, I(2)}), "SUM(a,1,b,2,y,1)", "[] 1..4"},
      {"a term word by a sum", Sum({x, I(3), y, I(1)}), {}, 3, 3, Sum({a, I(1), b, I(2)}),
       "SUM(x,3,SUM(a,1,b,2),1)", "[] 3..3"},
      {"two pairs by one", Parsed("a+b+c"), {}, 1, 4, z, "SUM(z,1,c,1)", "[] 1..1"},
      {"a term by the number 1", Sum({x, I(3), y, I(1)}), {}, 1, 1, I(1), "SUM(3,1,y,1)", "[] 1..1"},
      {"a factor pair by a product", Parsed("a/b"), {}, 3, 4, Prod({c, I(2), z, I(1)}), "PROD(a,1,c,2,z,1)",
       "[] 3..6"},
      {"a numerator deleted", Seq({Parsed("a/b")}), {1}, 1, 1, nullptr, "EXPSEQ(PROD(b,1))", "[1] 1..1 caret"},
      {"a denominator deleted", Seq({Parsed("a/b")}), {1}, 3, 3, nullptr, "EXPSEQ(PROD(a,1))", "[1] 2..2 caret"},
      {"a denominator pair deleted", Seq({Parsed("a/b")}), {1}, 3, 4, nullptr, "EXPSEQ(PROD(a,1))",
       "[1] 2..2 caret"},
      {"an exponent deleted", Call("f", {Parsed("x^n")}), {2, 1}, 2, 2, nullptr, "FUNCTION(f,EXPSEQ(x))",
       "[2] 1..1 caret"},
      {"a root exponent deleted", Parsed("x^n"), {}, 2, 2, nullptr, "EXPSEQ(x)", "[] 1..1 caret"},
      {"both words of a power", Call("f", {Parsed("x^n")}), {2, 1}, 1, 2, y, "FUNCTION(f,EXPSEQ(y))", "[2] 1..1"},
      {"both words of a power by a list", Call("f", {Parsed("x^n")}), {2, 1}, 1, 2, N(LIST, {Seq({a})}),
       "FUNCTION(f,EXPSEQ(LIST(EXPSEQ(a))))", "[2] 1..1"},
      {"the base of a power", Call("f", {Parsed("x^n")}), {2, 1}, 1, 1, y, "FUNCTION(f,EXPSEQ(POWER(y,n)))",
       "[2,1] 1..1"},
      {"the arguments deleted", Call("f", {a, b}), {}, 2, 2, nullptr, "FUNCTION(f,EXPSEQ())", "[] 2..2"},
      {"the arguments by one", Call("f", {a, b}), {}, 2, 2, c, "FUNCTION(f,EXPSEQ(c))", "[] 2..2"},
      {"an index by one", Parsed("T[1]"), {}, 2, 2, c, "TABLEREF(T,EXPSEQ(c))", "[] 2..2"},
      {"empty arguments by a placeholder", Seq({Call("f", {})}), {1}, 2, 2, Name("%?"), "EXPSEQ(f)", "[] 1..1"},
      {"a root call's empty arguments", Call("f", {}), {}, 2, 2, Name("%?"), "EXPSEQ(f)", "[] 1..1"},
      {"arguments by a placeholder", Call("f", {a}), {}, 2, 2, Name("%?"), "FUNCTION(f,EXPSEQ(%?))", "[] 2..2"},
      {"an order word", Seq({Series(x, I(1), I(1))}), {1}, 3, 3, I(5), "EXPSEQ(SERIES(x,1,5,1,1))", "[1] 3..3"},
      {"a list's sequence by one", Seq({N(LIST, {Seq({a, b})})}), {1}, 1, 1, c, "EXPSEQ(LIST(EXPSEQ(c)))",
       "[1] 1..1"},
      {"a list's sequence by a sequence", Seq({N(LIST, {Seq({a, b})})}), {1}, 1, 1, Seq({c}),
       "EXPSEQ(LIST(EXPSEQ(c)))", "[1] 1..1"},
      {"a sequence element by a sequence", Seq({a, b, c}), {}, 2, 2, Seq({x, y}), "EXPSEQ(a,x,y,c)", "[] 2..3"},
      {"a sequence element deleted", Seq({a, b, c}), {}, 3, 3, nullptr, "EXPSEQ(a,b)", "[] 2..2 caret"},
      {"the only element of an inner sequence", Seq({N(LIST, {Seq({a})}), b}), {1, 1}, 1, 1, nullptr,
       "EXPSEQ(LIST(EXPSEQ()),b)", "[1] 1..1 caret"},
      {"a statement by statements", N(STATSEQ, {a, b}), {}, 1, 1, N(STATSEQ, {x, y}), "STATSEQ(x,y,b)", "[] 1..2"},
      {"a rational's part", Seq({Parsed("1/2")}), {1}, 2, 2, I(3), "EXPSEQ(RATIONAL(1,3))", "[1] 2..2"},
      {"an exponent of a power", Seq({Parsed("x^n")}), {1}, 2, 2, n, "EXPSEQ(POWER(x,n))", "[1] 2..2"},
  };
  for (const ReplaceCase &c : cases) {
    Doc doc(c.expression, c.path, c.start, c.end);
    std::string before = Structure(c.expression);
    Result result;
    const char *error = "unset";
    EXPECT_EQ(DEditReplaceSelection(&doc, &result, c.replacement, &error), 1) << c.what << ": " << (error ? error : "");
    EXPECT_EQ(error, nullptr) << c.what;
    EXPECT_EQ(result.Expression(), c.expression_after) << c.what;
    EXPECT_EQ(result.Selection(), c.selection_after) << c.what;
    // The input keeps its expression.
    EXPECT_EQ(Structure(c.expression), before) << c.what;
  }
}

TEST(EditReplace, RefusalsClearTheResult) {
  struct Case {
    const char *what;
    DAG expression;
    std::initializer_list<int64_t> path;
    int64_t start, end;
    DAG replacement;
    const char *message;  // null: refused without one
  } cases[] = {
      {"the whole expression deleted", Parsed("a+b"), {}, 1, 4, nullptr, kEditMsgEntireExpression},
      {"a whole sequence deleted", Seq({Name("x")}), {}, 1, 1, nullptr, kEditMsgEntireExpression},
      {"a base deleted", Parsed("x^n"), {}, 1, 1, nullptr, kEditMsgBaseDelete},
      {"a function name deleted", Parsed("f(x)"), {}, 1, 2, nullptr, kEditMsgFunctionNameDelete},
      {"a lone exponent deleted", Seq({Parsed("x^2")}), {1}, 2, 2, nullptr, kEditMsgSubexpressionDelete},
      {"a lone coefficient deleted at the start", Sum({Name("x"), I(3)}), {}, 2, 2, nullptr,
       kEditMsgSubexpressionDelete},
      {"an invalid path", Parsed("a+b"), {7}, 1, 1, Name("y"), nullptr},
      {"a range past the node", Seq({Name("a")}), {}, 2, 3, Name("y"), nullptr},
  };
  for (const Case &c : cases) {
    Doc doc(c.expression, c.path, c.start, c.end);
    Result result;
    result.d.dagArea = &result;  // anything: a refusal empties it
    result.d.expression = Name("old");
    result.d.selection = dagSelNew();
    const char *error = "unset";
    EXPECT_EQ(DEditReplaceSelection(&doc, &result, c.replacement, &error), 0) << c.what;
    EXPECT_EQ(std::string(error ? error : "<none>"), std::string(c.message ? c.message : "<none>")) << c.what;
    EXPECT_EQ(result.d.expression, nullptr) << c.what;
    EXPECT_EQ(result.d.selection, nullptr) << c.what;
    EXPECT_EQ(result.d.dagArea, nullptr) << c.what;
  }
  EditDocument none{nullptr, Parsed("a+b"), nullptr};
  Result result;
  EXPECT_EQ(DEditReplaceSelection(&none, &result, Name("y"), nullptr), 0);
}

TEST(EditReplace, ResultsShareWhatTheEditLeftAlone) {
  DAG left = Call("g", {Name("p")}), right = Call("h", {Name("q")});
  DAG e = Seq({left, Call("f", {right, Name("x")})});
  Doc doc(e, {2, 2}, 2, 2);
  Result result;
  ASSERT_EQ(DEditReplaceSelection(&doc, &result, Name("y"), nullptr), 1);
  EXPECT_EQ(result.Expression(), "EXPSEQ(FUNCTION(g,EXPSEQ(p)),FUNCTION(f,EXPSEQ(FUNCTION(h,EXPSEQ(q)),y)))");
  EXPECT_EQ(DagOp(result.d.expression, 1), left);
  EXPECT_EQ(DagOp(DagOp(DagOp(result.d.expression, 2), 2), 1), right);
  EXPECT_NE(DagOp(result.d.expression, 2), DagOp(e, 2));
  // The result's record may be filled again: its old selection goes.
  ASSERT_EQ(DEditReplaceSelection(&doc, &result, Name("z"), nullptr), 1);
  EXPECT_EQ(result.Selection(), "[2,2] 2..2");
  // A result record made as a copy of the input's keeps the input's
  // selection alive (the input still owns it and frees it).
  Result copied;
  copied.d = doc.d;
  ASSERT_EQ(DEditReplaceSelection(&doc, &copied, Name("v"), nullptr), 1);
  EXPECT_NE(copied.d.selection, doc.d.selection);
  EXPECT_EQ(Range(doc.d.selection), "[2,2] 2..2");
  Result found;
  found.d = doc.d;
  ASSERT_EQ(DEFindName(&doc, &found, "p", 1), 1);
  EXPECT_EQ(Range(doc.d.selection), "[2,2] 2..2");
  // A result that is the input itself.
  ASSERT_EQ(DEditReplaceSelection(&doc, &doc, Name("w"), nullptr), 1);
  EXPECT_EQ(Structure(DagOp(DagOp(DagOp(doc.d.expression, 2), 2), 2)), "w");
}

TEST(EditInsert, NewOperandsGoAfterTheSelection) {
  DAG a = Name("a"), b = Name("b"), c = Name("c"), d = Name("d"), k = Name("k");
  DAG sumCall = Call("sum", {k, N(EQUATION, {k, N(RANGE, {I(1), Name("n")})})});
  struct Case {
    const char *what;
    DAG expression;
    std::initializer_list<int64_t> path;
    int64_t start, end;
    DAG insertion;
    const char *expression_after;
    const char *selection_after;
  } cases[] = {
      {"after a term", Parsed("a+b"), {}, 1, 1, c, "SUM(a,1,c,1,b,1)", "[] 3..3"},
      {"after a coefficient", Parsed("a+b"), {}, 2, 2, c, "SUM(a,1,c,1,b,1)", "[] 3..3"},
      {"after the whole sum", Parsed("a+b"), {}, 1, 4, c, "SUM(a,1,b,1,c,1)", "[] 5..5"},
      {"pairs of a sum", Parsed("a+b"), {}, 1, 1, Sum({c, I(1), d, I(2)}), "SUM(a,1,c,1,d,2,b,1)", "[] 3..6"},
      {"a numeric pair", Parsed("a+b"), {}, 3, 3, Sum({I(1), I(5)}), "SUM(a,1,b,1,5,1)", "[] 5..6"},
      {"a factor", Parsed("a/b"), {}, 1, 1, c, "PROD(a,1,c,1,b,-1)", "[] 3..3"},
      {"an argument", Call("f", {a}), {2}, 1, 1, b, "FUNCTION(f,EXPSEQ(a,b))", "[2] 2..2"},
      {"arguments spliced", Call("f", {a}), {2}, 1, 1, Seq({b, c}), "FUNCTION(f,EXPSEQ(a,b,c))", "[2] 2..3"},
      {"into an empty sequence", Seq({}), {}, 1, 0, a, "EXPSEQ(a)", "[] 1..1"},
      {"a statement", N(STATSEQ, {a, b}), {}, 1, 1, c, "STATSEQ(a,c,b)", "[] 2..2"},
      {"beside special arguments", Seq({sumCall}), {1, 2}, 1, 1, c,
       "EXPSEQ(FUNCTION(sum,EXPSEQ(k,EQUATION(k,RANGE(1,n)))),c)", "[] 2..2"},
      {"into a term of an inner sum", Seq({Sum({a, I(1), b, I(1)})}), {1}, 3, 3, c, "EXPSEQ(SUM(a,1,b,1,c,1))",
       "[1] 5..5"},
  };
  for (const Case &cs : cases) {
    Doc doc(cs.expression, cs.path, cs.start, cs.end);
    std::string before = Structure(cs.expression);
    Result result;
    const char *error = "unset";
    EXPECT_EQ(DEInsertDAG(&doc, &result, cs.insertion, &error), 1) << cs.what << ": " << (error ? error : "");
    EXPECT_EQ(error, nullptr) << cs.what;
    EXPECT_EQ(result.Expression(), cs.expression_after) << cs.what;
    EXPECT_EQ(result.Selection(), cs.selection_after) << cs.what;
    EXPECT_EQ(Structure(cs.expression), before) << cs.what;
    EXPECT_EQ(Range(doc.d.selection), Range(Sel(cs.path, cs.start, cs.end)).substr(0)) << cs.what;
  }
}

TEST(EditInsert, RefusalsKeepTheLastMessage) {
  DAG k = Name("k");
  DAG sumCall = Call("sum", {k, N(EQUATION, {k, N(RANGE, {I(1), Name("n")})})});
  struct Case {
    const char *what;
    DAG expression;
    std::initializer_list<int64_t> path;
    int64_t start, end;
    const char *message;
  } cases[] = {
      {"a root call's special arguments", sumCall, {2}, 1, 1, kEditMsgIllegalInsertion},
      {"an equation", N(EQUATION, {Name("a"), Name("b")}), {}, 1, 1, kEditMsgIllegalInsertion},
      {"a node before its first word", Seq({Name("a")}), {}, -1, -1, nullptr},
  };
  for (const Case &c : cases) {
    Doc doc(c.expression, c.path, c.start, c.end);
    Result result;
    const char *error = "unset";
    EXPECT_EQ(DEInsertDAG(&doc, &result, Name("c"), &error), 0) << c.what;
    EXPECT_EQ(std::string(error ? error : "<none>"), std::string(c.message ? c.message : "<none>")) << c.what;
    EXPECT_EQ(result.d.expression, nullptr) << c.what;
  }
  Doc doc(Parsed("a+b"), {}, 1, 1);
  Result result;
  EXPECT_EQ(DEInsertDAG(&doc, &result, nullptr, nullptr), 0);
}

TEST(EditReplaceAll, InsertedCopiesAreNotSearched) {
  DAG x = Name("x"), y = Name("y");
  DAG yPlusOne = Sum({y, I(1), I(1), I(1)});
  {
    Doc doc(Sum({Prod({x, I(2)}), I(1), x, I(1)}), {}, 1, 1);
    Result result;
    const char *error = "unset";
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", yPlusOne, &error), 1);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(result.Expression(), "SUM(PROD(SUM(y,1,1,1),2),1,SUM(y,1,1,1),1)");
    EXPECT_EQ(result.d.selection, nullptr);
    EXPECT_EQ(Range(doc.d.selection), "[] 1..1");
  }
  {
    // A replacement that holds the name, spliced in: the walk goes on after it.
    Doc doc(Seq({x, Name("z"), x}), {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", Seq({Name("a"), x}), nullptr), 1);
    EXPECT_EQ(result.Expression(), "EXPSEQ(a,x,z,a,x)");
  }
  {
    Doc doc(Sum({x, I(1), x, I(1)}), {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", Sum({x, I(1), x, I(1)}), nullptr), 1);
    // The first term goes with its coefficient, so the sum's pairs are spliced in there.
    EXPECT_EQ(result.Expression(), "SUM(x,1,x,1,SUM(x,1,x,1),1)");
  }
  {
    // Deleting every b: the pairs go, the walk does not skip the next one.
    Doc doc(Sum({Name("b"), I(1), Name("b"), I(1), Name("a"), I(1), Name("b"), I(1)}), {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "b", nullptr, nullptr), 1);
    EXPECT_EQ(result.Expression(), "SUM(a,1)");
  }
  {
    Doc doc(x, {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", y, nullptr), 1);
    EXPECT_EQ(result.Expression(), "EXPSEQ(y)");
  }
  {
    Doc doc(y, {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", x, nullptr), 1);
    EXPECT_EQ(result.d.expression, y);
  }
}

// A name that is the first term of a sum with a minus: replacing the name
// keeps the minus (a selected first term, by contrast, stands for the term
// with its sign); deleting it removes the term with its sign.
TEST(EditReplaceAll, TheSignInFrontOfAFirstTermStays) {
  DAG x = Name("x"), y = Name("y");
  struct Case {
    DAG replacement;
    const char *expected;
  } cases[] = {
      {Name("z"), "SUM(z,-1,y,1)"},
      {Sum({Name("a"), I(1), Name("b"), I(1)}), "SUM(SUM(a,1,b,1),-1,y,1)"},
      {I(-3), "SUM(-3,-1,y,1)"},
      {nullptr, "SUM(y,1)"},
  };
  for (const Case &c : cases) {
    Doc doc(Sum({x, I(-1), y, I(1)}), {}, 1, 1);
    Result result;
    ASSERT_EQ(DEReplaceAllByName(&doc, &result, "x", c.replacement, nullptr), 1) << c.expected;
    EXPECT_EQ(result.Expression(), c.expected);
  }
}

TEST(EditReplaceAll, ARefusalStopsTheWalk) {
  DAG f = Name("f");
  Doc doc(Seq({f, Call("f", {Name("y")}), f}), {}, 1, 1);
  Result result;
  const char *error = nullptr;
  EXPECT_EQ(DEReplaceAllByName(&doc, &result, "f", N(LIST, {Seq({Name("a")})}), &error), 0);
  EXPECT_EQ(std::string(error ? error : ""), kEditMsgApplied);
  // What was replaced before the refusal stays.
  EXPECT_EQ(result.Expression(), "EXPSEQ(LIST(EXPSEQ(a)),FUNCTION(f,EXPSEQ(y)),f)");
  EXPECT_EQ(result.d.selection, nullptr);
}

TEST(EditFind, NamesForwardAndBackward) {
  DAG x = Name("x");
  // x + y x: the second x is word 3 of the product.
  DAG e = Sum({x, I(1), Prod({Name("y"), I(1), x, I(1)}), I(1)});
  struct Case {
    std::initializer_list<int64_t> path;
    int64_t start, end;
    int direction;
    const char *found;  // null: none
  } cases[] = {
      {{}, 1, 1, 0, "[3] 3..3"},   {{3}, 3, 3, 0, nullptr}, {{3}, 3, 3, 1, "[] 1..1"},
      {{}, 1, 1, 1, nullptr},      {{3}, 1, 1, 0, "[3] 3..3"}, {{}, 4, 4, 1, "[3] 3..3"},
      {{}, 0, -1, 0, "[] 1..1"},   {{}, 0, -1, 1, "[3] 3..3"}, {{3}, 0, 0, 0, "[3] 3..3"},
  };
  for (const Case &c : cases) {
    Doc doc(e, c.path, c.start, c.end, 0);
    std::string before = Range(doc.d.selection);
    Result result;
    result.d.selection = dagSelNew();
    int found = DEFindName(&doc, &result, "x", c.direction);
    EXPECT_EQ(found, c.found != nullptr) << before << " " << c.direction;
    if (c.found != nullptr) {
      EXPECT_EQ(result.Selection(), c.found) << before << " " << c.direction;
      EXPECT_EQ(result.d.expression, e);
    } else {
      EXPECT_EQ(result.d.expression, nullptr);
      EXPECT_EQ(result.d.selection, nullptr);
    }
    EXPECT_EQ(Range(doc.d.selection), before);
  }
  EditDocument none{nullptr, e, nullptr};
  Result first, last;
  ASSERT_EQ(DEFindName(&none, &first, "x", 0), 1);
  EXPECT_EQ(first.Selection(), "[] 1..1");
  ASSERT_EQ(DEFindName(&none, &last, "x", 1), 1);
  EXPECT_EQ(last.Selection(), "[3] 3..3");
  Result missing;
  EXPECT_EQ(DEFindName(&none, &missing, "w", 0), 0);

  // The result may be the input record: a match moves its selection, no
  // match leaves it as it was.
  Doc self(e, {}, 1, 1, 0);
  ASSERT_EQ(DEFindName(&self, &self, "x", 0), 1);
  EXPECT_EQ(self.d.expression, e);
  EXPECT_EQ(Range(self.d.selection), "[3] 3..3");
  EXPECT_EQ(DEFindName(&self, &self, "x", 0), 0);
  EXPECT_EQ(self.d.expression, e);
  EXPECT_EQ(Range(self.d.selection), "[3] 3..3");
}

// ---------------------------------------------------------------------------
// Results in the document's area
// ---------------------------------------------------------------------------

// The edit runs in a frame of its own, so that no heap node it made stays
// in a frame the collector scans; the result record is on the C++ heap.
__attribute__((noinline)) void ReplaceInArea(FmtDAG *fd, EditDocument *result, int which) {
  EditDocument doc{&fd->dagArea, fd->dag, Sel({}, 3, 3)};
  DAG replacement = Sum({Name("y"), I(1), I(1), I(1)});
  if (which == 0) DEditReplaceSelection(&doc, result, replacement, nullptr);
  if (which == 1) DEInsertDAG(&doc, result, replacement, nullptr);
  if (which == 2) DEReplaceAllByName(&doc, result, "b", replacement, nullptr);
  dagSelDelete(doc.selection);
}

TEST(EditArea, ResultsLiveAsLongAsTheArea) {
  const char *expected[] = {"SUM(a,1,SUM(y,1,1,1),1)", "SUM(a,1,b,1,y,1,1,1)", "SUM(a,1,SUM(y,1,1,1),1)"};
  for (int which = 0; which < 3; which++) {
    FmtDAG *fd = newFmtDAG(Parsed("a+b"));
    ASSERT_NE(fd, nullptr);
    auto *result = new EditDocument{nullptr, nullptr, nullptr};
    ReplaceInArea(fd, result, which);
    ASSERT_EQ(result->dagArea, &fd->dagArea);
    collection_fixture::CollectAndSweep();
    // Heap nodes would be freed and cleared by now.
    for (int i = 0; i < 50; i++) Sum({Name("p"), I(i), Name("q"), I(i)});
    EXPECT_EQ(Structure(result->expression), expected[which]) << which;
    dagSelDelete(result->selection);
    delete result;
    deleteFmtDAG(fd);
  }
}

}  // namespace
