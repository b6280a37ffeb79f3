// Subscript selection called directly: nodes answered unchanged where nothing
// was selected away, the null answer of undecidable selectors, and the
// splicing and sharing of evaluated index sequences.
#include <vector>

#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class ListSelection : public BuiltinTest {};

DAG Seq(std::initializer_list<DAG> items) {
  DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(s, i++) = x;
  return s;
}

TEST_F(ListSelection, WholeSelectionsAnswerTheContainerItself) {
  DAG list = Parse("[a, b, c]");
  EXPECT_EQ(SelectListElements(list, Parse("1..3")), list);
  EXPECT_EQ(SelectListElements(list, Parse("..")), list);
  DAG text = Parse("\"abcde\"");
  EXPECT_EQ(SelectSubstring(text, Parse("1..5"), STRING), text);
  EXPECT_EQ(SelectSubstring(text, Parse("..9"), STRING), text);
  // Equal texts are one node.
  EXPECT_EQ(SelectSubstring(text, Parse("2..3"), STRING), Parse("\"bc\""));
  EXPECT_EQ(SelectSubstring(Parse("abcde"), Parse("2..3"), NAME), Parse("bc"));
}

TEST_F(ListSelection, UndecidableSelectorsAnswerNull) {
  DAG list = Parse("[a, b, c]");
  for (const char *s : {"x", "1..x", "[1, x]", "f(1)"})
    EXPECT_EQ(SelectListElements(list, Parse(s)), nullptr) << s;
  EXPECT_EQ(SelectSubstring(Parse("\"abc\""), Parse("x"), STRING), nullptr);
  EXPECT_EQ(SelectSubstring(Parse("\"abc\""), Parse("x..2"), STRING), nullptr);
}

TEST_F(ListSelection, NonContainersCannotBeSelectedFrom) {
  EXPECT_EQ(Raised([] { SelectListElements(ImmediateInt(3), Parse("1")); }), "invalid subscript selector");
  EXPECT_EQ(Raised([] { SelectSubstring(Parse("[a]"), Parse("1"), STRING); }),
            "string or symbol expected for substring");
}

TEST_F(ListSelection, UnchangedIndexSequenceIsNotCopied) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG seq = Seq({ImmediateInt(1), Parse("\"s\""), Parse("[1, 2]")});
  EXPECT_EQ(EvalIndexSequence(seq, state), seq);
  EXPECT_EQ(EvalIndexSequence(Seq({}), state), EmptyExpseq);
}

TEST_F(ListSelection, IndexSequencesSpliceSequences) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG s = naminstall("selection_test_s");
  assign(s, Parse("b, c"), state);
  DAG seq = Seq({Parse("a"), s});
  EXPECT_EQ(Print(EvalIndexSequence(seq, state)), "a, b, c");
  // A nested sequence among the elements is spliced too, its elements evaluated.
  DAG nested = Seq({ImmediateInt(1), Seq({s, ImmediateInt(2)}), ImmediateInt(3)});
  DAG r = EvalIndexSequence(nested, state);
  EXPECT_EQ(DagLength(r), Word(6));
  EXPECT_EQ(Print(r), "1, b, c, 2, 3");
  // A value that is the empty sequence contributes nothing.
  assign(s, EmptyExpseq, state);
  EXPECT_EQ(EvalIndexSequence(Seq({s}), state), EmptyExpseq);
}

// Index sequences evaluated into a caller's buffer: kept there while they
// fit (the buffer itself answered, marked as a node of a stack frame), in a
// simplified heap sequence once they overflow; the simplifier and newFUNCTION
// never keep the buffer itself.
class IndexBuffers : public ListSelection {
 protected:
  void SetUp() override {
    ListSelection::SetUp();
    state = CurrentThreadState();
    s = naminstall("selection_test_s");
    assign(s, Parse("b, c"), state);
  }
  _ThreadLocalData *state = nullptr;
  DAG s = nullptr;
};

TEST_F(IndexBuffers, ValuesThatFitStayInTheBuffer) {
  struct Case {
    Word capacity;
    std::vector<DAG> elements;
    const char *text;
    bool inBuffer;
  };
  DAG a = Parse("a"), d = Parse("d");
  const Case cases[] = {
      {64, {a, s}, "a, b, c", true},
      {4, {a, s}, "a, b, c", true},             // exactly full
      {3, {a, s}, "a, b, c", false},            // the last spliced value overflows
      {3, {a, s, d}, "a, b, c, d", false},      // in the middle of a spliced value
      {2, {s, Seq({s, d}), s}, "b, c, b, c, d, b, c", false},  // later elements one slot each
      {1, {s}, "b, c", false},                  // room for the header only
  };
  for (const Case &c : cases) {
    Word buffer[64];
    DAG seq = newl2(c.elements.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < c.elements.size(); i++) DagOp(seq, Word(i + 1)) = c.elements[i];
    DAG r = EvalIndexSequence(seq, buffer, c.capacity, state);
    EXPECT_EQ(Print(r), c.text) << c.capacity;
    EXPECT_EQ(r == buffer, c.inBuffer) << c.text << " in " << c.capacity;
    if (c.inBuffer) {
      EXPECT_TRUE(IsStackNode(r));
      EXPECT_EQ(HeaderType(r[0]), EXPSEQ);
      EXPECT_FALSE(IsSimplified(r));
    } else {
      EXPECT_FALSE(IsStackNode(r));
      EXPECT_TRUE(IsSimplified(r)) << c.text;
    }
  }
}

TEST_F(IndexBuffers, UnchangedAndEmptySequences) {
  Word buffer[64];
  DAG seq = Seq({ImmediateInt(1), Parse("\"s\""), Parse("[1, 2]")});
  EXPECT_EQ(EvalIndexSequence(seq, buffer, 64, state), seq);
  EXPECT_EQ(EvalIndexSequence(Seq({}), buffer, 64, state), EmptyExpseq);
  assign(s, EmptyExpseq, state);
  EXPECT_EQ(EvalIndexSequence(Seq({s, Seq({s})}), buffer, 64, state), EmptyExpseq);
}

TEST_F(IndexBuffers, NestedSequencesOverflowTheirOwnBuffer) {
  // Ten values of a nested sequence do not fit its nine-value buffer; the
  // outer one still does.
  Word buffer[64];
  DAG nested = Seq({ImmediateInt(1), Seq({s, s, s, s, s}), ImmediateInt(3)});
  DAG r = EvalIndexSequence(nested, buffer, 64, state);
  EXPECT_EQ(r, buffer);
  EXPECT_EQ(Print(r), "1, b, c, b, c, b, c, b, c, b, c, 3");
  EXPECT_EQ(Print(EvalIndexSequence(nested, buffer, 5, state)), "1, b, c, b, c, b, c, b, c, b, c, 3");
}

TEST_F(IndexBuffers, BufferSequencesAreKeptOnlyAsHeapCopies) {
  Word buffer[64];
  DAG r = EvalIndexSequence(Seq({Parse("a"), s}), buffer, 64, state);
  ASSERT_EQ(r, buffer);
  DAG shared = Simplify(r, 1, state);
  EXPECT_NE(shared, r);
  EXPECT_FALSE(IsStackNode(shared));
  EXPECT_EQ(shared, Parse("a, b, c"));
  // A sequence nobody has made yet: the heap copy becomes the shared one.
  DAG t = naminstall("selection_test_t");
  assign(t, Parse("selection_fresh_1, selection_fresh_2"), state);
  r = EvalIndexSequence(Seq({t, Parse("selection_fresh_3")}), buffer, 64, state);
  ASSERT_EQ(r, buffer);
  shared = Simplify(r, 1, state);
  EXPECT_NE(shared, r);
  EXPECT_TRUE(IsSimplified(shared));
  EXPECT_EQ(Simplify(Parse("selection_fresh_1, selection_fresh_2, selection_fresh_3"), 1, state), shared);
  // A child in a frame is replaced when its parent is simplified or built as a call.
  DAG list = Simplify(new2(DagTypeBits(LIST), r), 1, state);
  EXPECT_NE(DagOp(list, 1), r);
  EXPECT_EQ(DagOp(list, 1), shared);
  DAG call = newFUNCTION(Parse("f"), r);
  EXPECT_EQ(DagOp(call, 2), shared);
}

}  // namespace
