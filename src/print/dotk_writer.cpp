// The .k writer: PrintDotK turns one DAG into .k text, one record per node in
// pre-order, every node written once and referred back to afterwards by its
// record number, through a line-breaking OutputWriter that continues with nothing.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "simplify/simplify.h"
#include "print/print.h"
#include "print/dotk_writer_internal.h"
#include "rtable/rtable_record.h"
#include "store/foreign.h"

static const char kMsgUnexpectedDagType[] = "unexpected DAG type: %lld";
static const char kMsgWriterOutOfMemory[] = "out of memory";
static const char kMsgNestedTooDeeply[] = "records nested more than %lld deep cannot be written";
static const char kElidedIntegerText[] = "...Integer larger than 100*interface(elisiondigitsthreshold)...";

// A private numbering table starts small: most values sent over the link are short.
static constexpr uint64_t kPrivateTableSlots = 32;
// The flags-field marker of the rtable record, which older one-number forms never reach.
static constexpr uint64_t kRtableMarker = 448;

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

static void DotKWriterError(void *data, const char *message) {
  DotKWriter *w = static_cast<DotKWriter *>(data);
  w->onError(w->sinkData, message);
  KernelLongJump(kJumpError);
}

static void DotKWriterErrorProc(const char *message, void *data) {
  DotKWriter *w = static_cast<DotKWriter *>(data);
  w->errorProcPending = false;  // the error run drops the entry itself
  // The message reaches onError once the error is complete, with its
  // arguments filled in (an error procedure sees only the template).
  w->kernelErrorRaised = true;
  (void)message;
}

[[noreturn]] static void RaiseUnexpectedType(long long type, DotKWriter *w) {
  char text[64];
  snprintf(text, sizeof text, kMsgUnexpectedDagType, type);
  DotKWriterError(w, text);
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

static void WriteNothing(void *data) { (void)data; }

static void WriteDotKUnsigned(uint64_t v, DotKWriter *w) {
  if (v < 58) {
    PutChar(w, int(v) + 33);
    return;
  }
  for (; v >= 16; v >>= 4) PutChar(w, int(v & 15) + 91);
  PutChar(w, int(v) + 107);
}

void WriteDotKSigned(int64_t v, DotKWriter *w) {
  if (v < 0) {
    PutChar(w, '~');
    WriteDotKUnsigned(0 - (uint64_t)v, w);  // unsigned negation: the most negative value too
  } else {
    WriteDotKUnsigned((uint64_t)v, w);
  }
}

static void WriteDotKText(const char *text, DotKWriter *w) {
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
    unsigned c = *p;
    if (c >= 33 && c <= 122) {
      PutChar(w, int(c));
    } else if (c == ' ') {
      PutChar(w, '~');
    } else {
      PutChar(w, '|');
      WriteDotKUnsigned(c, w);
    }
  }
}

// A text with its length in front.
void WriteCountedText(const char *text, DotKWriter *w) {
  WriteDotKCount((int64_t)strlen(text), w);
  WriteDotKText(text, w);
}

// Digits given most significant first, written least significant first; a
// pair only when its upper digit is at most 7, so that a pair stays below 'z'.
static void WriteDigitPairs(const char *digits, int64_t n, DotKWriter *w) {
  for (int64_t i = n - 1; i >= 0;) {
    int a = digits[i] - '0';
    if (i >= 1 && digits[i - 1] - '0' <= 7) {
      PutChar(w, 43 + a + 10 * (digits[i - 1] - '0'));
      i -= 2;
    } else {
      PutChar(w, 33 + a);
      i--;
    }
  }
}

// The digit count and the digits of an integer's magnitude; immediates never
// touch GMP.
static void WriteDotKDigits(DAG x, DotKWriter *w) {
  if (IsImmediate(x)) {
    char small[24];
    int64_t v = ImmediateValue(x);
    uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    char *end = small + sizeof small, *p = end;
    do {
      *--p = char('0' + m % 10);
      m /= 10;
    } while (m != 0);
    WriteDotKCount(end - p, w);
    WriteDigitPairs(p, end - p, w);
    return;
  }
  int64_t n = IntegerDecimalLength(x);
  // The conversion's work space comes from GMP, as division's does.
  RefuseGmpWorkBeyondDataLimit(2.0 * double(IntegerNodeLimbs(x)));
  EnsureGmpScratchBuffer((int32_t)(n + 2));
  char *scratch = CurrentThreadState()->gmpState.scratch;
  GmpFunctionTable.get_str(scratch, 10, NodeMpz(x));
  const char *digits = scratch[0] == '-' ? scratch + 1 : scratch;
  // The count is what GMP gave: it and the digits can never disagree.
  int64_t length = (int64_t)strlen(digits);
  WriteDotKCount(length, w);
  WriteDigitPairs(digits, length, w);
}

static void WriteHexBits(uint64_t bits, int digits, DotKWriter *w) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; i--) PutChar(w, kHex[(bits >> (4 * i)) & 15]);
}

static void WriteDotKHexDoubles(const double *data, int64_t n, DotKWriter *w) {
  for (int64_t i = 0; i < n; i++) {
    uint64_t bits;
    memcpy(&bits, &data[i], sizeof bits);
    WriteHexBits(bits, 16, w);
  }
}

static void WriteDotKHexFloats(const float *data, int64_t n, DotKWriter *w) {
  for (int64_t i = 0; i < n; i++) {
    uint32_t bits;
    memcpy(&bits, &data[i], sizeof bits);
    WriteHexBits(bits, 8, w);
  }
}

static void WriteDotKRtableMarker(DotKWriter *w) { WriteDotKUnsigned(kRtableMarker, w); }

// ---------------------------------------------------------------------------
// Numbering
// ---------------------------------------------------------------------------

// The private numbering table: identity keys, open addressing with linear
// probing, key and number side by side so that a probe touches one line. Its
// keys need not be roots: they are nodes of the DAG being written, or nodes
// built on the way, which `keep` holds.
struct IdentitySlotPair {
  Word key;  // 0 marks a free slot (no DAG word is 0)
  int64_t number;
};
struct IdentityTable {
  IdentitySlotPair *slots;
  uint64_t mask;
  int shift;  // 64 - log2(capacity): the hash keeps the product's top bits
  uint64_t used;
};

// Node addresses differ mostly in their middle bits: mixed thoroughly, else
// nodes of one page fall into runs of neighbouring slots and probes grow long.
static inline uint64_t IdentitySlot(Word k, const IdentityTable *t) {
  uint64_t h = k;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return (h * 0x9E3779B97F4A7C15ull) >> t->shift;
}

static bool AllocateIdentitySlots(IdentityTable *t, uint64_t capacity) {
  IdentitySlotPair *slots = static_cast<IdentitySlotPair *>(calloc(capacity, sizeof(IdentitySlotPair)));
  if (slots == nullptr) return false;
  t->slots = slots;
  t->mask = capacity - 1;
  t->shift = 64 - __builtin_ctzll(capacity);
  t->used = 0;
  return true;
}

static IdentityTable *NewIdentityTable(uint64_t capacity) {
  IdentityTable *t = static_cast<IdentityTable *>(calloc(1, sizeof(IdentityTable)));
  if (t == nullptr) return nullptr;
  if (!AllocateIdentitySlots(t, capacity)) {
    free(t);
    return nullptr;
  }
  return t;
}

static void DisposeIdentityTable(IdentityTable *t) {
  if (t == nullptr) return;
  free(t->slots);
  free(t);
}

// The key's slot, or the free slot where it belongs.
static inline IdentitySlotPair *IdentityProbe(const IdentityTable *t, Word k) {
  for (uint64_t i = IdentitySlot(k, t);; i = (i + 1) & t->mask) {
    IdentitySlotPair *p = &t->slots[i];
    if (p->key == k || p->key == 0) return p;
  }
}

// False when the larger array cannot be had.
static bool IdentityGrow(IdentityTable *t) {
  IdentitySlotPair *old = t->slots;
  uint64_t oldCapacity = t->mask + 1;
  if (!AllocateIdentitySlots(t, oldCapacity * 2)) return false;
  for (uint64_t i = 0; i < oldCapacity; i++) {
    if (old[i].key == 0) continue;
    *IdentityProbe(t, old[i].key) = old[i];
    t->used++;
  }
  free(old);
  return true;
}

// Backward-shift deletion keeps every probe chain unbroken without tombstones.
static void IdentityDelete(IdentityTable *t, Word k) {
  IdentitySlotPair *p = IdentityProbe(t, k);
  if (p->key == 0) return;
  uint64_t i = (uint64_t)(p - t->slots);
  for (uint64_t j = (i + 1) & t->mask; t->slots[j].key != 0; j = (j + 1) & t->mask) {
    uint64_t home = IdentitySlot(t->slots[j].key, t);
    // j may fill the hole at i unless its home lies cyclically in (i, j].
    bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!between) {
      t->slots[i] = t->slots[j];
      i = j;
    }
  }
  t->slots[i].key = 0;
  t->used--;
}

// b's number, or 0 after numbering it with `count` + 1 (which the caller takes).
static int64_t FindOrNumber(DAG b, bool lookUp, DotKWriter *w) {
  int64_t next = w->count + 1;
  if (w->privateTable == nullptr) {
    if (lookUp) {
      Word *pair = TableSearch(w->table, (Word)b);
      if (Found(pair)) return (int64_t)(pair[1] >> 1);
    }
    TableInsert(w->table, (Word)b, (Word)next * 2 + 1);
    return 0;
  }
  IdentityTable *t = w->privateTable;
  IdentitySlotPair *p = IdentityProbe(t, (Word)b);
  if (p->key != 0) {
    if (lookUp) return p->number;
    p->number = next;  // the outermost record, written in full, takes a new number
    return 0;
  }
  if (2 * (t->used + 1) > t->mask + 1) {
    if (!IdentityGrow(t)) DotKWriterError(w, kMsgWriterOutOfMemory);
    p = IdentityProbe(t, (Word)b);
  }
  p->key = (Word)b;
  p->number = next;
  t->used++;
  return 0;
}

static void RemoveNumber(DAG b, DotKWriter *w) {
  if (w->privateTable != nullptr)
    IdentityDelete(w->privateTable, (Word)b);
  else
    TableDelete(w->table, (Word)b);
}

// A node made while writing gets a number like any other: held here, its
// address cannot be reused by a later one while the numbers stand.
DAG KeepNode(DAG x, DotKWriter *w) {
  if (IsNode(x)) w->keep = Append2(w->keep, x);
  return x;
}

// Refers back to b when it has a number already (never at the outermost
// record); else numbers it and answers true: the caller writes the record.
bool EnterRecord(DAG b, DotKWriter *w) {
  int64_t number = FindOrNumber(b, w->depth >= 1, w);
  if (number != 0) {
    PutChar(w, 'F');
    WriteDotKCount(number, w);
    return false;
  }
  // Deeper than every reader is sure to read back: refused here rather than
  // written and refused at the load.
  if (w->depth >= kDotKDeepestNesting) {
    char text[96];
    snprintf(text, sizeof text, kMsgNestedTooDeeply, (long long)kDotKDeepestNesting);
    DotKWriterError(w, text);
  }
  w->depth++;
  w->count++;
  return true;
}

// Another expression written in b's place takes b's number. Written at b's own
// depth, so an outermost replacement is still written in full.
void WriteReplacement(DAG b, DAG replacement, DotKWriter *w) {
  KeepNode(replacement, w);
  RemoveNumber(b, w);
  w->count--;
  w->depth--;
  WriteDotK(replacement, w);
  w->depth++;
}

void GiveUpNumber(DAG b, DotKWriter *w) {
  RemoveNumber(b, w);
  w->count--;
}

// Each operand costs a look-up at a random place of the numbering table and
// a read of its header: asked for all at once, the misses overlap.
static void PrefetchOperands(DAG b, Word from, Word to, const DotKWriter *w) {
  const IdentityTable *t = w->privateTable;
  for (Word i = from; i <= to; i++) {
    DAG x = DagOp(b, i);
    if (!IsNode(x)) continue;
    __builtin_prefetch(x);
    if (t != nullptr) __builtin_prefetch(&t->slots[IdentitySlot((Word)x, t)]);
  }
}

static void WriteOperands(DAG b, Word from, Word to, DotKWriter *w) {
  PrefetchOperands(b, from, to, w);
  for (Word i = from; i <= to; i++) WriteDotK(DagOp(b, i), w);
}

// Character, the node length, then every operand.
static void WriteCountedRecord(int ch, DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  PutChar(w, ch);
  WriteDotKCount((int64_t)n, w);
  WriteOperands(b, 1, n - 1, w);
}

// ---------------------------------------------------------------------------
// Plain records
// ---------------------------------------------------------------------------

// Whether an integer has more digits than 100 x interface(elisiondigitsthreshold).
// GMP's size may be one digit too large, so a size just past the limit is counted exactly.
static bool IsElidedInteger(DAG b) {
  if (IsImmediate(b)) return false;
  int64_t limit = 100 * CurrentIFVars()->elisiondigitsthreshold;
  int64_t size = (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(b), 10);
  if (size <= limit) return false;
  return size > limit + 1 || IntegerDecimalLength(b) > limit;
}

static void WriteIntegerRecord(DAG b, DotKWriter *w) {
  if (w->elideIntegers && IsElidedInteger(b)) {
    WriteReplacement(b, naminstall(kElidedIntegerText), w);
    return;
  }
  // The signed zero word (a float's -0. mantissa) counts as negative.
  PutChar(w, TypeChar((Word)b == kNegativeZeroWord ? INTNEG : DagType(b)));
  WriteDotKDigits(b, w);
}

bool IsNameWithTextNode(DAG x, const char *text) {
  return IsType(x, NAME) && strcmp(DagText(x), text) == 0;
}

bool IsNamedAs(DAG x, const char *text) {
  if (!IsType(x, NAME)) return false;
  if (x == naminstall(text)) return true;
  return !IsSimplified(x) && strcmp(DagText(x), text) == 0;
}

static void WriteFunctionRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  if (n != 3 && (w->display || w->saveContext == nullptr) && DagOp(b, 1) == naminstall("Unit")) {
    DAG a = DagOp(b, 3);
    if (IsType(a, EXPSEQ) && DagLength(a) == 3 && IsType(DagOp(a, 1), FUNCTION) &&
        DagOp(DagOp(a, 1), 1) == naminstall("UnitStruct") && DagOp(a, 2) == naminstall("inert")) {
      PutChar(w, VariantChar(FUNCTION));
      WriteDotK(DagOp(b, 1), w);
      WriteDotK(DagOp(b, 2), w);
      WriteDotK(DagOp(a, 1), w);
      return;
    }
  }
  if (n == 3) {
    PutChar(w, TypeChar(FUNCTION));
    WriteOperands(b, 1, 2, w);
  } else {
    PutChar(w, VariantChar(FUNCTION));
    WriteOperands(b, 1, 3, w);
  }
}

// LIST and SET: the element sequence is inline, so it takes no number.
static void WriteCollectionRecord(DAG b, DagTypeId t, DotKWriter *w) {
  DAG elements = DagOp(b, 1);
  bool attributed = DagLength(b) >= 3;
  if (attributed && t == LIST && w->display && DagOp(b, 2) == naminstall("display_as_set")) {
    t = SET;
    attributed = false;
  }
  if (!attributed && t == LIST && (b[0] & HeaderBit(41)) && !w->display)
    PutChar(w, 'm');
  else
    PutChar(w, attributed ? VariantChar(t) : TypeChar(t));
  Word n = DagLength(elements);
  WriteDotKCount((int64_t)n, w);
  WriteOperands(elements, 1, n - 1, w);
  if (attributed) WriteDotK(DagOp(b, 2), w);
}

static void WriteSeriesRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  PutChar(w, TypeChar(SERIES));
  WriteDotKCount((int64_t)n, w);
  WriteDotK(DagOp(b, 1), w);
  for (Word i = 2; i + 1 < n; i += 2) {
    WriteDotK(DagOp(b, i), w);
    WriteBuilt(Newint((int64_t)b[i + 1]), w);
  }
}

static void WritePolyRecord(DAG b, DotKWriter *w) {
  if (w->display || (w->expandPolynomials && w->saveContext == nullptr)) {
    WriteReplacement(b, ExpandPoly(b, 0), w);
    return;
  }
  Word n = DagLength(b);
  PutChar(w, TypeChar(POLY));
  WriteDotKCount((int64_t)n, w);
  WriteDotK(DagOp(b, 1), w);
  for (Word i = 2; i + 1 < n; i += 2) {
    WriteDotKSigned((int64_t)b[i], w);
    WriteDotK(DagOp(b, i + 1), w);
  }
}

static void WriteZppolyRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  PutChar(w, TypeChar(ZPPOLY));
  WriteDotKCount((int64_t)n, w);
  WriteOperands(b, 1, 2, w);
  bool plain = ZppolyHasRawCoefficients(b);
  for (Word i = 3; i < n; i++) {
    if (plain)
      WriteDotKCount((int64_t)b[i], w);
    else
      WriteDotK(DagOp(b, i), w);
  }
}

// SDPOLY terms are k words: the coefficient and k - 1 machine exponents.
static void WriteSdpolyRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  DAG vars = DagOp(b, 1);
  Word k = IsType(vars, EXPSEQ) ? DagLength(vars) : 2;
  PutChar(w, TypeChar(SDPOLY));
  WriteDotKCount((int64_t)n, w);
  WriteOperands(b, 1, 3, w);
  for (Word i = 4; k >= 1 && i + k <= n; i += k) {
    WriteDotK(DagOp(b, i), w);
    for (Word j = 1; j < k; j++) WriteBuilt(Newint((int64_t)b[i + j]), w);
  }
}

static void WriteReferenceRecord(DAG b, DagTypeId t, DotKWriter *w) {
  int64_t i = ReferenceIndex(b);
  if (t == LOCAL) {
    PutChar(w, TypeChar(LOCAL));
    WriteDotKCount(i + 2, w);
  } else if (t == PARAM) {
    static const char kSpecialParams[] = "lnopqrs";  // indexes -3 .. -9
    if (i <= -3 && i >= -9) {
      PutChar(w, kSpecialParams[-3 - i]);
    } else {
      PutChar(w, TypeChar(PARAM));
      WriteDotKCount(i + 2, w);
    }
  } else {
    PutChar(w, TypeChar(LEXICAL));
    WriteDotKCount(i >= 0 ? 2 * i : 1 - 2 * i, w);
  }
}

static void WriteHashTableRecord(DAG table, DotKWriter *w) {
  PutChar(w, 'E');
  WriteDotKUnsigned(DagLength(table), w);
  WriteDotKSigned(TableCount(table), w);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) {
    WriteDotK((DAG)p[0], w);
    WriteDotK((DAG)p[1], w);
  }
}

// The key and value of each key = value equation of a sequence.
static void WriteEntryPairs(DAG entries, DotKWriter *w) {
  Word n = IsType(entries, EXPSEQ) ? DagLength(entries) - 1 : 0;
  WriteDotKSigned((int64_t)n, w);
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(entries, i);
    WriteDotK(DagOp(e, 1), w);
    WriteDotK(DagOp(e, 2), w);
  }
}

// A Cache table: `k`, its rows, then its temporary and its permanent pairs. For
// a display, a classic table whose keys say which kind each pair is, written
// under the Cache's number.
static void WriteCacheRecord(DAG table, DotKWriter *w) {
  // The entries are held for the write: a collection that clears the caches
  // must not free pairs that have numbers.
  DAG temporary, permanent;
  ReadCacheEntries(table, &temporary, &permanent);
  KeepNode(temporary, w);
  KeepNode(permanent, w);
  if (!w->display) {
    PutChar(w, 'k');
    WriteDotKSigned(CacheRowCount(table), w);
    WriteEntryPairs(temporary, w);
    WriteEntryPairs(permanent, w);
    return;
  }
  DAG shown = KeepNode(newhashtab((Word)CacheRowCount(table)), w);
  struct Part {
    DAG entries;
    const char *kind;
  } parts[] = {{temporary, "temporary"}, {permanent, "permanent"}};
  for (const Part &part : parts) {
    DAG kind = naminstall(part.kind);
    for (Word i = DagLength(part.entries) - 1; i >= 1; i--) {
      DAG e = DagOp(part.entries, i);
      DAG key = new3(DagTypeBits(DCOLON), kind, new2(DagTypeBits(EXPSEQ), DagOp(e, 1)));
      TableInsert(shown, (Word)key, (Word)DagOp(e, 2));
    }
  }
  WriteHashTableRecord(shown, w);
}

static void WriteTableRecord(DAG b, DotKWriter *w) {
  PutChar(w, TypeChar(TABLE));
  WriteDotK(DagOp(b, 1), w);
  DAG second = DagOp(b, 2);
  if ((b[0] & HeaderBit(42)) && second == naminstall("false"))
    WriteBuilt(naminstall("eval"), w);  // nothing else may hold it while its number stands
  else
    WriteDotK(second, w);
  WriteDotK(DagOp(b, 3), w);
}

static void WriteForRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  if (n > 1 && DagOp(b, n - 1) == naminstall("false")) n--;
  PutChar(w, TypeChar(FOR));
  WriteDotKCount((int64_t)n, w);
  WriteOperands(b, 1, n - 1, w);
}

static void WriteLoopExitRecord(DAG b, DagTypeId t, DotKWriter *w) {
  if (DagLength(b) < 2) {
    PutChar(w, TypeChar(t));
    return;
  }
  if (w->display && IsJavaGui()) {
    DAG call = newFUNCTION(naminstall(t == BREAK ? "break" : "next"),
                           new2(DagTypeBits(EXPSEQ), DagOp(b, 1)));
    WriteReplacement(b, call, w);
    return;
  }
  PutChar(w, '}');
  PutChar(w, TypeChar(t));
  WriteDotK(DagOp(b, 1), w);
}

// The count elements of an rtable's data block by element type code.
static void WriteRtableElements(unsigned elementType, const Word *data, int64_t count, DotKWriter *w) {
  switch (elementType) {
    case 0:
      for (int64_t i = 0; i < count; i++) WriteDotK((DAG)data[i], w);
      break;
    case 1:
      for (int64_t i = 0; i < 2 * count; i++) WriteDotK((DAG)data[i], w);
      break;
    case 2:
      for (int64_t i = 0; i < count; i++) WriteDotKSigned(reinterpret_cast<const int8_t *>(data)[i], w);
      break;
    case 3:
      for (int64_t i = 0; i < count; i++) WriteDotKSigned(reinterpret_cast<const int16_t *>(data)[i], w);
      break;
    case 4:
      for (int64_t i = 0; i < count; i++) WriteDotKSigned(reinterpret_cast<const int32_t *>(data)[i], w);
      break;
    case 5:
      for (int64_t i = 0; i < count; i++) WriteDotKSigned(reinterpret_cast<const int64_t *>(data)[i], w);
      break;
    case 6: WriteDotKHexDoubles(reinterpret_cast<const double *>(data), count, w); break;
    case 7: WriteDotKHexDoubles(reinterpret_cast<const double *>(data), 2 * count, w); break;
    case 8: WriteDotKHexFloats(reinterpret_cast<const float *>(data), count, w); break;
    default: break;
  }
}

// Rtable words are raw machine words; the elements live in the data block of word 1.
static void WriteRtableRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  Word flags = b[5];
  int64_t d = (int64_t)(flags & 63);
  unsigned elementType = unsigned((flags >> 27) & 31);
  unsigned storage = unsigned((flags >> 21) & 15);
  PutChar(w, TypeChar(RTABLE));
  WriteDotKSigned(d < 4 ? (int64_t)n - 2 * (4 - d) : (int64_t)n, w);
  WriteDotK(DagOp(b, 2), w);
  DAG indexing = DagOp(b, 3);
  // The last element of the indexing sequence is the alias-ring link.
  WriteBuilt(!IsNode(indexing) || DagLength(indexing) <= 2
                ? EmptyExpseq
                : CopyDagWithoutWords(indexing, DagLength(indexing) - 1, 1),
            w);
  DAG attributes = DagOp(b, 4);
  WriteDotK(attributes, w);
  WriteDotKRtableMarker(w);
  WriteDotKUnsigned(elementType, w);
  WriteDotKUnsigned((flags >> 25) & 3, w);
  WriteDotKUnsigned(storage, w);
  WriteDotKUnsigned((flags >> 20) & 1, w);
  WriteDotKUnsigned((flags >> 19) & 1, w);
  WriteDotKUnsigned((flags >> 18) & 1, w);
  WriteDotKUnsigned((uint64_t)d, w);
  int64_t count = (int64_t)b[6];
  WriteDotKSigned(count, w);
  for (Word i = 7; i < n && i <= Word(2 * d + 6); i++) WriteDotKSigned((int64_t)b[i], w);
  for (Word i = d < 4 ? 15 : Word(2 * d + 7); i < n; i++) WriteDotKSigned((int64_t)b[i], w);

  bool dagElements = elementType == 0;
  int32_t savedDepth = w->nameValueDepth;
  if (dagElements && attributes == naminstall("_savesubnames")) w->nameValueDepth = w->depth + 1;
  if (RtableIsHashedSparse(b)) {
    WriteDotK(DagOp(b, 1), w);
  } else {
    // An rtable made for data its maker supplies has no block until then: it
    // is written as the cleared block it would read back as, a piece at a time.
    static const Word kCleared[64] = {};
    const Word *data = reinterpret_cast<const Word *>(b[1]);
    bool cleared = data == nullptr;
    // Both sparse codes hold NAG-sparse data here: index vectors first.
    if (RtableIsNagSparse(b)) {
      for (int64_t i = 0; i < d * count; i++) WriteDotKSigned(cleared ? 0 : (int64_t)data[i], w);
      if (!cleared) data += d * count;
    }
    if (!cleared) {
      WriteRtableElements(elementType, data, count, w);
    } else {
      const int64_t piece = elementType == 1 || elementType == 7 ? 32 : 64;
      for (int64_t done = 0; done < count; done += piece)
        WriteRtableElements(elementType, kCleared, count - done < piece ? count - done : piece, w);
    }
  }
  w->nameValueDepth = savedDepth;
}

// ---------------------------------------------------------------------------
// Procedures
// ---------------------------------------------------------------------------

static bool HasLineInformation(DAG lineInfo) {
  if (!IsType(lineInfo, EXPSEQ) || DagLength(lineInfo) < 2) return false;
  DAG first = DagOp(lineInfo, 1);
  if (!IsType(first, LIST)) return false;
  DAG elements = DagOp(first, 1);
  return IsType(elements, EXPSEQ) && DagLength(elements) >= 2 && IsType(DagOp(elements, 1), STRING);
}

static bool NeedsOrderRecord(DAG proc) {
  DAG order = DagOp(proc, 9);
  if (IsType(order, BINARY) && DagLength(order) > 2) return true;
  DAG params = DagOp(proc, 1);
  if (!IsType(params, EXPSEQ)) return false;
  Word count = DagLength(params) - 1;
  int64_t p = PositionalParameterCount(proc);
  if (p >= 1 && (Word)p <= count && DagOp(params, (Word)p) == naminstall(" $")) return true;
  for (Word i = 1; i <= count; i++)
    if (IsType(DagOp(params, i), ASSIGN) || IsType(DagOp(params, i), SET)) return true;
  return false;
}

// Word 9's entries as integers: the positional count alone, or the count and the
// evaluation-order permutation.
static DAG OrderSequence(DAG proc) {
  DAG order = DagOp(proc, 9);
  if (!IsType(order, BINARY) || DagLength(order) < 2)
    return new2(DagTypeBits(EXPSEQ), Newint(PositionalParameterCount(proc)));
  Word entries = DagLength(order) - 1;
  if (entries > 1) {
    DAG params = DagOp(proc, 1);
    Word p = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
    if (p + 1 < entries) entries = p + 1;
  }
  DAG seq = newl2(entries + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= entries; i++) DagOp(seq, i) = Newint((int64_t)order[i]);
  return seq;
}

static void WriteProcRecord(DAG b, DotKWriter *w) {
  Word n = DagLength(b);
  int form;
  if (!w->display && n > 10 && HasLineInformation(DagOp(b, 10)))
    form = 'w';
  else if (NeedsOrderRecord(b))
    form = 't';
  else
    form = 'f';
  PutChar(w, form);
  WriteDotKCount((int64_t)(form == 'w' ? n : form == 't' ? n - 1 : n - 2), w);
  WriteOperands(b, 1, 2, w);
  DAG options = DagOp(b, 3);
  WriteBuilt(ProcedureOptionsToSeq(options, 1), w);
  // The table the calls of this thread consult, which may be the thread's own
  // copy: held while its number stands.
  WriteDotK(KeepNode(GetRememberTable(b), w), w);
  DAG body = DagOp(b, 5);
  if (w->saveContext != nullptr &&
      ProcedureOptionKind(ProcedureOptionWord(options)) == kOptionKindCallExternal)
    body = KeepNode(newFUNCTION(naminstall("call_external"), EmptyExpseq), w);
  WriteDotK(body, w);
  WriteOperands(b, 6, 7, w);
  DAG lexicals = DagOp(b, 8);
  if (IsType(lexicals, EXPSEQ) && DagLength(lexicals) > 2 &&
      DagOp(lexicals, 1) == naminstall("_thismoduledefinition")) {
    lexicals = KeepNode(ShallowCopyDag(lexicals), w);
    DagOp(lexicals, 2) = EmptyExpseq;
  }
  WriteDotK(LexicalsAsWritten(lexicals, w), w);
  if (form != 'f') WriteBuilt(OrderSequence(b), w);
  if (form == 'w') WriteDotK(DagOp(b, 10), w);
  if (n >= 12) WriteDotK(DagOp(b, 11), w);
}

// ---------------------------------------------------------------------------
// The record dispatch
// ---------------------------------------------------------------------------

static void WriteRecord(DAG b, DotKWriter *w) {
  DagTypeId t = DagType(b);
  switch (t) {
    case INTNEG:
    case INTPOS: WriteIntegerRecord(b, w); break;
    case FLOAT:
      if (DagLength(b) == 4) {
        PutChar(w, TypeChar(FLOAT));
        WriteOperands(b, 1, 2, w);
      } else {
        PutChar(w, VariantChar(FLOAT));
        WriteOperands(b, 1, 2, w);
        WriteDotK(DagOp(b, 4), w);
      }
      break;
    case HFLOAT: {
      PutChar(w, TypeChar(HFLOAT));
      double v = HFloatValue(b);
      WriteDotKHexDoubles(&v, 1, w);
      break;
    }
    case STRING:
      PutChar(w, TypeChar(STRING));
      WriteCountedText(DagText(b), w);
      WriteDotK(DagOp(b, 2), w);
      break;
    case NAME: WriteNameRecord(b, w); break;
    case TABLEREF:
    case EQUATION:
      if (DagLength(b) >= 4) {
        PutChar(w, VariantChar(t));
        WriteOperands(b, 1, 3, w);
      } else {
        PutChar(w, TypeChar(t));
        WriteOperands(b, 1, 2, w);
      }
      break;
    case RATIONAL: case MEMBER: case DCOLON: case CATENATE: case POWER: case INEQUAT: case LESSEQ:
    case LESSTHAN: case AND: case OR: case XOR: case IMPLIES: case RANGE: case ASSIGN:
      PutChar(w, TypeChar(t));
      WriteOperands(b, 1, 2, w);
      break;
    case UNEVAL: case NOT: case READ: case SAVE: case ERROR: case RETURN:
      PutChar(w, TypeChar(t));
      WriteDotK(DagLength(b) >= 2 ? DagOp(b, 1) : nullptr, w);
      break;
    case COMPLEX: case PROD: case SUM: case EXPSEQ: case IF: case STATSEQ: case TRY: case USE: case DEBUG:
      WriteCountedRecord(TypeChar(t), b, w);
      break;
    case SERIES: WriteSeriesRecord(b, w); break;
    case POLY: WritePolyRecord(b, w); break;
    case ZPPOLY: WriteZppolyRecord(b, w); break;
    case SDPOLY: WriteSdpolyRecord(b, w); break;
    case FUNCTION: WriteFunctionRecord(b, w); break;
    case LIST:
    case SET: WriteCollectionRecord(b, t, w); break;
    case LOCAL: case PARAM: case LEXICAL: WriteReferenceRecord(b, t, w); break;
    case PROC: WriteProcRecord(b, w); break;
    case TABLE: WriteTableRecord(b, w); break;
    case RTABLE: WriteRtableRecord(b, w); break;
    case MODDEF: WriteModdefBody(b, nullptr, w); break;
    case MODULE: WriteModuleRecord(b, w); break;
    case FOR: WriteForRecord(b, w); break;
    case STOP: PutChar(w, TypeChar(STOP)); break;
    case BREAK:
    case NEXT: WriteLoopExitRecord(b, t, w); break;
    case HASHTAB:
      if (TableKindOf(b) == kCacheTable)
        WriteCacheRecord(b, w);
      else
        WriteHashTableRecord(b, w);
      break;
    default: RaiseUnexpectedType((long long)t, w);
  }
}

void WriteBuilt(DAG x, DotKWriter *w) { WriteDotK(KeepNode(x, w), w); }

void WriteDotK(DAG b, DotKWriter *w) {
  _ThreadLocalData *state = CurrentThreadState();
  CheckStackDepth(state);
  SafePoint(state);
  if (b == nullptr) {
    PutChar(w, 'G');
    return;
  }
  // A foreign object is written as its name: the reader makes no foreign objects.
  if (IsType(b, FOREIGN)) b = ForeignObjectName(b);
  if (w->depth >= 1 && w->display && IsType(b, MODDEF)) b = KeepNode(ShallowCopyDag(b), w);
  if (!EnterRecord(b, w)) return;
  WriteRecord(b, w);
  w->depth--;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

static void DefaultDotKError(void *data, const char *message) { WriterDefaultError(data, message); }

int64_t PrintDotK(DAG dag, DotKSinkFunction sink, DotKErrorFunction onError, int32_t width, uint32_t options,
                  void *saveContext, DAG table, int64_t startCount, void *sinkData) {
  DotKWriter w{};
  w.sink = sink != nullptr ? sink : WriterDefaultPutChar;
  w.onError = onError != nullptr ? onError : DefaultDotKError;
  w.sinkData = sinkData;
  w.noValues = options & kDotKNoValues;
  w.nameAlwaysAttributed = options & kDotKNameAlwaysAttributed;
  w.display = options & kDotKDisplay;
  w.elideIntegers = options & kDotKElideIntegers;
  w.keepLocalNames = options & kDotKKeepLocalNames;
  w.expandPolynomials = options & kDotKExpandPolynomials;
  w.nameValueDepth = 1;
  w.saveContext = saveContext;
  bool privateTable = table == nullptr;
  w.count = privateTable ? 0 : startCount;
  w.table = table;
  _ThreadLocalData *state = CurrentThreadState();
  int32_t kind = state->ErrorKind;
  state->ErrorKind = kErrorOrdinary;
  int jump = RunTrapped([&] {
    // The root is held too: numbered nodes must outlive their numbers even
    // when the caller's frame no longer shows the expression.
    w.keep = IsNode(dag) ? new2(DagTypeBits(EXPSEQ), dag) : new1(DagTypeBits(EXPSEQ));
    if (privateTable) {
      w.privateTable = NewIdentityTable(kPrivateTableSlots);
      if (w.privateTable == nullptr) DotKWriterError(&w, kMsgWriterOutOfMemory);
    }
    // The line writer lives in the record and hands characters straight to the
    // sink: one indirect call per character, and no allocation that could fail.
    w.lines = OutputWriter{0, width, 0, w.sink, w.onError, WriteNothing, w.sinkData, INT_MAX};
    w.writer = &w.lines;
    PushErrorProc(DotKWriterErrorProc, &w, state);
    w.errorProcPending = true;
    WriteDotK(dag, &w);
    w.errorProcPending = false;
    PopErrorProc(state);
  });
  // A writer error leaves by a plain jump, which runs no error procedure.
  if (w.errorProcPending) PopErrorProc(state);
  DisposeIdentityTable(w.privateTable);
  // An interrupt or an expired time limit ends the caller's computation too.
  if (jump == kJumpError && IsStoppingError(state)) RethrowLastError();
  state->ErrorKind = kind;
  if (jump == kJumpError && w.kernelErrorRaised) w.onError(w.sinkData, LastErrorMessage(state));
  // Errors have reached onError; a stop or a thread exit is not the
  // writer's to keep and goes on to its own trap.
  if (jump != 0 && jump != kJumpError) KernelLongJump(jump);
  return w.count;
}
