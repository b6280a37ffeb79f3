// attributes and setattribute: reading and replacing the attributes of a
// value. Most nodes get a new node with the slot filled or removed; names,
// strings, procedures, module definitions and rtables are changed in place,
// because their identity matters.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/eval_internal.h"
#include "parse/parse.h"
#include "rtable/rtable.h"

namespace {

// A library name not yet looked up is loaded, and then a module value whose
// members are still pending. Each load runs under the library-load lock when
// several kernel threads run (released on every way out).
void LoadPendingName(DAG name, _ThreadLocalData *state) {
  if (name[0] & kNameNotLookedUpBit) LoadLibraryDefinition(name, state);
  DAG value = GetNameValue(name);
  if (IsType(value, MODULE) && (value[0] & kModuleMembersPendingBit)) LoadLibraryDefinition(name, state);
}

bool IsFillEquation(DAG e) { return IsType(e, EQUATION) && IsNameText(DagOp(e, 1), "_fill"); }

// A copy that the simplifier will look at afresh.
DAG FreshCopy(DAG x) {
  DAG c = ShallowCopyDag(x);
  c[0] &= ~kSimplifiedBit;
  return c;
}

DAG AsSequence(DAG a) { return IsType(a, EXPSEQ) ? a : new2(DagTypeBits(EXPSEQ), a); }

// The node whose optional last word, at slot, holds the attributes: a new
// node without the slot, with it, or a copy with the slot replaced.
DAG WithOptionalSlot(DAG x, Word slot, DAG attributes) {
  bool has = DagLength(x) == slot + 1;
  bool none = attributes == EmptyExpseq;
  if (has && none) {
    DAG r = FreshCopy(x);
    return ShrinkDag(r, slot + 1, slot);
  }
  if (has) {
    DAG r = FreshCopy(x);
    DagOp(r, slot) = attributes;
    return r;
  }
  if (none) return x;
  DAG r = GrowDag(FreshCopy(x), 1);
  DagOp(r, slot) = attributes;
  return r;
}

// An rtable keeps its hidden `_fill` equation whatever attributes it gets.
DAG WithFillKept(DAG current, DAG attributes) {
  DAG fill = nullptr;
  if (IsFillEquation(current)) fill = current;
  else if (IsType(current, EXPSEQ))
    for (Word i = 1; fill == nullptr && i < DagLength(current); i++)
      if (IsFillEquation(DagOp(current, i))) fill = DagOp(current, i);
  if (fill == nullptr) return attributes;
  if (attributes == EmptyExpseq) return fill;
  if (!IsType(attributes, EXPSEQ)) return new3(DagTypeBits(EXPSEQ), fill, attributes);
  DAG r = GrowDag(FreshCopy(attributes), 1);
  DagOp(r, DagLength(attributes)) = fill;
  return r;
}

}  // namespace

// attributes(x): a library name is loaded first, so that the attributes of
// its definition are seen.
DAG AttributesBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  DAG x = Arg(args, 1);
  if (IsType(x, NAME)) LoadPendingName(x, state);
  return GetAttributes(x);
}

// setattribute(x, a1, ..., ak): x with its attributes replaced by a1..ak
// (removed when k = 0).
DAG SetattributeBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1) RaiseArgumentCountError(head, 1, -1, (int64_t)n);
  DAG x = Arg(args, 1);
  if (IsType(x, HFLOAT)) x = HardwareToSoftwareFloat(HFloatValue(x));
  DagTypeId type = IsNode(x) ? HeaderType(x[0]) : INTPOS;
  switch (type) {
    case FLOAT: case NAME: case TABLEREF: case FUNCTION: case EQUATION: case LIST: case SET: case PROC:
    case STRING: case RTABLE: case MODDEF: case MODULE:
      break;
    default:
      RaiseArgumentTypeError(head, 1, "e", nullptr, x);
  }
  DAG attributes = EmptyExpseq;
  if (n == 2) {
    attributes = Arg(args, 2);
  } else if (n > 2) {
    attributes = NewExpseq(n - 1);
    for (Word i = 2; i <= n; i++) DagOp(attributes, i - 1) = Arg(args, i);
  }
  if (type == NAME && attributes == Name("protected") && IsEnvironmentVariable(x))
    KernelException(kMsgEnvironmentProtected);
  DAG r = x;
  switch (type) {
    case FLOAT:
      r = WithOptionalSlot(x, 4, attributes);
      break;
    case NAME:
      LoadPendingName(x, state);
      DagOp(x, 2) = attributes;
      break;
    case STRING:
      DagOp(x, 2) = attributes;
      break;
    case TABLEREF: case FUNCTION: case EQUATION:
      r = WithOptionalSlot(x, 3, attributes);
      break;
    case LIST: case SET:
      r = WithOptionalSlot(x, 2, attributes);
      break;
    case PROC:
      DagOp(x, kProcOptions) = AsSequence(attributes);
      ProcessProcedureOptions(x, 0);
      break;
    case MODDEF:
      DagOp(x, 3) = AsSequence(attributes);
      break;
    case RTABLE: {
      // Word 4 is shared by every layer of the alias ring.
      DAG current = DagOp(x, kRtableAttributesWord) != nullptr ? DagOp(x, kRtableAttributesWord) : EmptyExpseq;
      DAG updated = Simplify(WithFillKept(current, attributes), 1, state);
      SetRtableRingWord(x, kRtableAttributesWord, (Word)updated);
      break;
    }
    default:  // MODULE
      KernelException(kMsgModuleAttributes);
  }
  return Simplify(r, 1, state);
}
