// Node constructors: layouts, header bits, counters and the type-name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/errors.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

TEST(Nodes, FixedArityConstructorsStoreTheirValuesInOrder) {
  const Word tb = DagTypeBits(LIST);
  DAG made[] = {
      new2(tb, I(1)),
      new3(tb, I(1), I(2)),
      new4(tb, I(1), I(2), I(3)),
      new5(tb, I(1), I(2), I(3), I(4)),
      new6(tb, I(1), I(2), I(3), I(4), I(5)),
      new7(tb, I(1), I(2), I(3), I(4), I(5), I(6)),
      new8(tb, I(1), I(2), I(3), I(4), I(5), I(6), I(7)),
      new9(tb, I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)),
      new10(tb, I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)),
      new11(tb, I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10)),
      new12(tb, I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9), I(10), I(11)),
  };
  for (size_t k = 0; k < sizeof made / sizeof made[0]; k++) {
    DAG x = made[k];
    SCOPED_TRACE(k + 2);
    EXPECT_EQ(DagLength(x), k + 2);
    EXPECT_EQ(DagType(x), LIST);
    EXPECT_EQ(x[0] & kFlagsMask, 0u) << "no flag bit is set by a constructor";
    for (Word i = 1; i < DagLength(x); i++) EXPECT_EQ(DagOp(x, i), I((int64_t)i));
  }
}

TEST(Nodes, LongConstructorsLeaveTheRestZero) {
  DAG x = newl5(9, DagTypeBits(SET), I(7), I(8), I(9));
  EXPECT_EQ(DagLength(x), 9u);
  EXPECT_EQ(DagType(x), SET);
  EXPECT_EQ(DagOp(x, 1), I(7));
  EXPECT_EQ(DagOp(x, 3), I(9));
  for (Word i = 4; i < 9; i++) EXPECT_EQ(x[i], 0u);
  DAG y = newl1(1);
  EXPECT_EQ(y[0], 1u) << "header only, type bits clear";
  DAG z = newl1(40);
  for (Word i = 1; i < 40; i++) EXPECT_EQ(z[i], 0u);
}

TEST(Nodes, EmptySequenceIsNotTheSharedOne) {
  DAG e = new1(DagTypeBits(EXPSEQ));
  EXPECT_EQ(DagLength(e), 1u);
  EXPECT_NE(e, EmptyExpseq);
  EXPECT_TRUE(IsSimplified(EmptyExpseq));
  EXPECT_FALSE(IsSimplified(e));
}

TEST(Nodes, LocalNameLengthsFollowTheText) {
  struct {
    const char *text;
    Word length;
  } cases[] = {{"", 4}, {"abcdefg", 4}, {"abcdefgh", 5}, {"abcdefghijklmnop", 6}};
  for (auto &c : cases) {
    DAG v = I(5);
    DAG x = newLocalName(c.text, v, EmptyExpseq);
    EXPECT_EQ(DagLength(x), c.length) << c.text;
    EXPECT_EQ(DagType(x), NAME);
    EXPECT_STREQ(DagText(x), c.text);
    EXPECT_EQ(DagOp(x, 1), v);
    EXPECT_EQ(DagOp(x, 2), EmptyExpseq);
  }
  EXPECT_EQ(DagOp(newLocalName("u", nullptr, EmptyExpseq), 1), nullptr);
}

TEST(Nodes, PrivateNamesAreDistinctAndNotInstalled) {
  DAG a = newPrivateName(), b = newPrivateName();
  EXPECT_NE(a, b);
  EXPECT_STREQ(DagText(a), "i");
  EXPECT_STREQ(DagText(b), "i");
  EXPECT_EQ(DagLength(a), 4u);
  EXPECT_EQ(DagOp(a, 2), EmptyExpseq);
  DAG global = naminstall("i");
  EXPECT_NE(global, a);
  EXPECT_NE(global, b);
}

TEST(Nodes, FloatLayout) {
  DAG f = newFLOAT(I(15), I(-1));
  EXPECT_EQ(DagLength(f), 4u);
  EXPECT_EQ(DagType(f), FLOAT);
  EXPECT_EQ(DagOp(f, 1), I(15));
  EXPECT_EQ(DagOp(f, 2), I(-1));
  EXPECT_EQ(DagOp(f, 3), EmptyExpseq);
}

TEST(Nodes, OrdinaryCallsAreNotLabels) {
  DAG member = new3(DagTypeBits(MEMBER), naminstall("_UIUtils"), naminstall("_LabelDotK"));
  DAG two = new3(DagTypeBits(EXPSEQ), strinstall("a"), strinstall("b"));
  DAG f = newFUNCTION(member, two);
  EXPECT_EQ(DagType(f), FUNCTION);
  EXPECT_EQ(DagLength(f), 3u);
  EXPECT_EQ(DagOp(f, 1), member);
  EXPECT_EQ(DagOp(f, 2), two);
  DAG notString = new2(DagTypeBits(EXPSEQ), naminstall("a"));
  EXPECT_EQ(DagType(newFUNCTION(member, notString)), FUNCTION);
  DAG other = newFUNCTION(naminstall("sin"), new2(DagTypeBits(EXPSEQ), I(1)));
  EXPECT_EQ(DagType(other), FUNCTION);
}

TEST(Nodes, UnreadableLabelRaises) {
  DAG member = new3(DagTypeBits(MEMBER), naminstall("_UIUtils"), naminstall("_LabelDotK"));
  // An empty text and a record cut short are no .k text at all.
  for (const char *text : {"", "5\x01"}) {
    DAG one = new2(DagTypeBits(EXPSEQ), strinstall(text));
    EXPECT_EQ(RunTrapped([&] { newFUNCTION(member, one); }), kJumpError) << text;
  }
}

void AppendDotK(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }

// The label call _UIUtils:-_LabelDotK(".k text of e") for an expression e.
DAG LabelOf(DAG e) {
  std::string text;
  PrintDotK(e, AppendDotK, nullptr, 2147483647, 0, nullptr, nullptr, 0, &text);
  DAG member = new3(DagTypeBits(MEMBER), naminstall("_UIUtils"), naminstall("_LabelDotK"));
  return newFUNCTION(member, new2(DagTypeBits(EXPSEQ), strinstall(text.c_str())));
}

TEST(Nodes, LabelsStandForTheirKCompleteArguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG a = naminstall("a"), b = naminstall("b"), c = naminstall("c");
  DAG kcomplete = new3(DagTypeBits(MEMBER), naminstall("Typesetting"), naminstall("kcomplete"));
  auto call = [&](DAG args) { return Simplify(newFUNCTION(kcomplete, args), 1, state); };
  EXPECT_EQ(LabelOf(call(new3(DagTypeBits(EXPSEQ), a, b))), b) << "two arguments: the second";
  DAG rest = LabelOf(call(new4(DagTypeBits(EXPSEQ), a, b, c)));
  ASSERT_TRUE(IsType(rest, EXPSEQ));
  ASSERT_EQ(DagLength(rest), 3u);
  EXPECT_EQ(DagOp(rest, 1), b);
  EXPECT_EQ(DagOp(rest, 2), c);
  DAG none = LabelOf(call(new2(DagTypeBits(EXPSEQ), a)));
  EXPECT_TRUE(IsType(none, EXPSEQ) && DagLength(none) == 1) << "one argument: the empty sequence";
  DAG other = Simplify(new3(DagTypeBits(SUM), a, ImmediateInt(2)), 1, state);
  EXPECT_EQ(LabelOf(other), other) << "any other expression is the label's value";
}

TEST(Nodes, TypeNames) {
  EXPECT_EQ(DagTypeIdFromName("NAME"), 8);
  EXPECT_EQ(DagTypeIdFromName("INTNEG"), 1);
  EXPECT_EQ(DagTypeIdFromName("DEBUG"), 62);
  EXPECT_STREQ(DagTypeName(8), "NAME");
  EXPECT_STREQ(DagTypeName(DagTypeBits(NAME)), "NAME");
  EXPECT_STREQ(DagTypeName(62), "DEBUG");
  EXPECT_EQ(DagTypeName(0), nullptr);
  EXPECT_EQ(DagTypeName(63), nullptr);
  EXPECT_EQ(DagTypeName(DagTypeBits(CHECKER_PRIVATE)), nullptr);
  for (int id = 1; id <= 62; id++) EXPECT_EQ(DagTypeIdFromName(DagTypeName(id)), id);
}

TEST(Nodes, UnknownLabelIsAnArgumentNotATemplate) {
  _ThreadLocalData *state = CurrentThreadState();
  for (const char *label : {"name", "%1 oops %-2"}) {
    ASSERT_EQ(RunTrapped([&] { DagTypeIdFromName(label); }), kJumpError);
    EXPECT_STREQ(ErrorTemplate(LastException(state)), "unknown data structure label %1");
    EXPECT_EQ(std::string(LastErrorMessage(state)), std::string("unknown data structure label ") + label);
  }
}

TEST(Nodes, ConstructorsCountTheirWords) {
  int64_t normal = NormalWordCount.load(), temporary = TemporaryWordCount.load();
  new3(DagTypeBits(LIST), I(1), I(2));
  newl2(10, DagTypeBits(LIST));
  EXPECT_EQ(NormalWordCount.load() - normal, 13);
  EXPECT_EQ(TemporaryWordCount.load(), temporary);
  newTempl2(7, DagTypeBits(LIST));
  EXPECT_EQ(TemporaryWordCount.load() - temporary, 7);
  EXPECT_EQ(NormalWordCount.load() - normal, 13);
}

// A list and its fresh sequence made together, for lengths on both sides of
// the small classes that can come off their free lists together (2 shares the
// list's class, beyond 64 is no small class), and again and again so that the
// free lists run dry and are refilled between the two nodes.
TEST(Nodes, ListOfSequenceIsTwoFreshNodesCounted) {
  for (Word n : {Word(1), Word(2), Word(3), Word(4), Word(64), Word(65), Word(200)}) {
    SCOPED_TRACE(n);
    for (int k = 0; k < 600; k++) {
      int64_t normal = NormalWordCount.load();
      DAG x = newListOfSequence(n, DagTypeBits(EXPSEQ), DagTypeBits(SET));
      ASSERT_EQ(NormalWordCount.load() - normal, (int64_t)(n + 2));
      ASSERT_EQ(x[0], 2 | DagTypeBits(SET));
      DAG s = DagOp(x, 1);
      ASSERT_NE(s, x);
      ASSERT_EQ(s[0], n | DagTypeBits(EXPSEQ));
      for (Word i = 1; i < n; i++) ASSERT_EQ(s[i], 0u);
    }
  }
}

TEST(Nodes, ExternalBlocksAreProtectedOnRequest) {
  DAG f = newForeign(5, 1);
  EXPECT_EQ(DagType(f), FOREIGN);
  EXPECT_TRUE(f[0] & kProtectedBit);
  DAG b = newBinary(4, 0);
  EXPECT_EQ(DagType(b), BINARY);
  EXPECT_FALSE(b[0] & kProtectedBit);
  EXPECT_TRUE(AllowGC(f));
  DAG h = newDoubleAligned(1, DagTypeBits(HFLOAT));
  EXPECT_EQ(DagLength(h), 2u);
  DAG raw = newHeaderlessBlock(6);
  EXPECT_EQ(raw[0], 0u);
}

// A length the header cannot hold is refused before any block is taken.
TEST(Nodes, ALengthBeyondTheHeaderFieldIsTooLarge) {
  for (Word n : {kLengthMask + 1, Word(1) << 40}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RunTrapped([&] { news(n); }), kJumpError);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "object too large");
    EXPECT_EQ(RunTrapped([&] { newsNoError(n); }), kJumpError);
  }
}

}  // namespace
