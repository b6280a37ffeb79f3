// Implicit locals and the if-then check: names a definition's body assigns to
// or uses as loop and index variables without declaring them become locals of
// that definition (with a warning), and an else-less if used as a value warns.
#include <cstring>

#include "eval/errors.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

constexpr char kWarnImplicitLocal[] = "`%1` is implicitly declared local";
constexpr char kWarnIfThenExpression[] = "if-then with no else part used as expression";

static int64_t SeqCount(DAG s) { return IsType(s, EXPSEQ) ? int64_t(DagLength(s)) - 1 : 0; }

namespace {

// The calls whose arguments declare names.
struct ImplicitNames {
  DAG seq, add, mul, dollar, in, numelems, truth;
  DAG assigning[20];
};

const ImplicitNames &Names() {
  static ImplicitNames names;
  KOVRA_STATIC_ROOT(names);
  static const char *const kTexts[] = {
      "seq", "add", "mul", "$", "in", "numelems", "true",
      "+=", "++", "-=", "--", "*=", ".=", "/=", "mod=", "^=", ",=", "||=", "and=", "or=", "xor=",
      "implies=", "union=", "intersect=", "minus=", "setattribute", "assign",
  };
  return StaticNames(names, kTexts);
}

bool IsInlineProcedure(DAG d) {
  if (!IsType(d, PROC)) return false;
  return ProcedureOptionKind(ProcedureOptionWord(DagOp(d, 3))) == kOptionKindInline;
}

DAG StripUneval(DAG x) { return IsType(x, UNEVAL) ? DagOp(x, 1) : x; }

void Walk(DAG e, DAG d, DAG q, DAG b, int s);

void WalkOperands(DAG e, DAG d, DAG q, DAG b, Word from, Word to, int s) {
  for (Word i = from; i < to && i < DagLength(e); i++) Walk(DagOp(e, i), d, q, b, s);
}

void WalkCall(DAG e, DAG d, DAG q, DAG b) {
  const ImplicitNames &n = Names();
  DAG f = DagOp(e, 1);
  DAG args = DagOp(e, 2);
  int64_t count = SeqCount(args);
  bool rulesApply = IsType(d, MODDEF) || (IsType(d, PROC) && !IsInlineProcedure(d));
  bool done = false;
  if (rulesApply) {
    DAG x = nullptr;
    if ((f == n.seq || f == n.add || f == n.mul || f == n.dollar) && count >= 2)
      x = DagOp(args, 2);
    else if (f == n.dollar && count == 1)
      x = DagOp(args, 1);
    if (x != nullptr) {
      done = true;
      x = StripUneval(x);
      if (IsType(x, EQUATION)) {
        DAG l = DagOp(x, 1);
        if (!(l == n.numelems && f != n.dollar)) DeclareImplicitLocal(l, d, e, b);
      } else if (IsType(x, FUNCTION) && DagOp(x, 1) == n.in && SeqCount(DagOp(x, 2)) >= 1) {
        DeclareImplicitLocal(DagOp(DagOp(x, 2), 1), d, e, b);
      }
    }
    if (!done && IsType(f, NAME) && strcmp(DagText(f), "gcd") == 0 && count >= 3) {
      done = true;
      for (int64_t i = 3; i <= count; i++) DeclareImplicitLocal(StripUneval(DagOp(args, Word(i))), d, e, b);
    }
  }
  if (!done && count >= 1) {
    for (DAG a : n.assigning)
      if (f == a) {
        DeclareImplicitLocal(DagOp(args, 1), d, e, b);
        break;
      }
  }
  Walk(f, d, q, b, 0);
  Walk(args, d, q, b, 0);
}

void WalkAssign(DAG e, DAG d, DAG q, DAG b) {
  DAG l = DagOp(e, 1);
  if (IsType(l, EXPSEQ)) {
    for (int64_t i = 1; i <= SeqCount(l); i++) {
      DAG single = new3(DagTypeBits(ASSIGN), DagOp(l, Word(i)), ImmediateInt(0));
      Walk(single, d, q, b, 1);
      dispose(single, DagLength(single), CurrentThreadState());
    }
    return;
  }
  DeclareImplicitLocal(IsType(l, DCOLON) ? DagOp(l, 1) : l, d, e, b);
  WalkOperands(e, d, q, b, 1, DagLength(e), 0);
}

void WalkIf(DAG e, DAG d, DAG q, DAG b, int s) {
  Word n = DagLength(e);
  bool hasElse = (n % 2) == 0;  // an odd number of operands
  if (s == 0 && !hasElse) {
    bool trueCondition = false;
    for (Word i = 1; i < n; i += 2)
      if (DagOp(e, i) == Names().truth) trueCondition = true;
    if (!trueCondition) KernelWarningWithLineInfo(d, e, kWarnIfThenExpression);
  }
  for (Word i = 1; i < n; i++) {
    bool condition = (i % 2) == 1 && i != n - 1;
    Walk(DagOp(e, i), d, q, b, condition ? 0 : 1);
  }
}

void WalkUse(DAG e, DAG d, DAG q, DAG b) {
  DAG own = DagOp(e, 1);
  if (IsType(own, LIST)) own = DagOp(own, 1);
  int64_t nb = SeqCount(b), no = SeqCount(own);
  if (!IsType(own, EXPSEQ) && IsNode(own)) no = 0;
  DAG extended = newl2(Word(nb + no + 1), DagTypeBits(EXPSEQ));
  for (int64_t i = 1; i <= nb; i++) DagOp(extended, Word(i)) = DagOp(b, Word(i));
  for (int64_t i = 1; i <= no; i++) DagOp(extended, Word(nb + i)) = DagOp(own, Word(i));
  Walk(DagOp(e, 2), d, q, extended, 1);
  dispose(extended, DagLength(extended), CurrentThreadState());
}

void Walk(DAG e, DAG d, DAG q, DAG b, int s) {
  if (!IsNode(e)) return;
  CheckStackDepth(CurrentThreadState());
  Word n = DagLength(e);
  switch (HeaderType(e[0])) {
    case MEMBER: case POLY:
      WalkOperands(e, d, q, b, 1, 2, 0);
      return;
    case TABLEREF: case DCOLON: case CATENATE: case POWER: case PROD: case SUM: case UNEVAL: case EQUATION:
    case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case XOR: case IMPLIES: case EXPSEQ:
    case LIST: case RANGE: case SET: case READ: case SAVE: case ERROR: case RETURN:
      WalkOperands(e, d, q, b, 1, n, 0);
      return;
    case FUNCTION:
      WalkCall(e, d, q, b);
      return;
    case MODDEF:
      if (n > 9) DeclareImplicitLocal(DagOp(e, 9), d, e, b);
      return;
    case ASSIGN:
      WalkAssign(e, d, q, b);
      return;
    case FOR: {
      DAG v = DagOp(e, 1);
      if (IsType(v, EXPSEQ) && SeqCount(v) == 2) {
        DeclareImplicitLocal(DagOp(v, 1), d, e, b);
        DeclareImplicitLocal(DagOp(v, 2), d, e, b);
      } else {
        DeclareImplicitLocal(v, d, e, b);
      }
      for (Word i = 1; i < n; i++) Walk(DagOp(e, i), d, q, b, i == n - 2 ? 1 : 0);
      return;
    }
    case IF:
      WalkIf(e, d, q, b, s);
      return;
    case STATSEQ:
      WalkOperands(e, d, q, b, 1, n, 1);
      return;
    case TRY:
      for (Word i = 1; i < n; i++) Walk(DagOp(e, i), d, q, b, ((i % 2) == 1 || i == n - 1) ? 1 : 0);
      return;
    case USE:
      WalkUse(e, d, q, b);
      return;
    default:
      return;
  }
}

bool DeclaredBy(DAG d, DAG t) {
  if (FindInExpseq(DagOp(d, 7), t) != 0) return true;
  DAG locals = DagOp(d, 2);
  for (int64_t i = 1; i <= SeqCount(locals); i++) {
    DAG l = DagOp(locals, Word(i));
    if (l == t || (IsType(l, DCOLON) && DagOp(l, 1) == t)) return true;
  }
  if (IsType(d, MODDEF)) {
    DAG exports = DagOp(d, 4);
    for (int64_t i = 1; i <= SeqCount(exports); i++) {
      DAG x = DagOp(exports, Word(i));
      if (x == t || (IsType(x, DCOLON) && DagOp(x, 1) == t)) return true;
    }
    if (DagLength(d) > 12 && FindInExpseq(DagOp(d, 12), t) != 0) return true;
  }
  DAG parameters = DagOp(d, 1);
  for (int64_t i = 1; i <= SeqCount(parameters); i++) {
    DAG p = DagOp(parameters, Word(i));
    if (IsType(p, ASSIGN)) p = DagOp(p, 1);
    if (p == t || (IsType(p, DCOLON) && DagOp(p, 1) == t)) return true;
  }
  DAG lexicals = DagOp(d, 8);
  for (int64_t i = 1; i <= SeqCount(lexicals); i += 2)
    if (DagOp(lexicals, Word(i)) == t) return true;
  return false;
}

}  // namespace

void CheckImplicitLocals(DAG expr, DAG definition, DAG qualifiedName, DAG bindings, int statementFlag) {
  Walk(expr, definition, qualifiedName, bindings, statementFlag);
}

void DeclareImplicitLocal(DAG t, DAG d, DAG s, DAG b) {
  while (IsType(t, TABLEREF)) t = DagOp(t, 1);
  for (int64_t i = 1; i <= SeqCount(b); i++) {
    DAG entry = DagOp(b, Word(i));
    if (IsType(entry, EQUATION) && DagOp(entry, 1) == t) return;
  }
  if (!IsType(t, NAME)) return;
  if (DeclaredBy(d, t)) return;
  if (IsEnvironmentVariable(t)) return;
  DAG outer = LookupScopedName(InnermostProcedureScope(CurrentThreadState()), t);
  if (IsType(outer, NAME)) return;
  if (IsReservedProcedureName(t, -1)) return;
  KernelWarningWithLineInfo(d, s, kWarnImplicitLocal, t);
  DAG locals = DagOp(d, 2);
  if (!IsType(locals, EXPSEQ) || locals == EmptyExpseq || IsSimplified(locals))
    locals = IsType(locals, EXPSEQ) && DagLength(locals) > 1 ? ShallowCopyDag(locals) : newl2(1, DagTypeBits(EXPSEQ));
  DagOp(d, 2) = Append2(locals, t);
}
