// What the templates of the scalar, structure and array kinds share: the texts they raise or write into
// generated code, and the small rules many of them apply (a value reached through a pointer, the
// assignment of a converted value back to the argument's name).
#pragma once

#include "external/wrapper_writer.h"

// ---- Refusals while a wrapper is generated ----
inline constexpr char kMsgComplexWrapperSize[] = "unsupported size, of complex type";
inline constexpr char kMsgArrayDatatypeUnspecified[] = "Unspecified ARRAY datatype";
inline constexpr char kMsgArrayBoundUndefined[] = "Undefined variable, %1, in ARRAY range";
// A structure converter sees only its structure, never the other members or the parameters: an ARRAY
// member needs fixed bounds.
inline constexpr char kMsgArrayBoundInStructure[] =
    "ARRAY range of a STRUCT or UNION member must be an integer in a C wrapper, %1";

// ---- Errors the generated code raises at run time (written into C strings) ----
inline constexpr char kMsgRunArgumentCount[] = "Incorrect number of arguments";
inline constexpr char kMsgRunProcAllocate[] = "cannot allocate a proc";
// %s is the kind word of the value; %1 is left for the kernel to fill at run time.
inline constexpr char kMsgRunExpectedNamed[] =
    "expected named %s, instead got %1; make sure all REF variables are 'quoted'";
inline constexpr char kMsgRunStringTooLong[] = "invalid input: %1 exceeds maximum length of %2 characters";
inline constexpr char kMsgRunAnythingBack[] = "don't know how to convert void* back to Kovra";
inline constexpr char kMsgRunUndefinedEntry[] = "undefined table entry %1";
inline constexpr char kMsgRunEnumMember[] = "invalid input: %1 is not member of ENUM %2";
inline constexpr char kMsgRunEnumInput[] = "invalid input: %1 is not valid input for ENUM %2";

// For a value passed by reference the C variable points at one value: "[0]" reaches it.
inline void WriteValueOf(const ExternalTypeNode *record, WrapperFile *writer) {
  WriteCText(record, writer);
  if (record->passingMode != kPassByValue) WriteText("[0]", writer);
}

inline void WritePointerMark(const ExternalTypeNode *record, WrapperFile *writer) {
  if (record->passingMode != kPassByValue) WriteText("*", writer);
}

inline void WriteNameIfWanted(const ExternalTypeNode *record, WrapperFile *writer) {
  if (record->withName) WriteCText(record, writer);
}

// A value converted back for a name (an argument by reference of a procedure, a union or an array, never
// a structure member, which its converter stores itself) is assigned to that name as it is made. A result
// (a sized string is one by reference) has no name: its kernel text is the variable being set.
inline bool AssignsToKernelName(const TypeWalkContext *context, const ExternalTypeNode *record) {
  if (!record->withName || record->passingMode == kPassByValue || record->index == -1) return false;
  const ExternalTypeNode *parent = ParentTypeNode(context);
  return parent != nullptr && parent->kind != kTypeStruct;
}

// Opens and closes the KovraAssign around a mode-5 expression when the record needs it.
class KernelAssignWrap {
 public:
  KernelAssignWrap(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer)
      : writer_(writer), wrapped_(AssignsToKernelName(context, record)) {
    if (wrapped_) {
      WriteText("KovraAssign(kovraKernelVec,", writer_);
      WriteKernelText(record, writer_);
      WriteText(",", writer_);
    }
  }
  // Written only on the normal way out: an error abandons the whole file.
  void Close() {
    if (wrapped_) WriteText(")", writer_);
  }

 private:
  WrapperFile *writer_;
  bool wrapped_;
};

// The trailing arguments of KovraToArray, ArrayToKovra and KovraAllocArray: the whole description of the
// array, the record's slot and the dimensions, closing parenthesis included.
void WriteArrayArguments(const TypeWalkContext *context, const ExternalTypeNode *record, const ExternalArrayRecord *R,
                         WrapperFile *writer);
// An offset or bound as a C expression over the variables of the parameters it names.
void WriteBoundExpression(const TypeWalkContext *context, DAG expression, WrapperFile *writer);
