// The least form of the iolib builtin until its dispatcher and the file
// descriptor table exist: the operation number is checked as the dispatcher
// checks it, the operations that need no descriptor are served, and the rest
// are refused as not available yet.
#include "eval/errors.h"
#include "eval/execution.h"
#include "io/io.h"
#include "library/repository.h"

namespace {
constexpr char kMsgBadOperation[] = "first argument to iolib must be a small positive integer";
constexpr char kMsgOperationNotYet[] = "iolib operation %1 is not available yet";
constexpr int64_t kLastOperation = 77;
}  // namespace

DAG IolibBuiltin(DAG arguments) {
  if (!IsType(arguments, EXPSEQ) || DagLength(arguments) < 2) KernelException(kMsgBadOperation);
  DAG first = DagOp(arguments, 1);
  if (!IsImmediate(first) || ImmediateValue(first) < 0) KernelException(kMsgBadOperation);
  int64_t operation = ImmediateValue(first);
  if (operation == 0 || operation > kLastOperation) return EmptyExpseq;
  switch (operation) {
    case 9:
      return FprintfOperation(arguments);
    case 10:
      return SprintfOperation(arguments);
    case 11:
      return IolibScanFile(arguments);
    case 12:
      return IolibScanText(arguments);
    case 31: {  // karch: the arguments after the operation number
      DAG rest = NewExpseqOf(0);
      for (Word i = 2; i < DagLength(arguments); i++) rest = Append2(rest, DagOp(arguments, i));
      return DispatchKarch(rest, 1);
    }
    case 55: case 56:  // close a workbook; open a password-protected one
      return IolibWorkbookOperation(arguments);
    case 14: case 24: case 26: case 57:
      return EmptyExpseq;
    default:
      if (operation >= 64) return EmptyExpseq;
      KernelException(kMsgOperationNotYet, first);
  }
}
