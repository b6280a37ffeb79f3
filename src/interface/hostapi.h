// The chief header of the interface layer: start-up and shutdown, the command
// line, the interface variables, kernel options and limits, the stream tables
// and the in-process host API with its per-thread frames.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "interface/kovra_host.h"
#include "io/io.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// Interface variables
// ---------------------------------------------------------------------------

constexpr int kColourEntryCount = 25;

// One record per kernel id, each a copy of the template (initQuorlVariables).
struct IFVars {
  char prompt[128];
  char debuggerPrompt[128];
  char currentdir[1024];
  char worksheetdir[1024];
  int64_t echo;
  int64_t errorbreak;
  int64_t testMode;  // -t
  int64_t quiet;
  int64_t status;
  int64_t unnamed1;
  int64_t warnlevel;
  int64_t screenwidth;   // 0 = infinity
  int64_t screenheight;  // 9999 = infinity
  int64_t paging;
  int64_t unnamed2;
  int64_t errorcursor;
  int64_t numberlines;
  int64_t prettyprint;
  int64_t verboseproc;
  int64_t labelling;
  int64_t indentamount;
  int64_t trailingsemicolon;
  int64_t compactdisplay;
  int64_t labelwidth;
  int64_t ansi;
  int64_t ansiedit;
  int32_t colours[kColourEntryCount];
  int64_t ansilprint;
  char echofile[264];
  int64_t echoFormat;
  int64_t showassumed;
  char imaginaryunit[80];
  int64_t longdelim;
  int64_t scientificx;
  int64_t rtableRows;
  int64_t rtableColumns;  // -1 = as rows
  int64_t vWord;          // -V
  char plotdevice[24];
  char plotoutput[264];
  char *plotoptions;
  uint8_t preplot[81];   // count, then bytes
  uint8_t postplot[81];
  double latexwidth;
  int64_t unnamed3;
  int64_t displayprecision;
  int64_t useclientjvm;
  int64_t historysize;
  char historyfile[264];
  int64_t historytimestamp;
  int64_t fakecursor;
  char typesetting;   // 's' or 'e'
  char helpbrowser;   // 's', 'c' or 't'
  int64_t elisiondigitsthreshold;
  int64_t elisiondigitsbefore;
  int64_t elisiondigitsafter;
  int64_t elisiontermsthreshold;
  int64_t elisiontermsbefore;
  int64_t elisiontermsafter;
  const char *buildText;
};

// The template that new records copy; the command line writes into it.
extern IFVars InterfaceTemplate;
KOVRA_API void initQuorlVariables(void);
KOVRA_API void initializeQuorlVariables(IFVars *record, const char *buildText);
IFVars *newIFVars();
void deleteIFVars(IFVars *record);
// Raises in secure mode when the request would have the front end write a
// file that may not be written (historyfile, plotoutput); nothing is set then.
KOVRA_API DAG setinterface(DAG arguments, IFVars *record);
// In secure mode: raises "permission denied: no write access (%1)" unless the
// file (a STRING or NAME) may be written. The caller tests secure mode.
void RequireWritableInterfaceTarget(DAG file);
KOVRA_API DAG setinterface1(DAG name, DAG value, IFVars *record);
KOVRA_API DAG getinterface(DAG arguments, IFVars *record);
KOVRA_API int InitializeEchoFile(IFVars *record);
// The record of a kernel id (1..count), or null.
IFVars *IFVarsOfKernel(int kernelId);
// Makes sure kernel id k has a record and fills it from the template, with
// prettyprint and screenwidth 0 (a host starts with unbroken 1-D output).
void InstallHostStreamHandlers(int kernelId);
// The record in force for the calling thread: the current stream context's,
// else kernel 1's, else the template.
IFVars *CurrentIFVars();
// The interface-variables mutex (recursive here, so a nested host call from a
// callback never waits for itself).
extern std::recursive_mutex InterfaceVariablesMutex;
// Holds InterfaceVariablesMutex for a scope. A kernel thread that finds it
// taken waits outside the kernel: the holder may meet a collection before it
// lets go, and a participant blocked here would keep that collection waiting.
class InterfaceVariablesLock {
 public:
  InterfaceVariablesLock();
  ~InterfaceVariablesLock() { InterfaceVariablesMutex.unlock(); }
  InterfaceVariablesLock(const InterfaceVariablesLock &) = delete;
  InterfaceVariablesLock &operator=(const InterfaceVariablesLock &) = delete;
};

// Whether the front end hosts the Java side of the Kovralets (the Java GUI
// mode): src/link/kovralets.cpp.
int IsJavaGui();
void DisableKovralets();
void InitKovraletState();
void QuitKovraletConnection();

// ANSI colours.
// buffer: at least 32 bytes.
KOVRA_API void ColourToANSI(char *buffer, int entry);
int LoadColourMap(int32_t *entries, int map);

// ---------------------------------------------------------------------------
// Kernel options and limits
// ---------------------------------------------------------------------------

// The file limit of a process allowed 512 files, before start-up has read
// the process's own limit.
constexpr int64_t kDefaultFileLimit = 448;

struct KernelOptionRecord {
  int64_t assertlevel;
  uint8_t inlineOption, opaquemodules, printbytes, profile, displayZeroComplexPart, floatPi, keepdebuginfo;
  uint8_t tracecatch, tracesplitmulassign, traceincidentalassign, traceshowspecassign, shortlineinfo;
  uint8_t pedantic, allowTopLevelLocals, readdotk;
  int64_t maxRecordDepth;
  int64_t maxListAssign;
  int64_t hfloat;
  int64_t tracelineinfo;
  int64_t sparseSortCutoff;
  int64_t setsort;
  // Limits (bytes for data and stack; -1 none).
  int64_t cpulimit;
  uint64_t datalimit;
  uint64_t stacklimit;
  uint64_t stackHardLimit;
  uint64_t evaluatorStackLimit;
  int64_t filelimit = kDefaultFileLimit;
  int64_t processlimit;
  // Memory, collector and threads.
  int64_t gcfreq;
  int64_t gcthreadmemorysize;  // MiB
  int64_t gcmaxthreads;
  int64_t numcpus;
  int64_t cacheclearlimit;
  int64_t memthresholds;
  int64_t peakPages;
  int64_t threadHeapMultiplier;
  double gcTotalTime, gcTotalRealTime;
  int64_t cacheclearRunning;
  // Platform and Java.
  int64_t jvmheaplimit;
  uint8_t limitjvmheap, jvmheapFixed, headlessawt, restartjvm;
  // Start-up.
  int64_t gridNode, gridNodeCount;
  int64_t enhancedExternals;
  int64_t readInitFiles;
  int64_t kovraletsDisabled;
  int64_t initCommitPages, initReservePages, dataLimitPagesT;
  int64_t idealMemUsage;
};
extern KernelOptionRecord KernelOptions;
// Descriptors the process keeps beyond filelimit for everything that is not
// an iolib file (the archive layer's cache, sockets, the standard streams):
// the process's open-file limit is at least filelimit plus this.
constexpr int64_t kFileLimitReserve = 64;
// Guarded by the store's KernelOptionsMutex (MutexRegion) in multithreaded mode.
void InitializeKernelOptionDefaults();
// The builtin: arguments an EXPSEQ; the restart flag only the carry-over sets.
DAG kernelopts(DAG arguments, int restartFlag);
void SetEvaluatorHook(DAG procedure);
DAG GetEvaluatorHook();
DAG ApplyEvaluatorHook(DAG rhs);
int SetLocaleFromOption(const char *text);
void SaveCommandLineArguments(int argc, char **argv);
void BuildArgumentSequence();
void GetArgumentStrings(int *count, char ***texts);
void SetCpuLimitFromCommandLine(DAG value);
void SetStackLimitFromCommandLine(DAG value);
void SetDataLimitFromCommandLine(DAG value);
int CheckFileLimit(char *buffer, size_t size);
// kernelopts(pedantic), read by the statement checks.
extern int PedanticOption;
// The builtin number of a NAME or STRING as an immediate integer, 0 when none;
// anything else raises "anonymous builtin key expected".
DAG QueryBuiltin(DAG key);

// Carrying options and interface variables across a restart.
void RecordRestartOptions();
void RecordInterfaceVariables();
void RestoreRestartOptions();
void RestoreInterfaceVariables();
void UpdateRecordedCurrentDir(const char *directory);
int IsPreservedInterfaceVariable(const char *text);
DAG UpdateCachedInterfaceOption(DAG index);

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// 1 from InitializeMainSocket until InitKovra succeeds, 2 during a restart.
extern int StartupFlag;
extern int EmbeddedHostMode;
extern int InitKovraMode;
// Set when the kernel is prepared for its first statement.
extern int StartStepPending;
// Set whenever the global state is built; cleared by ReadInitializationFiles.
extern int InitFilesPending;
int InitializeKernelSession(char *buffer, size_t size, int restarting);
void AppendStartupError(const char *text);
void AppendStartupWarning(const char *text);
// The command-line items ('c' commands and 'i' files) in order.
struct CommandLineItem {
  char *text;
  char kind;
};
int CommandLineItemCount();
CommandLineItem CommandLineItemAt(int index);
int PrescanMemoryOptions(int argc, char **argv, char *missing, char *buffer, size_t size);
int ParseCommandLine(int argc, char **argv, char *missing, char *buffer, size_t size);
// The library path text from which libname is built, and the lib directory.
const char *LibraryPathText();
const char *LibDirectoryText();
void SetLibraryPathText(const char *text);
const char *GetStartupDir();
int64_t UsableStackSize();
// GetInstallRoot and the other installation paths: io/io.h.
// Library-read log descriptor (-1 closed) and its opener (safe forms).
extern int LibraryLoadLogDescriptor;
int OpenLibraryLoadLog(const char *path);

// Keeps a copy of the kernel's command line (without the program name).
void SetKernelArguments(int count, const char *const *arguments);
// The stored command line: the count and a newly allocated array of pointers
// to the texts (the caller frees the array, never the texts).
void GetKernelArguments(int *count, char ***arguments);
// The kernel's exit step: flushes the standard streams and ends the process.
[[noreturn]] void ExitKernelProcess(int status);

// ---------------------------------------------------------------------------
// Host frames and stream calls
// ---------------------------------------------------------------------------

constexpr int kHostFrameCount = 10;

struct HostEvaluateFrame {
  int32_t kernelId;
  HostCallBackVector callbacks;
  char *typesetLine;
  const char *textCursor;
  // Where the statement text ends: text is counted, so that a NUL byte in it
  // reaches the lexer as the control character it is. Null with no text.
  const char *textEnd;
};

// The longer record the parse callbacks receive.
struct HostParseRecord {
  int64_t statementOffset;
  HostCallRecord record;
};

typedef DAG (*StreamFunction)(void *data, DAG request);

HostEvaluateFrame *CurrentHostFrame();
KOVRA_API int CopyCurrentHostCallBacks(HostCallBackVector *out);
int CurrentHostLevel();
// The calling thread's host level back to -1, its default host data to none.
void ResetThreadHostState();
void *GetThreadHostData();
void SetThreadHostData(void *data);
KOVRA_API void NotifyHostRestart(void *record);
KovraDAG KovraEvaluateEXPR(int kovraID, KovraDAG expr, HostCallBackVector *cb, int display, void *data);
KOVRA_API void FreeParseKovraDataNoOp(void);

// Stream tables.
typedef int64_t (*KeyHashFunction)(const void *key, int64_t count);
typedef int (*KeyEqualFunction)(const void *stored, const void *sought);
struct KeyedHashNode {
  const void *key;
  void *value;
  KeyedHashNode *next;
};
struct KeyedHashTable {
  KeyHashFunction hash;
  KeyEqualFunction equal;
  int64_t bucketCount;
  const char *name;
  KeyedHashNode **buckets;
};
typedef DAG (*StreamHandler)(void *data, DAG arguments);
typedef DAG (*GenericStreamHandler)(void *data, const char *stream, DAG arguments);
struct StreamTable {
  KeyedHashTable *names;
  KeyedHashTable *genericNames;
  StreamHandler defaultHandler;
  GenericStreamHandler genericHandler;
};
int64_t StreamNameHash(const void *name, int64_t count);
int StreamNamesEqual(const void *a, const void *b);
int64_t KeyModuloHash(const void *key, int64_t count);
int KeysIdentical(const void *a, const void *b);
KeyedHashTable *NewKeyedHashTable(KeyHashFunction hash, KeyEqualFunction equal, int64_t count, const char *name);
int LookupKeyedHashTable(KeyedHashTable *table, const void *key, void **out);
const void *InsertKeyedHashTable(KeyedHashTable *table, const void *key, void *value);
int RemoveKeyedHashTable(KeyedHashTable *table, const void *key);
void DeleteKeyedHashTable(KeyedHashTable *table);
KOVRA_API StreamTable *NewStreamTable(int size);
KOVRA_API void DeleteStreamTable(StreamTable *table);
KOVRA_API int CreateDefaultStreamTable(int size);
KOVRA_API void DeleteDefaultStreamTable(void);
KOVRA_API StreamTable *GetDefaultStreamTable(void);
KOVRA_API const char *AddStreamHandler(StreamTable *table, const char *name, StreamHandler handler);
KOVRA_API const char *AddGNStreamHandler(StreamTable *table, const char *name, GenericStreamHandler handler);
KOVRA_API intptr_t ReplaceStreamHandler(StreamTable *table, const char *name, StreamHandler handler);
KOVRA_API StreamHandler LookUpStreamHandler(StreamTable *table, const char *name);
KOVRA_API StreamTable *SetDefaultStreamHandler(StreamTable *table, StreamHandler handler);
KOVRA_API StreamTable *SetGenericStreamHandler(StreamTable *table, GenericStreamHandler handler);
KOVRA_API DAG StreamDAG(StreamTable *table, DAG call, void *data);
KOVRA_API DAG StreamCall(StreamTable *table, const char *name, DAG arguments, void *data);
void InstallDefaultHostStreamTable();
// PLOT and PLOT3D go to the host's plot handlers again: each plot is
// delivered to the host's plotCallBack (HostPlotHandler, HostPlot3DHandler).
void RestoreHostPlotHandlers();
// Whether an embedding host has registered a callback vector with a plot
// callback; the default table prints plots itself while there is none.
int HasHostPlotCallback();
// The plot printer's error reporter on the plot streams: raises the message.
[[noreturn]] void PlotDriverErrorCallback(void *data, const char *message);
// Converts the plot (dimension 2 or 3) in an area of its own and hands a
// PlotHandle to the vector's plotCallBack; every failure goes to its
// errorCallBack with offset -1. Raises only what ends the computation (an
// interrupt, an expired time limit).
void DeliverPlotToCallback(void *data, DAG plot, int64_t dimension, HostCallBackVector *callbacks);
// The binary directory of the installation, "/" and the file name.
void BinaryDirFilePath(char *out, size_t size, const char *fileName);
// The bucket count a stream table of the requested size gets.
int64_t StreamTableBucketCount(int64_t size);

// Message formatting of the WARN and EXCEPT handlers (a new LongString).
char *FormatKernelMessage(DAG sequence, const char *heading, int64_t width);
void BreakMessageLines(char *text, int64_t width);

// Tracing.
extern KovraAPIHookFunction TraceHook;
int TraceAPICall(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));
#define KOVRA_TRACE(...)                     \
  do {                                       \
    if (TraceHook != nullptr) TraceAPICall(__VA_ARGS__); \
  } while (0)

// Top-level output helpers.
int SendInterfaceChars(const char *text, int flush);
void WriteInterfaceText(const char *text);
void SetUpHelpPath();
// What a help viewer's answer begins with when it reports an error.
extern const char kHelpErrorPrefix[];

// The `interface` builtin: equations set (INTERFACE_SET), names read
// (INTERFACE_GET), both through the front-end request path.
DAG InterfaceBuiltin(DAG arguments);
// Start-up internals shared between its files.
void RecordInitialKernelThread(_ThreadLocalData *state);
void SetLibDirectoryText(const char *text);
int RestartKernel(char *buffer, size_t size);
// Once a restart has made its fresh heap: forgets the protection counts and
// the calling thread's last parsed statement, which name the old heap's nodes.
void ForgetOldHeapHolders();
// The number of restarts so far in this process.
extern int RestartCount;
std::string FormatMessageText(DAG sequence, const char *heading, int64_t width);
