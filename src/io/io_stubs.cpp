// Least forms of services that other parts of input/output build, reached
// through their declarations in io.h until they exist.
#include "io/io.h"

void WriteXmlForPrintf(DAG, void (*)(void *, int), void (*error)(void *, const char *), int64_t, int64_t,
                       void *data) {
  error(data, "XML output is not available yet");
}

void FormatRtableForPrintf(DAG, const char *, const char *, PrintfOutputFn, PrintfErrorFn error, void *sink) {
  static const char message[] = "formatting rtables is not available yet";
  if (error == nullptr) RaiseFormatMessage(message);
  error(sink, message);
}
