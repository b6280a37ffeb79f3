// Selection by subscript: L[s] on expression sequences, lists and sets (by
// position, from the end, by ranges, by lists of positions and by several
// selectors in a row), the characters of strings and names, and the
// evaluation of subscript and argument sequences.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

bool IsContainer(DAG x) { return IsType(x, EXPSEQ) || IsType(x, LIST) || IsType(x, SET); }
DAG ElementsOf(DAG container) { return IsType(container, EXPSEQ) ? container : DagOp(container, 1); }
int64_t CountOf(DAG container) { return int64_t(DagLength(ElementsOf(container))) - 1; }

bool IsIntegerSelector(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
// Selectors that can never select, whatever is assigned later: numbers that
// are not integers, and strings. A symbolic selector may still become one.
bool CannotSelect(DAG x) {
  return IsType(x, RATIONAL) || IsType(x, FLOAT) || IsType(x, HFLOAT) || IsType(x, COMPLEX) || IsType(x, STRING);
}
// A left-out end of a range (L[2..], L[..3]).
bool IsLeftOut(DAG end) { return end == EmptyExpseq; }

// The elements first..last (1-based; none when last = first - 1) in a
// container of the kind of the given one; a bare sequence for a sequence.
DAG Slice(DAG container, int64_t first, int64_t last, _ThreadLocalData *state) {
  DAG elements = ElementsOf(container);
  int64_t n = CountOf(container), count = last - first + 1;
  DAG seq = EmptyExpseq;
  if (count > 0 && first == 1 && last == n) {
    seq = elements;
  } else if (count > 0) {
    seq = NewExpseq(Word(count));
    std::memcpy(&DagOp(seq, 1), &DagOp(elements, Word(first)), size_t(count) * sizeof(Word));
    seq = Simplify(seq, 1, state);
  }
  if (IsType(container, EXPSEQ)) return (IsType(seq, EXPSEQ) && DagLength(seq) == 2) ? DagOp(seq, 1) : seq;
  if (seq == elements) return container;
  return Simplify(new2(DagTypeBits(DagType(container)), seq), 1, state);
}

// A sequence of collected values in a container of the kind of the given one.
DAG Collected(DAG container, DAG seq, _ThreadLocalData *state) {
  seq = Simplify(seq, 1, state);
  if (IsType(container, EXPSEQ)) return seq;
  return Simplify(new2(DagTypeBits(DagType(container)), seq), 1, state);
}

// The ends of a range against n elements: left-out ends give 1 and n, a
// negative end counts from the end, and a written low end of 0 stands for
// n + 1 (so that L[0..-1] is empty). False when an end is symbolic.
bool RangeBounds(DAG range, int64_t n, bool zeroLowIsEnd, int64_t *low, int64_t *high) {
  DAG a = DagOp(range, 1), b = DagOp(range, 2);
  for (DAG end : {a, b}) {
    if (IsLeftOut(end) || IsIntegerSelector(end)) continue;
    if (CannotSelect(end)) KernelException(kMsgInvalidSubscript);
    return false;
  }
  int64_t lo = IsLeftOut(a) ? 1 : IntegerValue(a), hi = IsLeftOut(b) ? n : IntegerValue(b);
  if (lo == 0 && zeroLowIsEnd) lo = n + 1;
  else if (lo < 0) lo += n + 1;
  if (hi < 0) hi += n + 1;
  if (lo < 1 || lo - 1 > hi || hi > n) KernelException(kMsgInvalidSubscript);
  *low = lo;
  *high = hi;
  return true;
}

// Position p of n elements, a negative one counted from the end.
int64_t Position(DAG selector, int64_t n) {
  int64_t p = IntegerValue(selector);
  if (p < 0) p += n + 1;
  if (p < 1 || p > n) KernelException(kMsgInvalidSubscript);
  return p;
}

// L[[s1, s2, ...]]: the ranges are checked, all of them, before anything is
// collected, each with its own message.
DAG SelectByList(DAG container, DAG selectors, _ThreadLocalData *state) {
  DAG elements = ElementsOf(container), list = DagOp(selectors, 1);
  int64_t n = CountOf(container);
  Word k = DagLength(list) - 1;
  for (Word i = 1; i <= k; i++) {
    DAG r = DagOp(list, i);
    if (!IsType(r, RANGE)) continue;
    DAG a = DagOp(r, 1), b = DagOp(r, 2);
    if (!IsIntegerSelector(a) || !IsIntegerSelector(b)) KernelException(kMsgSubscriptRangeIntegers, r);
    int64_t lo = IntegerValue(a), hi = IntegerValue(b);
    if (lo < 0) lo += n + 1;
    if (hi < 0) hi += n + 1;
    if (lo < 0 || lo > n + 1 || hi < 0 || hi > n + 1) KernelException(kMsgSubscriptRangeOutOfRange, r);
    if (lo > hi + 1) KernelException(kMsgSubscriptRangeInverted, r);
    if (lo == 0 || (hi == 0 && lo != 1) || hi == n + 1 || (lo == n + 1 && hi != n))
      KernelException(kMsgSubscriptRangeOutOfRange, r);
  }
  DAG out = NewExpseq(0);
  for (Word i = 1; i <= k; i++) {
    DAG s = DagOp(list, i);
    if (IsType(s, RANGE)) {
      int64_t lo = IntegerValue(DagOp(s, 1)), hi = IntegerValue(DagOp(s, 2));
      if (lo < 0) lo += n + 1;
      if (hi < 0) hi += n + 1;
      for (int64_t j = lo; j <= hi; j++) out = Append2(out, DagOp(elements, Word(j)));
    } else if (IsIntegerSelector(s)) {
      out = Append2(out, DagOp(elements, Word(Position(s, n))));
    } else if (CannotSelect(s)) {
      KernelException(kMsgInvalidSubscript);
    } else {
      return nullptr;
    }
  }
  return Collected(container, out, state);
}

DAG Select(DAG container, DAG selector, _ThreadLocalData *state);

// L[s1, s2, ...] = L[s1][s2]...; a range before further selectors applies
// the rest to each element of the range.
DAG SelectInTurn(DAG container, DAG selectors, _ThreadLocalData *state) {
  Word k = DagLength(selectors) - 1;
  DAG current = container;
  for (Word i = 1; i <= k; i++) {
    DAG s = DagOp(selectors, i);
    if (IsType(s, RANGE) && i < k) {
      if (!IsContainer(current)) KernelException(kMsgInvalidSubscript);
      int64_t n = CountOf(current), lo, hi;
      if (!RangeBounds(s, n, false, &lo, &hi)) return nullptr;
      DAG rest = NewExpseq(k - i);
      std::memcpy(&DagOp(rest, 1), &DagOp(selectors, i + 1), size_t(k - i) * sizeof(Word));
      DAG elements = ElementsOf(current);
      DAG out = NewExpseq(0);
      for (int64_t j = lo; j <= hi; j++) {
        DAG r = Select(DagOp(elements, Word(j)), rest, state);
        if (r == nullptr) return nullptr;
        out = Append2(out, r);
      }
      return Collected(current, out, state);
    }
    current = Select(current, s, state);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// The selector is an evaluated index (the evaluator evaluates subscripts
// before it selects).
DAG Select(DAG container, DAG selector, _ThreadLocalData *state) {
  if (!IsContainer(container)) KernelException(kMsgInvalidSubscript);
  int64_t n = CountOf(container);
  if (IsIntegerSelector(selector)) return DagOp(ElementsOf(container), Word(Position(selector, n)));
  switch (DagType(selector)) {
    case RANGE: {
      int64_t lo, hi;
      if (!RangeBounds(selector, n, true, &lo, &hi)) return nullptr;
      return Slice(container, lo, hi, state);
    }
    case LIST:
      return SelectByList(container, selector, state);
    case EXPSEQ: {
      Word k = DagLength(selector) - 1;
      if (k == 0) {
        DAG elements = ElementsOf(container);
        return DagLength(elements) == 2 ? DagOp(elements, 1) : elements;
      }
      if (k == 1) return Select(container, DagOp(selector, 1), state);
      return SelectInTurn(container, selector, state);
    }
    default:
      if (CannotSelect(selector)) KernelException(kMsgInvalidSubscript);
      return nullptr;
  }
}

bool IsSubstringEndOk(DAG end) { return IsLeftOut(end) || IsIntegerSelector(end); }

DAG Text(const char *text, size_t n, DagTypeId kind) {
  return InstallCountedText(text, n, DagTypeBits(kind));
}

}  // namespace

DAG SelectListElements(DAG list, DAG index) { return Select(list, index, CurrentThreadState()); }

DAG SelectSubstring(DAG string, DAG selector, DagTypeId kind) {
  if (!IsType(string, STRING) && !IsType(string, NAME)) KernelException(kMsgSubstringOperand);
  const char *text = DagText(string);
  int64_t len = int64_t(std::strlen(text));
  if (IsIntegerSelector(selector)) {
    int64_t i = IntegerValue(selector);
    if (i > len) return Text("", 0, kind);
    if (i < 0) i += len + 1;
    if (i < 1) KernelException(kMsgStringSubscriptRange);
    return Text(text + i - 1, 1, kind);
  }
  if (IsType(selector, RANGE)) {
    DAG a = DagOp(selector, 1), b = DagOp(selector, 2);
    for (DAG end : {a, b}) {
      if (IsSubstringEndOk(end)) continue;
      if (CannotSelect(end)) KernelException(kMsgStringSubscriptSelector);
      return nullptr;
    }
    int64_t start, last;
    if (IsLeftOut(a)) {
      start = 0;
    } else {
      int64_t v = IntegerValue(a);
      start = v < 0 ? len + v : v > len ? len : v - 1;
    }
    if (IsLeftOut(b)) {
      last = len - 1;
    } else {
      int64_t v = IntegerValue(b);
      last = v > len ? len - 1 : v < 0 ? len + v : v - 1;
    }
    int64_t count = last - start + 1;
    if (start < 0 || count < 0) KernelException(kMsgStringSubscriptRange);
    if (count == len) return string;
    return Text(text + start, size_t(count), kind);
  }
  if (CannotSelect(selector)) KernelException(kMsgStringSubscriptSelector);
  return nullptr;
}

DAG SelectStringCharacters(DAG string, DAG index, DagTypeId type) { return SelectSubstring(string, index, type); }

// The values collected for an index sequence: in the caller's buffer while
// they fit (words 1.. of it; word 0 becomes the header), then in a heap
// sequence sized at the overflow for everything still to come.
namespace {
struct IndexValues {
  DAG buffer;
  Word capacity;   // words of the buffer, the header word included
  Word count = 0;  // values in the buffer
  DAG heap = nullptr;
  Word fill = 0;  // values in the heap sequence

  // The words words[0..k) in turn; `after` more values follow them.
  void Add(const Word *words, Word k, Word after) {
    for (Word j = 0; j < k; j++) {
      if (heap == nullptr && count + 1 >= capacity) Overflow(k - j + after);
      if (heap != nullptr) DagOp(heap, ++fill) = (DAG)words[j];
      else buffer[++count] = words[j];
    }
  }
  void Overflow(Word more) {
    heap = NewExpseq(count + more);
    for (Word i = 1; i <= count; i++) DagOp(heap, i) = (DAG)buffer[i];
    fill = count;
  }
};

DAG EvaluatedIndexElement(DAG x, _ThreadLocalData *state) {
  return IsImmediate(x) ? x : Simplify(eval(x, nullptr, state), 1, state);
}
}  // namespace

// Elements are evaluated in order and sequences among them and among their
// values spliced. Nothing is collected while every value is its own element,
// so that an unchanged sequence costs no copy; at the first change the
// elements before it are collected. Once the buffer overflows, each further
// element takes one slot of the heap sequence as it evaluates, and the
// simplifier splices what needs splicing.
DAG EvalIndexSequence(DAG seq, DAG buffer, Word capacity, _ThreadLocalData *state) {
  if (!IsType(seq, EXPSEQ)) return EvalAndSimplify(seq, state);
  Word n = DagLength(seq);
  if (n <= 1) return EmptyExpseq;
  IndexValues out{buffer, buffer != nullptr ? capacity : 0};
  Word nested[kNestedIndexWords];
  bool changed = false;
  Word i = 1;
  for (; i < n && out.heap == nullptr; i++) {
    DAG x = DagOp(seq, i);
    DAG v = IsType(x, EXPSEQ) ? EvalIndexSequence(x, nested, kNestedIndexWords, state) : EvaluatedIndexElement(x, state);
    bool splice = IsType(x, EXPSEQ) || IsType(v, EXPSEQ);
    if (!changed && !splice && v == x) continue;
    const Word *words = splice ? v + 1 : reinterpret_cast<const Word *>(&v);
    Word k = splice ? DagLength(v) - 1 : 1, after = n - 1 - i;
    if (!changed) {
      changed = true;
      out.Add(seq + 1, i - 1, k + after);
    }
    out.Add(words, k, after);
  }
  if (!changed) return seq;
  if (out.heap != nullptr) {
    for (; i < n; i++) DagOp(out.heap, ++out.fill) = EvaluatedIndexElement(DagOp(seq, i), state);
    return Simplify(out.heap, 1, state);
  }
  if (out.count == 0) return EmptyExpseq;
  buffer[0] = (out.count + 1) | DagTypeBits(EXPSEQ) | kStackNodeBit;
  return buffer;
}

DAG EvalIndexSequence(DAG seq, _ThreadLocalData *state) { return EvalIndexSequence(seq, nullptr, 0, state); }
