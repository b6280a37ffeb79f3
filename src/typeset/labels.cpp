// The labelling analysis: before a layout, count how often each
// subexpression occurs, estimate how wide each would be in linear text, and
// choose the wide ones repeated in different contexts as labels %1, %2, ...
//
// The counts and estimates are those of a walk of the expression's tree, in
// which a shared node is met once per occurrence. Walking the tree itself is
// exponential in the DAG when sharing is deep, so the walk here runs on the
// DAG: occurrence counts are propagated as multiplicities in reverse
// topological order, and a node's estimate is remembered once walking its
// operands again could choose no label, so that only the labelling test of
// each (node, parent) occurrence is repeated, in the tree walk's order. The
// labels, and their order, are the tree walk's.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "numbers/numbers.h"
#include "typeset/typeset.h"

static constexpr int64_t kLabelledEstimate = 2;
static constexpr int64_t kTableEstimate = 80;
static constexpr int64_t kLabelGrowth = 8;
static constexpr int64_t kRationalMinimum = 4;
// Sums and products over an index = domain equation: their constants, and
// the width above which a domain that is no range is labelled.
static constexpr int64_t kSumCallExtra = 5, kProductCallExtra = 10;
static constexpr int64_t kSumDomainLimit = 14, kProductDomainLimit = 18;

static int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// ---------------------------------------------------------------------------
// Which nodes are counted, and what the count walks
// ---------------------------------------------------------------------------

static bool IsCountedType(DagTypeId t) {
  switch (t) {
    case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case FUNCTION: case EQUATION:
    case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN: case PROD: case SUM:
    case EXPSEQ: case LIST: case SET: case SERIES: case UNEVAL: case NOT: case TABLE:
      return true;
    default:
      return false;
  }
}

// Hash buckets and hash tables pass their values on without being counted.
static bool IsTransparentType(DagTypeId t) { return t == HASH || t == HASHTAB; }

template <class F>
static void ForEachTableValue(DAG table, F &&visit) {
  if (IsType(table, HASH)) {
    Word n = DagLength(table);
    for (Word i = 1; i + 1 < n && table[i] != 0; i += 2) visit(DagOp(table, i + 1));
    return;
  }
  if (!IsType(table, HASHTAB)) return;
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) visit(reinterpret_cast<DAG>(pair[1]));
}

static DAG TableOfTable(DAG table) { return DagLength(table) > 3 ? DagOp(table, 3) : nullptr; }

// The operands the occurrence count walks, in any order.
template <class F>
static void ForEachCountedOperand(DAG x, F &&visit) {
  Word n = DagLength(x);
  switch (DagType(x)) {
    case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case FUNCTION: case EQUATION:
    case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN:
      for (Word i = 1; i <= 2 && i < n; i++) visit(DagOp(x, i));
      break;
    case PROD: case SUM: case EXPSEQ: case LIST: case SET:
      for (Word i = n - 1; i >= 1; i--) visit(DagOp(x, i));
      break;
    case SERIES:
      for (Word i = 2; i < n; i += 2) visit(DagOp(x, i));
      break;
    case UNEVAL: case NOT:
      if (n > 1) visit(DagOp(x, 1));
      break;
    case TABLE:
      visit(TableOfTable(x));
      break;
    case HASH: case HASHTAB:
      ForEachTableValue(x, visit);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Widths of leaves
// ---------------------------------------------------------------------------

// The estimate of a DAG that answers at once without any labelling test;
// false for the types whose estimate walks their operands.
static bool LeafEstimate(DAG x, int64_t *width) {
  if (!IsNode(x)) {
    *width = IsImmediate(x) ? IntegerDecimalLength(x) : 0;
    return true;
  }
  switch (DagType(x)) {
    case INTPOS: case INTNEG:
      *width = IntegerDecimalLength(x);
      return true;
    case RATIONAL: {
      int64_t a = IntegerDecimalLength(DagOp(x, 1)), b = IntegerDecimalLength(DagOp(x, 2));
      int64_t w = a > b ? a : b;
      *width = w > kRationalMinimum ? w : kRationalMinimum;
      return true;
    }
    case FLOAT:
      return LeafEstimate(DagOp(x, 1), width) || (*width = 0, true);
    case HFLOAT: {
      char text[64];
      FormatHardwareFloat(HFloatValue(x), 0, text, sizeof text);
      *width = int64_t(strlen(text));
      return true;
    }
    case STRING: case NAME:
      *width = int64_t(strlen(DagText(x)));
      return true;
    case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case EQUATION: case INEQUAT:
    case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN: case PROD: case SERIES: case SUM:
    case FUNCTION: case UNEVAL: case LIST: case SET: case NOT: case EXPSEQ: case TABLE: case HASH: case HASHTAB:
      return false;
    default:
      *width = 0;
      return true;
  }
}

static bool IsUnit(DAG x) { return x == ImmediateInt(1) || x == ImmediateInt(-1); }

static bool HasNegativeExponent(DAG prod) {
  for (Word i = 2; i < DagLength(prod); i += 2)
    if (HasNegativeSign(DagOp(prod, i))) return true;
  return false;
}

static bool IsCallNamed(DAG call, const char *a, const char *b) {
  DAG name = DagOp(call, 1);
  return IsType(name, NAME) && (strcmp(DagText(name), a) == 0 || strcmp(DagText(name), b) == 0);
}

static DAG CallArguments(DAG call) { return DagLength(call) > 2 ? DagOp(call, 2) : nullptr; }

static Word ArgumentCount(DAG args) { return IsType(args, EXPSEQ) ? DagLength(args) - 1 : (args != nullptr ? 1 : 0); }

static DAG Argument(DAG args, Word i) { return IsType(args, EXPSEQ) ? DagOp(args, i) : args; }

// ---------------------------------------------------------------------------
// The analysis
// ---------------------------------------------------------------------------

namespace {

// How a node's estimate combines the estimates of what it walks.
enum PlanKind : uint8_t {
  kPlanSum,       // base + the sum of (estimate + addend)
  kPlanMax,       // the largest group sum (products: numerator, denominator)
  kPlanRows,      // the widest row: groups follow one another, each from base
  kPlanConstant,  // base; the operands are walked for their labels only
  kPlanBigOperator,
};

struct Visit {
  DAG dag;
  int32_t node;       // index of a walked node, or -1 for a leaf
  uint8_t noParent;   // estimated with no parent (never labelled there)
  uint8_t group;      // numerator 0, denominator 1
  uint8_t rowStart;   // kPlanRows: a row begins here (dag unused)
  uint8_t ignored;    // walked for its labels; its estimate counts nothing
  int64_t addend;
};

struct Plan {
  PlanKind kind = kPlanSum;
  int64_t base = 0;
  int64_t extra = 0;   // big operators: the constant of the sum or product
  int64_t limit = 0;   // big operators: the width that labels the domain
  int32_t domain = -1; // big operators: the domain's node, or -1
  int64_t first = 0, count = 0;  // its visits
};

struct NodeInfo {
  DAG dag;
  int64_t uses = 0;         // occurrences in the tree walk, saturating
  BoxTabEntry *entry = nullptr;
  int64_t raw = 0;          // the estimate before the node's own test, while valid
  bool counted = false;
  bool labelled = false;
  bool valid = false;       // walking the operands again would change nothing
  bool planned = false;
  bool onStack = false;
  Plan plan;
  std::vector<int32_t> walkers;  // nodes whose plans visit this one
};

struct Analysis {
  FmtInfo *fi;
  LabelState *state;
  int64_t width;
  std::unordered_map<DAG, int32_t> index;
  std::vector<NodeInfo> nodes;
  std::vector<Visit> visits;
  int64_t labelsChosen = 0;

  Analysis(FmtInfo *f, LabelState *s) : fi(f), state(s), width(f->labelwidth) {}

  int32_t IndexOf(DAG x) {
    auto [it, added] = index.try_emplace(x, int32_t(nodes.size()));
    if (added) {
      nodes.emplace_back();
      nodes.back().dag = x;
    }
    return it->second;
  }

  // --- occurrence counts ---

  void Count(DAG root) {
    struct Frame {
      int32_t node;
      std::vector<int32_t> children;
      size_t next;
    };
    std::vector<int32_t> postorder;
    std::vector<std::vector<int32_t>> edges;
    std::vector<uint8_t> colour;  // 0 unseen, 1 on the walk's path, 2 done
    auto childrenOf = [&](DAG x) {
      std::vector<int32_t> out;
      ForEachCountedOperand(x, [&](DAG y) {
        if (IsNode(y)) out.push_back(IndexOf(y));
      });
      return out;
    };
    int32_t r = IndexOf(root);
    colour.resize(nodes.size());
    std::vector<Frame> stack;
    colour[r] = 1;
    stack.push_back(Frame{r, childrenOf(root), 0});
    edges.resize(nodes.size());
    while (!stack.empty()) {
      Frame &f = stack.back();
      if (f.next == f.children.size()) {
        int32_t done = f.node;
        colour[done] = 2;
        if (edges.size() < nodes.size()) edges.resize(nodes.size());
        edges[done] = std::move(f.children);
        postorder.push_back(done);
        stack.pop_back();
        continue;
      }
      int32_t c = f.children[f.next++];
      if (colour.size() < nodes.size()) colour.resize(nodes.size());
      if (colour[c] == 1) {
        // A structure that holds itself (a table among its own entries):
        // the occurrence that closes the circle is not walked again.
        f.children[f.next - 1] = -1;
        continue;
      }
      if (colour[c] == 2) continue;
      colour[c] = 1;
      DAG y = nodes[c].dag;
      stack.push_back(Frame{c, childrenOf(y), 0});
    }
    edges.resize(nodes.size());
    nodes[r].uses = 1;
    for (size_t k = postorder.size(); k-- > 0;) {
      int32_t p = postorder[k];
      for (int32_t c : edges[p])
        if (c >= 0) nodes[c].uses = SaturatingAdd(nodes[c].uses, nodes[p].uses);
    }
    for (NodeInfo &n : nodes) {
      if (!IsCountedType(DagType(n.dag))) continue;
      n.counted = true;
      n.entry = boxTabEntryFor(fi, n.dag);
      if (n.entry != nullptr) n.entry->useCount = int32_t(n.uses > INT32_MAX ? INT32_MAX : n.uses);
    }
  }

  // --- what each node's estimate walks ---

  void AddVisit(Plan &plan, DAG x, int64_t addend, bool noParent = false, uint8_t group = 0) {
    if (IsNode(x) && IsTransparentType(DagType(x))) {
      // Estimated 0; its values are walked for their labels only, as
      // operands of the node that walked it.
      std::vector<DAG> chain;
      AddTableValues(plan, x, noParent, chain);
      x = nullptr;
    }
    Visit v{x, -1, uint8_t(noParent), group, 0, 0, addend};
    int64_t leaf;
    if (!LeafEstimate(x, &leaf)) v.node = IndexOf(x);
    visits.push_back(v);
    plan.count++;
  }

  void AddTableValues(Plan &plan, DAG table, bool noParent, std::vector<DAG> &chain) {
    for (DAG t : chain)
      if (t == table) return;  // a table among its own values
    chain.push_back(table);
    ForEachTableValue(table, [&](DAG y) {
      if (IsNode(y) && IsTransparentType(DagType(y))) {
        AddTableValues(plan, y, noParent, chain);
        return;
      }
      Visit v{y, -1, uint8_t(noParent), 0, 0, 1, 0};
      int64_t leaf;
      if (!LeafEstimate(y, &leaf)) v.node = IndexOf(y);
      visits.push_back(v);
      plan.count++;
    });
    chain.pop_back();
  }

  void BuildPlan(int32_t p) {
    DAG x = nodes[p].dag;
    Plan plan;
    plan.first = int64_t(visits.size());
    Word n = DagLength(x);
    switch (DagType(x)) {
      case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case EQUATION: case INEQUAT:
      case LESSEQ: case LESSTHAN: case AND: case OR: case RANGE: case ASSIGN:
        plan.base = 3;
        for (Word i = 1; i <= 2 && i < n; i++) AddVisit(plan, DagOp(x, i), 0);
        break;
      case PROD:
        plan.kind = kPlanMax;
        for (Word i = n - 1; i >= 2; i -= 2) {
          DAG factor = DagOp(x, i - 1), exponent = DagOp(x, i);
          uint8_t group = HasNegativeSign(exponent) ? 1 : 0;
          AddVisit(plan, factor, 1, false, group);
          if (!IsUnit(exponent)) AddVisit(plan, exponent, 0, false, group);
        }
        break;
      case SERIES:
        for (Word i = 2; i < n; i += 2) AddVisit(plan, DagOp(x, i), 5);
        break;
      case SUM:
        for (Word i = n - 1; i >= 2; i -= 2) {
          DAG term = DagOp(x, i - 1), coefficient = DagOp(x, i);
          if (!IsUnit(coefficient)) AddVisit(plan, coefficient, 2);
          AddVisit(plan, term, 2, IsType(term, PROD) && HasNegativeExponent(term));
        }
        break;
      case FUNCTION: {
        DAG args = CallArguments(x);
        bool sums = IsCallNamed(x, "Sum", "sum"), products = IsCallNamed(x, "Product", "product");
        if ((sums || products) && ArgumentCount(args) == 2 && IsType(Argument(args, 2), EQUATION)) {
          DAG equation = Argument(args, 2);
          DAG index = DagOp(equation, 1), domain = DagOp(equation, 2);
          plan.kind = kPlanBigOperator;
          plan.extra = sums ? kSumCallExtra : kProductCallExtra;
          plan.limit = sums ? kSumDomainLimit : kProductDomainLimit;
          AddVisit(plan, domain, 0);
          AddVisit(plan, index, 0);
          int64_t w;
          if (IsNode(domain) && !LeafEstimate(domain, &w) && !IsTransparentType(DagType(domain)))
            plan.domain = IndexOf(domain);
          break;
        }
        DAG rows = IsCallNamed(x, "MATRIX", "MATRIX") && ArgumentCount(args) == 1 ? Argument(args, 1) : nullptr;
        if (IsType(rows, LIST) && IsType(DagOp(rows, 1), EXPSEQ) && DagLength(DagOp(rows, 1)) > 1 &&
            IsType(DagOp(DagOp(rows, 1), 1), LIST)) {
          plan.kind = kPlanRows;
          plan.base = 3;
          DAG seq = DagOp(rows, 1);
          for (Word i = 1; i < DagLength(seq); i++) {
            DAG row = DagOp(seq, i);
            if (!IsType(row, LIST)) continue;
            visits.push_back(Visit{nullptr, -1, 0, 0, 1, 0, 0});
            plan.count++;
            DAG entries = DagOp(row, 1);
            for (Word j = 1; j < ArgumentCount(entries) + 1; j++) AddVisit(plan, Argument(entries, j), 3);
          }
          break;
        }
        plan.base = 3;
        if (n > 1) AddVisit(plan, DagOp(x, 1), 0);
        for (Word i = 1; i <= ArgumentCount(args); i++) AddVisit(plan, Argument(args, i), 0);
        break;
      }
      case UNEVAL: case LIST: case SET:
        plan.base = 2;
        if (n > 1) AddVisit(plan, DagOp(x, 1), 0);
        break;
      case NOT:
        plan.base = 4;
        if (n > 1) AddVisit(plan, DagOp(x, 1), 0);
        break;
      case EXPSEQ:
        for (Word i = 1; i < n; i++) AddVisit(plan, DagOp(x, i), 2);
        break;
      case TABLE:
        plan.kind = kPlanConstant;
        plan.base = kTableEstimate;
        if (TableOfTable(x) != nullptr) AddVisit(plan, TableOfTable(x), 0);
        break;
      case HASH: case HASHTAB:
        // Only as the whole expression: its values have no parent.
        plan.kind = kPlanConstant;
        {
          std::vector<DAG> chain;
          AddTableValues(plan, x, true, chain);
        }
        break;
      default:
        plan.kind = kPlanConstant;
        break;
    }
    for (int64_t i = plan.first; i < plan.first + plan.count; i++)
      if (visits[size_t(i)].node >= 0) nodes[size_t(visits[size_t(i)].node)].walkers.push_back(p);
    nodes[p].plan = plan;
    nodes[p].planned = true;
  }

  // --- labels ---

  void Label(int32_t p) {
    NodeInfo &n = nodes[p];
    n.labelled = true;
    if (n.entry != nullptr) n.entry->useCount = -1;
    labelsChosen++;
    LabelState *s = state;
    if (s->count - 1 == s->capacity) {
      int64_t capacity = s->capacity + kLabelGrowth;
      DAG *labels = static_cast<DAG *>(malloc(size_t(capacity) * sizeof(DAG)));
      if (labels == nullptr) {
        RaiseXPPError(kXppOutOfMemory);
        return;
      }
      if (s->labels != nullptr) memcpy(labels, s->labels, size_t(s->count - 1) * sizeof(DAG));
      free(s->labels);
      s->labels = labels;
      s->capacity = capacity;
    }
    s->labels[s->count - 1] = n.dag;
    s->count++;
    // Every estimate remembered above the node counted it in full.
    std::vector<int32_t> pending(n.walkers.begin(), n.walkers.end());
    while (!pending.empty()) {
      int32_t a = pending.back();
      pending.pop_back();
      if (!nodes[a].valid) continue;
      nodes[a].valid = false;
      pending.insert(pending.end(), nodes[a].walkers.begin(), nodes[a].walkers.end());
    }
  }

  // The labelling test of one occurrence of p under parent (-1: none).
  int64_t Test(int32_t p, int32_t parent, int64_t estimate) {
    const NodeInfo &n = nodes[p];
    if (!n.counted || parent < 0 || !nodes[parent].counted) return estimate;
    int64_t uses = n.uses;
    if (uses <= nodes[parent].uses) return estimate;
    int64_t w = width;
    if ((estimate > w && uses > 3) || (estimate > 2 * w && uses > 2)) {
      Label(p);
      return kLabelledEstimate;
    }
    return estimate;
  }

  // --- the estimate walk, with an explicit stack ---

  struct Frame {
    int32_t node, parent;
    int64_t next;
    int64_t sum[2];
    int64_t best;
    bool inRow;
    int64_t labelsAtStart;
  };

  int64_t Estimate(DAG root) {
    int64_t leaf;
    if (LeafEstimate(root, &leaf)) return leaf;
    std::vector<Frame> stack;
    int64_t result = 0;
    bool haveResult = false;
    auto enter = [&](int32_t p, int32_t parent) -> bool {
      NodeInfo &n = nodes[p];
      if (n.labelled) {
        result = kLabelledEstimate;
        return false;
      }
      if (n.valid) {
        result = Test(p, parent, n.raw);
        return false;
      }
      if (n.onStack) {
        result = 0;  // a structure that holds itself
        return false;
      }
      if (!n.planned) BuildPlan(p);
      nodes[p].onStack = true;
      stack.push_back(Frame{p, parent, 0, {0, 0}, 0, false, labelsChosen});
      return true;
    };
    enter(IndexOf(root), -1);
    while (!stack.empty()) {
      Frame &f = stack.back();
      const Plan &plan = nodes[f.node].plan;
      if (haveResult) {
        // The estimate of the visit just made.
        const Visit &v = visits[size_t(plan.first + f.next - 1)];
        if (!v.ignored) f.sum[v.group] = SaturatingAdd(f.sum[v.group], SaturatingAdd(result, v.addend));
        haveResult = false;
      }
      if (f.next < plan.count) {
        const Visit &v = visits[size_t(plan.first + f.next)];
        f.next++;
        if (v.rowStart) {
          if (f.inRow) f.best = std::max(f.best, SaturatingAdd(f.sum[0], plan.base));
          f.inRow = true;
          f.sum[0] = 0;
          continue;
        }
        if (v.node < 0) {
          LeafEstimate(v.dag, &result);
          haveResult = true;
          continue;
        }
        if (!enter(v.node, v.noParent ? -1 : f.node)) haveResult = true;
        continue;
      }
      // Every visit made: the node's own estimate, then its test.
      int64_t raw;
      switch (plan.kind) {
        case kPlanSum: raw = SaturatingAdd(plan.base, f.sum[0]); break;
        case kPlanMax: raw = f.sum[0] > f.sum[1] ? f.sum[0] : f.sum[1]; break;
        case kPlanRows: {
          raw = f.best;
          if (f.inRow) {
            raw = std::max(raw, SaturatingAdd(f.sum[0], plan.base));
          }
          break;
        }
        case kPlanBigOperator: {
          raw = SaturatingAdd(f.sum[0], plan.extra);
          if (f.sum[0] > plan.limit && plan.domain >= 0 && DagType(nodes[plan.domain].dag) != RANGE &&
              nodes[plan.domain].counted && !nodes[plan.domain].labelled) {
            Label(plan.domain);
            raw = kLabelledEstimate;
          }
          break;
        }
        default: raw = plan.base; break;
      }
      int32_t p = f.node, parent = f.parent;
      NodeInfo &n = nodes[p];
      n.onStack = false;
      if (labelsChosen == f.labelsAtStart) {
        n.raw = raw;
        n.valid = true;
      }
      stack.pop_back();
      result = Test(p, parent, raw);
      haveResult = true;
    }
    return result;
  }
};

}  // namespace

void ChooseLabels(FmtInfo *fi, DAG expr, LabelState *state) {
  state->labels = nullptr;
  state->capacity = 0;
  state->count = 1;
  if (!fi->labelling) return;
  if (IsNode(expr)) {
    Analysis analysis(fi, state);
    analysis.Count(expr);
    analysis.Estimate(expr);
  }
  for (int64_t k = 1; k < state->count; k++) MakeLabelBoxes(fi, state->labels[k - 1], k);
  auto *report = static_cast<LabelReport *>(fi->userData);
  if (report == nullptr) return;
  int64_t n = state->count - 1;
  report->hasLabels = n > 0 ? 1 : 0;
  if (n == 0) return;
  free(report->labelDags);
  report->labelDags = static_cast<DAG *>(malloc(size_t(n) * sizeof(DAG)));
  if (report->labelDags == nullptr) {
    report->labelCount = 0;
    return;
  }
  memcpy(report->labelDags, state->labels, size_t(n) * sizeof(DAG));
  report->labelCount = int32_t(n);
}

int64_t LabelCount(FmtInfo *, LabelState *state) { return state->count - 1; }

DAG LabelDag(LabelState *state, int64_t k) {
  if (k < 1 || k >= state->count) return nullptr;
  return state->labels[k - 1];
}

void FreeLabelState(LabelState *state) {
  free(state->labels);
  state->labels = nullptr;
  state->capacity = 0;
  state->count = 1;
}
