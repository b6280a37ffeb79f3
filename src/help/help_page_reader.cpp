// The one-pass reader of help pages in the classic worksheet text format, which
// both renderers share: dispatching objects to a mode's element table, tags,
// integer and string arguments, skipping, and the word wrapper.
#include <cstring>

#include "eval/errors.h"
#include "help/help_render.h"

HelpRenderState gHelpRenderState;

namespace {

// A tag longer than this is cut: the stored tag is compared with the tables,
// whose longest tag is far shorter.
constexpr size_t kHelpTagLimit = 19;

// Each level of objects is a level of the machine stack. Worksheets nest a
// handful of levels; a page from a file anyone may write could nest a million
// and overflow the stack, so objects below this depth are passed over whole,
// as unrecognised ones are.
constexpr int kHelpNestingLimit = 256;
int HelpNestingDepth = 0;

// One level of handlers, given back however the handler ends.
struct NestingLevel {
  NestingLevel() { HelpNestingDepth++; }
  ~NestingLevel() { HelpNestingDepth--; }
  NestingLevel(const NestingLevel &) = delete;
  NestingLevel &operator=(const NestingLevel &) = delete;
};

// White space in the C locale's sense, whatever the process's locale.
bool IsPageSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsOctalDigit(int c) { return c >= '0' && c <= '7'; }

// A 0 byte ends the page as its end does.
int NextPageChar(HelpGetChar getChar, void *data) {
  int c = getChar(data);
  return c <= 0 ? -1 : c;
}

// The next content character of a string whose opening quote has been read,
// or -1 where the string ends.
int NextStringContent(HelpGetChar getChar, void *data) {
  int c = NextPageChar(getChar, data);
  for (;;) {
    if (c < 0 || c == '"') return -1;
    if (c == '\n' || c == '\r') {
      c = NextPageChar(getChar, data);
      continue;
    }
    if (c != '\\') return c;
    c = NextPageChar(getChar, data);
    if (c < 0) return -1;
    if (c == 'n') return '\n';
    if (c == '+') {
      // A continuation mark: it and the line breaks after it vanish, and
      // whatever follows is content under the same rules.
      do c = NextPageChar(getChar, data);
      while (c == '\n' || c == '\r');
      continue;
    }
    if (!IsOctalDigit(c)) return c;
    int code = c - '0';
    for (int i = 0; i < 2; i++) {
      c = NextPageChar(getChar, data);
      if (!IsOctalDigit(c)) return -1;
      code = code * 8 + (c - '0');
    }
    // Codes above 255 keep their low byte: the page is a text of bytes.
    return code & 0xFF;
  }
}

// Reads up to the first "-" or digit of an integer argument: answers it, or
// -1 when "}" (which closes the object) or the end of the page came first.
int SeekIntegerStart(HelpGetChar getChar, void *data) {
  for (;;) {
    int c = NextPageChar(getChar, data);
    if (c < 0) return -1;
    if (c == '}') {
      gHelpRenderState.endOfObject = true;
      return -1;
    }
    if (c == '-' || IsDigit(c)) return c;
  }
}

// Reads the digits after the first character of an integer and the character
// that ends them. The value wraps as an unsigned one would rather than
// overflow: a page is untrusted text.
int64_t ReadIntegerDigits(HelpGetChar getChar, void *data, int first) {
  bool negative = first == '-';
  uint64_t value = negative ? 0 : uint64_t(first - '0');
  int c;
  while (IsDigit(c = NextPageChar(getChar, data))) value = value * 10 + uint64_t(c - '0');
  if (c == '}') gHelpRenderState.endOfObject = true;
  return int64_t(negative ? 0 - value : value);
}

// Reads up to the opening quote of a string: false when "}" or the end of the page came first.
bool SeekStringStart(HelpGetChar getChar, void *data) {
  for (;;) {
    int c = NextPageChar(getChar, data);
    if (c < 0) return false;
    if (c == '}') {
      gHelpRenderState.endOfObject = true;
      return false;
    }
    if (c == '"') return true;
  }
}

const HelpElement *ModeTable() { return gHelpRenderState.mode == 0 ? kHelpTextElements : kHelpHtmlElements; }

HelpElementHandler FindHandler(const std::string &tag) {
  for (const HelpElement *e = ModeTable(); e->tag != nullptr; e++)
    if (tag == e->tag) return e->handler;
  return nullptr;
}

void WriteText(const char *text, size_t n, HelpWriteChar writeChar, void *data) {
  for (size_t i = 0; i < n; i++) writeChar(data, static_cast<unsigned char>(text[i]));
}

}  // namespace

// ---- Dispatching ----

void RenderChildObjects(const char *section, HelpGetChar getChar, HelpWriteChar writeChar,
                        HelpWriteAttrib writeAttrib, void *data) {
  HelpRenderState &s = gHelpRenderState;
  if (s.endOfObject) return;
  for (;;) {
    int c = NextPageChar(getChar, data);
    if (c < 0) return;
    if (c == '}') {
      s.endOfObject = true;
      return;
    }
    if (c != '{') continue;
    std::string tag = ReadHelpTag(getChar, data);
    // A tag ended by "}" leaves the flag set: the handler's readers then find
    // every argument missing rather than read past the object.
    HelpElementHandler handler = HelpNestingDepth < kHelpNestingLimit ? FindHandler(tag) : nullptr;
    if (handler != nullptr) {
      NestingLevel level;
      handler(section, getChar, writeChar, writeAttrib, data);
    }
    if (!s.endOfObject) SkipHelpObject(getChar, data);
    s.endOfObject = false;
  }
}

std::string ReadHelpTag(HelpGetChar getChar, void *data) {
  std::string tag;
  for (;;) {
    int c = NextPageChar(getChar, data);
    if (c < 0 || IsPageSpace(c)) break;
    if (c == '}') {
      gHelpRenderState.endOfObject = true;
      break;
    }
    if (tag.size() == kHelpTagLimit) break;
    tag.push_back(char(c));
  }
  return tag;
}

// ---- Integer arguments ----

int ReadHelpInteger(HelpGetChar getChar, int64_t *value, void *data) {
  if (gHelpRenderState.endOfObject) return 0;
  int first = SeekIntegerStart(getChar, data);
  if (first < 0) return 0;
  *value = ReadIntegerDigits(getChar, data, first);
  return 1;
}

int64_t ReadHelpIntegerArg(HelpGetChar getChar, void *data, const char *formatError) {
  int64_t value = 0;
  if (!ReadHelpInteger(getChar, &value, data)) userror(formatError);
  return value;
}

void SkipHelpIntegerArg(HelpGetChar getChar, void *data, const char *formatError) {
  ReadHelpIntegerArg(getChar, data, formatError);
}

// ---- String arguments ----

void OpenHelpStringArg(HelpGetChar getChar, void *data, const char *formatError) {
  HelpRenderState &s = gHelpRenderState;
  s.stringReader = nullptr;
  if (s.endOfObject || !SeekStringStart(getChar, data)) userror(formatError);
  s.stringReader = getChar;
  s.stringReaderData = data;
}

int ReadStringChar(void *) {
  HelpRenderState &s = gHelpRenderState;
  // Once the string has ended it stays ended: the .k parser may ask again.
  if (s.stringReader == nullptr) return -1;
  int c = NextStringContent(s.stringReader, s.stringReaderData);
  if (c < 0) s.stringReader = nullptr;
  return c;
}

std::string ReadHelpStringArg(HelpGetChar getChar, void *data, const char *formatError) {
  OpenHelpStringArg(getChar, data, formatError);
  std::string text;
  for (int c; (c = ReadStringChar(data)) >= 0;) text.push_back(char(c));
  return text;
}

// ---- Skipping ----

void SkipHelpObject(HelpGetChar getChar, void *data) {
  HelpRenderState &s = gHelpRenderState;
  if (s.endOfObject) return;
  int64_t depth = 0;
  bool escaped = false;
  for (;;) {
    int c = NextPageChar(getChar, data);
    if (c < 0) return;
    if (c == '"') {
      while (NextStringContent(getChar, data) >= 0) {
      }
      escaped = false;
      continue;
    }
    if (!escaped && c == '{') depth++;
    if (!escaped && c == '}' && depth-- == 0) {
      s.endOfObject = true;
      return;
    }
    escaped = c == '\\';
  }
}

// ---- Word wrapping ----

void WrapHelpText(const char *text, int64_t width, const char *indent, int attribute, int64_t reserve,
                  HelpWriteChar writeChar, HelpWriteAttrib writeAttrib, void *data) {
  HelpRenderState &s = gHelpRenderState;
  const bool attributed = attribute != 0 && writeAttrib != nullptr;
  const size_t indentLength = strlen(indent);
  auto newLine = [&] {
    if (attributed) writeAttrib(data, 0);
    s.column = 0;
    WriteText(indent, indentLength, writeChar, data);
    s.column += int64_t(indentLength);
    if (attributed) writeAttrib(data, attribute);
  };
  if (attributed) writeAttrib(data, attribute);
  const char *p = text;
  const char *end = text + strlen(text);
  while (p < end) {
    const size_t remaining = size_t(end - p);
    // Wide arithmetic: width, reserve and column may each be near the int64
    // range. A line with no room left still takes one character, so that
    // every pass makes progress.
    __int128 wideRoom = __int128(width) - reserve - s.column;
    size_t room = wideRoom < 1 ? 1 : wideRoom > __int128(remaining) ? remaining + 1 : size_t(wideRoom);
    size_t stop = 0;
    while (stop < remaining && stop < room && p[stop] != '\n') stop++;
    if (stop < room) {
      size_t n = stop < remaining ? stop + 1 : stop;  // with its line feed
      for (size_t i = 0; i < n; i++) {
        writeChar(data, static_cast<unsigned char>(p[i]));
        if (p[i] == '\n')
          newLine();
        else
          s.column++;
      }
      p += n;
      continue;
    }
    // room <= remaining here: p[room] is a character of the text or its end.
    size_t breakAt = 0;
    if (p[room] == ' ') {
      breakAt = room;
    } else {
      for (size_t k = room - 1; k >= 1; k--)
        if (p[k] == ' ') {
          breakAt = k;
          break;
        }
    }
    if (breakAt >= 1) {
      WriteText(p, breakAt, writeChar, data);
      s.column += int64_t(breakAt);
      p += breakAt + 1;
    } else if (s.column <= int64_t(indentLength)) {
      // A word longer than the line is written whole rather than cut.
      size_t n = 0;
      while (p + n < end && !IsPageSpace(static_cast<unsigned char>(p[n]))) n++;
      WriteText(p, n, writeChar, data);
      s.column += int64_t(n);
      p += n;
      if (p < end) p++;
    }
    if (reserve != 0) writeChar(data, '\\');
    writeChar(data, '\n');
    newLine();
  }
  if (attributed) writeAttrib(data, 0);
}
