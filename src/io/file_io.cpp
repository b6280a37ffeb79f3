// Characters through descriptors: one in (ReadCharFromFile), one out
// (WriteCharToFile) for every kind of entry, the terminal's pending line, and
// the text operations of iolib built on them: lines, characters, counts,
// printed lines, formatted writing and reading, positions and the end test.
#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "numbers/numbers.h"
#include "print/print.h"

using namespace iolib;

namespace {

// The terminal's pending output: at most 256 characters, in 260 bytes.
constexpr int32_t kTerminalLineLimit = 256;
char TerminalLine[260];
int32_t TerminalLineUsed = 0;

constexpr size_t kCountBlock = 1024;
// printf's values follow the operation number, the file and the format.
constexpr int64_t kFileFormatLastUsed = 3;

void SendTerminalLine() {
  TerminalLine[TerminalLineUsed] = '\0';
  TerminalLineUsed = 0;
  SendInterfaceChars(TerminalLine, 1);
}

// Lets go of IoLock while the front end is asked for a line, and takes it
// again on every way out (the caller's region gives it back later).
class IoLockGap {
 public:
  IoLockGap() {
    if (!MultithreadedMode) return;
    state_ = CurrentThreadState();
    if (state_ != nullptr) state_->suspendDepth--;
    ReleaseMutex(IoLock);
    open_ = true;
  }
  ~IoLockGap() {
    if (!open_) return;
    AcquireMutex(IoLock);
    if (state_ != nullptr) state_->suspendDepth++;
  }
  IoLockGap(const IoLockGap &) = delete;
  IoLockGap &operator=(const IoLockGap &) = delete;

 private:
  _ThreadLocalData *state_ = nullptr;
  bool open_ = false;
};

// A stdio update stream must be repositioned when it turns from writing to
// reading or back.
inline void TurnStream(FileDescriptorRecord *e, FILE *f, int32_t writing) {
  if (e->lastWrite == writing) return;
  fseeko(f, 0, SEEK_CUR);
  e->lastWrite = writing;
}

int ReadDirectChar(int32_t index) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  if (e->rawFd != kDirectTerminalFd && e->rawFd != kDirectDefaultFd) notimpl("ReadCharFromFile:1");
  auto *cursor = static_cast<DirectInputCursor *>(e->stream);
  while (cursor->next == nullptr || *cursor->next == '\0') {
    bool terminal = e->rawFd == kDirectTerminalFd;
    if (cursor->line != nullptr) AllowGC(cursor->line);
    cursor->line = nullptr;
    cursor->next = nullptr;
    DAG reply;
    {
      IoLockGap gap;
      reply = InterfaceCallback(
          FrontEndCall("INTERFACE_READLINE", terminal ? Sequence(naminstall("terminal")) : EmptyExpseq));
    }
    // An interrupt during the wait for the line (the front end ends the
    // wait) ends the statement that asked for it.
    if (_ThreadLocalData *state = CurrentThreadState()) {
      IoLockGap gap;
      SafePoint(state);
    }
    // The table may have moved while the lock was away.
    e = DescriptorEntry(index);
    cursor = static_cast<DirectInputCursor *>(e->stream);
    // Anything but a text is the end of the input: never a loop, never a
    // read past the line.
    if (!IsText(reply)) return -1;
    ProtectFromGC(reply);
    cursor->line = reply;
    cursor->next = DagText(reply);
  }
  return (unsigned char)*cursor->next++;
}

// The bytes of a block equal to c, sixteen compared at a time.
int64_t CountByte(const unsigned char *b, size_t n, unsigned char c) {
  int64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(char(c));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    count += __builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want))));
  }
#endif
  for (; i < n; i++) count += b[i] == c;
  return count;
}

// The CR LF pairs that lie wholly inside a block.
int64_t CountCrLfPairs(const unsigned char *b, size_t n) {
  int64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 17 <= n; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 1));
    unsigned pairs = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, cr), _mm_cmpeq_epi8(next, lf))));
    count += __builtin_popcount(pairs);
  }
#endif
  for (; i + 1 < n; i++) count += b[i] == '\r' && b[i + 1] == '\n';
  return count;
}

// Closes a RAW or STREAM entry after a failed transfer and raises.
[[noreturn]] void FailTransfer(int32_t index, int error) { RaiseFileError(index, nullptr, 0, error); }

int32_t IntegerArgument(DAG x, bool *ok) {
  *ok = IsImmediate(x);
  return *ok ? int32_t(ImmediateValue(x)) : 0;
}

bool FileArgumentIsName(DAG args) { return IsText(Argument(args, 1)); }

// The line of operations 2 and 45 (without its newline); false when the end
// came before any character.
bool ReadLineInto(int32_t index, std::string *line, bool *sawNewline) {
  *sawNewline = false;
  int c;
  bool any = false;
  while ((c = ReadCharFromFile(index)) != -1) {
    any = true;
    if (c == '\n') {
      *sawNewline = true;
      return true;
    }
    AppendTextByte(line, char(c));
  }
  return any;
}

// STRING texts end at their first NUL: a line holding a NUL byte keeps the
// part before it.
DAG StringOfBytes(const std::string &text) { return strinstall(text.c_str()); }

void PutPrintedChar(void *writer, int ch) { WriteCharToFile(writer, uint32_t(ch)); }

// Raises the error a writer recorded once the output state is restored; a
// pending terminal line gets its own line first.
void FinishWriter(FileWriter *w, bool pending) {
  if (w->error == nullptr) return;
  if (pending) EmitNewline();
  RaiseFormatMessage(DagText(w->error));
}

// Restores the push-back slot of an entry after the scanf engine used a copy.
struct PushbackSlot {
  int32_t index;
  int32_t value;
  ~PushbackSlot() {
    if (index < DescriptorCapacity() && DescriptorEntry(index)->kind != kFileUnused)
      DescriptorEntry(index)->pendingChar = value;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Characters
// ---------------------------------------------------------------------------

// A read from a FIFO, a pipe, a terminal or a socket may wait for ever: it
// waits in slices, and between them a pending interrupt or stop, or an
// expired time limit, ends the wait. A regular file is always ready.
constexpr int kReadWaitSliceMilliseconds = 100;

static void WaitUntilReadable(int fd) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, kReadWaitSliceMilliseconds);
    // Ready, at its end, or failed: the read itself tells which.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    if (_ThreadLocalData *state = CurrentThreadState()) {
      IoLockGap gap;
      SafePoint(state);
    }
  }
}

// Nothing buffered: the next character comes from the descriptor.
static bool StreamBufferEmpty(FILE *f) { return f->_IO_read_ptr >= f->_IO_read_end; }

int ReadCharFromFile(int32_t index) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  if (e->pendingChar != kNoPendingChar) {
    int c = e->pendingChar;
    e->pendingChar = kNoPendingChar;
    return c;
  }
  switch (e->kind) {
    case kFileStream: {
      FILE *f = static_cast<FILE *>(e->stream);
      TurnStream(e, f, 0);
      if (StreamBufferEmpty(f)) {
        WaitUntilReadable(fileno(f));
        e = DescriptorEntry(index);
      }
      int c = getc_unlocked(f);
      if (c == EOF) {
        if (ferror(f)) FailTransfer(index, errno);
        return -1;
      }
      if (c == '\r' && e->textMode) {
        // CR LF and a lone CR both end a line.
        int next = getc_unlocked(f);
        if (next != '\n' && next != EOF) ungetc(next, f);
        return '\n';
      }
      return c;
    }
    case kFileDirect:
      return ReadDirectChar(index);
    case kFileRaw: {
      unsigned char byte;
      for (;;) {
        WaitUntilReadable(e->rawFd);
        e = DescriptorEntry(index);
        ssize_t got = read(e->rawFd, &byte, 1);
        if (got == 1) return byte;
        if (got == 0) return -1;
        if (errno != EINTR) FailTransfer(index, errno);
      }
    }
    default:
      KernelException(kMsgCannotRead);
  }
}

int ReadCharFromFileInput(void *data) { return ReadCharFromFile(*static_cast<int32_t *>(data)); }

void WriteCharToFile(void *writer, uint32_t character) {
  auto *w = static_cast<FileWriter *>(writer);
  FileDescriptorRecord *e = DescriptorEntry(w->index);
  unsigned char c = (unsigned char)character;
  switch (e->kind) {
    case kFileStream: {
      FILE *f = static_cast<FILE *>(e->stream);
      TurnStream(e, f, 1);
      if (putc_unlocked(c, f) == EOF) FailTransfer(w->index, errno);
      break;
    }
    case kFileDirect:
      if (TerminalLineUsed >= kTerminalLineLimit) SendTerminalLine();
      TerminalLine[TerminalLineUsed++] = char(c);
      if (c == '\n') SendTerminalLine();
      break;
    case kFileRaw:
      for (;;) {
        ssize_t put = write(e->rawFd, &c, 1);
        if (put == 1) break;
        if (put < 0 && errno == EINTR) continue;
        FailTransfer(w->index, put < 0 ? errno : EIO);
      }
      break;
    case kFileInterface: {
      auto *line = static_cast<std::string *>(e->stream);
      line->push_back(char(c));
      if (c == '\n') {
        DAG text = strinstall(line->c_str());
        line->clear();
        InterfaceCallback(newFUNCTION(naminstall(e->name), Sequence(text)));
      }
      break;
    }
    default:
      notimpl("WriteCharToFile");
  }
  w->count++;
}

void WriteTextToFile(FileWriter *writer, const char *text) {
  for (; *text != '\0'; text++) WriteCharToFile(writer, (unsigned char)*text);
}

void RecordFileWriterError(void *writer, const char *message) {
  auto *w = static_cast<FileWriter *>(writer);
  if (w->error == nullptr) w->error = strinstall(message);
}

void FlushTerminalLine() {
  if (TerminalLineUsed >= 1) SendTerminalLine();
}

int64_t TerminalLineLength() { return TerminalLineUsed; }

int SeekStream(FILE *stream, int64_t offset, int origin) { return fseeko(stream, off_t(offset), origin) == 0 ? 0 : -1; }

int64_t TellStream(FILE *stream) { return int64_t(ftello(stream)); }

int64_t CountCharsToEnd(int32_t index, int character) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  unsigned char block[kCountBlock];
  int64_t count = 0;
  bool text = false, afterCR = false;
  FILE *f = nullptr;
  if (e->kind == kFileStream) {
    f = static_cast<FILE *>(e->stream);
    SeekStream(f, 0, SEEK_CUR);
    e->lastWrite = 0;
    text = e->textMode != 0;
  } else if (e->kind != kFileRaw) {
    KernelException(kMsgCannotRead);
  }
  for (;;) {
    ssize_t got;
    if (f != nullptr) {
      got = ssize_t(fread(block, 1, sizeof block, f));
      if (got == 0 && ferror(f)) FailTransfer(index, errno);
    } else {
      got = read(e->rawFd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) FailTransfer(index, errno);
    }
    if (got <= 0) break;
    size_t n = size_t(got);
    if (!text) {
      count += character == 0 ? int64_t(n) : CountByte(block, n, (unsigned char)character);
      continue;
    }
    // TEXT: counted as the reader delivers them, CR LF and a lone CR as one
    // newline. Every CR is a newline and an LF right after a CR is none.
    int64_t pairs = CountCrLfPairs(block, n) + (afterCR && block[0] == '\n');
    afterCR = block[n - 1] == '\r';
    if (character == 0)
      count += int64_t(n) - pairs;
    else if (character == '\n')
      count += CountByte(block, n, '\r') + CountByte(block, n, '\n') - pairs;
    else if (character != '\r')
      count += CountByte(block, n, (unsigned char)character);
  }
  return count;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

DAG IolibReadLine(DAG args) {
  bool ok;
  if (ArgumentCount(args) == 1) {
    int32_t which = IntegerArgument(Argument(args, 1), &ok);
    if (ok && (which == -1 || which == -2)) {
      DAG reply = InterfaceCallback(
          FrontEndCall(which == -1 ? "INTERFACE_READLINE" : "INTERFACE_DEBUG_READLINE", Sequence(ImmediateInt(0))));
      if (!IsText(reply)) return ImmediateInt(0);
      const char *text = DagText(reply);
      const char *newline = strchr(text, '\n');
      return newline == nullptr ? strinstall(text) : strinstall(std::string(text, size_t(newline - text)).c_str());
    }
  }
  CheckFileArgument(args);
  std::string line;
  bool any, sawNewline, closeAtEnd = false;
  {
    IoLockRegion lock;
    int32_t index = ResolveFileArgument(args, 1, 1, 0);
    any = ReadLineInto(index, &line, &sawNewline);
    DescriptorEntry(index)->pendingChar = kNoPendingChar;
    // Reading a file named by its name to the end closes it.
    if (!any && FileArgumentIsName(args) && DescriptorEntry(index)->kind == kFileStream) {
      closeAtEnd = true;
      CloseFileArgument(Argument(args, 1), 0);
    }
  }
  // An interrupt given while waiting for input is acted on now.
  Word events = KernelEventWord.load(std::memory_order_relaxed);
  if (events == 0 || events == kEventInterrupt) {
    StatementResult result;
    ExecuteStatementNested(&result, EmptyExpseq, 1, CurrentThreadState());
  }
  (void)closeAtEnd;
  return any ? StringOfBytes(line) : ImmediateInt(0);
}

DAG IolibReadLineOnce(DAG args) {
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 1, 0);
  std::string line;
  bool sawNewline;
  bool any = ReadLineInto(index, &line, &sawNewline);
  DescriptorEntry(index)->pendingChar = sawNewline ? kNoPendingChar : kPendingEndOfInput;
  return any ? StringOfBytes(line) : EmptyExpseq;
}

DAG IolibReadChar(DAG args) {
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 1, 0);
  int c = ReadCharFromFile(index);
  if (c < 0) return EmptyExpseq;
  char text[2] = {char(c), '\0'};
  return strinstall(text);
}

DAG IolibCountChars(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n < 1 || n > 2) KernelException(kMsgFileAndCharacter);
  int character = 0;
  if (n == 2) {
    DAG which = Argument(args, 2);
    if (!IsText(which)) KernelException(kMsgStringSecond, which);
    character = (unsigned char)DagText(which)[0];
  }
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 1, 0);
  return NewInteger(CountCharsToEnd(index, character));
}

DAG IolibWriteLine(DAG args) {
  CheckFileArgument(args);
  int64_t n = ArgumentCount(args);
  DAG values = newl2(Word(n > 1 ? n : 1), DagTypeBits(EXPSEQ));
  for (int64_t i = 2; i <= n; i++) DagOp(values, Word(i - 1)) = Argument(args, i);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 0, 1, 0);
  FileWriter writer{nullptr, 0, index};
  if (n > 1) PrintKovra(values, PutPrintedChar, RecordFileWriterError, 0, 0, nullptr, &writer);
  // The line is ended even when the printer failed part way, so that the
  // error does not run on from the half-printed text; an entry that a failed
  // write closed has no line to end.
  if (writer.error == nullptr || DescriptorEntry(index)->kind != kFileUnused) WriteCharToFile(&writer, '\n');
  FlushTerminalLine();
  if (writer.error != nullptr) {
    lock.Release();
    RaiseFormatMessage(DagText(writer.error));
  }
  return NewInteger(writer.count);
}

DAG IolibFprintf(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n < 2 || !IsText(Argument(args, 2))) KernelException(kMsgFormatExpected);
  CheckFileArgument(args);
  FileWriter writer{nullptr, 0, 0};
  bool pending;
  {
    IoLockRegion lock;
    writer.index = ResolveFileArgument(args, 0, 1, 0);
    FormatPrintf(WriteCharToFile, &writer, RecordFileWriterError, DagText(Argument(args, 2)), args, n + 1,
                 kFileFormatLastUsed, nullptr, nullptr);
    pending = TerminalLineLength() != 0;
    FlushTerminalLine();
  }
  FinishWriter(&writer, pending);
  return NewInteger(writer.count);
}

DAG IolibScanFile(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n < 2 || !IsText(Argument(args, 2))) KernelException(kMsgInputAndFormat);
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 1, 0);
  // The engine keeps its look-ahead in a slot of its own, written back to the
  // entry on every way out: the table may move while the terminal is read.
  PushbackSlot slot{index, DescriptorEntry(index)->pendingChar};
  DescriptorEntry(index)->pendingChar = kNoPendingChar;
  DAG result = ScanWithFormat(ReadCharFromFileInput, DagText(Argument(args, 2)), args, n + 1, kFileFormatLastUsed,
                              &slot.value, 0, nullptr, &slot.index, nullptr);
  if (IsImmediate(result) && ImmediateValue(result) == 0) return ImmediateInt(0);
  return new2(DagTypeBits(LIST), result);
}

DAG IolibPosition(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n < 1 || n > 2) KernelException(kMsgFileAndPosition);
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 0, 1);
  FileDescriptorRecord *e = DescriptorEntry(index);
  if (e->kind != kFileStream && e->kind != kFileRaw) KernelException(kMsgStreamAndRawOnly);
  int64_t position;
  if (n == 2) {
    DAG where = Argument(args, 2);
    int origin;
    int64_t offset = 0;
    if (IsType(where, NAME) && strcmp(DagText(where), "infinity") == 0) {
      origin = SEEK_END;
    } else if (IsDescriptorNumber(where)) {
      // Any non-negative integer; one past the largest file offset cannot be
      // reached.
      int fits = 1;
      origin = SEEK_SET;
      offset = IsImmediate(where) ? ImmediateValue(where) : IntegerWordValue(where, &fits);
      if (!fits) KernelException(kMsgSeekFailed);
    } else {
      KernelException(kMsgPositionType);
    }
    if (e->kind == kFileStream) {
      FILE *f = static_cast<FILE *>(e->stream);
      if (SeekStream(f, offset, origin) != 0) KernelException(kMsgSeekFailed);
      position = TellStream(f);
    } else {
      position = int64_t(lseek(e->rawFd, off_t(offset), origin));
      if (position < 0) KernelException(kMsgSeekFailed);
    }
    e->pendingChar = kNoPendingChar;
  } else if (e->kind == kFileStream) {
    position = TellStream(static_cast<FILE *>(e->stream));
    if (e->pendingChar >= 0) position--;
  } else {
    position = int64_t(lseek(e->rawFd, 0, SEEK_CUR));
  }
  return NewInteger(position);
}

DAG IolibEndOfFile(DAG args) {
  CheckFileArgument(args);
  IoLockRegion lock;
  int32_t index = ResolveFileArgument(args, 1, 0, 1);
  FileDescriptorRecord *e = DescriptorEntry(index);
  if (e->kind != kFileStream) KernelException(kMsgStreamOnly);
  return naminstall(feof(static_cast<FILE *>(e->stream)) ? "true" : "false");
}
