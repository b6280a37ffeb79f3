// Full evaluation: `eval` jumps on the node's type id to its evaluator, with the
// rules of global names (full and last-name evaluation) and of frame values
// (locals one level deep); and the small evaluators of lists, sets, ranges,
// relations, operand sequences, series and procedure options.
#include <bit>
#include <memory>
#include <vector>

#include "eval/eval_internal.h"
#include "eval/plain_call.h"
#include "modules/modules.h"
#include "poly/poly.h"
#include "rtable/bulk/rtable_eval.h"
#include "rtable/rtable.h"
#include "store/heap.h"

static const char kMsgInvalidForEval[] = "invalid expression for eval";

// The statement flags of statements met as expressions: ShowValue and KeepHistory,
// and for loops the unnamed flag 16 besides.
constexpr int kNestedStatementFlags = 5;
constexpr int kNestedLoopFlags = 21;
// Statements evaluated as expressions run at least this deep, so that their
// values show only above printlevel 1.
constexpr int32_t kNestedStatementDepth = 10;

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------

static bool IsObjectOption(DAG x) {
  if (x == Names().object) return true;
  return IsType(x, NAME) && !IsSimplified(x) && strcmp(DagText(x), "object") == 0;
}

bool IsObjectModule(DAG x) {
  if (!IsType(x, MODULE) || DagLength(x) < 3) return false;
  DAG definition = DagOp(x, 2);
  if (!IsType(definition, MODDEF) || DagLength(definition) < 4) return false;
  DAG options = DagOp(definition, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2) return false;
  DAG first = DagOp(options, 1);
  if (IsType(first, FUNCTION)) first = DagOp(first, 1);
  return IsObjectOption(first);
}

// ---------------------------------------------------------------------------
// Small evaluators
// ---------------------------------------------------------------------------

DAG EvalRelation(DAG x, _ThreadLocalData *state) {
  DAG left = DagOp(x, 1), right = DagOp(x, 2);
  DAG l = eval(left, nullptr, state);
  if (l == left) {
    DAG r = eval(right, nullptr, state);
    if (r == right) return x;
    return new3(x[0] & kTypeMask, left, r);
  }
  DAG y = new3(x[0] & kTypeMask, l, ImmediateInt(0));
  DagOp(y, 2) = eval(right, nullptr, state);
  return y;
}

DAG EvalOperands(DAG x, _ThreadLocalData *state) {
  Word length = DagLength(x);
  for (Word i = 1; i < length; i++) {
    DAG operand = DagOp(x, i);
    DAG v = eval(operand, nullptr, state);
    if (v == operand) continue;
    DAG copy = ShallowCopyDag(x);
    DagOp(copy, i) = v;
    for (Word j = i + 1; j < length; j++) DagOp(copy, j) = eval(DagOp(x, j), nullptr, state);
    return copy;
  }
  return x;
}

DAG EvalSeries(DAG x, _ThreadLocalData *state) {
  DAG copy = nullptr;
  Word length = DagLength(x);
  for (Word i = 1; i < length; i = i == 1 ? 2 : i + 2) {
    DAG operand = DagOp(x, i);
    DAG v = eval(operand, nullptr, state);
    if (v == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = v;
  }
  return copy != nullptr ? copy : x;
}

// Constant lists and sets: a simplified LIST or SET whose elements (and
// attributes) are immediates, simplified numbers and strings, or such lists and
// sets again, evaluates to itself whatever the names hold. A walk that finds
// one remembers it in the evaluator's memo cache (node -> its header word), so
// that a deeply nested value of constants (a global that a loop wraps once per
// statement) is not walked again at each evaluation. Every collection clears
// the cache, so an entry never outlives its node.
namespace {
MemoCache *ConstantListMemo(_ThreadLocalData *state) { return &state->memo[kMemoEvalhf]; }

bool KnownConstantList(DAG x, _ThreadLocalData *state) {
  Word *hit = LookupMemo(ConstantListMemo(state), (Word)x);
  return hit != nullptr && *hit == x[0];
}

void RememberConstantList(DAG x, _ThreadLocalData *state) { *StoreMemo(ConstantListMemo(state), (Word)x) = x[0]; }

// Whether an operand that evaluated to itself always will.
bool IsConstantOperand(DAG e, _ThreadLocalData *state) {
  if (!IsNode(e)) return true;
  if (!IsSimplified(e)) return false;
  DagTypeId t = HeaderType(e[0]);
  if (t >= INTNEG && t <= STRING) return true;
  return (t == LIST || t == SET) && KnownConstantList(e, state);
}
}  // namespace

// A fresh unsimplified node of x's type and length holding x's words 1 to
// i - 1 (the rest stay zero until stored), as ShallowCopyDag's copy with the
// words from i on replaced; for the list and sequence nodes here (no limbs,
// no name value).
static inline DAG CopyNodeWordsBefore(DAG x, Word i) {
  DAG copy = newl2(DagLength(x), HeaderTypeBits(x[0]));
  for (Word j = 1; j < i; j++) copy[j] = x[j];
  return copy;
}

[[gnu::always_inline]] static inline DAG EvalItem(DAG e, _ThreadLocalData *state);

// The value of an item that is read without evaluating anything: a word, a
// plain global holding a word, a local or parameter as QuickLocalValue and
// QuickParameterValue read it, a sum or product that a quick way answers.
// Each is what the item's evaluator answers then, with no hook to run on its
// way. Null when the item needs its evaluator (nothing was changed).
[[gnu::always_inline]] static inline DAG QuickItemValue(DAG e, _ThreadLocalData *state) {
  if (!IsNode(e)) return e;
  // The types tested one by one, commonest first, on the header's type bits.
  Word t = e[0] & kTypeMask;
  if (t == DagTypeBits(NAME)) return QuickGlobalWord(e);
  if (t == DagTypeBits(SUM)) return QuickSumValue(e, state);
  if (t == DagTypeBits(PROD)) return QuickProductValue(e, state);
  if (t == DagTypeBits(LOCAL)) return QuickLocalValue(e, state);
  if (t == DagTypeBits(PARAM)) return QuickParameterValue(e, state);
  return nullptr;
}

// The first object among the changed values of a list's or set's items
// gives the method that answers for the new list or set.
[[gnu::always_inline]] static inline void NoteObjectItem(DAG x, DAG e, DAG v, bool &objectSeen, DAG &method) {
  if (IsNode(v) && HeaderType(v[0]) == MODULE && v != e && !objectSeen && IsObjectModule(v)) [[unlikely]] {
    objectSeen = true;
    method = LookupModuleMember(v, naminstall(IsType(x, SET) ? "{}" : "[]"));
  }
}

// The copy of a list or set without attributes, of items elements, whose
// items before k hold their values already (none of them an object): item k
// and the later ones are evaluated in order into the copy, quickly where they
// read so.
[[gnu::noinline]] DAG EvalListItemsFrom(DAG elements, DAG copy, Word k, _ThreadLocalData *state) {
  DAG copiedElements = DagOp(copy, 1), method = nullptr;
  Word n = DagLength(elements);
  bool objectSeen = false;
  for (Word i = k; i < n; i++) {
    DAG e = DagOp(elements, i);
    DAG v = QuickItemValue(e, state);
    if (v == nullptr) v = EvalItem(e, state);
    NoteObjectItem(copy, e, v, objectSeen, method);
    DagOp(copiedElements, i) = v;
  }
  if (method != nullptr) return CallProcedureSeq(method, copiedElements);
  return copy;
}

// The same when item k (the first other than a word) read quickly to the
// value v, no object, with the two nodes taken by the allocator's general way
// (after v was read, as the copy is made after the first changed item).
[[gnu::noinline]] static DAG EvalListAllocatingFrom(DAG x, Word k, DAG v, _ThreadLocalData *state) {
  DAG elements = DagOp(x, 1);
  DAG copy = newListOfSequence(DagLength(elements), HeaderTypeBits(elements[0]), HeaderTypeBits(x[0]));
  for (Word i = 1; i < k; i++) DagOp(DagOp(copy, 1), i) = DagOp(elements, i);
  DagOp(DagOp(copy, 1), k) = v;
  return EvalListItemsFrom(elements, copy, k + 1, state);
}

[[gnu::noinline]] static DAG EvalListOrSetGenerally(DAG x, _ThreadLocalData *state);

// Whether a quick item's value may be an object (a MODULE other than the
// item): the items from there on take the way that looks for its method.
[[gnu::always_inline]] static inline bool MayBeObjectItem(DAG e, DAG v) {
  return IsNode(v) && (v[0] & kTypeMask) == DagTypeBits(MODULE) && v != e;
}

// A list or set without attributes whose first item other than a word reads
// quickly to another value: such an item is never constant, so the list is
// never remembered as one, and the copies are made at once, as the general
// way makes them at the first changed item. The later items are read quickly
// while they read so; from the first that does not, the rest are evaluated
// out of line. Every other case goes to the general way, which starts over
// (the quick reads change nothing). Inline in eval's list and set cases.
[[gnu::always_inline]] static inline DAG EvalListOrSetByQuickItems(DAG x, _ThreadLocalData *state) {
  if (DagLength(x) != 2) [[unlikely]] return EvalListOrSetGenerally(x, state);
  DAG elements = DagOp(x, 1);
  Word n = DagLength(elements), k = 1;
  while (k < n && IsImmediate(DagOp(elements, k))) k++;
  DAG e, v;
  if (k >= n || (e = DagOp(elements, k)) == nullptr || (v = QuickItemValue(e, state)) == nullptr || v == e ||
      MayBeObjectItem(e, v)) [[unlikely]]
    return EvalListOrSetGenerally(x, state);
  DAG copy = NewListOfSequenceQuickly(n, HeaderTypeBits(elements[0]), HeaderTypeBits(x[0]));
  if (copy == nullptr) [[unlikely]] return EvalListAllocatingFrom(x, k, v, state);
  DAG copiedElements = DagOp(copy, 1);
  for (Word i = 1; i < k; i++) DagOp(copiedElements, i) = DagOp(elements, i);
  DagOp(copiedElements, k) = v;
  for (Word i = k + 1; i < n; i++) {
    e = DagOp(elements, i);
    v = QuickItemValue(e, state);
    if (v == nullptr || MayBeObjectItem(e, v)) [[unlikely]] return EvalListItemsFrom(elements, copy, i, state);
    DagOp(copiedElements, i) = v;
  }
  return copy;
}

// The upper half of a node's header (its type and flag bits from 32 on), read
// alone: a caller that needs the length reads it apart.
[[gnu::always_inline]] static inline uint32_t HeaderHigh(DAG x) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t high;
  memcpy(&high, reinterpret_cast<const char *>(x) + 4, sizeof high);
  return high;
}

[[gnu::noinline]] static DAG EvalListOrSetFully(DAG x, _ThreadLocalData *state) {
  return EvalListOrSetByQuickItems(x, state);
}

// Whether a header's upper half is that of a global whose word value
// QuickGlobalWord reads: a NAME with its three bits as that test wants them,
// tested at once on the upper half (no wide constants to hold).
[[gnu::always_inline]] static inline bool IsQuickGlobalHeaderHigh(uint32_t high) {
  constexpr Word kMask = kTypeMask | kNameNotLookedUpBit | kNameThreadLocalBit | kNamePlainGlobalBit;
  constexpr Word kWanted = DagTypeBits(NAME) | kNamePlainGlobalBit;
  static_assert((kMask & 0xffffffffu) == 0);
  return (high & uint32_t(kMask >> 32)) == uint32_t(kWanted >> 32);
}

// The word that a sum's or product's leading operand holds when it is such
// a global.
[[gnu::always_inline]] static inline bool QuickLeadingGlobalWord(DAG e, DAG *v) {
  DAG lead = DagOp(e, 1);
  if (!IsNode(lead) || !IsQuickGlobalHeaderHigh(HeaderHigh(lead))) return false;
  *v = DagOp(lead, 1);
  return IsImmediate(*v);
}

// The commonest items other than words, as QuickItemValue reads them, by the
// few tests that fit in a function without a frame: a global holding a word,
// that global plus a word, a power of it. False for every other item and
// when the quick way does not answer (QuickItemValue may still answer).
[[gnu::always_inline]] static inline bool QuickCommonNodeValue(DAG e, DAG *value) {
  uint32_t high = HeaderHigh(e);
  if (IsQuickGlobalHeaderHigh(high)) {
    *value = DagOp(e, 1);
    return IsImmediate(*value);
  }
  unsigned t = high & uint32_t(kTypeMask >> kTypeShift);
  DAG v;
  if (t == SUM) return QuickLeadingGlobalWord(e, &v) && QuickGlobalPlusConstant(e, v, value);
  if (t == PROD) return QuickLeadingGlobalWord(e, &v) && QuickPowerOfWord(e, v, value);
  return false;
}

// The common way first (its first item one that QuickCommonNodeValue reads,
// its later items words or such), in a function that calls nothing: no frame
// to build. From the first item it does not read on, the ways above take
// over.
[[gnu::always_inline]] static inline DAG EvalListOrSetQuickly(DAG x, _ThreadLocalData *state) {
  if (DagLength(x) == 2) {
    DAG elements = DagOp(x, 1), e, v;
    Word n = DagLength(elements);
    if (n > 1 && IsNode(e = DagOp(elements, 1)) && QuickCommonNodeValue(e, &v))
      if (DAG copy = NewListOfSequenceQuickly(n, HeaderTypeBits(elements[0]), HeaderTypeBits(x[0]))) {
        DAG copiedElements = DagOp(copy, 1);
        DagOp(copiedElements, 1) = v;
        for (Word i = 2; i < n; i++) {
          e = DagOp(elements, i);
          if (IsNode(e) && !QuickCommonNodeValue(e, &e)) [[unlikely]] return EvalListItemsFrom(elements, copy, i, state);
          DagOp(copiedElements, i) = e;
        }
        return copy;
      }
  }
  return EvalListOrSetFully(x, state);
}

DAG EvalListOrSet(DAG x, _ThreadLocalData *state) { return EvalListOrSetQuickly(x, state); }

// A local of the frame whose locals are locals (a node) holding a word, read
// as QuickLocalValueIn and QuickWordOperand read it.
[[gnu::always_inline]] static inline bool QuickLocalWordIn(DAG e, DAG locals, DAG *v) {
  Word k = e[1];
  if (k - 1 >= DagLength(locals) - 1) return false;
  DAG name = DagOp(locals, k);
  if (!IsNode(name) || (name[0] & (kTypeMask | kNameThreadLocalBit)) != DagTypeBits(NAME)) return false;
  *v = DagOp(name, 1);
  return IsImmediate(*v);
}

// Whether an item is a local, or a sum or product led by one: the items
// QuickCommonLocalValue may read.
[[gnu::always_inline]] static inline bool IsLocalLedItem(DAG e) {
  Word t = e[0] & kTypeMask;
  if (t == DagTypeBits(LOCAL)) return true;
  if (t != DagTypeBits(SUM) && t != DagTypeBits(PROD)) return false;
  DAG lead = DagOp(e, 1);
  return !IsImmediate(lead) && (lead[0] & kTypeMask) == DagTypeBits(LOCAL);
}

// The commonest items of a display in a procedure, as QuickItemValue reads
// them, by tests that fit in a function without a frame: a local holding a
// word, that local plus a word constant (QuickOperandPlusConstant's sum), a
// power of it (QuickWordProduct's one factor). False for every other item
// and when the quick way does not answer (QuickItemValue may still answer).
[[gnu::always_inline]] static inline bool QuickCommonLocalValue(DAG e, DAG locals, DAG *value) {
  Word t = e[0] & kTypeMask;
  if (t == DagTypeBits(LOCAL)) return QuickLocalWordIn(e, locals, value);
  if (t != DagTypeBits(SUM) && t != DagTypeBits(PROD)) return false;
  DAG lead = DagOp(e, 1), v;
  if (IsImmediate(lead) || (lead[0] & kTypeMask) != DagTypeBits(LOCAL) || !QuickLocalWordIn(lead, locals, &v))
    return false;
  if (t == DagTypeBits(SUM)) {
    int64_t term, sum;
    if (DagLength(e) != 5 || !IsImmediate(DagOp(e, 3)) || DagOp(e, 2) != ImmediateInt(1) ||
        !IsImmediate(DagOp(e, 4)) ||
        __builtin_mul_overflow(ImmediateValue(DagOp(e, 3)), ImmediateValue(DagOp(e, 4)), &term) ||
        __builtin_add_overflow(ImmediateValue(v), term, &sum) || sum > kMaxImmediate || sum < -kMaxImmediate)
      return false;
    *value = ImmediateInt(sum);
    return true;
  }
  DAG k = DagOp(e, 2);
  int64_t power;
  if (DagLength(e) != 3 || !IsImmediate(k) || IsZeroWord(v) ||
      !QuickWordPower(ImmediateValue(v), ImmediateValue(k), &power))
    return false;
  *value = ImmediateInt(power);
  return true;
}

// The same common way for a display led by such an item (a list built in a
// procedure's loop), with the frame's locals found once; every other display
// takes EvalListOrSetByQuickItems. From the first item it does not read on,
// the ways above take over.
[[gnu::always_inline]] static inline DAG EvalListOrSetOfLocals(DAG x, _ThreadLocalData *state) {
  if (DagLength(x) == 2) {
    DAG elements = DagOp(x, 1), e, v, locals;
    Word n = DagLength(elements);
    if (n > 1 && IsNode(e = DagOp(elements, 1)) && IsLocalLedItem(e) &&
        IsNode(locals = QuickFrameActivation(state)->locals) && QuickCommonLocalValue(e, locals, &v))
      if (DAG copy = NewListOfSequenceQuickly(n, HeaderTypeBits(elements[0]), HeaderTypeBits(x[0]))) {
        DAG copiedElements = DagOp(copy, 1);
        DagOp(copiedElements, 1) = v;
        for (Word i = 2; i < n; i++) {
          e = DagOp(elements, i);
          if (IsNode(e) && !QuickCommonLocalValue(e, locals, &e)) [[unlikely]]
            return EvalListItemsFrom(elements, copy, i, state);
          DagOp(copiedElements, i) = e;
        }
        return copy;
      }
  }
  return EvalListOrSetByQuickItems(x, state);
}

CounterListItems ReadCounterListItems(DAG display, DAG counter) {
  CounterListItems items;
  if (!IsNode(display) || DagLength(display) != 2) return items;
  DAG elements = DagOp(display, 1);
  if (!IsNode(elements)) return items;
  Word n = DagLength(elements);
  // Two items at least: the list's node and the sequence's then differ in size.
  if (n < 3 || n > CounterListItems::kMaxItems + 1) return items;
  bool readsCounter = false;
  for (Word i = 1; i < n; i++) {
    DAG e = DagOp(elements, i), lead;
    items.mask[i] = ~Word(0);
    items.addend[i] = 0;
    if (IsImmediate(e)) {
      items.kind[i] = CounterListItems::kWord;
      items.operand[i] = Word(e);
      items.mask[i] = 0;
      items.addend[i] = Word(e);
      continue;
    }
    if (!IsNode(e)) return {};
    readsCounter = true;
    if (e == counter) {
      items.kind[i] = CounterListItems::kCounter;
      items.operand[i] = 0;
      continue;
    }
    DagTypeId t = HeaderType(e[0]);
    lead = DagOp(e, 1);
    if (t == SUM && lead == counter && DagLength(e) == 5 && DagOp(e, 2) == ImmediateInt(1) &&
        DagOp(e, 4) == ImmediateInt(1) && IsImmediate(DagOp(e, 3))) {
      items.kind[i] = CounterListItems::kCounterPlus;
      items.operand[i] = Word(DagOp(e, 3));
      // v + c on the tagged words: v plus c less its tag.
      items.addend[i] = Word(DagOp(e, 3)) - 1;
    } else if (t == PROD && lead == counter && DagLength(e) == 3 && IsImmediate(DagOp(e, 2))) {
      // The exponent as QuickPowerOfWord takes it from its word.
      items.kind[i] = CounterListItems::kCounterPower;
      items.operand[i] = Word((int64_t)(Word)DagOp(e, 2) >> 1);
    } else {
      return {};
    }
  }
  if (!readsCounter) return {};
  items.length = n;
  items.sequenceHeader = n | HeaderTypeBits(elements[0]);
  items.listHeader = 2 | HeaderTypeBits(display[0]);
  items.elements = elements;
  return items;
}

// Each item's value is monotonic in the counter's (a power's magnitude in the
// counter's), and so is whether the quick way answers it: the two ends of the
// values decide for all between.
bool CounterItemsAlwaysAnswer(const CounterListItems &items, int64_t first, int64_t step, uint64_t passes) {
  int64_t last;
  if (passes == 0 || passes - 1 > uint64_t(INT64_MAX) || __builtin_mul_overflow(int64_t(passes - 1), step, &last) ||
      __builtin_add_overflow(first, last, &last))
    return false;
  int64_t low = first < last ? first : last, high = first < last ? last : first;
  if (items.length == 0 || low < -kMaxImmediate || high > kMaxImmediate) return false;
  int64_t largest = high > -low ? high : -low;
  for (Word i = 1; i < items.length; i++) {
    DAG value;
    switch (items.kind[i]) {
      case CounterListItems::kWord:
        if (!CounterItemValue(items, i, ImmediateInt(0), &value)) return false;
        break;
      case CounterListItems::kCounter:
        break;
      case CounterListItems::kCounterPlus:
        if (!CounterItemValue(items, i, ImmediateInt(low), &value) ||
            !CounterItemValue(items, i, ImmediateInt(high), &value))
          return false;
        break;
      case CounterListItems::kCounterPower: {
        int64_t power;
        if ((low <= 0 && high >= 0) || !QuickWordPower(largest, (int64_t)items.operand[i], &power)) return false;
        break;
      }
    }
  }
  return true;
}

// The items are evaluated in order. The copy of the items and of the list or
// set is made at the first item whose value differs from it (the later items'
// values go into that copy as they come); the first object among the changed
// values gives the method that answers for the new list or set.
static DAG EvalListOrSetGenerally(DAG x, _ThreadLocalData *state) {
  bool simplified = IsSimplified(x);
  if (simplified && KnownConstantList(x, state)) return x;
  DAG elements = DagOp(x, 1);
  DAG copy = nullptr, copiedElements = nullptr, method = nullptr;
  bool constant = simplified, objectSeen = false;
  Word n = DagLength(elements);
  for (Word i = 1; i < n; i++) {
    DAG e = DagOp(elements, i);
    DAG v = EvalItem(e, state);
    if (copiedElements == nullptr) {
      if (v == e) {
        if (constant) constant = IsConstantOperand(e, state);
        continue;
      }
      constant = false;
      copiedElements = CopyNodeWordsBefore(elements, i);
      copy = CopyNodeWordsBefore(x, 1);
      DagOp(copy, 1) = copiedElements;
      for (Word j = 2; j < DagLength(x); j++) copy[j] = x[j];
    }
    NoteObjectItem(x, e, v, objectSeen, method);
    DagOp(copiedElements, i) = v;
  }
  if (method != nullptr) return CallProcedureSeq(method, copiedElements);
  if (DagLength(x) == 3) {
    DAG attributes = DagOp(x, 2);
    DAG a = eval(attributes, nullptr, state);
    if (a != attributes) {
      if (copy == nullptr) copy = ShallowCopyDag(x);
      DagOp(copy, 2) = a;
    } else if (constant) {
      constant = IsConstantOperand(attributes, state);
    }
  }
  if (copy != nullptr) return copy;
  if (constant) RememberConstantList(x, state);
  return x;
}

static DAG RangeMethod(DAG end) {
  if (!IsObjectModule(end)) return nullptr;
  return LookupModuleMember(end, naminstall(".."));
}

DAG EvalRange(DAG x, _ThreadLocalData *state) {
  DAG y = EvalRelation(x, state);
  DAG method = RangeMethod(DagOp(y, 1));
  if (method == nullptr) method = RangeMethod(DagOp(y, 2));
  if (method != nullptr) return CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), DagOp(y, 1), DagOp(y, 2)));
  return y;
}

DAG EvalProcedureOptions(DAG proc, _ThreadLocalData *state) {
  DAG options = DagOp(proc, kProcOptions);
  for (Word i = 2; i < DagLength(options); i++) {
    DAG option = DagOp(options, i);
    if (!IsType(option, FUNCTION) || DagOp(option, 1) == Names().defineExternal) continue;
    DagOp(option, 2) = eval(DagOp(option, 2), nullptr, state);
  }
  return proc;
}

// ---------------------------------------------------------------------------
// Statements met as expressions
// ---------------------------------------------------------------------------

namespace {
struct DepthAtLeast {
  DepthAtLeast(CatchFrame *f, int32_t depth) : frame(f), saved(f->depth) {
    if (frame->depth < depth) frame->depth = depth;
  }
  ~DepthAtLeast() { frame->depth = saved; }
  CatchFrame *frame;
  int32_t saved;
};
}  // namespace

DAG EvalNestedStatement(DAG x, int flags, _ThreadLocalData *state) {
  StatementResult result{0, nullptr};
  {
    DepthAtLeast depth(state->currentCatchFrame, kNestedStatementDepth);
    ExecuteStatementNested(&result, x, flags, state);
  }
  if (result.code == 2) KernelLongJump(kJumpReturn);
  if (result.code == 3) KernelLongJump(kJumpBreak);
  return result.value;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

typedef DAG (*EvalCase)(DAG x, DAG *slot, _ThreadLocalData *state);

static DAG EvalInvalid(DAG, DAG *, _ThreadLocalData *) { KernelException(kMsgInvalidForEval); }

static DAG EvalConstant(DAG x, DAG *, _ThreadLocalData *state) {
  return IsSimplified(x) ? x : Simplify(x, 1, state);
}

// The head of a call naming a global that holds a procedure which captures
// nothing and has no options to evaluate: that procedure, as EvalGlobalName
// with a slot answers it below (the slot then holds the name). Null when
// anything else holds; the caller then takes the general way.
DAG PlainProcedureOfHead(DAG x, _ThreadLocalData *state) {
  if (NameHeaderBeforeValue(x) & (kNameNotLookedUpBit | kNameThreadLocalBit)) return nullptr;
  DAG v = SharedNameValue(x);
  if (!IsType(v, PROC)) return nullptr;
  char first = DagText(x)[0];
  if (first == '_' || first == '%' || first == 'l' || SpecialEntry(x, state) == x) return nullptr;
  DAG lexicals = DagOp(v, kProcLexicals), options = DagOp(v, kProcOptions);
  if ((IsType(lexicals, EXPSEQ) && DagLength(lexicals) > 2) || (IsNode(options) && DagLength(options) > 2))
    return nullptr;
  GuardEvalWalk(state);
  return v;
}

[[gnu::noinline]] static DAG EvalGlobalNameGeneral(DAG x, DAG *slot, _ThreadLocalData *state);

static DAG EvalGlobalName(DAG x, DAG *slot, _ThreadLocalData *state) {
  if (slot == nullptr)
    if (DAG v = QuickGlobalWord(x, state)) return v;
  return EvalGlobalNameGeneral(x, slot, state);
}

static DAG EvalGlobalNameGeneral(DAG x, DAG *slot, _ThreadLocalData *state) {
  char first = DagText(x)[0];
  // Past the answer above, which goes no deeper, the lookup may.
  GuardEvalWalk(state);
  if (first == '%' || first == '_') {
    const EvalNames &n = Names();
    if (x == n.percent1 || x == n.percent2 || x == n.percent3 || x == n.ans) return EvalName(x, true, slot, state);
  }
  if (slot != nullptr) {
    *slot = x;
    // The head of a call (a procedure's name, mostly): with no rule of its
    // own as above, and no library definition to load (none pending, the
    // value no module), the value is evaluated as EvalName would.
    if (!(NameHeaderBeforeValue(x) & (kNameNotLookedUpBit | kNameThreadLocalBit)) && first != '_' && first != '%' &&
        first != 'l' && SpecialEntry(x, state) != x) {
      DAG v = SharedNameValue(x);
      if (v == nullptr) return x;
      if (!IsType(v, MODULE)) return eval(v, slot, state);
    }
    return EvalName(x, true, slot, state);
  }
  DAG v = EvalName(x, true, nullptr, state);
  if (!IsNode(v)) return v;
  switch (HeaderType(v[0])) {
    case PROC:
    case TABLE:
    case MODDEF:
      return x;
    case MODULE:
      return IsObjectModule(v) ? v : x;
    default:
      return v;
  }
}

static DAG EvalMemberCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalModuleMember(x, slot, nullptr, state);
}

static DAG EvalTablerefCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalIndexedName(x, slot, false, true, state);
}

static DAG EvalRelationCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return DagLength(x) == 3 ? EvalRelation(x, state) : EvalOperands(x, state);
}

static DAG EvalCatenateCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  DAG r = EvalToName(x);
  return IsType(r, CATENATE) ? r : eval(r, slot, state);
}

static DAG EvalPowerCase(DAG x, DAG *, _ThreadLocalData *state) {
  // EvalPower guards the depth itself.
  return EvalPower(x, state);
}
static DAG EvalProductCase(DAG x, DAG *, _ThreadLocalData *state) {
  // EvalProduct guards the depth itself.
  return EvalProduct(x, state);
}
static DAG EvalSumCase(DAG x, DAG *, _ThreadLocalData *state) {
  // EvalSum guards the depth itself.
  return EvalSum(x, state);
}
static DAG EvalSeriesCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalSeries(x, state);
}

static DAG EvalPolyCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  DAG variables = DagOp(x, 1);
  DAG v = eval(variables, nullptr, state);
  if (v == variables) return Simplify(x, 1, state);
  DAG replaced = ReplacePolyVariables(x, v, ImmediateInt(0));
  if (replaced != nullptr) return Simplify(replaced, 1, state);
  DAG sum = ExpandPoly(x, 0);
  return IsType(sum, SUM) ? EvalSum(sum, state) : eval(sum, nullptr, state);
}

// Expressions that evaluate to themselves: calls whose head is a global name
// without a value (nothing to call or to load, no special or environment
// rule), and sums, products and powers, whose operands are such names, exact
// numbers (any number or string as a call's argument) or such expressions
// again. Their evaluation calls nothing and changes nothing (up to
// simplification, which gives the node back), so it is decided by one walk
// over the distinct nodes: the ordinary path would evaluate each occurrence of
// a shared operand again (f(e, e) nested n deep has 2^n occurrences of its
// innermost operand), and a global that a statement wraps once more (e :=
// g(e), e := 1/(1+e)) would be walked in full at every statement.
//
// The verdict of each node is remembered in the evaluator's memo cache (which
// every collection clears, so an entry never outlives its node), a yes with
// the few distinct names it rests on: it holds while those names still have
// no value, which is tested at each use, so an assignment to one of them is
// seen at once. A no is only a hint to take the ordinary path, which is right
// whatever the names hold. A node resting on more names than an entry holds
// is left to the ordinary path, as is a walk that meets too many nodes.
namespace {

constexpr int kSelfNamesHeld = 4;
constexpr unsigned kSelfWalkBudget = 1u << 16;

// The names of a yes, beside the memo slot of its node.
struct SelfVerdictNames {
  Word key;
  int count;
  DAG names[kSelfNamesHeld];
};
thread_local std::unique_ptr<SelfVerdictNames[]> selfVerdictNames;

MemoCache *SelfVerdictMemo(_ThreadLocalData *state) { return ConstantListMemo(state); }

bool IsPlainName(DAG x, _ThreadLocalData *state) {
  // An unsimplified name (a module's own copy) may still be mapped when simplified.
  if (!IsSimplified(x) || (x[0] & kNameNotLookedUpBit) || NameValue(x) != nullptr) return false;
  // Environment names, `%`, `_ans` and `_seed` are answered from elsewhere.
  char first = DagText(x)[0];
  if (first == '_' || first == '%' || IsSpecialName(x, state)) return false;
  const EvalNames &n = Names();
  return x != n.lasterror && x != n.lastexception && x != n.lasterrorlocus;
}

bool IsExactNumber(DAG x) {
  if (!IsNode(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= RATIONAL && IsSimplified(x);
}

bool IsWalkedKind(DagTypeId t) { return t == FUNCTION || t == SUM || t == PROD || t == POWER; }

// How an operand takes part: as a call's argument any number or string
// evaluates to itself; a sum's term or a power's exponent may be an exact
// number (folding exact numbers gives them back), a product's factor or a
// power's base no number (their folding builds a new value).
enum class Role { kArgument, kTerm, kBase };
enum class Leaf { kPlain, kName, kNode, kOther };

Leaf ClassifyOperand(DAG e, Role role, _ThreadLocalData *state) {
  if (!IsNode(e)) return role == Role::kBase ? Leaf::kOther : Leaf::kPlain;
  if (!IsSimplified(e)) return Leaf::kOther;
  DagTypeId t = HeaderType(e[0]);
  if (t >= INTNEG && t <= STRING) {
    if (role == Role::kArgument) return Leaf::kPlain;
    return role == Role::kTerm && t <= RATIONAL ? Leaf::kPlain : Leaf::kOther;
  }
  if (t == NAME) return IsPlainName(e, state) ? Leaf::kName : Leaf::kOther;
  return IsWalkedKind(t) ? Leaf::kNode : Leaf::kOther;
}

// One node being walked: its operands from `next` on, the names met so far.
struct SelfFrame {
  DAG x;
  Word next;
  int count;
  DAG names[kSelfNamesHeld];
  bool AddName(DAG name) {
    for (int i = 0; i < count; i++)
      if (names[i] == name) return true;
    if (count == kSelfNamesHeld) return false;
    names[count++] = name;
    return true;
  }
};

// The node's own shape (what no operand decides); false when it is none of
// those that evaluate to themselves.
bool OpenFrame(DAG x, SelfFrame *f, _ThreadLocalData *state) {
  f->x = x;
  f->count = 0;
  if (!IsSimplified(x)) return false;
  switch (HeaderType(x[0])) {
    case FUNCTION: {
      if (DagLength(x) != 3) return false;
      DAG head = DagOp(x, 1), args = DagOp(x, 2);
      if (!IsType(head, NAME) || !IsPlainName(head, state) || head == Names().in || head == Names().uneval)
        return false;
      if (!IsType(args, EXPSEQ) || !IsSimplified(args)) return false;
      f->AddName(head);
      f->next = 1;
      return true;
    }
    case SUM:
    case PROD: {
      Word n = DagLength(x);
      if (n < 3 || n % 2 == 0) return false;
      // Coefficients and exponents are copied, not evaluated.
      for (Word i = 2; i < n; i += 2)
        if (!IsExactNumber(DagOp(x, i))) return false;
      f->next = 1;
      return true;
    }
    case POWER:
      if (DagLength(x) != 3) return false;
      f->next = 1;
      return true;
    default:
      return false;
  }
}

// The operand the frame looks at next and its role, or null when none is left.
DAG NextOperand(SelfFrame *f, Role *role) {
  DAG x = f->x;
  switch (HeaderType(x[0])) {
    case FUNCTION: {
      DAG args = DagOp(x, 2);
      if (f->next >= DagLength(args)) return nullptr;
      *role = Role::kArgument;
      return DagOp(args, f->next++);
    }
    case POWER:
      if (f->next > 2) return nullptr;
      *role = f->next == 1 ? Role::kBase : Role::kTerm;
      return DagOp(x, f->next++);
    default: {  // SUM, PROD
      if (f->next >= DagLength(x)) return nullptr;
      *role = HeaderType(x[0]) == SUM ? Role::kTerm : Role::kBase;
      DAG e = DagOp(x, f->next);
      f->next += 2;
      return e;
    }
  }
}

SelfVerdictNames *VerdictNames(DAG x) {
  if (!selfVerdictNames) selfVerdictNames.reset(new SelfVerdictNames[kMemoSlots]());
  return &selfVerdictNames[MemoSlot(Word(x))];
}

void RememberNo(DAG x, _ThreadLocalData *state) { *StoreMemo(SelfVerdictMemo(state), Word(x)) = 0; }

void RememberYes(const SelfFrame &f, _ThreadLocalData *state) {
  SelfVerdictNames *held = VerdictNames(f.x);
  held->key = Word(f.x);
  held->count = f.count;
  for (int i = 0; i < f.count; i++) held->names[i] = f.names[i];
  *StoreMemo(SelfVerdictMemo(state), Word(f.x)) = Word(f.count) + 1;
}

// 1 for a remembered yes whose names still have no value (they are merged
// into *into), 0 for a remembered no, -1 when the walk must decide.
int RememberedVerdict(DAG x, SelfFrame *into, _ThreadLocalData *state) {
  Word *hit = LookupMemo(SelfVerdictMemo(state), Word(x));
  if (hit == nullptr) return -1;
  if (*hit == 0) return 0;
  const SelfVerdictNames *held = VerdictNames(x);
  if (held->key != Word(x) || Word(held->count) + 1 != *hit) return -1;
  for (int i = 0; i < held->count; i++)
    if (!IsPlainName(held->names[i], state)) return -1;
  if (into != nullptr)
    for (int i = 0; i < held->count; i++)
      if (!into->AddName(held->names[i])) return 0;
  return 1;
}

// Not inlined: the walk's stack must not stay in the frame of the caller
// while the ordinary path recurses.
// The walk's frames: a few in place, more on the C heap (they hold nodes that
// the walked expression, which the caller holds, keeps alive).
class SelfFrameStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  SelfFrame &back() { return (*this)[size_ - 1]; }
  SelfFrame &operator[](size_t i) { return i < kInPlace ? inPlace_[i] : more_[i - kInPlace]; }
  void push_back(const SelfFrame &f) {
    if (size_ < kInPlace) inPlace_[size_] = f;
    else if (size_ - kInPlace < more_.size()) more_[size_ - kInPlace] = f;
    else more_.push_back(f);
    size_++;
  }
  void pop_back() { size_--; }

 private:
  static constexpr size_t kInPlace = 24;
  SelfFrame inPlace_[kInPlace];
  std::vector<SelfFrame> more_;
  size_t size_ = 0;
};

__attribute__((noinline)) bool WalkEvaluatesToItself(DAG x, _ThreadLocalData *state) {
  SelfFrameStack stack;
  SelfFrame root;
  if (!OpenFrame(x, &root, state)) return false;
  stack.push_back(root);
  unsigned budget = kSelfWalkBudget;
  bool failedAtFirst = false;
  while (!stack.empty()) {
    SelfFrame &f = stack.back();
    bool first = f.next == 1 && (HeaderType(f.x[0]) != FUNCTION);
    Role role;
    DAG e = NextOperand(&f, &role);
    if (e == nullptr) {
      // Every operand evaluates to itself: so does the node.
      SelfFrame done = f;
      stack.pop_back();
      RememberYes(done, state);
      if (stack.empty()) return true;
      bool merged = true;
      for (int i = 0; i < done.count && merged; i++) merged = stack.back().AddName(done.names[i]);
      if (!merged) break;
      continue;
    }
    Leaf kind = ClassifyOperand(e, role, state);
    if (kind == Leaf::kPlain) continue;
    if (kind == Leaf::kName) {
      if (!f.AddName(e)) break;
      continue;
    }
    if (kind == Leaf::kOther) {
      failedAtFirst = first;
      break;
    }
    int known = RememberedVerdict(e, &f, state);
    if (known == 1) continue;
    if (known == 0) break;
    if (--budget == 0) return false;
    SelfFrame child;
    if (!OpenFrame(e, &child, state)) {
      RememberNo(e, state);
      break;
    }
    stack.push_back(child);
  }
  // A no for every node on the way down to what failed (each holds it),
  // except a node that failed at its first operand, which costs no more to
  // decide again than to look up.
  for (size_t i = 0; i < stack.size(); i++)
    if (!(failedAtFirst && i + 1 == stack.size())) RememberNo(stack[i].x, state);
  return false;
}

}  // namespace

bool EvaluatesToItself(DAG x, _ThreadLocalData *state) {
  int known = RememberedVerdict(x, nullptr, state);
  if (known >= 0) return known == 1;
  return WalkEvaluatesToItself(x, state);
}

// A call whose head is a name with a value (a procedure's, mostly) is never
// one that evaluates to itself: that needs a head without one.
static inline bool HeadHasValue(DAG x) {
  DAG head = DagOp(x, 1);
  return IsNode(head) && HeaderType(head[0]) == NAME && NameValue(head) != nullptr;
}

[[gnu::noinline]] static DAG EvalGeneralFunction(DAG x, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  if (!HeadHasValue(x) && EvaluatesToItself(x, state)) {
    // As the ordinary path leaves it.
    state->ExpectedResultCount = 0;
    return x;
  }
  return ApplyFunction(x, true, state);
}

// A plain call tests the depth of the stack itself, once its arguments are
// evaluated (their evaluation tests it on every way that can do more than
// read a word).
static DAG EvalFunctionCase(DAG x, DAG *, _ThreadLocalData *state) {
  DAG head = DagOp(x, 1);
  if (PlainCallee c; IsNode(head) && HeaderType(head[0]) == NAME && FindPlainCallee(x, head, &c, state))
    return CallPlainProcedure(x, head, c.proc, c.options, c.word, state);
  return EvalGeneralFunction(x, state);
}

static DAG EvalUnevalCase(DAG x, DAG *, _ThreadLocalData *state) { return LookupFrameValue(DagOp(x, 1), state); }

static DAG EvalBooleanCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalBooleanDefault(x, state);
}

static DAG EvalExpseqCase(DAG x, DAG *, _ThreadLocalData *state) {
  Word length = DagLength(x);
  if (length == 1) return x;
  GuardEvalWalk(state);
  if (length == 2) {
    DAG e = DagOp(x, 1);
    DAG v = eval(e, nullptr, state);
    return v == e ? x : new2(DagTypeBits(EXPSEQ), v);
  }
  return length == 3 ? EvalRelation(x, state) : EvalOperands(x, state);
}

static DAG EvalListCase(DAG x, DAG *, _ThreadLocalData *state) {
  if (x[0] & kOverloadListBit) return x;
  GuardEvalWalk(state);
  return EvalListOrSetOfLocals(x, state);
}

static DAG EvalSetCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalListOrSetOfLocals(x, state);
}

// A local's NAME one level deep; with a slot, names and indexed names in its
// value are followed to their end.
static DAG EvalLocalName(DAG n, DAG *slot, _ThreadLocalData *state) {
  if (!IsType(n, NAME)) return n;
  DAG v = NameValue(n);
  if (slot != nullptr) {
    *slot = n;
    if (v == nullptr) return n;
    if (IsImmediate(v)) return v;
    DagTypeId t = HeaderType(v[0]);
    return t == NAME || t == TABLEREF ? eval(v, slot, state) : v;
  }
  if (v == nullptr) return n;
  if (IsImmediate(v)) return v;
  DagTypeId t = HeaderType(v[0]);
  return t == PROC || t == TABLE ? n : v;
}

static DAG EvalLocalCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  if (slot == nullptr)
    if (DAG v = QuickLocalValue(x, state)) return v;
  return EvalLocalName(LookupFrameValue(x, state), slot, state);
}

static DAG EvalParamValue(DAG v, DAG *slot, _ThreadLocalData *state) {
  if (slot != nullptr && IsNode(v) && (IsType(v, NAME) || IsType(v, TABLEREF))) return eval(v, slot, state);
  return v;
}

static DAG EvalParamCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  if (slot == nullptr)
    if (DAG v = QuickParameterValue(x, state)) return v;
  return EvalParamValue(LookupFrameValue(x, state), slot, state);
}

static DAG EvalLexicalCase(DAG x, DAG *slot, _ThreadLocalData *state) {
  if ((int64_t)x[1] < 1) return EvalParamValue(LookupFrameValue(x, state), slot, state);
  DAG n = LookupFrameValue(x, state);
  if (!IsType(n, NAME)) return n;
  if (n[0] & kNameNotLookedUpBit) LoadLibraryDefinition(n, state);
  DAG v = NameValue(n);
  if (IsType(v, MODULE) && (v[0] & kModuleMembersPendingBit)) LoadLibraryDefinition(n, state);
  return EvalLocalName(n, slot, state);
}

static DAG EvalProcCase(DAG x, DAG *, _ThreadLocalData *state) {
  // A procedure that captures nothing (no lexical pairs) closes over nothing.
  DAG lexicals = DagOp(x, kProcLexicals);
  DAG p = IsType(lexicals, EXPSEQ) && DagLength(lexicals) > 2 ? LookupFrameValue(x, state) : x;
  DAG options = DagOp(p, kProcOptions);
  if (IsNode(options) && DagLength(options) > 2) return EvalProcedureOptions(p, state);
  return p;
}

static DAG EvalRangeCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalRange(x, state);
}

static DAG EvalRtableCase(DAG x, DAG *, _ThreadLocalData *) {
  MarkRtableEntriesPending(x);
  return x;
}

static DAG EvalModdefCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  DAG p = LookupFrameValue(x, state);
  DAG name = DagOp(p, kModdefName);
  if (name == EmptyExpseq || name == nullptr) name = Names().unknown;
  return InstantiateModule(p, DagOp(p, 1), name, state);
}

static DAG EvalStatementCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalNestedStatement(x, kNestedStatementFlags, state);
}

static DAG EvalLoopCase(DAG x, DAG *, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  return EvalNestedStatement(x, kNestedLoopFlags, state);
}

static constexpr auto MakeDispatchTable() {
  struct Table {
    EvalCase entries[kDagTypeCount];
  } t{};
  for (auto &e : t.entries) e = EvalInvalid;
  for (DagTypeId id : {INTNEG, INTPOS, RATIONAL, FLOAT, HFLOAT, COMPLEX, STRING, ZPPOLY, SDPOLY, TABLE, MODULE,
                       BINARY, FOREIGN})
    t.entries[id] = EvalConstant;
  t.entries[NAME] = EvalGlobalName;
  t.entries[MEMBER] = EvalMemberCase;
  t.entries[TABLEREF] = EvalTablerefCase;
  for (DagTypeId id : {DCOLON, EQUATION, INEQUAT, LESSEQ, LESSTHAN}) t.entries[id] = EvalRelationCase;
  t.entries[CATENATE] = EvalCatenateCase;
  t.entries[POWER] = EvalPowerCase;
  t.entries[PROD] = EvalProductCase;
  t.entries[SUM] = EvalSumCase;
  t.entries[SERIES] = EvalSeriesCase;
  t.entries[POLY] = EvalPolyCase;
  t.entries[FUNCTION] = EvalFunctionCase;
  t.entries[UNEVAL] = EvalUnevalCase;
  for (DagTypeId id : {AND, NOT, OR, XOR, IMPLIES}) t.entries[id] = EvalBooleanCase;
  t.entries[EXPSEQ] = EvalExpseqCase;
  t.entries[LIST] = EvalListCase;
  t.entries[SET] = EvalSetCase;
  t.entries[LOCAL] = EvalLocalCase;
  t.entries[PARAM] = EvalParamCase;
  t.entries[LEXICAL] = EvalLexicalCase;
  t.entries[PROC] = EvalProcCase;
  t.entries[RANGE] = EvalRangeCase;
  t.entries[RTABLE] = EvalRtableCase;
  t.entries[MODDEF] = EvalModdefCase;
  for (DagTypeId id : {ASSIGN, IF, STATSEQ, TRY}) t.entries[id] = EvalStatementCase;
  t.entries[FOR] = EvalLoopCase;
  return t;
}

static constexpr auto DispatchTable = MakeDispatchTable();

// An item of a list or set display, as eval answers it: the locals, globals,
// sums and products that such items mostly are go to their evaluators
// without the table's indirect call.
[[gnu::always_inline]] static inline DAG EvalItem(DAG e, _ThreadLocalData *state) {
  if (!IsNode(e)) return e;
  switch (HeaderType(e[0])) {
    case LOCAL:
      if (DAG v = QuickLocalValue(e, state)) return v;
      return EvalLocalName(LookupFrameValue(e, state), nullptr, state);
    case SUM:
      return EvalSum(e, state);
    case PROD:
      return EvalProduct(e, state);
    case NAME:
      if (DAG v = QuickGlobalWord(e)) return v;
      return EvalGlobalNameGeneral(e, nullptr, state);
    default:
      return DispatchTable.entries[HeaderType(e[0])](e, nullptr, state);
  }
}

DAG eval(DAG x, DAG *slot, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  return DispatchTable.entries[HeaderType(x[0])](x, slot, state);
}
