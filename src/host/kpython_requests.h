// kpython's request reader: the bytes of one request, read from any source
// (the kernel's socket, or a buffer), decoded into a Request before anything
// of it runs. It knows no Python, so it can be driven without an interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kpython {

// Where a request's bytes come from. Read answers false when the n bytes
// cannot all be had: the stream is broken from there on.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Read(void *buffer, size_t n) = 0;
};

class BufferSource : public ByteSource {
 public:
  BufferSource(const void *bytes, size_t size) : bytes_(static_cast<const unsigned char *>(bytes)), left_(size) {}
  bool Read(void *buffer, size_t n) override;
  size_t Left() const { return left_; }

 private:
  const unsigned char *bytes_;
  size_t left_;
};

// One data item. text: the expression, the string or the keyword's name;
// id: an object's; elements: a list's items, or a keyword's one value.
struct DataItem {
  int32_t tag = 0;
  std::string text;
  int64_t id = 0;
  std::vector<DataItem> elements;
};

// One request. text: the source, variable, member or command text; id: the
// object of OBJECT_TO_STRING; items: the callable and arguments, the value,
// the object (and index); ids: the objects RELEASE_OBJECTS lets go of.
struct Request {
  int32_t code = 0;
  std::string text;
  int64_t id = 0;
  std::vector<DataItem> items;
  std::vector<int64_t> ids;
};

enum class ReadOutcome {
  kRequest,    // complete: run it
  kAbandoned,  // the kernel gave up on it (CONVERSION_FAILED): nothing runs, nothing answers
  kBroken,     // short, malformed or unknown: the connection cannot go on
};

// A list nested deeper than this cannot come from the kernel's values; the
// reader would otherwise recurse as deep as the peer likes.
constexpr int kDeepestItem = 1000;

bool ReadInt32(ByteSource &in, int32_t *value);
bool ReadInt64(ByteSource &in, int64_t *value);
bool ReadCountedText(ByteSource &in, std::string *text);
ReadOutcome ReadRequest(ByteSource &in, Request *request);
// Whether the kernel reads a result after sending the request.
bool RequestHasResult(int32_t code);

}  // namespace kpython
