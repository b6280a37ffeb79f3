// _UIUtils_Interface: a user interface registers the library of an open
// workbook (id 1) and unregisters it (id 2). The paths are counted, since
// several workbooks may share one, and mirrored into the value of libname;
// the table lives in the process allocator and so survives a restart, after
// which its paths are put back into libname.
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"

namespace {

constexpr Word kFirstWorkbookCapacity = 50;

struct WorkbookPath {
  char *text;
  uint32_t count;
};

struct WorkbookPathTable {
  WorkbookPath *entries = nullptr;
  Word count = 0;
  Word capacity = 0;
} Workbooks;

void AppendWorkbookPath(const char *text) {
  if (Workbooks.count == Workbooks.capacity) {
    Word capacity = Workbooks.capacity == 0 ? kFirstWorkbookCapacity : 2 * Workbooks.capacity;
    auto *grown = static_cast<WorkbookPath *>(realloc(Workbooks.entries, capacity * sizeof(WorkbookPath)));
    if (grown == nullptr) StopOutOfMemory();
    Workbooks.entries = grown;
    Workbooks.capacity = capacity;
  }
  char *copy = strdup(text);
  if (copy == nullptr) StopOutOfMemory();
  Workbooks.entries[Workbooks.count++] = {copy, 1};
}

DAG LibnameName() { return naminstall("libname"); }

// libname becomes (old value, path).
void AppendToLibname(const char *text, _ThreadLocalData *state) {
  DAG libname = LibnameName();
  DAG old = GetNameValue(libname);
  DAG value = new3(DagTypeBits(EXPSEQ), old == nullptr ? EmptyExpseq : old, strinstall(text));
  AssignFromKernel(libname, Simplify(value, 1, state), state);
}

// The first STRING of libname's value equal to the path is taken out.
void RemoveFromLibname(const char *text, _ThreadLocalData *state) {
  DAG libname = LibnameName();
  DAG old = GetNameValue(libname);
  if (old == nullptr) return;
  if (IsType(old, STRING)) {
    if (std::strcmp(DagText(old), text) == 0) AssignFromKernel(libname, EmptyExpseq, state);
    return;
  }
  if (!IsType(old, EXPSEQ)) return;
  for (Word i = 1; i < DagLength(old); i++) {
    DAG x = DagOp(old, i);
    if (!IsType(x, STRING) || std::strcmp(DagText(x), text) != 0) continue;
    DAG copy = ShallowCopyDag(old);
    DagOp(copy, i) = EmptyExpseq;
    AssignFromKernel(libname, Simplify(copy, 1, state), state);
    return;
  }
}

void RegisterWorkbook(const char *text, _ThreadLocalData *state) {
  for (Word i = 0; i < Workbooks.count; i++)
    if (std::strcmp(Workbooks.entries[i].text, text) == 0) Workbooks.entries[i].count++;
  AppendWorkbookPath(text);
  AppendToLibname(text, state);
}

void UnregisterWorkbook(const char *text, _ThreadLocalData *state) {
  for (Word i = 0; i < Workbooks.count;) {
    WorkbookPath &e = Workbooks.entries[i];
    if (std::strcmp(e.text, text) != 0) {
      i++;
      continue;
    }
    if (e.count > 1) {
      e.count--;
      i++;
      continue;
    }
    // The last entry takes this place and is visited next.
    free(e.text);
    Workbooks.entries[i] = Workbooks.entries[--Workbooks.count];
    RemoveFromLibname(text, state);
  }
}

}  // namespace

// The function id of the UIUtils and RememberTable interfaces: the first
// argument, a non-negative integer that fits a machine word.
int64_t InterfaceFunctionId(DAG arguments, const char *required, const char *positive, const char *tooLarge) {
  if (!IsType(arguments, EXPSEQ) || DagLength(arguments) < 2) KernelException(required);
  DAG id = DagOp(arguments, 1);
  if (!IsInteger(id) || IntegerSign(id) < 0) KernelException(positive);
  int fits = 1;
  int64_t code = IsImmediate(id) ? ImmediateValue(id) : IntegerWordValue(id, &fits);
  if (!fits) KernelException(tooLarge);
  return code;
}

DAG UIUtilsInterface(DAG arguments, _ThreadLocalData *state) {
  int64_t id = InterfaceFunctionId(arguments, kMsgUIUtilsIdRequired, kMsgUIUtilsIdPositive, kMsgUIUtilsIdTooLarge);
  if (id != 1 && id != 2) KernelException(kMsgUIUtilsUnrecognisedCode, ImmediateInt(id));
  if (DagLength(arguments) != 3) KernelException(kMsgUIUtilsOneArgument);
  DAG path = DagOp(arguments, 2);
  if (!IsType(path, STRING)) KernelException(kMsgUIUtilsWorkbookString);
  // The text is copied first: the assignment to libname may collect.
  std::string text(DagText(path));
  if (id == 1) RegisterWorkbook(text.c_str(), state);
  else UnregisterWorkbook(text.c_str(), state);
  return EmptyExpseq;
}

void RestoreWorkbookLibraryPaths() {
  _ThreadLocalData *state = CurrentThreadState();
  for (Word i = 0; i < Workbooks.count; i++) AppendToLibname(Workbooks.entries[i].text, state);
}
