// Help pages as text: the reader's integers, strings and skipping, the word
// wrapper, whole pages with their sections, headings, links and input lines,
// typeset formulas, and the format errors of every element.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "eval/errors.h"
#include "help/help_render.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "typeset/typeset.h"
#include "../support/file_test_support.h"
#include "help_page_strings.h"

namespace {

struct Source {
  std::string text;
  size_t at = 0;
};

int NextChar(void *data) {
  auto *s = static_cast<Source *>(data);
  return s->at < s->text.size() ? static_cast<unsigned char>(s->text[s->at++]) : -1;
}

// What a rendering wrote: the characters, with each attribute switch shown as
// <code>. The source is the data pointer's, the output kept beside it.
struct Page {
  Source source;
  std::string out;
};

int NextPageChar(void *data) { return NextChar(&static_cast<Page *>(data)->source); }

int64_t Put(void *data, int c) {
  static_cast<Page *>(data)->out.push_back(char(c));
  return 0;
}

int64_t Attrib(void *data, int code) {
  static_cast<Page *>(data)->out += "<" + std::to_string(code) + ">";
  return 0;
}

std::string Render(const std::string &text, const char *section = nullptr, int64_t width = 80,
                   bool attributes = true) {
  Page page{{text}, {}};
  int code = RunTrapped(
      [&] { RenderHelpPageText(section, NextPageChar, Put, attributes ? Attrib : nullptr, width, &page); });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(CurrentThreadState());
  return page.out;
}

std::string RenderError(const std::string &text, std::string *out = nullptr) {
  Page page{{text}, {}};
  std::string message = ErrorOf([&] { RenderHelpPageText(nullptr, NextPageChar, Put, Attrib, 80, &page); });
  if (out != nullptr) *out = page.out;
  return message;
}

std::string Para(int style, const std::string &bookmark, const std::string &children, const char *prompt = "") {
  return "{PARA " + std::to_string(style) + " \"" + prompt + "\" 0 \"" + bookmark + "\" " + children + "}\n";
}

std::string Text(const std::string &text, int charStyle = -1) {
  return "{TEXT " + std::to_string(charStyle) + " " + std::to_string(text.size()) + " \"" + text + "\"}";
}

// ---------------------------------------------------------------------------
// The reader's arguments
// ---------------------------------------------------------------------------

struct IntegerCase {
  const char *text;
  int read;
  int64_t value;
  bool closed;  // the "}" of the object was consumed
  const char *left;  // what remains of the source
};

const IntegerCase kIntegerCases[] = {
    {" 42 x", 1, 42, false, "x"},
    {"-17}", 1, -17, true, ""},
    {"abc 7,", 1, 7, false, ""},
    {"}9", 0, 0, true, "9"},
    {"   ", 0, 0, false, ""},
    {"-x", 1, 0, false, ""},  // a sign without digits is a zero
    {"1-2", 1, 1, false, "2"},
    {"9223372036854775807 ", 1, INT64_MAX, false, ""},
    {"18446744073709551617 ", 1, 1, false, ""},  // wraps rather than overflows
};

TEST(HelpPageReader, Integers) {
  for (const IntegerCase &c : kIntegerCases) {
    SCOPED_TRACE(c.text);
    gHelpRenderState.endOfObject = false;
    Source s{c.text};
    int64_t value = 0;
    EXPECT_EQ(ReadHelpInteger(NextChar, &value, &s), c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(gHelpRenderState.endOfObject, c.closed);
    EXPECT_EQ(s.text.substr(s.at), c.left);
  }
  // A closed object has no more arguments: nothing is read.
  gHelpRenderState.endOfObject = true;
  Source s{"5"};
  int64_t value = -1;
  EXPECT_EQ(ReadHelpInteger(NextChar, &value, &s), 0);
  EXPECT_EQ(s.at, 0u);
  EXPECT_EQ(ErrorOf([&] { ReadHelpIntegerArg(NextChar, &s, "missing"); }), "missing");
  gHelpRenderState.endOfObject = false;
}

struct StringCase {
  const char *name;
  const char *text;  // from before the opening quote
  std::string content;
  const char *left;
};

const StringCase kStringCases[] = {
    {"plain", " x \"abc\"}", "abc", "}"},
    {"octal escape", "\"\\101\\060\"", "A0", ""},
    {"octal sevens", "\"\\067\\177\"", "7\177", ""},
    {"escaped line feed", "\"a\\nb\"", "a\nb", ""},
    {"line breaks vanish", "\"a\nb\r\nc\"", "abc", ""},
    {"escaped quote", "\"say \\\"hi\\\"\"", "say \"hi\"", ""},
    {"escaped nine is a nine", "\"\\9\\8\"", "98", ""},
    {"escaped backslash and braces", "\"\\\\\\{\\}\"", "\\{}", ""},
    {"a non-octal second digit ends the string", "\"ab\\18cd\"", "ab", "cd\""},
    {"a non-octal third digit ends the string", "\"ab\\12x\"", "ab", "\""},
    {"continuation mark", "\"ab\\+\r\n\n  cd\"", "ab  cd", ""},
    {"a continuation mark without a line break", "\"ab\\+cd\"", "abcd", ""},
    {"continuation before a quote", "\"ab\\+\n\"x", "ab", "x"},
    {"octal above a byte keeps its low byte", "\"\\501\"", "A", ""},
    {"the end of the page ends the string", "\"abc", "abc", ""},
    {"a backslash at the end", "\"abc\\", "abc", ""},
    {"braces are content", "\"{}\"", "{}", ""},
    {"an escaped zero is content", "\"a\\000b\"", std::string("a\0b", 3), ""},
};

TEST(HelpPageReader, Strings) {
  for (const StringCase &c : kStringCases) {
    SCOPED_TRACE(c.name);
    gHelpRenderState.endOfObject = false;
    Source s{c.text};
    EXPECT_EQ(ReadHelpStringArg(NextChar, &s, "missing"), c.content);
    EXPECT_EQ(s.text.substr(s.at), c.left);
    EXPECT_EQ(ReadStringChar(&s), -1) << "an ended string stays ended";
  }
  for (const char *missing : {"   ", "  }\"x\""}) {
    gHelpRenderState.endOfObject = false;
    Source s{missing};
    EXPECT_EQ(ErrorOf([&] { ReadHelpStringArg(NextChar, &s, "no string"); }), "no string") << missing;
  }
  EXPECT_TRUE(gHelpRenderState.endOfObject) << "a \"}\" met first closes the object";
  gHelpRenderState.endOfObject = false;
}

struct SkipCase {
  const char *name;
  const char *text;  // the rest of an object after its tag
  const char *left;
  bool closed;
};

const SkipCase kSkipCases[] = {
    {"to the closing brace", "1 2 \"x\"} tail", " tail", true},
    {"children are counted", "{A {B}} {C}} tail", " tail", true},
    {"a brace in a string is not", "\"}{\" x} tail", " tail", true},
    {"an escaped quote stays in the string", "\"\\\"}\"} tail", " tail", true},
    {"escaped braces are not", "\\} \\{ } tail", " tail", true},
    {"an escaped zero does not end a string", "\"\\000}\" } tail", " tail", true},
    {"the end of the page", "{A {B", "", false},
};

TEST(HelpPageReader, SkippingAnObject) {
  for (const SkipCase &c : kSkipCases) {
    SCOPED_TRACE(c.name);
    gHelpRenderState.endOfObject = false;
    Source s{c.text};
    SkipHelpObject(NextChar, &s);
    EXPECT_EQ(s.text.substr(s.at), c.left);
    EXPECT_EQ(gHelpRenderState.endOfObject, c.closed);
  }
  // An object already closed has nothing left to skip.
  gHelpRenderState.endOfObject = true;
  Source s{"x} tail"};
  SkipHelpObject(NextChar, &s);
  EXPECT_EQ(s.at, 0u);
  gHelpRenderState.endOfObject = false;
}

TEST(HelpPageReader, Tags) {
  struct Case {
    const char *text;
    const char *tag;
    bool closed;
    const char *left;
  };
  const Case cases[] = {
      {"PARA 1", "PARA", false, "1"},
      {"TEXT\n1", "TEXT", false, "1"},
      {"TEXT\r1", "TEXT", false, "1"},
      {"SECT}x", "SECT", true, "x"},
      {" x", "", false, "x"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRS", false, "UV"},  // the 20th is dropped
      {"ABCDEFGHIJKLMNOPQRS}", "ABCDEFGHIJKLMNOPQRS", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    gHelpRenderState.endOfObject = false;
    Source s{c.text};
    EXPECT_EQ(ReadHelpTag(NextChar, &s), c.tag);
    EXPECT_EQ(gHelpRenderState.endOfObject, c.closed);
    EXPECT_EQ(s.text.substr(s.at), c.left);
  }
  gHelpRenderState.endOfObject = false;
}

// ---------------------------------------------------------------------------
// The word wrapper
// ---------------------------------------------------------------------------

struct WrapCase {
  const char *name;
  std::string text;
  int64_t width;
  const char *indent;
  int attribute;
  int64_t reserve;
  int64_t column;  // at the start
  std::string out;
  int64_t columnAfter;
};

const std::string kWord79(79, 'w');
const std::string kWord80(80, 'w');

const WrapCase kWrapCases[] = {
    {"a 79-character word fits a line of 80", kWord79, 80, "", 0, 0, 0, kWord79, 79},
    {"an 80-character word is written whole on its own line", kWord80, 80, "", 0, 0, 0, kWord80 + "\n", 0},
    {"an 80-character word and a blank fit", kWord80 + " x", 80, "", 0, 0, 0, kWord80 + "\nx", 1},
    {"breaks at the last blank", "aaa bbb ccc", 9, "", 0, 0, 0, "aaa bbb\nccc", 3},
    {"a text ending at the edge does not fit", "abcde", 5, "", 0, 0, 0, "abcde\n", 0},
    {"a blank at the edge is the break", "abcde fg", 5, "", 0, 0, 0, "abcde\nfg", 2},
    {"no blank after the first character is no break point", " abcdef", 4, "", 0, 0, 0, "\nabcdef\n", 0},
    {"from a column", "aaa bbb", 7, "", 0, 0, 2, "aaa\nbbb", 3},
    {"a word that does not fit after text moves on", "abcdefgh", 5, "", 0, 0, 3, "\nabcdefgh\n", 0},
    {"continuation lines are indented", "aaa bbb ccc", 7, "> ", 0, 0, 0, "aaa bbb\n> ccc", 5},
    {"line feeds of the text are kept and indented", "ab\ncd\n", 80, "  ", 0, 0, 0, "ab\n  cd\n  ", 2},
    {"a line feed first", "\naaaa bbbb", 8, "> ", 0, 0, 0, "\n> aaaa\n> bbbb", 6},
    {"a reserve ends broken lines in a backslash", "aaa bbb ccc", 9, "", 0, 2, 0, "aaa bbb\\\nccc", 3},
    {"a reserve narrows the line", "aaa bbb ccc", 8, "", 0, 2, 0, "aaa\\\nbbb\\\nccc", 3},
    {"a line feed of the text has no backslash", "a\nb", 9, "", 0, 2, 0, "a\nb", 1},
    {"a reserve beyond the width still writes", "abc def", 4, "", 0, 10, 0, "abc\\\ndef\\\n", 0},
    {"a negative reserve widens the line", "aaa bbb", 5, "", 0, -3, 0, "aaa bbb", 7},
    {"an attribute is off at each line feed", "aa bb cc\ndd", 6, "- ", 4, 0, 0,
     "<4>aa bb\n<0>- <4>cc\n<0>- <4>dd<0>", 4},
    {"an empty text writes nothing but the switches", "", 80, "", 3, 0, 0, "<3><0>", 0},
    {"the plain attribute is never sent", "a b", 2, "", 0, 0, 0, "a\nb", 1},
};

TEST(HelpWrap, Cases) {
  for (const WrapCase &c : kWrapCases) {
    SCOPED_TRACE(c.name);
    Page page;
    gHelpRenderState.column = c.column;
    WrapHelpText(c.text.c_str(), c.width, c.indent, c.attribute, c.reserve, Put, Attrib, &page);
    EXPECT_EQ(page.out, c.out);
    EXPECT_EQ(gHelpRenderState.column, c.columnAfter);
  }
}

TEST(HelpWrap, WithoutAttributeCallback) {
  Page page;
  gHelpRenderState.column = 0;
  WrapHelpText("aa bb", 3, "", 4, 0, Put, nullptr, &page);
  EXPECT_EQ(page.out, "aa\nbb");
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

struct PageCase {
  const char *name;
  std::string page;
  const char *section;
  int64_t width;
  std::string out;
};

// An introduction, a usage section, examples and see-also links.
const std::string kSectionedPage =
    "{VERSION 3 0 \"HELP\" \"3.0\" }\n{USTYLETAB {CSTYLE \"2D Math\" -1 2 \"Times\" 0 1 0 0 0 1 2 2 2 2 2 1 1 1 1 }}\n"
    "{SECT 0 " +
    Para(3, "", Text("int")) + Para(0, "", Text("Definite and indefinite integration.")) +
    Para(4, "usage", Text("Calling Sequence")) + Para(0, "", Text("int(f, x)")) + "}\n{SECT 0 " +
    Para(4, "examples", Text("Examples")) + Para(0, "", Text("first an antiderivative")) +
    Para(11, "", "{KVRTEXT 1 0 0 \"int(x, x);\"}", "> ") + Para(2, "", Text("no mark here")) +
    Para(4, "seealso", Text("See Also")) +
    Para(0, "", "{HYPERLNK 17 \"diff\" 2 \"diff\" \"\"}{HYPERLNK 17 \"Student\" 2 \"Student/Calculus1\" \"\"}") +
    "}\n";

const PageCase kPageCases[] = {
    {"a text run in a normal paragraph", Para(0, "", "{TEXT -1 5 \"abc\"}"), nullptr, 80, "abc\n\n"},
    {"escapes in a page", Para(0, "", "{TEXT -1 0 \"\\101\\nB\\\"\\9\nC\"}"), nullptr, 80, "A\nB\"9C\n\n"},
    {"an escape that ends the string", Para(0, "", "{TEXT -1 0 \"ab\\18cd\"\"}"), nullptr, 80, "ab\n\n"},
    {"braces in strings do not end a skipped object",
     Para(0, "", "{TEXT -1 0 \"a\" \"}\" \\} {X \"{\"} }" + Text("b")), nullptr, 80, "ab\n\n"},
    {"unrecognised objects are skipped whole",
     "{USTYLETAB {CSTYLE \"x\" -1 0 {TEXT -1 0 \"hidden\"}}}" + Para(0, "", "{CUSTOM 1 2}" + Text("a")) +
         "{PSTYLE {PARA 0 \"\" 0 \"\" {TEXT -1 0 \"hidden\"}}}",
     nullptr, 80, "a\n\n"},
    {"stray text between objects is ignored", "junk " + Para(0, "", "x 12 \"s\" " + Text("a")) + " 7 \"q\"",
     nullptr, 80, "a\n\n"},
    {"an unmatched brace ends the page", Para(0, "", Text("a")) + "}" + Para(0, "", Text("b")), nullptr, 80,
     "a\n\n"},
    {"a page that ends among children", "{SECT 0 {PARA 0 \"\" 0 \"\" {TEXT -1 0 \"abc\"}", nullptr, 80,
     "abc\n\n"},
    {"an empty page", "", nullptr, 80, ""},
    {"a version of 2 and above", "{VERSION 2 3}{VERSION 6}" + Para(0, "", Text("a")), nullptr, 80, "a\n\n"},
    {"headings: the first has no line feed before it",
     Para(3, "", Text("A")) + Para(0, "", Text("b")) + Para(5, "", Text("C")), nullptr, 80,
     "<3>A<0>\nb\n\n\n<3>C<0>\n"},
    {"paragraph styles mark and indent their lines",
     Para(17, "", Text("aa bb cc")) + Para(14, "", Text("dd ee")) + Para(15, "", Text("ff gg")) +
         Para(16, "", Text("hh")),
     nullptr, 8, "    aa\n    bb\n    cc\n  dd ee\n\n- ff gg\n\n- hh\n\n"},
    {"a marker is wrapped as plain text", Para(15, "", Text("ab")), nullptr, 2, "-\nab\n  \n\n"},
    {"emphasis: style 26 anywhere, listed styles in headings",
     Para(0, "", Text("a", 26) + Text("b", 22) + Text("c", 21)) + Para(4, "", Text("d", 44) + Text("e", 21)),
     nullptr, 80, "<3>a<0>bc\n\n<3>d<0>e\n"},
    {"width 0 is practically unwrapped", Para(0, "", Text(std::string(100, 'a') + " " + std::string(100, 'b'))),
     nullptr, 0, std::string(100, 'a') + " " + std::string(100, 'b') + "\n\n"},
    {"a negative width is too", Para(0, "", Text("aa bb")), nullptr, -3, "aa bb\n\n"},
    {"a page wrapped at its width",
     "{SECT 0 " + Para(0, "", Text("The quick brown fox ") + Text("jumps over the lazy dog.")) + "}", nullptr,
     12, "The quick\nbrown fox \njumps over\nthe lazy\ndog.\n\n"},
    {"the whole sectioned page", kSectionedPage, nullptr, 80,
     "<3>int<0>\nDefinite and indefinite integration.\n\n\n<3>Calling Sequence<0>\nint(f, x)\n\n\n"
     "<3>Examples<0>\n# first an antiderivative\n\n> int(x, x);\nno mark here\n\n\n<3>See Also<0>\n"
     "<4>diff<0><4>Student,Calculus1<0>\n\n"},
    {"section examples", kSectionedPage, "examples", 80,
     "<3>Examples<0>\n# first an antiderivative\n\n> int(x, x);\nno mark here\n\n"},
    {"section info", kSectionedPage, "info", 80, "<3>int<0>\nDefinite and indefinite integration.\n\n"},
    {"section usage", kSectionedPage, "usage", 80, "<3>Calling Sequence<0>\nint(f, x)\n\n"},
    {"a section the page lacks", kSectionedPage, "nothing", 80, ""},
    {"section info keeps a link table after the introduction",
     Para(0, "", Text("intro")) + Para(0, "wmitable", "{HYPERLNK 17 \"sin\" 5 \"trig\" \"\"}") +
         Para(0, "other", Text("x")),
     "info", 80, "intro\n\n<4>sin<0>\n\n"},
    {"section info leaves out a link table that follows another part",
     Para(0, "", Text("intro")) + Para(0, "usage", Text("u")) +
         Para(0, "wmitable", "{HYPERLNK 17 \"sin\" 5 \"trig\" \"\"}"),
     "info", 80, "intro\n\n"},
    {"an input paragraph outside the examples ends in two line feeds",
     Para(11, "", "{KVRTEXT 1 0 0 \"f(x);\"}", "> ") + Para(11, "examples", "{KVRTEXT 1 0 0 \"g(x);\"}", "> "),
     nullptr, 80, "> f(x);\n\n> g(x);\n"},
    {"example marks at line starts only",
     Para(0, "examples", Text("one two three") + Text(" four", 25)) + Para(6, "", Text("six")), nullptr, 9,
     "# one two\n# three\n#  four\n\nsix\n\n"},
    {"without an attribute callback", Para(3, "", Text("Head")), nullptr, 80, "Head\n"},
};

TEST(HelpRenderText, Pages) {
  for (const PageCase &c : kPageCases) {
    SCOPED_TRACE(c.name);
    bool attributes = std::string(c.name) != "without an attribute callback";
    EXPECT_EQ(Render(c.page, c.section, c.width, attributes), c.out);
  }
}

// A zero byte is the end of the page.
TEST(HelpRenderText, AZeroByteEndsThePage) {
  EXPECT_EQ(Render(Para(0, "", Text("a")) + std::string(1, '\0') + Para(0, "", Text("b"))), "a\n\n");
}

// A page starts over: nothing of the last page's headings or section carries
// into the next.
TEST(HelpRenderText, EachPageStartsOver) {
  const std::string page = Para(3, "", Text("A")) + Para(0, "examples", Text("b"));
  EXPECT_EQ(Render(page), "<3>A<0>\n# b\n\n");
  EXPECT_EQ(Render(page), "<3>A<0>\n# b\n\n");
  EXPECT_EQ(Render(page, "info"), "<3>A<0>\n");
}

struct LinkCase {
  const char *name;
  const char *bookmark;
  const char *link;
  const char *out;
};

const LinkCase kLinkCases[] = {
    {"a topic named as itself", "", "{HYPERLNK 17 \"sin\" 5 \"sin\" \"\"}", "<4>sin<0>"},
    {"a topic under another name", "", "{HYPERLNK 17 \"the sine\" 5 \"sin\" \"\"}", "the sine (<4>sin<0>)"},
    {"a topic path", "", "{HYPERLNK 17 \"a/b\" 2 \"a/b\" \"\"}", "a/b (<4>a,b<0>)"},
    {"another kind shows its target", "", "{HYPERLNK 17 \"site\" 4 \"http://x\" \"\"}", "<4>http://x<0>"},
    {"a URL link is a link", "", "{URLLINK 17 \"site\" 4 \"http://x\" \"\"}", "<4>http://x<0>"},
    {"see also lists targets", "seealso", "{HYPERLNK 17 \"the sine\" 5 \"sin\" \"\"}", "<4>sin<0>"},
    {"a link table lists link texts", "wmitable", "{HYPERLNK 17 \"the sine\" 2 \"s/in\" \"\"}", "<4>the sine<0>"},
    {"the anchor is not read", "", "{HYPERLNK 17 \"a\" 5 \"a\" \"}{\"}", "<4>a<0>"},
};

TEST(HelpRenderText, Links) {
  for (const LinkCase &c : kLinkCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(Para(0, c.bookmark, c.link)), std::string(c.out) + "\n\n");
  }
  // Each piece of a link wraps on its own.
  EXPECT_EQ(Render(Para(0, "", "{HYPERLNK 17 \"abcd\" 5 \"sin\" \"\"}"), nullptr, 6),
            "abcd\n   (<4>\n<0>  <4>sin<0>\n  )\n\n");
  // Continuation lines of links are indented, ten blanks under see also.
  const char *link = "{HYPERLNK 17 \"x\" 4 \"aaa bbb\" \"\"}";
  EXPECT_EQ(Render(Para(0, "", link), nullptr, 6), "<4>aaa\n<0>  <4>bbb<0>\n\n");
  EXPECT_EQ(Render(Para(0, "seealso", link), nullptr, 6), "<4>aaa\n<0>          <4>bbb\n<0>          <4><0>\n\n");
}

TEST(HelpRenderText, InputLines) {
  // Input continues after the prompt, continued lines in a backslash and
  // indented by the prompt.
  EXPECT_EQ(Render(Para(0, "", "{KVRTEXT 1 0 0 \"f(aa, bb, cc);\"}", "> "), nullptr, 12),
            "> f(aa, bb,\\\n> cc);\n\n");
  EXPECT_EQ(Render(Para(0, "", "{KVRTEXT 0 0 0 \"f(aa, bb, cc);\"}", "> "), nullptr, 12),
            "f(aa, bb,\ncc);\n\n");
  // Outside its paragraph the prompt is gone.
  EXPECT_EQ(Render(Para(0, "", "", "> ") + "{KVRTEXT 1 0 0 \"x\"}"), "\n\nx");
  // Edit text wraps with its own reserve.
  EXPECT_EQ(Render(Para(0, "", "{XPPEDIT 18 2 \"aaa bbb\"}"), nullptr, 6), "aaa\\\nbbb\n\n");
  EXPECT_EQ(Render(Para(0, "", "{XPPEDIT 18 0 \"aaa bbb\"}"), nullptr, 6), "aaa\nbbb\n\n");
}

// ---------------------------------------------------------------------------
// Formulas
// ---------------------------------------------------------------------------

// The typesetter lays a formula out on the renderer's width, from the column
// where the text stands, its attributes passed on.
TEST(HelpRenderText, Formulas) {
  const std::string math = "{XPPMATH 20 \"" + DotKString("x^2+1") + "\"}";
  EXPECT_EQ(Render(Para(0, "", Text("before") + math), nullptr, 80, false),
            "before" + std::string(38, ' ') + "2\n" + std::string(37, ' ') + "x  + 1\n\n\n");
  EXPECT_EQ(Render(Para(0, "", math), nullptr, 20, false), "        2\n       x  + 1\n\n\n");
  EXPECT_EQ(Render(Para(0, "", math), nullptr, 20), "        2<0>\n       <1>x<0>  + 1<0>\n\n\n");
  // What the parser leaves of the string is skipped, and so is the rest of
  // the object.
  const std::string y = "{XPPMATH 20 \"" + DotKString("y") + "junk\" \"}\"}";
  EXPECT_EQ(Render(Para(0, "", y + Text("z")), nullptr, 9, false), "    y\nz\n\n");
  // An escaped zero in what is left is content, not the string's end.
  const std::string zero = "{XPPMATH 20 \"" + DotKString("y") + "junk\\000}x\" \"}\"}";
  EXPECT_EQ(Render(Para(0, "", zero + Text("z")), nullptr, 9, false), "    y\nz\n\n");
  // No page is laid out wider than an unwrapped one.
  EXPECT_EQ(Render(Para(0, "", math), nullptr, INT64_MAX, false), Render(Para(0, "", math), nullptr, 0, false));
}

// ---------------------------------------------------------------------------
// Format errors
// ---------------------------------------------------------------------------

struct ErrorCase {
  std::string page;
  const char *message;
  const char *written;  // before the error
};

const ErrorCase kErrorCases[] = {
    {"{VERSION 1}", "worksheet version must be R4 or newer", ""},
    {"{VERSION}", "worksheet version must be R4 or newer", ""},
    {"{VERSION x}", "worksheet version must be R4 or newer", ""},
    {"{VERSION -5 }", "worksheet version must be R4 or newer", ""},
    {"{PARA 0}", "invalid paragraph object format", ""},
    {"{PARA 0 \"\" 1}", "invalid paragraph object format", ""},
    {"{PARA 0 \"\" 1 ", "invalid paragraph object format", ""},
    {"{PARA \"\" 1 \"\"}", "invalid paragraph object format", ""},
    {"{PARA}", "invalid paragraph object format", ""},
    {Para(0, "", "{TEXT 1 2}"), "invalid text object format", ""},
    {Para(0, "", "{TEXT}"), "invalid text object format", ""},
    {Para(0, "", Text("a") + "{TEXT -1"), "invalid text object format", "a"},
    {Para(0, "", "{KVRTEXT 1 0 \"x\"}"), "invalid Kovra text object format", ""},
    {Para(0, "", "{XPPMATH 0 }"), "invalid math object format", ""},
    {Para(0, "", "{XPPMATH 0 \"\"}"), "invalid math object format", ""},
    {Para(0, "", "{XPPMATH 0 \"~\"}"), "invalid math object format", ""},
    {Para(0, "", "{XPPMATH 0 \"\\377\"}"), "invalid math object format", ""},
    {Para(0, "", "{XPPMATH \"x\"}"), "invalid math object format", ""},
    {Para(0, "", "{XPPEDIT 0 \"x\"}"), "invalid edit object format", ""},
    {Para(0, "", "{HYPERLNK 17 \"a\" 5 }"), "invalid link object format", ""},
    {Para(0, "", "{URLLINK 17 \"a\" }"), "invalid link object format", ""},
    {"{SECT 0 " + Para(3, "", Text("T")) + "{VERSION 1}}", "worksheet version must be R4 or newer", "<3>T<0>\n"},
};

TEST(HelpRenderText, FormatErrors) {
  for (const ErrorCase &c : kErrorCases) {
    SCOPED_TRACE(c.page);
    std::string written;
    EXPECT_EQ(RenderError(c.page, &written), c.message);
    EXPECT_EQ(written, c.written) << "output already written stays written";
  }
  // The next page renders as if nothing had happened.
  EXPECT_EQ(Render(Para(0, "", Text("a"))), "a\n\n");
}

// A page nested deeper than any worksheet is still read to its end: objects
// below a sane depth are passed over whole, their siblings above rendered.
TEST(HelpRenderText, DeepNesting) {
  const int kDepth = 1000000;
  std::string open, close;
  for (int i = 0; i < kDepth; i++) open += "{EXCHG ";
  close.assign(kDepth, '}');
  EXPECT_EQ(Render(Para(0, "", Text("a")) + open + Para(0, "", Text("hidden")) + close + Para(0, "", Text("b"))),
            "a\n\nb\n\n");
  // A page nested as deep as a real one may be is rendered whole.
  std::string nested = Para(0, "", Text("x"));
  for (int i = 0; i < 60; i++) nested = "{SECT " + nested + "}";
  EXPECT_EQ(Render(nested), "x\n\n");
  // The HTML renderer shares the reader.
  Page page{{open + close}, {}};
  EXPECT_EQ(RunTrapped([&] {
              RenderHelpPageHTML("t", nullptr, NextPageChar, Put, "", "", 80, &page);
            }),
            0);
}

// Skipped paragraphs are not read: their children's errors do not count.
TEST(HelpRenderText, HiddenParagraphsAreNotRead) {
  EXPECT_EQ(Render(Para(0, "other", "{TEXT}{VERSION 1}") + Para(0, "usage", Text("u")), "usage"), "u\n\n");
}

}  // namespace
