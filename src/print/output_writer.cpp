// The output writer: counts the column, breaks full lines through the
// creator's continuation, keeps a backslash pair on one line and drops all
// output once the column passes the limit.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "print/print.h"

static const char kMsgOutputError[] = "Output Error: %s\n";
static const char kMsgWriterOutOfMemory[] = "out of memory";

void WriterDefaultPutChar(void *data, int ch) { putchar(ch); }

void WriterDefaultError(void *data, const char *message) { fprintf(stderr, kMsgOutputError, message); }

// Goes to the standard output whatever the sink is: creators with a sink of
// their own give their own continuation.
void WriterDefaultContinuation(void *data) { putchar('\\'); }

OutputWriter *NewOutputWriter(WriterPutCharFunction putChar, WriterErrorFunction error,
                              WriterContinuationFunction continuation, int32_t width,
                              int32_t initialColumn, int32_t columnLimit, void *userData) {
  if (putChar == nullptr) putChar = WriterDefaultPutChar;
  if (error == nullptr) error = WriterDefaultError;
  if (continuation == nullptr) continuation = WriterDefaultContinuation;
  OutputWriter *w = static_cast<OutputWriter *>(malloc(sizeof(OutputWriter)));
  if (w == nullptr) {
    error(userData, kMsgWriterOutOfMemory);
    return nullptr;
  }
  w->column = initialColumn;
  w->width = width;
  w->lastChar = 0;
  w->putChar = putChar;
  w->error = error;
  w->continuation = continuation;
  w->userData = userData;
  w->columnLimit = columnLimit > 0 ? columnLimit : INT_MAX;
  return w;
}

void DisposeOutputWriter(OutputWriter *writer) { free(writer); }

// The column is 0 before the newline reaches the sink, so indentation the sink
// writes back through the writer counts on the new line.
void WriterBreakFullLine(OutputWriter *w) {
  w->continuation(w->userData);
  w->column = 0;
  w->putChar(w->userData, '\n');
}

void WriterPutString(OutputWriter *w, const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) WriterPutChar(w, *p);
}

void WriterPutEscapedString(OutputWriter *w, const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
    if (*p == '\\') WriterPutChar(w, '\\');
    WriterPutChar(w, *p);
  }
}

void WriterPutInteger(OutputWriter *w, int64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%lld", (long long)value);
  WriterPutString(w, text);
}

void WriterPutRawString(OutputWriter *w, const char *text) {
  if (w->column > w->columnLimit) return;
  for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
    w->putChar(w->userData, *p);
    w->lastChar = *p;
  }
}

void WriterBreakLine(OutputWriter *w) {
  if (w->column > w->columnLimit) return;
  if (w->width > 0 && w->column >= w->width - 1) {
    w->column = 0;
    w->putChar(w->userData, '\n');
    return;
  }
  w->putChar(w->userData, ' ');
  w->column++;
  w->lastChar = ' ';
}

static bool IsWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void WriterPutOptionalSpace(OutputWriter *w) {
  if (w->column > 0 && !IsWhiteSpace(w->lastChar)) WriterBreakLine(w);
}

void WriterPutBackslash(OutputWriter *w) {
  w->putChar(w->userData, '\\');
  w->column++;
}

void WriterReportError(OutputWriter *w, const char *message) { w->error(w->userData, message); }
