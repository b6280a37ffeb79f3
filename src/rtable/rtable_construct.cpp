// ConstructRow and ConstructColumn: the kernel's join of Vectors, Matrices
// and plain values side by side or one above the other. Either the whole
// result is built or the call declines (null) and takes the general road;
// nothing is raised here but what the element stores raise.
#include <algorithm>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_record.h"

namespace {

constexpr int kUnset = -1;

// The joined datatype code of two pieces: anything wins over everything,
// complex(sfloat) over the rest, integer widths and float[8] and complex[8]
// rise to the wider; float[4] with integer[4] is float[8], with integer[8]
// anything.
int JoinDatatypes(int a, int b) {
  if (a == kUnset) return b;
  if (b == kUnset || a == b) return a;
  if (a > b) std::swap(a, b);
  if (b <= RTABLE_INTEGER8) return a;
  if (b < RTABLE_FLOAT32) return a < RTABLE_INTEGER8 ? a : b;
  switch (a) {
    case RTABLE_INTEGER8: case RTABLE_INTEGER16: return RTABLE_FLOAT32;
    case RTABLE_INTEGER32: return RTABLE_FLOAT64;
    case RTABLE_INTEGER64: return RTABLE_DAG;
    default: return a;
  }
}

int PlainValueDatatype(DAG x) {
  if (IsType(x, HFLOAT)) return RTABLE_FLOAT64;
  // A purely imaginary number keeps no real part: that is the integer 0.
  if (IsType(x, COMPLEX) && IsType(ComplexRealPart(x), HFLOAT)) return RTABLE_COMPLEX;
  return RTABLE_DAG;
}

struct PieceShape {
  int64_t rows, cols;
};
PieceShape ShapeOf(DAG r) {
  switch (RtableSubtypeCodeOf(r)) {
    case RTABLE_ROW: return {1, RtableUpperBound(r, 1)};
    case RTABLE_COLUMN: return {RtableUpperBound(r, 1), 1};
    default: return {RtableUpperBound(r, 1), RtableUpperBound(r, 2)};
  }
}
bool IsEmptyPiece(DAG r) {
  PieceShape s = ShapeOf(r);
  return s.rows <= 0 || s.cols <= 0;
}

// The joins differ only in which way the pieces line up: across is the
// count of the common side (rows of a row join), along the side that adds up.
struct Join {
  bool row;  // ConstructRow
  int64_t along(PieceShape s) const { return row ? s.cols : s.rows; }
  int64_t across(PieceShape s) const { return row ? s.rows : s.cols; }
};

struct Plan {
  int64_t common = kUnset;  // R for a row, W for a column
  int64_t total = 0;        // T
  int datatype = kUnset;
  bool anyRtable = false;
  bool sparse = true;
  int64_t reserve = 0;
};

bool PlanJoin(DAG args, Join j, Plan *p) {
  for (Word i = 1; i < DagLength(args); i++) {
    DAG x = DagOp(args, i);
    if (IsType(x, RTABLE)) {
      if (RtableSubtypeCodeOf(x) == RTABLE_ARRAY) return false;
      p->anyRtable = true;
      if (IsEmptyPiece(x)) continue;
      PieceShape s = ShapeOf(x);
      if (p->common != kUnset && p->common != j.across(s)) return false;
      p->common = j.across(s);
      p->total += j.along(s);
      p->datatype = JoinDatatypes(p->datatype, RtableDatatypeCodeOf(x));
      int storage = RtableStorageCodeOf(x);
      bool sparsePiece = j.row ? IsSparseStorageCode(storage) : storage == RTABLE_SPARSE;
      if (!sparsePiece || RtableHasIndexingFunctions(x)) p->sparse = false;
      else p->reserve += RtableIsNagSparse(x) ? RtableSparseInUse(x) : 0;
    } else {
      if (!IsSelfEvaluating(x)) return false;
      if (p->common != kUnset && p->common > 1) return false;
      p->common = 1;
      p->total += 1;
      p->datatype = JoinDatatypes(p->datatype, PlainValueDatatype(x));
      p->reserve += 1;
    }
  }
  if (p->datatype == kUnset) p->datatype = RTABLE_DAG;
  if (p->datatype == RTABLE_DAG) p->sparse = false;
  if (p->sparse) {
    // Every non-empty rtable piece must hold NAG-sparse data of the result's
    // datatype for the entries to be copied as they are.
    for (Word i = 1; i < DagLength(args); i++) {
      DAG x = DagOp(args, i);
      if (IsType(x, RTABLE) && !IsEmptyPiece(x) &&
          (!RtableIsNagSparse(x) || RtableDatatypeCodeOf(x) != p->datatype))
        p->sparse = false;
    }
  }
  return true;
}

DAG DatatypeExprOf(int code) {
  DAG anything = naminstall("anything");
  return code == RTABLE_DAG ? anything : MakeRtableDatatypeExpr(code, anything, false);
}

DAG NewResult(int subtype, int code, int d, const int64_t *bounds, bool sparse, int64_t reserve) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.subtype = subtype;
  s.datatypeCode = code;
  s.datatypeExpr = DatatypeExprOf(code);
  s.numDims = d;
  if (sparse) {
    s.storage = RTABLE_SPARSE;
    s.storageParam1 = reserve;
    s.storageParam2 = 0;
  }
  int64_t b[4];
  std::copy(bounds, bounds + 2 * d, b);
  return CreateRtable(&s, nullptr, b, 0);
}

// Row join: (along k, across i) is (i, k); column join: (k, i).
struct Target {
  DAG r;
  Join j;
  void store(int64_t across, int64_t along, DAG v) const {
    if (j.row) StoreRtableIJ(r, across, along, v);
    else StoreRtableIJ(r, along, across, v);
  }
};

// A Fortran_order rectangular Matrix of the result's datatype without
// indexing functions goes over as slot blocks.
bool IsBlockCopyable(DAG piece, DAG result) {
  return RtableSubtypeCodeOf(piece) == RTABLE_MATRIX && RtableStorageCodeOf(piece) == RTABLE_RECT &&
         !RtableHasIndexingFunctions(piece) && !RtableIsCOrder(piece) &&
         RtableDatatypeCodeOf(piece) == RtableDatatypeCodeOf(result) && RtableData(piece) != nullptr;
}

void CopyMatrixBlock(DAG piece, DAG result, Join j, int64_t at) {
  int64_t size = GetRtableElementSize(RtableDatatypeCodeOf(result));
  int64_t rows = RtableUpperBound(piece, 1), cols = RtableUpperBound(piece, 2);
  int64_t resultRows = RtableUpperBound(result, 1);
  char *to = static_cast<char *>(RtableData(result));
  const char *from = static_cast<const char *>(RtableData(piece));
  if (j.row) {
    memcpy(to + (at - 1) * resultRows * size, from, (size_t)(rows * cols * size));
  } else {
    for (int64_t k = 0; k < cols; k++)
      memcpy(to + (k * resultRows + at - 1) * size, from + k * rows * size, (size_t)(rows * size));
  }
  if (!RtableIsLiteralOnly(piece)) SetRtableRingLiteralOnly(result, false);
}

void FillDense(DAG args, DAG result, Join j) {
  Target t{result, j};
  int64_t at = 1;
  for (Word a = 1; a < DagLength(args); a++) {
    DAG x = DagOp(args, a);
    if (!IsType(x, RTABLE)) {
      t.store(1, at++, x);
      continue;
    }
    if (IsEmptyPiece(x)) continue;
    int subtype = RtableSubtypeCodeOf(x);
    int64_t n = RtableUpperBound(x, 1);
    if (subtype == RTABLE_MATRIX) {
      int64_t rows = RtableUpperBound(x, 1), cols = RtableUpperBound(x, 2);
      if (IsBlockCopyable(x, result)) {
        CopyMatrixBlock(x, result, j, at);
      } else {
        for (int64_t k = 1; k <= cols; k++)
          for (int64_t i = 1; i <= rows; i++) {
            DAG v = FetchRtableIJ(x, i, k);
            if (j.row) StoreRtableIJ(result, i, at + k - 1, v);
            else StoreRtableIJ(result, at + i - 1, k, v);
          }
      }
      at += j.row ? cols : rows;
    } else if ((subtype == RTABLE_ROW) == j.row) {
      // A row Vector in a row, a column Vector in a column: one place each.
      for (int64_t k = 1; k <= n; k++) t.store(1, at++, FetchRtableI(x, k));
    } else {
      for (int64_t k = 1; k <= n; k++) t.store(k, at, FetchRtableI(x, k));
      at++;
    }
  }
}

void FillSparse(DAG args, DAG result, Join j) {
  int code = RtableDatatypeCodeOf(result);
  int64_t size = GetRtableElementSize(code);
  int64_t c = RtableStorageSize(result);
  auto *rows = static_cast<int64_t *>(RtableData(result));
  int64_t *cols = rows + c;
  char *values = reinterpret_cast<char *>(rows + 2 * c);
  int64_t e = 0, at = 1;
  bool literal = true;
  for (Word a = 1; a < DagLength(args); a++) {
    DAG x = DagOp(args, a);
    if (!IsType(x, RTABLE)) {
      rows[e] = 1;
      cols[e] = 1;
      (j.row ? cols : rows)[e] = at++;
      StoreRtableDatum(values + e * size, result, x);
      e++;
      continue;
    }
    if (IsEmptyPiece(x)) continue;
    int subtype = RtableSubtypeCodeOf(x);
    int64_t u = RtableSparseInUse(x), pc = RtableStorageSize(x);
    const int64_t *pieceIndex = static_cast<const int64_t *>(RtableData(x));
    const char *pieceValues = reinterpret_cast<const char *>(pieceIndex + (subtype == RTABLE_MATRIX ? 2 : 1) * pc);
    if (!RtableIsLiteralOnly(x)) literal = false;
    for (int64_t k = 0; k < u; k++) {
      int64_t i, jj;
      if (subtype == RTABLE_MATRIX) {
        i = pieceIndex[k];
        jj = pieceIndex[pc + k];
      } else if (subtype == RTABLE_ROW) {
        i = 1;
        jj = pieceIndex[k];
      } else {
        i = pieceIndex[k];
        jj = 1;
      }
      if (j.row) jj += at - 1;
      else i += at - 1;
      rows[e] = i;
      cols[e] = jj;
      memcpy(values + e * size, pieceValues + k * size, (size_t)size);
      e++;
    }
    at += j.along(ShapeOf(x));
  }
  if (!literal) SetRtableRingLiteralOnly(result, false);
  SetRtableRingWord(result, DagLength(result) - 2, (Word)e);
}

DAG ConstructJoin(DAG args, Join j) {
  Plan p;
  if (!PlanJoin(args, j, &p)) return nullptr;
  if (!p.anyRtable) {
    int64_t bounds[2] = {1, p.total};
    DAG result = NewResult(j.row ? RTABLE_ROW : RTABLE_COLUMN, p.datatype, 1, bounds, false, 0);
    for (Word k = 1; k < DagLength(args); k++) StoreRtableI(result, (int64_t)k, DagOp(args, k));
    return result;
  }
  int64_t common = p.common == kUnset ? 0 : p.common;
  int64_t bounds[4] = {1, j.row ? common : p.total, 1, j.row ? p.total : common};
  DAG result = NewResult(RTABLE_MATRIX, p.datatype, 2, bounds, p.sparse, p.reserve);
  if (p.sparse) FillSparse(args, result, j);
  else FillDense(args, result, j);
  return result;
}

bool AllSelfEvaluating(DAG seq, Word from, Word step) {
  for (Word i = from; i < DagLength(seq); i += step)
    if (!IsSelfEvaluating(DagOp(seq, i))) return false;
  return true;
}

bool IsJoinOperatorName(DAG f) {
  if (!IsType(f, NAME)) return false;
  const char *t = DagText(f);
  return strcmp(t, ".") == 0 || strcmp(t, "&+") == 0 || strcmp(t, "&*") == 0 || strcmp(t, "&^") == 0;
}

}  // namespace

bool IsSelfEvaluating(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: return true;
    case NAME: return GetNameValue(x) == nullptr;
    case SUM: case PROD: return AllSelfEvaluating(x, 1, 2);
    case POWER: return IsSelfEvaluating(DagOp(x, 1)) && IsSelfEvaluating(DagOp(x, 2));
    case UNEVAL: return IsSelfEvaluating(DagOp(x, 1));
    case FUNCTION: return IsJoinOperatorName(DagOp(x, 1)) && AllSelfEvaluating(DagOp(x, 2), 1, 1);
    default: return false;
  }
}

DAG ConstructRow(DAG args) { return ConstructJoin(args, Join{true}); }
DAG ConstructColumn(DAG args) { return ConstructJoin(args, Join{false}); }
