// Function calls inside evalhf: the special forms evalhf runs itself
// (constructors, eval, conditionals, piecewise, RETURN, printing, sums and
// products over a range, max and min, map and zip, the arithmetic operators
// called as functions), the name tables of the hardware functions of one and
// two arguments, and the hand-over of every other call to the procedures.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "hfloat/evalhf.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_functions.h"
#include "hfloat/special_functions.h"
#include "rtable/rtable.h"

namespace {

const char kMsgReturnOutOfContext[] = "RETURN out of context";
const char kMsgWrongArguments[] = "wrong arguments for function `%1`";
const char kMsgUserinfoTooFew[] = "invalid input: too few arguments to userinfo";
const char kMsgUserinfoLevel[] = "invalid input: integer expected for first argument to userinfo";
const char kMsgUserinfoName[] = "invalid input: name expected for second argument to userinfo";
const char kMsgCannotEvaluateArray[] = "cannot evaluate %1 in evalhf";

// The heads evalhf knows by the identity of their global names.
struct HeadNames {
  DAG array, hfarray, Array, eval, ifName, ifelse, RETURN, evalhf, evalf, evalb, add, mul, ERROR, print, lprint,
      userinfo, time, max, min, map, map2, plus, times, power, caret, abs, ln, Float, SFloat, iquo, irem, modp, mods;
};
HeadNames TheHeadNames;
KOVRA_STATIC_ROOT(TheHeadNames);

const HeadNames &Heads() {
  static const char *const kTexts[] = {
      "array", "hfarray", "Array", "eval", "if", "ifelse", "RETURN", "evalhf", "evalf", "evalb", "add",
      "mul", "ERROR", "print", "lprint", "userinfo", "time", "max", "min", "map", "map2", "+", "*",
      "**", "^", "abs", "ln", "Float", "SFloat", "iquo", "irem", "modp", "mods",
  };
  return StaticNames(TheHeadNames, kTexts);
}

inline bool TextIs(DAG name, const char *text) { return strcmp(DagText(name), text) == 0; }

// A part that counts as zero for the "real" tests: +0.0, -0.0 or the pattern.
inline bool IsZeroOrAbsent(double x) { return x == 0.0 || IsNilZeroPattern(x); }
inline double PresentOrZero(double x) { return IsNilZeroPattern(x) ? 0.0 : x; }

inline void SetReal(EvalhfResult *result, double x) {
  result->re = x;
  result->im = kIEEENilZero;
  result->flag = kEvalhfNumber;
}

inline int64_t ArgumentCount(DAG arguments) { return IsNode(arguments) ? (int64_t)DagLength(arguments) - 1 : 0; }

// The value of the statement-like calls: the real zero (written into the
// result, not kept in a record that threads would write together).
inline void SetStatementValue(EvalhfResult *result) { SetReal(result, 0.0); }

// The first `count` elements of a sequence with the hardware values of the
// running procedure's locals and parameters in place: those exist only in
// its frame, so the ordinary evaluator must not meet their references.
DAG WithHardwareValues(DAG sequence, Word count, _ThreadLocalData *state) {
  DAG copy = sequence;
  for (Word i = 1; i <= count && i < DagLength(sequence); i++) {
    DAG rebuilt = SubstituteHardwareValues(DagOp(sequence, i), nullptr, state);
    if (rebuilt == DagOp(sequence, i)) continue;
    if (copy == sequence) copy = ShallowCopyDag(sequence);
    DagOp(copy, i) = rebuilt;
  }
  return copy;
}

// Arguments handed to the ordinary evaluator: strings and unassigned names
// stay, a print, lprint or ERROR call is rebuilt with its own arguments
// rewritten (one level, not evaluated here), every other argument becomes the
// expression of its hardware value.
DAG RewriteForOrdinaryEvaluator(DAG argument, bool nested, _ThreadLocalData *state) {
  if (IsType(argument, STRING)) return argument;
  if (IsType(argument, NAME) && EvalName(argument, false, nullptr, state) == argument) return argument;
  if (!nested && IsType(argument, FUNCTION)) {
    const HeadNames &h = Heads();
    DAG head = DagOp(argument, 1);
    if (head == h.print || head == h.lprint || head == h.ERROR) {
      DAG arguments = ShallowCopyDag(DagOp(argument, 2));
      for (Word i = 1; i < DagLength(arguments); i++)
        DagOp(arguments, i) = RewriteForOrdinaryEvaluator(DagOp(arguments, i), true, state);
      return newFUNCTION(head, arguments);
    }
  }
  EvalhfResult value;
  EvaluateHardwareNode(argument, &value, state);
  return HardwareResultToDag(&value);
}

// ERROR, print, lprint and userinfo: the rewritten call run by the ordinary
// evaluator (which prints, raises or shows the message).
void StatementLikeCall(DAG call, DAG head, EvalhfResult *result, _ThreadLocalData *state) {
  DAG arguments = DagOp(call, 2);
  Word first = 1;
  if (head == Heads().userinfo) {
    // The level, the names and the message go to the ordinary evaluator as
    // they are; inside a procedure its locals and parameters become values.
    if (EvalhfCurrentFrame(state) != nullptr) arguments = WithHardwareValues(arguments, 3, state);
    if (ArgumentCount(arguments) < 3) {
      arguments = Simplify(eval(arguments, nullptr, state), 1, state);
      ClearEvalhfLeafMemo(state);
      if (!IsType(arguments, EXPSEQ) || ArgumentCount(arguments) < 3) KernelException(kMsgUserinfoTooFew);
    }
    DAG level = eval(DagOp(arguments, 1), nullptr, state);
    ClearEvalhfLeafMemo(state);
    if (!IsImmediate(level) || ImmediateValue(level) < 0) KernelException(kMsgUserinfoLevel);
    DAG names = DagOp(arguments, 2);
    if (!IsType(names, NAME) && !IsType(names, TABLEREF) && !IsType(names, SET)) KernelException(kMsgUserinfoName);
    if (!IsUserInfoEnabled(level, names)) {
      SetStatementValue(result);
      return;
    }
    first = 4;
  }
  DAG rewritten = ShallowCopyDag(arguments);
  for (Word i = first; i < DagLength(rewritten); i++)
    DagOp(rewritten, i) = RewriteForOrdinaryEvaluator(DagOp(rewritten, i), false, state);
  eval(newFUNCTION(head, rewritten), nullptr, state);
  ClearEvalhfLeafMemo(state);
  SetStatementValue(result);
}

// RETURN(...) inside an expression: the value waits in the pending return
// record and the body runner catches the jump.
[[noreturn]] void ReturnFromExpression(DAG value, EvalhfResult *result, _ThreadLocalData *state) {
  if (EvalhfCurrentFrame(state) == nullptr) KernelException(kMsgReturnOutOfContext);
  if (value == nullptr) {
    result->re = kIEEEQuietNaN;
    result->im = kIEEENilZero;
    result->flag = kEvalhfNumber;
  } else {
    EvaluateHardwareNode(value, result, state);
  }
  *EvalhfPendingReturn(state) = *result;
  throw EvalhfReturnJump{};
}

// The running scan of max and min over the arguments: a NaN other than the
// pattern ends it and is the result.
void ExtremeOfArguments(DAG arguments, bool isMax, EvalhfResult *result, _ThreadLocalData *state) {
  double best = 0.0;
  for (Word i = 1; i < DagLength(arguments); i++) {
    double x = EvaluateHardwareReal(DagOp(arguments, i), state);
    if (std::isnan(x) && !IsNilZeroPattern(x)) {
      best = x;
      break;
    }
    if (i == 1 || (isMax ? x > best : x < best)) best = x;
  }
  SetReal(result, best);
}

// `+` called as a function: part by part, the pattern an absent part.
void AddArguments(DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  EvaluateHardwareScalar(DagOp(arguments, 1), result, state);
  for (Word i = 2; i < DagLength(arguments); i++) {
    EvalhfResult t;
    EvaluateHardwareScalar(DagOp(arguments, i), &t, state);
    if (!IsNilZeroPattern(t.re)) result->re = PresentOrZero(result->re) + t.re;
    if (!IsNilZeroPattern(t.im)) result->im = PresentOrZero(result->im) + t.im;
  }
}

// `*` called as a function: real factors multiply their real parts only.
void MultiplyArguments(DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  EvaluateHardwareScalar(DagOp(arguments, 1), result, state);
  for (Word i = 2; i < DagLength(arguments); i++) {
    EvalhfResult t;
    EvaluateHardwareScalar(DagOp(arguments, i), &t, state);
    if (IsZeroOrAbsent(result->im) && IsZeroOrAbsent(t.im))
      result->re = PresentOrZero(result->re) * PresentOrZero(t.re);
    else
      SetEvalhfComplex(result, hfb_MUL(EvalhfComplex(*result), EvalhfComplex(t)));
  }
}

// `**` (and `^` with a wrong count).
void PowerOfArguments(DAG head, DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  if (ArgumentCount(arguments) != 2) KernelException(kMsgWrongArguments, head);
  EvalhfResult y;
  EvaluateHardwareScalar(DagOp(arguments, 1), result, state);
  EvaluateHardwareScalar(DagOp(arguments, 2), &y, state);
  if (IsZeroOrAbsent(result->im) && IsZeroOrAbsent(y.im))
    SetReal(result, hfpow(PresentOrZero(result->re), PresentOrZero(y.re)));
  else
    SetEvalhfComplex(result, hfb_POW(EvalhfComplex(*result), EvalhfComplex(y)));
}

// piecewise(c1, v1, c2, v2, ..., otherwise).
void Piecewise(DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  int64_t n = ArgumentCount(arguments);
  for (int64_t i = 1; i + 1 <= n; i += 2) {
    if (EvaluateHardwareBoolean(DagOp(arguments, i), state)) {
      EvaluateHardwareScalar(DagOp(arguments, i + 1), result, state);
      return;
    }
  }
  SetReal(result, n % 2 == 1 ? EvaluateHardwareReal(DagOp(arguments, n), state) : 0.0);
}

// log[b](x): base 2 and 10 by their own functions, any other base by the
// quotient of logarithms (x first, the base second).
void LogarithmToBase(DAG base, DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  EvaluateHardwareScalar(x, result, state);
  ComplexFloat64 z = EvalhfComplex(*result);
  if (base == ImmediateInt(2)) return SetEvalhfComplex(result, hfu_log2(z));
  if (base == ImmediateInt(10)) return SetEvalhfComplex(result, hfu_log10(z));
  EvalhfResult b;
  EvaluateHardwareScalar(base, &b, state);
  SetEvalhfComplex(result, hfb_log(z, EvalhfComplex(b)));
}

// signum(k, x, c) and csgn(k, x, c): c is the value at 0 of the function
// itself (k = 0); a derivative ignores it.
void SignWithValueAtZero(DAG head, DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  bool signum = TextIs(head, "signum");
  EvalhfResult k, x, c;
  EvaluateHardwareScalar(DagOp(arguments, 1), &k, state);
  EvaluateHardwareScalar(DagOp(arguments, 2), &x, state);
  EvaluateHardwareScalar(DagOp(arguments, 3), &c, state);
  ComplexFloat64 z = EvalhfComplex(x);
  if (IsZeroOrAbsent(k.re) && IsZeroOrAbsent(k.im)) {
    if (IsZeroOrAbsent(z.re) && IsZeroOrAbsent(z.im)) return SetEvalhfComplex(result, EvalhfComplex(c));
    return SetEvalhfComplex(result, signum ? hfu_signum(z) : hfu_csgn(z));
  }
  SetEvalhfComplex(result, signum ? hfb_signum(EvalhfComplex(k), z) : hfb_csgn(EvalhfComplex(k), z));
}

}  // namespace

// ---------------------------------------------------------------------------
// The name tables
// ---------------------------------------------------------------------------

// The hardware functions of one argument, by the global names of their
// texts (ln goes to hfu_log, "-" to hfu_NEG), rows of one first character
// together. LambertW, AiryAi and AiryBi are known by their text, so that a
// local or an escaped name spelled that way is served too.
struct UnaryEntry {
  const char *text;
  UnaryHardwareFunction function;
  bool byText = false;
};
constexpr UnaryEntry kUnaryHardwareFunctions[] = {
    {"-", hfu_NEG},
    {"AiryAi", hfu_AiryAi, true},
    {"AiryBi", hfu_AiryBi, true},
    {"Dirac", hfu_Dirac},
    {"GAMMA", hfu_GAMMA},
    {"Heaviside", hfu_Heaviside},
    {"Im", hfu_Im},
    {"Integer", hfu_Integer},
    {"LambertW", hfu_LambertW, true},
    {"Re", hfu_Re},
    {"abs", hfu_abs},
    {"arccos", hfu_arccos},
    {"arccosh", hfu_arccosh},
    {"arccot", hfu_arccot},
    {"arccoth", hfu_arccoth},
    {"arccsc", hfu_arccsc},
    {"arccsch", hfu_arccsch},
    {"arcsec", hfu_arcsec},
    {"arcsech", hfu_arcsech},
    {"arcsin", hfu_arcsin},
    {"arcsinh", hfu_arcsinh},
    {"arctan", hfu_arctan},
    {"arctanh", hfu_arctanh},
    {"argument", hfu_argument},
    {"ceil", hfu_ceil},
    {"conjugate", hfu_conjugate},
    {"cos", hfu_cos},
    {"cosh", hfu_cosh},
    {"cot", hfu_cot},
    {"coth", hfu_coth},
    {"csc", hfu_csc},
    {"csch", hfu_csch},
    {"csgn", hfu_csgn},
    {"erf", hfu_erf},
    {"erfc", hfu_erfc},
    {"exp", hfu_exp},
    {"factorial", hfu_factorial},
    {"floor", hfu_floor},
    {"frac", hfu_frac},
    {"ilog10", hfu_ilog10},
    {"ilog2", hfu_ilog2},
    {"length", hfu_length},
    {"ln", hfu_log},
    {"lnGAMMA", hfu_lnGAMMA},
    {"log", hfu_log},
    {"log10", hfu_log10},
    {"log2", hfu_log2},
    {"not", hfu_not},
    {"round", hfu_round},
    {"sec", hfu_sec},
    {"sech", hfu_sech},
    {"signum", hfu_signum},
    {"sin", hfu_sin},
    {"sinh", hfu_sinh},
    {"sqrt", hfu_sqrt},
    {"tan", hfu_tan},
    {"tanh", hfu_tanh},
    {"trunc", hfu_trunc},
};
constexpr int kUnaryHardwareCount = int(sizeof kUnaryHardwareFunctions / sizeof kUnaryHardwareFunctions[0]);

// The global names of the table's texts, slot for slot.
struct UnaryHardwareNames {
  DAG names[kUnaryHardwareCount];
};
UnaryHardwareNames TheUnaryHardwareNames;
KOVRA_STATIC_ROOT(TheUnaryHardwareNames);

const UnaryHardwareNames &UnaryNames() {
  static const auto kTexts = [] {
    struct Texts {
      const char *texts[kUnaryHardwareCount];
    } t{};
    for (int i = 0; i < kUnaryHardwareCount; i++) t.texts[i] = kUnaryHardwareFunctions[i].text;
    return t;
  }();
  return StaticNames(TheUnaryHardwareNames, kTexts.texts);
}

// The rows of one first character stand together (the table is in the
// order of the texts' characters), so that the lookup below finds them as one run.
constexpr bool RowsGroupedByFirstCharacter() {
  for (int i = 1; i < kUnaryHardwareCount; i++)
    if ((unsigned char)kUnaryHardwareFunctions[i].text[0] < (unsigned char)kUnaryHardwareFunctions[i - 1].text[0])
      return false;
  return true;
}
static_assert(RowsGroupedByFirstCharacter(), "keep the table in the order of its texts");

// The table's rows by the first character of their texts, so that a lookup
// compares a few addresses only.
struct UnaryRowsByFirstCharacter {
  uint8_t first[128], end[128];
};
constexpr UnaryRowsByFirstCharacter kUnaryRows = [] {
  UnaryRowsByFirstCharacter rows{};
  for (int i = kUnaryHardwareCount - 1; i >= 0; i--) {
    auto c = (unsigned char)kUnaryHardwareFunctions[i].text[0];
    if (rows.end[c] == 0) rows.end[c] = uint8_t(i + 1);
    rows.first[c] = uint8_t(i);
  }
  return rows;
}();

UnaryHardwareFunction LookupUnaryHardwareFunction(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  auto c = (unsigned char)DagText(name)[0];
  if (c >= 128 || kUnaryRows.end[c] == 0) return nullptr;
  const DAG *names = UnaryNames().names;
  for (int i = kUnaryRows.first[c]; i < kUnaryRows.end[c]; i++)
    if (names[i] == name ||
        (kUnaryHardwareFunctions[i].byText && strcmp(DagText(name), kUnaryHardwareFunctions[i].text) == 0))
      return kUnaryHardwareFunctions[i].function;
  return nullptr;
}

// The hardware functions of two arguments: a switch on the first character,
// then the texts (or, for Float, SFloat, iquo, irem, modp, mods, max and min,
// the pre-installed names by identity).
BinaryHardwareFunction LookupBinaryHardwareFunction(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  const char *text = DagText(name);
  const HeadNames &h = Heads();
  switch (text[0]) {
    case '+':
      if (text[1] == 0) return hfb_ADD;
      break;
    case '-':
      if (text[1] == 0) return hfb_SUB;
      break;
    case '<':
      if (text[1] == 0) return hfb_LT;
      if (strcmp(text, "<=") == 0) return hfb_LE;
      if (strcmp(text, "<>") == 0) return hfb_NE;
      break;
    case '=':
      if (text[1] == 0) return hfb_EQ;
      break;
    case '>':
      if (text[1] == 0) return hfb_GT;
      if (strcmp(text, ">=") == 0) return hfb_GE;
      break;
    case 'F':
    case 'S':
      if (name == h.Float || name == h.SFloat) return hfb_Float;
      break;
    case 'D':
      if (strcmp(text, "Dirac") == 0) return hfb_Dirac;
      break;
    case 'a':
      if (strcmp(text, "arctan") == 0) return hfb_arctan;
      if (strcmp(text, "abs") == 0) return hfb_abs;
      if (strcmp(text, "and") == 0) return HardwareAnd;
      break;
    case 'o':
      if (strcmp(text, "or") == 0) return HardwareOr;
      break;
    case 'x':
      if (strcmp(text, "xor") == 0) return HardwareXor;
      break;
    case 'i':
      if (strcmp(text, "implies") == 0) return HardwareImplies;
      if (name == h.iquo) return hfb_iquo;
      if (name == h.irem) return hfb_irem;
      break;
    case 'b':
      if (strcmp(text, "binomial") == 0) return hfb_binomial;
      break;
    case 'c':
      if (strcmp(text, "csgn") == 0) return hfb_csgn;
      if (strcmp(text, "ceil") == 0) return hfb_ceil;
      break;
    case 'f':
      if (strcmp(text, "floor") == 0) return hfb_floor;
      if (strcmp(text, "frac") == 0) return hfb_frac;
      break;
    case 'l':
      if (strcmp(text, "log") == 0) return hfb_log;
      break;
    case 'm':
      if (name == h.modp) return hfb_modp;
      if (name == h.mods) return hfb_mods;
      if (name == h.max) return hfb_max;
      if (name == h.min) return hfb_min;
      break;
    case 'r':
      if (strcmp(text, "round") == 0) return hfb_round;
      break;
    case 's':
      if (strcmp(text, "signum") == 0) return hfb_signum;
      if (strcmp(text, "surd") == 0) return hfb_surd;
      break;
    case 't':
      if (strcmp(text, "trunc") == 0) return hfb_trunc;
      break;
    case '*':
      if (text[1] == 0) return hfb_MUL;
      break;
    case '&':
      if (strcmp(text, "&*") == 0) return hfb_MUL;
      if (strcmp(text, "&^") == 0) return hfb_POW;
      break;
    case '/':
      if (text[1] == 0) return hfb_DIV;
      break;
    case '^':
      if (text[1] == 0) return hfb_POW;
      break;
    case 'A':
      if (strcmp(text, "AiryAi") == 0) return hfb_AiryAi;
      if (strcmp(text, "AiryBi") == 0) return hfb_AiryBi;
      break;
    case 'B':
      if (strncmp(text, "Bessel", 6) == 0 && text[6] != 0 && text[7] == 0) {
        switch (text[6]) {
          case 'I': return hfb_BesselI;
          case 'J': return hfb_BesselJ;
          case 'K': return hfb_BesselK;
          case 'Y': return hfb_BesselY;
          default: break;
        }
      }
      break;
    case 'H':
      if (strcmp(text, "HankelH1") == 0) return hfb_HankelH1;
      if (strcmp(text, "HankelH2") == 0) return hfb_HankelH2;
      break;
    case 'L':
      if (strcmp(text, "LambertW") == 0) return hfb_LambertW;
      break;
    default:
      break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// max and min of one argument
// ---------------------------------------------------------------------------

void ExtremeOfEvalhfValue(DAG argument, EvalhfResult *result, bool isMax, _ThreadLocalData *state) {
  EvaluateHardwareNode(argument, result, state);
  if (result->flag != kEvalhfArray) return;
  DAG rtable = RequireEvalhfResultArray(result);
  Word datatype = RtableDatatypeCodeOf(rtable);
  int64_t count = RtableStorageSize(rtable);
  if (datatype != RTABLE_FLOAT64 && datatype != RTABLE_COMPLEX)
    KernelException(kMsgCannotEvaluateArray, GetRtableSubtypeName(rtable, 0));
  result->im = kIEEENilZero;
  result->flag = kEvalhfNumber;
  if (count <= 0) {
    result->re = kIEEEQuietNaN;
    return;
  }
  const double *data = RtableDoubles(rtable);
  int stride = datatype == RTABLE_FLOAT64 ? 1 : 2;
  if (stride == 2)
    for (int64_t k = 0; k < count; k++)
      if (!IsZeroOrAbsent(data[2 * k + 1])) {
        result->re = kIEEEQuietNaN;
        result->im = kIEEEQuietNaN;
        return;
      }
  int64_t chosen = count - 1;
  double best = data[stride * chosen];
  if (std::isnan(best) && !IsNilZeroPattern(best)) {
    result->re = best;
    if (stride == 2) result->im = data[stride * chosen + 1];
    return;
  }
  best = PresentOrZero(best);
  for (int64_t k = count - 2; k >= 0; k--) {
    double x = PresentOrZero(data[stride * k]);
    if (std::isnan(x)) {
      result->re = kIEEEQuietNaN;
      return;
    }
    if (isMax ? x > best : !(x > best)) {
      best = x;
      chosen = k;
    }
  }
  result->re = best;
  if (stride == 2) result->im = data[stride * chosen + 1];
}

// ---------------------------------------------------------------------------
// The dispatch
// ---------------------------------------------------------------------------

void EvaluateHardwareFunctionCall(DAG call, EvalhfResult *result, _ThreadLocalData *state) {
  DAG head = DagOp(call, 1);
  DAG arguments = DagOp(call, 2);
  if (IsType(head, TABLEREF)) {
    DAG base = DagOp(head, 1);
    if (base == Heads().map) {
      DAG index = DagOp(head, 2);
      EvalhfMap(ArgumentCount(index) == 1 ? DagOp(index, 1) : index, arguments, result, state);
      return;
    }
    if (IsType(base, NAME) && TextIs(base, "log") && ArgumentCount(DagOp(head, 2)) == 1 &&
        ArgumentCount(arguments) == 1)
      return LogarithmToBase(DagOp(DagOp(head, 2), 1), DagOp(arguments, 1), result, state);
    CallEvalhfProcedure(call, result, state);
    return;
  }
  if (!IsType(head, NAME)) {
    CallEvalhfProcedure(call, result, state);
    return;
  }
  const HeadNames &h = Heads();
  int64_t n = ArgumentCount(arguments);

  // The forms known whatever the number of arguments.
  if (head == h.array) return CreateEvalhfArray(arguments, result, 0.0, state);
  if (head == h.hfarray) return CreateEvalhfArray(arguments, result, kIEEEQuietNaN, state);
  if (head == h.Array) return CreateEvalhfRtable(call, result);
  if (head == h.eval) return EvalhfEvalCall(call, result, state);
  if (head == h.ifName || head == h.ifelse) {
    if (n != 3) RaiseArgumentCountError(head, 3, 3, n);
    DAG chosen = EvaluateHardwareBoolean(DagOp(arguments, 1), state) ? DagOp(arguments, 2) : DagOp(arguments, 3);
    EvaluateHardwareNode(chosen, result, state);
    return;
  }

  // By the number of arguments.
  if (n == 0) {
    if (head == h.RETURN) ReturnFromExpression(nullptr, result, state);
  } else if (n == 1) {
    DAG x = DagOp(arguments, 1);
    if (UnaryHardwareFunction f = LookupUnaryHardwareFunction(head)) {
      EvaluateHardwareScalar(x, result, state);
      SetEvalhfComplex(result, f(EvalhfComplex(*result)));
      return;
    }
    if (head == h.RETURN) ReturnFromExpression(x, result, state);
    if (head == h.evalhf || head == h.evalf) return EvaluateHardwareNode(x, result, state);
    if (head == h.evalb) return SetReal(result, EvaluateHardwareBoolean(x, state) ? 1.0 : 0.0);
  } else if (n == 2) {
    if (BinaryHardwareFunction f = LookupBinaryHardwareFunction(head)) {
      EvalhfResult y;
      EvaluateHardwareScalar(DagOp(arguments, 1), result, state);
      EvaluateHardwareScalar(DagOp(arguments, 2), &y, state);
      SetEvalhfComplex(result, f(EvalhfComplex(*result), EvalhfComplex(y)));
      return;
    }
    if (head == h.evalf) return EvaluateHardwareNode(DagOp(arguments, 1), result, state);
    if (head == h.add || TextIs(head, "sum") || TextIs(head, "Sum")) return SumOverRange(call, result, state);
    if (head == h.mul || TextIs(head, "product") || TextIs(head, "Product"))
      return ProductOverRange(call, result, state);
  } else if (n == 3) {
    if (TextIs(head, "signum") || TextIs(head, "csgn")) return SignWithValueAtZero(head, arguments, result, state);
    if (TextIs(head, "zip")) return EvalhfZip(arguments, result, state);
  }

  // Statement-like calls and the rest.
  if (head == h.ERROR || head == h.print || head == h.lprint || head == h.userinfo)
    return StatementLikeCall(call, head, result, state);
  if (head == h.time) return SetReal(result, GetProcessCpuTime());
  if (TextIs(head, "piecewise")) return Piecewise(arguments, result, state);
  if (n >= 1) {
    if (head == h.max || head == h.min) {
      if (n == 1) return ExtremeOfEvalhfValue(DagOp(arguments, 1), result, head == h.max, state);
      return ExtremeOfArguments(arguments, head == h.max, result, state);
    }
    if (head == h.map) return EvalhfMap(ImmediateInt(1), arguments, result, state);
    if (head == h.map2) return EvalhfMap(ImmediateInt(2), arguments, result, state);
    if (head == h.plus) return AddArguments(arguments, result, state);
    if (head == h.times) return MultiplyArguments(arguments, result, state);
    if (head == h.power || head == h.caret) return PowerOfArguments(head, arguments, result, state);
    if (TextIs(head, "evalhf_polynom")) {
      if (n != 4) KernelException(kMsgWrongArguments, head);
      return EvaluateHardwarePolynom(arguments, result, state);
    }
  }

  // An alias (f := sin): the call again under the name it stands for.
  DAG value = NameValue(head);
  if (IsType(value, NAME) && value != head) {
    GuardEvalDepth(state);
    EvaluateHardwareFunctionCall(newFUNCTION(value, arguments), result, state);
    return;
  }
  CallEvalhfProcedure(call, result, state);
}
