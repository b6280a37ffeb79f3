// The source-file reader: feeds the parser one statement at a time from a
// file through the preprocessor's line buffers, echoes the lines read, runs
// "!" lines, and reports syntax errors with the line and a caret.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "parse/parse.h"

constexpr char kMsgEmptySourceFile[] = "\"%1\" is an empty file";
constexpr char kMsgNotTextFile[] = "\"%1\" is not a text file";
constexpr char kMsgFileEmpty[] = "file %1 is empty";
constexpr char kMsgFileReadError[] = "error reading file %1";
constexpr char kMsgOddUnicodeBytes[] = "odd number of bytes read from unicode file %1";
constexpr char kMsgNonAsciiUnicode[] = "non-ASCII character in unicode file %1";
constexpr char kMsgUnexpectedEndOfInput[] = "unexpected end of input";
constexpr char kMsgUnprintable[] = "unprintable characters in input";
constexpr char kMsgParserWarning[] = "%1";
constexpr char kFormatLineNumber[] = "(*%lld*) ";
constexpr char kFormatShortReport[] = "on line %%1, %s";
constexpr char kFormatSyntaxReport[] = "on line %%1, syntax error, %s:";
constexpr char kFormatIncludedFile[] = "\nError in included file: %s\n";
constexpr char kEchoShellEscape[] = "!\n";
constexpr char kEchoTag[] = "syntax";
constexpr char kLevelOneText[] = "\"\"";
// The program name in front of the stored command line when it is scanned.
constexpr char kScanProgramName[] = "kovra";
// Share of the screen width that the caret window may take.
constexpr double kCaretWindowShare = 0.8;

// ---------------------------------------------------------------------------
// Stream calls
// ---------------------------------------------------------------------------

static std::atomic<StreamCallFunction> ReaderStream{nullptr};

StreamCallFunction SetSourceReaderStream(StreamCallFunction function) {
  StreamCallFunction previous = ReaderStream.exchange(function);
  return previous != nullptr ? previous : InterfaceCallback;
}

static DAG SendStreamCall(DAG call) {
  StreamCallFunction function = ReaderStream.load();
  return function != nullptr ? function(call) : InterfaceCallback(call);
}

static DAG StreamCall(const char *name, DAG a, DAG b = nullptr, DAG c = nullptr) {
  Word expseq = DagTypeBits(EXPSEQ);
  DAG arguments = c != nullptr ? new4(expseq, a, b, c) : b != nullptr ? new3(expseq, a, b) : new2(expseq, a);
  return newFUNCTION(naminstall(name), arguments);
}

static void SendCharText(const char *text) { SendStreamCall(StreamCall("INTERFACE_CHAR", strinstall(text))); }

// ---------------------------------------------------------------------------
// Echo
// ---------------------------------------------------------------------------

void SendEchoText(SourceReader *reader, const char *text) {
  SendStreamCall(StreamCall("INTERFACE_CHAR", strinstall(text), strinstall(kEchoTag)));
}

static void FlushEcho(SourceReader *reader) {
  if (reader->echoLength <= 0) return;
  SendEchoText(reader, reader->echoBuffer);
  reader->echoLength = 0;
  reader->echoBuffer[0] = '\0';
}

static void AppendEcho(SourceReader *reader, const char *text) {
  int64_t n = (int64_t)strlen(text);
  if (reader->echoLength + n > kEchoBufferLimit) FlushEcho(reader);
  if (n > kEchoBufferLimit) {
    SendEchoText(reader, text);
    return;
  }
  memcpy(reader->echoBuffer + reader->echoLength, text, (size_t)n + 1);
  reader->echoLength += n;
}

void EchoSourceLine(int64_t lineNumber, const char *line, const char *prompt, SourceReader *reader) {
  IFVars *vars = CurrentIFVars();
  if (vars->quiet || vars->echo == 0) return;
  int64_t nesting = ReadNestingCount.load();
  if (vars->echo == 1 && nesting > 0) return;
  if (vars->echo == 3 && nesting <= 0) return;
  char number[48];
  const char *prefix = "";
  if (lineNumber > 0) {
    snprintf(number, sizeof number, kFormatLineNumber, (long long)lineNumber);
    prefix = number;
  } else if (prompt != nullptr && prompt[0] != '\0' && line[0] != '#') {
    prefix = prompt;
  }
  if (vars->ansi) {
    FlushEcho(reader);
    if (prefix[0] != '\0') SendEchoText(reader, prefix);
  } else {
    AppendEcho(reader, prefix);
  }
  AppendEcho(reader, line);
}

// ---------------------------------------------------------------------------
// Characters for the parser
// ---------------------------------------------------------------------------

static IncludeLevel *ReaderLevel(SourceReader *reader) {
  return &reader->levels[reader->currentLevel > 0 ? reader->currentLevel : 1];
}

static DAG LevelFileName(IncludeLevel *level) {
  return strinstall(level->source.displayName != nullptr ? level->source.displayName : "");
}

[[noreturn]] static void RaiseLineReadError(IncludeLevel *level, int status) {
  DAG name = LevelFileName(level);
  switch (status) {
    case kInputEmpty:
      KernelException(kMsgFileEmpty, name);
    case kInputOddBytes:
      KernelException(kMsgOddUnicodeBytes, name);
    case kInputWideChar:
      KernelException(kMsgNonAsciiUnicode, name);
    default:
      // A stream in error stays in error: the level's input ends here, or
      // every later read would raise again.
      CloseInputSource(&level->source);
      KernelException(kMsgFileReadError, name);
  }
}

int ReadTextFile(void *data) {
  auto *reader = static_cast<SourceReader *>(data);
  while (true) {
    if (reader->currentLevel <= 0) return -1;
    IncludeLevel *level = &reader->levels[reader->currentLevel];
    LineBuffer *line = &level->line;
    int32_t c;
    if (NextLineBufferChar(line, &c)) {
      if (c == 0) return kNulByte;
      if (c != '\\') return c;
      // A backslash at the end of a line joins it to the next.
      int32_t next;
      if (PeekLineBufferChar(line, &next) && next == '\n') {
        SkipLineBufferRest(line);
        continue;
      }
      return c;
    }
    int status = ReadLineIntoBuffer(line, &level->source);
    if (status == kInputEnd) {
      if (reader->currentLevel > 1) {
        EndIncludeLevel(reader, 1, 1);
        continue;
      }
      EndIncludeLevel(reader, 0, 1);
      return -1;
    }
    if (status >= kInputEmpty && status <= kInputWideChar) RaiseLineReadError(level, status);

    // A "!" line inside an open comment, string or quoted name is text of
    // that construct, not a command.
    bool openAtStart = level->commentDepth > 0 || level->quoteState != kQuoteNone;
    if (Preprocess(reader) != 1) return -1;
    IFVars *vars = CurrentIFVars();
    if (line->length > 0) EchoSourceLine(vars->numberlines ? line->lineNumber : 0, line->area, vars->prompt, reader);
    if (!openAtStart && RunShellEscape(line)) {
      if (reader->echoLength + 2 > kEchoBufferLimit) FlushEcho(reader);
      AppendEcho(reader, kEchoShellEscape);
      SkipLineBufferRest(line);
    }
  }
}

void UnreadFileChar(void *data) {
  auto *reader = static_cast<SourceReader *>(data);
  if (reader->currentLevel > 0) StepBackLineBuffer(&reader->levels[reader->currentLevel].line);
}

int64_t ReportFilePosition(void *data, int64_t *lineStart, const char **fileName) {
  IncludeLevel *level = ReaderLevel(static_cast<SourceReader *>(data));
  if (lineStart != nullptr) *lineStart = level->source.lineStart;
  if (fileName != nullptr) *fileName = level->source.displayName;
  return level->source.lineCount;
}

DAG ParseValueNone(void *data, int64_t label) { return nullptr; }

// ---------------------------------------------------------------------------
// Errors and warnings
// ---------------------------------------------------------------------------

// The parser's message inside a report template, whose "%" sequences are
// expanded later: every "%" of the message is doubled so it stays text.
static std::string ReportTemplate(const char *format, const char *message) {
  std::string text;
  for (const char *p = message; *p != '\0'; p++) {
    text += *p;
    if (*p == '%') text += '%';
  }
  std::vector<char> buffer(strlen(format) + text.size() + 1);
  snprintf(buffer.data(), buffer.size(), format, text.c_str());
  return buffer.data();
}

static bool IsPrintableOrTab(int32_t c) { return c == '\t' || (c >= 32 && c <= 126) || c >= 128; }

// The offending line, cut to a window around the error on a long line, and a
// line with "^" under the place of the error.
static void ShowErrorLine(SourceReader *reader, LineBuffer *line) {
  int64_t n = line->length;
  int64_t end = line->area[n - 1] == '\n' ? n - 1 : n;
  int64_t start = 0;
  int64_t c = line->position;
  int64_t width = CurrentIFVars()->screenwidth;
  // Width 0 stands for an unlimited screen: the whole line is shown.
  int64_t w = width > 0 ? (int64_t)(double(width) * kCaretWindowShare) : 0;
  int64_t h = w / 2;
  if (w > 0 && w < end && end - c > h && c > h) {
    start = c - h;
    end = c + h;
  }
  std::string text, marker;
  bool replaced = false;
  for (int64_t i = start; i < end; i++) {
    int32_t ch = ' ';
    GetLineBufferChar(line, i, &ch);
    if (!IsPrintableOrTab(ch)) {
      ch = ' ';
      replaced = true;
    }
    text += (char)ch;
  }
  text += '\n';
  for (int64_t i = start; i < c - 2; i++) {
    int32_t ch = ' ';
    GetLineBufferChar(line, i, &ch);
    marker += ch == '\t' ? '\t' : ' ';
  }
  marker += "^\n";
  SendStreamCall(StreamCall("INTERFACE_CHAR", strinstall(text.c_str())));
  SendStreamCall(StreamCall("INTERFACE_CHAR", strinstall(marker.c_str())));
  if (replaced) {
    FlushEcho(reader);
    KernelWarning(3, kMsgUnprintable);
  }
}

void ReportFileSyntaxError(void *data, int64_t position, const char *message) {
  auto *reader = static_cast<SourceReader *>(data);
  if (message == nullptr) message = "";
  FlushEcho(reader);
  reader->errorPosition = position;
  reader->errorMessage = message;
  IncludeLevel *level = ReaderLevel(reader);
  LineBuffer *line = &level->line;
  DAG lineNumber = ImmediateInt(line->lineNumber);
  if (reader->endOfInputFlag) {
    std::string report = ReportTemplate(kFormatShortReport, message);
    SendStreamCall(StreamCall("INTERFACE_EXCEPT", ImmediateInt(2), strinstall(report.c_str()), lineNumber));
  } else {
    std::string report = ReportTemplate(kFormatSyntaxReport, message);
    SendStreamCall(StreamCall("INTERFACE_EXCEPT", ImmediateInt(2), naminstall(report.c_str()), lineNumber));
    if (line->area != nullptr && line->length > 0) ShowErrorLine(reader, line);
  }
  if (reader->currentLevel > 1 && level->source.displayName != nullptr) {
    std::vector<char> note(strlen(kFormatIncludedFile) + strlen(level->source.displayName) + 1);
    snprintf(note.data(), note.size(), kFormatIncludedFile, level->source.displayName);
    SendCharText(note.data());
  }
  RaiseReadSyntaxError(1);
  // The parser finds a terminator and goes on with the next line.
  if (line->area != nullptr) AppendToLineBuffer(line, ";\n");
}

void ReportFileEndOfInput(void *data, int64_t position) {
  auto *reader = static_cast<SourceReader *>(data);
  reader->endOfInputFlag = 1;
  ReportFileSyntaxError(reader, position, kMsgUnexpectedEndOfInput);
}

void ReportParseWarning(void *data, int64_t position, const char *message) {
  if (data != nullptr) FlushEcho(static_cast<SourceReader *>(data));
  KernelWarning(3, kMsgParserWarning, strinstall(message != nullptr ? message : ""));
}

// ---------------------------------------------------------------------------
// Opening, reading and closing a file
// ---------------------------------------------------------------------------

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

// The kernel's command line, with a program name in front as the scanner
// expects, applied to the reader's macros and include directories.
static void ApplyKernelPreprocessorOptions(SourceReader *reader) {
  int count = 0;
  char **arguments = nullptr;
  GetKernelArguments(&count, &arguments);
  std::unique_ptr<char *, FreeDeleter> owned(arguments);
  std::vector<char *> vector;
  vector.push_back(const_cast<char *>(kScanProgramName));
  for (int i = 0; i < count; i++) vector.push_back(arguments[i]);
  vector.push_back(nullptr);
  ParseTerminalOptions(reader, count + 1, vector.data(), 1);
}

int OpenSourceFile(const char *path, SourceReader *reader) {
  ApplyKernelPreprocessorOptions(reader);
  int status = OpenFirstLevel(reader, path, kLevelOneText);
  if (status == kInputOk) {
    reader->echoLength = 0;
    reader->echoBuffer[0] = '\0';
    return 1;
  }
  FreeMacroTable(reader);
  reader->currentLevel = 0;
  if (status == kInputEmpty) KernelException(kMsgEmptySourceFile, strinstall(path));
  if (status == kInputNotText) KernelException(kMsgNotTextFile, strinstall(path));
  if (status == kInputAccessDenied) KernelException(kMsgNoReadAccess, strinstall(path));
  return 0;
}

DAG ReadFileStatement(SourceReader *reader, int64_t *terminator) {
  reader->errorMessage.clear();
  reader->endOfInputFlag = 0;
  ParseData record;
  MakeParseKovraData(&record, ReadTextFile, ReportFileEndOfInput, ReportFileSyntaxError, ReportParseWarning,
                     ParseValueNone, ReportFilePosition, UnreadFileChar, nullptr);
  DAG statement = ParseKovra(&record, kParseResetSlots, terminator, reader);
  FreeParseKovraData(&record);
  FlushEcho(reader);
  return statement != nullptr ? statement : EmptyExpseq;
}

void CloseSourceFile(SourceReader *reader) {
  while (reader->currentLevel > 0) EndIncludeLevel(reader, 1, 0);
  FreeMacroTable(reader);
  FlushEcho(reader);
}
