// Least forms of statement profiling until it is built.
#include <cstring>

#include "eval/execution.h"

void SaveProcedureTraceInfo() {}

bool IsProfileMarker(DAG statement) {
  if (!IsType(statement, FUNCTION)) return false;
  DAG f = DagOp(statement, 1);
  if (!IsType(f, NAME) || std::strcmp(DagText(f), "TRACE") != 0) return false;
  DAG args = DagOp(statement, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 4;
}

void InitListingOptions(ListingContext *context) {
  *context = ListingContext{};
  context->mode = kListingPlain;
  context->width = 79;
}
DAG ShowStatements(DAG, int64_t, int64_t, ListingContext *context) {
  context->foundSlot = nullptr;
  return nullptr;
}
DAG ShowOverloadedProcedure(DAG, DAG, int64_t, int64_t, int64_t, ListingContext *) { return nullptr; }
void PrintProcedureHeader(DAG, ListingContext *) {}
DAG ShowCompactPosition(DAG, DAG) { return naminstall(" #unknown"); }
int64_t StatementNumberOf(DAG, DAG) { return 0; }
DAG FindTraceTableName(DAG) { return nullptr; }
DAG PrintedNameHook(PrintContext *, const char *text) { return naminstall(text); }
void SetProcedureTracing(DAG, DAG, DAG) {}
