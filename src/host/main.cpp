// The terminal host: starts the kernel in this process and evaluates
// statements from standard input (with a prompt on a terminal), from files
// named on the command line, or from -c; prints what the kernel's callbacks
// deliver and exits with the code of quit, done or stop.
//
//   kovra [kernel options] [-c statements]... [file]...
//
// Kernel options are those of the kernel's own command line (-q, -s, -w n,
// --setsort=n ...); they are handed to the kernel as they stand. Two of them
// the kernel accepts and passes over, and the host reads: --historyfile=file
// and --historysize=n, the file and length of the history of lines typed at a
// terminal (libedit edits those lines; piped input is read as it comes).
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <editline/readline.h>

#include "interface/kovra_host.h"

namespace {

const char kKernelOptionString[] = "aA:Bb:c:D:e:Fg:h:I:i:L:l:MmNnO:p:PqrsT:tU:uV:w:z";

// The kernel's long options that take a value in the next element when none
// is attached with "=".
const char *const kLongOptionsWithValue[] = {
    "historyfile", "historysize", "echofile", "status", "setsort", "hfloat", "kflag", "secure-readspec",
    "secure-read", "secure-noread", "secure-writespec", "secure-write", "secure-nowrite", "secure-extcallspec",
    "secure-extcall", "secure-noextcall", "kernel-binary", "max-list-assign", "grid", "init-commit-mem",
    "ideal-mem-usage", "init-reserve-mem", "java-mem-limit",
};

struct HostState {
  bool stopped = false;
  int exitCode = 0;
  bool sawError = false;
  bool outputFailed = false;
};

// The exit code of a session whose output could not all be written, when
// the session itself asked for none.
constexpr int kExitOutputFailed = 1;

HostState Host;

// Where the kernel's text output goes after writeto or appendto: the host
// opens the target, the kernel never does. Null: standard output. Errors stay
// on standard output, so that a session writing to a file still shows them.
FILE *OutputTarget = nullptr;

FILE *TextOutput() { return OutputTarget != nullptr ? OutputTarget : stdout; }

// Output that cannot be written (a full disk, a closed pipe) is lost for
// good: the failure is told once on standard error, the session ends after
// the statement that met it, and the exit code says so.
void NoteOutputFailure(int error) {
  if (Host.outputFailed) return;
  Host.outputFailed = true;
  fprintf(stderr, "kovra: cannot write the output: %s\n", strerror(error));
}

// Writes text (and a newline) to f; false, with the failure noted, when the
// stream refuses it.
bool WriteOutput(FILE *f, const char *text, bool newline) {
  if ((text[0] != '\0' && fputs(text, f) == EOF) || (newline && fputc('\n', f) == EOF) || ferror(f)) {
    NoteOutputFailure(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// What a stream still buffers, written out; a failure is noted.
void FlushOutput(FILE *f) {
  if (fflush(f) != 0 || ferror(f)) NoteOutputFailure(errno != 0 ? errno : EIO);
}

// Closes a redirection target; what its close could not write is noted.
void CloseOutputTarget(FILE *f) {
  bool failed = fflush(f) != 0 || ferror(f);
  int error = errno;
  if (fclose(f) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) NoteOutputFailure(error != 0 ? error : EIO);
}

// The history of lines typed at a terminal: kept in a file across sessions,
// at most `size` lines (0 keeps none); an empty file name keeps it for the
// session only.
struct HistorySettings {
  std::string file;
  long size = 5000;
};

std::string DefaultHistoryFile() {
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd *entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') return ".kovra_history";
  return std::string(home) + "/.kovra_history";
}

void PrintText(void *data, int tag, const char *output) {
  switch (tag) {
    case KOVRA_TEXT_STOP:
      Host.stopped = true;
      return;
    default:
      WriteOutput(TextOutput(), output, true);
      return;
  }
}

void PrintError(void *data, int64_t offset, const char *message) {
  Host.sawError = true;
  int written = offset >= 0 ? printf("Error, at offset %lld, %s\n", (long long)offset, message) : printf("%s\n", message);
  if (written < 0 || ferror(stdout)) NoteOutputFailure(errno != 0 ? errno : EIO);
}


// The kernel's status reports (at stop and after collections) carry memory
// counts and CPU time that differ from run to run; this host keeps its
// output to what the statements produce and does not show them.
void IgnoreStatus(void *data, int32_t kilobytesUsed, int32_t kilobytesAlloc, double cpuTime) {}

// writeto (mode "wt") and appendto ("at") of a fully qualified file name;
// no name or `default`: back to standard output. This host has no interface
// streams: an INTERFACE_ name is refused. 0 when the file cannot be opened,
// and the old target stays.
int Redirect(void *data, const char *name, const char *mode) {
  (void)data;
  if (name != nullptr && strncmp(name, "INTERFACE_", 10) == 0) return 0;
  if (name == nullptr || strcmp(name, "default") == 0) {
    if (OutputTarget != nullptr) CloseOutputTarget(OutputTarget);
    OutputTarget = nullptr;
    return 1;
  }
  // What the old target still buffers goes out first: the new open may
  // empty the same file, and a late flush would land past its new end.
  if (OutputTarget != nullptr) FlushOutput(OutputTarget);
  FILE *f = fopen(name, mode != nullptr && mode[0] == 'a' ? "a" : "w");
  if (f == nullptr) return 0;
  if (OutputTarget != nullptr) CloseOutputTarget(OutputTarget);
  OutputTarget = f;
  return 1;
}

// The streams the kernel's own handlers leave to the host: asked about an
// open workbook, a command line has none; any other stream is not served.
const char *AnswerStream(void *data, const char *stream, int nargs, const char **args) {
  (void)nargs, (void)args;
  if (strcmp(stream, "WORKBOOK") == 0) return "false";
  PrintError(data, -1, "generic streams are not handled by the application");
  return nullptr;
}

// The kernel's line requests (below, with the interrupt at the prompt).
constexpr char kDebugPrompt[] = "debug> ";
const char *ReadLine(void *data, int debug);

HostCallBackVector MakeCallbacks() {
  HostCallBackVector cb = {};
  cb.textCallBack = PrintText;
  cb.statusCallBack = IgnoreStatus;
  cb.errorCallBack = PrintError;
  cb.readLineCallBack = ReadLine;
  cb.redirectCallBack = Redirect;
  cb.streamCallBack = AnswerStream;
  return cb;
}

bool TakesValue(const char *argument) {
  if (argument[0] != '-') return false;
  if (argument[1] == '-') {
    const char *name = argument + 2;
    if (strchr(name, '=') != nullptr) return false;
    // As the kernel's scanner does, the first option whose name begins the
    // element is the one meant.
    for (const char *option : kLongOptionsWithValue)
      if (strncmp(name, option, strlen(option)) == 0) return true;
    return false;
  }
  // A cluster of letters: the value follows the first letter that takes one,
  // in the same element when letters remain, else in the next.
  for (const char *p = argument + 1; *p != '\0'; p++) {
    const char *spec = strchr(kKernelOptionString, *p);
    if (spec != nullptr && spec[1] == ':') return p[1] == '\0';
  }
  return false;
}

struct Input {
  bool isCommand;
  std::string text;  // the statements, or the file name
};

// Statement text is gathered until it ends with a terminator outside
// strings, quotes, comments and unfinished compound statements (proc ... end,
// if ... fi, do ... od and their kin), then handed to the kernel in one
// piece. The kernel's parser has the last word: this only decides when to
// stop reading.
bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool StatementComplete(const std::string &text) {
  static const char *const kOpeners[] = {"proc", "module", "if", "do", "try", "use"};
  char quote = 0;
  bool comment = false;
  int blockComment = 0;  // depth of nested (* ... *) comments
  char last = 0;
  int depth = 0;
  bool afterEnd = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (blockComment > 0) {
      if (c == '(' && next == '*') {
        blockComment++;
        i++;
      } else if (c == '*' && next == ')') {
        blockComment--;
        i++;
      }
      continue;
    }
    if (quote == 0 && c == '(' && next == '*') {
      blockComment = 1;
      i++;
      continue;
    }
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        i++;
        continue;
      }
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '`' || c == '\'') {
      quote = c;
      last = c;
      afterEnd = false;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (IsWordChar(c) && (i == 0 || !IsWordChar(text[i - 1]))) {
      size_t j = i;
      while (j < text.size() && IsWordChar(text[j])) j++;
      std::string word = text.substr(i, j - i);
      bool opener = false;
      for (const char *o : kOpeners) opener = opener || word == o;
      if (word == "end" || word == "fi" || word == "od") {
        depth--;
        afterEnd = word == "end";
      } else if (opener && !afterEnd) {
        depth++;
      } else {
        afterEnd = false;
      }
      if (opener) afterEnd = false;
      last = text[j - 1];
      i = j - 1;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      last = c;
      afterEnd = false;
    }
  }
  return quote == 0 && blockComment == 0 && depth <= 0 && (last == ';' || last == ':');
}

// Evaluates one text; false once the kernel has stopped.
bool Evaluate(const std::string &text) {
  HostCallBackVector cb = MakeCallbacks();
  // Counted: a NUL byte in the text is a character the kernel reports.
  KovraEvaluateText(1, text.data(), text.size(), &cb, nullptr);
  if (Host.stopped) {
    Host.exitCode = KovraStopCode();
    return false;
  }
  return !Host.outputFailed;
}

// Blank lines and comment lines before a statement are no statement yet.
bool NothingPending(const std::string &pending) {
  size_t line = 0;
  while (line < pending.size()) {
    size_t end = pending.find('\n', line);
    if (end == std::string::npos) end = pending.size();
    size_t first = pending.find_first_not_of(" \t\r", line);
    if (first < end && pending[first] != '#') return false;
    line = end + 1;
  }
  return true;
}

// A line typed as a help request: "?" first after blanks, with no statement
// pending. The page goes to standard output at the kernel's screenwidth.
bool IsHelpRequest(const std::string &line) {
  size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '?';
}

int64_t WriteHelpChar(void *data, int c) {
  (void)data;
  if (putchar(c) == EOF) NoteOutputFailure(errno != 0 ? errno : EIO);
  return 0;
}

void PrintHelpError(void *data, const char *message) {
  (void)data;
  if (printf("Error, %s\n", message) < 0 || ferror(stdout)) NoteOutputFailure(errno != 0 ? errno : EIO);
}

// False once the output has failed.
bool ShowHelp(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  ProcessQMarkHelp(line.c_str() + line.find_first_not_of(" \t"), WriteHelpChar, nullptr, PrintHelpError,
                   KovraScreenWidth(1), nullptr);
  FlushOutput(stdout);
  return !Host.outputFailed;
}

// One line of `in`, its newline and any NUL bytes included, appended to
// `text`; false at the end of the input with nothing read.
bool AppendLine(FILE *in, std::string &text) {
  int c;
  bool any = false;
  while ((c = getc(in)) != EOF) {
    any = true;
    text.push_back(char(c));
    if (c == '\n') break;
  }
  return any;
}

// Statements from a file or piped input, read as they come (the prompt, when
// not empty, before each statement).
bool RunStream(FILE *in, const char *prompt) {
  std::string pending;
  for (;;) {
    if (prompt[0] != '\0' && pending.empty()) {
      WriteOutput(stdout, prompt, false);
      FlushOutput(stdout);
      if (Host.outputFailed) return false;
    }
    bool fresh = NothingPending(pending);
    size_t start = pending.size();
    if (!AppendLine(in, pending)) break;
    if (fresh && IsHelpRequest(pending.substr(start))) {
      std::string line = pending.substr(start);
      pending.clear();
      if (!ShowHelp(line)) return false;
      continue;
    }
    if (!StatementComplete(pending)) continue;
    std::string text;
    text.swap(pending);
    if (!Evaluate(text)) return false;
  }
  // What is left without a terminator is given to the kernel as it stands:
  // it reports the unfinished statement.
  bool blank = pending.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank && !Evaluate(pending)) return false;
  return true;
}

// Ctrl-C while a line is typed drops what has been typed of the statement:
// the host takes SIGINT from the kernel's handler while it waits for a key,
// so that the interrupt does not fall on the statement that comes next, and
// passes it on to the thread that waits, whose read it ends. When the
// terminal's signals are off, the interrupt key arrives as a key instead.
volatile sig_atomic_t PromptInterrupted = 0;
int InterruptKey = 3;  // the terminal's interrupt character (Ctrl-C)
pthread_t ReadingThread;

void OnPromptInterrupt(int) {
  PromptInterrupted = 1;
  if (!pthread_equal(pthread_self(), ReadingThread)) pthread_kill(ReadingThread, SIGINT);
}

// While the host waits for a line, Ctrl-C is its own: the kernel's handler is
// put back on every way out.
struct PromptInterruptScope {
  struct sigaction kernels = {};
  bool swapped = false;
  PromptInterruptScope() {
    struct sigaction ours = {};
    ours.sa_handler = OnPromptInterrupt;
    sigemptyset(&ours.sa_mask);
    PromptInterrupted = 0;
    ReadingThread = pthread_self();
    swapped = sigaction(SIGINT, &ours, &kernels) == 0;
  }
  ~PromptInterruptScope() {
    if (swapped) sigaction(SIGINT, &kernels, nullptr);
  }
};

// The host answers the kernel's line requests (readline(terminal), readstat)
// from its own standard input. The wait is the user's: Ctrl-C interrupts the
// statement that asked, as at the prompt the host takes SIGINT while it
// waits, and hands the interrupt to the kernel. The wait goes in slices, so
// that an interrupt that reached another thread is seen as well.
constexpr int kLineWaitSliceMilliseconds = 100;

bool WaitForInput(FILE *in) {
  while (!PromptInterrupted) {
    if (in->_IO_read_ptr < in->_IO_read_end) return true;
    pollfd p = {fileno(in), POLLIN, 0};
    int ready = poll(&p, 1, kLineWaitSliceMilliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
  return false;
}

const char *ReadLine(void *data, int debug) {
  static std::string line;
  line.clear();
  int c = EOF;
  // A line for the debugger is asked for in the middle of a statement, where
  // the session's own prompt does not show.
  if (debug != 0 && isatty(fileno(stdin))) {
    WriteOutput(stdout, kDebugPrompt, false);
    fflush(stdout);
  }
  {
    PromptInterruptScope prompt;
    while (WaitForInput(stdin)) {
      c = getchar();
      if (c == EOF && ferror(stdin) && errno == EINTR) {
        clearerr(stdin);
        continue;
      }
      if (c == EOF) break;
      line.push_back(char(c));
      if (c == '\n') break;
    }
  }
  if (PromptInterrupted) {
    KovraInterrupt();
    return nullptr;
  }
  if (line.empty() && c == EOF) return nullptr;
  return line.c_str();
}

// libedit, loaded by its soname when a terminal session starts: a session
// that reads commands, files or a pipe never maps it (nor what it needs).
#define KOVRA_EDITLINE_FUNCTIONS(X) \
  X(readline) X(using_history) X(stifle_history) X(read_history) X(add_history) X(write_history) \
  X(history_truncate_file)
#define KOVRA_EDITLINE_VARIABLES(X) \
  X(rl_readline_name) X(rl_instream) X(rl_outstream) X(rl_catch_signals) X(rl_getc_function)

struct LineEditor {
#define KOVRA_EDITLINE_FIELD(name) decltype(&::name) name = nullptr;
  KOVRA_EDITLINE_FUNCTIONS(KOVRA_EDITLINE_FIELD)
  KOVRA_EDITLINE_VARIABLES(KOVRA_EDITLINE_FIELD)
#undef KOVRA_EDITLINE_FIELD
};

constexpr char kEditLibrary[] = "libedit.so.2";

// Every entry, or false with *why set.
bool LoadLineEditor(LineEditor *editor, std::string *why) {
  void *handle = dlopen(kEditLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *e = dlerror();
    *why = e != nullptr ? e : "cannot be loaded";
    return false;
  }
#define KOVRA_EDITLINE_LOOKUP(name)                                                \
  editor->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));        \
  if (editor->name == nullptr) {                                                   \
    *why = std::string("no ") + #name;                                             \
    return false;                                                                  \
  }
  KOVRA_EDITLINE_FUNCTIONS(KOVRA_EDITLINE_LOOKUP)
  KOVRA_EDITLINE_VARIABLES(KOVRA_EDITLINE_LOOKUP)
#undef KOVRA_EDITLINE_LOOKUP
  return true;
}

LineEditor Editor;

// libedit's key reader: an interrupt ends the line as end of input would.
int ReadTerminalKey(FILE *in) {
  unsigned char key;
  while (!PromptInterrupted) {
    ssize_t n = read(fileno(in), &key, 1);
    if (n == 1 && key == InterruptKey) PromptInterrupted = 1;
    if (n == 1 && !PromptInterrupted) return key;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return EOF;
}

// One line from the terminal (without its newline), or null at the end of
// input or after Ctrl-C (PromptInterrupted set).
char *ReadTerminalLine(const char *prompt) {
  PromptInterruptScope scope;
  return Editor.readline(prompt);
}

// Lines typed at a terminal, edited with libedit and recalled from the
// history; a statement may go on over several lines (no prompt on the
// continuation lines). Each line typed enters the history as it stands.
bool RunTerminal(const char *prompt, const HistorySettings &history) {
  std::string why;
  if (!LoadLineEditor(&Editor, &why)) {
    fprintf(stderr, "kovra: no line editing (%s: %s)\n", kEditLibrary, why.c_str());
    return RunStream(stdin, prompt);
  }
  *Editor.rl_readline_name = "kovra";
  *Editor.rl_instream = stdin;
  *Editor.rl_outstream = stdout;
  *Editor.rl_catch_signals = 0;
  *Editor.rl_getc_function = ReadTerminalKey;
  termios modes;
  if (tcgetattr(fileno(stdin), &modes) == 0 && modes.c_cc[VINTR] != _POSIX_VDISABLE)
    InterruptKey = modes.c_cc[VINTR];
  Editor.using_history();
  bool keep = history.size > 0;
  if (keep) {
    Editor.stifle_history(int(history.size));
    if (!history.file.empty()) Editor.read_history(history.file.c_str());
  }
  std::string pending;
  bool goOn = true;
  for (;;) {
    char *line = ReadTerminalLine(pending.empty() ? prompt : "");
    if (PromptInterrupted) {
      free(line);
      pending.clear();
      fputc('\n', stdout);
      continue;
    }
    if (line == nullptr) {
      fputc('\n', stdout);
      break;
    }
    if (keep && line[0] != '\0') Editor.add_history(line);
    if (NothingPending(pending) && IsHelpRequest(line)) {
      std::string request = line;
      free(line);
      pending.clear();
      if (!ShowHelp(request)) {
        goOn = false;
        break;
      }
      continue;
    }
    pending += line;
    pending += '\n';
    free(line);
    if (!StatementComplete(pending)) continue;
    std::string text;
    text.swap(pending);
    if (!Evaluate(text)) {
      goOn = false;
      break;
    }
  }
  bool blank = pending.find_first_not_of(" \t\r\n") == std::string::npos;
  if (goOn && !blank && !Evaluate(pending)) goOn = false;
  if (keep && !history.file.empty()) {
    if (Editor.write_history(history.file.c_str()) == 0)
      Editor.history_truncate_file(history.file.c_str(), int(history.size));
    else
      fprintf(stderr, "kovra: cannot write the history file %s\n", history.file.c_str());
  }
  return goOn;
}

// The value of the long option `name` in argv[i] (attached with "=", else the
// next element), or null when argv[i] is not that option.
const char *LongOptionValue(int argc, char **argv, int i, const char *name) {
  const char *a = argv[i];
  if (a[0] != '-' || a[1] != '-' || strncmp(a + 2, name, strlen(name)) != 0) return nullptr;
  if (const char *equals = strchr(a, '=')) return equals + 1;
  return i + 1 < argc ? argv[i + 1] : nullptr;
}

bool RunFile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    fprintf(stderr, "kovra: cannot open %s\n", path.c_str());
    Host.exitCode = 2;
    return false;
  }
  bool goOn = RunStream(f, "");
  fclose(f);
  return goOn;
}

}  // namespace

// Ends the process at the end of the session; answers only when the
// session could not start.
static int RunHost(int argc, char **argv) {
  // -V is the kernel's own option (with a value); only --version is ours.
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("Kovra 2022.0 (X86 64 LINUX)\n");
    return 0;
  }
  // Line by line, so that what goes to standard error keeps its place among
  // the results when both streams are read together.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<char *> kernelArguments = {argv[0]};
  std::vector<Input> inputs;
  bool quiet = false;
  HistorySettings history;
  history.file = DefaultHistoryFile();
  for (int i = 1; i < argc; i++) {
    char *a = argv[i];
    if (const char *file = LongOptionValue(argc, argv, i, "historyfile")) history.file = file;
    if (const char *size = LongOptionValue(argc, argv, i, "historysize")) {
      char *end = nullptr;
      errno = 0;
      long n = strtol(size, &end, 10);
      if (end == size || *end != '\0' || errno != 0 || n < 0 || n > 1000000) {
        fprintf(stderr, "kovra: history size must be 0 to 1000000\n");
        return 1;
      }
      history.size = n;
    }
    if (strcmp(a, "-c") == 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "kovra: -c needs statements\n");
        return 1;
      }
      inputs.push_back({true, argv[++i]});
      continue;
    }
    if (strcmp(a, "--") == 0) {
      for (i++; i < argc; i++) inputs.push_back({false, argv[i]});
      break;
    }
    if (a[0] == '-' && a[1] != '\0') {
      kernelArguments.push_back(a);
      if (strcmp(a, "-q") == 0) quiet = true;
      if (TakesValue(a) && i + 1 < argc) kernelArguments.push_back(argv[++i]);
      continue;
    }
    inputs.push_back({false, a});
  }
  kernelArguments.push_back(nullptr);

  char message[261] = "";
  // The kernel knows this host as a command-line front end by its name.
  KovraSetFrontEndName("Command-line Interface");
  // The terminal is this kernel's front end; the main socket is a way in for
  // others, and a session without it (no free port) is a session all the same.
  (void)InitializeMainSocket(message);
  int started =
      InitKovra(nullptr, nullptr, nullptr, nullptr, int(kernelArguments.size()) - 1, kernelArguments.data(), 0, message);
  for (int i = 0; i < StartupWarningCount(); i++) fprintf(stderr, "%s\n", StartupWarningText(i));
  if (started == 0) {
    for (int i = 0; i < StartupErrorCount(); i++) fprintf(stderr, "%s\n", StartupErrorText(i));
    if (StartupErrorCount() == 0 && message[0] != '\0') fprintf(stderr, "%s\n", message);
    return 1;
  }

  // Ctrl-C stops the statement that runs, not the session: the kernel's own
  // handlers, installed by InitKovra, post the interrupt.

  bool goOn = true;
  for (const Input &input : inputs) {
    goOn = input.isCommand ? Evaluate(input.text) : RunFile(input.text);
    if (!goOn) break;
  }
  if (goOn && inputs.empty()) {
    // Lines are edited at a terminal only when the results go to it too.
    bool terminal = isatty(fileno(stdin));
    if (terminal && isatty(fileno(stdout)))
      goOn = RunTerminal(quiet ? "" : "> ", history);
    else
      goOn = RunStream(stdin, terminal && !quiet ? "> " : "");
  }
  // The process ends here, so the kernel's short form of its end will do:
  // files, child processes and archive files, what lives outside the process,
  // are released; the kernel's memory and its threads end with the process,
  // without the full shutdown taking the heap apart first. No destructor
  // runs while the kernel's threads still do.
  CleanUpBeforeExit();
  if (OutputTarget != nullptr) FlushOutput(OutputTarget);
  FlushOutput(stdout);
  if (Host.outputFailed && Host.exitCode == 0) Host.exitCode = kExitOutputFailed;
  fflush(nullptr);
  _exit(Host.exitCode);
}

// The kernel measures its recursion limit from the stack of the thread that
// starts it; the main thread's is often only 8 MiB, so the session runs on a
// thread of its own with a large stack (reserved, committed only as used).
#ifndef KOVRA_HOST_STACK_MB
#define KOVRA_HOST_STACK_MB 256
#endif
// The environment variable of the same name (MiB, 1 to 4096) overrides the
// build's default, e.g. for a deep computation in a build with small stacks.
static size_t HostStackBytes() {
  if (const char *text = getenv("KOVRA_HOST_STACK_MB")) {
    char *end = nullptr;
    long mb = strtol(text, &end, 10);
    if (end != text && *end == '\0' && mb >= 1 && mb <= 4096) return size_t(mb) << 20;
  }
  return size_t(KOVRA_HOST_STACK_MB) << 20;
}

struct HostRun {
  int argc;
  char **argv;
  int status;
};

int main(int argc, char **argv) {
  HostRun run = {argc, argv, 1};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, HostStackBytes()) == 0 &&
                 pthread_create(&thread, &attributes, [](void *data) -> void * {
                   HostRun *r = static_cast<HostRun *>(data);
                   r->status = RunHost(r->argc, r->argv);
                   return nullptr;
                 }, &run) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return RunHost(argc, argv);
  pthread_join(thread, nullptr);
  return run.status;
}
