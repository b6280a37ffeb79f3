// The .k reader in its least form: no text is read yet.
#include "print/print.h"

static const char kMsgNoDotKReader[] = "the .k reader is not available";

DAG ParseDotK(DotKReadChar readChar, void *readData, DotKRecordError recordError, void *errorData) {
  (void)readChar;
  (void)readData;
  if (recordError) recordError(errorData, kMsgNoDotKReader);
  return nullptr;
}
