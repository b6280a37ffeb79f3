// The kernel's shared loop services: the engine behind seq, add, mul,
// andseq, orseq, xorseq and `$` (a body over a numeric range, a range of
// characters, or the elements of a container), the counting and stepping of
// numeric ranges, the walk of a container's elements that for-in loops and
// these builtins share (tables guarded against inserts and deletes while
// walked, objects through their iterator or their bounds and indexing
// method), and the positional for-in iteration that the parallel forms split
// between tasks.
#include <cstring>
#include <vector>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "builtins/map/appliers.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/rtable_record.h"

static const char kMsgIncrementZero[] = "increment is zero in %1";
static const char kMsgObjectTooLargeIn[] = "object too large in %1";
static const char kMsgInvalidTerm[] = "invalid term in %1: %2";
static const char kMsgInvalidFactor[] = "invalid factor in %1: %2";
static const char kMsgNotIndexable[] = "module is not indexable";
static const char kMsgUndecided[] = "cannot determine if this expression is true or false: %1";

namespace {

// Values that cannot be a term of a sum or a factor of a product: booleans,
// ranges, statements and the kernel's internal nodes, sequences of more than
// one value.
bool IsInvalidTerm(DAG v) {
  if (IsImmediate(v)) return false;
  switch (HeaderType(v[0])) {
    case EXPSEQ:
      return DagLength(v) > 2;
    case ZPPOLY: case AND: case NOT: case OR: case XOR: case IMPLIES: case RANGE:
    case READ: case SAVE: case STATSEQ: case STOP: case ERROR:
      return true;
    default:
      return HeaderType(v[0]) == 0 || HeaderType(v[0]) >= RETURN;
  }
}

// The values of the body, combined as the fold asks. Sequences splice their
// values; sums and products gather terms and simplify once at the end; the
// boolean folds decide as they go and stop as soon as the answer is known.
struct Collector {
  LoopFold fold;
  _ThreadLocalData *state;
  DAG name;  // the builtin's, for messages
  DAG items = nullptr;
  DAG folded = nullptr;   // sums and products once a value is no algebraic expression
  DAG boolean = nullptr;  // and/or/xor: the fold so far
  bool done = false;      // and/or: the answer cannot change any more
  Word room = 0;          // zeroed words behind the last item that its block holds
  // While every term of a sum or factor of a product is an integer or a
  // fraction, they are also combined as they come: the word integers into a
  // machine total, the others pairwise in a balanced tree (level k holds the
  // sum or product of 2^k of them), so that the partial results of n
  // fractions stay small until the last few steps instead of growing with
  // every term. Exact sums and products do not depend on the order of their
  // operands; the gathered terms still serve whenever one of another kind
  // comes.
  bool exact = true;
  int64_t wordTotal = 0, wordProduct = 1;
  DAG levels[64] = {};
  // The word-integer terms gathered after the sequence's items, kept as
  // machine words (they refer to nothing in the store) until a term of
  // another kind needs them in the sequence: a sum of word integers never
  // builds it.
  std::vector<Word> words = {};
  // Word terms gathered since the last collapse. Past kCollapseBound of
  // them (or of the sequence's items) the gathered exact terms are replaced by their total (see
  // Collapse), so that a long exact loop runs in bounded memory; where that
  // cannot be done the words go into the sequence, so that the store's data
  // limit holds for very long loops.
  Word gathered = 0;
  static constexpr Word kCollapseBound = Word(1) << 17;
  bool collapsible = true;  // false where the gathered terms themselves are the answer
  bool fractionSeen = false;

  // One more word term gathered.
  void CountGathered() {
    if (__builtin_expect(++gathered >= kCollapseBound, 0)) Bounded();
  }
  DAG TrueName() const { return Name("true"); }
  DAG FalseName() const { return Name("false"); }

  // Makes room for k more items: the sequence grows as Append2 grows it
  // (in place while its block has room, else by about 40 %), but the room
  // left is counted here instead of being asked of the store at each item.
  // One spare word stays behind the node, as for every grown node.
  void Reserve(Word k) {
    if (room >= k) return;
    Word n = DagLength(items);
    Word capacity = IsSimplified(items) ? 0 : GetBlockCapacity(items);
    if (capacity <= n + k) {
      Word extra = (n / 5) * 2 + 2;
      if (extra < k + 1) extra = k + 1;
      DAG grown = ShrinkDag(GrowDag(items, extra), n + extra, n);
      if (grown != items && !IsSimplified(items)) dispose(items, n, state);
      items = grown;
      capacity = GetBlockCapacity(items);
      if (capacity <= n + k) capacity = n + k + 1;  // the k words the growth provides
    }
    room = capacity - n - 1;
  }
  void Append(DAG v) {
    Reserve(1);
    Word n = DagLength(items);
    DagOp(items, n) = v;
    SetDagLength(items, n + 1);
    room--;
  }

  void Add(DAG v) {
    if (items == nullptr) items = NewExpseq(0);
    switch (fold) {
      case LoopFold::kSequence:
        if (IsType(v, EXPSEQ)) {
          for (Word i = 1; i < DagLength(v); i++) Append(DagOp(v, i));
        } else {
          Append(v);
        }
        return;
      case LoopFold::kSum:
      case LoopFold::kProduct:
        // An exact number node while every term so far was exact: none of
        // the tests below applies to it.
        if (exact && folded == nullptr && IsNode(v) && HeaderType(v[0]) - INTNEG <= RATIONAL - INTNEG) {
          GatherExactNode(v);
          return;
        }
        if (v == EmptyExpseq) return;
        if (IsInvalidTerm(v)) KernelException(fold == LoopFold::kSum ? kMsgInvalidTerm : kMsgInvalidFactor, name, v);
        if (IsType(v, EXPSEQ)) v = DagOp(v, 1);
        if (folded == nullptr && IsAlgebraicNode(v)) {
          // Terms are gathered and simplified once: the simplifier's answer
          // is the one step-by-step addition would reach.
          // A long sequence of exact terms is tested for the bound when it
          // has to grow (before the term joins the total).
          if (__builtin_expect(room < 2, 0) && exact && DagLength(items) > 2 * kCollapseBound) Bounded();
          if (exact && AddExact(v)) {
            words.push_back((Word)v);
            CountGathered();
            return;
          }
          FlushWords();
          Reserve(2);
          Append(v);
          Append(ImmediateInt(1));
          return;
        }
        // Relations, containers and objects combine by the evaluator's rules
        // (elementwise, sides, methods): from here on each step goes through
        // the binary applier of the operator.
        if (folded == nullptr) {
          FlushWords();
          folded = DagLength(items) > 1 ? Result() : nullptr;
          if (folded == nullptr) {
            folded = v;
            return;
          }
        }
        folded = ApplyBinary(Name(fold == LoopFold::kSum ? "+" : "*"), folded, v, state);
        return;
      case LoopFold::kAnd:
      case LoopFold::kOr:
      case LoopFold::kXor:
        AddBoolean(EvalBooleanDefault(v, state));
        return;
    }
  }

  // An integer or fraction node of an exact sum or product so far.
  void GatherExactNode(DAG v) {
    // A long sequence of exact terms is tested for the bound when it has to
    // grow (before the term joins the total).
    if (__builtin_expect(room < 2, 0) && DagLength(items) > 2 * kCollapseBound) Bounded();
    AddExact(v);
    FlushWords();
    Reserve(2);
    Append(v);
    Append(ImmediateInt(1));
  }

  // The words kept so far into the gathered sequence, each with coefficient
  // or exponent 1.
  void FlushWords() {
    if (!words.empty()) MoveWords();
  }
  [[gnu::noinline]] void MoveWords() {
    Reserve(2 * words.size());
    for (Word w : words) {
      Append((DAG)w);
      Append(ImmediateInt(1));
    }
    words.clear();
  }

  // Past the bound: the gathered exact terms collapse into their total, or
  // else the words move into the sequence.
  [[gnu::noinline]] void Bounded() {
    gathered = 0;
    if (collapsible && state->SimplifierScope == 0 && Collapse()) return;
    FlushWords();
  }

  // Replaces the gathered terms, all exact, by their total where the
  // simplifier's answer for the total and the terms that follow is the one
  // it gives for all the terms: it folds the leading numbers of a sum or
  // product one by one into one accumulator, so that an exact prefix leaves
  // it with the exact total either way, and the rest of the pass sees the
  // same accumulator and the same later terms. What else the prefix decides
  // is kept: a sum that had a fraction among its terms is never packed into
  // a polynomial, so an integer total of such terms is written as a fraction
  // and 1/2; a product whose total is zero keeps its factors (the sign of a
  // float zero it may end in depends on them).
  bool Collapse() {
    DAG total = Simplify(ExactTotal(), 1, state);
    DAG second = nullptr;
    if (fold == LoopFold::kSum) {
      if (fractionSeen && !IsType(total, RATIONAL)) {
        second = RationalOneHalf;
        total = Simplify(AddNumbers(total, NegateNumber(RationalOneHalf), state), 1, state);
      }
    } else if (total == ImmediateInt(0)) {
      return false;
    }
    words.clear();
    Word n = DagLength(items);
    if (!IsSimplified(items)) dispose(items, n, state);
    items = NewExpseq(0);
    room = 0;
    Reserve(4);
    Append(total);
    Append(ImmediateInt(1));
    if (second != nullptr) {
      Append(second);
      Append(ImmediateInt(1));
    }
    return true;
  }

  // The machine total or product with one more word, unless it overflows.
  bool CombineWord(int64_t value) {
    int64_t r;
    bool sum = fold == LoopFold::kSum;
    if (sum ? __builtin_add_overflow(wordTotal, value, &r) : __builtin_mul_overflow(wordProduct, value, &r)) return false;
    (sum ? wordTotal : wordProduct) = r;
    return true;
  }

  // A word-integer term of a sum or product of word integers, taken without
  // the general steps; false when the term takes them.
  bool AddWord(DAG v) {
    if (!exact || !IsImmediate(v) || items == nullptr || folded != nullptr) return false;
    int64_t r;
    if (fold == LoopFold::kSum) {
      if (__builtin_add_overflow(wordTotal, ImmediateValue(v), &r)) return false;
      wordTotal = r;
    } else if (fold == LoopFold::kProduct) {
      if (__builtin_mul_overflow(wordProduct, ImmediateValue(v), &r)) return false;
      wordProduct = r;
    } else {
      return false;
    }
    words.push_back((Word)v);
    CountGathered();
    return true;
  }

  // Adds an exact term into the running total (a term of another kind ends
  // the exactness); answers whether it was a word integer.
  bool AddExact(DAG v) {
    bool word = IsImmediate(v);
    if (word) {
      int64_t value = ImmediateValue(v);
      // A full machine total goes into the tree and starts again.
      if (CombineWord(value)) return true;
      if (fold == LoopFold::kSum) {
        v = Newint(wordTotal);
        wordTotal = value;
      } else {
        v = Newint(wordProduct);
        wordProduct = value;
      }
    } else {
      DagTypeId t = HeaderType(v[0]);
      if (t == RATIONAL) {
        fractionSeen = true;
      } else if (t != INTPOS && t != INTNEG) {
        exact = false;
        return false;
      }
    }
    for (int k = 0;; k++) {
      if (levels[k] == nullptr) {
        levels[k] = v;
        return word;
      }
      v = Combine(levels[k], v);
      levels[k] = nullptr;
    }
  }

  DAG Combine(DAG a, DAG b) {
    return fold == LoopFold::kSum ? AddNumbers(a, b, state) : MultiplyNumbers(a, b, state);
  }

  // The sum or product of the exact terms.
  DAG ExactTotal() {
    int64_t word = fold == LoopFold::kSum ? wordTotal : wordProduct;
    DAG total = word != (fold == LoopFold::kSum ? 0 : 1) ? Newint(word) : nullptr;
    for (DAG level : levels)
      if (level != nullptr) total = total == nullptr ? level : Combine(level, total);
    return total == nullptr ? ImmediateInt(fold == LoopFold::kSum ? 0 : 1) : total;
  }

  void AddBoolean(DAG b) {
    DAG stop = fold == LoopFold::kAnd ? FalseName() : TrueName();
    if (fold != LoopFold::kXor && b == stop) {
      boolean = stop;
      done = true;
      return;
    }
    if (boolean == nullptr) {
      boolean = b;
      return;
    }
    DagTypeId type = fold == LoopFold::kAnd ? AND : fold == LoopFold::kOr ? OR : XOR;
    boolean = EvalBooleanDefault(Simplify(new3(DagTypeBits(type), boolean, b), 1, state), state);
    if (fold != LoopFold::kXor && boolean == stop) done = true;
  }

  DAG Result() {
    Word n = items == nullptr ? 0 : DagLength(items) - 1;
    switch (fold) {
      case LoopFold::kSequence:
        return n == 0 ? EmptyExpseq : Simplify(items, 1, state);
      case LoopFold::kSum:
      case LoopFold::kProduct: {
        if (folded != nullptr) return folded;
        if (exact && n + 2 * words.size() > 2) return Simplify(ExactTotal(), 1, state);
        FlushWords();
        n = items == nullptr ? 0 : DagLength(items) - 1;
        if (n == 0) return ImmediateInt(fold == LoopFold::kSum ? 0 : 1);
        if (n == 2) return DagOp(items, 1);
        return Simplify(Unsimplified(), 1, state);
      }
      default:
        if (boolean != nullptr) return boolean;
        return fold == LoopFold::kAnd ? TrueName() : FalseName();
    }
  }

  // The SUM or PROD of the terms gathered, not simplified (what the binary
  // applier made of them once it took over).
  DAG Unsimplified() {
    if (folded != nullptr) return folded;
    FlushWords();
    Word n = items == nullptr ? 0 : DagLength(items) - 1;
    DAG node = newl2(n + 1, DagTypeBits(fold == LoopFold::kSum ? SUM : PROD));
    if (n > 0) std::memcpy(&DagOp(node, 1), &DagOp(items, 1), n * sizeof(Word));
    return node;
  }
};

// The control variable: assigned through the assignment core with the flags
// of a loop, and given back its earlier value (or unassigned) when the loop
// ends, also when it ends by an error.
class ControlVariable {
 public:
  ControlVariable(DAG written, _ThreadLocalData *state) : state_(state) {
    if (written == nullptr) return;
    target_ = EvalLeftHandSide(written, state);
    name_ = target_;
    while (IsType(name_, DCOLON)) name_ = DagOp(name_, 1);
    if (IsType(name_, NAME)) {
      saved_ = GetNameValue(name_);
      // A special name (Digits, Order, printlevel ...) keeps its value
      // elsewhere: what it evaluates to is what it gets back.
      if (saved_ == nullptr && IsSpecialName(name_, state)) saved_ = EvalName(name_, true, nullptr, state);
    } else {
      name_ = nullptr;
    }
    // Decided once, as a for loop decides it: a plain name (or a local of
    // the running frame) is assigned without the general dispatch.
    ordinary_ = IsOrdinaryName(target_, state);
    frameLocal_ = ordinary_ && IsType(written, LOCAL);
  }

  bool Present() const { return target_ != nullptr; }

  void Set(DAG value) {
    if (frameLocal_) {
      AssignLoopLocal(target_, value, state_);
    } else if (ordinary_) {
      AssignLoopName(target_, value, state_);
    } else {
      DAG t = target_;
      AssignValue(&t, &value, 0, kAssignFlagsLoop, state_);
    }
    assigned_ = true;
  }

  void Restore() {
    if (!assigned_ || name_ == nullptr) return;
    assigned_ = false;
    DAG t = name_, v = saved_ != nullptr ? saved_ : name_;
    AssignValue(&t, &v, 0, kAssignFlagsLoop & ~kAssignShowValue, state_);
  }

 private:
  _ThreadLocalData *state_;
  DAG target_ = nullptr, name_ = nullptr, saved_ = nullptr;
  bool assigned_ = false, ordinary_ = false, frameLocal_ = false;
};

struct Loop {
  DAG body;  // null: the values themselves; frame references resolved once
  ControlVariable *variable;
  bool repeatBody;  // `$` without a variable: the body's value, repeated
  Collector *out;
  _ThreadLocalData *state;
  DAG name;  // the builtin's, for messages
  bool nameBody = false;  // the body is a global name (and no simplifier scope is set)

  // Answers false once the fold knows its answer.
  bool Step(DAG value) {
    SafePoint(state);
    if (body == nullptr) {
      out->Add(value);
    } else if (repeatBody) {
      out->Add(body);
    } else {
      if (variable->Present()) variable->Set(value);
      // A global holding a word integer is its own value, as the evaluator
      // answers it before its general lookup.
      DAG v = nameBody ? QuickGlobalWord(body, state) : nullptr;
      if (v == nullptr) v = EvalAndSimplify(body, state);
      if (!out->AddWord(v)) out->Add(v);
    }
    return !out->done;
  }
};

bool IsCharacterRange(DAG a, DAG b) {
  return IsType(a, STRING) && IsType(b, STRING) && std::strlen(DagText(a)) == 1 && std::strlen(DagText(b)) == 1;
}

// Single characters a..b by an integer step (1 when none).
bool RunCharacterRange(DAG a, DAG b, DAG step, Loop &loop) {
  if (!IsCharacterRange(a, b)) return false;
  int64_t by = 1;
  if (step != nullptr) {
    if (!IsImmediate(step)) return false;
    if (ImmediateValue(step) == 0) KernelException(kMsgIncrementZero, loop.name);
    by = ImmediateValue(step);
  }
  int64_t first = (unsigned char)DagText(a)[0], last = (unsigned char)DagText(b)[0];
  for (int64_t c = first; by > 0 ? c <= last : c >= last; c += by)
    if (!loop.Step(InstallCharString((int)c))) break;
  return true;
}

// Numbers a..b by a step: as many values as CountRangeSteps finds, each one
// from the last as NextRangeValue makes it.
bool RunNumericRange(DAG a, DAG b, DAG step, DAG name, Loop &loop) {
  if (!IsRealNumberNode(a) || !IsRealNumberNode(b)) return false;
  if (step == nullptr) step = ImmediateInt(1);
  if (!IsRealNumberNode(step)) return false;
  int64_t n = CountRangeSteps(a, b, step, name, loop.state);
  DAG v = a;
  for (int64_t k = 1; k <= n; k++) {
    if (!loop.Step(v)) break;
    if (k < n)
      v = IsImmediate(v) && step == ImmediateInt(1) && ImmediateValue(v) < kMaxImmediate
              ? ImmediateInt(ImmediateValue(v) + 1)
              : NextRangeValue(v, a, step, k, loop.state);
  }
  return true;
}

// The elements of a container, as a for-in loop walks them.
void RunOperands(DAG container, Loop &loop) {
  WalkForInContainer(
      container, [](DAG, DAG value, void *data) { return static_cast<Loop *>(data)->Step(value); }, &loop,
      loop.state, false);
}

// A loop whose control variable is restored however it ends.
template <class Walk>
DAG RunRestoring(DAG body, DAG written, bool repeatBody, Collector &out, _ThreadLocalData *state, Walk &&walk) {
  ControlVariable variable(written, state);
  if (body != nullptr && !repeatBody) body = EvalFrameValueForLoop(body, state);
  Loop loop{body, &variable, repeatBody, &out, state, out.name,
            body != nullptr && !repeatBody && IsType(body, NAME) && state->SimplifierScope == 0};
  try {
    walk(loop);
  } catch (...) {
    variable.Restore();
    throw;
  }
  variable.Restore();
  return out.Result();
}

bool IsControlVariable(DAG x) {
  while (IsType(x, DCOLON)) x = DagOp(x, 1);
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case NAME: case LOCAL: case PARAM: case LEXICAL: case MEMBER: case TABLEREF:
      return true;
    default:
      return false;
  }
}

bool IsIntegerStep(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// The element at a position of a container with positional access: what the
// sequential loop reaches through its operands, the characters of a string.
DAG OperandAccessor(int64_t position, DAG container, ForInIteration *, void *) {
  if (IsType(container, STRING)) return InstallCharString((unsigned char)DagText(container)[position - 1]);
  return GetOperand(position, container);
}

}  // namespace

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

DAG RunLoopFold(LoopFold fold, DAG body, DAG written, DAG over, DAG step, bool repeatBody, DAG name,
                _ThreadLocalData *state) {
  if (written != nullptr && !IsControlVariable(written)) KernelException(kMsgLoopVariableName, name);
  Collector out{fold, state, name};
  return RunRestoring(body, written, repeatBody, out, state, [&](Loop &loop) {
    if (IsType(over, RANGE)) {
      DAG a = DagOp(over, 1), b = DagOp(over, 2);
      // The builtins take characters without a step only.
      bool characters = step == nullptr && RunCharacterRange(a, b, step, loop);
      if (!characters && !RunNumericRange(a, b, step, name, loop))
        KernelException(kMsgUnableToExecute, name);
    } else {
      if (step != nullptr) KernelException(kMsgUnableToExecute, name);
      RunOperands(over, loop);
    }
  });
}

// ---------------------------------------------------------------------------
// Numeric ranges
// ---------------------------------------------------------------------------

int64_t CountRangeSteps(DAG start, DAG end, DAG step, DAG name, _ThreadLocalData *state) {
  if (CompareNumbers(step, ImmediateInt(0), 0) == 0) KernelException(kMsgIncrementZero, name);
  // The common case without a node: immediate integers whose difference fits.
  if (IsImmediate(start) && IsImmediate(end) && IsImmediate(step)) {
    __int128 d = (__int128)ImmediateValue(end) - ImmediateValue(start);
    int64_t s = ImmediateValue(step);
    if ((d < 0 && s > 0) || (d > 0 && s < 0)) return -1;
    __int128 n = d / s + 1;
    if (n > INT64_MAX) KernelException(kMsgObjectTooLargeIn, name);
    return (int64_t)n;
  }
  DAG difference = AddNumbers(end, NegateNumber(start), state);
  DAG quotient = Simplify(new5(DagTypeBits(PROD), difference, ImmediateInt(1), step, ImmediateInt(-1)), 1, state);
  if (!IsRealNumberNode(quotient) || IsUndefinedNumber(quotient)) KernelException(kMsgObjectTooLargeIn, name);
  // Compared, not sign-tested: a float quotient of -0. is a range of one value.
  if (CompareNumbers(quotient, ImmediateInt(0), 0) < 0) return -1;
  DAG whole = TruncateNumber(quotient);
  if (!IsImmediate(whole) || ImmediateValue(whole) >= INT64_MAX) KernelException(kMsgObjectTooLargeIn, name);
  return ImmediateValue(whole) + 1;
}

DAG NextRangeValue(DAG x, DAG start, DAG step, int64_t k, _ThreadLocalData *state) {
  if (step == ImmediateInt(1)) return IncrementNumber(x, state);
  if (IsIntegerStep(step)) return AddNumbers(x, step, state);
  // From the start each time, so that rounding does not accumulate.
  return AddNumbers(start, MultiplyNumbers(step, Newint(k), state), state);
}

DAG SeqOverCharacterRange(DAG variable, DAG start, DAG end, DAG expression, DAG step, _ThreadLocalData *state) {
  DAG name = Name("seq");
  Collector out{LoopFold::kSequence, state, name};
  return RunRestoring(expression, variable, false, out, state, [&](Loop &loop) {
    if (!RunCharacterRange(start, end, step, loop)) KernelException(kMsgUnableToExecute, name);
  });
}

DAG AddMulOverRange(DAG variable, DAG start, DAG end, DAG body, DAG step, int add, _ThreadLocalData *state) {
  DAG name = Name(add ? "add" : "mul");
  Collector out{add ? LoopFold::kSum : LoopFold::kProduct, state, name};
  return RunRestoring(body, variable, false, out, state, [&](Loop &loop) {
    if (!RunNumericRange(start, end, step, name, loop)) KernelException(kMsgUnableToExecute, name);
  });
}

// ---------------------------------------------------------------------------
// The elements of containers
// ---------------------------------------------------------------------------

namespace {

// While a loop walks a table's entries the table refuses new keys and
// deletions (header bit 44 of its hash table). The bit is cleared when the
// walk ends however it ends, unless an enclosing walk of the same table had
// set it; a table handed over to another kind meanwhile is cleared too.
class TableIterationGuard {
 public:
  explicit TableIterationGuard(DAG table) : table_(table), hashtab_(DagOp(table, 3)) {
    if (hashtab_ == nullptr) return;
    wasSet_ = (hashtab_[0] & kIteratingBit) != 0;
    hashtab_[0] |= kIteratingBit;
  }
  ~TableIterationGuard() {
    if (hashtab_ == nullptr || wasSet_) return;
    hashtab_[0] &= ~kIteratingBit;
    DAG now = DagOp(table_, 3);
    if (now != nullptr && now != hashtab_) now[0] &= ~kIteratingBit;
  }
  TableIterationGuard(const TableIterationGuard &) = delete;
  TableIterationGuard &operator=(const TableIterationGuard &) = delete;

 private:
  DAG table_, hashtab_;
  bool wasSet_ = false;
};

// The keys and values of a table's entries, in the table's order.
void TableEntries(DAG hashtab, DAG *keys, DAG *values) {
  int64_t n = TableCount(hashtab);
  *keys = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  *values = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  TableIterator it;
  Word k = 1;
  if (StartTableIteration(hashtab, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr && k <= Word(n); pair = TableIterNext(&it), k++) {
      DagOp(*keys, k) = UnwrapSingleton((DAG)pair[0]);
      DagOp(*values, k) = (DAG)pair[1];
    }
  // A count that overstated the entries leaves no empty words behind.
  for (Word j = k; j <= Word(n); j++) DagOp(*keys, j) = DagOp(*values, j) = EmptyExpseq;
}

// An object's method of that name (its member NAME), or null.
DAG ObjectMethodOf(DAG object, const char *name) {
  if (!IsObjectModule(object)) return nullptr;
  return LookupModuleMember(object, Name(name), 0);
}

// An object's integer bounds and indexing method, or false.
bool ObjectBounds(DAG object, int64_t *lo, int64_t *hi, DAG *index, _ThreadLocalData *state) {
  DAG upper = ObjectMethodOf(object, "upperbound"), indexing = ObjectMethodOf(object, "?[]");
  if (upper == nullptr || indexing == nullptr) return false;
  DAG lower = ObjectMethodOf(object, "lowerbound");
  DAG l = lower != nullptr ? CallProcedure1(lower, object, state) : ImmediateInt(1);
  DAG h = CallProcedure1(upper, object, state);
  if (!IsImmediate(l) || !IsImmediate(h)) return false;
  *lo = ImmediateValue(l);
  *hi = ImmediateValue(h);
  *index = indexing;
  return true;
}

DAG ObjectElement(DAG object, DAG index, int64_t position, _ThreadLocalData *state) {
  return CallProcedure2(index, object, new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), ImmediateInt(position))),
                        state);
}

// An object's iterator: the two procedures its ModuleIterator gives, a test
// for a next element and a fetch of it; false without one.
bool ObjectIterator(DAG object, DAG *hasNext, DAG *getNext, _ThreadLocalData *state) {
  DAG method = ObjectMethodOf(object, "ModuleIterator");
  if (method == nullptr) return false;
  DAG pair = CallProcedure1(method, object, state);
  if (IsType(pair, LIST)) pair = DagOp(pair, 1);
  if (!IsType(pair, EXPSEQ) || DagLength(pair) != 3) return false;
  *hasNext = DagOp(pair, 1);
  *getNext = DagOp(pair, 2);
  return true;
}

// Whether the iterator's test answers true (false and FAIL end the walk).
bool IteratorHasNext(DAG hasNext, _ThreadLocalData *state) {
  DAG b = EvalBooleanFailStops(CallProcedureSeq(hasNext, EmptyExpseq, state), state);
  if (b == Name("true")) return true;
  if (b == Name("false") || b == Name("FAIL")) return false;
  KernelException(kMsgUndecided, b);
}

void WalkObject(DAG object, ForInVisitor visit, void *data, _ThreadLocalData *state) {
  DAG hasNext = nullptr, getNext = nullptr;
  if (ObjectIterator(object, &hasNext, &getNext, state)) {
    for (int64_t k = 1; IteratorHasNext(hasNext, state); k++)
      if (!visit(ImmediateInt(k), CallProcedureSeq(getNext, EmptyExpseq, state), data)) return;
    return;
  }
  int64_t lo = 0, hi = 0;
  DAG index = nullptr;
  if (!ObjectBounds(object, &lo, &hi, &index, state)) KernelException(kMsgNotIndexable);
  for (int64_t k = lo; k <= hi; k++)
    if (!visit(ImmediateInt(k), ObjectElement(object, index, k, state), data)) return;
}

// The expressions whose operands (as `op` gives them) a loop walks.
bool WalksOperands(DAG x) {
  switch (HeaderType(x[0])) {
    case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case PROD: case SERIES: case SUM:
    case FUNCTION: case UNEVAL: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT:
    case OR: case XOR: case IMPLIES: case RANGE:
      return true;
    default:
      return false;
  }
}

// An rtable's entry as a loop sees it: null reads as zero, and what a
// shape or a user indexing function made is simplified like any value.
DAG FetchedEntry(DAG (*fetch)(DAG, DAG), DAG rtable, DAG indices, _ThreadLocalData *state) {
  DAG v = fetch(rtable, indices);
  if (v == nullptr) return ImmediateInt(0);
  return IsNode(v) && !IsSimplified(v) ? Simplify(v, 1, state) : v;
}

DAG (*RtableFetch(DAG rtable))(DAG, DAG) {
  RtableFetchSeqAccessor fetch = nullptr;
  SelectRtableFetchSeq(rtable, &fetch);
  if (IsNoAccessor(fetch)) notimpl("rtable fetch accessor");
  return fetch;
}

struct RtableEntryWalk {
  DAG (*fetch)(DAG, DAG);
  ForInVisitor visit;
  void *data;
  bool withIndex;
  int64_t position;
  _ThreadLocalData *state;
};

int64_t VisitRtableEntry(void *record, DAG rtable, DAG indices) {
  auto *w = static_cast<RtableEntryWalk *>(record);
  w->position++;
  DAG value = FetchedEntry(w->fetch, rtable, indices, w->state);
  DAG index = ImmediateInt(w->position);
  if (w->withIndex) {
    // The walk writes its index sequence again unless it was simplified.
    index = DagLength(indices) == 2 ? DagOp(indices, 1) : Simplify(indices, 1, w->state);
  }
  return w->visit(index, value, w->data) ? 1 : 0;
}

// Every position, stored or implied (a shape's values, a sparse rtable's
// unstored zeros), through the fetch accessor; the index walker answers
// interrupts on a long walk.
void WalkRtableEntries(DAG rtable, ForInVisitor visit, void *data, bool withIndex, _ThreadLocalData *state) {
  RtableEntryWalk walk{RtableFetch(rtable), visit, data, withIndex, 0, state};
  ForEachRtableIndex(rtable, VisitRtableEntry, kRtableRowMajor, &walk);
}

}  // namespace

void WalkForInContainer(DAG container, ForInVisitor visit, void *data, _ThreadLocalData *state, bool withIndex) {
  if (IsType(container, NAME)) {
    // A table is reached through the name that holds it (last-name evaluation).
    if (DAG table = GetTableOfName(container)) container = table;
  }
  if (IsImmediate(container)) {
    visit(ImmediateInt(1), container, data);
    return;
  }
  switch (HeaderType(container[0])) {
    case LIST: case SET: case EXPSEQ: {
      DAG elements = IsType(container, EXPSEQ) ? container : DagOp(container, 1);
      // The sequence is held here: the walk does not depend on the container.
      for (Word i = 1; i < DagLength(elements); i++)
        if (!visit(ImmediateInt(int64_t(i)), DagOp(elements, i), data)) return;
      return;
    }
    case TABLE: {
      if (DagOp(container, 3) == nullptr) return;
      TableIterationGuard guard(container);
      DAG keys, values;
      TableEntries(DagOp(container, 3), &keys, &values);
      for (Word i = 1; i < DagLength(values); i++)
        if (!visit(DagOp(keys, i), DagOp(values, i), data)) return;
      return;
    }
    case STRING: {
      const char *text = DagText(container);
      for (size_t i = 0; text[i] != 0; i++)
        if (!visit(ImmediateInt(int64_t(i + 1)), InstallCharString((unsigned char)text[i]), data)) return;
      return;
    }
    case MODULE:
      WalkObject(container, visit, data, state);
      return;
    case RTABLE:
      WalkRtableEntries(container, visit, data, withIndex, state);
      return;
    default:
      break;
  }
  if (!WalksOperands(container)) {
    visit(ImmediateInt(1), container, data);
    return;
  }
  int64_t m = nops(container);
  for (int64_t i = 1; i <= m; i++)
    if (!visit(ImmediateInt(i), GetOperand(i, container), data)) return;
}

DAG AddMulOverOperands(DAG variable, DAG container, DAG body, int add, void *, _ThreadLocalData *state) {
  DAG name = Name(add ? "add" : "mul");
  if (variable != nullptr && !IsControlVariable(variable)) KernelException(kMsgLoopVariableName, name);
  Collector out{add ? LoopFold::kSum : LoopFold::kProduct, state, name};
  out.collapsible = false;  // the answer is the gathered terms themselves
  RunRestoring(body, variable, false, out, state, [&](Loop &loop) { RunOperands(container, loop); });
  return out.Unsimplified();
}

// ---------------------------------------------------------------------------
// Positional for-in iteration
// ---------------------------------------------------------------------------

namespace {

DAG KeptAccessor(int64_t position, DAG, ForInIteration *iteration, void *) {
  return DagOp(iteration->kept, Word(position));
}

DAG ObjectIndexAccessor(int64_t position, DAG container, ForInIteration *iteration, void *) {
  return ObjectElement(container, iteration->method, position, CurrentThreadState());
}

// Position k of an rtable's entries in index order, the last index fastest:
// k - 1 written in the mixed radix of the dimensions' lengths.
DAG RtableEntryAccessor(int64_t position, DAG container, ForInIteration *iteration, void *) {
  int d = RtableNumDims(container);
  DAG indices = d == 0 ? EmptyExpseq : newl2(Word(d) + 1, DagTypeBits(EXPSEQ));
  uint64_t rest = uint64_t(position - 1);
  for (int k = d; k >= 1; k--) {
    int64_t low = RtableLowerBound(container, k);
    uint64_t length = uint64_t(RtableUpperBound(container, k) - low) + 1;
    DagOp(indices, k) = Newint(low + int64_t(rest % length));
    rest /= length;
  }
  return FetchedEntry(iteration->fetch, container, indices, CurrentThreadState());
}

bool PositionalRtable(DAG container, ForInIteration *iteration) {
  int64_t extent = ComputeRtableExtent(container);
  if (extent < 0) return false;  // more positions than a word counts
  iteration->fetch = RtableFetch(container);
  iteration->first = 1;
  iteration->last = extent;
  iteration->splittable = 1;
  return true;
}

// External mode: the element assigned to the loop variable.
DAG AssigningAccessor(int64_t position, DAG container, ForInIteration *iteration, void *shared) {
  DAG value = iteration->method != nullptr ? ObjectIndexAccessor(position, container, iteration, shared)
              : iteration->fetch != nullptr ? RtableEntryAccessor(position, container, iteration, shared)
              : iteration->kept != nullptr  ? KeptAccessor(position, container, iteration, shared)
                                            : OperandAccessor(position, container, iteration, shared);
  DAG target = iteration->variable;
  AssignValue(&target, &value, 0, kAssignFlagsLoop & ~kAssignShowValue, CurrentThreadState());
  return value != nullptr ? value : EmptyExpseq;
}

bool PositionalObject(DAG container, ForInIteration *iteration, _ThreadLocalData *state) {
  int64_t lo = 0, hi = 0;
  DAG index = nullptr;
  if (!ObjectBounds(container, &lo, &hi, &index, state)) return false;
  iteration->first = lo;
  iteration->last = hi;
  iteration->method = index;
  iteration->splittable = 1;
  return true;
}

}  // namespace

void IterateObjectForIn(DAG container, ForInIteration *iteration, ElementAccessor *accessor, _ThreadLocalData *state) {
  *iteration = ForInIteration{};
  iteration->container = container;
  *accessor = nullptr;
  if (!IsNode(container)) return;
  switch (HeaderType(container[0])) {
    case LIST: case SET: case EXPSEQ: case SUM: case PROD: case FUNCTION: case STRING:
      break;
    case MODULE:
      if (PositionalObject(container, iteration, state)) *accessor = ObjectIndexAccessor;
      return;
    case RTABLE:
      if (PositionalRtable(container, iteration)) *accessor = RtableEntryAccessor;
      return;
    default:
      // Every other expression the sequential loop walks by its operands
      // (series, powers, relations, ...) is reached by position as well.
      if (!WalksOperands(container)) return;  // no positional access
      break;
  }
  iteration->first = 1;
  iteration->last = IsType(container, STRING) ? (int64_t)std::strlen(DagText(container))
                    : container == EmptyExpseq ? 0
                                               : nops(container);
  iteration->splittable = 1;
  *accessor = OperandAccessor;
}

void IterateObjectForInExternal(DAG container, ForInIteration *iteration, ElementAccessor *accessor, DAG variable,
                                _ThreadLocalData *state) {
  IterateObjectForIn(container, iteration, accessor, state);
  iteration->variable = variable;
  if (*accessor == nullptr) {
    if (IsType(container, MODULE)) {
      // An object with an iterator has its elements fetched first.
      DAG hasNext = nullptr, getNext = nullptr;
      if (!ObjectIterator(container, &hasNext, &getNext, state)) KernelException(kMsgNotIndexable);
      DAG kept = NewExpseq(0);
      while (IteratorHasNext(hasNext, state)) kept = Append2(kept, CallProcedureSeq(getNext, EmptyExpseq, state));
      iteration->kept = kept;
    } else {
      DAG kept = NewExpseq(0);
      WalkForInContainer(
          container,
          [](DAG, DAG value, void *data) {
            *static_cast<DAG *>(data) = Append2(*static_cast<DAG *>(data), value);
            return true;
          },
          &kept, state, false);
      iteration->kept = kept;
    }
    iteration->first = 1;
    iteration->last = int64_t(DagLength(iteration->kept)) - 1;
    iteration->splittable = 1;
  }
  *accessor = AssigningAccessor;
}

bool SplitIterationRange(DAG container, ForInIteration *iteration, ForInIteration *second) {
  (void)container;
  int64_t n = iteration->last - iteration->first + 1;
  if (!iteration->splittable || n < 2) return false;
  *second = *iteration;
  iteration->last = iteration->first + n / 2 - 1;
  second->first = iteration->last + 1;
  return true;
}

void MarkIterationState(ForInIteration *iteration, ThreadLocalMarkStack *stack) {
  for (DAG x : {iteration->container, iteration->kept, iteration->method, iteration->variable})
    if (IsNode(x)) MarkDag(x, stack);
}

DAG AddMulOverIteration(DAG variable, DAG container, DAG body, int add, ForInIteration *iteration,
                        ElementAccessor accessor, void *shared, _ThreadLocalData *state) {
  Collector out{add ? LoopFold::kSum : LoopFold::kProduct, state, Name(add ? "add" : "mul")};
  return RunRestoring(body, variable, false, out, state, [&](Loop &loop) {
    for (int64_t k = iteration->first; k <= iteration->last; k++)
      if (!loop.Step(accessor(k, container, iteration, shared))) break;
  });
}
