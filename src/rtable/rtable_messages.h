// The messages of the rtable model, each named once. Some keep the wording
// (and the slips) that user code has long matched on.
// The message texts of the rtable model, one table used by name.
#pragma once

// Codes outside their tables.
inline constexpr char kMsgInvalidDatatypeCode[] = "invalid data-type code for an rtable";
inline constexpr char kMsgInvalidStorageCode[] = "invalid storage code for an rtable";
inline constexpr char kMsgInvalidSubtypeCode[] = "invalid subtype code for an rtable";
inline constexpr char kMsgInvalidOrderCode[] = "invalid order code for an rtable";

// Counting and inspection.
inline constexpr char kMsgRtableResultTooLarge[] = "result would be too large";
inline constexpr char kMsgRtableTooManyArguments[] = "too many arguments";
inline constexpr char kMsgRtableTooFewArguments[] = "too few arguments";
inline constexpr char kMsgRtableNameOrString[] = "name or string expected";
inline constexpr char kMsgRtableInvalidArgument[] = "invalid argument %1";
inline constexpr char kMsgRtableInfoFirstArgument[] = "rtable expected as first argument";
inline constexpr char kMsgRtableInfoSecondArgument[] = "name or string expected as second argument";
inline constexpr char kMsgRtableInfoNotSparse[] = "invalid input: the given rtable must be sparse";
inline constexpr char kMsgRtableInfoNotHardware[] = "invalid input: the given rtable must have a hardware datatype";
inline constexpr char kMsgRtableInfoIntegerExpected[] = "invalid input: integer expected for second argument";
inline constexpr char kMsgRtableInfoNoDimensions[] = "invalid input: rtable has no dimensions";
inline constexpr char kMsgRtableInfoNotDimension[] = "invalid input: the second argument is not a valid dimension";
inline constexpr char kMsgRtableInfoUnrecognized[] = "unrecognized option %1";

// Constructor options.
inline constexpr char kMsgOptionNotName[] = "%1 option must be a name or string";
inline constexpr char kMsgAttributesNotList[] = "list expected for right side of %1 option";
inline constexpr char kMsgOrderExpected[] = "C_order or Fortran_order expected for order option";
inline constexpr char kMsgNotTrueOrFalse[] = "rhs of %1 must be true or false";
inline constexpr char kMsgUnrecognizedStorage[] = "unrecognized storage format, %1";
inline constexpr char kMsgUnrecognizedDatatype[] = "unrecognized datatype option, %1";
inline constexpr char kMsgIntegerSizeNotInteger[] = "n should be an integer for integer[n]";
inline constexpr char kMsgComplexSizeNotInteger[] = "n should be an integer for complex[n]";
inline constexpr char kMsgFloatSizeNotInteger[] = "n should be an integer for float[n]";
inline constexpr char kMsgIntegerSize[] = "n should be 1, 2, 4, or 8 for integer[n]";
inline constexpr char kMsgComplexSize[] = "n should be 8 for complex[n]";
inline constexpr char kMsgFloatSize[] = "n should be 4 or 8 for float[n]";
inline constexpr char kMsgStorageIndex[] = "invalid index to %1 storage";
inline constexpr char kMsgBandStorage[] = "band expects two integer parameters";
inline constexpr char kMsgHessenbergStorage[] = "upper or lower expected for Hessenberg[] storage";
inline constexpr char kMsgHessenbergArgument[] = "unrecognized argument %1 to Hessenberg[]";
inline constexpr char kMsgTriangularNoParameters[] = "triangular[] storage expects parameters";
inline constexpr char kMsgTriangularTooFew[] = "too few parameters to triangular[] storage";
inline constexpr char kMsgTriangularTooMany[] = "too many parameters to triangular[] storage";
inline constexpr char kMsgTriangularNotNames[] = "triangular[] storage expects name parameters";
inline constexpr char kMsgTriangularArgument[] = "unrecognized argument %1 to triangular[]";
inline constexpr char kMsgTriangularArgumentPair[] = "invalid arguments %1,%2 to triangular[]";
inline constexpr char kMsgTriangularArgumentOne[] = "invalid arguments %1 to triangular[]";
inline constexpr char kMsgSparseQualifier[] = "unrecognized sparse storage qualifier, %1";
inline constexpr char kMsgBadSubtype[] = "bad subtype option: %1";
inline constexpr char kMsgVectorIndex[] = "row or column expected for Vector index";
inline constexpr char kMsgSubtypeExpected[] = "%1, %2, or %3[row|column] expected for subtype option";
inline constexpr char kMsgBadLinalgStatus[] = "bad linalg status, %1";

// Indexing functions.
inline constexpr char kMsgNotIndexableStructure[] = "%1 is a not an indexable structure type";
inline constexpr char kMsgExpectsUpperOrLower[] = "%1[] expects index of 'upper' or 'lower'";
inline constexpr char kMsgTriangularShapeIndex[] = "%1[] expects index, {upper|lower}{,unit}";
inline constexpr char kMsgBandShapeIndices[] = "band[i,j] expects two integer indices";
inline constexpr char kMsgConstantShapeValue[] = "constant[v] expects a value, 'v'";
inline constexpr char kMsgScalarShapeForm[] = "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices";
inline constexpr char kMsgUnitShapeIndex[] = "unit[j] expects 'j' to be an integer";
inline constexpr char kMsgShapeDatatype[] = "invalid data-type for this kind of %1";
inline constexpr char kMsgScalarForVectors[] = "expected scalar[i,val] for Vectors";
inline constexpr char kMsgScalarIndexOutside[] = "scalar index outside of %1 bounds";
inline constexpr char kMsgScalarForMatrices[] = "expected scalar[val] for Matrices";
inline constexpr char kMsgScalarDimensions[] = "scalar indexing is only valid for a 1D or 2D %1";
inline constexpr char kMsgShapeOnly2D[] = "%1 indexing is only valid for a 2D %2";
inline constexpr char kMsgIdentityDimensions[] = "identity is undefined for less than 2 dimensions";
inline constexpr char kMsgUnitDimensions[] = "unit Vector indexing is only valid for a 1D %1";
inline constexpr char kMsgUnitIndexOutside[] = "unit index outside of %1 bounds";
inline constexpr char kMsgShapeTwoDimensions[] = "%1 indexing is only valid with 2 dimensions";

// Element access: an index that the storage keeps no element for.
inline constexpr char kMsgRtableLookupSeq[] = "unable to lookup index %0 -- not in storage";
inline constexpr char kMsgRtableLookupI[] = "unable to lookup index (%1) -- not in storage";
inline constexpr char kMsgRtableLookupIJ[] = "unable to lookup index (%1, %2) -- not in storage";
inline constexpr char kMsgRtableNoStorageSeq[] = "unable to store value at index %0 -- no storage";
inline constexpr char kMsgRtableNoStorageI[] = "unable to store value at index (%1) -- no storage";
inline constexpr char kMsgRtableNoStorageIJ[] = "unable to store value at index (%1, %2) -- no storage";
// Index checks and the translation of a flat position.
inline constexpr char kMsgIndicesRankMismatch[] = "number of indices does not match rank";
inline constexpr char kMsgIntegerIndicesRequired[] = "integer indices required for %1";
inline constexpr char kMsgRtableIndexOutOfRange[] = "%1 index out of range";
inline constexpr char kMsgCannotTranslateVirtualIndex[] = "unable to translate virtual index";
// A service whose own file has not been written yet.
inline constexpr char kMsgRtableNotYet[] = "%1 is not available yet";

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

// Indexed assignment and growth in place.
inline constexpr char kMsgRtableReadOnly[] = "cannot assign to a read-only %1";
inline constexpr char kMsgRtableEmptyIndex[] = "empty index in %1 assignment";
inline constexpr char kMsgRtableInvalidIndex[] = "invalid index";
inline constexpr char kMsgRtableRankMismatch[] = "rank of left hand side does not match rank of right hand side";
inline constexpr char kMsgRtableDimensionTooSmall[] =
    "%-1 %2 dimension size (%3..%4) is too small to fit source size (%5..%6)";
inline constexpr char kMsgRtableRangeCountOverflow[] = "overflow computing number of elements in range";
inline constexpr char kMsgRtableCannotResize[] =
    "cannot resize %1 with more than one dimension when assigning to 1-D range of data";
inline constexpr char kMsgRtableRangeSizeMismatch[] =
    "number of elements on right side must match subselection on left side";
inline constexpr char kMsgRtableSelectionSizeMismatch[] = "number of elements on right side must match left side";
inline constexpr char kMsgRtableTooManyToAdd[] = "cannot add dimensions in-place to rtables withmore than %1 dimensions";
inline constexpr char kMsgRtableAddDimsIndexing[] = "cannot add dimensions to rtable with indexing function";
inline constexpr char kMsgRemoveOnly1D[] = "invalid input: elements can only be removed from a 1D Array";
inline constexpr char kMsgRemoveNoIndexing[] =
    "invalid input: elements can only be removed from an Array that has no indexing function";
inline constexpr char kMsgRemoveRectangular[] =
    "invalid input: element removal is only implemented for Arrays with storage=rectangular dense storage";
inline constexpr char kMsgRemoveRangeEnds[] = "invalid input: range end points must be integers for 'index', but got %1";
inline constexpr char kMsgRemoveIndexKind[] = "invalid input: expected integer or range for 'index', but got %1";
inline constexpr char kMsgRemoveOutOfBounds[] = "invalid input: index out of bounds";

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
inline constexpr char kMsgRedimConversion[] = "%1 received invalid conversion specification %2";
inline constexpr char kMsgRedimVector[] = "%1 requires a Vector or 1-dimensional Array to convert to a %2";
inline constexpr char kMsgRedimTooMany[] = "%1 requires at most %2 dimension(s) to redimension %3";
inline constexpr char kMsgRedimExtent[] = "%-1 dimension must be an integer or an integer range of the form N..N+%2";

// Sparse storage.
// A NAG-sparse store whose block is still full after growing: the index lay
// outside the bounds that cap the capacity.

// Subscripts and selections.

// The flag scan of builtin_RTableScan.
inline constexpr char kMsgFlagScanArguments[] = "incorrect arguments";
inline constexpr char kMsgFlagScanNotRtable[] = "argument #2 must be an rtable";
inline constexpr char kMsgFlagScanStorage[] = "invalid storage for flags rtable";
inline constexpr char kMsgFlagScanDatatype[] = "invalid datatype for flags rtable";
inline constexpr char kMsgFlagScanDimensions[] = "invalid dimensions for flags rtable";
inline constexpr char kMsgFlagScanReadOnly[] = "flags rtable cannot be read only";
inline constexpr char kMsgFlagScanInputData[] = "invalid input flags data";
inline constexpr char kMsgFlagScanNotSet[] = "internal error 1";
inline constexpr char kMsgFlagScanNotEquation[] = "internal error 2";
inline constexpr char kMsgFlagScanNoMemory[] = "unable to allocate memory";
inline constexpr char kMsgFlagScanIndexingFunction[] = "unknown indexing function: %1";
inline constexpr char kMsgFlagScanUnknownDatatype[] = "unknown datatype";
// Block scans.
inline constexpr char kMsgScanblockRangesList[] = "list of ranges expected";
inline constexpr char kMsgScanblockRangeExpected[] = "range expected for each dimension";
inline constexpr char kMsgScanblockIntegerRange[] = "integer range expected for each dimension";
inline constexpr char kMsgScanblockOutOfBounds[] = "range out of bounds";
inline constexpr char kMsgScanblockTooMany[] = "maximum %1 scanblock sub-functions allowed in a single call";
inline constexpr char kMsgScanblockStopresult[] =
    "stopresult option must immediately follow a custom scanblock function";
inline constexpr char kMsgScanblockDuplicateData[] = "duplicate data for %-1 scan function";
inline constexpr char kMsgScanblockUnrecognized[] = "unrecognized scan function %1";
inline constexpr char kMsgScanblockInvalid[] = "invalid scan function %1";
// Scratch of the bulk operations that could not be allocated (the NAG-sparse
// merge, the sparse products' work rows).
inline constexpr char kMsgBulkNoMemory[] = "out of memory";
// rtable_sort_indices' options.
inline constexpr char kMsgNagSparseOptionNotName[] = "name expected for second argument";
// Products of the linear-algebra layer (the library's external routines).
inline constexpr char kMsgLaExpectsRtable[] = "expects its %-1 argument to be a %2, but received %3";
inline constexpr char kMsgLaDatatype[] = "works on float[8] or complex[8] rtables of one datatype, but received %1";
inline constexpr char kMsgLaStorage[] =
    "works on rectangular or sparse rtables without indexing functions, but received %1";
inline constexpr char kMsgLaInplaceOption[] = "expects its optional argument to be inplace = true or false, but received %1";


// Transposes and the products of mvMultiply and inner.
inline constexpr char kMsgTransposeOnly2D[] = "transpose can only handle 2D %1";
inline constexpr char kMsgTransposeInvalidObject[] = "invalid object to transpose";
inline constexpr char kMsgTransposePlainTable[] = "cannot transpose table";
inline constexpr char kMsgMvMatrixOrVector[] = "Matrix or Vector expected";
inline constexpr char kMsgMvResultType[] = "invalid type of result argument";
inline constexpr char kMsgMvTargetMatrix[] = "target must be a Matrix";
inline constexpr char kMsgMvTargetColumn[] = "target must be a column Vector";
inline constexpr char kMsgMvTargetRow[] = "target must be a row Vector";
inline constexpr char kMsgMvTargetName[] = "target must be a name";
inline constexpr char kMsgMvTargetMatrixDims[] = "target Matrix has incorrect dimensions";
inline constexpr char kMsgMvTargetVectorDims[] = "target Vector has incorrect dimensions";
inline constexpr char kMsgMvMatrixMatrixDims[] = "first matrix column dimension (%1) <> second matrix row dimension (%2)";
inline constexpr char kMsgMvMatrixVectorDims[] = "vector dimension (%1) must be the sameas the matrix column dimension (%2)";
inline constexpr char kMsgMvVectorMatrixDims[] = "vector dimension (%1) must be the sameas the matrix row dimension (%2)";
inline constexpr char kMsgMvVectorLengths[] = "vector lengths must be the same";
inline constexpr char kMsgMvMatrixRow[] = "cannot multiply a Matrix and row Vector";
inline constexpr char kMsgMvMatrixArray[] = "cannot multiply a Matrix and Array";
inline constexpr char kMsgMvColumnMatrix[] = "cannot multiply a column Vector and a Matrix";
inline constexpr char kMsgMvTwoColumns[] = "cannot multiply two column Vectors";
inline constexpr char kMsgMvTwoRows[] = "cannot multiply two row Vectors";
inline constexpr char kMsgMvVectorArray[] = "cannot multiply a Vector and Array";
inline constexpr char kMsgMvArray[] = "cannot multiply an Array";
inline constexpr char kMsgInnerTableDims[] = "invalid table dimensions";
inline constexpr char kMsgInnerVectorTypes[] = "incorrect types of vectors in product";
inline constexpr char kMsgInnerDimensions[] = "non matching dimensions for vector/matrix product";
inline constexpr char kMsgInnerColumnUse[] = "incorrect use of column vector in product";
inline constexpr char kMsgInnerRowUse[] = "incorrect use of row vector in product";
inline constexpr char kMsgInnerVectorUndefined[] = "undefined elements in vector";
inline constexpr char kMsgInnerMatrixUndefined[] = "undefined elements in matrix";
inline constexpr char kMsgLinalgNull[] = "linalg evaluated to NULL";
inline constexpr char kMsgLinalgModule[] = "linalg expected to be a module";
inline constexpr char kMsgMatmultNull[] = "linalg:-matmult evaluated to NULL";
inline constexpr char kMsgMatmultProcedure[] = "linalg:-matmult expected to be procedure";
// rtable_zip.
inline constexpr char kMsgZipExtraArguments[] =
    "invalid input: rtable_zip expects extra arguments to be valid rtable constructor options, but received %1";
inline constexpr char kMsgZipMismatchedDimensions[] = "invalid input: rtable_zip received arguments with mismatched dimensions ";
inline constexpr char kMsgZipEvalhfProcedure[] = "invalid input: procedure expected for first argument to zip[evalhf]";
inline constexpr char kMsgZipEvalhfRemember[] = "zip[evalhf] does not support procedures with remember tables";
inline constexpr char kMsgZipStoreFloat8[] = "unable to store %1 in a datatype=float[8] rtable";
// Random initializers.
inline constexpr char kMsgRandomTooManyParameters[] = "too many parameters to random()";
inline constexpr char kMsgRandomIntegerRange[] = "integer range expected";
inline constexpr char kMsgRandomInvertedRange[] = "inverted range in random()";
inline constexpr char kMsgRandomEmptyRange[] = "inverted or empty range in random()";
inline constexpr char kMsgRandomNotInHardware[] = "random integers in this range cannot be computed in hardware";
inline constexpr char kMsgRandomDensity[] = "random density must be between 0 and 1";
inline constexpr char kMsgRandomInvalidArgument[] = "invalid argument to random(), %1";
// Copies between layouts.
inline constexpr char kMsgSparseKeyIncomplete[] = "index not fully specified";
inline constexpr char kMsgSparseKeyNotInteger[] = "non-integer index in sparse table";
// Parts of rtables and the evaluation of their entries.
inline constexpr char kMsgRtableCannotHoldComplex[] = "target %1 cannot hold complex numbers";
inline constexpr char kMsgRtableMismatchedDimensions[] = "mismatched dimensions";
inline constexpr char kMsgRtableUnableToEvaluate[] = "unable to evaluate %1";
// The 1-D sort.
inline constexpr char kMsgSortNotOneDimensional[] = "only Vectors or 1D Arrays can be sorted";
