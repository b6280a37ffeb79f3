// The constructor options of rtable, Array and rtable_options read into an
// RtableSettings record one at a time, and the datatype rules that the scanf
// scanner, I/O and external calls share with them. Option names are compared
// exactly; a bare name stands for name = true.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_names.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

bool HasText(DAG x, const char *text) {
  const char *t = RtableNameText(x);
  return t != nullptr && std::strcmp(t, text) == 0;
}

// The number of indices of an indexed name and its k-th one.
Word IndexCount(DAG tableref) { return DagLength(DagOp(tableref, 2)) - 1; }
DAG IndexAt(DAG tableref, Word k) { return DagOp(DagOp(tableref, 2), k); }

// An integer as a machine value, held at the nearest end of the range when it
// does not fit (storage parameters are clamped at creation anyway).
int64_t SaturatedValue(DAG integer) {
  int fits = 0;
  int64_t v = IntegerWordValue(integer, &fits);
  if (fits) return v;
  return IntegerSign(integer) > 0 ? INT64_MAX : INT64_MIN;
}

bool IsCallOfOne(DAG x, DAG head) {
  return IsType(x, FUNCTION) && DagOp(x, 1) == head && IsType(DagOp(x, 2), EXPSEQ) && DagLength(DagOp(x, 2)) == 2;
}
DAG OnlyArgument(DAG call) { return DagOp(DagOp(call, 2), 1); }

// ---------------------------------------------------------------------------
// Datatypes
// ---------------------------------------------------------------------------

enum class IndexedFamily { kNone, kInteger, kComplex, kFloat };

IndexedFamily FamilyOf(DAG base) {
  const RtableNames &n = GetRtableNames();
  if (base == n.integer || base == n.boolean || base == n.truefalse || base == n.truefalseFAIL)
    return IndexedFamily::kInteger;
  if (base == n.complex) return IndexedFamily::kComplex;
  if (base == n.floatName) return IndexedFamily::kFloat;
  return IndexedFamily::kNone;
}

// The hardware code of family[size], 0 for a size the family has not.
int HardwareCodeOfSize(IndexedFamily family, int64_t size) {
  switch (family) {
    case IndexedFamily::kInteger:
      return size == 1 ? RTABLE_INTEGER8 : size == 2 ? RTABLE_INTEGER16 : size == 4 ? RTABLE_INTEGER32
             : size == 8 ? RTABLE_INTEGER64 : 0;
    case IndexedFamily::kComplex: return size == 8 ? RTABLE_COMPLEX : 0;
    case IndexedFamily::kFloat: return size == 8 ? RTABLE_FLOAT64 : size == 4 ? RTABLE_FLOAT32 : 0;
    default: return 0;
  }
}

bool IsFloat8(DAG x) {
  return IsType(x, TABLEREF) && DagOp(x, 1) == GetRtableNames().floatName && IndexCount(x) == 1 &&
         IndexAt(x, 1) == ImmediateInt(8);
}

// The hardware datatype code v names, or 0 when it names none. A malformed
// bracketed datatype raises when raise is set and answers 0 otherwise.
int HardwareDatatypeCode(DAG v, bool raise) {
  const RtableNames &n = GetRtableNames();
  if (v == n.hfloat) return RTABLE_FLOAT64;
  if (IsCallOfOne(v, n.complex) && OnlyArgument(v) == n.hfloat) return RTABLE_COMPLEX;
  if (UseHardwareFloatsInEffect(CurrentThreadState())) {
    if (v == n.floatName) return RTABLE_FLOAT64;
    if (IsCallOfOne(v, n.complex)) {
      DAG x = OnlyArgument(v);
      if (x == n.floatName || x == n.doubleName || IsFloat8(x)) return RTABLE_COMPLEX;
    }
  }
  if (v == n.doubleName) return RTABLE_FLOAT64;
  if (!IsType(v, TABLEREF)) return 0;
  DAG base = DagOp(v, 1);
  if (!IsType(base, NAME)) {
    if (raise) KernelException(kMsgUnrecognizedDatatype, v);
    return 0;
  }
  IndexedFamily family = FamilyOf(base);
  if (family == IndexedFamily::kNone) return 0;
  // Only the first index counts.
  if (IndexCount(v) == 0 || !IsInteger(IndexAt(v, 1))) {
    if (!raise) return 0;
    KernelException(family == IndexedFamily::kInteger   ? kMsgIntegerSizeNotInteger
                    : family == IndexedFamily::kComplex ? kMsgComplexSizeNotInteger
                                                        : kMsgFloatSizeNotInteger);
  }
  int code = HardwareCodeOfSize(family, SaturatedValue(IndexAt(v, 1)));
  if (code == 0 && raise)
    KernelException(family == IndexedFamily::kInteger   ? kMsgIntegerSize
                    : family == IndexedFamily::kComplex ? kMsgComplexSize
                                                        : kMsgFloatSize);
  return code;
}

void ApplyDatatype(DAG v, RtableSettings *settings) {
  int code = HardwareDatatypeCode(v, true);
  if (code != 0) {
    // The expression stays as it was: the code alone decides the element form.
    settings->datatypeCode = code;
    return;
  }
  const RtableNames &n = GetRtableNames();
  settings->datatypeCode = RTABLE_DAG;
  settings->datatypeExpr = v;
  if (v == n.floatName) {
    settings->datatypeExpr = n.sfloat;
  } else if (IsCallOfOne(v, n.complex) && OnlyArgument(v) == n.floatName) {
    settings->datatypeCode = RTABLE_CXDAG;
    settings->datatypeExpr = Simplify(MakeRtableDatatypeExpr(RTABLE_CXDAG, nullptr, false), 1, CurrentThreadState());
  } else if (IsCallOfOne(v, n.complex) && OnlyArgument(v) == n.sfloat) {
    settings->datatypeCode = RTABLE_CXDAG;
  }
}

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

void ApplyTriangularStorage(DAG indices, RtableSettings *settings) {
  if (indices == nullptr) KernelException(kMsgTriangularNoParameters);
  Word count = DagLength(indices) - 1;
  if (count == 0) KernelException(kMsgTriangularTooFew);
  if (count > 2) KernelException(kMsgTriangularTooMany);
  for (Word i = 1; i <= count; i++)
    if (RtableNameText(DagOp(indices, i)) == nullptr) KernelException(kMsgTriangularNotNames);
  if (count == 1) {
    DAG side = DagOp(indices, 1);
    if (HasText(side, "upper")) settings->storage = RTABLE_UPPTRI;
    else if (HasText(side, "lower")) settings->storage = RTABLE_LOWTRI;
    else KernelException(kMsgTriangularArgument, side);
    return;
  }
  DAG a = DagOp(indices, 1), b = DagOp(indices, 2), side;
  if (HasText(a, "strict")) side = b;
  else if (HasText(b, "strict")) side = a;
  else KernelException(kMsgTriangularArgumentPair, a, b);
  if (HasText(side, "upper")) settings->storage = RTABLE_UPPTRIMINUS;
  else if (HasText(side, "lower")) settings->storage = RTABLE_LOWTRIMINUS;
  else KernelException(kMsgTriangularArgumentOne, side);
}

void ApplySparseStorage(DAG indices, RtableSettings *settings) {
  settings->storage = RTABLE_SPARSE;
  settings->storageParam2 = 0;
  if (indices == nullptr) {
    settings->storageParam1 = -1;
    return;
  }
  // From the last qualifier to the first, so that the leftmost of two that
  // set one field wins.
  for (Word i = DagLength(indices) - 1; i >= 1; i--) {
    DAG q = DagOp(indices, i);
    if (IsInteger(q) && IntegerSign(q) >= 0) settings->storageParam1 = SaturatedValue(q);
    else if (HasText(q, "upper")) settings->storageParam2 = 1;
    else if (HasText(q, "lower")) settings->storageParam2 = 2;
    else KernelException(kMsgSparseQualifier, q);
  }
}

void ApplyStorage(DAG option, DAG v, RtableSettings *settings) {
  DAG base = v, indices = nullptr;
  if (IsType(v, TABLEREF) && IsType(DagOp(v, 1), NAME)) {
    base = DagOp(v, 1);
    indices = DagOp(v, 2);
  } else if (RtableNameText(v) == nullptr) {
    KernelException(kMsgUnrecognizedStorage, option);
  }
  const char *text = DagText(base);
  static const struct {
    const char *text;
    int code;
  } kPlain[] = {{"rectangular", RTABLE_RECT}, {"empty", RTABLE_EMPTY}, {"diagonal", RTABLE_DIAG},
                {"scalar", RTABLE_SCALAR}};
  for (const auto &p : kPlain)
    if (std::strcmp(text, p.text) == 0) {
      if (indices != nullptr) KernelException(kMsgStorageIndex, v);
      settings->storage = p.code;
      return;
    }
  if (std::strcmp(text, "band") == 0) {
    if (indices == nullptr || DagLength(indices) != 3 || !IsInteger(DagOp(indices, 1)) ||
        !IsInteger(DagOp(indices, 2)))
      KernelException(kMsgBandStorage);
    settings->storage = RTABLE_BAND;
    settings->storageParam1 = SaturatedValue(DagOp(indices, 1));
    settings->storageParam2 = SaturatedValue(DagOp(indices, 2));
    return;
  }
  if (std::strcmp(text, "Hessenberg") == 0) {
    if (indices == nullptr || DagLength(indices) != 2 || RtableNameText(DagOp(indices, 1)) == nullptr)
      KernelException(kMsgHessenbergStorage);
    DAG side = DagOp(indices, 1);
    if (HasText(side, "upper")) settings->storage = RTABLE_UPPTRIPLUS;
    else if (HasText(side, "lower")) settings->storage = RTABLE_LOWTRIPLUS;
    else KernelException(kMsgHessenbergArgument, side);
    return;
  }
  if (std::strcmp(text, "triangular") == 0) return ApplyTriangularStorage(indices, settings);
  if (std::strcmp(text, "sparse") == 0) return ApplySparseStorage(indices, settings);
  KernelException(kMsgUnrecognizedStorage, option);
}

// ---------------------------------------------------------------------------
// Subtype and the flags
// ---------------------------------------------------------------------------

void ApplySubtype(DAG option, DAG v, RtableSettings *settings) {
  if (IsType(v, TABLEREF)) {
    if (!HasText(DagOp(v, 1), "Vector")) KernelException(kMsgBadSubtype, option);
    DAG side = IndexCount(v) == 1 ? IndexAt(v, 1) : nullptr;
    if (side != nullptr && HasText(side, "row")) settings->subtype = RTABLE_ROW;
    else if (side != nullptr && HasText(side, "column")) settings->subtype = RTABLE_COLUMN;
    else KernelException(kMsgVectorIndex);
    return;
  }
  if (RtableNameText(v) == nullptr) KernelException(kMsgBadLinalgStatus, option);
  const RtableNames &n = GetRtableNames();
  if (HasText(v, "Array")) settings->subtype = RTABLE_ARRAY;
  else if (HasText(v, "Matrix")) settings->subtype = RTABLE_MATRIX;
  else KernelException(kMsgSubtypeExpected, n.Array, n.Matrix, n.Vector);
}

int64_t TrueOrFalse(DAG name, DAG v) {
  const RtableNames &n = GetRtableNames();
  if (v == n.trueName) return 1;
  if (v == n.falseName) return 0;
  KernelException(kMsgNotTrueOrFalse, name);
}

}  // namespace

int ParseRtableDatatype(DAG value, int32_t *code, int raiseErrors) {
  int c = HardwareDatatypeCode(value, raiseErrors != 0);
  if (c == 0) return 0;
  *code = c;
  return 1;
}

int ParseRtableOptions(DAG option, RtableSettings *settings) {
  const RtableNames &n = GetRtableNames();
  DAG name, v;
  if (IsType(option, NAME) || IsType(option, STRING)) {
    name = option;
    v = n.trueName;
  } else if (IsType(option, EQUATION)) {
    name = DagOp(option, 1);
    v = DagOp(option, 2);
    if (RtableNameText(name) == nullptr) KernelException(kMsgOptionNotName, MakeRtableSubtypeExpr(settings->subtype, false));
  } else {
    return 0;
  }
  const char *text = DagText(name);
  if (std::strcmp(text, "attributes") == 0) {
    if (!IsType(v, LIST)) KernelException(kMsgAttributesNotList, name);
    DAG elements = DagOp(v, 1);
    Word count = DagLength(elements) - 1;
    settings->attributes = count == 1 ? DagOp(elements, 1) : count == 0 ? EmptyExpseq : elements;
  } else if (std::strcmp(text, "datatype") == 0) {
    ApplyDatatype(v, settings);
  } else if (std::strcmp(text, "fill") == 0) {
    settings->fill = v;
  } else if (std::strcmp(text, "order") == 0) {
    if (HasText(v, "C_order")) settings->order = RTABLE_C;
    else if (HasText(v, "Fortran_order")) settings->order = RTABLE_FORTRAN;
    else KernelException(kMsgOrderExpected);
  } else if (std::strcmp(text, "readonly") == 0) {
    settings->readOnly = TrueOrFalse(name, v);
  } else if (std::strcmp(text, "transpose") == 0) {
    settings->transpose = TrueOrFalse(name, v);
  } else if (std::strcmp(text, "storage") == 0) {
    ApplyStorage(option, v, settings);
  } else if (std::strcmp(text, "subtype") == 0) {
    ApplySubtype(option, v, settings);
  } else {
    return 0;
  }
  return 1;
}
