// The rtable formats of printf and scanf over float[8] rtables: the layouts
// and options of printf, the band walk, and scanf's rtable formats with their
// dimension, option and element sections and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

using builtin_test::Raised;

struct Out {
  std::string text, error;
};
void OutChar(void *data, int c) { static_cast<Out *>(data)->text.push_back((char)c); }
void OutError(void *data, const char *message) { static_cast<Out *>(data)->error = message; }

struct Input {
  std::string text;
  size_t at = 0;
};
int NextChar(void *data) {
  auto *in = static_cast<Input *>(data);
  return in->at < in->text.size() ? (unsigned char)in->text[in->at++] : -1;
}

class RtableFormats : public builtin_test::BuiltinTest {
 protected:
  // A rows x columns float[8] rtable holding 1, 2, 3, ... row after row (a
  // Vector of count elements when rows is 0).
  DAG Numbers(int64_t rows, int64_t columns) {
    std::vector<double> v;
    int64_t n = rows > 0 ? rows * columns : columns;
    for (int64_t i = 1; i <= n; i++) v.push_back((double)i);
    return NewFilledHfArray(v.data(), n, rows, columns);
  }
  std::string Printed(DAG rtable, const char *options, const char *spec = "%g") {
    Out out;
    FormatRtableForPrintf(rtable, spec, options, OutChar, OutError, &out);
    return out.text;
  }
  // scanf of one format over the text, with two arguments for `*` items.
  DAG Scan(const std::string &text, const char *format, DAG arguments = nullptr) {
    Input in{text};
    if (arguments == nullptr) arguments = new3(DagTypeBits(EXPSEQ), ImmediateInt(2), ImmediateInt(2));
    DAG r = ScanWithFormat(NextChar, format, arguments, (int64_t)DagLength(arguments) - 1, 0, nullptr, 0, nullptr,
                           &in, nullptr);
    return IsType(r, EXPSEQ) && DagLength(r) == 2 ? DagOp(r, 1) : r;
  }
  std::string Elements(DAG r) {
    if (!IsType(r, RTABLE)) return "<not an rtable>";
    std::string text;
    int64_t n = RtableStorageSize(r);
    for (int64_t i = 0; i < n; i++) {
      char buffer[32];
      snprintf(buffer, sizeof buffer, "%s%g", i > 0 ? " " : "", RtableDoubles(r)[i]);
      text += buffer;
    }
    return text;
  }
  std::string Bounds(DAG r) {
    std::string text;
    for (int k = 1; k <= RtableNumDims(r); k++)
      text += (k > 1 ? "," : "") + std::to_string(RtableLowerBound(r, k)) + ".." + std::to_string(RtableUpperBound(r, k));
    return text;
  }
};

TEST_F(RtableFormats, PrintfLayouts) {
  DAG m = Numbers(2, 2);
  struct Case {
    DAG rtable;
    const char *options, *text;
  } cases[] = {
      {m, "", "1 2\n3 4"},
      {m, "nc,", "1,2,3,4"},
      {m, "sn", "1234"},
      {m, "s", "12\n34"},
      {m, "t", "1 3\n2 4"},
      {m, "x", "1 2\n3 4"},
      {Numbers(0, 3), "", "1 2 3"},
      {Numbers(0, 2), "e", "1 1\n2 2"},
      {m, "e", "1 1 1\n1 2 2\n2 1 3\n2 2 4"},
      {m, "ec,", "1,1,1\n1,2,2\n2,1,3\n2,2,4"},
      {m, "et", "1 1 1\n1 2 3\n2 1 2\n2 2 4"},
      {m, "v", "1 1 2 2\n1 2 1 2\n1 2 3 4"},
      {m, "vnc;", "1;1;2;2;1;2;1;2;1;2;3;4"},
  };
  for (const Case &c : cases) EXPECT_EQ(Printed(c.rtable, c.options), c.text) << "options " << c.options;
}

TEST_F(RtableFormats, PrintfBands) {
  // A tridiagonal band: widths 1 and 1 in the last two words of the record.
  DAG m = Numbers(3, 3);
  Word n = DagLength(m);
  m[n - 2] = 1;
  m[n - 1] = 1;
  EXPECT_EQ(Printed(m, "b+"), "2 6\n1 5 9\n4 8");
  EXPECT_EQ(Printed(m, "b-"), "4 8\n1 5 9\n2 6");
  EXPECT_EQ(Printed(m, "b-n"), "4 8 1 5 9 2 6");
  std::vector<std::pair<int64_t, int64_t>> walked;
  ForEachBandIndex(
      m, 1, 0,
      [](void *context, DAG, int64_t row, int64_t column) {
        static_cast<std::vector<std::pair<int64_t, int64_t>> *>(context)->push_back({row, column});
        return row == 3 && column == 3 ? 0 : 1;
      },
      0, 0, &walked);
  ASSERT_EQ(walked.size(), 5u);
  EXPECT_EQ(walked.front(), std::make_pair(int64_t(2), int64_t(1)));
  EXPECT_EQ(walked.back(), std::make_pair(int64_t(3), int64_t(3)));
  // Widths beyond the rtable walk only the diagonals that meet it.
  for (int transposed = 0; transposed <= 1; transposed++)
    for (int plus = 0; plus <= 1; plus++) {
      int64_t count = 0;
      ForEachBandIndex(
          m, INT64_MAX, INT64_MAX,
          [](void *context, DAG, int64_t, int64_t) {
            ++*static_cast<int64_t *>(context);
            return 1;
          },
          transposed, plus, &count);
      EXPECT_EQ(count, 9) << transposed << plus;
    }
  DAG v = Numbers(0, 3);
  SetRtableFlagsWord(v, RtableFlags(v) | (Word(2) << kRtableSubtypeShift));
  EXPECT_EQ(Raised([&] { Printed(v, "b+"); }), "2-dimensional Vector expected");
}

// Band walks with widths of their own: unequal widths pick different
// diagonals once transposed, and widths that leave no diagonal between the
// two ends walk nothing in either direction.
TEST_F(RtableFormats, BandWalksOfUnequalAndNegativeWidths) {
  DAG m = Numbers(3, 3);
  auto walk = [&](int64_t p, int64_t q, int transposed, int plus) {
    std::string text;
    ForEachBandIndex(
        m, p, q,
        [](void *context, DAG, int64_t row, int64_t column) {
          *static_cast<std::string *>(context) += std::to_string(row) + std::to_string(column) + " ";
          return 1;
        },
        transposed, plus, &text);
    return text;
  };
  EXPECT_EQ(walk(1, 0, 0, 0), "21 32 11 22 33 ");
  EXPECT_EQ(walk(1, 0, 0, 1), "11 22 33 21 32 ");
  EXPECT_EQ(walk(1, 0, 1, 0), "11 22 33 21 32 ");
  EXPECT_EQ(walk(1, 0, 1, 1), "21 32 11 22 33 ");
  EXPECT_EQ(walk(0, 2, 1, 0), "13 12 23 11 22 33 ");
  EXPECT_EQ(walk(0, 2, 1, 1), "11 22 33 12 23 13 ");
  // One width negative: the single diagonal left between the ends.
  EXPECT_EQ(walk(1, -1, 0, 0), "21 32 ");
  EXPECT_EQ(walk(1, -1, 0, 1), "21 32 ");
  for (int transposed = 0; transposed <= 1; transposed++)
    for (int plus = 0; plus <= 1; plus++) {
      EXPECT_EQ(walk(-2, 0, transposed, plus), "") << transposed << plus;
      EXPECT_EQ(walk(0, -2, transposed, plus), "") << transposed << plus;
      EXPECT_EQ(walk(-1, -1, transposed, plus), "") << transposed << plus;
    }
  // The printed form of a transposed band of unequal widths.
  Word n = DagLength(m);
  m[n - 2] = 1;
  m[n - 1] = 0;
  EXPECT_EQ(Printed(m, "tb+"), "4 8\n1 5 9");
  EXPECT_EQ(Printed(m, "tb-"), "1 5 9\n4 8");
}

// The slices of an Array of three dimensions stand apart by an empty line;
// the Vector layout follows the transposed walk and joins its passes under
// n and s.
TEST_F(RtableFormats, PrintfSlicesAndVectorPasses) {
  DAG a = Scan("1 2 3 4 5 6 7 8", "%{2,2,2}fa");
  ASSERT_EQ(RtableNumDims(a), 3);
  EXPECT_EQ(Printed(a, ""), "1 2\n3 4\n\n5 6\n7 8");
  EXPECT_EQ(Printed(a, "nc,"), "1,2,3,4,,5,6,7,8");
  DAG m = Numbers(2, 2);
  EXPECT_EQ(Printed(m, "vt"), "1 1 2 2\n1 2 1 2\n1 3 2 4");
  EXPECT_EQ(Printed(m, "vns"), "1 1 2 21 2 1 21234");
}

TEST_F(RtableFormats, PrintfOptionErrorsAndElementFaults) {
  DAG m = Numbers(2, 2);
  struct Case {
    const char *options, *message;
  } cases[] = {
      {"q", "unknown rtable formatting option: `q`"},
      {"b", "`+` or `-` expected after `b` (band matrix) formatting option"},
      {"c", "separator character expected after `c` (character) formatting option"},
      {"ve", "formatting option `e` (element) cannot be used with `v` (Vector)"},
      {"ev", "formatting option `v` (Vector) cannot be used with `e` (element)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { Printed(m, c.options); }), c.message);
  // An element whose conversion fails stops the output at that element.
  Out out;
  FormatRtableForPrintf(m, "%*f", "", OutChar, OutError, &out);
  EXPECT_EQ(out.text, "");
  EXPECT_NE(out.error, "");
}

TEST_F(RtableFormats, ScanPlainLayouts) {
  DAG m = Scan("1 2 3 4", "%{2,2}fm");
  EXPECT_EQ(Elements(m), "1 2 3 4");
  EXPECT_EQ(Bounds(m), "1..2,1..2");
  EXPECT_EQ(RtableSubtypeCodeOf(m), RTABLE_MATRIX);
  EXPECT_EQ(Elements(Scan("1 2 3 4", "%{2,2;t}fm")), "1 3 2 4");
  EXPECT_EQ(Elements(Scan("1 2 3", "%{2,2;m}fm")), "1 2 3 0");
  EXPECT_EQ(Elements(Scan("1 2 3", "%{2,2;m(9)}fm")), "1 2 3 9");
  EXPECT_EQ(Elements(Scan("1,,3", "%{3;d(,)}fa")), "1 0 3");
  EXPECT_EQ(Elements(Scan("5 6", "%{0..1}fa")), "5 6");
  EXPECT_EQ(Bounds(Scan("5 6", "%{0..1}fa")), "0..1");
  EXPECT_EQ(Elements(Scan("1 2 3 4", "%{*,*}fm")), "1 2 3 4");
  EXPECT_EQ(Elements(Scan("1 2 3 4", "%{*}fa", new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(RANGE), ImmediateInt(2), ImmediateInt(3))))),
            "1 2");
  // The upper triangle only: the rest keeps the fill.
  EXPECT_EQ(Elements(Scan("1 2 3", "%{2,2;u}fm")), "1 2 0 3");
  EXPECT_EQ(Elements(Scan("2", "%{2,2;l-}fm")), "0 0 2 0");
  // The shifted triangles: u+ and l+ take the first diagonal beyond the main
  // one too, u- and l- leave the main one out.
  EXPECT_EQ(Elements(Scan("1 2 3 4 5 6 7 8", "%{3,3;u+}fm")), "1 2 3 4 5 6 0 7 8");
  EXPECT_EQ(Elements(Scan("1 2 3", "%{3,3;u-}fm")), "0 1 2 0 0 3 0 0 0");
  EXPECT_EQ(Elements(Scan("1 2 3 4 5 6 7 8", "%{3,3;l+}fm")), "1 2 0 3 4 5 6 7 8");
  // The lookahead after the rtable goes on to the next conversion.
  Input in{"1 2 x"};
  DAG args = new2(DagTypeBits(EXPSEQ), ImmediateInt(0));
  DAG r = ScanWithFormat(NextChar, "%{2}fc %s", args, 1, 0, nullptr, 0, nullptr, &in, nullptr);
  ASSERT_EQ(DagLength(r), 3u);
  EXPECT_EQ(builtin_test::Print(DagOp(r, 2)), "\"x\"");
}

TEST_F(RtableFormats, ScanGrowingAndLists) {
  DAG m = Scan("1 2 3\n4 5 6\n", "%{;}fm");
  EXPECT_EQ(Bounds(m), "1..2,1..3");
  EXPECT_EQ(Elements(m), "1 2 3 4 5 6");
  DAG v = Scan("7 8 9", "%{}fc");
  EXPECT_EQ(Bounds(v), "1..3");
  DAG h = Scan("1 2\n3 4", "%{;h}fm");
  EXPECT_EQ(Bounds(h), "1..2,1..2");
  EXPECT_EQ(Raised([&] { Scan("1 2 3\n4 5 6", "%{;h}fc"); }), "scanned rtable is not one-dimensional");
  EXPECT_EQ(Raised([&] { Scan("1 2 3", "%{;h}fm"); }), "scanned rtable is not two-dimensional");
}

TEST_F(RtableFormats, ScanMessages) {
  struct Case {
    const char *text, *format, *message;
  } cases[] = {
      {"1 2 3", "%{2,2}fm", "end of input encountered while reading Matrix"},
      {"1 x", "%{2}fc", "invalid character `x` encountered while reading Vector"},
      {"1", "%{2;i9}fa", "unrecognized integer size, integer[9]"},
      {"1", "%{2;i0}fa", "unrecognized integer size, integer[0]"},
      {"1", "%{2;i1}fa", "unable to store '1.' when datatype=integer[1]"},
      {"1", "%{2;ix}fa", "digit expected after `i` option but received `x`"},
      {"1", "%{2;f3}fa", "invalid float size `3` for `f` option"},
      {"1", "%{2;c4}fa", "invalid complex size `4` for `c` option"},
      {"1", "%{2;y}fa", "(datatype) expected for `y` option"},
      {"1", "%{2;s}fa", "(storage) expected for `s` option"},
      {"1", "%{2;x}fa", "(indfns) expected for `x` option"},
      {"1", "%{2;y(float[8]}fa", "mismatched parentheses in `y` option"},
      {"1", "%{2;b}fm", "`(` expected after `b` scanning option"},
      {"1", "%{2;b+(1,1}fm", "`)` expected at end of `b+` scanning option"},
      {"1", "%{2,2;b+(1)}fm", "integer widths expected in `b+` scanning option"},
      {"1", "%{2,2;b(1)}fm", "integer widths expected in `b` scanning option"},
      {"1", "%{2,2;b-(1}fm", "`)` expected at end of `b-` scanning option"},
      {"1", "%{2;b(1,1)}fc", "band format can only be used with 2D rtables"},
      {"1", "%{2;d(, )}fa", "whitespace must be the one and only delimiter for the `d` scanning option"},
      {"1", "%{2;d,}fa", "`(` expected after `d` scanning option"},
      {"1", "%{2;d(,}fa", "`)` expected at end of `d` scanning option"},
      {"1", "%{2;v}fa", "number of elements must be specified for `v` scanning option"},
      {"1", "%{2;e(3}fa", "missing closing `)` for `e` option"},
      {"1", "%{2;w}fa", "unknown rtable scanning option: `w`"},
      {"1", "%{2,-3}fa", "dimension 2 has negative size"},
      {"1", "%{2;x(symmetric)}fm", "this format requires all dimensions to be specified"},
      {"1", "%{2,x}fa", "invalid character `x` in dimension section of format"},
      {"1", "%{2x}fa", "invalid character `x` after integer in format"},
      {"1", "%{1..x}fa", "invalid character `x` after `..` in format"},
      {"1", "%{1..2x}fa", "invalid character `x` after range in format"},
      {"1", "%{2", "unclosed table format dimension/option sequence"},
      {"1", "%{2;ab", "unclosed table format dimension/option sequence"},
      {"1", "%{2}", "element format code expected for table format"},
      {"1", "%{2}f", "format code expected for table format"},
      {"1", "%{2}fq", "unknown table format code `q`"},
      {"1", "%{2}123456789012345678901234567890123456789012345678901234567890123fa", "format specification too long"},
      {"1", "%{*,*,*}fa", "insufficient parameters for `*` format"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { Scan(c.text, c.format); }), c.message) << c.format;
  EXPECT_EQ(Raised([&] { Scan("1", "%{*}fa", new2(DagTypeBits(EXPSEQ), strinstall("a"))); }),
            "integer or integer range expected for `*` format");
  EXPECT_EQ(Raised([&] { Scan("1", "%{2}*fa", new2(DagTypeBits(EXPSEQ), strinstall("a"))); }),
            "integer expected for `*` format");
  std::string longOptions = "%{2;" + std::string(300, 't') + "}fa";
  EXPECT_EQ(Raised([&] { Scan("1", longOptions.c_str()); }), "format option sequence too long");
}

}  // namespace

namespace {

// Every datatype and storage the format names reads through the rtable's
// store and prints through its fetch: the text scanned with a format comes
// back through printf's plain layout, with the datatype and storage asked for.
TEST_F(RtableFormats, ScanAndPrintEveryDatatypeAndStorage) {
  struct Case {
    const char *text, *format, *spec, *printed, *options;
  } cases[] = {
      {"1 -2 3 4", "%{2,2;i1}dm", "%d", "1 -2\n3 4", "integer[1], rectangular"},
      {"1 2 3 4", "%{2,2;i2F}dm", "%d", "1 2\n3 4", "integer[2], rectangular"},
      {"7 8", "%{2;i4}dc", "%d", "7 8", "integer[4], rectangular"},
      {"7 8", "%{2}dc", "%d", "7 8", "integer[8], rectangular"},
      {"1.5 2", "%{2;f4}gr", "%g", "1.5 2", "float[4], rectangular"},
      {"x y", "%{2}sr", "%s", "x y", "anything, rectangular"},
      {"1 2 3 4", "%{2,2;s(sparse)i8}dm", "%d", "1 2\n3 4", "integer[8], sparse"},
      {"1 0 3", "%{3;s(sparse)}da", "%d", "1 0 3", "integer[8], sparse"},
      {"1 2", "%{3;m(5)s(sparse)}dr", "%d", "1 2 5", "integer[8], sparse"},
      {"1 2", "%{3;i2m(5)}dr", "%d", "1 2 5", "integer[2], rectangular"},
      {"1 200 3", "%{3;i1o(-1)}da", "%d", "1 -1 3", "integer[1], rectangular"},
      {"1 2 3\n4 5 6\n", "%{;i4}dm", "%d", "1 2 3\n4 5 6", "integer[4], rectangular"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    DAG r = Scan(c.text, c.format);
    ASSERT_TRUE(IsType(r, RTABLE));
    EXPECT_EQ(Printed(r, "", c.spec), c.printed);
    AssignFromKernel(naminstall("scanned"), r, nullptr);
    EXPECT_EQ(eval_test::Eval("rtable_options(scanned, datatype, storage);"), c.options);
  }
  // Refused values keep the store's message; an o value takes their place.
  EXPECT_EQ(Raised([&] { Scan("1 200", "%{2;i1}da"); }), "unable to store '200' when datatype=integer[1]");
  EXPECT_EQ(Raised([&] { Scan("1 2", "%{3;i4m(x)}dr"); }), "unable to store 'x' when datatype=integer[4]");
  // A shaped rtable takes the values through its accessors: the later store
  // of a mirrored pair is the one both positions read.
  AssignFromKernel(naminstall("scanned"), Scan("1 2 3 4", "%{2,2;x(symmetric)}dm"), nullptr);
  EXPECT_EQ(eval_test::Eval("scanned[1, 2], scanned[2, 1], scanned[2, 2];"), "3, 3, 4");
}

// The d option takes at most 64 delimiters: 64 are read, 65 refused.
TEST_F(RtableFormats, DelimiterCountLimit) {
  std::string most(64, ';');
  DAG r = Scan("1;2", ("%{2;d(" + most + ")}fa").c_str());
  EXPECT_EQ(Elements(r), "1 2");
  EXPECT_EQ(Raised([&] { Scan("1;2", ("%{2;d(" + most + ";)}fa").c_str()); }),
            "at most 64 delimiters can be specified for the `d` scanning option");
}

}  // namespace
