/* Outside code compiled as C against kovrac.h alone (without the kernel's own
 * build flag), on a kernel started as an embedding host starts one. Each
 * scenario runs in a fresh process; exit status 0 when it passes.
 * Usage: kovrac_host SCENARIO */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "interface/kovra_host.h"
#include "kovrac.h"

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

/* What the host's callbacks received. */
#define LOG_SIZE 64
static struct {
  int tag; /* -1: errorCallBack */
  char text[512];
} entries[LOG_SIZE];
static int entryCount = 0;

static void Record(int tag, const char *text) {
  if (entryCount >= LOG_SIZE) return;
  entries[entryCount].tag = tag;
  snprintf(entries[entryCount].text, sizeof entries[entryCount].text, "%s", text);
  entryCount++;
}

static void Text(void *data, int tag, const char *output) { Record(tag, output); }
static void Error(void *data, int64_t offset, const char *msg) { Record(-1, msg); }

static HostCallBackVector callbacks;

/* Starts the kernel and makes this program the host of its evaluations. */
static void Start(void) {
  char message[261] = "";
  char *argv[] = {"kovrac_host", "-s", NULL};
  InitializeMainSocket(message);
  if (InitKovra(NULL, NULL, NULL, NULL, 2, argv, 0, message) == 0) {
    fprintf(stderr, "start-up failed: %s\n", message);
    exit(2);
  }
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.textCallBack = Text;
  callbacks.errorCallBack = Error;
  KovraEvaluate(1, "1:", &callbacks, NULL);
  entryCount = 0;
}

static K_INT Outside(void) {
  K_INT n = 0;
  KovraExternalApiVectors(1, &n);
  return n;
}

/* A value made by the host's own evaluation, and immediate integers. */
static ALGEB V(const char *text) { return KovraEvaluate(1, text, &callbacks, NULL); }
static ALGEB I(K_INT v) { return (ALGEB)(uintptr_t)((uint64_t)v * 2 + 1); }

/* The error reports (tag -1, or the error tag of the text callback) seen
 * since the last reset. */
static int ErrorReports(const char **last) {
  int n = 0;
  for (int i = 0; i < entryCount; i++)
    if (entries[i].tag == -1 || entries[i].tag == KOVRA_TEXT_ERROR) {
      n++;
      *last = entries[i].text;
    }
  return n;
}

/* Exactly one report with this text. */
static int ReportedOnce(const char *expected) {
  const char *last = "";
  int n = ErrorReports(&last);
  if (n != 1 || strcmp(last, expected) != 0) {
    fprintf(stderr, "expected one report \"%s\", got %d, last \"%s\"\n", expected, n, last);
    return 0;
  }
  return 1;
}

/* ------------------------------------------------------------------------ */

static int SlotCounts(void) {
  static const int reserved[] = {160, 161, 192, 193, 196, 209};
  Start();
  for (int which = 0; which < 2; which++) {
    void *const *slots = (void *const *)KovraExternalApiVectors(which, NULL);
    int filled = 0, empty = 0;
    for (int i = 0; i < 250; i++) {
      int isReserved = 0;
      for (int r = 0; r < 6; r++) isReserved |= reserved[r] == i;
      if (slots[i] == NULL) {
        empty++;
        CHECK(isReserved);
      } else {
        filled++;
        CHECK(!isReserved);
      }
    }
    CHECK(filled == 244);
    CHECK(empty == 6);
  }
  CHECK(KovraExternalApiVectors(0, NULL) != KovraExternalApiVectors(1, NULL));
  return failures;
}

/* Values made and read through the serialised instance on the host's thread
 * between its evaluations. */
static int SerialisedValues(void) {
  Start();
  KKernelVector kv = KovraExternalApiVectors(1, NULL);
  K_INT before = Outside();
  CHECK(KovraToInteger8(kv, V("\"A\":")) == 65);
  CHECK(KovraToInteger64(kv, V("-2^63:")) == INT64_MIN);
  CHECK(KovraToK_BOOL(kv, I(5)) == 5);
  CHECK(KovraToFloat64(kv, V("2.5:")) == 2.5);
  CHECK(strcmp(KovraToString(kv, V("abc:")), "abc") == 0);
  ALGEB list = KovraListAlloc(kv, 3);
  KovraListAssign(kv, list, 3, I(7));
  CHECK(KovraToInteger32(kv, KovraListSelect(kv, list, 3)) == 7);
  ComplexFloat64 z = KovraToComplexFloat64(kv, V("1.5-2.0*I:"));
  CHECK(z.re == 1.5 && z.im == -2.0);
  double parts[2] = {0, 0};
  KovraGetComplexFloat64(kv, I(3), parts);
  CHECK(parts[0] == 3.0 && parts[1] == 0.0);
  float parts32[2] = {0, 0};
  KovraGetComplexFloat32(kv, V("1.5-2.0*I:"), parts32);
  CHECK(parts32[0] == 1.5f && parts32[1] == -2.0f);
  ComplexFloat32 z32 = KovraToComplexFloat32(kv, V("0.5+0.25*I:"));
  CHECK(z32.re == 0.5f && z32.im == 0.25f);
  /* Evaluations go through the host, as its own statements. */
  ALGEB three = EvalKovraProc(kv, V("`+`:"), 2, I(1), I(2));
  CHECK(three != NULL && KovraToK_INT(kv, three) == 3);
  ALGEB ten = EvalKovraProc(kv, V("proc(a, b, c) a*b*c end proc:"), 3, I(1), I(2), I(5));
  CHECK(ten != NULL && KovraToK_INT(kv, ten) == 10);
  CHECK(EvalKovraProc(kv, V("`+`:"), 2, I(1), NULL) == NULL);
  ALGEB one = EvalKovraProc(kv, V("proc(a) a + 1 end proc:"), 1, I(4));
  CHECK(one != NULL && KovraToK_INT(kv, one) == 5);
  ALGEB none = EvalKovraProc(kv, V("proc() 9 end proc:"), 0);
  CHECK(none != NULL && KovraToK_INT(kv, none) == 9);
  ALGEB six = EvalKovraProcArgs(kv, V("`*`:"), V("(2, 3):"));
  CHECK(six != NULL && KovraToK_INT(kv, six) == 6);
  ALGEB negated = EvalKovraProcArgs(kv, V("proc(a) -a end proc:"), I(4));
  CHECK(negated != NULL && KovraToK_INT(kv, negated) == -4);
  ALGEB sum3 = KovraEval(kv, V("'1 + 2':"));
  CHECK(sum3 != NULL && KovraToK_INT(kv, sum3) == 3);
  ALGEB square = EvalKovraStatement(kv, "5 * 5;");
  CHECK(square != NULL && KovraToK_INT(kv, square) == 25);
  K_INT indices[2] = {2, 3};
  V("Tidx := table():");
  CHECK(KovraToK_INT(kv, KovraAssignIndexed(kv, V("'Tidx':"), 2, indices, I(8))) == 8);
  ALGEB stored = V("Tidx[2, 3];");
  CHECK(stored != NULL && KovraToK_INT(kv, stored) == 8);
  ALGEB table = KovraTableAlloc(kv);
  GCProtect(kv, table);
  KovraTableAssign(kv, table, V("k:"), I(9));
  CHECK(KovraTableHasEntry(kv, table, V("k:")));
  CHECK(KovraToK_INT(kv, KovraTableSelect(kv, table, V("k:"))) == 9);
  KovraTableDelete(kv, table, V("k:"));
  CHECK(!KovraTableHasEntry(kv, table, V("k:")));
  GCAllow(kv, table);
  /* A table with an indexing function is changed through the host's assignment. */
  ALGEB symmetric = V("Tsym := table(symmetric):");
  KovraTableAssign(kv, symmetric, V("(1, 2):"), I(5));
  ALGEB mirrored = V("Tsym[2, 1];");
  CHECK(mirrored != NULL && KovraToK_INT(kv, mirrored) == 5);
  CHECK(KovraTableHasEntry(kv, V("Tsym:"), V("(2, 1):")));
  KovraTableDelete(kv, V("Tsym:"), V("(2, 1):"));
  CHECK(!KovraTableHasEntry(kv, V("Tsym:"), V("(1, 2):")));
  /* The host evaluates the assignment: the value is there for its next statement. */
  ALGEB assigned = KovraAssign(kv, V("hostvar:"), I(41));
  CHECK(assigned != NULL && KovraToK_INT(kv, assigned) == 41);
  ALGEB sum = KovraEvaluate(1, "hostvar + 1;", &callbacks, NULL);
  CHECK(sum != NULL && KovraToK_INT(kv, sum) == 42);
  ALGEB words[1];
  words[0] = I(4);
  ALGEB created = CreateALGEB(kv, 32, 1, words);
  CHECK(IsKovraList(kv, created));
  /* A record built from the host's thread, its fields in argument order. */
  KovraAssign(kv, V("hostrec:"), KovraRecordAlloc(kv, 2, "a", I(1), "b", I(2)));
  ALGEB field = V("hostrec:-b;");
  CHECK(field != NULL && KovraToK_INT(kv, field) == 2);
  ALGEB fields = V("[exports(hostrec)];");
  CHECK(fields != NULL && KovraNumArgs(kv, fields) == 2);
  KovraAssign(kv, V("emptyrec:"), KovraRecordAlloc(kv, 0));
  ALGEB noFields = V("[exports(emptyrec)];");
  CHECK(noFields != NULL && KovraNumArgs(kv, noFields) == 0);
  CHECK(ErrorReports(&(const char *){""}) == 0);
  CHECK(Outside() == before);
  return failures;
}

/* Every conversion message, each reported once to the host, the call
 * answering 0 or null, the count of outside threads as before the call. */
typedef struct {
  const char *report;
  int (*call)(KKernelVector kv);
  /* The direct entry leaves the case to code this kernel lacks (the real
   * part of a name is the library's; the direct raise is not built yet). */
  int serialisedOnly;
} FailingCall;


static int Int8Range(KKernelVector kv) { return KovraToInteger8(kv, I(200)) == 0; }
static int Int8NotInteger(KKernelVector kv) { return KovraToInteger8(kv, V("1.5:")) == 0; }
static int Int16Range(KKernelVector kv) { return KovraToInteger16(kv, I(32768)) == 0; }
static int Int16NotInteger(KKernelVector kv) { return KovraToInteger16(kv, V("x:")) == 0; }
static int Int32Range(KKernelVector kv) { return KovraToInteger32(kv, I((K_INT)1 << 31)) == 0; }
static int Int32Over64(KKernelVector kv) { return KovraToInteger32(kv, V("2^64:")) == 0; }
static int Int32NotInteger(KKernelVector kv) { return KovraToInteger32(kv, NULL) == 0; }
static int Int64Over64(KKernelVector kv) { return KovraToInteger64(kv, V("2^63:")) == 0; }
static int Int64NotInteger(KKernelVector kv) { return KovraToInteger64(kv, V("2.0:")) == 0; }
static int KBoolOver64(KKernelVector kv) { return KovraToK_BOOL(kv, V("-2^64:")) == 0; }
static int KBoolNotInteger(KKernelVector kv) { return KovraToK_BOOL(kv, V("maybe:")) == 0; }
static int KIntOver64(KKernelVector kv) { return KovraToK_INT(kv, V("2^100:")) == 0; }
static int KIntNotInteger(KKernelVector kv) { return KovraToK_INT(kv, KovraListAlloc(kv, 0)) == 0; }
static int Float8(KKernelVector kv) { return KovraToFloat64(kv, V("y:")) == 0.0; }
static int Float4(KKernelVector kv) { return KovraToFloat32(kv, V("\"s\":")) == 0.0f; }
static int NotString(KKernelVector kv) { return KovraToString(kv, I(1)) == NULL; }
static int NotComplex64(KKernelVector kv) {
  ComplexFloat64 z = KovraToComplexFloat64(kv, V("y:"));
  return z.re == 0.0 && z.im == 0.0;
}
static int NotComplex32(KKernelVector kv) {
  ComplexFloat32 z = KovraToComplexFloat32(kv, V("[1]:"));
  return z.re == 0.0f && z.im == 0.0f;
}
static int NotComplexOut(KKernelVector kv) {
  double out[2] = {7, 7};
  KovraGetComplexFloat64(kv, V("\"s\":"), out);
  return out[0] == 7 && out[1] == 7;
}
static int ListIndex(KKernelVector kv) { return KovraListSelect(kv, KovraListAlloc(kv, 3), 4) == NULL; }
static int ListAssignIndex(KKernelVector kv) {
  KovraListAssign(kv, KovraListAlloc(kv, 3), 0, NULL);
  return 1;
}
static int NotList(KKernelVector kv) { return KovraListSelect(kv, I(1), 1) == NULL; }
static int SimplifiedList(KKernelVector kv) {
  KovraListAssign(kv, V("[1, 2]:"), 1, NULL);
  return 1;
}
static int NotTable(KKernelVector kv) { return KovraTableSelect(kv, KovraListAlloc(kv, 1), I(1)) == NULL; }
static int DagId(KKernelVector kv) { return KovraDagAlloc(kv, 2, 63) == NULL; }
static int DagIdBelow(KKernelVector kv) { return CreateALGEB(kv, 0, 1, NULL) == NULL; }
static int DagLength(KKernelVector kv) { return KovraDagAlloc(kv, 0, 31) == NULL; }
static int CreateLength(KKernelVector kv) { return CreateALGEB(kv, 31, -1, NULL) == NULL; }
static int Dispose(KKernelVector kv) {
  ALGEB x = V("z:");
  KovraDispose(kv, x + 1);
  return 1;
}
static int RaiseNull(KKernelVector kv) {
  KovraRaiseError(kv, NULL, NULL, NULL);
  return 1;
}
static int RaiseWithArgument(KKernelVector kv) {
  KovraRaiseError(kv, "bad thing: %1", I(12), NULL);
  return 1;
}

static int RaiseWithBoth(KKernelVector kv) {
  KovraRaiseError(kv, "pair %1 and %2", I(3), I(4));
  return 1;
}
static int RecordCount(KKernelVector kv) { return KovraRecordAlloc(kv, -1) == NULL; }
static int ComplexNotProc(KKernelVector kv) {
  EvalhfResult out = {{7.0}, 7.0, 5}, none[1];
  EvalhfResult *answer = evalhfKovraProcComplex(kv, &out, I(1), 0, none);
  return answer == &out && isnan(out.re) && out.im == 0.0 && !signbit(out.im) && out.kind == 0;
}

/* An absent first argument ends the list: the second is not shown. */
static int RaiseSecondOnly(KKernelVector kv) {
  KovraRaiseError(kv, "only %1 here", NULL, I(5));
  return 1;
}

static const FailingCall kFailingCalls[] = {
    {"Error, value too large for integer[1]", Int8Range, 0},
    {"Error, integer expected for integer[1] parameter", Int8NotInteger, 0},
    {"Error, value does not fit in integer[2]", Int16Range, 0},
    {"Error, integer expected for integer[2] parameter", Int16NotInteger, 0},
    {"Error, value does not fit in integer[4]", Int32Range, 0},
    {"Error, value too large for integer[4]", Int32Over64, 0},
    {"Error, integer expected for integer[4] parameter", Int32NotInteger, 0},
    {"Error, value too large for integer[8]", Int64Over64, 0},
    {"Error, integer expected for integer[8] parameter", Int64NotInteger, 0},
    {"Error, value too large for K_BOOL", KBoolOver64, 0},
    {"Error, integer expected for K_BOOL parameter", KBoolNotInteger, 0},
    {"Error, value too large for K_INT", KIntOver64, 0},
    {"Error, integer expected for K_INT parameter", KIntNotInteger, 0},
    {"Error, number expected for float[8] parameter, got y", Float8, 0},
    {"Error, number expected for float[4] parameter, got s", Float4, 0},
    {"Error, string or symbol expected for STRING parameter", NotString, 0},
    {"Error, unable to convert to a complex float", NotComplex64, 1},
    {"Error, unable to convert to a complex float", NotComplex32, 1},
    {"Error, unable to convert to a complex float", NotComplexOut, 1},
    {"Error, bad index, 4, into list", ListIndex, 0},
    {"Error, bad index, 0, into list", ListAssignIndex, 0},
    {"Error, first argument must be a list", NotList, 0},
    {"Error, lists from Kovra cannot be modified in-place", SimplifiedList, 0},
    {"Error, first argument must be a table", NotTable, 0},
    {"Error, invalid dag ID", DagId, 0},
    {"Error, invalid dag ID", DagIdBelow, 0},
    {"Error, invalid dag LENGTH", DagLength, 0},
    {"Error, invalid dag LENGTH", CreateLength, 0},
    {"Error, attempt to dispose improperly allocated memory", Dispose, 0},
    {"Error, unknown error", RaiseNull, 1},
    {"Error, bad thing: 12", RaiseWithArgument, 1},
    {"Error, only %1 here", RaiseSecondOnly, 1},
    {"Error, pair 3 and 4", RaiseWithBoth, 0},
    {"Error, the number of slots in a record must be non-negative", RecordCount, 0},
    {"Error, proc expected as first argument to evalhfKovraProc", ComplexNotProc, 0},
};

/* The direct instance inside a kernel computation: a stream handler, called
 * by the kernel, runs case n of the table; its error unwinds through this
 * code to the statement's trap and reaches the host as the statement's error. */
typedef KovraDAG (*StreamHandler)(void *data, KovraDAG arguments);
extern const char *AddStreamHandler(void *table, const char *name, StreamHandler handler);
extern void *GetDefaultStreamTable(void);

static int directNeutral = 0;
static KovraDAG RunDirectCase(void *data, KovraDAG arguments) {
  K_INT n = (K_INT)((intptr_t)arguments[1] >> 1);
  directNeutral = kFailingCalls[n].call(KovraExternalApiVectors(0, NULL));
  return NULL;
}

static int DirectFailures(void) {
  Start();
  AddStreamHandler(GetDefaultStreamTable(), "KVDIRECT", RunDirectCase);
  for (size_t i = 0; i < sizeof kFailingCalls / sizeof kFailingCalls[0]; i++) {
    if (kFailingCalls[i].serialisedOnly) continue;
    char statement[64];
    snprintf(statement, sizeof statement, "streamcall(INTERFACE_KVDIRECT(%zu));", i);
    entryCount = 0;
    directNeutral = -1;
    V(statement);
    if (!ReportedOnce(kFailingCalls[i].report) || directNeutral != -1) {
      fprintf(stderr, "direct case %zu (%s) failed\n", i, kFailingCalls[i].report);
      failures++;
    }
  }
  return failures;
}

static int SerialisedFailures(void) {
  Start();
  KKernelVector kv = KovraExternalApiVectors(1, NULL);
  for (size_t i = 0; i < sizeof kFailingCalls / sizeof kFailingCalls[0]; i++) {
    K_INT before = Outside();
    entryCount = 0;
    int neutral = kFailingCalls[i].call(kv);
    /* The values some calls make through the host are not reports. */
    if (!neutral || !ReportedOnce(kFailingCalls[i].report)) {
      fprintf(stderr, "case %zu (%s) failed\n", i, kFailingCalls[i].report);
      failures++;
    }
    CHECK(Outside() == before);
  }
  /* The kernel is still usable after the reports. */
  entryCount = 0;
  ALGEB r = KovraEvaluate(1, "3 + 4;", &callbacks, NULL);
  CHECK(r != NULL && KovraToK_INT(kv, r) == 7);
  return failures;
}

/* The interrupt entries of the serialised instance ask the embedding host. */
static int SerialisedInterrupts(void) {
  Start();
  KKernelVector kv = KovraExternalApiVectors(1, NULL);
  /* Without an embedded host there is no interrupt to ask about. */
  CHECK(KovraQueryInterrupt(kv) == 0);
  CHECK(kv->KovraCheckInterrupt() == 0);
  return failures;
}

/* The printf family through the serialised instance: the text reaches the
 * host's text callback, and the sprintf entries answer the text. */
static int FormattedOutput(void) {
  Start();
  KKernelVector kv = KovraExternalApiVectors(1, NULL);
  int count = KovraPrintf(kv, "%d items at %.2f\n", 3, 2.5);
  int seen = 0;
  for (int i = 0; i < entryCount; i++) seen |= strstr(entries[i].text, "3 items at 2.50") != NULL;
  CHECK(seen);
  CHECK(count == 16);
  entryCount = 0;
  KovraPrintf(kv, "%d|%c|%s\n", 0xFFFFFFFFu, 'A', "text");
  seen = 0;
  for (int i = 0; i < entryCount; i++) seen |= strstr(entries[i].text, "-1|A|text") != NULL;
  CHECK(seen);
  entryCount = 0;
  /* The exact binary value of 0.1, shown by %g at its precision. */
  KovraPrintf(kv, "%.20Lg\n", (long double)0.1);
  seen = 0;
  for (int i = 0; i < entryCount; i++) seen |= strstr(entries[i].text, "0.10000000000000000555") != NULL;
  CHECK(seen);
  ALGEB x = V("x:");
  ALGEB s = SafeSprintf(kv, "%a", x);
  CHECK(s != NULL && strcmp(KovraToString(kv, s), "x") == 0);
  ALGEB two = V("1, 2:");
  s = SafeSprintf(kv, "%a|%a", two, NULL);
  CHECK(s != NULL && strcmp(KovraToString(kv, s), "[1, 2]|[]") == 0);
  char buffer[64] = "";
  CHECK(KovraALGEB_Sprintf(kv, buffer, "<%a> 100%%", x) == 8);
  CHECK(strcmp(buffer, "<x> 100%") == 0);
  entryCount = 0;
  KovraUserInfo(kv, 2, NULL, "quiet");
  CHECK(entryCount == 0);
  V("infolevel[external] := 2:");
  entryCount = 0;
  KovraUserInfo(kv, 2, NULL, "shown");
  seen = 0;
  for (int i = 0; i < entryCount; i++) seen |= strstr(entries[i].text, "shown") != NULL;
  CHECK(seen);
  KovraLprint(kv, NULL);
  return failures;
}

/* The restart notifications in the order they come: the evaluation's restart
 * hook, then the post-restart callback (with the embedding host's data, none
 * here), which a restart keeps and a null registration removes. */
static int notified[8];
static int notifiedCount = 0;
static void *postRestartData = &notifiedCount;
static void HostRestarted(void *data) {
  if (notifiedCount < 8) notified[notifiedCount++] = 1;
}
static void PostRestart(void *data) {
  if (notifiedCount < 8) notified[notifiedCount++] = 2;
  postRestartData = data;
}

static int RestartCallbacks(void) {
  Start();
  KKernelVector kv = KovraExternalApiVectors(1, NULL);
  RegisterPostRestartCallBack(kv, PostRestart);
  /* No host embeds this kernel: its restart hook has nowhere to go. */
  RegisterRestartCallBack(kv, PostRestart);
  HostCallBackVector cb = callbacks;
  cb.restartCallBack = HostRestarted;
  KovraEvaluate(1, "restart;", &cb, NULL);
  CHECK(notifiedCount == 2 && notified[0] == 1 && notified[1] == 2);
  CHECK(postRestartData == NULL);
  KovraEvaluate(1, "restart;", &cb, NULL);
  CHECK(notifiedCount == 4 && notified[2] == 1 && notified[3] == 2);
  RegisterPostRestartCallBack(kv, NULL);
  KovraEvaluate(1, "restart;", &cb, NULL);
  CHECK(notifiedCount == 5 && notified[4] == 1);
  entryCount = 0;
  KovraEvaluate(1, "2+3;", &callbacks, NULL);
  CHECK(entryCount > 0 && strcmp(entries[0].text, "5") == 0);
  return failures;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  struct {
    const char *name;
    int (*run)(void);
  } scenarios[] = {
      {"slot_counts", SlotCounts},
      {"serialised_values", SerialisedValues},
      {"serialised_failures", SerialisedFailures},
      {"serialised_interrupts", SerialisedInterrupts},
      {"direct_failures", DirectFailures},
      {"formatted_output", FormattedOutput},
      {"restart_callbacks", RestartCallbacks},
  };
  for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; i++)
    if (strcmp(argv[1], scenarios[i].name) == 0) return scenarios[i].run() != 0;
  fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}
