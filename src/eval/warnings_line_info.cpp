// The procedure simplifier's warnings about a statement of a definition, in
// their least form until line information is kept: the message is expanded
// and handed to KernelWarning as the argument of a fixed template.
#include <cstdarg>

#include "eval/errors.h"

constexpr char kWarningTextTemplate[] = "%1";

void KernelWarningWithLineInfo(DAG definition, DAG statement, const char *message, ...) {
  (void)definition;
  (void)statement;
  va_list args;
  va_start(args, message);
  DAG object = CollectErrorArguments(message, args, 2);
  va_end(args);
  DagOp(object, 1) = ImmediateInt(0);
  DagOp(object, 2) = strinstall(message);
  DAG text = FormatErrorToString(object);
  KernelWarning(2, kWarningTextTemplate, strinstall(DagText(text)));
}
