// The constructor and access entries of the kernel vector: what each builds,
// which nodes stay unsimplified for the caller to fill, and their refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "slot_test_support.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"

namespace {

using slot_test::Parse;
using slot_test::Raised;
using slot_test::RunStatement;
using slot_test::Text;
using slot_test::Value;

class ExpressionSlots : public slot_test::SlotTest {};

TEST_F(ExpressionSlots, BooleansFromMachineIntegers) {
  const struct {
    K_INT b;
    const char *text;
  } cases[] = {{-1, "FAIL"}, {0, "false"}, {1, "true"}, {2, "true"}, {-2, "true"}, {LLONG_MIN, "true"}};
  for (const auto &c : cases) {
    DAG x = kv->ToKovraBoolean(c.b);
    EXPECT_EQ(x, naminstall(c.text)) << c.b;
  }
}

TEST_F(ExpressionSlots, CharactersAreInstalledStringsOfTheLowByte) {
  const struct {
    int c;
    const char *text;
  } cases[] = {{'A', "A"}, {0x100 + 'z', "z"}, {0, ""}, {-1, "\xff"}};
  for (const auto &c : cases) {
    DAG x = kv->ToKovraChar(c.c);
    EXPECT_TRUE(IsType(x, STRING)) << c.c;
    EXPECT_EQ(x, strinstall(c.text)) << c.c;
  }
}

TEST_F(ExpressionSlots, ComplexOfDoublesHasSimplifiedFloatPartsInAnOpenNode) {
  DAG z = kv->ToKovraComplex(1.5, -2.0);
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_FALSE(IsSimplified(z));
  for (Word i = 1; i <= 2; i++) {
    EXPECT_TRUE(IsType(DagOp(z, i), FLOAT));
    EXPECT_TRUE(IsSimplified(DagOp(z, i)));
  }
  EXPECT_EQ(Text(DagOp(z, 1)), "1.50000000000000000");
  EXPECT_EQ(Text(DagOp(z, 2)), "-2.");
}

TEST_F(ExpressionSlots, ComplexFloatOfNumbersNamesAndTheInfinities) {
  RunStatement("cfx := 2.5:");
  RunStatement("cfi := 7:");
  const struct {
    const char *re, *im;
    const char *parts;  // re | im, or the message
  } cases[] = {
      {"1", "2", "1. | 2."},
      {"1/2", "3", ".5000000000 | 3."},
      {"cfx", "0", "2.5 | 0."},
      {"cfi", "-1", "7. | -1."},  // a name whose value is no FLOAT is evaluated
      {"infinity", "-infinity", "Float(infinity) | Float(-infinity)"},
      {"undefined", "1", "Float(undefined) | 1."},
      {"cfunassigned", "1", "unable to convert (cfunassigned,1.) to a Complex Float"},
      {"1", "cfunassigned", "unable to convert (1.,cfunassigned) to a Complex Float"},
      {"[1]", "2", "unable to convert ([1.],2.) to a Complex Float"},
  };
  for (const auto &c : cases) {
    DAG z = nullptr;
    std::string message = Raised([&] { z = kv->ToKovraComplexFloat(Parse(c.re), Parse(c.im)); });
    if (!message.empty()) {
      EXPECT_EQ(message, c.parts) << c.re << ", " << c.im;
      continue;
    }
    ASSERT_TRUE(IsType(z, COMPLEX)) << c.re;
    EXPECT_FALSE(IsSimplified(z));
    EXPECT_EQ(Text(DagOp(z, 1)) + " | " + Text(DagOp(z, 2)), c.parts) << c.re << ", " << c.im;
  }
  // A null part stands for NULL, which is no number.
  EXPECT_EQ(Raised([&] { kv->ToKovraComplexFloat(nullptr, ImmediateInt(1)); }),
            "unable to convert (NULL,1.) to a Complex Float");
}

TEST_F(ExpressionSlots, SequencesForTheCallerToFillAndSimplifiedOnes) {
  DAG open = kv->KovraExpseqAlloc(3);
  ASSERT_TRUE(IsType(open, EXPSEQ));
  EXPECT_FALSE(IsSimplified(open));
  EXPECT_EQ(DagLength(open), 4u);
  for (Word i = 1; i <= 3; i++) EXPECT_EQ(DagOp(open, i), ImmediateInt(0));
  EXPECT_EQ(DagLength(kv->KovraExpseqAlloc(0)), 1u);
  EXPECT_EQ(Raised([&] { kv->KovraExpseqAlloc(-1); }), "invalid dag LENGTH");

  EXPECT_EQ(kv->ToKovraExpseq(0), EmptyExpseq);
  DAG s = kv->ToKovraExpseq(2, naminstall("a"), ImmediateInt(5));
  ASSERT_TRUE(IsType(s, EXPSEQ));
  EXPECT_TRUE(IsSimplified(s));
  EXPECT_EQ(Text(s), "a, 5");
  DAG one = kv->ToKovraExpseq(1, naminstall("a"));
  EXPECT_EQ(Text(one), "a");
  EXPECT_NE(one, EmptyExpseq);
  EXPECT_EQ(kv->ToKovraExpseq(-2), EmptyExpseq);
  EXPECT_EQ(kv->ToKovraNULL(), EmptyExpseq);
  // A null word is NULL: it flattens away, and an uneval or relation of it is one of NULL.
  EXPECT_EQ(Text(kv->ToKovraExpseq(3, nullptr, naminstall("a"), nullptr)), "a");
  EXPECT_EQ(kv->ToKovraExpseq(1, nullptr), EmptyExpseq);
  EXPECT_EQ(Text(kv->ToKovraUneval(nullptr)), Text(kv->ToKovraUneval(EmptyExpseq)));
  EXPECT_EQ(Text(kv->ToKovraRelation(const_cast<char *>("="), nullptr, ImmediateInt(1))),
            Text(kv->ToKovraRelation(const_cast<char *>("="), EmptyExpseq, ImmediateInt(1))));
}

TEST_F(ExpressionSlots, IntegersFloatsAndHardwareFloats) {
  const K_INT values[] = {0, -1, 42, (K_INT(1) << 62) - 1, K_INT(1) << 62, LLONG_MIN, LLONG_MAX};
  for (K_INT v : values) {
    DAG a = kv->ToKovraInteger(v), b = kv->ToKovraInteger64(v);
    EXPECT_EQ(Text(a), std::to_string(v));
    EXPECT_EQ(Text(b), std::to_string(v));
    int fits = 0;
    EXPECT_EQ(IntegerWordValue(a, &fits), v);
  }
  DAG f = kv->ToKovraFloat(0.25);
  EXPECT_TRUE(IsType(f, FLOAT));
  EXPECT_TRUE(IsSimplified(f));
  EXPECT_EQ(Text(f), ".250000000000000000");
  DAG h = kv->ToKovraHFloat(2.5);
  ASSERT_TRUE(IsType(h, HFLOAT));
  EXPECT_EQ(HFloatValue(h), 2.5);
}

TEST_F(ExpressionSlots, NestedFloatLeavesTheDepthAsItWas) {
  int32_t before = CurrentThreadState()->currentCatchFrame->depth;
  DAG f = kv->ToKovraFloatNested(-3.0);
  EXPECT_EQ(Text(f), "-3.");
  EXPECT_EQ(CurrentThreadState()->currentCatchFrame->depth, before);
}

TEST_F(ExpressionSlots, GlobalNamesAreSharedAndLocalOnesNew) {
  char text[] = "slotname";
  DAG g = kv->ToKovraName(text, 1);
  EXPECT_EQ(g, naminstall("slotname"));
  EXPECT_EQ(kv->ToKovraName(text, 7), g);
  DAG l1 = kv->ToKovraName(text, 0), l2 = kv->ToKovraName(text, 0);
  ASSERT_TRUE(IsType(l1, NAME));
  EXPECT_NE(l1, g);
  EXPECT_NE(l1, l2);
  EXPECT_EQ(std::string(DagText(l1)), "slotname");
  EXPECT_EQ(DagOp(l1, 1), nullptr);
  EXPECT_EQ(DagOp(l1, 2), nullptr);
}

TEST_F(ExpressionSlots, RelationsByTheirText) {
  DAG a = naminstall("a"), b = naminstall("b");
  const struct {
    const char *op;
    DagTypeId type;
    bool swapped;  // (b, a)
  } cases[] = {
      {"=", EQUATION, false},  {"==", EQUATION, false}, {"=<", EQUATION, false}, {"<", LESSTHAN, false},
      {"<=", LESSEQ, false},   {"<>", INEQUAT, false},  {">", LESSTHAN, true},   {">=", LESSEQ, true},
      {">>", INEQUAT, false},  {"and", AND, false},     {"or", OR, false},       {"xor", XOR, false},
      {"implies", IMPLIES, false},
  };
  for (const auto &c : cases) {
    char op[16];
    snprintf(op, sizeof op, "%s", c.op);
    DAG r = kv->ToKovraRelation(op, a, b);
    ASSERT_TRUE(IsType(r, c.type)) << c.op << " gives " << Text(r);
    EXPECT_TRUE(IsSimplified(r)) << c.op;
    EXPECT_EQ(DagOp(r, 1), c.swapped ? b : a) << c.op;
    EXPECT_EQ(DagOp(r, 2), c.swapped ? a : b) << c.op;
  }
  char notText[] = "not";
  DAG n = kv->ToKovraRelation(notText, a, ImmediateInt(99));
  ASSERT_TRUE(IsType(n, NOT));
  EXPECT_EQ(DagLength(n), 2u);
  EXPECT_EQ(DagOp(n, 1), a);
}

TEST_F(ExpressionSlots, TextsThatAreNoRelation) {
  const char *texts[] = {"nand", "And", "<<", "", "not ", "NOT", "<=>", " ="};
  for (const char *t : texts) {
    char op[16];
    snprintf(op, sizeof op, "%s", t);
    std::string message = Raised([&] { kv->ToKovraRelation(op, naminstall("a"), naminstall("b")); });
    EXPECT_EQ(message, std::string("undefined relation, ") + t) << '"' << t << '"';
  }
}

TEST_F(ExpressionSlots, StringsAndUnevaluatedExpressions) {
  char text[] = "some text";
  EXPECT_EQ(kv->ToKovraString(text), strinstall("some text"));
  EXPECT_EQ(kv->ToKovraString(nullptr), ImmediateInt(0));
  DAG u = kv->ToKovraUneval(Parse("x + 1"));
  ASSERT_TRUE(IsType(u, UNEVAL));
  EXPECT_TRUE(IsSimplified(u));
  EXPECT_EQ(Text(u), "'x+1'");
}

TEST_F(ExpressionSlots, NodesOfNullWordsAndTheirRefusals) {
  DAG x = kv->KovraAllocNullDag(LIST, 3);
  ASSERT_TRUE(IsType(x, LIST));
  EXPECT_FALSE(IsSimplified(x));
  EXPECT_EQ(DagLength(x), 4u);
  for (Word i = 1; i <= 3; i++) EXPECT_EQ(DagOp(x, i), naminstall("NULL"));
  EXPECT_TRUE(IsType(kv->KovraAllocNullDag(DEBUG, 0), DEBUG));
  EXPECT_TRUE(IsType(kv->KovraAllocNullDag(INTNEG, 1), INTNEG));
  const struct {
    int type;
    K_INT n;
    const char *message;
  } refusals[] = {{0, 1, "invalid dag ID"},  {63, 1, "invalid dag ID"},     {-1, 1, "invalid dag ID"},
                  {64, 0, "invalid dag ID"}, {EXPSEQ, -1, "invalid dag LENGTH"}, {0, -1, "invalid dag ID"}};
  for (const auto &r : refusals)
    EXPECT_EQ(Raised([&] { kv->KovraAllocNullDag(r.type, r.n); }), r.message) << r.type << ", " << r.n;
}

TEST_F(ExpressionSlots, TypesAndLengthsOfNodesAndImmediates) {
  const struct {
    const char *text;
    int type;
    K_INT length;  // -1: an immediate, no length
  } cases[] = {{"-5", INTNEG, -1},     {"5", INTPOS, -1},      {"0", INTPOS, -1},
               {"-10^30", INTNEG, -1},  {"x", NAME, -1},        {"[a, b]", LIST, 1},
               {"f(a, b, c)", FUNCTION, 2}, {"1/2", RATIONAL, 2}, {"\"s\"", STRING, -1}};
  for (const auto &c : cases) {
    DAG x = Value(c.text);
    EXPECT_EQ(kv->KovraDagType(x), c.type) << c.text;
    EXPECT_EQ(kv->KovraDagType_220(x), c.type) << c.text;
    if (c.length >= 0) EXPECT_EQ(kv->KovraDagLength(x), c.length) << c.text;
  }
  EXPECT_EQ(kv->KovraDagLength(kv->KovraExpseqAlloc(5)), 5);
}

// Both instances build the same calls.
TEST_F(ExpressionSlots, FunctionsWithTheirArgumentSequences) {
  DAG f = naminstall("f"), a = naminstall("a"), b = naminstall("b"), c = naminstall("c");
  DAG pair = kv->ToKovraExpseq(2, a, b);
  for (KKernelVector v : {DirectKernelVectorInstance(), SerialisedKernelVectorInstance()}) {
    SCOPED_TRACE(v == DirectKernelVectorInstance() ? "direct" : "serialised");
    const struct {
      DAG call;
      const char *text;
      Word arguments;
    } cases[] = {
        {v->ToKovraFunction(f, 0), "f()", 0},
        {v->ToKovraFunction(f, 1, a), "f(a)", 1},
        {v->ToKovraFunction(f, 1, pair), "f(a,b)", 2},
        {v->ToKovraFunction(f, 3, a, b, c), "f(a,b,c)", 3},
        {v->ToKovraFunctionSeq(f, a), "f(a)", 1},
        {v->ToKovraFunctionSeq(f, pair), "f(a,b)", 2},
        {v->ToKovraFunctionSeq(f, EmptyExpseq), "f()", 0},
        // A null word is NULL, which an argument sequence flattens away.
        {v->ToKovraFunction(f, 1, nullptr), "f()", 0},
        {v->ToKovraFunction(f, 3, nullptr, a, nullptr), "f(a)", 1},
        {v->ToKovraFunctionSeq(f, nullptr), "f()", 0},
    };
    for (const auto &k : cases) {
      ASSERT_TRUE(IsType(k.call, FUNCTION)) << k.text;
      EXPECT_FALSE(IsSimplified(k.call)) << k.text;
      EXPECT_EQ(Text(k.call), k.text);
      EXPECT_EQ(DagLength(DagOp(k.call, 2)) - 1, k.arguments) << k.text;
    }
    EXPECT_EQ(DagOp(v->ToKovraFunction(f, 1, pair), 2), pair);
  }
  EXPECT_EQ(Raised([&] { kv->ToKovraFunction(f, -1); }), "number of arguments must be non-negative");
}

TEST_F(ExpressionSlots, ElementCountsAndCopies) {
  const struct {
    const char *text;
    K_INT count;
  } cases[] = {{"[a, b, c]", 3}, {"{a, b}", 2}, {"[]", 0}, {"{}", 0}, {"7", 0},
               {"-10^30", 0},   {"f(a, b)", 0}, {"x", 0}, {"a = b", 0}};
  for (const auto &c : cases) {
    DAG x = Value(c.text);
    EXPECT_EQ(kv->KovraNumArgs(x), c.count) << c.text;
    K_INT n = -1;
    ALGEB *elements = kv->GetElems(x, &n);
    EXPECT_EQ(n, c.count) << c.text;
    if (c.count == 0) {
      EXPECT_EQ(elements, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(elements, nullptr);
    DAG seq = IsType(x, EXPSEQ) ? x : DagOp(x, 1);
    for (K_INT i = 0; i < n; i++) EXPECT_EQ(elements[i], DagOp(seq, Word(i + 1)));
    std::free(elements);
  }
  DAG s = kv->ToKovraExpseq(3, ImmediateInt(1), ImmediateInt(2), ImmediateInt(3));
  EXPECT_EQ(kv->KovraNumArgs(s), 3);
  K_INT n = 0;
  ALGEB *elements = kv->GetElems(s, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(elements[2], ImmediateInt(3));
  std::free(elements);
}

TEST_F(ExpressionSlots, NumElemsCountsAsTheBuiltinDoes) {
  RunStatement("nelist := [1, 2, 3, 4]:");
  const struct {
    const char *text;
    K_INT count;
    const char *message;
  } cases[] = {
      {"\"abcde\"", 5, ""},
      {"[a, b]", 2, ""},
      {"{}", 0, ""},
      {"'nelist'", 4, ""},
      {"rtable(1..3, 1..4)", 12, ""},
      {"5", 0, "invalid input: numelems expects its 1st argument, t, to be of type indexable, but received 5"},
      {"'neunassigned'", 0,
       "invalid input: numelems expects its 1st argument, t, to be of type indexable, but received neunassigned"},
      {"rtable(1..2^32, 1..2^32, storage = sparse)", 0, "value too large for K_INT"},
  };
  for (const auto &c : cases) {
    K_INT n = -1;
    std::string message = Raised([&] { n = kv->KovraNumElems(Value(c.text)); });
    EXPECT_EQ(message, c.message) << c.text;
    if (message.empty()) EXPECT_EQ(n, c.count) << c.text;
  }
  DAG table = NewTableOrArray(0, DagOp(Value("[[1 = a, 2 = b, 3 = c]]"), 1));
  ASSERT_TRUE(IsType(table, TABLE));
  EXPECT_EQ(kv->KovraNumElems(table), 3);
}

TEST_F(ExpressionSlots, SelectionAndAssignmentInSequences) {
  DAG open = kv->KovraExpseqAlloc(3);
  kv->KovraExpseqAssign(open, 1, naminstall("p"));
  kv->KovraExpseqAssign(open, 3, nullptr);
  EXPECT_EQ(kv->KovraExpseqSelect(open, 1), naminstall("p"));
  EXPECT_EQ(kv->KovraExpseqSelect(open, 2), ImmediateInt(0));
  EXPECT_EQ(kv->KovraExpseqSelect(open, 3), EmptyExpseq);

  DAG shared = kv->ToKovraExpseq(2, naminstall("a"), naminstall("b"));
  EXPECT_EQ(kv->KovraExpseqSelect(shared, 2), naminstall("b"));
  RunStatement("seqname := (u, v, w):");
  DAG named = naminstall("seqname");
  EXPECT_EQ(kv->KovraExpseqSelect(named, 3), naminstall("w"));
  char text[] = "seqthread";
  DAG perThread = kv->ToKovraName(text, 0);
  DagOp(perThread, 1) = ImmediateInt(1);
  perThread[0] |= kNameThreadLocalBit;
  SetThreadLocalValue(perThread, kv->ToKovraExpseq(2, naminstall("p"), naminstall("q")));
  EXPECT_EQ(kv->KovraExpseqSelect(perThread, 2), naminstall("q"));
  const struct {
    DAG s;
    K_INT i;
    const char *message;
  } selections[] = {
      {shared, 0, "bad index, 0, into expression sequence"},
      {shared, 3, "bad index, 3, into expression sequence"},
      {shared, -1, "bad index, -1, into expression sequence"},
      {named, 4, "bad index, 4, into expression sequence"},
      {Value("[a, b]"), 1, "first argument must be an expression sequence"},
      {ImmediateInt(3), 1, "first argument must be an expression sequence"},
  };
  for (const auto &c : selections)
    EXPECT_EQ(Raised([&] { kv->KovraExpseqSelect(c.s, c.i); }), c.message) << Text(c.s) << " " << c.i;
  // Null is NULL, the sequence of no element.
  EXPECT_EQ(Raised([&] { kv->KovraExpseqSelect(nullptr, 1); }), "bad index, 1, into expression sequence");

  const struct {
    DAG s;
    K_INT i;
    const char *message;
  } assignments[] = {
      {shared, 1, "expression sequences from Kovra cannot be modified in-place"},
      {named, 1, "expression sequences from Kovra cannot be modified in-place"},
      {open, 0, "bad index, 0, into expression sequence"},
      {open, 4, "bad index, 4, into expression sequence"},
      {Value("f(a)"), 1, "first argument must be an expression sequence"},
  };
  for (const auto &c : assignments)
    EXPECT_EQ(Raised([&] { kv->KovraExpseqAssign(c.s, c.i, ImmediateInt(1)); }), c.message)
        << Text(c.s) << " " << c.i;
  EXPECT_EQ(Text(shared), "a, b");
}

TEST_F(ExpressionSlots, NameValueReadsTheValueOfANameOnly) {
  RunStatement("nvassigned := [1, 2]:");
  EXPECT_EQ(Text(kv->NameValue(naminstall("nvassigned"))), "[1, 2]");
  EXPECT_EQ(kv->NameValue(naminstall("nvnever")), nullptr);
  // A name whose value is the thread's own: the value word is not it.
  char text[] = "nvthread";
  DAG perThread = kv->ToKovraName(text, 0);
  DagOp(perThread, 1) = ImmediateInt(1);
  perThread[0] |= kNameThreadLocalBit;
  SetThreadLocalValue(perThread, ImmediateInt(2));
  EXPECT_EQ(kv->NameValue(perThread), ImmediateInt(2));
  DAG refusals[] = {nullptr, ImmediateInt(3), strinstall("nvassigned"), Value("[x]"), Value("f(x)")};
  for (DAG x : refusals) EXPECT_EQ(Raised([&] { kv->NameValue(x); }), "NameValue expects a NAME") << Text(x);
}

}  // namespace
