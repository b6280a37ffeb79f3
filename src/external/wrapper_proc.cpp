// The generator of procedure records: the wrapper's entry function for the root, a callback for a PROC
// parameter, and the argument and result sections with the tests around values passed by reference.
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "external/external_messages.h"
#include "external/wrapper_templates.h"
#include "io/io.h"

namespace {

// A type expression longer than this is cut in the comment above its conversion.
constexpr size_t kCommentCutAt = 70;
constexpr size_t kCommentKept = 65;

bool IsResult(const ExternalTypeNode *record) { return record->index == -1; }
bool ByReference(const ExternalTypeNode *record) { return record->passingMode != kPassByValue; }
bool CopiedBack(const ExternalTypeNode *record) {
  return record->passingMode == kPassReturnOnly || record->passingMode == kPassBoth;
}
// A name passed for the record must be assigned before the call, or the call refuses it.
bool NeedsNamedArgument(const ExternalTypeNode *record) {
  return CopiedBack(record) && record->copyMode != kNoCopyGiven && !IsResult(record);
}
// Kinds whose storage is not made by the reference tests: their conversions provide it.
bool ProvidesOwnStorage(const ExternalTypeNode *record) {
  return record->kind == kTypeString || record->kind == kTypeArray || record->kind == kTypeProc;
}

void Generate(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  GenerateForTypeNode(context, record, mode, writer);
}

// The C type of a result, or "void " without one.
void WriteReturnType(TypeWalkContext *context, ExternalTypeNode *procedure, WrapperFile *writer) {
  ExternalTypeNode *result = FindReturnChild(procedure);
  if (result == nullptr) return WriteText("void ", writer);
  // A result declared with its text set (a sized string declares an array of it).
  SetCText(result, "r");
  result->withName = 0;
  Generate(context, result, kModeDeclare, writer);
}

int64_t ParameterCount(const ExternalTypeNode *procedure, bool passedOnly) {
  int64_t n = 0;
  for (const ExternalTypeNode *c = procedure->firstChild; c != nullptr; c = c->nextSibling)
    if (!IsResult(c) && !(passedOnly && c->noPass)) n++;
  return n;
}

void WriteDeclaredResult(TypeWalkContext *context, ExternalTypeNode *result, WrapperFile *writer) {
  SetCText(result, "r");
  result->withName = 0;
  Generate(context, result, kModeDeclare, writer);
  WriteText("r;", writer);
  WriteLineBreak(writer);
  WriteText("ALGEB mr;", writer);
}

void WriteTypeComment(const ExternalTypeNode *record, WrapperFile *writer) {
  DAG text = ConvertExprToString(record->typeExpression);
  std::string d = text != nullptr && IsType(text, STRING) ? DagText(text) : "";
  if (d.size() >= kCommentCutAt) {
    d.resize(kCommentKept);
    d.append(" ...");
  }
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("/* ", writer);
  WriteCommentText(d.c_str(), writer);
  WriteText(" */", writer);
}

// The storage of a value that only comes back: none is converted in, so the tests around it only give it
// room (or the null pointer) and refuse what is not a name.
void WriteReturnOnlyStorage(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  WriteRefPrologue(context, record, kModeToC, writer);
  WriteRefEpilogue(record, kModeToC, writer);
}

void WriteOneArgument(TypeWalkContext *context, ExternalTypeNode *child, int32_t mode, WrapperFile *writer) {
  WriteTypeComment(child, writer);
  SetCText(child, "a%lld", (long long)child->index);
  if (mode == kModeToC) SetKernelText(child, "args[%lld]", (long long)child->index);
  else SetKernelText(child, "arg%lld", (long long)child->index);
  child->direction = 0;
  if (mode == kModeToC && child->kind != kTypeArray && child->passingMode == kPassReturnOnly)
    return WriteReturnOnlyStorage(context, child, writer);
  WriteRefPrologue(context, child, mode, writer);
  if (mode == kModeToKernel) {
    WriteLineBreak(writer);
    WriteKernelText(child, writer);
    WriteText(" = ", writer);
  }
  child->withName = 1;
  Generate(context, child, mode, writer);
  if (mode == kModeToKernel) WriteText(";", writer);
  if (ByReference(child)) {
    CloseBlock(writer);
    WriteExpectedNamedError(child, mode, writer);
  }
}

// The conversions back after the call: the result, then every argument that is copied back.
void WriteResultConversions(TypeWalkContext *context, ExternalTypeNode *procedure, int32_t mode, bool entry,
                            WrapperFile *writer) {
  for (ExternalTypeNode *c = procedure->firstChild; c != nullptr; c = c->nextSibling) {
    bool result = IsResult(c);
    if (result) {
      SetCText(c, "r");
      SetKernelText(c, "mr");
      c->direction = 1;
      WriteLineBreak(writer);
    } else if (CopiedBack(c) && !c->noPass && !(entry && c->kind == kTypeProc)) {
      SetCText(c, "a%lld", (long long)c->index);
      if (c->insideCallback) SetKernelText(c, "arg%lld", (long long)c->index);
      else SetKernelText(c, "args[%lld]", (long long)c->index);
      c->direction = 2;
    } else {
      continue;
    }
    WriteRefPrologue(context, c, mode, writer);
    bool ownAssign = c->kind == kTypeComplex && ByReference(c);
    if (mode == kModeToKernel && !ownAssign) {
      WriteLineBreak(writer);
      if (result) {
        WriteKernelText(c, writer);
        WriteText(" = ", writer);
      } else {
        WriteText("KovraAssign(kovraKernelVec,", writer);
        WriteKernelText(c, writer);
        WriteText(",", writer);
      }
    }
    c->withName = 1;
    Generate(context, c, mode, writer);
    if (mode == kModeToKernel) WriteText(result || ownAssign ? ";" : ");", writer);
    if (ByReference(c)) {
      CloseBlock(writer);
      WriteExpectedNamedError(c, mode, writer);
    }
  }
}

void WriteSlotArrays(const TypeWalkContext *context, WrapperFile *writer) {
  const struct {
    const char *name;
    int32_t count;
  } slots[] = {{"Proc", context->procSerial}, {"Array", context->arraySerial}, {"Struct", context->structSerial},
               {"Union", context->unionSerial}};
  for (const auto &s : slots) {
    if (s.count <= 0) continue;
    WriteLineBreak(writer);
    WriteText("static ALGEB ", writer);
    WriteText(s.name, writer);
    WriteText("[", writer);
    WriteNumber(s.count, writer);
    WriteText("];", writer);
  }
}

void WriteSlotResets(const TypeWalkContext *context, WrapperFile *writer) {
  const struct {
    const char *reset;
    int32_t count;
  } slots[] = {{"; ++i ) Proc[i] = NULL;", context->procSerial},
               {"; ++i ) Array[i] = NULL;", context->arraySerial},
               {"; ++i ) Struct[i] = NULL;", context->structSerial},
               {"; ++i ) Union[i] = NULL;", context->unionSerial}};
  for (const auto &s : slots) {
    if (s.count <= 0) continue;
    WriteLineBreak(writer);
    WriteText("for( i=0; i<", writer);
    WriteNumber(s.count, writer);
    WriteText(s.reset, writer);
  }
}

void WriteEntryFunction(TypeWalkContext *context, ExternalTypeNode *root, WrapperFile *writer) {
  const char *name = context->functionName;
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("/* main - ", writer);
  WriteCIdentifier(name, writer);
  WriteText(" */", writer);
  WriteEntryHead(name, writer);
  SetCText(root, "fn");
  WriteReturnType(context, root, writer);
  WriteText("(K_DECL *fn) ( ", writer);
  WriteParameterList(context, root, writer);
  WriteText(" ),\n\tALGEB fn_args )\n", writer);
  WriteLineBreak(writer);
  OpenBlock(writer);

  ExternalTypeNode *result = nullptr;
  for (ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    WriteLineBreak(writer);
    if (IsResult(c)) {
      result = c;
      WriteDeclaredResult(context, c, writer);
      continue;
    }
    SetCText(c, "a%lld", (long long)c->index);
    c->withName = 1;
    Generate(context, c, kModeDeclare, writer);
    WriteText(";", writer);
  }
  int64_t parameters = ParameterCount(root, false);
  if (root->firstChild != nullptr) {
    WriteLineBreak(writer);
    WriteText("int i;", writer);
  }
  // Even a function of no parameters and no result answers through the vector it was given.
  WriteLineBreak(writer);
  WriteText("kovraKernelVec = kv;", writer);
  if (root->firstChild != nullptr) {
    WriteLineBreak(writer);
    WriteText("args = (ALGEB*) fn_args;", writer);
  }
  if (parameters > 0) {
    WriteLineBreak(writer);
    WriteLineBreak(writer);
    WriteText("if( KovraNumArgs(kovraKernelVec,(ALGEB)args) != ", writer);
    WriteNumber(parameters, writer);
    WriteText(" ) ", writer);
    WriteLineBreak(writer);
    WriteText("    KovraRaiseError(kovraKernelVec,\"", writer);
    WriteCStringText(kMsgRunArgumentCount, writer);
    WriteText("\");", writer);
  }
  WriteSlotResets(context, writer);
  WriteArgumentConversions(context, root->firstChild, kModeToC, writer);

  WriteLineBreak(writer);
  if (result != nullptr) WriteText("r = ", writer);
  WriteText("(*fn)(", writer);
  bool first = true;
  for (ExternalTypeNode *c = root->firstChild; c != nullptr; c = c->nextSibling) {
    if (IsResult(c) || c->noPass) continue;
    if (!first) WriteText(", ", writer);
    first = false;
    WriteText("a", writer);
    WriteNumber(c->index, writer);
  }
  WriteText(");", writer);
  WriteResultConversions(context, root, kModeToKernel, true, writer);
  WriteLineBreak(writer);
  WriteText(result != nullptr ? "return( mr );" : "return( ToKovraNULL(kovraKernelVec) );", writer);
  CloseBlock(writer);
  WriteLineBreak(writer);
}

void WriteCallback(TypeWalkContext *context, ExternalTypeNode *procedure, WrapperFile *writer) {
  for (ExternalTypeNode *m = procedure->firstChild; m != nullptr; m = m->nextSibling)
    Generate(context, m, kModeDefine, writer);
  WriteLineBreak(writer);
  WriteLineBreak(writer);
  WriteText("/* callback - ", writer);
  WriteCommentText(procedure->name, writer);
  WriteText(" */", writer);
  WriteLineBreak(writer);
  WriteText("static ", writer);
  WriteReturnType(context, procedure, writer);
  WriteInstanceName(context, procedure, writer);
  WriteText("( ", writer);
  WriteParameterList(context, procedure, writer);
  WriteText(" )", writer);
  WriteLineBreak(writer);
  OpenBlock(writer);

  ExternalTypeNode *result = nullptr;
  for (ExternalTypeNode *m = procedure->firstChild; m != nullptr; m = m->nextSibling) {
    WriteLineBreak(writer);
    if (IsResult(m)) {
      result = m;
      WriteDeclaredResult(context, m, writer);
      continue;
    }
    WriteText("ALGEB arg", writer);
    WriteNumber(m->index, writer);
    WriteText(";", writer);
  }
  // The answer is copied into the result's text, which must outlive the callback.
  if (result != nullptr && result->kind == kTypeString && result->size > 0) {
    WriteLineBreak(writer);
    WriteText("r = (char*)KovraAlloc(kovraKernelVec,", writer);
    WriteNumber(result->size, writer);
    WriteText(");", writer);
  }
  WriteArgumentConversions(context, procedure->firstChild, kModeToKernel, writer);
  WriteLineBreak(writer);
  if (result != nullptr) WriteText("mr = ", writer);
  WriteText("EvalKovraProc(kovraKernelVec,", writer);
  WriteGlobalRef(procedure, writer);
  WriteText(", ", writer);
  WriteNumber(ParameterCount(procedure, true), writer);
  for (ExternalTypeNode *m = procedure->firstChild; m != nullptr; m = m->nextSibling) {
    if (IsResult(m) || m->noPass) continue;
    WriteText(", arg", writer);
    WriteNumber(m->index, writer);
  }
  WriteText(");", writer);
  WriteResultConversions(context, procedure, kModeToC, false, writer);
  if (result != nullptr) {
    WriteLineBreak(writer);
    WriteText("return( r );", writer);
  }
  CloseBlock(writer);
  WriteLineBreak(writer);
}

}  // namespace

void WriteParameterList(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer) {
  bool any = false;
  for (ExternalTypeNode *c = record->firstChild; c != nullptr; c = c->nextSibling) {
    if (IsResult(c) || c->noPass) continue;
    if (any) WriteText(", ", writer);
    any = true;
    SetCText(c, "a%lld", (long long)c->index);
    c->withName = 1;
    Generate(context, c, kModeDeclare, writer);
  }
  if (!any) WriteText("void", writer);
}

void WriteArgumentConversions(TypeWalkContext *context, ExternalTypeNode *firstChild, int32_t mode,
                              WrapperFile *writer) {
  for (int pass = 0; pass < 2; pass++) {
    for (ExternalTypeNode *c = firstChild; c != nullptr; c = c->nextSibling) {
      if ((c->kind == kTypeArray) != (pass == 1) || IsResult(c)) continue;
      if (mode == kModeToKernel && c->noPass) KernelException(kMsgNoPassInProc);
      WriteOneArgument(context, c, mode, writer);
    }
  }
  WriteLineBreak(writer);
}

void WriteRefPrologue(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  if (!ByReference(record)) return;
  if (record->direction == 2) {
    WriteLineBreak(writer);
    WriteText("if( ", writer);
    WriteCText(record, writer);
    WriteText(" != NULL ) ", writer);
    return OpenBlock(writer);
  }
  if (mode == kModeToKernel) {
    WriteLineBreak(writer);
    WriteText("if( ", writer);
    WriteCText(record, writer);
    WriteText(" == NULL ) ", writer);
    WriteLineBreak(writer);
    WriteText("    ", writer);
    WriteKernelText(record, writer);
    WriteText(" = ToKovraNULLPointer(kovraKernelVec);", writer);
    WriteLineBreak(writer);
    WriteText("else ", writer);
    OpenBlock(writer);
    WriteLineBreak(writer);
    if (ProvidesOwnStorage(record)) return;
    WriteKernelText(record, writer);
    WriteText(" = ToKovraName(kovraKernelVec,\"", writer);
    WriteCStringText(KernelText(record), writer);
    WriteText("\",FALSE);", writer);
    return;
  }
  WriteLineBreak(writer);
  WriteText("if( IsKovraPointerNULL(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(") ) ", writer);
  WriteLineBreak(writer);
  WriteText("    ", writer);
  WriteCText(record, writer);
  WriteText(record->kind == kTypeString && record->size > 0 ? "[0] = '\\0';" : " = NULL;", writer);
  if (!IsResult(record)) {
    WriteLineBreak(writer);
    WriteText("else if( IsKovraUnassignedName(kovraKernelVec,", writer);
    WriteKernelText(record, writer);
    WriteText(") ) ", writer);
    WriteLineBreak(writer);
    WriteText("    ", writer);
    Generate(context, record, kModeAllocate, writer);
  }
  WriteLineBreak(writer);
  WriteText("else ", writer);
  if (NeedsNamedArgument(record)) {
    WriteText("if( IsKovraAssignedName(kovraKernelVec,", writer);
    WriteKernelText(record, writer);
    WriteText(") ) ", writer);
  }
  OpenBlock(writer);
  if (ProvidesOwnStorage(record)) return;
  WriteLineBreak(writer);
  Generate(context, record, kModeAllocate, writer);
}

void WriteRefEpilogue(ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  if (!ByReference(record)) return;
  CloseBlock(writer);
  WriteExpectedNamedError(record, mode, writer);
}

void WriteExpectedNamedError(ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  if (mode != kModeToC || !NeedsNamedArgument(record)) return;
  WriteLineBreak(writer);
  WriteText("else", writer);
  WriteLineBreak(writer);
  std::string message = kMsgRunExpectedNamed;
  message.replace(message.find("%s"), 2, TypeKindWord(record->kind));
  WriteText("    KovraRaiseError1(kovraKernelVec,\"", writer);
  WriteCStringText(message.c_str(), writer);
  WriteText("\",", writer);
  WriteKernelText(record, writer);
  WriteText(");", writer);
}

DAG GenerateProc(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  bool root = record == context->root;
  if (root) {
    if (mode != kModeDefine) KernelException(kMsgWrapperFatal);
    WriteSlotArrays(context, writer);
    for (ExternalTypeNode *c = record->firstChild; c != nullptr; c = c->nextSibling)
      Generate(context, c, kModeDefine, writer);
    WriteEntryFunction(context, record, writer);
    return nullptr;
  }
  switch (mode) {
    case kModeDeclare: {
      ExternalTypeNode *result = FindReturnChild(record);
      if (result != nullptr) {
        result->withName = 0;
        Generate(context, result, kModeDeclare, writer);
      } else {
        WriteText("void ", writer);
      }
      WriteText("(*", writer);
      WriteCText(record, writer);
      WriteText(") ( ", writer);
      // The parameter list sets the members' texts; the record's own are read before it.
      WriteParameterList(context, record, writer);
      WriteText(" )", writer);
      break;
    }
    case kModeToC:
      WriteLineBreak(writer);
      WriteCText(record, writer);
      WriteText(" = ", writer);
      WriteInstanceName(context, record, writer);
      WriteText(";", writer);
      WriteLineBreak(writer);
      WriteGlobalRef(record, writer);
      WriteText(" = ", writer);
      WriteKernelText(record, writer);
      WriteText(";", writer);
      break;
    case kModeToKernel:
      WriteText("(", writer);
      WriteGlobalRef(record, writer);
      WriteText(" ? ", writer);
      WriteGlobalRef(record, writer);
      WriteText(" : ToKovraNULLPointer(kovraKernelVec))", writer);
      break;
    case kModeDefine: WriteCallback(context, record, writer); break;
    case kModeAllocate:
      WriteText("KovraRaiseError(kovraKernelVec,\"", writer);
      WriteCStringText(kMsgRunProcAllocate, writer);
      WriteText("\");", writer);
      break;
    default: KernelException(kMsgWrapperFatal);
  }
  return nullptr;
}
