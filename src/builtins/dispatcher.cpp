// The builtin dispatcher: one switch from the builtin number to its case, the
// trace report made before any case runs, the rejection of numbers that are
// not builtins, and the thin cases that only check arguments before handing
// them to the core of another subsystem.
#include "builtins/builtin_cases.h"
#include "rtable/rtable_fast_constructors.h"
#include "rtable/rtable_fronts.h"
#include "io/io.h"
#include "io/iolib.h"
#include "link/grid.h"
#include "link/krf.h"
#include "external/external_call.h"
#include "builtins/builtin_messages.h"
#include <string>

#include "interface/hostapi.h"
#include "io/io.h"
#include "library/library.h"
#include "library/repository.h"
#include "modules/modules.h"
#include "numbers/float_evalf.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/rpoly_interface.h"
#include "poly/zppoly.h"
#include "print/print.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_subscripts.h"
#include "media/media.h"
#include "threads/language_threads.h"
#include "tools/codetools.h"
#include "tools/debug.h"
#include "tools/sift.h"
#include "types/types.h"

// ---------------------------------------------------------------------------
// Shared helpers of the cases
// ---------------------------------------------------------------------------

DAG Unevaluated(DAG call, DAG head, DAG args) {
  if (head == nullptr) head = call != nullptr ? DagOp(call, 1) : naminstall("unknown");
  if (call != nullptr && DagOp(call, 1) == head && DagLength(call) > 2 && DagOp(call, 2) == args) return call;
  return newFUNCTION(head, args);
}

DAG EvalAndSimplify(DAG x, _ThreadLocalData *state) { return Simplify(eval(x, nullptr, state), 1, state); }

DAG NewExpseq(Word n) { return newl2(n + 1, DagTypeBits(EXPSEQ)); }

bool IsObject(DAG x) { return IsObjectModule(x); }

DAG ObjectMethod(DAG x, const char *text) {
  if (!IsObject(x)) return nullptr;
  return LookupModuleMember(x, naminstall(text));
}

void BuiltinNotAvailable(DAG head, int code) {
  KernelException(kMsgNotAvailableYet, head != nullptr ? head : BuiltinCodeToName(code));
}

bool HasLibraryRoutine(const char *prefix, const char *name) {
  LibraryRoutine routine = nullptr;
  void *data = nullptr;
  if (FindLibraryRoutine(prefix, name, &routine, &data)) return true;
  // Asking by name would install one global name per function head walked.
  std::string text = std::string(prefix) + name;
  if (!Found(FindName(text.c_str()))) return false;
  return LookupLibraryRoutine(prefix, name) != EmptyExpseq;
}

DAG TypeSet(std::initializer_list<DAG> types) {
  DAG s = NewExpseq(types.size());
  Word i = 1;
  for (DAG t : types) DagOp(s, i++) = t;
  return new2(DagTypeBits(SET), s);
}

bool IsBooleanExpression(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case EQUATION: case INEQUAT: case LESSTHAN: case LESSEQ: case AND: case OR: case XOR: case NOT: case IMPLIES:
      return true;
    default:
      return false;
  }
}

bool IsZeroOfAnyKind(DAG x) {
  if (x == ImmediateInt(0)) return true;
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) return IsZeroNumber(x);
  if (IsType(x, COMPLEX)) {
    for (Word i = 1; i < DagLength(x); i++)
      if (!IsZeroNumber(DagOp(x, i))) return false;
    return true;
  }
  return false;
}

DAG NegativeInfinityValue(_ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(SUM), InfinityName(), ImmediateInt(-1)), 1, state);
}

DAG SumOf(DAG a, DAG b, _ThreadLocalData *state) {
  return Simplify(new5(DagTypeBits(SUM), a, ImmediateInt(1), b, ImmediateInt(1)), 1, state);
}

DAG ProductOf(DAG a, DAG b, _ThreadLocalData *state) {
  return Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(1)), 1, state);
}

bool HasIndexingFunction(DAG table) { return DagOp(table, 1) != nullptr && DagOp(table, 1) != EmptyExpseq; }

// ---------------------------------------------------------------------------
// Entry steps
// ---------------------------------------------------------------------------

static void ReportTracedCall(DAG head, DAG args, _ThreadLocalData *state) {
  DAG report = new4(DagTypeBits(DEBUG), ImmediateInt(11), head != nullptr ? head : EmptyExpseq, args);
  InterfaceCallback(report);
  dispose(report, DagLength(report), state);
}

[[noreturn]] static void RejectCode(DAG call, DAG procedure, DAG head, int code) {
  DAG options = IsType(procedure, PROC) && DagLength(procedure) > 3 ? DagOp(procedure, 3) : nullptr;
  bool valid = IsType(options, EXPSEQ) && DagLength(options) >= 2 && IsImmediate(DagOp(options, 1));
  if (!valid) KernelException(kMsgInvalidOptions, MessageHead(call, head), procedure);
  KernelException(kMsgNotBuiltin, Newint(code));
}

static bool IsRejectedCode(int code) {
  return code == 325 || (code >= 465 && code <= 542) || code == 567 || code == 582 || code == 583 ||
         code == 595 || code == 602 || code == 612;
}

// ---------------------------------------------------------------------------
// Thin cases
// ---------------------------------------------------------------------------

static void CheckCount(DAG head, DAG args, int64_t least, int64_t greatest) {
  int64_t n = (int64_t)ArgCount(args);
  if (n < least || (greatest >= 0 && n > greatest)) RaiseArgumentCountError(head, least, greatest, n);
}

// x and y of CopySign, NextAfter, OrderedNE, Unordered and NumericClass.
static void CheckAlgebraic(DAG head, DAG x, int64_t position, const char *parameter) {
  if (IsType(x, STRING) || IsBeyondAlgebraic(x)) RaiseArgumentTypeError(head, position, parameter, Name("algebraic"), x);
}

static bool IsFremOperand(DAG x) { return IsNumericNode(x) || IsInfinityOrUndefined(x); }

// One principal argument that may be an object exporting a member of the
// builtin's name: the member answers for the builtin.
static DAG CallObjectOverride(DAG x, const char *member, DAG args) {
  if (!IsType(x, MODULE)) return nullptr;
  DAG method = ObjectMethod(x, member);
  return method != nullptr ? CallProcedureSeq(method, args) : nullptr;
}

// The builtins whose principal argument, or any argument, may be an object
// answering for them, tested before the builtin does its own work.
static DAG ObjectOverrideOfBuiltin(int code, DAG head, DAG args) {
  switch (code) {
    case 310: case 331: case 437: {  // anames diff sign (anames and sign only for one argument)
      if (ArgCount(args) < 1 || (code != 331 && ArgCount(args) != 1)) return nullptr;
      return CallObjectOverride(Arg(args, 1), code == 310 ? "anames" : code == 331 ? "diff" : "sign", args);
    }
    default:
      return nullptr;
  }
}


// substring(s, range [, kind]) under its own name; under any other name
// exactly (s, range), answering a string.
static DAG SubstringBuiltin(DAG call, DAG args, DAG head) {
  DAG first = ArgCount(args) >= 1 ? Arg(args, 1) : nullptr;
  DagTypeId kind = STRING;
  if (head == Name("substring")) {
    CheckCount(head, args, 2, 3);
    if (ArgCount(args) == 3) {
      DAG k = Arg(args, 3);
      if (IsNameText(k, "string")) kind = STRING;
      else if (IsNameText(k, "name") || IsNameText(k, "symbol")) kind = NAME;
      else KernelException(kMsgSubstringThird, head);
    } else if (IsType(first, NAME)) {
      kind = NAME;
    }
  } else {
    CheckCount(head, args, 2, 2);
    if (!IsType(first, STRING) && !IsType(first, NAME)) KernelException(kMsgSubstringFirst);
    if (!IsType(Arg(args, 2), RANGE)) KernelException(kMsgSubstringSecond);
  }
  DAG r = SelectSubstring(first, Arg(args, 2), kind);
  return r != nullptr ? r : Unevaluated(call, head, args);
}


// The argument checks of thin cases whose handler belongs to a subsystem not
// built yet: a wrong call is told what is wrong with it before the handler
// is found missing.
static void CheckThinArguments(int code, DAG args, DAG head) {
  Word n = ArgCount(args);
  switch (code) {
    case 270:  // MPFloat
      CheckCount(head, args, 1, 1);
      if (!IsType(Arg(args, 1), STRING)) RaiseArgumentTypeError(head, 1, "lib", Name("string"), Arg(args, 1));
      break;
    case 271:  // MorrBrilCull
      CheckCount(head, args, 10, 10);
      for (Word i = 1; i <= n; i++)
        if (!IsInteger(Arg(args, i))) RaiseArgumentTypeError(head, (int64_t)i, nullptr, Name("integer"), Arg(args, i));
      break;
    case 284: {  // SDMPolynom
      CheckCount(head, args, 2, 2);
      DAG x = Arg(args, 2);
      bool ok = IsNode(x) && HeaderType(x[0]) >= COMPLEX;
      if (ok && IsType(x, LIST))
        for (Word i = 1; i < DagLength(DagOp(x, 1)); i++) {
          DAG e = DagOp(DagOp(x, 1), i);
          ok = ok && IsNode(e) && HeaderType(e[0]) >= COMPLEX;
        }
      if (!ok) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
      break;
    }
    case 292: case 293: case 294: case 303: case 431: case 364:  // ~Array ~Matrix ~Vector _savelib savelib iolib
      CheckCount(head, args, 1, -1);
      break;
    case 299:  // _hackwareToPointer
      CheckCount(head, args, 1, 1);
      break;
    case 304: case 305:  // _treeMatch _unify
      CheckCount(head, args, 3, 4);
      if (code == 304) {
        if (!IsType(Arg(args, 3), TABLE)) RaiseArgumentTypeError(head, 3, "t", Name("table"), Arg(args, 3));
        if (n == 4 && !IsType(Arg(args, 4), PROC)) RaiseArgumentTypeError(head, 4, "p", Name("procedure"), Arg(args, 4));
      } else if (Arg(args, 3) != Name("true") && Arg(args, 3) != Name("false")) {
        RaiseArgumentTypeError(head, 3, "b", Name("truefalse"), Arg(args, 3));
      }
      break;
    case 313: case 462:  // appendto writeto
      CheckCount(head, args, 1, 1);
      break;
    case 339: {  // evalgf1
      CheckCount(head, args, 3, 3);
      DAG p = Arg(args, 3), m = Arg(args, 2);
      if (!IsPositiveInteger(p)) RaiseArgumentTypeError(head, 3, "p", Name("posint"), p);
      if (p == ImmediateInt(1)) RaiseArgumentTypeError(head, 3, "p", nullptr, p);
      if (!IsType(m, ZPPOLY)) RaiseArgumentTypeError(head, 2, "m", Name("zppoly"), m);
      if (IsType(DagOp(m, 1), EXPSEQ)) RaiseArgumentTypeError(head, 2, "m", nullptr, m);
      break;
    }
    case 340: case 445:  // evalindets subsindets
      CheckCount(head, args, 3, -1);
      break;
    case 345: {  // frontend
      CheckCount(head, args, 2, -1);
      if (!IsType(Arg(args, 2), LIST)) RaiseArgumentTypeError(head, 2, "x", Name("list"), Arg(args, 2));
      if (n >= 3) {
        DAG f = Arg(args, 3);
        if (!IsType(f, LIST)) RaiseArgumentTypeError(head, 3, "f", Name("list"), f);
        DAG s = DagOp(f, 1);
        for (Word i = 1; i < DagLength(s) && i <= 2; i++)
          if (!IsType(DagOp(s, i), SET)) RaiseArgumentTypeError(head, 3, "f", nullptr, f);
      }
      break;
    }
    case 347: {  // genpoly
      CheckCount(head, args, 3, 3);
      DAG b = Arg(args, 2);
      if (!IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "x", Name("name"), Arg(args, 3));
      if (!IsInteger(b)) RaiseArgumentTypeError(head, 2, "b", Name("integer"), b);
      if (b == ImmediateInt(0) || b == ImmediateInt(1) || b == ImmediateInt(-1)) RaiseArgumentTypeError(head, 2, "b", nullptr, b);
      break;
    }
    case 363: {  // int/series
      CheckCount(head, args, 2, 2);
      if (!IsNameLike(Arg(args, 2))) RaiseArgumentTypeError(head, 2, "n", Name("name"), Arg(args, 2));
      break;
    }
    default:
      break;
  }
}

static DAG ThinCase(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  switch (code) {
    case 258: case 273: case 279: case 296: {  // CopySign NextAfter OrderedNE Unordered
      CheckCount(head, args, 2, 2);
      CheckAlgebraic(head, Arg(args, 1), 1, "x");
      CheckAlgebraic(head, Arg(args, 2), 2, "y");
      DAG x = Arg(args, 1), y = Arg(args, 2);
      if (code == 258) return CopySign(x, y);
      if (code == 273) return NextAfter(x, y);
      if (code == 279) return OrderedNE(x, y);
      return Unordered(x, y);
    }
    case 274:  // NumericClass
      CheckCount(head, args, 1, 1);
      CheckAlgebraic(head, Arg(args, 1), 1, "x");
      return NumericClass(Arg(args, 1));
    case 278:  // Object
      return ObjectBuiltin(head, args, n + 1, state);
    case 283:  // Record
      return RecordBuiltin(head, args, n + 1);
    case 262:  // Default0
      return Default0(state);
    case 263: case 264: {  // DefaultOverflow DefaultUnderflow
      CheckCount(head, args, 1, 1);
      DAG s = Arg(args, 1);
      if (s != ImmediateInt(1) && s != ImmediateInt(-1)) RaiseArgumentTypeError(head, 1, "s", nullptr, s);
      return code == 263 ? DefaultOverflow(s) : DefaultUnderflow(s);
    }
    case 268:  // FromInert
      return FromInertBuiltin(args);
    case 269: case 282: case 323: {  // Im Re conjugate
      CheckCount(head, args, 1, 1);
      if (code == 269) return SimplifyIm(Arg(args, 1));
      if (code == 282) return SimplifyRe(Arg(args, 1));
      if (DAG r = CallObjectOverride(Arg(args, 1), "conjugate", args)) return r;
      return conjugate(Arg(args, 1));
    }
    case 275: return NumericEvent(args);
    case 276: return NumericEventHandler(args);
    case 277: return NumericStatus(args);
    case 287: case 288: {  // Scale10 Scale2
      CheckCount(head, args, 2, 2);
      DAG m = Arg(args, 2);
      if (IsType(m, RATIONAL) || IsType(m, FLOAT) || IsType(m, HFLOAT) || IsType(m, COMPLEX))
        RaiseArgumentTypeError(head, 2, "N", nullptr, m);
      return code == 287 ? Scale10(Arg(args, 1), m) : Scale2(Arg(args, 1), m);
    }
    case 308:  // addressof
      return RegisterAddressHandle(n == 1 ? Arg(args, 1) : args);
    case 299:  // _hackwareToPointer
      return HackwareToPointerBuiltin(args, head);
    case 315:  // assemble
      return AssembleBuiltin(args, head);
    case 332:  // disassemble
      return DisassembleBuiltin(args, head);
    case 330: case 398: {  // denom numer
      CheckCount(head, args, 1, 1);
      DAG x = Arg(args, 1);
      if (!IsAlgebraicNode(x) && !IsType(x, LIST) && !IsType(x, SET))
        RaiseArgumentTypeError(head, 1, "x", TypeSet({Name("algebraic"), Name("list"), Name("set")}), x);
      return code == 330 ? denom(x) : numer(x);
    }
    case 344: {  // frem
      CheckCount(head, args, 2, 2);
      if (!IsFremOperand(Arg(args, 1))) RaiseArgumentTypeError(head, 1, "x", nullptr, Arg(args, 1));
      if (!IsFremOperand(Arg(args, 2))) RaiseArgumentTypeError(head, 2, "y", nullptr, Arg(args, 2));
      return frem(Arg(args, 1), Arg(args, 2));
    }
    case 354: case 357: case 358: {  // icontent ilog10 ilog2
      CheckCount(head, args, 1, 1);
      DAG x = Arg(args, 1);
      return code == 354 ? icontent(x) : code == 357 ? ilog10(x) : ilog2(x);
    }
    case 353:  // evalf/hypergeom/kernel
      CheckCount(head, args, 3, 4);
      return HypergeomKernelBuiltin(args);
    case 370:  // kernelopts
      return Simplify(kernelopts(args, 0), 1, state);
    case 266: case 267: {  // EqualEntries EqualStructure
      CheckCount(head, args, 2, 2);
      // A table argument arrives as the name it is held by: the entries are
      // compared, not the names.
      DAG a = TableBehindName(Arg(args, 1), state), b = TableBehindName(Arg(args, 2), state);
      int equal = code == 266 ? EqualEntries(a, b) : EqualStructure(a, b);
      return Name(equal ? "true" : "false");
    }
    case 309:  // alias
      DefineAliases(args, true, true);
      return ListAliasNames(true);
    case 378:  // macro
      DefineMacros(args);
      return ListAliasNames(false);
    case 346:  // gc
      CheckCount(head, args, 0, 0);
      CollectAndSweep(state);
      return EmptyExpseq;
    case 350:  // has
      return HasBuiltin(args, head);
    case 360:  // indets
      return IndetsBuiltin(args, head, state);
    case 396:  // numboccur
      return NumboccurBuiltin(args, head);
    case 406:  // print, print[n]
      return PrintBuiltin(args, head);
    case 454:  // type
      return TypeBuiltin(args, head, state);
    case 455:  // typematch
      return TypematchBuiltin(args, head, state);
    case 461:  // whattype
      return WhatTypeBuiltin(args, head);
    case 442:  // streamcall, and `interface` until the library procedure exists
      if (IsNameText(head, "interface")) return InterfaceBuiltin(args);
      return StreamcallBuiltin(args, head);
    case 392: case 453: case 623: case 627:  // negate trunc binomial_GMP factorial_GMP
      return NumericFrontBuiltin(code, args, head);
    case 618:
      return RandNumberInterface(Word(n) + 1, args, head, state);
    case 281:  // RETURN: leaves the procedure as a return statement does
      state->PendingControl = n == 1 ? Arg(args, 1) : args;
      KernelLongJump(kJumpReturn);
    case 349: {  // goto: the procedure executor resumes the body at the label
      CheckCount(head, args, 1, 1);
      DAG label = Arg(args, 1);
      DAG raw = call != nullptr && IsType(call, FUNCTION) ? DagOp(call, 2) : nullptr;
      DAG first = IsType(raw, EXPSEQ) && DagLength(raw) >= 2 ? DagOp(raw, 1) : raw;
      state->PendingControl =
          first == label ? call : Simplify(newFUNCTION(Name("goto"), new2(DagTypeBits(EXPSEQ), label)), 1, state);
      KernelLongJump(kJumpReturn);
    }
    case 302:  // _sift
      return RunProgramChecker(args);
    case 327:
      return DebugoptsBuiltin(args);
    case 271:  // MorrBrilCull
      CheckThinArguments(code, args, head);
      return MorrBrilCull(args);
    case 289: case 432:  // SearchText searchtext
      return TextSearch(code, args);
    case 290:  // String
      return StringBuiltin(args);
    case 440:  // ssystem
      return SsystemBuiltin(args, head);
    case 448:  // system, system[launch]
      return SystemBuiltin(args, head);
    case 364:  // iolib
      return IolibBuiltin(args);
    case 313: case 462:  // appendto writeto
      CheckThinArguments(code, args, head);
      RedirectOutput(Arg(args, 1), code == 313);
      return EmptyExpseq;
    case 298: {  // _error: the text of the error the arguments describe
      DAG object = NewExpseq(n + 1);
      DagOp(object, 1) = ImmediateInt(0);
      for (Word i = 1; i <= n; i++) DagOp(object, i + 1) = Arg(args, i);
      return FormatErrorToString(Simplify(object, 1, state));
    }
    case 377: {  // lprint, and lprint[2] for the two-dimensional marker
      DAG shown = args;
      if (IsType(head, TABLEREF) && SeqCount(DagOp(head, 2)) == 1 && SeqAt(DagOp(head, 2), 1) == ImmediateInt(2)) {
        shown = NewExpseq(n + 1);
        DagOp(shown, 1) = Name(" 2D ");
        for (Word i = 1; i <= n; i++) DagOp(shown, i + 1) = Arg(args, i);
      }
      return InterfaceCallback(newFUNCTION(Name("INTERFACE_LPRINT"), shown));
    }
    case 382:  // maxnorm
      CheckCount(head, args, 1, 1);
      return maxnorm(Arg(args, 1));
    case 388:  // modp1
      return Modp1Builtin(args, head, state);
    case 389:  // modp2
      return Modp2Builtin(args, head, state);
    case 339:  // evalgf1
      CheckThinArguments(code, args, head);
      return Evalgf1Core(Arg(args, 1), Arg(args, 2), Arg(args, 3), state);
    case 387: case 390: {  // modp mods
      CheckCount(head, args, 2, 2);
      DAG e = Arg(args, 1), m = Arg(args, 2);
      if (m == ImmediateInt(0)) KernelException(kMsgDivisionByZero);
      if (IsInteger(m)) {
        if (IsInteger(e) || IsType(e, RATIONAL)) return ModExpression(e, AbsNumber(m), code == 390);
        return EvalModWithMode(e, AbsNumber(m), code);
      }
      if (IsNumericNode(m)) RaiseArgumentTypeError(head, 2, "m", nullptr, m);
      DAG quotient = Simplify(new5(DagTypeBits(PROD), e, ImmediateInt(1), m, ImmediateInt(-1)), 1, state);
      if (IsImmediate(quotient) || IsType(quotient, INTPOS) || IsType(quotient, INTNEG)) return ImmediateInt(0);
      return Unevaluated(call, head, args);
    }
    case 397:  // numelems
      CheckCount(head, args, 1, 1);
      return NumElems(Arg(args, 1), head, state);
    case 376: case 460:  // lowerbound upperbound
      CheckCount(head, args, 1, 2);
      return IndexBound(Arg(args, 1), n == 2 ? Arg(args, 2) : nullptr, code == 460, head, state);
    case 447:  // substring
      return SubstringBuiltin(call, args, head);
    case 284:  // SDMPolynom
      CheckThinArguments(code, args, head);
      return SdmpolynomBuiltin(args, state);
    case 270:  // MPFloat: loads the software-float library and the one named
      CheckThinArguments(code, args, head);
      return LoadFloatLibrary(args, state);
    case 340: case 445:  // evalindets subsindets
      CheckThinArguments(code, args, head);
      return EvalIndetsBuiltin(args, IsType(head, TABLEREF) ? DagOp(head, 2) : EmptyExpseq, code, state);
    case 303: case 431:  // _savelib savelib
      CheckThinArguments(code, args, head);
      return SavelibBuiltin(args, head, code == 303, state);
    case 409:
      return ReadlibBuiltin(args, head, state);
    case 631:
      return RefreshLibnameBuiltin();
    case 414:  // rtableInfo
      return RtableInfoBuiltin(args);
    case 418:  // rtable_indfns
      return RtableIndfnsBuiltin(args);
    case 421:  // rtable_num_dims
      return RtableNumDimsBuiltin(args);
    case 422:  // rtable_num_elems
      return RtableNumElemsBuiltin(args);
    case 549:  // ConstructColumn: null declines
      return ConstructColumn(args);
    case 550:  // ConstructRow
      return ConstructRow(args);
    case 363:  // int/series of 0 is 0 whatever the variable
      CheckThinArguments(code, args, head);
      if (Arg(args, 1) == ImmediateInt(0)) return ImmediateInt(0);
      if (!IsType(Arg(args, 1), SERIES)) RaiseArgumentTypeError(head, 1, "s", Name("series"), Arg(args, 1));
      BuiltinNotAvailable(head, code);
    default:
      CheckThinArguments(code, args, head);
      BuiltinNotAvailable(head, code);
  }
}

// ---------------------------------------------------------------------------
// The entry
// ---------------------------------------------------------------------------

DAG EvalBuiltin(DAG call, DAG arguments, DAG procedure, DAG head, int code, _ThreadLocalData *state) {
  if (IsBuiltinTraced(procedure)) ReportTracedCall(head, arguments, state);
  if (code < kFirstBuiltin || code > kLastBuiltin || IsRejectedCode(code)) RejectCode(call, procedure, head, code);
  if (head == nullptr && call != nullptr) head = DagOp(call, 1);
  if (code == 310 || code == 331 || code == 437)
    if (DAG r = ObjectOverrideOfBuiltin(code, head, arguments)) return r;
  if (IsHFloatBuiltin(code)) return HFloatBuiltin(code, arguments, state);
  switch (code) {
    case 252: case 253: case 256: case 257: case 259: case 261: case 280: case 326:
      return OperatorBuiltin(code, arguments, head, state);
    case 335:
      return SequenceOperatorBuiltin(call, arguments, head, state);
    case 393:
      return NopsBuiltin(arguments, head);
    case 399:
      return OpBuiltin(call, arguments, head);
    case 446:
      return SubsopBuiltin(arguments, head, state);
    case 343: case 348: case 355: case 356: case 365: case 366: case 367: case 368: case 369:
      return IntegerBuiltin(code, call, arguments, head, state);
    case 254:
      return ArrayFront(arguments, head, state);
    case 413:
      return rtable(arguments, 0);
    case 292: case 293: case 294:
      CheckThinArguments(code, arguments, head);
      return RtableKindFromName(head, arguments);
    case 416: case 419: case 424: case 428: case 429: case 430:
      return RtableBuiltinFront(code, head, arguments);
    case 255: case 423:
      return rtable_options(arguments, code == 255);
    case 260: case 265: case 300: case 301: case 319: case 334: case 336: case 408: case 441:
      return ControlBuiltin(code, call, arguments, head, state);
    case 295:
      return ToInertFront(call, arguments, head);
    case 306:
      return XmlFront(arguments, head);
    case 324:
      return ConvertFront(arguments, head, state);
    case 338:
      return EvalbFront(arguments, head, state);
    case 404:
      return ParseBuiltin(arguments, head);
    case 375: case 412:
      return LhsRhsBuiltin(code, arguments, head);
    case 314:
      return NewTableOrArray(1, arguments);
    case 449:
      return TableBuiltin(arguments, head);
    case 285: case 286:
      return FloatInspectionBuiltin(code, arguments, head);
    case 317:
      return AttributesBuiltin(arguments, head, state);
    case 320:
      return CatBuiltin(arguments);
    case 310:
      return AnamesBuiltin(arguments, head, state);
    case 272:
      return NameSpaceFront(arguments, head);
    case 311: case 400: case 463: case 395: case 359:
      return LogicalBuiltin(code, arguments, head, state);
    case 436:
      return SetattributeBuiltin(arguments, head, state);
    case 459:
      return UnionBuiltin(call, arguments, head, state);
    case 362:
      return IntersectBuiltin(call, arguments, head, state);
    case 386:
      return MinusBuiltin(call, arguments, head, state);
    case 444:
      return SubsetBuiltin(call, arguments, head, state);
    case 383:
      return MemberBuiltin(arguments, head, state);
    case 384:
      return MembertypeBuiltin(arguments, head, state);
    case 443:
      return SubsBuiltin(arguments, head, state);
    case 307:
      return AbsBuiltin(arguments, head, state);
    case 312: case 402: case 464:
      return BooleanMapBuiltin(code, arguments, head, state);
    case 361: case 337:
      return ListIndicesOrEntries(code == 361, head, arguments, state);
    case 329: case 372:
      return DegreeBuiltin(code, arguments, head, state);
    case 341:
      return ExpandBuiltin(arguments, head, state);
    case 321:
      return CoeffBuiltin(call, arguments, head, state);
    case 322:
      return CoeffsBuiltin(arguments, head, state);
    case 371: case 451: case 437:
      return CoefficientBuiltin(code, arguments, head, state);
    case 632:
      return SdmpolyBuiltin(arguments);
    case 333:
      return DivideBuiltin(arguments, head, state);
    case 435: case 450:
      return SeriesFront(code, arguments, head, state);
    case 401:
      return OrderFront(arguments, head);
    case 394:
      return NormalBuiltin(arguments, head, state);
    case 331:
      return DiffBuiltin(arguments, head, state);
    case 291:
      return ElementwiseFront(arguments, head, state);
    case 438:
      return SortBuiltin(arguments, head, state);
    case 373:
      return LengthBuiltin(arguments, head);
    case 374:
      return LexorderBuiltin(arguments, head);
    case 351:
      return HastypeBuiltin(arguments, head);
    case 381: case 385:
      return MinMaxBuiltin(code, arguments, head, state);
    case 379: case 380: case 411: case 433: case 434:
      return MapFamilyBuiltin(head, arguments, code, 0, 0, state);
    case 634:
      return ZipLists(head, ArgCount(arguments), arguments, state);
    case 316:
      return AssignBuiltin(DagLength(arguments), arguments, state);
    case 457:
      return unassign(DagLength(arguments), arguments, state);
    case 342:
      return ExportsBuiltin(head, arguments, DagLength(arguments));
    case 547:
      return CacheInterfaceBuiltin(arguments, state);
    case 548:
      return CodeToolsInterface(arguments);
    case 619:
      return RememberTableInterface(DagLength(arguments), arguments);
    case 617:
      return RPolyInterface(DagLength(arguments), arguments, state);
    case 614:
      return MultiThreadInterface(arguments, head, state);
    case 620:
      return SecurityInterface(arguments);
    case 318: case 458:  // bind unbind
      return BindBuiltin(code == 458, arguments, state);
    case 403:
      return OverloadBuiltin(arguments, head);
    case 427:  // rtable_scanblock
    case 407: case 439: case 410: case 456: case 452: case 391: case 251: case 613: case 543: case 544: case 545: case 546:
    case 551: case 615: case 624: case 625: case 626: case 633: case 405: case 622: case 628: case 629: case 630:
      return PackageFront(code, call, arguments, head, state);
    case 420:
      return RtableNormalizeIndexBuiltin(arguments, head);
    case 415:
      return RtableConvolutionBuiltin(arguments, head, state);
    case 417:
      return RtableHistogramBuiltin(arguments, head, state);
    case 425:
      return RtableRotateBuiltin(arguments, head, state);
    case 426:
      return RtableScaleBuiltin(arguments, head, state);
    case 352:  // hfarray
      return HfArrayConstructor(arguments);
    case 621:
      return UIUtilsInterface(arguments, state);
    case 328:
      return DefineExternal(arguments, state);
    case 552:
      return GridInterface(int64_t(DagLength(arguments)) - 1, &DagOp(arguments, 1));
    case 616:
      return PythonInterface(DagLength(arguments), arguments);
    case 347:
      CheckThinArguments(code, arguments, head);
      return Genpoly(Arg(arguments, 1), Arg(arguments, 2), Arg(arguments, 3), state);
    case 345:
      CheckThinArguments(code, arguments, head);
      return FrontendBuiltin(arguments, head, state);
    default:
      return ThinCase(code, call, arguments, head, state);
  }
}
