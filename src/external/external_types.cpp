// The parser of external type descriptions (the double-colon parameters of define_external) into a tree of
// ExternalTypeNode records, the walk stack and type table every walk shares, the parameter types the
// returned procedure declares, and the freeing of the tree on every way out.
#include "external/external_types.h"

#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval_internal.h"
#include "external/external_call.h"
#include "external/external_messages.h"
#include "external/wrapper_writer.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// Bound expressions are walked recursively; past this depth a bound is refused, never a stack overflow.
constexpr int kBoundDepth = 64;

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
bool IsNameOrString(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
Word OperandCount(DAG call) { return DagLength(DagOp(call, 2)) - 1; }
DAG Operand(DAG call, Word i) { return DagOp(DagOp(call, 2), i); }

size_t BucketOf(DAG expression) { return ((Word)expression >> 4) % kTypeTableBuckets; }

// Records the first record of a type expression; answers whether this is its first occurrence.
bool NoteTypeExpression(TypeWalkContext *context, DAG expression, ExternalTypeNode *record) {
  if (FindTypeTableEntry(context, expression) != nullptr) {
    record->firstOccurrence = 0;
    return false;
  }
  auto *entry = static_cast<ExternalTypeTableEntry *>(malloc(sizeof(ExternalTypeTableEntry)));
  if (entry == nullptr) KernelException(kMsgRecordMemory);
  size_t bucket = BucketOf(expression);
  *entry = ExternalTypeTableEntry{expression, record, context->typeTable[bucket]};
  context->typeTable[bucket] = entry;
  record->firstOccurrence = 1;
  return true;
}

void AppendChild(ExternalTypeNode *parent, ExternalTypeNode *child) {
  ExternalTypeNode **slot = &parent->firstChild;
  while (*slot != nullptr) slot = &(*slot)->nextSibling;
  *slot = child;
}

void AddCounters(ExternalTypeNode *to, const ExternalTypeNode *from) {
  to->callbackCount += from->callbackCount;
  to->arrayCount += from->arrayCount;
  to->structCount += from->structCount;
  to->unionCount += from->unionCount;
}

// The passing-mode options among the operands from the second on; the last one wins.
void ReadReferenceOptions(DAG call, ExternalTypeNode *record) {
  for (Word i = 2; i <= OperandCount(call); i++) {
    DAG o = Operand(call, i);
    if (IsNamed(o, "CALL_ONLY")) record->passingMode = kPassCallOnly;
    else if (IsNamed(o, "RETURN_ONLY")) record->passingMode = kPassReturnOnly;
  }
}

// One double-colon member of a procedure, STRUCT or UNION record.
void ParseMember(TypeWalkContext *context, DAG member, ExternalTypeNode *parent) {
  DAG left = DagOp(member, 1);
  if (!IsNameOrString(left)) KernelException(kMsgLeftSideName, member);
  ExternalTypeNode *record = NewRootTypeNode();
  record->name = DagText(left);
  record->typeExpression = member;
  // Linked in before its type is read, so that an error in the type frees it with the tree.
  AppendChild(parent, record);
  if (strcmp(record->name, "RETURN") == 0 && parent->kind == kTypeProc) {
    record->index = -1;
  } else {
    record->index = ++parent->memberCount;
  }
  record->insideCallback = parent->insideCallback;
  ParseExternalType(context, DagOp(member, 2), record);
  for (ExternalTypeNode *earlier = parent->firstChild; earlier != record; earlier = earlier->nextSibling)
    if (strcmp(earlier->name, record->name) == 0) KernelException(kMsgDuplicateIdentifier, left, parent->typeExpression);
}

void ParseMembersOf(TypeWalkContext *context, DAG operands, ExternalTypeNode *parent) {
  for (Word i = 1; i < DagLength(operands); i++)
    if (IsType(DagOp(operands, i), DCOLON)) ParseMember(context, DagOp(operands, i), parent);
}

void ParseStringType(TypeWalkContext *context, DAG indices, ExternalTypeNode *record) {
  record->kind = kTypeString;
  record->size = 0;
  for (Word i = 1; indices != nullptr && i < DagLength(indices); i++) {
    DAG x = DagOp(indices, i);
    if (IsInteger(x)) {
      if (IntegerSign(x) <= 0) KernelException(kMsgStringSize, x);
      int fits = 0;
      int64_t n = IntegerWordValue(x, &fits);
      record->size = fits ? n : INT64_MAX;
    } else if (IsType(x, NAME)) {
      KernelException(kMsgStringOption, x);
    }
  }
  if (record->size > 0) {
    if (record->passingMode == kPassByValue) record->passingMode = kPassBoth;
    return;
  }
  // A string member of a STRUCT is stored in the structure, not passed: it keeps its own mode.
  if (context->depth > 0 && context->stack[context->depth - 1] == context->innermostStruct) return;
  if (record->passingMode == kPassReturnOnly) KernelException(kMsgStringCopyBack);
  if (record->passingMode == kPassBoth) record->passingMode = kPassCallOnly;
}

// integer[4], float[8], string[10] ...: the first index is the size.
void ParseIndexedType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  static const struct {
    const char *head;
    int32_t kind;
    int64_t defaultSize;  // 0: a size must be given
  } kScalars[] = {{"integer", kTypeInteger, 4}, {"float", kTypeFloat, 8}, {"double", kTypeFloat, 8},
                  {"complex", kTypeComplex, 8}, {"char", kTypeChar, 1},   {"boolean", kTypeBoolean, 0}};
  DAG head = DagOp(t, 1), indices = DagOp(t, 2);
  if (IsNamed(head, "string")) return ParseStringType(context, indices, record);
  for (const auto &scalar : kScalars) {
    if (!IsNamed(head, scalar.head)) continue;
    record->kind = scalar.kind;
    if (DagLength(indices) < 2) {
      if (scalar.defaultSize == 0) KernelException(kMsgSizeExpected, naminstall(record->name));
      record->size = scalar.defaultSize;
      return;
    }
    DAG size = DagOp(indices, 1);
    if (!IsInteger(size)) KernelException(kMsgSizeNotInteger, indices);
    if (!IsImmediate(size)) KernelException(kMsgUnsupportedSize, size);
    int64_t n = ImmediateValue(size);
    if (n != 1 && n != 2 && n != 4 && n != 8) KernelException(kMsgUnsupportedSize, size);
    record->size = n;
    return;
  }
  KernelException(kMsgInvalidArgumentType, t);
}

void ParseStructType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  bool isStruct = record->kind == kTypeStruct;
  PushTypeNode(context, record);
  record->serial = isStruct ? context->structSerial++ : context->unionSerial++;
  NoteTypeExpression(context, t, record);
  DAG operands = DagOp(t, 2);
  for (Word i = 1; i < DagLength(operands); i++) {
    DAG o = DagOp(operands, i);
    if (IsNamed(o, "TABLE")) record->smallValue = 0;
    else if (IsNamed(o, "LIST")) record->smallValue = 1;
    else if (IsType(o, NAME)) KernelException(kMsgStructOption, DagOp(t, 1), o);
    else if (IsType(o, DCOLON)) ParseMember(context, o, record);
  }
  if (isStruct) record->structCount = 1;
  else record->unionCount = 1;
  for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling) AddCounters(record, m);
  PopTypeNode(context);
}

void ParseProcType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  if (context->depth > 0) {
    ExternalTypeNode *top = context->stack[context->depth - 1];
    if (top->kind == kTypeProc && top != context->root) KernelException(kMsgNestedProcs);
  }
  record->kind = kTypeProc;
  record->allocatable = 0;
  PushTypeNode(context, record);
  if (record->index == -1) KernelException(kMsgProcReturn);
  record->serial = context->procSerial++;
  NoteTypeExpression(context, t, record);
  if (record->passingMode != kPassByValue) KernelException(kMsgNestingRef);
  record->passingMode = kPassBoth;
  ReadReferenceOptions(t, record);
  if (OperandCount(t) >= 1 && IsNamed(Operand(t, 1), "ANYTHING")) {
    record->kind = kTypeAnything;
    KernelException(kMsgArrayAnything);
  }
  int32_t inside = record->insideCallback;
  record->insideCallback = 1;
  ParseMembersOf(context, DagOp(t, 2), record);
  record->insideCallback = inside;
  record->passingMode = kPassCallOnly;
  record->callbackCount = 1;
  for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling) {
    record->callbackCount += m->callbackCount;
    record->arrayCount += m->arrayCount;
    record->structCount += m->structCount + m->unionCount;
  }
  PopTypeNode(context);
}

bool IsValidBoundAt(DAG b, int depth) {
  if (depth > kBoundDepth) return false;
  if (IsInteger(b) || IsType(b, NAME)) return true;
  if (IsType(b, SUM) || IsType(b, PROD)) {
    for (Word i = 1; i + 1 < DagLength(b); i += 2) {
      DAG x = DagOp(b, i);
      if (!(IsInteger(x) || IsType(x, NAME)) || !IsInteger(DagOp(b, i + 1))) return false;
    }
    return true;
  }
  if (IsType(b, FUNCTION) && (IsNamed(DagOp(b, 1), "max") || IsNamed(DagOp(b, 1), "min")) && OperandCount(b) == 2)
    return IsValidBoundAt(Operand(b, 1), depth + 1) && IsValidBoundAt(Operand(b, 2), depth + 1);
  return false;
}

// The datatypes whose elements are kernel objects, written bare as an ARRAY operand.
bool IsKernelObjectDatatype(DAG o) {
  if (IsNamed(o, "anything") || IsNamed(o, "sfloat")) return true;
  return IsType(o, FUNCTION) && IsNamed(DagOp(o, 1), "complex") && OperandCount(o) == 1 && IsNamed(Operand(o, 1), "sfloat");
}

ExternalArrayRecord *NewArrayRecord() {
  auto *a = static_cast<ExternalArrayRecord *>(calloc(1, sizeof(ExternalArrayRecord)));
  if (a == nullptr) KernelException(kMsgRecordMemory);
  RtableSettings &s = a->settings;
  s.datatypeCode = -1;
  s.datatypeExpr = nullptr;
  s.subtype = s.storage = s.order = -1;
  s.storageParam1 = s.storageParam2 = s.readOnly = s.externalData = s.transpose = -1;
  s.numDims = 0;
  s.indexFunctions = EmptyExpseq;
  s.attributes = nullptr;
  s.fill = nullptr;
  a->offset = ImmediateInt(0);
  return a;
}

void ParseArrayType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  record->kind = kTypeArray;
  record->arrayCount = 1;
  if (record->passingMode == kPassByValue) record->passingMode = kPassCallOnly;
  record->serial = context->arraySerial++;
  NoteTypeExpression(context, t, record);
  record->array = NewArrayRecord();
  ExternalArrayRecord *a = record->array;
  RtableSettings &s = a->settings;
  for (Word i = 1; i <= OperandCount(t); i++) {
    DAG o = Operand(t, i);
    if (IsType(o, RANGE)) {
      if (!IsValidArrayBound(DagOp(o, 1))) KernelException(kMsgRangeLeft, DagOp(o, 1));
      if (!IsValidArrayBound(DagOp(o, 2))) KernelException(kMsgRangeRight, DagOp(o, 2));
      if (s.numDims >= kExternalArrayDimensions) KernelException(kMsgArrayDimensions);
      a->dimensions[s.numDims++] = o;
    } else if (IsType(o, EQUATION)) {
      DAG left = DagOp(o, 1);
      if (IsNamed(left, "indfn")) {
        s.indexFunctions = DagOp(o, 2);
      } else if (IsNamed(left, "offset")) {
        if (!IsValidArrayBound(DagOp(o, 2))) KernelException(kMsgArrayOffset, o);
        a->offset = DagOp(o, 2);
      } else if (!IsNameOrString(left) || !ParseRtableOptions(o, &s)) {
        KernelException(kMsgArrayOption, o);
      }
    } else if (IsNamed(o, "COPY")) {
      record->copyMode = kCopyGiven;
    } else if (IsNamed(o, "NO_COPY")) {
      record->copyMode = kNoCopyGiven;
    } else {
      int32_t code = 0;
      if (ParseRtableDatatype(o, &code, 0)) {
        s.datatypeCode = code;
      } else if (IsKernelObjectDatatype(o)) {
        // A datatype all the same, only not one native code can hold: refused below by name.
        s.datatypeCode = RTABLE_DAG;
      } else {
        KernelException(kMsgArrayOption, o);
      }
      s.datatypeExpr = o;
    }
  }
  if (s.datatypeCode == -1) KernelException(kMsgArrayDatatype);
  // complex(sfloat) is no hardware datatype either: its elements are kernel objects.
  if (s.datatypeCode == RTABLE_DAG || s.datatypeCode == RTABLE_CXDAG)
    KernelException(kMsgArrayNotHardware, s.datatypeExpr != nullptr ? s.datatypeExpr : naminstall("anything"));
  if (s.fill != nullptr) KernelException(kMsgArrayFill);
  if (s.transpose != -1) KernelException(kMsgArrayTranspose);
}

void ParseEnumType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  record->kind = kTypeEnum;
  record->serial = context->otherSerial++;
  ExternalTypeNode *first = FindTypeTableEntry(context, t);
  if (first != nullptr && record != context->root) {
    record->size = first->size;
    record->typeExpression = first->typeExpression;
    record->smallValue = first->smallValue;
    record->memberCount = first->memberCount;
    record->callbackCount = first->callbackCount;
    record->arrayCount = first->arrayCount;
    record->structCount = first->structCount;
    record->unionCount = first->unionCount;
    record->firstChild = first->firstChild;
    record->ownsChildren = 0;
    record->firstOccurrence = 0;
    return;
  }
  NoteTypeExpression(context, t, record);
  int64_t previous = 0;
  for (Word i = 1; i <= OperandCount(t); i++) {
    DAG o = Operand(t, i);
    ExternalTypeNode *member = NewRootTypeNode();
    member->typeExpression = o;
    member->insideCallback = record->insideCallback;
    member->index = (int64_t)i;
    AppendChild(record, member);
    int64_t value;
    if (IsType(o, EQUATION) && IsType(DagOp(o, 1), NAME)) {
      member->name = DagText(DagOp(o, 1));
      // The value becomes a C enumerator: it must fit the 32 bits the record holds.
      int fits = 0;
      value = IsInteger(DagOp(o, 2)) ? IntegerWordValue(DagOp(o, 2), &fits) : 0;
      if (!fits || value < INT32_MIN || value > INT32_MAX) KernelException(kMsgEnumValue, DagOp(o, 1));
    } else if (IsType(o, NAME)) {
      member->name = DagText(o);
      value = previous + 1;
      if (value > INT32_MAX) KernelException(kMsgEnumValue, o);
    } else {
      KernelException(kMsgEnumMemberName);
    }
    for (ExternalTypeNode *m = record->firstChild; m != member; m = m->nextSibling)
      if (m->smallValue == value) KernelException(kMsgEnumDuplicate, ImmediateInt(value));
    member->smallValue = (int32_t)value;
    record->memberCount++;
    previous = value;
  }
  if (record->memberCount == 0) KernelException(kMsgEnumEmpty);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records, the stack and the type table
// ---------------------------------------------------------------------------

ExternalTypeNode *NewRootTypeNode() {
  auto *record = static_cast<ExternalTypeNode *>(calloc(1, sizeof(ExternalTypeNode)));
  if (record == nullptr) KernelException(kMsgRecordMemory);
  record->kind = kTypeUnset;
  record->allocatable = 1;
  record->firstOccurrence = 1;
  record->ownsChildren = 1;
  record->name = "";
  return record;
}

void InitTypeWalk(TypeWalkContext *context, int32_t convention, int32_t arrayOrder, int64_t wrapperGeneration) {
  memset(context, 0, sizeof *context);
  context->convention = convention;
  context->arrayOrder = arrayOrder;
  context->wrapperGeneration = wrapperGeneration;
}

ExternalTypeNode *MakeRootTypeNode(TypeWalkContext *context, DAG arguments, const char *functionName,
                                   int64_t noCheck) {
  ExternalTypeNode *root = NewRootTypeNode();
  root->kind = kTypeProc;
  root->allocatable = 0;
  root->serial = 0;
  root->passingMode = kPassBoth;
  root->typeExpression = arguments;
  root->name = functionName;
  root->noCheck = noCheck;
  context->root = root;
  context->functionName = functionName;
  PushTypeNode(context, root);
  return root;
}

void PushTypeNode(TypeWalkContext *context, ExternalTypeNode *record) {
  if (context->depth >= kTypeWalkStackRoom) KernelException(kMsgTooDeep);
  if (record->kind == kTypeProc) context->innermostProc = record;
  else if (record->kind == kTypeStruct) context->innermostStruct = record;
  context->stack[context->depth++] = record;
}

void PopTypeNode(TypeWalkContext *context) {
  if (context->depth == 0) return;
  ExternalTypeNode *popped = context->stack[--context->depth];
  auto innermost = [context](int32_t kind) -> ExternalTypeNode * {
    for (int32_t i = context->depth - 1; i >= 0; i--)
      if (context->stack[i]->kind == kind) return context->stack[i];
    return nullptr;
  };
  if (popped == context->innermostProc) context->innermostProc = innermost(kTypeProc);
  if (popped == context->innermostStruct) context->innermostStruct = innermost(kTypeStruct);
}

ExternalTypeNode *FindTypeTableEntry(const TypeWalkContext *context, DAG expression) {
  for (ExternalTypeTableEntry *e = context->typeTable[BucketOf(expression)]; e != nullptr; e = e->next)
    if (e->expression == expression) return e->record;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The parser
// ---------------------------------------------------------------------------

void ParseExternalParameters(TypeWalkContext *context, DAG arguments, ExternalTypeNode *root) {
  ParseMembersOf(context, arguments, root);
}

void ParseExternalType(TypeWalkContext *context, DAG t, ExternalTypeNode *record) {
  for (;;) {
    record->typeExpression = t;
    if (IsType(t, NAME)) {
      DAG value = NameValue(t);
      if (value != nullptr && value != t && !IsType(value, PROC) && !IsType(value, TABLE)) {
        if (IsImmediate(value)) KernelException(kMsgInvalidArgumentType, value);
        t = value;
        record->typeExpression = t;
      }
    }
    if (IsType(t, TABLEREF) && IsType(DagOp(t, 1), NAME)) return ParseIndexedType(context, t, record);
    if (IsType(t, FUNCTION) && IsType(DagOp(t, 1), NAME)) {
      DAG head = DagOp(t, 1);
      Word n = OperandCount(t);
      if (IsNamed(head, "STRUCT") || IsNamed(head, "UNION")) {
        record->kind = IsNamed(head, "STRUCT") ? kTypeStruct : kTypeUnion;
        return ParseStructType(context, t, record);
      }
      if (IsNamed(head, "REF") && n >= 1) {
        if (record->passingMode != kPassByValue) KernelException(kMsgNestingRef);
        record->passingMode = kPassBoth;
        ReadReferenceOptions(t, record);
        if (IsNamed(Operand(t, 1), "ANYTHING")) {
          record->kind = kTypeAnything;
          return;
        }
        t = Operand(t, 1);
        continue;
      }
      if (IsNamed(head, "PROC")) return ParseProcType(context, t, record);
      if (IsNamed(head, "NO_PASS") && n == 1) {
        record->noPass = 1;
        t = Operand(t, 1);
        continue;
      }
      if (IsNamed(head, "ENUM")) return ParseEnumType(context, t, record);
      if (IsNamed(head, "ARRAY")) return ParseArrayType(context, t, record);
      KernelException(kMsgInvalidArgumentType, t);
    }
    if (IsNamed(t, "char")) {
      record->kind = kTypeChar;
      record->size = 1;
    } else if (IsNamed(t, "POINTER")) {
      record->kind = kTypePointer;
    } else if (IsNamed(t, "string")) {
      ParseStringType(context, nullptr, record);
    } else if (IsNamed(t, "kovra")) {
      record->kind = kTypeKovra;
    } else if (IsNamed(t, "double")) {
      record->kind = kTypeFloat;
      record->size = 8;
    } else {
      KernelException(kMsgInvalidArgumentType, t);
    }
    return;
  }
}

bool IsValidArrayBound(DAG bound) { return IsValidBoundAt(bound, 0); }

ExternalTypeNode *FindReturnChild(const ExternalTypeNode *procedure) {
  for (ExternalTypeNode *c = procedure->firstChild; c != nullptr; c = c->nextSibling)
    if (c->index == -1) return c;
  return nullptr;
}

int64_t ExternalArgumentBytes(const ExternalTypeNode *root) {
  int64_t bytes = 0;
  for (const ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index == -1 || c->noPass) continue;
    if (c->passingMode != kPassByValue) {
      bytes += 8;
      continue;
    }
    switch (c->kind) {
      case kTypeStruct: case kTypeInteger: case kTypeFloat: case kTypeEnum: case kTypeChar: case kTypeBoolean:
      case kTypeUnion:
        bytes += c->size > 8 ? c->size : 8;
        break;
      case kTypeComplex:
        bytes += 2 * c->size;
        break;
      default:
        bytes += 8;
    }
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Parameter types of the returned procedure
// ---------------------------------------------------------------------------

namespace {

DAG SetOf(std::initializer_list<DAG> elements) {
  DAG s = newl2((Word)elements.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG e : elements) DagOp(s, i++) = e;
  return new2(DagTypeBits(SET), s);
}

DAG StringParameterSet() { return SetOf({naminstall("string"), naminstall("symbol"), ImmediateInt(0)}); }

DAG ArrayParameterType(const TypeWalkContext *context, const ExternalTypeNode *record) {
  const RtableSettings &s = record->array->settings;
  DAG options[8];
  Word n = 0;
  options[n++] = MakeRtableDatatypeExpr(s.datatypeCode, s.datatypeExpr, true);
  if (s.storage != -1) options[n++] = MakeRtableStorageExpr(s.storage, s.storageParam1, s.storageParam2, true);
  if (s.order != -1) options[n++] = MakeRtableOrderExpr(s.order, true);
  else if (s.numDims > 1) options[n++] = MakeRtableOrderExpr(context->arrayOrder == kCOrder ? RTABLE_C : RTABLE_FORTRAN, true);
  if (s.subtype != -1) options[n++] = MakeRtableSubtypeExpr(s.subtype, true);
  DAG functions = s.indexFunctions;
  Word extra = IsType(functions, EXPSEQ) ? DagLength(functions) - 1 : 1;
  DAG sequence = newl2(n + extra + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < n; i++) DagOp(sequence, i + 1) = options[i];
  for (Word i = 1; i <= extra; i++) DagOp(sequence, n + i) = IsType(functions, EXPSEQ) ? DagOp(functions, i) : functions;
  return new3(DagTypeBits(FUNCTION), naminstall("rtable"), sequence);
}

DAG ParameterTypeOf(TypeWalkContext *context, ExternalTypeNode *record);

DAG StructParameterType(TypeWalkContext *context, ExternalTypeNode *record) {
  if (record->smallValue != 1) return naminstall("table");
  DAG elements = newl2((Word)record->memberCount + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (ExternalTypeNode *m = record->firstChild; m != nullptr && i <= (Word)record->memberCount; m = m->nextSibling) {
    DAG type = GenerateForTypeNode(context, m, kModeParameterType, nullptr);
    DagOp(elements, i++) = type != nullptr ? type : naminstall("anything");
  }
  return new2(DagTypeBits(LIST), elements);
}

DAG ParameterTypeOf(TypeWalkContext *context, ExternalTypeNode *record) {
  bool fortran = context->convention == kConventionFortran;
  bool wrapper = context->wrapperGeneration != 0;
  DAG type;
  switch (record->kind) {
    case kTypeStruct: case kTypeUnion: type = StructParameterType(context, record); break;
    case kTypeInteger:
      if (record->size != 1 && record->size != 2 && record->size != 4 && record->size != 8)
        KernelException(kMsgIntegerTypeSize);
      type = new3(DagTypeBits(TABLEREF), naminstall("integer"), new2(DagTypeBits(EXPSEQ), ImmediateInt(record->size)));
      break;
    case kTypeFloat: type = naminstall("numeric"); break;
    case kTypeComplex: type = naminstall("complex"); break;
    case kTypeString:
      if (fortran) KernelException(kMsgFortranString);
      type = StringParameterSet();
      if (!wrapper && record->size == 0) return type;
      break;
    case kTypeArray:
      type = wrapper && record->copyMode != kNoCopyGiven ? naminstall("rtable") : ArrayParameterType(context, record);
      if (!wrapper) return type;
      break;
    case kTypeEnum: type = SetOf({naminstall("string"), naminstall("integer")}); break;
    case kTypeChar: type = naminstall("string"); break;
    case kTypeBoolean: type = naminstall("boolean"); break;
    case kTypeProc: return SetOf({naminstall("procedure"), strinstall("NULL")});
    default: type = naminstall("anything"); break;
  }
  bool scalar = record->kind == kTypeInteger || record->kind == kTypeFloat || record->kind == kTypeComplex ||
                record->kind == kTypeChar || record->kind == kTypeBoolean;
  if (fortran && scalar) {
    if (record->passingMode != kPassByValue) KernelException(kMsgFortranReference);
    return SetOf({naminstall("name"), type});
  }
  if (record->passingMode == kPassByValue) return type;
  return SetOf({strinstall("NULL"), naminstall("name"), type});
}

DAG RootParameterTypes(TypeWalkContext *context, ExternalTypeNode *root) {
  if (root->noCheck) return EmptyExpseq;
  DAG parameters = newl2((Word)root->memberCount + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  _ThreadLocalData *state = CurrentThreadState();
  for (ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index == -1) continue;
    DAG type = GenerateForTypeNode(context, c, kModeParameterType, nullptr);
    DAG name = naminstall(c->name);
    DagOp(parameters, i++) = type == nullptr ? name : new3(DagTypeBits(DCOLON), name, Simplify(type, 1, state));
  }
  return parameters;
}

}  // namespace

DAG GenerateForTypeNode(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, void *writer) {
  // The push refuses a walk 511 records deep.
  PushTypeNode(context, record);
  DAG answer = nullptr;
  switch (mode) {
    case kModeParameterType:
      answer = record == context->root ? RootParameterTypes(context, record) : ParameterTypeOf(context, record);
      break;
    case kModeDirectConverters:
      ChooseDirectConverters(context, record);
      break;
    default:
      answer = GenerateWrapperText(context, record, mode, static_cast<WrapperFile *>(writer));
  }
  PopTypeNode(context);
  return answer;
}

// ---------------------------------------------------------------------------
// Freeing
// ---------------------------------------------------------------------------

void FreeTypeNodes(ExternalTypeNode *record) {
  while (record != nullptr) {
    ExternalTypeNode *next = record->nextSibling;
    free(record->array);
    if (record->ownsChildren) FreeTypeNodes(record->firstChild);
    free(record);
    record = next;
  }
}

void FreeTypeWalk(TypeWalkContext *context) {
  for (ExternalTypeTableEntry *&bucket : context->typeTable) {
    while (bucket != nullptr) {
      ExternalTypeTableEntry *next = bucket->next;
      free(bucket);
      bucket = next;
    }
  }
  FreeTypeNodes(context->root);
  context->root = nullptr;
  context->depth = 0;
  context->innermostProc = context->innermostStruct = nullptr;
}
