// Printer rtables: an rtable is written as the constructor call that rebuilds
// it when read back, Matrix(...), Vector(...), Vector[row](...) or Array(...),
// with its bounds, its elements as nested lists (or as a set of index = value
// entries) and its options that differ from the defaults.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "print/printer_internal.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// The integer zero also in its signed-zero word.
constexpr Word kNegativeZeroWord = 0x8000000000000001ull;

bool IsNumericZeroForPrint(DAG x) {
  if (x == nullptr) return true;
  if (IsImmediate(x)) return x == ImmediateInt(0) || (Word)x == kNegativeZeroWord;
  switch (DagType(x)) {
    case FLOAT: return DagOp(x, 1) == ImmediateInt(0) || (Word)DagOp(x, 1) == kNegativeZeroWord;
    case HFLOAT: return HFloatValue(x) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsNumericZeroForPrint(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}

// Dense data of datatype code 0 holding a list: the nested-list form could not
// tell that element from a level of the nesting.
bool HasListElement(DAG r) {
  if (RtableDatatypeCodeOf(r) != RTABLE_DAG || RtableIsNagSparse(r) || RtableIsHashedSparse(r)) return false;
  const Word *slots = static_cast<const Word *>(RtableData(r));
  if (slots == nullptr) return false;
  for (int64_t i = 0, n = RtableStorageSize(r); i < n; i++)
    if (IsType(reinterpret_cast<DAG>(slots[i]), LIST)) return true;
  return false;
}

DAG NewIndexSequence(int d) { return newl2((Word)d + 1, DagTypeBits(EXPSEQ)); }

// The index of an entry as it is written: for the printer the single index of
// a one-dimensional rtable, else the sequence of indices.
DAG EntryIndex(const int64_t *tuple, int d, bool forPrint) {
  if (d == 1 && forPrint) return NewInteger(tuple[0]);
  DAG seq = NewIndexSequence(d);
  for (int k = 0; k < d; k++) DagOp(seq, k + 1) = NewInteger(tuple[k]);
  return forPrint ? seq : Simplify(seq, 1, CurrentThreadState());
}

struct Entry {
  std::vector<int64_t> index;
  Word slot;  // operand of the values sequence
};

}  // namespace

// Stored entries of sparse data without indexing functions, and every index
// position of the rest (but those dense storage does not keep), in index order
// (first index most significant).
DAG ListRtableEntriesInIndexOrder(DAG r, bool forPrint) {
  int d = RtableNumDims(r);
  std::vector<Entry> entries;
  // The values are held by a node of their own: the collector sees nothing in
  // the vector.
  Word capacity = 16, used = 0;
  DAG values = newl2(capacity + 1, DagTypeBits(EXPSEQ));
  auto keep = [&](std::vector<int64_t> index, DAG value) {
    if (IsNumericZeroForPrint(value)) return;
    if (used == capacity) {
      DAG grown = newl2(2 * capacity + 1, DagTypeBits(EXPSEQ));
      memcpy(grown + 1, values + 1, used * sizeof(Word));
      values = grown;
      capacity *= 2;
    }
    DagOp(values, ++used) = value;
    entries.push_back(Entry{std::move(index), used});
  };
  if (!RtableHasIndexingFunctions(r) && RtableIsHashedSparse(r)) {
    DAG table = static_cast<DAG>(RtableData(r));
    TableIterator it;
    if (table != nullptr && StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG key = reinterpret_cast<DAG>(pair[0]);
        std::vector<int64_t> index((size_t)d);
        if (d == 1) {
          index[0] = RtableIndexValue(key);
        } else {
          for (int k = 0; k < d; k++) index[(size_t)k] = RtableIndexValue(DagOp(key, k + 1));
        }
        keep(std::move(index), reinterpret_cast<DAG>(pair[1]));
      }
    }
  } else if (!RtableHasIndexingFunctions(r) && RtableIsNagSparse(r)) {
    int64_t capacityOf = RtableStorageSize(r), inUse = RtableSparseInUse(r);
    const int64_t *vectors = static_cast<const int64_t *>(RtableData(r));
    if (vectors != nullptr) {
      const unsigned char *valueBytes = reinterpret_cast<const unsigned char *>(vectors + (int64_t)d * capacityOf);
      int code = RtableDatatypeCodeOf(r);
      int64_t size = GetRtableElementSize(code);
      for (int64_t e = 0; e < inUse; e++) {
        std::vector<int64_t> index((size_t)d);
        for (int k = 0; k < d; k++) index[(size_t)k] = vectors[k * capacityOf + e];
        keep(std::move(index), MakeDagFromDatum(valueBytes + e * size, code, r));
        // MakeDagFromDatum may collect: the block is read afresh.
        vectors = static_cast<const int64_t *>(RtableData(r));
        valueBytes = reinterpret_cast<const unsigned char *>(vectors + (int64_t)d * capacityOf);
      }
    }
  } else if (d > 0 && ComputeRtableExtent(r) > 0) {
    std::vector<int64_t> index((size_t)d);
    for (int k = 0; k < d; k++) index[(size_t)k] = RtableLowerBound(r, k + 1);
    RtableLocateSeq map = nullptr;
    if (!forPrint) SelectRtablePositionMap(r, &map);
    _ThreadLocalData *state = CurrentThreadState();
    for (;;) {
      // Every index position of a large rtable: an interrupt ends the walk.
      SafePoint(state);
      DAG seq = NewIndexSequence(d);
      for (int k = 0; k < d; k++) DagOp(seq, k + 1) = NewInteger(index[(size_t)k]);
      if (forPrint)
        keep(index, FetchRtableForPrint(r, seq));
      else if (map == nullptr || map(r, seq) >= 0)
        keep(index, FetchRtableSeq(r, seq));
      int k = d - 1;
      while (k >= 0 && index[(size_t)k] == RtableUpperBound(r, k + 1)) {
        index[(size_t)k] = RtableLowerBound(r, k + 1);
        k--;
      }
      if (k < 0) break;
      index[(size_t)k]++;
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.index < b.index; });
  DAG set = newl2((Word)entries.size() + 1, DagTypeBits(EXPSEQ));
  _ThreadLocalData *state = CurrentThreadState();
  for (size_t i = 0; i < entries.size(); i++) {
    SafePoint(state);
    DagOp(set, i + 1) =
        new3(DagTypeBits(EQUATION), EntryIndex(entries[i].index.data(), d, forPrint), DagOp(values, entries[i].slot));
  }
  return set;
}

namespace {

bool IsNameSpelled(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

// The options that differ from those a constructor assumes.
DAG RtableOptionsSequence(DAG r) {
  DAG all = DescribeRtableOptions(r, false);
  Word n = IsType(all, EXPSEQ) ? DagLength(all) : 2;
  DAG kept = newl2(n, DagTypeBits(EXPSEQ));
  Word used = 0;
  for (Word i = 1; i < n; i++) {
    DAG option = IsType(all, EXPSEQ) ? DagOp(all, i) : all;
    if (IsType(option, EQUATION)) {
      DAG name = DagOp(option, 1), value = DagOp(option, 2);
      if (IsNameSpelled(name, "datatype") && IsNameSpelled(value, "anything")) continue;
      if (IsNameSpelled(name, "storage") && IsNameSpelled(value, "rectangular")) continue;
      if (IsNameSpelled(name, "order") && IsNameSpelled(value, "Fortran_order")) continue;
    }
    DagOp(kept, ++used) = option;
  }
  SetDagLength(kept, used + 1);
  return kept;
}

void PrintRtableElement(DAG element, PrintContext *ctx) {
  if (element == EmptyExpseq) {
    WriterPutChar(ctx->writer, '\'');
    WriterPutChar(ctx->writer, '\'');
    return;
  }
  PrintDAGByType(element, kPrecOperand, ctx, 0);
}

void PrintSetForm(DAG r, PrintContext *ctx) {
  DAG entries = ListRtableEntriesInIndexOrder(r, true);
  WriterPutChar(ctx->writer, '{');
  PrintOperandSequence(entries, 1, ", ", ctx);
  WriterPutChar(ctx->writer, '}');
}

// Nested lists from dimension k on; the indices before k are set in *index.
void PrintNestedLists(DAG r, int k, DAG *index, PrintContext *ctx) {
  int d = RtableNumDims(r);
  WriterPutChar(ctx->writer, '[');
  for (int64_t i : RtableIndexRange(RtableLowerBound(r, k), RtableUpperBound(r, k))) {
    if (i > RtableLowerBound(r, k)) WriterPutChar(ctx->writer, ',');
    // An accessor that kept the sequence (it simplified it) must not see it
    // change afterwards.
    if ((*index)[0] & kSimplifiedBit) *index = ShallowCopyDag(*index), (*index)[0] &= ~kSimplifiedBit;
    DagOp(*index, k) = NewInteger(i);
    if (k == d)
      PrintRtableElement(FetchRtableForPrint(r, *index), ctx);
    else
      PrintNestedLists(r, k + 1, index, ctx);
    if (ctx->writer->columnLimit != INT32_MAX && ctx->writer->column > ctx->writer->columnLimit) break;
  }
  WriterPutChar(ctx->writer, ']');
}

}  // namespace

void PrintRtableNode(DAG r, int precedence, PrintContext *ctx, uint32_t callFlags) {
  int d = RtableNumDims(r);
  int storage = RtableStorageCodeOf(r);
  // Storage codes 13 to 15 select no accessor: nothing of the data is read.
  if (storage > kRtableMaxStorageCode) KernelException(kMsgUnprintable);
  bool setForm = RtableHasIndexingFunctions(r) || IsSparseStorageCode(storage) || HasListElement(r);
  switch (RtableSubtypeCodeOf(r)) {
    case RTABLE_MATRIX: PrintToken("Matrix", ctx, 0, kColourNone); break;
    case RTABLE_COLUMN: PrintToken("Vector", ctx, 0, kColourNone); break;
    case RTABLE_ROW: PrintToken("Vector[row]", ctx, 0, kColourNone); break;
    default: PrintToken("Array", ctx, 0, kColourNone); break;
  }
  WriterPutChar(ctx->writer, '(');
  if (RtableSubtypeCodeOf(r) != RTABLE_ARRAY) {
    for (int k = 1; k <= d; k++) {
      PrintRawInteger(RtableUpperBound(r, k), ctx);
      PrintCommaSeparator(ctx);
    }
  } else {
    DAG functions = RtableIndexingSeq(r);
    for (Word i = 1; i + 1 < DagLength(functions); i++) {
      PrintDAGByType(DagOp(functions, i), kPrecOperand, ctx, 0);
      WriterPutChar(ctx->writer, ',');
    }
    for (int k = 1; k <= d; k++) {
      PrintRawInteger(RtableLowerBound(r, k), ctx);
      PrintToken("..", ctx, 0, kColourNone);
      PrintRawInteger(RtableUpperBound(r, k), ctx);
      PrintCommaSeparator(ctx);
    }
  }
  if (d == 0) {
    PrintToken("fill", ctx, 0, kColourNone);
    WriterPutChar(ctx->writer, ' ');
    WriterPutChar(ctx->writer, '=');
    WriterPutChar(ctx->writer, ' ');
    PrintRtableElement(FetchRtableForPrint(r, EmptyExpseq), ctx);
  } else if (setForm) {
    PrintSetForm(r, ctx);
  } else {
    DAG index = NewIndexSequence(d);
    for (int k = 1; k <= d; k++) DagOp(index, k) = ImmediateInt(0);
    PrintNestedLists(r, 1, &index, ctx);
  }
  DAG options = RtableOptionsSequence(r);
  if (DagLength(options) > 1) {
    PrintCommaSeparator(ctx);
    PrintOperandSequence(options, 1, ", ", ctx);
  }
  WriterPutChar(ctx->writer, ')');
}
