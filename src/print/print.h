// Printer and serialisation services used by the rest of the kernel.
#pragma once

#include "store/dag.h"

typedef int (*DotKReadChar)(void *data);
typedef void (*DotKRecordError)(void *data, const char *message);
// Reads one expression from .k text; null when the text is not valid, after
// giving the error function the reader's message.
DAG ParseDotK(DotKReadChar readChar, void *readData, DotKRecordError recordError, void *errorData);
