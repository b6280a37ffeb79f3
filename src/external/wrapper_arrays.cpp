// The wrapper templates of ARRAY parameters and members: a C pointer to the element data of an rtable,
// with the whole description of the array (datatype, storage, order, indexing function, subtype, slot,
// dimensions and bounds written as C expressions) handed to the external API's array functions.
#include <cstring>

#include "eval/errors.h"
#include "external/external_messages.h"
#include "external/wrapper_templates.h"
#include "io/io.h"
#include "numbers/numbers.h"

namespace {

// Bounds nest through max and min; the parser refuses deeper ones before a wrapper is written.
constexpr int kBoundDepth = 64;
// Each max or min writes both operands twice, so the text doubles with every level: past this many
// written parts the bound is refused rather than written for ever.
constexpr int64_t kBoundParts = 1 << 16;

const ExternalArrayRecord *ArrayRecordOf(const TypeWalkContext *context, const ExternalTypeNode *record) {
  if (!record->firstOccurrence) {
    const ExternalTypeNode *first = FindTypeTableEntry(context, record->typeExpression);
    if (first != nullptr && first->array != nullptr) return first->array;
  }
  if (record->array == nullptr) KernelException(kMsgWrapperFatal);
  return record->array;
}

const char *PointerTypeOf(const ExternalArrayRecord *array) {
  switch (array->settings.datatypeCode) {
    case -1: KernelException(kMsgArrayDatatypeUnspecified);
    case RTABLE_DAG: return "ALGEB *";
    case RTABLE_INTEGER8: return "INTEGER8 *";
    case RTABLE_INTEGER16: return "INTEGER16 *";
    case RTABLE_INTEGER32: return "INTEGER32 *";
    case RTABLE_INTEGER64: return "INTEGER64 *";
    case RTABLE_FLOAT64: return "FLOAT64 *";
    case RTABLE_COMPLEX: return "COMPLEXF64 *";
    case RTABLE_FLOAT32: return "FLOAT32 *";
    default:
      // complex(sfloat) elements are pairs of kernel objects, which no C type of the API describes.
      KernelException(kMsgArrayNotHardware, array->settings.datatypeExpr != nullptr ? array->settings.datatypeExpr
                                                                                     : ImmediateInt(array->settings.datatypeCode));
  }
}

// A code as its constant when the table names it, else as its number.
void WriteCode(int64_t code, const char *const *names, int64_t count, WrapperFile *writer) {
  if (code >= 0 && code < count) WriteText(names[code], writer);
  else WriteNumber(code, writer);
}

template <size_t N>
void WriteCode(int64_t code, const char *const (&names)[N], WrapperFile *writer) {
  WriteCode(code, names, (int64_t)N, writer);
}

constexpr const char *kDatatypeNames[] = {"RTABLE_DAG",       "RTABLE_CXDAG",     "RTABLE_INTEGER8",
                                          "RTABLE_INTEGER16", "RTABLE_INTEGER32", "RTABLE_INTEGER64",
                                          "RTABLE_FLOAT64",   "RTABLE_COMPLEX",   "RTABLE_FLOAT32"};
constexpr const char *kStorageNames[] = {"RTABLE_SPARSE",      "RTABLE_EMPTY",     "RTABLE_DIAG",
                                         "RTABLE_BAND",        "RTABLE_RECT",      "RTABLE_UPPTRI",
                                         "RTABLE_UPPTRIMINUS", "RTABLE_UPPTRIPLUS", "RTABLE_LOWTRI",
                                         "RTABLE_LOWTRIMINUS", "RTABLE_LOWTRIPLUS", "RTABLE_SCALAR"};
constexpr const char *kOrderNames[] = {"RTABLE_FORTRAN", "RTABLE_C"};
constexpr const char *kSubtypeNames[] = {"RTABLE_ARRAY", "RTABLE_MATRIX", "RTABLE_COLUMN", "RTABLE_ROW"};
constexpr const char *kIndexFunctionNames[] = {
    "RTABLE_INDEX_ZERO",      "RTABLE_INDEX_BAND",          "RTABLE_INDEX_CONSTANT",     "RTABLE_INDEX_DIAGONAL",
    "RTABLE_INDEX_SCALAR",    "RTABLE_INDEX_ANTIHERMITIAN", "RTABLE_INDEX_HERMITIAN",    "RTABLE_INDEX_UPPHESSEN",
    "RTABLE_INDEX_LOWHESSEN", "RTABLE_INDEX_IDENTITY",      "RTABLE_INDEX_ANTISYMMETRIC", "RTABLE_INDEX_SYMMETRIC",
    "RTABLE_INDEX_LOWTRI",    "RTABLE_INDEX_UPPTRI",        "RTABLE_INDEX_UNIUPPTRI",    "RTABLE_INDEX_UNILOWTRI",
    "RTABLE_INDEX_UNIT"};

void WriteIndexFunction(DAG functions, WrapperFile *writer) {
  if (functions == nullptr || functions == EmptyExpseq || (IsType(functions, EXPSEQ) && DagLength(functions) == 1)) {
    WriteText("ToKovraNULL(kovraKernelVec)", writer);
    return;
  }
  // Only a shape that takes no parameters is told by its code alone; any other goes as its text.
  if (IsType(functions, NAME)) {
    int code = GetRtableShapeCode(functions);
    if (code >= 0 && code < (int)(sizeof kIndexFunctionNames / sizeof kIndexFunctionNames[0])) {
      WriteText(kIndexFunctionNames[code], writer);
      return;
    }
  }
  WriteText("EvalKovraStatement(kovraKernelVec,\"", writer);
  WriteCStringText(DagText(ConvertExprToString(functions)), writer);
  WriteText("\")", writer);
}

void WriteIntegerValue(DAG x, WrapperFile *writer) {
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  if (!fits) KernelException(kMsgRangeRight, x);
  WriteNumber(v, writer);
}

const ExternalTypeNode *ChildNamed(const ExternalTypeNode *parent, const char *name) {
  if (parent == nullptr) return nullptr;
  for (const ExternalTypeNode *c = parent->firstChild; c != nullptr; c = c->nextSibling)
    if (c->index != -1 && strcmp(c->name, name) == 0) return c;
  return nullptr;
}

// The record whose bounds are being written sits inside a structure or union converter when its parent is
// one: no variable of a parameter or another member is in scope there.
bool InsideStructure(const TypeWalkContext *context) {
  const ExternalTypeNode *parent = ParentTypeNode(context);
  return parent != nullptr && (parent->kind == kTypeStruct || parent->kind == kTypeUnion);
}

void WriteBoundAt(const TypeWalkContext *context, DAG e, int depth, int64_t *parts, WrapperFile *writer);

void WriteBoundName(const TypeWalkContext *context, DAG name, WrapperFile *writer) {
  if (InsideStructure(context)) KernelException(kMsgArrayBoundInStructure, name);
  const ExternalTypeNode *p = ChildNamed(context->innermostProc, DagText(name));
  if (p == nullptr) KernelException(kMsgArrayBoundUndefined, name);
  if (p->passingMode != kPassByValue) WriteText("*", writer);
  WriteText("a", writer);
  WriteNumber(p->index, writer);
}

// One term of a sum (k its coefficient) or of a product (k its exponent).
void WriteBoundTerm(const TypeWalkContext *context, DAG term, DAG k, bool product, WrapperFile *writer) {
  int fits = 0;
  int64_t n = IntegerWordValue(k, &fits);
  if (!fits) KernelException(kMsgRangeRight, k);
  if (IsInteger(term)) {
    // A sum may hold its number as 1 times a coefficient: the value is their product.
    int termFits = 0;
    int64_t v = IntegerWordValue(term, &termFits);
    if (!termFits) KernelException(kMsgRangeRight, term);
    WriteNumber(product || n == 1 ? v : v * n, writer);
    return;
  }
  WriteText("(", writer);
  WriteBoundName(context, term, writer);
  if (n != 1) {
    if (!product) {
      WriteText("*", writer);
      WriteNumber(n, writer);
    } else {
      for (int64_t i = 1; i < n; i++) {
        WriteText("*", writer);
        WriteBoundName(context, term, writer);
      }
    }
  }
  WriteText(")", writer);
}

void WriteBoundAt(const TypeWalkContext *context, DAG e, int depth, int64_t *parts, WrapperFile *writer) {
  if (depth > kBoundDepth || --*parts < 0) KernelException(kMsgRangeRight, e);
  if (IsInteger(e)) return WriteIntegerValue(e, writer);
  if (IsType(e, NAME)) return WriteBoundName(context, e, writer);
  if (IsType(e, FUNCTION) && IsType(DagOp(e, 1), NAME) && DagLength(DagOp(e, 2)) == 3) {
    DAG x = DagOp(DagOp(e, 2), 1), y = DagOp(DagOp(e, 2), 2);
    bool max = strcmp(DagText(DagOp(e, 1)), "max") == 0;
    WriteText("((", writer);
    WriteBoundAt(context, x, depth + 1, parts, writer);
    WriteText(max ? ">" : "<", writer);
    WriteBoundAt(context, y, depth + 1, parts, writer);
    WriteText(") ? (", writer);
    WriteBoundAt(context, x, depth + 1, parts, writer);
    WriteText(") : (", writer);
    WriteBoundAt(context, y, depth + 1, parts, writer);
    WriteText("))", writer);
    return;
  }
  if (IsType(e, SUM) || IsType(e, PROD)) {
    bool product = IsType(e, PROD);
    // A quotient has no C text of the kernel's meaning: integer division would cut a rational bound.
    if (product)
      for (Word i = 2; i < DagLength(e); i += 2)
        if (!IsInteger(DagOp(e, i)) || IntegerSign(DagOp(e, i)) <= 0) KernelException(kMsgRangeRight, e);
    for (Word i = 1; i + 1 < DagLength(e); i += 2) {
      if (i > 1) WriteText(product ? "*" : "+", writer);
      WriteBoundTerm(context, DagOp(e, i), DagOp(e, i + 1), product, writer);
    }
    return;
  }
  KernelException(kMsgRangeRight, e);
}

}  // namespace

void WriteBoundExpression(const TypeWalkContext *context, DAG expression, WrapperFile *writer) {
  int64_t parts = kBoundParts;
  WriteBoundAt(context, expression, 0, &parts, writer);
}

void WriteArrayArguments(const TypeWalkContext *context, const ExternalTypeNode *record, const ExternalArrayRecord *R,
                         WrapperFile *writer) {
  const RtableSettings &s = R->settings;
  WriteText(", ", writer);
  WriteCode(s.datatypeCode, kDatatypeNames, writer);
  WriteText(", ", writer);
  WriteLineBreak(writer);
  WriteText("        ", writer);
  WriteCode(s.storage, kStorageNames, writer);
  WriteText(", ", writer);
  WriteNumber(s.storageParam1, writer);
  WriteText(", ", writer);
  WriteNumber(s.storageParam2, writer);
  WriteText(", ", writer);
  WriteCode(s.order, kOrderNames, writer);
  WriteText(", ", writer);
  WriteIndexFunction(s.indexFunctions, writer);
  WriteText(", ", writer);
  WriteCode(s.subtype, kSubtypeNames, writer);
  WriteText(", ", writer);
  WriteLineBreak(writer);
  WriteText("        &", writer);
  WriteGlobalRef(record, writer);
  WriteText(", ", writer);
  WriteNumber(s.numDims, writer);
  WriteText(", ", writer);
  WriteBoundExpression(context, R->offset, writer);
  for (int32_t d = 0; d < s.numDims; d++) {
    DAG range = R->dimensions[d];
    WriteText(", ", writer);
    WriteBoundExpression(context, DagOp(range, 1), writer);
    WriteText(", ", writer);
    WriteBoundExpression(context, DagOp(range, 2), writer);
  }
  WriteText(")", writer);
}

DAG GenerateArray(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  if (mode == kModeDefine) return nullptr;
  const ExternalArrayRecord *R = ArrayRecordOf(context, record);
  const char *pointerType = PointerTypeOf(R);
  switch (mode) {
    case kModeDeclare:
      WriteText(pointerType, writer);
      WriteNameIfWanted(record, writer);
      break;
    case kModeToC:
    case kModeAllocate:
      if (mode == kModeToC) WriteLineBreak(writer);
      WriteCText(record, writer);
      WriteText(" = (", writer);
      WriteText(pointerType, writer);
      WriteText(mode == kModeToC ? ")KovraToArray(kovraKernelVec, " : ")KovraAllocArray(kovraKernelVec, ", writer);
      WriteKernelText(record, writer);
      WriteArrayArguments(context, record, R, writer);
      WriteText(";", writer);
      break;
    case kModeToKernel:
      WriteText("ArrayToKovra(kovraKernelVec, ", writer);
      WriteCText(record, writer);
      WriteArrayArguments(context, record, R, writer);
      break;
    default: break;
  }
  return nullptr;
}
