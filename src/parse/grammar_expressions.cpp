// The expression DAGs the grammar builds: sequences and `assuming`, sums and
// products extended in place, dot products, powers, decimal numbers, labels,
// brackets and the `<` ... `>` constructor.

#include "numbers/numbers.h"
#include "parse/grammar_actions.h"

DAG BuildAssuming(DAG op, DAG left, DAG right) {
  DAG a = NewNode(LIST, NewSequence(left));
  DAG b = NewNode(LIST, NewSequence(right));
  return NewCall(op, a, b);
}

DAG AppendExpression(DAG list, DAG element) {
  return IsType(list, EXPSEQ) ? AppendOperand(list, element) : NewSequence(list, element);
}

// ---------------------------------------------------------------------------
// Sums, products, dot products and powers
// ---------------------------------------------------------------------------

DAG BuildNegation(DAG a) { return NewNode(SUM, a, ImmediateInt(-1)); }

DAG BuildSum(DAG a, DAG b, int sign) {
  if (IsType(a, SUM)) return AppendOperandPair(a, b, ImmediateInt(sign));
  return new5(DagTypeBits(SUM), a, ImmediateInt(1), b, ImmediateInt(sign));
}

DAG BuildProduct(DAG a, DAG b, int sign) {
  if (!IsType(a, PROD)) return new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(sign));
  if (sign > 0 && IsType(b, PROD) && DagLength(b) == 3) {
    // x^2*y^3: the pair of the right factor joins the product; the node this
    // parse made for it is given back (a simplified one, a label's value, is
    // shared and stays).
    DAG out = AppendOperandPair(a, DagOp(b, 1), DagOp(b, 2));
    if (!IsSimplified(b)) dispose(b, DagLength(b), CurrentThreadState());
    return out;
  }
  return AppendOperandPair(a, b, ImmediateInt(sign));
}

DAG BuildDotProduct(DAG a, DAG b) {
  DAG dot = GrammarName(kNameDotOp);
  if (!IsType(a, FUNCTION) || DagOp(a, 1) != dot) return NewCall(dot, a, b);
  DAG args = DagOp(a, 2);
  args = IsType(args, EXPSEQ) ? AppendOperand(args, b) : NewSequence(args, b);
  if (IsSimplified(a)) return NewCall(dot, args);
  DagOp(a, 2) = args;
  return a;
}

DAG BuildPower(DAG base, DAG exponent) {
  if (IsImmediate(exponent) || IsType(exponent, INTNEG) || IsType(exponent, INTPOS) ||
      IsType(exponent, RATIONAL))
    return NewNode(PROD, base, exponent);
  return NewNode(POWER, base, exponent);
}

// ---------------------------------------------------------------------------
// Decimal numbers: the digit count and exponent of the number token just read
// ---------------------------------------------------------------------------

DAG BuildFloat(DAG mantissa, DAG exponent) {
  return NewNamedCall(kNameFloatCall, mantissa, exponent);
}

static int64_t FractionDigits() { return CurrentParseData()->digitCount; }
static DAG TokenExponent() { return CurrentParseData()->exponent; }

DAG BuildFraction(DAG fraction) { return BuildFloat(fraction, Newint(-FractionDigits())); }

DAG BuildFractionWithExponent(DAG mantissa) {
  return BuildFloat(mantissa, AddSmallInteger(TokenExponent(), -FractionDigits()));
}

DAG BuildDecimal(DAG integerPart, DAG fraction) {
  int64_t digits = FractionDigits();
  return BuildFloat(CombineDecimal(integerPart, fraction), Newint(-digits));
}

DAG BuildDecimalWithExponent(DAG integerPart, DAG mantissa) {
  int64_t digits = FractionDigits();
  DAG exponent = AddSmallInteger(TokenExponent(), -digits);
  return BuildFloat(CombineDecimal(integerPart, mantissa), exponent);
}

DAG BuildExponentNumber(DAG mantissa) { return BuildFloat(mantissa, TokenExponent()); }

// ---------------------------------------------------------------------------
// Brackets and labels
// ---------------------------------------------------------------------------

DAG BuildParenthesized(DAG s) { return UnwrapSoleElement(s); }

DAG BuildLabelValue(DAG number) {
  DAG value = ValueByLabel(number);
  if (value == nullptr) ReportParseError(kMsgUndefinedLabel);
  return value;
}

// ---------------------------------------------------------------------------
// The `<` ... `>` constructor
// ---------------------------------------------------------------------------
// While the body is read its pieces are calls of three private names, one per
// separator. They are not installed, so no call the source writes (not even
// one of an integer such as 44(x)) can be taken for one.

enum AngleKind { kAngleColumns = 0, kAngleRows = 1, kAngleBars = 2, kAngleKinds = 3 };
static const char *const kAngleMarkerText[kAngleKinds] = {",", ";", "|"};
static DAG AngleMarkers[kAngleKinds];
KOVRA_STATIC_ROOT(AngleMarkers);

// Made on first use and again after a restart cleared them. Only parses come
// here, and they run one at a time (the parser lock), so no two threads make
// rival markers.
static DAG AngleMarker(AngleKind kind) {
  if (AngleMarkers[kAngleKinds - 1] == nullptr)
    for (int i = 0; i < kAngleKinds; i++) AngleMarkers[i] = newLocalName(kAngleMarkerText[i], nullptr, EmptyExpseq);
  return AngleMarkers[kind];
}

static int AngleKindOf(DAG x) {
  if (!IsType(x, FUNCTION)) return -1;
  for (int i = 0; i < kAngleKinds; i++)
    if (DagOp(x, 1) == AngleMarker(AngleKind(i))) return i;
  return -1;
}

static DAG NewAngleList(AngleKind kind, DAG args) { return NewCall(AngleMarker(kind), args); }

// (body, y): the elements of a first-element sequence, else the body itself.
static DAG AnglePair(DAG body, DAG y) {
  return IsType(body, EXPSEQ) ? AppendOperand(body, y) : NewSequence(body, y);
}

static DAG AppendAngleArgument(DAG list, DAG y) {
  DagOp(list, 2) = AppendOperand(DagOp(list, 2), y);
  return list;
}

// A row of a `;` body: a `,` list, or one made of the elements.
static DAG AngleRow(DAG z) {
  if (AngleKindOf(z) == kAngleColumns) return z;
  if (IsType(z, EXPSEQ)) {
    if (DagLength(z) == 2 && AngleKindOf(DagOp(z, 1)) == kAngleColumns) return DagOp(z, 1);
    return NewAngleList(kAngleColumns, z);
  }
  return NewAngleList(kAngleColumns, NewSequence(z));
}

DAG AngleStart(DAG element) { return NewSequence(element); }

DAG AngleAddColumn(DAG body, DAG element) {
  int kind = AngleKindOf(body);
  if (kind == kAngleRows || kind == kAngleBars) {
    DAG args = DagOp(body, 2);
    Word n = DagLength(args) - 1;
    DAG last = DagOp(args, n);
    if (AngleKindOf(last) == kAngleColumns)
      DagOp(last, 2) = JoinExpseqs(DagOp(last, 2), element);
    else
      DagOp(args, n) = NewAngleList(kAngleColumns, NewSequence(last, element));
    return body;
  }
  if (kind == kAngleColumns) return AppendAngleArgument(body, element);
  return NewAngleList(kAngleColumns, AnglePair(body, element));
}

DAG AngleAddRow(DAG body, DAG element) {
  int kind = AngleKindOf(body);
  if (kind == kAngleRows) return AppendAngleArgument(body, element);
  if (kind == kAngleBars) ReportParseError(kMsgMixedMatrixSeparators);
  return NewAngleList(kAngleRows, NewSequence(AngleRow(body), AngleRow(element)));
}

DAG AngleAddBar(DAG body, DAG element) {
  int kind = AngleKindOf(body);
  if (kind == kAngleRows) ReportParseError(kMsgMixedMatrixSeparators);
  if (kind == kAngleBars) return AppendAngleArgument(body, element);
  return NewAngleList(kAngleBars, AnglePair(body, element));
}

// Gives the pieces their names: the outer list and the inner `,` lists take
// the two names crosswise.
static void NameAngleList(DAG list, GrammarNameId outer, GrammarNameId inner) {
  DagOp(list, 1) = GrammarName(outer);
  DAG args = DagOp(list, 2);
  for (Word i = 1; i < DagLength(args); i++)
    if (AngleKindOf(DagOp(args, i)) == kAngleColumns) DagOp(DagOp(args, i), 1) = GrammarName(inner);
}

DAG AngleClose(DAG body) {
  switch (AngleKindOf(body)) {
    case kAngleRows:
      NameAngleList(body, kNameAngleColumns, kNameAngleRows);
      return body;
    case kAngleBars:
      NameAngleList(body, kNameAngleRows, kNameAngleColumns);
      return body;
    case kAngleColumns:
      DagOp(body, 1) = GrammarName(kNameAngleColumns);
      return body;
    default:
      return NewCall(GrammarName(kNameAngleColumns), NewSequence(body));
  }
}
