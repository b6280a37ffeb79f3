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
#include "store/heap.h"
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

DAG Flagged(DAG node, Word bits) {
  node[0] |= bits;
  return node;
}
constexpr Word kDyn = Word(1) << 42, kCache = Word(2) << 42, kKind3 = Word(3) << 42;

void ExpectTable(const std::vector<BadNode> &table) {
  for (const BadNode &c : table) {
    Lines.clear();
    EXPECT_EQ(CheckDagStructure(c.node, c.depth), c.valid) << c.what;
    EXPECT_EQ(Masked(Lines), c.lines) << c.what;
  }
}

TEST_F(DagInspect, TablesAndPolynomialsAgainstTheirRules) {
  NoCollections held;
  DAG x = Nm("x"), y = Nm("y");
  Word bad = W(x) + 4;  // no node starts there
  auto hashtab = [&](Word bits, std::vector<Word> words) { return Flagged(Node(HASHTAB, words), bits); };
  auto bucket = [&](std::vector<Word> words) { return Node(HASH, words); };
  auto dynBucket = [&](Word bits, std::vector<Word> pairs) {
    std::vector<Word> words = {I(0), I(0)};
    words.insert(words.end(), pairs.begin(), pairs.end());
    return Flagged(Node(HASH, words), kDyn | bits);
  };
  auto dyn = [&](Word bits, std::vector<Word> directory) {
    return hashtab(kDyn | bits, {I(directory.size() == 1 ? 0 : 1), I(0), W(Seq(directory))});
  };
  auto cacheRow = [&](std::vector<Word> row) {
    row.resize(10, 0);
    std::vector<Word> words = row;
    return hashtab(kCache, words);
  };
  DAG wrongSub = hashtab(kDyn, {I(0), I(0)});
  std::vector<BadNode> table = {
      {"classic bucket", hashtab(0, {W(bucket({W(x), I(1), 0, 0})), 0}), 1, true, ""},
      {"classic bucket, bad key", hashtab(0, {0, W(bucket({bad, I(1), 0}))}), 1, false,
       "s=%p, address out of range or misaligned\ns[2]=%p, invalid HASH key\ns=%p, invalid HASH chain\n"},
      {"classic bucket, bad value", hashtab(0, {W(bucket({W(x), bad, 0}))}), 1, false,
       "s=%p, address out of range or misaligned\ns[i]=%p, invalid HASH value\ns=%p, invalid HASH chain\n"},
      {"classic bucket, pairs end at a zero key", hashtab(0, {W(bucket({W(x), I(1), 0, bad}))}), 1, true, ""},
      {"classic bucket not a HASH", hashtab(0, {W(x)}), 1, false, "s=%p, invalid HASH chain\n"},
      {"raw keys are not examined", hashtab(kRawKeysBit, {W(bucket({bad, I(1), 0}))}), 1, true, ""},
      {"raw-key bucket validated whole", hashtab(kRawKeysBit, {W(bucket({bad, bad, 0}))}), 2, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid HASH value\ns=%p, invalid HASH chain\n"},
      {"classic bucket at depth 2", hashtab(0, {W(bucket({W(Node(SUM, {W(x)})), I(1), 0}))}), 2, false,
       "s=%p, LENGTH=2, invalid SUM length\ns[1]=%p, invalid HASH key\ns=%p, invalid HASH chain\n"},
      {"DynHash", dyn(0, {W(dynBucket(0, {W(x), I(1), 0}))}), 1, true, ""},
      {"DynHash of two buckets", dyn(0, {W(dynBucket(0, {})), W(dynBucket(0, {}))}), 1, true, ""},
      {"DynHash length", hashtab(kDyn, {I(0), I(0), W(Seq({W(dynBucket(0, {}))})), 0}), 1, false, ""},
      {"DynHash depth beyond 31", hashtab(kDyn, {I(32), I(0), W(Seq({W(dynBucket(0, {}))}))}), 1, false, ""},
      {"DynHash depth not immediate", hashtab(kDyn, {W(x), I(0), W(Seq({W(dynBucket(0, {}))}))}), 1, false, ""},
      {"DynHash word 2 not immediate", hashtab(kDyn, {I(0), W(x), W(Seq({W(dynBucket(0, {}))}))}), 1, false, ""},
      {"DynHash directory length", hashtab(kDyn, {I(0), I(0), W(Seq({0, 0}))}), 1, false, ""},
      {"DynHash directory not a sequence", hashtab(kDyn, {I(0), I(0), W(x)}), 1, false, ""},
      {"DynHash immediate element", dyn(0, {I(1)}), 1, false, "e[1]=%p, invalid HASHTAB element\n"},
      {"DynHash element of another kind", dyn(0, {W(dynBucket(0, {})), W(x)}), 1, false,
       "e[2]=%p, invalid HASHTAB element\n"},
      {"DynHash bucket, bad key", dyn(0, {W(dynBucket(0, {bad, I(1), 0}))}), 1, false,
       "s=%p, address out of range or misaligned\ne[1][3]=%p, invalid HASH key\ne[1]=%p, invalid HASH chain\n"},
      {"DynHash bucket, bad value", dyn(0, {W(dynBucket(0, {W(x), bad, 0}))}), 1, false,
       "s=%p, address out of range or misaligned\ne[1][3]=%p, invalid HASH value\ne[1]=%p, invalid HASH chain\n"},
      {"DynHash bucket, pairs end at a zero key", dyn(0, {W(dynBucket(0, {0, bad}))}), 1, true, ""},
      {"DynHash raw-key bucket", dyn(kRawKeysBit, {W(dynBucket(kRawKeysBit, {bad, I(1), 0}))}), 2, true, ""},
      {"DynHash raw-key bucket, bad value", dyn(kRawKeysBit, {W(dynBucket(kRawKeysBit, {bad, bad, 0}))}), 2, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid HASH value\ns=%p, invalid HASH chain\n"},
      {"DynHash raw-key bucket header", dyn(kRawKeysBit, {W(Flagged(Node(HASH, {W(x), I(0)}), kDyn))}), 2, false,
       "s=%p, invalid HASH chain\n"},
      {"DynHash bad sub-directory warns", dyn(0, {W(dynBucket(0, {})), W(wrongSub)}), 2, true,
       "e[2]=%p, invalid sub-HASHTAB\n"},
      {"DynHash sub-directory at depth 1", dyn(0, {W(dynBucket(0, {})), W(wrongSub)}), 1, true, ""},
      {"Cache", cacheRow({W(x), I(1), W(y), I(2), 0, 0, 0, 0, 0, W(bucket({W(x), I(1), 0}))}), 1, true, ""},
      {"Cache value", cacheRow({W(x), I(1), W(y), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns[i]=%p, invalid HASH (CACHE) value\n"},
      {"Cache pairs end at a zero key", cacheRow({0, bad}), 1, true, ""},
      {"Cache fourth pair", cacheRow({1, I(1), 1, I(1), 1, I(1), 1, bad}), 1, false,
       "s=%p, address out of range or misaligned\ns[i]=%p, invalid HASH (CACHE) value\n"},
      {"Cache stop word", cacheRow({1, I(1), 1, I(1), 1, I(1), 1, I(1), bad}), 1, true, ""},
      {"Cache permanent bucket", cacheRow({0, 0, 0, 0, 0, 0, 0, 0, 0, bad}), 1, false,
       "s=%p, address out of range or misaligned\ns[i]=%p, invalid HASH (CACHE) chain\n"},
      {"second Cache row", hashtab(kCache, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, W(x), bad, 0, 0, 0, 0, 0, 0, 0, 0}), 1,
       false, "s=%p, address out of range or misaligned\ns[i]=%p, invalid HASH (CACHE) value\n"},
      {"kind 3 has no rule", hashtab(kKind3, {bad, bad}), 1, true, ""},
      {"HASH", bucket({W(x), I(1), W(y), bad, 0}), 1, false, "s=%p, address out of range or misaligned\n"
                                                             "s=%p, invalid HASH value\n"},
      {"HASH ends at a zero key", bucket({W(x), I(1), 0, bad}), 1, true, ""},
      {"DynHash HASH", dynBucket(0, {W(x), I(1)}), 1, true, ""},
      {"DynHash HASH word 1", Flagged(Node(HASH, {W(x), I(0)}), kDyn), 1, false, ""},
      {"DynHash HASH count", Flagged(Node(HASH, {I(0), I(3)}), kDyn), 1, false, ""},
      {"DynHash HASH count within", Flagged(Node(HASH, {I(0), I(2)}), kDyn), 1, true, ""},
      {"DynHash HASH count null", Flagged(Node(HASH, {I(0), 0}), kDyn), 1, false, ""},
      {"DynHash HASH count negative", Flagged(Node(HASH, {I(0), I(-1)}), kDyn), 1, false, ""},
      {"DynHash HASH pairs from word 3", Flagged(Node(HASH, {I(0), I(0), W(x), bad}), kDyn), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid HASH value\n"},
      // A negative modulus is word-size: no raw coefficient lies below it.
      {"ZPPOLY of a negative modulus", Node(ZPPOLY, {W(x), I(-6), I(1)}), 1, false, ""},
      {"ZPPOLY of the largest word-size modulus", Node(ZPPOLY, {W(x), I(3037000453), 3037000452}), 1, true, ""},
      {"ZPPOLY above the word-size moduli", Node(ZPPOLY, {W(x), I(3037000454), I(3)}), 1, true, ""},
      {"ZPPOLY negative raw coefficient", Node(ZPPOLY, {W(x), I(7), (Word)-1, 1}), 1, false, ""},
      {"ZPPOLY without coefficients", Node(ZPPOLY, {W(x), I(7)}), 1, false, ""},
      {"ZPPOLY modulus not an integer", Node(ZPPOLY, {W(x), W(y), 1}), 1, false, ""},
      {"ZPPOLY variable not live", Node(ZPPOLY, {bad, I(7), 1}), 1, false, ""},
      {"ZPPOLY large modulus", Node(ZPPOLY, {W(x), W(Parse("2^70")), I(3), W(Parse("2^69"))}), 1, true, ""},
      {"ZPPOLY large modulus, last 0", Node(ZPPOLY, {W(x), W(Parse("2^70")), I(3), I(0)}), 1, false, ""},
      {"ZPPOLY large modulus, negative", Node(ZPPOLY, {W(x), W(Parse("2^70")), I(-3), I(1)}), 1, false, ""},
      {"ZPPOLY large modulus, too large", Node(ZPPOLY, {W(x), W(Parse("2^70")), W(Parse("2^70")), I(1)}), 1, false,
       ""},
      {"ZPPOLY large modulus, raw word", Node(ZPPOLY, {W(x), W(Parse("2^70")), 6, I(1)}), 1, false, ""},
      {"ZPPOLY of two variables", Node(ZPPOLY, {W(Seq({W(x), W(y)})), I(7), W(Node(ZPPOLY, {W(y), I(7), 1, 6}))}), 1,
       true, ""},
      {"ZPPOLY of two variables, wrong variable",
       Node(ZPPOLY, {W(Seq({W(x), W(y)})), I(7), W(Node(ZPPOLY, {W(x), I(7), 1, 6}))}), 1, false, ""},
      {"ZPPOLY of two variables, wrong modulus",
       Node(ZPPOLY, {W(Seq({W(x), W(y)})), I(7), W(Node(ZPPOLY, {W(y), I(5), 1, 4}))}), 1, false, ""},
      {"ZPPOLY of two variables, immediate coefficient", Node(ZPPOLY, {W(Seq({W(x), W(y)})), I(7), I(1)}), 1, false,
       ""},
  };
  ExpectTable(table);
}

TEST_F(DagInspect, RoutinesAndModulesAgainstTheirRules) {
  NoCollections held;
  DAG x = Nm("x"), y = Nm("y"), here = Nm("_thismoduledefinition");
  Word bad = W(x) + 4;
  DAG str = Parse("\"s\"");
  DAG entry = Node(LIST, {W(Seq({W(str), I(1), I(2), I(3)}))});
  DAG badEntry = Node(LIST, {W(Seq({W(x), I(1), I(2), I(3)}))});
  DAG binary2 = Node(BINARY, {3});
  auto with = [](std::vector<Word> words, std::vector<std::pair<size_t, Word>> changes) {
    for (auto &c : changes) {
      if (c.first > words.size()) words.resize(c.first, (Word)ImmediateInt(0));
      words[c.first - 1] = c.second;
    }
    return words;
  };
  std::vector<Word> procWords = {W(Seq({})), W(Seq({})), W(Seq({I(0)})), W(EmptyExpseq), W(x),
                                 W(Seq({})), W(Seq({})), W(Seq({})),      W(binary2),      W(Seq({}))};
  auto proc = [&](std::vector<std::pair<size_t, Word>> changes, Word bits = 0) {
    return Flagged(Node(PROC, with(procWords, changes)), bits);
  };
  std::vector<Word> moddefWords = {W(Seq({})), W(Seq({})), W(Seq({})), W(Seq({})), W(x),
                                   W(Seq({})), W(Seq({})), W(Seq({})), W(EmptyExpseq)};
  auto moddef = [&](std::vector<std::pair<size_t, Word>> changes, Word bits = 0) {
    return Flagged(Node(MODDEF, with(moddefWords, changes)), bits);
  };
  DAG definition = moddef({});
  auto module = [&](Word exports, Word def, Word locals, Word bits = 0) {
    return Flagged(Node(MODULE, {exports, def, locals}), bits);
  };
  DAG assignToNumber = Node(ASSIGN, {I(1), I(2)});
  DAG procOption = Node(PROC, procWords);
  // A line-information sequence cut short: the word after its end is no
  // entry, and is never read.
  DAG shortLines = Seq({W(entry), W(x)});
  SetDagLength(shortLines, 2);
  DAG call = Node(FUNCTION, {W(x), W(Seq({}))});
  std::vector<BadNode> table = {
      {"PROC", proc({}), 1, true, ""},
      {"PROC of length 12", proc({{11, I(0)}}), 1, true, ""},
      {"PROC component", proc({{5, bad}}), 1, false, "s=%p, address out of range or misaligned\n"
                                                     "s=%p, invalid component 5 of PROC\n"},
      {"PROC lexical element", proc({{8, W(Seq({W(x), bad}))}}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 8,2 of PROC\n"},
      {"PROC lexical name _thismoduledefinition", proc({{8, W(Seq({W(x), W(y), W(here), W(y)}))}}), 1, false,
       "s=%p, invalid component 8,3 of PROC\n"},
      {"PROC lexical value _thismoduledefinition", proc({{8, W(Seq({W(here), W(here)}))}}), 1, true, ""},
      {"PROC lexicals not a sequence", proc({{8, W(x)}}), 1, false, "s=%p, s[8]=%p invalid PROC lexical sequence\n"},
      {"PROC parameters", proc({{1, W(x)}}), 1, false, "s=%p, s[1]=%p invalid PROC parameter sequence\n"},
      {"PROC parameter", proc({{1, W(Seq({W(x), I(1)}))}}, kSimplifiedBit), 1, false,
       "s=%p, s[1][2]=%p invalid PROC parameter\n"},
      {"unsimplified PROC parameter", proc({{1, W(Seq({I(1)}))}}), 1, true, ""},
      {"PROC local", proc({{2, W(Seq({W(x), W(assignToNumber)}))}}), 1, false, "s=%p, t[2]=%p invalid PROC local\n"},
      {"PROC local assigned", proc({{2, W(Seq({W(Node(ASSIGN, {W(x), I(1)}))}))}}), 1, true, ""},
      {"PROC locals in a LIST", proc({{2, W(Node(LIST, {W(Seq({W(x)}))}))}}), 1, true, ""},
      {"simplified PROC locals in a LIST", proc({{2, W(Node(LIST, {W(Seq({W(x)}))}))}}, kSimplifiedBit), 1, false,
       "s=%p, s[2]=%p invalid PROC local sequence\n"},
      {"PROC options", proc({{3, W(x)}}), 1, false, "s=%p, s[3]=%p invalid PROC option sequence\n"},
      {"simplified PROC without option bits", proc({{3, W(Seq({}))}}, kSimplifiedBit), 1, false,
       "s=%p, s[3]=%p invalid element 1, bit vector of PROC option sequence\n"},
      {"simplified PROC option bits of a name", proc({{3, W(Seq({W(x)}))}}, kSimplifiedBit), 1, false,
       "s=%p, s[3]=%p invalid element 1, bit vector of PROC option sequence\n"},
      {"PROC option kinds",
       proc({{3, W(Seq({I(0), W(x), W(str), W(Node(EQUATION, {W(str), W(Parse("2^70"))})), W(call)}))}}), 1, true, ""},
      {"PROC option equations of a procedure and a list",
       proc({{3, W(Seq({I(0), W(Node(EQUATION, {W(x), W(procOption)})), W(Node(EQUATION, {W(x), W(Node(LIST, {W(Seq({}))}))}))}))}}),
       1, true, ""},
      {"PROC option of a number", proc({{3, W(Seq({I(0), W(x), I(1)}))}}), 1, false,
       "s=%p, s[3][3]=%p invalid PROC option\n"},
      {"PROC option equation of a sequence", proc({{3, W(Seq({I(0), W(Node(EQUATION, {W(x), W(Seq({}))}))}))}}), 1,
       false, "s=%p, s[3][2]=%p invalid PROC option\n"},
      {"PROC option equation of a number", proc({{3, W(Seq({I(0), W(Node(EQUATION, {I(1), I(1)}))}))}}), 1, false,
       "s=%p, s[3][2]=%p invalid PROC option\n"},
      {"PROC option call of a number", proc({{3, W(Seq({I(0), W(Node(FUNCTION, {I(1), W(Seq({}))}))}))}}), 1, false,
       "s=%p, s[3][2]=%p invalid PROC option\n"},
      // Word 4 counts only as the remember table GetRememberTable finds there.
      {"PROC remember word of a name", proc({{4, W(x)}}), 1, true, ""},
      {"PROC description", proc({{6, W(Seq({W(str), I(1)}))}}), 1, false,
       "s=%p, s[6][2]=%p invalid PROC description\n"},
      {"PROC descriptions", proc({{6, W(x)}}), 1, false, "s=%p, s[6]=%p invalid PROC description sequence\n"},
      {"PROC globals", proc({{7, W(x)}}), 1, false, "s=%p, s[7]=%p invalid PROC global sequence\n"},
      {"PROC global kinds", proc({{7, W(Seq({W(x), W(Node(ASSIGN, {I(1), I(1)})), W(call)}))}}), 1, true, ""},
      {"PROC global of a number", proc({{7, W(Seq({W(x), I(1)}))}}), 1, false, "s=%p, s[7][2]=%p invalid PROC global\n"},
      {"PROC global of a list", proc({{7, W(Node(LIST, {W(Seq({}))}))}}), 1, false,
       "s=%p, s[7]=%p invalid PROC global sequence\n"},
      {"PROC global of a list in a sequence", proc({{7, W(Seq({W(Node(LIST, {W(Seq({}))}))}))}}), 1, false,
       "s=%p, s[7][1]=%p invalid PROC global\n"},
      {"PROC permutation sequence", proc({{9, W(Seq({I(1)}))}}), 1, true, ""},
      {"PROC empty permutation sequence", proc({{9, W(EmptyExpseq)}}), 1, false,
       "s=%p, s[9]=%p invalid PROC evaluation order permutation\n"},
      {"PROC line information", proc({{10, W(Seq({W(entry)}))}}), 1, true, ""},
      {"MODDEF", definition, 1, true, ""},
      {"MODDEF of length 13", moddef({{12, I(0)}}), 1, true, ""},
      {"MODDEF of length 11", moddef({{10, I(0)}}), 1, false, "s=%p, LENGTH=11, invalid MODDEF length\n"},
      {"MODDEF component", moddef({{5, bad}}), 1, false, "s=%p, address out of range or misaligned\n"
                                                         "s=%p, invalid component 5 of MODDEFs\n"},
      {"MODDEF lexical element", moddef({{8, W(Seq({bad}))}}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 8,1 of MODDEF\n"},
      {"MODDEF lexical name _thismoduledefinition", moddef({{8, W(Seq({W(x), W(y), W(here), W(y)}))}}), 1, false,
       "s=%p, invalid component 8,3 of MODDEF\n"},
      {"MODDEF lexicals", moddef({{8, W(x)}}), 1, false, "s=%p, s[8]=%p invalid MODDEF lexical sequence\n"},
      {"MODDEF parameters", moddef({{1, W(x)}}), 1, false, "s=%p, s[1]=%p invalid MODDEF parameter sequence\n"},
      {"MODDEF locals", moddef({{2, W(x)}}), 1, false, "s=%p, s[2]=%p invalid MODDEF local sequence\n"},
      {"MODDEF local", moddef({{2, W(Seq({W(x), I(1)}))}}), 1, false, "s=%p, t[2]=%p invalid MODDEF local\n"},
      {"MODDEF local kinds", moddef({{2, W(Seq({W(x), W(Node(DCOLON, {W(x), W(y)})), W(assignToNumber)}))}}), 1, true,
       ""},
      {"MODDEF locals in a LIST", moddef({{2, W(Node(LIST, {W(Seq({W(x)}))}))}}), 1, true, ""},
      {"MODDEF options", moddef({{3, W(x)}}), 1, false, "s=%p, s[3]=%p invalid MODDEF option sequence\n"},
      {"MODDEF option kinds", moddef({{3, W(Seq({W(x), W(Node(EQUATION, {W(x), I(1)})), W(call)}))}}), 1, true, ""},
      {"MODDEF option of a number", moddef({{3, W(Seq({I(1)}))}}), 1, false, "s=%p, s[3][1]=%p invalid MODDEF option\n"},
      {"MODDEF option of a string", moddef({{3, W(Seq({W(x), W(str)}))}}), 1, false,
       "s=%p, s[3][2]=%p invalid MODDEF option\n"},
      {"MODDEF option equation of a string", moddef({{3, W(Seq({W(Node(EQUATION, {W(str), I(1)}))}))}}), 1, false,
       "s=%p, s[3][1]=%p invalid MODDEF option\n"},
      {"MODDEF option call of a number", moddef({{3, W(Seq({W(Node(FUNCTION, {I(1), W(Seq({}))}))}))}}), 1, false,
       "s=%p, s[3][1]=%p invalid MODDEF option\n"},
      {"MODDEF exports", moddef({{4, W(x)}}), 1, false, "s=%p, s[4]=%p invalid MODDEF export sequence\n"},
      {"MODDEF export kinds", moddef({{4, W(Seq({W(x), W(Node(DCOLON, {W(x), W(y)})), W(assignToNumber)}))}}), 1, true,
       ""},
      {"MODDEF export of a number", moddef({{4, W(Seq({W(x), I(1)}))}}), 1, false,
       "s=%p, s[4][2]=%p invalid MODDEF export\n"},
      {"MODDEF descriptions", moddef({{6, W(x)}}), 1, false, "s=%p, s[6]=%p invalid MODDEF description sequence\n"},
      {"MODDEF description kinds", moddef({{6, W(Seq({W(str), W(x), W(badEntry)}))}}), 1, true, ""},
      {"MODDEF description of a number", moddef({{6, W(Seq({W(str), I(1)}))}}), 1, false,
       "s=%p, s[6][2]=%p invalid MODDEF description\n"},
      {"MODDEF line information", moddef({{6, W(Seq({W(entry), W(entry)}))}}), 1, true, ""},
      {"MODDEF line information ends with its sequence", moddef({{6, W(shortLines)}}), 1, true, ""},
      {"MODDEF line entry", moddef({{6, W(Seq({W(entry), W(badEntry)}))}}), 1, false,
       "s=%p, s[13][2]=%p invalid MODDEF lineinfo entry\n"},
      {"MODDEF line entry first", moddef({{6, W(Seq({W(badEntry)}))}}), 1, false,
       "s=%p, s[13][1]=%p invalid MODDEF lineinfo entry\n"},
      {"MODDEF globals", moddef({{7, W(x)}}), 1, false, "s=%p, s[7]=%p invalid MODDEF global sequence\n"},
      {"MODDEF global of a string", moddef({{7, W(Seq({W(x), W(str)}))}}), 1, false,
       "s=%p, s[7][2]=%p invalid MODDEF global\n"},
      {"MODDEF named", moddef({{9, W(x)}}), 1, true, ""},
      {"MODDEF named by a local", moddef({{9, W(Node(LOCAL, {1}))}}), 1, true, ""},
      {"MODDEF name of a number", moddef({{9, I(1)}}), 1, false, "s=%p, s[9]=%p invalid MODDEF name\n"},
      {"MODDEF name of a sequence", moddef({{9, W(Seq({W(x)}))}}), 1, false, "s=%p, s[9]=%p invalid MODDEF name\n"},
      {"MODULE", module(W(Seq({W(x), W(Node(DCOLON, {W(x), W(y)}))})), W(definition), W(Seq({W(y)}))), 1, true, ""},
      {"MODULE export", module(W(Seq({W(x), I(1)})), W(definition), W(Seq({}))), 1, false,
       "s=%p, s[7][2]=%p invalid MODULE export\n"},
      {"MODULE export, bit 41", module(W(Seq({I(1)})), W(definition), W(Seq({})), HeaderBit(41)), 1, true, ""},
      {"MODULE export, bit 42", module(W(Seq({I(1)})), W(definition), W(Seq({})), HeaderBit(42)), 1, true, ""},
      {"MODULE exports", module(bad, W(definition), W(Seq({}))), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid MODULE exports\n"},
      {"MODULE exports, bit 42", module(bad, W(definition), W(Seq({})), HeaderBit(42)), 1, false,
       "s=%p, unexpected  exports of MODULE\n"},
      {"MODULE moddef", module(W(Seq({})), bad, W(Seq({}))), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid MODULE moddef\n"},
      {"MODULE locals", module(W(Seq({})), W(definition), bad), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid MODULE locals\n"},
      {"MODULE locals of a name", module(W(Seq({})), W(definition), W(x)), 1, false,
       "s=%p, unexpected NAME exports of MODULE\n"},
      {"MODULE local", module(W(Seq({})), W(definition), W(Seq({W(x), I(1)}))), 1, false,
       "s=%p, s[7][2]=%p invalid MODULE local\n"},
      {"MODULE local, bit 41", module(W(Seq({})), W(definition), W(Seq({I(1)})), HeaderBit(41)), 1, false,
       "s=%p, s[7][1]=%p invalid MODULE local\n"},
      {"MODULE of a bad moddef at depth 2", module(W(Seq({})), W(moddef({{9, I(1)}})), W(Seq({}))), 2, false,
       "s=%p, s[9]=%p invalid MODDEF name\ns=%p, invalid MODULE moddef\n"},
  };
  ExpectTable(table);
}

TEST_F(DagInspect, OnlyAFrameNodeLivesOnTheStack) {
  // Laid out in this frame, which is inside the active stack area.
  alignas(8) Word frame[2] = {DagTypeBits(EXPSEQ) | 1, 0};
  EXPECT_FALSE(CheckDagStructure((DAG)frame, 1));
  EXPECT_EQ(Masked(Lines), "s=%p, address out of range or misaligned\n");
  EXPECT_FALSE(IsLiveDagAddress((DAG)frame));
  Lines.clear();
  frame[0] |= kStackNodeBit;
  EXPECT_TRUE(CheckDagStructure((DAG)frame, 1));
  EXPECT_EQ(Lines, "");
  EXPECT_TRUE(IsLiveDagAddress((DAG)frame));
  // The heap finds no node where the length is 0; a frame may hold one.
  alignas(8) Word empty[1] = {DagTypeBits(SUM) | kStackNodeBit};
  EXPECT_FALSE(CheckDagStructure((DAG)empty, 1));
  EXPECT_EQ(Masked(Lines), "s=%p, ID=SUM, LENGTH=0, invalid length\n");
  Lines.clear();
  DAG heapNode = Flagged(Seq({}), kStackNodeBit);
  EXPECT_FALSE(CheckDagStructure(heapNode, 1));
  EXPECT_EQ(Masked(Lines), "s=%p, stack address outside of active stack area\n");
  EXPECT_FALSE(IsLiveDagAddress(heapNode));
}

TEST_F(DagInspect, ExpressionsAgainstTheirRules) {
  NoCollections held;
  DAG x = Nm("x"), y = Nm("y");
  Word bad = W(x) + 4;
  DAG str = Parse("\"s\"");
  DAG s = Seq({});
  auto simplified = [](DAG node) { return Flagged(node, kSimplifiedBit); };
  DAG shared = Node(LIST, {W(Seq({}))});
  std::vector<BadNode> table = {
      {"type 0", Node(DagTypeId(0), {}), 1, false, "s=%p, CASE_ID=0, invalid ID\n"},
      {"type 63", Node(DagTypeId(63), {}), 1, false, "s=%p, CASE_ID=63, invalid ID\n"},
      {"type 62", Node(DEBUG, {bad}), 1, true, ""},
      {"type checked only below depth 0", Node(DagTypeId(0), {}), 0, true, ""},
      {"INTPOS", Node(INTPOS, {}), 1, false, "s=%p, invalid INTPOS\n"},
      {"RATIONAL of a bad word", Node(RATIONAL, {bad, I(1)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, ID(s[1])=, invalid RATIONAL\n"},
      {"RATIONAL", Node(RATIONAL, {I(1), W(Parse("2^70"))}), 1, true, ""},
      {"FLOAT cached word of a name", Node(FLOAT, {I(1), I(1), W(x)}), 1, false, "s=%p, ID(s[3])=NAME, invalid FLOAT\n"},
      {"FLOAT cached HFLOAT", Node(FLOAT, {I(1), I(1), W(Node(HFLOAT, {0}))}), 1, true, ""},
      {"FLOAT attribute", Node(FLOAT, {I(1), I(1), W(EmptyExpseq), bad}), 1, false,
       "s=%p, s[ATTR]=%p, invalid FLOAT attribute\n"},
      {"FLOAT with attributes", Node(FLOAT, {I(1), I(1), W(EmptyExpseq), W(x)}), 1, true, ""},
      {"FLOAT exponent undefined", Node(FLOAT, {I(1), W(Nm("undefined")), W(EmptyExpseq)}), 1, true, ""},
      {"FLOAT mantissa infinity", Node(FLOAT, {W(Nm("infinity")), I(1), W(EmptyExpseq)}), 1, false,
       "s=%p, ID(s[1])=NAME, invalid FLOAT\n"},
      {"FLOAT exponent of a bad word", Node(FLOAT, {I(1), bad, W(EmptyExpseq)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, ID(s[2])=, invalid FLOAT\n"},
      {"COMPLEX length", Node(COMPLEX, {}), 1, false, "s=%p, LENGTH=1, invalid COMPLEX length\n"},
      {"COMPLEX of a bad word", Node(COMPLEX, {I(1), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, ID(s[2])=, invalid COMPLEX\n"},
      {"COMPLEX of an integer and a name", Node(COMPLEX, {I(1), W(x)}), 1, true, ""},
      {"COMPLEX of two floats", Node(COMPLEX, {W(Parse("1.5")), W(Parse("2.5"))}), 1, true, ""},
      {"COMPLEX of a float and an integer", Node(COMPLEX, {W(Parse("1.5")), I(1)}), 1, false,
       "s=%p, COMPLEX type mismatch: ID(s[1])=FLOAT, ID(s[2])=INTPOS\n"},
      {"COMPLEX of an integer and a float", Node(COMPLEX, {I(1), W(Parse("1.5"))}), 1, false,
       "s=%p, COMPLEX type mismatch: ID(s[1])=INTPOS, ID(s[2])=FLOAT\n"},
      {"COMPLEX of an unsimplified float", Node(COMPLEX, {W(Node(FLOAT, {I(1), I(1), W(EmptyExpseq)})), I(1)}), 1,
       true, ""},
      {"COMPLEX of an unsimplified list", Node(COMPLEX, {W(Node(LIST, {W(s)}))}), 1, true, ""},
      {"STRING attribute", Node(STRING, {0, bad, 0x61}), 1, false, "s=%p, s[ATTR]=%p, invalid STRING attribute\n"},
      {"STRING text too short for its words", Node(STRING, {0, 0, 0x61, 0}), 1, false,
       "s=%p, LENGTH=5, invalid STRING length\n"},
      {"NAME value", Node(NAME, {bad, 0, 0x61}), 1, false, "s=%p, s[VAL]=%p, invalid NAME value\n"},
      {"NAME attribute", Node(NAME, {W(x), bad, 0x61}), 1, false, "s=%p, s[ATTR]=%p, invalid NAME attribute\n"},
      {"NAME length", Node(NAME, {0, 0, 0x6867666564636261ull, 0x61, 0}), 1, false,
       "s=%p, len=6, invalid NAME length\n"},
      {"NAME of nine bytes", Node(NAME, {0, 0, 0x6867666564636261ull, 0x61}), 1, true, ""},
      {"MEMBER length", Node(MEMBER, {W(x)}), 1, false, "s=%p, LENGTH=2, invalid MEMBER length\n"},
      {"MEMBER module", Node(MEMBER, {bad, W(y)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid MEMBER module\n"},
      {"MEMBER member", Node(MEMBER, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid MEMBER member\n"},
      {"MEMBER", Node(MEMBER, {W(x), W(y)}), 1, true, ""},
      {"TABLEREF name", Node(TABLEREF, {bad, W(s)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TABLEREF name\n"},
      {"TABLEREF index", Node(TABLEREF, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TABLEREF index\n"},
      {"simplified TABLEREF index of a name", simplified(Node(TABLEREF, {W(x), W(y)})), 1, false,
       "s=%p, unexpected NAME index of TABLEREF\n"},
      {"TABLEREF index of a name", Node(TABLEREF, {W(x), W(y)}), 1, true, ""},
      {"TABLEREF attribute", Node(TABLEREF, {W(x), W(s), bad}), 1, false,
       "s=%p, s[ATTR]=%p, invalid TABLEREF attribute\n"},
      {"TABLEREF with attributes", Node(TABLEREF, {W(x), W(s), W(x)}), 1, true, ""},
      {"EQUATION attribute", Node(EQUATION, {bad, bad, bad}), 1, false,
       "s=%p, s[ATTR]=%p, invalid EQUATION attribute\n"},
      {"EQUATION with attributes", Node(EQUATION, {bad, bad, W(x)}), 1, true, ""},
      {"EQUATION component", Node(EQUATION, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 2 of EQUATION\n"},
      {"EQUATION length", Node(EQUATION, {W(x), W(x), W(x), W(x)}), 1, false, "s=%p, LENGTH=5, invalid EQUATION length\n"},
      {"RANGE length", Node(RANGE, {W(x)}), 1, false, "s=%p, LENGTH=2, invalid RANGE length\n"},
      {"POWER component", Node(POWER, {bad, W(x)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of POWER\n"},
      {"SUM of a bad coefficient", Node(SUM, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 2 of SUM\n"},
      {"SUM of numeric coefficients", Node(SUM, {W(x), W(Parse("1.5")), W(y), W(Node(HFLOAT, {0})), W(x), W(Parse("1/2"))}),
       1, true, ""},
      {"SUM of a bad term", Node(SUM, {bad, I(1)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of SUM\n"},
      {"SUM of a complex coefficient", Node(SUM, {W(x), W(Node(COMPLEX, {I(1), I(1)}))}), 1, false,
       "s=%p, unexpected COMPLEX component 2 of SUM\n"},
      {"SERIES component 1", Node(SERIES, {bad, I(1), 0}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of SERIES\n"},
      {"SERIES coefficient", Node(SERIES, {W(x), bad, 0}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 2 of SERIES\n"},
      {"SERIES raw exponents", Node(SERIES, {W(x), I(1), bad, I(1), bad}), 1, true, ""},
      {"POLY length", Node(POLY, {W(Seq({W(x), W(y)})), 3}), 1, false, "s=%p, LENGTH=3, invalid POLY length\n"},
      {"POLY variables of a name", Node(POLY, {W(x), 0, I(1)}), 1, false, "s=%p, invalid component 1 of POLY\n"},
      {"POLY coefficient", Node(POLY, {W(Seq({W(x)})), 1, bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 3 of POLY\n"},
      {"POLY of one variable", Node(POLY, {W(Seq({W(x)})), (Word(1) << 62) - 1, I(1)}), 1, true, ""},
      {"POLY of one variable, large degree", Node(POLY, {W(Seq({W(x)})), Word(1) << 62, I(1)}), 1, false,
       "s=%p, invalid monomial 2 in POLY\n"},
      {"POLY of three variables", Node(POLY, {W(Seq({W(x), W(y), W(Nm("z"))})), 3 | (Word(3) << 48), I(1)}), 1, true,
       ""},
      {"POLY of three variables, degree", Node(POLY, {W(Seq({W(x), W(y), W(Nm("z"))})), 3 | (Word(2) << 48), I(1)}), 1,
       false, "s=%p, invalid monomial 2 in POLY\n"},
      {"simplified POLY length", simplified(Node(POLY, {W(Seq({W(x)})), 2, I(1)})), 1, false,
       "s=%p, LENGTH=4, invalid POLY length\n"},
      {"simplified POLY", simplified(Node(POLY, {W(Seq({W(x)})), 2, I(1), 1, I(1)})), 1, true, ""},
      {"simplified POLY order", simplified(Node(POLY, {W(Seq({W(x)})), 1, I(1), 2, I(1)})), 1, false,
       "s=%p, invalid monomial 2 <= 4 in POLY\n"},
      {"simplified POLY equal monomials", simplified(Node(POLY, {W(Seq({W(x)})), 2, I(1), 2, I(1)})), 1, false,
       "s=%p, invalid monomial 2 <= 4 in POLY\n"},
      {"simplified POLY of undefined", simplified(Node(POLY, {W(Seq({W(Nm("undefined"))})), 2, I(1), 1, I(1)})), 1,
       false, "s=%p, invalid component 1 of POLY\n"},
      {"simplified POLY of infinity", simplified(Node(POLY, {W(Seq({W(Nm("infinity"))})), 2, I(1), 1, I(1)})), 1,
       false, "s=%p, invalid component 1 of POLY\n"},
      {"simplified POLY of a number", simplified(Node(POLY, {W(Seq({I(1)})), 2, I(1), 1, I(1)})), 1, false,
       "s=%p, invalid component 1 of POLY\n"},
      {"simplified POLY of a repeated variable",
       simplified(Node(POLY, {W(Seq({W(x), W(x)})), 2 | (Word(2) << 42), I(1), 1 | (Word(1) << 42), I(1)})), 1, false,
       "s=%p, invalid component 1 of POLY\n"},
      {"simplified POLY of no variable", simplified(Node(POLY, {W(Seq({})), 0, I(1), 0, I(1)})), 1, false,
       "s=%p, invalid component 1 of POLY\n"},
      {"FUNCTION name", Node(FUNCTION, {bad, W(s)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid FUNCTION name\n"},
      {"FUNCTION argument", Node(FUNCTION, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid argument to FUNCTION x\n"},
      {"FUNCTION attribute", Node(FUNCTION, {W(x), W(s), bad}), 1, false,
       "s=%p, s[ATTR]=%p, invalid attribute of FUNCTION x\n"},
      {"FUNCTION with attributes", Node(FUNCTION, {W(x), W(s), W(y)}), 1, true, ""},
      {"UNEVAL length", Node(UNEVAL, {}), 1, false, "s=%p, LENGTH=1, invalid UNEVAL length\n"},
      {"NOT component", Node(NOT, {bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of NOT\n"},
      {"IF component", Node(IF, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 2 of IF\n"},
      {"FOR of eight words", Node(FOR, {I(0), I(0), I(0), I(0), I(0), I(0), I(0)}), 1, true, ""},
      {"FOR component", Node(FOR, {I(0), I(0), I(0), I(0), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 5 of FOR\n"},
      {"simplified EXPSEQ of a sequence", simplified(Seq({W(x), W(Seq({W(x)}))})), 1, false,
       "s=%p, unexpected EXPSEQ body of EXPSEQ\n"},
      {"simplified EXPSEQ of the empty sequence", simplified(Seq({W(EmptyExpseq)})), 1, true, ""},
      {"EXPSEQ of a sequence", Seq({W(Seq({W(x)}))}), 1, true, ""},
      {"LIST operand", Node(LIST, {bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid LIST operand\n"},
      {"SET attribute", Node(SET, {W(s), bad}), 1, false, "s=%p, s[ATTR]=%p, invalid SET attribute\n"},
      {"SET with attributes", Node(SET, {W(s), W(x)}), 1, true, ""},
      {"SET length", Node(SET, {}), 1, false, "s=%p, LENGTH=1, invalid SET length\n"},
      {"LIST of a name", Node(LIST, {W(x)}), 1, true, ""},
      {"LOCAL length", Node(LOCAL, {1, 1}), 1, false, "s=%p, LENGTH=3, invalid LOCAL length\n"},
      {"LOCAL 1", Node(LOCAL, {1}), 1, true, ""},
      {"PARAM length", Node(PARAM, {}), 1, false, "s=%p, LENGTH=1, invalid PARAM length\n"},
      {"LEXICAL length", Node(LEXICAL, {1, 1}), 1, false, "s=%p, LENGTH=3, invalid LEXICAL length\n"},
      {"LEXICAL -2^63", Node(LEXICAL, {Word(1) << 63}), 1, false,
       "s=%p, s[1]=-9223372036854775808, invalid LEXICAL number\n"},
      {"LEXICAL 1", Node(LEXICAL, {1}), 1, true, ""},
      {"TABLE index function", Node(TABLE, {bad, W(x), W(x)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TABLE index function\n"},
      {"TABLE bounds", Node(TABLE, {W(x), bad, W(x)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TABLE bounds\n"},
      {"TABLE hash table", Node(TABLE, {W(x), W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TABLE hash table\n"},
      {"simplified TABLE of a name", simplified(Node(TABLE, {W(x), W(x), W(x)})), 1, false,
       "s=%p, unexpected NAME table of TABLE\n"},
      {"TABLE of a name", Node(TABLE, {W(x), W(x), W(x)}), 1, true, ""},
      {"RTABLE", Node(RTABLE, {bad, bad, W(s)}), 1, true, ""},
      {"RTABLE indexing functions of a name", Node(RTABLE, {0, 0, W(x)}), 1, false,
       "s=%p, unexpected NAME indFn field of RTABLE\n"},
      {"short RTABLE", Node(RTABLE, {0, 0}), 1, false, "s=%p, unexpected  indFn field of RTABLE\n"},
      {"ASSIGN length", Node(ASSIGN, {W(x)}), 1, false, "s=%p, LENGTH=2, invalid ASSIGN length\n"},
      {"ASSIGN lhs", Node(ASSIGN, {bad, W(x)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid ASSIGN lhs\n"},
      {"ASSIGN rhs", Node(ASSIGN, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid ASSIGN rhs\n"},
      {"ASSIGN to a list of names", simplified(Node(ASSIGN, {W(Node(LIST, {W(Seq({W(x), I(1)}))})), W(x)})), 1, true,
       ""},
      {"ASSIGN to an empty list", simplified(Node(ASSIGN, {W(Node(LIST, {W(s)})), W(x)})), 1, false,
       "s=%p, unexpected LIST lhs of ASSIGN\n"},
      {"ASSIGN to a list of a number", simplified(Node(ASSIGN, {W(Node(LIST, {W(Seq({I(1), W(x)}))})), W(x)})), 1,
       false, "s=%p, unexpected LIST lhs of ASSIGN\n"},
      {"ASSIGN to a list of a name", simplified(Node(ASSIGN, {W(Node(LIST, {W(x)})), W(x)})), 1, false,
       "s=%p, unexpected LIST lhs of ASSIGN\n"},
      {"ASSIGN to a member", simplified(Node(ASSIGN, {W(Node(MEMBER, {W(x), W(y)})), W(x)})), 1, true, ""},
      {"ASSIGN to a sum", simplified(Node(ASSIGN, {W(Node(SUM, {})), W(x)})), 1, false,
       "s=%p, unexpected SUM lhs of ASSIGN\n"},
      {"ASSIGN of a number", Node(ASSIGN, {I(1), W(x)}), 1, true, ""},
      {"SAVE length", Node(SAVE, {}), 1, false, "s=%p, LENGTH=1, invalid SAVE length\n"},
      {"SAVE argument", Node(SAVE, {bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid SAVE argument\n"},
      {"simplified SAVE of a number", simplified(Node(SAVE, {I(1)})), 1, false,
       "s=%p, unexpected INTPOS argument of SAVE\n"},
      {"simplified SAVE of a string", simplified(Node(SAVE, {W(str)})), 1, true, ""},
      {"simplified SAVE of an assignment", simplified(Node(SAVE, {W(Node(ASSIGN, {W(x), W(y)}))})), 1, true, ""},
      {"SAVE of a number", Node(SAVE, {I(1)}), 1, true, ""},
      {"TRY field", Node(TRY, {W(x), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid TRY field\n"},
      {"TRY catch sequence", Node(TRY, {W(x), W(Seq({W(str), W(x)})), W(x)}), 1, false,
       "s=%p, s[2][2]=%p, unexpected NAME catch string\n"},
      {"TRY catch strings", Node(TRY, {W(x), W(Seq({W(str), W(str)})), W(x), W(str), W(x)}), 1, true, ""},
      {"TRY second catch", Node(TRY, {W(x), W(str), W(x), I(1), W(x)}), 1, false,
       "s=%p, s[4]=%p, unexpected INTPOS catch string\n"},
      {"TRY finally", Node(TRY, {W(x), W(str), W(x), W(x)}), 1, true, ""},
      {"TRY of two words", Node(TRY, {W(x), W(x)}), 1, true, ""},
      {"BREAK length", Node(BREAK, {I(1), I(1), I(1)}), 1, false, "s=%p, LENGTH=4, invalid BREAK length\n"},
      {"BREAK", Node(BREAK, {}), 1, true, ""},
      {"BREAK of a LOCAL", Node(BREAK, {W(Node(LOCAL, {1}))}), 1, true, ""},
      {"BREAK of a LEXICAL", Node(NEXT, {W(Node(LEXICAL, {1}))}), 1, true, ""},
      {"BREAK of a number", Node(BREAK, {I(4)}), 1, true, ""},
      {"BREAK of a call", Node(BREAK, {W(Node(FUNCTION, {W(x), W(s)}))}), 1, false,
       "s=%p, invalid BREAK qualifier: FUNCTION\n"},
      {"NEXT qualifier 2 warns", Node(NEXT, {I(1), W(x)}), 1, true, "s=%p, invalid NEXT qualifier 2: NAME\n"},
      {"NEXT qualifiers in order", Node(NEXT, {I(1), I(1)}), 1, true, ""},
      {"USE mapping list", Node(USE, {bad, W(x)}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid USE mapping list\n"},
      {"USE mapping list of a name", Node(USE, {W(x), W(x)}), 1, false, "s=%p, unexpected NAME mapping list of USE\n"},
      {"USE mapping", Node(USE, {W(Seq({W(x), I(1)})), W(x)}), 1, false, "s=%p, s[1][2]=%p invalid USE mapping\n"},
      {"USE mappings in a LIST",
       Node(USE, {W(Node(LIST, {W(Seq({W(x), W(Node(EQUATION, {W(x), W(y)})), W(Node(MEMBER, {W(x), W(y)}))}))})), W(x)}),
       1, true, ""},
      {"USE statement sequence", Node(USE, {W(s), bad}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid USE statement sequence\n"},
      {"SDPOLY word 1", Node(SDPOLY, {bad, I(1), I(1), I(3), 1}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 1 of SDPOLY\n"},
      {"SDPOLY word 3", Node(SDPOLY, {W(x), I(1), bad, I(3), 1}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 3 of SDPOLY\n"},
      {"SDPOLY coefficient", Node(SDPOLY, {W(x), I(1), I(1), I(3), 1, bad, 2}), 1, false,
       "s=%p, address out of range or misaligned\ns=%p, invalid component 6 of SDPOLY\n"},
      {"SDPOLY large power skips its term", Node(SDPOLY, {W(Seq({W(x), W(y)})), I(1), I(1), I(3), 2000000000, (Word)-1}),
       1, true, "s=%p, s[5]=2000000000, unbelievably large SDPOLY power\n"},
      {"SDPOLY largest power", Node(SDPOLY, {W(x), I(1), I(1), I(3), 1000000000}), 1, true, ""},
      {"SDPOLY negative power of a later term", Node(SDPOLY, {W(x), I(1), I(1), I(3), 2000000000, I(3), (Word)-2}), 1,
       false, "s=%p, s[5]=2000000000, unbelievably large SDPOLY power\n%p[7]=-2\n"},
      {"SDPOLY too short", Node(SDPOLY, {W(x), I(1)}), 1, false, "s=%p, LENGTH=3, invalid SDPOLY length\n"},
      {"no rule for a BINARY", Node(BINARY, {bad}), 1, true, ""},
      {"depth 2 looks one level down", Node(LIST, {W(Seq({W(Node(SUM, {W(x)}))}))}), 2, true, ""},
      {"depth 3 looks two levels down", Node(LIST, {W(Seq({W(Node(SUM, {W(x)}))}))}), 3, false,
       "s=%p, LENGTH=2, invalid SUM length\ns=%p, invalid component 1 of EXPSEQ\ns=%p, invalid LIST operand\n"},
      {"negative depth has no bound", Node(LIST, {W(Seq({W(Node(SUM, {W(x)}))}))}), -1, false,
       "s=%p, LENGTH=2, invalid SUM length\ns=%p, invalid component 1 of EXPSEQ\ns=%p, invalid LIST operand\n"},
      {"ring mode leaves accepted nodes", Seq({W(shared), W(shared), W(shared)}), -20000, true, ""},
      {"ring mode reports a bad node", Seq({W(shared), W(Node(SUM, {W(x)}))}), -20000, false,
       "s=%p, LENGTH=2, invalid SUM length\ns=%p, invalid component 2 of EXPSEQ\n"},
  };
  ExpectTable(table);
}

TEST_F(DagInspect, TheRingHoldsTheLastHundredNodes) {
  NoCollections held;
  // A chain longer than the ring: every node is accepted, so none is
  // mistaken for its own ancestor after the ring wraps.
  DAG chain = Seq({});
  for (int i = 0; i < 250; i++) chain = Node(LIST, {W(Seq({W(chain)}))});
  EXPECT_TRUE(CheckDagStructure(chain, -20000));
  EXPECT_EQ(Lines, "");
  // A cycle through 60 nodes is found in ring mode.
  DAG first = Seq({0});
  DAG last = first;
  for (int i = 0; i < 59; i++) last = Seq({W(last)});
  first[1] = W(last);
  EXPECT_FALSE(CheckDagStructure(first, -20000));
  EXPECT_EQ(Masked(Lines).substr(0, 20), "s=%p, recursive dag\n");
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
      {Seq({I(STRING), I(0), I(0), I(8)}), "assembled object is invalid"},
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

namespace {

// A collection after every allocation: the entries made so far must survive
// the making of the next.
TEST_F(DagInspect, DisassemblyEntriesSurviveCollections) {
  DAG text = Parse("\"a text of many words, each listed as the handle of an integer\"");
  DAG handle = RegisterAddressHandle(text);
  int64_t saved = CollectionStressInterval;
  CollectionStressInterval = 1;
  DAG parts = DisassembleBuiltin(Seq({W(handle)}), Nm("disassemble"));
  CollectionStressInterval = saved;
  ASSERT_EQ(DagLength(parts), DagLength(text) + 1);
  for (Word i = 4; i < DagLength(parts); i++) {
    DAG entry = DagOp(parts, i);
    ASSERT_TRUE(IsAddressHandle(entry)) << i;
    int fits = 0;
    EXPECT_EQ(IntegerWordValue(ResolveRegisteredWord(entry), &fits), (int64_t)text[i - 1]) << i;
    EXPECT_EQ(fits, 1) << i;
  }
}

}  // namespace
