// kpython: the kernel's Python server. It embeds the machine's CPython, tells
// its starter the port through the inherited `-kpipe` descriptor, admits one
// peer that presents the starter's key, and serves its requests in one
// globals dictionary until PYTHON_QUIT or the connection ends.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/kpython_requests.h"
#include "link/python_wire.h"

using namespace python_wire;
using kpython::DataItem;
using kpython::ReadOutcome;
using kpython::Request;

namespace {

// The pipe record that announces the port: its decimal text, NUL-padded.
constexpr int kPortRecordSize = 24;
// A peer that connects and says nothing must not keep the kernel out longer.
constexpr int kHandShakeMilliseconds = 10000;
// A kernel that started kpython connects as soon as it has read the port:
// one that has not done so in this time is gone, and nobody else may come.
constexpr int kStarterConnectMilliseconds = 60000;
// How often, in Python's own running time, the kernel is asked for an interrupt.
constexpr int64_t kInterruptCheckNanoseconds = 100000000;
// A key shorter than this is one a local process could guess.
constexpr size_t kLeastKey = 16;
constexpr size_t kLongestKey = 1023;

static const char kLinkKeyVariable[] = "KOVRA_LINK_KEY";
// The starter's explicit Python settings: the names carry the dollar sign, so
// that they never collide with CPython's own variables.
static const char kHomeVariable[] = "$PYTHONHOME";
static const char kPathVariable[] = "$PYTHONPATH";
static const char kSourceName[] = "<kovra>";
static const char kCaptureModule[] = "_kpython";

static const char kMsgUsage[] =
    "Usage: kpython [-kpipe <fd>]\n"
    "Serves the kernel's Python requests on 127.0.0.1. The port goes to standard output, or with -kpipe as a\n"
    "24-byte record to the inherited descriptor <fd>. One peer is admitted, with the key its starter put in\n"
    "KOVRA_LINK_KEY (16 to 1023 printable characters, no blank).\n";
static const char kMsgBadPipe[] = "kpython: -kpipe needs a descriptor\n";
static const char kMsgNoKey[] =
    "kpython: KOVRA_LINK_KEY is not a usable key (16 to 1023 printable characters, no blank)\n";
static const char kMsgPythonFailed[] = "kpython: Python could not be started: %s\n";
static const char kMsgSocketFailed[] = "kpython: cannot open the server socket: %s\n";
static const char kMsgPipeFailed[] = "kpython: cannot write the port to the pipe\n";
static const char kMsgServerBound[] = "Server bound on port %d\n";
static const char kMsgUnknownObject[] = "no Python object with id %lld";
static const char kMsgMisplacedKeyword[] = "keyword %s given where a value is expected";
static const char kMsgRepeatedKeyword[] = "keyword argument repeated: %s";
static const char kMsgUndefinedName[] = "name '%s' is not defined";
static const char kMsgNullInSource[] = "source code string cannot contain null bytes";

// sys.stdout while kpython serves: its text goes to the kernel.
static const char kCaptureSetup[] =
    "import io, sys, _kpython\n"
    "class KovraOutput(io.TextIOBase):\n"
    "    def write(self, text):\n"
    "        if not isinstance(text, str):\n"
    "            raise TypeError('write() argument must be str, not ' + type(text).__name__)\n"
    "        _kpython.write(text)\n"
    "        return len(text)\n"
    "    def writable(self):\n"
    "        return True\n"
    "    @property\n"
    "    def encoding(self):\n"
    "        return 'utf-8'\n"
    "sys.stdout = KovraOutput()\n";

// What the caller wants back from an evaluation.
enum class Output { kKovra, kNone, kPython };

int Peer = -1;
PyObject *Globals = nullptr;
// The objects the kernel holds references to, both ways. The table owns one
// reference to each; ids are never used twice, so a stale id finds nothing.
std::unordered_map<int64_t, PyObject *> ObjectsById;
std::unordered_map<PyObject *, int64_t> IdsByObject;
int64_t NextObjectId = 1;
// While a request that ends in a result runs, the kernel reads its replies:
// printed text is kept for it and the interrupt is asked for. At any other
// time a byte sent would be read as the answer to something else.
bool ResultOpen = false;
std::string PendingOutput;
int64_t LastInterruptCheck = 0;

int64_t NanosecondsOf(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
int64_t MonotonicNanoseconds() { return NanosecondsOf(CLOCK_MONOTONIC); }
// Read on every trace event: a loop that sleeps or calls into C between its
// lines gives few events, and each must see the time. The coarse clock costs
// less than the event, and its few milliseconds do not matter against 100.
int64_t CoarseNanoseconds() { return NanosecondsOf(CLOCK_MONOTONIC_COARSE); }

// ---- The wire ----

void PutInt32(std::string &out, int32_t v) {
  uint32_t u = uint32_t(v);
  char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  out.append(b, 4);
}
void PutInt64(std::string &out, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int i = 0; i < 8; i++) out.push_back(char(u >> (8 * i)));
}
void PutHalves(std::string &out, uint64_t bits) {
  PutInt32(out, int32_t(uint32_t(bits)));
  PutInt32(out, int32_t(uint32_t(bits >> 32)));
}
// A text too long to be counted is cut: the kernel refuses longer ones as a broken link.
void PutCounted(std::string &out, const char *text, size_t n) {
  if (n > size_t(kLongestCountedText - 1)) n = size_t(kLongestCountedText - 1);
  PutInt32(out, int32_t(n + 1));
  out.append(text, n);
  out.push_back('\0');
}
void PutCounted(std::string &out, const std::string &text) { PutCounted(out, text.data(), text.size()); }

// The connection is the server's only purpose: once it is lost there is
// nobody to tell anything, and the process ends where it stands.
[[noreturn]] void ConnectionLost() {
  fflush(nullptr);
  _exit(1);
}

void SendAll(const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(Peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ConnectionLost();
  }
}

// The peer's bytes, read as they come: a request is many small fields, and a
// read of each would cost a system call apiece. One buffer serves every
// reader of the one peer (the request loop and the interrupt query), so no
// byte read ahead is lost between them.
class SocketSource : public kpython::ByteSource {
 public:
  explicit SocketSource(int socket) : socket_(socket) {}
  bool Read(void *buffer, size_t n) override {
    char *b = static_cast<char *>(buffer);
    while (n > 0) {
      if (start_ == end_ && !Fill()) return false;
      size_t k = end_ - start_ < n ? end_ - start_ : n;
      memcpy(b, ahead_ + start_, k);
      start_ += k;
      b += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Fill() {
    for (;;) {
      ssize_t r = recv(socket_, ahead_, sizeof ahead_, 0);
      if (r > 0) {
        start_ = 0;
        end_ = size_t(r);
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int socket_;
  static inline char ahead_[65536];
  static inline size_t start_ = 0, end_ = 0;
};

// Printed text the kernel has not been sent yet, as INTERMEDIATE_TEXT, in
// pieces the kernel accepts.
void TakePendingOutput(std::string &frame) {
  size_t at = 0, longest = size_t(kLongestCountedText - 1);
  while (at < PendingOutput.size()) {
    size_t n = PendingOutput.size() - at < longest ? PendingOutput.size() - at : longest;
    PutInt32(frame, INTERMEDIATE_TEXT);
    PutCounted(frame, PendingOutput.data() + at, n);
    at += n;
  }
  PendingOutput.clear();
}

// ---- Python's side ----

// UTF-8 of a str; text that does not encode (lone surrogates) is shown escaped.
bool Utf8Of(PyObject *text, std::string *out) {
  PyObject *bytes = PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
  if (bytes == nullptr) {
    PyErr_Clear();
    bytes = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
    if (bytes == nullptr) return false;
  }
  out->assign(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return true;
}

PyObject *StrOf(const std::string &text) {
  return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "surrogateescape");
}

PyObject *CaptureWrite(PyObject *, PyObject *text) {
  if (!PyUnicode_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "str expected");
    return nullptr;
  }
  std::string bytes;
  if (!Utf8Of(text, &bytes)) return nullptr;
  if (ResultOpen) PendingOutput += bytes;
  Py_RETURN_NONE;
}

PyMethodDef CaptureMethods[] = {{"write", CaptureWrite, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};
PyModuleDef CaptureModule = {PyModuleDef_HEAD_INIT, kCaptureModule, nullptr, -1, CaptureMethods,
                             nullptr, nullptr, nullptr, nullptr};
PyObject *InitCaptureModule() { return PyModule_Create(&CaptureModule); }

// The interrupt query, about every 100 ms of Python's running time: the
// printed text so far goes first, so the kernel shows it before it answers.
int InterruptCheck(PyObject *, PyFrameObject *, int, PyObject *) {
  if (!ResultOpen || CoarseNanoseconds() - LastInterruptCheck < kInterruptCheckNanoseconds) return 0;
  std::string frame;
  TakePendingOutput(frame);
  PutInt32(frame, CHECK_INTERRUPT);
  SendAll(frame);
  int32_t answer;
  SocketSource in(Peer);
  if (!kpython::ReadInt32(in, &answer) || (answer != 0 && answer != 1)) ConnectionLost();
  // The kernel's time to answer is not Python's.
  LastInterruptCheck = CoarseNanoseconds();
  if (answer == 0) return 0;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  return -1;
}

int64_t IdOf(PyObject *object, std::vector<int64_t> *made) {
  auto found = IdsByObject.find(object);
  if (found != IdsByObject.end()) return found->second;
  int64_t id = NextObjectId++;
  Py_INCREF(object);
  ObjectsById[id] = object;
  IdsByObject[object] = id;
  made->push_back(id);
  return id;
}

void ReleaseObject(int64_t id) {
  auto found = ObjectsById.find(id);
  if (found == ObjectsById.end()) return;
  PyObject *object = found->second;
  ObjectsById.erase(found);
  IdsByObject.erase(object);
  Py_DECREF(object);
}

// A Python value as result kinds, by the first rule that fits (bool is an
// int to Python, so it is asked first). A list met again inside itself is
// sent as the object it is. False: a Python error is set.
bool PutValue(std::string &out, PyObject *v, std::vector<PyObject *> *open, std::vector<int64_t> *made) {
  if (PyBool_Check(v)) {
    PutInt32(out, v == Py_True ? BOOLEAN_TRUE : BOOLEAN_FALSE);
    return true;
  }
  if (PyLong_Check(v)) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow == 0) {
      if (n == -1 && PyErr_Occurred()) return false;
      PutInt32(out, INTEGER);
      PutHalves(out, uint64_t(n));
      return true;
    }
    // The int's own decimal digits: a subclass's __str__ may say anything.
    PyObject *text = PyNumber_ToBase(v, 10);
    std::string digits;
    bool ok = text != nullptr && Utf8Of(text, &digits);
    Py_XDECREF(text);
    if (!ok) return false;
    PutInt32(out, BIGINTEGER);
    PutCounted(out, digits);
    return true;
  }
  if (PyFloat_Check(v)) {
    double d = PyFloat_AS_DOUBLE(v);
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    PutInt32(out, HFLOAT);
    PutHalves(out, bits);
    return true;
  }
  if (PyComplex_Check(v)) {
    Py_complex c = PyComplex_AsCComplex(v);
    if (c.real == -1.0 && PyErr_Occurred()) return false;
    uint64_t re, im;
    memcpy(&re, &c.real, sizeof re);
    memcpy(&im, &c.imag, sizeof im);
    PutInt32(out, COMPLEX);
    PutHalves(out, re);
    PutHalves(out, im);
    return true;
  }
  if (PyUnicode_Check(v)) {
    std::string text;
    if (!Utf8Of(v, &text)) return false;
    PutInt32(out, STRING);
    PutCounted(out, text);
    return true;
  }
  if (v == Py_None) {
    PutInt32(out, PYTHON_NONE);
    return true;
  }
  bool nested = false;
  for (PyObject *o : *open) nested = nested || o == v;
  if (PyList_Check(v) && !nested) {
    if (Py_EnterRecursiveCall(" while sending a list to the kernel")) return false;
    open->push_back(v);
    // The list may change under a conversion that runs Python code: its
    // length is read anew at every step, the count written last.
    size_t countAt = out.size();
    PutInt32(out, LIST);
    PutInt32(out, 0);
    Py_ssize_t i = 0;
    bool ok = true;
    for (; ok && i < PyList_GET_SIZE(v); i++) {
      PyObject *element = PyList_GET_ITEM(v, i);
      Py_INCREF(element);
      ok = PutValue(out, element, open, made);
      Py_DECREF(element);
    }
    open->pop_back();
    Py_LeaveRecursiveCall();
    if (!ok) return false;
    std::string count;
    PutInt32(count, int32_t(i));
    out.replace(countAt + 4, 4, count);
    return true;
  }
  PutInt32(out, OBJECT);
  PutInt64(out, IdOf(v, made));
  return true;
}

// The exception set now, as the kernel's error: the type's name and the
// message, or the name alone when the message is empty.
void PutException(std::string &out) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string name = "exception", message;
  if (type != nullptr && PyType_Check(type)) {
    PyObject *n = PyType_GetName(reinterpret_cast<PyTypeObject *>(type));
    if (n == nullptr || !Utf8Of(n, &name)) PyErr_Clear();
    Py_XDECREF(n);
  }
  if (value != nullptr) {
    PyObject *text = PyObject_Str(value);
    if (text == nullptr || !Utf8Of(text, &message)) {
      PyErr_Clear();
      message.clear();
    }
    Py_XDECREF(text);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  if (message.empty()) {
    PutInt32(out, ERROR1);
    PutCounted(out, name);
  } else {
    PutInt32(out, ERROR2);
    PutCounted(out, name);
    PutCounted(out, message);
  }
}

// The compiler reads a C string: a text with a NUL would run cut short.
PyObject *Compile(const std::string &source, int mode) {
  if (source.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, kMsgNullInSource);
    return nullptr;
  }
  return Py_CompileString(source.c_str(), kSourceName, mode);
}

PyObject *RunCode(PyObject *code) {
  if (code == nullptr) return nullptr;
  PyObject *result = PyEval_EvalCode(code, Globals, Globals);
  Py_DECREF(code);
  return result;
}

// An expression first, with its leading blanks and tabs dropped as eval()
// drops them; statements when it is none.
PyObject *Evaluate(const std::string &source) {
  size_t start = source.find_first_not_of(" \t");
  PyObject *code = Compile(start == std::string::npos ? source : source.substr(start), Py_eval_input);
  if (code == nullptr && PyErr_ExceptionMatches(PyExc_SyntaxError)) {
    PyErr_Clear();
    code = Compile(source, Py_file_input);
  }
  return RunCode(code);
}

PyObject *Execute(const std::string &source) { return RunCode(Compile(source, Py_file_input)); }

// A data item as a new reference to its Python value.
PyObject *ValueOf(const DataItem &item) {
  switch (item.tag) {
    case PARSEABLE_STRING:
      return RunCode(Compile(item.text, Py_eval_input));
    case STRING_ITEM:
      return StrOf(item.text);
    case OBJECT_ITEM: {
      auto found = ObjectsById.find(item.id);
      if (found == ObjectsById.end()) return PyErr_Format(PyExc_LookupError, kMsgUnknownObject, (long long)item.id);
      Py_INCREF(found->second);
      return found->second;
    }
    case LIST_ITEM: {
      PyObject *list = PyList_New(Py_ssize_t(item.elements.size()));
      if (list == nullptr) return nullptr;
      for (size_t i = 0; i < item.elements.size(); i++) {
        PyObject *element = ValueOf(item.elements[i]);
        if (element == nullptr) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), element);
      }
      return list;
    }
    case BOOLFALSE:
      Py_RETURN_FALSE;
    case BOOLTRUE:
      Py_RETURN_TRUE;
    case PYTHON_NONE_ITEM:
      Py_RETURN_NONE;
    default:
      // A keyword names an argument of a call; as a value it has no meaning.
      return PyErr_Format(PyExc_TypeError, kMsgMisplacedKeyword, item.text.c_str());
  }
}

PyObject *Call(const std::vector<DataItem> &items) {
  PyObject *callable = ValueOf(items[0]);
  if (callable == nullptr) return nullptr;
  PyObject *positional = PyList_New(0), *keywords = PyDict_New(), *result = nullptr;
  bool ok = positional != nullptr && keywords != nullptr;
  for (size_t i = 1; ok && i < items.size(); i++) {
    const DataItem &a = items[i];
    PyObject *value = ValueOf(a.tag == KEYWORD ? a.elements[0] : a);
    ok = value != nullptr;
    if (ok && a.tag == KEYWORD) {
      PyObject *name = StrOf(a.text);
      ok = name != nullptr;
      if (ok && PyDict_Contains(keywords, name) == 1) {
        PyErr_Format(PyExc_TypeError, kMsgRepeatedKeyword, a.text.c_str());
        ok = false;
      }
      ok = ok && PyDict_SetItem(keywords, name, value) == 0;
      Py_XDECREF(name);
    } else if (ok) {
      ok = PyList_Append(positional, value) == 0;
    }
    Py_XDECREF(value);
  }
  if (ok) {
    PyObject *arguments = PyList_AsTuple(positional);
    if (arguments != nullptr)
      result = PyObject_Call(callable, arguments, PyDict_GET_SIZE(keywords) > 0 ? keywords : nullptr);
    Py_XDECREF(arguments);
  }
  Py_XDECREF(positional);
  Py_XDECREF(keywords);
  Py_DECREF(callable);
  return result;
}

// A variable as Python finds a global name: the globals, then the builtins.
PyObject *Variable(const std::string &text) {
  PyObject *name = StrOf(text);
  if (name == nullptr) return nullptr;
  PyObject *value = PyDict_GetItemWithError(Globals, name);
  if (value == nullptr && !PyErr_Occurred()) value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
  Py_DECREF(name);
  if (value == nullptr && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, kMsgUndefinedName, text.c_str());
  Py_XINCREF(value);
  return value;
}

PyObject *Pair(const Request &r, PyObject *(*combine)(PyObject *, PyObject *), PyObject *second) {
  PyObject *object = ValueOf(r.items[0]);
  PyObject *result = nullptr;
  if (object != nullptr && second != nullptr) result = combine(object, second);
  Py_XDECREF(object);
  Py_XDECREF(second);
  return result;
}

PyObject *Run(const Request &r) {
  switch (r.code) {
    case EVAL_STRING_KOVRA:
    case EVAL_STRING_NONE:
    case EVAL_STRING_PYTHON:
      return Evaluate(r.text);
    case EVAL_FUNCTION_KOVRA:
    case EVAL_FUNCTION_NONE:
    case EVAL_FUNCTION_PYTHON:
      return Call(r.items);
    case GET_VARIABLE:
      return Variable(r.text);
    case OBJECT_TO_STRING: {
      auto found = ObjectsById.find(r.id);
      if (found == ObjectsById.end()) return PyErr_Format(PyExc_LookupError, kMsgUnknownObject, (long long)r.id);
      return PyObject_Str(found->second);
    }
    case EVAL_MEMBER:
      return Pair(r, PyObject_GetAttr, StrOf(r.text));
    case EVAL_INDEXED:
      return Pair(r, PyObject_GetItem, ValueOf(r.items[1]));
    default:
      Py_RETURN_NONE;
  }
}

Output OutputOf(int32_t code) {
  if (code == EVAL_STRING_NONE || code == EVAL_FUNCTION_NONE) return Output::kNone;
  if (code == EVAL_STRING_PYTHON || code == EVAL_FUNCTION_PYTHON) return Output::kPython;
  return Output::kKovra;
}

// A request that ends in a result: printed text and interrupt queries while
// it runs, then the text left and the result (or the error) in one send.
void AnswerRequest(const Request &r) {
  ResultOpen = true;
  PendingOutput.clear();
  LastInterruptCheck = CoarseNanoseconds();
  PyEval_SetTrace(InterruptCheck, nullptr);
  PyObject *value = Run(r);
  PyEval_SetTrace(nullptr, nullptr);
  std::string result;
  std::vector<int64_t> made;
  bool ok = value != nullptr;
  if (ok) {
    Output output = OutputOf(r.code);
    if (output == Output::kNone) {
      PutInt32(result, PYTHON_NONE);
    } else if (output == Output::kPython) {
      PutInt32(result, OBJECT);
      PutInt64(result, IdOf(value, &made));
    } else {
      std::vector<PyObject *> open;
      ok = PutValue(result, value, &open, &made);
    }
    Py_DECREF(value);
  }
  if (!ok) {
    // The kernel never learns the ids of a result it does not get.
    for (int64_t id : made) ReleaseObject(id);
    result.clear();
    PutException(result);
  }
  ResultOpen = false;
  std::string frame;
  TakePendingOutput(frame);
  frame += result;
  SendAll(frame);
}

// The references to the object besides the table's and this reader's own.
void AnswerReferenceCount(const Request &r) {
  int64_t count = 0;
  PyObject *object = ValueOf(r.items[0]);
  if (object != nullptr) {
    count = int64_t(Py_REFCNT(object)) - 1 - (IdsByObject.count(object) != 0 ? 1 : 0);
    Py_DECREF(object);
  } else {
    PyErr_Clear();
  }
  std::string frame;
  PutInt64(frame, count);
  SendAll(frame);
}

// The requests nobody answers: their errors and printed text have nowhere to go.
void RunUnanswered(const Request &r) {
  switch (r.code) {
    case SET_VARIABLE: {
      PyObject *name = StrOf(r.text);
      PyObject *value = name != nullptr ? ValueOf(r.items[0]) : nullptr;
      if (value != nullptr) PyDict_SetItem(Globals, name, value);
      Py_XDECREF(name);
      Py_XDECREF(value);
      break;
    }
    case RELEASE_OBJECTS:
      for (int64_t id : r.ids) ReleaseObject(id);
      break;
    case COMMAND_TEXT: {
      PyObject *result = Execute(r.text);
      Py_XDECREF(result);
      break;
    }
    default:
      break;
  }
  PyErr_Clear();
}

// The process ends without finalising Python: a thread of the user's that
// never ends would keep it waiting for ever. The user's objects go first, so
// that files they opened are flushed and closed.
[[noreturn]] void Quit() {
  PyDict_Clear(Globals);
  for (auto &entry : ObjectsById) Py_DECREF(entry.second);
  ObjectsById.clear();
  IdsByObject.clear();
  close(Peer);
  fflush(nullptr);
  _exit(0);
}

void Serve() {
  SocketSource in(Peer);
  Request r;
  for (;;) {
    ReadOutcome outcome;
    // Waiting for the kernel is no reason to keep the user's threads from running.
    {
      Py_BEGIN_ALLOW_THREADS;
      outcome = kpython::ReadRequest(in, &r);
      Py_END_ALLOW_THREADS;
    }
    if (outcome == ReadOutcome::kBroken) ConnectionLost();
    if (outcome == ReadOutcome::kAbandoned) continue;
    if (r.code == PYTHON_QUIT) Quit();
    // An interrupt signal meant for the request before (its code ended
    // first) must not stop this one.
    if (PyErr_CheckSignals() < 0) PyErr_Clear();
    if (kpython::RequestHasResult(r.code))
      AnswerRequest(r);
    else if (r.code == QUERY_REF_COUNT)
      AnswerReferenceCount(r);
    else
      RunUnanswered(r);
  }
}

// ---- Start-up ----

bool UsableKey(const char *key) {
  size_t n = strlen(key);
  if (n < kLeastKey || n > kLongestKey) return false;
  for (size_t i = 0; i < n; i++)
    if (!isgraph(static_cast<unsigned char>(key[i]))) return false;
  return true;
}

bool StartPython() {
  PyImport_AppendInittab(kCaptureModule, InitCaptureModule);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.parse_argv = 0;
  PyStatus status = PyStatus_Ok();
  const char *home = getenv(kHomeVariable), *path = getenv(kPathVariable);
  // The interpreter of the same CPython, never whichever python3 the search
  // path finds first: the user's code starts it as sys.executable.
  std::string interpreter = KPYTHON_INTERPRETER;
  if (home != nullptr && *home != '\0') {
    status = PyConfig_SetBytesString(&config, &config.home, home);
    interpreter = std::string(home) + "/bin/python3";
  }
  if (!PyStatus_Exception(status)) status = PyConfig_SetBytesString(&config, &config.executable, interpreter.c_str());
  if (!PyStatus_Exception(status) && path != nullptr && *path != '\0')
    status = PyConfig_SetBytesString(&config, &config.pythonpath_env, path);
  // The kernel's integers of any length cross as decimal text, both ways.
  if (!PyStatus_Exception(status)) status = PyWideStringList_Append(&config.xoptions, L"int_max_str_digits=0");
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    fprintf(stderr, kMsgPythonFailed, status.err_msg != nullptr ? status.err_msg : "");
    return false;
  }
  PyObject *main = PyImport_AddModule("__main__");
  if (main == nullptr) return false;
  Globals = PyModule_GetDict(main);
  PyObject *setup = PyDict_New();
  PyObject *done = setup != nullptr ? PyRun_String(kCaptureSetup, Py_file_input, setup, setup) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(setup);
  if (done == nullptr) {
    PyErr_Print();
    return false;
  }
  return true;
}

int ParseDescriptor(const char *text) {
  if (text == nullptr || *text == '\0') return -1;
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 30) return -1;
  return int(value);
}

int OpenServerSocket(int *port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
    int e = errno;
    close(s);
    errno = e;
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

bool NotifyStarter(int pipe, int port) {
  char record[kPortRecordSize] = {};
  snprintf(record, sizeof record, "%d", port);
  ssize_t n;
  do {
    n = write(pipe, record, sizeof record);
  } while (n < 0 && errno == EINTR);
  close(pipe);
  // A standard descriptor freed here would be the next socket's: the peer
  // would get what C code prints.
  if (pipe <= STDERR_FILENO) {
    int held = open("/dev/null", O_RDWR);
    if (held >= 0 && held != pipe) {
      dup2(held, pipe);
      close(held);
    }
  }
  return n == ssize_t(sizeof record);
}

bool ReceiveBefore(int s, void *buffer, size_t n, int64_t deadline) {
  char *b = static_cast<char *>(buffer);
  while (n > 0) {
    int64_t left = (deadline - MonotonicNanoseconds()) / 1000000;
    if (left <= 0) return false;
    pollfd p = {s, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = recv(s, b, n, MSG_DONTWAIT);
    if (got > 0) {
      b += got;
      n -= size_t(got);
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;
  }
  return true;
}

int32_t DecodeInt32(const unsigned char *b) {
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

// Int32 1, then the key as a counted text; a length that is not the key's is
// refused before its body is read. Every byte is compared, so the time taken
// tells nothing of how much of a wrong key was right.
bool HandShake(int s, const std::string &key) {
  int64_t deadline = MonotonicNanoseconds() + int64_t(kHandShakeMilliseconds) * 1000000;
  unsigned char word[4];
  if (!ReceiveBefore(s, word, 4, deadline) || DecodeInt32(word) != kPythonHandShakeWord) return false;
  if (!ReceiveBefore(s, word, 4, deadline) || DecodeInt32(word) != int32_t(key.size() + 1)) return false;
  std::string got(key.size() + 1, '\0');
  if (!ReceiveBefore(s, &got[0], got.size(), deadline)) return false;
  unsigned char differ = static_cast<unsigned char>(got.back());
  for (size_t i = 0; i < key.size(); i++) differ |= static_cast<unsigned char>(got[i] ^ key[i]);
  return differ == 0;
}

// The first peer with the key is the one peer: nobody else can connect after it.
// With a wait limit (in milliseconds, -1 for none) no peer in that time is -1.
int AcceptPeer(int listening, const std::string &key, int limit) {
  int64_t deadline = limit < 0 ? 0 : MonotonicNanoseconds() + int64_t(limit) * 1000000;
  for (;;) {
    if (limit >= 0) {
      int64_t left = (deadline - MonotonicNanoseconds()) / 1000000;
      if (left <= 0) return -1;
      pollfd p{listening, POLLIN, 0};
      int ready = poll(&p, 1, int(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
    }
    int s = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (HandShake(s, key)) {
      close(listening);
      int on = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return s;
    }
    close(s);
  }
}

}  // namespace

// A peer that goes away (the kernel ended or was killed) ends kpython even
// while Python runs code that never reaches the interrupt query (a loop of
// one line, a long call into C): a thread of its own waits for the hang-up.
void *WatchForHangUp(void *) {
  for (;;) {
    pollfd p{Peer, POLLRDHUP, 0};
    int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Not through stdio: the serving thread may hold its locks.
    if (ready != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) _exit(1);
  }
}

void WatchPeer() {
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, WatchForHangUp, nullptr) == 0) pthread_detach(watcher);
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
    fputs(kMsgUsage, stdout);
    return 0;
  }
  int pipe = -1;
  if (argc >= 2 && strcmp(argv[1], "-kpipe") == 0) {
    pipe = argc >= 3 ? ParseDescriptor(argv[2]) : -1;
    if (pipe < 0) {
      fputs(kMsgBadPipe, stderr);
      return 1;
    }
  }
  const char *given = getenv(kLinkKeyVariable);
  if (given == nullptr || !UsableKey(given)) {
    fputs(kMsgNoKey, stderr);
    return 1;
  }
  std::string key = given;
  // Programs the user's Python code starts have no business with the link's key.
  unsetenv(kLinkKeyVariable);
  // Python first: a server that cannot run Python never announces a port.
  if (!StartPython()) return 1;
  int port = 0;
  int listening = OpenServerSocket(&port);
  if (listening < 0) {
    fprintf(stderr, kMsgSocketFailed, strerror(errno));
    return 1;
  }
  if (pipe >= 0) {
    if (!NotifyStarter(pipe, port)) {
      fputs(kMsgPipeFailed, stderr);
      return 1;
    }
  } else {
    printf(kMsgServerBound, port);
    fflush(stdout);
  }
  {
    Py_BEGIN_ALLOW_THREADS;
    Peer = AcceptPeer(listening, key, pipe >= 0 ? kStarterConnectMilliseconds : -1);
    Py_END_ALLOW_THREADS;
  }
  if (Peer < 0) return 1;
  WatchPeer();
  Serve();
}
