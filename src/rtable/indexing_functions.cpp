// Indexing functions: the seventeen built-in shapes recognised by name and
// checked in form, their parameters checked against the dimensions, bounds
// and datatype of a new rtable and normalised to that datatype, and the
// storages that shapes imply. Every other name is a user indexing function.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "io/io.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_names.h"
#include "rtable/rtable_record.h"

namespace {

bool IsNameWith(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

int64_t SaturatedValue(DAG integer) {
  int fits = 0;
  int64_t v = IntegerWordValue(integer, &fits);
  if (fits) return v;
  return IntegerSign(integer) > 0 ? INT64_MAX : INT64_MIN;
}

bool IntegerWithin(DAG x, int64_t low, int64_t high) {
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  return fits && v >= low && v <= high;
}

// The shapes that must be plain names.
const struct {
  const char *text;
  int code;
} kPlainShapes[] = {
    {"zero", RTABLE_INDEX_ZERO},
    {"diagonal", RTABLE_INDEX_DIAGONAL},
    {"identity", RTABLE_INDEX_IDENTITY},
    {"symmetric", RTABLE_INDEX_SYMMETRIC},
    {"antisymmetric", RTABLE_INDEX_ANTISYMMETRIC},
    {"skewsymmetric", RTABLE_INDEX_ANTISYMMETRIC},
    {"hermitian", RTABLE_INDEX_HERMITIAN},
    {"antihermitian", RTABLE_INDEX_ANTIHERMITIAN},
    {"skewhermitian", RTABLE_INDEX_ANTIHERMITIAN},
};

int ShapeCodeOfUpperLower(DAG side, int upper, int lower) {
  if (IsNameWith(side, "upper")) return upper;
  if (IsNameWith(side, "lower")) return lower;
  return RTABLE_INDEX_USER;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

bool ShapeValueSuits(const RtableSettings *settings, DAG v) {
  if (settings->datatypeCode == RTABLE_DAG && settings->datatypeExpr == GetRtableNames().anything) return true;
  return CheckRtableDatatypeValue(settings->datatypeExpr, settings->datatypeCode, v);
}

DAG NormalisedShapeValue(const RtableSettings *settings, DAG v) {
  switch (settings->datatypeCode) {
    case RTABLE_FLOAT64:
    case RTABLE_FLOAT32: return EvaluateHardwareFloat(v);
    case RTABLE_COMPLEX: {
      DAG re = SimplifyRe(v);
      return new3(DagTypeBits(COMPLEX), re, SimplifyIm(v));
    }
    case RTABLE_DAG: {
      const RtableNames &n = GetRtableNames();
      // The option parser turns float into sfloat: both ask for software floats.
      if (settings->datatypeExpr == n.floatName || settings->datatypeExpr == n.sfloat) return EvalFloat(v);
      return v;
    }
    default: return v;
  }
}

// Replaces index k of function i of the sequence by value, on copies of the
// function and of its index sequence: the originals may be shared.
void ReplaceShapeParameter(DAG functions, Word i, Word k, DAG value) {
  DAG f = ShallowCopyDag(DagOp(functions, i));
  DAG indices = ShallowCopyDag(DagOp(f, 2));
  DagOp(indices, k) = value;
  DagOp(f, 2) = indices;
  DagOp(functions, i) = f;
}

void CheckAndNormaliseShapeValue(RtableSettings *settings, Word i, Word k) {
  DAG functions = settings->indexFunctions;
  DAG v = DagOp(DagOp(DagOp(functions, i), 2), k);
  if (!ShapeValueSuits(settings, v)) KernelException(kMsgShapeDatatype, MakeRtableSubtypeExpr(settings->subtype, false));
  DAG w = NormalisedShapeValue(settings, v);
  if (w != v) ReplaceShapeParameter(functions, i, k, w);
}

}  // namespace

int GetRtableShapeCode(DAG function) {
  DAG name = function, indices = nullptr;
  if (IsType(function, TABLEREF)) {
    name = DagOp(function, 1);
    indices = DagOp(function, 2);
  }
  if (!IsType(name, NAME)) return RTABLE_INDEX_USER;
  const char *text = DagText(name);
  if (std::strlen(text) < 2) return RTABLE_INDEX_USER;
  for (const auto &s : kPlainShapes)
    if (std::strcmp(text, s.text) == 0) {
      if (indices != nullptr) KernelException(kMsgNotIndexableStructure, strinstall(text));
      return s.code;
    }
  Word count = indices != nullptr ? DagLength(indices) - 1 : 0;
  DAG first = count >= 1 ? DagOp(indices, 1) : nullptr;
  DAG second = count >= 2 ? DagOp(indices, 2) : nullptr;
  if (std::strcmp(text, "Hessenberg") == 0) {
    int code = count == 1 ? ShapeCodeOfUpperLower(first, RTABLE_INDEX_UPPHESSEN, RTABLE_INDEX_LOWHESSEN)
                          : RTABLE_INDEX_USER;
    if (code == RTABLE_INDEX_USER) KernelException(kMsgExpectsUpperOrLower, name);
    return code;
  }
  if (std::strcmp(text, "triangular") == 0) {
    if (count == 1 && IsType(first, NAME)) {
      int code = ShapeCodeOfUpperLower(first, RTABLE_INDEX_UPPTRI, RTABLE_INDEX_LOWTRI);
      if (code == RTABLE_INDEX_USER) KernelException(kMsgExpectsUpperOrLower, name);
      return code;
    }
    if (count == 2 && IsNameWith(second, "unit")) {
      int code = ShapeCodeOfUpperLower(first, RTABLE_INDEX_UNIUPPTRI, RTABLE_INDEX_UNILOWTRI);
      if (code != RTABLE_INDEX_USER) return code;
    }
    KernelException(kMsgTriangularShapeIndex, name);
  }
  if (std::strcmp(text, "band") == 0) {
    if (count != 2 || !IsInteger(first) || !IsInteger(second)) KernelException(kMsgBandShapeIndices);
    return RTABLE_INDEX_BAND;
  }
  if (std::strcmp(text, "constant") == 0) {
    if (indices == nullptr) KernelException(kMsgConstantShapeValue);
    return RTABLE_INDEX_CONSTANT;
  }
  if (std::strcmp(text, "scalar") == 0) {
    if (!(count == 1 || (count == 2 && IsInteger(first)))) KernelException(kMsgScalarShapeForm);
    return RTABLE_INDEX_SCALAR;
  }
  if (std::strcmp(text, "unit") == 0) {
    if (count != 1 || !IsInteger(first) || IntegerSign(first) < 0) KernelException(kMsgUnitShapeIndex);
    return RTABLE_INDEX_UNIT;
  }
  return RTABLE_INDEX_USER;
}

bool HasUserIndexingFunction(DAG rtable) {
  DAG functions = RtableIndexingSeq(rtable);
  Word count = DagLength(functions) - 2;  // the ring link is no indexing function
  for (Word i = 1; i <= count; i++)
    if (GetRtableShapeCode(DagOp(functions, i)) == RTABLE_INDEX_USER) return true;
  return false;
}

void CheckRtableIndexingFunctions(RtableSettings *settings, const int64_t *bounds) {
  DAG functions = settings->indexFunctions;
  // A simplified sequence is shared and was checked when it was made.
  if (!IsType(functions, EXPSEQ) || IsSimplified(functions)) return;
  const RtableNames &n = GetRtableNames();
  int d = settings->numDims;
  auto subtype = [&] { return MakeRtableSubtypeExpr(settings->subtype, false); };
  for (Word i = 1; i < DagLength(functions); i++) {
    DAG f = DagOp(functions, i);
    int code = GetRtableShapeCode(f);
    switch (code) {
      case RTABLE_INDEX_ZERO:
      case RTABLE_INDEX_DIAGONAL:
      case RTABLE_INDEX_USER: break;
      case RTABLE_INDEX_CONSTANT: {
        // constant[a, b] holds the one value (a, b).
        DAG indices = DagOp(f, 2);
        if (DagLength(indices) != 2) {
          f = ShallowCopyDag(f);
          DagOp(f, 2) = new2(DagTypeBits(EXPSEQ), indices);
          DagOp(functions, i) = f;
        }
        CheckAndNormaliseShapeValue(settings, i, 1);
        break;
      }
      case RTABLE_INDEX_SCALAR: {
        Word count = DagLength(DagOp(f, 2)) - 1;
        if (d == 1) {
          if (count != 2) KernelException(kMsgScalarForVectors);
          if (!IntegerWithin(DagOp(DagOp(f, 2), 1), bounds[0], bounds[1]))
            KernelException(kMsgScalarIndexOutside, subtype());
          CheckAndNormaliseShapeValue(settings, i, 2);
        } else if (d == 2) {
          if (count != 1) KernelException(kMsgScalarForMatrices);
          CheckAndNormaliseShapeValue(settings, i, 1);
        } else {
          KernelException(kMsgScalarDimensions, subtype());
        }
        break;
      }
      case RTABLE_INDEX_ANTIHERMITIAN:
      case RTABLE_INDEX_ANTISYMMETRIC:
        if (d != 2) KernelException(kMsgShapeOnly2D, ConvertExprToString(f), subtype());
        // The stored sequence always spells these with the skew names.
        DagOp(functions, i) = code == RTABLE_INDEX_ANTIHERMITIAN ? n.skewhermitian : n.skewsymmetric;
        break;
      case RTABLE_INDEX_IDENTITY:
        if (d <= 1) KernelException(kMsgIdentityDimensions);
        break;
      case RTABLE_INDEX_UNIT:
        if (d != 1) KernelException(kMsgUnitDimensions, subtype());
        if (!IntegerWithin(DagOp(DagOp(f, 2), 1), bounds[0], bounds[1])) KernelException(kMsgUnitIndexOutside, subtype());
        break;
      default:
        // band, hermitian, symmetric, the Hessenberg and triangular shapes
        if (d != 2) KernelException(kMsgShapeTwoDimensions, ConvertExprToString(f));
        break;
    }
  }
}

int DefaultRtableStorageForShape(DAG functions, int64_t *p1, int64_t *p2) {
  if (!IsType(functions, EXPSEQ) || DagLength(functions) < 2) return RTABLE_RECT;
  DAG f = DagOp(functions, DagLength(functions) - 1);
  switch (GetRtableShapeCode(f)) {
    case RTABLE_INDEX_USER: return RTABLE_RECT;
    case RTABLE_INDEX_BAND:
      *p1 = SaturatedValue(DagOp(DagOp(f, 2), 1));
      *p2 = SaturatedValue(DagOp(DagOp(f, 2), 2));
      return RTABLE_BAND;
    case RTABLE_INDEX_DIAGONAL: return RTABLE_DIAG;
    case RTABLE_INDEX_ANTIHERMITIAN:
    case RTABLE_INDEX_HERMITIAN:
    case RTABLE_INDEX_SYMMETRIC:
    case RTABLE_INDEX_UPPTRI: return RTABLE_UPPTRI;
    case RTABLE_INDEX_UPPHESSEN: return RTABLE_UPPTRIPLUS;
    case RTABLE_INDEX_LOWHESSEN: return RTABLE_LOWTRIPLUS;
    case RTABLE_INDEX_ANTISYMMETRIC:
    case RTABLE_INDEX_UNIUPPTRI: return RTABLE_UPPTRIMINUS;
    case RTABLE_INDEX_LOWTRI: return RTABLE_LOWTRI;
    case RTABLE_INDEX_UNILOWTRI: return RTABLE_LOWTRIMINUS;
    default: return RTABLE_EMPTY;  // zero, constant, scalar, identity, unit
  }
}

int GetRtableWalkStorage(DAG rtable) {
  int storage = RtableStorageCodeOf(rtable);
  int count = RtableIndexingCount(rtable);
  if (count == 0) return storage;
  if (count > 1) return RTABLE_RECT;
  int shape = GetRtableShapeCode(DagOp(RtableIndexingSeq(rtable), 1));
  if (shape == RTABLE_INDEX_USER) return RTABLE_RECT;
  // Only the triangular and Hessenberg storages have a counterpart.
  switch (shape) {
    case RTABLE_INDEX_UPPHESSEN:
    case RTABLE_INDEX_UPPTRI:
    case RTABLE_INDEX_UNIUPPTRI:
      // an upper shape over lower storage walks the upper counterpart
      return storage == RTABLE_LOWTRIPLUS   ? RTABLE_UPPTRIPLUS
             : storage == RTABLE_LOWTRI     ? RTABLE_UPPTRI
             : storage == RTABLE_LOWTRIMINUS ? RTABLE_UPPTRIMINUS
                                             : storage;
    case RTABLE_INDEX_LOWHESSEN:
    case RTABLE_INDEX_LOWTRI:
    case RTABLE_INDEX_UNILOWTRI:
      return storage == RTABLE_UPPTRIPLUS   ? RTABLE_LOWTRIPLUS
             : storage == RTABLE_UPPTRI     ? RTABLE_LOWTRI
             : storage == RTABLE_UPPTRIMINUS ? RTABLE_LOWTRIMINUS
                                             : storage;
    default: return storage;
  }
}

DAG GetIndexingFunctionParams(DAG function) { return IsType(function, TABLEREF) ? DagOp(function, 2) : EmptyExpseq; }
