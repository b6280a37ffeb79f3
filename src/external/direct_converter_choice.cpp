// Which converters the direct path gives each parameter and the result (the walk's mode 2), the refusals
// of what the direct path cannot pass, and the scratch-area sizes of the call descriptor.
#include <cstdint>

#include "eval/errors.h"
#include "external/direct_call.h"
#include "external/external_call.h"
#include "external/external_messages.h"

namespace {

struct ConverterCell {
  ArgumentConverter argument;
  ReturnConverter second;
  int64_t marker;
};

// Rows by size 1, 2, 4, 8; columns C by value, C by reference, FORTRAN.
const ConverterCell kIntegerCells[4][3] = {
    {{ConvertArgInt8, ReturnInt8, 4}, {ConvertArgRefInt8, ReturnInt8, 8}, {ConvertArgRefInt8, ReturnInt8, 4}},
    {{ConvertArgInt16, ReturnInt16, 4}, {ConvertArgRefInt16, ReturnInt16, 8}, {ConvertArgRefInt16, ReturnInt16, 4}},
    {{ConvertArgInt32, ReturnInt32, 4}, {ConvertArgRefInt32, ReturnInt32, 8}, {ConvertArgRefInt32, ReturnInt32, 4}},
    {{ConvertArgInt64, ReturnInt64, 8}, {ConvertArgRefInt64, ReturnInt64, 8}, {ConvertArgRefInt64, ReturnInt64, 8}},
};
const ConverterCell kBooleanCells[4][3] = {
    {{ConvertArgInt8, ReturnBool8, 4}, {ConvertArgRefInt8, ReturnBool8, 8}, {ConvertArgRefInt8, ReturnBool8, 4}},
    {{ConvertArgInt16, ReturnBool16Wide, 4}, {ConvertArgRefInt16, ReturnBool16, 8}, {ConvertArgRefInt16, ReturnBool16, 4}},
    {{ConvertArgInt32, ReturnBool32, 4}, {ConvertArgRefInt32, ReturnBool32, 8}, {ConvertArgRefInt32, ReturnBool32, 4}},
    {{ConvertArgInt64, ReturnBool64, 8}, {ConvertArgRefInt64, ReturnBool64, 8}, {ConvertArgRefInt64, ReturnBool64, 8}},
};
const ConverterCell kCharCells[3] = {
    {ConvertArgInt8, ReturnChar, 1}, {ConvertArgRefInt8, ReturnChar, 8}, {ConvertArgRefInt8, ReturnChar, 1}};
// Rows float[4], float[8].
const ConverterCell kFloatCells[2][3] = {
    {{ConvertArgFloat32, ReturnFloat32, 3}, {ConvertArgRefFloat32, ReturnFloat32, 8}, {ConvertArgRefFloat32, ReturnFloat32, 3}},
    {{ConvertArgFloat64, ReturnFloat64, 7}, {ConvertArgRefFloat64, ReturnFloat64, 8}, {ConvertArgRefFloat64, ReturnFloat64, 7}},
};
// Rows complex[4], complex[8].
const ConverterCell kComplexCells[2][3] = {
    {{ConvertArgComplex32, ReturnComplex32, 8}, {ConvertArgRefComplex32, ReturnComplex32, 8},
     {ConvertArgRefComplex32, ReturnComplex32, 8}},
    {{ConvertArgComplex64, ReturnComplex64, 16}, {ConvertArgRefComplex64, ReturnComplex64, 8},
     {ConvertArgRefComplex64, ReturnComplex64, 16}},
};

int SizeRow(int64_t size) {
  switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

ArgumentConverter ArrayConverter(int32_t datatype) {
  switch (datatype) {
    case RTABLE_INTEGER8: return ConvertArgArrayInt8;
    case RTABLE_INTEGER16: return ConvertArgArrayInt16;
    case RTABLE_INTEGER32: return ConvertArgArrayInt32;
    case RTABLE_INTEGER64: return ConvertArgArrayInt64;
    case RTABLE_FLOAT32: return ConvertArgArrayFloat32;
    case RTABLE_FLOAT64: return ConvertArgArrayFloat64;
    case RTABLE_COMPLEX: return ConvertArgArrayComplex64;
    default: KernelException(kMsgArrayType);
  }
}

void Assign(ExternalTypeNode *record, const ConverterCell &cell) {
  record->argumentConverter = cell.argument;
  record->secondConverter = cell.second;
  record->returnMarker = cell.marker;
}

void ChooseFor(const TypeWalkContext *context, ExternalTypeNode *record) {
  bool fortran = context->convention == kConventionFortran;
  bool result = record->index == -1;
  int column = fortran ? 2 : record->passingMode == kPassByValue ? 0 : 1;
  switch (record->kind) {
    case kTypeStruct: case kTypeUnion: KernelException(kMsgAutoStructs);
    case kTypeEnum: KernelException(kMsgAutoEnums);
    case kTypeProc: KernelException(kMsgAutoCallbacks);
    case kTypePointer: case kTypeAnything: KernelException(kMsgAutoPointers);
    case kTypeInteger: case kTypeBoolean: {
      if (result && record->passingMode != kPassByValue) KernelException(kMsgAutoRefReturn);
      int row = SizeRow(record->size);
      if (row < 0) KernelException(kMsgIntegerTypeSize);
      return Assign(record, (record->kind == kTypeInteger ? kIntegerCells : kBooleanCells)[row][column]);
    }
    case kTypeChar:
      if (record->size != 1) KernelException(kMsgCharSize);
      return Assign(record, kCharCells[column]);
    case kTypeFloat: {
      if (result && record->passingMode != kPassByValue) KernelException(kMsgAutoRefReturn);
      if (record->size != 4 && record->size != 8) KernelException(kMsgFloatTypeSize);
      return Assign(record, kFloatCells[record->size == 8][column]);
    }
    case kTypeComplex:
      if (result) KernelException(kMsgAutoComplexReturn);
      if (record->size != 4 && record->size != 8) KernelException(kMsgComplexTypeSize);
      if (fortran && record->size == 8) KernelWarning(1, kMsgFortranComplex8);
      return Assign(record, kComplexCells[record->size == 8][column]);
    case kTypeString:
      if (fortran) KernelException(kMsgFortranString);
      if (record->size > 0) {
        if (result) KernelException(kMsgAutoSizedStringReturn);
        return Assign(record, {ConvertArgSizedString, ReturnStringBuffer, 8});
      }
      return Assign(record, {ConvertArgString, ReturnStringPointer, 8});
    case kTypeArray: {
      // The data go in place only in the parameter's element order, so the order picks the converter.
      int32_t datatype = record->array->settings.datatypeCode;
      ArrayConverter(datatype);
      int32_t order = record->array->settings.order != -1 ? record->array->settings.order : context->arrayOrder;
      return Assign(record, {ArrayArgumentConverter(datatype, order), nullptr, 8});
    }
    case kTypeKovra:
      return Assign(record, {ConvertArgDag, FirstWord, 8});
    default:
      KernelException(kMsgInvalidArgumentType, record->typeExpression);
  }
}

}  // namespace

void ChooseDirectConverters(TypeWalkContext *context, ExternalTypeNode *record) {
  if (record != context->root) return ChooseFor(context, record);
  for (ExternalTypeNode *c = record->firstChild; c != nullptr; c = c->nextSibling)
    GenerateForTypeNode(context, c, kModeDirectConverters, nullptr);
}

int64_t ExternalAreaWords(const ExternalTypeNode *node, int32_t convention) {
  int64_t n = node->size;
  if (node->kind == kTypeComplex) return 2 * n + 3 + (n % 8 != 0);
  if (node->passingMode == kPassByValue && convention == kConventionC) return 0;
  if (n == 0) return 0;
  return n / 8 + 3 + (n % 8 != 0) + (node->kind == kTypeString && n % 8 == 0);
}
