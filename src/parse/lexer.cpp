// The lexer: raw characters with positions and backslash sequences into the
// one-character lookahead, blanks and comments, and the tokens of the language
// (names, numbers, strings, operators, labels, neutral operators).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"

// Names and strings up to this many bytes are collected without allocation.
constexpr size_t kInlineTextBytes = 256;
// Accumulating digit d into v stays within a signed 64-bit word while
// v <= this - d (10 * 922,337,203,685,477,580 + 7 = 2^63 - 1).
constexpr int64_t kAccumulateLimit = 922337203685477580;

static const char kMsgEscapedOutsideString[] = "escaped character outside a string";
static const char kMsgNulEscape[] = "invalid NUL character produced by escape sequence";
static const char kMsgIncompleteComment[] = "incomplete comment; use *) to end the comment";
static const char kMsgIncompleteName[] = "incomplete quoted name; use ` to end the name";
static const char kMsgIncompleteString[] = "incomplete string; use \" to end the string";

// The lexer's end-of-input trap: thrown when the character moved into
// `current` ends the input, caught by the token being read (or by the string
// or comment that the input ended in).
struct EndOfInputReached {
  ParseData *record;
};

static const ParsePosition kResetPosition = {0, 0, 0, nullptr, 1};

// ---------------------------------------------------------------------------
// Character classes: the C locale's, independent of the process locale
// ---------------------------------------------------------------------------

enum : uint8_t {
  kClassBlank = 1,         // 9-13 and 32
  kClassNameStart = 2,     // A-Z, a-z and every byte with bit 7 set
  kClassDigit = 4,
  kClassHexDigit = 8,
  kClassOperatorHead = 16, // ASCII punctuation other than "#" and "_"
  kClassOperatorTail = 32, // what may follow the first operator character of a neutral operator
  kClassAlnum = 64,        // A-Z, a-z, 0-9
};

struct CharClassTable {
  uint8_t bits[256];
};

constexpr bool InText(const char *text, int c) {
  for (; *text != '\0'; text++)
    if (*text == c) return true;
  return false;
}

constexpr CharClassTable MakeCharClassTable() {
  CharClassTable t{};
  for (int c = 0; c < 256; c++) {
    uint8_t b = 0;
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if ((c >= 9 && c <= 13) || c == ' ') b |= kClassBlank;
    if (upper || lower || c >= 128) b |= kClassNameStart;
    if (digit) b |= kClassDigit;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) b |= kClassHexDigit;
    if (upper || lower || digit) b |= kClassAlnum;
    bool punct = c > 32 && c < 127 && !upper && !lower && !digit;
    if (punct && c != '#' && c != '_') b |= kClassOperatorHead;
    if (InText("!\"$)*+,-./=>?@\\]^|}~", c)) b |= kClassOperatorTail;
    t.bits[c] = b;
  }
  return t;
}
static constexpr CharClassTable kCharClasses = MakeCharClassTable();

static inline uint8_t ClassOf(int32_t c) { return (c >= 0 && c < 256) ? kCharClasses.bits[c] : 0; }
static inline bool IsBlank(int32_t c) { return c == kEscapedNewline || (ClassOf(c) & kClassBlank); }
static inline bool IsWhiteSpace(int32_t c) { return ClassOf(c) & kClassBlank; }
static inline bool IsDigit(int32_t c) { return ClassOf(c) & kClassDigit; }
static inline bool IsHexDigit(int32_t c) { return ClassOf(c) & kClassHexDigit; }
static inline bool IsAlnum(int32_t c) { return ClassOf(c) & kClassAlnum; }
static inline bool IsStartOfName(int32_t c) { return ClassOf(c) & kClassNameStart; }
static inline bool IsPartOfName(int32_t c) { return ClassOf(c) & (kClassNameStart | kClassDigit); }
static inline int HexValue(int32_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool IsBlankChar(int32_t c) { return IsBlank(c); }
bool IsNameStart(int32_t c) { return IsStartOfName(c); }
bool IsNameChar(int32_t c) { return IsPartOfName(c); }

// ---------------------------------------------------------------------------
// Token texts
// ---------------------------------------------------------------------------

// A growing text that frees itself on every way out of the token.
class TokenText {
 public:
  TokenText() = default;
  TokenText(const TokenText &) = delete;
  TokenText &operator=(const TokenText &) = delete;
  ~TokenText() {
    if (data_ != inline_) free(data_);
  }
  void Push(int32_t c) {
    if (size_ + 1 >= capacity_) Grow();
    data_[size_++] = char(c);
  }
  const char *Text() {
    data_[size_] = '\0';
    return data_;
  }
  size_t Size() const { return size_; }

 private:
  void Grow() {
    size_t capacity = capacity_ * 2;
    char *data = static_cast<char *>(malloc(capacity));
    if (data == nullptr) userror(kMsgNoTokenMemory);
    memcpy(data, data_, size_);
    if (data_ != inline_) free(data_);
    data_ = data;
    capacity_ = capacity;
  }
  char inline_[kInlineTextBytes];
  char *data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInlineTextBytes;
};

// ---------------------------------------------------------------------------
// Raw characters
// ---------------------------------------------------------------------------

// One character from the source, with the lookahead position moved past it.
static int32_t ReadPositioned(ParseData *r) {
  int32_t c = r->readCharCallBack(r->hostData);
  ParsePosition &p = r->lookaheadPosition;
  if (c == '\n' || c == '\r') {
    p.atLineStart = 1;
    return c;
  }
  if (!p.atLineStart) {
    p.column++;
    return c;
  }
  int64_t lineStart = 0;
  const char *file = nullptr;
  p.line = r->positionCallBack(r->hostData, &lineStart, &file);
  p.lineStart = lineStart;
  p.column = 0;
  if (file == nullptr)
    p.file = nullptr;
  else if (p.file == nullptr || strcmp(DagText(p.file), file) != 0)
    p.file = strinstall(file);
  p.atLineStart = 0;
  return c;
}

// The character after "\x": one or two hex digits. With one digit the
// character read after it is kept for the next read, so both arrive.
static int32_t ReadHexEscape(ParseData *r) {
  int32_t first = ReadPositioned(r);
  if (!IsHexDigit(first)) return first;
  ParsePosition afterFirst = r->lookaheadPosition;
  int32_t second = ReadPositioned(r);
  int32_t value;
  if (IsHexDigit(second)) {
    value = 16 * HexValue(first) + HexValue(second);
  } else {
    value = HexValue(first);
    r->pendingChar = second;
    r->pendingPosition = r->lookaheadPosition;
    r->lookaheadPosition = afterFirst;
  }
  if (value == 0) ReportParseError(kMsgNulEscape);
  return value;
}

static int32_t TranslateEscape(ParseData *r, int32_t c) {
  switch (c) {
    case '"': return kEscapedDoubleQuote;
    case '`': return kEscapedBackQuote;
    case 'a': return 7;
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return kEscapedNewline;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': return ReadHexEscape(r);
    case 'u':
      // The source takes the "u" back and delivers it again after the backslash.
      r->currentPosition = r->lookaheadPosition = kResetPosition;
      r->unreadCallBack(r->hostData);
      return '\\';
    default: return c;
  }
}

// Fills `lookahead`: one character, line continuations dropped and escapes decoded.
static void ReadSourceChar(ParseData *r) {
  int32_t c;
  if (r->pendingChar != kNoChar) {
    c = r->pendingChar;
    r->pendingChar = kNoChar;
    r->lookaheadPosition = r->pendingPosition;
  } else {
    c = ReadPositioned(r);
  }
  for (;;) {
    r->lookahead = c;
    if (c != '\\') return;
    int32_t next = ReadPositioned(r);
    if (!IsWhiteSpace(next) && next != kEscapedNewline) {
      r->lookahead = TranslateEscape(r, next);
      return;
    }
    // A line continuation: the backslash and the blank vanish.
    c = ReadPositioned(r);
    if (c != '\\') {
      r->lookahead = c;
      return;
    }
  }
}

static inline int32_t AdvanceChar(ParseData *r) {
  if (r->pushback != kNoChar) {
    int32_t c = r->pushback;
    r->pushback = kNoChar;
    return c;
  }
  if (r->lookahead == kNoChar) ReadSourceChar(r);
  r->current = r->lookahead;
  r->currentPosition = r->lookaheadPosition;
  if (r->current == -1 || r->current == 0) {
    // The next token asks the source again.
    r->pushback = r->current = r->lookahead = r->pendingChar = kNoChar;
    r->lastToken = kNoToken;
    throw EndOfInputReached{r};
  }
  ReadSourceChar(r);
  if (r->current == kNulByte) {
    // Not the end of the text: the rest would be dropped without a word.
    char buffer[64];
    ReportParseError(ControlCharacterText(0, buffer));
  }
  if (r->pool.current != nullptr) r->pool.current->end = PositionOffset(r->currentPosition);
  return r->current;
}

static inline int32_t TakeChar(ParseData *r) { return AdvanceChar(r); }

[[noreturn]] static void ReportEndOfInput(ParseData *r) {
  r->endOfInputSeen = 1;
  ReportParseError(TokenErrorText(TOK_END_OF_INPUT));
}

// ---------------------------------------------------------------------------
// Blanks and comments
// ---------------------------------------------------------------------------

// Interactive input (a source without a file name) is told at every line
// that a comment is still open.
static void WarnOfOpenComment(ParseData *r) {
  int64_t lineStart = 0;
  const char *file = nullptr;
  r->positionCallBack(r->hostData, &lineStart, &file);
  if (file == nullptr || file[0] == '\0') ParseWarning(kMsgIncompleteComment);
}

// After "(", with "*" as the lookahead; comments nest.
static void SkipNestedComment(ParseData *r) {
  bool ended = false;
  try {
    AdvanceChar(r);
    for (int64_t depth = 1; depth > 0;) {
      if (r->lookahead == '\n' && r->clientData != nullptr && r->newlineWarnings) WarnOfOpenComment(r);
      int32_t c = AdvanceChar(r);
      if (c == '(' && r->lookahead == '*') {
        AdvanceChar(r);
        depth++;
      } else if (c == '*' && r->lookahead == ')') {
        AdvanceChar(r);
        depth--;
      }
    }
  } catch (const EndOfInputReached &e) {
    if (e.record != r) throw;
    ended = true;
  }
  if (ended) ReportEndOfInput(r);
}

static int32_t SkipBlanksAndComments(ParseData *r, bool *blankSeen) {
  for (;;) {
    int32_t c = TakeChar(r);
    while (IsBlank(c)) {
      *blankSeen = true;
      c = TakeChar(r);
    }
    if (c == kEscapedBackQuote || c == kEscapedDoubleQuote) ReportParseError(kMsgEscapedOutsideString);
    if (c == '#') {
      while (c != '\n') c = TakeChar(r);
      continue;
    }
    if (c == '(' && r->lookahead == '*') {
      SkipNestedComment(r);
      continue;
    }
    return c;
  }
}

// ---------------------------------------------------------------------------
// Context sets
// ---------------------------------------------------------------------------

static bool EndsOperand(int32_t code) {
  switch (code) {
    case TOK_END_WORD: case TOK_PROC_WORD: case TOK_DOT_AFTER_INTEGER: case TOK_RBRACE:
    case TOK_RBRACKET: case TOK_RPAREN: case TOK_QUOTE: case TOK_LABEL_PERCENT:
    case TOK_NAME_TOKEN: case TOK_INTEGER: case TOK_FLOAT_TOKEN: case TOK_STRING_TOKEN:
      return true;
    default:
      return false;
  }
}

// Whether "~" directly after the token starts a name: after a token that
// cannot end an operand it is the prefix of a name such as ~x.
static bool TildeStartsName(int32_t code) {
  if (code < TOK_UNUSED_TOKEN) {
    switch (code) {
      case TOK_AND_WORD: case TOK_IMPLIES_WORD: case TOK_IN_WORD: case TOK_INTERSECT_WORD:
      case TOK_MINUS_WORD: case TOK_MOD_WORD: case TOK_NOT_WORD: case TOK_OR_WORD:
      case TOK_SUBSET_WORD: case TOK_UNION_WORD: case TOK_XOR_WORD:
        return false;
      default:
        return true;
    }
  }
  switch (code) {
    case TOK_AND_ASSIGN: case TOK_ARROW: case TOK_ASSIGN: case TOK_COLON: case TOK_COMMA:
    case TOK_COMMA_ASSIGN: case TOK_CONCAT_ASSIGN: case TOK_SLASH_ASSIGN: case TOK_DOLLAR:
    case TOK_DOT_ASSIGN: case TOK_DOTDOT: case TOK_DOTDOT_CLOSE: case TOK_IMPLIES_ASSIGN:
    case TOK_INTERSECT_ASSIGN: case TOK_LBRACE: case TOK_LBRACKET: case TOK_LPAREN:
    case TOK_COLON_DASH: case TOK_MINUS_ASSIGN: case TOK_MOD_ASSIGN: case TOK_OR_ASSIGN:
    case TOK_PLUS_ASSIGN: case TOK_CARET_ASSIGN: case TOK_RBRACE: case TOK_RBRACKET:
    case TOK_RPAREN: case TOK_SEMICOLON: case TOK_MINUS_WORD_ASSIGN: case TOK_QUOTE:
    case TOK_TILDE: case TOK_STAR_ASSIGN: case TOK_UNION_ASSIGN: case TOK_BAR:
    case TOK_XOR_ASSIGN:
      return true;
    default:
      return false;
  }
}

// The assignment form of an operator word directly followed by "=", or 0.
static int32_t AssignmentCodeOf(int32_t word) {
  switch (word) {
    case TOK_AND_WORD: return TOK_AND_ASSIGN;
    case TOK_IMPLIES_WORD: return TOK_IMPLIES_ASSIGN;
    case TOK_INTERSECT_WORD: return TOK_INTERSECT_ASSIGN;
    case TOK_MINUS_WORD: return TOK_MINUS_WORD_ASSIGN;
    case TOK_MOD_WORD: return TOK_MOD_ASSIGN;
    case TOK_OR_WORD: return TOK_OR_ASSIGN;
    case TOK_UNION_WORD: return TOK_UNION_ASSIGN;
    case TOK_XOR_WORD: return TOK_XOR_ASSIGN;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

static bool IsExponentLetter(int32_t c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

// The integer whose first digit is `first` (already consumed), digits
// following in the lookahead.
static DAG AccumulateInteger(ParseData *r, int32_t first) {
  int64_t v = first - '0';
  while (IsDigit(r->lookahead)) {
    int d = r->lookahead - '0';
    if (v > kAccumulateLimit - d) {
      TokenText digits;
      char head[24];
      snprintf(head, sizeof head, "%lld", (long long)v);
      for (const char *p = head; *p != '\0'; p++) digits.Push(*p);
      while (IsDigit(r->lookahead)) {
        digits.Push(AdvanceChar(r));
        r->digitCount++;
      }
      return newGMPIntFromString(digits.Text(), CurrentThreadState());
    }
    AdvanceChar(r);
    v = 10 * v + d;
    r->digitCount++;
  }
  return Newint(v);
}

// After an exponent letter: an optional sign and the digits.
static DAG ReadExponent(ParseData *r) {
  bool negative = false;
  if (r->lookahead == '-') {
    negative = true;
    AdvanceChar(r);
  } else if (r->lookahead == '+') {
    AdvanceChar(r);
  }
  int64_t small = 0;
  DAG big = nullptr;
  while (IsDigit(r->lookahead)) {
    int d = AdvanceChar(r) - '0';
    if (big == nullptr && small <= kAccumulateLimit - d) {
      small = 10 * small + d;
      continue;
    }
    if (big == nullptr) big = Newint(small);
    big = AddSmallInteger(MultiplyInt(big, 10), d);
  }
  DAG e = big != nullptr ? big : Newint(small);
  return negative ? NegateInteger(e) : e;
}

static int32_t ScanNumber(ParseData *r, int32_t c, ParseValue *v) {
  r->digitCount = 1;
  r->exponent = ImmediateInt(0);
  DAG value;
  if (c == '0') {
    while (r->lookahead == '0') {
      AdvanceChar(r);
      r->digitCount++;
    }
    if (r->lookahead == 'e' || r->lookahead == 'E') {
      value = ImmediateInt(0);
    } else if (IsDigit(r->lookahead)) {
      int32_t first = AdvanceChar(r);
      r->digitCount++;
      value = AccumulateInteger(r, first);
    } else {
      // "d", "D" and "." after zeros are the next token's.
      v->dag = ImmediateInt(0);
      return TOK_INTEGER;
    }
  } else {
    value = AccumulateInteger(r, c);
  }
  v->dag = value;
  if (r->lookahead == '.') {
    AdvanceChar(r);
    if (!IsExponentLetter(r->lookahead)) {
      r->pushback = '.';
      return TOK_INTEGER;
    }
  }
  if (!IsExponentLetter(r->lookahead)) return TOK_INTEGER;
  AdvanceChar(r);
  r->exponent = ReadExponent(r);
  return TOK_FLOAT_TOKEN;
}

// ---------------------------------------------------------------------------
// Names, strings, operators
// ---------------------------------------------------------------------------

static int32_t ScanName(ParseData *r, int32_t c, ParseValue *v) {
  TokenText text;
  text.Push(c);
  while (IsPartOfName(r->lookahead) || r->lookahead == '?' || r->lookahead == '_') text.Push(AdvanceChar(r));
  int32_t code = LookupReservedWord(text.Text());
  v->dag = naminstall(text.Text());
  if (code == 0) return TOK_NAME_TOKEN;
  int32_t assignment = AssignmentCodeOf(code);
  if (assignment != 0 && r->lookahead == '=') {
    AdvanceChar(r);
    return assignment;
  }
  return code;
}

// A string (q a double quote) or a quoted name (q a back quote), opened by q.
static int32_t ScanQuoted(ParseData *r, int32_t q, ParseValue *v) {
  TokenText text;
  for (;;) {
    int32_t c = AdvanceChar(r);
    if (c == q) {
      if (r->lookahead == q) {
        AdvanceChar(r);
        text.Push(q);
        continue;
      }
      if (q == '`') {
        v->dag = naminstall(text.Text());
        return TOK_NAME_TOKEN;
      }
      // Strings separated only by blanks and comments are one string.
      bool blank = false;
      int32_t next = SkipBlanksAndComments(r, &blank);
      if (next == '"') continue;
      r->pushback = next;
      v->dag = strinstall(text.Text());
      return TOK_STRING_TOKEN;
    }
    if (c >= kEscapedNewline) {
      text.Push(c == kEscapedNewline ? '\n' : c == kEscapedBackQuote ? '`' : '"');
      continue;
    }
    if (r->lookahead == -1 || r->lookahead == 0) ReportEndOfInput(r);
    if (r->lookahead == '\n' && r->newlineWarnings) ParseWarning(q == '`' ? kMsgIncompleteName : kMsgIncompleteString);
    text.Push(c);
  }
}

static int32_t ScanDot(ParseData *r, bool blankSeen) {
  if (r->lookahead == '.') {
    while (r->lookahead == '.') AdvanceChar(r);
    while (IsBlank(r->lookahead)) AdvanceChar(r);
    switch (r->lookahead) {
      case ')': case ',': case ';': case '>': case ']': case '|': case '}':
        return TOK_DOTDOT_CLOSE;
      default:
        return TOK_DOTDOT;
    }
  }
  if (!blankSeen && r->lastToken == TOK_INTEGER) return TOK_DOT_AFTER_INTEGER;
  if (r->lookahead == '=') {
    AdvanceChar(r);
    return TOK_DOT_ASSIGN;
  }
  if (blankSeen) return IsAlnum(r->lookahead) ? TOK_SPACED_DOT_ALNUM : TOK_SPACED_DOT;
  return IsAlnum(r->lookahead) ? TOK_DOT_ALNUM : TOK_DOT_PLAIN;
}

static int32_t ScanPercent(ParseData *r, ParseValue *v) {
  int32_t next = r->lookahead;
  if (EndsOperand(r->lastToken) && InText("*+-./^", next) && next != 0) {
    AdvanceChar(r);
    char text[3] = {'%', char(next), '\0'};
    v->dag = naminstall(text);
    if (next == '+' || next == '-') return TOK_PCT_ADD;
    return next == '^' ? TOK_PCT_POW : TOK_PCT_MUL;
  }
  if (IsDigit(next)) return TOK_LABEL_PERCENT;
  if (IsStartOfName(next) || next == '?' || next == '_') {
    TokenText text;
    text.Push('%');
    while (IsPartOfName(r->lookahead) || r->lookahead == '?' || r->lookahead == '_') text.Push(AdvanceChar(r));
    int32_t code = LookupReservedWord(text.Text());
    v->dag = naminstall(text.Text());
    return code != 0 ? code : TOK_NAME_TOKEN;
  }
  int n = 1;
  while (n < 3 && r->lookahead == '%') {
    AdvanceChar(r);
    n++;
  }
  static const char *const kPercentNames[] = {"%", "%%", "%%%"};
  v->dag = naminstall(kPercentNames[n - 1]);
  return TOK_NAME_TOKEN;
}

static int32_t ScanAmpersand(ParseData *r, ParseValue *v) {
  TokenText text;
  text.Push('&');
  bool two = false;
  if (r->lookahead == '&') {
    text.Push(AdvanceChar(r));
    two = true;
  }
  if (IsStartOfName(r->lookahead) || r->lookahead == '_') {
    while (IsPartOfName(r->lookahead) || r->lookahead == '_') text.Push(AdvanceChar(r));
  } else if (ClassOf(r->lookahead) & kClassOperatorHead) {
    text.Push(AdvanceChar(r));
    while (ClassOf(r->lookahead) & kClassOperatorTail) text.Push(AdvanceChar(r));
  } else if (!two) {
    return kInvalidNeutralCode;
  } else {
    // "&&" alone is an operator of one ampersand.
    two = false;
  }
  v->dag = naminstall(text.Text());
  if (strcmp(text.Text(), "&*") == 0) return TOK_AMP_STAR;
  return two ? TOK_AMPAMPNAME : TOK_AMPNAME;
}

static int32_t ScanTilde(ParseData *r, ParseValue *v, bool blankSeen) {
  if (blankSeen || TildeStartsName(r->lastToken)) {
    TokenText text;
    text.Push('~');
    while (IsPartOfName(r->lookahead) || r->lookahead == '$' || r->lookahead == '_') text.Push(AdvanceChar(r));
    if (text.Size() > 1) {
      v->dag = naminstall(text.Text());
      return TOK_NAME_TOKEN;
    }
  }
  return TOK_TILDE;
}

// The operator or punctuation token that starts with c.
static int32_t ScanOperator(ParseData *r, int32_t c, ParseValue *v, bool blankSeen) {
  auto follows = [r](int32_t next) {
    if (r->lookahead != next) return false;
    AdvanceChar(r);
    return true;
  };
  switch (c) {
    case '!': return TOK_EXCLAIM;
    case '$': return TOK_DOLLAR;
    case '\'': return TOK_QUOTE;
    case '(': return TOK_LPAREN;
    case ')': return TOK_RPAREN;
    case ';': return TOK_SEMICOLON;
    case '=': return TOK_EQUALS;
    case '[': return TOK_LBRACKET;
    case ']': return TOK_RBRACKET;
    case '{': return TOK_LBRACE;
    case '}': return TOK_RBRACE;
    case '*':
      if (follows('=')) return TOK_STAR_ASSIGN;
      if (follows('*')) {
        v->character = '^';
        return TOK_CARET;
      }
      return TOK_STAR;
    case '+':
      if (follows('=')) return TOK_PLUS_ASSIGN;
      if (follows('+')) return TOK_INCREMENT;
      return TOK_PLUS_SIGN;
    case ',':
      return follows('=') ? TOK_COMMA_ASSIGN : TOK_COMMA;
    case '-':
      if (follows('-')) return TOK_DECREMENT;
      if (follows('=')) return TOK_MINUS_ASSIGN;
      if (follows('>')) return TOK_ARROW;
      return TOK_MINUS_SIGN;
    case '/':
      return follows('=') ? TOK_SLASH_ASSIGN : TOK_SLASH;
    case '^':
      return follows('=') ? TOK_CARET_ASSIGN : TOK_CARET;
    case '|':
      if (follows('|')) return follows('=') ? TOK_CONCAT_ASSIGN : TOK_CONCAT;
      return TOK_BAR;
    case '<':
      if (follows('=')) {
        v->dag = RelationTokenWord(TOK_LESS_EQUAL);
        return TOK_LESS_EQUAL;
      }
      if (follows('>')) {
        v->dag = RelationTokenWord(TOK_NOT_EQUAL);
        return TOK_NOT_EQUAL;
      }
      return TOK_LESS;
    case '>':
      if (follows('=')) {
        v->dag = RelationTokenWord(TOK_GREATER_EQUAL);
        return TOK_GREATER_EQUAL;
      }
      return TOK_GREATER;
    case ':':
      if (follows('-')) return TOK_COLON_DASH;
      if (follows(':')) {
        v->dag = naminstall("::");
        return TOK_DOUBLE_COLON;
      }
      if (follows('=')) return TOK_ASSIGN;
      return TOK_COLON;
    case '@':
      if (follows('@')) {
        v->dag = naminstall("@@");
        return TOK_AT_AT;
      }
      v->dag = naminstall("@");
      return TOK_AT_SIGN;
    case '.': return ScanDot(r, blankSeen);
    case '"':
    case '`': return ScanQuoted(r, c, v);
    case '%': return ScanPercent(r, v);
    case '&': return ScanAmpersand(r, v);
    case '~': return ScanTilde(r, v, blankSeen);
    default: return c;
  }
}

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

static int32_t ScanToken(ParseData *r, ParseValue **value) {
  bool blankSeen = false;
  int32_t c = SkipBlanksAndComments(r, &blankSeen);
  ParseValue *v = NewTokenValue(r);
  *value = v;
  int32_t code;
  if (IsDigit(c)) {
    code = ScanNumber(r, c, v);
  } else if (IsStartOfName(c) || c == '_') {
    code = ScanName(r, c, v);
  } else {
    v->character = c;
    code = ScanOperator(r, c, v, blankSeen);
  }
  // A point after an integer leaves the integer as the last token, so that
  // the fraction's digits still see an integer before them.
  if (code != TOK_DOT_AFTER_INTEGER) r->lastToken = code;
  return code;
}

int32_t LexToken() {
  ParseData *r = CurrentParseData();
  ParseValue *value = nullptr;
  int32_t code = 0;
  bool ended = false;
  try {
    code = ScanToken(r, &value);
  } catch (const EndOfInputReached &e) {
    if (e.record != r) throw;
    ended = true;
  }
  if (ended) {
    r->endOfInputSeen = 1;
    r->lastToken = TOK_END_OF_INPUT;
    // The grammar shifts this token too: it gets a value of its own, empty.
    if (value == nullptr || r->pool.current != value) value = NewTokenValue(r);
    value->dag = nullptr;
    value->character = 0;
    code = TOK_END_OF_INPUT;
  }
  r->grammarToken = code;
  return code;
}
