// The constructor builtins rtable and Array, and rtable_options and
// ArrayOptions, which read and change the options of an existing rtable.
#include <cmath>
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_small_services.h"
#include "simplify/simplify.h"

namespace {

DAG Argument(DAG args, Word k) { return DagOp(args, k); }

bool IsNameOrIndexedName(DAG x) {
  return IsType(x, NAME) || (IsType(x, TABLEREF) && IsType(DagOp(x, 1), NAME));
}

// The value of a name for the calling thread, or null.
DAG ValueOf(DAG name) {
  DAG v = GetNameValue(name);
  return v == name ? nullptr : v;
}

// One bound of a dimension: an integer, or a float truncated toward zero.
int64_t DimensionBound(DAG x) {
  if (IsInteger(x)) {
    int fits = 0;
    int64_t v = IntegerWordValue(x, &fits);
    if (!fits) KernelException(kMsgRtableDimensionsTooLarge);
    return v;
  }
  double d;
  if (IsType(x, HFLOAT)) d = HFloatValue(x);
  else if (IsType(x, FLOAT)) d = FloatToDouble(x);
  else KernelException(kMsgRtableIntegerDims);
  if (!(std::fabs(d) < 9.2e18)) KernelException(kMsgRtableDimensionsTooLarge);
  return (int64_t)std::trunc(d);
}

bool IsScalarFill(DAG x) {
  return IsInteger(x) || IsType(x, RATIONAL) || IsType(x, FLOAT) || IsType(x, HFLOAT);
}

// A user indexing function n: index/n must exist and be a procedure. Answers
// false when the indexing functions end before the argument.
bool AcceptUserIndexingFunction(DAG arg, DAG next) {
  DAG base = IsType(arg, TABLEREF) ? DagOp(arg, 1) : arg;
  DAG routine = LookupLibraryRoutine("index/", DagText(base));
  DAG value = routine == EmptyExpseq ? nullptr : ValueOf(routine);
  if (value == nullptr) {
    if (!IsType(next, RANGE) && IsType(arg, NAME) && ValueOf(arg) != nullptr) return false;
    KernelException(kMsgRtableNoIndexFunction, arg);
  }
  if (!IsType(value, PROC)) value = eval(value, nullptr, CurrentThreadState());
  if (!IsType(value, PROC)) KernelException(kMsgRtableIndexNotProc, arg);
  return true;
}

DAG AppendToSequence(DAG seq, DAG x) {
  Word n = DagLength(seq);
  DAG out = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < n; i++) DagOp(out, i) = DagOp(seq, i);
  DagOp(out, n) = x;
  return out;
}

bool IsDatatypeName(DAG expr, const char *text) { return expr == naminstall(text); }

// ---- rtable_options ----

template <class F>
void ForEachRingMember(DAG r, F f) {
  DAG m = r;
  do {
    f(m);
    m = RtableRingLink(m);
  } while (m != r);
}

DAG AttributesList(DAG r) {
  DAG a = RtableAttributes(r);
  return new2(DagTypeBits(LIST), IsType(a, EXPSEQ) ? a : new2(DagTypeBits(EXPSEQ), a));
}

DAG FillOf(DAG r) {
  DAG fillName = naminstall("_fill");
  DAG a = RtableAttributes(r);
  auto isFill = [&](DAG x) { return IsType(x, EQUATION) && DagOp(x, 1) == fillName; };
  if (isFill(a)) return DagOp(a, 2);
  if (IsType(a, EXPSEQ))
    for (Word i = 1; i < DagLength(a); i++)
      if (isFill(DagOp(a, i))) return DagOp(DagOp(a, i), 2);
  return GetRtableZero(r);
}

DAG StorageExpr(DAG r, bool asEquation) {
  return MakeRtableStorageExpr(RtableStorageCodeOf(r), RtableTrailingWord(r, 2), RtableTrailingWord(r, 1), asEquation);
}

DAG SubtypeName(DAG r) {
  static const char *const kNames[] = {"Array", "Matrix", "Vector", "Vector"};
  return naminstall(kNames[RtableSubtypeCodeOf(r) & 3]);
}

// Bounds shifted so that every lower bound is 1.
void ShiftBoundsToOne(DAG r) {
  for (int k = 1; k <= RtableNumDims(r); k++) {
    int64_t lower = RtableLowerBound(r, k), upper = RtableUpperBound(r, k);
    r[kRtableBoundsWord + 2 * (k - 1)] = 1;
    r[kRtableBoundsWord + 2 * (k - 1) + 1] = (Word)(upper - lower + 1);
  }
}

void ChangeSubtype(DAG r, DAG v) {
  int d = RtableNumDims(r);
  if (IsNameText(v, "Array")) {
    SetRtableRingSubtype(r, RTABLE_ARRAY);
    return;
  }
  if (IsNameText(v, "Matrix")) {
    if (d != 2) KernelException(kMsgRtableToMatrixDims, ImmediateInt(d), SubtypeName(r));
    if (RtableHasIndexingFunctions(r)) KernelException(kMsgRtableToMatrixShape, SubtypeName(r));
    ShiftBoundsToOne(r);
    SetRtableRingSubtype(r, RTABLE_MATRIX);
    return;
  }
  if (IsType(v, TABLEREF) && IsNameText(DagOp(v, 1), "Vector") && DagLength(DagOp(v, 2)) == 2) {
    DAG which = DagOp(DagOp(v, 2), 1);
    bool row = IsNameText(which, "row");
    if (row || IsNameText(which, "column")) {
      if (d != 1) KernelException(kMsgRtableToVectorDims, ImmediateInt(d), SubtypeName(r));
      if (RtableHasIndexingFunctions(r)) KernelException(kMsgRtableToVectorShape, SubtypeName(r));
      ShiftBoundsToOne(r);
      SetRtableRingSubtype(r, row ? RTABLE_ROW : RTABLE_COLUMN);
      return;
    }
  }
  KernelException(kMsgRtableSubtypeValue, v);
}

DAG QueryOption(DAG r, DAG name, bool arrayFlag) {
  if (IsNameText(name, "attributes")) return AttributesList(r);
  if (IsNameText(name, "datatype")) return MakeRtableDatatypeExpr(RtableDatatypeCodeOf(r), RtableDatatypeExpr(r), false);
  if (IsNameText(name, "fill")) return FillOf(r);
  if (IsNameText(name, "order")) return MakeRtableOrderExpr(RtableOrderCodeOf(r), false);
  if (IsNameText(name, "readonly")) return naminstall(RtableIsReadOnly(r) ? "true" : "false");
  if (IsNameText(name, "storage")) return StorageExpr(r, false);
  if (!arrayFlag && IsNameText(name, "subtype")) return MakeRtableSubtypeExpr(RtableSubtypeCodeOf(r), false);
  KernelException(kMsgRtableUnknownOption, name);
}

void ChangeOption(DAG r, DAG name, DAG v, bool arrayFlag) {
  if (IsNameText(name, "attributes")) {
    if (!IsType(v, LIST)) KernelException(kMsgRtableAttributesList);
    DAG seq = DagOp(v, 1);
    DAG a = DagLength(seq) == 2 ? DagOp(seq, 1) : seq;
    SetRtableRingWord(r, kRtableAttributesWord, (Word)a);
  } else if (IsNameText(name, "datatype")) {
    KernelException(kMsgRtableDatatypeFixed);
  } else if (IsNameText(name, "fill")) {
    SetRtableFillAttribute(r, v);
    SetRtableRingWord(r, kRtableAttributesWord, (Word)RtableAttributes(r));
  } else if (IsNameText(name, "order")) {
    bool c = IsNameText(v, "C_order");
    if (!c && !IsNameText(v, "Fortran_order")) KernelException(kMsgRtableOrderValue, v);
    ForEachRingMember(r, [&](DAG m) {
      SetRtableFlagsWord(m, c ? RtableFlags(m) | kRtableCOrderBit : RtableFlags(m) & ~kRtableCOrderBit);
    });
  } else if (IsNameText(name, "readonly")) {
    if (IsNameText(v, "true")) SetRtableRingReadOnly(r);
    else if (!IsNameText(v, "false")) KernelException(kMsgRtableReadonlyValue);
    else if (RtableIsReadOnly(r)) KernelException(kMsgRtableReadonlyClear);
  } else if (IsNameText(name, "storage")) {
    KernelException(kMsgRtableStorageFixed);
  } else if (!arrayFlag && IsNameText(name, "subtype")) {
    ChangeSubtype(r, v);
  } else {
    KernelException(kMsgRtableUnknownOption, name);
  }
}

DAG AllOptions(DAG r, bool arrayFlag) {
  // Held in a frame array, so that the conservative scan keeps each part
  // while the next one is built.
  DAG items[6];
  Word k = 0;
  items[k++] = MakeRtableDatatypeExpr(RtableDatatypeCodeOf(r), RtableDatatypeExpr(r), true);
  if (!arrayFlag) items[k++] = MakeRtableSubtypeExpr(RtableSubtypeCodeOf(r), true);
  items[k++] = StorageExpr(r, true);
  items[k++] = MakeRtableOrderExpr(RtableOrderCodeOf(r), true);
  if (RtableIsReadOnly(r)) items[k++] = naminstall("readonly");
  DAG a = RtableAttributes(r);
  if (!(IsType(a, EXPSEQ) && DagLength(a) == 1))
    items[k++] = new3(DagTypeBits(EQUATION), naminstall("attributes"), AttributesList(r));
  DAG seq = newl2(k + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < k; i++) DagOp(seq, i + 1) = items[i];
  return Simplify(seq, 1, CurrentThreadState());
}

}  // namespace

DAG rtable(DAG args, int arrayFlag) {
  RtableSettings s;
  InitRtableSettings(&s);
  Word n = DagLength(args) - 1, k = 1;
  int64_t bounds[2 * kRtableMaxDims] = {0};
  // Indexing functions; the last argument never is one.
  while (k < n && IsNameOrIndexedName(Argument(args, k))) {
    DAG arg = Argument(args, k);
    if (GetRtableShapeCode(arg) == RTABLE_INDEX_USER && !AcceptUserIndexingFunction(arg, Argument(args, k + 1))) break;
    s.indexFunctions = AppendToSequence(s.indexFunctions, arg);
    k++;
  }
  if (DagLength(s.indexFunctions) > 1)
    s.storage = DefaultRtableStorageForShape(s.indexFunctions, &s.storageParam1, &s.storageParam2);
  // Dimensions.
  int d = 0;
  for (; k <= n && IsType(Argument(args, k), RANGE); k++) {
    if (d == kRtableMaxDims) KernelException(kMsgRtableDimensionLimit, ImmediateInt(kRtableMaxDims));
    DAG range = Argument(args, k);
    int64_t lower = DimensionBound(DagOp(range, 1)), upper = DimensionBound(DagOp(range, 2));
    if (upper < lower - 1) KernelException(kMsgRtableNegativeSize);
    bounds[2 * d] = lower;
    bounds[2 * d + 1] = upper;
    d++;
  }
  s.numDims = d;
  // The initializer, or a scalar fill.
  DAG init = nullptr, scalar = nullptr;
  if (k <= n) {
    DAG arg = Argument(args, k);
    DAG v = arg;
    if (IsType(arg, NAME)) v = ValueOf(arg);
    int type = v != nullptr && IsNode(v) ? (int)DagType(v) : -1;
    if (IsType(arg, STRING)) {
      // These two texts are options, as their bare names are.
      if (strcmp(DagText(arg), "readonly") != 0 && strcmp(DagText(arg), "transpose") != 0) {
        init = arg;
        s.datatypeCode = RTABLE_INTEGER8;
      }
    } else if (IsType(arg, NAME)) {
      if (type == STRING) {
        init = v;
        s.datatypeCode = RTABLE_INTEGER8;
      } else if (type == FUNCTION || type == LIST || type == PROC || type == SET || type == TABLE) {
        init = v;
      } else if (type == RTABLE) {
        // As for an rtable given itself: Array always builds an Array.
        init = v;
        InheritRtableSettings(&s, v);
        if (arrayFlag) s.subtype = RTABLE_ARRAY;
      }
    } else if (type == FUNCTION || type == LIST || type == PROC || type == SET || type == TABLE) {
      init = arg;
    } else if (type == RTABLE) {
      init = arg;
      InheritRtableSettings(&s, arg);
      if (arrayFlag) s.subtype = RTABLE_ARRAY;
    } else if (IsScalarFill(arg)) {
      scalar = arg;
      k++;
    }
    if (init != nullptr) k++;
  }
  // Options.
  s.fill = nullptr;
  for (; k <= n; k++) {
    if (!ParseRtableOptions(Argument(args, k), &s)) break;
    if (arrayFlag && s.subtype != RTABLE_ARRAY) break;
  }
  if (s.fill == nullptr) {
    if (s.datatypeCode == RTABLE_DAG && IsDatatypeName(s.datatypeExpr, "string"))
      s.fill = InstallByType("", DagTypeBits(STRING));
    else if (s.datatypeCode == RTABLE_DAG && (IsDatatypeName(s.datatypeExpr, "boolean") ||
                                              IsDatatypeName(s.datatypeExpr, "truefalse") ||
                                              IsDatatypeName(s.datatypeExpr, "truefalseFAIL")))
      s.fill = naminstall("false");
    else
      s.fill = scalar != nullptr ? scalar : ImmediateInt(0);
  }
  if (s.subtype == RTABLE_ROW || s.subtype == RTABLE_COLUMN) s.transpose = 0;
  if (k <= n) KernelException(kMsgRtableBadArgument, Argument(args, k));
  return CreateRtable(&s, init, bounds, 0);
}

DAG rtable_options(DAG args, int arrayFlag) {
  Word n = DagLength(args) - 1;
  DAG r = n >= 1 ? Argument(args, 1) : nullptr;
  if (!IsType(r, RTABLE)) KernelException(kMsgRtableExpected);
  if (arrayFlag && RtableSubtypeCodeOf(r) != RTABLE_ARRAY) KernelException(kMsgRtableArrayExpected);
  if (n == 1) return AllOptions(r, arrayFlag != 0);
  DAG answers = EmptyExpseq;
  for (Word k = 2; k <= n; k++) {
    DAG x = Argument(args, k);
    if (IsType(x, NAME)) answers = AppendToSequence(answers, QueryOption(r, x, arrayFlag != 0));
    else if (IsType(x, EQUATION) && IsType(DagOp(x, 1), NAME)) ChangeOption(r, DagOp(x, 1), DagOp(x, 2), arrayFlag != 0);
    else KernelException(kMsgRtableOptionExpected);
  }
  if (DagLength(answers) == 2) return DagOp(answers, 1);
  return Simplify(answers, 1, CurrentThreadState());
}

DAG DescribeRtableForPrint(DAG r) {
  // Held in a frame array, so that the conservative scan keeps each part
  // while the next one is built.
  DAG items[6];
  Word k = 0;
  int code = RtableDatatypeCodeOf(r);
  if (code != RTABLE_DAG || RtableDatatypeExpr(r) != naminstall("anything"))
    items[k++] = MakeRtableDatatypeExpr(code, RtableDatatypeExpr(r), true);
  if (RtableStorageCodeOf(r) != RTABLE_RECT) items[k++] = StorageExpr(r, true);
  if (RtableIsCOrder(r)) items[k++] = MakeRtableOrderExpr(RTABLE_C, true);
  if (RtableIsReadOnly(r)) items[k++] = naminstall("readonly");
  DAG a = RtableAttributes(r);
  if (!(IsType(a, EXPSEQ) && DagLength(a) == 1))
    items[k++] = new3(DagTypeBits(EQUATION), naminstall("attributes"), AttributesList(r));
  if (RtableSubtypeCodeOf(r) != RTABLE_ARRAY && RtableHasIndexingFunctions(r)) {
    DAG functions = RtableIndexingSeq(r);
    Word count = DagLength(functions) - 2;  // the ring link is no indexing function
    DAG elements = newl2(count + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= count; i++) DagOp(elements, i) = DagOp(functions, i);
    items[k++] = new3(DagTypeBits(EQUATION), naminstall("shape"), new2(DagTypeBits(LIST), elements));
  }
  DAG seq = newl2(k + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < k; i++) DagOp(seq, i + 1) = items[i];
  return Simplify(seq, 1, CurrentThreadState());
}
