// Rtables through .k text and the 1-D printer: records built field by field
// that the reader must refuse before reading an element (a table of malformed
// records, each with its message), well-formed hand-written records, and
// rtables made by CreateRtable written, read back and printed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

struct Source {
  std::string text;
  size_t at = 0;
  int errors = 0, ends = 0;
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

DAG Read(Source &s) { return ParseDotK(NextChar, OnEnd, OnError, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &s, &s); }

void AppendChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }
void AppendError(void *data, const char *message) { static_cast<std::string *>(data)->append("\x01ERR") += message; }

std::string Print(DAG x) {
  std::string out;
  PrintKovra(x, AppendChar, AppendError, 0, 0, nullptr, &out);
  return out;
}

std::string WriteDotK(DAG x) {
  std::string out;
  PrintDotK(x, AppendChar, AppendError, 0, 0, nullptr, nullptr, 0, &out);
  return out;
}

// ---- The encodings ----
std::string U(uint64_t v) {
  if (v < 58) return std::string(1, char(33 + v));
  std::string out;
  while (v >= 16) {
    out.push_back(char(91 + (v & 15)));
    v >>= 4;
  }
  out.push_back(char(107 + v));
  return out;
}
std::string S(int64_t v) { return v < 0 ? "~" + U(uint64_t(0) - uint64_t(v)) : U(uint64_t(v)); }
std::string Name(const char *text) { return "%" + S((int64_t)strlen(text)) + text + "G"; }
std::string SmallInt(int v) { return std::string("\"\"") + char(33 + v); }
std::string Hex(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  char text[17];
  snprintf(text, sizeof text, "%016llX", (unsigned long long)bits);
  return text;
}
const std::string kEmpty = "6\"";

// An X record with the seven flag fields; trailing: the words after the
// bound area; elements as written.
struct Record {
  int64_t m = -1;  // -1: the length the fields ask for
  std::string datatype = Name("anything");
  int64_t code = RTABLE_FLOAT64, subtype = RTABLE_MATRIX, storage = RTABLE_RECT, order = 0, readOnly = 0,
          external = 0, dims = 2;
  int64_t count = 4;
  std::vector<int64_t> bounds = {1, 2, 1, 2};
  std::vector<int64_t> trailing;
  std::string elements = Hex(1) + Hex(2) + Hex(3) + Hex(4);

  std::string Text() const {
    int64_t length = m;
    if (length < 0) {
      int64_t d = dims;
      length = 2 * (d > 4 ? d : 4) + 7 + (int64_t)trailing.size();
      if (d < 4) length -= 2 * (4 - d);
    }
    std::string t = "X" + S(length) + datatype + kEmpty + kEmpty + U(448);
    for (int64_t f : {code, subtype, storage, order, readOnly, external, dims}) t += U((uint64_t)f);
    t += S(count);
    for (int64_t b : bounds) t += S(b);
    for (int64_t w : trailing) t += S(w);
    return t + elements;
  }
};

Record NagSparse() {
  Record r;
  r.storage = RTABLE_SPARSE;
  r.count = 3;                  // capacity
  r.trailing = {2, 2, 0};       // sorted, in use, qualifier
  r.elements = S(1) + S(2) + S(0) + S(2) + S(1) + S(0) + Hex(5) + Hex(7) + Hex(0);  // (1,2), (2,1)
  return r;
}

std::string ErrorOf(const std::string &text) {
  Source s;
  s.text = text;
  DAG x = Read(s);
  EXPECT_EQ(s.errors, 1) << text;
  EXPECT_TRUE(IsType(x, ERROR)) << text;
  // Nothing of the elements was read.
  return s.lastMessage;
}

DAG ReadOk(const std::string &text) {
  Source s;
  s.text = text;
  DAG x = Read(s);
  EXPECT_EQ(s.errors, 0) << text << ": " << s.lastMessage;
  EXPECT_EQ(s.ends, 0) << text;
  return x;
}

const char kLength[] = "invalid RTABLE dag length";

TEST(RtableDotK, MalformedRecordsAreRefusedBeforeTheirElements) {
  struct Case {
    const char *what;
    Record record;
    const char *message;
  };
  auto with = [](auto change) {
    Record r;
    change(r);
    return r;
  };
  auto sparse = [](auto change) {
    Record r = NagSparse();
    change(r);
    return r;
  };
  std::vector<Case> cases = {
      {"length 0", with([](Record &r) { r.m = 0; }), kLength},
      {"length 137", with([](Record &r) { r.m = 137; }), kLength},
      {"length not the layout's", with([](Record &r) { r.m = 12; }), kLength},
      {"datatype code 9", with([](Record &r) { r.code = 9; }), "invalid data-type code for an rtable"},
      {"storage code 13", with([](Record &r) { r.storage = 13; }), "invalid storage code for an rtable"},
      {"subtype code 4", with([](Record &r) { r.subtype = 4; }), "invalid subtype code for an rtable"},
      {"order field 2", with([](Record &r) { r.order = 2; }), kLength},
      {"readonly field 2", with([](Record &r) { r.readOnly = 2; }), kLength},
      {"external field 2", with([](Record &r) { r.external = 2; }), kLength},
      {"64 dimensions", with([](Record &r) { r.dims = 64; r.m = 135; }), kLength},
      {"count not the product", with([](Record &r) { r.count = 5; }), kLength},
      {"upper bound below lower - 1", with([](Record &r) { r.subtype = 0; r.bounds = {1, -1, 1, 2}; }), kLength},
      {"Matrix lower bound 0", with([](Record &r) { r.bounds = {0, 1, 1, 2}; }), kLength},
      {"Vector of two dimensions", with([](Record &r) { r.subtype = RTABLE_COLUMN; }), kLength},
      {"Vector lower bound 2",
       with([](Record &r) { r.subtype = RTABLE_ROW, r.dims = 1, r.bounds = {2, 3}, r.count = 2; }), kLength},
      {"rectangular product overflow",
       with([](Record &r) { r.subtype = 0, r.bounds = {1, int64_t(1) << 40, 1, int64_t(1) << 40}; }), kLength},
      {"band width above its clamp",
       with([](Record &r) { r.storage = RTABLE_BAND, r.trailing = {5, 0}, r.count = 2; }), kLength},
      {"band width below zero",
       with([](Record &r) { r.storage = RTABLE_BAND, r.trailing = {-1, 0}, r.count = 0; }), kLength},
      {"band count not the layout's",
       with([](Record &r) { r.storage = RTABLE_BAND, r.trailing = {1, 0}, r.count = 2; }), kLength},
      {"triangular of one dimension",
       with([](Record &r) { r.subtype = 0, r.storage = RTABLE_UPPTRI, r.dims = 1, r.bounds = {1, 2}, r.count = 2; }),
       kLength},
      {"diagonal lower bound 2",
       with([](Record &r) { r.subtype = 0, r.storage = RTABLE_DIAG, r.bounds = {2, 3, 2, 3}, r.count = 2; }), kLength},
      {"NAG-sparse capacity above the index positions", sparse([](Record &r) { r.count = 5; }), kLength},
      {"NAG-sparse sorted above in use", sparse([](Record &r) { r.trailing = {3, 2, 0}; }), kLength},
      {"NAG-sparse in use above capacity", sparse([](Record &r) { r.trailing = {0, 4, 0}; }), kLength},
      {"NAG-sparse negative sorted count", sparse([](Record &r) { r.trailing = {-1, 2, 0}; }), kLength},
      {"NAG-sparse index outside the bounds",
       sparse([](Record &r) { r.elements = S(1) + S(3) + S(0) + S(2) + S(1) + S(0) + Hex(5) + Hex(7) + Hex(0); }),
       kLength},
      {"NAG-sparse upper bound below lower - 1",
       sparse([](Record &r) { r.bounds = {1, 2, 1, -1}, r.trailing = {0, 0, 0}; }), kLength},
      {"NAG-sparse first entry outside the bounds",
       sparse([](Record &r) { r.trailing = {0, 2, 0}, r.elements = S(0) + S(2) + S(0) + S(1) + S(1) + S(0) + Hex(5) + Hex(7) + Hex(0); }),
       kLength},
      {"NAG-sparse sorted prefix out of order",
       sparse([](Record &r) { r.elements = S(2) + S(1) + S(0) + S(1) + S(2) + S(0) + Hex(5) + Hex(7) + Hex(0); }),
       kLength},
      {"NAG-sparse sorted prefix with a repeat",
       sparse([](Record &r) { r.elements = S(1) + S(1) + S(0) + S(2) + S(2) + S(0) + Hex(5) + Hex(7) + Hex(0); }),
       kLength},
      {"sparse numeric Array lower bound 0", sparse([](Record &r) { r.subtype = 0, r.bounds = {0, 1, 1, 2}; }),
       kLength},
      {"hashed sparse with a storage size",
       with([](Record &r) { r.code = 0, r.storage = RTABLE_SPARSE, r.count = 1, r.trailing = {0, 0}, r.elements = "G"; }),
       kLength},
      {"hashed sparse data not a table",
       with([](Record &r) { r.code = 0, r.storage = RTABLE_SPARSE, r.count = 0, r.trailing = {0, 0}, r.elements = SmallInt(1); }),
       kLength},
      {"hashed sparse key outside the bounds",
       with([](Record &r) { r.code = 0, r.subtype = 0, r.dims = 1, r.bounds = {1, 2}, r.storage = RTABLE_SPARSE, r.count = 0,
                            r.trailing = {0, 0}, r.elements = "E" + U(257) + S(1) + SmallInt(3) + Name("x"); }),
       kLength},
      {"hashed sparse key not an index",
       with([](Record &r) { r.code = 0, r.subtype = 0, r.storage = RTABLE_SPARSE, r.count = 0, r.trailing = {0, 0},
                            r.elements = "E" + U(257) + S(1) + SmallInt(1) + Name("x"); }),
       kLength},
      {"datatype code 0 without a datatype",
       with([](Record &r) { r.code = 0, r.datatype = "G", r.elements = SmallInt(1) + SmallInt(2) + SmallInt(3) + SmallInt(4); }),
       kLength},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorOf(c.record.Text()), c.message) << c.what;
}

TEST(RtableDotK, OldFlagsNumberIsCheckedLikeTheFields) {
  // Word 5 = v div 2 with v's low six bits: datatype bits 27-31 give code 9.
  uint64_t flags = (uint64_t(9) << 27) | (uint64_t(RTABLE_RECT) << 21) | 2;
  std::string text = "X" + S(11) + Name("anything") + kEmpty + kEmpty + U(2 * flags + 0) ;
  // v's low six bits replace the halved ones: 2 * flags keeps bit 1 as the
  // dimension count only through the low bits of v itself.
  text = "X" + S(11) + Name("anything") + kEmpty + kEmpty + U((2 * flags & ~uint64_t(63)) | 2);
  EXPECT_EQ(ErrorOf(text + S(4)), "invalid data-type code for an rtable");
  uint64_t good = (uint64_t(RTABLE_FLOAT64) << 27) | (uint64_t(RTABLE_RECT) << 21) | (uint64_t(1) << 25);
  std::string ok = "X" + S(11) + Name("anything") + kEmpty + kEmpty + U((2 * good & ~uint64_t(63)) | 2) + S(4) + S(1) +
                   S(2) + S(1) + S(2) + Hex(1) + Hex(2) + Hex(3) + Hex(4);
  DAG r = ReadOk(ok);
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(Print(r), "Matrix(2, 2, [[1.,3.],[2.,4.]], datatype = float[8])");
}

TEST(RtableDotK, WellFormedRecordsReadBack) {
  Record plain;
  EXPECT_EQ(Print(ReadOk(plain.Text())), "Matrix(2, 2, [[1.,3.],[2.,4.]], datatype = float[8])");
  DAG sparse = ReadOk(NagSparse().Text());
  ASSERT_TRUE(IsType(sparse, RTABLE));
  EXPECT_EQ(Print(sparse), "Matrix(2, 2, {(1, 2) = 5., (2, 1) = 7.}, datatype = float[8], storage = sparse)");
  EXPECT_EQ(Print(FetchRtableIJ(sparse, 2, 1)), "7.");
  Record ints;
  ints.code = RTABLE_INTEGER8;
  ints.subtype = RTABLE_COLUMN;
  ints.dims = 1;
  ints.bounds = {1, 3};
  ints.count = 3;
  ints.elements = S(-5) + S(0) + S(127);
  EXPECT_EQ(Print(ReadOk(ints.Text())), "Vector(3, [-5,0,127], datatype = integer[1])");
  Record floats = ints;
  floats.code = RTABLE_FLOAT32;
  floats.elements = "3FC00000" "00000000" "C0200000";
  EXPECT_EQ(Print(ReadOk(floats.Text())), "Vector(3, [1.5,0.,-2.5], datatype = float[4])");
  Record hashed;
  hashed.code = 0;
  hashed.subtype = 0;
  hashed.storage = RTABLE_SPARSE;
  hashed.dims = 1;
  hashed.bounds = {-2, 2};
  hashed.count = 0;
  hashed.trailing = {0, 0};
  hashed.elements = "E" + U(257) + S(1) + S(-1) + Name("x");  // -1 = x
  hashed.elements = "E" + U(257) + S(1) + "!\"\"" + Name("x");
  EXPECT_EQ(Print(ReadOk(hashed.Text())), "Array(-2..2, {-1 = x}, storage = sparse)");
  // Entries in no order (sorted count 0) are found all the same.
  Record unsorted = NagSparse();
  unsorted.trailing = {0, 2, 0};
  unsorted.elements = S(2) + S(1) + S(0) + S(1) + S(2) + S(0) + Hex(7) + Hex(5) + Hex(0);
  DAG u = ReadOk(unsorted.Text());
  ASSERT_TRUE(IsType(u, RTABLE));
  EXPECT_EQ(Print(FetchRtableIJ(u, 1, 2)), "5.");
  EXPECT_EQ(Print(FetchRtableIJ(u, 2, 1)), "7.");
  // An empty dimension: no elements.
  Record empty;
  empty.subtype = RTABLE_COLUMN;
  empty.dims = 1;
  empty.bounds = {1, 0};
  empty.count = 0;
  empty.elements.clear();
  EXPECT_EQ(Print(ReadOk(empty.Text())), "Vector(0, [], datatype = float[8])");
  // Many expression elements: the staging grows as they arrive.
  Record many;
  many.code = RTABLE_DAG;
  many.subtype = RTABLE_COLUMN;
  many.dims = 1;
  many.bounds = {1, 100};
  many.count = 100;
  many.elements.clear();
  std::string expected = "Vector(100, [";
  for (int i = 0; i < 100; i++) {
    many.elements += "\"" + S(2) + char(33 + i % 10) + char(33 + i / 10);
    expected += (i ? "," : "") + std::to_string(i % 10 + 10 * (i / 10));
  }
  DAG hundred = ReadOk(many.Text());
  EXPECT_EQ(Print(hundred), expected + "])");
  // Diagonal and scalar storage take any number of dimensions.
  Record diagonal;
  diagonal.code = RTABLE_DAG;
  diagonal.subtype = 0;
  diagonal.storage = RTABLE_DIAG;
  diagonal.dims = 1;
  diagonal.bounds = {1, 3};
  diagonal.count = 3;
  diagonal.elements = SmallInt(1) + SmallInt(2) + SmallInt(3);
  EXPECT_TRUE(IsType(ReadOk(diagonal.Text()), RTABLE));
  Record scalar = diagonal;
  scalar.storage = RTABLE_SCALAR;
  scalar.dims = 3;
  scalar.bounds = {1, 2, 1, 2, 1, 2};
  scalar.count = 1;
  scalar.elements = SmallInt(4);
  EXPECT_TRUE(IsType(ReadOk(scalar.Text()), RTABLE));
  // Sparse data of the most dimensions has the longest node, 135 words
  // hashed, 136 NAG-sparse: both are read back.
  Record wide;
  wide.code = RTABLE_DAG;
  wide.subtype = 0;
  wide.storage = RTABLE_SPARSE;
  wide.dims = kRtableMaxDims;
  wide.bounds.assign(2 * kRtableMaxDims, 1);
  wide.count = 0;
  wide.trailing = {0, 0};
  wide.elements = "G";
  EXPECT_TRUE(IsType(ReadOk(wide.Text()), RTABLE));
  wide.code = RTABLE_FLOAT64;
  wide.count = 1;
  wide.trailing = {1, 1, 0};
  wide.elements.clear();
  for (int k = 0; k < kRtableMaxDims; k++) wide.elements += S(1);
  wide.elements += Hex(2.5);
  DAG w63 = ReadOk(wide.Text());
  ASSERT_TRUE(IsType(w63, RTABLE));
  EXPECT_EQ(DagLength(w63), 136u);
  // The old hardware-float array: a 2 x 3 float[8] Array in C_order.
  std::string w = "W" + S(7) + S(6) + S(1) + S(2) + S(1) + S(3);
  for (int i = 1; i <= 6; i++) w += Hex(i);
  EXPECT_EQ(Print(ReadOk(w)), "Array(1..2, 1..3, [[1.,2.,3.],[4.,5.,6.]], datatype = float[8], order = C_order)");
}

TEST(RtableDotK, HfarrayRefusals) {
  EXPECT_EQ(ErrorOf("W" + S(6) + S(2) + S(1) + S(2)), "invalid HFARRAY dag length");
  EXPECT_EQ(ErrorOf("W" + S(1)), "invalid HFARRAY dag length");
  EXPECT_EQ(ErrorOf("W" + S(5) + S(3) + S(1) + S(2) + Hex(1) + Hex(2) + Hex(3)), "invalid HFARRAY dag length");
  EXPECT_EQ(ErrorOf("W" + S(5) + S(0) + S(1) + S(-1)), "invalid HFARRAY dag length");
  EXPECT_EQ(ErrorOf("W" + S(131)), "invalid HFARRAY dag length");
}

// A text that claims a block far larger than itself runs out of input: the
// block is sized by the elements read, never by the count stated.
TEST(RtableDotK, StatedCountAllocatesNothingBeforeItsElements) {
  Record huge;
  huge.subtype = 0;
  huge.bounds = {1, 100000000, 1, 1000};
  huge.count = int64_t(100000000) * 1000;
  huge.elements = Hex(1);
  Source s;
  s.text = huge.Text();
  EXPECT_EQ(Read(s), nullptr);
  EXPECT_EQ(s.ends, 1);
}

struct Made {
  const char *what;
  RtableSettings settings;
  std::vector<int64_t> bounds;
  const char *initializer;
};

TEST(RtableDotK, CreatedRtablesRoundTrip) {
  auto settings = [](int code, const char *datatype, int subtype, int storage, int order = 0) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.datatypeCode = code;
    if (datatype != nullptr) s.datatypeExpr = naminstall(datatype);
    s.subtype = subtype;
    s.storage = storage;
    s.order = order;
    if (IsSparseStorageCode(storage)) s.storageParam2 = 0;
    return s;
  };
  struct Case {
    const char *what;
    RtableSettings s;
    std::vector<int64_t> bounds;
    const char *initializer;
    const char *printed;
  } cases[] = {
      {"anything Matrix", settings(0, "anything", RTABLE_MATRIX, RTABLE_RECT), {1, 2, 1, 2}, "[[1,2],[3,x]]",
       "Matrix(2, 2, [[1,2],[3,x]])"},
      {"Vector", settings(0, "anything", RTABLE_COLUMN, RTABLE_RECT), {1, 3}, "[1,2,3]", "Vector(3, [1,2,3])"},
      {"row Vector of integer[2]", settings(RTABLE_INTEGER16, nullptr, RTABLE_ROW, RTABLE_RECT), {1, 2}, "[-7,300]",
       "Vector[row](2, [-7,300], datatype = integer[2])"},
      {"complex[8] Array in C_order", settings(RTABLE_COMPLEX, nullptr, RTABLE_ARRAY, RTABLE_RECT, 1), {0, 1},
       "[2, 3]", "Array(0..1, [2.+0.*I,3.+0.*I], datatype = complex[8], order = C_order)"},
      {"a list element", settings(0, "anything", RTABLE_ARRAY, RTABLE_RECT), {1, 2}, "[[a], b]",
       "Array(1..2, {1 = [a], 2 = b})"},
      {"sfloat sparse", settings(0, "sfloat", RTABLE_MATRIX, RTABLE_SPARSE), {1, 3, 1, 3}, nullptr,
       "Matrix(3, 3, {(2, 3) = 4.}, datatype = sfloat, storage = sparse)"},
      // The second sparse code holds NAG-sparse data too: its index vectors
      // are written before the values.
      {"second sparse code", settings(RTABLE_FLOAT64, nullptr, RTABLE_MATRIX, RTABLE_SPARSE_SECOND), {1, 3, 1, 3},
       nullptr, "Matrix(3, 3, {(2, 3) = 4.}, datatype = float[8], storage = sparse)"},
      {"hashed sparse", settings(0, "anything", RTABLE_ARRAY, RTABLE_SPARSE), {1, 3}, nullptr,
       "Array(1..3, {2 = y}, storage = sparse)"},
      {"no dimensions", settings(0, "anything", RTABLE_ARRAY, RTABLE_RECT), {}, nullptr, "Array(fill = 0)"},
  };
  for (Case &c : cases) {
    c.s.numDims = (int32_t)(c.bounds.size() / 2);
    std::vector<int64_t> b = c.bounds;
    b.resize(2 * kRtableMaxDims);
    DAG init = c.initializer ? Simplify(ParseString(c.initializer, 1, nullptr, 0), 1, CurrentThreadState()) : nullptr;
    DAG r = CreateRtable(&c.s, init, b.data(), 0);
    if (IsSparseStorageCode(c.s.storage) && c.s.numDims >= 1) {
      if (c.s.numDims == 2)
        StoreRtableIJ(r, 2, 3, ImmediateInt(4));
      else
        StoreRtableI(r, 2, naminstall("y"));
    }
    std::string before = Print(r);
    EXPECT_EQ(before, c.printed) << c.what;
    std::string text = WriteDotK(r);
    ASSERT_EQ(text.find("\x01ERR"), std::string::npos) << c.what << ": " << text;
    DAG back = ReadOk(text);
    ASSERT_TRUE(IsType(back, RTABLE)) << c.what;
    EXPECT_EQ(Print(back), before) << c.what;
    EXPECT_EQ(WriteDotK(back), text) << c.what;
  }
}

}  // namespace

namespace {

// Element values read from text are stored as read; the simplifier makes them
// simplified once (bit 45), dense and NAG-sparse alike.
TEST(RtableDotK, ReadElementsAreSimplifiedOnce) {
  // x + x, written without back references.
  std::string twoX = "," + S(5) + Name("x") + SmallInt(1) + Name("x") + SmallInt(1);
  Record dense;
  dense.code = RTABLE_DAG;
  dense.subtype = RTABLE_COLUMN;
  dense.dims = 1;
  dense.bounds = {1, 2};
  dense.count = 2;
  dense.elements = twoX + SmallInt(3);
  DAG r = ReadOk(dense.Text());
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_TRUE(r[0] & HeaderBit(45));
  DAG s = Simplify(r, 1, CurrentThreadState());
  EXPECT_FALSE(s[0] & HeaderBit(45));
  EXPECT_EQ(Print(s), "Vector(2, [2*x,3])");
  // NAG-sparse data of sfloat: the value vector starts after the index vector
  // of capacity entries; only the entries in use are values.
  Record nag;
  nag.code = RTABLE_DAG;
  nag.datatype = Name("sfloat");
  nag.subtype = RTABLE_COLUMN;
  nag.storage = RTABLE_SPARSE;
  nag.dims = 1;
  nag.bounds = {1, 5};
  nag.count = 2;
  nag.trailing = {1, 1, 0};
  nag.elements = S(4) + S(0) + twoX + "G";
  DAG n = Simplify(ReadOk(nag.Text()), 1, CurrentThreadState());
  EXPECT_EQ(Print(n), "Vector(5, {4 = 2*x}, datatype = sfloat, storage = sparse)");
}

}  // namespace

namespace {

// An rtable made for element data supplied by its maker (creation mode 1)
// holds no block until the data is given; written before that, it is written
// as a cleared block, which reads back as zeros.
TEST(RtableDotK, RtableWithoutItsSuppliedDataIsWrittenCleared) {
  struct Case {
    int code;
    int subtype;
    int storage;
    const char *printed;
  } cases[] = {
      {RTABLE_FLOAT64, RTABLE_MATRIX, RTABLE_RECT, "Matrix(2, 2, [[0.,0.],[0.,0.]], datatype = float[8])"},
      {RTABLE_COMPLEX, RTABLE_COLUMN, RTABLE_RECT, "Vector(2, [0.+0.*I,0.+0.*I], datatype = complex[8])"},
      {RTABLE_INTEGER8, RTABLE_ROW, RTABLE_RECT, "Vector[row](2, [0,0], datatype = integer[1])"},
      {RTABLE_FLOAT32, RTABLE_ARRAY, RTABLE_RECT, "Array(1..2, [0.,0.], datatype = float[4])"},
      {RTABLE_DAG, RTABLE_COLUMN, RTABLE_RECT, "Vector(2, [0,0])"},
      {RTABLE_FLOAT64, RTABLE_COLUMN, RTABLE_SPARSE, "Vector(2, {}, datatype = float[8], storage = sparse)"},
  };
  for (const Case &c : cases) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.datatypeCode = c.code;
    if (c.code != RTABLE_DAG) s.datatypeExpr = nullptr;
    s.subtype = c.subtype;
    s.storage = c.storage;
    if (IsSparseStorageCode(c.storage)) s.storageParam2 = 0;
    s.externalData = 1;
    int64_t bounds[2 * kRtableMaxDims] = {1, 2, 1, 2};
    s.numDims = c.subtype == RTABLE_MATRIX ? 2 : 1;
    DAG r = CreateRtable(&s, nullptr, bounds, 1);
    ASSERT_EQ(RtableData(r), nullptr) << c.printed;
    std::string text = WriteDotK(r);
    ASSERT_EQ(text.find("\x01ERR"), std::string::npos) << c.printed << ": " << text;
    DAG back = ReadOk(text);
    ASSERT_TRUE(IsType(back, RTABLE)) << c.printed;
    EXPECT_EQ(Print(back), c.printed);
  }
}

}  // namespace
