// The messages of define_external, of the type descriptions it parses and of the converter choice of the
// direct path; private to src/external/.
#pragma once

// ---- define_external's arguments ----
inline constexpr char kMsgAtLeastTwoArguments[] = "invalid input: define_external expects at least two arguments";
inline constexpr char kMsgFirstArgumentName[] =
    "invalid input: define_external expects its first argument to be the name of the externally exported symbol, "
    "but received %1";
inline constexpr char kMsgNoLibrary[] = "no library file specified";
inline constexpr char kMsgUnknownOptionName[] = "unknown option name %1";
inline constexpr char kMsgUnknownOption[] = "unknown option %1";
inline constexpr char kMsgBooleanForInterfaceJava[] = "boolean value expected for INTERFACE_JAVA";
inline constexpr char kMsgPrecisionValue[] = "invalid input: HWFloat or SWFloat are valid for PRECISION, not %1";
inline constexpr char kMsgInMemAddress[] = "IN_MEM expects an integer entry address";
inline constexpr char kMsgKovraWithWraplib[] = "KOVRA cannot be used with WRAPLIB";
inline constexpr char kMsgUnknownCompileOption[] = "unknown option or invalid option value, %1 = %2";
// A call's argument count against its description (the direct and the Java calls).
inline constexpr char kMsgArgumentCount[] = "invalid input: incorrect number of arguments";

// ---- The type language ----
inline constexpr char kMsgRecordMemory[] = "out of memory";
inline constexpr char kMsgTooDeep[] = "too many levels of recursion";
inline constexpr char kMsgLeftSideName[] = "left hand side of %1 must be a name";
inline constexpr char kMsgDuplicateIdentifier[] = "Duplicate identifier %1 in %2";
inline constexpr char kMsgInvalidArgumentType[] = "invalid argument type, %1";
inline constexpr char kMsgSizeExpected[] = "size of type expected for %1 parameter";
inline constexpr char kMsgSizeNotInteger[] = "integer expected for size of type, not %1";
inline constexpr char kMsgUnsupportedSize[] = "unsupported size of type, %1";
inline constexpr char kMsgNestingRef[] = "nesting REF is not allowed";
inline constexpr char kMsgStringSize[] = "invalid STRING size %1";
inline constexpr char kMsgStringOption[] = "unknown STRING option %1";
inline constexpr char kMsgStringCopyBack[] = "a size must be specified for a string to be copied back";
inline constexpr char kMsgStructOption[] = "unknown %1 option %2";
inline constexpr char kMsgNestedProcs[] = "nested PROCs are not allowed";
inline constexpr char kMsgProcReturn[] = "PROCs are not valid RETURN types";
inline constexpr char kMsgArrayAnything[] = "invalid ARRAY option, ANYTHING";
inline constexpr char kMsgRangeLeft[] = "invalid left hand side of ARRAY range, %1";
inline constexpr char kMsgRangeRight[] = "invalid right hand side of ARRAY range, %1";
inline constexpr char kMsgArrayOffset[] = "invalid ARRAY offset, %1";
inline constexpr char kMsgArrayOption[] = "unrecognized ARRAY option, %1";
inline constexpr char kMsgArrayDimensions[] = "too many or too few dimensions for rtable";
inline constexpr char kMsgArrayDatatype[] = "ARRAY datatype must be specified";
inline constexpr char kMsgArrayNotHardware[] = "ARRAY datatype=%1 is not a hardware datatype";
inline constexpr char kMsgArrayFill[] = "fill is not a recognized ARRAY option";
inline constexpr char kMsgArrayTranspose[] = "transpose is not a recognized ARRAY option";
inline constexpr char kMsgEnumValue[] = "invalid value, %1, for option ENUM";
inline constexpr char kMsgEnumMemberName[] = "name expected for ENUM member";
inline constexpr char kMsgEnumDuplicate[] = "duplicate value %1 in ENUM";
inline constexpr char kMsgEnumEmpty[] = "ENUM must have at least one member";

// ---- Parameter types of the returned procedure ----
inline constexpr char kMsgFortranReference[] = "cannot pass by reference in Fortran";
inline constexpr char kMsgFortranString[] = "String is not supported for Fortran";
inline constexpr char kMsgIntegerTypeSize[] = "unsupported size, of INTEGER type";

// ---- Generated wrappers and their compile options ----
inline constexpr char kMsgWrapperName[] = "invalid name for a C wrapper, %1";
inline constexpr char kMsgWrapperFatal[] = "fatal error generating wrapper code";
inline constexpr char kMsgWrapperPathLong[] = "file name, %1%2 is too long";
inline constexpr char kMsgWrapperCreate[] = "could not create wrapper source file, %1";
inline constexpr char kMsgWrapperLibraryNotOurs[] = "wrapper library %1 is not a file that only this user may write";
inline constexpr char kMsgNoPassInProc[] = "NO_PASS is not alowed inside a procedure";
inline constexpr char kMsgCompileOptionString[] = "compile option, %1 must be a string";
inline constexpr char kMsgCompileOptionProcedure[] = "compile option, %1 must be a procedure";
inline constexpr char kMsgCompileOptionReturn[] = "compile option, %1 must return a string";
inline constexpr char kMsgCompilerFailed[] = "compiler command %1 returned error code %2 and reported: %3";
inline constexpr char kMsgLinkerFailed[] = "linker command %1 returned error code %2 and reported: %3";
inline constexpr char kMsgStringOptionExpected[] = "string expected for %1 option value";
inline constexpr char kMsgNonStringOption[] = "found non-string, %1, in %2 expression sequence";

// ---- The converter choice of the direct path ----
inline constexpr char kMsgAutoStructs[] = "AUTO definitions cannot handle STRUCTs";
inline constexpr char kMsgAutoEnums[] = "AUTO definitions cannot handle ENUMs";
inline constexpr char kMsgAutoCallbacks[] = "AUTO definitions cannot handle callbacks";
inline constexpr char kMsgAutoPointers[] = "AUTO definitions cannot handle arbitrary pointers";
inline constexpr char kMsgAutoRefReturn[] = "REF() datatypes cannot be returned using AUTO";
inline constexpr char kMsgAutoComplexReturn[] = "complex datatypes cannot be returned using AUTO";
inline constexpr char kMsgAutoSizedStringReturn[] = "size specifier invalid for RETURNed strings";
inline constexpr char kMsgFloatTypeSize[] = "unsupported size of FLOAT type";
inline constexpr char kMsgComplexTypeSize[] = "unsupported size of type complex";
inline constexpr char kMsgCharSize[] = "unsupported char size";
inline constexpr char kMsgArrayType[] = "invalid external ARRAY type";
inline constexpr char kMsgFortranComplex8[] = "complex[8] is not a Fortran 77 standard";

// ---- The kernel vector's conversions ----
// The range messages of the integer conversions, by declared width; the direct
// call's by-value arguments share them.
inline constexpr char kMsgInteger1TooLarge[] = "value too large for integer[1]";
inline constexpr char kMsgInteger2NoFit[] = "value does not fit in integer[2]";
inline constexpr char kMsgInteger4TooLarge[] = "value too large for integer[4]";
inline constexpr char kMsgInteger4NoFit[] = "value does not fit in integer[4]";
inline constexpr char kMsgInteger8TooLarge[] = "value too large for integer[8]";
inline constexpr char kMsgKIntExpected[] = "integer expected for K_INT parameter";
inline constexpr char kMsgKIntTooLarge[] = "value too large for K_INT";
// Nodes made from outside: a type id beyond the kernel's, a length too short.
inline constexpr char kMsgInvalidDagId[] = "invalid dag ID";
inline constexpr char kMsgInvalidDagLength[] = "invalid dag LENGTH";
// An error raised from outside without a message template.
inline constexpr char kMsgUnknownError[] = "unknown error";
// Slot 119's refusal of a negative count, in both instances.
inline constexpr char kMsgNegativeRecordSlots[] = "the number of slots in a record must be non-negative";
