// The sort builtin: lists in the default or a given order with the sorted
// list, the permutation or both as output; sums and products with their
// terms in a polynomial term order (plex, grlex, tdeg, or order = plex(x, y)
// and its kin) over given or found variables, or in a given order of the
// terms. Sums and products are unique
// shared nodes, so they are reordered in place: the first time a node is
// reordered a copy in its stored order is kept in the reordered-terms table
// and header bit 42 is set, and hashing, equality and the set orders use
// that copy.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "builtins/builtin_messages.h"
#include "poly/poly.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/rtable_sort.h"
#include "rtable/rtable_record.h"
#include "sort/sort_orders.h"

// The table of reordered sums and products has this many buckets.
constexpr Word kReorderedTermsBuckets = 256;

namespace {

enum class TermOrder { kNone, kPlex, kGrlex, kTdeg };
enum class Output { kSorted, kPermutation, kSortedThenPermutation, kPermutationThenSorted };

struct SortRequest {
  SortOrder order;
  bool orderGiven = false;   // a comparison, or a named order
  bool directionGiven = false;
  bool userDescending = false;
  bool nonstrict = false;
  Output output = Output::kSorted;
  DAG outputOption = nullptr;  // the equation, for messages
  TermOrder termOrder = TermOrder::kNone;
  DAG termOrderOption = nullptr;
  DAG variables = nullptr;  // a NAME or a LIST given for polynomial sorting
  DAG stray = nullptr;      // a name after the variables that names no order
};

Output OutputOf(DAG equation) {
  DAG v = DagOp(equation, 2);
  if (IsNameText(v, "sorted")) return Output::kSorted;
  if (IsNameText(v, "permutation")) return Output::kPermutation;
  if (IsType(v, LIST) && DagLength(DagOp(v, 1)) == 3) {
    DAG a = DagOp(DagOp(v, 1), 1), b = DagOp(DagOp(v, 1), 2);
    if (IsNameText(a, "sorted") && IsNameText(b, "permutation")) return Output::kSortedThenPermutation;
    if (IsNameText(a, "permutation") && IsNameText(b, "sorted")) return Output::kPermutationThenSorted;
  }
  KernelException(kMsgSortOption, equation);
}

bool IsTermOrderName(DAG f, TermOrder *t) {
  if (IsNameText(f, "plex")) *t = TermOrder::kPlex;
  else if (IsNameText(f, "grlex")) *t = TermOrder::kGrlex;
  else if (IsNameText(f, "tdeg")) *t = TermOrder::kTdeg;
  else return false;
  return true;
}

bool IsVariableList(DAG f) {
  if (!IsType(f, LIST)) return false;
  DAG e = DagOp(f, 1);
  for (Word i = 1; i < DagLength(e); i++)
    if (!IsNameLike(DagOp(e, i))) return false;
  return true;
}

SortRequest ParseOptions(DAG args, bool polynomial, _ThreadLocalData *state) {
  SortRequest r;
  r.order.state = state;
  for (Word i = 2; i <= ArgCount(args); i++) {
    DAG f = Arg(args, i);
    TermOrder t;
    if (IsType(f, EQUATION) && IsNameText(DagOp(f, 1), "output")) {
      r.output = OutputOf(f);
      r.outputOption = f;
    } else if (IsNameText(f, "nonstrict")) {
      r.nonstrict = true;
    } else if (IsNameText(f, "ascending") || IsNameText(f, "descending")) {
      r.userDescending = IsNameText(f, "descending");
      r.directionGiven = true;
    } else if (IsTermOrderName(f, &t)) {
      r.termOrder = t;
      r.termOrderOption = f;
    } else if (IsType(f, EQUATION) && IsNameText(DagOp(f, 1), "order")) {
      // order = plex(x, y), grlex(...), tdeg(...): the order with its variables.
      DAG o = DagOp(f, 2);
      if (!IsType(o, FUNCTION) || !IsTermOrderName(DagOp(o, 1), &t)) KernelException(kMsgSortOrderOption, o);
      DAG vars = DagOp(o, 2);
      for (Word k = 1; k <= SeqCount(vars); k++)
        if (!IsNameLike(SeqAt(vars, k))) KernelException(kMsgSortOrderOption, o);
      r.termOrder = t;
      r.termOrderOption = f;
      r.variables = new2(DagTypeBits(LIST), IsType(vars, EXPSEQ) ? vars : new2(DagTypeBits(EXPSEQ), vars));
    } else if (!r.orderGiven && ParseNamedSortOrder(f, &r.order)) {
      r.orderGiven = true;
    } else if (!r.orderGiven && IsType(f, PROC)) {
      r.order.kind = SortOrderKind::kProcedure;
      r.order.procedure = f;
      r.orderGiven = true;
    } else if (polynomial && r.variables == nullptr && !r.orderGiven && (IsNameLike(f) || IsVariableList(f))) {
      r.variables = f;
    } else if (polynomial && IsType(f, NAME)) {
      if (r.stray == nullptr) r.stray = f;
    } else if (!polynomial && !r.orderGiven && IsType(f, NAME)) {
      // A name that is no order stands for the procedure it names.
      r.order.kind = SortOrderKind::kProcedure;
      r.order.procedure = f;
      r.orderGiven = true;
    } else {
      KernelException(kMsgSortOption, f);
    }
  }
  return r;
}

// Sorts the items of an EXPSEQ in the requested order; perm (when not null)
// receives the permutation: position k of the result held item perm[k].
DAG SortItems(DAG items, const SortRequest &r, DAG *perm) {
  Word count = DagLength(items) - 1;
  DAG sorted = NewExpseq(count);
  if (count > 0) std::memcpy(sorted + (1), items + (1), count * sizeof(Word));
  SortOrder order = r.orderGiven ? r.order : DefaultSortOrder(items, r.order.state);
  bool reverse = r.directionGiven && r.userDescending;
  if (reverse && order.kind != SortOrderKind::kProcedure && order.kind != SortOrderKind::kObject) {
    order.descending = !order.descending;
    reverse = false;
  }
  DAG permutation = nullptr;
  if (perm != nullptr) {
    permutation = NewExpseq(count);
    for (Word i = 1; i <= count; i++) DagOp(permutation, i) = ImmediateInt(int64_t(i));
  }
  if (count > 1) {
    // A procedure is taken to be strict unless nonstrict says it answers a <= b;
    // the kernel's own orders answer "strictly before" in either direction.
    bool nonstrict = r.nonstrict && (order.kind == SortOrderKind::kProcedure || order.kind == SortOrderKind::kObject);
    SortDagsWithComparator(sorted + (1), sorted + (count), 1, 0,
                           permutation != nullptr ? permutation + (1) : nullptr, SortOrderPrecedes, &order,
                           0, nonstrict);
    // A procedure asked to sort descending is applied as given and the result reversed.
    if (reverse) {
      for (Word i = 1, j = count; i < j; i++, j--) {
        std::swap(DagOp(sorted, i), DagOp(sorted, j));
        if (permutation != nullptr) std::swap(DagOp(permutation, i), DagOp(permutation, j));
      }
    }
  }
  if (perm != nullptr) *perm = permutation;
  return sorted;
}

DAG ListOf(DAG seq, _ThreadLocalData *state) {
  return Simplify(new2(DagTypeBits(LIST), Simplify(seq, 1, state)), 1, state);
}

DAG SortList(DAG list, const SortRequest &r, _ThreadLocalData *state) {
  if (r.termOrderOption != nullptr) KernelException(kMsgSortOptionNotValid, r.termOrderOption);
  DAG perm = nullptr;
  DAG sorted = SortItems(DagOp(list, 1), r, r.output == Output::kSorted ? nullptr : &perm);
  switch (r.output) {
    case Output::kSorted: return ListOf(sorted, state);
    case Output::kPermutation: return ListOf(perm, state);
    case Output::kSortedThenPermutation:
      return new3(DagTypeBits(EXPSEQ), ListOf(sorted, state), ListOf(perm, state));
    case Output::kPermutationThenSorted:
      return new3(DagTypeBits(EXPSEQ), ListOf(perm, state), ListOf(sorted, state));
  }
  return list;
}

// ---------------------------------------------------------------------------
// Polynomial term orders
// ---------------------------------------------------------------------------

struct TermKeys {
  TermOrder order;
  bool ascending;
  int64_t variableCount;
  std::vector<int64_t> exponents;  // variableCount per term
  std::vector<int64_t> degrees;
};

int64_t IntegerExponent(DAG e) {
  if (IsImmediate(e)) return ImmediateValue(e);
  return 0;
}

int64_t VariableIndex(DAG variables, DAG x) {
  for (Word i = 1; i < DagLength(variables); i++)
    if (DagOp(variables, i) == x) return int64_t(i) - 1;
  return -1;
}

// The exponents of the variables in a term (a product, a power or a factor).
void AddTermExponents(DAG term, DAG variables, int64_t *exponents) {
  auto add = [&](DAG base, DAG e) {
    int64_t k = VariableIndex(variables, base);
    if (k >= 0) exponents[k] += IntegerExponent(e);
  };
  if (IsType(term, PROD)) {
    for (Word i = 1; i + 1 < DagLength(term); i += 2) add(DagOp(term, i), DagOp(term, i + 1));
  } else if (IsType(term, POWER)) {
    add(DagOp(term, 1), DagOp(term, 2));
  } else {
    add(term, ImmediateInt(1));
  }
}

// Three-way comparison of terms a and b (by index); -1 when a comes first in
// descending order (the larger term).
int CompareTermKeys(const TermKeys &k, int64_t a, int64_t b) {
  // No variables, no exponents: the vector is empty and has no element to name.
  const int64_t *x = k.exponents.data() + a * k.variableCount, *y = k.exponents.data() + b * k.variableCount;
  if (k.order != TermOrder::kPlex && k.degrees[size_t(a)] != k.degrees[size_t(b)])
    return k.degrees[size_t(a)] > k.degrees[size_t(b)] ? -1 : 1;
  if (k.order == TermOrder::kTdeg) {
    // Graded reverse lexicographic: the smaller exponent in the last variable
    // that differs makes the larger term.
    for (int64_t i = k.variableCount - 1; i >= 0; i--)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
  }
  for (int64_t i = 0; i < k.variableCount; i++)
    if (x[i] != y[i]) return x[i] > y[i] ? -1 : 1;
  return 0;
}

// The names (and indexed names) among the factors of the terms, by text.
DAG FoundVariables(DAG e) {
  std::vector<DAG> found;  // each also held by e
  auto note = [&](DAG base) {
    if (!IsType(base, NAME) && !IsType(base, TABLEREF)) return;
    for (DAG f : found)
      if (f == base) return;
    found.push_back(base);
  };
  auto noteTerm = [&](DAG t) {
    if (IsType(t, PROD))
      for (Word i = 1; i + 1 < DagLength(t); i += 2) note(DagOp(t, i));
    else if (IsType(t, POWER)) note(DagOp(t, 1));
    else note(t);
  };
  if (IsType(e, SUM))
    for (Word i = 1; i + 1 < DagLength(e); i += 2) noteTerm(DagOp(e, i));
  else noteTerm(e);
  DAG seq = NewExpseq(Word(found.size()));
  for (size_t i = 0; i < found.size(); i++) DagOp(seq, Word(i) + 1) = found[i];
  if (found.size() > 1) {
    SortDagsWithComparator(seq + (1), seq + (Word(found.size())), 1, 0, nullptr,
                           [](DAG a, DAG b, void *) -> int {
                             if (IsType(a, NAME) && IsType(b, NAME)) return std::strcmp(DagText(a), DagText(b)) < 0;
                             if (IsType(a, NAME) != IsType(b, NAME)) return IsType(a, NAME);
                             return a != b && IsLessOrEqualInSetOrder(a, b);
                           },
                           nullptr, 0, 0);
  }
  return seq;
}

// Rewrites the pairs of a SUM or PROD node in the order given by the records
// (pair words at positions 3i+1, 3i+2 of records). The first reordering keeps
// a copy in the stored order in the reordered-terms table.
void ReorderPairs(DAG node, DAG records) {
  Word pairs = (DagLength(node) - 1) / 2;
  bool same = true;
  for (Word i = 0; i < pairs && same; i++)
    same = DagOp(records, 3 * i + 1) == DagOp(node, 2 * i + 1) && DagOp(records, 3 * i + 2) == DagOp(node, 2 * i + 2);
  if (same) return;
  DAG copy = (node[0] & kSideTableBit) ? nullptr : ShallowCopyDag(node);
  RunLocked<WriteRegion>(SumSideTableLock, [&]() {
    if (SumSideTable == nullptr) SumSideTable = newhashtab(kReorderedTermsBuckets);
    if (!(node[0] & kSideTableBit)) {
      copy[0] &= ~kSideTableBit;
      TableInsert(SumSideTable, (Word)node, (Word)copy);
      SetHeaderFlag(node, kSideTableBit);
    }
    for (Word i = 0; i < pairs; i++) {
      DagOp(node, 2 * i + 1) = DagOp(records, 3 * i + 1);
      DagOp(node, 2 * i + 2) = DagOp(records, 3 * i + 2);
    }
    return 0;
  });
}

// Records (first word, second word, index) of the pairs of a node.
DAG PairRecords(DAG node) {
  Word pairs = (DagLength(node) - 1) / 2;
  DAG records = NewExpseq(3 * pairs);
  for (Word i = 0; i < pairs; i++) {
    DagOp(records, 3 * i + 1) = DagOp(node, 2 * i + 1);
    DagOp(records, 3 * i + 2) = DagOp(node, 2 * i + 2);
    DagOp(records, 3 * i + 3) = ImmediateInt(int64_t(i));
  }
  return records;
}

struct PolynomialSort {
  const SortRequest &request;
  DAG variables;  // EXPSEQ of the variables, or null to find them per node
  TermOrder order;
  std::unordered_set<DAG> done;  // nodes of the expression, held by it

  DAG VariablesFor(DAG e) { return variables != nullptr ? variables : FoundVariables(e); }

  void Sort(DAG e) {
    if (!IsNode(e) || !done.insert(e).second) return;
    switch (HeaderType(e[0])) {
      case SUM:
        for (Word i = 1; i + 1 < DagLength(e); i += 2) Sort(DagOp(e, i));
        SortSum(e);
        return;
      case PROD:
        for (Word i = 1; i + 1 < DagLength(e); i += 2) Sort(DagOp(e, i));
        SortProduct(e);
        return;
      case POWER:
        Sort(DagOp(e, 1));
        return;
      case POLY: {
        // A packed polynomial keeps its canonical terms; the sum it is
        // shown as takes the order.
        DAG sum = ExpandPoly(e, 1);
        if (!IsType(sum, SUM)) return;
        sum = ShallowCopyDag(sum);
        for (Word i = 1; i + 1 < DagLength(sum); i += 2) Sort(DagOp(sum, i));
        SortSum(sum);
        SetPolyDisplaySum(e, sum);
        return;
      }
      default:
        return;
    }
  }

  void SortSum(DAG e) {
    Word pairs = (DagLength(e) - 1) / 2;
    if (pairs < 2) return;
    DAG records = PairRecords(e);
    if (request.orderGiven) {
      // The terms as op gives them, in the given order.
      DAG terms = NewExpseq(pairs);
      for (Word i = 1; i <= pairs; i++) DagOp(terms, i) = GetOperand(int64_t(i), e);
      SortRequest r = request;
      r.output = Output::kPermutation;
      DAG perm = nullptr;
      SortItems(terms, r, &perm);
      DAG byPerm = NewExpseq(3 * pairs);
      for (Word i = 0; i < pairs; i++) {
        Word from = Word(ImmediateValue(DagOp(perm, i + 1))) - 1;
        DagOp(byPerm, 3 * i + 1) = DagOp(records, 3 * from + 1);
        DagOp(byPerm, 3 * i + 2) = DagOp(records, 3 * from + 2);
        DagOp(byPerm, 3 * i + 3) = ImmediateInt(int64_t(from));
      }
      ReorderPairs(e, byPerm);
      return;
    }
    DAG vars = VariablesFor(e);
    TermKeys k;
    k.order = order;
    k.variableCount = int64_t(DagLength(vars) - 1);
    k.exponents.assign(size_t(pairs) * size_t(k.variableCount), 0);
    k.degrees.assign(size_t(pairs), 0);
    for (Word i = 0; i < pairs; i++) {
      int64_t *x = k.variableCount > 0 ? &k.exponents[size_t(i) * size_t(k.variableCount)] : nullptr;
      if (x != nullptr) AddTermExponents(DagOp(e, 2 * i + 1), vars, x);
      for (int64_t v = 0; v < k.variableCount; v++) k.degrees[size_t(i)] += x[v];
    }
    // The larger terms first unless ascending was asked for.
    k.ascending = request.directionGiven && !request.userDescending;
    SortDagsWithComparator(records + (1), records + (3 * pairs), 3, 2, nullptr,
                           [](DAG a, DAG b, void *data) -> int {
                             const TermKeys &keys = *static_cast<const TermKeys *>(data);
                             int c = CompareTermKeys(keys, ImmediateValue(a), ImmediateValue(b));
                             return keys.ascending ? c > 0 : c < 0;
                           },
                           &k, 0, 0);
    ReorderPairs(e, records);
  }

  // Factors that are not variables first, in their order, then the variables
  // in the order of the variable list.
  void SortProduct(DAG e) {
    Word pairs = (DagLength(e) - 1) / 2;
    if (pairs < 2) return;
    DAG vars = VariablesFor(e);
    DAG records = PairRecords(e);
    for (Word i = 0; i < pairs; i++) DagOp(records, 3 * i + 3) = ImmediateInt(VariableIndex(vars, DagOp(e, 2 * i + 1)));
    SortDagsWithComparator(records + (1), records + (3 * pairs), 3, 2, nullptr,
                           [](DAG a, DAG b, void *) -> int { return ImmediateValue(a) < ImmediateValue(b); },
                           nullptr, 0, 0);
    ReorderPairs(e, records);
  }
};

DAG SortPolynomial(DAG e, const SortRequest &r) {
  if (r.outputOption != nullptr) KernelException(kMsgSortOptionNotValid, r.outputOption);
  if (r.stray != nullptr) KernelException(kMsgSortOrderOption, r.stray);
  DAG variables = nullptr;
  TermOrder order = r.termOrder;
  if (r.variables != nullptr) {
    if (IsType(r.variables, LIST)) {
      variables = DagOp(r.variables, 1);
      if (order == TermOrder::kNone) order = TermOrder::kTdeg;
    } else {
      variables = new2(DagTypeBits(EXPSEQ), r.variables);
      if (order == TermOrder::kNone) order = TermOrder::kPlex;
    }
  }
  if (order == TermOrder::kNone) order = TermOrder::kTdeg;
  PolynomialSort sorter{r, variables, order, {}};
  sorter.Sort(e);
  return e;
}

// ---------------------------------------------------------------------------
// One-dimensional rtables
// ---------------------------------------------------------------------------

// The entries of a 1-D rtable (an EXPSEQ), from which the default order of
// DAG elements is chosen.
DAG RtableEntries(DAG x) {
  int64_t lower = RtableLowerBound(x, 1), upper = RtableUpperBound(x, 1);
  Word n = upper >= lower ? Word(upper - lower + 1) : 0;
  DAG items = NewExpseq(n);
  RtableFetchSeqAccessor fetch = nullptr;
  SelectRtableFetchSeq(x, &fetch);
  for (Word k = 0; k < n; k++) {
    DAG v = fetch(x, new2(DagTypeBits(EXPSEQ), NewInteger(lower + int64_t(k))));
    DagOp(items, k + 1) = v == nullptr ? ImmediateInt(0) : v;
  }
  return items;
}

// A procedure asked to sort descending is applied with its arguments swapped.
int SwappedPrecedes(DAG a, DAG b, void *data) { return SortOrderPrecedes(b, a, data); }

DAG SortRtable(DAG x, const SortRequest &r, int inplace, _ThreadLocalData *state) {
  if (r.termOrderOption != nullptr) KernelException(kMsgSortOptionNotValid, r.termOrderOption);
  if (RtableNumDims(x) != 1) return SortRtable1D(x, SortOrderPrecedes, nullptr, 0, inplace, 1, 0, 0);
  SortOrder order = r.order;
  if (!r.orderGiven) {
    int code = RtableDatatypeCodeOf(x);
    bool dags = code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX;
    order = dags ? DefaultSortOrder(RtableEntries(x), state) : SortOrder{};
    if (!dags) order.kind = SortOrderKind::kNumeric;
    order.state = state;
  }
  bool procedure = order.kind == SortOrderKind::kProcedure || order.kind == SortOrderKind::kObject;
  DagComparator comparator = SortOrderPrecedes;
  if (r.directionGiven && r.userDescending) {
    if (procedure) comparator = SwappedPrecedes;
    else order.descending = !order.descending;
  }
  if (order.kind == SortOrderKind::kNumeric && order.descending) comparator = SortGreaterThan;
  int byProcedure = order.kind == SortOrderKind::kProcedure || order.kind == SortOrderKind::kAddress;
  int output = r.output == Output::kSorted ? 1
               : r.output == Output::kPermutation ? 2
               : r.output == Output::kSortedThenPermutation ? 3
                                                            : 4;
  return SortRtable1D(x, comparator, &order, byProcedure, inplace, output, 0, r.nonstrict && procedure);
}

}  // namespace

DAG SortCore(DAG args, int inplace, DAG head, _ThreadLocalData *state) {
  (void)head;
  DAG x = Arg(args, 1);
  if (IsType(x, LIST)) return SortList(x, ParseOptions(args, false, state), state);
  if (IsType(x, RTABLE)) return SortRtable(x, ParseOptions(args, false, state), inplace, state);
  if (!IsAlgebraicNode(x)) KernelException(kMsgSortArguments);
  return SortPolynomial(x, ParseOptions(args, true, state));
}

DAG SortBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 4) RaiseArgumentCountError(head, 1, 4, (int64_t)n);
  int inplace = 0;
  if (IsType(head, TABLEREF)) {
    DAG index = DagOp(head, 2);
    inplace = SeqCount(index) == 1 && IsNameText(SeqAt(index, 1), "inplace");
  }
  DAG result = SortCore(args, inplace, head, state);
  return Simplify(result, 1, state);
}
