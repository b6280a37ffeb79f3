// The wrapper templates of structures, unions and enumerations: the C type definitions, the pair of
// converter functions of each structure or union (kernel table or list to C and back, member by member)
// and the conversions of an enumeration value given as an integer or a member's name.
#include <cstring>

#include "eval/errors.h"
#include "external/external_messages.h"
#include "external/wrapper_templates.h"

namespace {

bool IsList(const ExternalTypeNode *record) { return record->smallValue == 1; }

// The slot array of the record's kind: a union's members live in its own slot, never a structure's.
const char *SlotArrayOf(const ExternalTypeNode *record) { return record->kind == kTypeUnion ? "Union" : "Struct"; }

// ToKovraName(kovraKernelVec,"name",TRUE|FALSE) of a member's name, which must be a C identifier since
// it is also written into the generated type.
void WriteMemberName(const ExternalTypeNode *member, const char *global, WrapperFile *writer) {
  WriteText("ToKovraName(kovraKernelVec,\"", writer);
  WriteCIdentifier(member->name, writer);
  WriteText("\",", writer);
  WriteText(global, writer);
  WriteText(")", writer);
}

DAG Generate(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  return GenerateForTypeNode(context, record, mode, writer);
}

// The head of a store into the converter's slot: "KovraListAssign(kovraKernelVec,<slot>,<k>," for a
// list, or "<table call>(kovraKernelVec,<slot>,<member name>" for a table (its comma left to the caller).
void WriteSlotStoreHead(const char *tableCall, bool list, ExternalTypeNode *record, const ExternalTypeNode *m,
                        WrapperFile *writer) {
  WriteText(list ? "KovraListAssign(kovraKernelVec," : tableCall, writer);
  if (!list) WriteText("(kovraKernelVec,", writer);
  WriteGlobalRef(record, writer);
  WriteText(",", writer);
  if (list) {
    WriteNumber(m->index, writer);
    WriteText(",", writer);
  } else {
    WriteMemberName(m, "TRUE", writer);
  }
}

void WriteTypeDefinition(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("typedef ", writer);
  WriteText(record->kind == kTypeUnion ? "union " : "struct ", writer);
  OpenBlock(writer);
  for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling) {
    CheckCIdentifier(m->name);
    m->direction = record->direction;
    WriteLineBreak(writer);
    SetCText(m, "s%lld", (long long)m->index);
    m->withName = 1;
    Generate(context, m, kModeDeclare, writer);
    WriteText(";", writer);
  }
  CloseBlock(writer);
  WriteText(" ", writer);
  WriteTypeName(context, record, writer);
  WriteText(";", writer);
}

void WriteToKernelMember(TypeWalkContext *context, ExternalTypeNode *record, ExternalTypeNode *m,
                         WrapperFile *writer) {
  bool list = IsList(record);
  CheckCIdentifier(m->name);
  m->withName = 1;
  SetCText(m, "c->s%lld", (long long)m->index);
  if (list)
    SetKernelText(m, "KovraListSelect(kovraKernelVec,%s[%lld],%lld)", SlotArrayOf(record), (long long)record->serial,
                  (long long)m->index);
  else
    SetKernelText(m, "KovraTableSelect(kovraKernelVec,%s[%lld],ToKovraName(kovraKernelVec,\"%s\",TRUE))",
                  SlotArrayOf(record), (long long)record->serial, m->name);
  WriteLineBreak(writer);
  bool byReference = m->passingMode != kPassByValue;
  if (byReference) {
    WriteLineBreak(writer);
    WriteText("if( ", writer);
    WriteCText(m, writer);
    WriteText(" == NULL ) ", writer);
    WriteLineBreak(writer);
    WriteText("    ", writer);
    WriteSlotStoreHead("KovraTableDelete", list, record, m, writer);
    WriteText(list ? "ToKovraNULLPointer(kovraKernelVec));" : ");", writer);
    WriteLineBreak(writer);
    WriteText("else ", writer);
    if (list) {
      // The element becomes a fresh name first, so that a member assigned through its name (a union's)
      // has one to assign.
      OpenBlock(writer);
      WriteLineBreak(writer);
      WriteSlotStoreHead(nullptr, true, record, m, writer);
      WriteMemberName(m, "FALSE", writer);
      WriteText(");", writer);
      WriteLineBreak(writer);
    } else {
      WriteLineBreak(writer);
      WriteText("    ", writer);
    }
  }
  WriteSlotStoreHead("KovraTableAssign", list, record, m, writer);
  if (!list) {
    WriteText(",", writer);
    m->withName = 0;
  }
  WriteLineBreak(writer);
  WriteText("\t\t", writer);
  Generate(context, m, kModeToKernel, writer);
  WriteText(");", writer);
  if (list && byReference) CloseBlock(writer);
}

void WriteToKernelConverter(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("ALGEB ", writer);
  WriteInstanceName(context, record, writer);
  WriteText("_TO_KOVRA( ", writer);
  WriteTypeName(context, record, writer);
  WriteText(" *c ) ", writer);
  OpenBlock(writer);
  WriteLineBreak(writer);
  if (IsList(record)) {
    WriteGlobalRef(record, writer);
    WriteText(" = KovraListAlloc(kovraKernelVec,", writer);
    WriteNumber(record->memberCount, writer);
    WriteText(");", writer);
  } else {
    WriteText("if( !", writer);
    WriteGlobalRef(record, writer);
    WriteText(" ) ", writer);
    WriteGlobalRef(record, writer);
    WriteText(" = KovraTableAlloc(kovraKernelVec);", writer);
  }
  WriteLineBreak(writer);
  // Arrays last: their copy back may read the other members' fresh values.
  for (int pass = 0; pass < 2; pass++)
    for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling)
      if ((m->kind == kTypeArray) == (pass == 1)) WriteToKernelMember(context, record, m, writer);
  WriteLineBreak(writer);
  WriteText("return(", writer);
  WriteGlobalRef(record, writer);
  WriteText(");", writer);
  CloseBlock(writer);
}

void WriteToCMember(TypeWalkContext *context, ExternalTypeNode *record, ExternalTypeNode *m, WrapperFile *writer) {
  m->direction = record->direction;
  m->withName = 1;
  SetCText(m, "c->s%lld", (long long)m->index);
  SetKernelText(m, "s[%lld]", (long long)m->index);
  WriteLineBreak(writer);
  WriteKernelText(m, writer);
  WriteText(" = ", writer);
  bool byReference = m->passingMode != kPassByValue;
  if (IsList(record)) {
    WriteText("KovraListSelect(kovraKernelVec,", writer);
    WriteGlobalRef(record, writer);
    WriteText(",", writer);
    WriteNumber(m->index, writer);
    WriteText(");", writer);
    WriteRefPrologue(context, m, kModeToC, writer);
    Generate(context, m, kModeToC, writer);
    WriteRefEpilogue(m, kModeToC, writer);
    return;
  }
  WriteText("KovraTableSelect(kovraKernelVec,", writer);
  WriteGlobalRef(record, writer);
  WriteText(",", writer);
  WriteMemberName(m, "TRUE", writer);
  WriteText(");", writer);
  WriteLineBreak(writer);
  WriteText("if( ", writer);
  WriteKernelText(m, writer);
  WriteText(" == NULL || IsKovraPointerNULL(kovraKernelVec,", writer);
  WriteKernelText(m, writer);
  WriteText(") ) ", writer);
  WriteLineBreak(writer);
  WriteText("    ", writer);
  if (!byReference) {
    WriteText("KovraRaiseError1(kovraKernelVec,\"", writer);
    WriteCStringText(kMsgRunUndefinedEntry, writer);
    WriteText("\",", writer);
    WriteMemberName(m, "TRUE", writer);
    WriteText(");", writer);
  } else if (m->allocatable) {
    Generate(context, m, kModeAllocate, writer);
  } else {
    WriteCText(m, writer);
    WriteText(" = NULL;", writer);
  }
  WriteLineBreak(writer);
  WriteText("else ", writer);
  OpenBlock(writer);
  if (byReference && m->allocatable && m->kind != kTypeArray && !(m->kind == kTypeString && m->size > 0))
    Generate(context, m, kModeAllocate, writer);
  Generate(context, m, kModeToC, writer);
  CloseBlock(writer);
}

void WriteToCConverter(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("void ", writer);
  WriteInstanceName(context, record, writer);
  WriteText("_TO_C( ", writer);
  WriteTypeName(context, record, writer);
  WriteText(" *c ) ", writer);
  OpenBlock(writer);
  WriteLineBreak(writer);
  WriteText("ALGEB s[", writer);
  WriteNumber(record->memberCount + 1, writer);
  WriteText("];", writer);
  WriteLineBreak(writer);
  for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling)
    WriteToCMember(context, record, m, writer);
  CloseBlock(writer);
}

void DefineStruct(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  for (ExternalTypeNode *m = record->firstChild; m != nullptr; m = m->nextSibling)
    Generate(context, m, kModeDefine, writer);
  if (record->firstOccurrence) WriteTypeDefinition(context, record, writer);
  WriteToKernelConverter(context, record, writer);
  WriteToCConverter(context, record, writer);
}

// The text of a member value of an ENUM: the record holds it as a 32-bit number.
void WriteEnumValue(const ExternalTypeNode *member, WrapperFile *writer) { WriteNumber(member->smallValue, writer); }

void WriteEnumError(const char *message, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteText("    KovraRaiseError2(kovraKernelVec,", writer);
  WriteLineBreak(writer);
  WriteText("        \"", writer);
  WriteCStringText(message, writer);
  WriteText("\", ", writer);
  WriteLineBreak(writer);
  WriteText("        ", writer);
  WriteKernelText(record, writer);
  WriteText(",ToKovraString(kovraKernelVec,\"", writer);
  WriteCStringText(record->name, writer);
  WriteText("\"));", writer);
}

void ConvertEnumToC(const ExternalTypeNode *record, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteText("if( IsKovraInteger(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(") ) ", writer);
  OpenBlock(writer);
  WriteLineBreak(writer);
  WriteValueOf(record, writer);
  WriteText(" = (int)KovraToInteger32(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(");", writer);
  CloseBlock(writer);

  WriteLineBreak(writer);
  WriteText("else if( IsKovraString(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(") ) ", writer);
  OpenBlock(writer);
  WriteLineBreak(writer);
  WriteText("char *vstr;", writer);

  WriteLineBreak(writer);
  WriteText("if( IsKovraName(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(") && IsKovraAssignedName(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(") ) ", writer);
  WriteLineBreak(writer);
  WriteText("    vstr = KovraToString(kovraKernelVec,((ALGEB*)(", writer);
  WriteKernelText(record, writer);
  WriteText("))[1]);", writer);

  WriteLineBreak(writer);
  WriteText("else", writer);
  WriteLineBreak(writer);
  WriteText("    vstr = KovraToString(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(");", writer);
  WriteLineBreak(writer);

  bool first = true;
  for (const ExternalTypeNode *member = record->firstChild; member != nullptr; member = member->nextSibling) {
    if (!first) WriteText("else ", writer);
    first = false;
    WriteText("if( strcmp(vstr,\"", writer);
    WriteCIdentifier(member->name, writer);
    WriteText("\") == 0 ) ", writer);
    WriteLineBreak(writer);
    WriteText("    ", writer);
    WriteValueOf(record, writer);
    WriteText(" = ", writer);
    WriteEnumValue(member, writer);
    WriteText(";", writer);
    WriteLineBreak(writer);
  }
  WriteText("else ", writer);
  WriteLineBreak(writer);
  WriteEnumError(kMsgRunEnumMember, record, writer);
  CloseBlock(writer);

  WriteLineBreak(writer);
  WriteText("else ", writer);
  WriteLineBreak(writer);
  WriteEnumError(kMsgRunEnumInput, record, writer);
}

void DefineEnum(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer) {
  if (!record->firstOccurrence) return;
  WriteLineBreak(writer);
  WriteText("typedef enum ", writer);
  OpenBlock(writer);
  for (const ExternalTypeNode *member = record->firstChild; member != nullptr; member = member->nextSibling) {
    WriteLineBreak(writer);
    WriteCIdentifier(member->name, writer);
    if (IsType(member->typeExpression, EQUATION)) {
      WriteText(" = ", writer);
      WriteEnumValue(member, writer);
    }
    if (member->nextSibling != nullptr) WriteText(", ", writer);
  }
  CloseBlock(writer);
  WriteText(" ", writer);
  WriteTypeName(context, record, writer);
  WriteText(";", writer);
}

// Mode 3 of the kinds declared by their generated type name.
void DeclareNamedType(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteTypeName(context, record, writer);
  WriteText(" ", writer);
  WritePointerMark(record, writer);
  WriteNameIfWanted(record, writer);
}

void AllocatePointee(const ExternalTypeNode *record, WrapperFile *writer) {
  WriteCText(record, writer);
  WriteText(" = KovraAlloc(kovraKernelVec,sizeof(*(", writer);
  WriteCText(record, writer);
  WriteText(")));", writer);
}

}  // namespace

DAG GenerateStruct(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  bool byValue = record->passingMode == kPassByValue;
  switch (mode) {
    case kModeDeclare: DeclareNamedType(context, record, writer); break;
    case kModeToC:
      WriteLineBreak(writer);
      WriteGlobalRef(record, writer);
      WriteText(" = ", writer);
      WriteKernelText(record, writer);
      WriteText(";", writer);
      WriteLineBreak(writer);
      WriteInstanceName(context, record, writer);
      WriteText("_TO_C(", writer);
      if (byValue) WriteText("&", writer);
      WriteCText(record, writer);
      WriteText(");", writer);
      break;
    case kModeToKernel:
      WriteInstanceName(context, record, writer);
      WriteText("_TO_KOVRA(", writer);
      if (byValue) WriteText("&", writer);
      WriteCText(record, writer);
      WriteText(")", writer);
      break;
    case kModeDefine: DefineStruct(context, record, writer); break;
    case kModeAllocate: AllocatePointee(record, writer); break;
    default: break;
  }
  return nullptr;
}

DAG GenerateEnum(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  switch (mode) {
    case kModeDeclare: DeclareNamedType(context, record, writer); break;
    case kModeToC: ConvertEnumToC(record, writer); break;
    case kModeToKernel: {
      KernelAssignWrap wrap(context, record, writer);
      WriteText("ToKovraInteger(kovraKernelVec,(K_INT) ", writer);
      WriteValueOf(record, writer);
      WriteText(")", writer);
      wrap.Close();
      break;
    }
    case kModeDefine: DefineEnum(context, record, writer); break;
    case kModeAllocate: AllocatePointee(record, writer); break;
    default: break;
  }
  return nullptr;
}
