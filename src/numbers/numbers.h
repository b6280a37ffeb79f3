// Integers and exact numbers: the services the rest of the kernel uses.
#pragma once

#include "store/dag.h"

// The integer v: immediate when |v| <= 2^62-1, else an INTPOS/INTNEG node.
KOVRA_API DAG NewInteger(int64_t v);
KOVRA_API DAG Newint(int64_t v);
// The unsigned integer v.
DAG NewUnsignedInteger(uint64_t v);
// The machine value of an integer that fits a signed 64-bit word; *fits = 0 otherwise.
int64_t IntegerWordValue(DAG x, int *fits);
// a + b of two integers.
DAG AddIntegers(DAG a, DAG b);
// a * b of two integers.
DAG MultiplyIntegers(DAG a, DAG b);
