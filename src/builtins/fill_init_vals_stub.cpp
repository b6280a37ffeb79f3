// Stand-in for the library routine index/FillInitVals, until the library
// exists: a table or array made from a list initializer gets the list's
// elements, nested lists filling the dimensions of an array from their lower
// bounds, through the table's indexing functions.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"

namespace {

void Fill(DAG table, DAG list, DAG prefix, Word dimension, DAG bounds) {
  DAG elements = DagOp(list, 1);
  bool isArray = IsType(bounds, EXPSEQ);
  Word dimensions = isArray ? DagLength(bounds) - 1 : 1;
  DAG low = isArray && dimension <= dimensions ? DagOp(DagOp(bounds, dimension), 1) : ImmediateInt(1);
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG index = AddIntegers(low, Newint((int64_t)i - 1));
    DAG indices = Append2(ShallowCopyDag(prefix), index);
    DAG e = DagOp(elements, i);
    if (isArray && dimension < dimensions && IsType(e, LIST)) {
      Fill(table, e, indices, dimension + 1, bounds);
      continue;
    }
    ApplyIndexingFunction(indices, table, table, e);
  }
}

DAG FillInitVals(DAG args, void *) {
  DAG table = DagOp(args, 1), init = DagOp(args, 2);
  if (!IsType(init, LIST) && !IsType(init, SET)) KernelException(kMsgNotAvailableYet, Name("index/FillInitVals"));
  Fill(table, init, NewExpseq(0), 1, DagOp(table, 2));
  return EmptyExpseq;
}

}  // namespace

void RegisterFillInitVals() { RegisterLibraryRoutine("index/", "FillInitVals", FillInitVals, nullptr); }
