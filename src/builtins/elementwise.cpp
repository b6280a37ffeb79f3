// The elementwise operator: f~(A, B) applies f to corresponding elements of
// equally shaped lists, sets, arrays, rtables and objects that act as
// containers (taken as rtables through their `?[]` method), passing scalars
// unchanged to every call. The `~` front finds f in its index and lets
// objects answer first.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "builtins/map/appliers.h"
#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "modules/modules.h"
#include "rtable/bulk/element_walkers.h"
#include "rtable/bulk/zip.h"
#include "rtable/rtable.h"

namespace {

constexpr int kMaxDimensions = 64;

// The shape of the first container, compared with every later one.
struct Shape {
  int dimensions = -1;  // -1 until a container is met
  int64_t low[kMaxDimensions], high[kMaxDimensions];

  void Check(int n, const int64_t *lo, const int64_t *hi) {
    if (n > kMaxDimensions) KernelException(kMsgElementwiseTooManyDimensions);
    if (dimensions < 0) {
      dimensions = n;
      for (int i = 0; i < n; i++) low[i] = lo[i], high[i] = hi[i];
      return;
    }
    if (n != dimensions) KernelException(kMsgElementwiseDimensions);
    for (int i = 0; i < n; i++)
      if (lo[i] != low[i] || hi[i] != high[i]) KernelException(kMsgElementwiseBounds);
  }
};

enum ResultKind { kNone, kListOrSet, kTable, kRtable, kObject };

bool IsArrayTable(DAG t) { return IsType(t, TABLE) && DagOp(t, 2) != Name("false"); }

// Calls made from kernel code run one level deeper in the current trap.
class NestedApplication {
 public:
  explicit NestedApplication(_ThreadLocalData *state) : frame_(state->currentCatchFrame) {
    if (frame_ != nullptr) frame_->depth++;
  }
  ~NestedApplication() {
    if (frame_ != nullptr) frame_->depth--;
  }
  NestedApplication(const NestedApplication &) = delete;
  NestedApplication &operator=(const NestedApplication &) = delete;

 private:
  CatchFrame *frame_;
};

DAG ApplyCall(DAG f, DAG args, _ThreadLocalData *state) {
  NestedApplication nested(state);
  return eval(Simplify(newFUNCTION(f, args), 1, state), nullptr, state);
}

// A table without bounds: its entries mapped as map maps a table (over a
// copy, so that the operation may change the table meanwhile), the
// arguments before the table passed before each entry and those after it
// after it.
DAG MapTableEntries(DAG f, DAG args, Word at, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  DAG before = at > 1 ? NewDagFromWords(args, 1, at - 1) : EmptyExpseq;
  DAG after = at < n ? NewDagFromWords(args, at + 1, n - at) : EmptyExpseq;
  NestedApplication nested(state);
  DAG result = MapOverOperandsBeforeAfter(MapElementCallback, Arg(args, at), f, before, after, 0, 0, 0);
  return Simplify(result, 1, state);
}

// The bounds of an object that acts as a container: its upperbound method's
// answer (one bound per element of a sequence) and its lowerbound method's,
// or 1 for every dimension without one; each an immediate integer.
int CheckObjectShape(DAG object, Shape *shape, int64_t *lo, int64_t *hi, _ThreadLocalData *state) {
  DAG self = new2(DagTypeBits(EXPSEQ), object);
  DAG upper = CallProcedureSeq(ObjectMethod(object, "upperbound"), self, state);
  Word d = SeqCount(upper);
  DAG lower = nullptr;
  if (DAG method = ObjectMethod(object, "lowerbound")) {
    lower = CallProcedureSeq(method, self, state);
    if (SeqCount(lower) != d) KernelException(kMsgElementwiseObjectBoundCounts, object);
  }
  if (d > (Word)kMaxDimensions) KernelException(kMsgElementwiseTooManyDimensions);
  for (Word k = 1; k <= d; k++) {
    DAG u = SeqAt(upper, k), l = lower != nullptr ? SeqAt(lower, k) : ImmediateInt(1);
    if (!IsImmediate(u) || !IsImmediate(l)) KernelException(kMsgElementwiseObjectBoundType);
    lo[k - 1] = ImmediateValue(l);
    hi[k - 1] = ImmediateValue(u);
  }
  shape->Check((int)d, lo, hi);
  return (int)d;
}

// A trapped call: true when it answered. An ordinary error is the caller's to
// pass over; an interrupt, a time limit or any other exit goes on.
template <class F>
bool AnswersUnderTrap(F &&body, _ThreadLocalData *state) {
  int code = RunTrapped(std::forward<F>(body));
  if (code == 0) return true;
  if (code != kJumpError) throw KernelJump{code};
  if (state->ErrorKind != kErrorOrdinary) RethrowLastError();
  return false;
}

// The entries of an object read one index at a time through its `?[]`
// method, called with the object and the list of the indices.
struct ObjectEntries {
  DAG method, object;
  _ThreadLocalData *state;
};

int64_t StoreObjectEntry(void *data, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  auto *e = static_cast<ObjectEntries *>(data);
  DAG list = new2(DagTypeBits(LIST), Simplify(ShallowCopyDag(indices), 1, e->state));
  DAG value = CallProcedureSeq(e->method, new3(DagTypeBits(EXPSEQ), e->object, list), e->state);
  store(rtable, indices, value);
  return 1;
}

// An object as the operand: the answer of its `?[]` method for the ranges of
// all its dimensions, or, when that call fails, a new rtable of its bounds
// whose entries are read from it index by index.
DAG ConvertObjectOperand(DAG object, int d, const int64_t *lo, const int64_t *hi, _ThreadLocalData *state) {
  DAG method = ObjectMethod(object, "?[]");
  DAG ranges = NewExpseq((Word)d);
  for (int k = 0; k < d; k++)
    DagOp(ranges, (Word)k + 1) = new3(DagTypeBits(RANGE), Newint(lo[k]), Newint(hi[k]));
  DAG slice = new2(DagTypeBits(LIST), Simplify(ranges, 1, state));
  DAG answer = nullptr;
  if (AnswersUnderTrap([&] { answer = CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), object, slice), state); },
                       state))
    return answer;
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = d;
  int64_t bounds[2 * kMaxDimensions];
  for (int k = 0; k < d; k++) bounds[2 * k] = lo[k], bounds[2 * k + 1] = hi[k];
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  ObjectEntries entries{method, object, state};
  ForEachRtableStorePosition(r, StoreObjectEntry, &entries);
  return r;
}

// The result rtable made an object like the first container object, when
// that object has a ModuleCopy member to build one; the rtable itself when it
// has none or the building fails.
DAG AsTemplateObject(DAG model, DAG result, _ThreadLocalData *state) {
  if (ObjectMethod(model, "ModuleCopy") == nullptr) return result;
  DAG object = nullptr;
  if (AnswersUnderTrap([&] { object = ObjectBuiltin(nullptr, new3(DagTypeBits(EXPSEQ), model, result), 3, state); },
                       state))
    return object;
  return result;
}

// Arrays (with lists and sets of one dimension): a new array of the first
// array's bounds, every index tuple visited in row-major order. A missing
// entry passes the unevaluated reference built from the argument as given.
DAG MapArrays(DAG f, DAG args, DAG given, const Shape &shape, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  DAG bounds = nullptr;
  for (Word i = 1; i <= n && bounds == nullptr; i++)
    if (IsArrayTable(Arg(args, i))) bounds = DagOp(Arg(args, i), 2);
  DAG result = new4(DagTypeBits(TABLE), EmptyExpseq, bounds, newhashtab(256));
  int d = shape.dimensions;
  int64_t index[kMaxDimensions];
  for (int k = 0; k < d; k++) {
    if (shape.high[k] < shape.low[k]) return Simplify(result, 1, state);
    index[k] = shape.low[k];
  }
  for (;;) {
    DAG indices = NewExpseq((Word)d);
    for (int k = 0; k < d; k++) DagOp(indices, (Word)k + 1) = Newint(index[k]);
    indices = Simplify(indices, 1, state);
    DAG key = Unwrap(indices);
    DAG call = NewDagFromWords(args, 1, n);
    for (Word i = 1; i <= n; i++) {
      DAG x = Arg(args, i);
      if (IsArrayTable(x)) {
        Word *pair = TableSearch(DagOp(x, 3), (Word)key);
        DagOp(call, i) = Found(pair) ? (DAG)pair[1] : Simplify(new3(DagTypeBits(TABLEREF), Arg(given, i), indices), 1, state);
      } else if (IsType(x, LIST) || IsType(x, SET)) {
        DagOp(call, i) = DagOp(DagOp(x, 1), (Word)(index[0] - shape.low[0] + 1));
      }
    }
    TableInsert(DagOp(result, 3), (Word)key, (Word)Unwrap(ApplyCall(f, call, state)));
    int k = d - 1;
    while (k >= 0 && index[k] == shape.high[k]) index[k] = shape.low[k], k--;
    if (k < 0) break;
    index[k]++;
  }
  return Simplify(result, 1, state);
}

// ---- rtables ----

// The subtype of a new result: Array when any argument was one, else Matrix,
// else row Vector, else column Vector.
int ResultSubtype(unsigned subtypes) {
  if (subtypes & (1u << RTABLE_ARRAY)) return RTABLE_ARRAY;
  if (subtypes & (1u << RTABLE_MATRIX)) return RTABLE_MATRIX;
  if (subtypes & (1u << RTABLE_ROW)) return RTABLE_ROW;
  return RTABLE_COLUMN;
}

DAG NewResultRtable(const Shape &shape, unsigned subtypes, DAG initializer) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.subtype = ResultSubtype(subtypes);
  s.numDims = shape.dimensions;
  int64_t bounds[2 * kMaxDimensions];
  for (int k = 0; k < shape.dimensions; k++) bounds[2 * k] = shape.low[k], bounds[2 * k + 1] = shape.high[k];
  DAG r = CreateRtable(&s, initializer, bounds, 0);
  SetRtableRingLiteralOnly(r, false);
  return r;
}

// f(e, s) or f(s, e) for every element e of the rtable and the scalar s.
struct ScalarOperation {
  BinaryApplier apply;
  DAG f, scalar;
  bool scalarFirst;
  _ThreadLocalData *state;
};

int ApplyWithScalar(void *data, DAG *slot) {
  auto *op = static_cast<ScalarOperation *>(data);
  DAG e = Simplify(*slot, 1, op->state);
  NestedApplication nested(op->state);
  *slot = Unwrap(op->scalarFirst ? op->apply(op->f, op->scalar, e, op->state) : op->apply(op->f, e, op->scalar, op->state));
  return 1;
}

// Every index of the result: the elements of the rtable arguments and the
// lists and sets at the index, the scalars as they are.
struct IndexedApplication {
  DAG f, args;
  const Shape *shape;
  _ThreadLocalData *state;
};

int64_t ApplyAtIndex(void *data, DAG result, DAG indices) {
  auto *a = static_cast<IndexedApplication *>(data);
  Word n = ArgCount(a->args);
  DAG call = NewDagFromWords(a->args, 1, n);
  for (Word i = 1; i <= n; i++) {
    DAG x = Arg(a->args, i);
    if (IsType(x, RTABLE)) {
      DagOp(call, i) = FetchRtableSeq(x, indices);
    } else if (IsType(x, LIST) || IsType(x, SET)) {
      DagOp(call, i) = DagOp(DagOp(x, 1), (Word)(RtableIndexValue(DagOp(indices, 1)) - a->shape->low[0] + 1));
    } else if (IsArrayTable(x)) {
      DAG key = Unwrap(Simplify(ShallowCopyDag(indices), 1, a->state));
      Word *pair = TableSearch(DagOp(x, 3), (Word)key);
      DagOp(call, i) = Found(pair) ? (DAG)pair[1] : Simplify(new3(DagTypeBits(TABLEREF), x, key), 1, a->state);
    }
  }
  StoreRtableSeq(result, indices, Unwrap(ApplyCall(a->f, call, a->state)));
  return 1;
}

DAG ApplyToRtables(DAG f, DAG args, const Shape &shape, unsigned subtypes, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  DAG first = Arg(args, 1);
  if (n == 1 && IsType(first, RTABLE)) {
    int code = RtableDatatypeCodeOf(first);
    unsigned flags = 0;
    if (IsType(f, NAME) && LookupUnaryHardwareFunction(f) != nullptr && UseHardwareFloatsInEffect(state) &&
        (code == RTABLE_FLOAT64 || code == RTABLE_COMPLEX))
      flags = kMapOverHardwareFloats;
    NestedApplication nested(state);
    return MapOverOperands(MapElementCallback, first, f, EmptyExpseq, EmptyExpseq, flags, 0, 0);
  }
  if (n == 2 && IsType(first, RTABLE) && IsType(Arg(args, 2), RTABLE) && !IsType(f, EXPSEQ))
    return RtableZip(new4(DagTypeBits(EXPSEQ), f, first, Arg(args, 2)), false, false, state);
  if (n == 2 && !IsType(f, EXPSEQ) && (IsType(first, RTABLE) != IsType(Arg(args, 2), RTABLE))) {
    bool scalarFirst = !IsType(first, RTABLE);
    DAG r = scalarFirst ? Arg(args, 2) : first;
    DAG other = scalarFirst ? first : Arg(args, 2);
    if (!IsType(other, LIST) && !IsType(other, SET) && !IsArrayTable(other)) {
      DAG result = NewResultRtable(shape, subtypes, r);
      ScalarOperation op{SelectBinaryApplier(f), f, other, scalarFirst, state};
      UpdateRtableEntries(result, ApplyWithScalar, &op);
      return result;
    }
  }
  DAG result = NewResultRtable(shape, subtypes, nullptr);
  IndexedApplication a{f, args, &shape, state};
  ForEachRtableIndex(result, ApplyAtIndex, kRtableRowMajor, &a);
  return result;
}

DAG ElementwiseApply(DAG f, DAG args, DAG head, _ThreadLocalData *state) {
  Shape shape;
  ResultKind kind = kNone;
  bool tableMet = false, containerMet = false, listMet = false;
  unsigned subtypes = 0;
  Word tableAt = 0;
  Word n = ArgCount(args);
  DAG work = args, model = nullptr;
  // The place of the last object converted: what its conversion answered
  // is classified there again, but never converted again.
  Word converted = 0;
  for (Word i = 1; i <= n; i++) {
    DAG x = Arg(work, i);
    if (IsType(x, NAME)) {
      DAG t = GetTableOfName(x);
      if (t == nullptr || !IsType(t, TABLE)) continue;
      if (work == args) work = NewDagFromWords(args, 1, n);
      x = DagOp(work, i) = t;
    }
    if (IsType(x, TABLE) && IsArrayTable(x)) {
      if (tableMet) KernelException(kMsgElementwiseTableMix);
      DAG bounds = DagOp(x, 2);
      Word d = SeqCount(bounds);
      if (d > (Word)kMaxDimensions) KernelException(kMsgElementwiseTooManyDimensions);
      int64_t lo[kMaxDimensions], hi[kMaxDimensions];
      for (Word k = 1; k <= d; k++) {
        DAG r = SeqAt(bounds, k);
        lo[k - 1] = ImmediateValue(DagOp(r, 1));
        hi[k - 1] = ImmediateValue(DagOp(r, 2));
      }
      shape.Check((int)d, lo, hi);
      containerMet = true;
      kind = kTable;
    } else if (IsType(x, TABLE)) {
      if (tableMet) KernelException(kMsgElementwiseOneTable);
      if (containerMet) KernelException(kMsgElementwiseTableMix);
      tableMet = true;
      tableAt = i;
      kind = kTable;
    } else if (IsType(x, LIST) || IsType(x, SET)) {
      if (tableMet) KernelException(kMsgElementwiseTableMix);
      int64_t lo = 1, hi = (int64_t)ArgCount(DagOp(x, 1));
      shape.Check(1, &lo, &hi);
      containerMet = true;
      if (IsType(x, LIST)) listMet = true;
      if (kind == kNone || kind == kListOrSet) kind = kListOrSet;
    } else if (IsType(x, RTABLE)) {
      if (tableMet) KernelException(kMsgElementwiseTableMix);
      int d = RtableNumDims(x);
      int64_t lo[kMaxDimensions], hi[kMaxDimensions];
      for (int k = 1; k <= d && k <= kMaxDimensions; k++) {
        lo[k - 1] = RtableLowerBound(x, k);
        hi[k - 1] = RtableUpperBound(x, k);
      }
      shape.Check(d, lo, hi);
      subtypes |= 1u << RtableSubtypeCodeOf(x);
      containerMet = true;
      kind = kRtable;
    } else if (converted != i && IsObject(x) && ObjectMethod(x, "?[]") != nullptr &&
               ObjectMethod(x, "upperbound") != nullptr) {
      if (tableMet) KernelException(kMsgElementwiseTableMix);
      int64_t lo[kMaxDimensions], hi[kMaxDimensions];
      int d = CheckObjectShape(x, &shape, lo, hi, state);
      containerMet = true;
      subtypes |= 1u << RTABLE_ARRAY;
      kind = kObject;
      if (model == nullptr) model = x;
      DAG replacement = ConvertObjectOperand(x, d, lo, hi, state);
      if (work == args) work = NewDagFromWords(args, 1, n);
      DagOp(work, i) = replacement;
      if (!IsType(replacement, RTABLE)) {
        converted = i;
        i--;
      }
    }
  }
  switch (kind) {
    case kNone:
      return ApplyCall(f, work, state);
    case kListOrSet: {
      Word count = (Word)shape.high[0];
      DAG results = NewExpseq(count);
      // One or two operands go through the map family's fast appliers.
      UnaryApplier unary = n == 1 && !IsType(f, EXPSEQ) ? SelectUnaryApplier(f) : nullptr;
      BinaryApplier binary = n == 2 && !IsType(f, EXPSEQ) ? SelectBinaryApplier(f) : nullptr;
      for (Word k = 1; k <= count; k++) {
        if (unary != nullptr || binary != nullptr) {
          DAG a[2];
          for (Word i = 1; i <= n; i++) {
            DAG x = Arg(work, i);
            a[i - 1] = IsType(x, LIST) || IsType(x, SET) ? DagOp(DagOp(x, 1), k) : x;
          }
          NestedApplication nested(state);
          DagOp(results, k) = Unwrap(unary != nullptr ? unary(f, a[0], state) : binary(f, a[0], a[1], state));
          continue;
        }
        DAG call = NewDagFromWords(work, 1, n);
        for (Word i = 1; i <= n; i++) {
          DAG x = Arg(work, i);
          if (IsType(x, LIST) || IsType(x, SET)) DagOp(call, i) = DagOp(DagOp(x, 1), k);
        }
        DagOp(results, k) = Unwrap(ApplyCall(f, call, state));
      }
      return Simplify(new2(DagTypeBits(listMet ? LIST : SET), Simplify(results, 1, state)), 1, state);
    }
    case kTable:
      if (tableMet) return MapTableEntries(f, work, tableAt, state);
      return MapArrays(f, work, args, shape, state);
    case kObject:
      return AsTemplateObject(model, ApplyToRtables(f, work, shape, subtypes, state), state);
    default:
      return ApplyToRtables(f, work, shape, subtypes, state);
  }
}

DAG Group(DAG args, Word from, Word to) {
  if (to < from) return nullptr;
  if (to == from) return Arg(args, from);
  return new2(DagTypeBits(LIST), NewDagFromWords(args, from, to - from + 1));
}

}  // namespace

DAG ApplyElementwise(DAG f, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args), marker = 0;
  for (Word i = 1; i <= n && marker == 0; i++)
    if (IsNameText(Arg(args, i), " $")) marker = i;
  if (marker == 0) return ElementwiseApply(f, args, head, state);
  if (n == 3 && marker == 2) return ElementwiseApply(f, new3(DagTypeBits(EXPSEQ), Arg(args, 1), Arg(args, 3)), head, state);
  DAG left = Group(args, 1, marker - 1), right = Group(args, marker + 1, n);
  DAG groups = left != nullptr && right != nullptr ? new3(DagTypeBits(EXPSEQ), left, right)
               : left != nullptr                  ? new2(DagTypeBits(EXPSEQ), left)
               : right != nullptr                 ? new2(DagTypeBits(EXPSEQ), right)
                                                  : EmptyExpseq;
  DAG result = ElementwiseApply(f, groups, head, state);
  bool singleLeftList = marker == 2 && IsType(left, LIST);
  bool singleRightList = marker == n - 1 && IsType(right, LIST);
  if (!singleLeftList && !singleRightList && IsType(result, LIST)) {
    result = DagOp(result, 1);
    if (marker == 2 && IsType(left, SET)) result = Simplify(new2(DagTypeBits(SET), result), 1, state);
  }
  return result;
}

DAG ElementwiseFront(DAG args, DAG head, _ThreadLocalData *state) {
  if (!IsType(head, TABLEREF)) KernelException(kMsgElementwiseMissingFunction);
  if (IsType(DagOp(head, 1), TABLEREF)) KernelException(kMsgElementwiseMultipleIndices);
  DAG index = DagOp(head, 2), copy = nullptr;
  for (Word i = 1; i <= SeqCount(index); i++) {
    DAG member = FindObjectMethodInArgs(SeqAt(index, i), args);
    if (member == nullptr) continue;
    if (copy == nullptr) copy = IsType(index, EXPSEQ) ? NewDagFromWords(index, 1, SeqCount(index)) : member;
    if (IsType(copy, EXPSEQ)) DagOp(copy, i) = member;
    else copy = member;
  }
  if (copy != nullptr) index = Simplify(copy, 1, state);
  if (DAG method = FindObjectMethodInArgs(Name("~"), args)) {
    // The arguments are evaluated already: the member receives them as they are.
    DAG indexed = new3(DagTypeBits(TABLEREF), method, IsType(index, EXPSEQ) ? index : new2(DagTypeBits(EXPSEQ), index));
    return CallProcedureSeq(indexed, args, state);
  }
  DAG f = IsType(index, EXPSEQ) && DagLength(index) == 2 ? DagOp(index, 1) : index;
  return ApplyElementwise(f, args, head, state);
}
