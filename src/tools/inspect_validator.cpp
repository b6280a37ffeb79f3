// The structure validator: whether one object word is a well-formed
// expression down to a chosen depth. It never raises; each problem is one
// line to the front end and a false answer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "tools/inspect.h"

namespace {

// Below this depth the walk has no bound of its own: the ring catches cycles.
constexpr int64_t kRingModeDepth = -10000;
constexpr int kRingSize = 100;
// The raw word of the immediate 31, the deepest DynHash directory.
constexpr Word kDeepestDirectoryWord = 64;
constexpr Word kCacheRowWords = 10;
constexpr int64_t kLargestSdpolyPower = 1000000000;
constexpr Word kMaxPolyVariableWords = 64;

const char kRecursiveDag[] = "s=%p, recursive dag";
const char kStackOutsideArea[] = "s=%p, stack address outside of active stack area";
const char kAddressOutOfRange[] = "s=%p, address out of range or misaligned";
const char kInvalidId[] = "s=%p, CASE_ID=%lld, invalid ID";
const char kInvalidLength[] = "s=%p, ID=%s, LENGTH=%lld, invalid length";
const char kInvalidInteger[] = "s=%p, invalid %s";
const char kRationalLength[] = "s=%p, LENGTH=%lld, invalid RATIONAL length";
const char kInvalidRational[] = "s=%p, ID(s[%lld])=%s, invalid RATIONAL";
const char kFloatLength[] = "s=%p, LENGTH=%lld, invalid FLOAT length";
const char kInvalidFloat[] = "s=%p, ID(s[%lld])=%s, invalid FLOAT";
const char kFloatAttribute[] = "s=%p, s[ATTR]=%p, invalid FLOAT attribute";
const char kHfloatLength[] = "s=%p, LENGTH=%lld, invalid HFLOAT length";
const char kComplexLength[] = "s=%p, LENGTH=%lld, invalid COMPLEX length";
const char kInvalidComplex[] = "s=%p, ID(s[%lld])=%s, invalid COMPLEX";
const char kComplexMismatch[] = "s=%p, COMPLEX type mismatch: ID(s[1])=%s, ID(s[2])=%s";
const char kStringLength[] = "s=%p, LENGTH=%lld, invalid STRING length";
const char kStringAttribute[] = "s=%p, s[ATTR]=%p, invalid STRING attribute";
const char kNameLength[] = "s=%p, len=%lld, invalid NAME length";
const char kNameValue[] = "s=%p, s[VAL]=%p, invalid NAME value";
const char kNameAttribute[] = "s=%p, s[ATTR]=%p, invalid NAME attribute";
const char kMemberLength[] = "s=%p, LENGTH=%lld, invalid MEMBER length";
const char kMemberModule[] = "s=%p, invalid MEMBER module";
const char kMemberMember[] = "s=%p, invalid MEMBER member";
const char kMemberNotName[] = "s=%p, unexpected %s member of MEMBER";
const char kTablerefLength[] = "s=%p, LENGTH=%lld, invalid TABLEREF length";
const char kTablerefName[] = "s=%p, invalid TABLEREF name";
const char kTablerefIndex[] = "s=%p, invalid TABLEREF index";
const char kTablerefIndexKind[] = "s=%p, unexpected %s index of TABLEREF";
const char kTablerefAttribute[] = "s=%p, s[ATTR]=%p, invalid TABLEREF attribute";
const char kTypedLength[] = "s=%p, LENGTH=%lld, invalid %s length";
const char kTypedComponent[] = "s=%p, invalid component %lld of %s";
const char kEquationAttribute[] = "s=%p, s[ATTR]=%p, invalid EQUATION attribute";
const char kUnexpectedComponent[] = "s=%p, unexpected %s component %lld of %s";
const char kSeriesLength[] = "s=%p, LENGTH=%lld, invalid SERIES length";
const char kSeriesComponent[] = "s=%p, invalid component %lld of SERIES";
const char kPolyLength[] = "s=%p, LENGTH=%lld, invalid POLY length";
const char kPolyComponent[] = "s=%p, invalid component %lld of POLY";
const char kPolyMonomial[] = "s=%p, invalid monomial %lld in POLY";
const char kPolyOrder[] = "s=%p, invalid monomial %lld <= %lld in POLY";
const char kSdpolyLength[] = "s=%p, LENGTH=%lld, invalid SDPOLY length";
const char kSdpolyNegative[] = "%p[%lld]=%lld";
const char kSdpolyLarge[] = "s=%p, s[%lld]=%lld, unbelievably large SDPOLY power";
const char kSdpolyComponent[] = "s=%p, invalid component %lld of SDPOLY";
const char kFunctionLength[] = "s=%p, LENGTH=%lld, invalid FUNCTION length";
const char kFunctionName[] = "s=%p, invalid FUNCTION name";
const char kFunctionArgument[] = "s=%p, invalid argument to FUNCTION %s";
const char kFunctionArgumentKind[] = "s=%p, unexpected %s argument to FUNCTION %s";
const char kFunctionAttribute[] = "s=%p, s[ATTR]=%p, invalid attribute of FUNCTION %s";
const char kForLength[] = "s=%p, LENGTH=%lld, invalid FOR length";
const char kExpseqComponent[] = "s=%p, invalid component %lld of EXPSEQ";
const char kExpseqBody[] = "s=%p, unexpected EXPSEQ body of EXPSEQ";
const char kListOperand[] = "s=%p, invalid %s operand";
const char kListBody[] = "s=%p, unexpected %s body of %s";
const char kListAttribute[] = "s=%p, s[ATTR]=%p, invalid %s attribute";
const char kLocalLength[] = "s=%p, LENGTH=%lld, invalid LOCAL length";
const char kLocalNumber[] = "s=%p, s[1]=%lld, invalid LOCAL number";
const char kParamLength[] = "s=%p, LENGTH=%lld, invalid PARAM length";
const char kParamNumber[] = "s=%p, s[1]=%lld, invalid PARAM number";
const char kLexicalLength[] = "s=%p, LENGTH=%lld, invalid LEXICAL length";
const char kLexicalNumber[] = "s=%p, s[1]=%lld, invalid LEXICAL number";
const char kTableLength[] = "s=%p, LENGTH=%lld, invalid TABLE length";
const char kTableIndexFunction[] = "s=%p, invalid TABLE index function";
const char kTableBounds[] = "s=%p, invalid TABLE bounds";
const char kTableHash[] = "s=%p, invalid TABLE hash table";
const char kTableHashKind[] = "s=%p, unexpected %s table of TABLE";
const char kRtableIndexing[] = "s=%p, unexpected %s indFn field of RTABLE";
const char kAssignLength[] = "s=%p, LENGTH=%lld, invalid ASSIGN length";
const char kAssignLhs[] = "s=%p, invalid ASSIGN lhs";
const char kAssignRhs[] = "s=%p, invalid ASSIGN rhs";
const char kAssignLhsKind[] = "s=%p, unexpected %s lhs of ASSIGN";
const char kSaveLength[] = "s=%p, LENGTH=%lld, invalid SAVE length";
const char kSaveArgument[] = "s=%p, invalid SAVE argument";
const char kSaveArgumentKind[] = "s=%p, unexpected %s argument of SAVE";
const char kTryField[] = "s=%p, invalid TRY field";
const char kTryCatch[] = "s=%p, s[%lld]=%p, unexpected %s catch string";
const char kTryCatchElement[] = "s=%p, s[%lld][%lld]=%p, unexpected %s catch string";
const char kBreakQualifier[] = "s=%p, invalid %s qualifier: %s";
const char kBreakQualifier1[] = "s=%p, invalid %s qualifier 1: %s";
const char kBreakQualifier2[] = "s=%p, invalid %s qualifier 2: %s";
const char kBreakState[] = "s=%p, invalid %s qualifier state: %lld > %lld";
const char kUseLength[] = "s=%p, LENGTH=%lld, invalid USE length";
const char kUseMappings[] = "s=%p, invalid USE mapping list";
const char kUseMappingsKind[] = "s=%p, unexpected %s mapping list of USE";
const char kUseMapping[] = "s=%p, s[1][%lld]=%p invalid USE mapping";
const char kUseBody[] = "s=%p, invalid USE statement sequence";
const char kProcLength[] = "s=%p, LENGTH=%lld, invalid PROC length";
const char kProcComponent[] = "s=%p, invalid component %lld of PROC";
const char kProcLexical[] = "s=%p, invalid component %lld,%lld of PROC";
const char kProcParameters[] = "s=%p, s[1]=%p invalid PROC parameter sequence";
const char kProcParameter[] = "s=%p, s[1][%lld]=%p invalid PROC parameter";
const char kProcLocals[] = "s=%p, s[2]=%p invalid PROC local sequence";
const char kProcLocal[] = "s=%p, t[%lld]=%p invalid PROC local";
const char kProcOptions[] = "s=%p, s[3]=%p invalid PROC option sequence";
const char kProcOptionBits[] = "s=%p, s[3]=%p invalid element 1, bit vector of PROC option sequence";
const char kProcOption[] = "s=%p, s[3][%lld]=%p invalid PROC option";
const char kProcRemember[] = "s=%p, s[4]=%p invalid PROC remember table";
const char kProcDescriptions[] = "s=%p, s[6]=%p invalid PROC description sequence";
const char kProcDescription[] = "s=%p, s[6][%lld]=%p invalid PROC description";
const char kProcGlobals[] = "s=%p, s[7]=%p invalid PROC global sequence";
const char kProcGlobal[] = "s=%p, s[7][%lld]=%p invalid PROC global";
const char kProcLexicals[] = "s=%p, s[8]=%p invalid PROC lexical sequence";
const char kProcPermutation[] = "s=%p, s[9]=%p invalid PROC evaluation order permutation";
const char kProcLineInfo[] = "s=%p, s[10]=%p invalid PROC lineinfo sequence";
const char kProcLineEntry[] = "s=%p, s[10][%lld]=%p invalid PROC lineinfo entry";
const char kModdefLength[] = "s=%p, LENGTH=%lld, invalid MODDEF length";
const char kModdefComponent[] = "s=%p, invalid component %lld of MODDEFs";
const char kModdefLexical[] = "s=%p, invalid component %lld,%lld of MODDEF";
const char kModdefParameters[] = "s=%p, s[1]=%p invalid MODDEF parameter sequence";
const char kModdefLocals[] = "s=%p, s[2]=%p invalid MODDEF local sequence";
const char kModdefLocal[] = "s=%p, t[%lld]=%p invalid MODDEF local";
const char kModdefOptions[] = "s=%p, s[3]=%p invalid MODDEF option sequence";
const char kModdefOption[] = "s=%p, s[3][%lld]=%p invalid MODDEF option";
const char kModdefExports[] = "s=%p, s[4]=%p invalid MODDEF export sequence";
const char kModdefExport[] = "s=%p, s[4][%lld]=%p invalid MODDEF export";
const char kModdefDescriptions[] = "s=%p, s[6]=%p invalid MODDEF description sequence";
const char kModdefDescription[] = "s=%p, s[6][%lld]=%p invalid MODDEF description";
const char kModdefGlobals[] = "s=%p, s[7]=%p invalid MODDEF global sequence";
const char kModdefGlobal[] = "s=%p, s[7][%lld]=%p invalid MODDEF global";
const char kModdefLexicals[] = "s=%p, s[8]=%p invalid MODDEF lexical sequence";
const char kModdefLineEntry[] = "s=%p, s[13][%lld]=%p invalid MODDEF lineinfo entry";
const char kModdefName[] = "s=%p, s[9]=%p invalid MODDEF name";
const char kModuleExports[] = "s=%p, invalid MODULE exports";
const char kModuleExportsKind[] = "s=%p, unexpected %s exports of MODULE";
const char kModuleExport[] = "s=%p, s[7][%lld]=%p invalid MODULE export";
const char kModuleModdef[] = "s=%p, invalid MODULE moddef";
const char kModuleModdefKind[] = "s=%p, unexpected %s moddef of MODULE";
const char kModuleLocals[] = "s=%p, invalid MODULE locals";
const char kModuleLocal[] = "s=%p, s[7][%lld]=%p invalid MODULE local";
const char kHashValue[] = "s=%p, invalid HASH value";
const char kDirectoryElement[] = "e[%lld]=%p, invalid HASHTAB element";
const char kDirectoryKey[] = "e[%lld][%lld]=%p, invalid HASH key";
const char kDirectoryValue[] = "e[%lld][%lld]=%p, invalid HASH value";
const char kDirectoryChain[] = "e[%lld]=%p, invalid HASH chain";
const char kHashChain[] = "s=%p, invalid HASH chain";
const char kSubDirectory[] = "e[%lld]=%p, invalid sub-HASHTAB";
const char kBucketKey[] = "s[%lld]=%p, invalid HASH key";
const char kBucketValue[] = "s[i]=%p, invalid HASH value";
const char kCacheValue[] = "s[i]=%p, invalid HASH (CACHE) value";
const char kCacheChain[] = "s[i]=%p, invalid HASH (CACHE) chain";

void WriteToFrontEnd(const char *line) { WriteInterfaceText(line); }
DagProblemSink ProblemSink = WriteToFrontEnd;

void ReportDagProblem(const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  strcat(line, "\n");
  ProblemSink(line);
}

struct RecursionRing {
  DAG entries[kRingSize];
  int oldest, next;
};

typedef long long ll;
inline const void *P(DAG x) { return (const void *)x; }
bool IsLiveWord(DAG x);
// Messages name the type of words that may have failed their own test: a
// header is read only where a node is known to start.
inline const char *TypeOf(DAG x) { return x != nullptr && IsLiveWord(x) ? DagTypeName(DagType(x)) : ""; }
inline ll Raw(DAG s, Word i) { return (ll)(int64_t)s[i]; }
inline bool IsIntegerWord(DAG x) { return x != nullptr && IsInteger(x); }
inline bool IsSeq(DAG x) { return IsType(x, EXPSEQ); }
inline Word SeqElements(DAG x) { return DagLength(x) - 1; }
inline bool IsNameNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
inline bool IsNameOrStringNode(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

bool CheckDagNode(DAG s, int64_t d, RecursionRing *ring);
inline bool Validated(DAG x, int64_t d, RecursionRing *ring) { return CheckDagNode(x, d - 1, ring); }

// The 1-D text of a function's name for the FUNCTION lines.
const char *FunctionNameText(DAG f) {
  DAG name = DagOp(f, 1);
  if (IsNameOrStringNode(name)) return DagText(name);
  return IsNode(name) || IsImmediate(name) ? TypeOf(name) : "";
}

bool IsNumericNode(DAG x) {
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= HFLOAT;
}

bool IsInfinityName(DAG x) { return IsNameNamed(x, "infinity"); }
bool IsNegativeInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && IsInfinityName(DagOp(x, 1)) && DagOp(x, 2) == ImmediateInt(-1);
}

// A LIST [file, line, ...] of a line-information sequence.
// The parser writes the fields as the LIST's own words ([file, line, start,
// end, kind] in a LIST of length 6); that form is read the same way.
// A removed statement leaves its entry blank (the empty sequence or an
// immediate), so that entry n stays at position n + 1.
bool IsLineInfoEntry(DAG e) {
  if (e == EmptyExpseq || IsImmediate(e)) return true;
  if (!IsType(e, LIST)) return false;
  bool flat = DagLength(e) == 5 || DagLength(e) == 6;
  if (!flat && !IsSeq(DagOp(e, 1))) return false;
  DAG body = flat ? e : DagOp(e, 1);
  Word n = flat ? DagLength(e) - 1 : SeqElements(body);
  if (n != 4 && n != 5) return false;
  DAG file = DagOp(body, 1);
  if (!IsType(file, STRING) && file != ImmediateInt(0)) return false;
  for (Word i = 2; i <= n; i++)
    if (!IsIntegerWord(DagOp(body, i))) return false;
  return true;
}

bool CheckString(DAG s) {
  Word n = DagLength(s);
  Word room = n > 3 ? (n - 3) * 8 : 0;
  const char *text = DagText(s);
  Word length = room == 0 ? 0 : strnlen(text, room);
  bool ok = room > 0 && length < room && n == length / 8 + 4;
  bool name = HeaderType(s[0]) == NAME;
  if (!ok) {
    ReportDagProblem(name ? kNameLength : kStringLength, P(s), (ll)n);
    return false;
  }
  if (name) {
    DAG value = (s[0] & kNameThreadLocalBit) ? GetNameValue(s) : DagOp(s, 1);
    if (value != nullptr && !IsLiveDagAddress(value)) {
      ReportDagProblem(kNameValue, P(s), P(value));
      return false;
    }
  }
  if (!IsLiveDagAddress(DagOp(s, 2))) {
    ReportDagProblem(name ? kNameAttribute : kStringAttribute, P(s), P(DagOp(s, 2)));
    return false;
  }
  return true;
}

bool CheckComplex(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  if (n != 2 && n != 3) {
    ReportDagProblem(kComplexLength, P(s), (ll)n);
    return false;
  }
  for (Word i = 1; i < n; i++) {
    DAG part = DagOp(s, i);
    if (!Validated(part, d, ring)) {
      ReportDagProblem(kInvalidComplex, P(s), (ll)i, TypeOf(part));
      return false;
    }
    if (IsNode(part) && IsSimplified(part) && HeaderType(part[0]) > HFLOAT && !IsInfinityName(part) &&
        !IsNegativeInfinity(part) && !IsNameNamed(part, "undefined")) {
      ReportDagProblem(kInvalidComplex, P(s), (ll)i, TypeOf(part));
      return false;
    }
  }
  if (n == 3) {
    DAG a = DagOp(s, 1), b = DagOp(s, 2);
    auto plain = [](DAG x) {
      DagTypeId t = DagType(x);
      return t == INTNEG || t == INTPOS || t == RATIONAL || t == NAME || t == SUM;
    };
    auto settled = [](DAG x) { return IsImmediate(x) || IsSimplified(x); };
    if (DagType(a) != DagType(b) && (!plain(a) || !plain(b)) && settled(a) && settled(b)) {
      ReportDagProblem(kComplexMismatch, P(s), TypeOf(a), TypeOf(b));
      return false;
    }
  }
  return true;
}

bool CheckPoly(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  if (n % 2 != 0 || n < 2) {
    ReportDagProblem(kPolyLength, P(s), (ll)n);
    return false;
  }
  DAG variables = DagOp(s, 1);
  if (!Validated(variables, d, ring) || !IsSeq(variables) || DagLength(variables) > kMaxPolyVariableWords) {
    ReportDagProblem(kPolyComponent, P(s), 1LL);
    return false;
  }
  for (Word i = 3; i < n; i += 2)
    if (!Validated(DagOp(s, i), d, ring)) {
      ReportDagProblem(kPolyComponent, P(s), (ll)i);
      return false;
    }
  Word v = DagLength(variables);
  for (Word i = 2; i < n; i += 2) {
    Word m = s[i];
    bool ok;
    if (v == 2) {
      ok = m <= (Word)kMaxImmediate;
    } else {
      Word bits = 64 / v, mask = bits >= 64 ? ~Word(0) : (Word(1) << bits) - 1, sum = 0, rest = m;
      for (Word f = 0; f + 1 < v; f++) {
        sum += rest & mask;
        rest >>= bits;
      }
      ok = rest == sum;
    }
    if (!ok) {
      ReportDagProblem(kPolyMonomial, P(s), (ll)i);
      return false;
    }
  }
  if (!IsSimplified(s)) return true;
  if (n < 6) {
    ReportDagProblem(kPolyLength, P(s), (ll)n);
    return false;
  }
  Word count = v - 1;
  bool ok = count >= 1 && count <= 31;
  for (Word i = 1; ok && i <= count; i++) {
    DAG x = DagOp(variables, i);
    ok = (IsType(x, NAME) || IsType(x, TABLEREF)) && !IsInfinite(x) && !IsNameNamed(x, "undefined") &&
         !IsUndefinedNumber(x);
    if (ok && i > 1) ok = DagOp(variables, i - 1) != x && IsLessOrEqualInSetOrder(DagOp(variables, i - 1), x);
  }
  if (!ok) {
    ReportDagProblem(kPolyComponent, P(s), 1LL);
    return false;
  }
  for (Word i = 4; i < n; i += 2)
    if (!(s[i] < s[i - 2])) {
      ReportDagProblem(kPolyOrder, P(s), (ll)(i - 2), (ll)i);
      return false;
    }
  return true;
}

bool CheckZppoly(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  if (n < 3 || !IsLiveDagAddress(DagOp(s, 1)) || !IsLiveWord(DagOp(s, 2)) || !IsValidIntegerDag(DagOp(s, 2)))
    return false;
  DAG variables = DagOp(s, 1), modulus = DagOp(s, 2);
  if (IsSeq(variables) && SeqElements(variables) == 2) {
    for (Word i = 3; i < n; i++) {
      DAG c = DagOp(s, i);
      if (!Validated(c, d, ring) || !IsNode(c) || DagLength(c) < 3 || DagOp(c, 1) != DagOp(variables, 2) ||
          DagOp(c, 2) != modulus)
        return false;
    }
    return true;
  }
  Word last = n - 1;
  // A negative immediate modulus is a word-size one that no coefficient fits.
  if (IsImmediate(modulus) && ImmediateValue(modulus) <= kMaxWordSizeModulus) {
    int64_t p = ImmediateValue(modulus);
    if (last < 3 || s[last] == 0) return false;
    for (Word i = 3; i <= last; i++)
      if ((int64_t)s[i] < 0 || (int64_t)s[i] >= p) return false;
    return true;
  }
  if (last < 3 || IsZeroWord(DagOp(s, last))) return false;
  for (Word i = 3; i <= last; i++) {
    DAG c = DagOp(s, i);
    if (!IsLiveWord(c) || !IsValidIntegerDag(c) || DagType(c) != INTPOS || CompareIntegerMagnitudes(c, modulus) >= 0) return false;
  }
  return true;
}

bool CheckSdpoly(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  DAG first = DagOp(s, 1);
  Word m = IsLiveWord(first) && IsSeq(first) ? SeqElements(first) : 1;
  if (n < 4 || (n - 4) % (m + 1) != 0) {
    ReportDagProblem(kSdpolyLength, P(s), (ll)n);
    return false;
  }
  for (Word t = 4; t < n; t += m + 1)
    for (Word e = t + 1; e <= t + m; e++) {
      int64_t power = (int64_t)s[e];
      if (power < 0) {
        ReportDagProblem(kSdpolyNegative, P(s), (ll)e, (ll)power);
        return false;
      }
      if (power > kLargestSdpolyPower) {
        ReportDagProblem(kSdpolyLarge, P(s), (ll)e, (ll)power);
        break;
      }
    }
  for (Word i = 1; i < 4; i++)
    if (!Validated(DagOp(s, i), d, ring)) {
      ReportDagProblem(kSdpolyComponent, P(s), (ll)i);
      return false;
    }
  for (Word t = 4; t < n; t += m + 1)
    if (!Validated(DagOp(s, t), d, ring)) {
      ReportDagProblem(kSdpolyComponent, P(s), (ll)t);
      return false;
    }
  return true;
}

// The component rule shared by PROC and MODDEF: word 8's elements one by one.
bool CheckRoutineComponents(DAG s, int64_t d, RecursionRing *ring, const char *component, const char *lexical) {
  for (Word i = 1; i < DagLength(s); i++) {
    DAG w = DagOp(s, i);
    if (i == 8 && IsLiveWord(w) && IsSeq(w)) {
      for (Word j = 1; j < DagLength(w); j++) {
        DAG e = DagOp(w, j);
        if (!Validated(e, d, ring) || (j >= 3 && j % 2 == 1 && IsNameNamed(e, "_thismoduledefinition"))) {
          ReportDagProblem(lexical, P(s), 8LL, (ll)j);
          return false;
        }
      }
      continue;
    }
    if (!Validated(w, d, ring)) {
      ReportDagProblem(component, P(s), (ll)i);
      return false;
    }
  }
  return true;
}

bool IsLocalDeclaration(DAG x) {
  if (IsType(x, NAME) || IsType(x, DCOLON)) return true;
  return IsType(x, ASSIGN) && (IsType(DagOp(x, 1), NAME) || IsType(DagOp(x, 1), DCOLON));
}

bool CheckLocals(DAG s, const char *sequence, const char *element, bool proc) {
  DAG locals = DagOp(s, 2);
  if (IsType(locals, LIST) && !IsSimplified(s)) locals = DagOp(locals, 1);
  if (!IsSeq(locals)) {
    ReportDagProblem(sequence, P(s), P(DagOp(s, 2)));
    return false;
  }
  for (Word i = 1; i < DagLength(locals); i++) {
    DAG x = DagOp(locals, i);
    if (proc ? !IsLocalDeclaration(x) : !(IsType(x, NAME) || IsType(x, DCOLON) || IsType(x, ASSIGN))) {
      ReportDagProblem(element, P(s), (ll)i, P(x));
      return false;
    }
  }
  return true;
}

bool IsOptionRightSide(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = DagType(x);
  return t == INTPOS || t == INTNEG || t == NAME || t == PROC || t == LIST || t == STRING;
}

bool CheckProc(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  if (n != 11 && n != 12) {
    ReportDagProblem(kProcLength, P(s), (ll)n);
    return false;
  }
  if (!CheckRoutineComponents(s, d, ring, kProcComponent, kProcLexical)) return false;
  DAG parameters = DagOp(s, 1);
  if (!IsSeq(parameters)) {
    ReportDagProblem(kProcParameters, P(s), P(parameters));
    return false;
  }
  if (IsSimplified(s))
    for (Word i = 1; i < DagLength(parameters); i++) {
      DAG x = DagOp(parameters, i);
      if (!IsType(x, NAME) && !IsType(x, ASSIGN) && !IsType(x, DCOLON)) {
        ReportDagProblem(kProcParameter, P(s), (ll)i, P(x));
        return false;
      }
    }
  if (!CheckLocals(s, kProcLocals, kProcLocal, true)) return false;
  DAG options = DagOp(s, 3);
  if (!IsSeq(options)) {
    ReportDagProblem(kProcOptions, P(s), P(options));
    return false;
  }
  if (IsSimplified(s) && (DagLength(options) < 2 || !IsImmediate(DagOp(options, 1)))) {
    ReportDagProblem(kProcOptionBits, P(s), P(options));
    return false;
  }
  for (Word i = 2; i < DagLength(options); i++) {
    DAG x = DagOp(options, i);
    bool ok = IsNameOrStringNode(x) ||
              (IsType(x, EQUATION) && IsNameOrStringNode(DagOp(x, 1)) && IsOptionRightSide(DagOp(x, 2))) ||
              (IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME));
    if (!ok) {
      ReportDagProblem(kProcOption, P(s), (ll)i, P(x));
      return false;
    }
  }
  DAG remember = GetRememberTable(s);
  if (remember != EmptyExpseq && !IsType(remember, HASHTAB)) {
    ReportDagProblem(kProcRemember, P(s), P(remember));
    return false;
  }
  DAG descriptions = DagOp(s, 6);
  if (!IsSeq(descriptions)) {
    ReportDagProblem(kProcDescriptions, P(s), P(descriptions));
    return false;
  }
  for (Word i = 1; i < DagLength(descriptions); i++)
    if (!IsNameOrStringNode(DagOp(descriptions, i))) {
      ReportDagProblem(kProcDescription, P(s), (ll)i, P(DagOp(descriptions, i)));
      return false;
    }
  DAG globals = DagOp(s, 7);
  if (!IsSeq(globals)) {
    ReportDagProblem(kProcGlobals, P(s), P(globals));
    return false;
  }
  for (Word i = 1; i < DagLength(globals); i++) {
    DAG g = DagOp(globals, i);
    if (!IsNode(g) || !(IsType(g, NAME) || IsType(g, ASSIGN) || (DagLength(g) > 1 && IsType(DagOp(g, 1), NAME)))) {
      ReportDagProblem(kProcGlobal, P(s), (ll)i, P(g));
      return false;
    }
  }
  if (!IsSeq(DagOp(s, 8))) {
    ReportDagProblem(kProcLexicals, P(s), P(DagOp(s, 8)));
    return false;
  }
  DAG permutation = DagOp(s, 9);
  if (!(IsType(permutation, BINARY) && DagLength(permutation) >= 2) &&
      !(IsSeq(permutation) && DagLength(permutation) >= 2)) {
    ReportDagProblem(kProcPermutation, P(s), P(permutation));
    return false;
  }
  DAG lines = DagOp(s, 10);
  if (!IsSeq(lines)) {
    ReportDagProblem(kProcLineInfo, P(s), P(lines));
    return false;
  }
  for (Word i = 1; i < DagLength(lines); i++)
    if (!IsLineInfoEntry(DagOp(lines, i))) {
      ReportDagProblem(kProcLineEntry, P(s), (ll)i, P(DagOp(lines, i)));
      return false;
    }
  return true;
}

bool CheckModdef(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  if (n != 10 && n != 13) {
    ReportDagProblem(kModdefLength, P(s), (ll)n);
    return false;
  }
  if (!CheckRoutineComponents(s, d, ring, kModdefComponent, kModdefLexical)) return false;
  if (!IsSeq(DagOp(s, 1))) {
    ReportDagProblem(kModdefParameters, P(s), P(DagOp(s, 1)));
    return false;
  }
  if (!CheckLocals(s, kModdefLocals, kModdefLocal, false)) return false;
  DAG options = DagOp(s, 3);
  if (!IsSeq(options)) {
    ReportDagProblem(kModdefOptions, P(s), P(options));
    return false;
  }
  for (Word i = 1; i < DagLength(options); i++) {
    DAG x = DagOp(options, i);
    if (!(IsType(x, NAME) || (IsType(x, EQUATION) && IsType(DagOp(x, 1), NAME)) ||
          (IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME)))) {
      ReportDagProblem(kModdefOption, P(s), (ll)i, P(x));
      return false;
    }
  }
  DAG exports = DagOp(s, 4);
  if (!IsSeq(exports)) {
    ReportDagProblem(kModdefExports, P(s), P(exports));
    return false;
  }
  for (Word i = 1; i < DagLength(exports); i++) {
    DAG x = DagOp(exports, i);
    if (!IsType(x, NAME) && !IsType(x, DCOLON) && !IsType(x, ASSIGN)) {
      ReportDagProblem(kModdefExport, P(s), (ll)i, P(x));
      return false;
    }
  }
  // Word 6 holds the description, or the line information when it begins
  // with a LIST.
  DAG descriptions = DagOp(s, 6);
  if (!IsSeq(descriptions)) {
    ReportDagProblem(kModdefDescriptions, P(s), P(descriptions));
    return false;
  }
  for (Word i = 1; i < DagLength(descriptions); i++) {
    DAG x = DagOp(descriptions, i);
    if (!IsNameOrStringNode(x) && !IsType(x, LIST)) {
      ReportDagProblem(kModdefDescription, P(s), (ll)i, P(x));
      return false;
    }
  }
  if (DagLength(descriptions) > 1 && IsType(DagOp(descriptions, 1), LIST))
    for (Word i = 1; i < DagLength(descriptions); i++)
      if (!IsLineInfoEntry(DagOp(descriptions, i))) {
        ReportDagProblem(kModdefLineEntry, P(s), (ll)i, P(DagOp(descriptions, i)));
        return false;
      }
  DAG globals = DagOp(s, 7);
  if (!IsSeq(globals)) {
    ReportDagProblem(kModdefGlobals, P(s), P(globals));
    return false;
  }
  for (Word i = 1; i < DagLength(globals); i++)
    if (!IsType(DagOp(globals, i), NAME)) {
      ReportDagProblem(kModdefGlobal, P(s), (ll)i, P(DagOp(globals, i)));
      return false;
    }
  if (!IsSeq(DagOp(s, 8))) {
    ReportDagProblem(kModdefLexicals, P(s), P(DagOp(s, 8)));
    return false;
  }
  DAG name = DagOp(s, 9);
  if (name != EmptyExpseq && !IsType(name, NAME) && !IsType(name, LOCAL)) {
    ReportDagProblem(kModdefName, P(s), P(name));
    return false;
  }
  return true;
}

bool CheckModule(DAG s, int64_t d, RecursionRing *ring) {
  if (DagLength(s) < 4) {
    ReportDagProblem(kModuleModdef, P(s));
    return false;
  }
  bool open = (s[0] & (HeaderBit(41) | HeaderBit(42))) != 0;
  DAG exports = DagOp(s, 1);
  if (!open && !Validated(exports, d, ring)) {
    ReportDagProblem(kModuleExports, P(s));
    return false;
  }
  if (!IsLiveWord(exports) || !IsSeq(exports)) {
    ReportDagProblem(kModuleExportsKind, P(s), TypeOf(exports));
    return false;
  }
  if (!open)
    for (Word i = 1; i < DagLength(exports); i++)
      if (!IsType(DagOp(exports, i), NAME) && !IsType(DagOp(exports, i), DCOLON)) {
        ReportDagProblem(kModuleExport, P(s), (ll)i, P(DagOp(exports, i)));
        return false;
      }
  DAG definition = DagOp(s, 2);
  if (!Validated(definition, d, ring)) {
    ReportDagProblem(kModuleModdef, P(s));
    return false;
  }
  if (!IsType(definition, MODDEF)) {
    ReportDagProblem(kModuleModdefKind, P(s), TypeOf(definition));
    return false;
  }
  DAG locals = DagOp(s, 3);
  if (!Validated(locals, d, ring)) {
    ReportDagProblem(kModuleLocals, P(s));
    return false;
  }
  if (!IsSeq(locals)) {
    ReportDagProblem(kModuleExportsKind, P(s), TypeOf(locals));
    return false;
  }
  for (Word i = 1; i < DagLength(locals); i++)
    if (!IsType(DagOp(locals, i), NAME) && !IsType(DagOp(locals, i), DCOLON)) {
      ReportDagProblem(kModuleLocal, P(s), (ll)i, P(DagOp(locals, i)));
      return false;
    }
  return true;
}

// Pairs from word first up to a zero key; bad values reported per kind.
bool CheckBucketValues(DAG bucket, Word first, int64_t d, RecursionRing *ring) {
  for (Word i = first; i + 1 < DagLength(bucket) && bucket[i] != 0; i += 2)
    if (!Validated(DagOp(bucket, i + 1), d, ring)) {
      ReportDagProblem(kHashValue, P(bucket));
      return false;
    }
  return true;
}

bool CheckHash(DAG s, int64_t d, RecursionRing *ring) {
  Word first = 1;
  if (TableKindOf(s) == kDynHashTable) {
    if (DagLength(s) < 3 || !IsImmediate(DagOp(s, 1)) || !IsImmediate(DagOp(s, 2)) ||
        ImmediateValue(DagOp(s, 2)) < 0 || (Word)ImmediateValue(DagOp(s, 2)) >= DagLength(s))
      return false;
    first = 3;
  }
  return CheckBucketValues(s, first, d, ring);
}

bool CheckHashtab(DAG s, int64_t d, RecursionRing *ring) {
  Word n = DagLength(s);
  bool rawKeys = (s[0] & kRawKeysBit) != 0;
  switch (TableKindOf(s)) {
    case kDynHashTable: {
      if (n != 4 || !IsImmediate(DagOp(s, 1)) || s[1] > kDeepestDirectoryWord || !IsImmediate(DagOp(s, 2)))
        return false;
      DAG directory = DagOp(s, 3);
      Word depth = ImmediateValue(DagOp(s, 1));
      if (!IsLiveWord(directory) || !IsSeq(directory) || DagLength(directory) != (Word(1) << depth) + 1) return false;
      for (Word i = 1; i < DagLength(directory); i++) {
        DAG e = DagOp(directory, i);
        if (!IsLiveWord(e)) {
          ReportDagProblem(kDirectoryElement, (ll)i, P(e));
          return false;
        }
        if (IsType(e, HASH)) {
          if (!rawKeys) {
            for (Word j = 3; j + 1 < DagLength(e) && e[j] != 0; j += 2) {
              bool keyOk = Validated(DagOp(e, j), d, ring);
              if (!keyOk || !Validated(DagOp(e, j + 1), d, ring)) {
                ReportDagProblem(keyOk ? kDirectoryValue : kDirectoryKey, (ll)i, (ll)j,
                                 P(DagOp(e, keyOk ? j + 1 : j)));
                ReportDagProblem(kDirectoryChain, (ll)i, P(e));
                return false;
              }
            }
          } else if (!Validated(e, d, ring)) {
            ReportDagProblem(kHashChain, P(e));
            return false;
          }
        } else if (IsType(e, HASHTAB)) {
          if (!Validated(e, d, ring)) ReportDagProblem(kSubDirectory, (ll)i, P(e));
        } else {
          ReportDagProblem(kDirectoryElement, (ll)i, P(e));
          return false;
        }
      }
      return true;
    }
    case kClassicTable:
      for (Word i = 1; i < n; i++) {
        DAG bucket = DagOp(s, i);
        if (bucket == nullptr) continue;
        if (!IsLiveWord(bucket) || !IsType(bucket, HASH)) {
          ReportDagProblem(kHashChain, P(bucket));
          return false;
        }
        if (rawKeys) {
          if (!Validated(bucket, d, ring)) {
            ReportDagProblem(kHashChain, P(bucket));
            return false;
          }
          continue;
        }
        for (Word j = 1; j + 1 < DagLength(bucket) && bucket[j] != 0; j += 2) {
          bool keyOk = Validated(DagOp(bucket, j), d, ring);
          if (!keyOk) ReportDagProblem(kBucketKey, (ll)i, P(DagOp(bucket, j)));
          if (keyOk && !Validated(DagOp(bucket, j + 1), d, ring)) {
            ReportDagProblem(kBucketValue, P(DagOp(bucket, j + 1)));
            keyOk = false;
          }
          if (!keyOk) {
            ReportDagProblem(kHashChain, P(bucket));
            return false;
          }
        }
      }
      return true;
    case kCacheTable:
      for (Word row = 1; row + kCacheRowWords - 1 < n; row += kCacheRowWords) {
        for (Word j = row; j + 1 < row + kCacheRowWords - 1 && s[j] != 0; j += 2)
          if (!Validated(DagOp(s, j + 1), d, ring)) {
            ReportDagProblem(kCacheValue, P(DagOp(s, j + 1)));
            return false;
          }
        DAG permanent = DagOp(s, row + kCacheRowWords - 1);
        if (permanent != nullptr && !Validated(permanent, d, ring)) {
          ReportDagProblem(kCacheChain, P(permanent));
          return false;
        }
      }
      return true;
    default:
      return true;
  }
}

bool ComponentsValidated(DAG s, int64_t d, RecursionRing *ring, Word from) {
  for (Word i = from; i < DagLength(s); i++)
    if (!Validated(DagOp(s, i), d, ring)) {
      ReportDagProblem(kTypedComponent, P(s), (ll)i, TypeOf(s));
      return false;
    }
  return true;
}

bool LengthIs(DAG s, Word a, Word b, const char *message) {
  Word n = DagLength(s);
  if (n == a || n == b) return true;
  if (message == kTypedLength)
    ReportDagProblem(message, P(s), (ll)n, TypeOf(s));
  else
    ReportDagProblem(message, P(s), (ll)n);
  return false;
}

bool IsAssignTarget(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case NAME: case TABLEREF: case FUNCTION: case LOCAL: case PARAM: case LEXICAL: case CATENATE: case EXPSEQ:
    case MEMBER: case DCOLON:
      return true;
    case LIST:
      return IsSeq(DagOp(x, 1)) && DagLength(DagOp(x, 1)) > 1 && IsType(DagOp(DagOp(x, 1), 1), NAME);
    default:
      return false;
  }
}

bool CheckByType(DAG s, int64_t d, RecursionRing *ring) {
  DagTypeId t = HeaderType(s[0]);
  Word n = DagLength(s);
  switch (t) {
    case INTNEG: case INTPOS:
      if (IsValidIntegerDag(s)) return true;
      ReportDagProblem(kInvalidInteger, P(s), TypeOf(s));
      return false;
    case RATIONAL:
      if (!LengthIs(s, 3, 3, kRationalLength)) return false;
      for (Word i = 1; i <= 2; i++)
        if (!Validated(DagOp(s, i), d, ring) || !IsIntegerWord(DagOp(s, i))) {
          ReportDagProblem(kInvalidRational, P(s), (ll)i, TypeOf(DagOp(s, i)));
          return false;
        }
      return true;
    case FLOAT: {
      if (!LengthIs(s, 4, 5, kFloatLength)) return false;
      for (Word i = 1; i <= 2; i++) {
        DAG x = DagOp(s, i);
        bool ok = Validated(x, d, ring) &&
                  (IsIntegerWord(x) || (i == 2 && (IsInfinityName(x) || IsNameNamed(x, "undefined"))));
        if (!ok) {
          ReportDagProblem(kInvalidFloat, P(s), (ll)i, x == nullptr ? "" : TypeOf(x));
          return false;
        }
      }
      DAG cached = DagOp(s, 3);
      if (cached != EmptyExpseq && !(IsLiveWord(cached) && IsType(cached, HFLOAT))) {
        ReportDagProblem(kInvalidFloat, P(s), 3LL, cached == nullptr ? "" : TypeOf(cached));
        return false;
      }
      if (n == 5 && !IsLiveDagAddress(DagOp(s, 4))) {
        ReportDagProblem(kFloatAttribute, P(s), P(DagOp(s, 4)));
        return false;
      }
      return true;
    }
    case HFLOAT:
      return LengthIs(s, 2, 2, kHfloatLength);
    case COMPLEX:
      return CheckComplex(s, d, ring);
    case STRING: case NAME:
      return CheckString(s);
    case MEMBER:
      if (!LengthIs(s, 3, 3, kMemberLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kMemberModule, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kMemberMember, P(s));
        return false;
      }
      if (!IsType(DagOp(s, 2), NAME)) {
        ReportDagProblem(kMemberNotName, P(s), TypeOf(DagOp(s, 2)));
        return false;
      }
      return true;
    case TABLEREF:
      if (!LengthIs(s, 3, 4, kTablerefLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kTablerefName, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kTablerefIndex, P(s));
        return false;
      }
      if (IsSimplified(s) && !IsSeq(DagOp(s, 2))) {
        ReportDagProblem(kTablerefIndexKind, P(s), TypeOf(DagOp(s, 2)));
        return false;
      }
      if (n == 4 && !IsLiveDagAddress(DagOp(s, 3))) {
        ReportDagProblem(kTablerefAttribute, P(s), P(DagOp(s, 3)));
        return false;
      }
      return true;
    case EQUATION:
      if (n == 4) {
        if (IsLiveDagAddress(DagOp(s, 3))) return true;
        ReportDagProblem(kEquationAttribute, P(s), P(DagOp(s, 3)));
        return false;
      }
      [[fallthrough]];
    case DCOLON: case CATENATE: case POWER: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case XOR:
    case IMPLIES: case RANGE:
      return LengthIs(s, 3, 3, kTypedLength) && ComponentsValidated(s, d, ring, 1);
    case PROD: case SUM:
      if (n % 2 == 0) {
        ReportDagProblem(kTypedLength, P(s), (ll)n, TypeOf(s));
        return false;
      }
      if (!ComponentsValidated(s, d, ring, 1)) return false;
      for (Word i = 2; i < n; i += 2)
        if (IsNode(DagOp(s, i)) && !IsNumericNode(DagOp(s, i))) {
          ReportDagProblem(kUnexpectedComponent, P(s), TypeOf(DagOp(s, i)), (ll)i, TypeOf(s));
          return false;
        }
      return true;
    case SERIES:
      if (n % 2 != 0) {
        ReportDagProblem(kSeriesLength, P(s), (ll)n);
        return false;
      }
      for (Word i = 1; i < n; i = i == 1 ? 2 : i + 2)
        if (!Validated(DagOp(s, i), d, ring)) {
          ReportDagProblem(kSeriesComponent, P(s), (ll)i);
          return false;
        }
      return true;
    case POLY:
      return CheckPoly(s, d, ring);
    case ZPPOLY:
      return CheckZppoly(s, d, ring);
    case SDPOLY:
      return CheckSdpoly(s, d, ring);
    case FUNCTION:
      if (!LengthIs(s, 3, 4, kFunctionLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kFunctionName, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kFunctionArgument, P(s), FunctionNameText(s));
        return false;
      }
      if (!IsSeq(DagOp(s, 2))) {
        ReportDagProblem(kFunctionArgumentKind, P(s), TypeOf(DagOp(s, 2)), FunctionNameText(s));
        return false;
      }
      if (n == 4 && !IsLiveDagAddress(DagOp(s, 3))) {
        ReportDagProblem(kFunctionAttribute, P(s), P(DagOp(s, 3)), FunctionNameText(s));
        return false;
      }
      return true;
    case UNEVAL: case NOT: case READ: case ERROR: case RETURN:
      return LengthIs(s, 2, 2, kTypedLength) && ComponentsValidated(s, d, ring, 1);
    case IF: case STATSEQ:
      return ComponentsValidated(s, d, ring, 1);
    case FOR:
      return LengthIs(s, 6, 8, kForLength) && ComponentsValidated(s, d, ring, 1);
    case EXPSEQ:
      for (Word i = 1; i < n; i++) {
        DAG x = DagOp(s, i);
        if (x == nullptr) continue;
        if (!Validated(x, d, ring)) {
          ReportDagProblem(kExpseqComponent, P(s), (ll)i);
          return false;
        }
        if (IsSimplified(s) && IsSeq(x) && DagLength(x) > 1) {
          ReportDagProblem(kExpseqBody, P(s));
          return false;
        }
      }
      return true;
    case LIST: case SET:
      if (!LengthIs(s, 2, 3, kTypedLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kListOperand, P(s), TypeOf(s));
        return false;
      }
      if (IsSimplified(s) && !IsSeq(DagOp(s, 1))) {
        ReportDagProblem(kListBody, P(s), TypeOf(DagOp(s, 1)), TypeOf(s));
        return false;
      }
      if (n == 3 && !IsLiveDagAddress(DagOp(s, 2))) {
        ReportDagProblem(kListAttribute, P(s), P(DagOp(s, 2)), TypeOf(s));
        return false;
      }
      return true;
    case LOCAL:
      if (!LengthIs(s, 2, 2, kLocalLength)) return false;
      if (Raw(s, 1) >= 1) return true;
      ReportDagProblem(kLocalNumber, P(s), Raw(s, 1));
      return false;
    case PARAM:
      if (!LengthIs(s, 2, 2, kParamLength)) return false;
      if (Raw(s, 1) >= -12) return true;
      ReportDagProblem(kParamNumber, P(s), Raw(s, 1));
      return false;
    case LEXICAL:
      if (!LengthIs(s, 2, 2, kLexicalLength)) return false;
      if (s[1] != 0 && s[1] != (Word(1) << 63)) return true;
      ReportDagProblem(kLexicalNumber, P(s), Raw(s, 1));
      return false;
    case PROC:
      return CheckProc(s, d, ring);
    case TABLE:
      if (!LengthIs(s, 4, 4, kTableLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kTableIndexFunction, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kTableBounds, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 3), d, ring)) {
        ReportDagProblem(kTableHash, P(s));
        return false;
      }
      if (IsSimplified(s) && !IsType(DagOp(s, 3), HASHTAB)) {
        ReportDagProblem(kTableHashKind, P(s), TypeOf(DagOp(s, 3)));
        return false;
      }
      return true;
    case RTABLE:
      if (n > 3 && IsLiveWord(DagOp(s, 3)) && IsSeq(DagOp(s, 3))) return true;
      ReportDagProblem(kRtableIndexing, P(s), n > 3 && DagOp(s, 3) != nullptr ? TypeOf(DagOp(s, 3)) : "");
      return false;
    case MODDEF:
      return CheckModdef(s, d, ring);
    case MODULE:
      return CheckModule(s, d, ring);
    case ASSIGN:
      if (!LengthIs(s, 3, 3, kAssignLength)) return false;
      if (!Validated(DagOp(s, 1), d, ring)) {
        ReportDagProblem(kAssignLhs, P(s));
        return false;
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kAssignRhs, P(s));
        return false;
      }
      if (IsSimplified(s) && !IsAssignTarget(DagOp(s, 1))) {
        ReportDagProblem(kAssignLhsKind, P(s), TypeOf(DagOp(s, 1)));
        return false;
      }
      return true;
    case SAVE: {
      if (!LengthIs(s, 2, 2, kSaveLength)) return false;
      DAG x = DagOp(s, 1);
      if (!Validated(x, d, ring)) {
        ReportDagProblem(kSaveArgument, P(s));
        return false;
      }
      if (IsSimplified(s) && !(IsSeq(x) || IsType(x, NAME) || IsType(x, STRING) || IsType(x, ASSIGN))) {
        ReportDagProblem(kSaveArgumentKind, P(s), TypeOf(x));
        return false;
      }
      return true;
    }
    case STOP:
      return LengthIs(s, 1, 1, kTypedLength);
    case TRY:
      for (Word i = 1; i < n; i++)
        if (!Validated(DagOp(s, i), d, ring)) {
          ReportDagProblem(kTryField, P(s));
          return false;
        }
      for (Word i = 2; i + 2 <= n; i += 2) {
        DAG c = DagOp(s, i);
        if (IsType(c, STRING)) continue;
        if (!IsSeq(c)) {
          ReportDagProblem(kTryCatch, P(s), (ll)i, P(c), c == nullptr ? "" : TypeOf(c));
          return false;
        }
        for (Word j = 1; j < DagLength(c); j++)
          if (!IsType(DagOp(c, j), STRING)) {
            ReportDagProblem(kTryCatchElement, P(s), (ll)i, (ll)j, P(DagOp(c, j)),
                             DagOp(c, j) == nullptr ? "" : TypeOf(DagOp(c, j)));
            return false;
          }
      }
      return true;
    case BREAK: case NEXT:
      if (n < 1 || n > 3) {
        ReportDagProblem(kTypedLength, P(s), (ll)n, TypeOf(s));
        return false;
      }
      if (n == 2 && IsNode(DagOp(s, 1)) &&
          !(IsLiveWord(DagOp(s, 1)) &&
            (IsType(DagOp(s, 1), NAME) || IsType(DagOp(s, 1), LOCAL) || IsType(DagOp(s, 1), LEXICAL)))) {
        ReportDagProblem(kBreakQualifier, P(s), TypeOf(s), TypeOf(DagOp(s, 1)));
        return false;
      }
      if (n == 3) {
        if (!IsImmediate(DagOp(s, 1))) {
          ReportDagProblem(kBreakQualifier1, P(s), TypeOf(s), DagOp(s, 1) == nullptr ? "" : TypeOf(DagOp(s, 1)));
          return false;
        }
        if (!IsImmediate(DagOp(s, 2)))
          ReportDagProblem(kBreakQualifier2, P(s), TypeOf(s), DagOp(s, 2) == nullptr ? "" : TypeOf(DagOp(s, 2)));
        else if (ImmediateValue(DagOp(s, 2)) < ImmediateValue(DagOp(s, 1)))
          ReportDagProblem(kBreakState, P(s), TypeOf(s), (ll)ImmediateValue(DagOp(s, 1)),
                           (ll)ImmediateValue(DagOp(s, 2)));
      }
      return true;
    case USE: {
      if (!LengthIs(s, 3, 3, kUseLength)) return false;
      DAG mappings = DagOp(s, 1);
      if (!Validated(mappings, d, ring)) {
        ReportDagProblem(kUseMappings, P(s));
        return false;
      }
      if (IsType(mappings, LIST)) mappings = DagOp(mappings, 1);
      if (!IsSeq(mappings)) {
        ReportDagProblem(kUseMappingsKind, P(s), mappings == nullptr ? "" : TypeOf(mappings));
        return false;
      }
      for (Word i = 1; i < DagLength(mappings); i++) {
        DAG m = DagOp(mappings, i);
        if (!IsType(m, EQUATION) && !IsType(m, NAME) && !IsType(m, MEMBER)) {
          ReportDagProblem(kUseMapping, P(s), (ll)i, P(m));
          return false;
        }
      }
      if (!Validated(DagOp(s, 2), d, ring)) {
        ReportDagProblem(kUseBody, P(s));
        return false;
      }
      return true;
    }
    case HASH:
      return CheckHash(s, d, ring);
    case HASHTAB:
      return CheckHashtab(s, d, ring);
    default:  // BINARY, GARBAGE, FOREIGN, CONTROL, DEBUG
      return true;
  }
}

bool CheckAddressAndNode(DAG s, int64_t d, RecursionRing *ring) {
  // Decided from the address alone: a header is read only from a word the
  // stack holds or the heap confirms as a live node's start.
  bool onStack = ((Word)s & 7) == 0 && IsInActiveStackArea(s);
  if (!onStack && (!IsValidDagAddress(s) || !IsLiveNodeStart(s))) {
    ReportDagProblem(kAddressOutOfRange, P(s));
    return false;
  }
  // Only a node marked as a frame's may live on the stack.
  bool flagged = (s[0] & kStackNodeBit) != 0;
  if (flagged != onStack) {
    ReportDagProblem(flagged ? kStackOutsideArea : kAddressOutOfRange, P(s));
    return false;
  }
  if (d == 0) return true;
  Word id = HeaderType(s[0]);
  if (id < 1 || id > DEBUG) {
    ReportDagProblem(kInvalidId, P(s), (ll)id);
    return false;
  }
  if (DagLength(s) == 0) {
    ReportDagProblem(kInvalidLength, P(s), TypeOf(s), 0LL);
    return false;
  }
  return CheckByType(s, d, ring);
}

bool CheckDagNode(DAG s, int64_t d, RecursionRing *ring) {
  if (IsImmediate(s)) return true;
  if (d >= kRingModeDepth) return CheckAddressAndNode(s, d, ring);
  for (int i = ring->oldest; i != ring->next; i = (i + 1) % kRingSize)
    if (ring->entries[i] == s) {
      ReportDagProblem(kRecursiveDag, P(s));
      return false;
    }
  ring->entries[ring->next] = s;
  ring->next = (ring->next + 1) % kRingSize;
  if (ring->next == ring->oldest) ring->oldest = (ring->oldest + 1) % kRingSize;
  if (!CheckAddressAndNode(s, d, ring)) return false;
  ring->next = (ring->next + kRingSize - 1) % kRingSize;
  return true;
}

bool IsLiveWord(DAG x) { return IsImmediate(x) || (x != nullptr && IsLiveDagAddress(x)); }

}  // namespace

DagProblemSink SetDagProblemSink(DagProblemSink sink) {
  DagProblemSink old = ProblemSink;
  ProblemSink = sink != nullptr ? sink : WriteToFrontEnd;
  return old;
}

bool IsInActiveStackArea(const void *address) {
  _ThreadLocalData *state = CurrentThreadState();
  Word here = (Word)__builtin_frame_address(0), a = (Word)address;
  return state != nullptr && state->stackBase != nullptr && here <= a && a < (Word)state->stackBase;
}

bool IsValidDagAddress(const void *address) {
  return address != nullptr && ((Word)address & 3) == 0 && IsHeapAddress(address);
}

bool IsLiveNodeStart(DAG s) {
  return IsNode(s) && ((Word)s & 7) == 0 && IsHeapAddress(s) && IsAllocatedBlockStart(s);
}

bool IsLiveDagAddress(DAG s) {
  // A null attribute word is the absence of attributes.
  if (s == nullptr) return true;
  if (IsImmediate(s)) return true;
  if (((Word)s & 7) == 0 && IsInActiveStackArea(s)) return (s[0] & kStackNodeBit) != 0;
  return IsValidDagAddress(s) && IsLiveNodeStart(s) && (s[0] & kStackNodeBit) == 0;
}

bool CheckDagStructure(DAG s, int64_t depth) {
  RecursionRing ring{};
  return CheckDagNode(s, depth, &ring);
}
