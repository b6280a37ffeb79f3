// Conversion from inert form: the memoised walk that checks every inert call
// and rebuilds the DAG it stands for (numbers, names, expressions, tables,
// series, references, procedures, modules and statements).
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

const char kWrongArgumentCount[] = "incorrect number of arguments to %1";
const char kPosintExpected[] = "posint expected for first argument to %1";
const char kRationalArguments[] = "arguments to %1 must be (integer,posint)";
const char kDivisionByZero[] = "division by zero";
const char kFloatArgumentCount[] = "incorrect number of arguments to _Inert_FLOAT";
const char kFloatMantissa[] = "first argument to _Inert_FLOAT must be an integer";
const char kFloatExponent[] = "invalid second argument, %1, to _Inert_FLOAT";
const char kTooManyArguments[] = "too many arguments to %1";
const char kNumberExpected[] = "number expected for first argument to %1";
const char kComplexSameType[] = "COMPLEX components must be of same type";
const char kComplexExtendedNumeric[] = "COMPLEX components must be of type extended_numeric";
const char kStringExpected[] = "string expected for first argument to %1";
const char kMemberNeedsName[] = "second argument to MEMBER must be a NAME";
const char kSecondArgumentExpseq[] = "%1 expects second argument, _Inert_EXPSEQ";
const char kEquationArgumentCount[] = "incorrect number of arguments to _Inert_EQUATION";
const char kEquationTooMany[] = "too many arguments to _Inert_EQUATION";
const char kExpseqArgument[] = "%1 expects _Inert_EXPSEQ argument";
const char kPowerArgumentCount[] = "incorrect number of arguments to _Inert_POWER";
const char kInvalidNesting[] = "invalid nesting of %1 structure";
const char kProtectedName[] = "attempting to assign to a protected name";
// Series and tables.
const char kMustContainProd[] = "%1 must contain _Inert_PROD structures";
const char kSeriesProdArgs[] = "_Inert_PROD structures must have 2 args inside SERIES";
const char kSeriesExponents[] = "SERIES exponents must be integers";
const char kSeriesSameBase[] = "base power must be same throughout SERIES";
const char kSeriesOrderExpected[] = "order term expected at end of inexact SERIES";
const char kSeriesOrderTooMany[] = "too many arguments to SERIES Order term";
const char kSeriesOrderPower[] = "integer power expected in SERIES Order term";
const char kSdpolyProdArgs[] = "_Inert_PROD structures must have %1 args inside SERIES";
const char kSdpolyPowers[] = "%1 must contain _Inert_POWER structures";
const char kSdpolyBase[] = "inconsistent base power in SDPOLY";
const char kSdpolyExponents[] = "SDPOLY exponents must be integers";
const char kZppolyCoefficients[] = "%1 coefficients must be integers";
const char kBadIndexingFunction[] = "bad indexing function, %1 in %2";
const char kBadFirstArgument[] = "bad first argument to %1";
const char kIncorrectSecondArgument[] = "incorrect second argument to %1";
const char kArrayBounds[] = "incorrect _Inert_ARRAY bounds";
const char kArrayBoundsIntegers[] = "_Inert_ARRAY bounds must be integers";
const char kArrayBoundsInverted[] = "inverted bounds in _Inert_ARRAY";
const char kHashtabExpected[] = "_Inert_HASHTAB expected as last argument to %1";
const char kHashpairArgumentCount[] = "incorrect number of arguments to _Inert_HASHPAIR";
const char kHashTooFew[] = "too few arguments to _Inert_HASH";
const char kHashNeedsPairs[] = "_Inert_HASH must contain _Inert_HASHPAIR structures";
const char kHashtabNeedsHash[] = "%1 must contain _Inert_HASH structures";
const char kHashtabNeedsPairs[] = "_Inert_HASHTAB must contain _Inert_HASHPAIR structures";
const char kCachetabArgumentCount[] = "exactly three arguments expected for %1";
const char kCachetabSize[] = "positive integer expected for first argument of %1, received %2";
const char kCachetabEquation[] = "%1 expecting an _Inert_EQUATION structure, received %2";
const char kCachetabSide[] = "%1 expected for right hand side of %2";
const char kCachetabList[] = "list of _Inert_EQUATION structures expected for right hand side of %1";
// References, routines and statements.
const char kOutsideProc[] = "invalid %1 outside _Inert_Proc";
const char kIntegerOffset[] = "%1 expects integer offset parameter";
const char kOffsetOutOfRange[] = "offset to %1 outside of range";
const char kAssignArgumentCount[] = "incorrect number of arguments to _Inert_ASSIGN";
const char kAssignNotAssignable[] = "first argument to _Inert_ASSIGN must be assignable";
const char kForNotAssignable[] = "first argument to %1 must be assignable or NULL";
const char kForBody[] = "second last argument to %1 must be _Inert_STATSEQ";
const char kIfNeedsCondpair[] = "_Inert_IF must contain at least one _Inert_CONDPAIR";
const char kCondpairArgumentCount[] = "incorrect number of arguments to _Inert_CONDPAIR";
const char kCondpairStatseq[] = "_Inert_CONDPAIR must contain _Inert_STATSEQ structure";
const char kIfMustContainCondpairs[] = "%1 must contain _Inert_CONDPAIR structures";
const char kSaveNames[] = "_Inert_EXPSEQ required for first argument to %1";
const char kTryArgumentCount[] = "incorrect number of arguments to _Inert_TRY";
const char kTryString[] = "STRING expected for argument  %1 of TRY";
const char kTryStrings[] = "STRINGs expected for argument  (%1,%2) of TRY";
const char kUseBinding[] =
    "_Inert_NAME, _Inert_EQUATION, or _Inert_MEMBER expected in _Inert_USE map-list, but got %1";
const char kParamseqElements[] = "PARAMSEQ must contain NAMEs, DCOLONs or ASSIGNs";
const char kMissingDefault[] = "missing default value for option %1";
const char kKeywordListNames[] = "variable LIST inside keyword PARAMSEQ must contain only NAMEs, but got %1";
const char kKeywordElements[] = "keyword PARAMSEQ must contain NAMEs, DCOLONs, ASSIGNs, or LISTs, but got %1";
const char kNamesOrDcolons[] = "%1 must contain NAMEs or DCOLONs";
const char kOptionElements[] = "%1 must contain NAME, NAME = value, or NAME(val)";
const char kDescriptionElements[] = "DESCRIPTIONSEQ must contain NAMEs or STRINGs";
const char kLexicalseqPairs[] = "LEXICALSEQ must contain LEXICALPAIRs";
const char kLexicalpairArgs[] = "LEXICALPAIR needs 2 arguments";
const char kLexicalpairName[] = "NAME expected as first arg to LEXICALPAIR";
const char kEopExpseq[] = "EXPSEQ expected in _Inert_EOP";
const char kEopInteger[] = "integer expected in _Inert_EOP";
const char kDuplicateUses[] = "duplicate 'uses' option in _Inert_PROC";
const char kInvalidProcStructure[] = "invalid structure '%1' in PROC";
const char kModuleParamseq[] = "invalid module param-sequence";
const char kModdefName[] = "invalid MODDEF name, %1";
const char kInvalidModdefStructure[] = "invalid structure in MODDEF";
const char kModuleArgument[] = "invalid argument %1 to %2";
const char kModuleExports[] = "module export-seq must contain all names or dcolons";
const char kModuleLocals[] = "module local-seq must contain all names or dcolons";
const char kUsesElements[] = "_Inert_NAME, _Inert_EQUATION, or _Inert_MEMBER expected in _Inert_USES sequence";
const char kLineinfoElements[] =
    "%1 must contain lists of the form [string,integer,integer,integer] or [0,integer,integer,integer]";

// Codes of the structural tags.
enum : int64_t {
  kCondpair = 63, kHashpair = 64, kLexicalpair = 65, kParamseq = 66, kLocalseq = 67, kOptionseq = 68,
  kDescriptionseq = 69, kGlobalseq = 70, kLexicalseq = 71, kExportseq = 72, kReturntype = 73,
  kVerbatim = 74, kAttribute = 75, kStaticlocalseq = 76, kStaticexportseq = 77, kEop = 78, kUses = 79,
  kLineinfo = 80,
};

struct Walk {
  FromInertContext *cx;
  DAG call;      // the resolved inert call
  DAG args;      // its argument sequence
  Word count;    // its operand count
  DAG tagText;   // STRING of the whole tag, %1 of the messages
  int64_t code, variant;
};

DAG Op(const Walk &w, Word i) { return DagOp(w.args, i); }
DAG Rebuild(const Walk &w, Word i) { return FromInert(Op(w, i), w.cx); }
[[noreturn]] void Fail(const char *message, const Walk &w) { KernelException(message, w.tagText); }
void ExpectCount(const Walk &w, Word n) {
  if (w.count != n) Fail(kWrongArgumentCount, w);
}

int64_t TagOf(DAG x, int64_t *variant = nullptr) {
  int64_t v;
  return LookupInertTag(ResolveInertCall(x), variant ? variant : &v);
}

bool IsNumberDag(DAG x) { return IsImmediate(x) || (IsNode(x) && DagType(x) <= HFLOAT); }
bool IsNegativeInteger(DAG x) {
  return IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG);
}
DAG NewSeq(Word n) { return newl2(n + 1, DagTypeBits(EXPSEQ)); }
Word SeqCount(DAG s) { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 1; }
DAG SeqAt(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }
// A one-element sequence on the left of a relation stands for its element.
DAG Unwrap(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x; }
bool IsNameWithText(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

bool IsProtectedName(DAG name) {
  DAG a = DagOp(name, 2);
  if (!IsNode(a)) return false;
  if (IsNameWithText(a, "protected")) return true;
  if (!IsType(a, EXPSEQ)) return false;
  for (Word i = 1; i < DagLength(a); i++)
    if (IsNameWithText(DagOp(a, i), "protected")) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Numbers, strings and names
// ---------------------------------------------------------------------------

DAG RawNonNegativeInteger(const Walk &w) {
  ExpectCount(w, 1);
  DAG x = Op(w, 1);
  bool ok = IsImmediate(x) ? ImmediateValue(x) >= 0 && (Word)x != kNegativeZeroWord : IsType(x, INTPOS);
  if (!ok) Fail(kPosintExpected, w);
  return x;
}

DAG RationalFromInert(const Walk &w) {
  ExpectCount(w, 2);
  DAG a = Rebuild(w, 1), b = Rebuild(w, 2);
  if (!IsInteger(a) || !IsInteger(b) || IsNegativeInteger(b)) Fail(kRationalArguments, w);
  if (IsZeroWord(b)) KernelException(kDivisionByZero);
  if (IsZeroWord(a) || (Word)b == (Word)ImmediateInt(1)) return a;
  DAG out[2];
  CancelIntegerGcd(a, b, out);
  if ((Word)out[1] == (Word)ImmediateInt(1)) return out[0];
  return new3(DagTypeBits(RATIONAL), out[0], out[1]);
}

bool IsInertNegativeZero(DAG x) {
  if (!IsNode(x)) return false;
  DAG c = ResolveInertCall(x);
  int64_t v;
  if (LookupInertTag(c, &v) != INTNEG) return false;
  DAG args = DagOp(c, 2);
  return DagLength(args) == 2 && IsZeroWord(DagOp(args, 1));
}

DAG FloatFromInert(const Walk &w) {
  if (w.count != 2 && w.count != 3) KernelException(kFloatArgumentCount);
  DAG mantissa = IsInertNegativeZero(Op(w, 1)) ? (DAG)kNegativeZeroWord : Rebuild(w, 1);
  if (!IsInteger(mantissa)) KernelException(kFloatMantissa);
  DAG exponent = Rebuild(w, 2);
  if (!IsInteger(exponent) && !IsNameWithText(exponent, "infinity") && !IsNameWithText(exponent, "undefined"))
    KernelException(kFloatExponent, exponent);
  if (w.count == 2) return newFLOAT(mantissa, exponent);
  if (!IsInertAttribute(Op(w, 3))) Fail(kTooManyArguments, w);
  DAG attribute = FromInert(DagOp(DagOp(ResolveInertCall(Op(w, 3)), 2), 1), w.cx);
  return new5(DagTypeBits(FLOAT), mantissa, exponent, EmptyExpseq, attribute);
}

DAG HfloatFromInert(const Walk &w) {
  ExpectCount(w, 1);
  DAG x = Op(w, 1);
  if (!IsNumberDag(x)) Fail(kNumberExpected, w);
  if (IsType(x, HFLOAT)) return x;
  DAG h = EvaluateHardwareFloat(x);
  if (IsType(h, HFLOAT)) return h;
  // Only a FLOAT carries the cached hardware value; any other number answered
  // by the evaluator is converted by value.
  return IsType(h, FLOAT) ? GetFloatDouble(h) : NewHFloat(DagToDouble(h));
}

bool IsExtendedNumericPart(DAG x) {
  if (IsImmediate(x) || DagType(x) <= HFLOAT) return true;
  if (IsNameWithText(x, "infinity") || IsNameWithText(x, "undefined")) return true;
  return IsType(x, SUM) && DagLength(x) == 3 && IsNameWithText(DagOp(x, 1), "infinity") &&
         (Word)DagOp(x, 2) == (Word)ImmediateInt(-1);
}

DAG ComplexFromInert(const Walk &w, _ThreadLocalData *state) {
  if (w.count == 1) {
    DAG im = Simplify(Rebuild(w, 1), 1, state);
    if (!IsExtendedNumericPart(im)) KernelException(kComplexExtendedNumeric);
    return new2(DagTypeBits(COMPLEX), im);
  }
  ExpectCount(w, 2);
  DAG re = Rebuild(w, 1), im = Rebuild(w, 2);
  if (IsType(re, PROD)) re = Simplify(re, 1, state);
  if (IsType(im, PROD)) im = Simplify(im, 1, state);
  auto loose = [](DAG x) { return IsType(x, NAME) || IsType(x, SUM) || IsImmediate(x) || DagType(x) <= RATIONAL; };
  if (DagType(re) != DagType(im) && (!loose(re) || !loose(im))) KernelException(kComplexSameType);
  if (!IsExtendedNumericPart(re) || !IsExtendedNumericPart(im)) KernelException(kComplexExtendedNumeric);
  return new3(DagTypeBits(COMPLEX), re, im);
}

void SetNameAttributes(DAG name, DAG attributes, FromInertContext *cx) {
  Word *pair = FindName(DagText(name));
  bool installed = Found(pair) && (DAG)pair[1] == name;
  if (installed) {
    // The global name outlives this call: it gets only a simplified value,
    // never when protected, and the old one is put back if the call fails.
    attributes = Simplify(attributes, 1, CurrentThreadState());
    // Giving a name the attributes it has is no assignment: a protected name
    // converted out and back must not fail.
    if (attributes == DagOp(name, 2)) return;
    if (IsProtectedName(name)) KernelException(kProtectedName);
    cx->changedNames = Append2(cx->changedNames, name);
    cx->changedNames = Append2(cx->changedNames, DagOp(name, 2));
  }
  DagOp(name, 2) = attributes;
}

DAG NameFromInert(const Walk &w) {
  Word expected = w.variant == 3 ? 1 : w.variant == 6 ? 3 : 2;
  if (w.count != expected && w.count != expected + 1) Fail(kWrongArgumentCount, w);
  DAG text = Op(w, 1);
  if (!IsType(text, STRING)) Fail(kStringExpected, w);
  DAG name;
  if (w.variant == 3 || w.variant == 5) {
    const char *t = DagText(text);
    if (w.cx->inertOperators && w.cx->functionNamePosition && t[0] != '%' && t[0] != '&' && t[0] != '@') {
      size_t n = strlen(t);
      char *buffer = new char[n + 2];
      buffer[0] = '%';
      memcpy(buffer + 1, t, n + 1);
      name = naminstall(buffer);
      delete[] buffer;
    } else {
      name = naminstall(t);
    }
  } else {
    DAG handle = Op(w, expected);
    if (IsAddressHandle(handle)) {
      name = pointto(handle);
    } else {
      name = newLocalName(DagText(text), nullptr, EmptyExpseq);
      name[0] |= HeaderBit(41);
    }
  }
  if (w.count == expected + 1) {
    DAG extra = Op(w, expected + 1);
    if (!IsInertAttribute(extra)) Fail(kTooManyArguments, w);
    DAG a = FromInert(DagOp(DagOp(ResolveInertCall(extra), 2), 1), w.cx);
    SetNameAttributes(name, a, w.cx);
  }
  return name;
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

DAG AttributeOperand(const Walk &w, Word i, const char *tooMany) {
  if (!IsInertAttribute(Op(w, i))) {
    if (tooMany == kTooManyArguments) Fail(tooMany, w);
    KernelException(tooMany);
  }
  return FromInert(DagOp(DagOp(ResolveInertCall(Op(w, i)), 2), 1), w.cx);
}

DAG CallOrTablerefFromInert(const Walk &w) {
  if (w.count != 2 && w.count != 3) Fail(kWrongArgumentCount, w);
  DAG head;
  if (w.code == FUNCTION) {
    int saved = w.cx->functionNamePosition;
    w.cx->functionNamePosition = 1;
    head = Rebuild(w, 1);
    w.cx->functionNamePosition = saved;
  } else {
    head = Rebuild(w, 1);
  }
  if (TagOf(Op(w, 2)) != EXPSEQ) Fail(kSecondArgumentExpseq, w);
  DAG arguments = Rebuild(w, 2);
  DAG node = new3(DagTypeBits(DagTypeId(w.code)), head, arguments);
  if (w.count == 3) node = Append2(node, AttributeOperand(w, 3, kTooManyArguments));
  return node;
}

DAG InertOperatorCall(DAG name, DAG a, DAG b) {
  DAG s = NewSeq(2);
  DagOp(s, 1) = a;
  DagOp(s, 2) = b;
  return newFUNCTION(name, s);
}

DAG BinaryFromInert(const Walk &w) {
  ExpectCount(w, 2);
  DAG a = Unwrap(Rebuild(w, 1)), b = Rebuild(w, 2);
  if (w.cx->inertOperators)
    if (DAG op = InertOperatorName(w.code)) return InertOperatorCall(op, a, b);
  return new3(DagTypeBits(DagTypeId(w.code)), a, b);
}

DAG EquationFromInert(const Walk &w) {
  if (w.count != 2 && w.count != 3) KernelException(kEquationArgumentCount);
  DAG a = Unwrap(Rebuild(w, 1)), b = Rebuild(w, 2);
  if (w.cx->inertOperators) return InertOperatorCall(naminstall("%="), a, b);
  DAG node = new3(DagTypeBits(EQUATION), a, b);
  if (w.count == 3) node = Append2(node, AttributeOperand(w, 3, kEquationTooMany));
  return node;
}

DAG SequenceFromInert(const Walk &w) {
  DAG s = NewSeq(w.count);
  for (Word i = 1; i <= w.count; i++) DagOp(s, i) = Rebuild(w, i);
  return s;
}

DAG CollectionFromInert(const Walk &w) {
  if (w.count != 1 && w.count != 2) Fail(kWrongArgumentCount, w);
  if (TagOf(Op(w, 1)) != EXPSEQ) Fail(kExpseqArgument, w);
  DAG elements = Rebuild(w, 1);
  DAG node = new2(DagTypeBits(w.code == SET ? SET : LIST), elements);
  if (w.count == 2) node = Append2(node, AttributeOperand(w, 2, kTooManyArguments));
  if (w.variant == 27) node[0] |= HeaderBit(41);
  return node;
}

DAG VerbatimFromInert(const Walk &w) {
  if (w.count == 0) return EmptyExpseq;
  DAG x = Op(w, 1);
  if (w.count >= 2 && IsType(x, LIST)) return DagOp(x, 1);
  return x;
}

DAG NegationOf(DAG x) { return new3(DagTypeBits(SUM), x, ImmediateInt(-1)); }

DAG FoldProduct(DAG pairs, Word n) {
  DAG times = naminstall("%*"), power = naminstall("%^");
  auto contribution = [&](Word k) {
    DAG b = DagOp(pairs, 2 * k + 1), e = DagOp(pairs, 2 * k + 2);
    return (Word)e == (Word)ImmediateInt(1) ? b : InertOperatorCall(power, b, e);
  };
  if (n == 2 && (Word)DagOp(pairs, 4) == (Word)ImmediateInt(-1))
    return InertOperatorCall(naminstall("%/"), contribution(0), DagOp(pairs, 3));
  DAG one = ImmediateInt(1), minusOne = ImmediateInt(-1);
  DAG r = nullptr;
  Word k = 0;
  if (n >= 2 && (Word)DagOp(pairs, 1) == (Word)minusOne && (Word)DagOp(pairs, 2) == (Word)one &&
      (Word)DagOp(pairs, 4) == (Word)one) {
    r = NegationOf(DagOp(pairs, 3));
    k = 2;
  }
  for (; k < n; k++) {
    bool negation = (Word)DagOp(pairs, 2 * k + 1) == (Word)minusOne && (Word)DagOp(pairs, 2 * k + 2) == (Word)one;
    if (r != nullptr && negation) {
      r = NegationOf(r);
      continue;
    }
    DAG t = contribution(k);
    r = r == nullptr ? t : InertOperatorCall(times, r, t);
  }
  return r;
}

DAG FoldSum(DAG pairs, Word n) {
  DAG r = nullptr;
  for (Word k = 0; k < n; k++) {
    DAG t = DagOp(pairs, 2 * k + 1), c = DagOp(pairs, 2 * k + 2);
    DAG part = (Word)c == (Word)ImmediateInt(1)    ? t
               : (Word)c == (Word)ImmediateInt(-1) ? NegationOf(t)
                                                   : InertOperatorCall(naminstall("%*"), t, c);
    r = r == nullptr ? part : InertOperatorCall(naminstall("%+"), r, part);
  }
  return r;
}

DAG ProductOrSumFromInert(const Walk &w) {
  if (w.count < 1) Fail(kWrongArgumentCount, w);
  bool prod = w.code == PROD;
  DAG node = newl2(2 * w.count + 1, DagTypeBits(prod ? PROD : SUM));
  for (Word k = 0; k < w.count; k++) {
    DAG op = Op(w, k + 1);
    DAG first = nullptr, second = ImmediateInt(1);
    DAG c = ResolveInertCall(op);
    int64_t v;
    int64_t code = LookupInertTag(c, &v);
    DAG args = DagOp(c, 2);
    Word n = DagLength(args) - 1;
    if (prod && code == POWER) {
      if (n != 2) KernelException(kPowerArgumentCount);
      DAG e = FromInert(DagOp(args, 2), w.cx);
      if (IsNumberDag(e)) {
        first = FromInert(DagOp(args, 1), w.cx);
        second = e;
      }
    } else if (!prod && code == PROD && n == 2) {
      DAG e = FromInert(DagOp(args, 2), w.cx);
      if (IsNumberDag(e)) {
        first = FromInert(DagOp(args, 1), w.cx);
        second = e;
      }
    }
    if (first == nullptr) first = FromInert(op, w.cx);
    DagOp(node, 2 * k + 1) = first;
    DagOp(node, 2 * k + 2) = second;
  }
  if (w.cx->inertOperators) return prod ? FoldProduct(node, w.count) : FoldSum(node, w.count);
  return node;
}

// ---------------------------------------------------------------------------
// Series and tables
// ---------------------------------------------------------------------------

bool SameBase(DAG a, DAG b) {
  if (a == b) return true;
  DagTypeId t = DagType(a);
  return IsNode(a) && IsNode(b) && (t == LOCAL || t == PARAM || t == LEXICAL) && DagType(b) == t && a[1] == b[1];
}
bool IsReference(DAG x) { return IsType(x, LOCAL) || IsType(x, PARAM) || IsType(x, LEXICAL); }

DAG SeriesFromInert(const Walk &w) {
  if (w.count < 1) Fail(kWrongArgumentCount, w);
  bool withOrder = w.variant == 7;
  Word terms = withOrder ? w.count - 1 : w.count;
  DAG node = newl2(2 * w.count + 2, DagTypeBits(SERIES));
  DAG base = nullptr;
  for (Word k = 0; k < terms; k++) {
    DAG c = ResolveInertCall(Op(w, k + 1));
    int64_t v;
    if (LookupInertTag(c, &v) != PROD) Fail(kMustContainProd, w);
    DAG args = DagOp(c, 2);
    if (DagLength(args) != 3) KernelException(kSeriesProdArgs);
    DAG coefficient = FromInert(DagOp(args, 1), w.cx);
    DAG p = ResolveInertCall(DagOp(args, 2));
    DAG b, e = ImmediateInt(1);
    if (LookupInertTag(p, &v) == POWER && DagLength(DagOp(p, 2)) == 3) {
      b = FromInert(DagOp(DagOp(p, 2), 1), w.cx);
      e = FromInert(DagOp(DagOp(p, 2), 2), w.cx);
    } else {
      b = FromInert(DagOp(args, 2), w.cx);
    }
    if (!IsImmediate(e)) KernelException(kSeriesExponents);
    if (base == nullptr) base = b;
    else if (!SameBase(base, b)) KernelException(kSeriesSameBase);
    DagOp(node, 2 * k + 2) = coefficient;
    node[2 * k + 3] = (Word)ImmediateValue(e);
  }
  Word used = terms;
  int64_t order = 0;
  if (withOrder) {
    DAG o = FromInert(Op(w, w.count), w.cx);
    if (!IsType(o, FUNCTION) || !IsNameWithText(DagOp(o, 1), "O")) KernelException(kSeriesOrderExpected);
    DAG oa = DagOp(o, 2);
    if (SeqCount(oa) != 1) KernelException(kSeriesOrderTooMany);
    DAG a = SeqAt(oa, 1), b;
    if ((IsType(a, POWER)) || (IsType(a, PROD) && DagLength(a) == 3)) {
      if (!IsImmediate(DagOp(a, 2))) KernelException(kSeriesExponents);
      b = DagOp(a, 1);
      order = ImmediateValue(DagOp(a, 2));
    } else if (IsType(a, NAME) || IsReference(a)) {
      b = a;
      order = 1;
    } else {
      KernelException(kSeriesOrderPower);
    }
    if (base == nullptr) base = b;
    else if (!SameBase(base, b)) KernelException(kSeriesSameBase);
    DAG one = NewSeq(1);
    DagOp(one, 1) = ImmediateInt(1);
    DagOp(node, 2 * used + 2) = newFUNCTION(naminstall("O"), one);
    node[2 * used + 3] = (Word)order;
    used++;
  }
  DagOp(node, 1) = base;
  SetDagLength(node, 2 * used + 2);
  if (!IsReference(base)) return node;
  // A series in a parameter can only be built when the procedure runs.
  DAG sum = newl2(2 * terms + 1, DagTypeBits(SUM));
  for (Word k = 0; k < terms; k++) {
    DagOp(sum, 2 * k + 1) = new5(DagTypeBits(PROD), DagOp(node, 2 * k + 2), ImmediateInt(1), base,
                                 Newint((int64_t)node[2 * k + 3]));
    DagOp(sum, 2 * k + 2) = ImmediateInt(1);
  }
  DAG s = NewSeq(withOrder ? 3 : 2);
  DagOp(s, 1) = sum;
  DagOp(s, 2) = base;
  if (withOrder) DagOp(s, 3) = Newint(order);
  return newFUNCTION(naminstall("series"), s);
}

DAG SdpolyFromInert(const Walk &w) {
  if (w.count < 2) Fail(kWrongArgumentCount, w);
  DAG second = Rebuild(w, 1), third = Rebuild(w, 2);
  // The zero polynomial has no terms to name its variables: none are left.
  if (w.count == 2) return new4(DagTypeBits(SDPOLY), EmptyExpseq, second, third);
  Word terms = w.count - 2, width = 0;
  DAG vars = nullptr, node = nullptr;
  for (Word t = 0; t < terms; t++) {
    DAG c = ResolveInertCall(Op(w, t + 3));
    int64_t v;
    if (LookupInertTag(c, &v) != PROD) Fail(kMustContainProd, w);
    DAG args = DagOp(c, 2);
    if (t == 0) {
      width = DagLength(args) - 1;
      if (width < 1) KernelException(kSdpolyProdArgs, Newint((int64_t)width + 1));
      vars = NewSeq(width - 1);
      node = newl2(4 + terms * width, DagTypeBits(SDPOLY));
    }
    if (DagLength(args) - 1 != width) KernelException(kSdpolyProdArgs, Newint((int64_t)width));
    Word at = 4 + t * width;
    DagOp(node, at) = FromInert(DagOp(args, 1), w.cx);
    for (Word k = 1; k < width; k++) {
      DAG p = ResolveInertCall(DagOp(args, k + 1));
      if (LookupInertTag(p, &v) != POWER || DagLength(DagOp(p, 2)) != 3) KernelException(kSdpolyPowers, w.tagText);
      DAG base = FromInert(DagOp(DagOp(p, 2), 1), w.cx);
      DAG exponent = FromInert(DagOp(DagOp(p, 2), 2), w.cx);
      if (t == 0) DagOp(vars, k) = base;
      else if (base != DagOp(vars, k)) KernelException(kSdpolyBase);
      if (!IsImmediate(exponent) || ImmediateValue(exponent) < 0) KernelException(kSdpolyExponents);
      node[at + k] = (Word)ImmediateValue(exponent);
    }
  }
  DagOp(node, 1) = DagLength(vars) == 2 ? DagOp(vars, 1) : vars;
  DagOp(node, 2) = second;
  DagOp(node, 3) = third;
  return node;
}

// The raw form (one variable, a small modulus) holds machine words; the other
// form holds the converted DAGs, as ToInert writes them.
DAG ZppolyFromInert(const Walk &w) {
  if (w.count < 2) Fail(kWrongArgumentCount, w);
  DAG variable = Rebuild(w, 1), modulus = Rebuild(w, 2);
  bool raw = !IsType(variable, EXPSEQ) && IsWordSizeModulus(modulus);
  DAG node = newl2(w.count + 1, DagTypeBits(ZPPOLY));
  DagOp(node, 1) = variable;
  DagOp(node, 2) = modulus;
  for (Word i = 3; i <= w.count; i++) {
    DAG c = Rebuild(w, i);
    if (!raw) {
      DagOp(node, i) = c;
      continue;
    }
    if (!IsImmediate(c)) Fail(kZppolyCoefficients, w);
    node[i] = (Word)ImmediateValue(c);
  }
  return node;
}

// A key is stored in its simplified form, the form every look-up and store
// of the language uses: an unsimplified key would never be found again and a
// second, equal key could be stored beside it.
DAG TableKey(DAG inert, FromInertContext *cx) {
  return SimplifyFromInert(FromInert(inert, cx), 1, CurrentThreadState());
}

DAG HashtabFromInert(const Walk &w) {
  DAG table = newhashtab(256);
  int mode = 0;  // 1 pairs, 2 HASH buckets
  for (Word i = 1; i <= w.count; i++) {
    DAG c = ResolveInertCall(Op(w, i));
    int64_t v;
    int64_t code = LookupInertTag(c, &v);
    DAG args = DagOp(c, 2);
    if (code == kHashpair) {
      if (mode == 2) Fail(kHashtabNeedsHash, w);
      mode = 1;
      if (DagLength(args) != 3) KernelException(kHashpairArgumentCount);
      TableReplace(table, (Word)TableKey(DagOp(args, 1), w.cx), (Word)FromInert(DagOp(args, 2), w.cx));
    } else if (code == HASH) {
      if (mode == 1) KernelException(kHashtabNeedsPairs);
      mode = 2;
      Word n = DagLength(args) - 1;
      if (n < 2) KernelException(kHashTooFew);
      for (Word j = n; j >= 2; j--) {
        DAG p = ResolveInertCall(DagOp(args, j));
        if (LookupInertTag(p, &v) != kHashpair) KernelException(kHashNeedsPairs);
        DAG pa = DagOp(p, 2);
        if (DagLength(pa) != 3) KernelException(kHashpairArgumentCount);
        TableReplace(table, (Word)TableKey(DagOp(pa, 1), w.cx), (Word)FromInert(DagOp(pa, 2), w.cx));
      }
    } else {
      Fail(kHashtabNeedsHash, w);
    }
  }
  return table;
}

// The two sides of a rebuilt equation, also in the inert-operator form %=(a, b).
bool EquationSides(DAG x, DAG *left, DAG *right) {
  if (IsType(x, EQUATION)) {
    *left = DagOp(x, 1);
    *right = DagOp(x, 2);
    return true;
  }
  if (IsType(x, FUNCTION) && DagOp(x, 1) == naminstall("%=") && IsType(DagOp(x, 2), EXPSEQ) &&
      DagLength(DagOp(x, 2)) == 3) {
    *left = DagOp(DagOp(x, 2), 1);
    *right = DagOp(DagOp(x, 2), 2);
    return true;
  }
  return false;
}

// Operand i of a Cache form: name = [key = value, ...]; answers the list's
// element sequence.
DAG CacheEntryList(const Walk &w, Word i, const char *name) {
  DAG e = Rebuild(w, i), left, right;
  if (!EquationSides(e, &left, &right)) KernelException(kCachetabEquation, w.tagText, Op(w, i));
  DAG expected = naminstall(name);
  if (left != expected) KernelException(kCachetabSide, RunToInert(expected, EmptyExpseq, 0, 0),
                                        RunToInert(left, EmptyExpseq, 0, 0));
  if (!IsType(right, LIST)) Fail(kCachetabList, w);
  DAG entries = DagOp(right, 1);
  for (Word k = 1; k <= SeqCount(entries); k++) {
    DAG l, r;
    if (!EquationSides(SeqAt(entries, k), &l, &r)) Fail(kCachetabList, w);
  }
  return entries;
}

// _Inert_CACHETAB(4 * rows, permanent = [...], temporary = [...]).
DAG CachetabFromInert(const Walk &w) {
  if (w.count != 3) Fail(kCachetabArgumentCount, w);
  DAG size = Rebuild(w, 1);
  if (!IsInteger(size) || IsNegativeInteger(size)) KernelException(kCachetabSize, w.tagText, Op(w, 1));
  // A size beyond a word asks for more rows than any Cache has: CacheNew refuses it.
  int64_t rows = IsImmediate(size) ? ImmediateValue(size) / 4 : INT64_MAX;
  DAG permanent = CacheEntryList(w, 2, "permanent");
  DAG temporary = CacheEntryList(w, 3, "temporary");
  DAG table = CacheNew(rows, 0);
  _ThreadLocalData *state = CurrentThreadState();
  DAG key, value;
  for (Word k = 1; k <= SeqCount(permanent); k++) {
    EquationSides(SeqAt(permanent, k), &key, &value);
    CacheInsertPermanent(table, (Word)SimplifyFromInert(Unwrap(key), 1, state), (Word)value);
  }
  // Each insert goes to the front of its row: the last entry first keeps
  // every row in the order it was listed (most recent first).
  for (Word k = SeqCount(temporary); k >= 1; k--) {
    EquationSides(SeqAt(temporary, k), &key, &value);
    CacheInsert(table, (Word)SimplifyFromInert(Unwrap(key), 1, state), (Word)value);
  }
  return table;
}

DAG TableFromInert(const Walk &w) {
  if (w.count != 2 && w.count != 3) Fail(kWrongArgumentCount, w);
  DAG index = Rebuild(w, 1);
  if (IsType(index, EXPSEQ)) {
    for (Word i = 1; i < DagLength(index); i++) {
      DAG e = DagOp(index, i);
      if (!IsType(e, NAME) && !IsType(e, PROC)) KernelException(kBadIndexingFunction, e, w.tagText);
    }
  } else if (!IsType(index, NAME) && !IsType(index, PROC)) {
    Fail(kBadFirstArgument, w);
  }
  DAG bounds = naminstall("false");
  if (w.count == 3) {
    if (TagOf(Op(w, 2)) != EXPSEQ) Fail(kIncorrectSecondArgument, w);
    bounds = Rebuild(w, 2);
    for (Word i = 1; i < DagLength(bounds); i++) {
      DAG r = DagOp(bounds, i);
      if (!IsType(r, RANGE)) KernelException(kArrayBounds);
      if (!IsInteger(DagOp(r, 1)) || !IsInteger(DagOp(r, 2))) KernelException(kArrayBoundsIntegers);
      if (CompareIntegerValues(DagOp(r, 1), DagOp(r, 2)) > 0) KernelException(kArrayBoundsInverted);
    }
  }
  if (TagOf(Op(w, w.count)) != HASHTAB) Fail(kHashtabExpected, w);
  return new4(DagTypeBits(TABLE), index, bounds, Rebuild(w, w.count));
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

int64_t OffsetOperand(const Walk &w) {
  ExpectCount(w, 1);
  DAG x = Op(w, 1);
  if (!IsImmediate(x)) Fail(kIntegerOffset, w);
  return ImmediateValue(x);
}

DAG LocalFromInert(const Walk &w) {
  DAG r = w.cx->routine;
  if (r == nullptr) Fail(kOutsideProc, w);
  int64_t i = OffsetOperand(w);
  int64_t bound = (int64_t)SeqCount(DagOp(r, 2));
  if (IsType(DagOp(r, 2), EXPSEQ) && DagLength(DagOp(r, 2)) == 1) bound = 0;
  if (IsType(r, MODDEF)) {
    DAG e = DagOp(r, 4);
    bound += IsType(e, EXPSEQ) ? (int64_t)DagLength(e) - 1 : 1;
    if (DagLength(r) > 12 && IsType(DagOp(r, 12), EXPSEQ)) bound += (int64_t)DagLength(DagOp(r, 12)) - 1;
  }
  if (i < 1 || i > bound) Fail(kOffsetOutOfRange, w);
  DAG node = newl2(2, DagTypeBits(LOCAL));
  node[1] = (Word)i;
  return node;
}

DAG ParamFromInert(const Walk &w) {
  DAG node = newl2(2, DagTypeBits(PARAM));
  if (w.variant != 13) {
    static const int kVariants[] = {10, 11, 12, 20, 21, 22, 24, 23, 25, 26, 28};
    if (w.count != 0) Fail(kWrongArgumentCount, w);
    for (int k = 0; k <= 10; k++)
      if (kVariants[k] == w.variant) node[1] = (Word)(int64_t)-k;
    return node;
  }
  int64_t j = OffsetOperand(w);
  if (j < 1 || (w.cx->routine != nullptr && j >= w.cx->parameterBound)) Fail(kOffsetOutOfRange, w);
  node[1] = (Word)j;
  return node;
}

DAG LexicalFromInert(const Walk &w) {
  DAG r = w.cx->routine;
  if (r == nullptr) Fail(kOutsideProc, w);
  int64_t k = OffsetOperand(w);
  DAG lex = DagOp(r, 8);
  int64_t length = IsType(lex, EXPSEQ) ? (int64_t)DagLength(lex) : 1;
  if (k < 1 || 2 * k >= length) Fail(kOffsetOutOfRange, w);
  DAG node = newl2(2, DagTypeBits(LEXICAL));
  node[1] = (Word)(w.variant == 13 ? -k : k);
  return node;
}

// ---------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------

DAG ElementSeq(const Walk &w) {
  DAG s = NewSeq(w.count);
  for (Word i = 1; i <= w.count; i++) DagOp(s, i) = Rebuild(w, i);
  return s;
}

DAG NameSequenceFromInert(const Walk &w) {
  DAG s = ElementSeq(w);
  for (Word i = 1; i < DagLength(s); i++)
    if (!IsNameOrTypedName(DagOp(s, i))) Fail(kNamesOrDcolons, w);
  return s;
}

DAG OptionSequenceFromInert(const Walk &w) {
  DAG s = ElementSeq(w);
  for (Word i = 1; i < DagLength(s); i++) {
    DAG e = DagOp(s, i);
    bool ok = IsType(e, NAME) || ((IsType(e, FUNCTION) || IsType(e, EQUATION)) && IsType(DagOp(e, 1), NAME));
    if (!ok) Fail(kOptionElements, w);
  }
  return s;
}

DAG DescriptionSequenceFromInert(const Walk &w) {
  DAG s = ElementSeq(w);
  for (Word i = 1; i < DagLength(s); i++)
    if (!IsType(DagOp(s, i), NAME) && !IsType(DagOp(s, i), STRING)) KernelException(kDescriptionElements);
  return s;
}

DAG LexicalSequenceFromInert(const Walk &w) {
  DAG s = NewSeq(2 * w.count);
  for (Word i = 1; i <= w.count; i++) {
    DAG c = ResolveInertCall(Op(w, i));
    int64_t v;
    if (LookupInertTag(c, &v) != kLexicalpair) KernelException(kLexicalseqPairs);
    DAG args = DagOp(c, 2);
    if (DagLength(args) != 3) KernelException(kLexicalpairArgs);
    DAG name = FromInert(DagOp(args, 1), w.cx);
    if (!IsType(name, NAME)) KernelException(kLexicalpairName);
    DagOp(s, 2 * i - 1) = name;
    DagOp(s, 2 * i) = FromInert(DagOp(args, 2), w.cx);
  }
  return s;
}

DAG UsesFromInert(const Walk &w, _ThreadLocalData *state) {
  DAG s = ElementSeq(w);
  for (Word i = 1; i < DagLength(s); i++) {
    DAG e = DagOp(s, i);
    if (IsType(e, TABLEREF)) e = eval(e, nullptr, state);
    if (!IsType(e, NAME) && !IsType(e, MEMBER) && !IsType(e, EQUATION)) KernelException(kUsesElements);
  }
  return s;
}

// Each entry is [file or 0, three non-negative integers].
DAG LineInfoFromInert(const Walk &w) {
  DAG s = ElementSeq(w);
  auto count = [](DAG x) { return IsImmediate(x) && ImmediateValue(x) >= 0 && (Word)x != kNegativeZeroWord; };
  for (Word i = 1; i < DagLength(s); i++) {
    DAG e = DagOp(s, i);
    DAG items = IsType(e, LIST) ? DagOp(e, 1) : nullptr;
    bool ok = IsType(items, EXPSEQ) && DagLength(items) == 5;
    if (ok) {
      DAG file = DagOp(items, 1);
      ok = (IsType(file, STRING) || (Word)file == (Word)ImmediateInt(0)) && count(DagOp(items, 2)) &&
           count(DagOp(items, 3)) && count(DagOp(items, 4));
    }
    if (!ok) Fail(kLineinfoElements, w);
  }
  return s;
}

DAG EopFromInert(const Walk &w) {
  if (w.count == 0) {
    DAG b = newl2(2, DagTypeBits(BINARY));
    return b;
  }
  DAG s = Rebuild(w, 1);
  if (!IsType(s, EXPSEQ)) KernelException(kEopExpseq);
  Word n = DagLength(s) - 1;
  DAG b = newl2(n + 2, DagTypeBits(BINARY));
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(s, i);
    if (!IsImmediate(e) || ImmediateValue(e) < 0) KernelException(kEopInteger);
    b[i + 1] = (Word)ImmediateValue(e);
  }
  return b;
}

DAG ParameterSequenceFromInert(const Walk &w) {
  DAG r = ElementSeq(w);
  Word n = DagLength(r) - 1;
  DAG marker = naminstall(" $");
  if (n > 0 && DagOp(r, n) == naminstall("$")) DagOp(r, n) = marker;
  Word sets = 0;
  for (Word i = 1; i <= n; i++) sets += IsType(DagOp(r, i), SET);
  // Non-SET elements first, then the keyword groups, each in their order.
  DAG ordered = NewSeq(n);
  Word at = 0;
  for (Word i = 1; i <= n; i++) if (!IsType(DagOp(r, i), SET)) DagOp(ordered, ++at) = DagOp(r, i);
  for (Word i = 1; i <= n; i++) if (IsType(DagOp(r, i), SET)) DagOp(ordered, ++at) = DagOp(r, i);
  w.cx->positionalCount = (int64_t)(n - sets);
  Word total = 0;
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(ordered, i);
    total += IsType(e, SET) ? SeqCount(DagOp(e, 1)) : 1;
  }
  DAG out = NewSeq(total);
  Word filled = 0;
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(ordered, i);
    if (!IsType(e, SET)) {
      w.cx->positionalCount = (int64_t)(filled + 1);
      DAG t = e;
      if (IsType(t, EXPSEQ) && DagLength(t) >= 2) t = DagOp(t, 1);
      if (IsType(t, ASSIGN)) t = DagOp(t, 1);
      if (!IsNameOrTypedName(t) && e != marker) KernelException(kParamseqElements);
      DagOp(out, ++filled) = e;
      continue;
    }
    DAG elements = DagOp(e, 1);
    Word m = IsType(elements, EXPSEQ) ? DagLength(elements) - 1 : 1;
    for (Word j = 1; j <= m; j++) {
      DAG k = SeqAt(elements, j);
      if (!IsType(k, ASSIGN)) KernelException(kMissingDefault, k);
      DAG left = DagOp(k, 1);
      DAG inner = IsType(left, DCOLON) ? DagOp(left, 1) : left;
      if (IsType(inner, LIST)) {
        DAG names = DagOp(inner, 1);
        for (Word q = 1; q <= SeqCount(names); q++)
          if (!IsType(SeqAt(names, q), NAME)) KernelException(kKeywordListNames, SeqAt(names, q));
      } else if (!IsNameOrTypedName(left)) {
        KernelException(kKeywordElements, left);
      }
      DagOp(out, ++filled) = k;
    }
  }
  SetDagLength(out, filled + 1);
  return out;
}

// Replaces the installed "$" by the marker and one-element sequences by their element.
void NormaliseParameters(DAG params) {
  if (!IsType(params, EXPSEQ)) return;
  for (Word i = 1; i < DagLength(params); i++) {
    DAG e = DagOp(params, i);
    if (e == naminstall("$")) DagOp(params, i) = naminstall(" $");
    else if (IsType(e, EXPSEQ) && DagLength(e) == 2) DagOp(params, i) = DagOp(e, 1);
  }
}

struct RoutineScope {
  FromInertContext *cx;
  DAG routine;
  int64_t bound;
  RoutineScope(FromInertContext *c, DAG r, int64_t b) : cx(c), routine(c->routine), bound(c->parameterBound) {
    c->routine = r;
    c->parameterBound = b;
  }
  ~RoutineScope() {
    cx->routine = routine;
    cx->parameterBound = bound;
  }
};

DAG ProcFromInert(const Walk &w, _ThreadLocalData *state) {
  DAG e = EmptyExpseq;
  DAG eop = newl2(2, DagTypeBits(BINARY));
  DAG proc = new12(DagTypeBits(PROC), e, e, e, e, e, e, e, e, eop, e, e);
  DAG paramseq = nullptr;
  for (Word i = 1; i <= w.count; i++) {
    int64_t code = TagOf(Op(w, i));
    if (code == kLexicalseq) DagOp(proc, 8) = ShallowCopyDag(Rebuild(w, i));
    else if (code == kLocalseq) DagOp(proc, 2) = ShallowCopyDag(Rebuild(w, i));
    else if (code == kParamseq) paramseq = Op(w, i);
  }
  if (paramseq != nullptr) {
    DAG c = ResolveInertCall(paramseq);
    int64_t bound = (int64_t)DagLength(DagOp(c, 2));
    for (Word i = 1; i < DagLength(DagOp(c, 2)); i++) {
      DAG el = DagOp(DagOp(c, 2), i);
      if (!IsNode(el) || !IsType(el, FUNCTION)) continue;
      DAG rc = ResolveInertCall(el);
      int64_t v;
      if (LookupInertTag(rc, &v) != SET || DagLength(DagOp(rc, 2)) != 2) continue;
      DAG inner = ResolveInertCall(DagOp(DagOp(rc, 2), 1));
      if (LookupInertTag(inner, &v) == EXPSEQ) bound += (int64_t)DagLength(DagOp(inner, 2)) - 1;
    }
    RoutineScope scope(w.cx, proc, bound);
    DAG params = ShallowCopyDag(FromInert(paramseq, w.cx));
    NormaliseParameters(params);
    DagOp(proc, 1) = Simplify(params, 1, state);
    eop[1] = (Word)w.cx->positionalCount;
  }
  DAG uses = nullptr;
  // The remember table is handed over once the options are processed and the
  // node is final: where it is kept (the node or the thread's own copies)
  // depends on option shared, and the dependency check may answer a new node.
  DAG remember = nullptr;
  for (Word i = 1; i <= w.count; i++) {
    DAG op = Op(w, i);
    DAG rc = ResolveInertCall(op);
    int64_t v;
    int64_t code = LookupInertTag(rc, &v);
    if (code == kVerbatim) {
      DAG payload = FromInert(op, w.cx);
      code = DagType(payload);
      if (code == HASHTAB) { remember = payload; continue; }
      if (code == STATSEQ) { DagOp(proc, 5) = payload; continue; }
    }
    switch (code) {
      case EXPSEQ: case kParamseq: case kLocalseq: case kLexicalseq: case kEop: break;
      case STATSEQ: {
        RoutineScope scope(w.cx, proc, (int64_t)DagLength(DagOp(proc, 1)));
        DagOp(proc, 5) = FromInert(op, w.cx);
        break;
      }
      case HASHTAB: remember = FromInert(op, w.cx); break;
      case kOptionseq: DagOp(proc, 3) = ShallowCopyDag(FromInert(op, w.cx)); break;
      case kDescriptionseq: DagOp(proc, 6) = FromInert(op, w.cx); break;
      case kGlobalseq: DagOp(proc, 7) = ShallowCopyDag(FromInert(op, w.cx)); break;
      case kReturntype: DagOp(proc, 11) = FromInert(op, w.cx); break;
      case kLineinfo: DagOp(proc, 10) = FromInert(op, w.cx); break;
      case kUses:
        if (uses != nullptr) KernelException(kDuplicateUses);
        uses = FromInert(op, w.cx);
        break;
      default: KernelException(kInvalidProcStructure, DagOp(rc, 1));
    }
  }
  if (uses != nullptr) DagOp(proc, 5) = new3(DagTypeBits(USE), uses, DagOp(proc, 5));
  if (DagOp(proc, 11) == EmptyExpseq) ShrinkDag(proc, 12, 11);
  proc = CheckParameterDependencies(proc, naminstall("_Inert_PROC"), 2);
  ProcessProcedureOptions(proc, 0);
  if (IsType(remember, HASHTAB)) SetRememberTable(proc, remember);
  if (w.cx->parseOption) DagOp(proc, 2) = new2(DagTypeBits(LIST), DagOp(proc, 2));
  return proc;
}

DAG ModdefFromInert(const Walk &w) {
  DAG e = EmptyExpseq;
  DAG thismodule = NewSeq(1);
  DagOp(thismodule, 1) = naminstall("thismodule");
  DAG mod = new10(DagTypeBits(MODDEF), thismodule, e, e, e, e, e, e, e, e);
  for (Word i = 1; i <= w.count; i++) {
    int64_t code = TagOf(Op(w, i));
    switch (code) {
      case kParamseq: {
        DAG p = ShallowCopyDag(Rebuild(w, i));
        if (!IsType(p, EXPSEQ) || DagLength(p) != 2 || !IsNameWithText(DagOp(p, 1), "thismodule"))
          KernelException(kModuleParamseq);
        DagOp(mod, 1) = p;
        break;
      }
      case kLocalseq: DagOp(mod, 2) = ShallowCopyDag(Rebuild(w, i)); break;
      case kLexicalseq: DagOp(mod, 8) = ShallowCopyDag(Rebuild(w, i)); break;
      case kExportseq: DagOp(mod, 4) = ShallowCopyDag(Rebuild(w, i)); break;
      case kStaticlocalseq:
      case kStaticexportseq:
        if (DagLength(mod) <= 10) {
          mod = GrowDag(mod, 3);
          SetDagLength(mod, 13);
          DagOp(mod, 10) = DagOp(mod, 11) = DagOp(mod, 12) = EmptyExpseq;
        }
        DagOp(mod, code == kStaticlocalseq ? 10 : 11) = ShallowCopyDag(Rebuild(w, i));
        break;
      default: break;
    }
  }
  if (DagLength(mod) > 10) {
    DAG a = DagOp(mod, 10), b = DagOp(mod, 11);
    Word na = IsType(a, EXPSEQ) ? DagLength(a) - 1 : 0, nb = IsType(b, EXPSEQ) ? DagLength(b) - 1 : 0;
    DAG s = NewSeq(na + nb);
    for (Word i = 1; i <= na + nb; i++) {
      DAG x = i <= na ? DagOp(a, i) : DagOp(b, i - na);
      if (IsType(x, DCOLON)) x = DagOp(x, 1);
      DagOp(s, i) = naminstall(DagText(x));
    }
    DagOp(mod, 12) = s;
  }
  DAG uses = nullptr;
  for (Word i = 1; i <= w.count; i++) {
    DAG op = Op(w, i);
    int64_t code = TagOf(op);
    switch (code) {
      case NAME: case EXPSEQ: {
        DAG n = FromInert(op, w.cx);
        if (!(IsType(n, EXPSEQ) && DagLength(n) == 1) && !IsType(n, NAME) && !IsType(n, LOCAL))
          KernelException(kModdefName, n);
        DagOp(mod, 9) = n;
        break;
      }
      case STATSEQ: {
        RoutineScope scope(w.cx, mod, (int64_t)DagLength(DagOp(mod, 1)));
        DAG body = FromInert(op, w.cx);
        if (IsType(body, STATSEQ) && DagLength(body) == 2) body = DagOp(body, 1);
        DagOp(mod, 5) = body;
        break;
      }
      case kParamseq: case kLocalseq: case kLexicalseq: case kExportseq: case kStaticlocalseq:
      case kStaticexportseq: break;
      case kOptionseq: DagOp(mod, 3) = ShallowCopyDag(FromInert(op, w.cx)); break;
      case kDescriptionseq: DagOp(mod, 6) = FromInert(op, w.cx); break;
      case kGlobalseq: DagOp(mod, 7) = ShallowCopyDag(FromInert(op, w.cx)); break;
      case kUses:
        if (uses != nullptr) KernelException(kDuplicateUses);
        uses = FromInert(op, w.cx);
        break;
      default: KernelException(kInvalidModdefStructure);
    }
  }
  if (uses != nullptr) DagOp(mod, 5) = new3(DagTypeBits(USE), uses, DagOp(mod, 5));
  if (w.cx->parseOption) DagOp(mod, 2) = new2(DagTypeBits(LIST), DagOp(mod, 2));
  return mod;
}

DAG ModuleFromInert(const Walk &w) {
  ExpectCount(w, 3);
  DAG a = Rebuild(w, 1), b = Rebuild(w, 2), c = Rebuild(w, 3);
  if (!IsType(a, EXPSEQ)) KernelException(kModuleArgument, ImmediateInt(1), w.tagText);
  if (!IsType(b, MODDEF)) KernelException(kModuleArgument, ImmediateInt(2), w.tagText);
  if (!IsType(c, EXPSEQ)) KernelException(kModuleArgument, ImmediateInt(3), w.tagText);
  for (Word i = 1; i < DagLength(a); i++) if (!IsNameOrTypedName(DagOp(a, i))) KernelException(kModuleExports);
  for (Word i = 1; i < DagLength(c); i++) if (!IsNameOrTypedName(DagOp(c, i))) KernelException(kModuleLocals);
  return new4(DagTypeBits(MODULE), a, b, c);
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

bool IsNameFormCode(int64_t code) { return code == NAME; }
bool IsReferenceCode(int64_t code) { return code == LOCAL || code == PARAM || code == LEXICAL; }

DAG AssignFromInert(const Walk &w) {
  if (w.count != 2) KernelException(kAssignArgumentCount);
  int64_t code = TagOf(Op(w, 1));
  bool ok = IsNameFormCode(code) || IsReferenceCode(code) || code == MEMBER || code == TABLEREF ||
            code == DCOLON || code == CATENATE || code == FUNCTION || code == EXPSEQ || code == LIST ||
            code == kVerbatim;
  if (!ok) KernelException(kAssignNotAssignable);
  return new3(DagTypeBits(ASSIGN), Rebuild(w, 1), Rebuild(w, 2));
}

DAG ForFromInert(const Walk &w) {
  Word n = w.variant == 1 ? 7 : 5;
  ExpectCount(w, n);
  int64_t code = TagOf(Op(w, 1));
  bool ok = IsNameFormCode(code) || IsReferenceCode(code) || code == TABLEREF || code == CATENATE ||
            code == FUNCTION || code == EXPSEQ;
  if (!ok) Fail(kForNotAssignable, w);
  if (TagOf(Op(w, n - 1)) != STATSEQ) Fail(kForBody, w);
  DAG node = newl2(n + 1, DagTypeBits(FOR));
  for (Word i = 1; i <= n; i++) DagOp(node, i) = Rebuild(w, i);
  return node;
}

DAG IfFromInert(const Walk &w) {
  if (w.count == 0) Fail(kWrongArgumentCount, w);
  DAG node = newl2(2 * w.count + 1, DagTypeBits(IF));
  Word filled = 0, pairs = 0;
  for (Word i = 1; i <= w.count; i++) {
    DAG c = ResolveInertCall(Op(w, i));
    int64_t v;
    int64_t code = LookupInertTag(c, &v);
    if (code == kCondpair) {
      DAG args = DagOp(c, 2);
      if (DagLength(args) != 3) KernelException(kCondpairArgumentCount);
      if (TagOf(DagOp(args, 2)) != STATSEQ) KernelException(kCondpairStatseq);
      DagOp(node, ++filled) = FromInert(DagOp(args, 1), w.cx);
      DagOp(node, ++filled) = FromInert(DagOp(args, 2), w.cx);
      pairs++;
    } else if (code == STATSEQ && i == w.count) {
      if (pairs == 0) KernelException(kIfNeedsCondpair);
      DagOp(node, ++filled) = FromInert(Op(w, i), w.cx);
    } else {
      Fail(kIfMustContainCondpairs, w);
    }
  }
  SetDagLength(node, filled + 1);
  return node;
}

DAG SaveFromInert(const Walk &w) {
  ExpectCount(w, 2);
  DAG names = Rebuild(w, 1);
  if (!IsType(names, EXPSEQ)) Fail(kSaveNames, w);
  return new2(DagTypeBits(SAVE), Append2(ShallowCopyDag(names), Rebuild(w, 2)));
}

DAG TryFromInert(const Walk &w) {
  if (w.count == 0) KernelException(kTryArgumentCount);
  DAG node = newl2(w.count + 1, DagTypeBits(TRY));
  for (Word i = 1; i <= w.count; i++) {
    DAG x = Rebuild(w, i);
    if (i % 2 == 0 && i < w.count) {
      if (IsType(x, EXPSEQ)) {
        for (Word j = 1; j < DagLength(x); j++)
          if (!IsType(DagOp(x, j), STRING)) KernelException(kTryStrings, Newint((int64_t)i), Newint((int64_t)j));
      } else if (!IsType(x, STRING)) {
        KernelException(kTryString, Newint((int64_t)i));
      }
    }
    DagOp(node, i) = x;
  }
  return node;
}

DAG UseFromInert(const Walk &w) {
  ExpectCount(w, 2);
  DAG bindings = Rebuild(w, 1);
  if (!IsType(bindings, EXPSEQ)) {
    DAG s = NewSeq(1);
    DagOp(s, 1) = bindings;
    bindings = s;
  }
  for (Word i = 1; i < DagLength(bindings); i++) {
    DAG b = DagOp(bindings, i);
    if (IsType(b, TABLEREF)) {
      DAG n = EvalToName(b);
      DAG index = DagOp(n, 2);
      if (IsType(n, TABLEREF) && IsType(DagOp(n, 1), NAME) && IsType(GetNameValue(DagOp(n, 1)), MODULE) && SeqCount(index) == 1 &&
          IsType(SeqAt(index, 1), NAME))
        DagOp(bindings, i) = b = new3(DagTypeBits(MEMBER), DagOp(n, 1), SeqAt(index, 1));
    }
    if (!IsType(b, NAME) && !IsType(b, MEMBER) && !IsType(b, EQUATION)) KernelException(kUseBinding, b);
  }
  return new3(DagTypeBits(USE), bindings, Rebuild(w, 2));
}

DAG FixedCountNode(const Walk &w, Word n) {
  ExpectCount(w, n);
  DAG node = newl2(n + 1, DagTypeBits(DagTypeId(w.code)));
  for (Word i = 1; i <= n; i++) DagOp(node, i) = Rebuild(w, i);
  return node;
}

}  // namespace

// The rtable constructor builtin (its arguments, whether it builds an Array).
DAG rtable(DAG args, int arrayFlag);

namespace {

// An rtable tag: the operands are the constructor's arguments but the
// subtype, which the variant gives (the old hardware-float tag, variant 0,
// rebuilds an Array).
DAG RtableFromInert(const Walk &w, bool *memoise) {
  int subtype = w.variant == 16 ? RTABLE_MATRIX : w.variant == 18 ? RTABLE_COLUMN : w.variant == 17 ? RTABLE_ROW : RTABLE_ARRAY;
  DAG args = NewSeq(w.count + 1);
  for (Word i = 1; i <= w.count; i++) DagOp(args, i) = Rebuild(w, i);
  DagOp(args, w.count + 1) = MakeRtableSubtypeExpr(subtype, true);
  if (w.cx->inertOperators) return newFUNCTION(naminstall("%rtable"), args);
  if (HasDagType(args, PARAM)) return newFUNCTION(MakeRtableSubtypeExpr(subtype, false), args);
  *memoise = false;
  return rtable(args, 0);
}

// Answers the rebuilt DAG; *memoise false for the forms that get a node per use.
DAG RebuildByCode(const Walk &w, bool *memoise) {
  _ThreadLocalData *state = CurrentThreadState();
  switch (w.code) {
    case INTPOS: return RawNonNegativeInteger(w);
    case INTNEG: return NegateNumber(RawNonNegativeInteger(w));
    case RATIONAL: return RationalFromInert(w);
    case FLOAT: return FloatFromInert(w);
    case HFLOAT: return HfloatFromInert(w);
    case COMPLEX: return ComplexFromInert(w, state);
    case STRING:
      ExpectCount(w, 1);
      if (!IsType(Op(w, 1), STRING)) Fail(kStringExpected, w);
      return strinstall(DagText(Op(w, 1)));
    case NAME: return NameFromInert(w);
    case MEMBER: {
      ExpectCount(w, 2);
      DAG m = Rebuild(w, 1), n = Rebuild(w, 2);
      if (!IsType(n, NAME)) KernelException(kMemberNeedsName);
      return new3(DagTypeBits(MEMBER), m, n);
    }
    case TABLEREF: case FUNCTION: return CallOrTablerefFromInert(w);
    case DCOLON: case CATENATE: case POWER: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR:
    case XOR: case IMPLIES: case RANGE:
      return BinaryFromInert(w);
    case UNEVAL: case NOT: case RETURN: case READ: case ERROR: return FixedCountNode(w, 1);
    case EQUATION: return EquationFromInert(w);
    case EXPSEQ: *memoise = false; return SequenceFromInert(w);
    case LIST: case SET: return CollectionFromInert(w);
    case kVerbatim: return VerbatimFromInert(w);
    case PROD: case SUM: return ProductOrSumFromInert(w);
    case SERIES: return SeriesFromInert(w);
    case TABLE: return TableFromInert(w);
    case HASHTAB: return w.variant == 19 ? CachetabFromInert(w) : HashtabFromInert(w);
    case RTABLE: return RtableFromInert(w, memoise);
    case SDPOLY: return SdpolyFromInert(w);
    case ZPPOLY: return ZppolyFromInert(w);
    case LOCAL: *memoise = false; return LocalFromInert(w);
    case PARAM: *memoise = false; return ParamFromInert(w);
    case LEXICAL: *memoise = false; return LexicalFromInert(w);
    case kParamseq: *memoise = false; return ParameterSequenceFromInert(w);
    case kLocalseq: case kGlobalseq: case kExportseq: case kStaticlocalseq: case kStaticexportseq:
      return NameSequenceFromInert(w);
    case kOptionseq: return OptionSequenceFromInert(w);
    case kDescriptionseq: return DescriptionSequenceFromInert(w);
    case kReturntype: return ElementSeq(w);
    case kLexicalseq: return LexicalSequenceFromInert(w);
    case kUses: return UsesFromInert(w, state);
    case kEop: return EopFromInert(w);
    case kLineinfo: return LineInfoFromInert(w);
    case PROC: return ProcFromInert(w, state);
    case MODDEF: return ModdefFromInert(w);
    case MODULE: return ModuleFromInert(w);
    case ASSIGN: return AssignFromInert(w);
    case FOR: return ForFromInert(w);
    case IF: return IfFromInert(w);
    case SAVE: return SaveFromInert(w);
    case STATSEQ: {
      DAG node = newl2(w.count + 1, DagTypeBits(STATSEQ));
      for (Word i = 1; i <= w.count; i++) DagOp(node, i) = Rebuild(w, i);
      return node;
    }
    case STOP: ExpectCount(w, 0); return new1(DagTypeBits(STOP));
    case BREAK: case NEXT:
      if (w.count > 1) Fail(kWrongArgumentCount, w);
      return w.count == 0 ? new1(DagTypeBits(DagTypeId(w.code))) : FixedCountNode(w, 1);
    case TRY: return TryFromInert(w);
    case USE: return UseFromInert(w);
    default: Fail(kInvalidNesting, w);
  }
}

}  // namespace

DAG FromInert(DAG inert, FromInertContext *context) {
  _ThreadLocalData *state = CurrentThreadState();
  Word *hit = IsNode(inert) ? TableSearch(context->memo, (Word)inert) : NotFoundPair();
  if (Found(hit)) return (DAG)hit[1];
  CheckStackDepth(state);
  Walk w;
  w.cx = context;
  w.call = ResolveInertCall(inert);
  if (w.call != inert) {
    hit = TableSearch(context->memo, (Word)w.call);
    if (Found(hit)) return (DAG)hit[1];
  }
  w.code = LookupInertTag(w.call, &w.variant);
  w.args = DagOp(w.call, 2);
  if (!IsType(w.args, EXPSEQ)) {
    DAG s = NewSeq(1);
    DagOp(s, 1) = w.args;
    w.args = s;
  }
  w.count = DagLength(w.args) - 1;
  w.tagText = strinstall(DagText(DagOp(w.call, 1)));
  bool memoise = true;
  DAG result = RebuildByCode(w, &memoise);
  if (memoise) TableReplace(context->memo, (Word)inert, (Word)result);
  return result;
}

namespace {

const char kUnrecognizedOption[] = "invalid input: unrecognized option or argument %1";

// The error procedure of a FromInert call: the memo table goes, and the
// installed names whose attributes the failed conversion changed get their old
// attributes back, newest change first.
void AbandonFromInert(const char *, void *data) {
  FromInertContext *cx = static_cast<FromInertContext *>(data);
  DAG changed = cx->changedNames;
  for (Word i = DagLength(changed) - 1; i >= 2; i -= 2) DagOp(DagOp(changed, i - 1), 2) = DagOp(changed, i);
  TableDispose(cx->memo);
}

}  // namespace

DAG RunFromInert(DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  if (n == 0) RaiseArgumentCountError(naminstall("FromInert"), 1, 1, 0);
  FromInertContext cx{};
  for (Word i = 2; i <= n; i++) {
    DAG option = DagOp(arguments, i);
    if (option == naminstall("parse")) cx.parseOption = 1;
    else if (IsType(option, NAME) && strcmp(DagText(option), "InertForm") == 0) cx.inertOperators = 1;
    else KernelException(kUnrecognizedOption, option);
  }
  cx.memo = newhashtab(256);
  cx.changedNames = newl2(1, DagTypeBits(EXPSEQ));
  PushErrorProc(AbandonFromInert, &cx, state);
  DAG result = FromInert(SeqAt(arguments, 1), &cx);
  // The error procedure stays until the result is simplified: a failure there
  // is a failed conversion too, and the attributes it set must go back.
  result = SimplifyFromInert(result, 0, state);
  PopErrorProc(state);
  TableDispose(cx.memo);
  return result;
}

DAG FromInertBuiltin(DAG arguments) { return RunFromInert(arguments); }
