// The XML reader and writer of _xml: text content survives writing and
// reading back (escapes, references, UTF-8), the reader's item offsets, and
// an input that ends through its read function with 0 or -1.
#include <gtest/gtest.h>

#include <string>

#include "../builtins/builtin_test_support.h"
#include "eval/errors.h"
#include "io/io.h"

namespace {

struct Source {
  std::string text;
  size_t at = 0;
  int end = -1;
};
int SourceChar(void *data) {
  auto *s = static_cast<Source *>(data);
  return s->at < s->text.size() ? (unsigned char)s->text[s->at++] : s->end;
}

class XmlBuiltin : public builtin_test::BuiltinTest {
 protected:
  DAG Read(const std::string &text, int end = -1, DAG option = nullptr) {
    Source s{text, 0, end};
    return ParseXml(SourceChar, &s, nullptr, nullptr, option);
  }
  std::string Write(DAG tree) {
    std::string out;
    PrintXml(tree, nullptr, nullptr, &out);
    return out;
  }
};

TEST_F(XmlBuiltin, ContentTextRoundTrips) {
  const char *texts[] = {"plain", "a&b", "<tag>", "quote\"'", "caf\xc3\xa9 \xe2\x82\xac", "~", "x;y",
                         "tab\tand\nnewline", "&amp;", "]]>", " lead and trail ", "a&#65;b"};
  for (const char *text : texts) {
    DAG tree = newFUNCTION(naminstall("_XML_a"), new2(DagTypeBits(EXPSEQ), strinstall(text)));
    std::string xml = Write(tree);
    DAG back = Read(xml);
    ASSERT_TRUE(IsType(back, FUNCTION)) << text;
    DAG args = DagOp(back, 2);
    DAG item = IsType(args, EXPSEQ) ? DagOp(args, 1) : args;
    ASSERT_TRUE(IsType(item, STRING)) << text << " as " << xml;
    EXPECT_STREQ(DagText(item), text) << xml;
  }
}

TEST_F(XmlBuiltin, EitherEndOfInputEndsTheItem) {
  for (int end : {0, -1}) {
    EXPECT_TRUE(IsType(Read("<a/>", end), FUNCTION));
    EXPECT_EQ(RunTrapped([&] { Read("<a>", end); }), kJumpError);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "unexpected end of input");
  }
}

TEST_F(XmlBuiltin, AnIllFormedByteIsAnEntityAndWritesAsAReference) {
  DAG tree = Read("<a>\xff</a>");
  std::string xml = Write(tree);
  EXPECT_EQ(xml, "<a>&#xff;</a>");
}

}  // namespace
