// The writer of a generated C wrapper and the operations every template of the generator shares: layout
// (line breaks, blocks), the generated names, safe C texts, the records' scratch texts, and the table of
// generators by kind.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>

#include "external/external_types.h"
#include "store/dag.h"

// The system's version text in the header of every wrapper.
inline constexpr char kWrapperVersionText[] = "Kovra 2022.0";

// One wrapper source file being written. Allocated from the C heap by OpenWrapperFile and freed by
// CloseWrapperFile or DiscardWrapperFile.
struct WrapperFile {
  char path[PATH_MAX];
  FILE *file;
  int32_t level;
};

// Chooses the path (FILE and its extension when given, else a fresh name in the kernel's private
// directory), creates the file and writes the header. The answer is at level 0.
WrapperFile *OpenWrapperFile(const char *functionName, const char *file, const char *extension);
// The same, passing over a name whose library (the name followed by libraryExtension) is loaded in this
// process: the loader would answer the old library for the rebuilt one. A FILE so named is refused.
WrapperFile *OpenWrapperFileBeside(const char *functionName, const char *file, const char *extension,
                                   const char *libraryExtension);
void WriteText(const char *text, WrapperFile *writer);
void WriteNumber(int64_t n, WrapperFile *writer);
// NL: a line end, then two levels to a tab (at most 20 tabs) and four blanks for an odd level.
void WriteLineBreak(WrapperFile *writer);
void OpenBlock(WrapperFile *writer);   // OPEN: "{" and one level in
void CloseBlock(WrapperFile *writer);  // CLOSE: one level out, NL, "}"
void WriteEntryHead(const char *name, WrapperFile *writer);
// Ends the text with a line break, closes the stream and frees the writer; a failed write raises.
void CloseWrapperFile(WrapperFile *writer);
// Closes the stream, removes the partial file and frees the writer (the body failed).
void DiscardWrapperFile(WrapperFile *writer);

// Discards the file on every way out unless Close is called first.
class WrapperFileGuard {
 public:
  explicit WrapperFileGuard(WrapperFile *writer) : writer_(writer) {}
  ~WrapperFileGuard() {
    if (writer_ != nullptr) DiscardWrapperFile(writer_);
  }
  // The writer stays open and is the caller's again.
  void Release() { writer_ = nullptr; }
  void Close() {
    WrapperFile *w = writer_;
    writer_ = nullptr;
    CloseWrapperFile(w);
  }
  WrapperFileGuard(const WrapperFileGuard &) = delete;
  WrapperFileGuard &operator=(const WrapperFileGuard &) = delete;

 private:
  WrapperFile *writer_;
};

// ---- Texts that reach C source ----
bool IsCIdentifier(const char *name);
// Raises "invalid name for a C wrapper, %1" unless the name is a C identifier.
void CheckCIdentifier(const char *name);
// Writes a checked identifier.
void WriteCIdentifier(const char *name, WrapperFile *writer);
// Writes the text for the inside of a C string literal: backslash, double quote and line ends escaped.
void WriteCStringText(const char *text, WrapperFile *writer);
// Writes the text for the inside of a C comment: every "*/" dropped, line ends as blanks.
void WriteCommentText(const char *text, WrapperFile *writer);

// ---- Names in the generated text (the function name of the walk is their prefix) ----
void WriteTypeName(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer);
void WriteInstanceName(const TypeWalkContext *context, const ExternalTypeNode *record, WrapperFile *writer);
void WriteGlobalRef(const ExternalTypeNode *record, WrapperFile *writer);

// ---- A record's scratch texts (printf formats; "fatal error generating wrapper code" when too long) ----
void SetCText(ExternalTypeNode *record, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SetKernelText(ExternalTypeNode *record, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline const char *CText(const ExternalTypeNode *record) { return record->cCode; }
inline const char *KernelText(const ExternalTypeNode *record) { return record->kernelCode; }
inline void WriteCText(const ExternalTypeNode *record, WrapperFile *writer) { WriteText(record->cCode, writer); }
inline void WriteKernelText(const ExternalTypeNode *record, WrapperFile *writer) {
  WriteText(record->kernelCode, writer);
}

// The record one position below the one being generated on the walk stack (its parent), or null.
ExternalTypeNode *ParentTypeNode(const TypeWalkContext *context);
// The kind word of the "expected named" line ("" for REF(ANYTHING)).
const char *TypeKindWord(int32_t kind);

// ---- Shared by the entry function, the callbacks and the structure converters ----
void WriteParameterList(TypeWalkContext *context, ExternalTypeNode *record, WrapperFile *writer);
void WriteArgumentConversions(TypeWalkContext *context, ExternalTypeNode *firstChild, int32_t mode,
                              WrapperFile *writer);
void WriteRefPrologue(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
void WriteRefEpilogue(ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
// The "else" line raising "expected named <kind>, ..." after a reference test, when the record needs it.
void WriteExpectedNamedError(ExternalTypeNode *record, int32_t mode, WrapperFile *writer);

// ---- The generators: text modes 3 to 7 (modes 1 and 2 are answered by GenerateForTypeNode itself) ----
// A generator that works on a child calls GenerateForTypeNode on it, which pushes and pops the child.
DAG GenerateStruct(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateInteger(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateFloat(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateComplex(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateString(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateArray(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateEnum(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateChar(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateBoolean(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateProc(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GeneratePointer(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateAnything(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
DAG GenerateKovraObject(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
// Selects the generator by the record's kind (the record is already on the walk stack).
DAG GenerateWrapperText(TypeWalkContext *context, ExternalTypeNode *record, int32_t mode, WrapperFile *writer);
