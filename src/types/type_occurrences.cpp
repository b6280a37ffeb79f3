// Whether a subexpression of a type occurs (`hastype`): by the type checker
// on the operands as op gives them, or, for a type name that denotes exactly
// one kind of node, by the node types alone. Procedures, module definitions
// and tables are values of their own and are not entered; an object with a
// `hastype` method answers for itself.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "rtable/bulk/iteration.h"
#include "types/structure_walk.h"

namespace {

struct TypeNameEntry {
  const char *text;
  DagTypeId type;
};

// The names an object's hastype method is asked with for a node type.
constexpr TypeNameEntry kSingleNodeTypes[] = {
    {"sfloat", FLOAT},       {"hfloat", HFLOAT},    {"fraction", RATIONAL},
    {"string", STRING},      {"indexed", TABLEREF}, {"function", FUNCTION},
    {"uneval", UNEVAL},      {"list", LIST},        {"set", SET},
    {"series", SERIES},      {"rtable", RTABLE},    {"moduledefinition", MODDEF},
    {"zppoly", ZPPOLY},      {"SDMPolynom", SDPOLY}, {"foreign", FOREIGN},
    {"assignment", ASSIGN},  {"..", RANGE},         {"::", DCOLON},
    {"||", CATENATE},        {"=", EQUATION},       {"<>", INEQUAT},
    {"<=", LESSEQ},          {"<", LESSTHAN},       {"and", AND},
    {"or", OR},              {"not", NOT},          {"xor", XOR},
    {"implies", IMPLIES},
};

DAG TypeNameOf(DagTypeId type) {
  for (const TypeNameEntry &e : kSingleNodeTypes)
    if (e.type == type) return naminstall(e.text);
  return nullptr;
}

// Whether found(value) holds for some value the rtable holds: its entries as
// its datatype makes them DAGs, and the zeros and ones of its shape.
template <class F>
bool FoundInRtable(DAG r, F &&found) {
  struct Walk {
    F *found;
    bool hit;
  } walk{&found, false};
  IterateRtable(
      r,
      [](void *data, DAG value) -> int64_t {
        Walk *w = static_cast<Walk *>(data);
        w->hit = (*w->found)(value);
        return w->hit ? 0 : 1;
      },
      &walk);
  return walk.hit;
}

bool IsUnentered(DagTypeId t) { return IsStructuralLeaf(t) || IsWholeNumber(t) || t == PROC || t == MODDEF || t == TABLE; }

struct NodeTypeWalk {
  DagTypeId wanted;
  _ThreadLocalData *state;
  WalkMemo memo;

  bool Found(DAG x) {
    if (!IsNode(x)) return x != nullptr && DagType(x) == wanted;
    DagTypeId t = HeaderType(x[0]);
    if (t == wanted) return true;
    if (IsUnentered(t)) return false;
    if (memo.Find(x) != nullptr) return false;
    memo.Put(x, 1);
    CheckStackDepth(state);
    if (t == MODULE) {
      DAG method = StructureMethod(x, "hastype");
      DAG name = method != nullptr ? TypeNameOf(wanted) : nullptr;
      return name != nullptr && CallTruthMethod(method, "hastype", x, name);
    }
    if (t == RTABLE) return FoundInRtable(x, [this](DAG y) { return Found(y); });
    return AnyOperand(x, [this](DAG y) { return Found(y); });
  }
};

struct TypeWalk {
  DAG type;
  _ThreadLocalData *state;
  WalkMemo memo;

  // x itself (a sequence is not tested as a whole), or something below it.
  bool Found(DAG x) {
    if (IsNode(x)) {
      if (memo.Find(x) != nullptr) return false;
      memo.Put(x, 1);
    }
    if (!IsType(x, EXPSEQ) && CheckType(x, type)) return true;
    return Below(x);
  }

  bool Below(DAG x) {
    if (!IsNode(x)) return false;
    DagTypeId t = HeaderType(x[0]);
    if (IsUnentered(t)) return false;
    CheckStackDepth(state);
    switch (t) {
      case MODULE: {
        DAG method = StructureMethod(x, "hastype");
        return method != nullptr && CallTruthMethod(method, "hastype", x, type);
      }
      // Terms and factors as op gives them: the term 2*x of 2*x + y.
      case SUM: case PROD: case POLY:
        for (int64_t i = 1, n = nops(x); i <= n; i++)
          if (Found(GetOperand(i, x))) return true;
        return false;
      case RTABLE: return FoundInRtable(x, [this](DAG y) { return Found(y); });
      default:
        return AnyOperand(x, [this](DAG y) { return Found(y); });
    }
  }
};

}  // namespace

bool HasDagType(DAG e, DagTypeId type) {
  _ThreadLocalData *state = CurrentThreadState();
  NodeTypeWalk walk{type, state, WalkMemo(StructureWalkCache(state))};
  return walk.Found(e);
}

bool HasSubexprOfType(DAG e, DAG type) {
  _ThreadLocalData *state = CurrentThreadState();
  TypeWalk walk{type, state, WalkMemo(StructureWalkCache(state))};
  if (IsNode(e)) walk.memo.Put(e, 1);
  return walk.Below(e);
}

bool HasTypeOperand(DAG e, DAG type) {
  _ThreadLocalData *state = CurrentThreadState();
  TypeWalk walk{type, state, WalkMemo(StructureWalkCache(state))};
  return walk.Found(e);
}
