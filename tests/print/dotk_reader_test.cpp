// The .k reader: hand-written texts of the format's examples read back to the
// expected nodes, numbering across calls, name identity, and hostile inputs
// (short records, huge counts, bad codes, deep nesting) that give the reader's error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

struct Source {
  std::string text;
  size_t at = 0;
  int errors = 0;
  int ends = 0;
  std::string lastMessage;
};

int NextChar(void *data) {
  Source *s = static_cast<Source *>(data);
  if (s->at >= s->text.size()) return -1;
  return (unsigned char)s->text[s->at++];
}
void OnEnd(void *data, int64_t) { static_cast<Source *>(data)->ends++; }
void OnError(void *data, int64_t, const char *message) {
  Source *s = static_cast<Source *>(data);
  s->errors++;
  s->lastMessage = message;
}

DAG Read(Source &s, uint32_t options = 0, DAG table = nullptr, int64_t *count = nullptr) {
  return ParseDotK(NextChar, OnEnd, OnError, nullptr, options, nullptr, table, count, nullptr, &s, &s);
}

DAG ReadText(const std::string &text, uint32_t options = 0) {
  Source s;
  s.text = text;
  DAG x = Read(s, options);
  EXPECT_EQ(s.errors, 0) << text << ": " << s.lastMessage;
  EXPECT_EQ(s.ends, 0) << text;
  return x;
}

std::string ErrorOf(const std::string &text, uint32_t options = 0) {
  Source s;
  s.text = text;
  DAG x = Read(s, options);
  EXPECT_EQ(s.errors, 1) << text;
  EXPECT_TRUE(IsType(x, ERROR)) << text;
  if (!IsType(x, ERROR)) return "";
  DAG m = DagOp(x, 1);
  EXPECT_TRUE(IsType(m, STRING));
  EXPECT_EQ(std::string(DagText(m)), s.lastMessage);
  return s.lastMessage;
}

TEST(DotKReader, IntegersFromTheFormatsExamples) {
  struct Case {
    const char *text;
    int64_t value;
  } cases[] = {
      {"\"\"&", 5},  {"\"\"!", 0},         {"!\"!", 0},   {"!\"(", -7},
      {"\"%M7", 1234}, {"\"\"\n&", 5},     {"\"%M\n 7", 1234},
  };
  for (const Case &c : cases) {
    DAG x = ReadText(c.text);
    ASSERT_TRUE(IsImmediate(x)) << c.text;
    EXPECT_EQ(ImmediateValue(x), c.value) << c.text;
  }
}

TEST(DotKReader, LongDigitStringsGoThroughBigIntegers) {
  // 100 nines: count 100 is `_q`, then 50 pairs of 99 (43 + 99 = 142 is no
  // pair character), so write the digits singly: 100 times `*` (9).
  std::string text = "\"_q" + std::string(100, '*');
  DAG x = ReadText(text);
  ASSERT_TRUE(IsType(x, INTPOS));
  // 20 digits, negative: 12345678901234567890 least significant first.
  std::string digits = "12345678901234567890";
  std::string t = std::string("!") + char(33 + 20);
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) t.push_back(char(33 + (*it - '0')));
  DAG y = ReadText(t);
  ASSERT_TRUE(IsType(y, INTNEG));
}

TEST(DotKReader, ListWithBackReference) {
  DAG x = ReadText("7$\"\"\"F#");
  ASSERT_TRUE(IsType(x, LIST));
  DAG seq = DagOp(x, 1);
  ASSERT_TRUE(IsType(seq, EXPSEQ));
  ASSERT_EQ(DagLength(seq), 3u);
  EXPECT_EQ(DagOp(seq, 1), ImmediateInt(1));
  EXPECT_EQ(DagOp(seq, 2), ImmediateInt(1));
  // A newline after the third character changes nothing.
  DAG y = ReadText("7$\"\n\"\"F#");
  EXPECT_EQ(DagOp(DagOp(y, 1), 2), ImmediateInt(1));
}

TEST(DotKReader, FunctionOfTwoGlobalNames) {
  DAG x = ReadText("-%\"fG6#%\"xG");
  ASSERT_TRUE(IsType(x, FUNCTION));
  EXPECT_EQ(DagOp(x, 1), naminstall("f"));
  DAG args = DagOp(x, 2);
  ASSERT_TRUE(IsType(args, EXPSEQ));
  ASSERT_EQ(DagLength(args), 2u);
  EXPECT_EQ(DagOp(args, 1), naminstall("x"));
}

TEST(DotKReader, StringsWithEncodedBytes) {
  DAG x = ReadText("Q%a~b|+6\"");
  ASSERT_TRUE(IsType(x, STRING));
  EXPECT_STREQ(DagText(x), "a b\n");
  EXPECT_EQ(x, strinstall("a b\n"));
  // `{` as |fr, a bare brace counted and dropped.
  DAG y = ReadText("Q$a|fr{6\"");
  EXPECT_STREQ(DagText(y), "a{");
}

TEST(DotKReader, NewStringIsInstalledWithoutTheAttributesRead) {
  // "dkq7" with attributes (the name x): the answer carries them, the table's node does not.
  DAG x = ReadText("Q%dkq7%\"xG");
  ASSERT_TRUE(IsType(x, STRING));
  EXPECT_EQ(DagOp(x, 2), naminstall("x"));
  DAG installed = strinstall("dkq7");
  EXPECT_NE(installed, x);
  EXPECT_EQ(DagOp(installed, 2), EmptyExpseq);
}

TEST(DotKReader, NameWithValueIsAssigned) {
  DAG x = ReadText("I%dkv1\"\"&6\"");
  DAG name = naminstall("dkv1");
  EXPECT_EQ(x, name);
  EXPECT_EQ(DagOp(name, 1), ImmediateInt(5));
}

TEST(DotKReader, ProtectedNameIsNotAssigned) {
  DAG name = naminstall("dkp1");
  name[2] = (Word)naminstall("protected");
  EXPECT_EQ(ErrorOf("%%dkp1\"\"&"), "attempting to assign to a protected name");
  EXPECT_EQ(DagOp(name, 1), nullptr);
}

TEST(DotKReader, LocalMarksGiveTheSameLocalName) {
  // x with the attribute _local = _n123, read twice in separate calls.
  const char *text = "I\"xG/%'_localG%&_n123G";
  DAG a = ReadText(text);
  DAG b = ReadText(text);
  ASSERT_TRUE(IsType(a, NAME));
  EXPECT_STREQ(DagText(a), "x");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, naminstall("x"));
}

TEST(DotKReader, ModuleMarkThatNamesNothingHeldIsAnError) {
  // Word 2 the NAME _m123456 with no module value: never taken as an address.
  EXPECT_EQ(ErrorOf("`6\"%)_m123456G6\""), "invalid MODDEF in MODULE");
}

TEST(DotKReader, ProcedureFormsGetTheirEvaluationOrderWord) {
  // `f`, count 9: proc(x) x end proc with every other word empty.
  DAG proc = ReadText("f*6#%\"xG6\"6\"6\"F$6\"6\"6\"");
  ASSERT_TRUE(IsType(proc, PROC));
  ASSERT_EQ(DagLength(proc), 11u);
  EXPECT_EQ(DagOp(proc, 5), naminstall("x"));
  DAG order = DagOp(proc, 9);
  ASSERT_TRUE(IsType(order, BINARY));
  EXPECT_EQ(order[1], 1u);
  EXPECT_EQ(DagOp(proc, 10), EmptyExpseq);
  // `w` with an evaluation order entry p + 1.
  EXPECT_EQ(ErrorOf("w,6#%\"xG6\"6\"6\"F$6\"6\"6\"6#\"\"#6\""),
            "invalid PROC evaluation order permutation entry");
  EXPECT_EQ(ErrorOf("w,6#%\"xG6\"6\"6\"F$6\"6\"6\"\"\"#6\""), "invalid PROC evaluation order permutation");
  EXPECT_EQ(ErrorOf("w*"), "invalid PROC dag length");
  // Parameters that are no sequence.
  EXPECT_EQ(ErrorOf("f*\"\"#6\"6\"6\"6\"6\"6\"6\""), "invalid PROC dag length");
}

// An older text kept a builtin's number as the body of a procedure with the
// bare option builtin, and its name as one more record after the words: the
// name is read there and gives this kernel's number; the text after it is
// read in step.
TEST(DotKReader, OldBuiltinProcedureReadsTheNameRecord) {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);  // the builtin procedures and their names
  installed = true;
  const std::string head = "7$f*6\"6\"6#%(builtinG6\"\"$.#6\"6\"6\"";  // [proc with body 203, ...
  DAG list = ReadText(head + "%#opG\"\"&");
  ASSERT_TRUE(IsType(list, LIST));
  DAG elements = DagOp(list, 1);
  ASSERT_EQ(DagLength(elements), 3u);
  EXPECT_EQ(DagOp(elements, 2), ImmediateInt(5));
  DAG proc = DagOp(elements, 1);
  ASSERT_TRUE(IsType(proc, PROC));
  EXPECT_EQ(DagOp(proc, 5), EmptyExpseq);
  DAG code = QueryBuiltin(naminstall("op"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(ProcedureBuiltinNumber(ProcedureOptionWord(DagOp(proc, 3))), ImmediateValue(code));
  EXPECT_EQ(ErrorOf(head + "\"\"&\"\"&"), "name for built-in PROC expected");
}

TEST(DotKReader, ObjectRecordsOnlyBehindTheLoaderOption) {
  EXPECT_EQ(ErrorOf("|\"\"&", 0x400), "object reconstruction records are not accepted here");
}

TEST(DotKReader, RecordHoldsInstanceNamesWithTheValuesRead) {
  DAG m = ReadText("u#%\"aG\"\"\"6\"");
  ASSERT_TRUE(IsType(m, MODULE));
  DAG values = DagOp(m, 1);
  ASSERT_TRUE(IsType(values, EXPSEQ));
  ASSERT_EQ(DagLength(values), 2u);
  DAG a = DagOp(values, 1);
  ASSERT_TRUE(IsType(a, NAME));
  EXPECT_STREQ(DagText(a), "a");
  EXPECT_NE(a, naminstall("a"));
  EXPECT_EQ(DagOp(a, 1), ImmediateInt(1));
  DAG def = DagOp(m, 2);
  ASSERT_TRUE(IsType(def, MODDEF));
  EXPECT_EQ(DagOp(DagOp(def, 4), 1), naminstall("a"));
  EXPECT_EQ(ErrorOf("u#\"\"\"\"\"\"6\""), "invalid record field name");
}

TEST(DotKReader, SharedTableKeepsNumbersAcrossCalls) {
  DAG table = newhashtab(64);
  table[0] |= kRawKeysBit;
  int64_t count = 0;
  Source first;
  first.text = "\"%M7";  // 1234 as record 1
  DAG x = Read(first, 0, table, &count);
  EXPECT_EQ(count, 1);
  Source second;
  second.text = "7#F\"";  // [ back reference 1 ]
  DAG y = Read(second, 0, table, &count);
  ASSERT_TRUE(IsType(y, LIST));
  EXPECT_EQ(DagOp(DagOp(y, 1), 1), x);
  EXPECT_EQ(count, 2);
}

// With the hardware-float option a software float that is safely a double is
// read as one, and a back reference stands for what it became; without the
// option, with hardware floats off, or in the attributed form it stays a FLOAT.
TEST(DotKReader, HardwareFloatOptionConvertsSafeFloats) {
  const std::string f = "$\"#:!\"\"";  // FLOAT(15, -1): 1.5
  int64_t saved = KernelOptions.hfloat;
  struct Case {
    std::string text;
    uint32_t options;
    int64_t hfloat;
    DagTypeId type;
  } cases[] = {
      {f, kDotKHardwareFloats, 1, HFLOAT},
      {f, 0, 1, FLOAT},
      {f, kDotKHardwareFloats, 0, FLOAT},
      {"H\"#:!\"\"G", kDotKHardwareFloats, 1, FLOAT},
  };
  for (const Case &c : cases) {
    KernelOptions.hfloat = c.hfloat;
    DAG x = ReadText(c.text, c.options);
    EXPECT_TRUE(IsType(x, c.type)) << c.text << " " << c.options << " " << c.hfloat;
    if (IsType(x, HFLOAT)) EXPECT_EQ(HFloatValue(x), 1.5);
  }
  KernelOptions.hfloat = 1;
  DAG list = ReadText("7$" + f + "F#", kDotKHardwareFloats);
  ASSERT_TRUE(IsType(list, LIST));
  EXPECT_TRUE(IsType(DagOp(DagOp(list, 1), 1), HFLOAT));
  EXPECT_EQ(DagOp(DagOp(list, 1), 2), DagOp(DagOp(list, 1), 1));
  KernelOptions.hfloat = saved;
}

TEST(DotKReader, HashTableSizes) {
  DAG t = ReadText("E&!");  // s = 5, no entries: 4 buckets
  ASSERT_TRUE(IsType(t, HASHTAB));
  DAG u = ReadText("E'\"\"\"&\"\"'");  // s = 6 (256 buckets), one entry 5 -> 6
  ASSERT_TRUE(IsType(u, HASHTAB));
  Word *pair = TableSearch(u, (Word)ImmediateInt(5));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ((DAG)pair[1], ImmediateInt(6));
}

TEST(DotKReader, TypeOnly) {
  auto type = [](const std::string &text) {
    Source s;
    s.text = text;
    return ParseTypeDotK(NextChar, OnEnd, OnError, nullptr, 0, nullptr, nullptr, &s);
  };
  EXPECT_EQ(type("7$\"\"\"F#"), LIST);
  EXPECT_EQ(type("%\"x\"\"&"), INTPOS);
  EXPECT_EQ(type("%\"xG"), NAME);
  EXPECT_EQ(type("Ed"), HASHTAB);
}

TEST(DotKReader, HostileInputsGiveTheReadersError) {
  struct Case {
    std::string text;
    const char *message;
  } cases[] = {
      {"\"\"+", "too many digits in digit encoding"},
      {"\"!", "invalid digit count in integer encoding"},
      {"\"~#\"", "invalid digit count in integer encoding"},
      {"F5", "invalid back reference (20)"},
      {"e", "unexpected DAG type: 56,101,(e)"},
      {"^%\"\"\"\"", "invalid COMPLEX dag length"},
      {"6!", "invalid dag length"},
      {"6~#", "invalid dag length"},
      {"7!", "invalid LIST or SET dag length"},
      {"P(", "invalid DEBUG dag length"},
      {"?%", "invalid FOR dag length"},
      {"Q\"|!", "invalid character code in text encoding"},
      {"Q\"|[[l", "invalid character code in text encoding"},
      {"Q~\"", "invalid STRING dag length"},
      {"%~\"", "invalid NAME dag length"},
      {"6[[[[[[[[[[[[[[[[", "short integer too large for this system"},
      {"6[!", "invalid character in short integer encoding"},
      {"-%\"fG\"\"&", "invalid arguments to function, expseq expected"},
      {"|\"\"&", "object reconstruction records are not accepted here"},
      {"]00000000000000G0", "expecting exactly 16 hexadecimal digits"},
      {"}D", "unexpected DAG type: 49,68,(D)"},
      {",%\"\"&\"\"&\"\"&", "invalid dag length"},
      {"a\"", "invalid dag length"},     // a use statement without bindings and body
      {"@#\"\"&", "invalid dag length"},  // an if statement without a branch
      {"Z\"", "invalid dag length"},     // a try statement without a body
      {"v.GGGGGGGGGGG\"\"&", "unsupported MODDEF dag length"},  // word 12 of the long form is no node
      {"z%\"\"&\"\"&\"\"&", "invalid POLY dag length"},
      {"#\"\"&\"\"!", "invalid numeric dag"},
      {",$%\"xG%\"yG", "invalid numeric dag"},
      // A table key 5^7 is no simplified key: simplified, 5^(10^9) would take minutes.
      {"E\"\")\"\"&\"\"(\"\"&", "invalid numeric dag"},
      {"E\"\"*&%\"xG\"\"\"\"\"&\"\"(\"\"&", "invalid numeric dag"},
      // 5^(5^(5+5)): the exponent is computed, and so would be 5^9765625.
      {"E\"\")\"\"&)\"\"&,&\"\"&\"\"\"\"\"&\"\"\"\"\"&", "invalid numeric dag"},
      // A series in the number 5 with the exponent 10^9, which is evaluated there.
      {"E\"\"+%\"\"&\"\"&\"+!!!!!!!!!\"\"\"&", "invalid numeric dag"},
      // The same exponent inside a sequence of one element, which simplifies to it.
      {"E\"\")\"\"&6#)\"\"&,&\"\"&\"\"\"\"\"&\"\"\"\"\"&", "invalid numeric dag"},
      {",$%\"xG,$%\"yG\"\"\"", "invalid numeric dag"},
      {"*$%\"xG%\"yG", "invalid numeric dag"},  // a product's exponent that is no number
      {"/G\"\"&", "invalid null operand"},
      {std::string(2000000, '4') + "\"\"!", "records nested too deeply"},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

TEST(DotKReader, ShortRecordsAndHugeCountsEndWithoutAllocating) {
  // Each states far more than it carries; the end of input comes first.
  const std::string cases[] = {
      "7$\"\"",
      "6[[[[[[[s\"\"!",            // EXPSEQ of 2^31 words, one operand
      "\"[[[[[[[[[[[[[[z\"",       // about 2^60 digits, one given
      "Q[[[[[[[[r" "ab",           // text of about 2^34 bytes
      "E[[[[[[[[[[[[[[z\"",        // a table stating 2^62 buckets
      "z[[[[[[[s6#%\"xG",          // POLY of 2^31 words, no term
      "",
  };
  for (const std::string &text : cases) {
    Source s;
    s.text = text;
    DAG x = Read(s);
    EXPECT_EQ(x, nullptr) << text;
    EXPECT_EQ(s.ends, 1) << text;
    EXPECT_EQ(s.errors, 0) << text << ": " << s.lastMessage;
  }
}

}  // namespace

namespace {

void AppendDotKChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }
void RecordWriteError(void *data, const char *message) { static_cast<std::string *>(data)->append("!!") += message; }

std::string WriteDotK(DAG x) {
  std::string out;
  PrintDotK(x, AppendDotKChar, RecordWriteError, 0, 0, nullptr, nullptr, 0, &out);
  return out;
}

// The format's examples: read, written back byte for byte, and read again to the same DAG.
TEST(DotKReader, RoundTripsThroughTheWriter) {
  const char *texts[] = {
      "\"\"&", "\"\"!", "!\"(", "\"%M7", "7$\"\"\"F#", "-%\"fG6#%\"xG", "Q%a~b|+6\"",
      // f(x + 1, x + 1): the sum is written once and referred back to.
      "-%\"fG6$,&%\"xG\"\"\"F'F'F%",
  };
  for (const char *text : texts) {
    DAG x = ReadText(text);
    std::string written = WriteDotK(x);
    EXPECT_EQ(written, text);
    DAG y = ReadText(written);
    EXPECT_EQ(WriteDotK(y), written);
  }
  DAG call = ReadText("-%\"fG6$,&%\"xG\"\"\"F'F'F%");
  DAG args = DagOp(call, 2);
  EXPECT_EQ(DagOp(args, 1), DagOp(args, 2));  // shared, not copied
}

// Float records whose exponent is a name (infinities, undefined) and the
// software negative zero, whose mantissa record is a negative zero: read,
// written back byte for byte; other names as exponents stay refused.
TEST(DotKReader, FloatRecordsOfSpecialValues) {
  struct Case {
    const char *text;
    DAG value;
  } cases[] = {
      {"$\"\"\"%)infinityG", SoftFloatInfinity},
      {"$!\"\"%)infinityG", SoftFloatNegInfinity},
      {"$\"\"\"%*undefinedG", SoftFloatUndefined},
      {"$!\"!\"\"!", SoftFloatNegZero},
      {"$\"\"!F#", SoftFloatZero},  // the exponent refers back to the mantissa's 0
  };
  for (const Case &c : cases) {
    DAG x = ReadText(c.text);
    ASSERT_TRUE(IsType(x, FLOAT)) << c.text;
    EXPECT_EQ(DagOp(x, 1), DagOp(c.value, 1)) << c.text;
    EXPECT_EQ(DagOp(x, 2), DagOp(c.value, 2)) << c.text;
    EXPECT_EQ(WriteDotK(x), c.text);
  }
  // The negative zero of a plain integer record still reads as 0.
  EXPECT_EQ(ReadText("!\"!"), ImmediateInt(0));
  EXPECT_EQ(ErrorOf("$\"\"\"%\"xG"), "invalid numeric dag");
}

// Table keys are stored simplified, for both kinds of hash-table record: a key
// written from an expression is found again by the same expression, and the
// same key read twice is one entry.
TEST(DotKReader, TableKeysAreStoredSimplified) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("dotkr_kx");
  DAG key = Simplify(new5(DagTypeBits(SUM), x, ImmediateInt(1), ImmediateInt(1), ImmediateInt(1)), 1, state);
  DAG classic = newhashtab(4);
  TableReplace(classic, (Word)key, (Word)ImmediateInt(5));
  DAG cache = CacheNew(1, 0);
  CacheInsert(cache, (Word)key, (Word)ImmediateInt(5));
  for (DAG table : {classic, cache}) {
    std::string text = WriteDotK(table);
    DAG back = ReadText(text);
    ASSERT_TRUE(IsType(back, HASHTAB)) << text;
    EXPECT_EQ(TableKindOf(back), TableKindOf(table)) << text;
    Word *pair = TableSearch(back, (Word)key);
    ASSERT_TRUE(Found(pair)) << text;
    EXPECT_EQ((DAG)pair[1], ImmediateInt(5)) << text;
    EXPECT_EQ(TableCount(back), 1) << text;
  }
  // Two unsimplified copies of the key, two pairs when written: one entry when read.
  DAG apart = newhashtab(4);
  for (int64_t v : {5, 6}) {
    DAG copy = new5(DagTypeBits(SUM), x, ImmediateInt(1), ImmediateInt(1), ImmediateInt(1));
    TableReplace(apart, (Word)copy, (Word)ImmediateInt(v));
  }
  ASSERT_EQ(TableCount(apart), 2);
  DAG once = ReadText(WriteDotK(apart));
  EXPECT_EQ(TableCount(once), 1);
  EXPECT_TRUE(Found(TableSearch(once, (Word)key)));
}

// `k`: the rows stated, the temporary pairs in their row order (most recent
// first), the permanent pairs; written back to the same text.
TEST(DotKReader, CacheTablesRoundTrip) {
  DAG cache = CacheNew(2, 0);
  for (int64_t k = 1; k <= 6; k++) CacheInsert(cache, (Word)ImmediateInt(k), (Word)ImmediateInt(10 * k));
  CacheInsertPermanent(cache, (Word)ImmediateInt(7), (Word)ImmediateInt(70));
  CacheInsertPermanent(cache, (Word)ImmediateInt(8), (Word)EmptyExpseq);
  std::string text = WriteDotK(cache);
  DAG back = ReadText(text);
  ASSERT_TRUE(IsType(back, HASHTAB));
  ASSERT_EQ(TableKindOf(back), kCacheTable);
  EXPECT_EQ(CacheRowCount(back), 2);
  EXPECT_NE(back[0] & HeaderBit(45), 0u);
  auto shown = [](DAG entries) {
    std::string s;
    for (Word i = 1; i < DagLength(entries); i++) s += WriteDotK(DagOp(entries, i)) + " ";
    return s;
  };
  EXPECT_EQ(shown(CacheTemporaryEntries(back)), shown(CacheTemporaryEntries(cache)));
  EXPECT_EQ(shown(CachePermanentEntries(back)), shown(CachePermanentEntries(cache)));
  EXPECT_EQ(WriteDotK(back), text);
  // The rows are CacheNew's: a size beyond the largest Cache is the reader's error.
  EXPECT_EQ(ErrorOf("k[[[[[[[[[[[[[[z!!"), "integer too large for cache size");
  EXPECT_EQ(CacheRowCount(ReadText("k(!!")), 8);  // 7 rows asked, 8 made
  // A huge but possible row count is capped, as a bucket count is.
  EXPECT_EQ(CacheRowCount(ReadText("k[[[[[[[l!!")), 4096);  // 2^28 rows asked
}

// A procedure's remember table goes out and comes back through the
// procedure's accessors, whichever way the procedure keeps it.
TEST(DotKReader, ProcedureRememberTablesRoundTrip) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    const char *source;
    DAG table;
  } cases[] = {
      {"proc(n) option remember; n end proc", newhashtab(8)},
      {"proc(n) option cache; n end proc", CacheNew(4, 0)},
  };
  for (const Case &c : cases) {
    DAG proc = Simplify(ParseString(c.source, 1, nullptr, 1), 1, state);
    TableReplace(c.table, (Word)ImmediateInt(3), (Word)ImmediateInt(9));
    SetRememberTable(proc, c.table);
    std::string text = WriteDotK(proc);
    DAG back = ReadText(text);
    ASSERT_TRUE(IsType(back, PROC)) << c.source;
    DAG table = GetRememberTable(back);
    ASSERT_TRUE(IsType(table, HASHTAB)) << c.source;
    EXPECT_EQ(TableKindOf(table), TableKindOf(c.table)) << c.source;
    Word *pair = TableSearch(table, (Word)ImmediateInt(3));
    ASSERT_TRUE(Found(pair)) << c.source;
    EXPECT_EQ((DAG)pair[1], ImmediateInt(9)) << c.source;
    EXPECT_EQ(WriteDotK(back), text) << c.source;
  }
  // A procedure without one reads back without one.
  DAG plain = ReadText("f*6#%\"xG6\"6\"6\"F$6\"6\"6\"");
  EXPECT_FALSE(IsType(GetRememberTable(plain), HASHTAB));
}

// A procedure read with option system is listed in the RememberList, so
// that its remember table is held weakly; one without it is not listed.
TEST(DotKReader, SystemProceduresReadAreListedForWeakRemembering) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    const char *source;
    bool listed;
  } cases[] = {
      {"proc(n) option remember, system; n end proc", true},
      {"proc(n) option system; n end proc", true},
      {"proc(n) option remember; n end proc", false},
  };
  for (const Case &c : cases) {
    DAG proc = Simplify(ParseString(c.source, 1, nullptr, 1), 1, state);
    DAG table = newhashtab(8);
    TableReplace(table, (Word)ImmediateInt(3), (Word)ImmediateInt(9));
    SetRememberTable(proc, table);
    DAG back = ReadText(WriteDotK(proc));
    ASSERT_TRUE(IsType(back, PROC)) << c.source;
    EXPECT_EQ(Found(TableSearch(RememberList, (Word)back)), c.listed) << c.source;
  }
}

void RunBody(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  (*static_cast<std::function<void()> *>(argument))();
  LockKernelMutex(state);
}

// Read in a multithreaded kernel, a procedure's remember table is the
// procedure's own, not the reading thread's: another thread finds the
// entries read (in its own copy of the table), with or without option shared.
TEST(DotKReader, ProcedureRememberTablesReadAreSeenByEveryThread) {
  _ThreadLocalData *state = CurrentThreadState();
  std::string texts[2];
  const char *sources[] = {"proc(n) option remember; n end proc", "proc(n) option remember, shared; n end proc"};
  for (int i = 0; i < 2; i++) {
    DAG proc = Simplify(ParseString(sources[i], 1, nullptr, 1), 1, state);
    DAG table = newhashtab(8);
    TableReplace(table, (Word)ImmediateInt(3), (Word)ImmediateInt(9));
    SetRememberTable(proc, table);
    texts[i] = WriteDotK(proc);
  }
  SetMultithreadedMode(1);
  ASSERT_NE(state->threadRecord, nullptr);
  for (int i = 0; i < 2; i++) {
    DAG back = ReadText(texts[i]);
    ASSERT_TRUE(IsType(back, PROC)) << sources[i];
    DAG key = new2(DagTypeBits(EXPSEQ), ImmediateInt(3));
    Word here = LookupRemember(back, key, -1), there = 0;
    std::function<void()> body = [&] { there = LookupRemember(back, key, -1); };
    int64_t id = StartKernelThread(RunBody, &body, 0, 1);
    WaitForKernelThreads(1, &id);
    EXPECT_EQ(here, (Word)ImmediateInt(9)) << sources[i];
    EXPECT_EQ(there, (Word)ImmediateInt(9)) << sources[i];
  }
  LockKernelMutex(state);
  StopOtherKernelThreads();
  UnlockKernelMutex(state);
  SetMultithreadedMode(0);
}

}  // namespace

namespace {

// A module written with the values of its instance names (`y`) reads back
// with new instance names holding those values, and writes the same text.
TEST(DotKReader, ModuleWithValuesRoundTrips) {
  DAG def = Simplify(ParseString("module() export a; local c; end module", 1, nullptr, 1), 1, CurrentThreadState());
  ASSERT_TRUE(IsType(def, MODDEF));
  DAG exports = DagOp(def, 4), locals = DagOp(def, 2);
  ASSERT_TRUE(IsType(exports, EXPSEQ) && DagLength(exports) == 2);
  ASSERT_TRUE(IsType(locals, EXPSEQ) && DagLength(locals) == 2);
  DAG a = ShallowCopyDag(DagOp(exports, 1)), c = ShallowCopyDag(DagOp(locals, 1));
  a[1] = (Word)ImmediateInt(5);
  c[1] = (Word)ImmediateInt(7);
  DAG module = new4(DagTypeBits(MODULE), new2(DagTypeBits(EXPSEQ), a), def, new2(DagTypeBits(EXPSEQ), c));
  std::string text = WriteDotK(module);
  ASSERT_EQ(text[0], 'y') << text;
  DAG back = ReadText(text);
  ASSERT_TRUE(IsType(back, MODULE));
  DAG a2 = DagOp(DagOp(back, 1), 1), c2 = DagOp(DagOp(back, 3), 1);
  ASSERT_TRUE(IsType(a2, NAME) && IsType(c2, NAME));
  EXPECT_STREQ(DagText(a2), "a");
  EXPECT_NE(a2, a);
  EXPECT_EQ(DagOp(a2, 1), ImmediateInt(5));
  EXPECT_EQ(DagOp(c2, 1), ImmediateInt(7));
  EXPECT_EQ(WriteDotK(back), text);
  // A count that does not restate the sequence's length is refused.
  std::string bad = text;
  size_t at = bad.find('$');
  if (at != std::string::npos) {
    bad[at] = '%';
    Source s;
    s.text = bad;
    DAG x = Read(s);
    EXPECT_TRUE(x == nullptr || IsType(x, ERROR)) << bad;
  }
}

}  // namespace
