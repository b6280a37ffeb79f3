// Parallel seq, add and mul: the loop (v = range or container) is read as the
// sequential builtins read it, then one task tree spreads the values over the
// task pool. Tasks halve their share until it is no larger than the task
// size; the leaves run the sequential loop services over their share.
#include "builtins/builtin_cases.h"
#include "modules/modules.h"
#include "sort/sort.h"
#include "threads/parallel_seq.h"
#include "threads/parallel_ops.h"
#include "threads/tasks.h"
#include "threads/thread_messages.h"

static const char kMsgUnableSeq[] = "unable to execute seq";
static const char kMsgUnableAdd[] = "unable to execute add";
static const char kMsgUnableMul[] = "unable to execute mul";
static const char kMsgObjectTooLarge[] = "object too large";
static const char kMsgSeqNotIndexable[] = "cannot use multithreaded seq with non-indexable objects";
static const char kMsgAddMulNotIndexable[] = "cannot use multithreaded add or mul with non-indexable objects";

// The largest sequence a range may fill: its words must be countable.
constexpr int64_t kMaxSequenceSlots = INT64_MAX - 2;
// The arguments of ids 13 to 15 (the id first): expression, loop
// (v = a..b, v = container or v in ...), step, task size.
constexpr int64_t kArgExpression = 2, kArgLoop = 3, kArgStep = 4, kArgTaskSize = 5;

namespace {

enum Kind { kSeq = 0, kAdd = 1, kMul = 2 };

const char *UnableMessage(int kind) { return kind == kSeq ? kMsgUnableSeq : kind == kAdd ? kMsgUnableAdd : kMsgUnableMul; }

_ThreadLocalData *State() { return CurrentThreadState(); }

// ---------------------------------------------------------------------------
// The argument sequence
// ---------------------------------------------------------------------------

struct Arguments {
  int64_t count;  // passed arguments, the id included
  DAG sequence;

  DAG At(int64_t k) const { return k <= count ? DagOp(sequence, (Word)k) : nullptr; }
  // A missing required argument is the dispatcher's argument-count error.
  DAG Required(int64_t k) const {
    if (k > count) RaiseArgumentCountError(Name("MultiThreadInterface"), k, kArgTaskSize, count);
    DAG x = At(k);
    return IsType(x, UNEVAL) ? DagOp(x, 1) : x;
  }
  // A missing task size takes the default.
  DAG TaskSize() const { return count >= kArgTaskSize ? At(kArgTaskSize) : ImmediateInt(0); }
};

Arguments ArgumentsOf(int64_t count, DAG sequence) {
  int64_t words = IsType(sequence, EXPSEQ) ? (int64_t)DagLength(sequence) : 1;
  if (count > words) count = words;
  return Arguments{count - 1, sequence};
}

struct LoopSpecification {
  bool recognised = false;
  DAG variable = nullptr;
  DAG over = nullptr;  // a RANGE, or the container
};

LoopSpecification Recognise(DAG spec, _ThreadLocalData *state) {
  LoopSpecification s;
  if (IsType(spec, EQUATION)) {
    s.variable = DagOp(spec, 1);
    s.over = EvalAndSimplify(DagOp(spec, 2), state);
    s.recognised = true;
  } else if (IsType(spec, FUNCTION) && IsNameText(DagOp(spec, 1), "in") && DagLength(DagOp(spec, 2)) >= 2) {
    DAG args = DagOp(spec, 2);
    Word n = DagLength(args) - 1;
    s.variable = EvalToName(DagOp(args, 1));
    if (n == 1) {
      s.over = EmptyExpseq;
    } else if (n == 2) {
      s.over = EvalAndSimplify(DagOp(args, 2), state);
    } else {
      DAG rest = NewExpseq(n - 1);
      for (Word i = 2; i <= n; i++) DagOp(rest, i - 1) = DagOp(args, i);
      s.over = EvalAndSimplify(rest, state);
    }
    s.recognised = true;
  }
  return s;
}

// ---------------------------------------------------------------------------
// The loop variable's value, kept while the operation runs and put back after
// it, also when an error ends it.
// ---------------------------------------------------------------------------

struct SavedLoopValue {
  DAG saved = nullptr;  // {name, value}, or {name} for a name without value; protected
  bool pushed = false;
};

void PutBackLoopValue(SavedLoopValue *s) {
  DAG name = DagOp(s->saved, 1);
  DAG value = DagLength(s->saved) > 2 ? DagOp(s->saved, 2) : nullptr;
  if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, value);
  else DagOp(name, 1) = value;
  AllowGC(s->saved);
  s->saved = nullptr;
}

void PutBackOnError(const char *, void *data) {
  SavedLoopValue *s = static_cast<SavedLoopValue *>(data);
  if (s->saved != nullptr) PutBackLoopValue(s);
}

void SaveLoopValue(DAG variable, SavedLoopValue *s, _ThreadLocalData *state) {
  if (!IsType(variable, NAME)) return;
  DAG value = (variable[0] & kNameThreadLocalBit) ? GetNameValue(variable) : DagOp(variable, 1);
  s->saved = value != nullptr ? new3(DagTypeBits(EXPSEQ), variable, value) : new2(DagTypeBits(EXPSEQ), variable);
  ProtectFromGC(s->saved);
  PushErrorProc(PutBackOnError, s, state);
  s->pushed = true;
}

void RestoreLoopValue(SavedLoopValue *s, _ThreadLocalData *state) {
  if (!s->pushed) return;
  PopErrorProc(state);
  s->pushed = false;
  PutBackLoopValue(s);
}

// ---------------------------------------------------------------------------
// Shared tests
// ---------------------------------------------------------------------------

bool IsLoopVariable(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }

bool IsFloatWithExponent(DAG x, DAG mantissa, DAG exponent) {
  return IsType(x, FLOAT) && (mantissa == nullptr || DagOp(x, 1) == mantissa) && DagOp(x, 2) == exponent;
}

// True when the range is empty; raises when a bound or the variable is refused.
bool RangeIsEmpty(DAG variable, DAG a, DAG b, int kind) {
  DAG infinity = InfinityName();
  if (a == infinity && b != infinity) return true;
  if (IsNegativeInfinitySum(b) && !IsNegativeInfinitySum(a)) return true;
  for (DAG x : {a, b}) {
    bool accepted = IsRealNumberNode(x) || (kind == kSeq && IsType(x, STRING));
    if (!accepted || IsFloatWithExponent(x, nullptr, UndefinedName())) KernelException(UnableMessage(kind));
  }
  if (IsFloatWithExponent(a, ImmediateInt(-1), infinity) || IsFloatWithExponent(b, ImmediateInt(1), infinity))
    KernelException(UnableMessage(kind));
  if (variable == nullptr ? kind != kSeq : !IsLoopVariable(variable)) KernelException(UnableMessage(kind));
  return false;
}

int64_t TaskSizeValue(DAG size, bool nonNegativeOnly) {
  if (IsImmediate(size)) {
    int64_t v = ImmediateValue(size);
    if (nonNegativeOnly && v < 0) KernelException(kMsgTaskSizeNotPositive, size);
    return v;
  }
  bool integer = IsType(size, INTPOS) || (!nonNegativeOnly && IsType(size, INTNEG));
  if (!integer) KernelException(kMsgTaskSizeNotPositive, size);
  // An integer node fits a signed word only with one limb below 2^63.
  if (!IntegerFitsWord(size)) KernelException(kMsgTaskSizeTooLarge);
  return IntegerValue(size);
}

// The body of a leaf: the expression with a fresh local name, spelled as the
// loop variable is in messages, in place of the loop variable.
DAG LeafBody(DAG variable, DAG expression, DAG *local) {
  *local = newLocalName("i", nullptr, EmptyExpseq);
  return Substitute(new3(DagTypeBits(EQUATION), variable, *local), expression);
}

// A leaf's value for one position. The local name never leaves the leaf: a
// value that is the local name itself is the loop variable, as the sequential
// loop answers it.
DAG EvaluateAt(DAG local, DAG body, DAG value, DAG variable, _ThreadLocalData *state) {
  CheckTimeLimit(state);
  DAG target = local;
  AssignValue(&target, &value, 0, kAssignFlagsLoop, state);
  DAG v = EvalAndSimplify(body, state);
  return v == local ? variable : v;
}

// Stores a value where the body's index says: 0 the root's result variable,
// i > 0 slot i of the parent's partial-results block.
void StoreInParent(void *parent, int64_t index, DAG value) {
  if (index == 0) {
    if (parent != nullptr) *static_cast<DAG *>(parent) = value;
  } else if (index > 0) {
    ForeignData(static_cast<DAG>(parent))[index] = (Word)value;
  }
}

int64_t NothingToDo(void *, int64_t, void *) { return 1; }

void Dispose(DAG node) { dispose(node, DagLength(node), CurrentThreadState()); }

void Submit(TaskBodyFunction body, DAG block, DAG *result, _ThreadLocalData *state) {
  EnsureTaskScheduler();
  if (SubmitTask(KernelTaskScheduler, result, nullptr, body, block, MarkForeignBlock, state) != 1)
    KernelException(kMsgCouldNotCreateTask);
}

// The root's answer of a sum or product, as the evaluator's `+` and `*` make it.
DAG FinishSumOrProduct(DAG r, _ThreadLocalData *state) {
  if (IsType(r, SUM)) return Simplify(CombineSumTerms(r, state), 1, state);
  if (IsType(r, PROD)) return Simplify(CombineProductFactors(r, state), 1, state);
  return r;
}

// A sequence's slots hold one value each; sequences among them are spliced
// (NULL values vanish) once at the end, as the sequential seq splices them.
DAG FinishSequence(DAG result, _ThreadLocalData *state) {
  Word n = DagLength(result) - 1, words = 0;
  bool splice = false;
  for (Word k = 1; k <= n; k++) {
    DAG v = DagOp(result, k);
    if (IsType(v, EXPSEQ)) {
      splice = true;
      words += DagLength(v) - 1;
    } else {
      words++;
    }
  }
  if (splice) {
    DAG flat = newl2(words + 1, DagTypeBits(EXPSEQ));
    Word at = 1;
    for (Word k = 1; k <= n; k++) {
      DAG v = DagOp(result, k);
      if (!IsType(v, EXPSEQ)) {
        DagOp(flat, at++) = v;
        continue;
      }
      for (Word i = 1; i < DagLength(v); i++) DagOp(flat, at++) = DagOp(v, i);
    }
    result = flat;
  }
  return words == 0 ? EmptyExpseq : Simplify(result, 1, state);
}

// ---------------------------------------------------------------------------
// Range sequence
// ---------------------------------------------------------------------------

struct RangeSeqShared {
  DAG variable;    // or null
  DAG start;
  DAG expression;  // or null
  DAG step;
  DAG result;
  int64_t taskSize;
  TaskContext context;
};

// Block: {shared record, first position, number of positions}.
DAG NewRangeSeqBlock(RangeSeqShared *shared, int64_t first, int64_t count) {
  DAG block = NewForeignObject(3, nullptr);
  Word *d = ForeignData(block);
  d[0] = (Word)shared;
  d[1] = (Word)first;
  d[2] = (Word)count;
  return block;
}

DAG SeqRangeLeaf(void *argument, _ThreadLocalData *state) {
  Word *d = ForeignData(static_cast<DAG>(argument));
  RangeSeqShared *sh = reinterpret_cast<RangeSeqShared *>(d[0]);
  int64_t p = (int64_t)d[1], c = (int64_t)d[2];
  DAG local = nullptr, body = nullptr;
  if (sh->variable != nullptr && sh->expression != nullptr) body = LeafBody(sh->variable, sh->expression, &local);
  DAG x = p <= 1 ? sh->start : AddNumbers(sh->start, MultiplyNumbers(sh->step, Newint(p - 1), state), state);
  for (int64_t k = p; k < p + c; k++) {
    DagOp(sh->result, (Word)k) = body != nullptr ? EvaluateAt(local, body, x, sh->variable, state) : x;
    if (k + 1 < p + c) x = NextRangeValue(x, sh->start, sh->step, k, state);
  }
  return nullptr;
}

int64_t SeqRangeTask(void *, int64_t, void *own) {
  _ThreadLocalData *state = State();
  DAG block = static_cast<DAG>(own);
  Word *d = ForeignData(block);
  RangeSeqShared *sh = reinterpret_cast<RangeSeqShared *>(d[0]);
  int64_t p = (int64_t)d[1], c = (int64_t)d[2];
  if (c > sh->taskSize) {
    CreateContinuationTask(KernelTaskScheduler, NothingToDo, nullptr, nullptr, state);
    DAG second = NewRangeSeqBlock(sh, p + c / 2, c - c / 2);
    d[2] = (Word)(c / 2);
    StartChildTask(KernelTaskScheduler, 1, SeqRangeTask, block, MarkForeignBlock, state);
    StartChildTask(KernelTaskScheduler, 2, SeqRangeTask, second, MarkForeignBlock, state);
  } else {
    RunUnderCatchFrame(&sh->context, SeqRangeLeaf, block, state);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Container sequence
// ---------------------------------------------------------------------------

// FOREIGN data of the container sequence's shared record (14 words).
struct ContainerSeqShared {
  DAG variable, container, expression, result;
  int64_t taskSize;
  ElementAccessor accessor;
  TaskContext context;
};
static_assert(sizeof(ContainerSeqShared) == 14 * sizeof(Word), "the shared record has 14 data words");

// FOREIGN data of the container sum's or product's shared record (14 words).
struct ContainerAddMulShared {
  DAG variable, container, expression, add;  // add: true or false
  ElementAccessor accessor;
  int64_t taskSize;
  TaskContext context;
};
static_assert(sizeof(ContainerAddMulShared) == 14 * sizeof(Word), "the shared record has 14 data words");

// Iteration block: the shared record, then the iteration state.
constexpr int64_t kIterationBlockWords = 151;
inline DAG IterationShared(DAG block) { return reinterpret_cast<DAG>(ForeignData(block)[0]); }
inline ForInIteration *IterationOf(DAG block) { return reinterpret_cast<ForInIteration *>(ForeignData(block) + 1); }

template <class Shared>
Shared *SharedOf(DAG record) {
  return reinterpret_cast<Shared *>(ForeignData(record));
}

// The collector's view of the records: each marks itself and what it owns.
void MarkSelf(DAG node, ThreadLocalMarkStack *stack) { MarkForeignWords(node, stack); }
ThreadLocalMarkStack *StackOf(void *markContext) { return static_cast<ThreadLocalMarkStack *>(markContext); }

void MarkContainerSeqShared(ALGEB node, void *markContext) {
  ThreadLocalMarkStack *stack = StackOf(markContext);
  MarkSelf(node, stack);
  DAG result = SharedOf<ContainerSeqShared>(node)->result;
  if (result != nullptr) MarkDag(result, stack);
}
void MarkContainerAddMulShared(ALGEB node, void *markContext) { MarkSelf(node, StackOf(markContext)); }
void MarkIterationBlock(ALGEB node, void *markContext) {
  ThreadLocalMarkStack *stack = StackOf(markContext);
  MarkSelf(node, stack);
  if (IsNode(IterationOf(node)->container)) MarkIterationState(IterationOf(node), stack);
}
void MarkRangeSumBlock(ALGEB node, void *markContext) {
  ThreadLocalMarkStack *stack = StackOf(markContext);
  MarkSelf(node, stack);
  for (int i = 1; i <= 2; i++)
    if (IsNode(reinterpret_cast<DAG>(ForeignData(node)[i]))) MarkDag(reinterpret_cast<DAG>(ForeignData(node)[i]), stack);
}
void MarkPartialResults(ALGEB node, void *markContext) { MarkRangeSumBlock(node, markContext); }

struct Descriptors {
  const ForeignDescriptor *containerSeqShared, *containerAddMulShared, *iterationBlock, *rangeSumBlock,
      *partialResults;
};

const Descriptors &RecordDescriptors() {
  static const Descriptors d = {NewMarkOnlyDescriptor(MarkContainerSeqShared),
                                NewMarkOnlyDescriptor(MarkContainerAddMulShared),
                                NewMarkOnlyDescriptor(MarkIterationBlock), NewMarkOnlyDescriptor(MarkRangeSumBlock),
                                NewMarkOnlyDescriptor(MarkPartialResults)};
  return d;
}

DAG NewIterationBlock(DAG shared) {
  DAG block = NewForeignObject(kIterationBlockWords, RecordDescriptors().iterationBlock);
  ForeignData(block)[0] = (Word)shared;
  return block;
}

// Halves a container task's share when it is larger than the task size and
// the iteration splits; answers the block of the second half, or null.
DAG SplitShare(DAG block, DAG container, int64_t taskSize) {
  ForInIteration *it = IterationOf(block);
  if (it->last - it->first < taskSize) return nullptr;
  DAG second = NewIterationBlock(IterationShared(block));
  if (!SplitIterationRange(container, IterationOf(block), IterationOf(second))) {
    Dispose(second);
    return nullptr;
  }
  return second;
}

DAG SeqContainerLeaf(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  ContainerSeqShared *sh = SharedOf<ContainerSeqShared>(IterationShared(block));
  ForInIteration *it = IterationOf(block);
  DAG local = nullptr;
  DAG body = LeafBody(sh->variable, sh->expression, &local);
  for (int64_t k = it->first; k <= it->last; k++) {
    DAG element = sh->accessor(k, sh->container, it, sh);
    DagOp(sh->result, (Word)k) = EvaluateAt(local, body, element, sh->variable, state);
  }
  return nullptr;
}

int64_t SeqContainerTask(void *, int64_t, void *own) {
  _ThreadLocalData *state = State();
  DAG block = static_cast<DAG>(own);
  ContainerSeqShared *sh = SharedOf<ContainerSeqShared>(IterationShared(block));
  if (DAG second = SplitShare(block, sh->container, sh->taskSize)) {
    CreateContinuationTask(KernelTaskScheduler, NothingToDo, nullptr, nullptr, state);
    StartChildTask(KernelTaskScheduler, 1, SeqContainerTask, block, MarkForeignBlock, state);
    StartChildTask(KernelTaskScheduler, 2, SeqContainerTask, second, MarkForeignBlock, state);
    return 1;
  }
  RunUnderCatchFrame(&sh->context, SeqContainerLeaf, block, state);
  Dispose(block);
  return 1;
}

// ---------------------------------------------------------------------------
// Range sum and product
// ---------------------------------------------------------------------------

struct RangeAddMulShared {
  DAG variable, expression, add;  // add: true or false
  int64_t taskSize;
  TaskContext context;
};

// Block: {shared record, start value, end value}.
DAG NewRangeSumBlock(RangeAddMulShared *shared, DAG s, DAG e) {
  DAG block = NewForeignObject(3, RecordDescriptors().rangeSumBlock);
  Word *d = ForeignData(block);
  d[0] = (Word)shared;
  d[1] = (Word)s;
  d[2] = (Word)e;
  return block;
}

// Partial-results block: {shared record, slot 1, slot 2}, slots null until set.
DAG NewPartialResults(void *shared) {
  DAG block = NewForeignObject(3, RecordDescriptors().partialResults);
  ForeignData(block)[0] = (Word)shared;
  return block;
}

inline DAG Slot(DAG block, int i) { return reinterpret_cast<DAG>(ForeignData(block)[i]); }

int64_t AddMulRangeTask(void *parent, int64_t index, void *own);
int64_t AddMulRangeContinuation(void *parent, int64_t index, void *own);

// The sequential sum or product of a share, over a fresh local name.
static DAG AddMulRangeLeaf(RangeAddMulShared *sh, DAG s, DAG e, int add, _ThreadLocalData *state) {
  DAG local = nullptr;
  DAG body = LeafBody(sh->variable, sh->expression, &local);
  DAG r = AddMulOverRange(local, s, e, body, ImmediateInt(1), add, state);
  return r == local ? sh->variable : r;
}

DAG AddMulRangeBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  Word *d = ForeignData(block);
  RangeAddMulShared *sh = reinterpret_cast<RangeAddMulShared *>(d[0]);
  DAG s = Slot(block, 1), e = Slot(block, 2);
  DAG span = TruncateNumber(AddNumbers(e, NegateNumber(s), state));
  int add = sh->add == Name("true");
  // A span too large for a word is split like any other larger than the task size.
  bool small = IsImmediate(span) && ImmediateValue(span) < sh->taskSize;
  if (small) return AddMulRangeLeaf(sh, s, e, add, state);
  DAG half = IsImmediate(span) ? ImmediateInt(ImmediateValue(span) / 2)
                               : TruncateNumber(Simplify(new5(DagTypeBits(PROD), span, ImmediateInt(1),
                                                              ImmediateInt(2), ImmediateInt(-1)), 1, state));
  DAG m = AddNumbers(s, half, state);
  DAG next = IncrementNumber(m, state);
  // Float bounds far from 0 may not move when halved (s + half + 1 rounds
  // back to s): such a share is summed here rather than split for ever.
  if (CompareNumbers(next, s, 0) <= 0 || CompareNumbers(m, e, 0) >= 0) {
    return AddMulRangeLeaf(sh, s, e, add, state);
  }
  CreateContinuationTask(KernelTaskScheduler, AddMulRangeContinuation, NewPartialResults(sh), MarkForeignBlock, state);
  DAG lower = NewRangeSumBlock(sh, s, m);
  d[1] = (Word)next;
  StartChildTask(KernelTaskScheduler, 2, AddMulRangeTask, lower, MarkForeignBlock, state);
  StartChildTask(KernelTaskScheduler, 1, AddMulRangeTask, block, MarkForeignBlock, state);
  return nullptr;
}

int64_t AddMulRangeTask(void *parent, int64_t index, void *own) {
  _ThreadLocalData *state = State();
  DAG block = static_cast<DAG>(own);
  RangeAddMulShared *sh = reinterpret_cast<RangeAddMulShared *>(ForeignData(block)[0]);
  DAG r = RunUnderCatchFrame(&sh->context, AddMulRangeBody, block, state);
  if (r != nullptr) StoreInParent(parent, index, r);
  return 1;
}

// Child 1 holds the upper half of the range and child 2 the lower: the lower
// goes first, so that terms keep the order the sequential sum gives them.
DAG CombineRangeHalves(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  RangeAddMulShared *sh = reinterpret_cast<RangeAddMulShared *>(ForeignData(block)[0]);
  DagTypeId type = sh->add == Name("true") ? SUM : PROD;
  return Simplify(new5(DagTypeBits(type), Slot(block, 2), ImmediateInt(1), Slot(block, 1), ImmediateInt(1)), 1, state);
}

int64_t AddMulRangeContinuation(void *parent, int64_t index, void *own) {
  _ThreadLocalData *state = State();
  DAG block = static_cast<DAG>(own);
  RangeAddMulShared *sh = reinterpret_cast<RangeAddMulShared *>(ForeignData(block)[0]);
  StoreInParent(parent, index, RunUnderCatchFrame(&sh->context, CombineRangeHalves, block, state));
  return 1;
}

// ---------------------------------------------------------------------------
// Container sum and product
// ---------------------------------------------------------------------------

int64_t SumContinuation(void *parent, int64_t index, void *own);
int64_t ProductContinuation(void *parent, int64_t index, void *own);

DAG AddMulContainerBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  ContainerAddMulShared *sh = SharedOf<ContainerAddMulShared>(IterationShared(block));
  int add = sh->add == Name("true");
  DAG local = nullptr;
  DAG body = LeafBody(sh->variable, sh->expression, &local);
  DAG r = AddMulOverIteration(local, sh->container, body, add, IterationOf(block), sh->accessor, sh, state);
  return r == local ? sh->variable : r;
}

int64_t AddMulContainerTask(void *parent, int64_t index, void *own) {
  _ThreadLocalData *state = State();
  DAG block = static_cast<DAG>(own);
  DAG shared = IterationShared(block);
  ContainerAddMulShared *sh = SharedOf<ContainerAddMulShared>(shared);
  if (DAG second = SplitShare(block, sh->container, sh->taskSize)) {
    bool add = sh->add == Name("true");
    CreateContinuationTask(KernelTaskScheduler, add ? SumContinuation : ProductContinuation,
                           NewPartialResults(shared), MarkForeignBlock, state);
    StartChildTask(KernelTaskScheduler, 1, AddMulContainerTask, block, MarkForeignBlock, state);
    StartChildTask(KernelTaskScheduler, 2, AddMulContainerTask, second, MarkForeignBlock, state);
    return 1;
  }
  DAG r = RunUnderCatchFrame(&sh->context, AddMulContainerBody, block, state);
  StoreInParent(parent, index, r);
  Dispose(block);
  return 1;
}

template <DAG (*combine)(DAG, DAG, _ThreadLocalData *)>
int64_t CombineContinuation(void *parent, int64_t index, void *own) {
  DAG block = static_cast<DAG>(own);
  StoreInParent(parent, index, combine(Slot(block, 1), Slot(block, 2), State()));
  Dispose(block);
  return 1;
}

int64_t SumContinuation(void *parent, int64_t index, void *own) {
  return CombineContinuation<CombinePartialSums>(parent, index, own);
}
int64_t ProductContinuation(void *parent, int64_t index, void *own) {
  return CombineContinuation<CombinePartialProducts>(parent, index, own);
}

}  // namespace

// ---------------------------------------------------------------------------
// The drivers
// ---------------------------------------------------------------------------

DAG ThreadedSeqRange(DAG variable, DAG a, DAG b, DAG expression, DAG step, DAG taskSize, _ThreadLocalData *state) {
  if (RangeIsEmpty(variable, a, b, kSeq)) return EmptyExpseq;
  if (IsType(a, STRING) || IsType(b, STRING)) {
    SavedLoopValue saved;
    SaveLoopValue(variable, &saved, state);
    DAG r = SeqOverCharacterRange(variable, a, b, expression, step, state);
    RestoreLoopValue(&saved, state);
    return r;
  }
  int64_t size = TaskSizeValue(taskSize, true);
  if (!IsRealNumberNode(step)) KernelException(kMsgUnableSeq);
  int64_t n = CountRangeSteps(a, b, step, Name("seq"), state);
  if (n == -1) return EmptyExpseq;
  if (n > kMaxSequenceSlots) KernelException(kMsgObjectTooLarge);
  RangeSeqShared shared{variable, a, expression, step, newl2((Word)n + 1, DagTypeBits(EXPSEQ)),
                        size == 0 ? DefaultTaskSize(n) : size, {}};
  CaptureActivation(&shared.context, state);
  Submit(SeqRangeTask, NewRangeSeqBlock(&shared, 1, n), nullptr, state);
  return FinishSequence(shared.result, state);
}

DAG ThreadedSeqContainer(DAG variable, DAG container, DAG expression, DAG taskSize, _ThreadLocalData *state) {
  if (!IsLoopVariable(variable)) KernelException(kMsgUnableSeq);
  int64_t size = TaskSizeValue(taskSize, true);
  DAG record = NewForeignObject(14, RecordDescriptors().containerSeqShared);
  ContainerSeqShared *sh = SharedOf<ContainerSeqShared>(record);
  DAG block = NewIterationBlock(record);
  IterateObjectForIn(container, IterationOf(block), &sh->accessor, state);
  if (sh->accessor == nullptr) KernelException(kMsgSeqNotIndexable);
  ForInIteration *it = IterationOf(block);
  int64_t n = it->last - it->first + 1;
  if (n <= 0) return EmptyExpseq;
  sh->variable = variable;
  sh->container = container;
  sh->expression = expression;
  sh->taskSize = size == 0 ? DefaultTaskSize(n) : size;
  sh->result = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  CaptureActivation(&sh->context, state);
  Submit(SeqContainerTask, block, nullptr, state);
  return FinishSequence(sh->result, state);
}

DAG ThreadedAddMulRange(DAG variable, DAG a, DAG b, DAG expression, int add, DAG taskSize, _ThreadLocalData *state) {
  int kind = add ? kAdd : kMul;
  DAG identity = ImmediateInt(add ? 0 : 1);
  if (RangeIsEmpty(variable, a, b, kind)) return identity;
  int64_t size = TaskSizeValue(taskSize, true);
  DAG d = AddNumbers(b, NegateNumber(a), state);
  if (IsNegativeNumber(d)) return identity;
  // The halves are found by halving trunc(b - a): a span that is no machine
  // count (an infinite or NaN bound, more values than a word holds) would
  // split for ever, so it is refused as the sequential add and mul refuse it.
  int64_t values = CountRangeSteps(a, b, ImmediateInt(1), Name(add ? "add" : "mul"), state);
  if (values < 0) return identity;
  if (size == 0) size = DefaultTaskSize(values);
  RangeAddMulShared shared{variable, expression, Name(add ? "true" : "false"), size, {}};
  CaptureActivation(&shared.context, state);
  DAG result = nullptr;
  Submit(AddMulRangeTask, NewRangeSumBlock(&shared, a, b), &result, state);
  return FinishSumOrProduct(result, state);
}

DAG ThreadedAddMulContainer(DAG variable, DAG container, DAG expression, int add, DAG taskSize,
                            _ThreadLocalData *state) {
  if (!IsLoopVariable(variable)) KernelException(add ? kMsgUnableAdd : kMsgUnableMul);
  if (!IsImmediate(taskSize) && !IsType(taskSize, INTPOS) && !IsType(taskSize, INTNEG))
    KernelException(kMsgTaskSizeNotPositive, taskSize);
  int64_t size = TaskSizeValue(taskSize, false);
  DAG record = NewForeignObject(14, RecordDescriptors().containerAddMulShared);
  ContainerAddMulShared *sh = SharedOf<ContainerAddMulShared>(record);
  DAG block = NewIterationBlock(record);
  IterateObjectForIn(container, IterationOf(block), &sh->accessor, state);
  if (sh->accessor == nullptr) KernelException(kMsgAddMulNotIndexable);
  ForInIteration *it = IterationOf(block);
  int64_t n = it->last - it->first + 1;
  if (n <= 0) return ImmediateInt(add ? 0 : 1);
  sh->variable = variable;
  sh->container = container;
  sh->expression = expression;
  sh->add = Name(add ? "true" : "false");
  sh->taskSize = size == 0 ? DefaultTaskSize(n) : size;
  CaptureActivation(&sh->context, state);
  DAG result = nullptr;
  Submit(AddMulContainerTask, block, &result, state);
  return FinishSumOrProduct(result, state);
}

// ---------------------------------------------------------------------------
// The builtins
// ---------------------------------------------------------------------------

namespace {

DAG RangeOperation(int64_t count, DAG arguments, int kind, bool reread) {
  _ThreadLocalData *state = CurrentThreadState();
  Arguments args = ArgumentsOf(count, arguments);
  DAG expression = args.Required(kArgExpression);
  DAG spec = args.Required(kArgLoop);
  LoopSpecification loop = Recognise(spec, state);
  if (!loop.recognised && !reread && IsType(expression, PARAM)) {
    // A parameter passed on unevaluated: the whole sequence is read again
    // from the calling procedure's activation (once).
    DAG again = Simplify(eval(LookupFrameValue(arguments, state), nullptr, state), 1, state);
    if (IsType(again, EXPSEQ)) return RangeOperation((int64_t)DagLength(again), again, kind, true);
  }
  if (!loop.recognised) {
    if (kind == kSeq && args.count == 3) {
      DAG step = EvalAndSimplify(spec, state);
      DAG range = EvalAndSimplify(expression, state);
      if (IsRealNumberNode(step) && IsType(range, RANGE))
        return ThreadedSeqRange(nullptr, DagOp(range, 1), DagOp(range, 2), nullptr, step, ImmediateInt(0), state);
    }
    ActivationRecord *a = state->currentCatchFrame->activation;
    DAG procedure = Name("MultiThreadInterface");
    if (a != nullptr && a->procname != nullptr && a->procname != EmptyExpseq) procedure = a->procname;
    else if (a != nullptr && a->thisproc != nullptr) procedure = a->thisproc;
    RaiseArgumentTypeError(procedure, 2, "i", nullptr, spec);
  }
  SavedLoopValue saved;
  SaveLoopValue(loop.variable, &saved, state);
  DAG result;
  bool range = IsType(loop.over, RANGE);
  DAG a = range ? DagOp(loop.over, 1) : nullptr, b = range ? DagOp(loop.over, 2) : nullptr;
  if (kind == kSeq) {
    result = range ? ThreadedSeqRange(loop.variable, a, b, expression, args.Required(kArgStep), args.TaskSize(), state)
                   : ThreadedSeqContainer(loop.variable, loop.over, expression, args.TaskSize(), state);
  } else {
    result = range ? ThreadedAddMulRange(loop.variable, a, b, expression, kind == kAdd, args.TaskSize(), state)
                   : ThreadedAddMulContainer(loop.variable, loop.over, expression, kind == kAdd, args.TaskSize(), state);
  }
  RestoreLoopValue(&saved, state);
  return result;
}

}  // namespace

DAG ThreadedRangeOperation(int64_t count, DAG arguments, int kind) {
  return RangeOperation(count, arguments, kind, false);
}

DAG ThreadedSeqBuiltin(int64_t count, DAG arguments) { return ThreadedRangeOperation(count, arguments, kSeq); }
DAG ThreadedAddBuiltin(int64_t count, DAG arguments) { return ThreadedRangeOperation(count, arguments, kAdd); }
DAG ThreadedMulBuiltin(int64_t count, DAG arguments) { return ThreadedRangeOperation(count, arguments, kMul); }
