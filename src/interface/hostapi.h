// The chief header of the interface layer: start-up, options, the interface
// variables and the host API. Only the least forms that the parser's source
// reader needs exist so far: the interface variables it reads, the kernel's
// stored command line and the process exit step.
#pragma once

#include <cstdint>

#include "store/dag.h"

// The interface variables of one kernel id (the fields read so far; the
// record grows to its full layout with the interface layer).
struct IFVars {
  char prompt[128];
  int64_t echo;
  int64_t errorbreak;
  int64_t quiet;
  int64_t screenwidth;  // 0 = infinity
  int64_t numberlines;
  int64_t ansi;
};

// The record in force for the calling thread (kernel id 1 until hosts can
// start several kernels); its start values are the template's: prompt "> ",
// echo 1, errorbreak 1, quiet 0, screenwidth 79, numberlines 0, ansi 0.
IFVars *CurrentIFVars();

// Keeps a copy of the kernel's command line (without the program name).
void SetKernelArguments(int count, const char *const *arguments);
// The stored command line: the count and a newly allocated array of pointers
// to the texts (the caller frees the array, never the texts).
void GetKernelArguments(int *count, char ***arguments);

// The kernel's exit step: flushes the standard streams and ends the process.
[[noreturn]] void ExitKernelProcess(int status);

// The kernel option and the builtin lookup the statement checks read (least
// forms in kernel_options_stub.cpp until the interface layer has its own).
// kernelopts(pedantic): the loop simplifier's control-variable warnings.
extern int PedanticOption;
// The builtin number of a NAME or STRING as an immediate integer, 0 when none;
// anything else raises "anonymous builtin key expected".
DAG QueryBuiltin(DAG key);
