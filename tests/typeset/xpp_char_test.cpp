// xppChar from expression to rows: the device's whole road through layout,
// line breaking and rendering, with the rows compared byte for byte.
#include "typeset_test_support.h"

namespace {

using typeset_test::Parsed;
using typeset_test::Typeset;

// Characters and attribute calls in order; an attribute call shows as <n>.
struct Recorded {
  std::string text;
  int stopAfter = -1;
  int calls = 0;
};
int RecordChar(void *data, int c) {
  auto *r = static_cast<Recorded *>(data);
  if (r->stopAfter >= 0 && r->calls++ >= r->stopAfter) return 1;
  r->text.push_back(char(c));
  return 0;
}
int RecordAttribute(void *data, int a) {
  auto *r = static_cast<Recorded *>(data);
  if (r->stopAfter >= 0 && r->calls++ >= r->stopAfter) return 1;
  r->text += "<" + std::to_string(a) + ">";
  return 0;
}

std::string Show(const char *text, int width = 79) { return Typeset(Parsed(text), width); }

struct Case {
  const char *expression;
  int width;
  const char *rows;
};

TEST(XppChar, RowsOfOneAndOfSeveralLines) {
  const Case cases[] = {
      // one line, centred: (30 - 6) / 2 blanks
      {"x^2+1", 30, "             2\n            x  + 1\n"},
      {"(a+b)/(c-d)", 30, "            a + b\n            -----\n            c - d\n"},
      {"f(x,y)", 30, "           f(x, y)\n"},
      // a negative width: linear, then centred at the positive width
      {"x^2+1", -30, "           x^2 + 1\n"},
      {"(a+b)/(c-d)", -30, "       (a + b)/(c - d)\n"},
      // lines of mathematics have an empty line between them
      {"a+b+c+d+e+f+g+h+i+j+k+l", 30, "  a + b + c + d + e + f + g\n\n         + h + i + j + k + l\n"},
      // program text and the continuation lines of a split text have none
      {"proc(x) local y; y := x; y^2 end proc", 30, "proc(x)\nlocal y;\n    y := x; y^2\nend proc\n"},
      {"\"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\"", 30,
       "  \"abcdefghijklmnopqrstuvw\\\n        xyzabcdefghijklmno\\\n        pqrstuvwxyz\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    SCOPED_TRACE(c.width);
    int code = -1;
    EXPECT_EQ(Typeset(Parsed(c.expression), c.width, &code), c.rows);
    EXPECT_EQ(code, kXppOk);
  }
}

TEST(XppChar, ASequenceOfOneIsItsElement) {
  DAG x = Parsed("x^2");
  DAG one = new2(DagTypeBits(EXPSEQ), x);
  EXPECT_EQ(Typeset(one, 30), Typeset(x, 30));
  EXPECT_EQ(Typeset(new3(DagTypeBits(EXPSEQ), Parsed("x"), Parsed("y")), 30), "             x, y\n");
}

TEST(XppChar, NegativeWidthLeavesThePositiveWidthInTheCallersRecord) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = -40;
  Recorded out;
  EXPECT_EQ(xppChar(Parsed("x^2"), &args, RecordChar, nullptr, 0, &out), kXppOk);
  EXPECT_EQ(args.pageWidth, 40);
  EXPECT_EQ(out.text, "                  x^2\n");
}

TEST(XppChar, AttributesFollowTheFontClassOfEachCell) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = 11;
  Recorded out;
  ASSERT_EQ(xppChar(Parsed("2*x"), &args, RecordChar, RecordAttribute, 1, &out), kXppOk);
  // Nothing before the number (class 0) that starts the row, the name's
  // class before the name, 0 at the row's end.
  std::string nameClass = out.text.substr(7, out.text.find('>') - 7);
  EXPECT_NE(nameClass, "0");
  EXPECT_EQ(out.text, "    2 <" + nameClass + ">x<0>\n");
  // Asked for without a writer, or given a writer without being asked: none.
  out.text.clear();
  ASSERT_EQ(xppChar(Parsed("2*x"), &args, RecordChar, nullptr, 1, &out), kXppOk);
  EXPECT_EQ(out.text, "    2 x\n");
  out.text.clear();
  ASSERT_EQ(xppChar(Parsed("2*x"), &args, RecordChar, RecordAttribute, 0, &out), kXppOk);
  EXPECT_EQ(out.text, "    2 x\n");
}

TEST(XppChar, ResultCodes) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = 11;
  Recorded out;
  EXPECT_EQ(xppChar(Parsed("x"), &args, nullptr, RecordAttribute, 1, &out), kXppInvalidArguments);
  EXPECT_EQ(out.text, "");
  // A writer that stops: what was sent stays sent.
  out.stopAfter = 3;
  EXPECT_EQ(xppChar(Parsed("a+b"), &args, RecordChar, nullptr, 0, &out), kXppInterrupted);
  EXPECT_EQ(out.text, "   ");
  out = Recorded{};
  out.stopAfter = 6;
  EXPECT_EQ(xppChar(Parsed("2*x"), &args, RecordChar, RecordAttribute, 1, &out), kXppInterrupted);
  EXPECT_EQ(out.text, "    2 ");
  // No arguments: the device's defaults.
  out = Recorded{};
  EXPECT_EQ(xppChar(Parsed("x"), nullptr, RecordChar, nullptr, 0, &out), kXppOk);
  EXPECT_EQ(out.text, std::string(39, ' ') + "x\n");
}

// A writer that typesets from inside the output gets 5 at once; the outer
// call goes on.
struct Nested {
  std::string text;
  int inner = -1;
};
int NestingWriter(void *data, int c) {
  auto *n = static_cast<Nested *>(data);
  if (n->inner == -1) n->inner = xppChar(Parsed("y"), nullptr, NestingWriter, nullptr, 0, data);
  n->text.push_back(char(c));
  return 0;
}

TEST(XppChar, ACallFromInsideTheWriterAnswersFive) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = 5;
  Nested n;
  EXPECT_EQ(xppChar(Parsed("x"), &args, NestingWriter, nullptr, 0, &n), kXppOk);
  EXPECT_EQ(n.inner, kXppInternalError);
  EXPECT_EQ(n.text, "  x\n");
}

}  // namespace

// Typesetting runs with collections suspended, where the kernel services no
// event: an interrupt pending before or during a call ends it with code 6
// and stays pending for the kernel.
TEST(XppCharInterrupt, APendingInterruptEndsTheCallAndStaysPending) {
  KernelEventWord.fetch_or(kEventInterrupt);
  int code = 0;
  std::string out = typeset_test::Typeset(typeset_test::Parsed("x^2 + y"), 79, &code);
  bool stillPending = (KernelEventWord.load() & kEventInterrupt) != 0;
  KernelEventWord.fetch_and(~kEventInterrupt);
  EXPECT_EQ(code, kXppInterrupted);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(stillPending);
  EXPECT_EQ(typeset_test::Typeset(typeset_test::Parsed("x^2 + y"), 79, &code),
            "                                     2\n"
            "                                    x  + y\n");
  EXPECT_EQ(code, 0);
}
