// Small fronts of the dispatcher and the package entries that only check
// their arguments before handing them on: the call operator ?(), the list
// constructor [], reduce_opr, unames, builtin_RTableScan, builtin_dot,
// ArrayToolsInterface, the image readers and writer, PlotInfo,
// typepolykernels, kernel/transpose, mvMultiply, inner,
// GetKeywordParameterSymbols and debuggerMemberLookup.
#include "builtins/builtin_cases.h"
#include "media/media.h"
#include "builtins/builtin_messages.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "io/io.h"
#include "modules/module_internal.h"
#include "plot/plot.h"
#include "print/print.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_assign.h"

namespace {

void CheckCount(DAG head, DAG args, int64_t least, int64_t greatest) {
  int64_t n = (int64_t)ArgCount(args);
  if (n < least || (greatest >= 0 && n > greatest)) RaiseArgumentCountError(head, least, greatest, n);
}

// A procedure held by a name arrives as the name; follow it to its value.
DAG ThroughNames(DAG p) {
  for (int depth = 0; IsType(p, NAME) && depth < 64; depth++) {
    DAG value = GetNameValue(p);
    if (value == nullptr || value == p) break;
    p = value;
  }
  return p;
}

// The elements of a LIST or SET as an expression sequence.
DAG Elements(DAG x) { return DagOp(x, 1); }

DAG CopyArguments(Word typebits, DAG args) {
  Word n = ArgCount(args);
  DAG seq = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(seq, i) = Arg(args, i);
  return new2(typebits, seq);
}

// ?()(f, l): f applied to the elements of l.
DAG CallOperator(DAG args, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) KernelException(kMsgFunctionNameExpected);
  DAG elements = EmptyExpseq;
  if (n >= 2) {
    DAG l = Arg(args, 2);
    if (!IsType(l, LIST)) KernelException(kMsgSecondArgumentList);
    elements = Elements(l);
  }
  DAG f = Simplify(newFUNCTION(Arg(args, 1), elements), 1, state);
  return eval(f, nullptr, state);
}

bool IsNumberBody(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG || t == RATIONAL || t == FLOAT || t == HFLOAT;
}

// reduce_opr(f): an operator returning a constant reduces to the constant, an
// operator passing its parameters in order to a fixed function to the function.
DAG ReduceOperator(DAG args, DAG head) {
  CheckCount(head, args, 1, 1);
  // What does not reduce is answered as given (a procedure held by a name as
  // the name).
  DAG given = Arg(args, 1);
  DAG p = ThroughNames(given);
  if (!IsType(p, PROC)) RaiseArgumentTypeError(head, 1, "f", Name("procedure"), given);
  DAG lexicals = DagOp(p, kProcLexicals);
  if (!IsOperatorProcedure(p) || !(lexicals == nullptr || lexicals == EmptyExpseq)) return given;
  DAG body = Unwrap(DagOp(p, kProcBody));
  if (IsNumberBody(body)) return body;
  if (!IsType(body, FUNCTION)) return given;
  DAG params = DagOp(p, kProcParameters);
  Word count = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
  DAG callArgs = DagOp(body, 2);
  if (SeqCount(callArgs) != count || (count == 1 && IsType(callArgs, EXPSEQ) && DagLength(callArgs) != 2)) return given;
  for (Word i = 1; i <= count; i++) {
    DAG a = SeqAt(callArgs, i);
    if (!IsType(a, PARAM) || (int64_t)a[1] != (int64_t)i) return given;
  }
  DAG g = DagOp(body, 1);
  return HasLocalRefs(g) ? given : g;
}

// The symbols of a keyword parameter: p := default, p :: type and [names].
void AddParameterSymbols(DAG x, DAG *out, Word *n) {
  if (IsType(x, ASSIGN) || IsType(x, DCOLON)) {
    AddParameterSymbols(DagOp(x, 1), out, n);
  } else if (IsType(x, LIST)) {
    DAG items = Elements(x);
    for (Word i = 1; i <= SeqCount(items); i++) AddParameterSymbols(SeqAt(items, i), out, n);
  } else {
    DagOp(*out, ++*n) = x;
  }
}

Word CountParameterSymbols(DAG x) {
  if (IsType(x, ASSIGN) || IsType(x, DCOLON)) return CountParameterSymbols(DagOp(x, 1));
  if (!IsType(x, LIST)) return 1;
  Word total = 0;
  DAG items = Elements(x);
  for (Word i = 1; i <= SeqCount(items); i++) total += CountParameterSymbols(SeqAt(items, i));
  return total;
}

DAG KeywordParameterSymbols(DAG args, DAG head, _ThreadLocalData *state) {
  CheckCount(head, args, 1, 1);
  DAG empty = new2(DagTypeBits(SET), EmptyExpseq);
  DAG p = Arg(args, 1);
  if (IsType(p, NAME)) p = EvalName(p, true, nullptr, state);
  if (IsType(p, MODULE)) {
    p = GetRecordMemberValue(p, Name("ModuleApply"));
    if (p == nullptr) return empty;
    p = ThroughNames(p);
  }
  if (!IsType(p, PROC)) return empty;
  DAG params = DagOp(p, kProcParameters);
  Word all = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
  Word k = (Word)ProcPositionalCount(p);
  if (k >= all) return empty;
  Word total = 0;
  for (Word i = k + 1; i <= all; i++) total += CountParameterSymbols(DagOp(params, i));
  DAG seq = NewExpseq(total);
  Word n = 0;
  for (Word i = k + 1; i <= all; i++) AddParameterSymbols(DagOp(params, i), &seq, &n);
  return new2(DagTypeBits(SET), seq);
}

// debuggerMemberLookup("name") and debuggerMemberLookup(m, "name").
DAG DebuggerMemberLookup(DAG args, DAG head, _ThreadLocalData *state) {
  CheckCount(head, args, 1, 2);
  if (ArgCount(args) == 1) {
    DAG s = Arg(args, 1);
    if (!IsType(s, STRING)) RaiseArgumentTypeError(head, 1, "name", Name("string"), s);
    return EvalName(Name(DagText(s)), true, nullptr, state);
  }
  DAG m = Arg(args, 1);
  DAG module = IsType(m, NAME) ? EvalName(m, false, nullptr, state) : m;
  if (!IsType(module, MODULE)) KernelException(kMsgModuleExpectedForMember, m);
  DAG s = Arg(args, 2);
  if (!IsType(s, STRING)) RaiseArgumentTypeError(head, 2, "name", Name("string"), s);
  DAG member = FetchRecordField(module, Name(DagText(s)), nullptr, 0);
  // A packed or squeezed record holds the field's value itself.
  if (IsCompactRecord(module)) return member;
  if (IsType(member, DCOLON)) member = DagOp(member, 1);
  if (!IsType(member, NAME)) return member;
  DAG value = EvalName(member, true, nullptr, state);
  if (IsType(value, PROC) || IsType(value, MODULE) || IsType(value, TABLE)) return member;
  return value;
}

// head[hack_address_to_actual]: the index that asks pointto for the address.
bool AsksForAddress(DAG head) {
  if (!IsType(head, TABLEREF)) return false;
  DAG index = DagOp(head, 2);
  if (SeqCount(index) < 1) return false;  // the first index decides
  DAG entry = SeqAt(index, 1);
  return (IsType(entry, NAME) || IsType(entry, STRING)) && __builtin_strcmp(DagText(entry), "hack_address_to_actual") == 0;
}

bool IsPlotHead(DAG x) { return IsNameText(x, "PLOT") || IsNameText(x, "PLOT3D"); }

}  // namespace

DAG PackageFront(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  switch (code) {
    case 407:  // ?()
      return CallOperator(args, state);
    case 405: {  // pointto, pointto[hack_address_to_actual]
      return PointtoBuiltin(args, head, AsksForAddress(head));
    }
    case 622:  // _UIUtils_ToDotk: the object of an address handle as .k text
      CheckCount(head, args, 1, 1);
      return FormatViaIolib("%Zm", pointto(Arg(args, 1)));
    case 628:  // isOverloadProc
      CheckCount(head, args, 1, 1);
      return Name(OverloadCandidatesOf(ThroughNames(Arg(args, 1))) != nullptr ? "true" : "false");
    case 629:  // kovratoquorl
      return ApplyOutputAliases(args);
    case 630:  // prtprepro
      return prtprepro(args, 0);
    case 439:  // []
      return CopyArguments(DagTypeBits(LIST), args);
    case 410:  // reduce_opr
      return ReduceOperator(args, head);
    case 456:  // unames
      CheckCount(head, args, 0, 0);
      return ListGlobalNames(4, nullptr);
    case 452: {  // kernel/transpose
      CheckCount(head, args, 1, 1);
      DAG r = TransposeValue(Arg(args, 1), state);
      return r != nullptr ? r : Unevaluated(call, head, args);
    }
    case 391:  // mvMultiply
      return mvMultiply(args, state);
    case 251: {  // inner
      DAG r = InnerProduct(args, state);
      return r != nullptr ? Simplify(r, 1, state) : Unevaluated(call, head, args);
    }
    case 613:  // ImageToBase64PNG
      CheckCount(head, args, 1, 1);
      return ImageToBase64PngBuiltin(args);
    case 543:  // ArrayToolsInterface: function id 1 only
      return ArrayToolsInterface(args, head);
    case 544: case 545: case 546:  // Base64BMPToImage Base64JPEGToImage Base64PNGToImage
      if ((n != 1 && n != 2) || !IsType(Arg(args, 1), STRING)) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
      return Base64ImageBuiltin(code, args);
    case 551:  // GetKeywordParameterSymbols
      return KeywordParameterSymbols(args, head, state);
    case 615: {  // PlotInfo
      CheckCount(head, args, 2, -1);
      DAG action = Arg(args, 1);
      if (!IsType(action, NAME) && !IsType(action, STRING))
        RaiseArgumentTypeError(head, 1, "action", Name("string"), action);
      DAG plot = Arg(args, 2);
      if (!IsType(plot, FUNCTION) || !IsPlotHead(DagOp(plot, 1)))
        KernelException(kMsgPlotDataExpected, head, ImmediateInt(2), plot);
      const char *text = DagText(action);
      int64_t dimension = IsNameText(DagOp(plot, 1), "PLOT3D") ? 3 : 2;
      DAG result;
      if (__builtin_strcmp(text, "NormalForm") == 0)
        result = NormalizePlot(DagOp(plot, 2), dimension);
      else if (__builtin_strcmp(text, "Extents") == 0)
        result = PlotExtents(DagOp(plot, 2), dimension);
      else
        KernelException(kMsgNotBuiltin, ImmediateInt(code));
      // The plot entries answer a refusal as an error node; a value of that
      // kind would poison whatever it is assigned to, so it is raised here.
      if (IsType(result, ERROR)) _userror2("%s", DagText(DagOp(DagOp(result, 1), 1)));
      return result;
    }
    case 624:  // builtin_RTableScan
      return builtin_RTableScan(DagLength(args), args);
    case 427:  // rtable_scanblock
      return RtableScanblock(args, state);
    case 625:  // builtin_dot
      if (n == 0) return ImmediateInt(1);
      if (n == 1) return args;
      return builtin_dot(DagLength(args), args);
    case 626:  // debuggerMemberLookup
      return DebuggerMemberLookup(args, head, state);
    case 633: {  // typepolykernels
      CheckCount(head, args, 3, 3);
      DAG b = Arg(args, 3);
      if (!IsNameText(b, "true") && !IsNameText(b, "false"))
        RaiseArgumentTypeError(head, 3, "type", Name("truefalse"), b);
      break;
    }
    default:
      break;
  }
  BuiltinNotAvailable(head, code);
}
