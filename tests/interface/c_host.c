/* A host written in C against libkovra.so: each scenario starts the kernel
 * in a fresh process and checks the host API's errors, limits and tags.
 * Usage: c_host SCENARIO; exit status 0 when the scenario passes. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interface/kovra_host.h"

/* The exported .k writer of the kernel, declared here for C. */
extern int64_t PrintDotK(KovraDAG dag, void (*sink)(void *, int), void (*onError)(void *, const char *),
                         int32_t width, uint32_t options, void *saveContext, KovraDAG table, int64_t startCount,
                         void *sinkData);

/* The default stream table of the exported C API, declared here for C. */
typedef KovraDAG (*StreamHandler)(void *data, KovraDAG arguments);
extern void *GetDefaultStreamTable(void);
extern intptr_t ReplaceStreamHandler(void *table, const char *name, StreamHandler handler);
extern StreamHandler LookUpStreamHandler(void *table, const char *name);

static int failures = 0;
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                          \
    }                                                                      \
  } while (0)

/* What the callbacks saw. */
#define LOG_SIZE 64
static struct {
  int tag;
  int64_t offset;
  char text[512];
} entries[LOG_SIZE];
static int entryCount = 0;

static void Record(int tag, int64_t offset, const char *text) {
  if (entryCount >= LOG_SIZE) return;
  entries[entryCount].tag = tag;
  entries[entryCount].offset = offset;
  snprintf(entries[entryCount].text, sizeof entries[entryCount].text, "%s", text);
  entryCount++;
}

/* Tag -1 stands for errorCallBack. */
static int Find(int tag, const char *text) {
  for (int i = 0; i < entryCount; i++)
    if (entries[i].tag == tag && strcmp(entries[i].text, text) == 0) return i;
  return -1;
}

static void Text(void *data, int tag, const char *output) { Record(tag, 0, output); }
static void Error(void *data, int64_t offset, const char *msg) { Record(-1, offset, msg); }

static void Start(void) {
  char message[261] = "";
  char *argv[] = {"c_host", "-s", NULL};
  InitializeMainSocket(message);
  if (InitKovra(NULL, NULL, NULL, NULL, 2, argv, 0, message) == 0) {
    fprintf(stderr, "start-up failed: %s\n", message);
    exit(2);
  }
}

/* A vector with the recording text and error callbacks, the rest empty. */
static HostCallBackVector TextAndError(void) {
  HostCallBackVector cb;
  memset(&cb, 0, sizeof cb);
  cb.textCallBack = Text;
  cb.errorCallBack = Error;
  return cb;
}

static uint64_t TypeOf(KovraDAG x) { return ((uintptr_t)x & 1) ? 2 : ((x[0] >> 32) & 0x3f); }

/* ------------------------------------------------------------------------ */

static int NoTextCallBack(void) {
  Start();
  HostCallBackVector cb;
  memset(&cb, 0, sizeof cb);
  cb.errorCallBack = Error;
  KovraDAG r = KovraEvaluate(1, "1;", &cb, NULL);
  CHECK(r == NULL);
  int i = Find(-1, "no textCallBack was supplied");
  CHECK(i >= 0);
  if (i >= 0) CHECK(entries[i].offset == -1);
  CHECK(entryCount == 1);
  return failures;
}

static int DefaultsFilled(void) {
  Start();
  HostCallBackVector cb;
  memset(&cb, 0, sizeof cb);
  cb.textCallBack = Text;
  KovraEvaluate(1, "1;", &cb, NULL);
  CHECK(cb.errorCallBack != NULL && cb.statusCallBack != NULL && cb.readLineCallBack != NULL);
  CHECK(cb.redirectCallBack != NULL && cb.streamCallBack != NULL && cb.queryInterruptCallBack != NULL);
  CHECK(cb.callBackCallBack != NULL && cb.plotCallBack != NULL && cb.realMathCallBack != NULL);
  CHECK(cb.restartCallBack == NULL);
  /* A protected expression is a copy the host keeps until it lets it go. */
  KovraDAG list = KovraEvaluate(1, "[1, 2];", &cb, NULL);
  KovraDAG kept = ProtectExpression(1, list);
  CHECK(kept != NULL && kept != list && TypeOf(kept) == 32);
  CHECK((kept[0] >> 39) & 1);
  UnprotectExpression(1, kept);
  /* The default error callback brings errors back as text with tag 6. */
  entryCount = 0;
  KovraEvaluate(1, ";", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_ERROR, "at offset 0, empty expression") >= 0);
  return failures;
}

/* Each warning starts one more evaluation from inside the text callback (a
 * warning is shown at any depth, unlike a result). */
static const char kWarningStatement[] = "kernelopts(gccountlivegen);";
static int depthReached = 0;
static int refused = 0;
static void NestingText(void *data, int tag, const char *output);
static HostCallBackVector nestingVector;

static void NestingText(void *data, int tag, const char *output) {
  if (tag != KOVRA_TEXT_WARNING) return;
  int level = (int)(intptr_t)data;
  if (level > depthReached) depthReached = level;
  if (level < 11) {
    HostCallBackVector cb = nestingVector;
    KovraEvaluate(1, kWarningStatement, &cb, (void *)(intptr_t)(level + 1));
  }
}

static void NestingError(void *data, int64_t offset, const char *msg) {
  if (strcmp(msg, "too many recursive calls to KovraEvaluate") == 0 && offset == -1) refused++;
}

static int RecursionLimit(void) {
  Start();
  memset(&nestingVector, 0, sizeof nestingVector);
  nestingVector.textCallBack = NestingText;
  nestingVector.errorCallBack = NestingError;
  HostCallBackVector cb = nestingVector;
  KovraDAG r = KovraEvaluate(1, kWarningStatement, &cb, (void *)(intptr_t)1);
  CHECK(depthReached == 10);
  CHECK(refused == 1);
  (void)r;
  /* The outer calls got their own callbacks back: another call still works. */
  depthReached = 0;
  refused = 0;
  cb = nestingVector;
  KovraEvaluate(1, kWarningStatement, &cb, (void *)(intptr_t)11);
  CHECK(depthReached == 11 && refused == 0);
  return failures;
}

static int OutputTags(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  KovraDAG r = KovraEvaluate(1, "2^10;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "1024") >= 0);
  CHECK(r != NULL && ((uintptr_t)r & 1) && ((int64_t)(uintptr_t)r >> 1) == 1024);
  entryCount = 0;
  KovraEvaluate(1, "kernelopts(gccountlivegen);", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_WARNING,
             "Warning, the use of gccountlivegen is deprecated.  Please see the garbage collection help page.") >= 0);
  entryCount = 0;
  KovraEvaluate(1, "kernelopts(version = 1);", &cb, NULL);
  CHECK(Find(-1, "Error, kernelopts cannot set version value") >= 0);
  entryCount = 0;
  r = KovraEvaluate(1, "a := 1; b := ;", &cb, NULL);
  CHECK(entryCount >= 1 && entries[entryCount - 1].tag == -1 && entries[entryCount - 1].offset == 12);
  entryCount = 0;
  r = KovraEvaluate(1, "  \n ", &cb, NULL);
  CHECK(r == NULL && entryCount == 0);
  entryCount = 0;
  r = KovraEvaluate(1, "x := 3; quit;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_STOP, "") >= 0);
  CHECK(r != NULL && TypeOf(r) == 49);
  CHECK(KovraStopCode() == 0);
  return failures;
}

/* A generic stream call and the replies of streamCallBack. */
static const char *reply = NULL;
static char seenStream[64];
static int seenArguments = -1;
static const char *Stream(void *data, const char *stream, int nargs, const char **args) {
  snprintf(seenStream, sizeof seenStream, "%s", stream);
  seenArguments = nargs;
  return reply;
}

static void AppendChar(void *data, int c) {
  char *text = (char *)data;
  size_t n = strlen(text);
  if (n + 1 < 512) {
    text[n] = (char)c;
    text[n + 1] = '\0';
  }
}

static int StreamReplies(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  cb.streamCallBack = Stream;
  HostCallRecord record = {NULL, &cb, 1};
  KovraDAG call = KovraParse(1, "INTERFACE_FOO(1, x);", NULL, NULL);
  CHECK(call != NULL);

  reply = "+++noparse+++abc";
  KovraDAG value = HostStreamFunction(&record, call);
  CHECK(strcmp(seenStream, "FOO") == 0 && seenArguments == 2);
  CHECK(TypeOf(value) == 7 && strcmp((const char *)(value + 3), "abc") == 0);

  char dotk[512] = "+++dotk+++";
  KovraDAG sum = KovraParse(1, "y + 2;", NULL, NULL);
  PrintDotK(sum, AppendChar, NULL, 0, 0, NULL, NULL, 0, dotk);
  reply = dotk;
  value = HostStreamFunction(&record, call);
  CHECK(TypeOf(value) == 16);

  reply = "z + 3";
  value = HostStreamFunction(&record, call);
  CHECK(TypeOf(value) == 16);

  entryCount = 0;
  reply = "1 +";
  value = HostStreamFunction(&record, call);
  CHECK(Find(-1, "unexpected end of statement") >= 0);
  CHECK(TypeOf(value) == 31); /* NULL, the empty sequence */

  /* Error and interrupt texts reach the error callback, line by line. */
  entryCount = 0;
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_ERROR(\"System error, \", \"at top level\");", NULL, NULL));
  CHECK(Find(-1, "System error, at top level") >= 0);
  entryCount = 0;
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_INTR();", NULL, NULL));
  CHECK(Find(-1, "interrupted") >= 0);
  entryCount = 0;
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_EXCEPT(f, \"%1 and %-2\", x, 2);", NULL, NULL));
  CHECK(Find(-1, "Error, (in f) x and 2nd") >= 0);
  entryCount = 0;
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_EXCEPT(1, \"%1 and %-2\", x, 2);", NULL, NULL));
  CHECK(Find(-1, "System error, x and 2nd") >= 0);
  entryCount = 0;
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_CHAR(\"ab\\ncd\");", NULL, NULL));
  CHECK(entryCount == 1 && Find(KOVRA_TEXT_CHAR, "ab") >= 0);
  HostStreamFunction(&record, KovraParse(1, "INTERFACE_STOP();", NULL, NULL));
  CHECK(entryCount == 3 && Find(KOVRA_TEXT_CHAR, "cd") >= 0 && Find(KOVRA_TEXT_STOP, "") >= 0);

  /* The default status callback formats the status line (tag 7). */
  HostCallBackVector defaults;
  memset(&defaults, 0, sizeof defaults);
  defaults.textCallBack = Text;
  UpdateStack(1, &defaults, NULL);
  HostCallRecord withDefaults = {NULL, &defaults, 1};
  entryCount = 0;
  HostStreamFunction(&withDefaults, KovraParse(1, "INTERFACE_STATUS(2048, 4096, 1.5);", NULL, NULL));
  CHECK(Find(KOVRA_TEXT_STATUS, "kilobytes used=2, alloc=4, time=1.50") >= 0);
  PopEvaluateLevel();

  HostCallRecord wrong = {NULL, &cb, 7};
  entryCount = 0;
  HostStreamFunction(&wrong, call);
  CHECK(Find(-1, "invalid kernel identifier") >= 0);
  HostCallRecord zero = {NULL, &cb, 0};
  entryCount = 0;
  HostStreamFunction(&zero, call);
  CHECK(entryCount == 1 && Find(-1, "invalid kernel identifier") >= 0);
  HostCallRecord beyond = {NULL, &cb, 2};
  entryCount = 0;
  HostStreamFunction(&beyond, call);
  CHECK(entryCount == 1 && Find(-1, "invalid kernel identifier") >= 0);
  return failures;
}

/* Start-up: a second kernel is refused once the first is up, and the memory
 * manager's notes are warnings that leave the start-up flag cleared. */
static int SecondKernel(void) {
  char message[261] = "";
  char *argv[] = {"c_host", "-s", "--init-commit-mem=0", NULL};
  InitializeMainSocket(message);
  CHECK(InitKovra(NULL, NULL, NULL, NULL, 3, argv, 0, message) == 1);
  CHECK(StartupErrorCount() == 0);
  int found = 0;
  for (int i = 0; i < StartupWarningCount(); i++)
    if (strcmp(StartupWarningText(i), "cannot set init-commit-mem below current memory usage") == 0) found = 1;
  CHECK(found);
  char buffer[261] = "";
  CHECK(KovraInitialize(NULL, NULL, NULL, buffer, 1, argv, buffer) == 0);
  CHECK(strcmp(buffer, "multiple kernels not implemented") == 0);
  return failures;
}

/* A refused option: result 0, the message in the error list. */
static int RefusedOption(void) {
  char message[261] = "";
  char *argv[] = {"c_host", "-A", "3", NULL};
  InitializeMainSocket(message);
  CHECK(InitKovra(NULL, NULL, NULL, NULL, 3, argv, 0, message) == 0);
  CHECK(StartupErrorCount() == 1 && strcmp(StartupErrorText(0), "kovra: assertion level must be 0, 1, or 2") == 0);
  return failures;
}

/* Missing library directories: result 2, a warning naming each of them. */
static int MissingLibraries(void) {
  char message[261] = "";
  char *argv[] = {"c_host", "-b", "/nonexistent-a,/nonexistent-b", NULL};
  char path[] = "/tmp/kovra-c-start-XXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  KovraAPIToFile(path);
  InitializeMainSocket(message);
  CHECK(InitKovra(NULL, NULL, NULL, NULL, 3, argv, 0, message) == 2);
  KovraAPIHook(NULL);
  FILE *f = fopen(path, "r");
  char line[1200];
  int returns = 0, returnsOf2 = 0;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "KovraInitialize: return", 23) == 0) returns++;
    if (strcmp(line, "KovraInitialize: return(2), error=\"WARNING: /nonexistent-a, /nonexistent-b : No such file or "
                     "directory\"\n") == 0)
      returnsOf2++;
  }
  if (f != NULL) fclose(f);
  remove(path);
  CHECK(returns == 1 && returnsOf2 == 1);
  CHECK(strcmp(message, "WARNING: /nonexistent-a, /nonexistent-b : No such file or directory") == 0);
  HostCallBackVector cb = TextAndError();
  KovraEvaluate(1, "libname;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "\"/nonexistent-a\", \"/nonexistent-b\"") >= 0);
  return failures;
}

/* A restart statement calls the host's restart hook once and sets the flag
 * the host reads; the session's names are gone afterwards. */
static int restarts = 0;
static void Restarted(void *data) { restarts++; }

static void RestartingText(void *data, int tag, const char *output) {
  if (tag == KOVRA_TEXT_WARNING) {
    char error[261] = "";
    KovraRestart(1, error);
  }
}

static KovraDAG SessionHelp(void *data, KovraDAG arguments) { return arguments; }

static int RestartHook(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  cb.restartCallBack = Restarted;
  KovraEvaluate(1, "x := 5;", &cb, NULL);
  CHECK(TestHostRestartFlag() == 0);
  KovraDAG r = KovraEvaluate(1, "restart;", &cb, NULL);
  CHECK(r == NULL);
  CHECK(restarts == 1);
  CHECK(TestHostRestartFlag() == 1);
  ClearHostRestartFlag();
  CHECK(TestHostRestartFlag() == 0);
  entryCount = 0;
  KovraEvaluate(1, "x;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "x") >= 0);
  /* A restart makes the default stream table again: a handler the session
   * put in it is gone, the host's own is back. */
  StreamHandler help = LookUpStreamHandler(GetDefaultStreamTable(), "HELP");
  CHECK(help != NULL);
  ReplaceStreamHandler(GetDefaultStreamTable(), "HELP", SessionHelp);
  CHECK(LookUpStreamHandler(GetDefaultStreamTable(), "HELP") == SessionHelp);
  char error[261] = "";
  CHECK(KovraRestart(1, error) == 1);
  CHECK(LookUpStreamHandler(GetDefaultStreamTable(), "HELP") == help);
  /* A restart the host asks for outside any evaluation calls no hook and
   * leaves the restart flag alone. */
  CHECK(restarts == 1 && TestHostRestartFlag() == 0);

  /* KovraRestart from inside a callback: the statement's top level carries
   * the restart out once the callback has returned. */
  restarts = 0;
  cb.textCallBack = RestartingText;
  KovraEvaluate(1, "y := 3: kernelopts(gccountlivegen);", &cb, NULL);
  CHECK(restarts == 1);
  cb.textCallBack = Text;
  entryCount = 0;
  KovraEvaluate(1, "y;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "y") >= 0);
  return failures;
}

/* The trace file: entry line, callback lines, return line. */
static int TraceFile(void) {
  Start();
  char path[] = "/tmp/kovra-c-trace-XXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  KovraAPIToFile(path);
  HostCallBackVector cb = TextAndError();
  KovraEvaluate(1, "2+3;", &cb, NULL);
  KovraAPIHook(NULL);
  FILE *f = fopen(path, "r");
  CHECK(f != NULL);
  char line[1200];
  int sawEntry = 0, sawText = 0, sawReturn = 0, lines = 0;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    lines++;
    const char *entry = "KovraEvaluate(kovraID=1,expr=\"2+3;\",cb=";
    if (lines == 1 && strncmp(line, entry, strlen(entry)) == 0) sawEntry = 1;
    if (strncmp(line, "textCallBack(data=", 18) == 0 && strstr(line, "tag=3,output=\"5\"") != NULL) sawText = 1;
    if (strcmp(line, "KovraEvaluate: return\n") == 0) sawReturn = lines;
  }
  if (f != NULL) fclose(f);
  CHECK(sawEntry && sawText && sawReturn == lines);
  remove(path);
  return failures;
}

/* The default handlers of lines read, redirections, callbacks and help. */
static const char *lineReply = NULL;
static const char *ReadLineReply(void *data, int debug) {
  Record(100 + debug, 0, "readline");
  return lineReply;
}
static char redirectSeen[128];
static int Redirect(void *data, const char *name, const char *mode) {
  snprintf(redirectSeen, sizeof redirectSeen, "%s|%s", name != NULL ? name : "NULL", mode != NULL ? mode : "NULL");
  return 1;
}
static char callbackSeen[128];
static const char *CallBackReply(void *data, const char *output) {
  snprintf(callbackSeen, sizeof callbackSeen, "%s", output);
  return "y*2";
}

static KovraDAG Send(HostCallRecord *record, const char *text) {
  return HostStreamFunction(record, KovraParse(1, text, NULL, NULL));
}

static int Handlers(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  cb.readLineCallBack = ReadLineReply;
  cb.redirectCallBack = Redirect;
  cb.callBackCallBack = CallBackReply;
  HostCallRecord record = {NULL, &cb, 1};

  lineReply = "a";
  KovraDAG v = Send(&record, "INTERFACE_READLINE();");
  CHECK(TypeOf(v) == 7 && strcmp((const char *)(v + 3), "a\n") == 0);
  lineReply = "b\n";
  v = Send(&record, "INTERFACE_DEBUG_READLINE();");
  CHECK(TypeOf(v) == 7 && strcmp((const char *)(v + 3), "b\n") == 0 && Find(101, "readline") >= 0);
  lineReply = NULL;
  CHECK(TypeOf(Send(&record, "INTERFACE_READLINE();")) == 31);

  Send(&record, "INTERFACE_REDIRECT(\"out.txt\", 0);");
  CHECK(strcmp(redirectSeen, "out.txt|wt") == 0);
  Send(&record, "INTERFACE_REDIRECT(\"out.txt\", 1);");
  CHECK(strcmp(redirectSeen, "out.txt|at") == 0);
  Send(&record, "INTERFACE_REDIRECT();");
  CHECK(strcmp(redirectSeen, "NULL|NULL") == 0);

  v = Send(&record, "INTERFACE_CALLBACK(x + 1);");
  CHECK(strcmp(callbackSeen, "x+1") == 0);
  CHECK(TypeOf(v) == 16); /* y*2 (the multiple 2 y is a SUM), parsed, not evaluated */

  entryCount = 0;
  v = Send(&record, "INTERFACE_HELP(\"print\", \"Help error, no such topic\");");
  CHECK(TypeOf(v) == 50 && entryCount == 0);
  Send(&record, "INTERFACE_HELP(\"print\", \"line one\\nline two\");");
  CHECK(Find(KOVRA_TEXT_HELP, "line one") >= 0 && Find(KOVRA_TEXT_HELP, "line two") >= 0);

  /* The remaining tags: diagnostics 1, debugger output 10, typeset text 8. */
  entryCount = 0;
  Send(&record, "INTERFACE_DIAG(a, b);");
  CHECK(Find(KOVRA_TEXT_DIAG, "ab") >= 0);
  Send(&record, "INTERFACE_DEBUG(\"dbg\\n\");");
  CHECK(Find(KOVRA_TEXT_DEBUG, "dbg") >= 0);
  entryCount = 0;
  KovraEvaluate(1, "interface(prettyprint = 1): x + 1;", &cb, NULL);
  /* Typeset on the character device's 79 columns, centred. */
  CHECK(Find(KOVRA_TEXT_TYPESET, "                                     x + 1") >= 0);
  KovraEvaluate(1, "interface(prettyprint = 0):", &cb, NULL);

  /* Without its own callbacks the host hears the defaults' reports. */
  HostCallBackVector bare = TextAndError();
  UpdateStack(1, &bare, NULL);
  HostCallRecord bareRecord = {NULL, &bare, 1};
  entryCount = 0;
  Send(&bareRecord, "INTERFACE_READLINE();");
  CHECK(Find(-1, "readline was not implemented by the application") >= 0);
  Send(&bareRecord, "INTERFACE_FOO(1);");
  CHECK(Find(-1, "generic streams are not handled by the application") >= 0);
  Send(&bareRecord, "INTERFACE_CALLBACK(1);");
  CHECK(Find(-1, "callback was not implemented by the application") >= 0);
  Send(&bareRecord, "INTERFACE_REDIRECT(\"f\", 0);");
  CHECK(Find(-1, "redirection was not implemented by the application") >= 0);
  PopEvaluateLevel();
  return failures;
}

/* Neither a text nor an error callback: the process is aborted after the
 * fatal text on standard error. Run in a child so that the abort is seen. */
static int NoCallbacksAbort(void) {
  int pipefd[2];
  CHECK(pipe(pipefd) == 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], 2);
    Start();
    HostCallBackVector cb;
    memset(&cb, 0, sizeof cb);
    KovraEvaluate(1, "1;", &cb, NULL);
    _exit(0); /* not reached */
  }
  close(pipefd[1]);
  char text[512] = "";
  size_t used = 0;
  ssize_t n;
  while (used + 1 < sizeof text && (n = read(pipefd[0], text + used, sizeof text - 1 - used)) > 0) used += (size_t)n;
  text[used] = '\0';
  close(pipefd[0]);
  int status = 0;
  CHECK(waitpid(child, &status, 0) == child);
  CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  CHECK(strcmp(text, "Torvane2: no textCallBack was supplied\n") == 0);
  return failures;
}

/* Offsets, results of several statements and the parse entry's reports. */
static int ParseReports(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  /* The value of the last statement is the result. */
  KovraDAG r = KovraEvaluate(1, "1; 2;", &cb, NULL);
  CHECK(r != NULL && ((uintptr_t)r & 1) && ((int64_t)(uintptr_t)r >> 1) == 2);
  /* A syntax error in the second statement counts from the first
   * non-blank character of the text (a line's first character is -1); the
   * first statement stays done. */
  entryCount = 0;
  KovraEvaluate(1, "  a := 1; b := ;", &cb, NULL);
  CHECK(entryCount == 2 && entries[1].tag == -1 && entries[1].offset == 12);
  CHECK(strcmp(entries[1].text, "`;` unexpected") == 0);
  entryCount = 0;
  KovraEvaluate(1, "a;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "1") >= 0);
  entryCount = 0;
  KovraEvaluate(1, "c := 1 +", &cb, NULL);
  CHECK(entryCount == 1 && Find(-1, "unexpected end of statement") >= 0);
  /* Through the default error callback an offset comes as text, tag 6. */
  HostCallBackVector textOnly;
  memset(&textOnly, 0, sizeof textOnly);
  textOnly.textCallBack = Text;
  entryCount = 0;
  KovraEvaluate(1, "x := 1 +* 2;", &textOnly, NULL);
  CHECK(entryCount == 1 && Find(KOVRA_TEXT_ERROR, "at offset 7, `*` unexpected") >= 0);
  /* A parser warning arrives with tag 5 and its offset in front. */
  entryCount = 0;
  KovraEvaluate(1, "s := \"ab\ncd\";", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_WARNING, "at offset 6, incomplete string; use \" to end the string") >= 0);
  /* KovraParse: nothing is evaluated; without an error callback its report
   * goes to the private vector's silent text slot. */
  entryCount = 0;
  r = KovraParse(1, ";", NULL, NULL);
  CHECK(r == NULL && entryCount == 0);
  r = KovraParse(1, ";", Error, NULL);
  CHECK(r == NULL && Find(-1, "empty expression") >= 0 && entries[0].offset == 0);
  entryCount = 0;
  r = KovraParse(1, "   ", Error, NULL);
  CHECK(r == NULL && entryCount == 0);
  /* Nothing but a comment: the parser's end-of-input mark comes back as it
   * is; an evaluation of it sends nothing and answers null. */
  r = KovraParse(1, "# a comment only\n", Error, NULL);
  CHECK(r != NULL && TypeOf(r) == 61 && entryCount == 0);
  CHECK(KovraEvaluate(1, "# a comment only\n", &cb, NULL) == NULL && entryCount == 0);
  r = KovraParse(1, "q := 5;", Error, NULL);
  CHECK(r != NULL && TypeOf(r) == 43 && entryCount == 0);
  KovraEvaluate(1, "q;", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "q") >= 0);
  return failures;
}

/* The lines of the API trace, as "name|text". */
#define TRACE_SIZE 32
static char traceLines[TRACE_SIZE][600];
static int traceCount = 0;
static void TraceLine(const char *name, const char *text) {
  if (traceCount < TRACE_SIZE) snprintf(traceLines[traceCount++], sizeof traceLines[0], "%s|%s", name, text);
}
static int TraceHas(const char *name, const char *part) {
  for (int i = 0; i < traceCount; i++)
    if (strncmp(traceLines[i], name, strlen(name)) == 0 && traceLines[i][strlen(name)] == '|' &&
        strstr(traceLines[i], part) != NULL)
      return 1;
  return 0;
}

/* UpdateStack pushes the same frames as an evaluation: ten at most. */
static int StackLimit(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  for (int level = 0; level < 10; level++) CHECK(UpdateStack(1, &cb, NULL) == level);
  CHECK(UpdateStack(1, &cb, NULL) == 0);
  CHECK(entryCount == 1 && Find(-1, "too many recursive calls to KovraEvaluate") >= 0 && entries[0].offset == -1);
  entryCount = 0;
  CHECK(KovraEvaluate(1, "1;", &cb, NULL) == NULL);
  CHECK(Find(-1, "too many recursive calls to KovraEvaluate") >= 0);
  /* KovraParse is refused at the same depth, and its refusal is traced as
   * every refused host call is: the report, then "return" under the name
   * KovraEvaluate. */
  entryCount = 0;
  traceCount = 0;
  KovraAPIHook(TraceLine);
  CHECK(KovraParse(1, "1;", Error, NULL) == NULL);
  KovraAPIHook(NULL);
  CHECK(entryCount == 1 && Find(-1, "too many recursive calls to KovraEvaluate") >= 0 && entries[0].offset == -1);
  CHECK(traceCount == 3 && TraceHas("KovraParse", "expr=\"1;\""));
  CHECK(TraceHas("errorCallBack", ",offset=-1,msg=\"too many recursive calls to KovraEvaluate\""));
  CHECK(traceCount == 3 && strcmp(traceLines[2], "KovraEvaluate|return") == 0);
  for (int level = 0; level < 10; level++) PopEvaluateLevel();
  /* Its report of an empty statement is traced like any errorCallBack call. */
  entryCount = 0;
  traceCount = 0;
  KovraAPIHook(TraceLine);
  CHECK(KovraParse(1, ";", Error, NULL) == NULL);
  KovraAPIHook(NULL);
  CHECK(entryCount == 1 && Find(-1, "empty expression") >= 0);
  CHECK(TraceHas("errorCallBack", ",offset=0,msg=\"empty expression\""));
  CHECK(traceCount > 0 && strncmp(traceLines[traceCount - 1], "KovraParse|return(", 18) == 0);
  entryCount = 0;
  KovraDAG r = KovraEvaluate(1, "3;", &cb, NULL);
  CHECK(r != NULL && Find(KOVRA_TEXT_RESULT, "3") >= 0);
  /* No text callback: nothing is pushed, the error callback hears why. */
  HostCallBackVector noText;
  memset(&noText, 0, sizeof noText);
  noText.errorCallBack = Error;
  entryCount = 0;
  CHECK(UpdateStack(1, &noText, NULL) == 0);
  CHECK(Find(-1, "no textCallBack was supplied") >= 0);
  CHECK(UpdateStack(1, &cb, NULL) == 0);
  PopEvaluateLevel();
  return failures;
}

/* The kernel's own -c items run at the first statement, before it, without
 * showing their values; -i files given after -s are dropped. */
static int StartItems(void) {
  char message[261] = "";
  char *argv[] = {"c_host", "-s", "-c", "zz := 5; zz + 1;", "-i", "/nonexistent-kovra-item.kv",
                  "-c", "zz := zz * 2:", NULL};
  InitializeMainSocket(message);
  CHECK(InitKovra(NULL, NULL, NULL, NULL, 8, argv, 0, message) == 1);
  HostCallBackVector cb = TextAndError();
  KovraDAG r = KovraEvaluate(1, "zz;", &cb, NULL);
  CHECK(r != NULL && ((uintptr_t)r & 1) && ((int64_t)(uintptr_t)r >> 1) == 10);
  CHECK(Find(KOVRA_TEXT_RESULT, "10") >= 0 && Find(KOVRA_TEXT_RESULT, "6") < 0);
  CHECK(Find(KOVRA_TEXT_RESULT, "zz := 5") < 0);
  return failures;
}

/* An interrupt belongs to the statement it interrupts: one posted while no
 * statement runs is gone when the next statement starts, and one posted
 * while a statement runs still ends it. */
static int Mentions(const char *what) {
  for (int i = 0; i < entryCount; i++)
    if (strstr(entries[i].text, what) != NULL) return 1;
  return 0;
}

static void InterruptOnGo(void *data, int tag, const char *output) {
  Record(tag, 0, output);
  if (strcmp(output, "go") == 0) KovraInterrupt();
}

static int StaleInterrupt(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  KovraEvaluate(1, "1;", &cb, NULL);
  KovraInterrupt();
  entryCount = 0;
  KovraDAG r = KovraEvaluate(1, "x := 5; y := [seq(i, i = 1 .. 100)]; x + 1;", &cb, NULL);
  CHECK(r != NULL && ((uintptr_t)r & 1) && ((int64_t)(uintptr_t)r >> 1) == 6);
  CHECK(Find(KOVRA_TEXT_RESULT, "6") >= 0);
  CHECK(!Mentions("interrupted"));
  /* Posted from a callback while the statement runs: the loop ends. */
  cb.textCallBack = InterruptOnGo;
  entryCount = 0;
  r = KovraEvaluate(1, "for i do if i = 1 then print(go) fi od;", &cb, NULL);
  CHECK(r == NULL);
  CHECK(Mentions("interrupted"));
  /* And the statement after it runs to its end. */
  cb.textCallBack = Text;
  entryCount = 0;
  r = KovraEvaluate(1, "x + 2;", &cb, NULL);
  CHECK(r != NULL && ((uintptr_t)r & 1) && ((int64_t)(uintptr_t)r >> 1) == 7);
  CHECK(!Mentions("interrupted"));
  return failures;
}

/* A front end that keeps workbooks: it says it is the worksheet interface
 * and names its open workbook when asked, so that "this://" reaches that
 * workbook's library archive (karch, savelib, libname and loading). */
static char workbookPath[512];
static StreamHandler terminalGet = NULL;

static KovraDAG WorksheetGet(void *data, KovraDAG arguments) {
  KovraDAG answer = terminalGet(data, arguments);
  if (answer != NULL && TypeOf(answer) == 8 && strncmp((const char *)(answer + 3), "Kovra", 5) == 0)
    return KovraParse(1, "`Standard Worksheet Interface, Kovra 2022`;", NULL, NULL);
  return answer;
}

static char databaseReply[600];
static int databaseRequests = 0;
static const char *WorkbookStream(void *data, const char *stream, int nargs, const char **args) {
  if (strcmp(stream, "WORKBOOK") != 0 || nargs != 1 || strstr(args[0], "get_database") == NULL) return NULL;
  databaseRequests++;
  if (workbookPath[0] == '\0') return NULL;
  snprintf(databaseReply, sizeof databaseReply, "+++noparse+++%s", workbookPath);
  return databaseReply;
}

static int WorkbookThis(void) {
  char directory[] = "/tmp/c_host_workbook_XXXXXX";
  CHECK(mkdtemp(directory) != NULL);
  snprintf(workbookPath, sizeof workbookPath, "%s/open.kovra", directory);
  Start();
  void *table = GetDefaultStreamTable();
  terminalGet = LookUpStreamHandler(table, "GET");
  ReplaceStreamHandler(table, "GET", WorksheetGet);
  HostCallBackVector cb = TextAndError();
  cb.streamCallBack = WorkbookStream;
  KovraEvaluate(1, "karch(\"create\", \"this://\");", &cb, NULL);
  CHECK(access(workbookPath, F_OK) == 0);
  CHECK(databaseRequests >= 1);
  entryCount = 0;
  KovraEvaluate(1, "f := proc(x) x + 1 end proc: savelib('f', \"this://\");", &cb, NULL);
  CHECK(entryCount == 0);
  KovraEvaluate(1, "map(e -> e[1], karch(\"list\", \"this://\"));", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "[\"f\"]") >= 0);
  entryCount = 0;
  KovraEvaluate(1, "f := 'f': libname := \"this://\", libname: f(41);", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "42") >= 0);
  entryCount = 0;
  KovraEvaluate(1, "karch(\"read\", \"this://\", 'f')[1][2];", &cb, NULL);
  CHECK(entryCount == 1 && strstr(entries[0].text, "/open.kovra\"") != NULL);
  /* Once the front end names no workbook, this:// is refused. */
  workbookPath[0] = '\0';
  entryCount = 0;
  KovraEvaluate(1, "savelib('f', \"this://\");", &cb, NULL);
  CHECK(Find(-1, "Error, this:// can only be referenced from within an open workbook") >= 0);
  char command[600];
  snprintf(command, sizeof command, "rm -rf %s", directory);
  CHECK(system(command) == 0);
  return failures;
}

/* print[n] prints at the clamped prettyprint level (a host hears 1-D output
 * at 0 and typeset output above it) and always puts the level back. */
static int PrintLevels(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  KovraEvaluate(1, "interface(prettyprint = 0):", &cb, NULL);
  entryCount = 0;
  KovraEvaluate(1, "print[9](x + 1): print[-7](y + 1): print[0](z + 1):", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_TYPESET, "                                     x + 1") >= 0);
  CHECK(Find(KOVRA_TEXT_RESULT, "y+1") >= 0 && Find(KOVRA_TEXT_RESULT, "z+1") >= 0);
  CHECK(Find(KOVRA_TEXT_TYPESET, "                                     y + 1") < 0 &&
        Find(KOVRA_TEXT_TYPESET, "                                     z + 1") < 0);
  entryCount = 0;
  KovraEvaluate(1, "interface(prettyprint);", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "0") >= 0);
  /* An error while printing is dropped; the level comes back all the same. */
  entryCount = 0;
  KovraEvaluate(1, "`print/bad` := proc() error \"no print\" end proc: print[2](bad(1)), 7;", &cb, NULL);
  KovraEvaluate(1, "interface(prettyprint);", &cb, NULL);
  CHECK(Find(KOVRA_TEXT_RESULT, "0") >= 0);
  return failures;
}

/* A host that typesets its results itself, through the header's records. */
static char typeset[1024];
static size_t typesetLength = 0;
static const char *typesetAnswer = "unset";

static int CollectTypeset(void *data, int c) {
  if (typesetLength + 1 < sizeof typeset) {
    typeset[typesetLength++] = (char)c;
    typeset[typesetLength] = '\0';
  }
  return 0;
}

static void OwnRealMath(void *data, KovraDAG expr) {
  RealMathOptions options;
  if (GetDefaultRealMathOptions(1, 1, &options) != 1) return;
  options.pageWidth = 20;
  typesetLength = 0;
  typeset[0] = '\0';
  typesetAnswer = RealMathText(expr, &options, CollectTypeset, NULL, data);
}

static int RealMath(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  cb.realMathCallBack = OwnRealMath;
  RealMathOptions options;
  memset(&options, 0, sizeof options);
  CHECK(GetDefaultRealMathOptions(0, 1, &options) == 0 && options.pageWidth == 0);
  CHECK(GetDefaultRealMathOptions(1, 1, &options) == 1);
  CHECK(options.pageWidth == 79 && options.pageHeight == 24 && options.displayprecision == -1);
  CHECK(options.imaginaryUnit != NULL && strcmp(options.imaginaryUnit, "I") == 0);
  CHECK(GetDefaultRealMathOptions(1, 2, &options) == 1 && options.pageWidth == 432 && options.lineGap == 8);
  entryCount = 0;
  KovraEvaluate(1, "interface(prettyprint = 2): x^2 + 1;", &cb, NULL);
  CHECK(typesetAnswer == NULL);
  CHECK(strcmp(typeset, "        2\n       x  + 1\n") == 0);
  KovraEvaluate(1, "interface(prettyprint = 0):", &cb, NULL);
  KovraDAG last = KovraEvaluate(1, "`kernel/LastLabelledDAG`;", &cb, NULL);
  CHECK(last != NULL && Find(KOVRA_TEXT_RESULT, "x^2+1") >= 0);
  /* LaTeX of the same expression through the same record. */
  typesetLength = 0;
  CHECK(GetDefaultRealMathOptions(1, 2, &options) == 1);
  CHECK(RealMathLaTeX(last, &options, CollectTypeset, 1, NULL) == NULL);
  CHECK(strcmp(typeset, "$x^{2} + 1$") == 0);
  if (failures) fprintf(stderr, "typeset: [%s]\n", typeset);
  return failures;
}

/* A return that the front end's callback statement makes ends the top-level
 * statement: a Java front end takes it as the statement's value, any other
 * host hears of the error. */
static const char *ReturnReply(void *data, const char *output) { return "return 5, 6;"; }

static int JavaGuiReturn(void) {
  Start();
  HostCallBackVector cb = TextAndError();
  cb.callBackCallBack = ReturnReply;
  cb.streamCallBack = Stream;
  UseJavaGui(1);
  seenStream[0] = '\0';
  KovraEvaluate(1, "callback(1);", &cb, NULL);
  CHECK(strcmp(seenStream, "TOPLEVELRETURN") == 0 && seenArguments == 2);
  CHECK(Find(-1, "Error, return out of context") < 0);
  UseJavaGui(0);
  seenStream[0] = '\0';
  entryCount = 0;
  KovraEvaluate(1, "callback(1);", &cb, NULL);
  CHECK(strcmp(seenStream, "TOPLEVELRETURN") != 0);
  CHECK(Find(-1, "Error, return out of context") >= 0);
  return failures;
}

/* The first statement sets up the help path; a Java front end is also
   told the libraries, after the name libname. */
static int helpResults;
static char helpResultFirst[64];
static const char *HelpResultStream(void *data, const char *stream, int nargs, const char **args) {
  if (strcmp(stream, "HELPRESULT") != 0) return NULL;
  helpResults++;
  snprintf(helpResultFirst, sizeof helpResultFirst, "%s", nargs > 0 ? args[0] : "");
  return NULL;
}

static int JavaGuiHelpResult(void) {
  UseJavaGui(1);
  Start();
  HostCallBackVector cb = TextAndError();
  cb.streamCallBack = HelpResultStream;
  KovraEvaluate(1, "1;", &cb, NULL);
  CHECK(helpResults == 1 && strcmp(helpResultFirst, "libname") == 0);
  UseJavaGui(0);
  return failures;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *s = argv[1];
  if (strcmp(s, "no_text_callback") == 0) return NoTextCallBack();
  if (strcmp(s, "defaults_filled") == 0) return DefaultsFilled();
  if (strcmp(s, "recursion_limit") == 0) return RecursionLimit();
  if (strcmp(s, "output_tags") == 0) return OutputTags();
  if (strcmp(s, "stream_replies") == 0) return StreamReplies();
  if (strcmp(s, "second_kernel") == 0) return SecondKernel();
  if (strcmp(s, "handlers") == 0) return Handlers();
  if (strcmp(s, "restart_hook") == 0) return RestartHook();
  if (strcmp(s, "trace_file") == 0) return TraceFile();
  if (strcmp(s, "refused_option") == 0) return RefusedOption();
  if (strcmp(s, "missing_libraries") == 0) return MissingLibraries();
  if (strcmp(s, "no_callbacks_abort") == 0) return NoCallbacksAbort();
  if (strcmp(s, "parse_reports") == 0) return ParseReports();
  if (strcmp(s, "stack_limit") == 0) return StackLimit();
  if (strcmp(s, "start_items") == 0) return StartItems();
  if (strcmp(s, "stale_interrupt") == 0) return StaleInterrupt();
  if (strcmp(s, "workbook_this") == 0) return WorkbookThis();
  if (strcmp(s, "print_levels") == 0) return PrintLevels();
  if (strcmp(s, "realmath") == 0) return RealMath();
  if (strcmp(s, "java_gui_return") == 0) return JavaGuiReturn();
  if (strcmp(s, "java_gui_help_result") == 0) return JavaGuiHelpResult();
  fprintf(stderr, "unknown scenario %s\n", s);
  return 2;
}
