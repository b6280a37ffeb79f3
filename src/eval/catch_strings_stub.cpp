// Least forms of the evaluator services the statement checks call: catch-string
// matching, a qualifier's name and recording an error without raising. The
// evaluator replaces them with its own.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"

static const char kMsgObjectAsName[] = "illegal use of an object as a name";

static bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

bool MatchesCatchString(DAG catchString, DAG text) {
  if (IsType(catchString, EXPSEQ)) {
    if (DagLength(catchString) == 1) return true;
    for (Word i = 1; i < DagLength(catchString); i++)
      if (MatchesCatchString(DagOp(catchString, i), text)) return true;
    return false;
  }
  if (IsType(text, EXPSEQ)) {
    for (Word i = 1; i < DagLength(text); i++)
      if (MatchesCatchString(catchString, DagOp(text, i))) return true;
    return false;
  }
  if (IsType(text, TABLEREF)) return MatchesCatchString(catchString, DagOp(text, 1));
  if (!IsText(catchString) || !IsText(text)) return false;
  size_t n = std::strlen(DagText(catchString));
  return std::strncmp(DagText(catchString), DagText(text), n) == 0;
}

DAG EvalToName(DAG x) {
  if (IsType(x, NAME)) return x;
  KernelException(kMsgObjectAsName);
}

static void RecordLastError(DAG object) {
  _ThreadLocalData *state = CurrentThreadState();
  DagOp(object, 1) = LocationOfCurrentProcedure(state);
  WriteErrorName(state->lastexceptionName, object);
  WriteErrorName(state->lasterrorName, object);
}

void FillInLastErrorAndException1(DAG message, DAG argument) {
  RecordLastError(new4(DagTypeBits(EXPSEQ), nullptr, message, argument));
}

void FillInLastErrorAndException2(DAG message, DAG first, DAG second) {
  RecordLastError(new5(DagTypeBits(EXPSEQ), nullptr, message, first, second));
}
