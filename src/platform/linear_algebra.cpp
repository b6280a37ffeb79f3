// The native products of LinearAlgebra:-LA_External. Dense operands go to
// CBLAS as they lie (either order: a C_order block is the transpose of a
// Fortran one, so it is passed with the transpose flag), NAG-sparse ones are
// walked entry by entry against the dense side. The work runs with the thread
// out of the kernel: it touches no node, only element blocks of rtables that
// the argument sequence keeps alive, and the collector does not move blocks.
// OpenBLAS is loaded by its soname on the first product: it starts its thread
// pool when it is loaded, which a kernel that multiplies no Matrix should not
// pay for (nor see fail at start-up when threads are short).
#include "platform/linear_algebra.h"

#include <cblas.h>
#include <dlfcn.h>

#include <string>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "rtable/sparse_storage.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

constexpr char kMsgOutOfMemory[] = "out of memory";
constexpr char kMsgBlasMissing[] = "the linear-algebra library could not be loaded: %1";
constexpr char kOpenBlasLibrary[] = "libopenblas.so.0";

#define KOVRA_CBLAS_FUNCTIONS(X) X(dgemm) X(zgemm) X(dgemv) X(zgemv)

struct CblasFunctions {
#define KOVRA_CBLAS_FIELD(name) decltype(&::cblas_##name) name;
  KOVRA_CBLAS_FUNCTIONS(KOVRA_CBLAS_FIELD)
#undef KOVRA_CBLAS_FIELD
};

CblasFunctions Cblas;

// Once per process; a failure raises, with what failed, at every product.
void LoadCblas() {
  static std::string failure;
  static const bool loaded = [] {
    void *handle = dlopen(kOpenBlasLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *e = dlerror();
      failure = std::string(kOpenBlasLibrary) + ": " + (e != nullptr ? e : "cannot be loaded");
      return false;
    }
#define KOVRA_CBLAS_LOOKUP(name)                                                             \
  Cblas.name = reinterpret_cast<decltype(&::cblas_##name)>(dlsym(handle, "cblas_" #name)); \
  if (Cblas.name == nullptr) {                                                               \
    failure = std::string(kOpenBlasLibrary) + ": no cblas_" #name;                           \
    return false;                                                                            \
  }
    KOVRA_CBLAS_FUNCTIONS(KOVRA_CBLAS_LOOKUP)
#undef KOVRA_CBLAS_LOOKUP
    return true;
  }();
  if (!loaded) KernelException(kMsgBlasMissing, strinstall(failure.c_str()), nullptr);
}
// Entries of a sparse operand handled between two safe points.
constexpr int64_t kSparseChunk = 4096;

enum OperandKind { kMatrixOperand, kColumnOperand, kRowOperand };

struct Complex {
  double re, im;
};

inline void MultiplyAdd(double &c, double a, double b) { c += a * b; }
inline void MultiplyAdd(Complex &c, const Complex &a, const Complex &b) {
  c.re += a.re * b.re - a.im * b.im;
  c.im += a.re * b.im + a.im * b.re;
}

// One operand or the result as a two-dimensional block: a Vector is a
// one-column (column Vector) or one-row (row Vector) Matrix.
struct Block {
  DAG rtable;
  int64_t rows, cols;
  bool sparse, rowMajor;
  void *data;
  int64_t ld;  // the stride between columns (Fortran order) or rows (C order)
  NagSparseBlock entries;
  int64_t lower1, lower2;
};

template <class T>
inline T &At(const Block &b, int64_t i, int64_t j) {
  T *p = static_cast<T *>(b.data);
  return b.rowMajor ? p[i * b.ld + j] : p[i + j * b.ld];
}

DAG RequiredKindName(OperandKind kind) {
  switch (kind) {
    case kMatrixOperand: return naminstall("Matrix");
    case kColumnOperand: return naminstall("Vector[column]");
    default: return naminstall("Vector[row]");
  }
}

bool HasKind(DAG x, OperandKind kind) {
  if (!IsType(x, RTABLE)) return false;
  int subtype = RtableSubtypeCodeOf(x);
  if (kind == kMatrixOperand) return subtype == RTABLE_MATRIX && RtableNumDims(x) == 2;
  return subtype == (kind == kColumnOperand ? RTABLE_COLUMN : RTABLE_ROW) && RtableNumDims(x) == 1;
}

// The checks every rtable argument passes; code is the result's datatype.
Block Describe(DAG head, DAG x, int position, OperandKind kind, int code, bool result) {
  if (!HasKind(x, kind))
    KernelException(kMsgLaExpectsRtable, ImmediateInt(position), RequiredKindName(kind), x, nullptr);
  int own = RtableDatatypeCodeOf(x);
  if ((own != RTABLE_FLOAT64 && own != RTABLE_COMPLEX) || (code >= 0 && own != code))
    KernelException(kMsgLaDatatype, x, nullptr);
  bool sparse = RtableIsNagSparse(x);
  if (RtableHasIndexingFunctions(x) || (!sparse && RtableStorageCodeOf(x) != RTABLE_RECT) || (result && sparse))
    KernelException(kMsgLaStorage, x, nullptr);
  if (result && RtableIsReadOnly(x)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(x, 0), nullptr);
  Block b{};
  b.rtable = x;
  int64_t length = RtableExtent(x, 1);
  b.rows = kind == kRowOperand ? 1 : length;
  b.cols = kind == kMatrixOperand ? RtableExtent(x, 2) : kind == kRowOperand ? length : 1;
  b.sparse = sparse;
  b.rowMajor = kind == kMatrixOperand && RtableIsCOrder(x);
  b.data = RtableData(x);
  b.ld = b.rowMajor ? b.cols : b.rows;
  if (b.ld < 1) b.ld = 1;
  b.lower1 = RtableLowerBound(x, 1);
  b.lower2 = kind == kMatrixOperand ? RtableLowerBound(x, 2) : 1;
  if (sparse) b.entries = ReadNagSparseBlock(x);
  return b;
}

bool Overlaps(const Block &result, const Block &operand, int64_t bytes) {
  if (operand.sparse || operand.data == nullptr || result.data == nullptr) return false;
  auto *r = static_cast<const char *>(result.data);
  auto *o = static_cast<const char *>(operand.data);
  int64_t rn = result.rows * result.cols * bytes, on = operand.rows * operand.cols * bytes;
  return r < o + on && o < r + rn;
}

// Runs work with the thread out of the kernel, when it may leave: a thread
// that holds a kernel-wide lock or suspends collections stays in.
template <class Work>
void RunOutsideKernel(Work &work) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || state->threadRecord == nullptr || state->suspendDepth != 0 ||
      state->heldKernelLocks != 0) {
    work();
    return;
  }
  CallOutsideKernel(
      [](void *argument) -> void * {
        pthread_mutex_unlock(&CollectorMutex);
        BusyOutsideCount.fetch_add(1);
        (*static_cast<Work *>(argument))();
        BusyOutsideCount.fetch_sub(1);
        pthread_mutex_lock(&CollectorMutex);
        return nullptr;
      },
      &work);
}

// A sparse walk in chunks of entries, each out of the kernel, with a safe
// point between them so that an interrupt is answered.
template <class Step>
void WalkEntriesOutside(int64_t count, Step step) {
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t from = 0; from < count; from += kSparseChunk) {
    int64_t to = count - from > kSparseChunk ? from + kSparseChunk : count;
    auto work = [&] {
      for (int64_t e = from; e < to; e++) step(e);
    };
    RunOutsideKernel(work);
    SafePoint(state);
  }
}

// Scratch from malloc, freed on every way out.
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using Scratch = std::unique_ptr<void, FreeDeleter>;

Scratch AllocateScratch(int64_t bytes) {
  void *p = calloc(bytes > 0 ? (size_t)bytes : 1, 1);
  if (p == nullptr) KernelException(kMsgOutOfMemory, nullptr);
  return Scratch(p);
}

// A dense Fortran-order copy of a sparse operand's entries.
template <class T>
Block Densify(const Block &sparse, Scratch &holder) {
  holder = AllocateScratch(sparse.rows * sparse.cols * (int64_t)sizeof(T));
  Block d = sparse;
  d.sparse = false;
  d.rowMajor = false;
  d.data = holder.get();
  d.ld = sparse.rows > 0 ? sparse.rows : 1;
  const NagSparseBlock &e = sparse.entries;
  bool twoIndices = e.dims == 2;
  for (int64_t k = 0; k < e.inUse; k++) {
    int64_t i = twoIndices ? e.Index(0, k) - sparse.lower1 : (sparse.rows == 1 ? 0 : e.Index(0, k) - sparse.lower1);
    int64_t j = twoIndices ? e.Index(1, k) - sparse.lower2 : (sparse.rows == 1 ? e.Index(0, k) - sparse.lower1 : 0);
    memcpy(&At<T>(d, i, j), e.Element(k), sizeof(T));
  }
  return d;
}

// The (row, column) of sparse entry k of a Matrix, counted from 0.
inline int64_t EntryRow(const Block &b, int64_t k) { return b.entries.Index(0, k) - b.lower1; }
inline int64_t EntryColumn(const Block &b, int64_t k) { return b.entries.Index(1, k) - b.lower2; }
template <class T>
inline const T &EntryValue(const Block &b, int64_t k) {
  return *reinterpret_cast<const T *>(b.entries.Element(k));
}

void ZeroResult(const Block &c, int64_t bytes) {
  if (c.data != nullptr && c.rows > 0 && c.cols > 0) memset(c.data, 0, (size_t)(c.rows * c.cols * bytes));
}

// c := a . b where at most one of a, b is sparse and c is dense and cleared.
template <class T>
void SparseProduct(const Block &a, const Block &b, const Block &c) {
  if (a.sparse) {
    WalkEntriesOutside(a.entries.inUse, [&](int64_t k) {
      int64_t i = EntryRow(a, k), l = EntryColumn(a, k);
      const T &v = EntryValue<T>(a, k);
      for (int64_t j = 0; j < c.cols; j++) MultiplyAdd(At<T>(c, i, j), v, At<T>(b, l, j));
    });
  } else {
    WalkEntriesOutside(b.entries.inUse, [&](int64_t k) {
      int64_t l = EntryRow(b, k), j = EntryColumn(b, k);
      const T &v = EntryValue<T>(b, k);
      for (int64_t i = 0; i < c.rows; i++) MultiplyAdd(At<T>(c, i, j), At<T>(a, i, l), v);
    });
  }
}

CBLAS_TRANSPOSE TransposeFor(const Block &operand, bool rowMajorLayout) {
  return operand.rowMajor == rowMajorLayout ? CblasNoTrans : CblasTrans;
}

// c := a . b over dense blocks: gemm in c's layout.
void DenseProduct(const Block &a, const Block &b, const Block &c, bool complex) {
  bool rowMajor = c.rowMajor;
  CBLAS_LAYOUT layout = rowMajor ? CblasRowMajor : CblasColMajor;
  CBLAS_TRANSPOSE ta = TransposeFor(a, rowMajor), tb = TransposeFor(b, rowMajor);
  auto m = (blasint)c.rows, n = (blasint)c.cols, k = (blasint)a.cols;
  auto lda = (blasint)a.ld, ldb = (blasint)b.ld, ldc = (blasint)c.ld;
  LoadCblas();
  auto work = [&] {
    if (complex) {
      const double one[2] = {1.0, 0.0}, zero[2] = {0.0, 0.0};
      Cblas.zgemm(layout, ta, tb, m, n, k, one, a.data, lda, b.data, ldb, zero, c.data, ldc);
    } else {
      Cblas.dgemm(layout, ta, tb, m, n, k, 1.0, static_cast<const double *>(a.data), lda,
                  static_cast<const double *>(b.data), ldb, 0.0, static_cast<double *>(c.data), ldc);
    }
  };
  RunOutsideKernel(work);
}

// y := op(A) x over a dense Matrix block: transposed says x . A.
void DenseMatrixVector(const Block &a, const void *x, void *y, bool transposed, bool complex) {
  // The block as stored is a Fortran-order matrix of ld rows: the Matrix
  // itself, or its transpose when it is in C order.
  blasint storedRows = (blasint)(a.rowMajor ? a.cols : a.rows), storedCols = (blasint)(a.rowMajor ? a.rows : a.cols);
  CBLAS_TRANSPOSE t = (a.rowMajor != transposed) ? CblasTrans : CblasNoTrans;
  auto lda = (blasint)a.ld;
  LoadCblas();
  auto work = [&] {
    if (complex) {
      const double one[2] = {1.0, 0.0}, zero[2] = {0.0, 0.0};
      Cblas.zgemv(CblasColMajor, t, storedRows, storedCols, one, a.data, lda, x, 1, zero, y, 1);
    } else {
      Cblas.dgemv(CblasColMajor, t, storedRows, storedCols, 1.0, static_cast<const double *>(a.data), lda,
                  static_cast<const double *>(x), 1, 0.0, static_cast<double *>(y), 1);
    }
  };
  RunOutsideKernel(work);
}

// The result's block, or scratch of its shape when it shares an operand's
// elements; Finish copies the scratch back.
struct Target {
  Block block;
  Scratch scratch;
  void *finalData = nullptr;
  int64_t bytes = 0;

  Target(const Block &result, std::initializer_list<const Block *> operands, int64_t elementBytes)
      : block(result), bytes(elementBytes) {
    for (const Block *o : operands)
      if (Overlaps(result, *o, elementBytes)) {
        scratch = AllocateScratch(result.rows * result.cols * elementBytes);
        finalData = result.data;
        block.data = scratch.get();
        break;
      }
  }
  void Finish() {
    if (finalData != nullptr) memcpy(finalData, block.data, (size_t)(block.rows * block.cols * bytes));
  }
};

template <class T>
void MultiplyBlocks(const Block &a0, const Block &b0, const Block &result, bool complex) {
  Target target(result, {&a0, &b0}, (int64_t)sizeof(T));
  const Block &c = target.block;
  if (c.rows == 0 || c.cols == 0) return;
  Scratch dense;
  Block a = a0, b = b0;
  if (a.sparse && b.sparse) b = Densify<T>(b0, dense);
  if (a.cols == 0 || a.sparse || b.sparse) {
    ZeroResult(c, (int64_t)sizeof(T));
    if (a.cols > 0) SparseProduct<T>(a, b, c);
  } else {
    DenseProduct(a, b, c, complex);
  }
  target.Finish();
}

// y := A . x (transposed false) or x . A (true), x and y Vectors.
template <class T>
void MultiplyMatrixVector(const Block &a, const Block &x0, const Block &result, bool transposed, bool complex) {
  Target target(result, {&a, &x0}, (int64_t)sizeof(T));
  const Block &y = target.block;
  int64_t n = y.rows * y.cols, inner = transposed ? a.rows : a.cols;
  if (n == 0) return;
  Scratch dense;
  Block x = x0.sparse ? Densify<T>(x0, dense) : x0;
  const T *xv = static_cast<const T *>(x.data);
  T *yv = static_cast<T *>(y.data);
  if (inner == 0 || a.sparse) {
    ZeroResult(y, (int64_t)sizeof(T));
    if (inner > 0)
      WalkEntriesOutside(a.entries.inUse, [&](int64_t k) {
        int64_t i = EntryRow(a, k), j = EntryColumn(a, k);
        if (transposed) MultiplyAdd(yv[j], xv[i], EntryValue<T>(a, k));
        else MultiplyAdd(yv[i], EntryValue<T>(a, k), xv[j]);
      });
  } else {
    DenseMatrixVector(a, xv, yv, transposed, complex);
  }
  target.Finish();
}

DAG Argument(DAG args, Word i) { return DagOp(args, i); }
Word Count(DAG args) { return IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1; }

void CheckCount(DAG head, DAG args, Word minimum, Word maximum) {
  Word n = Count(args);
  if (n < minimum || n > maximum) RaiseArgumentCountError(head, (int64_t)minimum, (int64_t)maximum, (int64_t)n);
}

int ResultCode(DAG head, DAG x, int position, OperandKind kind) {
  if (!HasKind(x, kind))
    KernelException(kMsgLaExpectsRtable, ImmediateInt(position), RequiredKindName(kind), x, nullptr);
  return RtableDatatypeCodeOf(x);
}

}  // namespace

DAG LaMatrixMatrixMultiply(DAG args) {
  DAG head = naminstall("MatrixMatrixMultiply");
  CheckCount(head, args, 3, 4);
  if (Count(args) == 4) {
    DAG option = Argument(args, 4);
    bool valid = IsType(option, EQUATION) && IsType(DagOp(option, 1), NAME) &&
                 strcmp(DagText(DagOp(option, 1)), "inplace") == 0 && IsType(DagOp(option, 2), NAME) &&
                 (strcmp(DagText(DagOp(option, 2)), "true") == 0 || strcmp(DagText(DagOp(option, 2)), "false") == 0);
    if (!valid) KernelException(kMsgLaInplaceOption, option, nullptr);
  }
  int code = ResultCode(head, Argument(args, 3), 3, kMatrixOperand);
  Block c = Describe(head, Argument(args, 3), 3, kMatrixOperand, -1, true);
  Block a = Describe(head, Argument(args, 1), 1, kMatrixOperand, code, false);
  Block b = Describe(head, Argument(args, 2), 2, kMatrixOperand, code, false);
  if (a.cols != b.rows) KernelException(kMsgMvMatrixMatrixDims, NewInteger(a.cols), NewInteger(b.rows), nullptr);
  if (c.rows != a.rows || c.cols != b.cols) KernelException(kMsgMvTargetMatrixDims, nullptr);
  if (code == RTABLE_COMPLEX) MultiplyBlocks<Complex>(a, b, c, true);
  else MultiplyBlocks<double>(a, b, c, false);
  return EmptyExpseq;
}

DAG LaMatrixVectorMultiply(DAG args) {
  DAG head = naminstall("MatrixVectorMultiply");
  CheckCount(head, args, 3, 3);
  int code = ResultCode(head, Argument(args, 1), 1, kColumnOperand);
  Block y = Describe(head, Argument(args, 1), 1, kColumnOperand, -1, true);
  Block a = Describe(head, Argument(args, 2), 2, kMatrixOperand, code, false);
  Block x = Describe(head, Argument(args, 3), 3, kColumnOperand, code, false);
  if (a.cols != x.rows) KernelException(kMsgMvMatrixVectorDims, NewInteger(x.rows), NewInteger(a.cols), nullptr);
  if (y.rows != a.rows) KernelException(kMsgMvTargetVectorDims, nullptr);
  if (code == RTABLE_COMPLEX) MultiplyMatrixVector<Complex>(a, x, y, false, true);
  else MultiplyMatrixVector<double>(a, x, y, false, false);
  return EmptyExpseq;
}

DAG LaVectorMatrixMultiply(DAG args) {
  DAG head = naminstall("VectorMatrixMultiply");
  CheckCount(head, args, 3, 3);
  int code = ResultCode(head, Argument(args, 1), 1, kRowOperand);
  Block y = Describe(head, Argument(args, 1), 1, kRowOperand, -1, true);
  Block x = Describe(head, Argument(args, 2), 2, kRowOperand, code, false);
  Block a = Describe(head, Argument(args, 3), 3, kMatrixOperand, code, false);
  if (x.cols != a.rows) KernelException(kMsgMvVectorMatrixDims, NewInteger(x.cols), NewInteger(a.rows), nullptr);
  if (y.cols != a.cols) KernelException(kMsgMvTargetVectorDims, nullptr);
  if (code == RTABLE_COMPLEX) MultiplyMatrixVector<Complex>(a, x, y, true, true);
  else MultiplyMatrixVector<double>(a, x, y, true, false);
  return EmptyExpseq;
}
