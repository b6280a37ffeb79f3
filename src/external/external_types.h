// The tree of ExternalTypeNode records that a define_external description parses into, the TypeWalkContext
// every walk over it carries, and the parser and walk operations.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"
#include "store/dag.h"

// Kinds of a record; the numbers are read by the wrapper generator and the converter choice.
enum ExternalTypeKind : int32_t {
  kTypeUnset = -1,  // a fresh record, and an ENUM member
  kTypeStruct = 0,
  kTypeInteger = 1,
  kTypeFloat = 2,
  kTypeComplex = 3,
  kTypeString = 4,
  kTypeArray = 5,
  kTypeEnum = 6,
  kTypeChar = 7,
  kTypeBoolean = 8,
  kTypeUnion = 9,
  kTypeProc = 10,      // the root, or a PROC callback
  kTypePointer = 11,
  kTypeAnything = 12,  // REF(ANYTHING)
  kTypeKovra = 13,     // the kernel object itself is passed
};

enum ExternalPassingMode : int32_t {
  kPassByValue = 0,
  kPassCallOnly = 1,    // by reference, input only
  kPassReturnOnly = 2,  // by reference, output only
  kPassBoth = 3,        // by reference both ways
};

enum ExternalConvention : int32_t { kConventionC = 1, kConventionFortran = 2, kConventionJava = 3 };
enum ExternalArrayOrder : int32_t { kFortranOrder = 0, kCOrder = 1 };
enum ExternalCopyMode : int32_t { kCopyNotGiven = 0, kCopyGiven = 1, kNoCopyGiven = 2 };

// Modes of GenerateForTypeNode. 1 and 2 are answered here; the text modes belong to the wrapper generator.
enum ExternalWalkMode : int32_t {
  kModeParameterType = 1,
  kModeDirectConverters = 2,
  kModeDeclare = 3,
  kModeToC = 4,
  kModeToKernel = 5,
  kModeDefine = 6,
  kModeAllocate = 7,
};

// The array record's room; rtables have at most 63 dimensions, so a description with more is refused.
constexpr int kExternalArrayDimensions = 63;
// Walk stack room; a description nested deeper is refused rather than overflowing it.
constexpr int kTypeWalkStackRoom = 511;
constexpr int kTypeTableBuckets = 256;
constexpr int kTypeWalkNameRoom = 512;
// Room of a record's C and kernel texts in a wrapper (a member selection names the member).
constexpr int kWrapperTextRoom = 512;

struct ExternalArgumentRecord;
// Writes the argument's native value at buffer + *offset and advances *offset by the slot it wrote.
typedef void (*ArgumentConverter)(DAG argument, unsigned char *buffer, int32_t *offset,
                                  const ExternalArgumentRecord *record);
// Turns the native value at the address into a DAG (a result, or the value copied back).
typedef DAG (*ReturnConverter)(const void *value);

struct ExternalArrayRecord {
  DAG dimensions[kExternalArrayDimensions];  // each RANGE as written; settings.numDims of them are used
  RtableSettings settings;                   // every field "not given" until an option sets it
  DAG offset;                                // 0 unless offset = ... was given
};

struct ExternalTypeNode {
  int32_t kind;
  int64_t size;
  int32_t passingMode;
  int64_t allocatable;  // generator word: 1 but for procedure records
  int64_t noCheck;      // root only
  int32_t copyMode;
  int64_t noPass;
  int64_t generatorSpare[2];
  DAG typeExpression;
  int32_t smallValue;  // LIST flag of a STRUCT or UNION; the value of an ENUM member
  const char *name;    // points into a DAG of the description (or the root's function name)
  int64_t index;       // 1-based among siblings; -1 for the RETURN of a procedure record
  int64_t memberCount;
  int64_t serial;
  int64_t firstOccurrence;
  int64_t withName;  // generator words of the wrapper generator
  int64_t cText;
  int64_t kernelText;
  int32_t insideCallback;
  int32_t direction;
  int64_t callbackCount;
  int64_t arrayCount;
  int64_t structCount;
  int64_t unionCount;
  ArgumentConverter argumentConverter;
  ReturnConverter secondConverter;
  int64_t returnMarker;
  ExternalArrayRecord *array;
  ExternalTypeNode *firstChild;
  ExternalTypeNode *nextSibling;
  // Ours: an ENUM record that reuses the layout of an earlier occurrence borrows its member list,
  // which only the owner frees.
  int32_t ownsChildren;
  // Ours: the texts behind the C-text and kernel-text words while a wrapper is written; each template
  // sets them before it reads them.
  char cCode[kWrapperTextRoom];
  char kernelCode[kWrapperTextRoom];
};

// One entry of the type table: a type expression and the first record that described it.
struct ExternalTypeTableEntry {
  DAG expression;
  ExternalTypeNode *record;
  ExternalTypeTableEntry *next;
};

struct TypeWalkContext {
  ExternalTypeNode *root;
  ExternalTypeTableEntry *typeTable[kTypeTableBuckets];
  ExternalTypeNode *stack[kTypeWalkStackRoom];
  int32_t depth;
  const char *names[kTypeWalkNameRoom];
  int32_t nameCount;
  int32_t convention;
  int64_t wrapperGeneration;
  ExternalTypeNode *innermostProc;
  ExternalTypeNode *innermostStruct;
  int32_t arraySerial;
  int32_t procSerial;
  int32_t structSerial;
  int32_t unionSerial;
  int32_t otherSerial;
  int32_t arrayOrder;
  const char *functionName;
};

// A zeroed record of kind -1 with the creation defaults; "out of memory" when the heap refuses.
ExternalTypeNode *NewRootTypeNode();
// The root of a description: kind 10, passing mode 3, the argument sequence as its type expression.
ExternalTypeNode *MakeRootTypeNode(TypeWalkContext *context, DAG arguments, const char *functionName,
                                   int64_t noCheck);
void InitTypeWalk(TypeWalkContext *context, int32_t convention, int32_t arrayOrder, int64_t wrapperGeneration);
void PushTypeNode(TypeWalkContext *context, ExternalTypeNode *record);
void PopTypeNode(TypeWalkContext *context);
void ParseExternalParameters(TypeWalkContext *context, DAG arguments, ExternalTypeNode *root);
void ParseExternalType(TypeWalkContext *context, DAG type, ExternalTypeNode *record);
bool IsValidArrayBound(DAG bound);
// The first record of a type expression, or null.
ExternalTypeNode *FindTypeTableEntry(const TypeWalkContext *context, DAG expression);
DAG GenerateForTypeNode(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, void *writer);
int64_t ExternalArgumentBytes(const ExternalTypeNode *root);
// The RETURN child of a procedure record, or null.
ExternalTypeNode *FindReturnChild(const ExternalTypeNode *procedure);
void FreeTypeNodes(ExternalTypeNode *record);
// Empties the type table and frees the tree; safe to call twice.
void FreeTypeWalk(TypeWalkContext *context);

// Frees a walk on every way out of the scope that owns it, an unwinding error included.
class TypeWalkGuard {
 public:
  explicit TypeWalkGuard(TypeWalkContext *context) : context_(context) {}
  ~TypeWalkGuard() { FreeTypeWalk(context_); }
  TypeWalkGuard(const TypeWalkGuard &) = delete;
  TypeWalkGuard &operator=(const TypeWalkGuard &) = delete;

 private:
  TypeWalkContext *context_;
};
