// The rtable formats of the printf and scanf engines: printf writes an rtable
// element by element through the element's own conversion, laid out in rows,
// along the diagonals of a band, as index-value lines or as index vectors;
// scanf reads an rtable whose dimensions, datatype, storage, order and layout
// the format describes, one element at a time through the scanf engine in its
// single-value mode, or grows one of unspecified size as values arrive.
//
// Rectangular float[8] and complex[8] data, the most common case, is read and
// written on its doubles directly; every other datatype, storage and
// indexing function goes through the rtable's element accessors.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/rtable.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_record.h"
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
constexpr char kMsgBandWidths[] = "integer widths expected in `b%1` scanning option";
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
constexpr char kMsgEndWhileReadingRtable[] = "end of input encountered while reading rtable";
constexpr char kMsgCannotCreate[] = "could not create rtable in scanf";
constexpr char kMsgIndexVectors[] = "insufficient memory to allocate temporary index vectors";
constexpr char kMsgLongRow[] = "row %1 has more entries than the first row while reading %2";
constexpr char kMsgCannotStore[] = "unable to store %1 when datatype=%2";
constexpr int kMaxDimensions = 62;
constexpr size_t kMaxDelimiters = 64;
constexpr int kEnd = -1, kNone = -2;

DAG Text1(int c) {
  char text[2] = {(char)c, '\0'};
  return strinstall(text);
}

[[noreturn]] void NotAvailable(const char *what) { KernelException(kMsgNotAvailableYet, strinstall(what)); }

int64_t Extent(DAG r, int k) { return RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1; }

// The storage position of an index tuple of a rectangular rtable.
int64_t RectPosition(DAG r, const int64_t *index) {
  int d = RtableNumDims(r);
  int64_t position = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= d; k++) position = position * Extent(r, k) + (index[k - 1] - RtableLowerBound(r, k));
  } else {
    for (int k = d; k >= 1; k--) position = position * Extent(r, k) + (index[k - 1] - RtableLowerBound(r, k));
  }
  return position;
}

bool IsHardwareRect(DAG r) { return IsPlainFloatRtable(r); }

DAG IndexSequence(const int64_t *index, int d) {
  DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 0; k < d; k++) DagOp(seq, (Word)k + 1) = Newint(index[k]);
  return seq;
}

DAG FetchElement(DAG r, const int64_t *index) {
  if (!IsHardwareRect(r)) {
    RtableFetchSeqAccessor fetch = nullptr;
    SelectRtableFetchSeq(r, &fetch);
    if (IsNoAccessor(fetch)) NotAvailable("formatted output of rtables of this storage");
    DAG value = fetch(r, IndexSequence(index, RtableNumDims(r)));
    return value != nullptr ? value : GetRtableEmptyValue(r);
  }
  double *d = RtableDoubles(r);
  int64_t p = RectPosition(r, index);
  if (RtableDatatypeCodeOf(r) == RTABLE_COMPLEX)
    return Simplify(MakeComplex(NewHFloat(d[2 * p]), NewHFloat(d[2 * p + 1])), 1, CurrentThreadState());
  return NewHFloat(d[p]);
}

// Every index tuple of the rtable, the last index fastest (the first under
// transposed); false when the rtable holds no element.
bool FirstIndex(DAG r, std::vector<int64_t> *index) {
  int d = RtableNumDims(r);
  index->assign((size_t)d, 0);
  for (int k = 1; k <= d; k++) {
    if (Extent(r, k) <= 0) return false;
    (*index)[(size_t)k - 1] = RtableLowerBound(r, k);
  }
  return true;
}

bool NextIndex(DAG r, std::vector<int64_t> *index, bool transposed) {
  int d = RtableNumDims(r);
  for (int i = 0; i < d; i++) {
    int k = transposed ? i + 1 : d - i;
    int64_t &v = (*index)[(size_t)k - 1];
    if (v < RtableUpperBound(r, k)) {
      v++;
      return true;
    }
    v = RtableLowerBound(r, k);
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

int64_t CollectStoredPosition(void *context, DAG, DAG indices) {
  std::vector<int64_t> index;
  for (Word k = 1; k < DagLength(indices); k++) index.push_back(IntegerValue(DagOp(indices, k)));
  static_cast<std::vector<std::vector<int64_t>> *>(context)->push_back(index);
  return 1;
}

// The stored positions, the last index fastest (the first under transposed);
// of sparse storage every place it may hold, in index order.
void CollectStoredPositions(DAG r, bool transposed, std::vector<std::vector<int64_t>> *out) {
  RtableWalkOrder order = transposed ? kRtableColumnMajor : kRtableRowMajor;
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) ForEachSparseIndex(r, CollectStoredPosition, order, out);
  else ForEachStoredIndex(r, CollectStoredPosition, order, out);
}

void CollectPositions(DAG r, RtableFormatContext *c, int64_t p, int64_t q, std::vector<std::vector<int64_t>> *out) {
  if (c->band) {
    ForEachBandIndex(r, p, q, CollectBandPosition, c->t, c->plus, out);
    return;
  }
  CollectStoredPositions(r, c->t, out);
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
  if (RtableNumDims(rtable) != 2) KernelException(kMsgTwoDimensional, GetRtableSubtypeName(rtable, 0));
  int64_t r0 = RtableLowerBound(rtable, 1), r1 = RtableUpperBound(rtable, 1);
  int64_t c0 = RtableLowerBound(rtable, 2), c1 = RtableUpperBound(rtable, 2);
  // Diagonal d: column - row (row - column when transposed), walked along
  // increasing rows (columns). Diagonals that miss the rtable hold no
  // position: the walk keeps to those that meet it, whatever the widths.
  using Wide = __int128;
  Wide from = transposed ? (plus ? (Wide)p : -(Wide)q) : (plus ? (Wide)q : -(Wide)p);
  Wide to = transposed ? (plus ? -(Wide)q : (Wide)p) : (plus ? -(Wide)p : (Wide)q);
  Wide lo = transposed ? (Wide)r0 - c1 : (Wide)c0 - r1, hi = transposed ? (Wide)r1 - c0 : (Wide)c1 - r0;
  // The direction is the plus flag's: widths that leave no diagonal between
  // the two ends (a negative one) walk nothing, never the other way round.
  int step = plus ? -1 : 1;
  if (step > 0) {
    if (from < lo) from = lo;
    if (to > hi) to = hi;
    if (from > to) return;
  } else {
    if (from > hi) from = hi;
    if (to < lo) to = lo;
    if (from < to) return;
  }
  for (Wide d = from;; d += step) {
    // Along the diagonal: the rows (columns) whose partner index is in bounds.
    Wide a0 = transposed ? c0 : r0, a1 = transposed ? c1 : r1, b0 = transposed ? r0 : c0, b1 = transposed ? r1 : c1;
    Wide first = b0 - d > a0 ? b0 - d : a0, last = b1 - d < a1 ? b1 - d : a1;
    for (Wide i = first; i <= last; i++) {
      int64_t along = (int64_t)i, across = (int64_t)(i + d);
      if (callback(context, rtable, transposed ? across : along, transposed ? along : across) == 0) return;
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
  int d = RtableNumDims(rtable);
  // The band widths are the last two words of the record.
  int64_t p = c.band ? RtableTrailingWord(rtable, 2) : 0;
  int64_t q = c.band ? RtableTrailingWord(rtable, 1) : 0;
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
  std::vector<std::vector<int64_t>> stored;
  size_t next = 0;
  if (c.x) {
    CollectStoredPositions(rtable, c.t, &stored);
    if (stored.empty()) return;
    index = stored[next++];
  } else if (!FirstIndex(rtable, &index)) {
    return;
  }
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
  } while (c.x ? next < stored.size() && (index = stored[next++], true) : NextIndex(rtable, &index, c.t));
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
  Word datatype = RTABLE_DAG;
  bool datatypeGiven = false;
  std::string datatypeName = "anything";
  DAG missing = nullptr, overflow = nullptr;
  bool missingAllowed = false, overflowGiven = false;
  ScanLayout layout = kLayoutPlain;
  int64_t bandLower = 0, bandUpper = 0, count = 0, listWidth = 0;
  std::string delimiters;
  bool storageGiven = false, indexingGiven = false;
  DAG storage = nullptr, indexing = nullptr;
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

// A width of the `b` option: an integer of one machine word.
int64_t BandWidth(const std::string &text, const std::string &shown) {
  DAG value = text.find_first_not_of(" \t") == std::string::npos ? nullptr : ParseGroupValue(text);
  int fits = 0;
  int64_t width = value != nullptr && IsInteger(value) ? IntegerWordValue(value, &fits) : 0;
  if (!fits) KernelException(kMsgBandWidths, strinstall(shown.c_str()));
  return width;
}

int64_t ReadCount(const char **p, const char *option) {
  const char *s = *p + 1;
  int64_t n = 0;
  while (*s >= '0' && *s <= '9') {
    if (n > (INT64_MAX - (*s - '0')) / 10) KernelException(kMsgFormatCountOverflow);
    n = n * 10 + (*s++ - '0');
  }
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
        o->datatype = RTABLE_DAG;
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
        o->datatype = *p == '8' ? RTABLE_FLOAT64 : 104;
        o->datatypeName = *p == '8' ? "float[8]" : "float[4]";
        p++;
        break;
      case 'c':
        if (*p != '8') KernelException(kMsgComplexSize, Text1((unsigned char)*p));
        o->datatypeGiven = true;
        o->datatype = RTABLE_COMPLEX;
        o->datatypeName = "complex[8]";
        p++;
        break;
      case 'y': case 's': case 'x': {
        if (*p != '(')
          KernelException(letter == 'y' ? kMsgDatatypeGroup : letter == 's' ? kMsgStorageGroup : kMsgIndexingGroup);
        char option[2] = {letter, '\0'};
        std::string text = ReadGroup(&p, option);
        if (text.find_first_not_of(" \t") == std::string::npos)
          KernelException(letter == 'y' ? kMsgDatatypeGroup : letter == 's' ? kMsgStorageGroup : kMsgIndexingGroup);
        DAG value = ParseGroupValue(text);
        if (letter == 'y') {
          o->datatypeGiven = true;
          o->datatypeName = text;
          o->datatype = text == "float[8]" ? RTABLE_FLOAT64 : text == "complex[8]" ? RTABLE_COMPLEX
                                                                                        : 200;
        } else if (letter == 's') {
          o->storageGiven = !(IsType(value, NAME) && strcmp(DagText(value), "rectangular") == 0);
          o->storage = value;
        } else {
          o->indexingGiven = true;
          o->indexing = value;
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
        // Both widths are needed: one alone is no band.
        if (*s == ')') KernelException(kMsgBandWidths, strinstall(shown.c_str()));
        if (*s == ',') s++;
        while (*s != '\0' && *s != ')') second += *s++;
        if (*s != ')') KernelException(kMsgBandClose, strinstall(shown.c_str()));
        p = s + 1;
        o->bandLower = BandWidth(first, shown);
        o->bandUpper = BandWidth(second, shown);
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

// The element letter of an element format ("%" width modifiers letter); the
// modifiers seen on the way.
int ElementLetter(const std::string &spec, bool *complexModifier, bool *sized) {
  *complexModifier = false;
  *sized = false;
  for (size_t i = 1; i < spec.size(); i++) {
    char c = spec[i];
    if (c >= '0' && c <= '9') continue;
    if (c == 'l') {
      *sized = true;
      continue;
    }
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

bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }
bool IsWhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The reading of one rtable: the engine's lookahead slot and the input.
struct RtableReader {
  std::string spec;
  bool csv;       // v or V elements: fields of comma-separated data
  bool comments;  // v: lines starting with "!" or "#" are skipped
  ScanInputFn input;
  void *data;
  int32_t *slot;
  const ScanRtableOptions *options;
  DAG subtypeName;
  DAG node;
  int hardware = 1;  // numbers read as hardware values

  int Peek() {
    if (*slot == kNone) {
      int c = input(data);
      *slot = c < 0 ? kEnd : c;
    }
    return *slot;
  }
  void Take() { *slot = kNone; }
  bool IsDelimiter(int c) const { return c > 0 && options->delimiters.find((char)c) != std::string::npos; }
  // Skips white space; true when a line ended on the way.
  bool SkipWhite() {
    bool line = false;
    while (IsWhite(Peek())) {
      line = line || IsLineEnd(Peek());
      Take();
    }
    return line;
  }
};

// Moves to the next entry past what separates it from the previous one;
// *rowEnded when a line ended on the way. False for an empty entry: a
// delimiter right after the previous one, or nothing between two commas.
bool MoveToEntry(RtableReader *r, bool first, bool *rowEnded) {
  *rowEnded = false;
  if (r->csv) {
    if (!first && r->Peek() == ',') {
      r->Take();
      int c = r->Peek();
      return c != ',' && !IsLineEnd(c) && c != kEnd;
    }
    // Several line ends count as one; for v, comment lines are skipped.
    while (IsLineEnd(r->Peek()) || (r->comments && (r->Peek() == '!' || r->Peek() == '#'))) {
      if (!IsLineEnd(r->Peek()))
        while (r->Peek() != kEnd && !IsLineEnd(r->Peek())) r->Take();
      if (IsLineEnd(r->Peek())) *rowEnded = true;
      while (IsLineEnd(r->Peek())) r->Take();
    }
    return true;
  }
  *rowEnded = r->SkipWhite();
  if (r->options->delimiters.empty()) return true;
  if (!first && r->IsDelimiter(r->Peek())) {
    r->Take();
    if (r->SkipWhite()) *rowEnded = true;
  }
  return !r->IsDelimiter(r->Peek());
}

// One entry read by the element's conversion in single-value mode: null for
// an empty entry, ScanNoValue() for one missing at the end of the input (or,
// growing, for the end of what fits), the value otherwise.
DAG ReadEntry(RtableReader *r, bool first, bool *rowEnded, bool growing) {
  if (!MoveToEntry(r, first, rowEnded)) return nullptr;
  const char *stops = r->options->delimiters.c_str();
  DAG value = ScanWithFormat(r->input, r->spec.c_str(), nullptr, 0, 0, r->slot, r->hardware, stops, r->data, r->node);
  if (value == ScanNoValue()) {
    if (growing) return value;
    if (r->Peek() == kEnd) {
      if (r->options->missingAllowed) return ScanNoValue();
      KernelException(kMsgEndWhileReading, r->subtypeName);
    }
    KernelException(kMsgInvalidWhileReading, Text1(r->Peek()), r->subtypeName);
  }
  if (value == r->node) return NewHFloat(HFloatValue(r->node));
  if (r->csv && IsType(value, STRING) && DagText(value)[0] == '\0') return nullptr;
  return Simplify(value, 1, CurrentThreadState());
}

// An index of the element and Vector layouts: one integer, with the
// delimiters of the entries.
int64_t ReadIndexInteger(RtableReader *r, bool first) {
  bool rowEnded;
  MoveToEntry(r, first, &rowEnded);
  if (r->Peek() == kEnd) KernelException(kMsgEndWhileReadingRtable);
  DAG value = ScanWithFormat(r->input, "%d", nullptr, 0, 0, r->slot, 1, r->options->delimiters.c_str(), r->data,
                             nullptr);
  if (value == ScanNoValue()) {
    if (r->Peek() == kEnd) KernelException(kMsgEndWhileReadingRtable);
    KernelException(kMsgInvalidWhileReading, Text1(r->Peek()), r->subtypeName);
  }
  return IntegerValue(value);
}

bool IsStorableReal(DAG x) {
  if (IsImmediate(x)) return true;
  if (x == InfinityName() || x == UndefinedName()) return true;
  switch (DagType(x)) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: return true;
    case SUM: return IsNegativeInfinitySum(x);
    default: return false;
  }
}

bool IsStorableComplex(DAG x) {
  if (IsStorableReal(x)) return true;
  if (!IsType(x, COMPLEX)) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsStorableReal(DagOp(x, i))) return false;
  return true;
}

// The datatype of the rtable read as the store shows it in its refusal.
DAG DatatypeShown(const ScanRtableOptions *o) { return ParseGroupValue(o->datatypeName); }

// The parts of one element: an empty or missing entry takes the fill; a
// value the datatype cannot hold takes the `o` value when one was given,
// else is refused.
void EntryParts(DAG value, bool complex, const ScanRtableOptions *o, double fill, double *re, double *im) {
  *re = fill;
  *im = 0.0;
  if (value == nullptr || value == ScanNoValue()) return;
  bool storable = complex ? IsStorableComplex(value) : IsStorableReal(value);
  if (!storable && o->overflowGiven) {
    if (o->overflow == nullptr) return;
    value = o->overflow;
    storable = complex ? IsStorableComplex(value) : IsStorableReal(value);
  }
  if (!storable) KernelException(kMsgCannotStore, value, DatatypeShown(o));
  ComplexValue(value, re, im);
}

void StoreParts(DAG rtable, int64_t position, double re, double im) {
  double *d = RtableDoubles(rtable);
  if (RtableDatatypeCodeOf(rtable) == RTABLE_COMPLEX) {
    d[2 * position] = re;
    d[2 * position + 1] = im;
  } else {
    d[position] = re;
  }
}

void StoreEntry(DAG rtable, int64_t position, DAG value, const ScanRtableOptions *o, double fill) {
  double re, im;
  EntryParts(value, RtableDatatypeCodeOf(rtable) == RTABLE_COMPLEX, o, fill, &re, &im);
  StoreParts(rtable, position, re, im);
}

// The fill: the `m` value, else the empty value 0.
double FillValue(const ScanRtableOptions *o) {
  if (o->missing == nullptr) return 0.0;
  if (!IsStorableReal(o->missing)) KernelException(kMsgCannotStore, o->missing, DatatypeShown(o));
  return FloatValue(o->missing);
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

bool InsideBounds(DAG r, const int64_t *index) {
  for (int k = 1; k <= RtableNumDims(r); k++)
    if (index[k - 1] < RtableLowerBound(r, k) || index[k - 1] > RtableUpperBound(r, k)) return false;
  return true;
}

Word SubtypeOfCode(int code) {
  return code == 'm' ? RTABLE_MATRIX : code == 'c' ? 2 : code == 'r' ? 3 : RTABLE_ARRAY;
}

// A new rtable of the datatype with the bounds given and every element the
// fill.
struct NewRtableCall {
  DAG dimensions;
  Word datatype;
  bool cOrder;
  int code;
  double fill;
  int64_t total;
};

DAG BuildRtable(DAG callWord) {
  auto *c = reinterpret_cast<NewRtableCall *>(callWord);
  int d = (int)(DagLength(c->dimensions) - 1);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 0; k < d && k < kRtableMaxDims; k++) {
    DAG range = DagOp(c->dimensions, (Word)k + 1);
    bounds[2 * k] = IntegerValue(DagOp(range, 1));
    bounds[2 * k + 1] = IntegerValue(DagOp(range, 2));
  }
  DAG r = NewRectangularRtable((int)c->datatype, (int)SubtypeOfCode(c->code), c->cOrder, d, bounds);
  if (c->datatype == RTABLE_COMPLEX) SetRtableRingWord(r, kRtableDatatypeWord, (Word)ParseGroupValue("complex[8]"));
  auto *data = RtableDoubles(r);
  int64_t doubles = c->total * (c->datatype == RTABLE_COMPLEX ? 2 : 1);
  for (int64_t i = 0; i < doubles; i++) data[i] = (c->datatype == RTABLE_COMPLEX && i % 2 == 1) ? 0.0 : c->fill;
  return r;
}

DAG NewScanRtable(DAG dimensions, const ScanRtableOptions *o, int code, double fill, int64_t total) {
  // Far beyond what memory holds, the allocation is not even tried.
  constexpr int64_t kMostDoubles = int64_t(1) << 56;
  int64_t perElement = o->datatype == RTABLE_COMPLEX ? 2 : 1;
  if (total > kMostDoubles / perElement) KernelException(kMsgCannotCreate);
  NewRtableCall call{dimensions, o->datatype, o->cOrder, code, fill, total};
  int failed = 0;
  DAG r = CallTrappingErrors(BuildRtable, reinterpret_cast<DAG>(&call), &failed);
  if (failed) KernelException(kMsgCannotCreate);
  return r;
}

DAG RangeTo(int64_t n) { return new3(DagTypeBits(RANGE), ImmediateInt(1), Newint(n)); }

int ReadRtableListChar(void *data) {
  auto *r = static_cast<RtableReader *>(data);
  int c = r->input(r->data);
  return c < 0 ? kEnd : c;
}

// The band walk of the `b+` and `b-` layouts: one entry for each position.
struct BandRead {
  RtableReader *reader;
  DAG rtable;
  const ScanRtableOptions *options;
  double fill;
  bool first;
  bool general;
};

void StoreGeneralEntry(DAG r, const int64_t *index, DAG value, const ScanRtableOptions *o);

int ReadBandEntry(void *context, DAG rtable, int64_t row, int64_t column) {
  auto *b = static_cast<BandRead *>(context);
  bool rowEnded;
  DAG value = ReadEntry(b->reader, b->first, &rowEnded, false);
  b->first = false;
  int64_t index[2] = {row, column};
  if (b->general) StoreGeneralEntry(rtable, index, value, b->options);
  else StoreEntry(rtable, RectPosition(rtable, index), value, b->options, b->fill);
  return 1;
}

// The growing readers: a Vector takes one entry per value read; a Matrix
// takes a row per line, the first line fixing the number of columns (a
// shorter row is filled, a longer one refused).
DAG ReadGrowing(RtableReader *reader, const ScanRtableOptions *o, int code, double fill) {
  // The elements are kept as their parts (doubles), which the collector need
  // not see, until the rtable is made.
  bool complex = o->datatype == RTABLE_COMPLEX;
  std::vector<double> parts;
  std::vector<int64_t> rowStarts;
  int64_t columns = -1, count = 0;
  for (bool first = true;; first = false) {
    bool rowEnded = false;
    DAG value = ReadEntry(reader, first, &rowEnded, true);
    if (value == ScanNoValue()) break;
    if (code == 'm' && (rowEnded || first)) {
      if (!rowStarts.empty() && columns < 0) columns = count - rowStarts.back();
      rowStarts.push_back(count);
    }
    double re, im;
    EntryParts(value, complex, o, fill, &re, &im);
    parts.push_back(re);
    parts.push_back(im);
    count++;
    if (code == 'm' && columns >= 0 && count - rowStarts.back() > columns)
      KernelException(kMsgLongRow, Newint((int64_t)rowStarts.size()), reader->subtypeName);
  }
  if (code != 'm') {
    DAG dims = new2(DagTypeBits(EXPSEQ), RangeTo(count));
    DAG r = NewScanRtable(dims, o, code, fill, count);
    for (int64_t i = 0; i < count; i++) StoreParts(r, i, parts[(size_t)(2 * i)], parts[(size_t)(2 * i + 1)]);
    return r;
  }
  int64_t rows = (int64_t)rowStarts.size();
  if (columns < 0) columns = count;
  DAG dims = new3(DagTypeBits(EXPSEQ), RangeTo(rows), RangeTo(columns));
  ScanRtableOptions rowMajor = *o;
  rowMajor.cOrder = true;
  DAG r = NewScanRtable(dims, &rowMajor, code, fill, rows * columns);
  for (int64_t i = 0; i < rows; i++) {
    int64_t end = i + 1 < rows ? rowStarts[(size_t)i + 1] : count;
    for (int64_t j = rowStarts[(size_t)i]; j < end; j++)
      StoreParts(r, i * columns + (j - rowStarts[(size_t)i]), parts[(size_t)(2 * j)], parts[(size_t)(2 * j + 1)]);
  }
  return r;
}


// ---- Every other datatype, storage and indexing function: the rtable is
// made by CreateRtable from the format's settings and its elements stored
// through the rtable's own store accessor, which converts and refuses. ----

struct GeneralRtableCall {
  const ScanRtableOptions *options;
  DAG dimensions;
  int code;
  DAG fill;
};

DAG BuildGeneralRtable(DAG callWord) {
  auto *c = reinterpret_cast<GeneralRtableCall *>(callWord);
  const ScanRtableOptions *o = c->options;
  RtableSettings s;
  InitRtableSettings(&s);
  ParseRtableOptions(new3(DagTypeBits(EQUATION), naminstall("datatype"), DatatypeShown(o)), &s);
  if (o->indexing != nullptr) {
    s.indexFunctions = IsType(o->indexing, EXPSEQ) ? o->indexing : new2(DagTypeBits(EXPSEQ), o->indexing);
    s.storage = DefaultRtableStorageForShape(s.indexFunctions, &s.storageParam1, &s.storageParam2);
  }
  if (o->storage != nullptr) ParseRtableOptions(new3(DagTypeBits(EQUATION), naminstall("storage"), o->storage), &s);
  s.order = o->cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.subtype = (int32_t)SubtypeOfCode(c->code);
  int d = (int)(DagLength(c->dimensions) - 1);
  s.numDims = d;
  if (c->fill != nullptr) s.fill = c->fill;
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 0; k < d && k < kRtableMaxDims; k++) {
    DAG range = DagOp(c->dimensions, (Word)k + 1);
    bounds[2 * k] = IntegerValue(DagOp(range, 1));
    bounds[2 * k + 1] = IntegerValue(DagOp(range, 2));
  }
  return CreateRtable(&s, nullptr, bounds, 2);
}

DAG NewGeneralScanRtable(DAG dimensions, const ScanRtableOptions *o, int code, DAG fill) {
  GeneralRtableCall call{o, dimensions, code, fill};
  int failed = 0;
  DAG r = CallTrappingErrors(BuildGeneralRtable, reinterpret_cast<DAG>(&call), &failed);
  if (failed) KernelException(kMsgCannotCreate);
  RtableStoreSeqAccessor store = nullptr;
  SelectRtableStoreSeq(r, &store);
  if (IsNoAccessor(store)) NotAvailable("scanning rtables of this storage");
  // The fill is every place's value until an entry is read there; a fill the
  // datatype refuses is refused here, in the store's own words.
  if (fill != nullptr) FillRtableData(r, fill);
  return r;
}

struct GeneralStoreCall {
  DAG rtable, indices, value;
};

DAG StoreGeneralCall(DAG callWord) {
  auto *c = reinterpret_cast<GeneralStoreCall *>(callWord);
  StoreRtableSeq(c->rtable, c->indices, c->value);
  return c->value;
}

// An empty entry keeps the fill; a missing one takes the `m` value, stored
// (sparse storage keeps no fill in its unstored places); a value the rtable
// refuses takes the `o` value when one was given (none: the fill stays).
void StoreGeneralEntry(DAG r, const int64_t *index, DAG value, const ScanRtableOptions *o) {
  if (value == ScanNoValue()) value = o->missing;
  if (value == nullptr) return;
  DAG indices = IndexSequence(index, RtableNumDims(r));
  if (!o->overflowGiven) {
    StoreRtableSeq(r, indices, value);
    return;
  }
  GeneralStoreCall call{r, indices, value};
  int failed = 0;
  CallTrappingErrors(StoreGeneralCall, reinterpret_cast<DAG>(&call), &failed);
  if (failed && o->overflow != nullptr) StoreRtableSeq(r, indices, o->overflow);
}

// The reader's source with a count of the characters taken from it, so that
// a growing read can tell an entry that consumed nothing (a %c field before a
// NUL byte gives the empty string for ever) from one that moved on.
struct CountingSource {
  ScanInputFn input;
  void *data;
  int64_t reads;
};

int ReadCounted(void *data) {
  auto *source = static_cast<CountingSource *>(data);
  source->reads++;
  return source->input(source->data);
}

// Puts the reader's own source back however the read ends.
struct CountingScope {
  RtableReader *reader;
  CountingSource source;
  explicit CountingScope(RtableReader *r) : reader(r), source{r->input, r->data, 0} {
    r->input = ReadCounted;
    r->data = &source;
  }
  ~CountingScope() {
    reader->input = source.input;
    reader->data = source.data;
  }
  CountingScope(const CountingScope &) = delete;
  CountingScope &operator=(const CountingScope &) = delete;
};

// The growing readers for the general rtables: the values are kept in a
// sequence the collector sees until the rtable is made. An entry that takes
// no character ends the read, as the end of the input does.
DAG ReadGrowingGeneral(RtableReader *reader, const ScanRtableOptions *o, int code, DAG fill) {
  DAG values = newl2(65, DagTypeBits(EXPSEQ));
  std::vector<int64_t> rowStarts;
  int64_t columns = -1, count = 0;
  CountingScope counting(reader);
  for (bool first = true;; first = false) {
    bool rowEnded = false;
    int64_t readsBefore = counting.source.reads;
    int32_t slotBefore = *reader->slot;
    DAG value = ReadEntry(reader, first, &rowEnded, true);
    if (value == ScanNoValue()) break;
    if (counting.source.reads == readsBefore && *reader->slot == slotBefore) break;
    if (code == 'm' && (rowEnded || first)) {
      if (!rowStarts.empty() && columns < 0) columns = count - rowStarts.back();
      rowStarts.push_back(count);
    }
    if ((Word)count + 1 >= DagLength(values)) {
      Word n = DagLength(values) - 1;
      DAG larger = newl2(2 * n + 1, DagTypeBits(EXPSEQ));
      for (Word i = 1; i <= n; i++) DagOp(larger, i) = DagOp(values, i);
      values = larger;
    }
    DagOp(values, (Word)count + 1) = value;
    count++;
    if (code == 'm' && columns >= 0 && count - rowStarts.back() > columns)
      KernelException(kMsgLongRow, Newint((int64_t)rowStarts.size()), reader->subtypeName);
  }
  if (code != 'm') {
    DAG r = NewGeneralScanRtable(new2(DagTypeBits(EXPSEQ), RangeTo(count)), o, code, fill);
    for (int64_t i = 0; i < count; i++) {
      int64_t index = i + 1;
      StoreGeneralEntry(r, &index, DagOp(values, (Word)i + 1), o);
    }
    return r;
  }
  int64_t rows = (int64_t)rowStarts.size();
  if (columns < 0) columns = count;
  DAG r = NewGeneralScanRtable(new3(DagTypeBits(EXPSEQ), RangeTo(rows), RangeTo(columns)), o, code, fill);
  for (int64_t i = 0; i < rows; i++) {
    int64_t end = i + 1 < rows ? rowStarts[(size_t)i + 1] : count;
    for (int64_t j = rowStarts[(size_t)i]; j < end; j++) {
      int64_t index[2] = {i + 1, j - rowStarts[(size_t)i] + 1};
      StoreGeneralEntry(r, index, DagOp(values, (Word)j + 1), o);
    }
  }
  return r;
}

}  // namespace

DAG ScanRtable(const char *elementSpec, const char *optionText, DAG dimensions, int tableCode, ScanInputFn input,
               void *data, int32_t *lookahead) {
  int d = (int)(DagLength(dimensions) - 1);
  if (d > kMaxDimensions) KernelException(kMsgTooManyDimensions);
  unsigned __int128 total = 1;
  for (int k = 1; k <= d; k++) {
    DAG range = DagOp(dimensions, (Word)k);
    if (!IsImmediate(DagOp(range, 1)) || !IsImmediate(DagOp(range, 2))) KernelException(kMsgDimensionsTooLarge);
    __int128 size = (__int128)ImmediateValue(DagOp(range, 2)) - ImmediateValue(DagOp(range, 1)) + 1;
    if (size < 0) KernelException(kMsgNegativeSize, ImmediateInt(k));
    if (size > (__int128)INT64_MAX) KernelException(kMsgDimensionsTooLarge);
    total *= (unsigned __int128)size;
    if (total > (unsigned __int128)INT64_MAX) KernelException(kMsgDimensionsTooLarge);
  }
  ScanRtableOptions o;
  ParseScanOptions(&o, optionText);
  std::string spec(elementSpec);
  bool complexModifier = false, sized = false;
  int letter = ElementLetter(spec, &complexModifier, &sized);
  if (!o.datatypeGiven) {
    if (complexModifier) o.datatype = RTABLE_COMPLEX, o.datatypeName = "complex[8]";
    else if (letter == 'd' || letter == 'o' || letter == 'x') o.datatype = 108, o.datatypeName = "integer[8]";
    else if (letter == 'e' || letter == 'f' || letter == 'g') o.datatype = RTABLE_FLOAT64, o.datatypeName = "float[8]";
  }
  int needed = tableCode == 'm' ? 2 : tableCode == 'a' ? d : 1;
  bool growing = d < needed && !o.indexingGiven && o.layout == kLayoutPlain &&
                 ((tableCode == 'm' && d <= 2) || ((tableCode == 'c' || tableCode == 'r') && d <= 1));
  if (d < needed && !growing && !o.hardwareList) KernelException(kMsgAllDimensions);
  // A Vector has one dimension and a Matrix two, whatever the format names.
  if (d > needed) KernelException(needed == 1 ? kMsgNotOneDimensional : kMsgNotTwoDimensional);
  if (o.layout == kLayoutBand && needed != 2) KernelException(kMsgBandTwoDimensional);
  DAG subtypeName = naminstall(tableCode == 'm' ? "Matrix" : tableCode == 'a' ? "Array" : "Vector");
  bool csv = letter == 'v' || letter == 'V';
  RtableReader reader{spec, csv, letter == 'v', input, data, lookahead, &o, subtypeName, nullptr};
  if (o.hardwareList) {
    int current = reader.Peek();
    int listLetter = letter == 'd' || letter == 'o' ? 'e' : letter;
    DAG value = ScanHfArray((char)listLetter, ReadRtableListChar, &current, ScanListRoom(o.listWidth),
                            &reader);
    *lookahead = current < 0 ? kEnd : current;
    if (value == NumericNames[kNameFAIL]) KernelException(kMsgEndWhileReading, subtypeName);
    if ((tableCode == 'c' || tableCode == 'r') && RtableNumDims(value) != 1) KernelException(kMsgNotOneDimensional);
    if (tableCode == 'm' && RtableNumDims(value) != 2) KernelException(kMsgNotTwoDimensional);
    Word subtype = SubtypeOfCode(tableCode);
    SetRtableFlagsWord(value, (RtableFlags(value) & ~(Word(3) << kRtableSubtypeShift)) | (subtype << kRtableSubtypeShift));
    return value;
  }
  bool general = (o.datatype != RTABLE_FLOAT64 && o.datatype != RTABLE_COMPLEX) || o.storageGiven || o.indexingGiven;
  bool numeric = o.datatypeName != "anything";
  // Numeric fields of comma-separated data become numbers.
  if (csv && !complexModifier && !sized && numeric) spec.insert(spec.size() - 1, "l");
  reader.spec = spec;
  reader.node = NewHFloat(0.0);
  // Numbers are read as hardware values only for the hardware datatypes.
  int32_t datatypeCode = 0;
  if (general) {
    ParseRtableDatatype(DatatypeShown(&o), &datatypeCode, 0);
    reader.hardware = datatypeCode >= 2 && datatypeCode != 7;
  }
  // Text read into datatype anything fills its unread places with "".
  DAG generalFill = o.missing;
  if (generalFill == nullptr && !o.datatypeGiven && (letter == ']' || letter == 'c' || letter == 's'))
    generalFill = strinstall("");
  double fill = general ? 0.0 : FillValue(&o);
  DAG r;
  auto store = [&](const int64_t *index, DAG value) {
    if (general) StoreGeneralEntry(r, index, value, &o);
    else StoreEntry(r, RectPosition(r, index), value, &o, fill);
  };
  if (growing) {
    r = general ? ReadGrowingGeneral(&reader, &o, tableCode, generalFill) : ReadGrowing(&reader, &o, tableCode, fill);
  } else {
    r = general ? NewGeneralScanRtable(dimensions, &o, tableCode, generalFill)
                : NewScanRtable(dimensions, &o, tableCode, fill, (int64_t)total);
    bool first = true, rowEnded;
    if (o.layout == kLayoutElement || o.layout == kLayoutVector) {
      // Indices, then values: each entry its indices and its value, or (Vector
      // layout) for each dimension every entry's index, then every value.
      std::vector<int64_t> index((size_t)d);
      if (o.layout == kLayoutElement) {
        for (int64_t i = 0; i < o.count; i++) {
          for (int k = 0; k < d; k++) {
            index[(size_t)k] = ReadIndexInteger(&reader, first);
            first = false;
          }
          DAG value = ReadEntry(&reader, first, &rowEnded, false);
          if (InsideBounds(r, index.data()) && InsideLayout(&o, index.data(), d)) store(index.data(), value);
        }
      } else {
        // The index vectors grow as the indices arrive, so that their size is
        // bounded by the input, not by the count the format names.
        std::vector<std::vector<int64_t>> indices((size_t)d);
        try {
          for (int k = 0; k < d; k++)
            for (int64_t i = 0; i < o.count; i++) {
              indices[(size_t)k].push_back(ReadIndexInteger(&reader, first));
              first = false;
            }
        } catch (const std::bad_alloc &) {
          KernelException(kMsgIndexVectors);
        }
        for (int64_t i = 0; i < o.count; i++) {
          DAG value = ReadEntry(&reader, first, &rowEnded, false);
          first = false;
          for (int k = 0; k < d; k++) index[(size_t)k] = indices[(size_t)k][(size_t)i];
          if (InsideBounds(r, index.data()) && InsideLayout(&o, index.data(), d)) store(index.data(), value);
        }
      }
    } else if (o.bandWalk) {
      BandRead band{&reader, r, &o, fill, true, general};
      ForEachBandIndex(r, o.bandLower, o.bandUpper, ReadBandEntry, o.transposed, o.bandPlus, &band);
    } else {
      // Over the whole index space; a position outside the layout keeps the fill.
      std::vector<int64_t> index;
      if (FirstIndex(r, &index)) {
        do {
          if (!InsideLayout(&o, index.data(), d)) continue;
          DAG value = ReadEntry(&reader, first, &rowEnded, false);
          first = false;
          store(index.data(), value);
        } while (NextIndex(r, &index, o.transposed));
      }
    }
  }
  if (o.readOnly) SetRtableFlagsWord(r, RtableFlags(r) | kRtableReadOnlyBit);
  return r;
}
