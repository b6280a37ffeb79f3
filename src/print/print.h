// Printer and serialisation services used by the rest of the kernel.
#pragma once

#include "store/dag.h"

typedef int (*DotKReadChar)(void *data);
typedef void (*DotKRecordError)(void *data, const char *message);
// Reads one expression from .k text; null when the text is not valid, after
// giving the error function the reader's message.
DAG ParseDotK(DotKReadChar readChar, void *readData, DotKRecordError recordError, void *errorData);

// ---------------------------------------------------------------------------
// The output writer: the line-breaking character sink of every text producer
// ---------------------------------------------------------------------------

typedef void (*WriterPutCharFunction)(void *data, int ch);
typedef void (*WriterErrorFunction)(void *data, const char *message);
typedef void (*WriterContinuationFunction)(void *data);

struct OutputWriter {
  int32_t column;       // characters counted on this line; -1 while a newline is put
  int32_t width;        // 0 or less: never broken
  int32_t lastChar;     // 0 right after the backslash that closed a pair
  WriterPutCharFunction putChar;
  WriterErrorFunction error;
  WriterContinuationFunction continuation;
  void *userData;
  int32_t columnLimit;  // past it every write is dropped
};

void WriterDefaultPutChar(void *data, int ch);
void WriterDefaultError(void *data, const char *message);
void WriterDefaultContinuation(void *data);
// Null functions get the defaults; null (after "out of memory" through the
// error function) when the record cannot be had.
OutputWriter *NewOutputWriter(WriterPutCharFunction putChar, WriterErrorFunction error,
                              WriterContinuationFunction continuation, int32_t width,
                              int32_t initialColumn, int32_t columnLimit, void *userData);
void DisposeOutputWriter(OutputWriter *writer);
void WriterBreakFullLine(OutputWriter *w);

// The character rule, inline on the printer's hot path; only the sink is indirect.
inline void WriterPutChar(OutputWriter *w, int ch) {
  if (w->column > w->columnLimit) return;
  if (ch == '\n') {
    w->column = -1;
  } else if (ch < 0) {
    w->putChar(w->userData, ch);
    return;
  } else if (w->width > 0 && w->column >= w->width - 1) {
    if (w->column >= w->width || (ch == '\\' && w->lastChar != '\\')) WriterBreakFullLine(w);
  }
  w->putChar(w->userData, ch);
  w->column++;
  w->lastChar = (w->lastChar == '\\' && ch == '\\') ? 0 : ch;
}
void WriterPutString(OutputWriter *w, const char *text);
void WriterPutEscapedString(OutputWriter *w, const char *text);
void WriterPutInteger(OutputWriter *w, int64_t value);
void WriterPutRawString(OutputWriter *w, const char *text);
void WriterBreakLine(OutputWriter *w);
void WriterPutOptionalSpace(OutputWriter *w);
void WriterPutBackslash(OutputWriter *w);
void WriterReportError(OutputWriter *w, const char *message);

// ---------------------------------------------------------------------------
// The 1-D printer
// ---------------------------------------------------------------------------

// PrintFlags bits.
constexpr uint32_t kPrintPlain = 0x1;
constexpr uint32_t kPrintTypedForms = 0x2;
constexpr uint32_t kPrintQuoteLevelOne = 0x4;
constexpr uint32_t kPrintTildes = 0x8;
constexpr uint32_t kPrintAddresses = 0x10;
constexpr uint32_t kPrintTypedRtableCalls = 0x20;
constexpr uint32_t kPrintNoEscapes = 0x40;
constexpr uint32_t kPrintFinalSeparator = 0x80;
constexpr uint32_t kPrintTypesettingTest = 0x100;
constexpr uint32_t kPrintProtectAssignments = 0x200;
constexpr uint32_t kPrintRecordDepth = 0x400;
constexpr uint32_t kPrintTruncate = 0x800;
constexpr uint32_t kPrintNoModulePrefix = 0x1000;
constexpr uint32_t kPrintAnsiColours = 0x2000;
constexpr uint32_t kPrintLongDelimiters = 0x4000;
constexpr uint32_t kPrintMarkCurrentStatement = 0x8000;
constexpr uint32_t kPrintIndentShift = 16;  // bits 16-23: indentation mode, base column + 1
constexpr uint32_t kPrintIndentMask = 0xff0000;
constexpr uint32_t kPrintElideBodies = 0x10000000;

typedef void (*PrintPutCharFunction)(void *data, int ch);
typedef void (*PrintErrorFunction)(void *data, const char *message);

// Prints dag as 1-D text; an error while printing goes to errorFn and the call
// returns normally. width 0 or less: no line breaking.
KOVRA_API void PrintKovra(DAG dag, PrintPutCharFunction putChar, PrintErrorFunction errorFn, int width,
                          uint32_t flags, DAG enclosingProc, void *userData);
// Prints operands startIndex .. last of dag separated by separator.
KOVRA_API void PrintKovraList(DAG dag, int64_t startIndex, const char *separator,
                              PrintPutCharFunction putChar, PrintErrorFunction errorFn, int width,
                              uint32_t flags, DAG enclosingProc, void *userData);
// The name-quoting tests shared with the typesetter.
int NameNeedsQuotes(const char *text);
int IsNeutralOperatorName(const char *text);
bool IsCompoundAssignmentCall(DAG node);
