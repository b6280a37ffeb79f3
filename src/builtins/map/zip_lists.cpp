// zip over lists: a function of two arguments applied pairwise to the
// elements of two lists, up to the shorter one's end, or with a default to the
// longer one's end. Two rtables go to rtable_zip, with the flags of an indexed
// call (zip[inplace], zip[evalhf]). Every other call (tables, other indexed
// calls, two non-lists, other argument counts) is declined to the general
// definition.
#include "builtins/builtin_cases.h"
#include "builtins/map/appliers.h"
#include "rtable/bulk/zip.h"

DAG ZipLists(DAG calledName, Word count, DAG args, _ThreadLocalData *state) {
  if (count >= 3 && IsType(Arg(args, 2), RTABLE) && IsType(Arg(args, 3), RTABLE) && !IsType(Arg(args, 1), EXPSEQ)) {
    bool inplace, evalhf;
    ReadZipIndexFlags(calledName, &inplace, &evalhf);
    return RtableZip(args, inplace, evalhf, state);
  }
  if (count != 3 && count != 4) return nullptr;
  if (IsType(calledName, TABLEREF)) return nullptr;
  DAG f = Arg(args, 1), u = Arg(args, 2), v = Arg(args, 3);
  DAG d = count == 4 ? Arg(args, 4) : nullptr;
  BinaryApplier g = SelectBinaryApplier(f);
  for (DAG x : {u, v}) {
    if (IsType(x, TABLE) || IsType(x, RTABLE)) return nullptr;
    if (IsType(x, NAME) && (GetTableOfName(x) != nullptr || GetRtableOfName(x) != nullptr)) return nullptr;
  }
  bool uList = IsType(u, LIST), vList = IsType(v, LIST);
  if (!uList && !vList) return nullptr;
  // A scalar operand stands in for every element of its side.
  DAG empty = Simplify(new2(DagTypeBits(LIST), EmptyExpseq), 1, state);
  if (!uList) {
    d = u;
    u = empty;
  } else if (!vList) {
    d = v;
    v = empty;
  }
  DAG us = DagOp(u, 1), vs = DagOp(v, 1);
  Word a = DagLength(us) - 1, b = DagLength(vs) - 1;
  Word m = a < b ? a : b, n = a < b ? b : a;
  Word length = d != nullptr ? n : m;
  DAG elements = newl2(length + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= m; i++) DagOp(elements, i) = g(f, DagOp(us, i), DagOp(vs, i), state);
  if (d != nullptr) {
    for (Word i = m + 1; i <= n; i++)
      DagOp(elements, i) = a < b ? g(f, d, DagOp(vs, i), state) : g(f, DagOp(us, i), d, state);
  }
  return Simplify(new2(DagTypeBits(LIST), elements), 1, state);
}
