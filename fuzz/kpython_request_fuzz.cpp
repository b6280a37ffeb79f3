// libFuzzer target for kpython's request reader: each input is what the
// kernel's connection carries after the hand-shake. The requests are read
// from it one after another until it runs out or the stream is broken; every
// complete request is written again from its decoded form and must give back
// exactly the bytes it was read from. A finding is a crash, a sanitizer
// report, a leak, a request that does not round-trip, or an input that runs
// past libFuzzer's -timeout. Run it through scripts/fuzz.sh (seeds in
// fuzz/corpus/kpython_request/).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/kpython_requests.h"
#include "link/python_wire.h"

namespace {

using namespace python_wire;
using kpython::DataItem;
using kpython::Request;

void PutInt32(std::string &out, int32_t v) {
  uint32_t u = uint32_t(v);
  out += {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
void PutInt64(std::string &out, int64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(char(uint64_t(v) >> (8 * i)));
}
void PutCounted(std::string &out, const std::string &text) {
  PutInt32(out, int32_t(text.size() + 1));
  out += text;
  out.push_back('\0');
}

void PutItem(std::string &out, const DataItem &item) {
  PutInt32(out, item.tag);
  switch (item.tag) {
    case PARSEABLE_STRING:
    case STRING_ITEM:
      PutCounted(out, item.text);
      break;
    case OBJECT_ITEM:
      PutInt64(out, item.id);
      break;
    case LIST_ITEM:
      PutInt32(out, int32_t(item.elements.size()));
      for (const DataItem &e : item.elements) PutItem(out, e);
      break;
    case KEYWORD:
      PutCounted(out, item.text);
      PutItem(out, item.elements.at(0));
      break;
    default:
      break;
  }
}

std::string Encode(const Request &r) {
  std::string out;
  PutInt32(out, r.code);
  switch (r.code) {
    case EVAL_STRING_KOVRA:
    case EVAL_STRING_NONE:
    case EVAL_STRING_PYTHON:
    case GET_VARIABLE:
    case COMMAND_TEXT:
      PutCounted(out, r.text);
      break;
    case EVAL_FUNCTION_KOVRA:
    case EVAL_FUNCTION_NONE:
    case EVAL_FUNCTION_PYTHON:
      PutInt32(out, int32_t(r.items.size()));
      for (const DataItem &i : r.items) PutItem(out, i);
      break;
    case SET_VARIABLE:
      PutCounted(out, r.text);
      PutItem(out, r.items.at(0));
      break;
    case OBJECT_TO_STRING:
      PutInt64(out, r.id);
      break;
    case RELEASE_OBJECTS:
      PutInt64(out, int64_t(r.ids.size()));
      for (int64_t id : r.ids) PutInt64(out, id);
      break;
    case EVAL_MEMBER:
      PutItem(out, r.items.at(0));
      PutCounted(out, r.text);
      break;
    default:
      for (const DataItem &i : r.items) PutItem(out, i);
      break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kpython::BufferSource in(data, size);
  Request r;
  while (in.Left() > 0) {
    size_t at = size - in.Left();
    kpython::ReadOutcome outcome = kpython::ReadRequest(in, &r);
    if (outcome == kpython::ReadOutcome::kBroken) break;
    if (outcome == kpython::ReadOutcome::kAbandoned) continue;
    size_t used = size - in.Left();
    std::string again = Encode(r);
    if (again.size() != used - at || memcmp(again.data(), data + at, again.size()) != 0) {
      fprintf(stderr, "request %d does not read back as its bytes\n", int(r.code));
      abort();
    }
  }
  return 0;
}
