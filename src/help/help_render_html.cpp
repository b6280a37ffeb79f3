// Help pages as HTML documents: the HTML element table, the text modes and
// attribute values, styled runs, paragraphs and sections, links, input lines,
// typeset mathematics, and fixed-width help text laid out as tables at its
// blank columns.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "help/help_render.h"

constexpr const char kVersionFormatError[] = "invalid version object format";

// The HTML size code of the base font: the first styled run of a page is
// compared against it, so that a page never depends on the one before.
constexpr int64_t kBaseSizeCode = 3;
// Runs of the fixed-text character style longer than this (or broken within
// it) are set as preformatted blocks instead of inline fixed text.
constexpr size_t kShortFixedRun = 41;
constexpr int64_t kFixedCharStyle = 23;
constexpr int64_t kFixedWidthParagraph = 17;
// Above this many lines a gap column survives one line with a character in it.
constexpr int64_t kLongTableLines = 10;
constexpr int kHelpPageMode = 2;

constexpr const char kHelpPageKind[] = "HELP";
constexpr const char kPromptMark[] = "<PROMPT>";
// Every further input line of a help page closes the input font, repeats the
// prompt and opens the font again.
constexpr const char kHelpPageInputPrefix[] = "</FONT></B>\n<TT><PROMPT></TT><B><FONT COLOR=#FF0000>\n";
constexpr const char kInputIndentPrefix[] = "&nbsp;&nbsp;";
constexpr const char kInputOpen[] = "<B><FONT COLOR=#FF0000>\n";
constexpr const char kInputClose[] = "\n</FONT></B>";
constexpr const char kMathOpen[] = "<FONT COLOR=#0000FF><PRE>\n";
constexpr const char kMathClose[] = "</PRE></FONT>";
// Schemes whose links would run code or carry a document of the page's own.
constexpr const char *kRefusedSchemes[] = {"javascript", "vbscript", "data"};

namespace {

HelpRenderState &State() { return gHelpRenderState; }

void Put(const char *text, HelpWriteChar writeChar, void *data) {
  for (; *text != '\0'; text++) writeChar(data, (unsigned char)*text);
}

void Wrap(const char *text, HelpWriteChar writeChar, void *data) {
  WrapHelpText(text, State().width, "", 0, 0, writeChar, nullptr, data);
}

int64_t DiscardChar(void *, int) { return 0; }

void AppendHtml(std::string &out, const char *text, int mode, const char *newlinePrefix);

void AppendPrefix(std::string &out, const char *prefix) {
  const size_t markLength = strlen(kPromptMark);
  while (*prefix != '\0') {
    if (strncmp(prefix, kPromptMark, markLength) == 0) {
      AppendHtml(out, State().prompt.c_str(), kHtmlEscaped, "");
      prefix += markLength;
    } else {
      out += *prefix++;
    }
  }
}

void AppendHtml(std::string &out, const char *text, int mode, const char *newlinePrefix) {
  switch (mode) {
    case kHtmlOpenTag:
      out += '<';
      out += text;
      out += '>';
      return;
    case kHtmlCloseTag:
      out += "</";
      out.append(text, strcspn(text, " \t"));
      out += '>';
      return;
    case kHtmlEscaped:
    case kHtmlEscapedPre:
    case kHtmlEscapedFixed:
    case kHtmlAttribute:
      break;
    default:
      out += text;
      return;
  }
  for (; *text != '\0'; text++) {
    unsigned char c = (unsigned char)*text;
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (mode == kHtmlAttribute) {
      if (c < 0x20 || c == 0x7F) {
        char escape[4];
        snprintf(escape, sizeof escape, "%%%02X", c);
        out += escape;
      } else {
        out += (char)c;
      }
    } else if (c == '\n') {
      if (mode != kHtmlEscapedPre) out += "<br>";
      out += '\n';
      AppendPrefix(out, newlinePrefix);
    } else if (mode == kHtmlEscapedFixed && (c == ' ' || c == '\t')) {
      out += "&nbsp;";
    } else {
      out += (char)c;
    }
  }
}

std::string HtmlText(const char *text, int mode) {
  std::string out;
  AppendHtml(out, text, mode, "");
  return out;
}

void OpenTags(const std::vector<std::string> &tags, HelpWriteChar writeChar, void *data) {
  for (const std::string &tag : tags) EmitHtml(tag.c_str(), kHtmlOpenTag, "", writeChar, data);
}

void CloseTags(const std::vector<std::string> &tags, HelpWriteChar writeChar, void *data) {
  for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) EmitHtml(tag->c_str(), kHtmlCloseTag, "", writeChar, data);
}

bool IsHeadingParagraph(int64_t style) { return style >= 3 && style <= 5; }

bool InHelpPageTable() { return State().paragraphStyle == kFixedWidthParagraph && State().mode == kHelpPageMode; }

int64_t SizeCodeOf(int64_t size) {
  if (size < 2) return 0;
  if (size <= 3) return -3;
  if (size <= 6) return -2;
  if (size <= 9) return -1;
  if (size <= 12) return 0;
  if (size <= 15) return 1;
  if (size <= 18) return 2;
  return 3;
}

// The scheme of a link value as a browser finds it: leading blanks and
// control characters are dropped, and tabs and line breaks inside ignored.
bool HasRefusedScheme(const std::string &url) {
  size_t i = 0;
  while (i < url.size() && (unsigned char)url[i] <= ' ') i++;
  std::string scheme;
  for (; i < url.size(); i++) {
    char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    scheme += (char)tolower((unsigned char)c);
  }
  if (i == url.size()) return false;
  for (const char *refused : kRefusedSchemes)
    if (scheme == refused) return true;
  return false;
}

// The separators of a fixed-width text: the columns blank in every line,
// each run of them standing by its last column. Answers the number of runs.
// A column looks only at the lines that reach it, so the search takes time
// in proportion to the text however its lines' lengths differ.
int32_t FindGapRuns(const char *text, int32_t *runs) {
  struct Line {
    size_t start, length;
  };
  std::vector<Line> lines;
  for (const char *start = text;;) {
    const char *end = strchr(start, '\n');
    size_t length = end == nullptr ? strlen(start) : size_t(end - start);
    lines.push_back({size_t(start - text), length});
    if (end == nullptr) break;
    start = end + 1;
  }
  const int64_t lineCount = (int64_t)lines.size();
  // Longest first: the lines that reach a column are a prefix.
  std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.length > b.length; });
  std::vector<size_t> gaps;
  size_t reaching = lines.size();
  for (size_t column = 0;; column++) {
    while (reaching > 0 && lines[reaching - 1].length <= column) reaching--;
    // A line that has ended is blank.
    int64_t blank = lineCount - (int64_t)reaching;
    for (size_t i = 0; i < reaching; i++) blank += text[lines[i].start + column] == ' ';
    if (blank == lineCount) {
      if (gaps.size() < size_t(kHelpTableColumnLimit)) gaps.push_back(column);
    } else if (lineCount > kLongTableLines && blank == lineCount - 1 && !gaps.empty() && gaps.back() + 1 == column) {
      gaps.pop_back();
    }
    if (reaching == 0) break;
  }
  int32_t count = 0;
  for (size_t i = 0; i < gaps.size(); i++) {
    if (i == 0 || gaps[i] != gaps[i - 1] + 1) count++;
    runs[count - 1] = (int32_t)gaps[i];
  }
  return count;
}

// A run of a fixed-width paragraph of a help page; true when it was written
// as table text.
bool EmitTableRun(const char *text, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  HelpHtmlFields &html = State().html;
  if (html.tableStarted) {
    if (html.columnCount == 0) return false;
    html.tableColumn = EmitHelpTable(text, html.columnCount, html.columnPositions, html.tableColumn, false, writeChar,
                                     writeAttrib, data);
    return true;
  }
  int64_t lineCount = 1;
  for (const char *c = text; *c != '\0'; c++) lineCount += *c == '\n';
  html.tableStarted = true;
  if (lineCount <= 2) {
    html.columnPositions[0] = 0;
    html.columnCount = 1;
    html.tableColumn = EmitHelpTable(text, 1, html.columnPositions, 0, false, writeChar, writeAttrib, data);
    return true;
  }
  int32_t runs = FindGapRuns(text, html.columnPositions);
  // The last run is where the longest line ends, a column blank in every
  // line (so there is one): no separator.
  html.columnCount = runs - 1;
  if (html.columnCount == 0) return false;
  html.tableColumn =
      EmitHelpTable(text, html.columnCount, html.columnPositions, 0, false, writeChar, writeAttrib, data);
  return true;
}

// Keeps the section depth true when an error leaves a section early.
struct SectionDepthScope {
  SectionDepthScope() { State().html.sectionDepth++; }
  ~SectionDepthScope() { State().html.sectionDepth--; }
  SectionDepthScope(const SectionDepthScope &) = delete;
  SectionDepthScope &operator=(const SectionDepthScope &) = delete;
};

HelpElementHandler TextElementHandler(const char *tag) {
  for (const HelpElement *element = kHelpTextElements; element->tag != nullptr; element++)
    if (strcmp(element->tag, tag) == 0) return element->handler;
  return nullptr;
}

// ---- The elements ----

void RenderSection(const char *section, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  HelpRenderState &state = State();
  state.showing = false;
  state.sectionStartPending = true;
  // Sections from the third level down are indented.
  if (state.html.sectionDepth > 1) Put("<DL COMPACT><DD>", writeChar, data);
  {
    SectionDepthScope depth;
    RenderChildObjects(section, getChar, writeChar, nullptr, data);
  }
  if (state.html.sectionDepth > 1) Put("</DD></DL>", writeChar, data);
  state.inIntroduction = false;
}

void RenderParagraph(const char *section, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  HelpRenderState &state = State();
  HelpHtmlFields &html = state.html;
  state.paragraphStyle = ReadHelpIntegerArg(getChar, data, kHelpParagraphFormatError);
  state.prompt = ReadHelpStringArg(getChar, data, kHelpParagraphFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpParagraphFormatError);
  std::string bookmark = ReadHelpStringArg(getChar, data, kHelpParagraphFormatError);

  if (html.blockquotePending && !html.blockquoteOpen) {
    EmitHtml("BLOCKQUOTE", kHtmlOpenTag, "", writeChar, data);
    html.blockquoteOpen = true;
  } else if (state.paragraphStyle != 0 && html.blockquoteOpen) {
    EmitHtml("BLOCKQUOTE", kHtmlCloseTag, "", writeChar, data);
    html.blockquoteOpen = false;
    html.blockquotePending = false;
  }

  std::vector<std::string> tags;
  if (state.sectionStartPending || !bookmark.empty()) {
    if (!bookmark.empty()) {
      state.inIntroduction = false;
      tags.push_back("A NAME=\"" + HtmlText(bookmark.c_str(), kHtmlAttribute) + "\"");
    }
    state.showing = section == nullptr || (strcmp(section, "info") == 0 && state.inIntroduction) ||
                    (!bookmark.empty() && bookmark == section);
    state.bookmarkExamples = bookmark == "examples";
    state.bookmarkSeealso = bookmark == "seealso";
    state.sectionStartPending = false;
  }

  const int64_t number = state.paragraphStyle;
  if (const ParaStyle *style = FindParaStyle(number); style == nullptr) {
    tags.push_back("P");
  } else {
    if (style->alignment == 2) {
      tags.push_back("P ALIGN=RIGHT");
    } else if (style->alignment == 3 && number != 2 && number != 6 && number != 11) {
      tags.push_back("P ALIGN=CENTER");
      tags.push_back("BLOCKQUOTE");
    } else {
      tags.push_back("P");
    }
    switch (style->listKind) {
      case 2:
        tags.insert(tags.end(), {"UL", "LI"});
        break;
      case 3:
        tags.insert(tags.end(), {"UL TYPE=SQUARE", "LI"});
        break;
      case 4:
        tags.insert(tags.end(), {"OL", "LI"});
        break;
      case 5:
        tags.push_back("BLOCKQUOTE");
        break;
      default:
        break;
    }
  }
  const bool table = InHelpPageTable();
  if (table) tags.push_back("TABLE WIDTH=\"90%\"");

  Put("\n", writeChar, data);
  OpenTags(tags, writeChar, data);
  RenderChildObjects(section, getChar, writeChar, nullptr, data);
  if (table)
    html.tableColumn = EmitHelpTable("", 0, html.columnPositions, html.tableColumn, true, writeChar, nullptr, data);
  CloseTags(tags, writeChar, data);
  state.prompt.clear();
}

void RenderText(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  int64_t c = ReadHelpIntegerArg(getChar, data, kHelpTextFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpTextFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpTextFormatError);
  // The argument lists of a help page are indented up to the next
  // paragraph of another style.
  if (text == "Calling Sequences:" || text == "Parameters:") State().html.blockquotePending = true;
  EmitStyledText(c, text.c_str(), writeChar, writeAttrib, data);
}

void RenderKovraText(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  HelpRenderState &state = State();
  int64_t input = ReadHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  int64_t display = ReadHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpKovraTextFormatError);
  if (display <= 0) return;
  const char *prefix = "";
  int mode = kHtmlEscaped;
  if (input != 0) {
    Put("<TT>", writeChar, data);
    EmitHtml(state.prompt.c_str(), kHtmlEscaped, "", writeChar, data);
    Put("</TT>", writeChar, data);
    if (state.mode == kHelpPageMode) {
      prefix = kHelpPageInputPrefix;
    } else {
      prefix = kInputIndentPrefix;
      mode = kHtmlEscapedFixed;
    }
  }
  Put(kInputOpen, writeChar, data);
  EmitHtml(text.c_str(), mode, prefix, writeChar, data);
  Put(kInputClose, writeChar, data);
}

// The typesetter's characters, escaped on their way to the page's writer.
int64_t EscapeMathChar(void *data, int c) { return EscapeTypesetChar(data, c); }

// The math object is read and typeset as in text; only its characters are
// escaped, with no attributes.
void RenderMath(const char *section, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  Put(kMathOpen, writeChar, data);
  State().html.typesetWriter = writeChar;
  TextElementHandler("XPPMATH")(section, getChar, EscapeMathChar, nullptr, data);
  Put(kMathClose, writeChar, data);
}

// The linear text of an edit object is page text like any other and is
// escaped before it is wrapped.
void RenderEdit(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  SkipHelpIntegerArg(getChar, data, kHelpEditFormatError);
  int64_t reserve = ReadHelpIntegerArg(getChar, data, kHelpEditFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpEditFormatError);
  WrapHelpText(HtmlText(text.c_str(), kHtmlEscaped).c_str(), State().width, "", 0, reserve, writeChar, nullptr, data);
}

void RenderLink(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  HelpRenderState &state = State();
  int64_t c = ReadHelpIntegerArg(getChar, data, kHelpLinkFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpLinkFormatError);
  int64_t kind = ReadHelpIntegerArg(getChar, data, kHelpLinkFormatError);
  std::string target = ReadHelpStringArg(getChar, data, kHelpLinkFormatError);
  std::string anchor = ReadHelpStringArg(getChar, data, kHelpLinkFormatError);
  if (kind == 3) {
    EmitStyledText(c, text.c_str(), writeChar, writeAttrib, data);
    Put("\n<FONT COLOR=#808000>(", writeChar, data);
    EmitHtml(target.c_str(), kHtmlEscaped, "", writeChar, data);
    Put(")</FONT>\n", writeChar, data);
    return;
  }
  std::string href = state.linkPrefix + target + state.linkSuffix;
  if (!anchor.empty()) href += "#" + anchor;
  // A link the page names must not run code when followed.
  if (HasRefusedScheme(target)) href = "#";
  Put("\n<A HREF=\"", writeChar, data);
  EmitHtml(href.c_str(), kHtmlAttribute, "", writeChar, data);
  Put("\">", writeChar, data);
  EmitHtml(text.c_str(), kHtmlEscaped, "", writeChar, data);
  Put("</A>\n", writeChar, data);
}

// The style table writes nothing, whatever it holds.
void RenderStyleTable(const char *, HelpGetChar getChar, HelpWriteChar, HelpWriteAttrib, void *data) {
  RenderChildObjects(nullptr, getChar, DiscardChar, nullptr, data);
}

void RenderVersion(const char *, HelpGetChar getChar, HelpWriteChar, HelpWriteAttrib, void *data) {
  HelpRenderState &state = State();
  int64_t version = 0;
  if (state.endOfObject || ReadHelpInteger(getChar, &version, data) == 0) userror(kVersionFormatError);
  if (version < 2) userror(kHelpVersionError);
  SkipHelpIntegerArg(getChar, data, kVersionFormatError);
  if (ReadHelpStringArg(getChar, data, kVersionFormatError) == kHelpPageKind) state.mode = kHelpPageMode;
}

}  // namespace

const HelpElement kHelpHtmlElements[] = {
    {"SECT", RenderSection},
    {"EXCHG", RenderChildObjects},
    {"PARA", RenderParagraph},
    {"TEXT", RenderText},
    {"KVRTEXT", RenderKovraText},
    {"XPPMATH", RenderMath},
    {"XPPEDIT", RenderEdit},
    {"HYPERLNK", RenderLink},
    {"USTYLETAB", RenderStyleTable},
    {"CSTYLE", RenderHelpCharStyle},
    {"PSTYLE", RenderHelpParaStyle},
    {"VERSION", RenderVersion},
    {nullptr, nullptr},
};

void EmitHtml(const char *text, int mode, const char *newlinePrefix, HelpWriteChar writeChar, void *data) {
  std::string out;
  AppendHtml(out, text, mode, newlinePrefix == nullptr ? "" : newlinePrefix);
  Put(out.c_str(), writeChar, data);
}

void EmitStyledText(int64_t c, const char *text, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  HelpRenderState &state = State();
  HelpHtmlFields &html = state.html;
  const CharStyle *style = nullptr;
  if (c >= 0) {
    style = FindCharStyle(c);
  } else if (const ParaStyle *paragraph = FindParaStyle(state.paragraphStyle); paragraph != nullptr) {
    style = &paragraph->characters;
  }
  std::vector<std::string> tags;
  // Page text is text: what it holds never becomes markup.
  int mode = kHtmlEscapedPre;
  if (style != nullptr) {
    const bool heading = IsHeadingParagraph(state.paragraphStyle);
    if (style->italic >= 1) tags.push_back("I");
    if (heading)
      tags.push_back("H" + std::to_string(state.paragraphStyle - 2));
    else if (style->bold >= 1)
      tags.push_back("B");
    const int64_t sizeCode = heading ? html.sizeCode : SizeCodeOf(style->size);
    // The page's numbers are untrusted: the colour wraps rather than overflows.
    const int64_t colour = int64_t(uint64_t(style->red) * 65536 + uint64_t(style->green) * 256 + uint64_t(style->blue));
    const unsigned red = (unsigned)style->red, green = (unsigned)style->green, blue = (unsigned)style->blue;
    char font[80] = "";
    if (sizeCode == html.sizeCode) {
      if (colour != 0) snprintf(font, sizeof font, "FONT COLOR=#%02X%02X%02X", red, green, blue);
    } else if (colour != 0) {
      snprintf(font, sizeof font, "FONT SIZE=%+ld COLOR=#%02X%02X%02X", (long)sizeCode, red, green, blue);
    } else {
      snprintf(font, sizeof font, "FONT SIZE=%+d", (int)sizeCode);
    }
    if (font[0] != '\0') tags.push_back(font);
    html.sizeCode = sizeCode;
    html.colour = colour;
    if (style->font == "Courier") {
      tags.push_back("TT");
      mode = kHtmlEscapedFixed;
    }
    if (style->underline > 0) tags.push_back("U");
    if (c == kFixedCharStyle) {
      const size_t length = strlen(text), lineEnd = strcspn(text, "\n\r");
      if ((lineEnd < length && lineEnd < kShortFixedRun) || length > kShortFixedRun) {
        tags.push_back("PRE");
        mode = kHtmlEscapedPre;
      } else {
        tags.push_back("TT");
        mode = kHtmlEscapedFixed;
      }
    }
    if (InHelpPageTable()) {
      if (EmitTableRun(text, writeChar, writeAttrib, data)) return;
    } else {
      html.tableStarted = false;
      html.columnCount = 0;
    }
  }
  OpenTags(tags, writeChar, data);
  Put("\n", writeChar, data);
  EmitHtml(text, mode, "", writeChar, data);
  CloseTags(tags, writeChar, data);
}

int64_t EmitHelpTable(const char *text, int64_t count, const int32_t *positions, int64_t carry, bool closeRow,
                      HelpWriteChar writeChar, HelpWriteAttrib, void *data) {
  Put("\n", writeChar, data);
  const int64_t limit = count > 0 ? positions[count - 1] : 0;
  const char *lineStart = text;
  int64_t cell = 0;
  char one[2] = {0, 0};
  for (;;) {
    const bool firstLine = lineStart == text;
    const char *end = lineStart + strcspn(lineStart, "\n");
    const char *first = lineStart;
    while (first < end && *first == ' ') first++;
    const int64_t indent = (int64_t)(first - lineStart);
    const bool row = indent < limit || (firstLine && carry + indent < limit);
    for (const char *c = lineStart; c < end; c++) {
      if (row) {
        if (c == lineStart) {
          if (!firstLine) Put("</TD>\n</TR>\n", writeChar, data);
          Put("<TR VALIGN=\"TOP\">\n<TD>", writeChar, data);
          cell = 0;
        }
        if (cell < count && c - lineStart == positions[cell]) {
          if (c != lineStart) Put("</TD>\n", writeChar, data);
          Put("<TD>", writeChar, data);
          cell++;
        }
      }
      one[0] = *c;
      EmitHtml(one, kHtmlEscaped, "", writeChar, data);
    }
    if (*end == '\0') {
      if (closeRow) Put("</TD></TR>", writeChar, data);
      Put("\n", writeChar, data);
      return (int64_t)(end - lineStart) + (firstLine ? carry : 0);
    }
    if (count <= 1) Put("<BR>", writeChar, data);
    lineStart = end + 1;
  }
}

int EscapeTypesetChar(void *data, int c) {
  HelpWriteChar writer = State().html.typesetWriter;
  if ((c & 0xFF) == 0 || writer == nullptr) return 0;
  const char *entity = nullptr;
  switch (c) {
    case '"':
      entity = "&quot;";
      break;
    case '&':
      entity = "&amp;";
      break;
    case '<':
      entity = "&lt;";
      break;
    case '>':
      entity = "&gt;";
      break;
    default:
      writer(data, c);
      return 0;
  }
  Put(entity, writer, data);
  return 0;
}

void RenderHelpPageHTML(const char *title, const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                        const char *linkPrefix, const char *linkSuffix, int64_t width, void *data) {
  HelpRenderState &state = State();
  // A page left by an error kept its styles; they are not this page's.
  ReleaseHelpPageStyles();
  state.endOfObject = false;
  state.width = width < 1 ? 9999 : width;
  state.linkPrefix = linkPrefix == nullptr ? "" : linkPrefix;
  state.linkSuffix = linkSuffix == nullptr ? "" : linkSuffix;
  state.inIntroduction = true;
  state.noHeadingYet = true;
  state.mode = 1;
  // Nothing of the last page, finished or not, carries into this one: not
  // its selection, font, blockquote, sections or fixed-width layout.
  state.showing = false;
  state.sectionStartPending = true;
  state.bookmarkExamples = state.bookmarkSeealso = state.bookmarkWmitable = false;
  state.paragraphStyle = 0;
  state.prompt.clear();
  state.column = 0;
  state.html.sizeCode = kBaseSizeCode;
  state.html.colour = 0;
  state.html.sectionDepth = 0;
  state.html.blockquotePending = state.html.blockquoteOpen = false;
  state.html.tableStarted = false;
  state.html.columnCount = 0;
  state.html.tableColumn = 0;

  Wrap("<HTML>", writeChar, data);
  if (title != nullptr) {
    Wrap("<TITLE>", writeChar, data);
    Wrap(HtmlText(title, kHtmlEscaped).c_str(), writeChar, data);
    Wrap("</TITLE>\n", writeChar, data);
  }
  Wrap("<BODY BGCOLOR=#FFFFFF>\n", writeChar, data);
  RenderChildObjects(section, getChar, writeChar, nullptr, data);
  Wrap("</BODY></HTML>\n", writeChar, data);
  ReleaseHelpPageStyles();
}
