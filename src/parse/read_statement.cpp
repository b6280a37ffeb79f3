// The read statement: a file of statements executed one by one as if typed
// at the top level, or a .k file loaded; the count of reads in progress, the
// thread's stop word and the errorbreak rule that sets it.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "io/iolib.h"
#include "parse/parse.h"
#include "print/print.h"
#include "tools/debug.h"
#include "tools/lineinfo.h"

namespace {

constexpr char kMsgSyntaxErrorWhileReading[] = "syntax error while reading file";
constexpr char kMsgUnableToRead[] = "unable to read `%1`";
constexpr char kMsgWhileReading[] = "while reading `%1`";
constexpr char kMsgNoCurrentDirectory[] = "could not determine current directory";

thread_local int64_t StopReading = 0;

DAG Fail() { return naminstall("FAIL"); }

// The stepping state around a file's statement: kept through the clearing
// before it and given back after it.
struct KeptStepState {
  int64_t stopDepth, skipStopCondition;
};

bool EndsWithDotK(const char *path) {
  size_t n = strlen(path);
  return n >= 2 && strcmp(path + n - 2, ".k") == 0;
}

// A quiet read's refusal: 1 silent, 2 a warning; 0 raises.
DAG Refuse(int quiet, const char *message, const char *path) {
  if (quiet == 0) KernelException(message, strinstall(path));
  if (quiet == 2) KernelWarning(2, message, strinstall(path));
  return Fail();
}

// The parser's end marker: CONTROL(1) between statements at the end of input.
bool IsEndMarker(DAG statement) {
  return IsType(statement, CONTROL) && DagLength(statement) > 1 && DagOp(statement, 1) == ImmediateInt(1);
}

// The front end sees the report through the source reader's stream.
void SendWhileReading(const char *path) {
  StreamCallFunction stream = SetSourceReaderStream(nullptr);
  SetSourceReaderStream(stream);
  DAG arguments = new4(DagTypeBits(EXPSEQ), ImmediateInt(0), naminstall(kMsgWhileReading), naminstall(path));
  stream(newFUNCTION(naminstall("INTERFACE_EXCEPT"), arguments));
}

// The read's share of the top-level state, given back on every way out.
class SourceReadScope {
 public:
  SourceReadScope(SourceReader *reader, _ThreadLocalData *state) : reader_(reader), state_(state) {
    ReadNestingCount.fetch_add(1);
    state->fileReadDepth++;
    StopReading = 0;
    frame_ = state->currentCatchFrame;
    if (frame_ != nullptr) frame_->depth++;
  }
  ~SourceReadScope() {
    if (frame_ != nullptr) frame_->depth--;
    if (!closed_) Close();
  }
  void Close() {
    closed_ = true;
    CloseSourceFile(reader_);
    ReadNestingCount.fetch_sub(1);
    state_->fileReadDepth--;
  }
  SourceReadScope(const SourceReadScope &) = delete;
  SourceReadScope &operator=(const SourceReadScope &) = delete;

 private:
  SourceReader *reader_;
  _ThreadLocalData *state_;
  CatchFrame *frame_;
  bool closed_ = false;
};

// The definition a statement read from a file made, with the name it was
// assigned to.
void NoteStatementDefinition(DAG statement, DAG value, _ThreadLocalData *state) {
  DAG name = nullptr;
  if (IsType(statement, ASSIGN) && (IsType(DagOp(statement, 1), NAME) || IsType(DagOp(statement, 1), TABLEREF))) {
    name = DagOp(statement, 1);
    DAG lastName = nullptr;
    value = IsType(name, NAME) ? GetNameValue(name) : eval(name, &lastName, state);
  }
  if (IsType(value, MODULE)) value = DagOp(value, 2);
  if (value != nullptr) NoteDefinitionRead(name, value, state);
}

DAG RunSourceFile(const char *path, int quiet, int display) {
  // A workbook member is checked by its workbook, the file really read.
  if (SecureModeOn() && !CheckReadAccess(AccessPathOf(path).c_str())) return Refuse(quiet, kMsgNoReadAccess, path);
  _ThreadLocalData *state = CurrentThreadState();
  SourceReader *reader = new SourceReader;
  struct Owner {
    SourceReader *reader;
    ~Owner() { delete reader; }
  } owner{reader};
  if (OpenSourceFile(path, reader) == 0) return Refuse(quiet, kMsgUnableToRead, path);
  {
    SourceReadScope scope(reader, state);
    for (;;) {
      // The terminator comes back from the parse itself: the process-wide
      // word may already belong to another thread's statement.
      int64_t terminator = 0;
      DAG statement = ReadFileStatement(reader, &terminator);
      if (StopReading || IsEndMarker(statement)) break;
      KeptStepState kept{state->stopDepth, state->skipStopCondition};
      ClearDebuggerStepState(state);
      state->stopDepth = kept.stopDepth;
      state->skipStopCondition = kept.skipStopCondition;
      DAG value = EvaluateDAG(statement, nullptr, nullptr, (display && terminator == 1) ? 1 : 0, 1, nullptr, 1);
      // A step asked for inside the statement ends with it.
      state->stopDepth = kept.stopDepth;
      state->skipStopCondition = kept.skipStopCondition;
      NoteStatementDefinition(statement, value, state);
      if (StopReading) break;
    }
    if (StopReading) SendWhileReading(path);
    scope.Close();
  }
  // The debugger's stop-on-error rule may take over here.
  if (StopReading) CheckStopOnError();
  return EmptyExpseq;
}

}  // namespace

void EndCurrentFileRead() { StopReading = 1; }

// The directory and member of a .k path: a libname entry counts only when
// the path continues with a separator right after it ("/opt/lib" is no
// prefix of "/opt/lib2/f.k").
void SplitDotKPath(const char *path, std::string *directory, std::string *member) {
  const char *last = strrchr(path, '/');
  if (last == nullptr) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) KernelException(kMsgNoCurrentDirectory);
    *directory = buffer;
    *member = path;
    return;
  }
  DAG libname = (DAG)naminstall("libname")[1];
  if (libname != nullptr) {
    Word count = IsType(libname, EXPSEQ) ? DagLength(libname) - 1 : 1;
    for (Word i = 1; i <= count; i++) {
      DAG entry = IsType(libname, EXPSEQ) ? DagOp(libname, i) : libname;
      if (!IsType(entry, STRING) && !IsType(entry, NAME)) continue;
      const char *text = DagText(entry);
      size_t n = strlen(text);
      if (n == 0 || strncmp(path, text, n) != 0) continue;
      bool separated = text[n - 1] == '/' || path[n] == '/';
      if (!separated || path[n] == 0) continue;
      *directory = text;
      *member = path + n + (text[n - 1] == '/' ? 0 : 1);
      return;
    }
  }
  *directory = std::string(path, last - path);
  *member = last + 1;
}

namespace {

DAG RunDotKFile(const char *path, int quiet) {
  std::string directory, member;
  SplitDotKPath(path, &directory, &member);
  // No repository can be opened until the library archives exist: the
  // member is never found there, and the file itself is read.
  int read = ReadDotKFile(path, quiet, nullptr, nullptr, nullptr);
  return read ? EmptyExpseq : Fail();
}

}  // namespace

std::atomic<int64_t> ReadNestingCount{0};

int64_t StopReadingFlag() { return StopReading; }
void ClearStopReadingFlag() { StopReading = 0; }

void RaiseReadSyntaxError(int severity) {
  _ThreadLocalData *state = CurrentThreadState();
  bool stop = severity <= CurrentIFVars()->errorbreak || state->ErrorKind == kErrorRecursion;
  StopReading |= stop ? 1 : 0;
  // lasterror and lastexception as if the message had been raised.
  if (severity == 1) FillInLastErrorAndException(strinstall(kMsgSyntaxErrorWhileReading));
}

DAG ReadSourceFile(const char *path, int quiet, int display) {
  if (!EndsWithDotK(path)) return RunSourceFile(path, quiet, display);
  // A .k member of a workbook is read from a local copy (source text opens
  // workbook members itself); a copy made for this read goes after it.
  std::string local;
  bool madeCopy = false;
  if (!WorkbookMemberLocalFile(path, &local, &madeCopy)) return RunDotKFile(path, quiet);
  DAG result;
  try {
    result = RunDotKFile(local.c_str(), quiet);
  } catch (...) {
    if (madeCopy) WorkbookReleaseLocalFile(local.c_str());
    throw;
  }
  if (madeCopy) WorkbookReleaseLocalFile(local.c_str());
  return result;
}

DAG ReadSourceStatements(const char *path, int quiet, int display) { return RunSourceFile(path, quiet, display); }
