// Fronts that read options from extra arguments or from the index of the
// head before calling their core: ToInert, _xml, evalb, convert and the
// `%id` form of Array.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "print/print.h"

static bool IsTextOf(DAG x, const char *text) {
  return (IsType(x, NAME) || IsType(x, STRING)) && std::strcmp(DagText(x), text) == 0;
}

DAG ToInertFront(DAG call, DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  DAG tags = EmptyExpseq;
  uint8_t include = 0;
  if (n == 2) {
    DAG option = Arg(args, 2);
    if (!IsType(option, EQUATION) || !IsType(DagOp(option, 1), NAME) ||
        !(IsType(DagOp(option, 2), LIST) || IsType(DagOp(option, 2), SET)))
      KernelException(kMsgToInertSecond, option);
    const char *side = DagText(DagOp(option, 1));
    if (std::strcmp(side, "include") == 0)
      include = 1;
    else if (std::strcmp(side, "exclude") != 0)
      KernelException(kMsgToInertUnrecognisedOption, option);
    tags = DagOp(DagOp(option, 2), 1);
  }
  int64_t level = 0;
  DAG called = call != nullptr ? DagOp(call, 1) : head;
  if (IsType(called, TABLEREF)) {
    DAG index = DagOp(called, 2);
    if (DagLength(index) == 2 && IsImmediate(DagOp(index, 1))) level = ImmediateValue(DagOp(index, 1));
  }
  return RunToInert(Arg(args, 1), tags, include, level);
}

DAG XmlFront(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n < 4) RaiseArgumentCountError(head, 4, -1, (int64_t)n);
  DAG rw = Arg(args, 1), f = Arg(args, 2);
  if (!IsType(rw, NAME)) RaiseArgumentTypeError(head, 1, "rw", Name("name"), rw);
  if (!IsType(f, STRING) && !IsType(f, FUNCTION))
    RaiseArgumentTypeError(head, 2, "f", TypeSet({Name("function"), Name("string")}), f);
  if (!IsType(Arg(args, 3), LIST)) RaiseArgumentTypeError(head, 3, "l", Name("list"), Arg(args, 3));
  if (!IsType(Arg(args, 4), LIST)) RaiseArgumentTypeError(head, 4, "m", Name("list"), Arg(args, 4));
  if (IsTextOf(rw, "READSTRING")) return XmlReadString(args);
  if (IsTextOf(rw, "WRITESTRING")) return XmlWriteString(args);
  KernelException(kMsgXmlFirst);
}

DAG EvalbFront(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  if (IsType(head, TABLEREF)) {
    DAG index = DagOp(head, 2);
    if (DagLength(index) != 2) KernelException(kMsgEvalbTooMany, head);
    DAG option = DagOp(index, 1);
    if (!IsTextOf(option, "deep")) KernelException(kMsgEvalbOption, option);
    return EvalBooleanDeep(Arg(args, 1), state);
  }
  return EvalBooleanDefault(Arg(args, 1), state);
}

DAG ConvertFront(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, (int64_t)n);
  DAG form = Arg(args, 2);
  // An object form only passes the check: the core gives an object among the
  // arguments the first say.
  bool objectForm = IsObject(form) && ObjectMethod(form, "convert") != nullptr;
  if (!objectForm && !IsNameLike(form)) RaiseArgumentTypeError(head, 2, "form", Name("name"), form);
  if (n == 2 || form == Name("polynom")) return ConvertCore(Arg(args, 1), form);
  DAG copy = DeleteDagWords(ShallowCopyDag(args), 2, 1);
  copy[0] &= ~kSimplifiedBit;
  (void)state;
  return ConvertCore(copy, form);
}

DAG ArrayFront(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) == 1) {
    DAG eq = Arg(args, 1);
    if (IsType(eq, EQUATION) && IsNameText(DagOp(eq, 1), "%id") && IsInteger(DagOp(eq, 2))) {
      DAG ref = Simplify(new3(DagTypeBits(TABLEREF), Name("_rtable"), new2(DagTypeBits(EXPSEQ), DagOp(eq, 2))), 1, state);
      DAG value = eval(ref, nullptr, state);
      return IsType(value, RTABLE) ? value : ref;
    }
  }
  (void)head;
  return rtable(args, 1);
}
