// The expressions the language shows for an rtable's four codes (datatype =
// float[8], storage = band[2, 1] ...), and the option list that op and the
// inert form give for an rtable. Built unsimplified from installed names.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_names.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

DAG Sequence1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Sequence2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Indexed(DAG base, DAG indices) { return new3(DagTypeBits(TABLEREF), base, indices); }
DAG Equation(DAG lhs, DAG rhs) { return new3(DagTypeBits(EQUATION), lhs, rhs); }
DAG AsEquation(DAG name, DAG value, bool asEquation) { return asEquation ? Equation(name, value) : value; }

}  // namespace

bool IsSfloatName(DAG x) { return x == GetRtableNames().sfloat; }

DAG MakeRtableDatatypeExpr(int code, DAG expression, bool asEquation) {
  const RtableNames &n = GetRtableNames();
  DAG e;
  switch (code) {
    case RTABLE_DAG: e = expression; break;
    case RTABLE_CXDAG: e = new3(DagTypeBits(FUNCTION), n.complex, Sequence1(n.sfloat)); break;
    case RTABLE_INTEGER8: e = Indexed(n.integer, Sequence1(ImmediateInt(1))); break;
    case RTABLE_INTEGER16: e = Indexed(n.integer, Sequence1(ImmediateInt(2))); break;
    case RTABLE_INTEGER32: e = Indexed(n.integer, Sequence1(ImmediateInt(4))); break;
    case RTABLE_INTEGER64: e = Indexed(n.integer, Sequence1(ImmediateInt(8))); break;
    case RTABLE_FLOAT64: e = Indexed(n.floatName, Sequence1(ImmediateInt(8))); break;
    case RTABLE_COMPLEX: e = Indexed(n.complex, Sequence1(ImmediateInt(8))); break;
    case RTABLE_FLOAT32: e = Indexed(n.floatName, Sequence1(ImmediateInt(4))); break;
    default: userror(kMsgInvalidDatatypeCode);
  }
  return AsEquation(n.datatype, e, asEquation);
}

DAG MakeRtableStorageExpr(int code, int64_t p1, int64_t p2, bool asEquation) {
  const RtableNames &n = GetRtableNames();
  DAG e;
  switch (code) {
    case RTABLE_SPARSE:
    case RTABLE_SPARSE_SECOND:
      // The qualifier word of a sparse rtable; the reserve count in p1 is not shown.
      e = p2 == 0 ? n.sparse
          : p2 == 1 ? Indexed(n.sparse, Sequence1(n.upper))
          : p2 == 2 ? Indexed(n.sparse, Sequence1(n.lower))
                    : EmptyExpseq;
      break;
    case RTABLE_EMPTY: e = n.empty; break;
    case RTABLE_DIAG: e = n.diagonal; break;
    case RTABLE_BAND: e = Indexed(n.band, Sequence2(NewInteger(p1), NewInteger(p2))); break;
    case RTABLE_RECT: e = n.rectangular; break;
    case RTABLE_UPPTRI: e = Indexed(n.triangular, Sequence1(n.upper)); break;
    case RTABLE_UPPTRIMINUS: e = Indexed(n.triangular, Sequence2(n.upper, n.strict)); break;
    case RTABLE_UPPTRIPLUS: e = Indexed(n.Hessenberg, Sequence1(n.upper)); break;
    case RTABLE_LOWTRI: e = Indexed(n.triangular, Sequence1(n.lower)); break;
    case RTABLE_LOWTRIMINUS: e = Indexed(n.triangular, Sequence2(n.lower, n.strict)); break;
    case RTABLE_LOWTRIPLUS: e = Indexed(n.Hessenberg, Sequence1(n.lower)); break;
    case RTABLE_SCALAR: e = n.scalar; break;
    default: userror(kMsgInvalidStorageCode);
  }
  return AsEquation(n.storage, e, asEquation);
}

DAG MakeRtableSubtypeExpr(int code, bool asEquation) {
  const RtableNames &n = GetRtableNames();
  DAG e;
  switch (code) {
    case RTABLE_ARRAY: e = n.Array; break;
    case RTABLE_MATRIX: e = n.Matrix; break;
    case RTABLE_COLUMN: e = Indexed(n.Vector, Sequence1(n.column)); break;
    case RTABLE_ROW: e = Indexed(n.Vector, Sequence1(n.row)); break;
    default: userror(kMsgInvalidSubtypeCode);
  }
  return AsEquation(n.subtype, e, asEquation);
}

DAG MakeRtableOrderExpr(int code, bool asEquation) {
  const RtableNames &n = GetRtableNames();
  DAG e;
  switch (code) {
    case RTABLE_FORTRAN: e = n.FortranOrder; break;
    case RTABLE_C: e = n.COrder; break;
    default: userror(kMsgInvalidOrderCode);
  }
  return AsEquation(n.order, e, asEquation);
}

DAG DescribeRtableOptions(DAG rtable, bool withShape) {
  const RtableNames &n = GetRtableNames();
  int code = RtableDatatypeCodeOf(rtable);
  if (code > kRtableMaxDatatypeCode) userror(kMsgInvalidDatatypeCode);
  // Held in a frame array, so that the conservative scan keeps each part
  // while the next one is built.
  DAG items[6];
  Word k = 0;
  items[k++] = MakeRtableDatatypeExpr(code, RtableDatatypeExpr(rtable), true);
  items[k++] = MakeRtableStorageExpr(RtableStorageCodeOf(rtable), RtableTrailingWord(rtable, 2),
                                     RtableTrailingWord(rtable, 1), true);
  items[k++] = MakeRtableOrderExpr(RtableOrderCodeOf(rtable), true);
  if (RtableIsReadOnly(rtable)) items[k++] = n.readonly;
  DAG attributes = RtableAttributes(rtable);
  if (!(IsType(attributes, EXPSEQ) && DagLength(attributes) == 1)) {
    DAG elements = IsType(attributes, EXPSEQ) ? attributes : Sequence1(attributes);
    items[k++] = Equation(n.attributes, new2(DagTypeBits(LIST), elements));
  }
  if (withShape) {
    DAG functions = RtableIndexingSeq(rtable);
    Word count = DagLength(functions) - 2;  // the ring link is no indexing function
    DAG elements = newl2(count + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= count; i++) DagOp(elements, i) = DagOp(functions, i);
    items[k++] = Equation(n.shape, new2(DagTypeBits(LIST), elements));
  }
  DAG sequence = newl2(k + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < k; i++) DagOp(sequence, i + 1) = items[i];
  return Simplify(sequence, 1, CurrentThreadState());
}
