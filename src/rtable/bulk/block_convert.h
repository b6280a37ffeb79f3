// Conversion of a whole block of raw elements from one element type into
// another: the copies between rtables of different datatypes, rtable_zip's
// write-back and the external interface's rtables made from a caller's memory.
#pragma once

#include <cstdint>

#include "store/dag.h"

// The element types a block may hold: the rtable datatype codes 0-8, then the
// unsigned machine integers that only an external caller hands in.
enum RtableBlockTypeCode {
  kRtableBlockUnsigned8 = 9,
  kRtableBlockUnsigned16 = 10,
  kRtableBlockUnsigned32 = 11,
  kRtableBlockUnsigned64 = 12,
  kRtableMaxBlockTypeCode = 12
};

// Element i of source (block type sourceType) converted and written as
// element i of destination (datatype destinationCode), for i = 0 .. count - 1
// in increasing order; a count of 0 or less writes nothing. The destination's
// datatype expression matters only for float[8] into anything (the name
// sfloat asks for software floats) and anything into anything (a type other
// than anything coerces each word). The first element that does not fit
// raises "unable to store %1 when datatype=%2", the elements before it
// written; a code outside its range raises "invalid data-type code for an
// rtable" before anything is written. A DAG destination must belong to an
// rtable the caller keeps reachable; the blocks must not overlap.
void ConvertRtableBlock(const void *source, void *destination, int64_t count, int sourceType, int destinationCode,
                        DAG destinationDatatype);

// The conversions that test floats before making integers of them, and those
// out of complex[8] that can fail, as ConvertRtableBlock runs them.
void ConvertBlockFloat32ToInteger8(const void *source, void *destination, int64_t count);
void ConvertBlockFloat64ToInteger8(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToInteger8(const void *source, void *destination, int64_t count);
void ConvertBlockFloat32ToInteger16(const void *source, void *destination, int64_t count);
void ConvertBlockFloat64ToInteger16(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToInteger16(const void *source, void *destination, int64_t count);
void ConvertBlockFloat32ToInteger32(const void *source, void *destination, int64_t count);
void ConvertBlockFloat64ToInteger32(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToInteger32(const void *source, void *destination, int64_t count);
void ConvertBlockFloat32ToInteger64(const void *source, void *destination, int64_t count);
void ConvertBlockFloat64ToInteger64(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToInteger64(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToFloat32(const void *source, void *destination, int64_t count);
void ConvertBlockComplexToFloat64(const void *source, void *destination, int64_t count);
// Never fails: both parts become software floats, the no-imaginary-part
// pattern the shared zero.
void ConvertBlockComplexToCxDag(const void *source, void *destination, int64_t count);
