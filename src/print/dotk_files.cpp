// .k files: the four-byte header, the framing between records, the loaders
// (a file of records read and executed), the type query, the .k writer of the
// save statement and its text form. Members of workbook archives are read
// through the same reader and written by the workbook writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "io/iolib.h"
#include "numbers/numbers.h"
#include "library/repository.h"
#include "print/print.h"
#include "tools/lineinfo.h"

namespace {

constexpr char kMsgBadHeader[] = "`%s` is an incorrect or outdated .k file (%c%c%c%c)";
constexpr char kMsgAtOffset[] = "at offset %1 in `%2`, %3";
constexpr char kMsgUnexpectedEnd[] = "unexpected end of file";
constexpr char kMsgCannotOpenRead[] = "could not open `%1` for reading";
constexpr char kMsgCannotOpenWrite[] = "could not open `%1` for writing";
constexpr char kMsgReadFailed[] = "unable to read file or pipe";
constexpr char kMsgWriteFailed[] = "unable to write to file or pipe";
constexpr char kMsgFlushFailed[] = "could not flush .k file";
constexpr char kMsgCouldNotSave[] = "could not save into `%1`";
constexpr char kMsgCouldNotWrite[] = "could not write to file";
constexpr char kMsgCouldNotClose[] = "could not close file";
constexpr char kMsgPlain[] = "%1";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgLogWrite[] = "error writing to log file";

constexpr size_t kReadBufferBytes = 8192;
constexpr size_t kWriteBufferBytes = 65536;
constexpr size_t kMessageKept = 339;

// The file side of a buffered reader; members of archives join it later.
struct BufferedReader {
  FILE *file;
  std::string *bytes;  // a repository member's bytes, read through file
  unsigned char buffer[kReadBufferBytes];
  size_t filled;
  size_t at;
  bool failed;
};

struct ArchiveWriter {
  FILE *file;
  unsigned char buffer[kWriteBufferBytes];
  size_t used;
  bool failed;
};

struct DotKLoadState {
  int64_t errorOffset;
  char errorMessage[kMessageKept + 1];
  void *source;
  int64_t lineStart;
};

void RecordMessage(DotKLoadState *s, int64_t offset, const char *message) {
  if (s->errorMessage[0] != 0) return;
  s->errorOffset = offset;
  snprintf(s->errorMessage, sizeof s->errorMessage, "%s", message);
}

BufferedReader *OpenBufferedReader(const char *name, int quiet) {
  // A workbook member's local copy is checked by its workbook. Only a file
  // that is there is checked: a routine missing from a library directory is
  // absent, not refused, so the search goes on. A refused file that exists
  // is never opened, and one that appears after the first look is checked
  // once it is open.
  bool secure = SecureModeOn();
  std::string access = secure ? AccessPathOf(name) : std::string();
  struct stat info;
  bool absent = secure && stat(access.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
  if (secure && !absent && !CheckReadAccess(access.c_str())) KernelException(kMsgNoReadAccess, strinstall(name));
  FILE *file = FopenPathUtf8(name, "rb");
  if (file == nullptr) {
    if (quiet) return nullptr;
    KernelException(kMsgCannotOpenRead, strinstall(name));
  }
  if (absent && !CheckReadAccess(access.c_str())) {
    fclose(file);
    KernelException(kMsgNoReadAccess, strinstall(name));
  }
  BufferedReader *reader = new BufferedReader;
  reader->file = file;
  reader->bytes = nullptr;
  reader->filled = reader->at = 0;
  reader->failed = false;
  return reader;
}

int ReadBufferedByte(BufferedReader *reader) {
  if (reader->at == reader->filled) {
    if (reader->failed) return -1;
    reader->filled = fread(reader->buffer, 1, sizeof reader->buffer, reader->file);
    reader->at = 0;
    if (reader->filled == 0) {
      reader->failed = true;
      if (ferror(reader->file)) KernelException(kMsgReadFailed);
      return -1;
    }
  }
  return reader->buffer[reader->at++];
}

// A reader over the bytes of a repository member, or null when the
// repository does not hold it (or quiet is off: "could not open ...").
BufferedReader *OpenMemberReader(const char *name, int quiet, void *repository) {
  auto *bytes = new std::string;
  bool found = false;
  try {
    found = ReadRepositoryMember(repository, name, bytes);
  } catch (...) {
    delete bytes;
    throw;
  }
  FILE *file = found ? fmemopen(bytes->empty() ? nullptr : bytes->data(), bytes->empty() ? 1 : bytes->size(), "rb")
                     : nullptr;
  if (file == nullptr) {
    delete bytes;
    if (quiet) return nullptr;
    KernelException(kMsgCannotOpenRead, strinstall(name));
  }
  BufferedReader *reader = new BufferedReader;
  reader->file = file;
  reader->bytes = bytes;
  reader->filled = reader->at = 0;
  reader->failed = false;
  return reader;
}

std::mutex LibraryLogMutex;

// The log of library reads (-L): one line per opened read, the archive's
// path, ": " and the member (object members are not listed), or the file.
void LogLibraryRead(const char *name, void *repository) {
  if (LibraryLoadLogDescriptor < 0) return;
  std::string line;
  if (repository != nullptr) {
    if (strncmp(name, ":-", 2) == 0) return;
    line = static_cast<RepositoryRecord *>(repository)->path + ": ";
  }
  line += name;
  line += '\n';
  size_t done = 0;
  {
    std::lock_guard<std::mutex> hold(LibraryLogMutex);
    int fd = LibraryLoadLogDescriptor;
    while (fd >= 0 && done < line.size()) {
      ssize_t put = write(fd, line.data() + done, line.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += (size_t)put;
    }
  }
  if (done != line.size()) KernelException(kMsgLogWrite);
}

void CloseBufferedReader(BufferedReader *reader);

BufferedReader *OpenReader(const char *name, int quiet, void *repository) {
  BufferedReader *reader =
      repository != nullptr ? OpenMemberReader(name, quiet, repository) : OpenBufferedReader(name, quiet);
  if (reader == nullptr) return nullptr;
  try {
    LogLibraryRead(name, repository);
  } catch (...) {
    CloseBufferedReader(reader);
    throw;
  }
  return reader;
}

void CloseBufferedReader(BufferedReader *reader) {
  if (reader == nullptr) return;
  fclose(reader->file);
  delete reader->bytes;
  delete reader;
}

// ParseDotK's callbacks: a kernel error inside the reader is trapped there,
// so a read failure here is recorded rather than raised.
int ReadDotKByte(void *data) {
  auto *s = static_cast<DotKLoadState *>(data);
  int c = -1;
  int code = RunTrapped([&] { c = ReadBufferedByte(static_cast<BufferedReader *>(s->source)); });
  if (code != 0) {
    RecordMessage(s, 0, kMsgReadFailed);
    return -1;
  }
  return c;
}
void ReportDotKEndOfFile(void *data, int64_t offset) {
  RecordMessage(static_cast<DotKLoadState *>(data), offset, kMsgUnexpectedEnd);
}
void RecordDotKReadError(void *data, int64_t offset, const char *message) {
  RecordMessage(static_cast<DotKLoadState *>(data), offset, message);
}
void ReportDotKWarning(void *, int64_t, const char *message) { KernelWarning(2, kMsgPlain, strinstall(message)); }

// Raises what a load recorded, once everything has been put back.
[[noreturn]] void RaiseRecorded(const DotKLoadState &s, const char *name) {
  if (s.errorOffset != 0)
    KernelException(kMsgAtOffset, Newint(s.errorOffset), strinstall(name), strinstall(s.errorMessage));
  KernelException(kMsgPlain, strinstall(s.errorMessage));
}

// The header's options: a letter second gives the older form.
bool HeaderOptions(const unsigned char h[4], uint32_t *options) {
  static const char *const kHeaders[] = {"K6R0", "K7R0", "KVR4", "KVR5"};
  for (const char *k : kHeaders) {
    if (memcmp(h, k, 4) != 0) continue;
    *options = (h[1] >= 'A' && h[1] <= 'Z') ? kDotKLoading | kDotKOldNames : kDotKLoading;
    return true;
  }
  return false;
}

// The four header bytes; a short file records the bad-header message.
bool ReadHeader(DotKLoadState *s, BufferedReader *reader, const char *name, uint32_t *options) {
  unsigned char h[4] = {0, 0, 0, 0};
  for (unsigned char &b : h) {
    int c = ReadBufferedByte(reader);
    b = c < 0 ? 0 : (unsigned char)c;
  }
  if (HeaderOptions(h, options)) return true;
  char shown[4];
  for (int i = 0; i < 4; i++) shown[i] = (h[i] >= 32 && h[i] < 127) ? (char)h[i] : '?';
  char text[kMessageKept + 1];
  snprintf(text, sizeof text, kMsgBadHeader, name, shown[0], shown[1], shown[2], shown[3]);
  RecordMessage(s, 0, text);
  return false;
}

// The scope of a load: no collection meanwhile, and the thread's last
// results and libname as they were, on every way out.
class LoadScope {
 public:
  explicit LoadScope(_ThreadLocalData *state) : state_(state) {
    state_->suspendDepth++;
    activation_ = CurrentEvalActivation(state);
    if (activation_ != nullptr) {
      saved_[0] = activation_->percent1;
      saved_[1] = activation_->percent2;
      saved_[2] = activation_->percent3;
      saved_[3] = activation_->ans;
    }
    libname_ = naminstall("libname");
    savedLibname_ = (DAG)libname_[1];
  }
  ~LoadScope() {
    if (activation_ != nullptr) {
      activation_->percent1 = saved_[0];
      activation_->percent2 = saved_[1];
      activation_->percent3 = saved_[2];
      activation_->ans = saved_[3];
    }
    libname_[1] = (Word)savedLibname_;
    state_->suspendDepth--;
  }
  LoadScope(const LoadScope &) = delete;
  LoadScope &operator=(const LoadScope &) = delete;

 private:
  _ThreadLocalData *state_;
  ActivationRecord *activation_ = nullptr;
  DAG saved_[4] = {nullptr, nullptr, nullptr, nullptr};
  DAG libname_;
  DAG savedLibname_;
};

struct ReaderHolder {
  BufferedReader *reader;
  ~ReaderHolder() { CloseBufferedReader(reader); }
};

// Skips to the separator after a record: false at the end of the input.
bool SkipSeparator(DotKLoadState *s, int64_t *position) {
  for (;;) {
    int c = ReadDotKByte(s);
    if (c < 0) return false;
    ++*position;
    if (c >= 32 && c <= 126) return true;
  }
}

int LoadFile(const char *name, int quiet, void *repository, DAG table, DAG *firstOut) {
  _ThreadLocalData *state = CurrentThreadState();
  DotKLoadState s;
  memset(&s, 0, sizeof s);
  {
    LoadScope scope(state);
    ReaderHolder holder{OpenReader(name, quiet, repository)};
    if (holder.reader == nullptr) return 0;
    s.source = holder.reader;
    uint32_t options = 0;
    if (ReadHeader(&s, holder.reader, name, &options)) {
      // Loaders run the code of object records: loading code is their job.
      options |= kDotKAllowObjects;
      if (table == nullptr) {
        if (state->dotkTable == nullptr) state->dotkTable = newhashtab(512);
        table = state->dotkTable;
      }
      // The thread's table may have been handed over to DynHash by an
      // earlier, larger load.
      TableClear(table, 0);
      int64_t count = 0, position = 0;
      bool first = true;
      for (;;) {
        DAG x = ParseDotK(ReadDotKByte, ReportDotKEndOfFile, RecordDotKReadError, ReportDotKWarning, options,
                          repository, table, &count, &position, &s, &s);
        if (first && firstOut != nullptr) *firstOut = x;
        first = false;
        if (state->traceAllProcedures) TraceLoadedDefinition(x, name);
        if (s.errorMessage[0] != 0) break;
        if (!SkipSeparator(&s, &position)) break;
      }
    }
  }
  if (s.errorMessage[0] != 0) RaiseRecorded(s, name);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loaders
// ---------------------------------------------------------------------------

int LoadDotKMember(const char *name, int quiet, void *repository, DAG table, DAG *firstOut) {
  if (IsFolioArchive(repository)) return LoadWorkbookMember(name, static_cast<RepositoryRecord *>(repository), table, firstOut);
  return LoadFile(name, quiet, repository, table, firstOut);
}

int ReadDotKFile(const char *name, int quiet, void *repository, DAG table, DAG *firstOut) {
  return LoadFile(name, quiet, repository, table, firstOut);
}

DAG ReadDotKMemberType(const char *name, int quiet, void *repository) {
  DotKLoadState s;
  memset(&s, 0, sizeof s);
  int type = 0;
  {
    ReaderHolder holder{OpenReader(name, quiet, repository)};
    if (holder.reader == nullptr) return naminstall("FAIL");
    s.source = holder.reader;
    uint32_t options = 0;
    if (ReadHeader(&s, holder.reader, name, &options))
      type = ParseTypeDotK(ReadDotKByte, ReportDotKEndOfFile, RecordDotKReadError, ReportDotKWarning, 0, nullptr,
                           nullptr, &s);
  }
  if (s.errorMessage[0] != 0) RaiseRecorded(s, name);
  if (type == 0) return EmptyExpseq;
  return naminstall(DagTypeName((Word)type));
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

namespace {

// Secure mode writes only where its writable list permits.
void RequireWriteAccess(const char *path) {
  if (SecureModeOn() && !CheckWriteAccess(path)) KernelException(kMsgNoWriteAccess, strinstall(path));
}

// A save writes a new file beside its target and renames it over the target
// only once every byte is out, so a save that fails on the way leaves the
// target as it was; the new file goes with the failure. The new file is made
// as the target itself would be (the umask applies); a target that exists
// keeps its permissions, and a symbolic link keeps pointing at the file it
// names. A target that is no regular file (a device, a pipe) is written
// directly: it cannot be replaced.
class StagedFile {
 public:
  explicit StagedFile(const char *target) : target_(target) {
    struct stat st;
    if (lstat(target, &st) != 0) {
      staged_ = true;  // a new file
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(target, resolved) == nullptr || stat(resolved, &st) != 0) return;
      target_ = resolved;
    }
    if (!S_ISREG(st.st_mode)) return;
    staged_ = true;
    keepMode_ = true;
    mode_ = st.st_mode & 07777;
  }
  ~StagedFile() {
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  // The stream to write; null when the target cannot be written.
  FILE *Open(const char *mode) {
    if (!staged_) return fopen(target_.c_str(), mode);
    if (keepMode_ && access(target_.c_str(), W_OK) != 0) return nullptr;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    for (int attempt = 0; attempt < 100; attempt++) {
      std::string name = target_ + ".";
      for (int i = 0; i < 8; i++) name += kLetters[source() % (sizeof kLetters - 1)];
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return nullptr;
      }
      temporary_ = name;
      FILE *file = nullptr;
      if ((!keepMode_ || fchmod(fd, mode_) == 0) && (file = fdopen(fd, mode)) != nullptr) return file;
      close(fd);
      return nullptr;
    }
    return nullptr;
  }

  // After the stream is closed: the new file takes the target's place.
  bool Commit() {
    if (temporary_.empty()) return !staged_;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string temporary_;
  bool staged_ = false;
  bool keepMode_ = false;
  mode_t mode_ = 0;
};

ArchiveWriter *OpenArchiveWriter(StagedFile *staged, const char *path) {
  FILE *file = staged->Open("wb");
  if (file == nullptr) KernelException(kMsgCannotOpenWrite, strinstall(path));
  ArchiveWriter *w = new ArchiveWriter;
  w->file = file;
  w->used = 0;
  w->failed = false;
  return w;
}

void FlushArchiveWriter(ArchiveWriter *w) {
  if (w->used > 0 && fwrite(w->buffer, 1, w->used, w->file) != w->used) w->failed = true;
  w->used = 0;
}

void WriteArchiveByte(ArchiveWriter *w, int byte) {
  if (w->used == sizeof w->buffer) FlushArchiveWriter(w);
  w->buffer[w->used++] = (unsigned char)byte;
}

// Closes the writer; the first failure on the way is the answer (null: none).
const char *PackArchive(ArchiveWriter *w) {
  FlushArchiveWriter(w);
  bool writeFailed = w->failed;
  bool flushFailed = fflush(w->file) != 0;
  bool closeFailed = fclose(w->file) != 0;
  delete w;
  if (writeFailed) return kMsgWriteFailed;
  if (flushFailed || closeFailed) return kMsgFlushFailed;
  return nullptr;
}

void WriteDotKByte(void *data, int ch) {
  auto *s = static_cast<DotKLoadState *>(data);
  WriteArchiveByte(static_cast<ArchiveWriter *>(s->source), ch);
}
void RecordDotKError(void *data, const char *message) { RecordMessage(static_cast<DotKLoadState *>(data), 0, message); }

struct WriterHolder {
  ArchiveWriter *writer;
  ~WriterHolder() {
    if (writer != nullptr) PackArchive(writer);
  }
};

}  // namespace

namespace {

// The .k records of the items (a sequence's elements, or the one item) under
// the header K7R0 through a writer; the first failure is raised after the
// writer is closed.
void WriteDotKItems(ArchiveWriter *writer, DAG items, void *saveContext = nullptr) {
  DotKLoadState s;
  memset(&s, 0, sizeof s);
  const char *closeFailure = nullptr;
  {
    WriterHolder holder{writer};
    s.source = holder.writer;
    for (char c : std::string("K7R0\n")) WriteArchiveByte(holder.writer, c);
    DAG table = newhashtab(512);
    Word count = 1;
    DAG single = items;
    if (IsType(items, EXPSEQ)) {
      count = DagLength(items) - 1;
      if (count == 1) single = DagOp(items, 1);
    }
    int64_t numbered = 0;
    for (Word i = 1; i <= count && s.errorMessage[0] == 0; i++) {
      DAG item = count == 1 ? single : DagOp(items, i);
      numbered = PrintDotK(item, WriteDotKByte, RecordDotKError, 79, 0, saveContext, table, numbered, &s);
      if (i < count) WriteArchiveByte(holder.writer, ',');
      WriteArchiveByte(holder.writer, '\n');
    }
    // A long save has handed the table over to DynHash.
    TableClear(table, 0);
    closeFailure = PackArchive(holder.writer);
    holder.writer = nullptr;
  }
  if (s.errorMessage[0] != 0) KernelException(kMsgPlain, strinstall(s.errorMessage));
  if (closeFailure != nullptr) KernelException(closeFailure);
}

}  // namespace

// The whole member is written under the caller's repository lock: letting
// it go between records would let another writer's records in.
void OpenSaveRepository(const char *path, DAG items, DAG repository) {
  if (repository != nullptr) {
    WriteWorkbookMember(path, items, reinterpret_cast<RepositoryRecord *>(repository));
    return;
  }
  RequireWriteAccess(path);
  StagedFile staged(path);
  WriteDotKItems(OpenArchiveWriter(&staged, path), items);
  if (!staged.Commit()) KernelException(kMsgCouldNotSave, strinstall(path));
}

std::string DotKImageOf(DAG items, void *saveContext) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *file = open_memstream(&buffer, &length);
  if (file == nullptr) KernelException(kMsgCouldNotWrite);
  ArchiveWriter *w = new ArchiveWriter;
  w->file = file;
  w->used = 0;
  w->failed = false;
  struct Freed {
    char **buffer;
    ~Freed() { free(*buffer); }
  } freed{&buffer};
  WriteDotKItems(w, items, saveContext);
  return std::string(buffer != nullptr ? buffer : "", length);
}

namespace {

struct SaveFileSink {
  DotKLoadState state;
  FILE *file;
};

// A line of the text form that would begin with "!", "#" or "?" is escaped:
// read back, it would be a shell escape, a comment or a help request.
void WriteSaveFileChar(void *data, int c) {
  auto *sink = static_cast<SaveFileSink *>(data);
  if ((c == '!' || c == '#' || c == '?') && !sink->state.lineStart) {
    if (fputc('\\', sink->file) == EOF) RecordMessage(&sink->state, 0, kMsgCouldNotWrite);
  }
  if (c >= 33 && c <= 126) sink->state.lineStart = 1;
  if (fputc(c, sink->file) == EOF) RecordMessage(&sink->state, 0, kMsgCouldNotWrite);
  if (c == '\n') sink->state.lineStart = 0;
}
void RecordSaveError(void *data, const char *message) {
  RecordMessage(&static_cast<SaveFileSink *>(data)->state, 0, message);
}

}  // namespace

void SaveToFile(const char *path, DAG names) {
  RequireWriteAccess(path);
  SaveFileSink sink;
  memset(&sink.state, 0, sizeof sink.state);
  Word count = IsType(names, EXPSEQ) ? DagLength(names) - 1 : 1;
  DAG seq = newl2(count + 1, DagTypeBits(STATSEQ));
  for (Word i = 1; i <= count; i++) {
    DAG name = IsType(names, EXPSEQ) ? DagOp(names, i) : names;
    DAG value = EvalOneLevel(name);
    if (value == EmptyExpseq) value = naminstall("NULL");
    DagOp(seq, i) = new3(DagTypeBits(ASSIGN), name, value);
  }
  StagedFile staged(path);
  sink.file = staged.Open("w");
  if (sink.file == nullptr) KernelException(kMsgCouldNotSave, strinstall(path));
  int code = RunTrapped([&] {
    PrintKovraList(seq, 1, ";\n", WriteSaveFileChar, RecordSaveError, 79,
                   kPrintTypedForms | kPrintFinalSeparator | kPrintProtectAssignments, nullptr, &sink);
  });
  if (fclose(sink.file) != 0) RecordMessage(&sink.state, 0, kMsgCouldNotClose);
  if (code != 0) RethrowLastError();
  if (sink.state.errorMessage[0] != 0) KernelException(kMsgPlain, strinstall(sink.state.errorMessage));
  if (!staged.Commit()) KernelException(kMsgCouldNotSave, strinstall(path));
}
