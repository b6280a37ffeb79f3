// Printer tokens: unquoted tokens, quoted names and strings with their
// escapes, the line break before a token, colour escapes, the printer's own
// put-character and continuation functions, and NAME, STRING and MEMBER nodes.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/print_settings.h"
#include "parse/parse.h"
#include "print/printer_internal.h"

static const char kMarkerModuleName[] = "modulename";
static const char kMsgNameCopyOutOfMemory[] = "out of memory";

// ---------------------------------------------------------------------------
// Double-byte code pages
// ---------------------------------------------------------------------------

// Decided once: only a locale whose characters take at most two bytes has lead
// bytes; UTF-8 and single-byte locales pass 0x80-0xFF through one by one.
static bool DoubleByteLocale() {
  static const bool doubleByte = MB_CUR_MAX == 2;
  return doubleByte;
}

static bool IsDbcsLeadByte(const unsigned char *p) {
  if (!DoubleByteLocale() || p[0] < 0x80 || p[1] == 0) return false;
  return mblen(reinterpret_cast<const char *>(p), 2) == 2;
}

// ---------------------------------------------------------------------------
// Name classes
// ---------------------------------------------------------------------------

static bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool IsWordChar(unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }

int NameNeedsQuotes(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  if (p[0] == 0) return 1;
  if (LookupReservedWord(text) != 0) return 1;
  if (IsAsciiLetter(p[0]) || p[0] == '_') {
    for (p++; *p; p++)
      if (!IsWordChar(*p)) return 1;
    return 0;
  }
  if (p[0] == '%') {
    for (p++; *p; p++)
      if (!IsWordChar(*p) && *p != '$' && *p != '?') return 1;
    return 0;
  }
  if (p[0] == '~') {
    if (p[1] == 0) return 1;
    for (p++; *p; p++)
      if (!IsWordChar(*p) && *p != '$') return 1;
    return 0;
  }
  return 1;
}

// The characters that may follow the first symbol of a symbolic neutral operator.
static bool IsNeutralTailChar(unsigned char c) {
  static const char set[] = "!\"$)*+,-./=>?@\\]^|}~";
  return c != 0 && strchr(set, c) != nullptr;
}

int IsNeutralOperatorName(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  if (p[0] != '&') return 0;
  p += p[1] == '&' ? 2 : 1;
  if (*p == 0) return 0;
  if (IsAsciiLetter(*p) || *p == '_') {
    for (p++; *p; p++)
      if (!IsWordChar(*p)) return 0;
    return 1;
  }
  if (*p < 0x21 || *p > 0x7e || IsWordChar(*p) || *p == '#') return 0;
  for (p++; *p; p++)
    if (!IsNeutralTailChar(*p)) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Colours and line breaks
// ---------------------------------------------------------------------------

void WriteColourEscape(PrintContext *ctx, int role) {
  if (!ctx->colours || role < 0) return;
  WriterPutRawString(ctx->writer, AnsiColourEscape(role));
  ctx->currentColour = role;
}

// Continuation lines stand half a step deeper than their statement.
void BreakContinuedLine(PrintContext *ctx) {
  OutputWriter *w = ctx->writer;
  if (ctx->tokenDepth > 0) WriterPutBackslash(w);
  if (ctx->indentMode) ctx->indent = StepIndent(ctx, ctx->indentAmount / 2);
  WriterPutChar(w, '\n');
}

bool BreakLineBeforeToken(PrintContext *ctx, int64_t length, bool halfStepAlways) {
  OutputWriter *w = ctx->writer;
  if (w->width <= 0) return false;
  int64_t h = (halfStepAlways || ctx->indentMode) ? ctx->indentAmount / 2 : 0;
  if (w->column + length > (int64_t)w->width - ctx->tokenDepth && length <= (int64_t)w->width - ctx->indent - h) {
    BreakContinuedLine(ctx);
    return true;
  }
  return false;
}

void PrinterPutChar(void *context, int ch) {
  PrintContext *ctx = static_cast<PrintContext *>(context);
  ctx->putChar(ctx->userData, ch);
  if (ch != '\n') return;
  if (ctx->indentMode) {
    int64_t n = ctx->indent;
    if (ctx->width > 0 && ctx->width < n + 10) n = (int64_t)ctx->width - 10;
    for (int64_t i = 0; i < n; i++) WriterBreakLine(ctx->writer);
  }
  if (ctx->colours) {
    int role = ctx->colourPending ? ctx->currentColour : kColourReset;
    WriterPutRawString(ctx->writer, AnsiColourEscape(role));
    ctx->currentColour = role;
  }
  ctx->colourPending = false;
}

void PrinterContinuation(void *context) {
  PrintContext *ctx = static_cast<PrintContext *>(context);
  if (ctx->tokenDepth > 0 && ctx->quotingLevel < 9999) {
    int role = ctx->currentColour;
    if (ctx->colours) WriterPutRawString(ctx->writer, AnsiColourEscape(kColourContinuation));
    WriterPutBackslash(ctx->writer);
    ctx->currentColour = role;
    ctx->colourPending = true;
  }
  if (ctx->indentMode) ctx->indent = StepIndent(ctx, ctx->indentAmount / 2);
}

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

void PrintToken(const char *text, PrintContext *ctx, uint32_t tokenFlags, int colour) {
  OutputWriter *w = ctx->writer;
  bool spaced = tokenFlags & (kCallBlanks | kCallElementwise);
  bool blankBefore = spaced && !(tokenFlags & kCallNoBlankBefore);
  bool blankAfter = spaced && !(tokenFlags & kCallNoBlankAfter);
  bool suffix = tokenFlags & kCallElementwise;
  int64_t length = (int64_t)strlen(text) + (suffix ? 1 : 0) + (blankBefore ? 1 : 0);
  if (!BreakLineBeforeToken(ctx, length, true) && blankBefore) WriterBreakLine(w);
  ctx->tokenDepth++;
  bool coloured = colour > 0 && ctx->colours;
  if (coloured) WriteColourEscape(ctx, colour);
  WriterPutEscapedString(w, text);
  if (suffix) {
    if (IsNeutralOperatorName(text) && !IsAsciiLetter((unsigned char)text[1]) && text[1] != '_')
      WriterBreakLine(w);
    WriterPutChar(w, '~');
  }
  if (coloured) WriteColourEscape(ctx, kColourReset);
  if (blankAfter) WriterBreakLine(w);
  ctx->tokenDepth--;
}

// The two-character escapes of quoted texts, by byte.
static char EscapeLetter(unsigned char b) {
  switch (b) {
    case 7: return 'a';
    case 8: return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case 27: return 'e';
    case '\\': return '\\';
    default: return 0;
  }
}

void PrintQuotedName(const char *text, int quoteChar, PrintContext *ctx, uint32_t callFlags) {
  OutputWriter *w = ctx->writer;
  bool bareByLevel = ctx->quotingLevel >= ctx->nestingDepth && ctx->procDepth <= 0;
  bool quoted;
  if (quoteChar == '"')
    quoted = ctx->quotingLevel < 9999 && !bareByLevel;
  else
    quoted = !bareByLevel && NameNeedsQuotes(text);
  int64_t length = (int64_t)strlen(text) + (quoted ? 2 : 0);
  bool broken = BreakLineBeforeToken(ctx, length, false);
  if (!broken && !quoted && text[0] == '~' && (callFlags & kCallOptionalSpace)) WriterPutOptionalSpace(w);
  ctx->tokenDepth++;
  if (!quoted) {
    bool coloured = quoteChar == '`' && ctx->colours && IsSpecialName(text);
    if (coloured) WriteColourEscape(ctx, kColourName);
    WriterPutString(w, text);
    if (coloured) WriteColourEscape(ctx, kColourReset);
  } else {
    if (ctx->colours) WriteColourEscape(ctx, quoteChar == '`' ? kColourName : kColourString);
    WriterPutChar(w, quoteChar);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
      if (IsDbcsLeadByte(p)) {
        WriterPutChar(w, p[0]);
        WriterPutChar(w, p[1]);
        p++;
        continue;
      }
      if (!ctx->escapes) {
        WriterPutChar(w, *p);
        continue;
      }
      if (*p == quoteChar) WriterPutChar(w, '\\');
      char letter = EscapeLetter(*p);
      if (letter != 0) {
        char pair[3] = {'\\', letter, 0};
        WriterPutString(w, pair);
      } else {
        WriterPutChar(w, *p);
      }
    }
    WriterPutChar(w, quoteChar);
    if (ctx->colours) WriteColourEscape(ctx, kColourReset);
  }
  ctx->tokenDepth--;
}

// ---------------------------------------------------------------------------
// NAME, STRING and MEMBER nodes
// ---------------------------------------------------------------------------

static bool IsModuleNameEquation(DAG x) {
  return IsType(x, EQUATION) && IsNameOf(DagOp(x, 1), kMarkerModuleName);
}

DAG FindModuleNameAttribute(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  DAG attributes = DagOp(name, 2);
  if (!IsNode(attributes)) return nullptr;
  if (IsModuleNameEquation(attributes)) return DagOp(attributes, 2);
  if (!IsType(attributes, EXPSEQ)) return nullptr;
  for (Word i = DagLength(attributes); i-- > 1;)
    if (IsModuleNameEquation(DagOp(attributes, i))) return DagOp(DagOp(attributes, i), 2);
  return nullptr;
}

// The name stored in a module instance's definition, or null.
static DAG ModuleDefinitionName(DAG module) {
  DAG def = DagLength(module) > 2 ? DagOp(module, 2) : nullptr;
  return IsType(def, MODDEF) && DagLength(def) > 9 ? DagOp(def, 9) : nullptr;
}

// The tildes of a name such as f~~ (bytes 0x21-0x7E only, not all tildes).
static size_t TrailingTildeCount(const char *text) {
  size_t n = strlen(text), k = 0;
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)text[i] < 0x21 || (unsigned char)text[i] > 0x7e) return 0;
  while (k < n && text[n - 1 - k] == '~') k++;
  return k == n ? 0 : k;
}

void PrintNameNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  const char *text = DagText(dag);
  size_t tildes = TrailingTildeCount(text);
  if (!ctx->noModulePrefix) {
    DAG module = GetModuleNameAttribute(dag);
    // An instance shows by the name its definition was given.
    if (IsType(module, MODULE)) module = ModuleDefinitionName(module);
    if (IsType(module, NAME)) {
      PrintDAGByType(module, 18, ctx, 0);
      PrintToken(":-", ctx, 0, kColourNone);
    }
  }
  if (tildes == 0) {
    PrintQuotedName(text, '`', ctx, callFlags);
  } else {
    size_t n = strlen(text) - tildes;
    char *shortened = static_cast<char *>(malloc(n + 1));
    if (shortened == nullptr) notimpl(kMsgNameCopyOutOfMemory);
    memcpy(shortened, text, n);
    shortened[n] = 0;
    // Freed on the error path too: the name printer is a leaf of the print.
    struct Release {
      char *p;
      ~Release() { free(p); }
    } release{shortened};
    PrintQuotedName(shortened, '`', ctx, callFlags);
  }
  if (ctx->printTildes)
    for (size_t i = 0; i < tildes; i++) WriterPutChar(ctx->writer, '~');
}

void PrintStringNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  PrintQuotedName(DagText(dag), '"', ctx, callFlags);
}

void PrintMemberNode(DAG dag, int precedence, PrintContext *ctx, uint32_t callFlags) {
  DAG module = DagOp(dag, 1);
  if (module != EmptyExpseq) PrintDAGByType(module, 17, ctx, 0);
  PrintToken(":-", ctx, 0, kColourNone);
  PrintDAGByType(DagOp(dag, 2), 17, ctx, 0);
}
