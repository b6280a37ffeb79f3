// The messages of the rtable model, each named once.
#pragma once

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
