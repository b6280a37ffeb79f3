// The .k writer: exact bytes of the number, text and digit encodings and of
// the format's own examples, numbering and back references (shared tables
// included), the name forms and marks, statements, and the error path.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "rtable/rtable_record.h"

namespace {

struct Sink {
  std::string text;
  std::string errors;
};

void AppendChar(void *data, int ch) { static_cast<Sink *>(data)->text.push_back(char(ch)); }
void AppendError(void *data, const char *message) { static_cast<Sink *>(data)->errors += message; }

std::string Write(DAG x, uint32_t options = 0, int32_t width = 2147483647) {
  Sink sink;
  PrintDotK(x, AppendChar, AppendError, width, options, nullptr, nullptr, 0, &sink);
  EXPECT_EQ(sink.errors, "");
  return sink.text;
}

std::string Codes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(char(c));
  return s;
}

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG Seq(const std::vector<DAG> &e) {
  DAG s = newl2(e.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < e.size(); i++) DagOp(s, i + 1) = e[i];
  return s;
}
DAG List(const std::vector<DAG> &e) { return new2(DagTypeBits(LIST), Seq(e)); }
DAG Bin(DagTypeId t, DAG a, DAG b) { return new3(DagTypeBits(t), a, b); }
DAG Call(const char *f, const std::vector<DAG> &args) { return newFUNCTION(N(f), Seq(args)); }
DAG Big(const char *digits) { return newGMPIntFromString(digits, CurrentThreadState()); }
DAG Ref(DagTypeId t, int64_t index) {
  DAG r = newl2(2, DagTypeBits(t));
  r[1] = (Word)index;
  return r;
}

// ---------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------

struct Case {
  const char *what;
  DAG (*make)();
  std::string expected;
};

TEST(DotKWriter, IntegerRecords) {
  const std::vector<Case> cases = {
      {"5", [] { return I(5); }, Codes({34, 34, 38})},
      {"0", [] { return I(0); }, Codes({34, 34, 33})},
      {"-7", [] { return I(-7); }, Codes({33, 34, 40})},
      {"1234", [] { return I(1234); }, Codes({34, 37, 77, 55})},
      {"98", [] { return I(98); }, Codes({34, 35, 41, 42})},
      {"100", [] { return I(100); }, Codes({34, 36, 43, 34})},
      // Digits 0 9 8 7 6 5 4 3 2 1 ... from the least: 0 and 9 stand alone (9 > 7),
      // then the pairs (8,7) 'y', (6,5) 'c', (4,3) 'M', (2,1) '7'.
      {"20 digits", [] { return Big("12345678901234567890"); }, "\"5!*ycM7!*ycM7"},
      {"-10^20", [] { return Big("-100000000000000000000"); }, "!6++++++++++\""},
      // The one-limb INTNEG: 4 0 | 9 7 | 8 3 | 7 2 | 4 (8 > 7) | 8 1 | 0 6 | 8 6 | 1 1 | 6 4.
      {"-2^62", [] { return Big("-4611686018427387904"); }, "!4/zQF%=go6Y"},
  };
  for (const Case &c : cases) EXPECT_EQ(Write(c.make()), c.expected) << c.what;
}

TEST(DotKWriter, HundredDigitCount) {
  std::string digits = "1";
  for (int i = 0; i < 99; i++) digits += '0';
  std::string text = Write(Big(digits.c_str()));
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\"_q");
  // 99 zeros pair up 49 times, the last zero pairs with the leading 1.
  EXPECT_EQ(text.substr(3), std::string(49, '+') + "5");
}

TEST(DotKWriter, TextsAndCounts) {
  EXPECT_EQ(Write(strinstall("a b\n")), "Q%a~b|+6\"");
  EXPECT_EQ(Write(strinstall("{}")), "Q#|fr|hr6\"");
  EXPECT_EQ(Write(strinstall("\xc3\xa9")), "Q#|^w|du6\"");
  std::string t58(58, 'a'), t448(448, 'b');
  EXPECT_EQ(Write(strinstall(t58.c_str())), "Qen" + t58 + "6\"");
  EXPECT_EQ(Write(strinstall(t448.c_str())), "Q[gl" + t448 + "6\"");
}

TEST(DotKWriter, References) {
  const std::vector<Case> cases = {
      {"local 1", [] { return Ref(LOCAL, 1); }, "8$"},
      {"param 2", [] { return Ref(PARAM, 2); }, "9%"},
      {"param -3", [] { return Ref(PARAM, -3); }, "l"},
      {"param -9", [] { return Ref(PARAM, -9); }, "s"},
      {"param -10", [] { return Ref(PARAM, -10); }, "9~)"},
      {"lexical 2", [] { return Ref(LEXICAL, 2); }, "T%"},
      {"lexical -1", [] { return Ref(LEXICAL, -1); }, "T$"},
  };
  for (const Case &c : cases) EXPECT_EQ(Write(c.make()), c.expected) << c.what;
}

TEST(DotKWriter, HardwareFloat) { EXPECT_EQ(Write(NewHFloat(1.0)), "]3FF0000000000000"); }

// ---------------------------------------------------------------------------
// Numbering
// ---------------------------------------------------------------------------

TEST(DotKWriter, RepeatedImmediatesAreReferredBack) {
  EXPECT_EQ(Write(List({I(1), I(1)})), Codes({55, 36, 34, 34, 34, 70, 35}));
  EXPECT_EQ(Write(List({I(7), I(7)})), Codes({55, 36, 34, 34, 40, 70, 35}));
}

TEST(DotKWriter, CallOfUnassignedGlobals) {
  // f(x) of two unassigned global names without attributes.
  ASSERT_EQ(GetNameValue(N("f")), nullptr);
  ASSERT_EQ(GetNameValue(N("x")), nullptr);
  EXPECT_EQ(Write(Call("f", {N("x")})), Codes({45, 37, 34, 102, 71, 54, 35, 37, 34, 120, 71}));
  EXPECT_EQ(Write(Call("dotkw_f", {N("dotkw_x")})), "-%(dotkw_fG6#%(dotkw_xG");
}

TEST(DotKWriter, SharedSubexpressionsAndWidth) {
  DAG s = Bin(POWER, N("dotkw_y"), I(2));
  DAG e = Seq({s, s, I(2)});
  // The power is record 2; the exponent 2 (record 4) and the last element are one word.
  EXPECT_EQ(Write(e), "6%)%(dotkw_yG\"\"#F#F%");
  // Width 5: a newline after every fifth character, nothing else.
  EXPECT_EQ(Write(e, 0, 5), "6%)%(\ndotkw\n_yG\"\"\n#F#F%");
}

TEST(DotKWriter, SharedTableCarriesNumbering) {
  DAG table = newhashtab(64);
  DAG s = Bin(POWER, N("dotkw_z"), I(3));
  DAG pair = List({s, s});
  Sink first, second;
  int64_t count = PrintDotK(pair, AppendChar, AppendError, 2147483647, 0, nullptr, table, 0, &first);
  EXPECT_EQ(first.text, "7$)%(dotkw_zG\"\"$F#");
  EXPECT_EQ(count, 4);
  count = PrintDotK(pair, AppendChar, AppendError, 2147483647, 0, nullptr, table, count, &second);
  // The outermost record in full (number 5); its operands refer to the first text.
  EXPECT_EQ(second.text, "7$F#F#");
  EXPECT_EQ(count, 5);
  Sink third;
  count = PrintDotK(I(3), AppendChar, AppendError, 2147483647, 0, nullptr, table, count, &third);
  EXPECT_EQ(third.text, "\"\"$");
  EXPECT_EQ(count, 6);
  EXPECT_EQ(first.errors + second.errors + third.errors, "");
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

TEST(DotKWriter, NameForms) {
  DAG a = N("dotkw_a");
  // Outermost: the I form with the value slot and attributes.
  EXPECT_EQ(Write(a), "I(dotkw_aG6\"");
  // Nested, no attributes: % and G; with option 8 always I.
  EXPECT_EQ(Write(List({a})), "7#%(dotkw_aG");
  EXPECT_EQ(Write(List({a}), kDotKNameAlwaysAttributed), "7#I(dotkw_aG6\"");
  DAG v = N("dotkw_valued");
  DagOp(v, 1) = I(4);
  EXPECT_EQ(Write(v), "I-dotkw_valued\"\"%6\"");
  EXPECT_EQ(Write(v, kDotKNoValues), "I-dotkw_valuedG6\"");
  EXPECT_EQ(Write(List({v})), "7#%-dotkw_valuedG");
  DagOp(v, 1) = nullptr;
}

TEST(DotKWriter, LocalNameMark) {
  DAG x = newLocalName("x", nullptr, EmptyExpseq);
  std::string text = Write(x);
  // Outermost: I, the text, no value, then its attributes with the mark appended.
  const std::string head = "I\"xG6#/%'_localG%";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // The mark's text: "_n" and an opaque id, the same for x every time, another
  // for another local of the same text, and not x's address.
  size_t at = text.find("_n");
  ASSERT_NE(at, std::string::npos);
  uint64_t id = strtoull(text.c_str() + at + 2, nullptr, 10);
  EXPECT_NE(id, (uint64_t)(Word)x);
  EXPECT_EQ(Write(x), text);
  EXPECT_NE(Write(newLocalName("x", nullptr, EmptyExpseq)), text);
  // Nested without attributes it is %, and a back reference the second time.
  EXPECT_EQ(Write(List({x, x})), "7$%\"xGF#");
  // Kept local names carry their attributes unmarked.
  EXPECT_EQ(Write(x, kDotKKeepLocalNames), "I\"xG6\"");
}

// ---------------------------------------------------------------------------
// Statements and other records
// ---------------------------------------------------------------------------

TEST(DotKWriter, Statements) {
  DAG f = N("false");
  DAG loop = newl2(7, DagTypeBits(FOR));
  for (Word i = 1; i <= 5; i++) DagOp(loop, i) = I((int64_t)i);
  DagOp(loop, 6) = f;
  EXPECT_EQ(Write(loop), "?'\"\"\"\"\"#\"\"$\"\"%\"\"&");
  EXPECT_EQ(Write(new1(DagTypeBits(BREAK))), "[");
  EXPECT_EQ(Write(new2(DagTypeBits(NEXT), I(1))), "}\\\"\"\"");
  EXPECT_EQ(Write(new1(DagTypeBits(STOP))), "D");
  EXPECT_EQ(Write(nullptr), "G");
  DAG eq = new4(DagTypeBits(EQUATION), I(1), I(2), N("dotkw_attr"));
  EXPECT_EQ(Write(eq), "N\"\"\"\"\"#%+dotkw_attrG");
}

TEST(DotKWriter, HashTable) {
  DAG t = newhashtab(4);
  hashinsert((Word)I(1), (Word)I(2), t);
  // s = 5 words (4 buckets + 1), one entry.
  EXPECT_EQ(Write(t), "E&\"\"\"\"\"\"#");
}

TEST(DotKWriter, UnexpectedTypeReportsAndStops) {
  DAG bin = newBinary(2, 0);
  DAG x = List({I(1), bin});
  Sink sink;
  int64_t count = PrintDotK(x, AppendChar, AppendError, 2147483647, 0, nullptr, nullptr, 0, &sink);
  EXPECT_EQ(sink.errors, "unexpected DAG type: 56");
  EXPECT_EQ(sink.text, "7$\"\"\"");  // what was written stays written
  EXPECT_EQ(count, 3);
  // The writer leaves the thread's error procedures as it found them.
  EXPECT_FALSE(HasPendingErrorProcs());
  EXPECT_EQ(Write(I(5)), Codes({34, 34, 38}));
}

TEST(DotKWriter, PolynomialForms) {
  DAG x = N("dotkw_px");
  DAG series = newl2(4, DagTypeBits(SERIES));
  DagOp(series, 1) = x;
  DagOp(series, 2) = I(3);
  series[3] = 2;  // a machine exponent, written as an integer record
  EXPECT_EQ(Write(series), "+%%)dotkw_pxG\"\"$\"\"#");
  DAG poly = newl2(4, DagTypeBits(POLY));
  DagOp(poly, 1) = Seq({x});
  poly[2] = 5;  // the packed exponent word, a plain signed number
  DagOp(poly, 3) = I(7);
  EXPECT_EQ(Write(poly), "z%6#%)dotkw_pxG&\"\"(");
  DAG zp = newl2(5, DagTypeBits(ZPPOLY));
  DagOp(zp, 1) = x;
  DagOp(zp, 2) = I(7);
  zp[3] = 1;
  zp[4] = 6;
  EXPECT_EQ(Write(zp), "d&%)dotkw_pxG\"\"(\"'");
}

TEST(DotKWriter, RectangularFloatRtable) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_FLOAT64;
  s.datatypeExpr = N("dotkw_float8");
  s.numDims = 1;
  s.fill = N("dotkw_fill");  // no literal-only bit: the flags the case was written for
  int64_t bounds[2] = {1, 2};
  DAG r = CreateRtable(&s, nullptr, bounds, 1);
  static double data[2] = {1.0, 2.0};
  SetRtableRingData(r, data);
  // m = 15 - 2 (4 - 1), datatype, no indexing functions, attributes (the same
  // empty sequence), the marker, the seven fields, count, bounds, the doubles.
  EXPECT_EQ(Write(r), "X*%-dotkw_float8G6\"F$[gl'!%!!!\"#\"#3FF00000000000004000000000000000");
}

TEST(DotKWriter, ElidedIntegers) {
  std::string digits(1000000, '7');
  DAG atLimit = Big(digits.c_str());
  std::string full = Write(atLimit, kDotKElideIntegers);
  // 10^6 = 0xF4240 digits, in full: the nibbles 0 4 2 4 with 91 added, the last F with 107.
  EXPECT_EQ(full.substr(0, 6), "\"[_]_z");
  EXPECT_EQ(full.size(), 6u + 500000u);
  digits += '7';
  std::string elided = Write(Big(digits.c_str()), kDotKElideIntegers);
  // The marker name (63 = 0x3F characters) takes the integer's place and number.
  EXPECT_EQ(elided, "Ijn...Integer~larger~than~100*interface(elisiondigitsthreshold)...G6\"");
}

// The limit follows interface(elisiondigitsthreshold), and a number of
// exactly 100 x threshold digits stays whole even where GMP's digit count
// is one too large (nines, and powers of ten with one digit more).
TEST(DotKWriter, ElisionFollowsTheInterfaceThreshold) {
  IFVars *vars = CurrentIFVars();
  int64_t saved = vars->elisiondigitsthreshold;
  struct Case {
    int64_t threshold;
    std::string digits;
    bool elided;
  } cases[] = {
      {1, std::string(100, '9'), false},
      {1, "1" + std::string(99, '0'), false},
      {1, "1" + std::string(100, '0'), true},
      {1, std::string(101, '9'), true},
      {2, std::string(200, '9'), false},
      {2, "1" + std::string(200, '0'), true},
      {0, "12345678901234567890", true},
  };
  for (const Case &c : cases) {
    vars->elisiondigitsthreshold = c.threshold;
    std::string text = Write(Big(c.digits.c_str()), kDotKElideIntegers);
    EXPECT_EQ(text.rfind("Ijn...Integer", 0) == 0, c.elided) << c.threshold << " " << c.digits.size();
    if (!c.elided) EXPECT_EQ(text[0], '"') << c.digits.size();
  }
  vars->elisiondigitsthreshold = saved;
}

TEST(DotKWriter, KernelErrorWhileWritingReportsAndStops) {
  // Lists nested past a lowered recursion limit: the kernel error raised on
  // the way down goes to onError through the writer's error procedure, and
  // the records begun before it (each list `7` and its count `#`) stay written.
  DAG x = I(1);
  for (int i = 0; i < 20000; i++) x = List({x});
  _ThreadLocalData *state = CurrentThreadState();
  int64_t savedLimit = StackLimit;
  StackLimit = StackBytesInUse(state) + 32 * 1024;
  Sink sink;
  int64_t count = PrintDotK(x, AppendChar, AppendError, 2147483647, 0, nullptr, nullptr, 0, &sink);
  StackLimit = savedLimit;
  state->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(sink.errors, "too many levels of recursion");
  ASSERT_GT(sink.text.size(), 2u);
  ASSERT_LT(sink.text.size(), 2u * 20000);
  EXPECT_EQ(sink.text.find_first_not_of("7#"), std::string::npos);
  EXPECT_EQ(count, int64_t(sink.text.size() / 2));
  EXPECT_FALSE(HasPendingErrorProcs());
  EXPECT_EQ(Write(I(5)), Codes({34, 34, 38}));
}

// A Cache table: `k`, its rows, its temporary pairs (most recent first), its
// permanent pairs. For a display, one classic table whose keys say which kind
// each entry is, under the Cache's own number.
TEST(DotKWriter, CacheTables) {
  DAG cache = CacheNew(1, 0);
  CacheInsert(cache, (Word)I(1), (Word)I(5));
  CacheInsert(cache, (Word)I(3), (Word)I(7));
  CacheInsertPermanent(cache, (Word)I(2), (Word)I(6));
  auto integer = [](int v) { return Codes({34, 34, 33 + v}); };
  EXPECT_EQ(Write(cache), "k\"#" + integer(3) + integer(7) + integer(1) + integer(5) + "\"" + integer(2) + integer(6));
  // A table of eight rows, none used: the rows, then two empty counts.
  EXPECT_EQ(Write(CacheNew(8, 0)), "k)!!");
  // Both kinds in one list: the second occurrence is a back reference.
  EXPECT_EQ(Write(List({cache, cache})), "7$k\"#" + integer(3) + integer(7) + integer(1) + integer(5) + "\"" +
                                              integer(2) + integer(6) + "F#");

  std::string shown = Write(cache, kDotKDisplay);
  // The smallest classic table, then three entries.
  ASSERT_EQ(shown.substr(0, 3), "E&$");
  // Each key a DCOLON kind::(key); the pairs come in the classic table's order.
  EXPECT_NE(shown.find("'%*permanentG6#" + integer(2) + integer(6)), std::string::npos) << shown;
  EXPECT_NE(shown.find("'%*temporaryG6#"), std::string::npos) << shown;
}

// A stop that arrives while writing (here from the sink) is not an error
// of the writer: it passes on to the caller's trap instead of ending the
// write as if it had finished.
void StopAtSecondChar(void *data, int ch) {
  Sink *sink = static_cast<Sink *>(data);
  sink->text.push_back(char(ch));
  if (sink->text.size() == 2) KernelLongJump(kJumpStop);
}

TEST(DotKWriter, StopWhileWritingReachesTheCaller) {
  Sink sink;
  int jump = RunTrapped(
      [&] { PrintDotK(List({I(1), I(2)}), StopAtSecondChar, AppendError, 2147483647, 0, nullptr, nullptr, 0, &sink); });
  EXPECT_EQ(jump, int(kJumpStop));
  EXPECT_EQ(sink.errors, "");
  EXPECT_FALSE(HasPendingErrorProcs());
  EXPECT_EQ(Write(I(5)), Codes({34, 34, 38}));
}

// ---------------------------------------------------------------------------
// Procedures and modules
// ---------------------------------------------------------------------------

DAG Proc(DAG params, int64_t positional) {
  DAG order = newBinary(2, 0);
  order[1] = (Word)positional;
  DAG body = I(1);
  // The option word 1 (no options) is the raw word of the immediate 0.
  return new11(DagTypeBits(PROC), params, EmptyExpseq, new2(DagTypeBits(EXPSEQ), I(0)), EmptyExpseq, body,
               EmptyExpseq, EmptyExpseq, EmptyExpseq, order, EmptyExpseq);
}

TEST(DotKWriter, ProcedureForms) {
  DAG a = N("dotkw_pa");
  // Plain parameters: f, n = len - 2, words 1 to 8; word 9 and 10 are rebuilt on reading.
  EXPECT_EQ(Write(Proc(Seq({a}), 1)), "f*6#%)dotkw_paG6\"6\"F%\"\"\"F%F%F%");
  // A default value needs the evaluation-order record: t, n = len - 1, word 9 as integers.
  DAG withDefault = Proc(Seq({new3(DagTypeBits(ASSIGN), a, I(2))}), 1);
  EXPECT_EQ(Write(withDefault), "t+6#>%)dotkw_paG\"\"#6\"6\"F'\"\"\"F'F'F'6#F)");
}

// exports (x), a 10-word definition with no name, locals ().
DAG UnnamedModule(DAG instanceName, DAG value) {
  DagOp(instanceName, 1) = value;
  DAG def = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) DagOp(def, i) = EmptyExpseq;
  DagOp(def, 4) = Seq({N("dotkw_mx")});
  return new4(DagTypeBits(MODULE), Seq({instanceName}), def, EmptyExpseq);
}

TEST(DotKWriter, UnnamedModuleTakesPlaceholderName) {
  DAG inst = newLocalName("dotkw_mx", nullptr, EmptyExpseq);
  DAG m = UnnamedModule(inst, I(5));
  std::string text = Write(List({m, m}), kDotKDisplay);
  size_t at = text.find("_m");
  while (at != std::string::npos && !(at + 2 < text.size() && isdigit((unsigned char)text[at + 2])))
    at = text.find("_m", at + 1);
  ASSERT_NE(at, std::string::npos) << text;
  size_t end = at + 2;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
  std::string placeholder = text.substr(at, end - at);
  // The placeholder NAME holds the module; the definition keeps its empty name.
  EXPECT_EQ(GetNameValue(N(placeholder.c_str())), m);
  EXPECT_EQ(DagOp(DagOp(m, 2), 9), EmptyExpseq);
  EXPECT_EQ(text.substr(0, 4), "7$`6");
  EXPECT_EQ(text.substr(text.size() - 2), "F#");  // the second module refers back
  // Writing it again names it the same way.
  EXPECT_NE(Write(m, kDotKDisplay).find(placeholder + "G"), std::string::npos);
}

TEST(DotKWriter, ModuleWithValuesAndRecords) {
  DAG inst = newLocalName("dotkw_mx", nullptr, EmptyExpseq);
  DAG m = UnnamedModule(inst, I(5));
  // y: export names, local names, then per instance sequence its count and
  // each name's value and attributes, then the definition.
  std::string text = Write(m);
  EXPECT_EQ(text.substr(0, 23), "y6#%)dotkw_mxG6\"#\"\"&F%\"");
  EXPECT_EQ(text[23], 'b');
  DAG rec = UnnamedModule(newLocalName("dotkw_mx", nullptr, EmptyExpseq), I(6));
  DagOp(DagOp(rec, 2), 3) = Seq({N("record")});
  EXPECT_EQ(Write(rec), "u#%)dotkw_mxG\"\"'6\"");
}

// ---------------------------------------------------------------------------
// Round trips through the reader
// ---------------------------------------------------------------------------

struct Source {
  std::string text;
  size_t at = 0;
  std::string errors;
};
int NextChar(void *data) {
  Source *s = static_cast<Source *>(data);
  return s->at < s->text.size() ? (unsigned char)s->text[s->at++] : -1;
}
void ReadEnd(void *data, int64_t) { static_cast<Source *>(data)->errors += "<end>"; }
void ReadError(void *data, int64_t, const char *message) { static_cast<Source *>(data)->errors += message; }

DAG Read(const std::string &text) {
  Source source;
  source.text = text;
  DAG x = ParseDotK(NextChar, ReadEnd, ReadError, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &source,
                    &source);
  EXPECT_EQ(source.errors, "") << text;
  EXPECT_EQ(source.at, text.size()) << text;
  return x;
}

TEST(DotKWriter, RoundTripsKeepStructureAndSharing) {
  DAG y = N("dotkw_rt_y");
  DAG power = Bin(POWER, y, I(3));
  DAG shared = Seq({power, Bin(EQUATION, power, Big("-123456789012345678901234567890"))});
  DAG loop = newl2(7, DagTypeBits(FOR));
  for (Word i = 1; i <= 5; i++) DagOp(loop, i) = I((int64_t)i);
  DagOp(loop, 6) = N("false");
  std::vector<DAG> values = {
      I(0), I(-7), I(1234), Big("98765432109876543210987654321"), Bin(RATIONAL, I(-3), I(4)),
      newFLOAT(I(15), I(-1)), NewHFloat(-2.5), strinstall("a b\n{}\xc3\xa9|~"),
      List({I(1), I(1), y}), new2(DagTypeBits(SET), Seq({I(2), I(3)})), Call("dotkw_rt_f", {y, power}),
      shared, Bin(RANGE, I(1), I(9)), new2(DagTypeBits(NOT), y), loop, new2(DagTypeBits(BREAK), I(1)), new1(DagTypeBits(NEXT)),
      new2(DagTypeBits(RETURN), y),
  };
  values.push_back(Proc(Seq({N("dotkw_rt_p")}), 1));
  values.push_back(Proc(Seq({new3(DagTypeBits(ASSIGN), N("dotkw_rt_p"), I(2))}), 1));
  DAG table = newhashtab(4);
  hashinsert((Word)I(1), (Word)y, table);
  values.push_back(new4(DagTypeBits(TABLE), EmptyExpseq, N("false"), table));
  for (DAG x : values) {
    std::string text = Write(x);
    DAG back = Read(text);
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(Write(back), text);
  }
  DAG back = Read(Write(shared));
  ASSERT_TRUE(IsType(back, EXPSEQ));
  EXPECT_EQ(DagOp(back, 1), DagOp(DagOp(back, 2), 1));  // read back shared, not copied
}

// Records of each kind (plain ones too) read back with every field in place, each value the
// shared copy (a call-valued field too); a squeezed record's codes share
// words, so its word 1 holds fewer words than fields.
TEST(DotKWriter, RoundTripsOfPackedAndSqueezedRecords) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG range = new3(DagTypeBits(TABLEREF), N("integer"), Seq({Bin(RANGE, I(-3), I(3))}));
  DAG byte = new3(DagTypeBits(TABLEREF), N("integer"), Seq({I(1)}));
  DAG names = Seq({N("dotkw_rf"), N("dotkw_rg"), N("dotkw_ri"), N("dotkw_rj"), N("dotkw_rm")});
  DAG types = Seq({N("truefalse"), N("boolean"), range, byte, nullptr});
  DAG values = Seq({N("true"), N("FAIL"), I(-3), I(-100), Call("dotkw_rt_f", {I(1)})});
  for (int kind = 0; kind <= 2; kind++) {
    DAG record = NewRecord(names, types, values, 5, kind, state);
    std::string text = Write(record);
    EXPECT_EQ(text[0], "ux{"[kind]);
    DAG back = Read(text);
    ASSERT_TRUE(IsType(back, MODULE)) << text;
    EXPECT_EQ(back[0] & (HeaderBit(41) | HeaderBit(42)), record[0] & (HeaderBit(41) | HeaderBit(42)));
    for (Word k = 1; k <= 5; k++)
      EXPECT_EQ(RecordFieldValue(back, k), Simplify(DagOp(values, k), 1, state)) << kind << " " << k;
    if (kind == 2) EXPECT_EQ(DagLength(DagOp(back, 1)), 3u);  // one word of codes, one of the call
    EXPECT_EQ(Write(back), text);
  }
}

// A field without a value reads back without one in a record of each kind,
// wherever it stands among the words of a squeezed record (a code field
// without one reads code 0 on both sides).
TEST(DotKWriter, RoundTripsOfRecordFieldsWithoutValues) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    std::vector<DAG> types, values;
  } cases[] = {
      {{nullptr}, {nullptr}},
      {{nullptr, nullptr}, {I(4), nullptr}},
      {{N("truefalse"), nullptr, nullptr}, {N("true"), nullptr, I(5)}},
      {{nullptr, N("truefalse"), nullptr}, {nullptr, nullptr, I(6)}},
  };
  const char *const fieldNames[] = {"dotkw_na", "dotkw_nb", "dotkw_nc"};
  for (const Case &c : cases) {
    size_t n = c.types.size();
    std::vector<DAG> names;
    for (size_t k = 0; k < n; k++) names.push_back(N(fieldNames[k]));
    for (int kind = 0; kind <= 2; kind++) {
      DAG record = NewRecord(Seq(names), Seq(c.types), Seq(c.values), n, kind, state);
      std::string text = Write(record);
      DAG back = Read(text);
      ASSERT_TRUE(IsType(back, MODULE)) << text;
      for (Word k = 1; k <= n; k++)
        EXPECT_EQ(RecordFieldValue(back, k), RecordFieldValue(record, k)) << text << " field " << k;
      EXPECT_EQ(Write(back), text);
    }
  }
}

// A ZPPOLY's words from 3 on are machine integers for an immediate modulus up
// to the bound and records otherwise, on both sides. A negative modulus, whose
// words the kernel's walkers would take in different ways, is refused.
TEST(DotKWriter, RoundTripsOfModularPolynomials) {
  DAG x = N("dotkw_zp_x");
  struct Case {
    DAG modulus;
    bool raw;
  } cases[] = {{I(7), true}, {I(0), true}, {I(3037000453), true}, {I(3037000454), false}};
  for (const Case &c : cases) {
    DAG zp = newl2(5, DagTypeBits(ZPPOLY));
    DagOp(zp, 1) = x;
    DagOp(zp, 2) = c.modulus;
    if (c.raw) {
      zp[3] = 3;
      zp[4] = 6;
    } else {
      DagOp(zp, 3) = I(3);
      DagOp(zp, 4) = I(6);
    }
    std::string text = Write(zp);
    DAG back = Read(text);
    ASSERT_TRUE(IsType(back, ZPPOLY)) << text;
    ASSERT_EQ(DagLength(back), 5u) << text;
    EXPECT_EQ(DagOp(back, 2), c.modulus) << text;
    EXPECT_EQ(back[3], zp[3]) << text;
    EXPECT_EQ(back[4], zp[4]) << text;
  }
  // Modulus -7 with its words as records, and as plain numbers.
  for (const char *text : {"d&%\"xG!\"(\"\"$\"\"'", "d&%\"xG!\"($'"}) {
    Source source;
    source.text = text;
    DAG back = ParseDotK(NextChar, ReadEnd, ReadError, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &source,
                         &source);
    EXPECT_TRUE(IsType(back, ERROR)) << text;
    EXPECT_EQ(source.errors, "invalid numeric dag") << text;
  }
}

// Reference nodes hold a raw signed index (NewReference); the reader still
// stores an integer word there, which reads back as another index.
TEST(DotKWriter, RoundTripsOfReferences) {
  for (DAG x : {Ref(LOCAL, 1), Ref(PARAM, 2), Ref(PARAM, -4), Ref(LEXICAL, -2), Ref(LEXICAL, 3)}) {
    std::string text = Write(x);
    DAG back = Read(text);
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(Write(back), text);
  }
}

TEST(DotKWriter, RoundTripsOfModules) {
  DAG m = UnnamedModule(newLocalName("dotkw_rt_mx", nullptr, EmptyExpseq), I(5));
  for (uint32_t options : {kDotKDisplay}) {
    std::string text = Write(m, options);
    DAG back = Read(text);
    ASSERT_TRUE(IsType(back, MODULE)) << text;
    EXPECT_EQ(GetNameValue(DagOp(DagOp(back, 1), 1)), I(5)) << text;
  }
}

}  // namespace
