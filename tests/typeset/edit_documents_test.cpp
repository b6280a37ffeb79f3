// Edit documents: the selected subexpression, the placeholder and
// whole-expression tests, and the substitution and insertion checks with
// each of their messages.
#include "edit_test_support.h"

#include <vector>

#include "typeset/edit_internal.h"

using namespace edit_test;

namespace {

struct SubstitutionCase {
  const char *what;
  DAG expression;
  std::vector<int64_t> path;
  int64_t start, end;
  DAG replacement;       // null: a deletion
  const char *expected;  // null: allowed
};

std::string Message(const char *m) { return m != nullptr ? m : "<allowed>"; }

dagSel *SelOf(const std::vector<int64_t> &path, int64_t start, int64_t end) {
  dagSel *s = dagSelNew();
  for (int64_t p : path) dagPathPush(s->path, p);
  s->start = start;
  s->end = end;
  s->isRange = 1;
  return s;
}

TEST(EditChecks, EverySubstitutionMessage) {
  DAG x = Name("x"), y = Name("y"), a = Name("a"), b = Name("b");
  DAG list = N(LIST, {Seq({a})}), set = N(SET, {Seq({a})}), text = N(STRING, {});
  text = InstallByType("s", DagTypeBits(STRING));
  DAG big = Parsed("2^70");
  DAG intfx = Call("int", {Name("f"), N(EQUATION, {x, N(RANGE, {I(0), I(2)})})});
  DAG diffSeq = Call("diff", {Name("f"), Call("$", {x, I(2)})});
  DAG plainSeq = Call("g", {Name("f"), Call("$", {x, I(2)})});
  DAG series = Series(x, I(1), I(1));
  DAG assign = N(ASSIGN, {x, I(3)});
  const SubstitutionCase cases[] = {
      {"assignment inside", Call("f", {x}), {2}, 1, 1, N(ASSIGN, {x, I(1)}), kEditMsgAssignmentInside},
      {"assignment at the root", Seq({x}), {}, 1, 1, N(ASSIGN, {x, I(1)}), nullptr},
      {"inside a name", Sum({x, I(1), I(1), I(1)}), {1}, 1, 1, y, kEditMsgAtom},
      {"inside a name, deleted", Sum({x, I(1), I(1), I(1)}), {1}, 1, 1, nullptr, kEditMsgAtom},
      {"inside an immediate", Call("f", {I(3)}), {2, 1}, 1, 1, y, kEditMsgAtom},
      {"inside a string", Seq({text}), {1}, 1, 1, y, kEditMsgAtom},
      {"fraction deleted", N(RATIONAL, {I(1), I(2)}), {}, 1, 1, nullptr, kEditMsgFractionDelete},
      {"fraction integer", N(RATIONAL, {I(1), I(2)}), {}, 2, 2, I(5), nullptr},
      {"fraction big integer", N(RATIONAL, {I(1), I(2)}), {}, 2, 2, big, nullptr},
      {"fraction name", N(RATIONAL, {I(1), I(2)}), {}, 2, 2, x, kEditMsgFractionInteger},
      {"indexed deleted", Parsed("T[1]"), {}, 1, 1, nullptr, kEditMsgIndexedDelete},
      {"indexed by a list", Parsed("T[1]"), {}, 1, 1, list, nullptr},
      {"indexed by a set", Parsed("T[1]"), {}, 1, 1, set, nullptr},
      {"indexed by a name", Parsed("T[1]"), {}, 1, 1, y, nullptr},
      {"indexed by a number", Parsed("T[1]"), {}, 1, 1, I(3), kEditMsgIndexing},
      {"indexed by a sum", Parsed("T[1]"), {}, 1, 1, Sum({a, I(1), b, I(1)}), kEditMsgIndexing},
      {"index deleted", Parsed("T[1]"), {}, 2, 2, nullptr, nullptr},
      {"base deleted", Parsed("x^n"), {}, 1, 1, nullptr, kEditMsgBaseDelete},
      {"exponent deleted", Parsed("x^n"), {}, 2, 2, nullptr, nullptr},
      {"base by a list", Parsed("x^n"), {}, 1, 1, list, kEditMsgBase},
      {"exponent by a list", Parsed("x^n"), {}, 2, 2, list, kEditMsgExponent},
      {"exponent by a name", Parsed("x^n"), {}, 2, 2, y, nullptr},
      {"product by a list", Parsed("x^2"), {}, 1, 1, list, nullptr},
      {"product by a string", Parsed("x^2"), {}, 1, 1, text, kEditMsgProduct},
      {"product by a set", Parsed("x^2"), {}, 1, 1, set, kEditMsgProduct},
      {"product's factor deleted", Parsed("x^2"), {}, 1, 1, nullptr, nullptr},
      {"product's exponent deleted", Parsed("x^2"), {}, 2, 2, nullptr, kEditMsgSubexpressionDelete},
      {"sum by a string", Parsed("a+b"), {}, 3, 3, text, kEditMsgSum},
      {"sum by an equation", Parsed("a+b"), {}, 1, 1, N(EQUATION, {a, b}), kEditMsgSum},
      {"sum by a list", Parsed("a+b"), {}, 1, 1, list, nullptr},
      {"sum's coefficient deleted", Parsed("a+b"), {}, 4, 4, nullptr, kEditMsgSubexpressionDelete},
      {"sum's coefficient replaced", Parsed("a+b"), {}, 4, 4, I(3), nullptr},
      {"sum's pair by a string", Parsed("a+b"), {}, 1, 2, text, kEditMsgSum},
      {"sum covered whole", Parsed("a+b"), {}, 2, 3, text, nullptr},
      {"series variable deleted", series, {}, 1, 1, nullptr, kEditMsgSeriesVariableDelete},
      {"series variable by a number", series, {}, 1, 1, I(3), kEditMsgSeriesVariable},
      {"series variable by a name", series, {}, 1, 1, y, nullptr},
      {"series variable indexed", series, {}, 1, 1, Parsed("T[1]"), nullptr},
      {"series coefficient deleted", series, {}, 2, 2, nullptr, kEditMsgSeriesTerms},
      {"series term deleted", series, {}, 2, 3, nullptr, nullptr},
      {"series order by a name", series, {}, 3, 3, y, kEditMsgSeriesPowers},
      {"series order by a number", series, {}, 3, 3, I(5), nullptr},
      {"series order by a big number", series, {}, 3, 3, big, kEditMsgSeriesPowers},
      {"series order by a negative node", series, {}, 3, 3, Parsed("-2^40"), nullptr},
      {"series coefficient replaced", series, {}, 4, 4, y, nullptr},
      {"series term pair replaced", series, {}, 2, 3, y, kEditMsgSeriesReplaceTerms},
      {"series words from an order", series, {}, 3, 5, y, kEditMsgSeriesReplaceTerms},
      {"series coefficient to coefficient", series, {}, 2, 4, y, nullptr},
      {"function name deleted", Call("f", {x}), {}, 1, 1, nullptr, kEditMsgFunctionNameDelete},
      {"function name by a name", Call("f", {x}), {}, 1, 1, y, nullptr},
      {"function name by a number", Call("f", {x}), {}, 1, 1, I(2), nullptr},
      {"function name by a list", Call("f", {x}), {}, 1, 1, list, kEditMsgApplied},
      {"equation side deleted", N(EQUATION, {a, b}), {}, 1, 1, nullptr, kEditMsgSubexpressionDelete},
      {"inequation side deleted", N(INEQUAT, {a, b}), {}, 2, 2, nullptr, kEditMsgSubexpressionDelete},
      {"less-equal side deleted", N(LESSEQ, {a, b}), {}, 2, 2, nullptr, kEditMsgSubexpressionDelete},
      {"less-than side deleted", N(LESSTHAN, {a, b}), {}, 1, 1, nullptr, kEditMsgSubexpressionDelete},
      {"equation side replaced", N(EQUATION, {a, b}), {}, 1, 1, list, nullptr},
      {"and term deleted", N(AND, {a, b}), {}, 1, 1, nullptr, kEditMsgBooleanDelete},
      {"not deleted", N(NOT, {a}), {}, 1, 1, nullptr, kEditMsgBooleanDelete},
      {"or by a list", N(OR, {a, b}), {}, 2, 2, list, kEditMsgBoolean},
      {"or by an xor", N(OR, {a, b}), {}, 2, 2, N(XOR, {a, b}), kEditMsgBoolean},
      {"or by an and", N(OR, {a, b}), {}, 2, 2, N(AND, {a, b}), nullptr},
      {"range end deleted", N(RANGE, {a, b}), {}, 2, 2, nullptr, kEditMsgEndPointDelete},
      {"range end by a list", N(RANGE, {a, b}), {}, 2, 2, list, kEditMsgRange},
      {"range end by a number", N(RANGE, {a, b}), {}, 1, 1, I(4), nullptr},
      {"range end by an unevaluated name", N(RANGE, {a, b}), {}, 2, 2, N(UNEVAL, {a}), nullptr},
      {"assigned name deleted", assign, {}, 1, 1, nullptr, kEditMsgVariableDelete},
      {"assigned value deleted", assign, {}, 2, 2, nullptr, kEditMsgValueDelete},
      {"assigned to an indexed name", assign, {}, 1, 1, Parsed("T[1]"), nullptr},
      {"assigned to a sequence", assign, {}, 1, 1, Seq({a, b}), nullptr},
      {"assigned to a call", assign, {}, 1, 1, Call("f", {a}), nullptr},
      {"assigned to matrix", assign, {}, 1, 1, Call("matrix", {a}), kEditMsgAssignment},
      {"assigned to a number", assign, {}, 1, 1, I(3), kEditMsgAssignment},
      {"assigned value replaced", assign, {}, 2, 2, list, nullptr},
      {"upper bound of int", intfx, {2, 2, 2}, 2, 2, I(3), nullptr},
      {"variable of int by a number", intfx, {2, 2}, 1, 1, I(3), kEditMsgNameRequired},
      {"variable of int by a name", intfx, {2, 2}, 1, 1, y, nullptr},
      {"variable of int deleted", intfx, {2, 2}, 1, 1, nullptr, kEditMsgSubexpressionDelete},
      {"equation argument by a number", intfx, {2}, 2, 2, I(3), kEditMsgNameRequired},
      {"equation argument by a name", intfx, {2}, 2, 2, y, nullptr},
      {"integrand replaced", intfx, {2}, 1, 1, Sum({x, I(1), I(1), I(1)}), nullptr},
      {"integrand deleted", intfx, {2}, 1, 1, nullptr, kEditMsgSubexpressionDelete},
      {"plain call's variable", Call("g", {Name("f"), N(EQUATION, {x, N(RANGE, {I(0), I(2)})})}), {2, 2}, 1, 1,
       I(3), nullptr},
      {"right side of int's equation", intfx, {2, 2}, 2, 2, I(3), nullptr},
      {"count of $ by a number", diffSeq, {2, 2, 2}, 2, 2, I(3), nullptr},
      {"count of $ by a name", diffSeq, {2, 2, 2}, 2, 2, y, nullptr},
      {"count of $ by a list", diffSeq, {2, 2, 2}, 2, 2, list, kEditMsgIntegerOrName},
      {"variable of $ in diff by a number", diffSeq, {2, 2, 2}, 1, 1, I(3), kEditMsgNameRequired},
      {"variable of $ in diff by a name", diffSeq, {2, 2, 2}, 1, 1, y, nullptr},
      {"variable of $ in Diff by a number", Call("Diff", {Name("f"), Call("$", {x, I(2)})}), {2, 2, 2}, 1, 1, I(3),
       kEditMsgNameRequired},
      {"$ deleted", diffSeq, {2, 2, 2}, 1, 1, nullptr, kEditMsgSubexpressionDelete},
      {"variable of $ elsewhere", plainSeq, {2, 2, 2}, 1, 1, I(3), nullptr},
      {"variable of $ as diff's first argument", Call("diff", {Call("$", {x, I(2)})}), {2, 1, 2}, 1, 1, I(3),
       nullptr},
      {"special function's call words", Call("sum", {a, b}), {}, 2, 2, Seq({a}), nullptr},
      {"a polynomial's packed words", Parsed("x^2+x"), {}, 2, 2, y, kEditMsgAtom},
  };
  for (const SubstitutionCase &c : cases) {
    EditDocument doc{nullptr, c.expression, SelOf(c.path, c.start, c.end)};
    EXPECT_EQ(Message(CheckSubstitution(&doc, c.replacement)), Message(c.expected)) << c.what;
    dagSelDelete(doc.selection);
  }
}

TEST(EditChecks, PairsAreWidenedBeforeTheSumRow) {
  Doc doc("a+b+c", {}, 2, 3);
  EXPECT_EQ(CheckSubstitution(&doc, Name("y")), nullptr);
  EXPECT_EQ(Range(doc.d.selection), "[] 1..4");
  Doc whole("a+b", {}, 2, 3);
  EXPECT_EQ(CheckSubstitution(&whole, InstallByType("s", DagTypeBits(STRING))), nullptr);
  EXPECT_EQ(Range(whole.d.selection), "[] 1..4");
  // One word is not widened.
  Doc one("a+b", {}, 2, 2);
  EXPECT_EQ(CheckSubstitution(&one, Name("y")), nullptr);
  EXPECT_EQ(Range(one.d.selection), "[] 2..2");
}

struct InsertionCase {
  const char *what;
  DAG expression;
  std::vector<int64_t> path;
  const char *expected;
};

TEST(EditChecks, EveryInsertionMessage) {
  DAG a = Name("a"), b = Name("b"), k = Name("k");
  DAG sumCall = Call("sum", {k, N(EQUATION, {k, N(RANGE, {I(1), Name("n")})})});
  const InsertionCase cases[] = {
      {"arguments of sum", sumCall, {2, 1}, kEditMsgSpecialArguments},
      {"arguments of sum in a sequence", Seq({sumCall}), {1, 2, 1}, kEditMsgSpecialArguments},
      {"the call itself", sumCall, {2}, kEditMsgIllegalInsertion},
      {"arguments of f", Call("f", {a}), {2, 1}, nullptr},
      {"an equation", N(EQUATION, {a, b}), {1}, kEditMsgIllegalInsertion},
      {"a sum", Sum({a, I(1), b, I(1)}), {1}, nullptr},
      {"a product", Prod({a, I(1), b, I(1)}), {3}, nullptr},
      {"statements", N(STATSEQ, {a, b}), {2}, nullptr},
      {"a list", N(LIST, {Seq({a})}), {1}, kEditMsgIllegalInsertion},
      {"a list's sequence", N(LIST, {Seq({a})}), {1, 1}, nullptr},
      {"an immediate", Call("f", {I(3)}), {2, 1, 1}, kEditMsgIllegalInsertion},
      {"a path through the header", Seq({a}), {0, 1}, kEditMsgIllegalInsertion},
  };
  for (const InsertionCase &c : cases) {
    dagSel *s = SelOf(c.path, 0, 0);
    EXPECT_EQ(Message(CheckInsertion(s->path, c.expression)), Message(c.expected)) << c.what;
    dagSelDelete(s);
  }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

struct SelectionCase {
  const char *what;
  DAG expression;
  std::vector<int64_t> path;
  int64_t start, end;
  const char *expected;  // the structure; "=" for the target node itself
};

TEST(EditQueries, TheSelectedSubexpression) {
  DAG x = Name("x"), y = Name("y");
  DAG threeXPlusOne = Sum({x, I(3), I(1), I(1)});
  const SelectionCase cases[] = {
      {"one pair of two", threeXPlusOne, {}, 1, 2, "SUM(x,3)"},
      {"every pair", threeXPlusOne, {}, 1, 4, "="},
      {"pairs widened to every word", threeXPlusOne, {}, 2, 3, "="},
      {"the term word", threeXPlusOne, {}, 1, 1, "x"},
      {"the coefficient word", threeXPlusOne, {}, 2, 2, "3"},
      {"a term with coefficient 1", Parsed("a+b"), {}, 3, 4, "b"},
      {"a later term with coefficient -1", Parsed("a-b"), {}, 3, 4, "b"},
      {"a first term with coefficient -1", Sum({x, I(-1), y, I(1)}), {}, 1, 2, "SUM(x,-1)"},
      {"a first term word with coefficient -1", Sum({x, I(-1), y, I(1)}), {}, 1, 1, "SUM(x,-1)"},
      {"a numeric term", Sum({I(1), I(5), x, I(1)}), {}, 1, 2, "5"},
      {"a numeric term -1", Sum({x, I(1), I(-1), I(4)}), {}, 3, 4, "4"},
      {"the only pair", Sum({x, I(3)}), {}, 1, 2, "="},
      {"a denominator", Parsed("a/b"), {}, 3, 4, "b"},
      {"the node itself", Parsed("a+b"), {}, 0, -1, "="},
      {"an order word", Series(x, I(1), I(1)), {}, 5, 5, "1"},
      {"a float's part", Call("Float", {I(3), I(1)}), {}, 1, 1, "="},
      {"a word past the node", Call("f", {x}), {}, 9, 9, "="},
      {"an integer's range", Call("f", {I(3)}), {2, 1}, 1, 2, "="},
      {"part of a sequence", Seq({x, y, I(3)}), {}, 2, 3, "EXPSEQ(y,3)"},
      {"a range past the node", Seq({x, y}), {}, 2, 9, "<null>"},
      {"a range from the header", Seq({x, y}), {}, 0, 1, "<null>"},
      {"a range that ends before it starts", Seq({x, y, I(3)}), {}, 3, 2, "<null>"},
      {"a path through the header", Seq({x, y}), {0}, 1, 1, "<null>"},
      {"a path past the node", Seq({x, y}), {3}, 1, 1, "<null>"},
      {"a path into an immediate", Seq({I(3)}), {1, 1}, 1, 1, "<null>"},
      {"a path into an order word", Seq({Series(x, I(1), I(1))}), {1, 5}, 1, 1, "<null>"},
      {"a path into a name's text", Seq({x}), {1, 3}, 1, 1, "<null>"},
      {"a word of a name's text", Seq({x}), {1}, 3, 3, "="},
      {"words of a name's text", Seq({x}), {1}, 2, 3, "="},
      {"a polynomial's packed word", Parsed("x^2+x"), {}, 2, 2, "="},
      {"words of a series", Series(x, I(1), I(1)), {}, 2, 3, "="},
  };
  for (const SelectionCase &c : cases) {
    EditDocument doc{nullptr, c.expression, SelOf(c.path, c.start, c.end)};
    DAG target = nullptr;
    EditPathNode(c.expression, doc.selection->path, doc.selection->path->count, &target);
    DAG got = DEGetSelectionDAG(&doc);
    if (std::string(c.expected) == "=")
      EXPECT_EQ(got, target) << c.what;
    else
      EXPECT_EQ(Structure(got), c.expected) << c.what;
    dagSelDelete(doc.selection);
  }
  EditDocument none{nullptr, Parsed("a+b"), nullptr};
  EXPECT_EQ(DEGetSelectionDAG(&none), nullptr);
  EXPECT_EQ(DEGetSelectionDAG(nullptr), nullptr);
}

TEST(EditQueries, PlaceholdersAreOneSelectedName) {
  DAG hole = Name("%?"), named = Name("%??"), y = Name("y");
  struct Case {
    DAG expression;
    int64_t start, end, isRange;
    int placeholder, namedY, anyPlaceholder;
  } cases[] = {
      {Seq({hole}), 1, 1, 1, 1, 0, 1},
      {Seq({hole}), 1, 1, 0, 0, 0, 0},  // a caret on a placeholder
      {Seq({named}), 1, 1, 1, 1, 0, 1},
      {Seq({y}), 1, 1, 1, 0, 1, 0},
      {Seq({hole, y}), 1, 2, 1, 0, 0, 0},
      {Sum({hole, I(1), y, I(1)}), 1, 2, 1, 1, 0, 1},
      {Sum({hole, I(1), y, I(1)}), 1, 3, 1, 0, 0, 0},
      {Sum({y, I(1), hole, I(1)}), 3, 3, 1, 1, 0, 1},
      {Sum({hole, I(1), y, I(1)}), 0, -1, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    Doc doc(c.expression, {}, c.start, c.end, c.isRange);
    EXPECT_EQ(DEIsPlaceHolder(&doc), c.placeholder) << Structure(c.expression) << " " << c.start;
    EXPECT_EQ(DEIsNamedPlaceHolder(&doc, "y"), c.namedY) << Structure(c.expression) << " " << c.start;
    EXPECT_EQ(DEIsNamedPlaceHolder(&doc, nullptr), c.anyPlaceholder) << Structure(c.expression);
  }
  Doc hidden(Seq({hole}), {}, 1, 1);
  EXPECT_EQ(DEIsNamedPlaceHolder(&hidden, "%?"), 1);
  EXPECT_EQ(DEIsNamedPlaceHolder(&hidden, "%??"), 0);
  EditDocument none{nullptr, Seq({hole}), nullptr};
  EXPECT_EQ(DEIsPlaceHolder(&none), 0);
}

TEST(EditQueries, FullSelectionIsTheEmptyPathOverEveryOperand) {
  struct Case {
    DAG expression;
    std::initializer_list<int64_t> path;
    int64_t start, end;
    int expected;
  } cases[] = {
      {Parsed("a+b"), {}, 1, 4, 1}, {Parsed("a+b"), {}, 1, 3, 0}, {Parsed("a+b"), {}, 2, 4, 0},
      {Parsed("f(a)"), {2}, 1, 1, 0}, {Seq({}), {}, 1, 0, 1},     {I(3), {}, 1, 0, 0},
  };
  for (const Case &c : cases) {
    Doc doc(c.expression, c.path, c.start, c.end);
    EXPECT_EQ(DEIsFullySelected(&doc), c.expected) << Structure(c.expression) << " " << c.start << ".." << c.end;
  }
  EditDocument none{nullptr, Parsed("a+b"), nullptr};
  EXPECT_EQ(DEIsFullySelected(&none), 0);
}

}  // namespace
