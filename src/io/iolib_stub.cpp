// The least form of the iolib dispatcher until the descriptor table and the
// file operations exist: the operation number is checked as the dispatcher
// checks it, formatted reading from a text is served, formatted reading from
// a file is refused for want of descriptors, and every other operation is
// refused.
#include "eval/errors.h"
#include "io/io.h"

namespace {
constexpr char kMsgFirstArgument[] = "first argument to iolib must be a small positive integer";
constexpr char kMsgNotAvailable[] = "%1 is not available yet";
constexpr int64_t kLastOperation = 77;
constexpr int64_t kFormattedRead = 11;
constexpr int64_t kFormattedReadText = 12;
}  // namespace

DAG IolibBuiltin(DAG arguments) {
  bool sequence = IsType(arguments, EXPSEQ);
  DAG first = sequence ? (DagLength(arguments) > 1 ? DagOp(arguments, 1) : nullptr) : arguments;
  if (first == nullptr || !IsImmediate(first) || ImmediateValue(first) < 0) KernelException(kMsgFirstArgument);
  int64_t operation = ImmediateValue(first);
  if (operation == 0 || operation > kLastOperation) return EmptyExpseq;
  if (!sequence) arguments = new2(DagTypeBits(EXPSEQ), arguments);
  switch (operation) {
    case kFormattedRead:
      return IolibScanFile(arguments);
    case kFormattedReadText:
      return IolibScanText(arguments);
    default:
      KernelException(kMsgNotAvailable, newFUNCTION(naminstall("iolib"), new2(DagTypeBits(EXPSEQ), first)));
  }
}
