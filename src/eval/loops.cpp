// for and while loops: the counting loop (from, by, to, while, until) and the
// loop over the elements of a container, with break and next consumed from
// the body's result code (or from a try that passes them on by a jump), and
// labelled break and next handed on to the enclosing loops.
#include <cstring>

#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "parse/parse.h"
#include "store/heap.h"

namespace {

enum CountingOperand : Word { kVariable = 1, kFrom = 2, kBy = 3, kTo = 4, kWhile = 5, kBody = 6, kUntil = 7 };
enum ContainerOperand : Word { kInVariables = 1, kInContainer = 2, kInWhile = 3, kInBody = 4, kInUntil = 5 };

enum class Control { kContinue, kStop, kPass };

// FOR: the body holds no break or next that belongs to this loop.
constexpr Word kNoOwnExitBit = HeaderBit(41);
bool HasOwnExits(DAG loop) { return (loop[0] & kNoOwnExitBit) == 0; }

// What the loop does with a break or next that reached it: a plain one and
// one labelled with this loop's variable are consumed; a count n > 1 goes on
// outwards as n - 1; another label goes on unchanged.
Control ConsumeLoopControl(StatementResult *result, DAG variable, _ThreadLocalData *state) {
  DAG node = state->PendingControl;
  bool isBreak = IsType(node, BREAK);
  if (DagLength(node) >= 2) {
    DAG label = DagOp(node, 1);
    if (IsImmediate(label)) {
      int64_t n = ImmediateValue(label);
      if (n > 1) {
        state->PendingControl = new2(node[0] & kTypeMask, ImmediateInt(n - 1));
        return Control::kPass;
      }
    } else {
      DAG own = variable;
      while (IsType(own, DCOLON)) own = DagOp(own, 1);
      if (label != own) return Control::kPass;
    }
  }
  state->PendingControl = nullptr;
  (void)result;
  return isBreak ? Control::kStop : Control::kContinue;
}

// The locals a `for local` loop declares. The loop's clauses and body were
// read before the locals existed: their uses of the names are rewritten to
// the new locals.
struct DeclaredLocals {
  DAG renames = nullptr;  // EXPSEQ of name = local, or null

  DAG Declare(DAG item) {
    DAG local = DeclareTopLevelLocals(item, 0, 0);
    DAG name = item;
    while (IsType(name, DCOLON)) name = DagOp(name, 1);
    if (IsType(name, NAME) && IsType(local, NAME) && local != name) {
      DAG equation = new3(DagTypeBits(EQUATION), name, local);
      renames = renames != nullptr ? Append2(renames, equation) : new2(DagTypeBits(EXPSEQ), equation);
    }
    return local;
  }
  DAG Renamed(DAG x) const { return renames != nullptr && IsNode(x) ? SubstituteExact(renames, x) : x; }
};

DAG LoopVariableTarget(DAG variable, DeclaredLocals *locals, _ThreadLocalData *state) {
  if (variable == EmptyExpseq) return nullptr;
  if (IsType(variable, FUNCTION)) {  // for local i
    DAG args = DagOp(variable, 2);
    variable = locals->Declare(IsType(args, EXPSEQ) ? DagOp(args, 1) : args);
  }
  return EvalLeftHandSide(variable, state);
}

void AssignLoopVariable(DAG target, DAG value, _ThreadLocalData *state) {
  if (target == nullptr) return;
  DAG t = target;
  AssignValue(&t, &value, 0, kAssignFlagsLoop, state);
}

bool LoopCondition(DAG condition, bool whenTrue, _ThreadLocalData *state) {
  const ExecutionNames &n = ExecNames();
  if (condition == n.trueName) return true;
  if (condition == n.falseName) return false;
  (void)whenTrue;
  return EvaluateCondition(condition, state);
}

// The executors a body runs by: ExecuteStatement, or its form for a body
// known to assign a global at top level.
struct StatementExecutor {
  StatementResult *operator()(StatementResult *r, DAG s, int flags, _ThreadLocalData *state) const {
    return ExecuteStatement(r, s, flags, state);
  }
};
struct GlobalAssignmentExecutor {
  GlobalAssignmentPlan plan;
  StatementResult *operator()(StatementResult *r, DAG, int, _ThreadLocalData *state) const {
    return ExecuteGlobalAssignment(r, plan, state);
  }
};
// A plan of a list display's store: its commonest pass in the loop's frame.
struct ListAssignmentExecutor {
  GlobalAssignmentPlan plan;
  StatementResult *operator()(StatementResult *r, DAG, int, _ThreadLocalData *state) const {
    return RunListAssignmentPass(r, plan, state);
  }
};

// One pass of the body, run one level deeper by the executor given, then
// the pending kernel events; answers whether the loop goes on. A break or
// next passed on by a jump (from a try in the body) lands here as well.
// A loop marked as having no break or next of its own passes every one it
// meets on outwards.
// Inline: it is the whole of a loop's own work per pass besides the variable.
template <typename Executor = StatementExecutor>
[[gnu::always_inline]] inline Control RunBody(StatementResult *result, DAG body, DAG variable, int flags,
                                              bool ownExits, _ThreadLocalData *state, const Executor &execute = {}) {
  CatchFrame *frame = state->currentCatchFrame;
  int32_t depth = frame->depth, code;
  try {
    frame->depth++;
    execute(result, body, flags, state);
    // Read at once: the result is the body's alone, and an executor written
    // out in this frame has just set it.
    code = result->code;
    frame->depth--;
    ServiceEventsAfterStatement(state);
  } catch (const KernelJump &jump) {
    if (jump.code != kJumpBreak) throw;
    state->currentCatchFrame = frame;
    frame->depth = depth;
    result->code = code = kResultLoopControl;
  }
  // One test for the common codes (a value, nothing, an error made a result).
  static_assert(kResultLoopControl == kResultReturn + 1, "the two codes that stop a pass are adjacent");
  if (__builtin_expect(uint32_t(code - kResultReturn) > 1, 1)) return Control::kContinue;
  if (code == kResultReturn) return Control::kPass;
  return ownExits ? ConsumeLoopControl(result, variable, state) : Control::kPass;
}

[[gnu::always_inline]] inline DAG Advance(DAG v, DAG by, _ThreadLocalData *state);

// What stays the same over a counting loop's passes on words.
struct CountedPasses {
  StatementResult *result;
  DAG body, variable, target, by;
  DAG *recent;  // the counter's slot among the names recorded lately, or null
  int flags;
  bool ownExits, frameLocal;
};
struct CountedEnd {
  bool ended;  // false: the counter left the word range
  Control last;
  DAG v;
};

// The counter's word stored: a frame's local or a plain global.
[[gnu::always_inline]] inline void StoreCounterWord(const CountedPasses &c, DAG v, _ThreadLocalData *state) {
  if (!IsImmediate(v)) __builtin_unreachable();
  if (StoreWordInFrameLocal(c.target, v, c.recent, state)) {
  } else if (c.frameLocal) {
    AssignLoopLocal(c.target, v, state);
  } else {
    AssignLoopName(c.target, v, state);
  }
}

// The counted passes' end once the last counted pass has run: the value past
// the bound, which may leave the word range, stored when it is a word.
[[gnu::always_inline]] inline CountedEnd FinishCountedPasses(const CountedPasses &c, DAG v, int64_t step, Control last,
                                                             _ThreadLocalData *state) {
  int64_t i = ImmediateValue(v), next;
  bool word = !__builtin_add_overflow(i, step, &next) && next <= kMaxImmediate && next >= -kMaxImmediate;
  v = word ? ImmediateInt(next) : Advance(v, c.by, state);
  if (!IsImmediate(v)) return {false, last, v};
  StoreCounterWord(c, v, state);
  return {true, last, v};
}

// The passes of a counting loop whose count is known (every counter value
// before the last lies between the start and the bound, so it is a word and
// is advanced without a test), by the executor given; the counter, the
// pass's control and whether the loop has ended are its answer. The
// arguments are values, so that the passes keep them in registers.
template <typename Executor>
[[gnu::always_inline]] inline CountedEnd RunCountedPasses(const CountedPasses &c, DAG v, int64_t step,
                                                          uint64_t passes, _ThreadLocalData *state,
                                                          const Executor &execute) {
  const Word stepWords = Word(step) << 1;
  Control last = Control::kContinue;
  StoreCounterWord(c, v, state);
  if (passes == 0) return {true, last, v};
  for (;;) {
    last = RunBody(c.result, c.body, c.variable, c.flags, c.ownExits, state, execute);
    if (last != Control::kContinue) return {true, last, v};
    if (--passes == 0) break;
    v = DAG(Word(v) + stepWords);
    StoreCounterWord(c, v, state);
  }
  return FinishCountedPasses(c, v, step, last, state);
}

// An item of a list display that evaluates without calling anything, raising
// anything or changing any state a pass tests, whatever the counter's word:
// a word, the counter itself (a plain global holding a word), or a sum with
// word coefficients, a product or a power with small positive exponents of
// such items.
bool IsQuietItem(DAG x, DAG counter, int depth) {
  if (IsImmediate(x) || x == counter) return true;
  if (!IsNode(x) || depth > 3) return false;
  DagTypeId t = HeaderType(x[0]);
  if (t != SUM && t != PROD && t != POWER) return false;
  Word n = DagLength(x);
  if (n < 3 || (n & 1) == 0) return false;
  for (Word i = 1; i < n; i += 2) {
    DAG factor = DagOp(x, i + 1);
    if (!IsImmediate(factor) || !IsQuietItem(DagOp(x, i), counter, depth + 1)) return false;
    int64_t k = ImmediateValue(factor);
    if (t != SUM && (k < 1 || k > 64)) return false;
  }
  return true;
}

// The list display a planned store writes holds quiet items only, the
// counter is a plain global apart from the name stored, and nothing is shown:
// the passes can then keep, from one pass to the next, the tests that only a
// call, a shown value or a kernel event could make fail.
bool HasQuietListPasses(const CountedPasses &c, const GlobalAssignmentPlan &plan) {
  DAG name = DagOp(plan.statement, 1), display = DagOp(plan.statement, 2);
  if (c.frameLocal || !IsType(c.target, NAME) || c.target == name || (plan.flags & kAssignShowValue) ||
      DagLength(display) != 2 || (display[0] & kOverloadListBit))
    return false;
  DAG items = DagOp(display, 1);
  if (!IsType(items, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(items); i++)
    if (!IsQuietItem(DagOp(items, i), c.target, 0)) return false;
  return true;
}

// The collections counted when the passes were found to run quietly: a
// collection may run finalisers (a module's unload action, any code), so a
// pass in which one ran stores the general way.
struct QuietPasses {
  uint64_t collections = 0;
};

// Every test of the counter's store, the statement's prologue and the planned
// store that stays true through a quiet pass holds now: the counter and the
// name stored are plain and recorded lately, no watch list, one kernel
// thread, no step stop due at the pass's depth, no time limit, the stack
// limit the plan found room under.
[[gnu::always_inline]] inline bool QuietPassesHold(const CountedPasses &c, const GlobalAssignmentPlan &plan,
                                                   QuietPasses *quiet, _ThreadLocalData *state) {
  quiet->collections = CollectionCount.load(std::memory_order_relaxed);
  DAG name = DagOp(plan.statement, 1), counter = c.target, old = DagOp(counter, 1);
  DAG nameAttributes = DagOp(name, 2), counterAttributes = DagOp(counter, 2);
  int32_t depth = CurrentDepth(state) + 1;
  return !WatchConcerns(name, state) && !WatchConcerns(counter, state) &&
         (state->stopDepth == 0 || state->stopDepth < depth) &&
         state->timeLimitDeadline == 0 && StackLimit == plan.stackLimit &&
         (nameAttributes == nullptr || nameAttributes == EmptyExpseq) &&
         (counterAttributes == nullptr || counterAttributes == EmptyExpseq) &&
         !((name[0] | counter[0]) & (kNameNotLookedUpBit | kNameThreadLocalBit)) && NameIsComplete(name) &&
         (old == nullptr || IsImmediate(old)) && IsKnownPlainName(name) &&
         (plan.recent == nullptr || *plan.recent == name) && (c.recent == nullptr || *c.recent == counter);
}

// The display's value for the counter's word v when its items have a
// reading (CounterListItems) and the counter passes QuickGlobalWord's test:
// the copy made as the list reader's quick way makes it, each item's value
// computed from v; from the first item that way does not answer, the rest
// are evaluated out of line. *ofWords tells a value whose items are all
// words, known without looking at them again.
// The copy's nodes come off the free lists of heap, the one kernel thread's,
// while no kernel event is posted; otherwise the display is evaluated as
// always.
// Always: every item is known to answer for every counter word of the run.
template <bool Always>
[[gnu::always_inline]] inline DAG EvalCounterList(const CounterListItems &items, DAG display, DAG v,
                                                  _ThreadLocalData *heap, bool *ofWords, _ThreadLocalData *state) {
  Word n = items.length;
  *ofWords = false;
  DAG copy;
  if (__builtin_expect(KernelEventWord.load(std::memory_order_relaxed) != 0, 0) ||
      (copy = TakeListOfSequenceSlots(heap, items.sequenceHeader, items.listHeader)) == nullptr) [[unlikely]]
    return EvalListOrSet(display, state);
  DAG copiedElements = DagOp(copy, 1);
  for (Word i = 1; i < n; i++) {
    DAG value;
    if (Always)
      value = CountedItemValue(items, i, v);
    else if (__builtin_expect(!CounterItemValue(items, i, v, &value), 0))
      return EvalListItemsFrom(items.elements, copy, i, state);
    DagOp(copiedElements, i) = value;
  }
  *ofWords = true;
  return copy;
}

// Where a run of quiet passes stopped: the counter's word of its last pass
// and the passes left after it; stored: the pass of the counter's word v is
// still to run (the general way), its word stored.
struct QuietRun {
  DAG v;
  uint64_t passes;
  bool stored;
};

// The end of a quiet pass that the passes after it do not follow quietly.
[[gnu::always_inline]] inline QuietRun EndQuietPasses(CatchFrame *frame, DAG v, uint64_t passes,
                                                     _ThreadLocalData *state) {
  frame->depth--;
  ServiceEventsAfterStatement(state);
  return {v, passes - 1, false};
}

// What stays the same over a run of quiet passes.
struct QuietRunFrame {
  StatementResult *result;
  CatchFrame *frame;
  DAG statement, name, display, counter;
  ActivationRecord *activation;
  _ThreadLocalData *heap;
  uint64_t collections;
  Word stepWords;
};

// The passes while QuietPassesHold held after the pass before the first
// (the collections then counted), from the counter's word v on, of passes
// passes: each stores the counter's word and runs the body's statement as
// RunListAssignmentPass runs it, without the tests that held, so long as the
// front end's interrupt answer is idle (else the pass runs the general way),
// the list evaluates to a list of words and no collection ran meanwhile. The
// passes stay quiet until one ended with anything that could make those
// tests fail (a general step, a collection, a kernel event served). Read:
// the display's items are computed from the counter's word; then a pass that
// the next one follows quietly changed neither the statement's depth, its
// record in the activation nor the two result words its start sets, so they
// are set once for the run (and the depth put back at its end).
template <bool Read, bool KeepHistory, bool Always = false>
[[gnu::always_inline]] inline QuietRun QuietListPasses(const QuietRunFrame &f, const GlobalAssignmentPlan &plan,
                                                       const CounterListItems &items, DAG v, uint64_t passes,
                                                       _ThreadLocalData *state) {
  auto startPass = [&] {
    f.frame->depth++;
    f.activation->statement = f.statement;
    state->ErrorAsResult = 0;
    state->ExpectedResultCount = 0;
  };
  if (Read) startPass();
  for (;;) {
    DagOp(f.counter, 1) = v;
    if (__builtin_expect(InterruptAnswer.load(std::memory_order_relaxed) != -1, 0)) {
      if (Read) f.frame->depth--;
      return {v, passes, true};
    }
    if (!Read) startPass();
    bool ofWords = false;
    DAG value = Read ? EvalCounterList<Always>(items, f.display, v, f.heap, &ofWords, state) : EvalListOrSet(f.display, state);
    if (__builtin_expect(!ofWords && (!IsNode(value) || !IsListNodeOfWords(value)), 0)) {
      FinishPlannedNameAssignment(f.result, plan, value, state);
      return EndQuietPasses(f.frame, v, passes, state);
    }
    value = SimplifyNewListOfWords(value, state);
    if (__builtin_expect(CollectionCount.load(std::memory_order_relaxed) != f.collections, 0)) {
      StoreNameStatementValue<true, true>(f.result, f.name, value, plan.flags, &plan, state);
      return EndQuietPasses(f.frame, v, passes, state);
    }
    DagOp(f.name, 1) = value;
    if (KeepHistory) ShiftValueHistory<true>(f.activation, value);
    f.result->code = kResultValue;
    f.result->value = value;
    if (!Read) f.frame->depth--;
    if (__builtin_expect(KernelEventWord.load(std::memory_order_relaxed) != 0, 0)) {
      if (Read) f.frame->depth--;
      ServiceEventsAfterStatement(state);
      return {v, passes - 1, false};
    }
    if (--passes == 0) {
      if (Read) f.frame->depth--;
      return {v, 0, false};
    }
    v = DAG(Word(v) + f.stepWords);
  }
}

// QuietListPasses for the run as it is. Out of line, so that the run keeps
// what it needs in registers.
[[gnu::noinline]] QuietRun RunQuietListPasses(const CountedPasses &c, const GlobalAssignmentPlan &plan,
                                              const CounterListItems &items, uint64_t collections, DAG v,
                                              uint64_t passes, Word stepWords, _ThreadLocalData *state) {
  DAG statement = plan.statement, counter = c.target;
  const QuietRunFrame f{c.result,          state->currentCatchFrame, statement, DagOp(statement, 1),
                        DagOp(statement, 2), counter,                 plan.activation, GlobalKernelState,
                        collections,       stepWords};
  // The counter's header stays as it is through the run: only the code a
  // quiet pass does not run could change it. So do the tests of the quick
  // ways of taking slots but the kernel event word (no collection stress;
  // QuietPassesHold found no time limit) and the heap of the one kernel
  // thread that runs (f.heap).
  const bool read = items.length != 0 && QuickGlobalWord(counter) != nullptr && CollectionStressInterval == 0;
  // The run's counter values, from v to its last pass's, decide once whether
  // every item answers on every pass.
  bool always = read && CounterItemsAlwaysAnswer(items, ImmediateValue(v), (int64_t)stepWords >> 1, passes);
  if (plan.flags & kAssignKeepHistory) {
    if (always) return QuietListPasses<true, true, true>(f, plan, items, v, passes, state);
    return read ? QuietListPasses<true, true>(f, plan, items, v, passes, state)
                : QuietListPasses<false, true>(f, plan, items, v, passes, state);
  }
  if (always) return QuietListPasses<true, false, true>(f, plan, items, v, passes, state);
  return read ? QuietListPasses<true, false>(f, plan, items, v, passes, state)
              : QuietListPasses<false, false>(f, plan, items, v, passes, state);
}

// RunCountedPasses for a planned list store: after each pass taken the
// general way, the tests a quiet pass leaves out are made once, and while
// they hold the passes after it run quietly.
[[gnu::always_inline]] inline CountedEnd RunListPasses(const CountedPasses &c, DAG v, int64_t step, uint64_t passes,
                                                       const GlobalAssignmentPlan &plan, _ThreadLocalData *state) {
  const ListAssignmentExecutor execute{plan};
  if (!HasQuietListPasses(c, plan)) return RunCountedPasses(c, v, step, passes, state, execute);
  const CounterListItems items = ReadCounterListItems(DagOp(plan.statement, 2), c.target);
  const Word stepWords = Word(step) << 1;
  Control last = Control::kContinue;
  QuietPasses quiet;
  StoreCounterWord(c, v, state);
  if (passes == 0) return {true, last, v};
  for (;;) {
    last = RunBody(c.result, c.body, c.variable, c.flags, c.ownExits, state, execute);
    if (last != Control::kContinue) return {true, last, v};
    bool holds = QuietPassesHold(c, plan, &quiet, state);
    if (--passes == 0) break;
    v = DAG(Word(v) + stepWords);
    if (holds) {
      QuietRun run = RunQuietListPasses(c, plan, items, quiet.collections, v, passes, stepWords, state);
      v = run.v;
      passes = run.passes;
      if (passes == 0) break;
      if (run.stored) continue;
      v = DAG(Word(v) + stepWords);
    }
    StoreCounterWord(c, v, state);
  }
  return FinishCountedPasses(c, v, step, last, state);
}

bool Precedes(DAG a, DAG b, bool ascending, _ThreadLocalData *state) {
  if (IsImmediate(a) && IsImmediate(b))
    return ascending ? ImmediateValue(a) <= ImmediateValue(b) : ImmediateValue(a) >= ImmediateValue(b);
  DAG relation = ascending ? new3(DagTypeBits(LESSEQ), a, b) : new3(DagTypeBits(LESSEQ), b, a);
  return EvaluateCondition(relation, state);
}

bool IsNegativeStep(DAG by, _ThreadLocalData *state) {
  if (IsImmediate(by)) return ImmediateValue(by) < 0;
  return EvaluateCondition(new3(DagTypeBits(LESSTHAN), by, ImmediateInt(0)), state);
}

[[gnu::always_inline]] inline DAG Advance(DAG v, DAG by, _ThreadLocalData *state) {
  if (IsImmediate(v) && IsImmediate(by)) {
    int64_t s;
    if (!__builtin_add_overflow(ImmediateValue(v), ImmediateValue(by), &s) && s <= kMaxImmediate &&
        s >= -kMaxImmediate)
      return ImmediateInt(s);
  }
  return Simplify(new5(DagTypeBits(SUM), v, ImmediateInt(1), by, ImmediateInt(1)), 1, state);
}

DAG EvaluatedClause(DAG x, _ThreadLocalData *state) {
  if (IsImmediate(x)) return x;
  return UnwrapSingleton(Simplify(eval(x, nullptr, state), 1, state));
}

StatementResult *Finish(StatementResult *result, Control last) {
  if (last == Control::kPass) return result;
  result->code = kResultValue;
  result->value = EmptyExpseq;
  return result;
}

// One pass of a for-in loop: the index and value assigned, the while test,
// the body, the until test.
struct ForInPass {
  StatementResult *result;
  DAG indexTarget, valueTarget, variable, whileCondition, body, untilCondition;
  int flags;
  bool ownExits;
  Control last;
  _ThreadLocalData *state;
};

bool RunForInPass(DAG index, DAG value, void *data) {
  ForInPass *p = static_cast<ForInPass *>(data);
  if (p->indexTarget != nullptr) AssignLoopVariable(p->indexTarget, index, p->state);
  AssignLoopVariable(p->valueTarget, value, p->state);
  if (!LoopCondition(p->whileCondition, true, p->state)) return false;
  p->last = RunBody(p->result, p->body, p->variable, p->flags, p->ownExits, p->state);
  if (p->last != Control::kContinue) return false;
  return !LoopCondition(p->untilCondition, false, p->state);
}

}  // namespace

StatementResult *ExecuteForLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state) {
  DAG variable = DagOp(loop, kVariable);
  DeclaredLocals locals;
  DAG target = LoopVariableTarget(variable, &locals, state);
  DAG v = EvaluatedClause(DagOp(loop, kFrom), state);
  DAG by = EvaluatedClause(DagOp(loop, kBy), state);
  DAG toClause = DagOp(loop, kTo);
  DAG to = toClause == EmptyExpseq ? nullptr : EvaluatedClause(toClause, state);
  bool ascending = !IsNegativeStep(by, state);
  DAG whileCondition = locals.Renamed(DagOp(loop, kWhile)), untilCondition = locals.Renamed(DagOp(loop, kUntil)),
      body = locals.Renamed(DagOp(loop, kBody));
  int inner = flags & ~OutermostStatement;
  bool ownExits = HasOwnExits(loop);
  // What stays the same on every pass is decided once: whether the variable
  // is a plain name, whether a clause is absent (true, false), and whether
  // the loop runs at top level (every pass runs in this activation).
  bool ordinary = target != nullptr && IsOrdinaryName(target, state);
  bool frameLocal = ordinary && IsType(variable, LOCAL);
  // A global whose store is only the store takes a word as a local does.
  bool plainGlobal = ordinary && !frameLocal && IsPlainStoreName(target, state);
  const ExecutionNames &names = ExecNames();
  bool noWhile = whileCondition == names.trueName, noUntil = untilCondition == names.falseName;
  bool topLevel = AtTopLevel(state);
  // The counter's slot among the names recorded lately, for its word stores.
  DAG *recent = topLevel && (frameLocal || plainGlobal) ? &RecentRecordedNames[RecentRecordedSlot(target)] : nullptr;
  Control last = Control::kContinue;
  result->code = kResultNothing;
  // The commonest loop, for i to n into a local of the frame: its passes while
  // the counter is a word (an immediate) and the bound and step are words
  // too, the same passes as below on machine integers. A counter that leaves
  // the word range goes on in the general passes.
  if ((frameLocal || plainGlobal) && noWhile && noUntil && to != nullptr && IsImmediate(to) && IsImmediate(by)) {
    int64_t step = ImmediateValue(by), bound = ImmediateValue(to);
    // With a step other than 0 the passes before the counter passes the
    // bound are counted first: every value before then lies between the
    // start and the bound, so it is a word and is advanced without a test.
    if (step != 0 && IsImmediate(v)) {
      int64_t first = ImmediateValue(v);
      uint64_t passes = 0;
      if (ascending ? first <= bound : first >= bound)
        passes = (ascending ? uint64_t(bound - first) / uint64_t(step) : uint64_t(first - bound) / uint64_t(-step)) + 1;
      // A body assigning a global at top level skips the executor's choice
      // of statement kind.
      CountedPasses counted{result, body, variable, target, by, recent, inner, ownExits, frameLocal};
      CountedEnd end;
      if ((inner & TopLevel) && IsType(body, ASSIGN) && IsType(DagOp(body, 1), NAME)) {
        GlobalAssignmentPlan plan = PlanGlobalAssignment(body, inner, state);
        end = plan.kind == AssignedValueKind::kList
                  ? RunListPasses(counted, v, step, passes, plan, state)
                  : RunCountedPasses(counted, v, step, passes, state, GlobalAssignmentExecutor{plan});
      } else {
        end = RunCountedPasses(counted, v, step, passes, state, StatementExecutor{});
      }
      v = end.v;
      last = end.last;
      bool ended = end.ended;
      if (ended) return Finish(result, last);
    }
    while (IsImmediate(v)) {
      if (StoreWordInFrameLocal(target, v, recent, state)) {
      } else if (frameLocal) {
        AssignLoopLocal(target, v, state);
      } else {
        AssignLoopName(target, v, state);
      }
      int64_t i = ImmediateValue(v), next;
      if (ascending ? i > bound : i < bound) return Finish(result, last);
      last = RunBody(result, body, variable, inner, ownExits, state);
      if (last != Control::kContinue) return Finish(result, last);
      bool word = !__builtin_add_overflow(i, step, &next) && next <= kMaxImmediate && next >= -kMaxImmediate;
      v = word ? ImmediateInt(next) : Advance(v, by, state);
    }
  }
  for (;;) {
    if (frameLocal) {
      if (!StoreWordInFrameLocal(target, v, recent, state)) AssignLoopLocal(target, v, state);
    } else if (plainGlobal) {
      if (!StoreWordInFrameLocal(target, v, recent, state)) AssignLoopName(target, v, state);
    } else if (ordinary)
      AssignLoopName(target, v, state);
    else
      AssignLoopVariable(target, v, state);
    if (to != nullptr && !Precedes(v, to, ascending, state)) break;
    if (!noWhile && !LoopCondition(whileCondition, true, state)) break;
    last = RunBody(result, body, variable, inner, ownExits, state);
    if (last != Control::kContinue) break;
    if (!noUntil && LoopCondition(untilCondition, false, state)) break;
    v = Advance(v, by, state);
  }
  return Finish(result, last);
}

StatementResult *ExecuteForInLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state) {
  DAG variables = DagOp(loop, kInVariables);
  DAG indexTarget = nullptr, valueTarget;
  DeclaredLocals locals;
  // for local p, q in ...: both declared.
  if (IsType(variables, FUNCTION) && IsType(DagOp(variables, 2), EXPSEQ) && DagLength(DagOp(variables, 2)) == 3) {
    DAG pair = DagOp(variables, 2);
    DAG p = locals.Declare(DagOp(pair, 1));
    variables = new3(DagTypeBits(EXPSEQ), p, locals.Declare(DagOp(pair, 2)));
  }
  DAG variable = variables;
  if (IsType(variables, EXPSEQ) && DagLength(variables) == 3) {
    indexTarget = LoopVariableTarget(DagOp(variables, 1), &locals, state);
    variable = DagOp(variables, 2);
  }
  valueTarget = LoopVariableTarget(variable, &locals, state);
  DAG container = Simplify(eval(DagOp(loop, kInContainer), nullptr, state), 1, state);
  ForInPass pass{result,
                 indexTarget,
                 valueTarget,
                 variable,
                 locals.Renamed(DagOp(loop, kInWhile)),
                 locals.Renamed(DagOp(loop, kInBody)),
                 locals.Renamed(DagOp(loop, kInUntil)),
                 flags & ~OutermostStatement,
                 HasOwnExits(loop),
                 Control::kContinue,
                 state};
  result->code = kResultNothing;
  WalkForInContainer(container, RunForInPass, &pass, state);
  return Finish(result, pass.last);
}
