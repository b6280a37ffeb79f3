// Help pages in the classic worksheet text format: the one-pass reader that
// both renderers share (objects, tags, integer and string arguments, skipping),
// the process-wide renderer state, the word wrapper, the text renderer and the
// HTML renderer.
#pragma once

#include <cstdint>
#include <string>

#include "help/help_html_state.h"
#include "store/dag.h"


// The callbacks of a rendering; each takes the caller's data first.
typedef int (*HelpGetChar)(void *data);                // 0-255, or -1 (or 0) at the end
typedef int64_t (*HelpWriteChar)(void *data, int c);  // result ignored
typedef int64_t (*HelpWriteAttrib)(void *data, int code);  // 0 plain, 3 emphasised, 4 link; may be null

// An element handler: (section, getChar, writeChar, writeAttrib, data).
typedef void (*HelpElementHandler)(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                                   HelpWriteAttrib writeAttrib, void *data);
struct HelpElement {
  const char *tag;
  HelpElementHandler handler;
};
// The two zero-terminated tables: text (10 rows) and HTML (12 rows).
extern const HelpElement kHelpTextElements[];
extern const HelpElement kHelpHtmlElements[];

// The renderer state, one per process (one page is rendered at a time, under
// the help entry lock).
struct HelpRenderState {
  bool endOfObject;
  int mode;  // 0 text, 1 HTML, 2 HTML of a help page
  int64_t width;
  int64_t column;
  bool showing;
  bool sectionStartPending;
  bool inIntroduction;
  bool bookmarkExamples;
  bool bookmarkSeealso;
  bool bookmarkWmitable;
  bool noHeadingYet;
  int64_t paragraphStyle;
  std::string prompt;  // of the current paragraph; empty outside one
  std::string linkPrefix;
  std::string linkSuffix;
  HelpGetChar stringReader;  // the source ReadStringChar reads from
  void *stringReaderData;
  HelpHtmlFields html;
};
extern HelpRenderState gHelpRenderState;

// The format errors of the elements, raised with userror; both renderers
// raise the same texts.
inline constexpr char kHelpParagraphFormatError[] = "invalid paragraph object format";
inline constexpr char kHelpTextFormatError[] = "invalid text object format";
inline constexpr char kHelpKovraTextFormatError[] = "invalid Kovra text object format";
inline constexpr char kHelpMathFormatError[] = "invalid math object format";
inline constexpr char kHelpEditFormatError[] = "invalid edit object format";
inline constexpr char kHelpLinkFormatError[] = "invalid link object format";
inline constexpr char kHelpVersionError[] = "worksheet version must be R4 or newer";

// ---- The reader ----

// Reads the child objects of the current object and dispatches each through
// the current mode's table.
void RenderChildObjects(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                        HelpWriteAttrib writeAttrib, void *data);
// The tag after a "{" (at most 19 characters kept).
std::string ReadHelpTag(HelpGetChar getChar, void *data);
// 1 with the value when a number was read, 0 when "}" (which sets the
// end-of-object flag) or the end of the page came first; 0 at once when the
// flag is already set. A "}" that ends the digits sets the flag too.
int ReadHelpInteger(HelpGetChar getChar, int64_t *value, void *data);
// Reads an integer argument or raises the element's message (also when the
// end-of-object flag is already set, as the string readers below do).
int64_t ReadHelpIntegerArg(HelpGetChar getChar, void *data, const char *formatError);
// Skips to a "-" or digit and over the digits; raises the message when "}"
// or the end comes first.
void SkipHelpIntegerArg(HelpGetChar getChar, void *data, const char *formatError);
// Skips to the opening quote ("}" or the end first raises the message); the
// reader is then positioned for ReadStringChar.
void OpenHelpStringArg(HelpGetChar getChar, void *data, const char *formatError);
// The next content character of the open string (escapes decoded, line
// breaks dropped), or -1 at its end and after it.
int ReadStringChar(void *data);
// OpenHelpStringArg and then the whole content.
std::string ReadHelpStringArg(HelpGetChar getChar, void *data, const char *formatError);
// The rest of the current object up to its matching "}", which sets the
// end-of-object flag; nothing when the flag is already set.
void SkipHelpObject(HelpGetChar getChar, void *data);

// Word wrapping from the state's column; reserve columns stay free at the
// end of each line, and a line broken with a reserve ends in a backslash.
void WrapHelpText(const char *text, int64_t width, const char *indent, int attribute, int64_t reserve,
                  HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data);

// ---- The renderers ----

// Errors are raised (userror); output written stays written.
KOVRA_API void RenderHelpPageText(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                                  HelpWriteAttrib writeAttrib, int64_t width, void *data);
KOVRA_API void RenderHelpPageHTML(const char *title, const char *section, HelpGetChar getChar,
                                  HelpWriteChar writeChar, const char *linkPrefix, const char *linkSuffix,
                                  int64_t width, void *data);

// ---- The HTML renderer ----

// The text modes of EmitHtml.
enum HelpHtmlMode : int {
  kHtmlRaw = 0,         // unchanged
  kHtmlOpenTag = 1,     // "<text>"
  kHtmlCloseTag = 2,    // "</" the text's first word ">"
  kHtmlEscaped = 3,     // entities, "<br>" at line feeds
  kHtmlEscapedPre = 4,  // entities, line feeds kept
  kHtmlEscapedFixed = 5,  // as 3, blanks and tabs as "&nbsp;"
  kHtmlAttribute = 6,   // a value inside double quotes: entities, control characters percent-encoded
};
// Writes the text in a mode; in modes 3-5 each line feed is followed by the
// newline prefix, whose "<PROMPT>" stands for the current prompt.
void EmitHtml(const char *text, int mode, const char *newlinePrefix, HelpWriteChar writeChar, void *data);
// One text run in a character style; c < 0 takes the current paragraph
// style's character part.
void EmitStyledText(int64_t c, const char *text, HelpWriteChar writeChar, HelpWriteAttrib writeAttrib,
                    void *data);
// Writes a fixed-width text as table rows at the given separators; answers
// the column reached.
int64_t EmitHelpTable(const char *text, int64_t count, const int32_t *positions, int64_t carry, bool closeRow,
                      HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data);
// The typesetter's character writer: escapes through the state's typeset
// writer.
int EscapeTypesetChar(void *data, int c);
// The style tables of a page.
void RenderHelpCharStyle(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                         HelpWriteAttrib writeAttrib, void *data);
void RenderHelpParaStyle(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                         HelpWriteAttrib writeAttrib, void *data);
