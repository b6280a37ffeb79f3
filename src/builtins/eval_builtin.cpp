// The eval builtin: eval(x) once more, eval(x, n) n levels deep, and
// eval(x, eqns), the evaluation at a point: every subexpression that is a
// left side is replaced by its right side and the changed parts are evaluated
// again. The walk is memoised per node in the thread's evalat memo, so a
// shared subexpression is substituted once per run.
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "modules/modules.h"
#include "poly/poly.h"
#include "rtable/rtable.h"

static constexpr Word kLinearSearchLimit = 16;  // equations searched linearly below this count

namespace {

MemoCache *EvalatMemo(_ThreadLocalData *state) { return &state->memo[kMemoEvalat]; }

DAG Remember(DAG x, DAG result, _ThreadLocalData *state) {
  *StoreMemo(EvalatMemo(state), (Word)x) = (Word)result;
  return result;
}

// The run's equations, their count and whether every one is lhs = lhs; kept
// for the sequence last asked about, so the test is made once per run. Each
// run clears it at both ends, so it never outlives the caller's equations.
struct IdentityCache {
  DAG equations = nullptr;
  bool allIdentical = false;
};
thread_local IdentityCache LastEquations;

bool AllIdentical(DAG equations) {
  if (LastEquations.equations != equations) {
    bool all = true;
    for (Word i = 1; i < DagLength(equations) && all; i++) all = DagOp(DagOp(equations, i), 1) == DagOp(DagOp(equations, i), 2);
    LastEquations.equations = equations;
    LastEquations.allIdentical = all;
  }
  return LastEquations.allIdentical;
}

DAG FindRhs(DAG equations, DAG table, DAG x) {
  if (table != nullptr) {
    Word *pair = TableSearch(table, (Word)x);
    return Found(pair) ? (DAG)pair[1] : nullptr;
  }
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i);
    if (DagOp(eq, 1) == x) return DagOp(eq, 2);
  }
  return nullptr;
}

// The answer of the library routine "eval/<name>" when there is one and it
// answers something; null otherwise.
DAG AskLibrary(const char *name, DAG args) {
  if (!HasLibraryRoutine("eval/", name)) return nullptr;
  DAG answer = CallLibraryProc(name, nullptr, "eval/", args, "evalat");
  return answer == EmptyExpseq ? nullptr : answer;
}

DAG CopyForChange(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

DAG Quoted(DAG x) { return IsNode(x) ? new2(DagTypeBits(UNEVAL), x) : x; }

DAG Walk(DAG equations, DAG table, DAG x, _ThreadLocalData *state);

// ---- COMPLEX ----

bool IsPureImaginaryConstant(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2; }

DAG WalkComplex(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  bool hasReal = DagLength(x) == 3;
  DAG re = hasReal ? DagOp(x, 1) : ImmediateInt(0);
  DAG im = DagOp(x, DagLength(x) - 1);
  DAG newRe = hasReal ? Walk(equations, table, re, state) : re;
  DAG newIm = im, unit = nullptr, term = nullptr;
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i), l = DagOp(eq, 1), r = DagOp(eq, 2);
    if (l == im) {
      newIm = r;
    } else if (l == InfinityName() && IsNegativeInfinitySum(im)) {
      newIm = Simplify(new3(DagTypeBits(SUM), r, ImmediateInt(-1)), 1, state);
    } else if (IsPureImaginaryConstant(l) && DagOp(l, 1) == im) {
      term = r;
    } else if (l == ImaginaryUnit) {
      unit = r;
    } else {
      continue;
    }
    break;
  }
  if (newRe == re && newIm == im && unit == nullptr && term == nullptr) return x;
  DAG result;
  if (term == nullptr && unit == nullptr) {
    bool numbers = (IsNumericNode(newRe) || IsInfinityOrUndefined(newRe)) && (IsNumericNode(newIm) || IsInfinityOrUndefined(newIm));
    if (numbers) {
      result = hasReal ? new3(DagTypeBits(COMPLEX), newRe, newIm) : new2(DagTypeBits(COMPLEX), newIm);
    } else {
      DAG imTerm = new5(DagTypeBits(PROD), newIm, ImmediateInt(1), ImaginaryUnit, ImmediateInt(1));
      result = hasReal ? new5(DagTypeBits(SUM), newRe, ImmediateInt(1), imTerm, ImmediateInt(1)) : imTerm;
    }
  } else {
    DAG imTerm = term != nullptr ? term : new5(DagTypeBits(PROD), newIm, ImmediateInt(1), unit, ImmediateInt(1));
    result = new5(DagTypeBits(SUM), newRe, ImmediateInt(1), imTerm, ImmediateInt(1));
  }
  return Simplify(result, 1, state);
}

// ---- SUM and PROD ----

// An equation whose lhs is a node of x's type with exactly the pair (a, c).
DAG PairEquationRhs(DAG equations, DagTypeId type, DAG a, DAG c) {
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG l = DagOp(DagOp(equations, i), 1);
    if (IsType(l, type) && DagLength(l) == 3 && DagOp(l, 1) == a && DagOp(l, 2) == c) return DagOp(DagOp(equations, i), 2);
  }
  return nullptr;
}

DAG WalkPairs(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DagTypeId type = HeaderType(x[0]);
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG a = DagOp(x, i), c = DagOp(x, i + 1);
    DAG newA, newC;
    if (DAG r = PairEquationRhs(equations, type, a, c)) {
      newA = r;
      newC = ImmediateInt(1);
    } else {
      newA = Walk(equations, table, a, state);
      newC = IsImmediate(c) ? c : Walk(equations, table, c, state);
      if (!IsNumericNode(newC)) {
        newA = type == SUM ? new5(DagTypeBits(PROD), newA, ImmediateInt(1), newC, ImmediateInt(1))
                           : new3(DagTypeBits(POWER), newA, newC);
        newC = ImmediateInt(1);
      }
    }
    if (newA == a && newC == c) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = newA;
    DagOp(copy, i + 1) = newC;
  }
  if (copy == nullptr) return x;
  return Simplify(eval(Simplify(copy, 1, state), nullptr, state), 1, state);
}

// ---- SERIES: the variable, then (coefficient, machine exponent) pairs ----

DAG WalkSeries(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG var = DagOp(x, 1);
  DAG newVar = Walk(equations, table, var, state);
  DAG copy = nullptr;
  if (newVar != var) {
    copy = CopyForChange(x);
    DagOp(copy, 1) = newVar;
  }
  for (Word i = 2; i + 1 < DagLength(x); i += 2) {
    DAG c = DagOp(x, i);
    DAG nc = Walk(equations, table, c, state);
    if (nc == c) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = nc;
  }
  if (copy == nullptr) return x;
  if (IsImmediate(newVar) || (HeaderType(newVar[0]) >= INTNEG && HeaderType(newVar[0]) <= HFLOAT)) {
    DAG sum = NewExpseq(0);
    for (Word i = 2; i + 1 < DagLength(copy); i += 2) {
      DAG c = DagOp(copy, i);
      if (IsType(c, FUNCTION) && IsNameText(DagOp(c, 1), "O")) continue;
      DAG power = new3(DagTypeBits(PROD), newVar, Newint((int64_t)copy[i + 1]));
      sum = Append2(sum, Simplify(new5(DagTypeBits(PROD), c, ImmediateInt(1), power, ImmediateInt(1)), 1, state));
    }
    Word n = DagLength(sum) - 1;
    DAG node = newl2(2 * n + 1, DagTypeBits(SUM));
    for (Word k = 1; k <= n; k++) {
      DagOp(node, 2 * k - 1) = DagOp(sum, k);
      DagOp(node, 2 * k) = ImmediateInt(1);
    }
    return Simplify(node, 1, state);
  }
  return Simplify(copy, 1, state);
}

// ---- TABLE, HASH and HASHTAB ----

DAG WalkHashValues(DAG equations, DAG table, DAG t, _ThreadLocalData *state) {
  DAG copy = TableCopy(t);
  bool changed = false;
  TableIterator it;
  if (StartTableIteration(copy, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG v = (DAG)pair[1];
      DAG nv = Walk(equations, table, v, state);
      if (nv != v) {
        pair[1] = (Word)nv;
        changed = true;
      }
    }
  if (!changed) {
    TableDispose(copy);
    return t;
  }
  return copy;
}

DAG WalkTable(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG entries = DagOp(x, 3);
  DAG walked = WalkHashValues(equations, table, entries, state);
  if (walked == entries) return x;
  DAG copy = ShallowCopyDag(x);
  DagOp(copy, 3) = walked;
  return copy;
}

DAG WalkBucket(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG copy = nullptr;
  for (Word i = 2; i < DagLength(x); i += 2) {
    DAG v = DagOp(x, i);
    DAG nv = Walk(equations, table, v, state);
    if (nv == v) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = nv;
  }
  return copy != nullptr ? copy : x;
}

// ---- Objects ----

DAG WalkModule(DAG equations, DAG x) {
  DAG method = ObjectMethod(x, "eval");
  if (method == nullptr) return x;
  DAG args = NewExpseq(DagLength(equations));
  DagOp(args, 1) = x;
  for (Word i = 1; i < DagLength(equations); i++) DagOp(args, i + 1) = DagOp(equations, i);
  return CallProcedureSeq(method, args);
}

DAG EquationSet(DAG equations) { return new2(DagTypeBits(SET), equations); }

// ---- Every other node: each operand word ----

DAG WalkDefault(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DagTypeId type = HeaderType(x[0]);
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG a = DagOp(x, i);
    if (a == nullptr) continue;
    DAG r = Walk(equations, table, a, state);
    if (r == a) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = r;
  }
  if (copy == nullptr) return x;
  switch (type) {
    case TABLEREF: {
      DAG index = DagOp(copy, 2);
      DAG quoted = NewExpseq(DagLength(index) - 1);
      for (Word i = 1; i < DagLength(index); i++) DagOp(quoted, i) = Quoted(DagOp(index, i));
      return eval(Simplify(new3(DagTypeBits(TABLEREF), DagOp(copy, 1), quoted), 1, state), nullptr, state);
    }
    case CATENATE:
      return eval(Simplify(copy, 1, state), nullptr, state);
    case FUNCTION: {
      DAG args = DagLength(copy) > 2 ? DagOp(copy, 2) : EmptyExpseq;
      DAG quoted = NewExpseq(DagLength(args) - 1);
      for (Word i = 1; i < DagLength(args); i++) DagOp(quoted, i) = Quoted(DagOp(args, i));
      DAG head = DagOp(copy, 1);
      DAG result = eval(Simplify(newFUNCTION(head, quoted), 1, state), nullptr, state);
      if (DagLength(x) > 3 && IsType(result, FUNCTION) && DagOp(result, 1) == head && DagLength(result) == 3) {
        DAG withAttributes = newl2(4, DagTypeBits(FUNCTION));
        DagOp(withAttributes, 1) = DagOp(result, 1);
        DagOp(withAttributes, 2) = DagOp(result, 2);
        DagOp(withAttributes, 3) = DagOp(x, 3);
        result = Simplify(withAttributes, 1, state);
      }
      return result;
    }
    case UNEVAL: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case XOR:
    case IMPLIES: case EXPSEQ: case LIST: case RANGE: case SET: case STATSEQ: case DCOLON:
      return Simplify(copy, 1, state);
    default:
      KernelException(kMsgInvalidEvalat, Name(DagTypeName((Word)x)));
  }
}

DAG WalkFunction(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG head = DagOp(x, 1);
  if (IsType(head, NAME) && std::strncmp(DagText(head), "Main.", 5) != 0) {
    if (DAG answer = AskLibrary(DagText(head), new3(DagTypeBits(EXPSEQ), x, EquationSet(equations)))) return answer;
  }
  return WalkDefault(equations, table, x, state);
}

DAG WalkTypeDeclaration(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG args = NewExpseq(DagLength(equations));
  DagOp(args, 1) = x;
  for (Word i = 1; i < DagLength(equations); i++) DagOp(args, i + 1) = DagOp(equations, i);
  if (DAG answer = AskLibrary("::", args)) return answer;
  DAG left = DagOp(x, 1);
  DAG r = Walk(equations, table, left, state);
  if (r == left) return x;
  return Simplify(new3(DagTypeBits(DCOLON), r, DagOp(x, 2)), 1, state);
}

DAG Walk(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  return EvalAtNode(equations, table, x, state);
}

bool AnyLeftSideIn(DAG equations, DAG x) {
  if (!IsType(equations, EXPSEQ)) return IsType(equations, EQUATION) && HasSubexpr(x, DagOp(equations, 1));
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i);
    if (IsType(eq, EQUATION) && HasSubexpr(x, DagOp(eq, 1))) return true;
  }
  return false;
}

// name = object attributes whose object has an eval member take that
// member's answer for the equations; copied on the first change.
DAG EvalObjectAttributes(DAG equations, DAG attributes, _ThreadLocalData *state) {
  if (!IsType(attributes, EXPSEQ)) return attributes;
  DAG copy = attributes;
  DAG evalName = Name("eval");
  for (Word i = 1; i < DagLength(attributes); i++) {
    DAG a = DagOp(attributes, i);
    if (!IsType(a, EQUATION) || !IsObject(DagOp(a, 2))) continue;
    DAG member = LookupModuleMember(DagOp(a, 2), evalName);
    if (member == nullptr) continue;
    Word n = IsType(equations, EXPSEQ) ? DagLength(equations) - 1 : 1;
    DAG args = NewExpseq(n + 1);
    DagOp(args, 1) = DagOp(a, 2);
    for (Word k = 1; k <= n; k++) DagOp(args, k + 1) = IsType(equations, EXPSEQ) ? DagOp(equations, k) : equations;
    DAG answer = CallProcedureSeq(member, Simplify(args, 1, state));
    if (copy == attributes) copy = ShallowCopyDag(attributes);
    DagOp(copy, i) = Simplify(new3(DagTypeBits(EQUATION), DagOp(a, 1), answer), 1, state);
  }
  return copy == attributes ? attributes : Simplify(copy, 1, state);
}

// A copy with every stored entry evaluated at the equations when some left
// side occurs among the entries; the rtable itself otherwise.
DAG WalkRtable(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  DAG result = x;
  if (AnyLeftSideIn(equations, x)) {
    result = CopyRtableRecord(x, 1);
    SetRtableRingLiteralOnly(result, false);
    EvalAtRtableContext context{equations, table, state};
    MapRtableEntries(result, x, EvalAtRtableElement, &context);
  }
  DAG attributes = RtableAttributes(result);
  DAG evaluated = EvalObjectAttributes(equations, attributes, state);
  if (evaluated != attributes) {
    if (result == x) {
      // A record of its own needs element data of its own.
      result = CopyRtableRecord(x, 1);
      MapRtableEntries(result, x, [](void *, DAG *) { return 1; }, nullptr);
    }
    SetRtableRingWord(result, kRtableAttributesWord, (Word)evaluated);
  }
  return result;
}

}  // namespace

int EvalAtRtableElement(void *context, DAG *slot) {
  auto *c = static_cast<EvalAtRtableContext *>(context);
  *slot = EvalAtNode(c->equations, c->table, Simplify(*slot, 1, c->state), c->state);
  return 1;
}

DAG EvalAtNode(DAG equations, DAG table, DAG x, _ThreadLocalData *state) {
  if (x == nullptr) return x;
  if (table == nullptr && AllIdentical(equations)) return x;
  if (DAG rhs = FindRhs(equations, table, x)) {
    if (IsType(x, EXPSEQ) && !IsType(rhs, EXPSEQ)) rhs = new2(DagTypeBits(EXPSEQ), rhs);
    return IsImmediate(x) ? rhs : Remember(x, rhs, state);
  }
  if (IsImmediate(x)) return x;
  if (Word *slot = LookupMemo(EvalatMemo(state), (Word)x)) return (DAG)*slot;
  CheckStackDepth(state);
  DAG result;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case STRING: case NAME: case MEMBER:
    case LOCAL: case PARAM: case LEXICAL: case ASSIGN: case FOR: case IF: case READ: case SAVE: case STOP:
    case ERROR: case TRY: case RETURN: case BREAK: case NEXT: case BINARY: case FOREIGN:
    case SDPOLY:
      result = x;
      break;
    case ZPPOLY:
      result = IsType(equations, EXPSEQ) ? SubstituteIntoZppoly(x, equations) : x;
      break;
    case POLY: {
      // Evaluated at the equations as the sum it stands for.
      DAG sum = ExpandPoly(x, 1);
      DAG r = Walk(equations, table, sum, state);
      result = r == sum ? x : r;
      break;
    }
    case PROC: case MODDEF:
      return x;
    case COMPLEX: result = WalkComplex(equations, table, x, state); break;
    case DCOLON: result = WalkTypeDeclaration(equations, table, x, state); break;
    case POWER: {
      DAG b = Walk(equations, table, DagOp(x, 1), state);
      DAG e = Walk(equations, table, DagOp(x, 2), state);
      if (b == DagOp(x, 1) && e == DagOp(x, 2)) {
        result = x;
      } else {
        DAG copy = CopyForChange(x);
        DagOp(copy, 1) = b;
        DagOp(copy, 2) = e;
        result = Simplify(eval(Simplify(copy, 1, state), nullptr, state), 1, state);
      }
      break;
    }
    case SUM: case PROD: result = WalkPairs(equations, table, x, state); break;
    case SERIES: result = WalkSeries(equations, table, x, state); break;
    case FUNCTION: result = WalkFunction(equations, table, x, state); break;
    case TABLE: result = WalkTable(equations, table, x, state); break;
    case MODULE: result = WalkModule(equations, x); break;
    case HASH: result = WalkBucket(equations, table, x, state); break;
    case HASHTAB: result = WalkHashValues(equations, table, x, state); break;
    case RTABLE: result = WalkRtable(equations, table, x, state); break;
    default: result = WalkDefault(equations, table, x, state); break;
  }
  return Remember(x, result, state);
}

void BumpEvalAtGeneration(const char *message, void *data) {
  (void)message;
  InvalidateMemoCache(EvalatMemo(static_cast<_ThreadLocalData *>(data)));
  LastEquations.equations = nullptr;
}

static Word TableSizeFor(Word count) {
  Word size = 1;
  while (size * 2 <= count) size *= 2;
  return size;
}

DAG EvalAtEquations(DAG equations, DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  Word count = DagLength(equations) - 1;
  DAG table = nullptr;
  if (count >= kLinearSearchLimit) {
    table = newhashtab(TableSizeFor(count));
    for (Word i = 1; i <= count; i++) {
      DAG eq = DagOp(equations, i);
      // The first equation of a left side wins.
      if (!Found(TableSearch(table, (Word)DagOp(eq, 1)))) TableInsert(table, (Word)DagOp(eq, 1), (Word)DagOp(eq, 2));
    }
  }
  BumpEvalAtGeneration(nullptr, state);
  PushErrorProc(BumpEvalAtGeneration, state, state);
  DAG result = EvalAtNode(equations, table, x, state);
  PopErrorProc(state);
  BumpEvalAtGeneration(nullptr, state);
  return result;
}

// ---------------------------------------------------------------------------
// The builtin
// ---------------------------------------------------------------------------

DAG ApplyEvalBuiltin(DAG args, bool evaluateArgs, _ThreadLocalData *state) {
  DAG name = Name("eval");
  DAG proc = DagOp(name, 1);
  if (IsType(proc, PROC) && IsBuiltinTraced(proc)) {
    DAG report = new4(DagTypeBits(DEBUG), ImmediateInt(11), name, args);
    InterfaceCallback(report);
    dispose(report, DagLength(report), state);
  }
  Word n = ArgCount(args);
  if (n == 1) {
    DAG x = Arg(args, 1);
    if (evaluateArgs) x = EvalAndSimplify(x, state);
    // Once more in full: a name that holds a procedure or table gives it.
    DAG lastName = nullptr;
    return Simplify(eval(x, &lastName, state), 1, state);
  }
  if (n != 2) RaiseArgumentCountError(name, 1, 2, (int64_t)n);
  DAG x = Arg(args, 1);
  DAG e = Arg(args, 2);
  if (evaluateArgs) e = EvalAndSimplify(e, state);
  e = Unwrap(e);
  if (IsPositiveInteger(e) && IsImmediate(e)) {
    for (int64_t k = ImmediateValue(e); k > 0; k--) x = EvalOneLevel(x);
    return x;
  }
  if (e == ImmediateInt(0)) RaiseArgumentTypeError(name, 2, "n", Name("posint"), e);
  if (IsType(e, EQUATION) || IsType(e, LIST) || IsType(e, SET)) {
    DAG equations = IsType(e, EQUATION) ? new2(DagTypeBits(EXPSEQ), e) : DagOp(e, 1);
    for (Word i = 1; i < DagLength(equations); i++)
      if (!IsType(DagOp(equations, i), EQUATION)) {
        DAG type = TypeSet({Name("integer"), Name("equation"),
                            newFUNCTION(Name("set"), new2(DagTypeBits(EXPSEQ), Name("equation")))});
        RaiseArgumentTypeError(name, 2, "eqns", type, e);
      }
    x = EvalAndSimplify(x, state);
    // A table held by a name or an indexed name evaluates to that name; the
    // table is the expression, and so are equations naming it.
    if (IsType(x, NAME) || IsType(x, TABLEREF)) {
      if (DAG table = TableBehindName(x, state); table != x) {
        DAG copy = nullptr;
        for (Word i = 1; i < DagLength(equations); i++) {
          DAG eq = DagOp(equations, i);
          if (DagOp(eq, 1) != x) continue;
          if (copy == nullptr) copy = ShallowCopyDag(equations);
          DagOp(copy, i) = new3(DagTypeBits(EQUATION), table, DagOp(eq, 2));
        }
        if (copy != nullptr) equations = copy;
        x = table;
      }
    }
    BumpEvalAtGeneration(nullptr, state);
    return Simplify(EvalAtEquations(equations, x), 1, state);
  }
  RaiseArgumentTypeError(name, 2, "eqns", nullptr, e);
}
