// The message texts of the rtable model, one table used by name.
#pragma once

// Codes outside their tables.
extern const char kMsgInvalidDatatypeCode[];
extern const char kMsgInvalidStorageCode[];
extern const char kMsgInvalidSubtypeCode[];
extern const char kMsgInvalidOrderCode[];

// Constructor options.
extern const char kMsgOptionNotName[];
extern const char kMsgAttributesNotList[];
extern const char kMsgOrderExpected[];
extern const char kMsgNotTrueOrFalse[];
extern const char kMsgUnrecognizedStorage[];
extern const char kMsgUnrecognizedDatatype[];
extern const char kMsgIntegerSizeNotInteger[];
extern const char kMsgComplexSizeNotInteger[];
extern const char kMsgFloatSizeNotInteger[];
extern const char kMsgIntegerSize[];
extern const char kMsgComplexSize[];
extern const char kMsgFloatSize[];
extern const char kMsgStorageIndex[];
extern const char kMsgBandStorage[];
extern const char kMsgHessenbergStorage[];
extern const char kMsgHessenbergArgument[];
extern const char kMsgTriangularNoParameters[];
extern const char kMsgTriangularTooFew[];
extern const char kMsgTriangularTooMany[];
extern const char kMsgTriangularNotNames[];
extern const char kMsgTriangularArgument[];
extern const char kMsgTriangularArgumentPair[];
extern const char kMsgTriangularArgumentOne[];
extern const char kMsgSparseQualifier[];
extern const char kMsgBadSubtype[];
extern const char kMsgVectorIndex[];
extern const char kMsgSubtypeExpected[];
extern const char kMsgBadLinalgStatus[];

// Indexing functions.
extern const char kMsgNotIndexableStructure[];
extern const char kMsgExpectsUpperOrLower[];
extern const char kMsgTriangularShapeIndex[];
extern const char kMsgBandShapeIndices[];
extern const char kMsgConstantShapeValue[];
extern const char kMsgScalarShapeForm[];
extern const char kMsgUnitShapeIndex[];
extern const char kMsgShapeDatatype[];
extern const char kMsgScalarForVectors[];
extern const char kMsgScalarIndexOutside[];
extern const char kMsgScalarForMatrices[];
extern const char kMsgScalarDimensions[];
extern const char kMsgShapeOnly2D[];
extern const char kMsgIdentityDimensions[];
extern const char kMsgUnitDimensions[];
extern const char kMsgUnitIndexOutside[];
extern const char kMsgShapeTwoDimensions[];

// Element access: an index that the storage keeps no element for.
extern const char kMsgRtableLookupSeq[];
extern const char kMsgRtableLookupI[];
extern const char kMsgRtableLookupIJ[];
extern const char kMsgRtableNoStorageSeq[];
extern const char kMsgRtableNoStorageI[];
extern const char kMsgRtableNoStorageIJ[];
// A service whose own file has not been written yet.
extern const char kMsgRtableNotYet[];

// Sparse storage.
// A NAG-sparse store whose block is still full after growing: the index lay
// outside the bounds that cap the capacity.
inline constexpr char kMsgSparseStoreOutsideBounds[] = "a sparse store outside the rtable's bounds";
inline constexpr char kMsgOnlyNagSparseSorted[] = "only a NAG-sparse %1 can have its index vectors sorted";

// Subscripts and selections.
inline constexpr char kMsgRtableTooManyIndices[] = "number of indices exceeds rank";
inline constexpr char kMsgRtableBadIndex[] = "bad index into %1";
inline constexpr char kMsgRtableNonIntegerRanges[] = "non-integer ranges in %1 index";
inline constexpr char kMsgRtableInvertedRangeIn[] = "inverted range in %1 index";
inline constexpr char kMsgRtableIndexOutOfBounds[] = "index out of bounds";
inline constexpr char kMsgRtableIndexExceedsDims[] = "index exceeds matrix dimensions";
inline constexpr char kMsgRtableUnsupportedIndex[] = "unsupported type of index, %1";
inline constexpr char kMsgRtableNonIntegerInRange[] = "non-integer in index range";
inline constexpr char kMsgRtableInvertedRange[] = "inverted range";
inline constexpr char kMsgRtableIndexOverflow[] = "overflow in index operation";
inline constexpr char kMsgRtableEmptyListIndex[] = "%-1 index is an empty list or array";
inline constexpr char kMsgRtableIntegerIndexExpected[] = "integer index expected";
inline constexpr char kMsgRtableIntegerIndicesInside[] = "integer indices expected inside array index";
inline constexpr char kMsgRtableNoFlatIndex[] = "unable to reduce to 1-D index due to large dimension ranges";
// Records, blocks, conversion and creation.
inline constexpr char kMsgRtableNoMemory[] = "not enough memory to allocate rtable";
inline constexpr char kMsgRtableStore[] = "unable to store %1 when datatype=%2";
inline constexpr char kMsgRtableDimensionsTooLarge[] = "dimensions too large";
inline constexpr char kMsgRtableUnknownStorage[] = "rtable - unknown storage";
inline constexpr char kMsgRtableNeedsTwoDims[] = "this storage type requires exactly two dimensions";
inline constexpr char kMsgRtableDimensionLimit[] = "rtables are limited to %1 dimensions";
inline constexpr char kMsgRtableTransposeOnly2D[] = "%1 option is only valid for a 2D %2";
inline constexpr char kMsgRtableTransposeArray[] = "%1 option is only valid for a 2D Array";
inline constexpr char kMsgRtableTableDims[] = "array dimensions inappropriate for conversion to %1";
inline constexpr char kMsgRtableNeedDims[] = "dimensions must be specified with this type of initializer";
inline constexpr char kMsgRtableCannotDerive[] = "cannot derive dimensions from initializer %1";
inline constexpr char kMsgRtableMatrixDims[] = "Matrices must have exactly two dimensions";
inline constexpr char kMsgRtableMatrixLower[] = "the lower bound of each dimension of a Matrix must be 1";
inline constexpr char kMsgRtableVectorDims[] = "Vectors must have exactly one dimension";
inline constexpr char kMsgRtableVectorLower[] = "the lower bound of a Vector must be 1";
inline constexpr char kMsgRtableSparseDims[] = "sparse numeric Arrays must have one or more dimensions";
inline constexpr char kMsgRtableSparseLower[] = "sparse numeric Arrays must have lower bound 1 in all dimensions";
inline constexpr char kMsgRtableSubtype[] = "rtable subtype";
inline constexpr char kMsgRtableLowerBoundsOne[] = "all lower bounds of this %1 must be 1";
inline constexpr char kMsgRtableBand2D[] = "band[b1,b2] storage is only valid for a 2D %1";
inline constexpr char kMsgRtableInitializerShape[] = "initializer does not fit the %1";

// Initializers.
inline constexpr char kMsgRtableTransposeNeedsInit[] = "%1 option is only valid with an initializer";
inline constexpr char kMsgRtableStringInit[] =
    "string initializer can only be used for a simple one-dimensional rtable with datatype integer[1]";
inline constexpr char kMsgRtableStringShort[] =
    "string is too short for size of rtable and no non-zero fill character was specified";
inline constexpr char kMsgRtableUnrecognizedInit[] = "Unrecognized initializer, %1";
inline constexpr char kMsgRtableCannotHandleInit[] = "cannot handle %1 as an initializer";
inline constexpr char kMsgRtableTransposeSet[] = "%1 option is not valid for set initializers";
inline constexpr char kMsgRtableSetEquations[] = "set of equations expected for %1 initializer";
inline constexpr char kMsgRtableSetIndices[] = "left hand side of equations in set initializer must be valid indices";
inline constexpr char kMsgRtableInitDims[] = "specified dimensions do not match initializer dimensions";

// The constructor builtins and rtable_options.
inline constexpr char kMsgRtableNoIndexFunction[] = "indexing function index/%1 does not exist";
inline constexpr char kMsgRtableIndexNotProc[] = "indexing function index/%1 is not a proc";
inline constexpr char kMsgRtableIntegerDims[] = "integer dimensions required";
inline constexpr char kMsgRtableNegativeSize[] = "must have a non-negative size in each dimension";
inline constexpr char kMsgRtableBadArgument[] = "argument `%1` is incorrect or out of order";
inline constexpr char kMsgRtableArrayExpected[] = "Array expected";
inline constexpr char kMsgRtableOptionExpected[] = "option name or name=value expected";
inline constexpr char kMsgRtableAttributesList[] = "list expected for right side of attributes option";
inline constexpr char kMsgRtableDatatypeFixed[] = "datatype cannot be changed";
inline constexpr char kMsgRtableOrderValue[] = "invalid value %1 for order option";
inline constexpr char kMsgRtableReadonlyClear[] = "readonly can only be set, not cleared";
inline constexpr char kMsgRtableReadonlyValue[] = "invalid value for readonly option";
inline constexpr char kMsgRtableStorageFixed[] = "storage cannot be changed";
inline constexpr char kMsgRtableToMatrixDims[] = "%1-dimensional %2 cannot be changed to a Matrix";
inline constexpr char kMsgRtableToMatrixShape[] = "%1 with indexing functions cannot be changed to a Matrix";
inline constexpr char kMsgRtableToVectorDims[] = "%1-dimensional %2 cannot be changed to a Vector";
inline constexpr char kMsgRtableToVectorShape[] = "%1 with indexing functions cannot be changed to a Vector";
inline constexpr char kMsgRtableSubtypeValue[] = "invalid value %1 for subtype option";
inline constexpr char kMsgRtableUnknownOption[] = "unrecognized option name `%1`";

// ~Array, ~Matrix and ~Vector.
inline constexpr char kMsgFastUnrecognizedName[] = "invalid input: unrecognized function name, %1";
inline constexpr char kMsgFastUnexpectedOptions[] = "invalid input: unexpected options in function name, %1";
inline constexpr char kMsgFastUnrecognizedVectorOption[] = "invalid input: unrecognized Vector option %1";
inline constexpr char kMsgFastTooManyVectorOptions[] = "invalid input: too many Vector options, %0";

// rtable_redim.
inline constexpr char kMsgRedimIndexingFunctions[] = "an rtable with indexing functions cannot be redimensioned";
inline constexpr char kMsgRedimMatrix[] = "%1 requires a 2-dimensional Array to convert to a Matrix";
inline constexpr char kMsgRedimSpecification[] = "%1 received invalid conversion specification %2";
inline constexpr char kMsgRedimVector[] = "%1 requires a Vector or 1-dimensional Array to convert to a %2";
inline constexpr char kMsgRedimTooMany[] = "%1 requires at most %2 dimension(s) to redimension %3";
inline constexpr char kMsgRedimExtent[] = "%-1 dimension must be an integer or an integer range of the form N..N+%2";
