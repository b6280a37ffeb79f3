// The XML writer and reader of the printf (%M) and scanf (%M) engines, over a
// tree form of their own: an element is a call of the NAME OK_tag on its
// content items, with its XML attributes as the call's attribute expression;
// comments, CDATA sections and declarations are calls of COMMENT, CDATA and
// SPECIAL_name. Neither side raises to its caller: a problem goes to the
// caller's error function and the call returns to its entry point (a C++
// exception of this file, caught there); a kernel error met on the way is
// trapped and its message handed to the same function.
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgNamedFunction[] = "named function expected";
constexpr char kMsgCommentString[] = "string argument expected for COMMENT";
constexpr char kMsgCdataString[] = "string argument expected for CDATA";
constexpr char kMsgSpecialString[] = "string argument expected for SPECIAL";
constexpr char kMsgInvalidFunctionName[] = "invalid function name";
constexpr char kMsgInvalidAttribute[] = "invalid attribute";
constexpr char kMsgWrongValue[] = "integer, string, or function call expected";
constexpr char kMsgSpecialTag[] = "unrecognized special tag";
constexpr char kMsgTagFirst[] = "invalid first character of tag name";
constexpr char kMsgClosingTag[] = "`>` expected at end of closing tag";
constexpr char kMsgAttributeFirst[] = "invalid first character of attribute name";
constexpr char kMsgAttributeEquals[] = "`=` expected after attribute name";
constexpr char kMsgTagMismatch[] = "tag mismatch";
constexpr char kMsgEndOfInput[] = "unexpected end of input";
constexpr char kElementPrefix[] = "OK_";
constexpr char kSpecialPrefix[] = "SPECIAL_";

// The return to the entry point of a writer or reader call.
struct XmlStop {};

// Character classes, on the byte as unsigned: bytes from 128 on are neither
// letters, digits nor white space.
bool IsXmlLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsXmlDigit(int c) { return c >= '0' && c <= '9'; }
bool IsXmlSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsNameStart(int c) { return IsXmlLetter(c) || c == '_'; }
bool IsNameChar(int c) { return IsXmlLetter(c) || IsXmlDigit(c) || c == '-' || c == '.' || c == '_'; }

bool IsXmlName(const char *text) {
  auto *t = reinterpret_cast<const unsigned char *>(text);
  if (!IsNameStart(t[0])) return false;
  for (size_t i = 1; t[i] != '\0'; i++)
    if (!IsNameChar(t[i])) return false;
  return true;
}

bool HasPrefix(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

DAG SequenceOf(DAG x) { return IsType(x, EXPSEQ) ? x : nullptr; }

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

struct XmlWriter {
  OutputWriter *out;
  int64_t flags;
  bool printerFailed;
};

[[noreturn]] void StopWriting(XmlWriter *w, const char *message) {
  WriterReportError(w->out, message);
  throw XmlStop{};
}

void PutText(XmlWriter *w, const char *text) {
  for (auto *t = reinterpret_cast<const unsigned char *>(text); *t != '\0'; t++) WriterPutChar(w->out, *t);
}

void PutEscaped(XmlWriter *w, const char *text) {
  if ((w->flags & kXmlEntitiesFlag) == 0) {
    PutText(w, text);
    return;
  }
  for (auto *t = reinterpret_cast<const unsigned char *>(text); *t != '\0'; t++) {
    switch (*t) {
      case '"': PutText(w, "&quot;"); break;
      case '&': PutText(w, "&amp;"); break;
      case '\'': PutText(w, "&apos;"); break;
      case '<': PutText(w, "&lt;"); break;
      case '>': PutText(w, "&gt;"); break;
      default: WriterPutChar(w->out, *t);
    }
  }
}

void PutIntegerChar(void *data, int ch) { WriterPutChar(static_cast<XmlWriter *>(data)->out, ch); }
// A printer error is reported at once; the writing stops once the printer returned.
void PutIntegerError(void *data, const char *message) {
  auto *w = static_cast<XmlWriter *>(data);
  if (!w->printerFailed) WriterReportError(w->out, message);
  w->printerFailed = true;
}

void PutInteger(XmlWriter *w, DAG value) {
  if (IsImmediate(value)) {
    WriterPutInteger(w->out, ImmediateValue(value));
    return;
  }
  PrintKovra(value, PutIntegerChar, PutIntegerError, 0, 0, nullptr, w);
  if (w->printerFailed) throw XmlStop{};
}

bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

bool HasWhiteSpace(const char *text) {
  for (auto *t = reinterpret_cast<const unsigned char *>(text); *t != '\0'; t++)
    if (IsXmlSpace(*t)) return true;
  return false;
}

// The one STRING argument of a COMMENT, CDATA or SPECIAL call, or null.
DAG OnlyStringArgument(DAG call) {
  DAG args = SequenceOf(DagOp(call, 2));
  if (args == nullptr || DagLength(args) != 2 || !IsType(DagOp(args, 1), STRING)) return nullptr;
  return DagOp(args, 1);
}

void WriteAttribute(XmlWriter *w, DAG equation) {
  if (!IsType(equation, EQUATION)) StopWriting(w, kMsgInvalidAttribute);
  DAG name = DagOp(equation, 1), value = DagOp(equation, 2);
  if (!IsType(name, STRING) || !IsXmlName(DagText(name))) StopWriting(w, kMsgInvalidAttribute);
  if (!IsType(value, STRING) && !IsIntegerValue(value)) StopWriting(w, kMsgInvalidAttribute);
  WriterBreakLine(w->out);
  PutText(w, DagText(name));
  WriterPutChar(w->out, '=');
  if (IsType(value, STRING)) {
    WriterPutChar(w->out, '"');
    PutEscaped(w, DagText(value));
    WriterPutChar(w->out, '"');
    return;
  }
  bool quoted = (w->flags & kXmlIntegerFlag) == 0;
  if (quoted) WriterPutChar(w->out, '"');
  PutInteger(w, value);
  if (quoted) WriterPutChar(w->out, '"');
}

void WriteValue(XmlWriter *w, DAG value);

void WriteElement(XmlWriter *w, DAG call, const char *text) {
  const char *tag = HasPrefix(text, kElementPrefix) ? text + strlen(kElementPrefix) : text;
  if (!IsXmlName(tag)) StopWriting(w, kMsgInvalidFunctionName);
  WriterPutChar(w->out, '<');
  PutText(w, tag);
  if (DagLength(call) == 4) {
    DAG attributes = DagOp(call, 3);
    if (IsType(attributes, EXPSEQ)) {
      for (Word i = 1; i < DagLength(attributes); i++) WriteAttribute(w, DagOp(attributes, i));
    } else {
      WriteAttribute(w, attributes);
    }
  }
  DAG args = SequenceOf(DagOp(call, 2));
  Word count = args != nullptr ? DagLength(args) - 1 : 1;
  if (count == 0) {
    PutText(w, "/>");
    return;
  }
  WriterPutChar(w->out, '>');
  for (Word i = 1; i <= count; i++) {
    WriterBreakLine(w->out);
    WriteValue(w, args != nullptr ? DagOp(args, i) : DagOp(call, 2));
  }
  WriterBreakLine(w->out);
  PutText(w, "</");
  PutText(w, tag);
  WriterPutChar(w->out, '>');
}

void WriteCall(XmlWriter *w, DAG call) {
  DAG name = DagOp(call, 1);
  if (!IsType(name, NAME)) StopWriting(w, kMsgNamedFunction);
  const char *text = DagText(name);
  if (strcmp(text, "COMMENT") == 0) {
    PutText(w, "<!--");
    DAG s = OnlyStringArgument(call);
    if (s == nullptr) StopWriting(w, kMsgCommentString);
    PutText(w, DagText(s));
    PutText(w, "-->");
  } else if (strcmp(text, "CDATA") == 0) {
    PutText(w, "<![CDATA[");
    DAG s = OnlyStringArgument(call);
    if (s == nullptr) StopWriting(w, kMsgCdataString);
    PutText(w, DagText(s));
    PutText(w, "]]>");
  } else if (HasPrefix(text, kSpecialPrefix)) {
    PutText(w, "<!");
    PutText(w, text + strlen(kSpecialPrefix));
    DAG s = OnlyStringArgument(call);
    if (s == nullptr) StopWriting(w, kMsgSpecialString);
    WriterBreakLine(w->out);
    PutText(w, DagText(s));
    WriterPutChar(w->out, '>');
  } else {
    WriteElement(w, call, text);
  }
}

void WriteValue(XmlWriter *w, DAG value) {
  CheckStackDepth(CurrentThreadState());
  if (IsIntegerValue(value)) {
    PutInteger(w, value);
  } else if (IsType(value, STRING)) {
    const char *text = DagText(value);
    bool quoted = (w->flags & kXmlQuoteFlag) != 0 && HasWhiteSpace(text);
    if (quoted) WriterPutChar(w->out, '"');
    PutEscaped(w, text);
    if (quoted) WriterPutChar(w->out, '"');
  } else if (IsType(value, FUNCTION)) {
    WriteCall(w, value);
  } else {
    KernelException(kMsgWrongValue);
  }
}

struct WriterCall {
  XmlWriter *writer;
  DAG value;
};

void RelayWriterError(const char *message, void *data) {
  WriterReportError(static_cast<XmlWriter *>(data)->out, message != nullptr ? message : "");
}

DAG RunWriter(DAG callWord) {
  auto *call = reinterpret_cast<WriterCall *>(callWord);
  _ThreadLocalData *state = CurrentThreadState();
  PushErrorProc(RelayWriterError, call->writer, state);
  try {
    WriteValue(call->writer, call->value);
  } catch (const XmlStop &) {
  }
  PopErrorProc(state);
  return EmptyExpseq;
}

struct WriterRelease {
  OutputWriter *out;
  ~WriterRelease() { DisposeOutputWriter(out); }
};

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

struct XmlScanState {
  int64_t offset = 0;
  int64_t lines = 0;
  int current = 0;
  void *data;
  bool quoting, entities, integers;
  XmlReadCharFn read;
  XmlEndOfInputFn endOfInput;
  XmlErrorFn error;
};

int ReadStandardInput(void *) { return getchar(); }
void ReportEndToStandardError(void *, int64_t offset) {
  fprintf(stderr, "XML(%lld): %s\n", (long long)offset, kMsgEndOfInput);
}
void ReportErrorToStandardError(void *, int64_t offset, const char *message) {
  fprintf(stderr, "XML(%lld): %s\n", (long long)offset, message);
}

[[noreturn]] void ReportXmlScanError(XmlScanState *s, const char *message) {
  std::string text(message != nullptr ? message : "");
  if (s->lines > 0) text += " on line " + std::to_string(s->lines);
  s->error(s->data, s->offset, text.c_str());
  throw XmlStop{};
}

// Reads the next character; the end of the input where more is needed is
// reported and ends the call.
void Advance(XmlScanState *s) {
  int c = s->read(s->data);
  if (c == 0 || c < 0) {
    s->current = -1;
    s->endOfInput(s->data, s->offset);
    throw XmlStop{};
  }
  s->offset++;
  if (c == '\n') s->lines++;
  s->current = c;
}

void SkipBlanks(XmlScanState *s) {
  while (IsXmlSpace(s->current)) Advance(s);
}

std::string ReadName(XmlScanState *s) {
  std::string name;
  while (IsNameChar(s->current)) {
    name += (char)s->current;
    Advance(s);
  }
  return name;
}

void DecodeXmlEntities(XmlScanState *s, std::string *text) {
  if (!s->entities) return;
  static const struct {
    const char *reference;
    char character;
  } kReferences[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size();) {
    bool replaced = false;
    if ((*text)[i] == '&') {
      for (const auto &r : kReferences) {
        size_t n = strlen(r.reference);
        if (text->compare(i, n, r.reference) == 0) {
          out += r.character;
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += (*text)[i++];
  }
  *text = out;
}

bool AllDigits(const std::string &text, size_t from) {
  if (text.size() <= from) return false;
  for (size_t i = from; i < text.size(); i++)
    if (!IsXmlDigit((unsigned char)text[i])) return false;
  return true;
}

DAG ConvertXmlText(XmlScanState *s, const std::string &text) {
  bool negative = text.size() > 1 && text[0] == '-' && AllDigits(text, 1);
  if (negative || (s->integers && AllDigits(text, 0)))
    return newGMPIntFromString(text.c_str(), CurrentThreadState());
  return strinstall(text.c_str());
}

DAG TextItem(XmlScanState *s, std::string text) {
  DecodeXmlEntities(s, &text);
  return ConvertXmlText(s, text);
}

DAG CallOf(const char *name, DAG items) { return newFUNCTION(naminstall(name), items); }

DAG ScanXmlItem(XmlScanState *s);

// After "<!": a declaration, a comment or a CDATA section.
DAG ScanSpecial(XmlScanState *s) {
  if (IsNameStart(s->current)) {
    std::string name = kSpecialPrefix + ReadName(s);
    SkipBlanks(s);
    if (s->current == '>') return CallOf(name.c_str(), EmptyExpseq);
    std::string text;
    while (s->current != '>') {
      text += (char)s->current;
      Advance(s);
    }
    return CallOf(name.c_str(), new2(DagTypeBits(EXPSEQ), strinstall(text.c_str())));
  }
  const char *opening, *closing, *tree;
  if (s->current == '-') {
    opening = "-";
    closing = "-->";
    tree = "COMMENT";
  } else if (s->current == '[') {
    opening = "CDATA[";
    closing = "]]>";
    tree = "CDATA";
  } else {
    ReportXmlScanError(s, kMsgSpecialTag);
  }
  for (const char *p = opening; *p != '\0'; p++) {
    Advance(s);
    if (s->current != (unsigned char)*p) ReportXmlScanError(s, kMsgSpecialTag);
  }
  std::string text;
  size_t n = strlen(closing);
  for (;;) {
    Advance(s);
    text += (char)s->current;
    if (text.size() >= n && text.compare(text.size() - n, n, closing) == 0) break;
  }
  text.resize(text.size() - n);
  return CallOf(tree, new2(DagTypeBits(EXPSEQ), strinstall(text.c_str())));
}

DAG ReadAttributes(XmlScanState *s) {
  DAG attributes = nullptr;
  while (s->current != '/' && s->current != '>') {
    if (!IsNameStart(s->current)) ReportXmlScanError(s, kMsgAttributeFirst);
    std::string name = ReadName(s);
    SkipBlanks(s);
    if (s->current != '=') ReportXmlScanError(s, kMsgAttributeEquals);
    Advance(s);
    SkipBlanks(s);
    std::string value;
    if (s->current == '"' || s->current == '\'') {
      int quote = s->current;
      Advance(s);
      while (s->current != quote) {
        value += (char)s->current;
        Advance(s);
      }
      Advance(s);
    } else {
      while (!IsXmlSpace(s->current) && s->current != '/' && s->current != '>') {
        value += (char)s->current;
        Advance(s);
      }
    }
    SkipBlanks(s);
    DAG equation = new3(DagTypeBits(EQUATION), strinstall(name.c_str()), TextItem(s, value));
    if (attributes == nullptr) {
      attributes = equation;
    } else if (IsType(attributes, EQUATION)) {
      attributes = new3(DagTypeBits(EXPSEQ), attributes, equation);
    } else {
      attributes = Append2(attributes, equation);
    }
  }
  return attributes;
}

struct PendingText {
  std::string text;
  bool open = false;
};

void AddPending(XmlScanState *s, PendingText *pending, DAG *items, bool trim) {
  if (!pending->open) return;
  if (trim)
    while (!pending->text.empty() && IsXmlSpace((unsigned char)pending->text.back())) pending->text.pop_back();
  *items = Append2(*items, TextItem(s, pending->text));
  pending->text.clear();
  pending->open = false;
}

void AppendPending(PendingText *pending, int c) {
  pending->text += (char)c;
  pending->open = true;
}

// The content of an element up to its closing tag; the items in order.
DAG ScanContent(XmlScanState *s, DAG name) {
  DAG items = newl2(1, DagTypeBits(EXPSEQ));
  PendingText pending;
  int quote = 0;
  Advance(s);
  SkipBlanks(s);
  for (;;) {
    int c = s->current;
    if (c == '<' && quote == 0) {
      AddPending(s, &pending, &items, true);
      DAG child = ScanXmlItem(s);
      if (IsType(child, NAME)) {
        if (child != name) ReportXmlScanError(s, kMsgTagMismatch);
        return items;
      }
      items = Append2(items, child);
      Advance(s);
      SkipBlanks(s);
    } else if (!s->quoting) {
      AppendPending(&pending, c);
      Advance(s);
    } else if (quote == 0 && IsXmlSpace(c)) {
      AddPending(s, &pending, &items, false);
      SkipBlanks(s);
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      AddPending(s, &pending, &items, false);
      quote = c;
      Advance(s);
    } else if (c == quote) {
      // Quoted text stays a STRING, digits included.
      DecodeXmlEntities(s, &pending.text);
      items = Append2(items, strinstall(pending.text.c_str()));
      pending.text.clear();
      pending.open = false;
      quote = 0;
      Advance(s);
      SkipBlanks(s);
    } else {
      AppendPending(&pending, c);
      Advance(s);
    }
  }
}

// The current character is the item's opening angle bracket.
DAG ScanXmlItem(XmlScanState *s) {
  CheckStackDepth(CurrentThreadState());
  Advance(s);
  if (s->current == '!') {
    Advance(s);
    return ScanSpecial(s);
  }
  bool closing = s->current == '/';
  if (closing) Advance(s);
  if (!IsNameStart(s->current)) ReportXmlScanError(s, kMsgTagFirst);
  std::string tag = kElementPrefix + ReadName(s);
  SkipBlanks(s);
  DAG name = naminstall(tag.c_str());
  if (closing) {
    if (s->current != '>') ReportXmlScanError(s, kMsgClosingTag);
    return name;
  }
  DAG attributes = ReadAttributes(s);
  DAG items = EmptyExpseq;
  if (s->current == '/') {
    Advance(s);
    SkipBlanks(s);
  } else {
    items = ScanContent(s, name);
  }
  if (attributes == nullptr) return newFUNCTION(name, items);
  return new4(DagTypeBits(FUNCTION), name, items, attributes);
}

struct ReadCall {
  XmlScanState *state;
  DAG result;
};

void RelayReaderError(const char *message, void *data) {
  auto *s = static_cast<XmlScanState *>(data);
  std::string text(message != nullptr ? message : "");
  if (s->lines > 0) text += " on line " + std::to_string(s->lines);
  s->error(s->data, s->offset, text.c_str());
}

DAG RunReader(DAG callWord) {
  auto *call = reinterpret_cast<ReadCall *>(callWord);
  XmlScanState *s = call->state;
  _ThreadLocalData *state = CurrentThreadState();
  PushErrorProc(RelayReaderError, s, state);
  try {
    s->current = s->read(s->data);
    if (s->current <= 0) {
      s->current = -1;
      s->endOfInput(s->data, s->offset);
      throw XmlStop{};
    }
    s->offset++;
    if (s->current == '\n') s->lines++;
    SkipBlanks(s);
    call->result = Simplify(ScanXmlItem(s), 1, state);
  } catch (const XmlStop &) {
    call->result = nullptr;
  }
  PopErrorProc(state);
  return EmptyExpseq;
}

}  // namespace

void WriteXmlForPrintf(DAG value, void (*putChar)(void *data, int ch), void (*error)(void *data, const char *message),
                       int64_t width, int64_t flags, void *data) {
  OutputWriter *out = NewOutputWriter(putChar, error, nullptr, (int32_t)width, 0, 0, data);
  if (out == nullptr) return;
  WriterRelease release{out};
  XmlWriter writer{out, flags, false};
  WriterCall call{&writer, value};
  int failed = 0;
  CallTrappingErrors(RunWriter, reinterpret_cast<DAG>(&call), &failed);
}

DAG ReadXmlForScanf(XmlReadCharFn read, XmlEndOfInputFn endOfInput, XmlErrorFn error, int64_t flags, void *data) {
  XmlScanState s;
  s.data = data;
  s.quoting = (flags & kXmlQuoteFlag) != 0;
  s.entities = (flags & kXmlEntitiesFlag) != 0;
  s.integers = (flags & kXmlIntegerFlag) != 0;
  s.read = read != nullptr ? read : ReadStandardInput;
  s.endOfInput = endOfInput != nullptr ? endOfInput : ReportEndToStandardError;
  s.error = error != nullptr ? error : ReportErrorToStandardError;
  ReadCall call{&s, nullptr};
  int failed = 0;
  CallTrappingErrors(RunReader, reinterpret_cast<DAG>(&call), &failed);
  return failed ? nullptr : call.result;
}
