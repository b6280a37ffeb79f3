// abs: the absolute value of numbers, floating-point complex numbers,
// rtables (element by element) and objects answered by the
// kernel; every other argument goes to the library routine simpl/abs.
#include <cmath>
#include <cstring>

#include "builtins/builtin_cases.h"
#include "library/library.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/duplicate.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/rtable.h"

namespace {

// The bytes of the text in order as an integer[1] Array 1..length (bytes
// above 127 read as negative 8-bit values).
DAG StringBytes(DAG x) {
  const char *text = DagText(x);
  int64_t n = (int64_t)strlen(text);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_INTEGER8;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_INTEGER8, nullptr, false);
  settings.numDims = 1;
  int64_t bounds[2] = {1, n};
  DAG r = CreateRtable(&settings, nullptr, bounds, 0);
  if (n > 0) memcpy(RtableData(r), text, (size_t)n);
  return r;
}

DAG Library(DAG args) { return CallLibraryProc("abs", nullptr, "simpl/", args, "abs"); }

DAG AbsValue(DAG x, DAG head, _ThreadLocalData *state);

// abs over the entries of an rtable, as the kernel-side map does it: a copy
// owning its data with every stored entry replaced (float[8] and complex[8]
// elements in doubles); the fixed values of the shapes abs keeps (0, 1 and a
// constant or scalar value that is its own absolute value) stay with the
// shape, any other indexed rtable gives a rectangular rtable of every entry.
// replaced by MapOverOperands when its rtable walk lands
struct AbsWalk {
  DAG head;
  _ThreadLocalData *state;
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
  DAG source;
};

bool AbsKeepsShapes(DAG x, const AbsWalk &w) {
  DAG functions = RtableIndexingSeq(x);
  for (Word i = 1; i + 1 < DagLength(functions); i++) {
    DAG f = DagOp(functions, i);
    DAG args = GetIndexingFunctionParams(f);
    switch (GetRtableShapeCode(f)) {
      case RTABLE_INDEX_SYMMETRIC: return true;
      case RTABLE_INDEX_CONSTANT: case RTABLE_INDEX_SCALAR: {
        Word at = GetRtableShapeCode(f) == RTABLE_INDEX_SCALAR && RtableNumDims(x) == 1 ? 2 : 1;
        if (DagLength(args) <= at) return false;
        DAG v = DagOp(args, at);
        if (AbsValue(v, w.head, w.state) != v) return false;
        break;
      }
      case RTABLE_INDEX_ANTISYMMETRIC: case RTABLE_INDEX_HERMITIAN: case RTABLE_INDEX_ANTIHERMITIAN:
      case RTABLE_INDEX_USER:
        return false;
      default: break;
    }
  }
  return true;
}

DAG AbsOfRtable(DAG x, DAG head, _ThreadLocalData *state) {
  AbsWalk w{head, state, nullptr, nullptr, x};
  if (AbsKeepsShapes(x, w)) {
    DAG r = DuplicateRtable(x);
    RtableVisitor visitor{};
    visitor.scanned = r;
    visitor.userData = &w;
    visitor.callbacks[RTABLE_DAG] = [](void *data, void *element) -> int64_t {
      auto *p = static_cast<AbsWalk *>(data);
      DAG *slot = static_cast<DAG *>(element);
      *slot = AbsValue(*slot, p->head, p->state);
      return 1;
    };
    visitor.callbacks[RTABLE_FLOAT64] = [](void *, void *element) -> int64_t {
      *static_cast<double *>(element) = std::fabs(*static_cast<double *>(element));
      return 1;
    };
    // A complex[8] modulus through a DAG would be rounded to Digits before
    // it is stored back as a double.
    visitor.callbacks[RTABLE_COMPLEX] = [](void *, void *element) -> int64_t {
      auto *z = static_cast<double *>(element);
      z[0] = std::hypot(z[0], z[1]);
      z[1] = 0.0;
      return 1;
    };
    visitor.visitUnstoredZero = 1;
    visitor.forward = RtableNumDims(r) <= 1;
    VisitRtable(&visitor);
    return r;
  }
  RtableSettings settings;
  InitRtableSettings(&settings);
  GetRtableSettings(&settings, x, 0);
  settings.numDims = RtableNumDims(x);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= settings.numDims; k++) {
    bounds[2 * k - 2] = RtableLowerBound(x, k);
    bounds[2 * k - 1] = RtableUpperBound(x, k);
  }
  DAG r = CreateRtable(&settings, nullptr, bounds, 0);
  SelectRtableFetchSeq(x, &w.fetch);
  SelectRtableStoreSeq(r, &w.store);
  ForEachRtableIndex(
      r,
      [](void *data, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<AbsWalk *>(data);
        p->store(rt, indices, AbsValue(p->fetch(p->source, indices), p->head, p->state));
        return 1;
      },
      kRtableRowMajor, &w);
  return r;
}

DAG AbsValue(DAG x, DAG head, _ThreadLocalData *state) {
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL)) return AbsNumber(x);
  if (IsType(x, HFLOAT)) {
    DAG a = AbsNumber(x);
    return UseHardwareFloatsInEffect(state) ? a : EvalFloat(a);
  }
  if (IsType(x, FLOAT)) return EvalFloat(AbsNumber(x));
  if (IsType(x, COMPLEX)) {
    if (DagLength(x) == 2) return AbsValue(DagOp(x, 1), head, state);
    if (IsType(DagOp(x, 1), FLOAT) || IsType(DagOp(x, 1), HFLOAT)) return AbsComplexFloat(x, state);
  }
  if (IsType(x, STRING)) return StringBytes(x);
  if (IsType(x, RTABLE)) return AbsOfRtable(x, head, state);
  if (DAG method = ObjectMethod(x, "abs")) return CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
  return Library(new2(DagTypeBits(EXPSEQ), x));
}

}  // namespace

DAG AbsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) == 1) return AbsValue(Arg(args, 1), head != nullptr ? head : Name("abs"), state);
  if (DAG method = FindObjectMethodInArgs(Name("abs"), args)) return CallProcedureSeq(method, args);
  return Library(args);
}
