// The procedure simplifier's warnings about a statement of a definition: the
// statement's source position follows the message between bars, and the
// procedure being checked is named in front. Both are literal text of the
// message, never placeholders of its template.
#include <cstdarg>
#include <cstring>
#include <string>

#include "eval/execution.h"

namespace {
std::string Escaped(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '%') out += '%';
    out += *p;
  }
  return out;
}

std::string TextOf(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  DAG shown = ConvertExprToString(x);
  return IsType(shown, STRING) || IsType(shown, NAME) ? DagText(shown) : std::string();
}
}  // namespace

DAG KernelWarningWithLineInfo(DAG definition, DAG statement, const char *message, ...) {
  _ThreadLocalData *state = CurrentThreadState();
  va_list args;
  va_start(args, message);
  DAG arguments = CollectErrorArguments(message, args, 0);
  va_end(args);
  std::string text = message;
  DAG file = nullptr, line = nullptr;
  size_t length = text.size();
  if (length > 0 && text[length - 1] != '|' && FindStatementSourceLocation(definition, statement, &file, &line))
    text += " |" + Escaped(TextOf(file).c_str()) + ":" + Escaped(TextOf(line).c_str()) + "|";
  DAG location = LocationOfCurrentProcedure(state);
  if (location != nullptr && location != ImmediateInt(0)) text = "(in " + Escaped(TextOf(location).c_str()) + ") " + text;
  // The test hook records the warning as raised.
  Word n = DagLength(arguments);
  if (RecordingWarnings()) {
    DAG recorded = NewExpseqOf(n + 1);
    DagOp(recorded, 1) = ImmediateInt(0);
    DagOp(recorded, 2) = strinstall(message);
    for (Word i = 1; i < n; i++) DagOp(recorded, i + 2) = DagOp(arguments, i);
    RecordWarningText(2, DagText(FormatErrorToString(recorded)));
  }
  DAG sequence = NewExpseqOf(n + 1);
  DagOp(sequence, 1) = ImmediateInt(2);
  DagOp(sequence, 2) = strinstall(text.c_str());
  for (Word i = 1; i < n; i++) DagOp(sequence, i + 2) = DagOp(arguments, i);
  return InterfaceCallback(NewStreamCall(ExecNames().interfaceWarn, sequence));
}
