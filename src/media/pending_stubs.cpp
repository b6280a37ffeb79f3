// Codecs and builtins of this subsystem that are still being written: each
// raises "%1 is not available yet" until its own file defines it (and its
// block here goes).
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "media/media.h"

DAG ReadBMP(FILE *, const char *, DAG, int) { KernelException("%1 is not available yet", Name("BMP files")); }

uint32_t WriteBMP(FILE *, const char *, DAG) { KernelException("%1 is not available yet", Name("BMP files")); }
