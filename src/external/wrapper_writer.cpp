// The writer of a wrapper source file: layout, the generated names, texts made safe for C, and the table
// that selects a generator by a record's kind.
#include "external/wrapper_writer.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "eval/errors.h"
#include "external/external_messages.h"

namespace {

// A line break never indents past this many tabs, however deep the nesting.
constexpr int kMaxIndentTabs = 20;
constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
static_assert(sizeof kTabs == kMaxIndentTabs + 1, "one tab per level pair");

void Put(const char *text, size_t n, WrapperFile *writer) {
  if (n != 0 && fwrite(text, 1, n, writer->file) != n) KernelException(kMsgWrapperCreate, strinstall(writer->path));
}

void SetText(char *room, const char *format, va_list args) {
  int n = vsnprintf(room, kWrapperTextRoom, format, args);
  if (n < 0 || n >= kWrapperTextRoom) KernelException(kMsgWrapperFatal);
}

// The name a type or instance of the record is known by: its suffix and the serial it carries.
const char *TypeNameSuffix(int32_t kind) {
  switch (kind) {
    case kTypeStruct: return "_STRUCT_S";
    case kTypeUnion: return "_UNION_U";
    case kTypeEnum: return "_ENUM_E";
    case kTypeArray: return "_ARRAY_A";
    case kTypeProc: return "_PROC_P";
    default: KernelException(kMsgWrapperFatal);
  }
}

bool NamedByFirstOccurrence(int32_t kind) { return kind == kTypeStruct || kind == kTypeUnion || kind == kTypeEnum; }

}  // namespace

void WriteText(const char *text, WrapperFile *writer) { Put(text, strlen(text), writer); }

void WriteNumber(int64_t n, WrapperFile *writer) {
  char digits[24];
  int length = snprintf(digits, sizeof digits, "%lld", (long long)n);
  Put(digits, (size_t)length, writer);
}

// Answers false when the stream refused the text.
static bool PutLineBreak(WrapperFile *writer) {
  int32_t level = writer->level < 0 ? 0 : writer->level;
  int tabs = level / 2 > kMaxIndentTabs ? kMaxIndentTabs : level / 2;
  return fprintf(writer->file, "\n%.*s%*s", tabs, kTabs, level % 2 == 1 ? 4 : 0, "") >= 0;
}

void WriteLineBreak(WrapperFile *writer) {
  if (!PutLineBreak(writer)) KernelException(kMsgWrapperCreate, strinstall(writer->path));
}

void OpenBlock(WrapperFile *writer) {
  WriteText("{", writer);
  writer->level++;
}

void CloseBlock(WrapperFile *writer) {
  writer->level--;
  WriteLineBreak(writer);
  WriteText("}", writer);
}

void WriteEntryHead(const char *name, WrapperFile *writer) {
  CheckCIdentifier(name);
  WriteText("\nALGEB K_DECL ", writer);
  WriteText(name, writer);
  WriteText("( KKernelVector kv,\n\t", writer);
  writer->level = 0;
}

void CloseWrapperFile(WrapperFile *writer) {
  // The writer is freed whatever happens; a file that could not be written whole is removed.
  bool written = PutLineBreak(writer);
  written = fclose(writer->file) == 0 && written;
  if (!written) unlink(writer->path);
  DAG path = written ? nullptr : strinstall(writer->path);
  free(writer);
  if (!written) KernelException(kMsgWrapperCreate, path);
}

void DiscardWrapperFile(WrapperFile *writer) {
  fclose(writer->file);
  unlink(writer->path);
  free(writer);
}

// ---------------------------------------------------------------------------
// Texts that reach C source
// ---------------------------------------------------------------------------

bool IsCIdentifier(const char *name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (!(isalpha((unsigned char)name[0]) || name[0] == '_')) return false;
  for (const char *p = name; *p != '\0'; p++)
    if (!(isalnum((unsigned char)*p) || *p == '_') || (unsigned char)*p > 127) return false;
  return true;
}

void CheckCIdentifier(const char *name) {
  if (!IsCIdentifier(name)) KernelException(kMsgWrapperName, strinstall(name == nullptr ? "" : name));
}

void WriteCIdentifier(const char *name, WrapperFile *writer) {
  CheckCIdentifier(name);
  WriteText(name, writer);
}

void WriteCStringText(const char *text, WrapperFile *writer) {
  for (const char *p = text; *p != '\0'; p++) {
    switch (*p) {
      case '\\': WriteText("\\\\", writer); break;
      case '"': WriteText("\\\"", writer); break;
      case '\n': WriteText("\\n", writer); break;
      case '\r': WriteText("\\r", writer); break;
      default: Put(p, 1, writer);
    }
  }
}

void WriteCommentText(const char *text, WrapperFile *writer) {
  for (const char *p = text; *p != '\0'; p++) {
    if (p[0] == '*' && p[1] == '/') {
      p++;
      continue;
    }
    // A line end would leave the comment's text without its frame in the layout; a blank keeps it one line.
    if (*p == '\n' || *p == '\r') WriteText(" ", writer);
    else Put(p, 1, writer);
  }
}

// ---------------------------------------------------------------------------
// Generated names
// ---------------------------------------------------------------------------

void WriteTypeName(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer) {
  const char *suffix = TypeNameSuffix(record->kind);
  WriteCIdentifier(context->functionName, writer);
  WriteText(suffix, writer);
  if (NamedByFirstOccurrence(record->kind)) {
    const ExternalTypeNode *first = FindTypeTableEntry(context, record->typeExpression);
    WriteNumber(first != nullptr ? first->serial : record->serial, writer);
  } else {
    WriteNumber(record->serial, writer);
  }
}

void WriteInstanceName(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer) {
  WriteTypeName(context, record, writer);
  if (NamedByFirstOccurrence(record->kind)) {
    WriteText("_", writer);
    WriteNumber(record->serial, writer);
  }
}

void WriteGlobalRef(const ExternalTypeNode *record, WrapperFile *writer) {
  switch (record->kind) {
    case kTypeProc: WriteText("Proc[", writer); break;
    case kTypeArray: WriteText("Array[", writer); break;
    case kTypeStruct: WriteText("Struct[", writer); break;
    case kTypeUnion: WriteText("Union[", writer); break;
    default: KernelException(kMsgWrapperFatal);
  }
  WriteNumber(record->serial, writer);
  WriteText("]", writer);
}

// ---------------------------------------------------------------------------
// Scratch texts, the parent, kind words
// ---------------------------------------------------------------------------

void SetCText(ExternalTypeNode *record, const char *format, ...) {
  va_list args;
  va_start(args, format);
  SetText(record->cCode, format, args);
  va_end(args);
}

void SetKernelText(ExternalTypeNode *record, const char *format, ...) {
  va_list args;
  va_start(args, format);
  SetText(record->kernelCode, format, args);
  va_end(args);
}

ExternalTypeNode *ParentTypeNode(const TypeWalkContext *context) {
  return context->depth >= 2 ? context->stack[context->depth - 2] : nullptr;
}

const char *TypeKindWord(int32_t kind) {
  static constexpr const char *kWords[] = {"structure", "integer", "float", "complex", "string", "array", "enum",
                                           "char", "boolean", "union", "procedure", "pointer", "", "kovra"};
  if (kind < 0 || kind >= (int32_t)(sizeof kWords / sizeof kWords[0])) return "";
  return kWords[kind];
}

// ---------------------------------------------------------------------------
// The generator table
// ---------------------------------------------------------------------------

DAG GenerateWrapperText(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer) {
  switch (record->kind) {
    case kTypeStruct:
    case kTypeUnion: return GenerateStruct(context, record, mode, writer);
    case kTypeInteger: return GenerateInteger(context, record, mode, writer);
    case kTypeFloat: return GenerateFloat(context, record, mode, writer);
    case kTypeComplex: return GenerateComplex(context, record, mode, writer);
    case kTypeString: return GenerateString(context, record, mode, writer);
    case kTypeArray: return GenerateArray(context, record, mode, writer);
    case kTypeEnum: return GenerateEnum(context, record, mode, writer);
    case kTypeChar: return GenerateChar(context, record, mode, writer);
    case kTypeBoolean: return GenerateBoolean(context, record, mode, writer);
    case kTypeProc: return GenerateProc(context, record, mode, writer);
    case kTypePointer: return GeneratePointer(context, record, mode, writer);
    case kTypeAnything: return GenerateAnything(context, record, mode, writer);
    case kTypeKovra: return GenerateKovraObject(context, record, mode, writer);
    default: KernelException(kMsgWrapperFatal);
  }
}
