// The orders the sort builtin and the index orders of tables sort by: the
// default order chosen from the items, the named orders (`<`, `>`, lexorder,
// address, length, setorder ...), the `<` methods of objects and comparison
// procedures, each a comparator with its data.
#include "sort/sort_orders.h"

#include <cstring>

#include "builtins/builtin_messages.h"

namespace {

bool IsNumberForSort(DAG x) {
  return IsRealNumberNode(x) || x == InfinityName() || x == UndefinedName() || IsNegativeInfinitySum(x);
}
bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

// Numbers by value; undefined after every other number, so that the order
// stays an order (undefined compares as unordered with everything).
int CompareForSort(DAG a, DAG b) {
  bool ua = a == UndefinedName(), ub = b == UndefinedName();
  if (ua || ub) return ua == ub ? 0 : ua ? 1 : -1;
  return CompareNumbers(a, b, 0);
}

int CompareTexts(DAG a, DAG b) { return std::strcmp(DagText(a), DagText(b)); }

// The answer of a comparison procedure or method: true or false, after
// deciding a relation it may have answered.
bool TruthOf(DAG r, DAG order, _ThreadLocalData *state) {
  if (IsBooleanExpression(r)) r = EvalBooleanDefault(r, state);
  if (IsNameText(r, "true")) return true;
  if (IsNameText(r, "false")) return false;
  KernelException(kMsgSortBoolean, order);
}

}  // namespace

int CompareWithOrder(const SortOrder &o, DAG a, DAG b) {
  switch (o.kind) {
    case SortOrderKind::kNumeric:
      if (IsNumberForSort(a) && IsNumberForSort(b)) return CompareForSort(a, b);
      if (IsText(a) && IsText(b)) return CompareTexts(a, b);
      KernelException(kMsgSortArguments);
    case SortOrderKind::kText:
      if (!IsText(a) || !IsText(b)) KernelException(kMsgSortArguments);
      return CompareTexts(a, b);
    case SortOrderKind::kAddress:
      return (int64_t)(Word)a < (int64_t)(Word)b ? -1 : (int64_t)(Word)a > (int64_t)(Word)b ? 1 : 0;
    case SortOrderKind::kLength: {
      int64_t x = ComputeExprLength(a), y = ComputeExprLength(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case SortOrderKind::kSet:
      if (a == b) return 0;
      return o.setPredicate(a, b) ? -1 : 1;
    default:
      return 0;
  }
}

int SortOrderPrecedes(DAG a, DAG b, void *data) {
  const SortOrder &o = *static_cast<const SortOrder *>(data);
  switch (o.kind) {
    case SortOrderKind::kProcedure:
      return TruthOf(CallProcedureSeq(o.procedure, new3(DagTypeBits(EXPSEQ), a, b)), o.procedure, o.state);
    case SortOrderKind::kObject: {
      DAG pair = new3(DagTypeBits(EXPSEQ), a, b);
      DAG method = FindObjectMethodInArgs(Name("<"), pair);
      // Items without a method fall back on the set order among themselves.
      if (method == nullptr) return a != b && IsLessOrEqualInSetOrder(a, b);
      return TruthOf(CallProcedureSeq(method, pair), method, o.state);
    }
    default: {
      int c = CompareWithOrder(o, a, b);
      return o.descending ? c > 0 : c < 0;
    }
  }
}

int SortGreaterThan(DAG a, DAG b, void *) {
  SortOrder o;
  o.kind = SortOrderKind::kNumeric;
  o.descending = true;
  return SortOrderPrecedes(a, b, &o);
}

SortOrder DefaultSortOrder(DAG items, _ThreadLocalData *state) {
  SortOrder o;
  o.state = state;
  bool numbers = true, texts = true, objects = false;
  for (Word i = 1; i < DagLength(items); i++) {
    DAG x = DagOp(items, i);
    numbers = numbers && IsNumberForSort(x);
    texts = texts && IsText(x);
    objects = objects || IsObject(x);
  }
  o.kind = numbers ? SortOrderKind::kNumeric
           : texts ? SortOrderKind::kText
           : objects ? SortOrderKind::kObject
                     : SortOrderKind::kSet;
  return o;
}

namespace {

// The comparators ChooseSortComparator hands out: "precedes or equals".
int NumericPrecedesOrEquals(DAG a, DAG b, void *) {
  SortOrder o;
  o.kind = SortOrderKind::kNumeric;
  return CompareWithOrder(o, a, b) <= 0;
}
int TextPrecedesOrEquals(DAG a, DAG b, void *) {
  SortOrder o;
  o.kind = SortOrderKind::kText;
  return CompareWithOrder(o, a, b) <= 0;
}
int ObjectPrecedesOrEquals(DAG a, DAG b, void *) {
  SortOrder o;
  o.kind = SortOrderKind::kObject;
  o.state = CurrentThreadState();
  return a == b || !SortOrderPrecedes(b, a, &o);
}
int SetPrecedesOrEquals(DAG a, DAG b, void *) { return IsLessOrEqualInSetOrder(a, b); }

}  // namespace

void ChooseSortComparator(DAG items, DagComparator *out) {
  switch (DefaultSortOrder(items, nullptr).kind) {
    case SortOrderKind::kNumeric: *out = NumericPrecedesOrEquals; break;
    case SortOrderKind::kText: *out = TextPrecedesOrEquals; break;
    case SortOrderKind::kObject: *out = ObjectPrecedesOrEquals; break;
    default: *out = SetPrecedesOrEquals; break;
  }
}

bool ParseNamedSortOrder(DAG f, SortOrder *o) {
  static const struct {
    const char *text;
    SortOrderKind kind;
    bool descending;
  } kNamed[] = {
      {"<", SortOrderKind::kNumeric, false},      {"<=", SortOrderKind::kNumeric, false},
      {">", SortOrderKind::kNumeric, true},       {">=", SortOrderKind::kNumeric, true},
      {"numeric", SortOrderKind::kNumeric, false}, {"lexorder", SortOrderKind::kText, false},
      {"string", SortOrderKind::kText, false},    {"address", SortOrderKind::kAddress, false},
      {"length", SortOrderKind::kLength, false},  {"setorder", SortOrderKind::kSet, false},
  };
  if (IsType(f, NAME)) {
    for (const auto &n : kNamed)
      if (IsNameText(f, n.text)) {
        o->kind = n.kind;
        o->descending = n.descending;
        o->setPredicate = IsLessOrEqualInSetOrder;
        return true;
      }
    return false;
  }
  // setorder[n]: the structural order n of the set orders.
  if (IsType(f, TABLEREF) && IsNameText(DagOp(f, 1), "setorder") && SeqCount(DagOp(f, 2)) == 1) {
    static const DagPrecedes kOrders[] = {SetOrderLessOrEqual1, SetOrderLessOrEqual2, SetOrderLessOrEqual3,
                                          SetOrderLessOrEqual4, SetOrderLessOrEqual5, SetOrderLessOrEqual6,
                                          SetOrderLessOrEqual7, SetOrderLessOrEqual8};
    DAG n = SeqAt(DagOp(f, 2), 1);
    if (!IsImmediate(n) || ImmediateValue(n) < 1 || ImmediateValue(n) > 8) return false;
    o->kind = SortOrderKind::kSet;
    o->setPredicate = kOrders[ImmediateValue(n) - 1];
    return true;
  }
  return false;
}

void SortRecordsByComparison(Word *first, int64_t count, int64_t step, DAG comparison, _ThreadLocalData *state) {
  if (count < 2) return;
  SortOrder order;
  order.state = state;
  if (!ParseNamedSortOrder(comparison, &order)) {
    order.kind = SortOrderKind::kProcedure;
    order.procedure = comparison;
  }
  SortDagsWithComparator(first, first + (count - 1) * step, step, 0, nullptr, SortOrderPrecedes, &order, 0, 0);
}
