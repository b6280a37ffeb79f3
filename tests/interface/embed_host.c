/* A program that embeds the kernel: started with extStartKovra on this
 * thread, driven through the serialised table, stopped through its stop slot.
 * Compiled as C against the public headers, linked with the shared library.
 * Each scenario runs in a fresh process; exit status 0 when it passes.
 * Usage: embed_host SCENARIO */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interface/kovra_host.h"
#include "kovrac.h"

/* The port of the main socket, as the front-end link exports it. */
extern int GetMainSocketPort(void);

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

/* What each host's callbacks received, by host data. */
typedef struct Host {
  char texts[4096];
  int textCount;
  int plots;
} Host;

static void Text(void *data, int tag, const char *output) {
  Host *h = (Host *)data;
  size_t n = strlen(h->texts);
  snprintf(h->texts + n, sizeof h->texts - n, "%s|", output);
  h->textCount++;
}
static void Plot(void *data, void *plot) { ((Host *)data)->plots++; }

static K_INT Outside(void) {
  K_INT n = 0;
  KovraExternalApiVectors(1, &n);
  return n;
}

static KKernelVector StartWith(HostCallBackVector *callbacks, void *data) {
  char message[1024] = "";
  char *argv[] = {"embed_host", "-s", NULL};
  KKernelVector kv = extStartKovra(2, argv, callbacks, data, message);
  if (kv == NULL) {
    fprintf(stderr, "start failed: %s\n", message);
    exit(2);
  }
  return kv;
}

static ALGEB RaiseThroughTable(void *data) {
  KKernelVector kv = (KKernelVector)data;
  KovraRaiseError1(kv, "host raised %1", ToKovraInteger(kv, 7));
  return NULL; /* not reached */
}

/* The host's evaluations, formatted output and traps reach the first
 * host's callbacks, also after a second start with other callbacks. */
static int StartAndEvaluate(void) {
  static Host first, second;
  HostCallBackVector a = {0}, b = {0};
  a.textCallBack = Text;
  b.textCallBack = Text;
  K_INT before = Outside();
  KKernelVector kv = StartWith(&a, &first);
  CHECK(kv == KovraExternalApiVectors(1, NULL));
  CHECK(Outside() == before + 1);
  ALGEB two = EvalKovraStatement(kv, "1+1;");
  CHECK(two != NULL && KovraToK_INT(kv, two) == 2);
  ALGEB embedded = EvalKovraStatement(kv, "`if`(kernelopts(openkovra), 1, 0);");
  CHECK(embedded != NULL && KovraToK_INT(kv, embedded) == 1);
  CHECK(Outside() == before + 1);
  first.texts[0] = '\0';
  CHECK(KovraPrintf(kv, "%d items at %.2f\n", 3, 2.5) == 16);
  CHECK(strstr(first.texts, "3 items at 2.50") != NULL);
  K_BOOL failed = 0;
  ALGEB r = KovraTrapError(kv, RaiseThroughTable, kv, &failed);
  CHECK(failed && r == NULL);
  CHECK(Outside() == before + 1);
  char message[1024] = "";
  CHECK(extStartKovra(0, NULL, &b, &second, message) == kv);
  first.texts[0] = '\0';
  EvalKovraStatement(kv, "print(12345);");
  CHECK(strstr(first.texts, "12345") != NULL);
  CHECK(second.textCount == 0);
  return failures;
}

/* Without a host table every text is a line on standard output. */
static int NullTable(void) {
  char path[] = "/tmp/embed_host_XXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  fflush(stdout);
  int saved = dup(1);
  dup2(fd, 1);
  KKernelVector kv = StartWith(NULL, NULL);
  EvalKovraStatement(kv, "print(6*7);");
  EvalKovraStatement(kv, "printf(\"%s\", \"no newline\");");
  EvalKovraStatement(kv, "print(\"second\");");
  fflush(stdout);
  dup2(saved, 1);
  char text[4096] = "";
  lseek(fd, 0, SEEK_SET);
  ssize_t n = read(fd, text, sizeof text - 1);
  text[n > 0 ? n : 0] = '\0';
  close(fd);
  unlink(path);
  CHECK(strstr(text, "42\n") != NULL);
  CHECK(strstr(text, "no newline\n") != NULL);
  CHECK(strstr(text, "\"second\"\n") != NULL);
  if (failures) fprintf(stderr, "standard output was: [%s]\n", text);
  return failures;
}

/* A host plot slot is not copied: plots go to a host only through the
 * table's registration slot. */
static int PlotSlotLeftOut(void) {
  static Host h;
  HostCallBackVector cb = {0};
  cb.textCallBack = Text;
  cb.plotCallBack = Plot;
  KKernelVector kv = StartWith(&cb, &h);
  EvalKovraStatement(kv, "plotsetup(default):");
  EvalKovraStatement(kv, "plot(x, x = 0 .. 1);");
  CHECK(h.plots == 0);
  return failures;
}

/* argv null: the one-element command line "kovra". */
static int ArgvNull(void) {
  static Host h;
  HostCallBackVector cb = {0};
  cb.textCallBack = Text;
  char message[1024] = "";
  KKernelVector kv = extStartKovra(5, NULL, &cb, &h, message);
  CHECK(kv != NULL);
  ALGEB v = EvalKovraStatement(kv, "3*5;");
  CHECK(v != NULL && KovraToK_INT(kv, v) == 15);
  return failures;
}

/* The stop slot ends the kernel; the table is still answered afterwards,
 * without a new start. */
static int Stop(void) {
  static Host h;
  HostCallBackVector cb = {0};
  cb.textCallBack = Text;
  KKernelVector kv = StartWith(&cb, &h);
  /* The kernel's files are closed by its end. */
  char path[] = "/tmp/embed_host_stop_XXXXXX";
  close(mkstemp(path));
  char statement[256];
  snprintf(statement, sizeof statement, "fd := fopen(\"%s\", WRITE): fprintf(fd, \"closed by the stop\"):", path);
  EvalKovraStatement(kv, statement);
  StopKovra(kv);
  FILE *f = fopen(path, "r");
  char text[64] = "";
  CHECK(f != NULL && fgets(text, sizeof text, f) != NULL && strcmp(text, "closed by the stop") == 0);
  if (f != NULL) fclose(f);
  unlink(path);
  char message[1024] = "";
  CHECK(extStartKovra(0, NULL, &cb, &h, message) == kv);
  /* The stopped kernel has no state left: a later call through the table
   * answers nothing instead of running on freed state. */
  CHECK(EvalKovraStatement(kv, "1+1;") == NULL);
  /* Nor does it start a GUI program to serve it. */
  const char *refused = (kv->KovraStartGUI)(NULL, NULL, NULL, NULL);
  CHECK(refused != NULL && strcmp(refused, "the kernel is not running") == 0);
  return failures;
}

static char StopMessage[256];
static void KeepMessage(const char *msg, void *data) { snprintf(StopMessage, sizeof StopMessage, "%s", msg); }

static ALGEB StopFromInside(void *data) {
  KKernelVector kv = (KKernelVector)data;
  KKernelVector direct = KovraExternalApiVectors(0, NULL);
  (kv->KovraPushErrorProc)(KeepMessage, NULL);
  direct->StopKovra();
  return NULL; /* not reached */
}

/* The direct instance's stop slot refuses inside an external call, and the
 * kernel keeps running. */
static int DirectStop(void) {
  static Host h;
  HostCallBackVector cb = {0};
  cb.textCallBack = Text;
  KKernelVector kv = StartWith(&cb, &h);
  K_BOOL failed = 0;
  KovraTrapError(kv, StopFromInside, kv, &failed);
  CHECK(failed);
  CHECK(strstr(StopMessage, "cannot quit in the middle of an external call") != NULL);
  ALGEB v = EvalKovraStatement(kv, "2+5;");
  CHECK(v != NULL && KovraToK_INT(kv, v) == 7);
  return failures;
}

/* A GUI program stand-in in the binaries directory of a root of its own:
 * it writes its arguments, its key and whether it leads its own session to
 * the report, then connects to the port it was given with the key and stays
 * until the kernel's end closes the connection. */
static const char kGuiScriptHead[] =
    "#!/bin/bash\n"
    "port=$4\n"
    "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
    "  echo \"key=$KOVRA_LINK_KEY\"; echo \"mark=$EMBED_HOST_MARK\"\n"
    "  set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo session=own; } > ";
static const char kGuiScriptTail[] =
    "\n"
    "exec 2> /dev/null 3<>/dev/tcp/127.0.0.1/$port || exit 0\n"
    "n=$(( ${#KOVRA_LINK_KEY} + 1 ))\n"
    "printf '\\x00\\x00\\x00\\x01' >&3\n"
    "printf \"\\\\x$(printf %02x $((n >> 24 & 255)))\\\\x$(printf %02x $((n >> 16 & 255)))"
    "\\\\x$(printf %02x $((n >> 8 & 255)))\\\\x$(printf %02x $((n & 255)))\" >&3\n"
    "printf '%s\\0' \"$KOVRA_LINK_KEY\" >&3\n"
    "cat <&3 > /dev/null\n";

static void PlaceGuiStandIn(char *root, size_t size, const char *report) {
  char dir[] = "/tmp/embed_gui_XXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  snprintf(root, size, "%s", dir);
  char bin[512], program[600];
  snprintf(bin, sizeof bin, "%s/bin.X86_64_LINUX", dir);
  mkdir(bin, 0755);
  snprintf(program, sizeof program, "%s/zivari", bin);
  FILE *f = fopen(program, "w");
  fputs(kGuiScriptHead, f);
  fputs(report, f);
  fputs(kGuiScriptTail, f);
  fclose(f);
  chmod(program, 0755);
  setenv("KOVRA_ROOT", dir, 1);
}

/* The stand-in's report, written before it connects: read once the start
 * has answered (a FIFO here would hold the stand-in until then, and the GUI
 * would never connect). */
static int ReadReport(const char *report, char *text, size_t size) {
  FILE *f = fopen(report, "r");
  if (f == NULL) return 0;
  size_t n = fread(text, 1, size - 1, f);
  text[n] = '\0';
  fclose(f);
  return 1;
}

/* KovraStartGUI starts the GUI program from an argument vector with the key
 * in its environment. With a listening main socket the GUI is served and a
 * second start is refused; with none, the start reports that no GUI
 * connected. */
static int StartGui(void) {
  static Host h;
  HostCallBackVector cb = {0};
  cb.textCallBack = Text;
  char root[512], report[600];
  snprintf(report, sizeof report, "/tmp/embed_gui_report_%d", (int)getpid());
  int reportFile = open(report, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CHECK(reportFile >= 0);
  close(reportFile);
  PlaceGuiStandIn(root, sizeof root, report);
  KKernelVector kv = StartWith(&cb, &h);
  /* The child inherits the environment, but only the kernel's own key. */
  setenv("EMBED_HOST_MARK", "inherited", 1);
  setenv("KOVRA_LINK_KEY", "a-stale-key-of-another-starter", 1);
  int (*acquire)(void) = NULL, (*release)(void) = NULL;
  char errors[] = "/tmp/embed_host_err_XXXXXX";
  int errorFile = mkstemp(errors);
  fflush(stderr);
  int savedError = dup(2);
  dup2(errorFile, 2);
  const char *answer = KovraStartGUI(kv, NULL, NULL, &acquire, &release);
  fflush(stderr);
  dup2(savedError, 2);
  char text[2048] = "";
  CHECK(ReadReport(report, text, sizeof text));
  /* A start that succeeded reports nothing. */
  CHECK(lseek(errorFile, 0, SEEK_END) == 0);
  close(errorFile);
  unlink(errors);
  CHECK(strstr(text, "mark=inherited\n") != NULL);
  CHECK(strstr(text, "stale") == NULL);
  char expected[128];
  snprintf(expected, sizeof expected, "[-km][q][-p][%d][-nohome][-c][libname:=libname:]\n",
           (int)GetMainSocketPort());
  CHECK(strncmp(text, expected, strlen(expected)) == 0);
  CHECK(strstr(text, "key=") != NULL);
  CHECK(strstr(text, "session=own") != NULL);
  if (failures) fprintf(stderr, "report: [%s]\n", text);
  /* The embedded start made a listening main socket: the GUI is served. */
  CHECK(answer == NULL);
  if (answer == NULL) {
    CHECK(acquire != NULL && release != NULL);
    CHECK(strcmp(KovraStartGUI(kv, NULL, NULL, NULL, NULL), "gui already connected") == 0);
    /* A release without an acquire changes nothing. */
    CHECK(release() == 0);
    CHECK(acquire() == 0 && acquire() == 2 && release() == 1 && release() == 0);
  } else {
    CHECK(strcmp(answer, "the graphical front end did not connect") == 0);
    CHECK(acquire == NULL && release == NULL);
  }
  unlink(report);
  char path[700];
  snprintf(path, sizeof path, "%s/bin.X86_64_LINUX/zivari", root);
  unlink(path);
  *strrchr(path, '/') = '\0';
  rmdir(path);
  rmdir(root);
  fflush(stdout);
  _exit(failures != 0);
}

typedef struct Scenario {
  const char *name;
  int (*run)(void);
} Scenario;

int main(int argc, char **argv) {
  static const Scenario scenarios[] = {
      {"start_and_evaluate", StartAndEvaluate}, {"null_table", NullTable}, {"plot_slot", PlotSlotLeftOut},
      {"argv_null", ArgvNull},                  {"stop", Stop},            {"direct_stop", DirectStop},
      {"start_gui", StartGui},
  };
  if (argc < 2) return 2;
  for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; i++)
    if (strcmp(argv[1], scenarios[i].name) == 0) return scenarios[i].run() != 0;
  fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}
