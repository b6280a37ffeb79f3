// The message texts of the rtable model: every text its operations raise, in
// one table, so that each is written once and can be checked byte for byte.
// Some keep the wording (and the slips) that user code has long matched on.
#include "rtable/rtable_messages.h"

const char kMsgInvalidDatatypeCode[] = "invalid data-type code for an rtable";
const char kMsgInvalidStorageCode[] = "invalid storage code for an rtable";
const char kMsgInvalidSubtypeCode[] = "invalid subtype code for an rtable";
const char kMsgInvalidOrderCode[] = "invalid order code for an rtable";

const char kMsgOptionNotName[] = "%1 option must be a name or string";
const char kMsgAttributesNotList[] = "list expected for right side of %1 option";
const char kMsgOrderExpected[] = "C_order or Fortran_order expected for order option";
const char kMsgNotTrueOrFalse[] = "rhs of %1 must be true or false";
const char kMsgUnrecognizedStorage[] = "unrecognized storage format, %1";
const char kMsgUnrecognizedDatatype[] = "unrecognized datatype option, %1";
const char kMsgIntegerSizeNotInteger[] = "n should be an integer for integer[n]";
const char kMsgComplexSizeNotInteger[] = "n should be an integer for complex[n]";
const char kMsgFloatSizeNotInteger[] = "n should be an integer for float[n]";
const char kMsgIntegerSize[] = "n should be 1, 2, 4, or 8 for integer[n]";
const char kMsgComplexSize[] = "n should be 8 for complex[n]";
const char kMsgFloatSize[] = "n should be 4 or 8 for float[n]";
const char kMsgStorageIndex[] = "invalid index to %1 storage";
const char kMsgBandStorage[] = "band expects two integer parameters";
const char kMsgHessenbergStorage[] = "upper or lower expected for Hessenberg[] storage";
const char kMsgHessenbergArgument[] = "unrecognized argument %1 to Hessenberg[]";
const char kMsgTriangularNoParameters[] = "triangular[] storage expects parameters";
const char kMsgTriangularTooFew[] = "too few parameters to triangular[] storage";
const char kMsgTriangularTooMany[] = "too many parameters to triangular[] storage";
const char kMsgTriangularNotNames[] = "triangular[] storage expects name parameters";
const char kMsgTriangularArgument[] = "unrecognized argument %1 to triangular[]";
const char kMsgTriangularArgumentPair[] = "invalid arguments %1,%2 to triangular[]";
const char kMsgTriangularArgumentOne[] = "invalid arguments %1 to triangular[]";
const char kMsgSparseQualifier[] = "unrecognized sparse storage qualifier, %1";
const char kMsgBadSubtype[] = "bad subtype option: %1";
const char kMsgVectorIndex[] = "row or column expected for Vector index";
const char kMsgSubtypeExpected[] = "%1, %2, or %3[row|column] expected for subtype option";
const char kMsgBadLinalgStatus[] = "bad linalg status, %1";

const char kMsgNotIndexableStructure[] = "%1 is a not an indexable structure type";
const char kMsgExpectsUpperOrLower[] = "%1[] expects index of 'upper' or 'lower'";
const char kMsgTriangularShapeIndex[] = "%1[] expects index, {upper|lower}{,unit}";
const char kMsgBandShapeIndices[] = "band[i,j] expects two integer indices";
const char kMsgConstantShapeValue[] = "constant[v] expects a value, 'v'";
const char kMsgScalarShapeForm[] = "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices";
const char kMsgUnitShapeIndex[] = "unit[j] expects 'j' to be an integer";
const char kMsgShapeDatatype[] = "invalid data-type for this kind of %1";
const char kMsgScalarForVectors[] = "expected scalar[i,val] for Vectors";
const char kMsgScalarIndexOutside[] = "scalar index outside of %1 bounds";
const char kMsgScalarForMatrices[] = "expected scalar[val] for Matrices";
const char kMsgScalarDimensions[] = "scalar indexing is only valid for a 1D or 2D %1";
const char kMsgShapeOnly2D[] = "%1 indexing is only valid for a 2D %2";
const char kMsgIdentityDimensions[] = "identity is undefined for less than 2 dimensions";
const char kMsgUnitDimensions[] = "unit Vector indexing is only valid for a 1D %1";
const char kMsgUnitIndexOutside[] = "unit index outside of %1 bounds";
const char kMsgShapeTwoDimensions[] = "%1 indexing is only valid with 2 dimensions";

const char kMsgRtableLookupSeq[] = "unable to lookup index %0 -- not in storage";
const char kMsgRtableLookupI[] = "unable to lookup index (%1) -- not in storage";
const char kMsgRtableLookupIJ[] = "unable to lookup index (%1, %2) -- not in storage";
const char kMsgRtableNoStorageSeq[] = "unable to store value at index %0 -- no storage";
const char kMsgRtableNoStorageI[] = "unable to store value at index (%1) -- no storage";
const char kMsgRtableNoStorageIJ[] = "unable to store value at index (%1, %2) -- no storage";
const char kMsgRtableNotYet[] = "%1 is not available yet";
