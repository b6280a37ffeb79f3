// Parser services used by the rest of the kernel.
#pragma once

#include "store/dag.h"

// Derives a PROC node's option bits and fields from its option sequence.
void ProcessProcedureOptions(DAG proc, int mode);
