// The indeterminates of an expression (`indets`): its non-constant names,
// indexed names, calls and powers, or every subexpression of a given type.
// Each shared subexpression is visited once, which also keeps the collection
// free of repeats; the caller's SET sorts it.
#include "builtins/builtin_cases.h"
#include "types/structure_walk.h"

namespace {

const char kMsgIndetsArgument[] = "invalid argument for indets";
const char kMsgIndetsLocal[] = "unbound local or parameter in indets";

// Statements and internal nodes are no expressions to look into.
bool IsStatementOrInternal(DagTypeId t) { return (t >= ASSIGN && t <= USE) || t == HASH || t == HASHTAB || t >= BINARY; }

// What counts as an indeterminate besides names and calls.
enum IndetsForm : unsigned {
  kWithPowers = 1,  // powers with a non-integer exponent (x^(1/2), 2^x)
  kFlat = 2,        // nothing below an indeterminate found
};

// The walkers collect into a kernel sequence: powers are built on the way,
// and a sequence held by a stack frame is seen by the collector.
struct Collection {
  DAG found = NewExpseq(0);
  void Add(DAG x) { found = Append2(found, x); }
  DAG AsSet(_ThreadLocalData *state) { return Simplify(new2(DagTypeBits(SET), found), 1, state); }
};

struct IndetsWalk {
  unsigned form;
  _ThreadLocalData *state;
  WalkMemo memo;
  Collection out;

  // The power b^e of a product's pair, as the shared node op gives.
  DAG PowerOfPair(DAG b, DAG e) { return Simplify(new3(DagTypeBits(PROD), b, e), 1, state); }

  void Walk(DAG x) {
    if (!IsNode(x)) return;
    DagTypeId t = HeaderType(x[0]);
    switch (t) {
      case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case FOREIGN:
      case PROC: case MODDEF: case MODULE:
        return;
      default:
        break;
    }
    if (IsStatementOrInternal(t)) KernelException(kMsgIndetsArgument);
    if (memo.Find(x) != nullptr) return;
    memo.Put(x, 1);
    CheckStackDepth(state);
    switch (t) {
      case NAME:
        if (x != UndefinedName() && !IsConstantExpr(x)) out.Add(x);
        return;
      case TABLEREF: case MEMBER: case LOCAL: case PARAM: case LEXICAL:
        if (!IsConstantExpr(x)) out.Add(x);
        return;
      case FUNCTION:
        if (IsConstantExpr(x)) return;
        out.Add(x);
        if (form & kFlat) return;
        if (DagLength(x) > 2) Walk(DagOp(x, 2));
        return;
      case POWER:
        if ((form & kWithPowers) && !IsConstantExpr(x)) {
          out.Add(x);
          if (form & kFlat) return;
        }
        Walk(DagOp(x, 1));
        Walk(DagOp(x, 2));
        return;
      case PROD:
        if (form & kWithPowers) {
          for (Word i = 1; i + 1 < DagLength(x); i += 2) {
            DAG b = DagOp(x, i), e = DagOp(x, i + 1);
            if (IsInteger(e) || IsConstantExpr(b)) {
              Walk(b);
              continue;
            }
            DAG power = DagLength(x) == 3 ? x : PowerOfPair(b, e);
            if (power != x && memo.Find(power) != nullptr) continue;
            if (power != x) memo.Put(power, 1);
            out.Add(power);
            if (!(form & kFlat)) Walk(b);
          }
          return;
        }
        break;
      default:
        break;
    }
    AnyOperand(x, [this](DAG y) {
      Walk(y);
      return false;
    });
  }
};

DAG Indeterminates(DAG x, unsigned form) {
  _ThreadLocalData *state = CurrentThreadState();
  IndetsWalk walk{form, state, WalkMemo(StructureWalkCache(state)), {}};
  walk.Walk(x);
  return walk.out.AsSet(state);
}

// Every subexpression of a type. Sums, products and polynomials give their
// operands as op does (the term 2*x of 2*x + y); calls their arguments, not
// the function.
struct TypedIndetsWalk {
  DAG type;
  bool flat;
  _ThreadLocalData *state;
  WalkMemo memo;
  Collection out;

  void Walk(DAG x) {
    if (IsNode(x)) {
      DagTypeId t = HeaderType(x[0]);
      if (t == LOCAL || t == PARAM) KernelException(kMsgIndetsLocal);
      if (IsStatementOrInternal(t)) KernelException(kMsgIndetsArgument);
      if (memo.Find(x) != nullptr) return;
      memo.Put(x, 1);
    }
    // A sequence is tested by its elements, not as a whole.
    if (!IsType(x, EXPSEQ) && CheckType(x, type)) {
      out.Add(x);
      if (flat) return;
    }
    if (!IsNode(x)) return;
    DagTypeId t = HeaderType(x[0]);
    if (IsStructuralLeaf(t) || IsWholeNumber(t) || t == PROC || t == MODDEF || t == MODULE) return;
    CheckStackDepth(state);
    switch (t) {
      case SUM: case PROD: case POLY:
        for (int64_t i = 1, n = nops(x); i <= n; i++) Walk(GetOperand(i, x));
        return;
      case FUNCTION:
        if (DagLength(x) > 2) Walk(DagOp(x, 2));
        return;
      case ZPPOLY:
        // Raw word-size coefficients are met as the integers they stand for,
        // as the coefficient DAGs of an integer-mode ZPPOLY are.
        if (!ZppolyHasRawCoefficients(x)) break;
        Walk(DagOp(x, 1)), Walk(DagOp(x, 2));
        for (Word i = 3; i < DagLength(x); i++) Walk(Newint((int64_t)x[i]));
        return;
      default:
        break;
    }
    AnyOperand(x, [this](DAG y) {
      Walk(y);
      return false;
    });
  }
};

}  // namespace

DAG CollectIndets(DAG x) { return Indeterminates(x, kWithPowers); }
DAG CollectIndetsFlat(DAG x) { return Indeterminates(x, kWithPowers | kFlat); }
DAG Indets(DAG x) { return Indeterminates(x, 0); }

DAG IndetsOfType(DAG x, DAG type, int flat, _ThreadLocalData *state) {
  TypedIndetsWalk walk{type, flat != 0, state, WalkMemo(StructureWalkCache(state)), {}};
  walk.Walk(x);
  return walk.out.found;
}
