// The text renderer of help pages: wrapped plain text through the caller's
// character callback, optionally only one section of the page (a paragraph
// bookmark, or "info" for the page's introduction).
#include <cstring>

#include "eval/errors.h"
#include "help/help_render.h"
#include "print/print.h"
#include "typeset/typeset.h"

namespace {

// Below this the caller asked for no wrapping: a width no line reaches.
constexpr int64_t kUnwrappedWidth = 9999;
// The typesetter's page is as tall as any formula needs.
constexpr int32_t kMathPageHeight = 999999;
// The character-cell device of the typesetter.
constexpr int kCharacterCellDevice = 1;

constexpr char kExamplesBookmark[] = "examples";
constexpr char kSeealsoBookmark[] = "seealso";
constexpr char kWmitableBookmark[] = "wmitable";
constexpr char kIntroductionSection[] = "info";
// Marks example text, which the reader can paste as a comment.
constexpr char kExampleMark[] = "# ";
constexpr char kLinkIndent[] = "  ";
constexpr char kSeealsoIndent[] = "          ";

// The character styles that are emphasised in a heading paragraph and mark
// example text elsewhere.
constexpr int64_t kHeadingCharStyles[] = {-1, 22, 23, 24, 25, 30, 35, 36, 37, 39, 40, 41, 42, 43, 44};
// Emphasised wherever it stands.
constexpr int64_t kEmphasisCharStyle = 26;

constexpr int kPlain = 0;
constexpr int kEmphasised = 3;
constexpr int kLinkAttribute = 4;

// Link kinds: a help topic, whose "/" separators are topic commas; a topic
// given as is. Other kinds show only their target.
constexpr int64_t kTopicPathLink = 2;
constexpr int64_t kTopicLink = 5;

bool IsHeadingStyle(int64_t style) { return style >= 3 && style <= 5; }

bool ContainsStyle(int64_t c) {
  for (int64_t s : kHeadingCharStyles)
    if (s == c) return true;
  return false;
}

void Wrap(const std::string &text, const char *indent, int attribute, int64_t reserve, HelpWriteChar writeChar,
          HelpWriteAttrib writeAttrib, void *data) {
  WrapHelpText(text.c_str(), gHelpRenderState.width, indent, attribute, reserve, writeChar, writeAttrib, data);
}

void Plain(const char *text, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  WrapHelpText(text, gHelpRenderState.width, "", kPlain, 0, writeChar, writeAttrib, data);
}

// The continuation indent of a paragraph style's text.
const char *ParagraphIndent(int64_t style) {
  if (style == 17) return "    ";
  if (style >= 14 && style <= 16) return "  ";
  return "";
}

// Whether the paragraph is written, from its bookmark and the section asked for.
void SelectSection(const char *section, const std::string &bookmark) {
  HelpRenderState &s = gHelpRenderState;
  if (!s.sectionStartPending && bookmark.empty()) return;
  if (!bookmark.empty()) s.inIntroduction = false;
  bool info = section != nullptr && strcmp(section, kIntroductionSection) == 0;
  if (section == nullptr)
    s.showing = true;
  else if (info && s.inIntroduction)
    s.showing = true;
  else if (!bookmark.empty() && bookmark == section)
    s.showing = true;
  else if (s.showing && info)
    s.showing = bookmark == kWmitableBookmark;
  else
    s.showing = false;
  s.bookmarkExamples = bookmark == kExamplesBookmark;
  s.bookmarkSeealso = bookmark == kSeealsoBookmark;
  s.bookmarkWmitable = bookmark == kWmitableBookmark;
  s.sectionStartPending = false;
}

// ---- The element handlers ----

void RenderSection(const char *section, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                   void *data) {
  gHelpRenderState.showing = false;
  gHelpRenderState.sectionStartPending = true;
  RenderChildObjects(section, getChar, writeChar, writeAttrib, data);
  gHelpRenderState.inIntroduction = false;
}

void RenderParagraph(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                     HelpWriteAttrib writeAttrib, void *data) {
  HelpRenderState &s = gHelpRenderState;
  s.paragraphStyle = ReadHelpIntegerArg(getChar, data, kHelpParagraphFormatError);
  // The prompt belongs to this paragraph: gone however it ends.
  struct PromptRelease {
    ~PromptRelease() { gHelpRenderState.prompt.clear(); }
  } release;
  s.prompt = ReadHelpStringArg(getChar, data, kHelpParagraphFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpParagraphFormatError);
  std::string bookmark = ReadHelpStringArg(getChar, data, kHelpParagraphFormatError);
  SelectSection(section, bookmark);
  if (!s.showing) return;
  s.column = 0;
  const int64_t style = s.paragraphStyle;
  if (IsHeadingStyle(style)) {
    if (!s.noHeadingYet) writeChar(data, '\n');
    s.noHeadingYet = false;
  } else if (style == 17) {
    Plain("    ", writeChar, writeAttrib, data);
  } else if (style == 14) {
    Plain("  ", writeChar, writeAttrib, data);
  } else if (style == 15 || style == 16) {
    Plain("- ", writeChar, writeAttrib, data);
  }
  RenderChildObjects(section, getChar, writeChar, writeAttrib, data);
  bool single = IsHeadingStyle(style) || style == 17 || (style == 11 && s.bookmarkExamples);
  writeChar(data, '\n');
  if (!single) writeChar(data, '\n');
}

void RenderTextRun(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                   void *data) {
  HelpRenderState &s = gHelpRenderState;
  int64_t c = ReadHelpIntegerArg(getChar, data, kHelpTextFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpTextFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpTextFormatError);
  const char *indent = ParagraphIndent(s.paragraphStyle);
  int attribute = kPlain;
  if (c == kEmphasisCharStyle) {
    attribute = kEmphasised;
  } else if (ContainsStyle(c)) {
    if (IsHeadingStyle(s.paragraphStyle)) {
      attribute = kEmphasised;
    } else if (s.bookmarkExamples && s.paragraphStyle != 2 && s.paragraphStyle != 6) {
      indent = kExampleMark;
      if (s.column == 0) Plain(kExampleMark, writeChar, writeAttrib, data);
    }
  }
  Wrap(text, indent, attribute, 0, writeChar, writeAttrib, data);
}

void RenderInputText(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                     void *data) {
  int64_t marker = ReadHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  SkipHelpIntegerArg(getChar, data, kHelpKovraTextFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpKovraTextFormatError);
  if (marker == 0) {
    Wrap(text, "", kPlain, 0, writeChar, writeAttrib, data);
    return;
  }
  // Input continues after the prompt; its continuation lines are indented by
  // the prompt and end in a backslash, as input lines are continued.
  const std::string prompt = gHelpRenderState.prompt;
  Wrap(prompt, "", kPlain, marker, writeChar, writeAttrib, data);
  Wrap(text, prompt.c_str(), kPlain, marker, writeChar, writeAttrib, data);
}

// The typesetter's callbacks, passing on to the renderer's.
struct MathOutput {
  HelpWriteChar writeChar;
  HelpWriteAttrib writeAttrib;
  void *data;
};

int MathChar(void *data, int c) {
  auto *out = static_cast<MathOutput *>(data);
  out->writeChar(out->data, c);
  return 0;
}

int MathAttrib(void *data, int code) {
  auto *out = static_cast<MathOutput *>(data);
  if (out->writeAttrib != nullptr) out->writeAttrib(out->data, code);
  return 0;
}

// The parser's complaints are not the reader's: a text that gives no
// expression is the page's format error.
void QuietEnd(void *, int64_t) {}
void QuietMessage(void *, int64_t, const char *) {}

void RenderMath(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                void *data) {
  SkipHelpIntegerArg(getChar, data, kHelpMathFormatError);
  OpenHelpStringArg(getChar, data, kHelpMathFormatError);
  DAG expression = ParseDotK(ReadStringChar, QuietEnd, QuietMessage, QuietMessage, 0, nullptr, nullptr, nullptr,
                             nullptr, data, nullptr);
  while (ReadStringChar(data) >= 0) {
  }
  if (expression == nullptr || IsType(expression, ERROR)) userror(kHelpMathFormatError);
  XPPArgs args;
  DefaultXPPArgs(kCharacterCellDevice, &args, nullptr);
  args.fontName = "";
  // The typesetter centres on its page: a page wider than an unwrapped line
  // would only add blanks, up to billions of them.
  args.pageWidth = int32_t(gHelpRenderState.width < kUnwrappedWidth ? gHelpRenderState.width : kUnwrappedWidth);
  args.pageHeight = kMathPageHeight;
  // The help text places formulas itself: no indent of the first line and
  // none of the continuation lines.
  args.firstIndent = 0;
  args.continuationIndent = 0;
  MathOutput out{writeChar, writeAttrib, data};
  xppChar(expression, &args, MathChar, MathAttrib, writeAttrib != nullptr, &out);
}

void RenderLink(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                void *data) {
  HelpRenderState &s = gHelpRenderState;
  SkipHelpIntegerArg(getChar, data, kHelpLinkFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpLinkFormatError);
  int64_t kind = ReadHelpIntegerArg(getChar, data, kHelpLinkFormatError);
  std::string target = ReadHelpStringArg(getChar, data, kHelpLinkFormatError);
  const char *listIndent = s.bookmarkSeealso ? kSeealsoIndent : kLinkIndent;
  if (kind == kTopicPathLink)
    for (char &c : target)
      if (c == '/') c = ',';
  if (kind != kTopicPathLink && kind != kTopicLink) {
    Wrap(target, listIndent, kLinkAttribute, 0, writeChar, writeAttrib, data);
  } else if (s.bookmarkWmitable || s.bookmarkSeealso) {
    Wrap(s.bookmarkWmitable ? text : target, listIndent, kLinkAttribute, 0, writeChar, writeAttrib, data);
  } else if (text == target) {
    Wrap(text, kLinkIndent, kLinkAttribute, 0, writeChar, writeAttrib, data);
  } else {
    Wrap(text, kLinkIndent, kPlain, 0, writeChar, writeAttrib, data);
    Wrap(" (", kLinkIndent, kPlain, 0, writeChar, writeAttrib, data);
    Wrap(target, kLinkIndent, kLinkAttribute, 0, writeChar, writeAttrib, data);
    Wrap(")", kLinkIndent, kPlain, 0, writeChar, writeAttrib, data);
  }
}

void CheckVersion(const char *, HelpGetChar getChar, HelpWriteChar, HelpWriteAttrib, void *data) {
  int64_t version = 0;
  if (gHelpRenderState.endOfObject || !ReadHelpInteger(getChar, &version, data) || version < 2)
    userror(kHelpVersionError);
}

void RenderEditText(const char *, HelpGetChar getChar, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                    void *data) {
  SkipHelpIntegerArg(getChar, data, kHelpEditFormatError);
  int64_t reserve = ReadHelpIntegerArg(getChar, data, kHelpEditFormatError);
  std::string text = ReadHelpStringArg(getChar, data, kHelpEditFormatError);
  Wrap(text, "", kPlain, reserve, writeChar, writeAttrib, data);
}

}  // namespace

// EXCHG has children only.
const HelpElement kHelpTextElements[] = {
    {"SECT", RenderSection},       {"EXCHG", RenderChildObjects}, {"PARA", RenderParagraph},
    {"TEXT", RenderTextRun},       {"KVRTEXT", RenderInputText},  {"XPPMATH", RenderMath},
    {"XPPEDIT", RenderEditText},   {"HYPERLNK", RenderLink},      {"VERSION", CheckVersion},
    {"URLLINK", RenderLink},       {nullptr, nullptr},
};

void RenderHelpPageText(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                        HelpWriteAttrib writeAttrib, int64_t width, void *data) {
  HelpRenderState &s = gHelpRenderState;
  s.endOfObject = false;
  s.width = width < 1 ? kUnwrappedWidth : width;
  s.linkPrefix.clear();
  s.linkSuffix.clear();
  s.inIntroduction = true;
  s.noHeadingYet = true;
  s.mode = 0;
  // Nothing of the last page carries over: the first paragraph chooses what
  // is shown as a section's first one does, and text before it starts a line
  // of no paragraph.
  s.showing = false;
  s.sectionStartPending = true;
  s.bookmarkExamples = s.bookmarkSeealso = s.bookmarkWmitable = false;
  s.paragraphStyle = 0;
  s.column = 0;
  RenderChildObjects(section, getChar, writeChar, writeAttrib, data);
}
