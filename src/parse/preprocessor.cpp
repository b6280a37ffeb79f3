// The preprocessor of source files: the $ directives (macros, conditional
// regions, $include and $file), macro expansion with arguments, and the
// checks for constructs left open when a level's input ends.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/io.h"
#include "parse/parse.h"

// Formal parameters: the 52 letters and "...".
constexpr size_t kMaxFormals = 53;
constexpr size_t kMaxActuals = 256;
// Passes in a row that may expand something before the line is refused.
constexpr int kMaxExpansionPasses = 101;
// An expanded line may grow to this size; beyond it the line is refused
// rather than left to exhaust memory (a macro may double the line per pass).
constexpr size_t kMaxExpandedLine = size_t(1) << 28;

constexpr char kMsgTooManyIfdefs[] = "too many nested $ifdef or $ifndef directives";
constexpr char kMsgElseWithoutIf[] = "$else with no active $ifdef or $ifndef";
constexpr char kMsgElifdefWithoutIf[] = "$elifdef with no active $ifdef or $ifndef";
constexpr char kMsgElifndefWithoutIf[] = "$elifndef with no active $ifdef or $ifndef";
constexpr char kMsgEndifWithoutIf[] = "$endif with no active $ifdef or $ifndef";
constexpr char kMsgTooManyIncludes[] = "too many nested $include levels";
constexpr char kMsgIncludeDelimiter[] = "`\"` or `<` expected after $include";
constexpr char kMsgIncludeClosing[] = "closing delimiter missing in $include directive";
constexpr char kMsgIncludeTooLong[] = "$include file name too long";
constexpr char kMsgCannotInclude[] = "cannot open $include file: %1";
constexpr char kMsgFileQuote[] = "`\"` expected after $file";
constexpr char kMsgFileClosing[] = "closing `\"` missing in $file directive";
constexpr char kMsgFileTooLong[] = "$file file name too long";
constexpr char kMsgFileExtra[] = "unexpected characters at end of $file directive";
constexpr char kMsgFormalLetters[] = "macro formal parameters must be single letters";
constexpr char kMsgDuplicateFormal[] = "duplicate formal parameter in macro";
constexpr char kMsgEllipsisLast[] = "\"...\" must be at end of macro formal parameters";
constexpr char kMsgTooManyFormals[] = "too many formal parameters in macro";
constexpr char kMsgAlreadyDefined[] = "macro already defined: %1";
constexpr char kMsgTooManyMacros[] = "too many macros";
constexpr char kMsgCopyMemory[] = "not enough memory to copy a string";
constexpr char kMsgMissingOpen[] = "missing '(' in macro invocation";
constexpr char kMsgMissingClose[] = "missing ')' in macro invocation";
constexpr char kMsgTooManyActuals[] = "too many actual parameters to macro";
constexpr char kMsgTooFewActuals[] = "too few actual parameters to macro";
constexpr char kMsgExpansionDepth[] = "too many levels of macro expansion";
// Formatted with the line number (digits only) before they are raised.
constexpr char kMsgEndInConditional[] = "unexpected end of input in $ifdef or $ifndef beginning on line %lld";
constexpr char kMsgEndInComment[] = "unexpected end of input in multi-line comment beginning on line %lld";
constexpr char kMsgEndInString[] = "unexpected end of input in string";
constexpr char kMsgEndInQuotedName[] = "unexpected end of input in quoted name";

constexpr char kFileMacro[] = "__FILE__";
constexpr char kLineMacro[] = "__LINE__";
constexpr char kUnknownFile[] = "\"unknown\"";

char kDeletedMacroName[] = "";

// Characters are compared as the C locale classifies them, whatever locale
// the process runs under.
static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
static bool IsIdentifierChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
static bool IsLineSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static const char *SkipBlanks(const char *p) {
  while (IsBlank(*p)) p++;
  return p;
}

static IncludeLevel *CurrentLevel(SourceReader *reader) { return &reader->levels[reader->currentLevel]; }

// ---------------------------------------------------------------------------
// The macro table
// ---------------------------------------------------------------------------

static char *CopyText(const char *text, size_t length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) KernelException(kMsgCopyMemory);
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

static char *CopyText(const char *text) { return text != nullptr ? CopyText(text, strlen(text)) : nullptr; }

static bool IsUsedSlot(const MacroEntry &entry) {
  return entry.name != nullptr && entry.name != kDeletedMacroName;
}

static int64_t MacroSlotOf(const char *name, size_t length) {
  return int64_t((hashnstring(name, length) & 0x7fffffffffffffffull) % kMacroSlots);
}

static MacroEntry *FindMacro(SourceReader *reader, const char *name, size_t length) {
  int64_t slot = MacroSlotOf(name, length);
  for (int i = 0; i < kMacroSlots; i++, slot = (slot + 1) % kMacroSlots) {
    MacroEntry &entry = reader->macros[slot];
    if (entry.name == nullptr) return nullptr;
    if (entry.name != kDeletedMacroName && strncmp(entry.name, name, length) == 0 && entry.name[length] == '\0')
      return &entry;
  }
  return nullptr;
}

const MacroEntry *LookupMacro(SourceReader *reader, const char *name, size_t length) {
  return FindMacro(reader, name, length);
}

// The first empty or deleted slot of the name's probe sequence.
static MacroEntry *FreeMacroSlot(SourceReader *reader, const char *name) {
  int64_t slot = MacroSlotOf(name, strlen(name));
  for (int i = 0; i < kMacroSlots; i++, slot = (slot + 1) % kMacroSlots)
    if (!IsUsedSlot(reader->macros[slot])) return &reader->macros[slot];
  KernelException(kMsgTooManyMacros);
}

static void FreeMacroTexts(MacroEntry *entry) {
  free(entry->name);
  free(entry->body);
  free(entry->formals);
  entry->name = entry->body = entry->formals = nullptr;
}

// A copied text that is freed unless it was handed over: an error raised
// while the texts of an entry are copied frees the copies made so far.
struct OwnedText {
  char *text;
  explicit OwnedText(char *t) : text(t) {}
  ~OwnedText() { free(text); }
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
  char *Release() {
    char *t = text;
    text = nullptr;
    return t;
  }
};

// Enters copies of the texts in a free slot. The slot is found first, so a
// full table refuses before anything is allocated.
static void InsertMacro(SourceReader *reader, const char *name, const char *body, const char *formals) {
  MacroEntry *slot = FreeMacroSlot(reader, name);
  OwnedText nameCopy(CopyText(name));
  OwnedText bodyCopy(CopyText(body != nullptr ? body : ""));
  OwnedText formalsCopy(CopyText(formals));
  slot->name = nameCopy.Release();
  slot->body = bodyCopy.Release();
  slot->formals = formalsCopy.Release();
  reader->macroCount++;
}

void SetMacro(SourceReader *reader, const char *name, const char *body, const char *formals) {
  MacroEntry *entry = FindMacro(reader, name, strlen(name));
  if (entry == nullptr) {
    InsertMacro(reader, name, body, formals);
    return;
  }
  OwnedText bodyCopy(CopyText(body != nullptr ? body : ""));
  OwnedText formalsCopy(CopyText(formals));
  free(entry->body);
  free(entry->formals);
  entry->body = bodyCopy.Release();
  entry->formals = formalsCopy.Release();
}

void RemoveMacro(SourceReader *reader, const char *name) {
  MacroEntry *entry = FindMacro(reader, name, strlen(name));
  if (entry == nullptr) return;
  FreeMacroTexts(entry);
  entry->name = kDeletedMacroName;
  reader->macroCount--;
}

void FreeMacroTable(SourceReader *reader) {
  reader->includeDirectories.clear();
  for (MacroEntry &entry : reader->macros) {
    if (IsUsedSlot(entry)) FreeMacroTexts(&entry);
    entry.name = nullptr;
  }
  reader->macroCount = 0;
}

// ---------------------------------------------------------------------------
// $define
// ---------------------------------------------------------------------------

static bool SameText(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// The formal list after "(": one letter per formal, "." for a final "...";
// empty for "()". *cursor is left after the ")".
static std::string ReadFormals(const char **cursor) {
  const char *p = *cursor;
  std::string formals;
  p = SkipBlanks(p);
  if (*p == ')') {
    *cursor = p + 1;
    return formals;
  }
  while (true) {
    p = SkipBlanks(p);
    if (strncmp(p, "...", 3) == 0) {
      p = SkipBlanks(p + 3);
      if (*p != ')') KernelException(kMsgEllipsisLast);
      if (formals.size() + 1 > kMaxFormals) KernelException(kMsgTooManyFormals);
      formals += '.';
      p++;
      break;
    }
    if (!IsLetter(*p)) KernelException(kMsgFormalLetters);
    char letter = *p;
    p = SkipBlanks(p + 1);
    if (*p != ',' && *p != ')') KernelException(kMsgFormalLetters);
    if (formals.size() + 1 > kMaxFormals) KernelException(kMsgTooManyFormals);
    if (formals.find(letter) != std::string::npos) KernelException(kMsgDuplicateFormal);
    formals += letter;
    if (*p++ == ')') break;
  }
  *cursor = p;
  return formals;
}

// The body: the rest of the line, ended early by a "#" outside strings and
// quoted names (with the blanks before it).
static std::string ReadMacroBody(const char *p) {
  p = SkipBlanks(p);
  std::string body;
  char quote = 0;
  bool commented = false;
  while (*p != '\0' && *p != '\n') {
    char c = *p;
    if (c == '\\' && p[1] != '\0' && p[1] != '\n') {
      body.append(p, 2);
      p += 2;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '`') {
      quote = c;
    } else if (c == '#') {
      commented = true;
      break;
    }
    body += c;
    p++;
  }
  if (commented)
    while (!body.empty() && IsBlank(body.back())) body.pop_back();
  return body;
}

void DefineMacro(SourceReader *reader, const char *text) {
  const char *p = SkipBlanks(text);
  const char *nameStart = p;
  while (IsIdentifierChar(*p)) p++;
  std::string name(nameStart, size_t(p - nameStart));
  std::string formals;
  if (*p == '(') {
    p++;
    formals = ReadFormals(&p);
  }
  std::string body = ReadMacroBody(p);
  const char *formalsText = formals.empty() ? nullptr : formals.c_str();
  if (const MacroEntry *existing = FindMacro(reader, name.data(), name.size())) {
    if (SameText(existing->body, body.c_str()) && SameText(existing->formals, formalsText)) return;
    KernelException(kMsgAlreadyDefined, strinstall(name.c_str()));
  }
  InsertMacro(reader, name.c_str(), body.c_str(), formalsText);
}

// ---------------------------------------------------------------------------
// Macro expansion
// ---------------------------------------------------------------------------

// Where a scan of a line stands: comment depth, where the outermost open
// comment began, and the open quote.
struct ScanState {
  int64_t commentDepth;
  int64_t commentStartLine;
  int32_t quote;
};

static char QuoteChar(int32_t quote) { return quote == kQuoteString ? '"' : '`'; }

static void CheckExpandedSize(const std::string &text) {
  if (text.size() > kMaxExpandedLine) KernelException(kMsgLineBufferMemory);
}

static std::string TrimBlanks(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsLineSpace(text[begin])) begin++;
  while (end > begin && IsLineSpace(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// The actual arguments of an invocation whose "(" is at `open`; *end is left
// after the closing ")".
static std::vector<std::string> ReadActuals(const char *line, size_t n, size_t open, size_t *end) {
  std::vector<std::string> actuals;
  std::string current;
  int64_t depth = 0;
  char quote = 0;
  size_t k = open + 1;
  while (true) {
    if (k >= n) KernelException(kMsgMissingClose);
    char c = line[k];
    if (c == '\\' && k + 1 < n) {
      current.append(line + k, 2);
      k += 2;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '`') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' && depth == 0) {
      break;
    } else if (c == ')' || c == ']' || c == '}') {
      depth--;
    } else if (c == ',' && depth == 0) {
      actuals.push_back(std::move(current));
      current.clear();
      if (actuals.size() >= kMaxActuals) KernelException(kMsgTooManyActuals);
      k++;
      continue;
    }
    current += c;
    k++;
  }
  actuals.push_back(std::move(current));
  for (std::string &actual : actuals) actual = TrimBlanks(actual);
  if (actuals.size() == 1 && actuals[0].empty()) actuals.clear();
  *end = k + 1;
  return actuals;
}

static const char kNoCommaAfter[] = "(*+,-/:;<=[^{|";

static char LastNonBlank(const std::string &text) {
  for (size_t i = text.size(); i > 0; i--)
    if (!IsLineSpace(text[i - 1])) return text[i - 1];
  return 0;
}

// Appends the body of a macro with formals to `out`, its formals replaced by
// the actuals.
static void SubstituteBody(const MacroEntry *macro, const std::vector<std::string> &actuals, std::string *out) {
  const std::string formals = macro->formals;
  bool variadic = !formals.empty() && formals.back() == '.';
  size_t named = variadic ? formals.size() - 1 : formals.size();
  if (actuals.size() < named) KernelException(kMsgTooFewActuals);
  if (!variadic && actuals.size() > named) KernelException(kMsgTooManyActuals);

  const char *body = macro->body;
  size_t bodyStart = out->size();
  for (size_t p = 0; body[p] != '\0';) {
    if (variadic && strncmp(body + p, "...", 3) == 0) {
      if (actuals.size() == named) {
        // Nothing to put in: the separator written for the extras goes too,
        // so that h(a,...) with one argument gives h(1).
        size_t cut = out->size();
        while (cut > bodyStart && IsLineSpace((*out)[cut - 1])) cut--;
        if (cut > bodyStart && (*out)[cut - 1] == ',') out->erase(cut - 1);
      } else {
        char last = LastNonBlank(*out);
        if (last == 0 || strchr(kNoCommaAfter, last) == nullptr) *out += ',';
        for (size_t i = named; i < actuals.size(); i++) {
          if (i > named) *out += ',';
          *out += actuals[i];
        }
      }
      p += 3;
      continue;
    }
    char c = body[p];
    size_t index = IsLetter(c) ? formals.find(c) : std::string::npos;
    bool touched = (p > 0 && IsLetter(body[p - 1])) || IsLetter(body[p + 1]);
    if (index != std::string::npos && index < named && !touched)
      *out += actuals[index];
    else
      *out += c;
    p++;
    CheckExpandedSize(*out);
  }
}

// One pass over a line: copies it to `out` with every macro outside
// comments and quotes replaced once, and answers whether anything was
// replaced. With no output (no macros to look up) only the comment and quote
// state is followed.
static bool ExpandPass(SourceReader *reader, const char *line, size_t n, ScanState *state, int64_t lineNumber,
                       std::string *out) {
  if (out != nullptr) out->clear();
  auto copy = [&](size_t from, size_t count) {
    if (out != nullptr) out->append(line + from, count);
  };
  bool expanded = false;
  size_t i = 0;
  while (i < n) {
    char c = line[i];
    char next = i + 1 < n ? line[i + 1] : '\0';
    if (state->quote != kQuoteNone) {
      char q = QuoteChar(state->quote);
      size_t step = (c == '\\' || (c == q && next == q)) && i + 1 < n ? 2 : 1;
      if (step == 1 && c == q) state->quote = kQuoteNone;
      copy(i, step);
      i += step;
      continue;
    }
    if (state->commentDepth > 0) {
      size_t step = 1;
      if ((c == '(' && next == '*') || (c == '*' && next == ')')) {
        state->commentDepth += c == '(' ? 1 : -1;
        step = 2;
      }
      copy(i, step);
      i += step;
      continue;
    }
    if (c == '(' && next == '*') {
      state->commentDepth = 1;
      state->commentStartLine = lineNumber;
      copy(i, 2);
      i += 2;
    } else if (c == '"' || c == '`') {
      state->quote = c == '"' ? kQuoteString : kQuoteName;
      copy(i, 1);
      i++;
    } else if (c == '\\') {
      copy(i, i + 1 < n ? 2 : 1);
      i += 2;
    } else if (c == '#') {
      copy(i, n - i);
      break;
    } else if (IsLetter(c) || c == '_') {
      size_t j = i + 1;
      while (j < n && IsIdentifierChar(line[j])) j++;
      const MacroEntry *macro = out != nullptr ? FindMacro(reader, line + i, j - i) : nullptr;
      if (macro == nullptr) {
        copy(i, j - i);
        i = j;
      } else if (macro->formals == nullptr) {
        *out += macro->body;
        expanded = true;
        i = j;
      } else {
        while (j < n && IsBlank(line[j])) j++;
        if (j >= n || line[j] != '(') KernelException(kMsgMissingOpen);
        std::vector<std::string> actuals = ReadActuals(line, n, j, &i);
        SubstituteBody(macro, actuals, out);
        expanded = true;
      }
    } else {
      copy(i, 1);
      i++;
    }
    if (out != nullptr) CheckExpandedSize(*out);
  }
  return expanded;
}

void ExpandMacros(SourceReader *reader) {
  IncludeLevel *level = CurrentLevel(reader);
  LineBuffer *buffer = &level->line;
  ScanState state = {level->commentDepth, level->commentStartLine, level->quoteState};
  if (reader->macroCount == 0) {
    ExpandPass(reader, buffer->area, size_t(buffer->length), &state, buffer->lineNumber, nullptr);
  } else {
    std::string text(buffer->area, size_t(buffer->length));
    std::string out;
    bool changed = false;
    for (int passes = 0;; passes++) {
      state = {level->commentDepth, level->commentStartLine, level->quoteState};
      if (!ExpandPass(reader, text.data(), text.size(), &state, buffer->lineNumber, &out)) break;
      if (passes + 1 >= kMaxExpansionPasses) KernelException(kMsgExpansionDepth);
      text.swap(out);
      changed = true;
    }
    if (changed) {
      int64_t lineNumber = buffer->lineNumber;
      SetLineBufferBytes(buffer, text.data(), int64_t(text.size()));
      buffer->lineNumber = lineNumber;
    }
  }
  buffer->position = 0;
  level->commentDepth = state.commentDepth;
  level->commentStartLine = state.commentStartLine;
  level->quoteState = state.quote;
}

// ---------------------------------------------------------------------------
// Directives
// ---------------------------------------------------------------------------

static bool LineIsActive(SourceReader *reader) {
  for (int64_t i = 1; i <= reader->conditionalDepth; i++)
    if (reader->conditionals[i].state != 1) return false;
  return true;
}

// A directive's name argument: after blanks, up to the next white space.
static std::string DirectiveName(const char *p) {
  p = SkipBlanks(p);
  const char *start = p;
  while (*p != '\0' && !IsLineSpace(*p)) p++;
  return std::string(start, size_t(p - start));
}

static bool IsDefined(SourceReader *reader, const std::string &name) {
  return FindMacro(reader, name.data(), name.size()) != nullptr;
}

static void CheckConditionalOpen(SourceReader *reader, const char *message) {
  if (reader->conditionalDepth <= CurrentLevel(reader)->conditionalBase) KernelException(message);
}

static void PushConditional(SourceReader *reader, bool taken, int64_t line) {
  if (reader->conditionalDepth >= kMaxConditionalDepth) KernelException(kMsgTooManyIfdefs);
  ConditionalLevel &top = reader->conditionals[++reader->conditionalDepth];
  top.state = taken ? 1 : 0;
  top.line = line;
}

// $elifdef / $elif and $elifndef: a taken branch closes the group.
static void ApplyElif(SourceReader *reader, bool condition) {
  ConditionalLevel &top = reader->conditionals[reader->conditionalDepth];
  if (top.state == 1)
    top.state = 2;
  else if (top.state == 0 && condition)
    top.state = 1;
}

static void StartIncludeLevel(SourceReader *reader) {
  IncludeLevel *level = &reader->levels[reader->currentLevel + 1];
  InitLineBuffer(&level->line);
  level->conditionalBase = reader->conditionalDepth;
  level->commentDepth = 0;
  level->commentStartLine = 0;
  level->quoteState = kQuoteNone;
  level->text[0] = '\0';
  reader->currentLevel++;
}

static void IncludeFile(SourceReader *reader, const char *argument) {
  if (reader->currentLevel >= kMaxIncludeLevels) KernelException(kMsgTooManyIncludes);
  const char *p = SkipBlanks(argument);
  char close;
  if (*p == '"')
    close = '"';
  else if (*p == '<')
    close = '>';
  else
    KernelException(kMsgIncludeDelimiter);
  const char *start = p + 1;
  const char *end = start;
  while (*end != '\0' && *end != '\n' && *end != close) end++;
  if (*end != close) KernelException(kMsgIncludeClosing);
  if (size_t(end - start) > kMaxIncludeName) KernelException(kMsgIncludeTooLong);
  std::string name(start, size_t(end - start));

  std::vector<std::string> candidates;
  if (close == '"') candidates.push_back(name);
  for (const std::string &directory : reader->includeDirectories) {
    std::string joined = directory + "/" + name;
    if (joined.size() <= kMaxIncludeName) candidates.push_back(std::move(joined));
  }
  if (close == '>') candidates.push_back(name);

  InputSource *source = &reader->levels[reader->currentLevel + 1].source;
  bool refused = false;
  for (const std::string &candidate : candidates) {
    int status = OpenInputSource(source, candidate.c_str());
    if (status == kInputOk) {
      StartIncludeLevel(reader);
      return;
    }
    if (status == kInputAccessDenied) refused = true;
  }
  DAG nameString = strinstall(name.c_str());
  if (refused) KernelException(kMsgNoReadAccess, nameString);
  KernelException(kMsgCannotInclude, nameString);
}

// A decimal number at *p (saturating: a line number beyond any file's is
// only a large number); false when no digit is there.
static bool ReadDecimal(const char **cursor, int64_t *value) {
  const char *p = *cursor;
  if (!IsDigit(*p)) return false;
  int64_t v = 0;
  for (; IsDigit(*p); p++) v = v > (INT64_MAX - 9) / 10 ? INT64_MAX / 2 : v * 10 + (*p - '0');
  *value = v;
  *cursor = p;
  return true;
}

static void SetFilePosition(SourceReader *reader, const char *argument) {
  const char *p = SkipBlanks(argument);
  if (*p != '"') KernelException(kMsgFileQuote);
  const char *start = p + 1;
  const char *end = start;
  while (*end != '\0' && *end != '\n' && *end != '"') end++;
  if (*end != '"') KernelException(kMsgFileClosing);
  if (size_t(end - start) > kMaxIncludeName) KernelException(kMsgFileTooLong);
  std::string name(start, size_t(end - start));
  p = SkipBlanks(end + 1);
  int64_t line = 1, column = 0;
  if (ReadDecimal(&p, &line) && line == 0) line = 1;
  p = SkipBlanks(p);
  ReadDecimal(&p, &column);
  while (IsLineSpace(*p)) p++;
  if (*p != '\0') KernelException(kMsgFileExtra);
  InputSource *source = &CurrentLevel(reader)->source;
  SetInputDisplayName(source, name.c_str());
  SetInputPosition(source, line, column);
}

enum Directive {
  kDefine, kUndef, kIfdef, kIfndef, kElse, kElifndef, kElifdef, kElif, kEndif, kInclude, kFile,
  kNotDirective,
};

// Tried in this order: a word is the first keyword it begins with.
static const char *const kDirectiveWords[] = {"define", "undef", "ifdef", "ifndef", "else", "elifndef",
                                              "elifdef", "elif", "endif", "include", "file"};

static Directive FindDirective(const char *word, const char **argument) {
  for (int d = kDefine; d < kNotDirective; d++) {
    size_t n = strlen(kDirectiveWords[d]);
    if (strncmp(word, kDirectiveWords[d], n) == 0) {
      *argument = word + n;
      return Directive(d);
    }
  }
  return kNotDirective;
}

// Refreshes __FILE__ and __LINE__ from the current level.
static void DefinePositionMacros(SourceReader *reader) {
  IncludeLevel *level = CurrentLevel(reader);
  std::string file;
  if (level->source.displayName == nullptr) {
    file = kUnknownFile;
  } else {
    file = "\"";
    for (const char *p = level->source.displayName; *p != '\0'; p++) file += *p == '\\' ? '/' : *p;
    file += '"';
  }
  SetMacro(reader, kFileMacro, file.c_str(), nullptr);
  char line[32];
  snprintf(line, sizeof line, "%lld", (long long)level->line.lineNumber);
  SetMacro(reader, kLineMacro, line, nullptr);
}

static void EmptyLine(LineBuffer *buffer) {
  buffer->length = 0;
  buffer->area[0] = '\0';
  buffer->position = 0;
}

static bool RunDirective(SourceReader *reader, LineBuffer *buffer) {
  const char *argument = nullptr;
  Directive directive = FindDirective(buffer->area + 1, &argument);
  if (directive == kNotDirective) return false;
  bool active = LineIsActive(reader);
  int64_t lineNumber = buffer->lineNumber;
  switch (directive) {
    case kDefine:
      if (active) DefineMacro(reader, argument);
      break;
    case kUndef:
      if (active) RemoveMacro(reader, DirectiveName(argument).c_str());
      break;
    case kIfdef:
    case kIfndef: {
      bool defined = IsDefined(reader, DirectiveName(argument));
      PushConditional(reader, directive == kIfdef ? defined : !defined, lineNumber);
      break;
    }
    case kElse: {
      CheckConditionalOpen(reader, kMsgElseWithoutIf);
      ConditionalLevel &top = reader->conditionals[reader->conditionalDepth];
      top.state = top.state == 0 ? 1 : 0;
      break;
    }
    case kElifdef:
    case kElif:
      CheckConditionalOpen(reader, kMsgElifdefWithoutIf);
      ApplyElif(reader, IsDefined(reader, DirectiveName(argument)));
      break;
    case kElifndef:
      CheckConditionalOpen(reader, kMsgElifndefWithoutIf);
      ApplyElif(reader, !IsDefined(reader, DirectiveName(argument)));
      break;
    case kEndif:
      CheckConditionalOpen(reader, kMsgEndifWithoutIf);
      reader->conditionalDepth--;
      break;
    case kInclude:
      if (active) IncludeFile(reader, argument);
      break;
    case kFile:
      SetFilePosition(reader, argument);
      break;
    case kNotDirective:
      break;
  }
  EmptyLine(buffer);
  return true;
}

int Preprocess(SourceReader *reader) {
  IncludeLevel *level = CurrentLevel(reader);
  LineBuffer *buffer = &level->line;
  if (buffer->length > 0 && buffer->area[0] == '$' && level->commentDepth == 0) {
    JoinContinuationLines(buffer, &level->source);
    if (RunDirective(reader, buffer)) return 1;
  }
  if (!LineIsActive(reader)) {
    EmptyLine(buffer);
    return 1;
  }
  if (memmem(buffer->area, size_t(buffer->length), "__", 2) != nullptr) DefinePositionMacros(reader);
  ExpandMacros(reader);
  return 1;
}

// ---------------------------------------------------------------------------
// Levels
// ---------------------------------------------------------------------------

int OpenFirstLevel(SourceReader *reader, const char *path, const char *text) {
  reader->currentLevel = 1;
  IncludeLevel *level = &reader->levels[1];
  int status = OpenInputSource(&level->source, path);
  if (status != kInputOk) return status;
  InitLineBuffer(&level->line);
  level->conditionalBase = 0;
  level->commentDepth = 0;
  level->commentStartLine = 0;
  level->quoteState = kQuoteNone;
  snprintf(level->text, sizeof level->text, "%s", text != nullptr ? text : "");
  return status;
}

[[noreturn]] static void RaiseWithLine(const char *format, int64_t line) {
  char message[128];
  snprintf(message, sizeof message, format, (long long)line);
  KernelException(message);
}

void EndIncludeLevel(SourceReader *reader, int close, int check) {
  IncludeLevel *level = CurrentLevel(reader);
  if (check) {
    // The open construct is reported once: it is closed before the raise, so
    // the next read at this end of input finds nothing left to report and
    // the reader can end (or leave the level) instead of raising for ever.
    if (reader->conditionalDepth > level->conditionalBase) {
      int64_t line = reader->conditionals[reader->conditionalDepth].line;
      reader->conditionalDepth = level->conditionalBase;
      RaiseWithLine(kMsgEndInConditional, line);
    }
    if (level->commentDepth > 0) {
      level->commentDepth = 0;
      RaiseWithLine(kMsgEndInComment, level->commentStartLine);
    }
    if (level->quoteState != kQuoteNone) {
      bool inString = level->quoteState == kQuoteString;
      level->quoteState = kQuoteNone;
      KernelException(inString ? kMsgEndInString : kMsgEndInQuotedName);
    }
  }
  if (close) {
    reader->conditionalDepth = level->conditionalBase;
    if (level->source.stream != nullptr) CloseInputSource(&level->source);
    FreeLineBuffer(&level->line);
    reader->currentLevel--;
  }
}
