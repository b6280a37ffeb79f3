// Print preprocessing: values rewritten into the forms a front end displays
// (prtprepro for a graphical one, lprtprepro1 for one line of text). Hardware
// floats become software or HFloat(...) forms, complex numbers with a zero
// imaginary part their real part, tables, modules, objects and records their
// display forms, and calls go through their print/<name> library routines.
// Everything the walk changes on the way (printlevel, the marks on tables
// being shown, the record display depth) is put back also when an error passes.
#include <pthread.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

constexpr Word kTableShownBit = HeaderBit(41);
constexpr Word kOverloadListBit = HeaderBit(41);
constexpr Word kPackedRecordBit = HeaderBit(41);
constexpr Word kSqueezedRecordBit = HeaderBit(42);
constexpr char kMsgInPrtprepro[] = "in prtprepro1";
// prtprepro's flag bits.
constexpr int kFlagEvaluateNames = 1;
constexpr int kFlagPlotRename = 2;
constexpr int kFlagTypesettingWrap = 4;
// The front end whose typesetting library reads the wrapped form.
constexpr int64_t kStandardWorksheetInterface = 3;
constexpr char kKcompleteVariable[] = "KOVRA_PRPREPRO_KCOMPLETE";
constexpr Word kMemoBuckets = 256;
// A procedure's option sequence.
constexpr Word kProcOptionsWord = 3;
constexpr char kMsgInLprtprepro[] = "in lprtprepro1";

struct PreprocessState {
  bool changed = false;
  bool hasRtable = false;
  bool hasPolynomial = false;
  bool hasPlot = false;
  bool inPlot = false;
  bool plotRename = false;
  bool linePrint = false;  // the line-print rules
  int64_t pprintCounter = 0;
  DAG memo = nullptr;
  // The forms of the second pass taken inside a first one (mparsed calls),
  // apart from the first pass's own.
  DAG secondPassMemo = nullptr;
};

thread_local int64_t RecordDisplayDepth = 0;

// printlevel above 4 is 3 while a value is prepared.
class PrintlevelCap {
 public:
  PrintlevelCap() {
    activation_ = CurrentEvalActivation(CurrentThreadState());
    if (activation_ != nullptr && activation_->printlevel > 4) {
      saved_ = activation_->printlevel;
      activation_->printlevel = 3;
      capped_ = true;
    }
  }
  ~PrintlevelCap() {
    if (capped_) activation_->printlevel = saved_;
  }
  PrintlevelCap(const PrintlevelCap &) = delete;
  PrintlevelCap &operator=(const PrintlevelCap &) = delete;

 private:
  ActivationRecord *activation_ = nullptr;
  int32_t saved_ = 0;
  bool capped_ = false;
};

template <class F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <class F>
OnExit<F> MakeOnExit(F f) {
  return OnExit<F>{f};
}

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Call(const char *name, DAG args) { return newFUNCTION(naminstall(name), args); }
DAG NameValue(DAG name) { return IsType(name, NAME) ? GetNameValue(name) : nullptr; }

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// Neither an infinity nor a quiet NaN; a NaN of all ones but the sign counts
// as an ordinary value (it becomes the software undefined float).
bool IsOrdinaryHFloat(double d, bool *undefined) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  *undefined = false;
  if (std::isinf(d)) return false;
  if (std::isnan(d)) {
    if ((bits & 0x7fffffffffffffffull) == 0x7fffffffffffffffull) {
      *undefined = true;
      return true;
    }
    if (bits & 0x0008000000000000ull) return false;
    *undefined = true;
    return true;
  }
  return true;
}

DAG PreprocessHFloat(DAG x, PreprocessState *s, bool secondPass) {
  bool undefined = false;
  if (secondPass || !IsOrdinaryHFloat(HFloatValue(x), &undefined)) return x;
  if (s->linePrint) {
    DAG soft = undefined ? SoftFloatUndefined : HardwareToSoftwareFloat(HFloatValue(x));
    DAG call = Call("HFloat", Seq1(soft));
    // Kept as it is: simplified, the call would fold back into the float.
    call[0] |= kSimplifiedBit;
    return call;
  }
  s->changed = true;
  return undefined ? SoftFloatUndefined : HFloatToFifteenDigits(x);
}

bool IsZeroPart(DAG x) {
  if (x == ImmediateInt(0)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 1) == ImmediateInt(0);
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0;
  if (IsType(x, COMPLEX)) {
    for (Word i = 1; i < DagLength(x); i++)
      if (!IsZeroPart(DagOp(x, i))) return false;
    return true;
  }
  return false;
}

DAG ComplexImaginaryUnit() { return new2(DagTypeBits(COMPLEX), ImmediateInt(1)); }

DAG PreprocessComplex(DAG x, PreprocessState *s, bool secondPass) {
  bool both = DagLength(x) == 3;
  DAG re = both ? DagOp(x, 1) : nullptr;
  DAG im = DagOp(x, both ? 2 : 1);
  DAG newRe = re, newIm = im;
  if (IsType(im, HFLOAT)) newIm = PreprocessHFloat(im, s, secondPass);
  if (both && IsType(re, HFLOAT)) newRe = PreprocessHFloat(re, s, secondPass);
  if (s->linePrint) {
    if (newRe == re && newIm == im) return x;
    if (!both) {
      if (!IsType(newIm, FUNCTION)) return new2(DagTypeBits(COMPLEX), newIm);
      return new5(DagTypeBits(PROD), newIm, ImmediateInt(1), ComplexImaginaryUnit(), ImmediateInt(1));
    }
    if (!IsType(newRe, FUNCTION) && !IsType(newIm, FUNCTION)) return new3(DagTypeBits(COMPLEX), newRe, newIm);
    DAG term = new5(DagTypeBits(PROD), newIm, ImmediateInt(1), ComplexImaginaryUnit(), ImmediateInt(1));
    return new5(DagTypeBits(SUM), newRe, ImmediateInt(1), term, ImmediateInt(1));
  }
  if (!secondPass && both && !KernelOptions.displayZeroComplexPart && IsZeroPart(newIm)) {
    s->changed = true;
    return newRe;
  }
  if (newRe == re && newIm == im) return x;
  return both ? new3(DagTypeBits(COMPLEX), newRe, newIm) : new2(DagTypeBits(COMPLEX), newIm);
}

// ---------------------------------------------------------------------------
// Display labels and library routines
// ---------------------------------------------------------------------------

// A display call gets the label "pprint<n>" as its third operand.
DAG Labelled(DAG call, PreprocessState *s) {
  if (!IsType(call, FUNCTION)) return call;
  char text[32];
  snprintf(text, sizeof text, "pprint%" PRId64, s->pprintCounter++);
  DAG args = DagOp(call, 2);
  Word n = DagLength(args) - 1;
  DAG grown = newl2(n >= 3 ? n + 1 : 4, DagTypeBits(EXPSEQ));  // a third operand is replaced
  for (Word i = 1; i < DagLength(grown); i++)
    DagOp(grown, i) = i <= n ? DagOp(args, i) : EmptyExpseq;
  DagOp(grown, 3) = strinstall(text);
  return newFUNCTION(DagOp(call, 1), grown);
}

// The label after the call's own operands: for a call form whose every
// operand carries part of the value (the Cache form), none is given up to it.
DAG LabelledAtEnd(DAG call, PreprocessState *s) {
  if (!IsType(call, FUNCTION)) return call;
  char text[32];
  snprintf(text, sizeof text, "pprint%" PRId64, s->pprintCounter++);
  DAG args = DagOp(call, 2);
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
  DAG grown = newl2(n + 2, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(grown, i) = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
  DagOp(grown, n + 1) = strinstall(text);
  return newFUNCTION(DagOp(call, 1), grown);
}

// The library display routine print/<name>, when one exists.
bool HasPrintRoutine(const char *name) {
  LibraryRoutine routine;
  void *data;
  if (FindLibraryRoutine("print/", name, &routine, &data)) return true;
  std::string text = std::string("print/") + name;
  DAG value = NameValue(naminstall(text.c_str()));
  return value != nullptr && IsType(value, PROC);
}

// Null when there is none or it answered NULL.
DAG CallPrintRoutine(const char *name, DAG args) {
  if (!HasPrintRoutine(name)) return nullptr;
  DAG answer = CallLibraryProc(name, nullptr, "print/", args, "prtprepro");
  return answer == EmptyExpseq ? nullptr : answer;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

DAG Preprocess(DAG e, bool evaluateNames, PreprocessState *s, bool secondPass);

// Expression nodes whose every operand is a DAG: only these are rebuilt.
bool HasExpressionOperands(DagTypeId t) {
  switch (t) {
    case SUM: case PROD: case POWER: case FUNCTION: case EXPSEQ: case LIST: case EQUATION: case INEQUAT:
    case LESSEQ: case LESSTHAN: case AND: case OR: case NOT: case XOR: case IMPLIES: case RANGE: case TABLEREF:
    case MEMBER: case DCOLON: case CATENATE: case UNEVAL:
      return true;
    default:
      return false;
  }
}

DAG RebuildOperands(DAG e, bool evaluateNames, PreprocessState *s, bool secondPass) {
  DAG copy = nullptr;
  Word n = DagLength(e);
  bool passNames = evaluateNames && IsType(e, EXPSEQ);
  for (Word i = 1; i < n; i++) {
    DAG x = DagOp(e, i);
    if (x == nullptr) continue;
    DAG y = Preprocess(x, passNames, s, secondPass);
    if (y == x) continue;
    if (copy == nullptr) {
      copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
    }
    DagOp(copy, i) = y;
  }
  return copy != nullptr ? copy : e;
}

DAG TableForDisplay(DAG t, PreprocessState *s, bool secondPass);
bool IsOldArray(DAG t);
DAG ArrayForDisplay(DAG a, DAG name, PreprocessState *s, bool secondPass);

DAG ModuleForDisplay(DAG e, PreprocessState *s) {
  // The members are found as the printer finds ModuleDeconstruct: exported
  // or local, or an option of that name.
  if (s->linePrint) {
    DAG member = GetRecordMemberValue(e, naminstall("ModuleDeconstruct"));
    if (member == nullptr) return e;
    DAG value = eval(newFUNCTION(member, Seq1(e)), nullptr, CurrentThreadState());
    return value == e ? e : Preprocess(value, false, s, false);
  }
  DAG member = GetRecordMemberValue(e, naminstall("ModulePrint"));
  if (member != nullptr) {
    s->changed = true;
    DAG value = eval(newFUNCTION(member, Seq1(e)), nullptr, CurrentThreadState());
    return value == e ? e : Preprocess(value, false, s, false);
  }
  DAG def = DagOp(e, 2);
  if (!IsType(def, MODDEF)) return e;
  DAG options = DagOp(def, 3);
  DAG first = IsType(options, EXPSEQ) ? (DagLength(options) > 1 ? DagOp(options, 1) : nullptr) : options;
  DAG head = IsType(first, FUNCTION) ? DagOp(first, 1) : first;
  if (IsNamed(head, "object")) {
    DAG defName = DagLength(def) > 9 ? DagOp(def, 9) : nullptr;
    if (IsType(defName, NAME) && NameValue(defName) == e) return e;
    s->changed = true;
    // An opaque id, never the address: a front end may send the text back.
    std::string text = "Object<<";
    if (IsType(defName, NAME)) text += std::string(DagText(defName)) + ",";
    char id[24];
    snprintf(id, sizeof id, "%" PRIu64, ObjectDisplayId(e));
    text += id;
    text += ">>";
    return naminstall(text.c_str());
  }
  if (IsNamed(head, "record") && DagLength(def) <= 10 && IsType(DagOp(def, 2), EXPSEQ) &&
      DagLength(DagOp(def, 2)) == 1) {
    s->changed = true;
    RecordDisplayDepth++;
    auto lower = MakeOnExit([] { RecordDisplayDepth--; });
    const char *form = (e[0] & kPackedRecordBit) ? "packed" : (e[0] & kSqueezedRecordBit) ? "squeezed" : nullptr;
    DAG head2 = naminstall("Record");
    if (form != nullptr) head2 = new3(DagTypeBits(TABLEREF), head2, Seq1(naminstall(form)));
    int64_t limit = KernelOptions.maxRecordDepth;
    if (limit > 0 && RecordDisplayDepth - 1 >= limit)
      return newFUNCTION(head2, Seq1(naminstall("...")));
    // The declared fields: a packed or squeezed record keeps values, not names.
    DAG fields = DagOp(def, 4);
    Word n = IsType(fields, EXPSEQ) ? DagLength(fields) : 1;
    DAG args = newl2(n, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < n; i++) {
      DAG field = DagOp(fields, i);
      DAG name = IsType(field, DCOLON) ? DagOp(field, 1) : field;
      DAG value = RecordFieldValue(e, i);
      DagOp(args, i) = value == nullptr ? name
                                        : new3(DagTypeBits(EQUATION), name, Preprocess(value, false, s, false));
    }
    return newFUNCTION(head2, args);
  }
  return e;
}

// The rtable's display form: in the second pass a call of its subtype with
// the handle under which `_rtable` keeps it, otherwise what print/rtable
// answers for it. Rtables inside a plot are the renderer's. The line printer
// writes an rtable as the constructor call that rebuilds it, which says more
// than a layout's RTABLE(handle, ...) form would on one line: it keeps the
// rtable when that is the answer.
DAG RtableForDisplay(DAG e, PreprocessState *s, bool secondPass) {
  if (s->inPlot) return e;
  s->hasRtable = true;
  s->changed = true;
  _ThreadLocalData *state = CurrentThreadState();
  if (secondPass && !s->linePrint) {
    DAG handle = RegisterAddressHandle(e);
    DAG name = naminstall("_rtable");
    DAG table = NameValue(name);
    if (!IsType(table, TABLE)) {
      table = new4(DagTypeBits(TABLE), EmptyExpseq, naminstall("false"), newhashtab(256));
      if (name[0] & kNameThreadLocalBit)
        SetThreadLocalValue(name, table);
      else
        DagOp(name, 1) = table;
    }
    TableReplace(DagOp(table, 3), (Word)handle, (Word)e);
    DAG id = new3(DagTypeBits(EQUATION), naminstall("%id"), handle);
    return Simplify(newFUNCTION(MakeRtableSubtypeExpr(RtableSubtypeCodeOf(e), false), Seq1(id)), 1, state);
  }
  DAG answer = CallLibraryProc("rtable", nullptr, "print/", Seq2(e, naminstall("true")), "prtprepro");
  if (s->linePrint && IsType(answer, FUNCTION) && IsNamed(DagOp(answer, 1), "RTABLE")) return e;
  if (s->linePrint && IsType(answer, FUNCTION)) answer = Labelled(answer, s);
  if (IsType(answer, RTABLE)) return answer;
  return Preprocess(answer, false, s, secondPass);
}

// _PLOTARRAY(A, ...) with A a rectangular rtable of anything: a plot layout,
// whose elements are prepared where they stand, in a copy made before the
// first change.
bool IsPlotArrayCall(DAG e) {
  if (!IsType(e, FUNCTION) || !IsNamed(DagOp(e, 1), "_PLOTARRAY")) return false;
  DAG args = DagOp(e, 2);
  DAG a = IsType(args, EXPSEQ) ? (DagLength(args) > 1 ? DagOp(args, 1) : nullptr) : args;
  return IsType(a, RTABLE) && RtableStorageCodeOf(a) == RTABLE_RECT && RtableDatatypeCodeOf(a) == RTABLE_DAG &&
         IsNamed(RtableDatatypeExpr(a), "anything");
}

DAG PlotArrayForDisplay(DAG e, PreprocessState *s, bool secondPass) {
  s->hasPlot = true;
  DAG args = DagOp(e, 2);
  DAG a = IsType(args, EXPSEQ) ? DagOp(args, 1) : args;
  DAG copy = nullptr;
  for (int64_t i = 0, n = RtableStorageSize(a); i < n; i++) {
    DAG source = copy != nullptr ? copy : a;
    DAG x = reinterpret_cast<DAG>(static_cast<Word *>(RtableData(source))[i]);
    if (x == nullptr) continue;
    DAG y = Preprocess(x, false, s, secondPass);
    if (y == x) continue;
    if (copy == nullptr) {
      copy = CopyRtableRecord(a, false);
      void *data = AllocateRtableData(copy);
      memcpy(data, RtableData(a), (size_t)GetRtableDataBytes(a));
    }
    static_cast<Word *>(RtableData(copy))[i] = (Word)y;
  }
  if (copy == nullptr) return e;
  DAG newArgs = IsType(args, EXPSEQ) ? ShallowCopyDag(args) : Seq1(copy);
  DagOp(newArgs, 1) = copy;
  newArgs[0] &= ~kSimplifiedBit;
  return newFUNCTION(DagOp(e, 1), newArgs);
}

DAG AfterRebuild(DAG e, DAG original, bool evaluateNames, PreprocessState *s, bool secondPass) {
  switch (DagType(e)) {
    case NAME: case TABLEREF: {
      if (!evaluateNames || s->linePrint) return e;
      // A name's own value: evaluated, a table or procedure name would
      // answer itself.
      DAG value = IsType(e, NAME) ? NameValue(e) : eval(e, nullptr, CurrentThreadState());
      if (value == nullptr) return e;
      if (IsType(value, PROC) || IsType(value, MODULE)) return Preprocess(value, false, s, secondPass);
      if (IsOldArray(value)) return ArrayForDisplay(value, e, s, secondPass);
      if (IsType(value, TABLE)) return TableForDisplay(value, s, secondPass);
      return e;
    }
    case FUNCTION: {
      if (secondPass || s->linePrint) return e;
      DAG head = DagOp(e, 1);
      DAG base = head;
      while (IsType(base, TABLEREF)) base = DagOp(base, 1);
      if (!IsType(base, NAME)) return e;
      if (IsNamed(head, "array") || IsNamed(head, "table") || IsNamed(head, "rtable")) return e;
      DAG answer = CallPrintRoutine(DagText(base), DagOp(e, 2));
      if (answer == nullptr) return e;
      s->changed = true;
      if (s->plotRename && IsType(answer, FUNCTION)) {
        DAG f = DagOp(answer, 1);
        if (IsNamed(f, "INTERFACE_PLOT")) answer = newFUNCTION(naminstall("PLOT"), DagOp(answer, 2));
        if (IsNamed(f, "INTERFACE_PLOT3D")) answer = newFUNCTION(naminstall("PLOT3D"), DagOp(answer, 2));
      }
      return answer;
    }
    case TABLE:
      return TableForDisplay(e, s, secondPass);
    case RTABLE:
      return RtableForDisplay(e, s, secondPass);
    default:
      (void)original;
      return e;
  }
}

bool IsPlotName(DAG f) {
  if (!IsType(f, NAME)) return false;
  const char *t = DagText(f);
  if (strcmp(t, "PLOT") == 0 || strcmp(t, "PLOT3D") == 0) return true;
  size_t n = strlen(t);
  if (strncmp(t, "INTERFACE_", 10) != 0) return false;
  return (n >= 14 && strcmp(t + n - 4, "PLOT") == 0) || (n >= 16 && strcmp(t + n - 6, "PLOT3D") == 0);
}

// The label calls of a plot (one leading "_" allowed) and the position of
// their text argument, 0 when none of their arguments is a text to display.
static bool IsPlotLabelCall(DAG e, Word *textPosition) {
  DAG f = DagOp(e, 1);
  if (IsType(f, TABLEREF)) f = DagOp(f, 1);
  if (!IsType(f, NAME)) return false;
  const char *t = DagText(f);
  if (t[0] == '_') t++;
  static constexpr struct {
    const char *name;
    Word textPosition;
  } kLabels[] = {{"AXESLABELS", 1}, {"AXESTICKS", 1}, {"CAPTION", 0}, {"LABEL", 0},
                 {"LEGEND", 0},     {"TEXT", 2},      {"TITLE", 0}};
  for (const auto &label : kLabels)
    if (strcmp(t, label.name) == 0) {
      *textPosition = label.textPosition;
      return true;
    }
  return false;
}

// Inside a plot only the label calls are looked into: their text is shown
// by the front end as any result is, the rest stays plot data.
static DAG PlotLabelForDisplay(DAG e, Word textPosition, PreprocessState *s, bool secondPass) {
  DAG args = DagOp(e, 2);
  if (!IsType(args, EXPSEQ)) return e;
  DAG copy = nullptr;
  for (Word i = DagLength(args) - 1; i >= 1; i--) {
    DAG x = DagOp(args, i);
    if (x == nullptr) continue;
    s->inPlot = i != textPosition;
    DAG y = Preprocess(x, false, s, secondPass);
    s->inPlot = true;
    if (y == x) continue;
    if (copy == nullptr) {
      copy = ShallowCopyDag(args);
      copy[0] &= ~kSimplifiedBit;
    }
    DagOp(copy, i) = y;
  }
  if (copy == nullptr) return e;
  DAG call = ShallowCopyDag(e);
  call[0] &= ~kSimplifiedBit;
  DagOp(call, 2) = copy;
  return call;
}

// SDMPolynom(the polynomial as a sum, [its variables]): each term the product
// of its coefficient and the powers of the variables it holds.
DAG SparsePolynomialCall(DAG e) {
  DAG vars = DagOp(e, 1);
  Word nv = IsType(vars, EXPSEQ) ? DagLength(vars) - 1 : 1;
  auto variable = [&](Word j) { return IsType(vars, EXPSEQ) ? DagOp(vars, j + 1) : vars; };
  Word n = DagLength(e), terms = 0;
  for (Word i = 4; i + nv < n; i += nv + 1) terms++;
  DAG sum = newl2(2 * terms + 1, DagTypeBits(SUM));
  Word t = 0;
  for (Word i = 4; i + nv < n; i += nv + 1, t++) {
    DAG term = newl2(2 * nv + 3, DagTypeBits(PROD));
    DagOp(term, 1) = DagOp(e, i);
    DagOp(term, 2) = ImmediateInt(1);
    Word filled = 2;
    for (Word j = 0; j < nv; j++) {
      int64_t exponent = (int64_t)e[i + 1 + j];
      if (exponent == 0) continue;
      DagOp(term, ++filled) = variable(j);
      DagOp(term, ++filled) = Newint(exponent);
    }
    SetDagLength(term, filled + 1);
    DagOp(sum, 2 * t + 1) = term;
    DagOp(sum, 2 * t + 2) = ImmediateInt(1);
  }
  DAG list = new2(DagTypeBits(LIST), IsType(vars, EXPSEQ) ? vars : Seq1(vars));
  return Call("SDMPolynom", Seq2(terms == 0 ? ImmediateInt(0) : sum, list));
}

// Typesetting:-mparsed, as a member or as the name carrying the package.
bool IsMparsedCall(DAG f) {
  if (IsType(f, MEMBER)) return IsNamed(DagOp(f, 1), "Typesetting") && IsNamed(DagOp(f, 2), "mparsed");
  return IsNamed(f, "mparsed") && IsNamed(DagOp(f, 2), "Typesetting");
}

// A call whose print/<name> routine says norecurse is shown as it stands;
// the routine is only looked at, not called.
bool HasNorecursePrintRoutine(DAG f) {
  while (IsType(f, TABLEREF)) f = DagOp(f, 1);
  if (!IsType(f, NAME)) return false;
  std::string text = std::string("print/") + DagText(f);
  DAG routine = NameValue(naminstall(text.c_str()));
  return IsType(routine, PROC) && (ProcedureOptionWord(DagOp(routine, kProcOptionsWord)) & kOptionNorecurse) != 0;
}

DAG MemoOf(PreprocessState *s, bool secondPass) {
  if (!secondPass) return s->memo;
  if (s->secondPassMemo == nullptr) s->secondPassMemo = newhashtab(kMemoBuckets);
  return s->secondPassMemo;
}

DAG Generic(DAG e, bool evaluateNames, PreprocessState *s, bool secondPass) {
  if (!s->linePrint && IsType(e, FUNCTION) && IsMparsedCall(DagOp(e, 1))) secondPass = true;
  DAG memo = MemoOf(s, secondPass);
  Word *pair = TableSearch(memo, (Word)e);
  if (Found(pair)) return (DAG)pair[1];
  DAG r = e;
  switch (DagType(e)) {
    case HASH:
      notimpl(s->linePrint ? kMsgInLprtprepro : kMsgInPrtprepro);
    case HASHTAB:
      // A hash table reaches the user on its own as a procedure's remember
      // table (op(4, eval(p))): it is kept, and printed as its pairs.
      break;
    case SERIES: {
      DAG copy = nullptr;
      for (Word i = 1; i < DagLength(e); i += (i == 1 ? 1 : 2)) {
        DAG x = DagOp(e, i);
        DAG y = Preprocess(x, false, s, secondPass);
        if (y == x) continue;
        if (copy == nullptr) copy = ShallowCopyDag(e);
        DagOp(copy, i) = y;
      }
      if (copy != nullptr) r = copy;
      break;
    }
    case POLY:
      s->hasPolynomial = true;
      break;
    case SDPOLY: {
      s->hasPolynomial = true;
      if (!s->linePrint) {
        r = SparsePolynomialCall(e);
        break;
      }
      // The variables, the two words after them and each term's coefficient
      // are expressions; the exponent words between the coefficients are raw.
      DAG vars = DagOp(e, 1);
      Word step = (IsType(vars, EXPSEQ) ? DagLength(vars) - 1 : 1) + 1;
      DAG copy = nullptr;
      for (Word i = 1; i < DagLength(e); i = i < 4 ? i + 1 : i + step) {
        DAG x = DagOp(e, i);
        DAG y = Preprocess(x, false, s, secondPass);
        if (y == x) continue;
        if (copy == nullptr) {
          copy = ShallowCopyDag(e);
          copy[0] &= ~kSimplifiedBit;
        }
        DagOp(copy, i) = y;
      }
      if (copy != nullptr) r = copy;
      break;
    }
    case SET: {
      DAG elements = DagOp(e, 1);
      DAG changed = Preprocess(elements, false, s, secondPass);
      if (changed != elements) r = new3(DagTypeBits(LIST), changed, naminstall("display_as_set"));
      break;
    }
    case FUNCTION:
      if (!s->linePrint && !s->inPlot && IsPlotArrayCall(e)) {
        r = PlotArrayForDisplay(e, s, secondPass);
        break;
      }
      if (!s->linePrint && !s->inPlot && IsPlotName(DagOp(e, 1))) {
        s->hasPlot = true;
        s->inPlot = true;
        auto leave = MakeOnExit([&] { s->inPlot = false; });
        r = RebuildOperands(e, false, s, secondPass);
        break;
      }
      if (s->inPlot) {
        Word textPosition = 0;
        if (!s->linePrint && IsPlotLabelCall(e, &textPosition)) r = PlotLabelForDisplay(e, textPosition, s, secondPass);
        break;
      }
      if (!s->linePrint && HasNorecursePrintRoutine(DagOp(e, 1))) {
        TableReplace(memo, (Word)e, (Word)e);
        return e;
      }
      r = RebuildOperands(e, evaluateNames, s, secondPass);
      break;
    default:
      if (HasExpressionOperands(DagType(e))) r = RebuildOperands(e, evaluateNames, s, secondPass);
      break;
  }
  if (r != e && !(IsType(r, FUNCTION) && (r[0] & kSimplifiedBit))) r = Simplify(r, 1, CurrentThreadState());
  r = AfterRebuild(r, e, evaluateNames, s, secondPass);
  TableReplace(memo, (Word)e, (Word)r);
  return r;
}

// Bound by a use statement to a name carrying `_local`: the name shows as
// :-name, telling it from the local one that the binding stands for.
bool IsBoundToLocalName(DAG name) {
  BindingFrame *frame = CurrentThreadState()->BindingList;
  if (frame == nullptr || !IsType(frame->table, EXPSEQ)) return false;
  DAG list = frame->table;
  for (Word i = 1; i < DagLength(list); i++) {
    DAG eq = DagOp(list, i);
    if (!IsType(eq, EQUATION) || DagOp(eq, 1) != name) continue;
    DAG target = DagOp(eq, 2);
    if (!IsType(target, NAME)) return false;
    DAG a = DagOp(target, 2);
    if (IsNamed(a, "_local")) return true;
    if (IsType(a, EXPSEQ))
      for (Word k = 1; k < DagLength(a); k++)
        if (IsNamed(DagOp(a, k), "_local")) return true;
    return false;
  }
  return false;
}

DAG Preprocess(DAG e, bool evaluateNames, PreprocessState *s, bool secondPass) {
  if (e == nullptr || IsImmediate(e)) return e;
  // Every way down (operands, table entries, record fields) passes here.
  CheckStackDepth(CurrentThreadState());
  switch (DagType(e)) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case STRING: case LOCAL: case PARAM: case LEXICAL:
    case MODDEF: case BINARY:
      return e;
    case HFLOAT:
      return PreprocessHFloat(e, s, secondPass);
    case COMPLEX:
      return PreprocessComplex(e, s, secondPass);
    case NAME: {
      if (!secondPass && !s->linePrint && IsBoundToLocalName(e)) return new3(DagTypeBits(MEMBER), EmptyExpseq, e);
      DAG value = evaluateNames && !s->linePrint ? NameValue(e) : nullptr;
      if (value != nullptr && (IsType(value, TABLE) || IsType(value, PROC) || IsType(value, MODULE)))
        return Generic(e, evaluateNames, s, secondPass);
      return e;
    }
    case PROC: {
      DAG list = DagLength(e) > 5 ? DagOp(e, 5) : nullptr;
      if (IsType(list, LIST) && (list[0] & kOverloadListBit))
        return Simplify(Call("overload", Seq1(list)), 1, CurrentThreadState());
      return e;
    }
    case MODULE:
      if (secondPass) return e;
      return ModuleForDisplay(e, s);
    case ASSIGN: {
      DAG left = DagOp(e, 1), right = DagOp(e, 2);
      DAG newLeft = Preprocess(left, false, s, secondPass);
      DAG newRight;
      bool namedTarget = IsType(left, NAME) || IsType(left, TABLEREF) || IsType(left, MEMBER);
      if (!s->linePrint && namedTarget && IsOldArray(right)) {
        DAG entries = DagOp(right, 3);
        if (!IsNode(entries) || TableCount(entries) == 0) {
          DAG index = DagOp(right, 1) != nullptr ? DagOp(right, 1) : EmptyExpseq;
          newRight = Call("array", new4(DagTypeBits(EXPSEQ), index, DagOp(right, 2),
                                        new2(DagTypeBits(LIST), EmptyExpseq)));
        } else {
          newRight = ArrayForDisplay(right, left, s, secondPass);
        }
      } else {
        newRight = Preprocess(right, s->linePrint ? false : evaluateNames, s, secondPass);
      }
      if (newLeft == left && newRight == right) return e;
      return Simplify(new3(DagTypeBits(ASSIGN), newLeft, newRight), 1, CurrentThreadState());
    }
    default:
      return Generic(e, evaluateNames, s, secondPass);
  }
}

bool TableHoldsRtable(DAG t) {
  DAG entries = DagOp(t, 3);
  if (!IsNode(entries)) return false;
  TableIterator it;
  if (!StartTableIteration(entries, &it)) return false;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
    if (IsType((DAG)pair[1], RTABLE)) return true;
  return false;
}

bool IsOldArray(DAG t) { return IsType(t, TABLE) && !IsNamed(DagOp(t, 2), "false"); }

// An old-style array: its entries' display forms in a copy, then (first
// pass) print/array of the copy and the name it was shown under.
DAG ArrayForDisplay(DAG a, DAG name, PreprocessState *s, bool secondPass) {
  DAG entries = DagOp(a, 3);
  DAG copy = a;
  if (IsNode(entries) && TableCount(entries) > 0) {
    DAG table = TableCopy(entries);
    bool changed = false;
    TableIterator it;
    if (StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG value = (DAG)pair[1];
        DAG shown = Preprocess(value, false, s, secondPass);
        if (shown != value) {
          pair[1] = (Word)shown;
          changed = true;
        }
      }
    }
    if (changed) copy = new4(DagTypeBits(TABLE), DagOp(a, 1), DagOp(a, 2), table);
  }
  if (secondPass || s->linePrint) return copy;
  DAG answer = CallPrintRoutine("array", Seq2(copy, name));
  if (answer == nullptr) return copy;
  s->changed = true;
  return Labelled(answer, s);
}

bool IsCacheTableNode(DAG t) {
  DAG entries = DagLength(t) > 3 ? DagOp(t, 3) : nullptr;
  return IsNode(entries) && IsType(entries, HASHTAB) && TableKindOf(entries) == kCacheTable;
}

// The second pass's form of a table: table(%id = handle), with the table
// itself kept as _mtable[handle], where table(%id = n) finds it again. The
// front end that typesets reads the value from there, not from a copy.
DAG TableUnderHandle(DAG t) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG handle = RegisterAddressHandle(t);
  DAG target = Simplify(new3(DagTypeBits(TABLEREF), naminstall("_mtable"), Seq1(handle)), 1, state);
  AssignStatementValue(target, t, state);
  DAG id = new3(DagTypeBits(EQUATION), naminstall("%id"), handle);
  return Simplify(Call("table", Seq1(id)), 1, state);
}

// TABLE(indexing function, [index = value, ...]) with a label; a Cache table
// shows as its call form Cache(...) instead, processed and labelled.
DAG TableForDisplay(DAG t, PreprocessState *s, bool secondPass) {
  // A line print shows an array as it is unless it holds an rtable.
  if (IsOldArray(t) && s->linePrint && !TableHoldsRtable(t)) return t;
  if (IsOldArray(t)) return ArrayForDisplay(t, naminstall("false"), s, secondPass);
  if (secondPass && !s->linePrint) {
    s->changed = true;
    return TableUnderHandle(t);
  }
  bool cache = IsCacheTableNode(t);
  if (s->linePrint && !cache && !TableHoldsRtable(t)) return t;
  s->changed = true;
  if (t[0] & kTableShownBit) return Call("pointto", Seq1(RegisterAddressHandle(t)));
  t[0] |= kTableShownBit;
  auto clear = MakeOnExit([t] { t[0] &= ~kTableShownBit; });
  if (cache) {
    DAG form = LabelledAtEnd(Preprocess(CacheToFunctionForm(t), false, s, secondPass), s);
    return s->linePrint ? Simplify(form, 1, CurrentThreadState()) : form;
  }
  DAG entries = DagOp(t, 3);
  DAG list = EmptyExpseq;
  if (IsNode(entries)) {
    int64_t n = TableCount(entries);
    DAG seq = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
    Word at = 1;
    TableIterator it;
    if (StartTableIteration(entries, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr && at <= (Word)n; pair = TableIterNext(&it)) {
        DAG key = (DAG)pair[0], value = (DAG)pair[1];
        DagOp(seq, at++) = new3(DagTypeBits(EQUATION), key, Preprocess(value, false, s, secondPass));
      }
    }
    SetDagLength(seq, at);
    list = seq;
  }
  DAG index = DagOp(t, 1) != nullptr ? DagOp(t, 1) : EmptyExpseq;
  DAG call = Call("TABLE", Seq2(index, new2(DagTypeBits(LIST), list)));
  return Labelled(call, s);
}

DAG SoleElement(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x; }
DAG AsSequence(DAG x) { return IsType(x, EXPSEQ) ? x : Seq1(x); }

bool IsCallOf(DAG x, std::initializer_list<const char *> names) {
  if (!IsType(x, FUNCTION)) return false;
  for (const char *name : names)
    if (IsNamed(DagOp(x, 1), name)) return true;
  return false;
}

// The standard worksheet typesets a result through its own library: the
// display form beside the value (or its second-pass form with rtable
// handles) in a call the front end evaluates. Forms it shows by other means
// (plots, results, task templates, context menus, parsed math) and values
// nothing was done to go as they are.
DAG TypesettingWrap(DAG e, DAG r, int flags, PreprocessState *s) {
  DAG l = SoleElement(r);
  if (IsType(l, ASSIGN) && IsCallOf(DagOp(l, 2), {"INTERFACE_TASKTEMPLATE"})) {
    l = DagOp(l, 2);
    r = Seq1(l);
  }
  if (IsCallOf(l, {"INTERFACE_RESULT", "CONTEXTMENU", "PLOT", "PLOT3D", "TASKTEMPLATE", "mparsed"}) ||
      (IsType(l, FUNCTION) && IsMparsedCall(DagOp(l, 1))))
    return r;
  if (s->hasPlot) return r;
  bool changed = s->changed;
  if (IsType(e, EXPSEQ) && DagLength(e) == 2 && IsType(DagOp(e, 1), ASSIGN)) {
    e = Seq1(DagOp(DagOp(e, 1), 2));
    changed = true;
  } else if (IsType(e, ASSIGN)) {
    // An assignment is always shown through the library, which prints its
    // left side.
    e = DagOp(e, 2);
    changed = true;
  } else {
    DAG call = SoleElement(e);
    if (IsType(call, FUNCTION) && IsPlotName(DagOp(call, 1))) return r;
  }
  if (!changed) return r;
  if (s->hasRtable) {
    PreprocessState second;
    second.memo = newhashtab(kMemoBuckets);
    second.secondPassMemo = second.memo;
    second.plotRename = (flags & kFlagPlotRename) != 0;
    e = Preprocess(e, (flags & kFlagEvaluateNames) != 0, &second, true);
  }
  DAG shown = new2(DagTypeBits(LIST), AsSequence(r));
  bool kcomplete = getenv(kKcompleteVariable) != nullptr;
  DAG member = new3(DagTypeBits(MEMBER), naminstall("Typesetting"), naminstall(kcomplete ? "kcomplete" : "mprintslash"));
  DAG value = kcomplete ? e : new2(DagTypeBits(LIST), AsSequence(e));
  DAG wrapped = Simplify(newFUNCTION(member, Seq2(shown, value)), 1, CurrentThreadState());
  return IsType(e, EXPSEQ) ? Seq1(wrapped) : wrapped;
}

}  // namespace

// An opaque, stable id of an object for its display name: a keyed hash of
// the node, never its address.
uint64_t ObjectDisplayId(DAG object) {
  static uint64_t key[2];
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    std::random_device source;
    for (uint64_t &k : key) k = ((uint64_t)source() << 32) ^ source();
  });
  uint64_t block[3] = {key[0], (uint64_t)(Word)object, key[1]};
  return hashnstring(reinterpret_cast<const char *>(block), sizeof block) & 0x7fffffffffffffffull;
}

DAG prtprepro1(DAG expression, int evaluateNames, void *state, int secondPass) {
  PreprocessState *s = static_cast<PreprocessState *>(state);
  return Preprocess(expression, evaluateNames != 0, s, secondPass != 0);
}

DAG prtprepro(DAG e, int flags) {
  PrintlevelCap cap;
  PreprocessState s;
  s.memo = newhashtab(kMemoBuckets);
  s.plotRename = (flags & kFlagPlotRename) != 0;
  DAG r = Preprocess(e, (flags & kFlagEvaluateNames) != 0, &s, false);
  if ((flags & kFlagTypesettingWrap) == 0 || InterfaceKind != kStandardWorksheetInterface) return r;
  return TypesettingWrap(e, r, flags, &s);
}

DAG lprtprepro1(DAG e) {
  PrintlevelCap cap;
  PreprocessState s;
  s.memo = newhashtab(kMemoBuckets);
  s.linePrint = true;
  return Preprocess(e, false, &s, false);
}

DAG LinePreprocessNode(DAG e, void *state) {
  return Preprocess(e, false, static_cast<PreprocessState *>(state), false);
}
