// Names with a special meaning in the language, and the classification of a
// line of source text into style codes for syntax colouring (the kernel side
// of the interface query `highlight`).
#include <cstring>

#include "parse/parse.h"

// Names longer than this are never looked up as reserved or special words:
// none is that long, and the lookup copies the name into a buffer this size.
constexpr int64_t kLongestClassifiedName = 39;

// Sorted by first character, so that a lookup compares only the names that
// share the text's first character.
static const char *const kSpecialNames[] = {
    "Catalan", "Digits", "FAIL", "NULL", "Normalizer", "NumericEventHandlers", "Order", "Pi",
    "Rounding", "Testzero", "UseHardwareFloats", "_ans", "_noptions", "_nparams", "_npassed",
    "_nrest", "_nresults", "_options", "_params", "_passed", "_rest", "_self",
    "_thismoduledefinition", "args", "false", "gamma", "index/newtable", "infinity", "mod", "nargs",
    "printlevel", "procname", "thismodule", "thisproc", "true", "undefined",
};
static_assert(sizeof kSpecialNames / sizeof kSpecialNames[0] == 36, "36 special names");
static const char kEnvironmentPrefix[] = "_Env";

int IsSpecialName(const char *text) {
  char first = text[0];
  if (first < 'C' || first > 'u') return 0;
  if (strncmp(text, kEnvironmentPrefix, 4) == 0) return 1;
  for (const char *name : kSpecialNames) {
    if (name[0] < first) continue;
    if (name[0] > first) break;
    if (strcmp(name, text) == 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Source highlighting
// ---------------------------------------------------------------------------

enum StyleCode : char {
  kStylePlainName = 1,
  kStyleDirective = 6,
  kStyleReserved = 13,
  kStyleDeclarationWord = 14,
  kStyleControlWord = 15,
  kStyleErrorWord = 16,
  kStyleQuotedName = 18,
  kStyleString = 19,
  kStyleHelpOrShell = 23,
  kStyleComment = 24,
};

enum ScanState { kScanNormal = 0, kScanString = 1, kScanQuotedName = 2, kScanName = 3, kScanLineComment = 4,
                 kScanComment = 5 };

static const char *const kDirectiveWords[] = {"define", "undef", "ifdef", "ifndef", "elif",
                                              "else",   "endif", "include", "file"};

static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool IsNamePart(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

static char ReservedWordStyle(int32_t code) {
  switch (code) {
    case TOK_BREAK_WORD: case TOK_NEXT_WORD: case TOK_RETURN_WORD: case TOK_QUIT_WORD:
      return kStyleControlWord;
    case TOK_CATCH_WORD: case TOK_ERROR_WORD: case TOK_FINALLY_WORD: case TOK_TRY_WORD:
      return kStyleErrorWord;
    case TOK_DESCRIPTION_WORD: case TOK_EXPORT_WORD: case TOK_GLOBAL_WORD: case TOK_LOCAL_WORD:
    case TOK_OPTION_WORD:
      return kStyleDeclarationWord;
    default:
      return kStyleReserved;
  }
}

// The code of the name text[start, end); `atEnd` says it ends the text and
// `call` that a "(" follows it.
static char NameStyle(const char *text, int64_t start, int64_t end, bool atEnd, bool call, char defaultCode) {
  int64_t length = end - start;
  if (length <= kLongestClassifiedName) {
    char name[kLongestClassifiedName + 1];
    memcpy(name, text + start, size_t(length));
    name[length] = '\0';
    int32_t code = LookupReservedWord(name);
    if (code != 0) return ReservedWordStyle(code);
    if (IsSpecialName(name)) return kStyleQuotedName;
  }
  return (atEnd || call) ? defaultCode : char(kStylePlainName);
}

static bool IsWholeLineDirective(const char *text, int64_t length) {
  if (length <= 4 || text[0] != '$') return false;
  for (const char *word : kDirectiveWords)
    if (strncmp(text + 1, word, strlen(word)) == 0) return true;
  return false;
}

int HighlightSourceText(const char *text, char *codes, int defaultCode, int64_t length, int state) {
  if (length < 0) length = int64_t(strlen(text));
  char plain = char(defaultCode);
  char whole = 0;
  if (length >= 2 && text[0] == '!' && text[1] == '!')
    whole = kStyleDirective;
  else if (length >= 1 && (text[0] == '!' || text[0] == '?'))
    whole = kStyleHelpOrShell;
  else if (IsWholeLineDirective(text, length))
    whole = kStyleDirective;
  if (whole != 0) {
    memset(codes, whole, size_t(length + 1));
    return state;
  }

  int64_t nameStart = 0;
  int64_t backslashes = 0;  // the run of backslashes just passed inside a string or quoted name
  for (int64_t j = 0; j <= length; j++) {
    bool atEnd = j == length || text[j] == '\0';
    char c = atEnd ? '\0' : text[j];
    char next = (j + 1 < length) ? text[j + 1] : '\0';
    codes[j] = plain;
    switch (state) {
      case kScanNormal:
        if (atEnd) break;
        if (c == '"') {
          codes[j] = kStyleString;
          state = kScanString;
          backslashes = 0;
        } else if (c == '`') {
          codes[j] = kStyleQuotedName;
          state = kScanQuotedName;
          backslashes = 0;
        } else if (c == '#') {
          codes[j] = kStyleComment;
          state = kScanLineComment;
        } else if (c == '(' && next == '*') {
          codes[j] = codes[j + 1] = kStyleComment;
          j++;
          state = kScanComment;
        } else if (IsLetter(c) || c == '_') {
          nameStart = j;
          state = kScanName;
        }
        break;
      case kScanString:
      case kScanQuotedName: {
        char quote = state == kScanString ? '"' : '`';
        char style = state == kScanString ? kStyleString : kStyleQuotedName;
        codes[j] = style;
        if (c == '\\') {
          backslashes++;
          break;
        }
        bool escaped = backslashes % 2 == 1;
        backslashes = 0;
        if (c != quote || escaped || atEnd) break;
        if (next == quote && j + 1 < length) {
          codes[j + 1] = style;
          j++;
          break;
        }
        state = kScanNormal;
        break;
      }
      case kScanName: {
        if (!atEnd && IsNamePart(c)) break;
        char style = NameStyle(text, nameStart, j, atEnd, c == '(', plain);
        memset(codes + nameStart, style, size_t(j - nameStart));
        // The character that ended the name keeps the default code.
        state = kScanNormal;
        break;
      }
      case kScanLineComment:
        if (atEnd) break;
        if (c == '\n')
          state = kScanNormal;
        else
          codes[j] = kStyleComment;
        break;
      case kScanComment:
        codes[j] = kStyleComment;
        if (c == '*' && next == ')') {
          codes[j + 1] = kStyleComment;
          j++;
          state = kScanNormal;
        }
        break;
    }
    if (atEnd) break;
  }
  return state;
}
