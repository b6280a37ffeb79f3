// Line buffers of source files: one line held in inline storage or, once it
// outgrows it, in a heap block that grows as needed; reading lines from an
// input stream, joining backslash-continued lines, and "!" shell escapes.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "io/io.h"
#include "parse/parse.h"

// Doubling keeps appends linear; past this size a fifth more is enough and
// spares memory on huge lines.
constexpr int64_t kDoublingLimit = 268435455;
// No line may need more (the capacity arithmetic stays far from overflow).
constexpr int64_t kMaxLineBufferCapacity = INT64_MAX / 4;

static int64_t GrownCapacity(int64_t capacity) {
  int64_t grown = capacity <= kDoublingLimit ? capacity * 2 : capacity + capacity / 5;
  if (grown <= capacity || grown > kMaxLineBufferCapacity) KernelException(kMsgLineBufferMemory);
  return grown;
}

// Makes room for `count` characters and the NUL after them. The held text is
// kept; on failure the buffer is left as it was.
static void ReserveLineBuffer(LineBuffer *buffer, int64_t count) {
  if (count < 0 || count > kMaxLineBufferCapacity) KernelException(kMsgLineBufferMemory);
  if (count < buffer->capacity) return;
  int64_t capacity = buffer->capacity;
  while (count >= capacity) capacity = GrownCapacity(capacity);
  char *area = static_cast<char *>(malloc((size_t)capacity));
  if (area == nullptr) KernelException(kMsgLineBufferMemory);
  memcpy(area, buffer->area, (size_t)buffer->length + 1);
  if (buffer->area != buffer->inlineArea) free(buffer->area);
  buffer->area = area;
  buffer->capacity = capacity;
}

void InitLineBuffer(LineBuffer *buffer) {
  buffer->area = buffer->inlineArea;
  buffer->area[0] = '\0';
  buffer->capacity = kLineBufferInitialCapacity;
  buffer->length = 0;
  buffer->position = 0;
  buffer->lineNumber = 0;
}

void PushLineBufferChar(LineBuffer *buffer, int32_t c) {
  if (buffer->length + 1 >= buffer->capacity) ReserveLineBuffer(buffer, buffer->length + 1);
  buffer->area[buffer->length++] = (char)c;
  buffer->area[buffer->length] = '\0';
}

void SetLineBufferBytes(LineBuffer *buffer, const char *bytes, int64_t count) {
  buffer->length = 0;
  buffer->area[0] = '\0';
  ReserveLineBuffer(buffer, count);
  memcpy(buffer->area, bytes, (size_t)count);
  buffer->area[count] = '\0';
  buffer->length = count;
  buffer->position = 0;
}

void AppendToLineBuffer(LineBuffer *buffer, const char *text) {
  SetLineBufferBytes(buffer, text, (int64_t)strlen(text));
}

// Appends the characters of the source up to and including the next newline;
// at the end of the input a line with text gets a newline of its own. Answers
// 1 when a line ended, 0 at the end of the input, or the read error.
static int AppendSourceLine(LineBuffer *buffer, InputSource *source) {
  int32_t c;
  while (true) {
    int status = ReadInputChar(source, &c);
    if (status == kInputOk) {
      PushLineBufferChar(buffer, c);
      if (c == '\n') return kInputOk;
      continue;
    }
    if (status == kInputEnd && buffer->length > 0) {
      PushLineBufferChar(buffer, '\n');
      return kInputOk;
    }
    return status;
  }
}

int ReadLineIntoBuffer(LineBuffer *buffer, InputSource *source) {
  buffer->length = 0;
  buffer->area[0] = '\0';
  buffer->position = 0;
  buffer->lineNumber = source->lineCount + 1;
  int status = AppendSourceLine(buffer, source);
  buffer->position = 0;
  return status;
}

static bool EndsWithContinuation(const LineBuffer *buffer) {
  return buffer->length >= 2 && buffer->area[buffer->length - 2] == '\\' &&
         buffer->area[buffer->length - 1] == '\n';
}

int JoinContinuationLines(LineBuffer *buffer, InputSource *source) {
  while (EndsWithContinuation(buffer)) {
    buffer->length -= 2;
    buffer->area[buffer->length] = '\0';
    if (AppendSourceLine(buffer, source) != kInputOk) break;
  }
  buffer->position = 0;
  return 1;
}

static bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int RunShellEscape(LineBuffer *buffer) {
  int64_t i = 0;
  while (i < buffer->length && IsWhiteSpace(buffer->area[i])) i++;
  if (i >= buffer->length || buffer->area[i] != '!') return 0;
  std::string command(buffer->area + i + 1, (size_t)(buffer->length - i - 1));
  if (!command.empty() && command.back() == '\n') command.pop_back();
  callsys(command.c_str());
  return 1;
}
