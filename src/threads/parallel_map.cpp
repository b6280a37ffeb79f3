// map in tasks: the spawners over node words, table values, sum terms and the
// coefficients of modular polynomials, their task bodies, and the threads
// package's entry that runs map with a task size.
//
// Every spawner fills one shared record in its own frame, makes a root block
// and runs one task tree to its end. A block is a FOREIGN node {shared record,
// number of words in its share, first word of the share}; a task whose share
// is larger than the task size splits it in two, keeping the first part in its
// own block for child 1 and giving the rest to child 2, and a leaf maps its
// share in place. Leaves write disjoint words, so no lock is taken.
#include "threads/parallel_map.h"

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "threads/parallel_ops.h"
#include "threads/tasks.h"
#include "threads/thread_messages.h"

namespace {

const char kMsgUnknownTableKind[] = "Unknown Hash table type";

constexpr int kMapCode = 379;
constexpr unsigned kRunInTasks = 4;

// The record every task of one spawn reads. For a sum, step holds the source
// sum and node the result; for a table only the applier, the task size, the
// passed-through words and the context are used.
struct MapShared {
  MapApplier applier;
  int64_t taskSize;
  Word step;
  DAG node;
  DAG data, extra1, extra2;
  TaskContext context;
};
// A bucket's record is a FOREIGN node holding exactly this record.
constexpr int64_t kSharedWords = 15;
static_assert(sizeof(MapShared) == kSharedWords * sizeof(Word), "the shared record of a spawn is 15 words");

// Range, sum, coefficient and Cache blocks: {shared, words, first}; table and
// directory blocks: {shared, table or directory}.
constexpr int64_t kBlockWords = 3;
constexpr int64_t kTableBlockWords = 2;

inline MapShared *SharedOf(DAG block) { return reinterpret_cast<MapShared *>(ForeignData(block)[0]); }
inline Word ShareWords(DAG block) { return ForeignData(block)[1]; }
inline void SetShareWords(DAG block, Word n) { ForeignData(block)[1] = n; }
inline Word *ShareFirst(DAG block) { return reinterpret_cast<Word *>(ForeignData(block)[2]); }
inline Word SharePosition(DAG block) { return ForeignData(block)[2]; }
inline DAG TableOf(DAG block) { return (DAG)ForeignData(block)[1]; }

DAG NewBlock(const ForeignDescriptor *descriptor, MapShared *shared, Word words, Word first) {
  DAG block = NewForeignObject(kBlockWords, descriptor);
  Word *d = ForeignData(block);
  d[0] = reinterpret_cast<Word>(shared);
  d[1] = words;
  d[2] = first;
  return block;
}

DAG NewTableBlock(MapShared *shared, DAG table) {
  DAG block = NewForeignObject(kTableBlockWords, nullptr);
  ForeignData(block)[0] = reinterpret_cast<Word>(shared);
  ForeignData(block)[1] = reinterpret_cast<Word>(table);
  return block;
}

// A block over a bucket keeps the bucket's record (whose data words are the
// shared record the block points at) alive with it.
void MarkBucketRangeBlock(ALGEB block, void *markContext) {
  auto *stack = static_cast<ThreadLocalMarkStack *>(markContext);
  MarkForeignWords(block, stack);
  Word shared = ForeignData(block)[0];
  if (shared != 0) MarkForeignWords(reinterpret_cast<DAG>(shared - 2 * sizeof(Word)), stack);
}

const ForeignDescriptor *BucketRangeDescriptor() {
  static const ForeignDescriptor *descriptor = NewMarkOnlyDescriptor(MarkBucketRangeBlock);
  return descriptor;
}

// A finished task's block is no longer read by anybody.
void DisposeBlock(DAG block, _ThreadLocalData *state) {
  block[1] = 0;
  dispose(block, DagLength(block), state);
}

int64_t NothingToDo(void *, int64_t, void *) { return 1; }

// The continuation of a split task does nothing: the children write in place.
void SplitInTwo(TaskBodyFunction body, DAG first, DAG second, _ThreadLocalData *state) {
  CreateContinuationTask(KernelTaskScheduler, NothingToDo, nullptr, nullptr, state);
  StartChildTask(KernelTaskScheduler, 1, body, first, MarkForeignBlock, state);
  StartChildTask(KernelTaskScheduler, 2, body, second, MarkForeignBlock, state);
}

int64_t EffectiveTaskSize(int64_t taskSize, int64_t n) { return taskSize == 0 ? DefaultTaskSize(n) : taskSize; }

void FillShared(MapShared *shared, MapApplier applier, int64_t taskSize, Word step, DAG node, DAG data, DAG extra1,
                DAG extra2, _ThreadLocalData *state) {
  shared->applier = applier;
  shared->taskSize = taskSize;
  shared->step = step;
  shared->node = node;
  shared->data = data;
  shared->extra1 = extra1;
  shared->extra2 = extra2;
  CaptureActivation(&shared->context, state);
}

// Runs the tree from the root block and waits for it; its first error is raised here.
void RunTree(TaskBodyFunction body, DAG root, _ThreadLocalData *state) {
  if (!SubmitTask(KernelTaskScheduler, nullptr, nullptr, body, root, MarkForeignBlock, state))
    KernelException(kMsgCouldNotCreateTask);
}

// Runs a body part under a trap with the spawner's context as its activation.
int64_t RunBody(DAG (*part)(void *, _ThreadLocalData *), void *block) {
  _ThreadLocalData *state = CurrentThreadState();
  RunUnderCatchFrame(&SharedOf(static_cast<DAG>(block))->context, part, block, state);
  return 1;
}

// ---- Ranges: every step-th word of the share ----

int64_t MapRangeTask(void *, int64_t, void *block);

DAG MapRangeBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  MapShared *shared = SharedOf(block);
  Word w = ShareWords(block), s = shared->step;
  Word *first = ShareFirst(block);
  Word e = w / s;
  if (e > (Word)shared->taskSize) {
    Word half = e / 2 * s;
    DAG second = NewBlock(DescriptorOf(block), shared, half, reinterpret_cast<Word>(first + (w - half)));
    SetShareWords(block, w - half);
    SplitInTwo(MapRangeTask, block, second, state);
    return EmptyExpseq;
  }
  if (RangeLeafHook != nullptr) RangeLeafHook(shared->node, Word(first - shared->node), w);
  for (Word i = 0; i < w; i += s)
    first[i] = (Word)shared->applier((DAG)first[i], shared->data, shared->extra1, shared->extra2, state);
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapRangeTask(void *, int64_t, void *block) { return RunBody(MapRangeBody, block); }

// A range child over the values of one bucket: the bucket's own record (step 2).
void StartBucketChild(MapShared *shared, int64_t childNumber, DAG bucket, Word words, Word *firstValue,
                      _ThreadLocalData *state) {
  DAG record = NewForeignObject(kSharedWords, nullptr);
  MapShared *own = reinterpret_cast<MapShared *>(ForeignData(record));
  *own = *shared;
  own->step = 2;
  own->node = bucket;
  DAG block = NewBlock(BucketRangeDescriptor(), own, words, reinterpret_cast<Word>(firstValue));
  StartChildTask(KernelTaskScheduler, childNumber, MapRangeTask, block, MarkForeignBlock, state);
}

// ---- Classic tables: one range child per bucket ----

DAG MapClassicTableBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  MapShared *shared = SharedOf(block);
  DAG table = TableOf(block);
  CreateContinuationTask(KernelTaskScheduler, NothingToDo, nullptr, nullptr, state);
  int64_t child = 1;
  for (Word slot = DagLength(table) - 1; slot >= 1; slot--) {
    DAG bucket = (DAG)table[slot];
    if (bucket == nullptr) continue;
    // The values run from word 2 up to the first free pair.
    Word length = DagLength(bucket), k = 2;
    while (k < length && bucket[k - 1] != 0) k += 2;
    if (k > length) k = length;
    StartBucketChild(shared, child++, bucket, k - 2, bucket + 2, state);
  }
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapClassicTableTask(void *, int64_t, void *block) { return RunBody(MapClassicTableBody, block); }

// ---- DynHash tables: a child per sub-directory and per owned bucket ----

int64_t MapDynHashDirectoryTask(void *, int64_t, void *block);

DAG MapDynHashDirectoryBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  MapShared *shared = SharedOf(block);
  DAG slots = DagOp(TableOf(block), 3);
  CreateContinuationTask(KernelTaskScheduler, NothingToDo, nullptr, nullptr, state);
  int64_t child = 1;
  for (Word i = 1; i < DagLength(slots); i++) {
    DAG entry = DagOp(slots, i);
    if (!IsType(entry, HASH)) {
      StartChildTask(KernelTaskScheduler, child++, MapDynHashDirectoryTask, NewTableBlock(shared, entry),
                     MarkForeignBlock, state);
      continue;
    }
    // A bucket that several slots share is mapped from the first of them only.
    int64_t depth = ImmediateValue(DagOp(entry, 1));
    if (depth < 63 && i - 1 >= (Word(1) << depth)) continue;
    Word fill = (Word)ImmediateValue(DagOp(entry, 2));
    if (fill == 0) continue;
    StartBucketChild(shared, child++, entry, fill, entry + 4, state);
  }
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapDynHashDirectoryTask(void *, int64_t, void *block) { return RunBody(MapDynHashDirectoryBody, block); }

// ---- Cache tables: rows of four temporary pairs, a stop word and a bucket ----

constexpr Word kCacheRowWords = 10;
constexpr Word kCacheTemporaryPairs = 4;
constexpr Word kCachePermanentWord = 9;

int64_t MapCacheRowsTask(void *, int64_t, void *block);

DAG MapCacheRowsBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  MapShared *shared = SharedOf(block);
  Word w = ShareWords(block);
  Word *first = ShareFirst(block);
  Word rows = w / kCacheRowWords;
  if (rows > (Word)shared->taskSize) {
    Word half = w / (2 * kCacheRowWords) * kCacheRowWords;
    DAG second = NewBlock(nullptr, shared, half, reinterpret_cast<Word>(first + (w - half)));
    SetShareWords(block, w - half);
    SplitInTwo(MapCacheRowsTask, block, second, state);
    return EmptyExpseq;
  }
  auto apply = [&](Word v) { return (Word)shared->applier((DAG)v, shared->data, shared->extra1, shared->extra2, state); };
  for (Word r = 0; r < rows; r++) {
    Word *row = first + r * kCacheRowWords;
    for (Word j = 0; j < kCacheTemporaryPairs && row[2 * j] != 0; j++) row[2 * j + 1] = apply(row[2 * j + 1]);
    DAG bucket = (DAG)row[kCachePermanentWord];
    if (bucket == nullptr) continue;
    Word length = DagLength(bucket);
    for (Word p = 1; p + 1 < length && bucket[p] != 0; p += 2) bucket[p + 1] = apply(bucket[p + 1]);
  }
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapCacheRowsTask(void *, int64_t, void *block) { return RunBody(MapCacheRowsBody, block); }

// ---- Sums: one (term, 1) pair of the result per term of the source ----

int64_t MapSumTermsTask(void *, int64_t, void *block);

// Splits a share of pairs when it holds more than twice the task size words:
// the second half is the even part of half the words, at the end.
bool SplitPairShare(TaskBodyFunction body, DAG block, _ThreadLocalData *state) {
  MapShared *shared = SharedOf(block);
  Word w = ShareWords(block);
  if (w <= 2 * (Word)shared->taskSize) return false;
  Word half = w / 2 & ~Word(1);
  DAG second = NewBlock(nullptr, shared, half, SharePosition(block) + (w - half));
  SetShareWords(block, w - half);
  SplitInTwo(body, block, second, state);
  return true;
}

DAG MapSumTermsBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  if (SplitPairShare(MapSumTermsTask, block, state)) return EmptyExpseq;
  MapShared *shared = SharedOf(block);
  DAG source = (DAG)shared->step, result = shared->node;
  Word p = SharePosition(block), end = p + ShareWords(block);
  for (Word i = p; i < end; i += 2) {
    DAG v = shared->applier(GetOperand(int64_t((i + 1) / 2), source), shared->data, shared->extra1, shared->extra2,
                            state);
    // A dropped operand vanishes from the sum or the product, as it does
    // when the map runs on one thread.
    if (v == EmptyExpseq) v = ImmediateInt(IsType(result, SUM) ? 0 : 1);
    DagOp(result, i) = v;
    DagOp(result, i + 1) = ImmediateInt(1);
  }
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapSumTermsTask(void *, int64_t, void *block) { return RunBody(MapSumTermsBody, block); }

// ---- Modular polynomials: coefficient words from 3 on ----

int64_t MapModularCoefficientsTask(void *, int64_t, void *block);

DAG MapModularCoefficientsBody(void *argument, _ThreadLocalData *state) {
  DAG block = static_cast<DAG>(argument);
  if (SplitPairShare(MapModularCoefficientsTask, block, state)) return EmptyExpseq;
  MapShared *shared = SharedOf(block);
  Word p = SharePosition(block);
  // The node keeps its length here: leaves of one spawn map at once, and the
  // spawner drops the trailing zero coefficients once the tree is done.
  MapZppolyCoefficientRange(shared->applier, shared->node, p, p + ShareWords(block), shared->data, shared->extra1,
                            shared->extra2, state);
  DisposeBlock(block, state);
  return EmptyExpseq;
}

int64_t MapModularCoefficientsTask(void *, int64_t, void *block) {
  return RunBody(MapModularCoefficientsBody, block);
}

}  // namespace

void (*RangeLeafHook)(DAG node, Word first, Word words) = nullptr;

// ---------------------------------------------------------------------------
// The spawners
// ---------------------------------------------------------------------------

DAG SpawnRangeTasks(int64_t taskSize, MapApplier applier, DAG node, DAG data, DAG extra1, DAG extra2, Word start,
                    Word step) {
  _ThreadLocalData *state = CurrentThreadState();
  Word length = DagLength(node);
  if (step == 0 || start >= length) return EmptyExpseq;
  // Whole strides only, so that every split falls on an element.
  Word elements = (length - start + step - 1) / step;
  MapShared shared;
  FillShared(&shared, applier, EffectiveTaskSize(taskSize, int64_t(elements)), step, node, data, extra1, extra2,
             state);
  DAG root = NewBlock(nullptr, &shared, elements * step, reinterpret_cast<Word>(node + start));
  RunTree(MapRangeTask, root, state);
  return EmptyExpseq;
}

DAG SpawnTableTasks(int64_t taskSize, MapApplier applier, DAG table, DAG data, DAG extra1, DAG extra2) {
  _ThreadLocalData *state = CurrentThreadState();
  MapShared shared;
  switch ((table[0] & kTableKindMask) >> kTableKindShift) {
    case kClassicTable:
      FillShared(&shared, applier, EffectiveTaskSize(taskSize, CountHashEntries(table)), 0, nullptr, data, extra1,
                 extra2, state);
      RunTree(MapClassicTableTask, NewTableBlock(&shared, table), state);
      break;
    case kDynHashTable:
      FillShared(&shared, applier, EffectiveTaskSize(taskSize, DynHashCount(table)), 0, nullptr, data, extra1, extra2,
                 state);
      RunTree(MapDynHashDirectoryTask, NewTableBlock(&shared, table), state);
      break;
    case kCacheTable: {
      Word words = DagLength(table) - 1;
      FillShared(&shared, applier, EffectiveTaskSize(taskSize, int64_t(words)), 0, table, data, extra1, extra2, state);
      RunTree(MapCacheRowsTask, NewBlock(nullptr, &shared, words, reinterpret_cast<Word>(table + 1)), state);
      break;
    }
    default:
      KernelException(kMsgUnknownTableKind);
  }
  return EmptyExpseq;
}

DAG SpawnSequenceTasks(int64_t taskSize, MapApplier applier, DAG source, DAG result, DAG data, DAG extra1,
                       DAG extra2) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(source, POLY)) source = ExpandPoly(source, 0);
  Word words = DagLength(result) - 1;
  if (words == 0) return EmptyExpseq;
  MapShared shared;
  FillShared(&shared, applier, EffectiveTaskSize(taskSize, int64_t(words)), (Word)source, result, data, extra1, extra2,
             state);
  RunTree(MapSumTermsTask, NewBlock(nullptr, &shared, words, 1), state);
  return EmptyExpseq;
}

DAG SpawnModularCoefficientTasks(int64_t taskSize, MapApplier applier, DAG zppoly, DAG data, DAG extra1,
                                 DAG extra2) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG copy = ShallowCopyDag(zppoly);
  copy[0] &= ~kSimplifiedBit;
  Word length = DagLength(copy);
  if (length <= 3) return copy;
  Word words = length - 3;
  MapShared shared;
  FillShared(&shared, applier, EffectiveTaskSize(taskSize, int64_t(words)), 0, copy, data, extra1, extra2, state);
  RunTree(MapModularCoefficientsTask, NewBlock(nullptr, &shared, words, 3), state);
  ShrinkZppolyTrailingZeros(copy);
  return copy;
}

// ---------------------------------------------------------------------------
// MultiThreadInterface id 16: map in tasks with a task size
// ---------------------------------------------------------------------------

DAG ThreadedMapBuiltin(int64_t count, DAG arguments) {
  (void)count;  // the sequence's own length says how many arguments there are
  _ThreadLocalData *state = CurrentThreadState();
  Word n = ArgCount(arguments);
  int64_t taskSize = 0;
  // A missing task size takes each spawner's default.
  if (n >= 1) {
    DAG size = DagOp(arguments, 1);
    if (IsImmediate(size)) {
      if (ImmediateValue(size) < 0) KernelException(kMsgTaskSizeNotPositive, size);
      taskSize = ImmediateValue(size);
    } else if (IsType(size, INTPOS)) {
      int fits = 0;
      taskSize = IntegerWordValue(size, &fits);
      if (!fits) KernelException(kMsgTaskSizeTooLarge);
    } else {
      KernelException(kMsgTaskSizeNotPositive, size);
    }
  }
  Word rest = n >= 1 ? n - 1 : 0;
  DAG mapArguments = NewExpseq(rest);
  for (Word i = 1; i <= rest; i++) DagOp(mapArguments, i) = DagOp(arguments, i + 1);
  DAG procname = ExecutingActivation(state)->procname;
  if (procname == nullptr || procname == EmptyExpseq) procname = naminstall("map");
  return MapFamilyBuiltin(procname, mapArguments, kMapCode, kRunInTasks, taskSize, state);
}
