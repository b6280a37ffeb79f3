// Help pages as HTML: the text modes, styled runs and their font tags,
// paragraphs, blockquotes and sections, input lines, links, formulas, the
// page's style tables, fixed-width help text as tables, the format errors,
// and page text that tries to become markup or a script link.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/file_test_support.h"
#include "help_page_strings.h"
#include "eval/errors.h"
#include "help/help_render.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

struct Page {
  std::string in;
  size_t at = 0;
  std::string out;
};

int NextChar(void *data) {
  auto *page = static_cast<Page *>(data);
  return page->at < page->in.size() ? static_cast<unsigned char>(page->in[page->at++]) : -1;
}

int64_t Put(void *data, int c) {
  static_cast<Page *>(data)->out.push_back(char(c));
  return 0;
}

// A narrow page wraps the body tag as text.
constexpr char kBodyStart[] = "BGCOLOR=#FFFFFF>\n";
constexpr char kBodyEnd[] = "</BODY></HTML>\n";

struct Options {
  const char *title = nullptr;
  const char *prefix = nullptr;
  const char *suffix = nullptr;
  int64_t width = 80;
};

std::string Document(const std::string &text, const Options &options = {}) {
  Page page{text};
  int code = RunTrapped([&] {
    RenderHelpPageHTML(options.title, nullptr, NextChar, Put, options.prefix, options.suffix, options.width, &page);
  });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(CurrentThreadState());
  return page.out;
}

// What the page wrote between the document's opening and closing tags.
std::string Body(const std::string &text, const Options &options = {}) {
  std::string out = Document(text, options);
  size_t start = out.find(kBodyStart);
  size_t end = out.rfind(kBodyEnd);
  EXPECT_EQ(out.substr(0, 6), "<HTML>") << out;
  EXPECT_NE(start, std::string::npos) << out;
  EXPECT_EQ(end + strlen(kBodyEnd), out.size()) << out;
  if (start == std::string::npos || end == std::string::npos) return out;
  start += strlen(kBodyStart);
  return out.substr(start, end - start);
}

std::string ErrorOfPage(const std::string &text) {
  Page page{text};
  return ErrorOf([&] { RenderHelpPageHTML(nullptr, nullptr, NextChar, Put, nullptr, nullptr, 80, &page); });
}

std::string Para(int style, const std::string &children, const std::string &bookmark = "",
                 const std::string &prompt = "") {
  return "{PARA " + std::to_string(style) + " \"" + prompt + "\" 0 \"" + bookmark + "\" " + children + "}\n";
}

std::string Text(const std::string &text, int charStyle = -1) {
  return "{TEXT " + std::to_string(charStyle) + " " + std::to_string(text.size()) + " \"" + text + "\"}";
}

constexpr char kHelpVersion[] = "{VERSION 3 0 \"HELP\"}\n";

// A character style record: number, font, size, colour, italic, bold, underline.
std::string CharStyleObject(int number, const char *font, int size, int red, int green, int blue, int italic = 0,
                            int bold = 0, int underline = 0) {
  char text[200];
  snprintf(text, sizeof text, "{CSTYLE \"S%d\" -1 %d \"%s\" 0 %d %d %d %d 1 %d %d %d 0 0 0 0 0 0}", number, number,
           font, size, red, green, blue, italic, bold, underline);
  return text;
}

// A paragraph style record with its nested character part.
std::string ParaStyleObject(int number, int alignment, int listKind, const std::string &characters) {
  return "{PSTYLE \"P" + std::to_string(number) + "\" -1 " + std::to_string(number) + " 1 " + characters + " " +
         std::to_string(alignment) + " 0 0 0 0 0 0 0 0 0 0 0 0 " + std::to_string(listKind) + "}";
}

size_t Count(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// ---------------------------------------------------------------------------
// Text modes and the typesetter's characters
// ---------------------------------------------------------------------------

struct ModeCase {
  const char *text;
  int mode;
  const char *prefix;
  const char *out;
};

const ModeCase kModeCases[] = {
    {"a<b>&\"c\n", kHtmlRaw, "", "a<b>&\"c\n"},
    {"FONT COLOR=#FF0000", kHtmlOpenTag, "", "<FONT COLOR=#FF0000>"},
    {"FONT COLOR=#FF0000", kHtmlCloseTag, "", "</FONT>"},
    {"A\tNAME=\"x\"", kHtmlCloseTag, "", "</A>"},
    {"TT", kHtmlCloseTag, "", "</TT>"},
    {"a<b>&\"c", kHtmlEscaped, "", "a&lt;b&gt;&amp;&quot;c"},
    {"a\nb", kHtmlEscaped, "", "a<br>\nb"},
    {"a\nb\n", kHtmlEscaped, "[<PROMPT>|<PROMPT>]", "a<br>\n[&gt;&amp;|&gt;&amp;]b<br>\n[&gt;&amp;|&gt;&amp;]"},
    {"a\nb", kHtmlEscaped, "<PROMPT", "a<br>\n<PROMPTb"},
    {"a\n<b", kHtmlEscapedPre, "..", "a\n..&lt;b"},
    {"a b\tc\nd e", kHtmlEscapedFixed, "", "a&nbsp;b&nbsp;c<br>\nd&nbsp;e"},
    {"a b\tc\nd", kHtmlEscapedFixed, "&nbsp;&nbsp;", "a&nbsp;b&nbsp;c<br>\n&nbsp;&nbsp;d"},
    {"x\"y<z>&\x01\n\x7F\xC3\xA9 /", kHtmlAttribute, "", "x&quot;y&lt;z&gt;&amp;%01%0A%7F\xC3\xA9 /"},
};

TEST(HelpHtml, TextModes) {
  gHelpRenderState.prompt = ">&";
  for (const ModeCase &c : kModeCases) {
    Page page;
    EmitHtml(c.text, c.mode, c.prefix, Put, &page);
    EXPECT_EQ(page.out, c.out) << "mode " << c.mode << " of " << c.text;
  }
  gHelpRenderState.prompt.clear();
}

TEST(HelpHtml, TypesetCharacters) {
  const struct {
    int c;
    const char *out;
  } cases[] = {{'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'a', "a"},
               {'\n', "\n"},    {' ', " "},     {0, ""},       {0x100, ""}};
  gHelpRenderState.html.typesetWriter = Put;
  for (const auto &c : cases) {
    Page page;
    // Any other answer would stop the typesetter.
    EXPECT_EQ(EscapeTypesetChar(&page, c.c), 0) << c.c;
    EXPECT_EQ(page.out, c.out) << c.c;
  }
}

// ---------------------------------------------------------------------------
// The document and styled runs
// ---------------------------------------------------------------------------

TEST(HelpHtml, Document) {
  EXPECT_EQ(Document(""), "<HTML><BODY BGCOLOR=#FFFFFF>\n</BODY></HTML>\n");
  Options titled;
  titled.title = "sin, cos";
  EXPECT_EQ(Document("", titled), "<HTML><TITLE>sin, cos</TITLE>\n<BODY BGCOLOR=#FFFFFF>\n</BODY></HTML>\n");
  EXPECT_EQ(Body(Para(0, Text("abc"))), "\n<P><FONT SIZE=+0>\nabc</FONT></P>");
  // An unmatched "}" ends the page; the document is closed all the same.
  EXPECT_EQ(Body(Para(0, Text("a")) + "}" + Para(0, Text("b"))), "\n<P><FONT SIZE=+0>\na</FONT></P>");
  // The text table's objects the HTML table does not hold are skipped.
  EXPECT_EQ(Body("{URLLINK 17 \"a\" 5 \"b\" \"\"}{MARK 0}" + Para(0, Text("c"))), "\n<P><FONT SIZE=+0>\nc</FONT></P>");
}

// The document's own tags are wrapped as text; without a width nothing is.
TEST(HelpHtml, Widths) {
  const std::string edit = "{XPPEDIT 18 0 \"aaa bbb ccc ddd\"}";
  Options narrow;
  narrow.width = 12;
  EXPECT_EQ(Document(edit, narrow), "<HTML><BODY\nBGCOLOR=#FFFFFF>\naaa bbb ccc\nddd\n</BODY></HTML>\n");
  for (int64_t width : {0, -5}) {
    Options unwrapped;
    unwrapped.width = width;
    EXPECT_EQ(Document(edit, unwrapped), "<HTML><BODY BGCOLOR=#FFFFFF>\naaa bbb ccc ddd</BODY></HTML>\n");
  }
  // A reserve keeps columns free and marks each break.
  narrow.width = 10;
  EXPECT_EQ(Body("{XPPEDIT 18 2 \"aa bb cc\"}", narrow), "aa bb\\\ncc\n");
}

struct SizeCase {
  int size;
  const char *font;  // the tag of a black run of that size; "" for none
};

const SizeCase kSizeCases[] = {
    {0, "<FONT SIZE=+0>"},
    {1, "<FONT SIZE=+0>"},
    {2, "<FONT SIZE=-3>"},
    {3, "<FONT SIZE=-3>"},
    {4, "<FONT SIZE=-2>"},
    {6, "<FONT SIZE=-2>"},
    {7, "<FONT SIZE=-1>"},
    {9, "<FONT SIZE=-1>"},
    {10, "<FONT SIZE=+0>"},
    {12, "<FONT SIZE=+0>"},
    {13, "<FONT SIZE=+1>"},
    {15, "<FONT SIZE=+1>"},
    {16, "<FONT SIZE=+2>"},
    {18, "<FONT SIZE=+2>"},
    {19, ""},
    {72, ""},
};

// Every page starts at size code 3, the base font.
TEST(HelpHtml, SizeCodes) {
  for (const SizeCase &c : kSizeCases) {
    std::string page = CharStyleObject(40, "", c.size, 0, 0, 0) + Para(0, Text("x", 40));
    EXPECT_EQ(Body(page), "\n<P>" + std::string(c.font) + "\nx" + (c.font[0] != '\0' ? "</FONT>" : "") + "</P>")
        << "size " << c.size;
  }
}

// The font tag names a run's own colour, and its size when that changes.
TEST(HelpHtml, FontTags) {
  // Black after black of the same size: no tag. Red after black of the same
  // size: its colour. Size and colour both change: both.
  EXPECT_EQ(Body(Para(0, Text("a") + Text("b") + Text("c", 19) + Text("d"))),
            "\n<P><FONT SIZE=+0>\na</FONT>\nb<B><FONT COLOR=#FF0000>\nc</FONT></B>\nd</P>");
  EXPECT_EQ(Body(CharStyleObject(40, "", 14, 0, 0, 255) + Para(0, Text("a", 40) + Text("b", 40))),
            "\n<P><FONT SIZE=+1 COLOR=#0000FF>\na</FONT><FONT COLOR=#0000FF>\nb</FONT></P>");
  EXPECT_EQ(Body(CharStyleObject(40, "", 19, 0, 0, 255) + Para(0, Text("a", 40))),
            "\n<P><FONT COLOR=#0000FF>\na</FONT></P>");
  // A page does not start from where the one before ended.
  EXPECT_EQ(Body(Para(0, Text("a"))), "\n<P><FONT SIZE=+0>\na</FONT></P>");
  EXPECT_EQ(Body(Para(0, Text("a"))), "\n<P><FONT SIZE=+0>\na</FONT></P>");
}

struct RunCase {
  int paragraph;
  int charStyle;
  const char *text;
  const char *out;  // of the paragraph
};

const RunCase kRunCases[] = {
    // Headings keep the size of the run before (the base size on a new page).
    {3, -1, "Title", "\n<P><H1>\nTitle</H1></P>"},
    {4, -1, "Sub", "\n<P><H2>\nSub</H2></P>"},
    {5, -1, "Sub", "\n<P><I><H3>\nSub</H3></I></P>"},
    {4, 26, "Head", "\n<P><H2><FONT COLOR=#764968>\nHead</FONT></H2></P>"},
    {0, 26, "Head", "\n<P><B><FONT SIZE=+0 COLOR=#764968>\nHead</FONT></B></P>"},
    // The input style: bold, red, fixed with blanks kept.
    {0, 0, "a  b", "\n<P><B><FONT SIZE=+0 COLOR=#FF0000><TT>\na&nbsp;&nbsp;b</TT></FONT></B></P>"},
    {0, 17, "see", "\n<P><I><FONT SIZE=+0 COLOR=#008080><U>\nsee</U></FONT></I></P>"},
    {0, 2, "m", "\n<P><FONT SIZE=+0><U>\nm</U></FONT></P>"},
    {2, -1, "out", "\n<P><FONT SIZE=+0 COLOR=#0000FF><TT>\nout</TT></FONT></P>"},
    {8, -1, "bad", "\n<P><FONT SIZE=+0 COLOR=#FF00FF>\nbad</FONT></P>"},
    // Fixed help text: short on one line inline, else a preformatted block.
    {0, 23, "0123456789", "\n<P><I><FONT SIZE=+0><TT><TT>\n0123456789</TT></TT></FONT></I></P>"},
    {0, 23, "01234567890123456789012345678901234567890",
     "\n<P><I><FONT SIZE=+0><TT><TT>\n01234567890123456789012345678901234567890</TT></TT></FONT></I></P>"},
    {0, 23, "012345678901234567890123456789012345678901",
     "\n<P><I><FONT SIZE=+0><TT><PRE>\n012345678901234567890123456789012345678901</PRE></TT></FONT></I></P>"},
    {0, 23, "a b\\nc", "\n<P><I><FONT SIZE=+0><TT><PRE>\na b\nc</PRE></TT></FONT></I></P>"},
    // The other built-in character styles, and the character parts of the
    // built-in paragraph styles, on a page's first run.
    {0, 18, "c", "\n<P><I><FONT SIZE=+0 COLOR=#764968>\nc</FONT></I></P>"},
    {0, 19, "c", "\n<P><B><FONT SIZE=+0 COLOR=#FF0000>\nc</FONT></B></P>"},
    {0, 20, "c", "\n<P><FONT SIZE=+0 COLOR=#0000FF>\nc</FONT></P>"},
    {0, 21, "c", "\n<P><I><FONT SIZE=+0 COLOR=#764968>\nc</FONT></I></P>"},
    {0, 22, "c", "\n<P><B><FONT SIZE=+0 COLOR=#764968>\nc</FONT></B></P>"},
    {0, 24, "c", "\n<P><B><FONT SIZE=+0 COLOR=#764968>\nc</FONT></B></P>"},
    {0, 25, "c", "\n<P><I><FONT SIZE=+0 COLOR=#764968>\nc</FONT></I></P>"},
    {0, 31, "c", "\n<P><I><FONT SIZE=+0 COLOR=#008080><U>\nc</U></FONT></I></P>"},
    {7, -1, "c", "\n<P><FONT SIZE=+0 COLOR=#0000FF>\nc</FONT></P>"},
    {11, -1, "c", "\n<P><FONT SIZE=+0>\nc</FONT></P>"},
    {13, -1, "c", "\n<P ALIGN=CENTER><BLOCKQUOTE><FONT SIZE=+0>\nc</FONT></BLOCKQUOTE></P>"},
    {14, -1, "c", "\n<P><BLOCKQUOTE><FONT SIZE=+0>\nc</FONT></BLOCKQUOTE></P>"},
    {15, -1, "c", "\n<P><UL><LI><FONT SIZE=+0>\nc</FONT></LI></UL></P>"},
    {16, -1, "c", "\n<P><UL TYPE=SQUARE><LI><FONT SIZE=+0>\nc</FONT></LI></UL></P>"},
    {17, -1, "c", "\n<P ALIGN=CENTER><BLOCKQUOTE><FONT SIZE=+0><TT>\nc</TT></FONT></BLOCKQUOTE></P>"},
    // No such style: the text alone, escaped.
    {0, 99, "a<b", "\n<P>\na&lt;b</P>"},
    {99, -1, "a<b", "\n<P>\na&lt;b</P>"},
};

TEST(HelpHtml, StyledRuns) {
  for (const RunCase &c : kRunCases)
    EXPECT_EQ(Body(Para(c.paragraph, Text(c.text, c.charStyle))), c.out)
        << "paragraph " << c.paragraph << ", style " << c.charStyle;
}

// ---------------------------------------------------------------------------
// Paragraphs, blockquotes and sections
// ---------------------------------------------------------------------------

struct ParagraphCase {
  int style;
  const char *tags;
};

const ParagraphCase kParagraphCases[] = {
    {0, "<P>"},
    {2, "<P>"},
    {11, "<P>"},
    {13, "<P ALIGN=CENTER><BLOCKQUOTE>"},
    {17, "<P ALIGN=CENTER><BLOCKQUOTE>"},
    {14, "<P><BLOCKQUOTE>"},
    {15, "<P><UL><LI>"},
    {16, "<P><UL TYPE=SQUARE><LI>"},
    {99, "<P>"},
    // The page's own styles.
    {50, "<P ALIGN=RIGHT><OL><LI>"},
    {51, "<P ALIGN=CENTER><BLOCKQUOTE><UL><LI>"},
    {6, "<P>"},
    {52, "<P>"},
};

std::string CloseTagsOf(const std::string &tags) {
  std::vector<std::string> names;
  for (size_t at = 0; (at = tags.find('<', at)) != std::string::npos; at++)
    names.push_back(tags.substr(at + 1, tags.find_first_of(" >", at) - at - 1));
  std::string out;
  for (auto name = names.rbegin(); name != names.rend(); ++name) out += "</" + *name + ">";
  return out;
}

TEST(HelpHtml, ParagraphTags) {
  const std::string styles = "{USTYLETAB " + ParaStyleObject(50, 2, 4, CharStyleObject(-1, "", 0, 0, 0, 0)) +
                             ParaStyleObject(51, 3, 2, CharStyleObject(-1, "", 0, 0, 0, 0)) +
                             ParaStyleObject(6, 3, 0, CharStyleObject(-1, "", 0, 0, 0, 0)) +
                             ParaStyleObject(52, 1, 7, CharStyleObject(-1, "", 0, 0, 0, 0)) + "}\n";
  for (const ParagraphCase &c : kParagraphCases)
    EXPECT_EQ(Body(styles + Para(c.style, "")), "\n" + std::string(c.tags) + CloseTagsOf(c.tags)) << c.style;
}

TEST(HelpHtml, Bookmarks) {
  EXPECT_EQ(Body(Para(0, "", "examples")), "\n<A NAME=\"examples\"><P></P></A>");
  EXPECT_EQ(Body(Para(15, "", "x\\\"y")), "\n<A NAME=\"x&quot;y\"><P><UL><LI></LI></UL></P></A>");
  // The whole page is written, whatever section was asked for.
  Page page{Para(0, Text("intro")) + Para(0, Text("ex"), "examples") + Para(0, Text("more"), "seealso")};
  RenderHelpPageHTML(nullptr, "examples", NextChar, Put, nullptr, nullptr, 80, &page);
  EXPECT_NE(page.out.find("intro"), std::string::npos);
  EXPECT_NE(page.out.find("<A NAME=\"seealso\">"), std::string::npos);
}

struct SelectionCase {
  std::string page;
  const char *section;
  bool inIntroduction, showing, examples, seealso;
};

// What a page leaves of the section selection for the display: it is
// followed as in text, though the whole page is written.
TEST(HelpHtml, Selection) {
  const SelectionCase cases[] = {
      {Para(0, ""), nullptr, true, true, false, false},
      {Para(0, "", "examples"), "examples", false, true, true, false},
      {Para(0, "", "seealso"), "examples", false, false, false, true},
      {"", nullptr, true, false, false, false},
      {Para(0, ""), "info", true, true, false, false},
      {"{SECT 0 " + Para(0, "") + "}", "info", false, true, false, false},
      {Para(0, "", "wmitable"), "info", false, false, false, false},
  };
  for (const SelectionCase &c : cases) {
    Page page{c.page};
    RenderHelpPageHTML(nullptr, c.section, NextChar, Put, nullptr, nullptr, 80, &page);
    const HelpRenderState &state = gHelpRenderState;
    EXPECT_EQ(state.inIntroduction, c.inIntroduction) << c.page;
    EXPECT_EQ(state.showing, c.showing) << c.page;
    EXPECT_EQ(state.bookmarkExamples, c.examples) << c.page;
    EXPECT_EQ(state.bookmarkSeealso, c.seealso) << c.page;
    EXPECT_FALSE(state.bookmarkWmitable) << c.page;
  }
}

TEST(HelpHtml, Blockquotes) {
  const std::string page = Para(4, Text("Calling Sequences:")) + Para(0, Text("f(x)")) + Para(0, Text("g(x)")) +
                           Para(4, Text("Parameters:")) + Para(0, Text("x")) + Para(3, Text("Description"));
  EXPECT_EQ(Body(page),
            "\n<P><H2>\nCalling Sequences:</H2></P>"
            "<BLOCKQUOTE>\n<P><FONT SIZE=+0>\nf(x)</FONT></P>"
            "\n<P>\ng(x)</P>"
            "</BLOCKQUOTE>\n<P><H2>\nParameters:</H2></P>"
            "<BLOCKQUOTE>\n<P>\nx</P>"
            "</BLOCKQUOTE>\n<P><H1>\nDescription</H1></P>");
  // A page left inside a blockquote, or about to open one, does not pass it on.
  EXPECT_EQ(Count(Body(Para(0, Text("Parameters:")) + Para(0, "")), "BLOCKQUOTE"), 1u);
  EXPECT_EQ(Count(Body(Para(4, "")), "BLOCKQUOTE"), 0u);
  EXPECT_EQ(Count(Body(Para(0, Text("Parameters:"))), "BLOCKQUOTE"), 0u);
  EXPECT_EQ(Count(Body(Para(0, "")), "BLOCKQUOTE"), 0u);
  // Only the exact texts open one.
  EXPECT_EQ(Count(Body(Para(0, Text("Parameters: ")) + Para(0, Text("Calling Sequences")) + Para(0, "")), "BLOCKQUOTE"),
            0u);
}

TEST(HelpHtml, Sections) {
  const std::string page = "{SECT 0 " + Para(0, Text("a")) + "{SECT 1 " + Para(0, Text("b")) + "{SECT 0 " +
                           Para(0, Text("c")) + "{SECT 0 " + Para(0, Text("d")) + "}}}}" + "{SECT 0 " +
                           Para(0, Text("e")) + "}";
  EXPECT_EQ(Body(page),
            "\n<P><FONT SIZE=+0>\na</FONT></P>\n<P>\nb</P><DL COMPACT><DD>\n<P>\nc</P>"
            "<DL COMPACT><DD>\n<P>\nd</P></DD></DL></DD></DL>\n<P>\ne</P>");
  // A page left inside its sections does not indent the next one.
  EXPECT_EQ(ErrorOfPage("{SECT 0 {SECT 0 {SECT 0 {SECT 0 {VERSION 1 0 \"\"}}}}}"),
            "worksheet version must be R4 or newer");
  EXPECT_EQ(Body("{SECT 0 " + Para(0, Text("a")) + "}"), "\n<P><FONT SIZE=+0>\na</FONT></P>");
}

// ---------------------------------------------------------------------------
// Input lines, links, edit text and formulas
// ---------------------------------------------------------------------------

struct InputCase {
  bool helpPage;
  const char *object;
  const char *out;  // inside the paragraph
};

const InputCase kInputCases[] = {
    {false, "{KVRTEXT 1 0 1 \"a := 1;\\nb;\"}",
     "<TT>&gt; </TT><B><FONT COLOR=#FF0000>\na&nbsp;:=&nbsp;1;<br>\n&nbsp;&nbsp;b;\n</FONT></B>"},
    {true, "{KVRTEXT 1 0 1 \"a := 1;\\nb;\"}",
     "<TT>&gt; </TT><B><FONT COLOR=#FF0000>\na := 1;<br>\n</FONT></B>\n<TT>&gt; </TT><B><FONT "
     "COLOR=#FF0000>\nb;\n</FONT></B>"},
    {false, "{KVRTEXT 0 0 1 \"a <b\\nc\"}", "<B><FONT COLOR=#FF0000>\na &lt;b<br>\nc\n</FONT></B>"},
    {true, "{KVRTEXT 0 0 1 \"a <b\\nc\"}", "<B><FONT COLOR=#FF0000>\na &lt;b<br>\nc\n</FONT></B>"},
    {false, "{KVRTEXT -1 5 7 \"x\"}", "<TT>&gt; </TT><B><FONT COLOR=#FF0000>\nx\n</FONT></B>"},
    {false, "{KVRTEXT 1 0 0 \"hidden\"}", ""},
    {true, "{KVRTEXT 1 0 -1 \"hidden\"}", ""},
};

TEST(HelpHtml, InputLines) {
  for (const InputCase &c : kInputCases)
    EXPECT_EQ(Body((c.helpPage ? kHelpVersion : "") + Para(0, c.object, "", "> ")),
              "\n<P>" + std::string(c.out) + "</P>")
        << c.object;
  // Outside a paragraph there is no prompt.
  EXPECT_EQ(Body("{KVRTEXT 1 0 1 \"x\"}"), "<TT></TT><B><FONT COLOR=#FF0000>\nx\n</FONT></B>");
}

struct LinkCase {
  const char *object;
  const char *out;
};

const LinkCase kLinkCases[] = {
    {"{HYPERLNK 17 \"the link\" 2 \"pkg/cmd\" \"examples\"}",
     "\n<A HREF=\"help:pkg/cmd.html#examples\">the link</A>\n"},
    {"{HYPERLNK 17 \"a<b\" 5 \"f\" \"\"}", "\n<A HREF=\"help:f.html\">a&lt;b</A>\n"},
    {"{HYPERLNK 17 \"q\" 1 \"a?x=1&y=\\\"2\\\"\" \"x y\"}",
     "\n<A HREF=\"help:a?x=1&amp;y=&quot;2&quot;.html#x y\">q</A>\n"},
    {"{HYPERLNK 17 \"site\" 3 \"http://x.org/?a=1&b=<2>\" \"ignored\"}",
     "<I><FONT SIZE=+0 COLOR=#008080><U>\nsite</U></FONT></I>\n<FONT COLOR=#808000>(http://x.org/?a=1&amp;b=&lt;2&gt;)"
     "</FONT>\n"},
    // Links that would run code lead nowhere.
    {"{HYPERLNK 17 \"x\" 5 \"javascript:alert(1)\" \"a\"}", "\n<A HREF=\"#\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"  JavaScript:alert(1)\" \"\"}", "\n<A HREF=\"#\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"java\\011script:alert(1)\" \"\"}", "\n<A HREF=\"#\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"\\001vbscript:x\" \"\"}", "\n<A HREF=\"#\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"DATA:text/html,<script>\" \"\"}", "\n<A HREF=\"#\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"datax:y\" \"\"}", "\n<A HREF=\"help:datax:y.html\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"a/javascript:y\" \"\"}", "\n<A HREF=\"help:a/javascript:y.html\">x</A>\n"},
    {"{HYPERLNK 17 \"x\" 5 \"javascript\" \"\"}", "\n<A HREF=\"help:javascript.html\">x</A>\n"},
};

TEST(HelpHtml, Links) {
  Options shaped;
  shaped.prefix = "help:";
  shaped.suffix = ".html";
  for (const LinkCase &c : kLinkCases) EXPECT_EQ(Body(c.object, shaped), c.out) << c.object;
  EXPECT_EQ(Body("{HYPERLNK 17 \"t\" 5 \"f\" \"\"}"), "\n<A HREF=\"f\">t</A>\n");
  EXPECT_EQ(Body("{HYPERLNK 17 \"t\" 5 \"\" \"sec\"}"), "\n<A HREF=\"#sec\">t</A>\n");
}

TEST(HelpHtml, EditText) { EXPECT_EQ(Body("{XPPEDIT 18 0 \"a<b & \\\"c\\\"\"}"), "a&lt;b &amp; &quot;c&quot;"); }

TEST(HelpHtml, Formulas) {
  Options narrow;
  narrow.width = 20;
  EXPECT_EQ(Body(Para(0, "{XPPMATH 20 \"" + DotKString("x^2+1") + "\"}"), narrow),
            "\n<P><FONT COLOR=#0000FF><PRE>\n        2\n       x  + 1\n</PRE></FONT></P>");
  std::string relation = Body("{XPPMATH 20 \"" + DotKString("a<b") + "\"}");
  EXPECT_NE(relation.find("a &lt; b"), std::string::npos) << relation;
  EXPECT_EQ(relation.find('<', relation.find("<PRE>") + 5), relation.find("</PRE>")) << relation;
}

// ---------------------------------------------------------------------------
// The page's style tables
// ---------------------------------------------------------------------------

TEST(HelpHtml, PageStyles) {
  // A page's record wins over the built-in one and over its own older one.
  const std::string mine = CharStyleObject(0, "Courier", 14, 0, 0, 255, 1, 1, 1);
  EXPECT_EQ(Body("{USTYLETAB " + CharStyleObject(0, "", 1, 0, 0, 0) + mine + "}" + Para(0, Text("x", 0))),
            "\n<P><I><B><FONT SIZE=+1 COLOR=#0000FF><TT><U>\nx</U></TT></FONT></B></I></P>");
  EXPECT_EQ(gHelpRenderState.html.charStyles, nullptr);
  EXPECT_EQ(gHelpRenderState.html.paraStyles, nullptr);
  // The next page has the built-in style again.
  EXPECT_EQ(Body(Para(0, Text("x", 0))), "\n<P><B><FONT SIZE=+0 COLOR=#FF0000><TT>\nx</TT></FONT></B></P>");
  // A paragraph style's character part styles its runs of style -1, also
  // when its nested object holds more than the fifteen properties.
  const std::string para =
      "{PSTYLE \"Big\" -1 60 1 {CSTYLE \"\" -1 -1 \"\" 1 16 255 0 0 1 0 0 0 0 0 0 0 0 0 77 } "
      "0 0 0 0 0 0 0 0 0 0 0 0 0 0}";
  EXPECT_EQ(Body(para + Para(60, Text("y"))), "\n<P><FONT SIZE=+2 COLOR=#FF0000>\ny</FONT></P>");
  // Style tables write nothing, even of the paragraphs they should not hold.
  EXPECT_EQ(Body("{USTYLETAB " + Para(0, Text("z")) + "}"), "");
  // A page left by an error does not lend its styles to the next.
  EXPECT_EQ(ErrorOfPage(mine + "{VERSION 1 0 \"\"}"), "worksheet version must be R4 or newer");
  EXPECT_EQ(Body(Para(0, Text("x", 0))), "\n<P><B><FONT SIZE=+0 COLOR=#FF0000><TT>\nx</TT></FONT></B></P>");
}

TEST(HelpHtmlStyles, BuiltInTables) {
  for (int number : {0, 2, 3, 4, 5, 7, 8, 11, 13, 14, 15, 16, 17}) {
    const ParaStyle *style = FindParaStyle(number);
    ASSERT_NE(style, nullptr) << number;
    EXPECT_EQ(style->number, number);
  }
  for (int number : {1, 6, 9, 12, 18, -1}) EXPECT_EQ(FindParaStyle(number), nullptr) << number;
  for (int number : {0, 2, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31}) {
    const CharStyle *style = FindCharStyle(number);
    ASSERT_NE(style, nullptr) << number;
    EXPECT_EQ(style->number, number);
  }
  for (int number : {1, 3, 16, 27, 30, -1}) EXPECT_EQ(FindCharStyle(number), nullptr) << number;
  // Number 20 stands twice; the first row, the child of 2D Math, is found.
  EXPECT_EQ(FindCharStyle(20)->parent, 2);
  EXPECT_EQ(FindParaStyle(15)->characters.parent, -2);
  EXPECT_EQ(FindParaStyle(15)->characters.number, 0);
  EXPECT_EQ(FindParaStyle(4)->nextStyle, 3);
  EXPECT_EQ(FindCharStyle(0)->further[1], 1);
  // The columns the renderer does not read stay as the tables give them.
  for (const ParaStyle &style : DefaultParaStyles) {
    const int64_t n = style.number;
    EXPECT_EQ(style.characters.sizeSet, n == 2 || (n >= 3 && n <= 5) || n == 15 || n == 17) << n;
    EXPECT_EQ(style.characters.colourSet, n == 2 || n == 7 || n == 8) << n;
    EXPECT_EQ(style.characters.parent, n == 15 ? -2 : -1) << n;
    EXPECT_EQ(style.listKind, n == 14 ? 5 : n == 15 ? 2 : n == 16 ? 3 : 0) << n;
    EXPECT_EQ(style.flag, 1) << n;
  }
  for (const CharStyle &style : DefaultCharStyles) {
    EXPECT_EQ(style.sizeSet, 0) << style.name;
    EXPECT_EQ(style.colourSet, style.number == 2 ? 0 : 1) << style.name;
    EXPECT_EQ(style.parent, &style == FindCharStyle(20) ? 2 : -1) << style.name;
  }
  // The second row numbered 20 is the plain one.
  EXPECT_EQ(DefaultCharStyles[6].name, "2D Output");
  EXPECT_EQ(DefaultCharStyles[6].blue, 255);
  EXPECT_EQ(DefaultCharStyles[6].green, 0);
}

// ---------------------------------------------------------------------------
// Fixed-width help text
// ---------------------------------------------------------------------------

TEST(HelpHtml, FixedWidthOutsideHelpPages) {
  EXPECT_EQ(Body(Para(17, Text("ab  cd\\nef  gh\\nij  kl"))),
            "\n<P ALIGN=CENTER><BLOCKQUOTE><FONT SIZE=+0><TT>\nab&nbsp;&nbsp;cd<br>\nef&nbsp;&nbsp;gh<br>\n"
            "ij&nbsp;&nbsp;kl</TT></FONT></BLOCKQUOTE></P>");
}

constexpr char kFixedOpen[] = "\n<P ALIGN=CENTER><BLOCKQUOTE><TABLE WIDTH=\"90%\">";
constexpr char kFixedClose[] = "</TABLE></BLOCKQUOTE></P>";

std::string Row(const std::vector<std::string> &cells, bool first) {
  std::string out = first ? "" : "</TD>\n</TR>\n";
  out += "<TR VALIGN=\"TOP\">\n";
  for (size_t i = 0; i < cells.size(); i++) out += (i == 0 ? "<TD>" : "</TD>\n<TD>") + cells[i];
  return out;
}

TEST(HelpHtml, FixedWidthHelpText) {
  // Two lines: escaped, broken, no cells.
  EXPECT_EQ(Body(kHelpVersion + Para(17, Text("a<b\\ncd"))),
            kFixedOpen + std::string("\na&lt;b<BR>cd\n\n</TD></TR>\n") + kFixedClose);
  // Three lines with one gap of two columns: one separator, at its last column.
  EXPECT_EQ(Body(kHelpVersion + Para(17, Text("ab  cd\\nef  gh\\nij  kl"))),
            kFixedOpen +
                ("\n" + Row({"ab ", " cd"}, true) + "<BR>" + Row({"ef ", " gh"}, false) + "<BR>" +
                 Row({"ij ", " kl"}, false) + "\n\n</TD></TR>\n") +
                kFixedClose);
  // Two separators: no breaks; a line indented past the last one goes on in
  // the cell before.
  EXPECT_EQ(Body(kHelpVersion + Para(17, Text("a b c\\nd e f\\n      g"))),
            kFixedOpen +
                ("\n" + Row({"a", " b", " c"}, true) + Row({"d", " e", " f"}, false) + "      g\n\n</TD></TR>\n") +
                kFixedClose);
  // No gap but where the lines end: not a table.
  EXPECT_EQ(
      Body(kHelpVersion + Para(17, Text("abc\\ndef\\nghi"))),
      kFixedOpen + std::string("<FONT SIZE=+0><TT>\nabc<br>\ndef<br>\nghi</TT></FONT>\n</TD></TR>\n") + kFixedClose);
  // and the paragraph's later runs are styled text as well.
  EXPECT_EQ(Body(kHelpVersion + Para(17, Text("abc\\ndef\\nghi") + Text("j k"))),
            kFixedOpen + std::string("<FONT SIZE=+0><TT>\nabc<br>\ndef<br>\nghi</TT></FONT><TT>\nj&nbsp;k</TT>\n</TD></TR>\n") +
                kFixedClose);
}

// Later fixed-width paragraphs keep the first one's layout until a run of
// another paragraph style ends it.
TEST(HelpHtml, FixedWidthLayoutCarries) {
  std::string body = Body(kHelpVersion + Para(17, Text("ab  cd\\nef  gh\\nij  kl")) + Para(17, Text("mn  op")) +
                          Para(0, Text("x")) + Para(17, Text("q\\nr")) + Para(17, Text("s t")));
  EXPECT_NE(body.find("\n<TR VALIGN=\"TOP\">\n<TD>mn </TD>\n<TD> op\n\n</TD></TR>\n</TABLE>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("\nq<BR>r\n"), std::string::npos) << body;
  // A short text's layout, one column, holds for the next paragraph too.
  EXPECT_NE(body.find("\ns t\n"), std::string::npos) << body;
  // Nor does the next page inherit a layout.
  EXPECT_NE(Body(kHelpVersion + Para(17, Text("ab  cd\\nef  gh\\nij  kl"))).find("<TR"), std::string::npos);
  EXPECT_NE(Body(kHelpVersion + Para(17, Text("mn  op"))).find("\nmn  op\n"), std::string::npos);
}

std::string TableLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += (text.empty() ? "" : "\\n") + line;
  return text;
}

// In a long table one line with a character in a gap column takes the
// column before it out of the gap.
TEST(HelpHtml, FixedWidthGaps) {
  std::vector<std::string> lines(11, "ab   cd");
  lines[4] = "ab x cd";
  std::string body = Body(kHelpVersion + Para(17, Text(TableLines(lines))));
  EXPECT_EQ(Count(body, "</TD>\n<TD>"), 11u) << body;
  EXPECT_NE(body.find("<TD>ab  </TD>\n<TD> cd<BR>"), std::string::npos) << body;
  // Ten lines are not yet a long table.
  lines.pop_back();
  body = Body(kHelpVersion + Para(17, Text(TableLines(lines))));
  EXPECT_NE(body.find(Row({"ab", "  ", " cd"}, true)), std::string::npos) << body;
  std::vector<std::string> shortTable(3, "ab   cd");
  shortTable[1] = "ab x cd";
  body = Body(kHelpVersion + Para(17, Text(TableLines(shortTable))));
  EXPECT_NE(body.find(Row({"ab", "  ", " cd"}, true) + Row({"ab", " x", " cd"}, false)), std::string::npos) << body;
  // More gap columns than the layout holds: the first ones are used.
  std::string wide;
  for (int i = 0; i < 1200; i++) wide += "a ";
  body = Body(kHelpVersion + Para(17, Text(TableLines({wide, wide, wide}))));
  EXPECT_EQ(Count(body, "</TD>\n<TD>"), 3u * (kHelpTableColumnLimit - 1)) << body.size();
}

struct TableCase {
  const char *text;
  std::vector<int32_t> positions;
  int64_t carry;
  bool closeRow;
  const char *out;
  int64_t column;
};

const TableCase kTableCases[] = {
    {"", {}, 7, true, "\n</TD></TR>\n", 7},
    {"", {}, 7, false, "\n\n", 7},
    {"ab", {0}, 3, false, "\nab\n", 5},
    {"ab\ncde", {0}, 3, false, "\nab<BR>cde\n", 3},
    {"ab\n", {0}, 3, false, "\nab<BR>\n", 0},
    // The carry counts in the column reached, not in the rows.
    {"  x", {3}, 2, false, "\n<TR VALIGN=\"TOP\">\n<TD>  x\n", 5},
    {"   x", {3}, 2, false, "\n   x\n", 6},
    {"  x", {3}, 0, false, "\n<TR VALIGN=\"TOP\">\n<TD>  x\n", 3},
    {"a b c\nd e f",
     {2, 5},
     0,
     true,
     "\n<TR VALIGN=\"TOP\">\n<TD>a </TD>\n<TD>b c</TD>\n</TR>\n<TR VALIGN=\"TOP\">\n<TD>d </TD>\n<TD>e f</TD></TR>\n",
     5},
    {"a&\n b",
     {1, 9},
     0,
     false,
     "\n<TR VALIGN=\"TOP\">\n<TD>a</TD>\n<TD>&amp;</TD>\n</TR>\n<TR VALIGN=\"TOP\">\n<TD> </TD>\n<TD>b\n",
     2},
};

TEST(HelpHtml, TableRows) {
  for (const TableCase &c : kTableCases) {
    Page page;
    int64_t column = EmitHelpTable(c.text, int64_t(c.positions.size()), c.positions.data(), c.carry, c.closeRow, Put,
                                   nullptr, &page);
    EXPECT_EQ(page.out, c.out) << c.text;
    EXPECT_EQ(column, c.column) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Format errors
// ---------------------------------------------------------------------------

struct ErrorCase {
  std::string page;
  const char *message;
};

const std::string kNested = "{CSTYLE \"\" -1 -1 \"\" 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0}";

const ErrorCase kErrorCases[] = {
    {"{CSTYLE}", "invalid style table object format"},
    {"{CSTYLE \"n\" -1 40}", "invalid style table object format"},
    {"{CSTYLE \"n\"}", "invalid style table object format"},
    {"{CSTYLE \"n\" -1 40 \"\" 0 1 2}", "invalid character style table object format"},
    {"{PSTYLE}", "invalid paragraph style table object format"},
    {"{PSTYLE \"n\" 1 2}", "invalid paragraph style table object format"},
    {"{PSTYLE \"n\" 1 2 3 {CSTYLE}}", "invalid style table object format"},
    {"{PSTYLE \"n\" 1 2 3 {CSTYLE \"\" -1 -1 \"\" 0 1}}", "invalid character style table object format"},
    {"{PSTYLE \"n\" 1 2 3 " + kNested + " 0 0 0}", "invalid pstyle table object format"},
    {"{PSTYLE \"n\" 1 2 3 " + kNested + "}", "invalid pstyle table object format"},
    {"{USTYLETAB {CSTYLE \"n\" 1}}", "invalid style table object format"},
    {"{VERSION}", "invalid version object format"},
    {"{VERSION 3}", "invalid version object format"},
    {"{VERSION 3 0}", "invalid version object format"},
    {"{VERSION 1 0 \"HELP\"}", "worksheet version must be R4 or newer"},
    {"{VERSION -4 0 \"HELP\"}", "worksheet version must be R4 or newer"},
    {"{PARA 0}", "invalid paragraph object format"},
    {"{PARA 0 \"\" 0}", "invalid paragraph object format"},
    {"{PARA 0 \"\"}", "invalid paragraph object format"},
    {"{TEXT -1 3}", "invalid text object format"},
    {"{TEXT -1}", "invalid text object format"},
    {"{KVRTEXT 1 0 1}", "invalid Kovra text object format"},
    {"{KVRTEXT 1 0}", "invalid Kovra text object format"},
    {"{XPPMATH 0 \"\"}", "invalid math object format"},
    {"{XPPMATH 0}", "invalid math object format"},
    {"{XPPEDIT 0 1}", "invalid edit object format"},
    {"{XPPEDIT 0}", "invalid edit object format"},
    {"{HYPERLNK 17 \"a\" 1 \"b\"}", "invalid link object format"},
    {"{HYPERLNK 17 \"a\"}", "invalid link object format"},
    {"{HYPERLNK 17 \"a\" 3 \"b\"}", "invalid link object format"},
};

TEST(HelpHtml, FormatErrors) {
  for (const ErrorCase &c : kErrorCases) EXPECT_EQ(ErrorOfPage(c.page), c.message) << c.page;
  // Versions 2 and above are read; a kind other than "HELP" is no help page.
  EXPECT_EQ(Body("{VERSION 2 0 \"HELP \"}" + Para(17, Text("a\\nb"))).find("TABLE"), std::string::npos);
  EXPECT_NE(Body("{VERSION 2 0 \"HELP\"}" + Para(17, Text("a\\nb"))).find("TABLE"), std::string::npos);
  EXPECT_EQ(Body("{VERSION 6 0 \"IBM INTEL NT\" \"6.0\"}" + Para(17, Text("a\\nb"))).find("TABLE"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Page text is never markup
// ---------------------------------------------------------------------------

bool HoldsScriptMarkup(const std::string &html) {
  std::string lower;
  for (char c : html) lower += char(tolower((unsigned char)c));
  return lower.find("<script") != std::string::npos || lower.find("href=\"javascript") != std::string::npos ||
         lower.find("href=\" javascript") != std::string::npos || lower.find("<img") != std::string::npos;
}

TEST(HelpHtml, HostilePage) {
  const char *script = "<script>alert(1)</script>";
  const std::string s = script;
  Options options;
  options.title = "</TITLE><script>alert(1)</script>";
  const std::string page =
      kHelpVersion + Para(4, Text(s)) + Para(0, Text(s, 0) + Text(s, 23) + Text(s, 99), s, s) +
      Para(0, "{KVRTEXT 1 0 1 \"" + s + "\"}", "", s) + Para(17, Text(s + "\\n" + s + "\\n" + s)) +
      Para(0, "{XPPEDIT 18 0 \"" + s + "\"}" + "{HYPERLNK 17 \"" + s + "\" 5 \"javascript:alert(1)\" \"" + s + "\"}" +
                  "{HYPERLNK 17 \"x\" 5 \"\\\"><img src=x onerror=alert(1)>\" \"\"}" + "{HYPERLNK 17 \"" + s +
                  "\" 3 \"" + s + "\" \"\"}");
  std::string out = Document(page, options);
  EXPECT_FALSE(HoldsScriptMarkup(out)) << out;
  EXPECT_GE(Count(out, "&lt;script&gt;alert(1)&lt;/script&gt;"), 10u) << out;
  EXPECT_EQ(Count(out, script), 0u);
}

}  // namespace
