// The rtable formats of the printf and scanf engines: printf writes an rtable
// element by element through the element's own conversion, laid out in rows,
// along the diagonals of a band, as index-value lines or as index vectors;
// scanf reads an rtable whose dimensions, datatype, order and layout the
// format describes, one element at a time through the scanf engine in its
// single-value mode, or grows one of unspecified size as values arrive.
//
// The rtable model holds hardware-float storage only so far: the elements are
// read and written for rectangular float[8] (and, for printf, complex[8])
// rtables; every option is read and checked whatever the datatype, and the
// others are refused as not available yet.
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgNotAvailableYet[] = "%1 is not available yet";
// printf options
constexpr char kMsgUnknownPrintOption[] = "unknown rtable formatting option: `%1`";
constexpr char kMsgBandSign[] = "`+` or `-` expected after `b` (band matrix) formatting option";
constexpr char kMsgSeparatorChar[] = "separator character expected after `c` (character) formatting option";
constexpr char kMsgElementWithVector[] = "formatting option `e` (element) cannot be used with `v` (Vector)";
constexpr char kMsgVectorWithElement[] = "formatting option `v` (Vector) cannot be used with `e` (element)";
constexpr char kMsgTwoDimensional[] = "2-dimensional %1 expected";
// scanf options
constexpr char kMsgTooManyDimensions[] = "too many dimensions";
constexpr char kMsgNegativeSize[] = "dimension %1 has negative size";
constexpr char kMsgDimensionsTooLarge[] = "dimensions too large";
constexpr char kMsgUnknownScanOption[] = "unknown rtable scanning option: `%1`";
constexpr char kMsgIntegerDigit[] = "digit expected after `i` option but received `%1`";
constexpr char kMsgIntegerSize[] = "unrecognized integer size, integer[%1]";
constexpr char kMsgFloatSize[] = "invalid float size `%1` for `f` option";
constexpr char kMsgComplexSize[] = "invalid complex size `%1` for `c` option";
constexpr char kMsgDatatypeGroup[] = "(datatype) expected for `y` option";
constexpr char kMsgStorageGroup[] = "(storage) expected for `s` option";
constexpr char kMsgIndexingGroup[] = "(indfns) expected for `x` option";
constexpr char kMsgBandOpen[] = "`(` expected after `b%1` scanning option";
constexpr char kMsgBandClose[] = "`)` expected at end of `b%1` scanning option";
constexpr char kMsgBandTwoDimensional[] = "band format can only be used with 2D rtables";
constexpr char kMsgDelimiterCount[] = "at most %1 delimiters can be specified for the `d` scanning option";
constexpr char kMsgDelimiterBlank[] = "whitespace must be the one and only delimiter for the `d` scanning option";
constexpr char kMsgDelimiterOpen[] = "`(` expected after `d` scanning option";
constexpr char kMsgDelimiterClose[] = "`)` expected at end of `d` scanning option";
constexpr char kMsgVectorCount[] = "number of elements must be specified for `v` scanning option";
constexpr char kMsgMismatchedParentheses[] = "mismatched parentheses in `%1` option";
constexpr char kMsgMissingClose[] = "missing closing `)` for `%1` option";
constexpr char kMsgAllDimensions[] = "this format requires all dimensions to be specified";
constexpr char kMsgNotOneDimensional[] = "scanned rtable is not one-dimensional";
constexpr char kMsgNotTwoDimensional[] = "scanned rtable is not two-dimensional";
constexpr char kMsgEndWhileReading[] = "end of input encountered while reading %1";
constexpr char kMsgInvalidWhileReading[] = "invalid character `%1` encountered while reading %2";
constexpr char kMsgCannotStore[] = "unable to store %1 in an rtable of datatype float[8]";
constexpr int kMaxDimensions = 62;
constexpr size_t kMaxDelimiters = 64;
constexpr int kEnd = -1, kNone = -2;

DAG Text1(int c) {
  char text[2] = {(char)c, '\0'};
  return strinstall(text);
}

[[noreturn]] void NotAvailable(const char *what) { KernelException(kMsgNotAvailableYet, strinstall(what)); }

DAG SubtypeName(DAG rtable) {
  switch (RtableSubtypeField(rtable)) {
    case kRtableSubtypeMatrix: return naminstall("Matrix");
    case kRtableSubtypeArray: return naminstall("Array");
    default: return naminstall("Vector");
  }
}

int64_t Extent(DAG r, int k) { return RtableUpper(r, k) - RtableLower(r, k) + 1; }

// The storage position of an index tuple of a rectangular rtable.
int64_t RectPosition(DAG r, const int64_t *index) {
  int d = RtableDimensions(r);
  int64_t position = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= d; k++) position = position * Extent(r, k) + (index[k - 1] - RtableLower(r, k));
  } else {
    for (int k = d; k >= 1; k--) position = position * Extent(r, k) + (index[k - 1] - RtableLower(r, k));
  }
  return position;
}

bool IsHardwareRect(DAG r) { return IsPlainFloatRtable(r); }

DAG FetchElement(DAG r, const int64_t *index) {
  double *d = RtableDoubles(r);
  int64_t p = RectPosition(r, index);
  if (RtableDatatypeOf(r) == kRtableDatatypeComplex8)
    return Simplify(MakeComplex(NewHFloat(d[2 * p]), NewHFloat(d[2 * p + 1])), 1, CurrentThreadState());
  return NewHFloat(d[p]);
}

// Every index tuple of the rtable, the last index fastest (the first under
// transposed); false when the rtable holds no element.
bool FirstIndex(DAG r, std::vector<int64_t> *index) {
  int d = RtableDimensions(r);
  index->assign((size_t)d, 0);
  for (int k = 1; k <= d; k++) {
    if (Extent(r, k) <= 0) return false;
    (*index)[(size_t)k - 1] = RtableLower(r, k);
  }
  return true;
}

bool NextIndex(DAG r, std::vector<int64_t> *index, bool transposed) {
  int d = RtableDimensions(r);
  for (int i = 0; i < d; i++) {
    int k = transposed ? i + 1 : d - i;
    int64_t &v = (*index)[(size_t)k - 1];
    if (v < RtableUpper(r, k)) {
      v++;
      return true;
    }
    v = RtableLower(r, k);
  }
  return false;
}

// ---------------------------------------------------------------------------
// printf
// ---------------------------------------------------------------------------

struct RtableFormatContext {
  const char *elementSpec;
  void (*output)(void *, int);
  void (*error)(void *, const char *);
  void *sink;
  bool first = true;
  int64_t previousRow = 0, previousColumn = 0;
  bool t = false, s = false, n = false, e = false, v = false, x = false, band = false, plus = false;
  int separator = ' ';
  int pass = 0;
  bool failed = false;
};

void Put(RtableFormatContext *c, int ch) { c->output(c->sink, (unsigned char)ch); }
void PutText(RtableFormatContext *c, const char *text) {
  for (const char *p = text; *p != '\0'; p++) Put(c, (unsigned char)*p);
}
void PutSeparator(RtableFormatContext *c) {
  if (!c->s) Put(c, c->separator);
}

struct ElementCall {
  const char *spec;
  DAG element;
};

DAG FormatOneElement(DAG callWord) {
  auto *call = reinterpret_cast<ElementCall *>(callWord);
  return FormatViaIolib(call->spec, call->element);
}

// One element through the element's conversion; false once it failed.
bool PutElement(RtableFormatContext *c, DAG element) {
  ElementCall call{c->elementSpec, element};
  int failed = 0;
  DAG text = CallTrappingErrors(FormatOneElement, reinterpret_cast<DAG>(&call), &failed);
  if (failed) {
    const char *message = LastErrorMessage(CurrentThreadState());
    if (c->error == nullptr) userror(message);
    c->error(c->sink, message);
    c->failed = true;
    return false;
  }
  PutText(c, DagText(text));
  return true;
}

void PutIndex(RtableFormatContext *c, int64_t value) { PutText(c, std::to_string(value).c_str()); }

void ParsePrintOptions(RtableFormatContext *c, const char *options) {
  for (const char *p = options; *p != '\0'; p++) {
    switch (*p) {
      case 'b':
        if (p[1] != '+' && p[1] != '-') KernelException(kMsgBandSign);
        c->band = true;
        c->plus = *++p == '+';
        break;
      case 'c':
        if (p[1] == '\0') KernelException(kMsgSeparatorChar);
        c->separator = (unsigned char)*++p;
        break;
      case 'e':
        if (c->v) KernelException(kMsgElementWithVector);
        c->e = true;
        break;
      case 'v':
        if (c->e) KernelException(kMsgVectorWithElement);
        c->v = true;
        break;
      case 'n': c->n = true; break;
      case 's': c->s = true; break;
      case 't': c->t = true; break;
      case 'x': c->x = true; break;
      default: KernelException(kMsgUnknownPrintOption, Text1((unsigned char)*p));
    }
  }
}

// The positions walked by the e and v layouts: the stored ones, or the band.
void CollectPositions(DAG r, RtableFormatContext *c, int64_t p, int64_t q, std::vector<std::vector<int64_t>> *out);

int CollectBandPosition(void *context, DAG, int64_t row, int64_t column) {
  static_cast<std::vector<std::vector<int64_t>> *>(context)->push_back({row, column});
  return 1;
}

void CollectPositions(DAG r, RtableFormatContext *c, int64_t p, int64_t q, std::vector<std::vector<int64_t>> *out) {
  if (c->band) {
    ForEachBandIndex(r, p, q, CollectBandPosition, c->t, c->plus, out);
    return;
  }
  std::vector<int64_t> index;
  if (!FirstIndex(r, &index)) return;
  do out->push_back(index);
  while (NextIndex(r, &index, c->t));
}

int PutBandElement(void *context, DAG r, int64_t row, int64_t column) {
  auto *c = static_cast<RtableFormatContext *>(context);
  if (!c->first) {
    if (c->n || (row > c->previousRow && column > c->previousColumn))
      PutSeparator(c);
    else
      Put(c, '\n');
  }
  c->first = false;
  c->previousRow = row;
  c->previousColumn = column;
  int64_t index[2] = {row, column};
  return PutElement(c, FetchElement(r, index)) ? 1 : 0;
}

}  // namespace

void ForEachBandIndex(DAG rtable, int64_t p, int64_t q, BandIndexFn callback, int transposed, int plus,
                      void *context) {
  if (RtableDimensions(rtable) != 2) KernelException(kMsgTwoDimensional, SubtypeName(rtable));
  int64_t r0 = RtableLower(rtable, 1), r1 = RtableUpper(rtable, 1);
  int64_t c0 = RtableLower(rtable, 2), c1 = RtableUpper(rtable, 2);
  // Diagonal d: column - row (row - column when transposed), walked along
  // increasing rows (columns).
  int64_t from = transposed ? (plus ? p : -q) : (plus ? q : -p);
  int64_t to = transposed ? (plus ? -q : p) : (plus ? -p : q);
  int64_t step = from <= to ? 1 : -1;
  for (int64_t d = from;; d += step) {
    if (!transposed) {
      for (int64_t row = r0; row <= r1; row++) {
        int64_t column = row + d;
        if (column < c0 || column > c1) continue;
        if (callback(context, rtable, row, column) == 0) return;
      }
    } else {
      for (int64_t column = c0; column <= c1; column++) {
        int64_t row = column + d;
        if (row < r0 || row > r1) continue;
        if (callback(context, rtable, row, column) == 0) return;
      }
    }
    if (d == to) break;
  }
}

void FormatRtableForPrintf(DAG rtable, const char *elementSpec, const char *optionText,
                           void (*output)(void *data, int ch), void (*error)(void *data, const char *message),
                           void *sink) {
  RtableFormatContext c;
  c.elementSpec = elementSpec;
  c.output = output;
  c.error = error;
  c.sink = sink;
  ParsePrintOptions(&c, optionText != nullptr ? optionText : "");
  if (!IsHardwareRect(rtable)) NotAvailable("formatted output of rtables of this datatype");
  int d = RtableDimensions(rtable);
  Word length = DagLength(rtable);
  // The band widths are the last two words of the record.
  int64_t p = c.band ? (int64_t)RtableWordValue(DagOp(rtable, length - 2)) : 0;
  int64_t q = c.band ? (int64_t)RtableWordValue(DagOp(rtable, length - 1)) : 0;
  if (c.e || c.v) {
    std::vector<std::vector<int64_t>> positions;
    CollectPositions(rtable, &c, p, q, &positions);
    if (c.e) {
      for (size_t i = 0; i < positions.size(); i++) {
        if (i > 0) {
          if (c.n) Put(&c, c.separator);
          else Put(&c, '\n');
        }
        for (int k = 0; k < d; k++) {
          PutIndex(&c, positions[i][(size_t)(c.t ? d - 1 - k : k)]);
          Put(&c, c.separator);
        }
        if (!PutElement(&c, FetchElement(rtable, positions[i].data()))) return;
      }
      return;
    }
    for (int pass = 0; pass <= d; pass++) {
      if (pass > 0) {
        if (!c.n) Put(&c, '\n');
        else if (!c.s) Put(&c, c.separator);
      }
      for (size_t i = 0; i < positions.size(); i++) {
        if (pass < d) {
          if (i > 0) Put(&c, c.separator);
          PutIndex(&c, positions[i][(size_t)(c.t ? d - 1 - pass : pass)]);
        } else {
          if (i > 0) PutSeparator(&c);
          if (!PutElement(&c, FetchElement(rtable, positions[i].data()))) return;
        }
      }
    }
    return;
  }
  if (c.band) {
    ForEachBandIndex(rtable, p, q, PutBandElement, c.t, c.plus, &c);
    return;
  }
  std::vector<int64_t> index, previous;
  if (!FirstIndex(rtable, &index)) return;
  do {
    if (!c.first) {
      // From the slowest index to the fastest: a line for each changed index
      // but the fastest; the separator when only the fastest changed.
      int fastest = c.t ? 0 : d - 1;
      bool slowerChanged = false;
      for (int i = 0; i < d; i++) {
        int k = c.t ? d - 1 - i : i;
        if (k == fastest || index[(size_t)k] == previous[(size_t)k]) continue;
        slowerChanged = true;
        if (c.n) PutSeparator(&c);
        else Put(&c, '\n');
      }
      if (!slowerChanged) PutSeparator(&c);
    }
    c.first = false;
    previous = index;
    if (!PutElement(&c, FetchElement(rtable, index.data()))) return;
  } while (NextIndex(rtable, &index, c.t));
}

// ---------------------------------------------------------------------------
// scanf
// ---------------------------------------------------------------------------

namespace {

enum ScanLayout { kLayoutPlain, kLayoutUpper, kLayoutLower, kLayoutBand, kLayoutElement, kLayoutVector };

struct ScanRtableOptions {
  bool cOrder = true, readOnly = false, transposed = false, hardwareList = false, bandWalk = false;
  bool bandPlus = false;
  int triangleShift = 0;  // u-/l-: -1 strictly off the diagonal; u+/l+: +1 one more diagonal
  Word datatype = kRtableDatatypeAnything;
  bool datatypeGiven = false;
  std::string datatypeName = "anything";
  DAG missing = nullptr, overflow = nullptr;
  bool missingAllowed = false, overflowGiven = false;
  ScanLayout layout = kLayoutPlain;
  int64_t bandLower = 0, bandUpper = 0, count = 0, listWidth = 0;
  std::string delimiters;
  bool storageGiven = false, indexingGiven = false;
};

// The text of a parenthesised group starting at *p (at the "("), nested
// parentheses kept; *p after the ")".
std::string ReadGroup(const char **p, const char *option) {
  const char *s = *p + 1;
  int depth = 1;
  std::string text;
  for (; *s != '\0'; s++) {
    if (*s == '(') depth++;
    if (*s == ')' && --depth == 0) break;
    text += *s;
  }
  if (*s != ')') KernelException(kMsgMismatchedParentheses, strinstall(option));
  *p = s + 1;
  return text;
}

DAG ParseGroupValue(const std::string &text) {
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
}

int64_t ReadCount(const char **p, const char *option) {
  const char *s = *p + 1;
  int64_t n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
  if (*s != ')') KernelException(kMsgMissingClose, strinstall(option));
  *p = s + 1;
  return n;
}

void ParseScanOptions(ScanRtableOptions *o, const char *options) {
  for (const char *p = options; *p != '\0';) {
    char letter = *p++;
    switch (letter) {
      case 'C': o->cOrder = true; break;
      case 'F': o->cOrder = false; break;
      case 'a':
        o->datatype = kRtableDatatypeAnything;
        o->datatypeGiven = true;
        o->datatypeName = "anything";
        break;
      case 'i': {
        if (*p < '0' || *p > '9') KernelException(kMsgIntegerDigit, Text1((unsigned char)*p));
        int size = *p++ - '0';
        if (size != 1 && size != 2 && size != 4 && size != 8) KernelException(kMsgIntegerSize, ImmediateInt(size));
        o->datatypeGiven = true;
        o->datatype = 100 + (Word)size;  // integer[size]: not a hardware-float datatype
        o->datatypeName = "integer[" + std::to_string(size) + "]";
        break;
      }
      case 'f':
        if (*p != '4' && *p != '8') KernelException(kMsgFloatSize, Text1((unsigned char)*p));
        o->datatypeGiven = true;
        o->datatype = *p == '8' ? kRtableDatatypeFloat8 : 104;
        o->datatypeName = *p == '8' ? "float[8]" : "float[4]";
        p++;
        break;
      case 'c':
        if (*p != '8') KernelException(kMsgComplexSize, Text1((unsigned char)*p));
        o->datatypeGiven = true;
        o->datatype = kRtableDatatypeComplex8;
        o->datatypeName = "complex[8]";
        p++;
        break;
      case 'y': case 's': case 'x': {
        if (*p != '(')
          KernelException(letter == 'y' ? kMsgDatatypeGroup : letter == 's' ? kMsgStorageGroup : kMsgIndexingGroup);
        char option[2] = {letter, '\0'};
        std::string text = ReadGroup(&p, option);
        DAG value = ParseGroupValue(text);
        if (letter == 'y') {
          o->datatypeGiven = true;
          o->datatypeName = text;
          o->datatype = text == "float[8]" ? kRtableDatatypeFloat8 : text == "complex[8]" ? kRtableDatatypeComplex8
                                                                                        : 200;
        } else if (letter == 's') {
          o->storageGiven = !(IsType(value, NAME) && strcmp(DagText(value), "rectangular") == 0);
        } else {
          o->indexingGiven = true;
        }
        break;
      }
      case 'm': case 'o': {
        DAG value = nullptr;
        if (*p == '(') {
          char option[2] = {letter, '\0'};
          value = ParseGroupValue(ReadGroup(&p, option));
        }
        if (letter == 'm') {
          o->missingAllowed = true;
          o->missing = value;
        } else {
          o->overflowGiven = true;
          o->overflow = value;
        }
        break;
      }
      case 'b': {
        std::string shown;
        if (*p == '+' || *p == '-') {
          o->bandWalk = true;
          o->bandPlus = *p == '+';
          shown = *p++;
        }
        if (*p != '(') KernelException(kMsgBandOpen, strinstall(shown.c_str()));
        const char *s = p + 1;
        std::string first, second;
        while (*s != '\0' && *s != ',' && *s != ')') first += *s++;
        if (*s == ',') s++;
        while (*s != '\0' && *s != ')') second += *s++;
        if (*s != ')') KernelException(kMsgBandClose, strinstall(shown.c_str()));
        p = s + 1;
        o->bandLower = IntegerValue(ParseGroupValue(first));
        o->bandUpper = IntegerValue(ParseGroupValue(second.empty() ? first : second));
        o->layout = kLayoutBand;
        break;
      }
      case 'u': case 'l':
        o->layout = letter == 'u' ? kLayoutUpper : kLayoutLower;
        if (*p == '+' || *p == '-') o->triangleShift = *p++ == '+' ? 1 : -1;
        break;
      case 'd': {
        if (*p != '(') KernelException(kMsgDelimiterOpen);
        const char *s = p + 1;
        std::string text;
        while (*s != '\0' && *s != ')') text += *s++;
        if (*s != ')') KernelException(kMsgDelimiterClose);
        p = s + 1;
        if (text.size() > kMaxDelimiters) KernelException(kMsgDelimiterCount, ImmediateInt((int64_t)kMaxDelimiters));
        bool blank = text.find_first_of(" \t\n\r\f\v") != std::string::npos;
        if (blank && text.size() != 1) KernelException(kMsgDelimiterBlank);
        o->delimiters = blank ? "" : text;
        break;
      }
      case 'e': case 'v':
        if (*p != '(') {
          if (letter == 'v') KernelException(kMsgVectorCount);
          KernelException(kMsgMissingClose, strinstall("e"));
        }
        o->count = ReadCount(&p, letter == 'e' ? "e" : "v");
        o->layout = letter == 'e' ? kLayoutElement : kLayoutVector;
        break;
      case 'h':
        o->hardwareList = true;
        if (*p == '(') o->listWidth = ReadCount(&p, "h");
        break;
      case 't': o->transposed = true; break;
      case 'r': o->readOnly = true; break;
      case 'p': case 'q': break;
      default: KernelException(kMsgUnknownScanOption, Text1((unsigned char)letter));
    }
  }
}

// The element letter of an element format ("%" width modifiers letter).
int ElementLetter(const std::string &spec, bool *complexModifier) {
  *complexModifier = false;
  for (size_t i = 1; i < spec.size(); i++) {
    char c = spec[i];
    if (c >= '0' && c <= '9') continue;
    if (c == 'l') continue;
    if (c == 'Z') {
      *complexModifier = true;
      continue;
    }
    if (c == 'z') {
      *complexModifier = true;
      i++;
      continue;
    }
    return c == '[' ? ']' : (unsigned char)c;
  }
  return 0;
}

// The reading of one rtable: the engine's lookahead slot and the input.
struct RtableReader {
  std::string spec;
  int letter;
  ScanInputFn input;
  void *data;
  int32_t *slot;
  const ScanRtableOptions *options;
  DAG subtypeName;
  DAG node;

  int Peek() {
    if (*slot == kNone) {
      int c = input(data);
      *slot = c < 0 ? kEnd : c;
    }
    return *slot;
  }
  void Take() { *slot = kNone; }
  bool IsDelimiter(int c) const { return c > 0 && options->delimiters.find((char)c) != std::string::npos; }
};

void SkipWhite(RtableReader *r) {
  for (;;) {
    int c = r->Peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      r->Take();
    else
      break;
  }
}

// One entry: ScanNoValue() at the end of the input when missing entries are
// allowed, the value otherwise; the empty entry between two delimiters is
// null.
DAG ReadEntry(RtableReader *r, bool first) {
  if (!r->options->delimiters.empty()) {
    SkipWhite(r);
    if (!first && r->IsDelimiter(r->Peek())) {
      r->Take();
      SkipWhite(r);
    }
    if (r->IsDelimiter(r->Peek())) return nullptr;
  }
  const char *stops = r->options->delimiters.c_str();
  DAG value = ScanWithFormat(r->input, r->spec.c_str(), nullptr, 0, 0, r->slot, 1, stops, r->data, r->node);
  if (value == ScanNoValue()) {
    if (r->Peek() == kEnd) {
      if (r->options->missingAllowed) return ScanNoValue();
      KernelException(kMsgEndWhileReading, r->subtypeName);
    }
    KernelException(kMsgInvalidWhileReading, Text1(r->Peek()), r->subtypeName);
  }
  if (value == r->node) {
    double d = HFloatValue(r->node);
    value = NewHFloat(d);
  }
  return value;
}

double DoubleOf(DAG value, const ScanRtableOptions *o) {
  if (IsType(value, HFLOAT)) return HFloatValue(value);
  if (IsImmediate(value) || IsType(value, INTPOS) || IsType(value, INTNEG)) return IntegerToDouble(value);
  if (IsType(value, FLOAT)) {
    DAG h = EvalFloat(value);
    if (IsType(h, HFLOAT)) return HFloatValue(h);
  }
  if (o->overflowGiven) {
    DAG other = o->overflow;
    if (other == nullptr) return 0.0;
    return DoubleOf(other, nullptr);
  }
  KernelException(kMsgCannotStore, value);
}

double MissingValue(const ScanRtableOptions *o) {
  if (o->missing == nullptr) return 0.0;
  ScanRtableOptions plain;
  return DoubleOf(o->missing, &plain);
}

bool InsideLayout(const ScanRtableOptions *o, const int64_t *index, int d) {
  if (d != 2) return true;
  int64_t row = index[0], column = index[1];
  switch (o->layout) {
    case kLayoutUpper: return column - row >= (o->triangleShift < 0 ? 1 : o->triangleShift > 0 ? -1 : 0);
    case kLayoutLower: return row - column >= (o->triangleShift < 0 ? 1 : o->triangleShift > 0 ? -1 : 0);
    case kLayoutBand: return column - row <= o->bandUpper && row - column <= o->bandLower;
    default: return true;
  }
}

// A float[8] rtable with the bounds and the elements in the order given.
DAG NewFloatRtable(DAG dimensions, const std::vector<double> &elements, bool cOrder, int code, bool readOnly) {
  int d = (int)(DagLength(dimensions) - 1);
  DAG r = NewHfArrayRecord(d);
  for (int k = 0; k < d; k++) {
    DAG range = DagOp(dimensions, (Word)k + 1);
    DagOp(r, kRtableBoundsWord + 2 * (Word)k) = DagOp(range, 1);
    DagOp(r, kRtableBoundsWord + 2 * (Word)k + 1) = DagOp(range, 2);
  }
  Word flags = RtableFlagBits(r);
  if (!cOrder) flags &= ~kRtableCOrderBit;
  if (readOnly) flags |= kRtableReadOnlyBit;
  Word subtype = code == 'm' ? kRtableSubtypeMatrix : code == 'c' ? 2 : code == 'r' ? 3 : kRtableSubtypeArray;
  flags = (flags & ~(Word(3) << kRtableSubtypeShift)) | (subtype << kRtableSubtypeShift);
  SetRtableFlagBits(r, flags);
  DagOp(r, kRtableCountWord) = Newint((int64_t)elements.size());
  auto *data = static_cast<double *>(AllocRtableDataWithFlags(r, (int64_t)elements.size()));
  if (!elements.empty()) memcpy(data, elements.data(), elements.size() * sizeof(double));
  return r;
}

int ReadRtableListChar(void *data) {
  auto *r = static_cast<RtableReader *>(data);
  int c = r->input(r->data);
  return c < 0 ? kEnd : c;
}

}  // namespace

DAG ScanRtable(const char *elementSpec, const char *optionText, DAG dimensions, int tableCode, ScanInputFn input,
               void *data, int32_t *lookahead) {
  int d = (int)(DagLength(dimensions) - 1);
  if (d > kMaxDimensions) KernelException(kMsgTooManyDimensions);
  unsigned __int128 total = 1;
  for (int k = 1; k <= d; k++) {
    DAG range = DagOp(dimensions, (Word)k);
    int64_t size = IntegerValue(DagOp(range, 2)) - IntegerValue(DagOp(range, 1)) + 1;
    if (size < 0) KernelException(kMsgNegativeSize, ImmediateInt(k));
    total *= (unsigned __int128)size;
    if (total > (unsigned __int128)INT64_MAX) KernelException(kMsgDimensionsTooLarge);
  }
  ScanRtableOptions o;
  ParseScanOptions(&o, optionText);
  std::string spec(elementSpec);
  bool complexModifier = false;
  int letter = ElementLetter(spec, &complexModifier);
  if (!o.datatypeGiven) {
    if (complexModifier) o.datatype = kRtableDatatypeComplex8, o.datatypeName = "complex[8]";
    else if (letter == 'd' || letter == 'o' || letter == 'x') o.datatype = 108, o.datatypeName = "integer[8]";
    else if (letter == 'e' || letter == 'f' || letter == 'g') o.datatype = kRtableDatatypeFloat8, o.datatypeName = "float[8]";
  }
  int needed = tableCode == 'm' ? 2 : tableCode == 'a' ? d : 1;
  bool growing = d < needed && !o.indexingGiven && o.layout == kLayoutPlain &&
                 ((tableCode == 'm' && d <= 2) || ((tableCode == 'c' || tableCode == 'r') && d <= 1));
  if (d < needed && !growing && !o.hardwareList) KernelException(kMsgAllDimensions);
  if (o.layout == kLayoutBand && needed != 2) KernelException(kMsgBandTwoDimensional);
  DAG subtypeName = naminstall(tableCode == 'm' ? "Matrix" : tableCode == 'a' ? "Array" : "Vector");
  RtableReader reader{spec, letter, input, data, lookahead, &o, subtypeName, nullptr};
  if (o.hardwareList) {
    int current = reader.Peek();
    int listLetter = letter == 'd' || letter == 'o' ? 'e' : letter;
    DAG value = ScanHfArray((char)listLetter, ReadRtableListChar, &current, o.listWidth > 0 ? o.listWidth : 1000,
                            &reader);
    *lookahead = current < 0 ? kEnd : current;
    if (value == NumericNames[kNameFAIL]) KernelException(kMsgEndWhileReading, subtypeName);
    if ((tableCode == 'c' || tableCode == 'r') && RtableDimensions(value) != 1) KernelException(kMsgNotOneDimensional);
    if (tableCode == 'm' && RtableDimensions(value) != 2) KernelException(kMsgNotTwoDimensional);
    Word subtype = tableCode == 'm' ? kRtableSubtypeMatrix : tableCode == 'c' ? 2 : tableCode == 'r' ? 3 : 0;
    SetRtableFlagBits(value, (RtableFlagBits(value) & ~(Word(3) << kRtableSubtypeShift)) | (subtype << kRtableSubtypeShift));
    return value;
  }
  if (o.datatype != kRtableDatatypeFloat8 || o.storageGiven || o.indexingGiven || o.layout == kLayoutElement ||
      o.layout == kLayoutVector || o.bandWalk)
    NotAvailable(("scanning rtables of datatype " + o.datatypeName + " or of this layout").c_str());
  reader.node = NewHFloat(0.0);
  std::vector<double> elements;
  if (growing) {
    // The first line fixes the number of columns of a Matrix.
    int64_t columns = -1, rows = 0, inRow = 0;
    for (bool first = true;; first = false) {
      for (;;) {
        int c = reader.Peek();
        if (c == '\n' || c == '\r') {
          if (inRow > 0 && tableCode == 'm') {
            if (columns < 0) columns = inRow;
            rows++;
            inRow = 0;
          }
          reader.Take();
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
          reader.Take();
        } else {
          break;
        }
      }
      if (reader.Peek() == kEnd) break;
      DAG value = ScanWithFormat(input, spec.c_str(), nullptr, 0, 0, lookahead, 1, "", data, reader.node);
      if (value == ScanNoValue()) break;
      elements.push_back(DoubleOf(value, &o));
      inRow++;
      (void)first;
    }
    if (tableCode == 'm') {
      if (inRow > 0) {
        if (columns < 0) columns = inRow;
        rows++;
      }
      if (columns < 0) columns = 0;
      // Short rows take the fill; long rows are cut to the width.
      std::vector<double> matrix((size_t)(rows * columns), MissingValue(&o));
      int64_t at = 0;
      (void)at;
      for (size_t i = 0; i < elements.size() && i < matrix.size(); i++) matrix[i] = elements[i];
      DAG dims = new3(DagTypeBits(EXPSEQ), new3(DagTypeBits(RANGE), ImmediateInt(1), Newint(rows)),
                      new3(DagTypeBits(RANGE), ImmediateInt(1), Newint(columns)));
      return NewFloatRtable(dims, matrix, true, tableCode, o.readOnly);
    }
    DAG dims = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(RANGE), ImmediateInt(1), Newint((int64_t)elements.size())));
    return NewFloatRtable(dims, elements, true, tableCode, o.readOnly);
  }
  // Reading by layout over the whole index space; a position outside the
  // layout keeps the fill.
  DAG r = NewFloatRtable(dimensions, std::vector<double>((size_t)total, MissingValue(&o)), o.cOrder, tableCode,
                         false);
  std::vector<int64_t> index;
  bool first = true;
  if (FirstIndex(r, &index)) {
    do {
      if (!InsideLayout(&o, index.data(), d)) continue;
      DAG value = ReadEntry(&reader, first);
      first = false;
      double x = value == nullptr || value == ScanNoValue() ? MissingValue(&o) : DoubleOf(value, &o);
      RtableDoubles(r)[RectPosition(r, index.data())] = x;
    } while (NextIndex(r, &index, o.transposed));
  }
  if (o.readOnly) SetRtableFlagBits(r, RtableFlagBits(r) | kRtableReadOnlyBit);
  return r;
}
