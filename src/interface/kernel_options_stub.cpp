// Least forms of the kernel option pedantic and the builtin-name lookup, until
// the interface layer and the builtin tables exist: no builtin is known by name.
#include "eval/errors.h"
#include "interface/hostapi.h"

static const char kMsgAnonymousBuiltinKey[] = "anonymous builtin key expected";

int PedanticOption = 0;

DAG QueryBuiltin(DAG key) {
  if (!IsType(key, NAME) && !IsType(key, STRING)) KernelException(kMsgAnonymousBuiltinKey);
  return ImmediateInt(0);
}
