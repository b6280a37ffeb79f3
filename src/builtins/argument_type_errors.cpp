// The argument-type error of the builtins, in the four wordings chosen by
// whether a parameter name and an expected type are known, and the error for
// an option a builtin does not recognise.
#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"

void RaiseArgumentTypeError(DAG head, int64_t position, const char *parameter, DAG type, DAG value) {
  DAG at = Newint(position);
  if (type != nullptr && parameter != nullptr)
    KernelException(kMsgArgumentNamedTyped, head, at, naminstall(parameter), type, value);
  if (type != nullptr) KernelException(kMsgArgumentTyped, head, at, type, value);
  if (parameter != nullptr) KernelException(kMsgArgumentNamedUntyped, head, value, at, naminstall(parameter));
  KernelException(kMsgArgumentUntyped, head, value, at);
}

void RaiseUnrecognisedOption(DAG name, DAG option) { KernelException(kMsgUnrecognisedOption, name, option); }
