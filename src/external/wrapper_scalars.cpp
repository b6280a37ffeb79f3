// The wrapper templates of the scalar kinds (integer, boolean, char, float, complex), of strings, of
// POINTER, of the kernel object itself and of REF(ANYTHING): their C declarations, conversions in both
// directions and fresh storage for a name that will receive a value.
#include <cstring>

#include "eval/errors.h"
#include "external/external_messages.h"
#include "external/wrapper_templates.h"

namespace {

struct IntegerNames {
  const char *cType;     // INTEGER32
  const char *function;  // Integer32, as in KovraToInteger32
};

IntegerNames IntegerNamesOf(const ExternalTypeNode *record) {
  switch (record->size) {
    case 1: return {"INTEGER8", "Integer8"};
    case 2: return {"INTEGER16", "Integer16"};
    case 4: return {"INTEGER32", "Integer32"};
    case 8: return {"INTEGER64", "Integer64"};
    default: KernelException(kMsgIntegerTypeSize);
  }
}

IntegerNames FloatNamesOf(const ExternalTypeNode *record) {
  switch (record->size) {
    case 4: return {"FLOAT32", "Float32"};
    case 8: return {"FLOAT64", "Float64"};
    default: KernelException(kMsgFloatTypeSize);
  }
}

// Mode 3 of the kinds whose C variable is a plain value or, by reference, a pointer to one.
void DeclareValue(const char *cType, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteText(cType, writer);
  WriteText(" ", writer);
  WritePointerMark(record, writer);
  WriteNameIfWanted(record, writer);
}

// Mode 4: NL c[0] = KovraTo<F>(kovraKernelVec,m);
void ConvertToC(const char *function, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteValueOf(record, writer);
  WriteText(" = KovraTo", writer);
  WriteText(function, writer);
  WriteText("(kovraKernelVec,", writer);
  WriteKernelText(record, writer);
  WriteText(");", writer);
}

// Mode 5 of the kinds converted by one call over the value: head, c[0], ")".
void ConvertToKernel(const TypeWalkContext *context, const ExternalTypeNode *record, const char *head,
                     WrapperFile *writer) {
  KernelAssignWrap wrap(context, record, writer);
  WriteText(head, writer);
  WriteValueOf(record, writer);
  WriteText(")", writer);
  wrap.Close();
}

// Mode 7: c = (T*)KovraAlloc(kovraKernelVec,sizeof(T));
void AllocateTyped(const char *cType, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteCText(record, writer);
  WriteText(" = (", writer);
  WriteText(cType, writer);
  WriteText("*)KovraAlloc(kovraKernelVec,sizeof(", writer);
  WriteText(cType, writer);
  WriteText("));", writer);
}

// A boolean or char goes through the integer templates but for the way back into the kernel.
DAG IntegerBesidesToKernel(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer,
                           const char *toKernelHead) {
  if (mode != kModeToKernel) return GenerateInteger(context, record, mode, writer);
  IntegerNamesOf(record);
  ConvertToKernel(context, record, toKernelHead, writer);
  return nullptr;
}

int64_t ComplexBits(const ExternalTypeNode *record) {
  if (record->size != 4 && record->size != 8) KernelException(kMsgComplexWrapperSize);
  return 8 * record->size;
}

void WriteComplexPartFrom(const char *part, const char *function, const ExternalTypeNode *record,
                          const char *access, const char *selection, WrapperFile *writer) {
  WriteLineBreak(writer);
  WriteCText(record, writer);
  WriteText(access, writer);
  WriteText(part, writer);
  WriteText(" = KovraTo", writer);
  WriteText(function, writer);
  WriteText("(kovraKernelVec,KovraSelect", writer);
  WriteText(selection, writer);
  WriteText("Part(kovraKernelVec,(ALGEB)(", writer);
  WriteKernelText(record, writer);
  WriteText(")));", writer);
}

void WriteRaiseAnythingBack(WrapperFile *writer) {
  WriteText("KovraRaiseError(kovraKernelVec,\"", writer);
  WriteCStringText(kMsgRunAnythingBack, writer);
  WriteText("\")", writer);
}

}  // namespace

DAG GenerateInteger(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  IntegerNames names = IntegerNamesOf(record);
  switch (mode) {
    case kModeDeclare: DeclareValue(names.cType, record, writer); break;
    case kModeToC: ConvertToC(names.function, record, writer); break;
    case kModeToKernel:
      ConvertToKernel(context, record,
                      record->size == 8 ? "ToKovraInteger64(kovraKernelVec," : "ToKovraInteger(kovraKernelVec,(K_INT) ",
                      writer);
      break;
    case kModeAllocate: AllocateTyped(names.cType, record, writer); break;
    default: break;
  }
  return nullptr;
}

DAG GenerateBoolean(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  return IntegerBesidesToKernel(context, record, mode, writer, "ToKovraBoolean(kovraKernelVec,(K_INT) ");
}

DAG GenerateChar(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  return IntegerBesidesToKernel(context, record, mode, writer, "ToKovraChar(kovraKernelVec,(K_INT) ");
}

DAG GenerateFloat(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  if (mode == kModeDefine) return nullptr;
  IntegerNames names = FloatNamesOf(record);
  switch (mode) {
    case kModeDeclare: DeclareValue(names.cType, record, writer); break;
    case kModeToC: ConvertToC(names.function, record, writer); break;
    case kModeToKernel: ConvertToKernel(context, record, "ToKovraFloat(kovraKernelVec,(double) ", writer); break;
    case kModeAllocate:
      WriteCText(record, writer);
      WriteText(" = KovraAlloc(kovraKernelVec,sizeof(", writer);
      WriteText(names.cType, writer);
      WriteText("));", writer);
      break;
    default: break;
  }
  return nullptr;
}

DAG GenerateComplex(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  const char *access = record->passingMode != kPassByValue ? "->" : ".";
  switch (mode) {
    case kModeDeclare:
      WriteText("ComplexFloat", writer);
      WriteNumber(ComplexBits(record), writer);
      WriteText(" ", writer);
      WritePointerMark(record, writer);
      WriteNameIfWanted(record, writer);
      break;
    case kModeToC: {
      // The imaginary part first: the order every wrapper of this system has always had.
      const char *function = FloatNamesOf(record).function;
      WriteComplexPartFrom("im", function, record, access, "Imaginary", writer);
      WriteComplexPartFrom("re", function, record, access, "Real", writer);
      break;
    }
    case kModeToKernel: {
      ComplexBits(record);
      WriteLineBreak(writer);
      KernelAssignWrap wrap(context, record, writer);
      WriteText("ToKovraComplex(kovraKernelVec,(double)", writer);
      WriteCText(record, writer);
      WriteText(access, writer);
      WriteText("re,(double)", writer);
      WriteCText(record, writer);
      WriteText(access, writer);
      WriteText("im)", writer);
      wrap.Close();
      break;
    }
    case kModeAllocate: {
      int64_t bits = ComplexBits(record);
      WriteCText(record, writer);
      WriteText(" = (ComplexFloat", writer);
      WriteNumber(bits, writer);
      WriteText("*)KovraAlloc(kovraKernelVec,sizeof(ComplexFloat", writer);
      WriteNumber(bits, writer);
      WriteText("));", writer);
      break;
    }
    default: break;
  }
  return nullptr;
}

DAG GenerateString(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  int64_t size = record->size;
  switch (mode) {
    case kModeDeclare:
      WriteText("char ", writer);
      if (size > 0 && record->withName) {
        WriteCText(record, writer);
        WriteText("[", writer);
        WriteNumber(size, writer);
        WriteText("]", writer);
      } else {
        // Without a name (a result, a function's return type) a sized string is known by its address:
        // C has no array results.
        WriteText("*", writer);
        WriteNameIfWanted(record, writer);
      }
      break;
    case kModeToC:
      WriteLineBreak(writer);
      if (size > 0) {
        WriteText("char *tmp;", writer);
        WriteLineBreak(writer);
        WriteText("tmp", writer);
      } else {
        WriteCText(record, writer);
      }
      WriteText(" = KovraToString(kovraKernelVec,KovraEval(kovraKernelVec,", writer);
      WriteKernelText(record, writer);
      WriteText("));", writer);
      if (size > 0) {
        WriteLineBreak(writer);
        WriteText("if( strlen(tmp) > ", writer);
        WriteNumber(size - 1, writer);
        WriteText(" ) ", writer);
        OpenBlock(writer);
        WriteLineBreak(writer);
        WriteText("KovraRaiseError2(kovraKernelVec,", writer);
        WriteLineBreak(writer);
        WriteText("    \"", writer);
        WriteCStringText(kMsgRunStringTooLong, writer);
        WriteText("\",", writer);
        WriteLineBreak(writer);
        WriteText("    ", writer);
        WriteKernelText(record, writer);
        WriteText(",", writer);
        WriteLineBreak(writer);
        WriteText("    ToKovraInteger(kovraKernelVec,", writer);
        WriteNumber(size, writer);
        WriteText("));", writer);
        CloseBlock(writer);
        WriteLineBreak(writer);
        WriteText("strcpy(", writer);
        WriteCText(record, writer);
        WriteText(",tmp);", writer);
      }
      break;
    case kModeToKernel: {
      KernelAssignWrap wrap(context, record, writer);
      WriteText("ToKovraString(kovraKernelVec,", writer);
      WriteCText(record, writer);
      WriteText(")", writer);
      wrap.Close();
      break;
    }
    case kModeAllocate:
      if (size > 0) {
        WriteText(";", writer);
      } else {
        WriteCText(record, writer);
        WriteText(" = KovraAlloc(kovraKernelVec,sizeof(char*));", writer);
      }
      break;
    default: break;
  }
  return nullptr;
}

DAG GeneratePointer(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  switch (mode) {
    case kModeDeclare: DeclareValue("KovraPointer", record, writer); break;
    case kModeToC: ConvertToC("Pointer", record, writer); break;
    // A C pointer comes back as an external object handle that holds it.
    case kModeToKernel: ConvertToKernel(context, record, "ToKovraPointer(kovraKernelVec,", writer); break;
    case kModeAllocate: AllocateTyped("KovraPointer", record, writer); break;
    default: break;
  }
  return nullptr;
}

DAG GenerateKovraObject(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  switch (mode) {
    case kModeDeclare: DeclareValue("ALGEB", record, writer); break;
    case kModeToC:
      WriteLineBreak(writer);
      WriteValueOf(record, writer);
      WriteText(" = ", writer);
      WriteKernelText(record, writer);
      WriteText(";", writer);
      break;
    case kModeToKernel: {
      KernelAssignWrap wrap(context, record, writer);
      WriteValueOf(record, writer);
      wrap.Close();
      break;
    }
    case kModeAllocate:
      WriteCText(record, writer);
      WriteText(" = (ALGEB*)kovraKernelVec->alloc(sizeof(ALGEB));", writer);
      break;
    default: break;
  }
  return nullptr;
}

DAG GenerateAnything(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  switch (mode) {
    case kModeDeclare:
      WriteText("void *", writer);
      WriteNameIfWanted(record, writer);
      break;
    case kModeToC: {
      // The value's C type is chosen at run time: the record stands in turn for each candidate kind.
      static const struct {
        int32_t kind;
        int64_t size;
        const char *test;
      } kCandidates[] = {{kTypeInteger, 4, "IsKovraInteger(kovraKernelVec,"},
                         {kTypeFloat, 8, "IsKovraNumeric(kovraKernelVec,"},
                         {kTypeComplex, 8, "IsKovraComplexNumeric(kovraKernelVec,"},
                         {kTypeString, 0, "IsKovraString(kovraKernelVec,"}};
      char saved[kWrapperTextRoom];
      strcpy(saved, CText(record));
      int64_t savedWithName = record->withName;
      bool first = true;
      for (const auto &candidate : kCandidates) {
        WriteLineBreak(writer);
        if (!first) WriteText("else ", writer);
        first = false;
        WriteText("if( ", writer);
        WriteText(candidate.test, writer);
        WriteKernelText(record, writer);
        WriteText(")", writer);
        WriteText(" ) ", writer);
        OpenBlock(writer);
        WriteLineBreak(writer);
        record->kind = candidate.kind;
        record->size = candidate.size;
        SetCText(record, "v");
        record->withName = 1;
        GenerateWrapperText(context, record, kModeDeclare, writer);
        WriteText(";", writer);
        WriteLineBreak(writer);
        GenerateWrapperText(context, record, kModeAllocate, writer);
        GenerateWrapperText(context, record, kModeToC, writer);
        record->kind = kTypeAnything;
        WriteLineBreak(writer);
        WriteText(saved, writer);
        WriteText(" = (void*)(v);", writer);
        CloseBlock(writer);
      }
      record->kind = kTypeAnything;
      record->size = 0;
      SetCText(record, "%s", saved);
      record->withName = savedWithName;
      break;
    }
    case kModeToKernel:
      // Nothing says which C type the value has now. The copy-back stands inside an argument list, so
      // it is an expression that raises when the call is over.
      WriteText("(", writer);
      WriteRaiseAnythingBack(writer);
      WriteText(",ToKovraNULL(kovraKernelVec))", writer);
      break;
    case kModeAllocate:
      WriteCText(record, writer);
      WriteText(" = NULL;", writer);
      break;
    default: break;
  }
  return nullptr;
}
