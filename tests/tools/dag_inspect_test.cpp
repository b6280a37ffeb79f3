// The structure validator against a table of hand-made nodes, each with the
// line it must write (addresses masked) and its answer; the address handle
// arithmetic; and assemble of every disassembly against the original words.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "tools/inspect.h"

namespace {

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back((char)c); }
void PrintError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }
std::string Print(DAG x) {
  std::string out;
  PrintKovra(x, PutChar, PrintError, 0, 0, nullptr, &out);
  return out;
}

std::string Lines;
void Catch(const char *line) { Lines += line; }

std::string Masked(const std::string &text) {
  return std::regex_replace(text, std::regex("0x[0-9a-f]+|\\(nil\\)"), "%p");
}

class DagInspect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallPredefinedNames(0); }
  void SetUp() override {
    Lines.clear();
    saved = SetDagProblemSink(Catch);
  }
  void TearDown() override { SetDagProblemSink(saved); }
  DagProblemSink saved = nullptr;
};

DAG Parse(const char *text) { return Simplify(ParseString(text, 1, nullptr, 0), 1, CurrentThreadState()); }
DAG Node(DagTypeId t, std::vector<Word> words) {
  DAG x = newl2(words.size() + 1, DagTypeBits(t));
  for (size_t i = 0; i < words.size(); i++) x[i + 1] = words[i];
  return x;
}
Word W(DAG x) { return (Word)x; }
Word I(int64_t v) { return (Word)ImmediateInt(v); }
DAG Seq(std::vector<Word> words) { return Node(EXPSEQ, words); }
DAG Nm(const char *text) { return naminstall(text); }

// The tables hold their nodes in std::vectors, where the collector does not
// look: collections wait until a test is over.
struct NoCollections {
  NoCollections() : saved(CollectionDisableFlag.load()) { CollectionDisableFlag.store(1); }
  ~NoCollections() { CollectionDisableFlag.store(saved); }
  int saved;
};

struct BadNode {
  const char *what;
  DAG node;
  int64_t depth;
  bool valid;
  const char *lines;  // masked
};

TEST_F(DagInspect, EveryRuleAgainstItsTableOfNodes) {
  NoCollections held;
  DAG x = Nm("x"), y = Nm("y");
  DAG binary1 = Node(BINARY, {}), binary2 = Node(BINARY, {3});
  auto procWith = [&](DAG permutation, DAG lines) {
    return Node(PROC, {W(Seq({})), W(Seq({})), W(Seq({I(0)})), W(EmptyExpseq), W(x), W(Seq({})), W(Seq({})),
                       W(Seq({})), W(permutation), W(lines)});
  };
  auto proc = [&](DAG permutation) { return procWith(permutation, Seq({})); };
  DAG entry = Node(LIST, {W(Seq({W(Parse("\"f\"")), I(1), I(2), I(3)}))});
  DAG flatEntry = Node(LIST, {I(0), I(1), I(2), I(3), I(4)});
  DAG badEntry = Node(LIST, {W(Seq({W(x), I(1), I(2), I(3)}))});
  DAG cycle = Seq({0});
  cycle[1] = (Word)Node(LIST, {W(cycle)});
  std::vector<BadNode> table = {
      {"immediate at any depth", ImmediateInt(-7), 5, true, ""},
      {"node at depth 0", Node(SUM, {W(x)}), 0, true, ""},
      {"misaligned", (DAG)(W(x) + 4), 1, false, "s=%p, address out of range or misaligned\n"},
      {"inside a node", (DAG)(W(x) + 8), 1, false, "s=%p, address out of range or misaligned\n"},
      {"even-length SUM", Node(SUM, {W(x), I(1), W(y)}), 1, false, "s=%p, LENGTH=4, invalid SUM length\n"},
      {"empty SUM", Node(SUM, {}), 1, true, ""},
      {"PROD of a name coefficient", Node(PROD, {W(x), W(y)}), 1, false,
       "s=%p, unexpected NAME component 2 of PROD\n"},
      {"RATIONAL over a NAME", Node(RATIONAL, {I(1), W(x)}), 1, false, "s=%p, ID(s[2])=NAME, invalid RATIONAL\n"},
      {"RATIONAL length", Node(RATIONAL, {I(1)}), 1, false, "s=%p, LENGTH=2, invalid RATIONAL length\n"},
      {"EXPSEQ with nulls", Seq({0, W(x), 0}), 1, true, ""},
      {"EXPSEQ of a bad node", Seq({W(x) + 4}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of EXPSEQ\n"},
      {"STOP of length 2", Node(STOP, {I(1)}), 1, false, "s=%p, LENGTH=2, invalid STOP length\n"},
      {"BREAK 3 > 1 warns", Node(BREAK, {I(3), I(1)}), 1, true, "s=%p, invalid BREAK qualifier state: 3 > 1\n"},
      {"BREAK qualifier 1", Node(NEXT, {W(x), I(1)}), 1, false, "s=%p, invalid NEXT qualifier 1: NAME\n"},
      {"ZPPOLY last coefficient 0", Node(ZPPOLY, {W(x), I(7), 1, 0}), 1, false, ""},
      {"ZPPOLY", Node(ZPPOLY, {W(x), I(7), 1, 6}), 1, true, ""},
      {"ZPPOLY coefficient beyond p", Node(ZPPOLY, {W(x), I(7), 1, 7}), 1, false, ""},
      {"SDPOLY large power", Node(SDPOLY, {W(x), I(1), I(1), I(3), 2000000000}), 1, true,
       "s=%p, s[5]=2000000000, unbelievably large SDPOLY power\n"},
      {"SDPOLY negative power", Node(SDPOLY, {W(x), I(1), I(1), I(3), (Word)-1}), 1, false, "%p[5]=-1\n"},
      {"SDPOLY length", Node(SDPOLY, {W(x), I(1), I(1), I(3)}), 1, false, "s=%p, LENGTH=5, invalid SDPOLY length\n"},
      {"PARAM -12", Node(PARAM, {(Word)-12}), 1, true, ""},
      {"PARAM -13", Node(PARAM, {(Word)-13}), 1, false, "s=%p, s[1]=-13, invalid PARAM number\n"},
      {"LEXICAL 0", Node(LEXICAL, {0}), 1, false, "s=%p, s[1]=0, invalid LEXICAL number\n"},
      {"LOCAL 0", Node(LOCAL, {0}), 1, false, "s=%p, s[1]=0, invalid LOCAL number\n"},
      {"PROC permutation of length 1", proc(binary1), 1, false,
       "s=%p, s[9]=%p invalid PROC evaluation order permutation\n"},
      {"PROC permutation of length 2", proc(binary2), 1, true, ""},
      {"PROC line information", procWith(binary2, Seq({W(entry), W(EmptyExpseq), W(flatEntry)})), 1, true, ""},
      {"PROC line entry of a name", procWith(binary2, Seq({W(entry), W(badEntry)})), 1, false,
       "s=%p, s[10][2]=%p invalid PROC lineinfo entry\n"},
      {"PROC line information not a sequence", procWith(binary2, x), 1, false,
       "s=%p, s[10]=%p invalid PROC lineinfo sequence\n"},
      {"SDPOLY of two variables", Node(SDPOLY, {W(Seq({W(x), W(y)})), I(1), I(1), I(3), 1, 2}), 1, true, ""},
      {"SDPOLY of two variables, short term", Node(SDPOLY, {W(Seq({W(x), W(y)})), I(1), I(1), I(3), 1}), 1, false,
       "s=%p, LENGTH=6, invalid SDPOLY length\n"},
      {"MODULE of a non-MODDEF", Node(MODULE, {W(Seq({})), W(x), W(Seq({}))}), 1, false,
       "s=%p, unexpected NAME moddef of MODULE\n"},
      {"MODULE exports", Node(MODULE, {W(x), W(x), W(Seq({}))}), 1, false,
       "s=%p, unexpected NAME exports of MODULE\n"},
      {"PROC length", Node(PROC, {W(Seq({}))}), 1, false, "s=%p, LENGTH=2, invalid PROC length\n"},
      {"FUNCTION without sequence", Node(FUNCTION, {W(x), W(y)}), 1, false,
       "s=%p, unexpected NAME argument to FUNCTION x\n"},
      {"FUNCTION length", Node(FUNCTION, {W(x)}), 1, false, "s=%p, LENGTH=2, invalid FUNCTION length\n"},
      {"LIST length", Node(LIST, {W(Seq({})), 0, 0}), 1, false, "s=%p, LENGTH=4, invalid LIST length\n"},
      {"simplified LIST body", (DAG)[&] {
         DAG l = Node(LIST, {W(x)});
         l[0] |= kSimplifiedBit;
         return l;
       }(), 1, false, "s=%p, unexpected NAME body of LIST\n"},
      {"MEMBER of a non-name", Node(MEMBER, {W(x), I(1)}), 1, false, "s=%p, unexpected INTPOS member of MEMBER\n"},
      {"TABLEREF length", Node(TABLEREF, {W(x)}), 1, false, "s=%p, LENGTH=2, invalid TABLEREF length\n"},
      {"FLOAT of a name", Node(FLOAT, {W(x), I(1), W(EmptyExpseq)}), 1, false, "s=%p, ID(s[1])=NAME, invalid FLOAT\n"},
      {"FLOAT exponent infinity", Node(FLOAT, {I(1), W(Nm("infinity")), W(EmptyExpseq)}), 1, true, ""},
      {"FLOAT length", Node(FLOAT, {I(1), I(1)}), 1, false, "s=%p, LENGTH=3, invalid FLOAT length\n"},
      {"HFLOAT length", Node(HFLOAT, {0, 0}), 1, false, "s=%p, LENGTH=3, invalid HFLOAT length\n"},
      {"COMPLEX of a simplified list", Node(COMPLEX, {W(Parse("[1]"))}), 1, false,
       "s=%p, ID(s[1])=LIST, invalid COMPLEX\n"},
      {"COMPLEX mismatch", Node(COMPLEX, {W(Parse("1.5")), W(Parse("1/2"))}), 1, false,
       "s=%p, COMPLEX type mismatch: ID(s[1])=FLOAT, ID(s[2])=RATIONAL\n"},
      {"STRING length", Node(STRING, {0, 0, 0x6867666564636261ull, 0}), 1, true, ""},
      {"STRING without NUL", Node(STRING, {0, 0, 0x6867666564636261ull}), 1, false,
       "s=%p, LENGTH=4, invalid STRING length\n"},
      {"FOR length", Node(FOR, {0, 0, 0}), 1, false, "s=%p, LENGTH=4, invalid FOR length\n"},
      {"ASSIGN to a number", (DAG)[&] {
         DAG a = Node(ASSIGN, {I(1), W(x)});
         a[0] |= kSimplifiedBit;
         return a;
       }(), 1, false, "s=%p, unexpected INTPOS lhs of ASSIGN\n"},
      {"TRY catch string", Node(TRY, {W(x), W(y), W(x)}), 1, false, "s=%p, s[2]=%p, unexpected NAME catch string\n"},
      {"USE length", Node(USE, {W(Seq({}))}), 1, false, "s=%p, LENGTH=2, invalid USE length\n"},
      {"SERIES length", Node(SERIES, {W(x), W(y)}), 1, false, "s=%p, LENGTH=3, invalid SERIES length\n"},
      {"POLY monomial", Node(POLY, {W(Seq({W(x), W(y)})), 3, I(1)}), 1, false, "s=%p, invalid monomial 2 in POLY\n"},
      {"POLY", Node(POLY, {W(Seq({W(x), W(y)})), (Word(2) << 42) | 1 | (Word(1) << 21), I(1)}), 1, true, ""},
      {"TABLE length", Node(TABLE, {0}), 1, false, "s=%p, LENGTH=2, invalid TABLE length\n"},
      {"MODDEF length", Node(MODDEF, {0}), 1, false, "s=%p, LENGTH=2, invalid MODDEF length\n"},
      {"cycle in ring mode", cycle, -20000, false, "s=%p, recursive dag\ns=%p, invalid LIST operand\n"
                                                   "s=%p, invalid component 1 of EXPSEQ\n"},
      {"deep chain in ring mode", Parse("[[[[[[1]]]]]]"), -20000, true, ""},
  };
  for (const BadNode &c : table) {
    Lines.clear();
    EXPECT_EQ(CheckDagStructure(c.node, c.depth), c.valid) << c.what;
    EXPECT_EQ(Masked(Lines), c.lines) << c.what;
  }
}

TEST_F(DagInspect, HandlesAreTheWordPlusTheOffsetAndOneSharedNode) {
  DAG x = Nm("x");
  DAG h = RegisterAddressHandle(x);
  DAG expected = Simplify(AddIntegers(Newint((int64_t)W(x)), Parse(kAddressHandleOffsetText)), 1,
                          CurrentThreadState());
  EXPECT_EQ(h, expected);
  EXPECT_EQ(RegisterAddressHandle(x), h);
  EXPECT_TRUE(IsAddressHandle(h));
  EXPECT_FALSE(IsAddressHandle(Parse("12345")));
  EXPECT_EQ(ResolveRegisteredWord(h), x);
  EXPECT_EQ(RegisterAddressHandle(nullptr), ImmediateInt(0));
  // The extremes: the most negative and the most positive word.
  EXPECT_EQ(Print(RegisterAddressHandle((DAG)(Word(1) << 63))), "27670116110564327420");
  EXPECT_EQ(Print(RegisterAddressHandle((DAG)~(Word(1) << 63))), "46116860184273879035");
}

Word WordOf(DAG handle) { return (Word)ResolveRegisteredWord(handle); }

TEST_F(DagInspect, AssembleOfEachDisassemblyRebuildsItsWords) {
  NoCollections held;
  const char *texts[] = {"proc(x) local y; y := x; y end proc", "x + 2*y",      "x^3*y",   "[1, x, 3]", "{a, b}", "f(x, y)", "2^100", "-2^70",
                         "3.25",         "x = y",   "a[1]",      "a..b",   "x < y",  "a and b",
                         "\"some text of more than eight bytes\"", "2/3", "1.5 + 2.5*I"};
  DAG head = Nm("disassemble"), assembleHead = Nm("assemble");
  DAG x = Nm("x"), y = Nm("y");
  // Nodes with raw words among their expressions, made by hand.
  std::vector<DAG> objects = {
      Node(SERIES, {W(x), I(1), 0, I(2), 1, I(5), 3}),
      Node(POLY, {W(Seq({W(x), W(y)})), (Word(3) << 42) | 1 | (Word(2) << 21), I(4), (Word(1) << 42) | 1, I(5)}),
      Node(ZPPOLY, {W(x), I(7), 1, 6}),
      Node(HFLOAT, {0x3ff8000000000000ull}),
      Node(LOCAL, {3}),
      Node(PARAM, {(Word)-2}),
      Node(LEXICAL, {(Word)-1}),
      Node(BINARY, {5, 6}),
  };
  for (const char *text : texts) objects.push_back(eval(Parse(text), nullptr, CurrentThreadState()));
  for (DAG object : objects) {
    std::string text = Print(object);
    DAG handle = RegisterAddressHandle(object);
    DAG parts = nullptr, rebuilt = nullptr;
    ASSERT_EQ(RunTrapped([&] { parts = DisassembleBuiltin(Seq({W(handle)}), head); }), 0)
        << text << ": " << LastErrorMessage(CurrentThreadState()) << " " << Masked(Lines);
    ASSERT_EQ(RunTrapped([&] { rebuilt = AssembleBuiltin(parts, assembleHead); }), 0)
        << text << ": " << LastErrorMessage(CurrentThreadState()) << " " << Masked(Lines) << Print(parts);
    DAG copy = (DAG)WordOf(rebuilt);
    ASSERT_TRUE(IsNode(object)) << text;
    ASSERT_TRUE(IsNode(copy)) << text;
    EXPECT_EQ(HeaderType(copy[0]), HeaderType(object[0])) << text;
    ASSERT_EQ(DagLength(copy), DagLength(object)) << text;
    for (Word i = 1; i < DagLength(object); i++) {
      DagTypeId t = HeaderType(object[0]);
      if (t == FLOAT && i == 3) continue;                  // the cached word
      if ((t == INTPOS || t == INTNEG) && i == 2) continue;  // the limb pointer
      if (t == PROC && i == 3) continue;                     // options rebuilt from their text
      EXPECT_EQ(copy[i], object[i]) << text << " word " << i;
    }
  }
}

TEST_F(DagInspect, AProcOfNineFieldsGetsEmptyLineInformation) {
  DAG p = eval(Parse("proc(x) x end proc"), nullptr, CurrentThreadState());
  DAG parts = DisassembleBuiltin(Seq({W(RegisterAddressHandle(p))}), Nm("disassemble"));
  DAG fields = newl2(11, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= 10; i++) DagOp(fields, i) = DagOp(parts, i);
  DAG handle = nullptr;
  ASSERT_EQ(RunTrapped([&] { handle = AssembleBuiltin(fields, Nm("assemble")); }), 0)
      << LastErrorMessage(CurrentThreadState()) << Masked(Lines) << Print(parts);
  DAG copy = (DAG)WordOf(handle);
  ASSERT_EQ(DagLength(copy), 11u);
  EXPECT_EQ(DagOp(copy, 10), EmptyExpseq);
  EXPECT_EQ(DagOp(copy, 9), DagOp(p, 9));
  // Eight fields: the permutation is made from the parameter count.
  DagOp(fields, 10) = nullptr;
  SetDagLength(fields, 10);
  copy = (DAG)WordOf(AssembleBuiltin(fields, Nm("assemble")));
  ASSERT_TRUE(IsType(DagOp(copy, 9), BINARY));
  EXPECT_EQ(DagOp(copy, 9)[1], 1u);
}

TEST_F(DagInspect, TheHighestTagIsAHashTable) {
  DAG h = AssembleBuiltin(Seq({I(HASHTAB), I(0)}), Nm("assemble"));
  EXPECT_TRUE(IsType((DAG)WordOf(h), HASHTAB));
  int code = RunTrapped([&] { AssembleBuiltin(Seq({I(GARBAGE)}), Nm("assemble")); });
  ASSERT_NE(code, 0);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "invalid ID field in assemble");
}

TEST_F(DagInspect, AssembleNeverTakesARawWordForANode) {
  NoCollections held;
  DAG head = Nm("assemble");
  DAG x = Nm("x");
  std::vector<std::pair<DAG, const char *>> cases = {
      {Seq({I(SUM), I(W(x) + 8), I(1)}), "object at address is invalid"},
      {Seq({I(SUM), I(8), I(1)}), "object at address is invalid"},
      {Seq({I(STRING), I(0), I(0), I(W(x))}), "assembled object is invalid"},
      {Seq({I(PROC), I(1), I(1), I(1), I(1), I(1), I(1), I(1), I(1)}), "assembled object is invalid"},
      {Seq({I(SUM), W(RegisterAddressHandle(x)), I(1), W(RegisterAddressHandle(x))}), "assembled object is invalid"},
      {Seq({I(SUM), W(x), I(1)}), "integer expected, but got x"},
  };
  for (auto &c : cases) {
    int code = RunTrapped([&] { AssembleBuiltin(c.first, head); });
    ASSERT_NE(code, 0) << c.second;
    EXPECT_EQ(std::string(LastErrorMessage(CurrentThreadState())), c.second);
  }
}

}  // namespace
