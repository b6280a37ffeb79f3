// The Python bridge's wire: the request codes the kernel sends to kpython, the
// tags of the data items inside requests, and the result kinds of kpython's
// replies. Int32 is big-endian, Int64 little-endian, a counted text an Int32
// length that counts the terminating NUL, then the bytes and the NUL.
#pragma once

#include <cstdint>

namespace python_wire {

// Requests, kernel to server. The three words after EVAL_STRING and
// EVAL_FUNCTION name what the caller wants back: a kernel value, nothing, or
// a reference to the Python object.
enum PythonRequestCode : int32_t {
  PYTHON_QUIT = 1,
  EVAL_STRING_KOVRA = 2,
  EVAL_STRING_NONE = 3,
  EVAL_FUNCTION_KOVRA = 4,
  SET_VARIABLE = 5,
  GET_VARIABLE = 6,
  OBJECT_TO_STRING = 7,
  RELEASE_OBJECTS = 8,
  QUERY_REF_COUNT = 9,
  EVAL_MEMBER = 10,
  EVAL_STRING_PYTHON = 11,
  EVAL_FUNCTION_NONE = 12,
  EVAL_FUNCTION_PYTHON = 13,
  EVAL_INDEXED = 14,
  COMMAND_TEXT = 15,
  BARE_COMMAND = 16,
};

// Data items, kernel to server: an Int32 tag, then its payload. 202 and 205
// are not used.
enum PythonDataTag : int32_t {
  CONVERSION_FAILED = 200,  // no payload; the request ends here, unanswered
  PARSEABLE_STRING = 201,   // counted text: a Python expression
  STRING_ITEM = 203,        // counted text
  OBJECT_ITEM = 204,        // Int64 object id
  LIST_ITEM = 206,          // Int32 count, then count items
  KEYWORD = 207,            // counted text: the keyword's name; one item: its value
  BOOLFALSE = 208,
  BOOLTRUE = 209,
  PYTHON_NONE_ITEM = 210,
};

// Replies, server to kernel: kinds with their payloads, ending with the first
// kind that is a value. 101 is not used.
enum PythonResultKind : int32_t {
  INTERMEDIATE_TEXT = 100,  // counted text: printed output
  ERROR1 = 102,             // counted text: the message
  ERROR2 = 103,             // two counted texts
  INTEGER = 104,            // Int32 low half, Int32 high half of a signed 64-bit integer
  STRING = 105,             // counted text
  OBJECT = 106,             // Int64 object id
  PYTHON_NONE = 107,
  HFLOAT = 108,             // Int32 low half, Int32 high half of an IEEE double's bits
  CHECK_INTERRUPT = 109,    // the kernel answers Int32 1 (interrupt pending) or 0
  BIGINTEGER = 110,         // counted text: the integer in decimal
  LIST = 111,               // Int32 count, then count kinds with their payloads
  BOOLEAN_FALSE = 112,
  BOOLEAN_TRUE = 113,
  COMPLEX = 114,            // real low, real high, imaginary low, imaginary high
};

// A counted text's length, its NUL included, lies in 1..2^30: anything else
// is a broken stream, never a length to allocate.
constexpr int32_t kLongestCountedText = int32_t(1) << 30;

// The hand-shake a peer opens with: Int32 1, then the key as a counted text.
constexpr int32_t kPythonHandShakeWord = 1;

}  // namespace python_wire
