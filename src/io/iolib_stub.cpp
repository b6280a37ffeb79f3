// The least form of the iolib dispatcher until the descriptor table and the
// file operations exist: the operation number is checked as the dispatcher
// checks it, formatted text and formatted output to the terminal are served,
// and every other operation is refused.
#include "eval/errors.h"
#include "io/io.h"

namespace {
constexpr char kMsgFirstArgument[] = "first argument to iolib must be a small positive integer";
constexpr char kMsgNotAvailable[] = "%1 is not available yet";
constexpr int64_t kLastOperation = 77;
constexpr int64_t kFormattedWrite = 9;
constexpr int64_t kFormattedText = 10;
}  // namespace

DAG IolibBuiltin(DAG arguments) {
  bool sequence = IsType(arguments, EXPSEQ);
  DAG first = sequence ? (DagLength(arguments) > 1 ? DagOp(arguments, 1) : nullptr) : arguments;
  if (first == nullptr || !IsImmediate(first) || ImmediateValue(first) < 0) KernelException(kMsgFirstArgument);
  int64_t operation = ImmediateValue(first);
  if (operation == 0 || operation > kLastOperation) return EmptyExpseq;
  if (!sequence) arguments = new2(DagTypeBits(EXPSEQ), arguments);
  switch (operation) {
    case kFormattedWrite:
      return FprintfOperation(arguments);
    case kFormattedText:
      return SprintfOperation(arguments);
    default:
      KernelException(kMsgNotAvailable, newFUNCTION(naminstall("iolib"), new2(DagTypeBits(EXPSEQ), first)));
  }
}
