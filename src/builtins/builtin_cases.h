// Private to the builtin dispatcher: the small helpers every case uses and
// the fronts that the dispatcher's switch hands its cases to.
#pragma once

#include <initializer_list>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "sort/sort.h"

// ---------------------------------------------------------------------------
// Argument access and classification
// ---------------------------------------------------------------------------

inline Word ArgCount(DAG args) { return DagLength(args) - 1; }
inline DAG Arg(DAG args, Word i) { return DagOp(args, i); }
inline DAG Name(const char *text) { return naminstall(text); }
inline bool IsNameText(DAG x, const char *text) {
  return IsType(x, NAME) && __builtin_strcmp(DagText(x), text) == 0;
}
inline bool IsNameLike(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }
// integer, RATIONAL, FLOAT or HFLOAT.
inline bool IsRealNumberNode(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG || t == RATIONAL || t == FLOAT || t == HFLOAT;
}
inline bool IsNumericNode(DAG x) { return IsRealNumberNode(x) || IsType(x, COMPLEX); }
// Immediate, or a node of a type below EQUATION other than STRING.
inline bool IsAlgebraicNode(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t < EQUATION && t != STRING;
}
// Of a type from EQUATION upward (immediates are integers).
inline bool IsBeyondAlgebraic(DAG x) { return IsNode(x) && HeaderType(x[0]) >= EQUATION; }
inline bool IsPositiveInteger(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) > 0;
  return IsType(x, INTPOS);
}
inline bool IsInfinityOrUndefined(DAG x) {
  return x == InfinityName() || x == UndefinedName() || IsNegativeInfinitySum(x);
}

// The function of a call returned unevaluated: the call node itself when head
// and arguments are unchanged. A null head stands for the call's own head.
DAG Unevaluated(DAG call, DAG head, DAG args);
// The name for messages: the head, else the call node.
inline DAG MessageHead(DAG call, DAG head) { return head != nullptr ? head : call; }
// Evaluated and simplified.
DAG EvalAndSimplify(DAG x, _ThreadLocalData *state);
// A one-element expression sequence replaced by its element.
inline DAG Unwrap(DAG x) { return (IsType(x, EXPSEQ) && DagLength(x) == 2) ? DagOp(x, 1) : x; }
// Elements of a sequence-or-single value.
inline Word SeqCount(DAG s) { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : 1; }
inline DAG SeqAt(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }
// A new EXPSEQ of n words after the header.
DAG NewExpseq(Word n);
// An object: a MODULE whose definition's first option is `object`.
bool IsObject(DAG x);
// The member of an object named text, or null (x not an object included).
DAG ObjectMethod(DAG x, const char *text);
// True when the library routine prefix + name exists (a native stand-in or an
// assigned name); installs no name.
bool HasLibraryRoutine(const char *prefix, const char *name);
// Error for a code whose subsystem is not built yet.
[[noreturn]] void BuiltinNotAvailable(DAG head, int code);
// A SET of the given type expressions, unsimplified.
DAG TypeSet(std::initializer_list<DAG> types);
// A relation or a logical operator node: what EvalBoolean decides.
bool IsBooleanExpression(DAG x);
// The integer 0, a float zero of either kind, or a complex of such zeros.
bool IsZeroOfAnyKind(DAG x);
// -infinity (the sum infinity * -1), simplified.
DAG NegativeInfinityValue(_ThreadLocalData *state);
// a + b and a * b, simplified.
DAG SumOf(DAG a, DAG b, _ThreadLocalData *state);
DAG ProductOf(DAG a, DAG b, _ThreadLocalData *state);
// A TABLE with an indexing function (word 1 neither null nor EmptyExpseq).
bool HasIndexingFunction(DAG table);

// ---------------------------------------------------------------------------
// Fronts (each file owns the cases of its topic)
// ---------------------------------------------------------------------------

// Operator builtins: * ** ^ + || :: .. {}
DAG OperatorBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
// $
DAG SequenceOperatorBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
// op, nops, subsop
DAG NopsBuiltin(DAG args, DAG head);
DAG OpBuiltin(DAG call, DAG args, DAG head);
DAG SubsopBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// igcd ilcm iquo irem iratrecon isqrt is_gmp factorial gmp_isprime
DAG IntegerBuiltin(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state);
// ToInert _xml evalb convert Array
DAG ToInertFront(DAG call, DAG args, DAG head);
DAG XmlFront(DAG args, DAG head);
DAG EvalbFront(DAG args, DAG head, _ThreadLocalData *state);
DAG ConvertFront(DAG args, DAG head, _ThreadLocalData *state);
DAG ArrayFront(DAG args, DAG head, _ThreadLocalData *state);
// ERROR DEBUG done quit stop callback _jvm _kovralet dlclose
DAG ControlBuiltin(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state);
// lhs, rhs
DAG LhsRhsBuiltin(int code, DAG args, DAG head);
// table, array
DAG TableBuiltin(DAG args, DAG head);
// The table that a name, indexed name or member argument stands for; any
// other argument, or one that holds no table, is given back.
DAG TableBehindName(DAG e, _ThreadLocalData *state);
// SFloatExponent (285) and SFloatMantissa (286).
DAG FloatInspectionBuiltin(int code, DAG args, DAG head);
// attributes (317) and setattribute (436).
DAG AttributesBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG SetattributeBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// cat (320), anames (310) and NameSpace (272).
DAG CatBuiltin(DAG args);
DAG AnamesBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG NameSpaceFront(DAG args, DAG head);
// and (311), or (400), xor (463), not (395) and implies (359).
DAG LogicalBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
// CacheInterface(id, ...): cache tables and the entries of caches and of
// procedures' remember tables
DAG CacheInterfaceBuiltin(DAG args, _ThreadLocalData *state);
// RememberTableInterface(id, ...): id 1 reports objects as changed for the
// remember tables
DAG RememberTableInterface(Word wordCount, DAG arguments);
// The function id (first argument) of the numbered interfaces: the three
// messages for a missing id, a negative or non-integer one, and one beyond a
// machine word.
int64_t InterfaceFunctionId(DAG arguments, const char *required, const char *positive, const char *tooLarge);
// _UIUtils_Interface(1, path) registers a workbook library path, (2, path)
// unregisters it; both keep libname in step.
DAG UIUtilsInterface(DAG arguments, _ThreadLocalData *state);
// genpoly(n, b, x) and frontend(f, [args], [types, names], extras).
DAG Genpoly(DAG n, DAG b, DAG x, _ThreadLocalData *state);
DAG FrontendBuiltin(DAG arguments, DAG head, _ThreadLocalData *state);
// union intersect minus subset member membertype
DAG UnionBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG IntersectBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG MinusBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG SubsetBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG MemberBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG MembertypeBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// subs (its engine, Substitute, is in sort/sort.h)
DAG SubsBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// evalindets (code 340) and subsindets (445): options are the head's index or
// the empty sequence.
constexpr int kEvalindetsCode = 340, kSubsindetsCode = 445;
DAG EvalIndetsBuiltin(DAG args, DAG options, int code, _ThreadLocalData *state);
// max min, and the scan they share with the sorting code
DAG MinMaxBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
// The HFloat_ builtins (codes 553-611): the hardware-float value, or null
// when the fast path does not apply (hfloat_builtins.cpp).
bool IsHFloatBuiltin(int code);
DAG HFloatBuiltin(int code, DAG args, _ThreadLocalData *state);
DAG CompareMinMax(DAG values, Word length, int d, bool defined, bool withDefault, _ThreadLocalData *state);
// diff, and the differentiation core it calls once per variable
DAG DiffBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG Differentiate(DAG e, DAG x, DAG name, DAG callArgs);
// The float flag of the current trap frame set while a core runs, restored on
// every way out.
class FloatFlagScope {
 public:
  FloatFlagScope(_ThreadLocalData *state, bool value)
      : frame_(state->currentCatchFrame), saved_(frame_ != nullptr ? frame_->mode : 0) {
    if (frame_ != nullptr) frame_->mode = value ? 1 : 0;
  }
  ~FloatFlagScope() {
    if (frame_ != nullptr) frame_->mode = saved_;
  }
  FloatFlagScope(const FloatFlagScope &) = delete;
  FloatFlagScope &operator=(const FloatFlagScope &) = delete;

 private:
  CatchFrame *frame_;
  uint8_t saved_;
};
// The elementwise operator: the `~`[f] front (object members first) and the
// engine over an argument sequence that may hold the operand-group marker.
DAG ElementwiseFront(DAG args, DAG head, _ThreadLocalData *state);
DAG ApplyElementwise(DAG f, DAG args, DAG head, _ThreadLocalData *state);
// piecewise: the scan of condition/value pairs; the start-up (and restart)
// reset of its cached decision routine.
DAG EvalPiecewise(DAG call, DAG args, DAG calledName, bool evaluateArgs, _ThreadLocalData *state);
// indices entries
DAG ListIndicesOrEntries(bool indices, DAG head, DAG args, _ThreadLocalData *state);
// abs
DAG AbsBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// trunc, negate, binomial_GMP and factorial_GMP by their codes.
DAG NumericFrontBuiltin(int code, DAG args, DAG head);
// andmap ormap xormap (code 312, 402, 464): true, false or FAIL of the
// predicate over the elements of e, extras (an EXPSEQ or null) after each.
DAG BooleanMapBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
DAG BooleanMapEntry(DAG predicate, DAG e, DAG extras, int code, _ThreadLocalData *state);
// degree ldegree expand coeff coeffs divide, and the degree classification
DAG ClassifyPolynomial(DAG e, DAG variables, int mode);
DAG DegreeBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
DAG ExpandBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG CoeffBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG CoeffsBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// lcoeff tcoeff sign (codes 371 451 437), SDMPolynom (284, arguments checked
// by the dispatcher), sdmpoly (632, arguments unchecked)
DAG CoefficientBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state);
DAG SdmpolynomBuiltin(DAG args, _ThreadLocalData *state);
DAG SdmpolyBuiltin(DAG args);
// ?() [] reduce_opr unames builtin_dot ArrayToolsInterface, the image and plot
// entries, typepolykernels, kernel/transpose, mvMultiply, inner,
// GetKeywordParameterSymbols and debuggerMemberLookup.
DAG PackageFront(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state);
DAG ExactQuotient(DAG a, DAG b);
DAG DivideBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// series and taylor (codes 435 450) and order (401)
DAG SeriesFront(int code, DAG args, DAG head, _ThreadLocalData *state);
DAG OrderFront(DAG args, DAG head);
// numelems lowerbound upperbound
DAG NumElems(DAG x, DAG head, _ThreadLocalData *state);
DAG IndexBound(DAG x, DAG d, bool upper, DAG head, _ThreadLocalData *state);
// sort (src/sort/sort_builtin.cpp)
DAG SortBuiltin(DAG args, DAG head, _ThreadLocalData *state);
// has hastype indets numboccur length lexorder
DAG HasBuiltin(DAG args, DAG head);
DAG IndetsBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG NumboccurBuiltin(DAG args, DAG head);
DAG HastypeBuiltin(DAG args, DAG head);
DAG LengthBuiltin(DAG args, DAG head);
DAG LexorderBuiltin(DAG args, DAG head);
// map map2 select remove selectremove; flags bit 2 (value 4) maps in tasks of
// at most taskSize elements (0: each spawner's default).
DAG MapFamilyBuiltin(DAG head, DAG args, int code, unsigned flags, int64_t taskSize, _ThreadLocalData *state);
// zip over two lists (null declines every other call to the general definition).
DAG ZipLists(DAG calledName, Word count, DAG args, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Services of neighbouring subsystems not built yet (stand-ins in *_stub.cpp)
// ---------------------------------------------------------------------------

// The loop engine of seq, add, mul, andseq, orseq, xorseq and $.
DAG EvalLoopBuiltin(DAG call, DAG args, DAG head, int code, int evaluateArgs, _ThreadLocalData *state);
// The operand model (operand_model.cpp; an object answers through its op method).
int64_t nops(DAG e);
DAG GetOperand(int64_t i, DAG e);
DAG GetOperandRange(int64_t first, int64_t last, int64_t count, DAG e);
DAG GetNestedOperand(DAG selectors, DAG e);
DAG ReplaceOperand(int64_t i, DAG value, DAG e);
DAG ReplaceNestedOperand(DAG *positions, int64_t count, DAG value, DAG e);
// ConvertCore and the XML string readers.
DAG ConvertCore(DAG x, DAG form);
// print (print[n] at another prettyprint level) and streamcall.
DAG PrintBuiltin(DAG args, DAG head);
DAG StreamcallBuiltin(DAG args, DAG head);
// SearchText (code 289, exact) and searchtext (432, ASCII case ignored).
DAG TextSearch(int code, DAG args);
DAG MorrBrilCull(DAG args);
DAG XmlReadString(DAG args);
DAG XmlWriteString(DAG args);
// The name of the top-level type of the single argument ("exprseq" otherwise);
// kernel 1 names a hardware float `hfloat`, 0 `float`.
DAG WhatType(DAG args, int kernel = 0);
// The whattype builtin: the option kernel from the head's index.
DAG WhatTypeBuiltin(DAG args, DAG head);
// rtable and Array (array flag 1); rtable_options and ArrayOptions.
DAG rtable(DAG args, int arrayFlag);
DAG rtable_options(DAG args, int arrayFlag);
// kernelopts (the interface layer's).
DAG kernelopts(DAG args, int flag);

// ---------------------------------------------------------------------------
// Library fronts (library_fronts.cpp)
// ---------------------------------------------------------------------------

DAG ReadlibBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG RefreshLibnameBuiltin();
// savelib (prepare false) and _savelib (prepare true).
DAG SavelibBuiltin(DAG args, DAG head, bool prepare, _ThreadLocalData *state);
// "this://" replaced by the open workbook's database path, or an error.
DAG ResolveWorkbookPath(DAG path);
