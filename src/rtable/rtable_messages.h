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
