// Arithmetic of dense double rtables as plain loops: the tests that the
// simplifier's rtable sums and products, the power rules and evalhf's array
// arithmetic ask before they take them, the private copies they work on, and
// the four in-place loops. A plain float rtable is rectangular, of datatype
// float[8] or complex[8], without indexing function: its elements are word 6
// doubles (pairs of doubles for complex[8]) in storage order.
#pragma once

#include "store/dag.h"

struct _ThreadLocalData;

// Rectangular float[8] or complex[8] storage without indexing function.
bool IsPlainFloatRtable(DAG rtable);

// The tests answer true only when hardware floats are in effect and the
// rtables are plain. A finite scalar: an integer or rational, a software
// float whose exponent is not `undefined` or `infinity`, an HFLOAT that is
// no infinity and no quiet NaN (the no-imaginary-part pattern counts as
// finite), or a COMPLEX of such parts.

// A finite scalar added to every element of an Array; a COMPLEX one needs a
// complex[8] Array unless widening is allowed.
bool CanUseFastScalarSum(DAG rtable, DAG scalar, bool allowComplex, _ThreadLocalData *state);
// As CanUseFastScalarSum for any subtype: every element scaled.
bool CanUseFastScalarProduct(DAG rtable, DAG scalar, bool allowComplex, _ThreadLocalData *state);
// A finite scalar (COMPLEX with either datatype) as exponent or base of an
// Array's elements.
bool CanUseFastScalarPower(DAG rtable, DAG scalar, _ThreadLocalData *state);
// b's elements added into a's: equal storage, order and bounds, and unless
// widening is allowed a's datatype not below b's (complex[8] holds float[8]).
bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// As CanUseFastRtableSum, and not both Matrices or Vectors (whose product is
// not element-wise).
bool CanUseFastRtableProduct(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// Element-wise powers: equal storage, order and bounds, not both Matrices or
// Vectors, either datatype first.
bool CanUseFastRtablePower(DAG a, DAG b, _ThreadLocalData *state);

// A new rtable with the settings, dimensions and bounds of a plain float
// rtable and no indexing function; its elements +0.0, or with copyData 1 a
// byte copy of the rtable's.
DAG CloneRtableLayout(DAG rtable, int copyData);
// The same with datatype complex[8], its elements converted from the rtable's
// (a float[8] value becomes the real part beside +0.0).
DAG CreateComplexRtableLike(DAG rtable);

// The loops, in place on the first operand, which the caller has just made or
// copied and which passed the matching test; one IEEE operation per part of
// each element, in storage order. Complex products take k1 = x a, k2 = y b,
// real k1 - k2 and imaginary ((x + y)(a + b) - k1) - k2, in that order.
void AddScalarToRtable(DAG rtable, DAG scalar);
void ScaleRtableByScalar(DAG rtable, DAG scalar);
void AddRtableElementwise(DAG a, DAG b);
void MultiplyRtableElementwise(DAG a, DAG b);
