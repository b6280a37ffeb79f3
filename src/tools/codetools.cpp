// CodeToolsInterface: the kernel services of the library package CodeTools.
// Only function id 1, the reporting run of the option-lock analysis, exists;
// the other ids are free for the package to grow into and answer nothing.
#include "tools/codetools.h"

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "tools/tools.h"

namespace {

constexpr char kMsgIdRequired[] = "CodeTools function id required";
constexpr char kMsgIdNotPositive[] = "CodeTools function id must be a positive integer";
constexpr char kMsgIdTooLarge[] = "integer too large for CodeTools function id";
constexpr char kMsgOneArgument[] = "invalid input: exactly one argument expected";

// The visited table of one run starts at the analysis's own size.
constexpr Word kVisitedBuckets = 128;

constexpr int64_t kOptionLockReport = 1;

DAG ReportOptionLocks(DAG e) {
  OptionLockAnalysis analysis;
  analysis.visited = newhashtab(kVisitedBuckets);
  analysis.report = true;
  DAG table = nullptr;
  AnalyseOptionLock(e, naminstall("unknown"), &analysis, &table);
  return new3(DagTypeBits(EXPSEQ), Newint(analysis.lockedCount), Newint(analysis.procedureCount));
}

}  // namespace

DAG CodeToolsInterface(DAG args) {
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 0;
  if (n == 0) KernelException(kMsgIdRequired);
  DAG id = DagOp(args, 1);
  // 0 passes: it is simply an id without a function.
  bool integer = IsImmediate(id) || IsType(id, INTPOS) || IsType(id, INTNEG);
  bool negative = IsType(id, INTNEG) || (IsImmediate(id) && ImmediateValue(id) < 0);
  if (!integer || negative) KernelException(kMsgIdNotPositive);
  int fits = 0;
  int64_t function = IntegerWordValue(id, &fits);
  if (!fits) KernelException(kMsgIdTooLarge);
  if (function != kOptionLockReport) return EmptyExpseq;
  if (n != 2) KernelException(kMsgOneArgument);
  return ReportOptionLocks(DagOp(args, 2));
}
