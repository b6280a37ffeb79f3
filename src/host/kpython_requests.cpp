// kpython's request reader (see kpython_requests.h).
#include "host/kpython_requests.h"

#include <cstring>

#include "link/python_wire.h"

namespace kpython {

using namespace python_wire;

// A counted text's body is taken in pieces: a length alone never makes the
// reader hold memory that the bytes behind it do not fill.
constexpr size_t kTextPiece = size_t(1) << 16;

bool BufferSource::Read(void *buffer, size_t n) {
  if (n > left_) return false;
  memcpy(buffer, bytes_, n);
  bytes_ += n;
  left_ -= n;
  return true;
}

bool ReadInt32(ByteSource &in, int32_t *value) {
  unsigned char b[4];
  if (!in.Read(b, sizeof b)) return false;
  *value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
  return true;
}

bool ReadInt64(ByteSource &in, int64_t *value) {
  unsigned char b[8];
  if (!in.Read(b, sizeof b)) return false;
  uint64_t u = 0;
  for (int i = 7; i >= 0; i--) u = u << 8 | b[i];
  *value = int64_t(u);
  return true;
}

bool ReadCountedText(ByteSource &in, std::string *text) {
  int32_t n;
  if (!ReadInt32(in, &n) || n < 1 || n > kLongestCountedText) return false;
  text->clear();
  size_t want = size_t(n);
  while (text->size() < want) {
    size_t had = text->size();
    size_t piece = want - had < kTextPiece ? want - had : kTextPiece;
    text->resize(had + piece);
    if (!in.Read(&(*text)[had], piece)) return false;
  }
  if (text->back() != '\0') return false;
  text->pop_back();
  return true;
}

static ReadOutcome ReadItem(ByteSource &in, DataItem *item, int depth) {
  if (depth > kDeepestItem || !ReadInt32(in, &item->tag)) return ReadOutcome::kBroken;
  switch (item->tag) {
    case CONVERSION_FAILED:
      return ReadOutcome::kAbandoned;
    case PARSEABLE_STRING:
    case STRING_ITEM:
      return ReadCountedText(in, &item->text) ? ReadOutcome::kRequest : ReadOutcome::kBroken;
    case OBJECT_ITEM:
      return ReadInt64(in, &item->id) ? ReadOutcome::kRequest : ReadOutcome::kBroken;
    case LIST_ITEM: {
      int32_t count;
      if (!ReadInt32(in, &count) || count < 0) return ReadOutcome::kBroken;
      // Grown as elements arrive: the count alone reserves nothing.
      for (int32_t i = 0; i < count; i++) {
        item->elements.emplace_back();
        ReadOutcome r = ReadItem(in, &item->elements.back(), depth + 1);
        if (r != ReadOutcome::kRequest) return r;
      }
      return ReadOutcome::kRequest;
    }
    case KEYWORD: {
      if (!ReadCountedText(in, &item->text)) return ReadOutcome::kBroken;
      item->elements.emplace_back();
      return ReadItem(in, &item->elements.back(), depth + 1);
    }
    case BOOLFALSE:
    case BOOLTRUE:
    case PYTHON_NONE_ITEM:
      return ReadOutcome::kRequest;
    default:
      // An unknown tag has a payload of unknown length: nothing after it can be read.
      return ReadOutcome::kBroken;
  }
}

static ReadOutcome ReadItems(ByteSource &in, Request *request, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    request->items.emplace_back();
    ReadOutcome r = ReadItem(in, &request->items.back(), 0);
    if (r != ReadOutcome::kRequest) return r;
  }
  return ReadOutcome::kRequest;
}

static ReadOutcome Text(bool read) { return read ? ReadOutcome::kRequest : ReadOutcome::kBroken; }

ReadOutcome ReadRequest(ByteSource &in, Request *request) {
  *request = Request();
  if (!ReadInt32(in, &request->code)) return ReadOutcome::kBroken;
  switch (request->code) {
    case PYTHON_QUIT:
    case BARE_COMMAND:
      return ReadOutcome::kRequest;
    case EVAL_STRING_KOVRA:
    case EVAL_STRING_NONE:
    case EVAL_STRING_PYTHON:
    case GET_VARIABLE:
    case COMMAND_TEXT:
      return Text(ReadCountedText(in, &request->text));
    case EVAL_FUNCTION_KOVRA:
    case EVAL_FUNCTION_NONE:
    case EVAL_FUNCTION_PYTHON: {
      int32_t n;
      // The callable comes first: a call of nothing is no request of the kernel's.
      if (!ReadInt32(in, &n) || n < 1) return ReadOutcome::kBroken;
      return ReadItems(in, request, n);
    }
    case SET_VARIABLE:
      if (!ReadCountedText(in, &request->text)) return ReadOutcome::kBroken;
      return ReadItems(in, request, 1);
    case OBJECT_TO_STRING:
      return Text(ReadInt64(in, &request->id));
    case RELEASE_OBJECTS: {
      int64_t count;
      if (!ReadInt64(in, &count) || count < 0) return ReadOutcome::kBroken;
      for (int64_t i = 0; i < count; i++) {
        int64_t id;
        if (!ReadInt64(in, &id)) return ReadOutcome::kBroken;
        request->ids.push_back(id);
      }
      return ReadOutcome::kRequest;
    }
    case QUERY_REF_COUNT:
      return ReadItems(in, request, 1);
    case EVAL_MEMBER: {
      ReadOutcome r = ReadItems(in, request, 1);
      if (r != ReadOutcome::kRequest) return r;
      return Text(ReadCountedText(in, &request->text));
    }
    case EVAL_INDEXED:
      return ReadItems(in, request, 2);
    default:
      return ReadOutcome::kBroken;
  }
}

bool RequestHasResult(int32_t code) {
  switch (code) {
    case EVAL_STRING_KOVRA:
    case EVAL_STRING_NONE:
    case EVAL_STRING_PYTHON:
    case EVAL_FUNCTION_KOVRA:
    case EVAL_FUNCTION_NONE:
    case EVAL_FUNCTION_PYTHON:
    case GET_VARIABLE:
    case OBJECT_TO_STRING:
    case EVAL_MEMBER:
    case EVAL_INDEXED:
      return true;
    default:
      return false;
  }
}

}  // namespace kpython
