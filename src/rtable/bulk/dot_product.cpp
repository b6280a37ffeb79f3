// The product `.` in the kernel: which operand pairs it computes, which it
// hands to the LinearAlgebra routines, and which it declines.
#include "rtable/bulk/dot_product.h"

#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/bulk/diagonal_products.h"
#include "rtable/bulk/duplicate.h"
#include "rtable/bulk/flag_scan.h"
#include "rtable/bulk/sparse_products.h"
#include "rtable/bulk/transpose_products.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// The bytes of the flag scan read here.
constexpr int kFloatByte = 2, kComplexByte = 3, kSymbolicByte = 7;
constexpr int64_t kFlagCount = 12;
// The message templates of a product entry that does not fit the datatype.
constexpr char kStorePrefix[] = "unable to store";

DAG Installed(const char *text) { return naminstall(text); }

// complex(sfloat), by the installed names.
bool IsComplexSfloatType(DAG e) {
  return IsType(e, FUNCTION) && DagOp(e, 1) == Installed("complex") && DagLength(DagOp(e, 2)) == 2 &&
         DagOp(DagOp(e, 2), 1) == Installed("sfloat");
}

bool IsNumericScalar(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: return true;
    default: return false;
  }
}

bool IsFloatLikeCode(int code) {
  return code == RTABLE_CXDAG || code == RTABLE_FLOAT64 || code == RTABLE_COMPLEX || code == RTABLE_FLOAT32;
}
bool IsComplexCode(int code) { return code == RTABLE_CXDAG || code == RTABLE_COMPLEX; }
bool IsIntegerCode(int code) { return code >= RTABLE_INTEGER8 && code <= RTABLE_INTEGER64; }

bool HasNoIndexingFunction(DAG r) { return DagLength(RtableIndexingSeq(r)) <= 2; }
bool IsSparse(DAG r) { return RtableStorageCodeOf(r) == RTABLE_SPARSE; }
bool IsRect(DAG r) { return RtableStorageCodeOf(r) == RTABLE_RECT; }
bool IsRectOrSparse(DAG r) { return IsRect(r) || IsSparse(r); }

// Diagonal storage under exactly one indexing function, the diagonal shape.
bool IsDiagonalMatrix(DAG r) {
  DAG functions = RtableIndexingSeq(r);
  return RtableStorageCodeOf(r) == RTABLE_DIAG && DagLength(functions) == 3 &&
         GetRtableShapeCode(DagOp(functions, 1)) == RTABLE_INDEX_DIAGONAL;
}

int64_t Rows(DAG r) { return RtableUpperBound(r, 1) - RtableLowerBound(r, 1) + 1; }
int64_t Columns(DAG r) { return RtableUpperBound(r, 2) - RtableLowerBound(r, 2) + 1; }
int64_t Length(DAG r) { return Rows(r); }

// A fresh flags rtable for the scan: integer[1], 1..12, rectangular.
DAG NewScanFlags() {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_INTEGER8;
  s.numDims = 1;
  int64_t bounds[2] = {1, kFlagCount};
  return CreateRtable(&s, nullptr, bounds, 0);
}

bool FlagSet(DAG flags, int byte) { return static_cast<const int8_t *>(RtableData(flags))[byte] != 0; }

void ScanInto(DAG scanArgs) { builtin_RTableScan(DagLength(scanArgs), scanArgs); }

DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Seq3(DAG a, DAG b, DAG c) { return new4(DagTypeBits(EXPSEQ), a, b, c); }

DAG NamedEquation(const char *name, DAG value) { return new3(DagTypeBits(EQUATION), naminstall(name), value); }

// LinearAlgebra:-Multiply(A, B, _fromdot = true): every product the kernel declines.
DAG LibraryMultiply(DAG A, DAG B, _ThreadLocalData *state) {
  DAG args = Simplify(Seq3(A, B, NamedEquation("_fromdot", Installed("true"))), 1, state);
  return LookupSystemFunction("LinearAlgebra", "Multiply", args);
}

DAG ResultDatatype(DAG a, DAG b, bool hardware, _ThreadLocalData *state) {
  DAG flag = hardware ? Installed("true") : Installed("false");
  DAG args = Simplify(Seq3(a, b, flag), 1, state);
  return LookupSystemFunction("LinearAlgebra", "GetResultDataType", args);
}

void CallExternal(const char *routine, DAG args) {
  const char *path[3] = {"LinearAlgebra", "LA_External", routine};
  CallSystemFunctionPath(3, path, args);
}

// A new rtable of these settings over r's bounds, initialised from r.
DAG CreateFrom(RtableSettings *s, DAG r) {
  int64_t bounds[2 * kRtableMaxDims];
  int d = RtableNumDims(r);
  for (int k = 1; k <= d; k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
  s->numDims = d;
  return CreateRtable(s, r, bounds, 0);
}

// A copy of r with its own settings but for the datatype code (and, when
// expression is not null, the datatype expression) or the storage.
DAG CopyWithDatatype(DAG r, int code, DAG expression) {
  RtableSettings s;
  GetRtableSettings(&s, r, 1);
  s.datatypeCode = code;
  if (expression != nullptr) s.datatypeExpr = expression;
  return CreateFrom(&s, r);
}

DAG RectangularCopy(DAG r) {
  RtableSettings s;
  GetRtableSettings(&s, r, 1);
  s.storage = RTABLE_RECT;
  s.storageParam1 = s.storageParam2 = -1;
  return CreateFrom(&s, r);
}

// A new result from default settings: datatype code, subtype, dimensions,
// bounds from 1.
DAG NewResult(int code, DAG expression, int subtype, int64_t n1, int64_t n2) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  if (expression != nullptr) s.datatypeExpr = expression;
  s.subtype = subtype;
  s.numDims = subtype == RTABLE_MATRIX ? 2 : 1;
  int64_t bounds[4] = {1, n1, 1, n2};
  DAG result = CreateRtable(&s, nullptr, bounds, 0);
  // A big block comes unwritten from the system; every entry of a product is
  // written, so one that cannot fit must fail here, not end the process.
  CheckRtableBlockFitsMachine(GetRtableDataBytes(result));
  return result;
}

// The product node PROD(s^1, R^1), the scalar first, through the numeric
// core of `*`.
DAG ScalarProduct(DAG s, DAG R, _ThreadLocalData *state) {
  DAG product = new5(DagTypeBits(PROD), s, ImmediateInt(1), R, ImmediateInt(1));
  return eval(Simplify(product, 1, state), nullptr, state);
}

DAG ScalarRule(DAG s, DAG R, _ThreadLocalData *state) {
  bool one = s == ImmediateInt(1);
  int code = RtableDatatypeCodeOf(R);
  if ((one || s == SoftFloatOne) && (code == RTABLE_FLOAT64 || code == RTABLE_COMPLEX || code == RTABLE_FLOAT32))
    return DuplicateRtable(R);
  if (!IsRect(R) || RtableIsCOrder(R)) return nullptr;
  DAG flags = NewScanFlags();
  ScanInto(Seq2(R, flags));
  if (FlagSet(flags, kSymbolicByte)) return one ? DuplicateRtable(R) : ScalarProduct(s, R, state);
  if (FlagSet(flags, kFloatByte)) return nullptr;
  if (IsType(s, FLOAT)) return nullptr;
  if (one) return R;
  return ScalarProduct(s, R, state);
}

DAG RtableRule(DAG args, DAG A, DAG B) {
  if (!RtableIsCOrder(A) && !RtableIsCOrder(B) && IsRectOrSparse(A)) {
    if (IsRectOrSparse(B)) {
      if (!HasNoIndexingFunction(A) || !HasNoIndexingFunction(B)) return nullptr;
      int sa = RtableSubtypeCodeOf(A), sb = RtableSubtypeCodeOf(B);
      bool fits = (sa == RTABLE_MATRIX && sb == RTABLE_MATRIX && Columns(A) == Rows(B)) ||
                  (sa == RTABLE_MATRIX && sb == RTABLE_COLUMN && Columns(A) == Length(B)) ||
                  (sa == RTABLE_ROW && sb == RTABLE_MATRIX && Length(A) == Rows(B));
      return fits ? MultiplyViaLinearAlgebra(args, A, B) : nullptr;
    }
  } else if (IsDiagonalMatrix(A)) {
    return MultiplyDiagonalByMatrix(A, B);
  }
  return IsDiagonalMatrix(B) ? MultiplyMatrixByDiagonal(A, B) : nullptr;
}

// The hardware path: float[8] or complex[8] operands to the library's
// external routines, which fill the result.
DAG HardwareProduct(DAG A, DAG B, bool complex) {
  int t = complex ? RTABLE_COMPLEX : RTABLE_FLOAT64;
  if (RtableDatatypeCodeOf(A) != t) A = CopyWithDatatype(A, t, nullptr);
  if (RtableDatatypeCodeOf(B) != t) B = CopyWithDatatype(B, t, nullptr);
  int sa = RtableSubtypeCodeOf(A), sb = RtableSubtypeCodeOf(B);
  bool bothPlain = HasNoIndexingFunction(A) && HasNoIndexingFunction(B) &&
                   RtableDatatypeCodeOf(A) == RtableDatatypeCodeOf(B);
  if (sa == RTABLE_MATRIX && sb == RTABLE_MATRIX) {
    if (IsSparse(A) && IsSparse(B)) {
      if (bothPlain)
        if (DAG r = MultiplySparseMatrixMatrix(A, B)) return r;
      A = RectangularCopy(A);
    }
    DAG result = NewResult(t, nullptr, RTABLE_MATRIX, Rows(A), Columns(B));
    CallExternal("MatrixMatrixMultiply", new5(DagTypeBits(EXPSEQ), A, B, result,
                                              NamedEquation("inplace", Installed("false"))));
    return result;
  }
  if (sa == RTABLE_MATRIX && sb == RTABLE_COLUMN) {
    if (IsSparse(B)) {
      if (IsSparse(A) && bothPlain)
        if (DAG r = MultiplySparseMatrixVector(A, B)) return r;
      B = RectangularCopy(B);
    }
    DAG result = NewResult(t, nullptr, RTABLE_COLUMN, Rows(A), 1);
    CallExternal("MatrixVectorMultiply", Seq3(result, A, B));
    return result;
  }
  if (sa == RTABLE_ROW && sb == RTABLE_MATRIX) {
    if (IsSparse(A)) A = RectangularCopy(A);
    DAG result = NewResult(t, nullptr, RTABLE_ROW, Columns(B), 1);
    CallExternal("VectorMatrixMultiply", Seq3(result, A, B));
    return result;
  }
  return nullptr;
}

// The sparse section: two sparse operands of one datatype code, A a Matrix.
DAG SparseProduct(DAG A, DAG B, int dA, int dB, bool complex, bool hardware, _ThreadLocalData *state) {
  DAG anything = Installed("anything"), sfloat = Installed("sfloat");
  DAG r = anything;
  if (!hardware && !complex && (RtableDatatypeExpr(A) == sfloat || RtableDatatypeExpr(B) == sfloat)) {
    if (RtableDatatypeExpr(A) == anything) A = CopyWithDatatype(A, RTABLE_DAG, sfloat);
    if (RtableDatatypeExpr(B) == anything) B = CopyWithDatatype(B, RTABLE_DAG, sfloat);
  }
  if (dA == RTABLE_DAG) {
    DAG ea = RtableDatatypeExpr(A), eb = RtableDatatypeExpr(B);
    if (ea != eb) {
      r = ResultDatatype(ea, eb, hardware, state);
    } else if (ea == Installed("complex")) {
      r = Simplify(newFUNCTION(Installed("complex"), new2(DagTypeBits(EXPSEQ), Installed("realcons"))), 1, state);
    } else if (hardware && ea == sfloat) {
      r = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
    } else if (hardware && IsComplexSfloatType(ea)) {
      r = MakeRtableDatatypeExpr(RTABLE_COMPLEX, nullptr, false);
    } else {
      r = ea;
    }
    int32_t code;
    if (r != nullptr && (ParseRtableDatatype(r, &code, 0) || IsComplexSfloatType(r))) return LibraryMultiply(A, B, state);
  }
  if ((dA == RTABLE_FLOAT64 || dA == RTABLE_COMPLEX || dA == RTABLE_FLOAT32) && !hardware)
    return LibraryMultiply(A, B, state);
  int sb = RtableSubtypeCodeOf(B);
  DAG result;
  if (sb == RTABLE_MATRIX) result = MultiplySparseMatrixMatrix(A, B);
  else if (sb == RTABLE_COLUMN) result = MultiplySparseMatrixVector(A, B);
  else return LibraryMultiply(A, B, state);
  if (result != nullptr) {
    if (dA == RTABLE_DAG && r != sfloat) SetRtableRingWord(result, kRtableDatatypeWord, (Word)r);
    return result;
  }
  if (dA == RTABLE_DAG) return LibraryMultiply(A, B, state);
  return MultiplyIntegerRtables(dA, A, dB, B);
}

DAG RunMvMultiply(DAG args) { return mvMultiply(args, CurrentThreadState()); }

}  // namespace

DAG builtin_dot(Word wordCount, DAG args) {
  if (wordCount != 3) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG A = DagOp(args, 1), B = DagOp(args, 2);
  bool ra = IsType(A, RTABLE), rb = IsType(B, RTABLE);
  if (IsNumericScalar(A) && IsNumericScalar(B))
    return Simplify(eval(new5(DagTypeBits(PROD), A, ImmediateInt(1), B, ImmediateInt(1)), nullptr, state), 1, state);
  if (IsNumericScalar(A) && rb) return ScalarRule(A, B, state);
  if (ra && IsNumericScalar(B)) return ScalarRule(B, A, state);
  if (ra && rb) return RtableRule(args, A, B);
  return nullptr;
}

DAG MultiplyViaLinearAlgebra(DAG args, DAG A, DAG B) {
  _ThreadLocalData *state = CurrentThreadState();
  int dA = RtableDatatypeCodeOf(A), dB = RtableDatatypeCodeOf(B);
  bool floatA = IsFloatLikeCode(dA), floatB = IsFloatLikeCode(dB);
  bool complex = IsComplexCode(dA) || IsComplexCode(dB);
  DAG complexName = Installed("complex");
  DAG flags = nullptr;
  bool symbolic = false;
  if (dA == RTABLE_DAG || dB == RTABLE_DAG) {
    flags = NewScanFlags();
    DAG scanArgs = Seq2(A, flags);
    if (dA == RTABLE_DAG) {
      ScanInto(scanArgs);
      symbolic = FlagSet(flags, kSymbolicByte);
      if (!symbolic) {
        floatA = FlagSet(flags, kFloatByte);
        complex = complex || RtableDatatypeExpr(A) == complexName || FlagSet(flags, kComplexByte);
      }
    }
    if (!symbolic && dB == RTABLE_DAG) {
      memset(RtableData(flags), 0, kFlagCount);
      DagOp(scanArgs, 1) = B;
      ScanInto(scanArgs);
      symbolic = FlagSet(flags, kSymbolicByte);
      if (!symbolic) {
        floatB = FlagSet(flags, kFloatByte);
        complex = complex || RtableDatatypeExpr(B) == complexName || FlagSet(flags, kComplexByte);
      }
    }
    DisposeRtable(flags);
  }
  bool plain = HasNoIndexingFunction(A) && HasNoIndexingFunction(B);
  bool bothSparseMatrix = IsSparse(A) && IsSparse(B) && RtableSubtypeCodeOf(A) == RTABLE_MATRIX && plain;
  if (symbolic) {
    if (dA == dB && bothSparseMatrix) {
      int sb = RtableSubtypeCodeOf(B);
      if (sb == RTABLE_MATRIX) return MultiplySparseMatrixMatrix(A, B);
      if (sb == RTABLE_COLUMN) return MultiplySparseMatrixVector(A, B);
    }
    return mvMultiply(args, state);
  }
  bool hardware = UseHardwareFloatsInEffect(state);
  if ((floatA || floatB) && hardware && plain) return HardwareProduct(A, B, complex);
  if (dA == dB && bothSparseMatrix) return SparseProduct(A, B, dA, dB, complex, hardware, state);
  if (dA == RTABLE_DAG && dB == RTABLE_DAG && RtableDatatypeExpr(A) == Installed("anything") &&
      RtableDatatypeExpr(B) == Installed("anything"))
    return mvMultiply(args, state);
  if (IsIntegerCode(dA) && IsIntegerCode(dB)) return MultiplyIntegerRtables(dA, A, dB, B);
  return LibraryMultiply(A, B, state);
}

DAG MultiplyIntegerRtables(int dA, DAG A, int dB, DAG B) {
  int sa = RtableSubtypeCodeOf(A), sb = RtableSubtypeCodeOf(B);
  int subtype;
  int64_t n1, n2 = 1;
  if (sa == RTABLE_MATRIX && sb == RTABLE_MATRIX) {
    subtype = RTABLE_MATRIX;
    n1 = Rows(A);
    n2 = Columns(B);
  } else if (sa == RTABLE_MATRIX && sb == RTABLE_COLUMN) {
    subtype = RTABLE_COLUMN;
    n1 = Rows(A);
  } else if (sa == RTABLE_ROW && sb == RTABLE_MATRIX) {
    subtype = RTABLE_ROW;
    n1 = Columns(B);
  } else {
    return nullptr;
  }
  int code;
  if (dA == RTABLE_INTEGER64 || dB == RTABLE_INTEGER64) code = RTABLE_INTEGER64;
  else if (dA == RTABLE_INTEGER32 || dB == RTABLE_INTEGER32) code = RTABLE_INTEGER32;
  else if (dA == RTABLE_INTEGER16 || dB == RTABLE_INTEGER16) code = RTABLE_INTEGER16;
  else if (dA == RTABLE_INTEGER8 || dB == RTABLE_INTEGER8) code = RTABLE_INTEGER8;
  else return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG result = NewResult(code, nullptr, subtype, n1, n2);
  int failed = 0;
  CallTrappingErrors(RunMvMultiply, Seq3(A, B, result), &failed);
  if (!failed) return result;
  const char *message = ErrorTemplate(LastException(state));
  if (message == nullptr || strncmp(message, kStorePrefix, sizeof kStorePrefix - 1) != 0) {
    RunErrorProcs(LastExceptionText(state));
    throw KernelJump{kJumpError};
  }
  result = NewResult(RTABLE_DAG, Installed("integer"), subtype, n1, n2);
  mvMultiply(Seq3(A, B, result), state);
  return result;
}
