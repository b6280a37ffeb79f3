// The binding order of procedure parameters whose types (`depends`,
// `coerce`) or defaults mention other parameters: such a parameter is bound
// after the ones it mentions. Cycles, and `depends` on a parameter with a
// default, end the definition.
#include <cstring>
#include <vector>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "parse/parse.h"

namespace {

constexpr Word kParameterOrderSlot = 9;

enum VisitState : uint8_t { kUnvisited, kInProgress, kDone };

bool IsCallOfName(DAG x, const char *text) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && std::strcmp(DagText(DagOp(x, 1)), text) == 0;
}

Word CallArgCount(DAG x) { return DagLength(DagOp(x, 2)) - 1; }
DAG CallArg(DAG x, Word i) { return DagOp(DagOp(x, 2), i); }

DAG Declaration(DAG p) { return IsType(p, ASSIGN) ? DagOp(p, 1) : p; }
DAG DeclaredType(DAG p) {
  DAG d = Declaration(p);
  return IsType(d, DCOLON) ? DagOp(d, 2) : nullptr;
}
DAG DeclaredName(DAG p) {
  DAG d = Declaration(p);
  if (IsType(d, DCOLON)) d = DagOp(d, 1);
  // A keyword parameter written as a list goes by its first name.
  if (IsType(d, LIST) && DagLength(DagOp(d, 1)) > 1) d = DagOp(DagOp(d, 1), 1);
  return d;
}

// How parameter k is written in the declarations: by its name, or (mode 2,
// and in the already scoped parts of a parsed definition) as PARAM(k).
struct ParameterReference {
  DAG name;  // null: by index only
  Word index;
};

bool IsReference(DAG x, const ParameterReference &r) {
  if (r.name != nullptr && x == r.name) return true;
  return IsType(x, PARAM) && x[1] == r.index;
}

// Whether x mentions the parameter, not looking into procedure bodies, names'
// values or other atoms.
bool Mentions(DAG x, const ParameterReference &r) {
  if (IsReference(x, r)) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case PROC: case MODDEF: case MODULE: case TABLE: case RTABLE: case LOCAL: case PARAM: case LEXICAL:
    case BINARY: case HASH: case HASHTAB: case FOREIGN: case GARBAGE: case CONTROL: case DEBUG:
      return false;
    default:
      break;
  }
  for (Word i = 1; i < DagLength(x); i++)
    if (Mentions(DagOp(x, i), r)) return true;
  return false;
}

// Whether x holds a reference to a local or parameter by index.
bool HoldsIndexReferences(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case LOCAL: case PARAM:
      return true;
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case PROC: case MODDEF: case MODULE: case TABLE: case RTABLE: case LEXICAL: case BINARY: case HASH:
    case HASHTAB: case FOREIGN: case GARBAGE: case CONTROL: case DEBUG:
      return false;
    default:
      break;
  }
  for (Word i = 1; i < DagLength(x); i++)
    if (HoldsIndexReferences(DagOp(x, i))) return true;
  return false;
}

}  // namespace

static int64_t OrderParameterDependencies(const std::vector<std::vector<Word>> &lists, std::vector<uint8_t> &visits,
                                          std::vector<Word> &order, Word parameter) {
  visits[parameter] = kInProgress;
  for (Word k : lists[parameter]) {
    if (visits[k] == kDone) continue;
    if (visits[k] == kInProgress) return int64_t(k);
    int64_t cycle = OrderParameterDependencies(lists, visits, order, k);
    if (cycle != 0) return cycle;
  }
  visits[parameter] = kDone;
  order.push_back(parameter);
  return 0;
}

DAG CheckParameterDependencies(DAG proc, DAG name, int mode) {
  (void)name;
  DAG params = DagOp(proc, 1);
  if (!IsType(params, EXPSEQ)) return proc;
  Word n = DagLength(params) - 1;
  if (n == 0) return proc;
  int64_t positional = PositionalParameterCount(proc);
  std::vector<ParameterReference> refs(n + 1);
  for (Word k = 1; k <= n; k++) {
    DAG nm = DeclaredName(DagOp(params, k));
    refs[k] = {mode == 1 && IsType(nm, NAME) ? nm : nullptr, k};
  }
  std::vector<std::vector<Word>> lists(n + 1);
  bool any = false;
  for (Word j = 1; j <= n; j++) {
    DAG p = DagOp(params, j);
    DAG type = DeclaredType(p);
    DAG deflt = IsType(p, ASSIGN) ? DagOp(p, 2) : nullptr;
    if (type == nullptr && deflt == nullptr) continue;
    bool expects = type != nullptr && IsCallOfName(type, "expects");
    if (type != nullptr && (expects || IsCallOfName(type, "seq")) && CallArgCount(type) == 1 &&
        IsType(CallArg(type, 1), FUNCTION))
      type = CallArg(type, 1);
    DAG coerced = type != nullptr && IsCallOfName(type, "coerce") ? DagOp(type, 2) : nullptr;
    DAG depends = nullptr;
    if (type != nullptr && IsCallOfName(type, "depends") && CallArgCount(type) == 1) {
      if (deflt != nullptr) {
        const char *kind = int64_t(j) > positional ? "keyword" : expects ? "expected" : "optional";
        KernelException(kMsgDependsWithDefault, naminstall(kind), DeclaredName(p));
      }
      depends = CallArg(type, 1);
    }
    for (Word k = 1; k <= n; k++) {
      bool dep = (deflt != nullptr && Mentions(deflt, refs[k])) || (coerced != nullptr && Mentions(coerced, refs[k])) ||
                 (depends != nullptr && Mentions(depends, refs[k]));
      if (dep) {
        lists[j].push_back(k);
        any = true;
      }
    }
  }
  if (!any) return proc;

  std::vector<uint8_t> visits(n + 1, kUnvisited);
  std::vector<Word> order;
  order.reserve(n);
  for (Word i = 1; i <= n; i++) {
    if (visits[i] != kUnvisited) continue;
    int64_t cycle = OrderParameterDependencies(lists, visits, order, i);
    if (cycle != 0) {
      DAG declaration = DagOp(params, Word(cycle));
      if (HoldsIndexReferences(declaration)) KernelException(kMsgCyclicDependencyAt, ImmediateInt(cycle));
      KernelException(kMsgCyclicDependency, declaration);
    }
  }
  bool identity = true;
  for (Word i = 0; i < n; i++) identity = identity && order[i] == i + 1;
  if (identity) return proc;
  DAG record = newBinary(n + 2, 0);
  record[1] = Word(positional);
  for (Word i = 0; i < n; i++) record[i + 2] = order[i];
  DagOp(proc, kParameterOrderSlot) = record;
  return proc;
}
