// The operand model: what the operands of each DAG type are, their count,
// selection by position and range, and replacement. A SUM of one term with a
// numeric coefficient (2*x*y) is taken as the product it prints as, a PROD of
// one factor with an exponent other than 1 as the power. A series's operands
// are its (coefficient, exponent) words, its expansion variable is operand 0;
// exponents are machine integers, read as integers and never replaced. An
// object that exports `op` answers through that method.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "rtable/rtable_inspection.h"
#include "store/foreign.h"

namespace {

// The name op(0, e) answers for a node of each type that is not a call or an
// indexed name.
const char *OperatorNameOf(DAG e) {
  if (IsImmediate(e)) return "integer";
  switch (HeaderType(e[0])) {
    case INTPOS: case INTNEG: return "integer";
    case RATIONAL: return "fraction";
    case FLOAT: return "float";
    case HFLOAT: return "hfloat";
    case COMPLEX: return "complex";
    case STRING: return "string";
    case NAME: return "symbol";
    case MEMBER: return ":-";
    case DCOLON: return "::";
    case CATENATE: return "||";
    case POWER: return "^";
    case PROD: return "*";
    case SERIES: return "series";
    case SUM: case POLY: return "+";
    case UNEVAL: return "uneval";
    case EQUATION: return "=";
    case INEQUAT: return "<>";
    case LESSEQ: return "<=";
    case LESSTHAN: return "<";
    case AND: return "and";
    case NOT: return "not";
    case OR: return "or";
    case XOR: return "xor";
    case IMPLIES: return "implies";
    case EXPSEQ: return "exprseq";
    case LIST: return "list";
    case SET: return "set";
    case PROC: return "procedure";
    case RANGE: return "..";
    case TABLE: return "table";
    case MODULE: return "module";
    default: return DagTypeName(HeaderType(e[0]));
  }
}

// 2*x*y: a SUM of one (term, number) pair whose coefficient is not 1.
bool IsScaledTerm(DAG e) {
  return IsType(e, SUM) && DagLength(e) == 3 && IsNumericNode(DagOp(e, 2)) && DagOp(e, 2) != ImmediateInt(1);
}

// x^2: a PROD of one (factor, exponent) pair whose exponent is not 1, the
// power it prints as.
bool IsPowerProduct(DAG e) { return IsType(e, PROD) && DagLength(e) == 3 && DagOp(e, 2) != ImmediateInt(1); }

DAG PowerProductAsPower(DAG e) { return new3(DagTypeBits(POWER), DagOp(e, 1), DagOp(e, 2)); }

// The unsimplified PROD of a scaled term: the coefficient, then the factors.
DAG ScaledTermAsProduct(DAG e) {
  DAG term = DagOp(e, 1), c = DagOp(e, 2);
  if (IsType(term, PROD)) {
    Word n = DagLength(term);
    DAG p = newl2(n + 2, DagTypeBits(PROD));
    DagOp(p, 1) = c;
    DagOp(p, 2) = ImmediateInt(1);
    for (Word i = 1; i < n; i++) DagOp(p, i + 2) = DagOp(term, i);
    return p;
  }
  return new5(DagTypeBits(PROD), c, ImmediateInt(1), term, ImmediateInt(1));
}

// The node whose words hold the operands, and the first operand's word.
DAG Container(DAG e) {
  switch (HeaderType(e[0])) {
    case LIST: case SET: return DagOp(e, 1);
    case FUNCTION: return DagLength(e) > 2 ? DagOp(e, 2) : EmptyExpseq;
    case TABLEREF: return DagOp(e, 2);
    default: return e;
  }
}

bool IsAtom(DAG e) {
  if (IsImmediate(e)) return true;
  DagTypeId t = HeaderType(e[0]);
  return t == INTPOS || t == INTNEG || t == HFLOAT || t == STRING || t == NAME;
}

_ThreadLocalData *State() { return CurrentThreadState(); }

// The object's own op, or null.
DAG OpMethod(DAG e) { return IsType(e, MODULE) ? ObjectMethod(e, "op") : nullptr; }

// A foreign object counts the operands its length operation reports, else none.
int64_t ForeignOperandCount(DAG e) {
  const ForeignDescriptor *d = DescriptorOf(e);
  if (d == nullptr || d->length == nullptr) return 0;
  DAG n = d->length(e);
  return IsImmediate(n) ? ImmediateValue(n) : 0;
}

bool HasForeignOp(DAG e) {
  const ForeignDescriptor *d = DescriptorOf(e);
  return d != nullptr && d->op != nullptr;
}

// Frame references reach op only unevaluated.
bool IsFrameReference(DAG e) { return IsType(e, LOCAL) || IsType(e, PARAM) || IsType(e, LEXICAL); }

void CheckOperandsReadable(DAG e) {
  if (IsFrameReference(e)) KernelException(kMsgOpLocalObject);
}

// A table's entries as the list of equations index = value.
DAG TableEntryList(DAG table) {
  DAG entries = DagOp(table, 3);
  DAG eqs = NewExpseq(0);
  TableIterator it;
  if (entries != nullptr && IsType(entries, HASHTAB) && StartTableIteration(entries, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
      eqs = Append2(eqs, new3(DagTypeBits(EQUATION), Unwrap((DAG)pair[0]), (DAG)pair[1]));
  return Simplify(new2(DagTypeBits(LIST), eqs), 1, State());
}

// Node types of a fixed number of operands: an operand replaced by a
// sequence of another length would leave a malformed node.
bool HasFixedArity(DagTypeId t) {
  switch (t) {
    case POWER: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case XOR:
    case IMPLIES: case NOT: case RANGE: case DCOLON: case CATENATE: case MEMBER: case UNEVAL: case RATIONAL:
    case COMPLEX: case FLOAT: case SERIES:
      return true;
    default:
      return false;
  }
}

void CheckReplacementLength(DAG e, DAG value) {
  if (IsType(value, EXPSEQ) && DagLength(value) != 2 && HasFixedArity(HeaderType(e[0])))
    KernelException(kMsgSubsopSequenceLength);
}

// The word of operand i: a series's operands are its words from 2 on (its
// expansion variable is no operand), every other node's its words from 1.
Word OperandWord(DAG e, int64_t i) { return (Word)i + (IsType(e, SERIES) ? 1 : 0); }

// Exponents and machine coefficients are plain integers in the node.
bool IsRawWord(DAG e, Word w) { return NextExpressionWord(e, w - 1) != w; }

}  // namespace

int64_t nops(DAG e) {
  if (IsAtom(e)) return 1;
  if (IsType(e, FOREIGN)) return ForeignOperandCount(e);
  if (IsScaledTerm(e)) return nops(ScaledTermAsProduct(e));
  if (IsPowerProduct(e)) return 2;
  switch (HeaderType(e[0])) {
    case RTABLE: return CountRtableOperands(e);
    case SUM: case PROD: return (int64_t)(DagLength(e) - 1) / 2;
    case POLY: return (int64_t)PolyTermCount(e);
    case LIST: case SET: case FUNCTION: case TABLEREF: return (int64_t)DagLength(Container(e)) - 1;
    case EXPSEQ: return (int64_t)DagLength(e) - 1;
    case SERIES: return (int64_t)DagLength(e) - 2;
    case TABLE: return 2;
    default: return (int64_t)DagLength(e) - 1;
  }
}

DAG GetOperand(int64_t i, DAG e) {
  if (DAG method = OpMethod(e)) return CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), Newint(i), e));
  CheckOperandsReadable(e);
  if (IsType(e, FOREIGN)) {
    const ForeignDescriptor *d = DescriptorOf(e);
    if (d != nullptr && d->op != nullptr) return d->op(i, e);
    if (i != 0) KernelException(kMsgOpForeignObject);
  }
  int64_t n = nops(e);
  // A negative position counts from the end and never reaches operand 0.
  if (i < 0) {
    i = n + 1 + i;
    if (i <= 0) KernelException(kMsgImproperSelector);
  }
  if (i > n) KernelException(kMsgImproperSelector);
  if (IsType(e, RTABLE)) return SelectRtableOperand(i, e);
  if (i == 0) {
    if (IsType(e, FUNCTION) || IsType(e, TABLEREF)) return DagOp(e, 1);
    if (IsScaledTerm(e)) return Name("*");
    if (IsPowerProduct(e)) return Name("^");
    if (IsType(e, SERIES)) return DagOp(e, 1);
    return Name(OperatorNameOf(e));
  }
  if (IsAtom(e)) return e;
  if (IsScaledTerm(e)) return GetOperand(i, ScaledTermAsProduct(e));
  if (IsPowerProduct(e)) return DagOp(e, (Word)i);
  switch (HeaderType(e[0])) {
    case SUM: case PROD: {
      DAG a = DagOp(e, 2 * (Word)i - 1), c = DagOp(e, 2 * (Word)i);
      if (c == ImmediateInt(1)) return a;
      return Simplify(new3(e[0] & kTypeMask, a, c), 1, State());
    }
    case TABLE: return i == 1 ? (DagOp(e, 1) != nullptr ? DagOp(e, 1) : EmptyExpseq) : TableEntryList(e);
    // The terms of a packed polynomial, as those of the sum it stands for.
    case POLY:
      if (DAG shown = PolyDisplaySum(e)) return GetOperand(i, shown);
      return Simplify(PolyTermToDag(e, Word(i)), 1, State());
    case SERIES: case ZPPOLY: case SDPOLY: {
      Word w = OperandWord(e, i);
      return IsRawWord(e, w) ? Newint((int64_t)e[w]) : DagOp(e, w);
    }
    // Operand 4 of a procedure is its remember table, not the holder word 4
    // keeps it in; operand 3 its options as written, not the option word.
    case PROC:
      if (i == 3) {
        DAG options = Simplify(ProcedureOptionsToSeq(DagOp(e, 3), 0), 1, State());
        return DagLength(options) == 2 ? DagOp(options, 1) : options;
      }
      return i == 4 ? GetRememberTable(e) : DagOp(e, (Word)i);
    default: return DagOp(Container(e), (Word)i);
  }
}

DAG GetOperandRange(int64_t first, int64_t last, int64_t count, DAG e) {
  if (DAG method = OpMethod(e)) {
    DAG range = new3(DagTypeBits(RANGE), Newint(first), Newint(last));
    return CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), range, e));
  }
  CheckOperandsReadable(e);
  // Operands of a foreign object come only from its op operation.
  if (IsType(e, FOREIGN) && first <= last && (first != 0 || last != 0) && !HasForeignOp(e))
    KernelException(kMsgOpForeignObject);
  // One operand of a foreign object with an op operation is its to answer,
  // whatever count it reports.
  if (IsType(e, FOREIGN) && first == last && HasForeignOp(e)) return GetOperand(first, e);
  if (first < 0) {
    first = count + 1 + first;
    if (first <= 0) KernelException(kMsgImproperSelector);
  }
  if (last < 0) last = count + 1 + last;
  if (last > count || first < 0 || first > last + 1) KernelException(kMsgImproperSelector);
  if (first == last + 1) return EmptyExpseq;
  if (first == last) return GetOperand(first, e);
  DAG out = NewExpseq(0);
  for (int64_t i = first; i <= last; i++) {
    DAG x = GetOperand(i, e);
    if (x == EmptyExpseq) continue;
    out = Append2(out, x);
  }
  if (DagLength(out) == 2) return DagOp(out, 1);
  return Simplify(out, 1, State());
}

static int64_t SelectorValue(DAG x, const char *message) {
  if (!IsImmediate(x)) KernelException(message);
  return ImmediateValue(x);
}

DAG GetNestedOperand(DAG selectors, DAG e) {
  DAG s = DagOp(selectors, 1);
  DAG current = e;
  for (Word k = 1; k < DagLength(s); k++) {
    DAG sel = DagOp(s, k);
    int64_t count = nops(current);
    if (IsType(sel, RANGE)) {
      int64_t a = SelectorValue(DagOp(sel, 1), kMsgIntegerOrRangeInOpList);
      int64_t b = SelectorValue(DagOp(sel, 2), kMsgIntegerOrRangeInOpList);
      current = GetOperandRange(a, b, count, current);
    } else {
      current = GetOperand(SelectorValue(sel, kMsgIntegerOrRangeInOpList), current);
    }
  }
  return current;
}

DAG ReplaceOperand(int64_t i, DAG value, DAG e) {
  CheckOperandsReadable(e);
  if (IsType(e, FOREIGN)) KernelException(kMsgOpForeignObject);
  if (IsScaledTerm(e)) e = ScaledTermAsProduct(e);
  if (IsPowerProduct(e)) e = PowerProductAsPower(e);
  // A packed polynomial's terms are replaced in the sum it stands for (the
  // expansion itself is shared through the memo: the copy below is changed).
  if (IsType(e, POLY)) e = ExpandPoly(e, 1);
  int64_t n = nops(e);
  // A negative position counts from the end and never reaches operand 0.
  if (i < 0) {
    i = n + 1 + i;
    if (i <= 0) KernelException(kMsgImproperSelector);
  }
  if (i > n) KernelException(kMsgImproperSelector);
  // Operand i of a univariate ZPPOLY is its coefficient of degree i - 1.
  if (IsType(e, ZPPOLY) && !IsType(DagOp(e, 1), EXPSEQ)) return ZppolyReplaceTerm(e, i, value);
  if (IsType(e, ZPPOLY)) return BivariateReplaceTerm(e, Newint(i), value);
  if (IsImmediate(e)) return i == 0 ? e : value;
  DAG copy = ShallowCopyDag(e);
  copy[0] &= ~kSimplifiedBit;
  if (i == 0) {
    if (IsType(copy, FUNCTION) || IsType(copy, TABLEREF)) DagOp(copy, 1) = value;
    return copy;
  }
  if (IsAtom(e)) return value;
  CheckReplacementLength(e, value);
  switch (HeaderType(copy[0])) {
    case SUM: case PROD:
      DagOp(copy, 2 * (Word)i - 1) = value;
      DagOp(copy, 2 * (Word)i) = ImmediateInt(1);
      return copy;
    case LIST: case SET: case FUNCTION: case TABLEREF: {
      Word slot = IsType(copy, LIST) || IsType(copy, SET) ? 1 : 2;
      DAG container = ShallowCopyDag(DagOp(copy, slot));
      container[0] &= ~kSimplifiedBit;
      DagOp(container, (Word)i) = value;
      DagOp(copy, slot) = container;
      return copy;
    }
    case SERIES: case POLY: case ZPPOLY: case SDPOLY: {
      Word w = OperandWord(e, i);
      if (!IsRawWord(e, w)) {
        DagOp(copy, w) = value;
      } else if (IsType(e, SERIES)) {
        KernelException(kMsgSubsopSeriesExponents);
      } else if (!IsType(e, ZPPOLY)) {
        KernelException(kMsgSubsopPolynomialExponents);
      } else if (IsImmediate(value)) {
        copy[w] = (Word)ImmediateValue(value);  // a machine coefficient
      } else {
        KernelException(kMsgImproperSelector);
      }
      return copy;
    }
    case PROC:
      // The copy gets a remember table of its own: the holder stays with e.
      if (i == 4) {
        if (value != EmptyExpseq) KernelException(kMsgSubsopRememberTable);
        DagOp(copy, 4) = EmptyExpseq;
        return copy;
      }
      DagOp(copy, (Word)i) = value;
      return copy;
    default:
      DagOp(copy, (Word)i) = value;
      return copy;
  }
}

DAG ReplaceNestedOperand(DAG *positions, int64_t count, DAG value, DAG e) {
  int64_t p = SelectorValue(positions[0], kMsgIntegerInOpList);
  if (count == 1) return ReplaceOperand(p, value, e);
  DAG inner = ReplaceNestedOperand(positions + 1, count - 1, value, GetOperand(p, e));
  return ReplaceOperand(p, inner, e);
}

DAG WhatType(DAG args, int kernel) {
  if (ArgCount(args) != 1) return Name("exprseq");
  DAG x = Arg(args, 1);
  // A name reaches here with a value only when its value is a table, a
  // procedure or a module (or when it was quoted): the type is its value's.
  if (IsType(x, NAME)) {
    DAG value = (x[0] & kNameThreadLocalBit) ? GetNameValue(x) : DagOp(x, 1);
    if (value != nullptr && value != x) x = value;
  }
  if (IsType(x, HFLOAT)) return Name(kernel ? "hfloat" : "float");
  if (IsScaledTerm(x)) return Name("*");
  if (IsPowerProduct(x)) return Name("^");
  if (IsType(x, FUNCTION)) return Name("function");
  if (IsType(x, TABLEREF)) return Name("indexed");
  return Name(OperatorNameOf(x));
}

DAG WhatTypeBuiltin(DAG args, DAG head) {
  int kernel = 0;
  if (IsType(head, TABLEREF)) {
    DAG index = DagOp(head, 2);
    DAG option = IsType(index, EXPSEQ) && DagLength(index) == 2 ? DagOp(index, 1) : index;
    if (!(IsType(option, NAME) || IsType(option, STRING)) || std::strcmp(DagText(option), "kernel") != 0)
      RaiseUnrecognisedOption(head, option);
    kernel = 1;
  }
  return WhatType(args, kernel);
}
