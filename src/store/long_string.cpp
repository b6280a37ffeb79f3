// Growing NUL-terminated texts in process memory: the handle is the address of
// the characters, the bookkeeping sits in a control record reached through the
// word just before them. Also the release of the preprocessor's line buffer.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "store/dag.h"

// Big enough for most printed lines, so that short texts never reallocate.
constexpr int64_t kInitialCapacity = 256;
constexpr int64_t kLineBufferInline = 128;

constexpr char kOutOfMemory[] = "out of memory";

struct LongStringRecord {
  int64_t capacity;  // characters including the NUL
  int64_t length;    // characters before the NUL
  Word *data;        // back pointer word, then the characters
};

static LongStringRecord *RecordOf(char *s) { return *reinterpret_cast<LongStringRecord **>(s - sizeof(Word)); }
static char *HandleOf(LongStringRecord *r) { return reinterpret_cast<char *>(r->data + 1); }

// Moves the characters to a block of the new capacity. On failure the string
// is left as it was, still usable after the error is caught.
static char *ResizeData(LongStringRecord *r, int64_t capacity) {
  Word *data = static_cast<Word *>(realloc(r->data, (size_t)capacity + sizeof(Word)));
  if (data == nullptr) notimpl(kOutOfMemory);
  data[0] = (Word)r;
  r->data = data;
  r->capacity = capacity;
  return HandleOf(r);
}

char *NewLongString(void) {
  auto *r = static_cast<LongStringRecord *>(malloc(sizeof(LongStringRecord)));
  if (r == nullptr) notimpl(kOutOfMemory);
  r->capacity = kInitialCapacity;
  r->length = 0;
  r->data = nullptr;
  Word *data = static_cast<Word *>(malloc((size_t)r->capacity + sizeof(Word)));
  if (data == nullptr) {
    free(r);
    notimpl(kOutOfMemory);
  }
  data[0] = (Word)r;
  r->data = data;
  char *s = HandleOf(r);
  s[0] = '\0';
  return s;
}

void ClearLongString(char *s) {
  RecordOf(s)->length = 0;
  s[0] = '\0';
}

char *AppendToString(char *s, int c) {
  LongStringRecord *r = RecordOf(s);
  if (r->length + 1 >= r->capacity) s = ResizeData(r, r->capacity * 3 / 2);
  s[r->length++] = (char)c;
  s[r->length] = '\0';
  return s;
}

char *AppendStringToString(char *s, const char *t) {
  LongStringRecord *r = RecordOf(s);
  int64_t n = (int64_t)strlen(t);
  int64_t capacity = r->capacity;
  while (r->length + n >= capacity) capacity = capacity * 3 / 2;
  if (capacity != r->capacity) s = ResizeData(r, capacity);
  memcpy(s + r->length, t, (size_t)n + 1);
  r->length += n;
  return s;
}

void SetCharInString(char *s, int64_t i, int c) {
  s[i] = (char)c;
  LongStringRecord *r = RecordOf(s);
  if (c == '\0' && i < r->length) r->length = i;
}

int64_t LongStringLength(char *s) { return RecordOf(s)->length; }
int64_t LongStringCapacity(char *s) { return RecordOf(s)->capacity; }

void DisposeString(char *s) {
  LongStringRecord *r = RecordOf(s);
  free(r->data);
  free(r);
}

DAG StringToName(char *s) {
  DAG name = naminstall(s);
  DisposeString(s);
  return name;
}

DAG StringToKString(char *s) {
  DAG string = strinstall(s);
  DisposeString(s);
  return string;
}

void FreeLineBuffer(LineBuffer *buffer) {
  if (buffer->capacity > kLineBufferInline) free(buffer->area);
  buffer->area = nullptr;
}
