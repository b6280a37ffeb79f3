// The XML reader and writer of the _xml builtin, over the _XML_ tree: an
// element is a call of _XML_tag (or of the name the tags list gives) on its
// attributes (equations of two strings) and then its content items; comments,
// CDATA sections, processing instructions, declarations and unresolved entity
// references are calls of _XML_COMMENT, _XML_CDATA, _XMLPI_, _XML_SPECIAL_name
// and &Entity. The reader keeps well-formed UTF-8 as text; only bytes outside
// it (and DEL) become &Entity("#xNN") items.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgMustBeginWithTag[] = "at offset %1: XML data must begin with an element tag";
constexpr char kMsgSpecialTag[] = "at offset %1: unrecognized special tag";
constexpr char kMsgTagFirst[] = "at offset %1: invalid first character of tag name";
constexpr char kMsgClosingTag[] = "at offset %1: `>` expected at end of closing tag";
constexpr char kMsgAttributeFirst[] = "at offset %1: invalid first character of attribute name";
constexpr char kMsgAttributeEquals[] = "at offset %1: `=` expected after attribute name but received `%2`";
constexpr char kMsgTagMismatch[] = "at offset %1: tag mismatch, expecting closing tag for <%2>";
constexpr char kMsgEntityParse[] = "at offset %1: parse error in entity %2";
constexpr char kMsgEntityOverflow[] = "at offset %1: integer overflow in entity specification";
constexpr char kMsgEndOfInput[] = "unexpected end of input";
constexpr char kMsgNoQuotes[] = "no quotes around attribute value";

constexpr char kMsgAttributeFirstArgument[] = "attribute must be first argument";
constexpr char kMsgAttributeNameString[] = "string expected for attribute name: %1";
constexpr char kMsgAttributeNameInvalid[] = "invalid attribute name: %1";
constexpr char kMsgAttributeValueString[] = "string expected for attribute value: %1";
constexpr char kMsgNamedFunction[] = "named function or indexed name expected";
constexpr char kMsgInvalidFunctionName[] = "invalid function name";
constexpr char kMsgDuplicateAttribute[] = "Attribute \"%1\" was already specified for element \"%2\".";
constexpr char kMsgCommentString[] = "string argument expected for COMMENT";
constexpr char kMsgCdataString[] = "string argument expected for CDATA";
constexpr char kMsgSpecialString[] = "string argument expected for SPECIAL";
constexpr char kMsgPiName[] = "name argument expected for PI";
constexpr char kMsgEntityArgument[] = "integer, name or string argument expected for &Entity";
constexpr char kMsgWrongValue[] = "integer, string, or function call expected";

constexpr char kElementPrefix[] = "_XML_";
constexpr char kCommentName[] = "_XML_COMMENT";
constexpr char kCdataName[] = "_XML_CDATA";
constexpr char kPiName[] = "_XMLPI_";
constexpr char kSpecialPrefix[] = "_XML_SPECIAL_";
constexpr char kEntityName[] = "&Entity";

// Character classes of the "C" locale, on the byte as unsigned: bytes from
// 128 on are neither letters, digits nor blanks.
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsNameStart(int c) { return IsLetter(c) || c == '_'; }
bool IsNameChar(int c) {
  return IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == ':' || c == '@' || c == '_';
}

bool IsXmlName(const char *text) {
  auto *t = reinterpret_cast<const unsigned char *>(text);
  if (!IsNameStart(t[0])) return false;
  for (size_t i = 1; t[i] != '\0'; i++)
    if (!IsNameChar(t[i])) return false;
  return true;
}

bool HasPrefix(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

DAG OneArgument(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }

DAG CallOf(DAG name, DAG arguments) { return newFUNCTION(name, arguments); }

// The operands of a list, or null for anything else.
DAG ListElements(DAG list) { return IsType(list, LIST) ? DagOp(list, 1) : nullptr; }

// The right side of the first equation of the list whose left side is key.
DAG LookupLeft(DAG elements, DAG key) {
  if (elements == nullptr) return nullptr;
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (IsType(e, EQUATION) && DagOp(e, 1) == key) return DagOp(e, 2);
  }
  return nullptr;
}

// Each equation in order whose right side is the current name turns it into
// its left side (later equations see the replacement). Only a NAME on the
// left is a tag or entity name: other equations are passed over.
DAG ReplaceRightByLeft(DAG elements, DAG name) {
  if (elements == nullptr) return name;
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG e = DagOp(elements, i);
    if (IsType(e, EQUATION) && IsType(DagOp(e, 1), NAME) && DagOp(e, 2) == name) name = DagOp(e, 1);
  }
  return name;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

struct XmlReaderState {
  int64_t offset = 0;
  int64_t lines = 0;
  int32_t current = 0;
  bool closingTag = false;
  bool warnedUnquoted = false;
  bool namespaces = true;
  XmlReadCharFn read = nullptr;
  void *data = nullptr;
  DAG tags = nullptr, entities = nullptr;
};

int ReadStandardInput(void *) {
  int c = getchar();
  return c == EOF ? -1 : c;
}

void Advance(XmlReaderState *s) {
  if (s->current == -1) return;
  s->offset++;
  int c = s->read(s->data);
  if (c <= 0) {
    s->current = -1;
    return;
  }
  s->current = c & 0xFF;
  if (s->current == '\n') s->lines++;
}

[[noreturn]] void EndOfInput() { KernelException(kMsgEndOfInput); }

[[noreturn]] void ReaderError(XmlReaderState *s, const char *message) { KernelException(message, Newint(s->offset)); }

void SkipBlanks(XmlReaderState *s) {
  if (s->current == -1) EndOfInput();
  while (IsBlank(s->current)) Advance(s);
  if (s->current == -1) EndOfInput();
}

std::string ReadName(XmlReaderState *s) {
  std::string name;
  while (IsNameChar(s->current)) {
    name += char(s->current);
    Advance(s);
  }
  return name;
}

// With namespaces off a name loses its prefix up to its first colon.
std::string LocalName(XmlReaderState *s, const std::string &name) {
  if (s->namespaces) return name;
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

DAG EntityOf(const std::string &text) { return CallOf(naminstall(kEntityName), OneArgument(strinstall(text.c_str()))); }

DAG ByteEntity(int byte) {
  char text[8];
  snprintf(text, sizeof text, "#x%x", unsigned(byte));
  return EntityOf(text);
}

DAG OneCharacterString(uint64_t code) {
  char text[2] = {char(code), '\0'};
  return strinstall(text);
}

// Collects characters up to and including the closing marker, which is
// dropped; the current character is then the marker's last one.
std::string CollectUntil(XmlReaderState *s, const char *marker) {
  std::string text;
  size_t n = strlen(marker);
  for (;;) {
    Advance(s);
    if (s->current == -1) EndOfInput();
    text += char(s->current);
    if (text.size() >= n && text.compare(text.size() - n, n, marker) == 0) break;
  }
  text.resize(text.size() - n);
  return text;
}

// The pending text of content turned into one item.
DAG DecodeXmlText(XmlReaderState *s, const std::string &text) {
  if (text.empty() || text[0] != '&') return strinstall(text.c_str());
  std::string rest = text.substr(1);
  static const struct {
    const char *name;
    char character;
  } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto &p : kPredefined)
    if (rest == p.name) return OneCharacterString((unsigned char)p.character);
  if (rest.size() >= 1 && rest[0] == '#') {
    bool hex = rest.size() >= 2 && rest[1] == 'x';
    size_t i = hex ? 2 : 1;
    if (i < rest.size() && rest[i] == '+') i++;
    if (i < rest.size() && rest[i] == '-') KernelException(kMsgEntityParse, Newint(s->offset), strinstall(text.c_str()));
    if (hex) {
      // Digits beyond 64 bits are kept as written (less leading zeros): no
      // value is lost to wrapping.
      std::string digits;
      for (; i < rest.size() && isxdigit((unsigned char)rest[i]); i++) {
        char d = char(tolower((unsigned char)rest[i]));
        if (!(digits.empty() && d == '0')) digits += d;
      }
      if (digits.empty()) return strinstall("");
      if (digits.size() <= 2) return OneCharacterString(strtoull(digits.c_str(), nullptr, 16));
      return EntityOf("#x" + digits);
    }
    int64_t v = 0;
    bool any = false;
    for (; i < rest.size() && IsDigit((unsigned char)rest[i]); i++) {
      int d = rest[i] - '0';
      if (v > (INT64_MAX - d) / 10) ReaderError(s, kMsgEntityOverflow);
      v = v * 10 + d;
      any = true;
    }
    if (!any) return strinstall("");
    if (v >= 256) {
      char hexText[24];
      snprintf(hexText, sizeof hexText, "#x%llx", (unsigned long long)v);
      return EntityOf(hexText);
    }
    return OneCharacterString(uint64_t(v));
  }
  if (DAG value = LookupLeft(s->entities, naminstall(rest.c_str()))) return value;
  return EntityOf(rest);
}

// The bytes a well-formed UTF-8 sequence led by b still needs, with the
// range of the first of them; 0 for a byte that leads none.
int Utf8Continuation(int b, int *low, int *high) {
  *low = 0x80;
  *high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) *low = 0xA0;
    if (b == 0xED) *high = 0x9F;
    return 2;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) *low = 0x90;
    if (b == 0xF4) *high = 0x8F;
    return 3;
  }
  return 0;
}

struct Content {
  DAG items;
  std::string pending;
  bool hasPending = false;

  void Flush(XmlReaderState *s) {
    if (!hasPending) return;
    DAG item = DecodeXmlText(s, pending);
    items = Append2(items, item);
    pending.clear();
    hasPending = false;
  }
  void Add(DAG item) { items = Append2(items, item); }
  void Append(int c) {
    pending += char(c);
    hasPending = true;
  }
};

// A byte of 127 or more in content outside a reference: a well-formed UTF-8
// sequence joins the pending text; every byte of an ill-formed one becomes an
// &Entity item. The current character is then the one after what was taken.
void TakeHighBytes(XmlReaderState *s, Content *content) {
  int low, high;
  int need = Utf8Continuation(s->current, &low, &high);
  std::string bytes(1, char(s->current));
  Advance(s);
  while (need > 0 && s->current >= low && s->current <= high) {
    bytes += char(s->current);
    Advance(s);
    need--;
    low = 0x80;
    high = 0xBF;
  }
  if (need == 0 && bytes.size() > 1) {
    for (char b : bytes) content->Append((unsigned char)b);
    return;
  }
  content->Flush(s);
  for (char b : bytes) content->Add(ByteEntity((unsigned char)b));
}

DAG ParseXmlItem(XmlReaderState *s, const char *prefix);

// The content of an element after its ">", up to its closing tag; the
// attributes come first in the answer's items.
DAG ParseContent(XmlReaderState *s, DAG function, const std::string &tag, DAG attributes, const char *prefix) {
  Content content;
  content.items = attributes;
  Word attributeCount = DagLength(attributes) - 1;
  bool reference = false;
  for (;;) {
    int c = s->current;
    if (c == -1) EndOfInput();
    if (c == '<') {
      content.Flush(s);
      DAG child = ParseXmlItem(s, prefix);
      if (s->closingTag) {
        s->closingTag = false;
        if (child != function) KernelException(kMsgTagMismatch, Newint(s->offset), strinstall(tag.c_str()));
        break;
      }
      content.Add(child);
      Advance(s);
      continue;
    }
    if (c == '&') {
      content.Flush(s);
      content.Append('&');
      reference = true;
    } else if (c == ';' && reference) {
      content.Flush(s);
      reference = false;
    } else if (c >= 127 && !reference) {
      TakeHighBytes(s, &content);
      continue;
    } else {
      content.Append(c);
    }
    Advance(s);
  }
  DAG items = content.items;
  Word total = DagLength(items) - 1;
  if (total == attributeCount) return Append2(items, strinstall(""));
  bool allStrings = true;
  for (Word i = attributeCount + 1; i <= total; i++) allStrings = allStrings && IsType(DagOp(items, i), STRING);
  if (allStrings && total - attributeCount >= 2) {
    std::string joined;
    for (Word i = attributeCount + 1; i <= total; i++) joined += DagText(DagOp(items, i));
    DAG shorter = NewExpseqOf(0);
    for (Word i = 1; i <= attributeCount; i++) shorter = Append2(shorter, DagOp(items, i));
    return Append2(shorter, strinstall(joined.c_str()));
  }
  return items;
}

DAG ParseAttributes(XmlReaderState *s) {
  DAG attributes = NewExpseqOf(0);
  while (s->current != '/' && s->current != '>') {
    if (!IsNameStart(s->current)) ReaderError(s, kMsgAttributeFirst);
    std::string name = ReadName(s);
    SkipBlanks(s);
    if (s->current != '=')
      KernelException(kMsgAttributeEquals, Newint(s->offset), OneCharacterString((unsigned char)s->current));
    Advance(s);
    SkipBlanks(s);
    DAG nameString = strinstall(LocalName(s, name).c_str());
    std::string value;
    if (s->current == '"' || s->current == '\'') {
      int quote = s->current;
      for (;;) {
        Advance(s);
        if (s->current == -1) EndOfInput();
        if (s->current == quote) break;
        value += char(s->current);
      }
      Advance(s);
    } else {
      if (!s->warnedUnquoted) {
        s->warnedUnquoted = true;
        KernelWarning(2, kMsgNoQuotes);
      }
      while (s->current != ' ' && s->current != '/' && s->current != '>') {
        if (s->current == -1) EndOfInput();
        value += char(s->current);
        Advance(s);
      }
    }
    SkipBlanks(s);
    DAG equation = new4(DagTypeBits(EQUATION), nameString, strinstall(value.c_str()), naminstall("xml_attribute"));
    attributes = Append2(attributes, equation);
  }
  return attributes;
}

// After "<!": a declaration, a comment or a CDATA section.
DAG ParseSpecial(XmlReaderState *s) {
  if (IsNameStart(s->current)) {
    std::string name = ReadName(s);
    SkipBlanks(s);
    DAG function = naminstall((kSpecialPrefix + LocalName(s, name)).c_str());
    if (s->current == '>') return CallOf(function, EmptyExpseq);
    std::string text;
    while (s->current != '>') {
      if (s->current == -1) EndOfInput();
      text += char(s->current);
      Advance(s);
    }
    return CallOf(function, OneArgument(strinstall(text.c_str())));
  }
  const char *opening, *closing, *tree;
  if (s->current == '-') {
    opening = "-";
    closing = "-->";
    tree = kCommentName;
  } else if (s->current == '[') {
    opening = "CDATA[";
    closing = "]]>";
    tree = kCdataName;
  } else {
    ReaderError(s, kMsgSpecialTag);
  }
  for (const char *p = opening; *p != '\0'; p++) {
    Advance(s);
    if (s->current != (unsigned char)*p) {
      if (s->current == -1) EndOfInput();
      ReaderError(s, kMsgSpecialTag);
    }
  }
  std::string text = CollectUntil(s, closing);
  return CallOf(naminstall(tree), OneArgument(strinstall(text.c_str())));
}

// After "<?": a processing instruction.
DAG ParsePi(XmlReaderState *s) {
  std::string target;
  bool ended = false;
  for (;;) {
    if (s->current == -1) EndOfInput();
    if (IsBlank(s->current)) break;
    if (s->current == '?') {
      Advance(s);
      if (s->current == '>') {
        ended = true;
        break;
      }
      target += '?';
      continue;
    }
    target += char(s->current);
    Advance(s);
  }
  DAG name = naminstall(target.c_str());
  if (ended) return CallOf(naminstall(kPiName), OneArgument(name));
  SkipBlanks(s);
  if (s->current == '?') {
    Advance(s);
    return CallOf(naminstall(kPiName), OneArgument(name));
  }
  std::string data;
  while (s->current != -1) {
    if (s->current == '?') {
      Advance(s);
      if (s->current == '>') break;
      data += '?';
      continue;
    }
    data += char(s->current);
    Advance(s);
  }
  return CallOf(naminstall(kPiName), new3(DagTypeBits(EXPSEQ), name, strinstall(data.c_str())));
}

// One item at its "<"; the current character is then the item's last one.
DAG ParseXmlItem(XmlReaderState *s, const char *prefix) {
  CheckStackDepth(CurrentThreadState());
  if (s->current != '<') ReaderError(s, kMsgMustBeginWithTag);
  s->closingTag = false;
  Advance(s);
  if (s->current == '!') {
    Advance(s);
    return ParseSpecial(s);
  }
  if (s->current == '?') {
    Advance(s);
    return ParsePi(s);
  }
  bool closing = s->current == '/';
  if (closing) Advance(s);
  if (s->current == -1) EndOfInput();
  if (!IsNameStart(s->current)) ReaderError(s, kMsgTagFirst);
  std::string tag = ReadName(s);
  SkipBlanks(s);
  if (closing && s->current != '>') ReaderError(s, kMsgClosingTag);
  std::string local = LocalName(s, tag);
  DAG function = LookupLeft(s->tags, naminstall(local.c_str()));
  if (function == nullptr) function = naminstall((prefix + local).c_str());
  if (closing) {
    s->closingTag = true;
    return function;
  }
  DAG attributes = ParseAttributes(s);
  if (s->current == '/') {
    Advance(s);
    SkipBlanks(s);
    if (s->current != '>') ReaderError(s, kMsgClosingTag);
    return CallOf(function, attributes);
  }
  Advance(s);
  return CallOf(function, ParseContent(s, function, tag, attributes, prefix));
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

struct XmlWriterState {
  std::string *out;
  DAG tags, entities;
  bool attributesAllowed = false;
};

void PutEscaped(XmlWriterState *w, const char *text) {
  for (auto *t = reinterpret_cast<const unsigned char *>(text); *t != '\0'; t++) {
    switch (*t) {
      case '"': *w->out += "&quot;"; break;
      case '&': *w->out += "&amp;"; break;
      case '\'': *w->out += "&apos;"; break;
      case '<': *w->out += "&lt;"; break;
      case '>': *w->out += "&gt;"; break;
      default: *w->out += char(*t);
    }
  }
}

// Whether the text at t (an "&") starts a complete reference: &name;, &#n;
// or &#xh;.
bool StartsReference(const unsigned char *t) {
  t++;
  if (*t == '#') {
    t++;
    bool hex = *t == 'x';
    if (hex) t++;
    const unsigned char *digits = t;
    while (hex ? isxdigit(*t) != 0 : IsDigit(*t)) t++;
    return t > digits && *t == ';';
  }
  if (!IsNameStart(*t)) return false;
  while (IsNameChar(*t)) t++;
  return *t == ';';
}

// Attribute values are written in single quotes: "<" and the single quote
// are escaped, and an "&" unless it starts a complete reference.
void PutAttributeEscaped(XmlWriterState *w, const char *text) {
  for (auto *t = reinterpret_cast<const unsigned char *>(text); *t != '\0'; t++) {
    if (*t == '<') *w->out += "&lt;";
    else if (*t == '\'') *w->out += "&apos;";
    else if (*t == '&' && !StartsReference(t)) *w->out += "&amp;";
    else *w->out += char(*t);
  }
}

void PutInteger(XmlWriterState *w, DAG value) {
  if (IsImmediate(value)) {
    *w->out += std::to_string(ImmediateValue(value));
    return;
  }
  *w->out += DagText(FormatToString("%d", value, STRING));
}

void PrintXmlValue(XmlWriterState *w, DAG value);

// The one STRING argument of a call, or null.
DAG OnlyString(DAG args) {
  if (!IsType(args, EXPSEQ) || DagLength(args) != 2 || !IsType(DagOp(args, 1), STRING)) return nullptr;
  return DagOp(args, 1);
}

void PrintXmlCall(XmlWriterState *w, DAG call) {
  CheckStackDepth(CurrentThreadState());
  const char *name = DagText(DagOp(call, 1));
  DAG args = DagOp(call, 2);
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
  auto arg = [&](Word i) { return IsType(args, EXPSEQ) ? DagOp(args, i) : args; };
  if (strcmp(name, kCommentName) == 0 || strcmp(name, kCdataName) == 0) {
    bool comment = name[5] == 'C' && name[6] == 'O';
    DAG text = OnlyString(args);
    if (text == nullptr) KernelException(comment ? kMsgCommentString : kMsgCdataString);
    *w->out += comment ? "<!--" : "<![CDATA[";
    *w->out += DagText(text);
    *w->out += comment ? "-->" : "]]>";
    return;
  }
  if (strcmp(name, kPiName) == 0) {
    if (n == 0 || !IsType(arg(1), NAME)) KernelException(kMsgPiName);
    *w->out += "<?";
    *w->out += DagText(arg(1));
    for (Word i = 2; i <= n; i++) {
      *w->out += ' ';
      PrintXmlValue(w, arg(i));
    }
    *w->out += " ?>";
    return;
  }
  if (HasPrefix(name, kSpecialPrefix)) {
    DAG text = OnlyString(args);
    if (text == nullptr) KernelException(kMsgSpecialString);
    *w->out += "<!";
    *w->out += name + strlen(kSpecialPrefix);
    *w->out += ' ';
    *w->out += DagText(text);
    *w->out += " >";
    return;
  }
  if (HasPrefix(name, kEntityName)) {
    DAG first = n >= 1 ? arg(1) : nullptr;
    if (first != nullptr && IsInteger(first)) {
      *w->out += "&#";
      PutInteger(w, first);
    } else if (first != nullptr && (IsType(first, NAME) || IsType(first, STRING))) {
      *w->out += '&';
      *w->out += DagText(first);
    } else {
      KernelException(kMsgEntityArgument);
    }
    *w->out += ';';
    return;
  }
  const char *tagText = HasPrefix(name, kElementPrefix) ? name + strlen(kElementPrefix) : name;
  if (!IsXmlName(tagText)) KernelException(kMsgInvalidFunctionName);
  DAG tag = ReplaceRightByLeft(w->tags, naminstall(tagText));
  *w->out += '<';
  *w->out += DagText(tag);
  if (n == 0) {
    *w->out += "/>";
    return;
  }
  w->attributesAllowed = true;
  bool allEquations = true;
  for (Word i = 1; i <= n; i++) {
    DAG a = arg(i);
    if (!IsType(a, EQUATION)) {
      allEquations = false;
      continue;
    }
    for (Word j = 1; j < i; j++)
      if (IsType(arg(j), EQUATION) && DagOp(arg(j), 1) == DagOp(a, 1))
        KernelException(kMsgDuplicateAttribute, DagOp(a, 1), tag);
    *w->out += ' ';
    PrintXmlValue(w, a);
  }
  if (allEquations) {
    *w->out += "/>";
    return;
  }
  *w->out += '>';
  for (Word i = 1; i <= n; i++)
    if (!IsType(arg(i), EQUATION)) PrintXmlValue(w, arg(i));
  *w->out += "</";
  *w->out += DagText(tag);
  *w->out += '>';
}

void PrintXmlValue(XmlWriterState *w, DAG value) {
  if (IsInteger(value)) {
    PutInteger(w, value);
    return;
  }
  switch (DagType(value)) {
    case STRING:
      PutEscaped(w, DagText(value));
      return;
    case NAME: {
      DAG name = ReplaceRightByLeft(w->entities, value);
      *w->out += '&';
      PutEscaped(w, DagText(name));
      *w->out += ';';
      return;
    }
    case EQUATION: {
      if (!w->attributesAllowed) KernelException(kMsgAttributeFirstArgument);
      DAG left = DagOp(value, 1), right = DagOp(value, 2);
      if (!IsType(left, STRING)) KernelException(kMsgAttributeNameString, left);
      if (!IsXmlName(DagText(left))) KernelException(kMsgAttributeNameInvalid, left);
      if (!IsType(right, STRING)) KernelException(kMsgAttributeValueString, right);
      *w->out += DagText(left);
      *w->out += "='";
      PutAttributeEscaped(w, DagText(right));
      *w->out += '\'';
      return;
    }
    case FUNCTION: {
      DAG head = DagOp(value, 1);
      if (IsType(head, TABLEREF)) return;
      if (!IsType(head, NAME)) KernelException(kMsgNamedFunction);
      PrintXmlCall(w, value);
      return;
    }
    default:
      KernelException(kMsgWrongValue);
  }
}

int ReadFromCursor(void *data) {
  auto *cursor = static_cast<StringCursor *>(data);
  int c = ReadCharFromCursor(cursor);
  return c < 0 ? 0 : c;
}

}  // namespace

DAG ParseXml(XmlReadCharFn read, void *data, DAG tags, DAG entities, DAG option) {
  XmlReaderState s;
  s.read = read != nullptr ? read : ReadStandardInput;
  s.data = data;
  s.tags = tags;
  s.entities = entities;
  DAG continuation = nullptr;
  if (option != nullptr) {
    if (IsType(option, EQUATION) && DagOp(option, 1) == naminstall("namespaces")) {
      if (DagOp(option, 2) == naminstall("false")) s.namespaces = false;
    } else {
      continuation = option;
    }
  }
  s.current = 0;
  Advance(&s);
  SkipBlanks(&s);
  _ThreadLocalData *state = CurrentThreadState();
  DAG tree = Simplify(ParseXmlItem(&s, kElementPrefix), 1, state);
  if (continuation == nullptr) return tree;
  DAG call = newFUNCTION(continuation, new3(DagTypeBits(EXPSEQ), tree, Newint(s.offset)));
  return eval(Simplify(call, 1, state), nullptr, state);
}

void PrintXml(DAG tree, DAG tags, DAG entities, std::string *out) {
  XmlWriterState w{out, tags, entities};
  PrintXmlValue(&w, tree);
}

DAG XmlReadString(DAG args) {
  DAG x = DagOp(args, 2);
  if (!IsType(x, STRING)) RaiseArgumentTypeError(naminstall("_xml"), 2, "f", naminstall("string"), x);
  if (DagText(x)[0] == '\0') return ImmediateInt(0);
  StringCursor cursor{DagText(x)};
  DAG option = DagLength(args) > 5 ? DagOp(args, 5) : nullptr;
  return ParseXml(ReadFromCursor, &cursor, ListElements(DagOp(args, 3)), ListElements(DagOp(args, 4)), option);
}

DAG XmlWriteString(DAG args) {
  std::string text;
  PrintXml(DagOp(args, 2), ListElements(DagOp(args, 3)), ListElements(DagOp(args, 4)), &text);
  return strinstall(text.c_str());
}
