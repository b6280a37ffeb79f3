// Subscript selection called directly: nodes answered unchanged where nothing
// was selected away, the null answer of undecidable selectors, and the
// splicing and sharing of evaluated index sequences.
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

}  // namespace
