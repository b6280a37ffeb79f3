// The XML writer and reader of the printf and scanf engines: the tree form
// both ways, the three flag bits, the messages with their line suffix, and
// that neither raises to its caller.
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "io/io.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;

struct Sink {
  std::string text, error;
  int errors = 0;
};
void SinkChar(void *data, int c) { static_cast<Sink *>(data)->text.push_back((char)c); }
void SinkError(void *data, const char *message) {
  auto *s = static_cast<Sink *>(data);
  s->error = message;
  s->errors++;
}

struct Source {
  std::string text;
  size_t at = 0;
  std::string error;
  int64_t offset = -1;
  bool ended = false;
};
int SourceChar(void *data) {
  auto *s = static_cast<Source *>(data);
  return s->at < s->text.size() ? (unsigned char)s->text[s->at++] : -1;
}
void SourceEnd(void *data, int64_t offset) {
  auto *s = static_cast<Source *>(data);
  s->ended = true;
  s->offset = offset;
}
void SourceError(void *data, int64_t offset, const char *message) {
  auto *s = static_cast<Source *>(data);
  s->error = message;
  s->offset = offset;
}

class FormatXml : public builtin_test::BuiltinTest {
 protected:
  Sink Write(DAG value, int64_t flags, int64_t width = 0) {
    Sink sink;
    WriteXmlForPrintf(value, SinkChar, SinkError, width, flags, &sink);
    return sink;
  }
  std::string Read(const std::string &text, int64_t flags, Source *out = nullptr) {
    Source local;
    Source *s = out != nullptr ? out : &local;
    s->text = text;
    DAG tree = ReadXmlForScanf(SourceChar, SourceEnd, SourceError, flags, s);
    return tree == nullptr ? "<null>" : Print(tree);
  }
  // OK_tag(args) with the attribute expression attached.
  DAG Element(const char *tag, DAG args, DAG attributes) {
    DAG call = Parse(std::string(tag) + "(" + "0)");
    DAG name = DagOp(call, 1);
    if (attributes == nullptr) return newFUNCTION(name, args);
    return new4(DagTypeBits(FUNCTION), name, args, attributes);
  }
  DAG Equation(const char *name, DAG value) { return new3(DagTypeBits(EQUATION), strinstall(name), value); }
  DAG Seq(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
};

TEST_F(FormatXml, ReaderTreesAndFlags) {
  struct Case {
    const char *input;
    int64_t flags;
    const char *tree;
  } cases[] = {
      {"<a x='1'> hello world </a>", 0, "OK_a(\"hello world\")"},
      {"<a x='1'/>", 0, "OK_a()"},
      {"<a>12</a>", 0, "OK_a(\"12\")"},
      {"<a>12</a>", 4, "OK_a(12)"},
      {"<a>-12</a>", 0, "OK_a(-12)"},
      {"<a>007</a>", 4, "OK_a(7)"},
      {"<a>x \"y z\" 12</a>", 1, "OK_a(\"x\",\"y z\",\"12\")"},
      {"<a>x \"y z\" 12</a>", 5, "OK_a(\"x\",\"y z\",12)"},
      {"<a>x 'y' \"12\"</a>", 5, "OK_a(\"x\",\"y\",\"12\")"},
      {"<a>&lt;b&gt; &amp;c &unknown;</a>", 2, "OK_a(\"<b> &c &unknown;\")"},
      {"<a>&lt;b&gt;</a>", 0, "OK_a(\"&lt;b&gt;\")"},
      {"<a> <b>1</b> text <c/> </a>", 4, "OK_a(OK_b(1),\"text\",OK_c())"},
      {"<!-- note -->", 0, "COMMENT(\" note \")"},
      {"<![CDATA[a<b]]>", 0, "CDATA(\"a<b\")"},
      {"<!DOCTYPE html>", 0, "SPECIAL_DOCTYPE(\"html\")"},
      {"<!DOCTYPE>", 0, "SPECIAL_DOCTYPE()"},
      {"  \n <a.b-c_d/>", 0, "`OK_a.b-c_d`()"},
  };
  for (const Case &c : cases) EXPECT_EQ(Read(c.input, c.flags), c.tree) << c.input << " flags " << c.flags;
}

TEST_F(FormatXml, ReaderAttributes) {
  Source s;
  s.text = "<a x='1' y=\"-2\" z=w>t</a>";
  for (int64_t flags : {0, 4}) {
    s.at = 0;
    DAG tree = ReadXmlForScanf(SourceChar, SourceEnd, SourceError, flags, &s);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(DagLength(tree), 4u);
    DAG attributes = DagOp(tree, 3);
    ASSERT_TRUE(IsType(attributes, EXPSEQ));
    ASSERT_EQ(DagLength(attributes), 4u);
    EXPECT_EQ(Print(DagOp(attributes, 1)), flags == 4 ? "\"x\" = 1" : "\"x\" = \"1\"");
    EXPECT_EQ(Print(DagOp(attributes, 2)), "\"y\" = -2");
    EXPECT_EQ(Print(DagOp(attributes, 3)), "\"z\" = \"w\"");
  }
  s.text = "<a x='1'>t</a>";
  s.at = 0;
  DAG one = ReadXmlForScanf(SourceChar, SourceEnd, SourceError, 0, &s);
  ASSERT_EQ(DagLength(one), 4u);
  EXPECT_TRUE(IsType(DagOp(one, 3), EQUATION));
}

TEST_F(FormatXml, ReaderMessagesAndLineSuffix) {
  struct Case {
    const char *input;
    const char *message;
  } cases[] = {
      {"<?xml?>", "invalid first character of tag name"},
      {"<!x", "unexpected"},
      {"<!-x-->", "unrecognized special tag"},
      {"<![CDATX[", "unrecognized special tag"},
      {"<!?>", "unrecognized special tag"},
      {"<a></b>", "tag mismatch"},
      {"<a>\n\n</b>", "tag mismatch on line 2"},
      {"<a>\n</b >x", "tag mismatch on line 1"},
      {"<a></a x>", "`>` expected at end of closing tag"},
      {"<a 1='2'/>", "invalid first character of attribute name"},
      {"<a x '2'/>", "`=` expected after attribute name"},
      {"<\xc3\xa9/>", "invalid first character of tag name"},
  };
  for (const Case &c : cases) {
    Source s;
    EXPECT_EQ(Read(c.input, 0, &s), "<null>") << c.input;
    if (std::string(c.message) == "unexpected")
      EXPECT_TRUE(s.ended) << c.input;
    else
      EXPECT_EQ(s.error, c.message) << c.input;
  }
}

TEST_F(FormatXml, ReaderEndOfInputAnywhere) {
  for (const char *input : {"", "   ", "<", "<a", "<a x", "<a x=", "<a x='1", "<a>text", "<a><b/>", "<!--x-"}) {
    Source s;
    EXPECT_EQ(Read(input, 0, &s), "<null>") << input;
    EXPECT_TRUE(s.ended) << input;
    EXPECT_EQ(s.offset, (int64_t)strlen(input)) << input;
  }
}

TEST_F(FormatXml, ReaderStopsAtTheClosingBracket) {
  Source s;
  s.text = "<a/> rest";
  ReadXmlForScanf(SourceChar, SourceEnd, SourceError, 0, &s);
  EXPECT_EQ(s.text.substr(s.at), " rest");
  s.text = "<a>1</a>x";
  s.at = 0;
  ReadXmlForScanf(SourceChar, SourceEnd, SourceError, 0, &s);
  EXPECT_EQ(s.text.substr(s.at), "x");
}

TEST_F(FormatXml, WriterForms) {
  DAG b = strinstall("b");
  struct Case {
    DAG value;
    int64_t flags;
    const char *text;
  } cases[] = {
      {Element("OK_a", EmptyExpseq, nullptr), 0, "<a/>"},
      {Element("a", Seq(b), nullptr), 0, "<a> b </a>"},
      {Element("OK_a", Seq(ImmediateInt(-5)), nullptr), 0, "<a> -5 </a>"},
      {Element("OK_a", Seq(Parse("2^70")), nullptr), 0, "<a> 1180591620717411303424 </a>"},
      {Element("OK_a", EmptyExpseq, Equation("x", ImmediateInt(1))), 0, "<a x=\"1\"/>"},
      {Element("OK_a", EmptyExpseq, Equation("x", ImmediateInt(1))), 4, "<a x=1/>"},
      {Element("OK_a", EmptyExpseq, new3(DagTypeBits(EXPSEQ), Equation("x", strinstall("<&>")),
                                         Equation("y", ImmediateInt(2)))),
       2, "<a x=\"&lt;&amp;&gt;\" y=\"2\"/>"},
      {Element("OK_a", EmptyExpseq, EmptyExpseq), 0, "<a/>"},
      {strinstall("a b"), 1, "\"a b\""},
      {strinstall("a b"), 0, "a b"},
      {strinstall("\"it's\" <x>"), 2, "&quot;it&apos;s&quot; &lt;x&gt;"},
      {Element("COMMENT", Seq(strinstall(" c & d ")), nullptr), 2, "<!-- c & d -->"},
      {Element("CDATA", Seq(strinstall("x<y")), nullptr), 2, "<![CDATA[x<y]]>"},
      {Element("SPECIAL_DOCTYPE", Seq(strinstall("html")), nullptr), 0, "<!DOCTYPE html>"},
      {Element("OK_a", Seq(Element("OK_b", EmptyExpseq, nullptr)), nullptr), 0, "<a> <b/> </a>"},
  };
  for (const Case &c : cases) {
    Sink sink = Write(c.value, c.flags);
    EXPECT_EQ(sink.text, c.text);
    EXPECT_EQ(sink.errors, 0) << sink.error;
  }
}

TEST_F(FormatXml, WriterMessagesKeepWhatWasWritten) {
  struct Case {
    DAG value;
    const char *text, *message;
  } cases[] = {
      {Element("COMMENT", Seq(ImmediateInt(1)), nullptr), "<!--", "string argument expected for COMMENT"},
      {Element("CDATA", EmptyExpseq, nullptr), "<![CDATA[", "string argument expected for CDATA"},
      {Element("SPECIAL_X", Seq(ImmediateInt(1)), nullptr), "<!X", "string argument expected for SPECIAL"},
      {Element("OK_1a", EmptyExpseq, nullptr), "", "invalid function name"},
      {Element("OK_a", EmptyExpseq, Equation("1x", ImmediateInt(1))), "<a", "invalid attribute"},
      {Element("OK_a", EmptyExpseq, Equation("x", Parse("x+1"))), "<a", "invalid attribute"},
      {Element("OK_a", Seq(strinstall("t")), ImmediateInt(3)), "<a", "invalid attribute"},
      {Element("OK_a", Seq(Parse("x+1")), nullptr), "<a> ", "integer, string, or function call expected"},
      {Parse("f(1)(2)"), "", "named function expected"},
      {Parse("1/2"), "", "integer, string, or function call expected"},
  };
  for (const Case &c : cases) {
    Sink sink = Write(c.value, 0);
    EXPECT_EQ(sink.text, c.text) << c.message;
    EXPECT_EQ(sink.error, c.message);
    EXPECT_EQ(sink.errors, 1) << c.message;
  }
}

TEST_F(FormatXml, WriterBreaksLinesAtItsWidth) {
  DAG args = new4(DagTypeBits(EXPSEQ), strinstall("aaaa"), strinstall("bbbb"), strinstall("cccc"));
  Sink sink = Write(Element("OK_r", args, nullptr), 0, 8);
  EXPECT_NE(sink.text.find('\n'), std::string::npos) << sink.text;
}

TEST_F(FormatXml, RoundTrip) {
  DAG tree = Element("OK_a",
                     new4(DagTypeBits(EXPSEQ), strinstall("x y"), ImmediateInt(12),
                          Element("OK_b", EmptyExpseq, Equation("k", ImmediateInt(3)))),
                     Equation("n", strinstall("v<")));
  Sink sink = Write(tree, 7);
  EXPECT_EQ(Read(sink.text, 7), Print(Simplify(tree, 1, CurrentThreadState()))) << sink.text;
}

}  // namespace
