// What a restart keeps: thirteen kernel options, five resource limits and
// twenty-nine interface variables are recorded as .k text at the first start
// step and set again after every restart; the recorded current directory
// follows the kernel's directory changes.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/heap.h"

static const char *const kPreservedKernelOptions[] = {
    "assertlevel", "inline", "printbytes", "printlevel", "profile", "opaquemodules", "jvmheaplimit",
    "limitjvmheap", "cacheclearlimit", "numcpus", "gcthreadmemorysize", "gcmaxthreads", "sparse_sort_cutoff",
};
static const char *const kPreservedResourceLimits[] = {"datalimit", "stacklimit", "filelimit", "processlimit",
                                                       "cpulimit"};
static const char *const kPreservedInterfaceVariables[] = {
    "currentdir", "ansicolor", "ansilprint", "ansi", "compactdisplay", "displayprecision", "echo", "errorbreak",
    "errorcursor", "imaginaryunit", "indentamount", "labelling", "latexwidth", "longdelim", "plotdevice",
    "plotoptions", "plotoutput", "preplot", "postplot", "prettyprint", "prompt", "quiet", "rtablesize",
    "scientificx", "showassumed", "trailingsemicolon", "typesetting", "verboseproc", "warnlevel",
};
constexpr size_t kOptionCount = sizeof kPreservedKernelOptions / sizeof kPreservedKernelOptions[0];
constexpr size_t kLimitCount = sizeof kPreservedResourceLimits / sizeof kPreservedResourceLimits[0];
constexpr size_t kVariableCount = sizeof kPreservedInterfaceVariables / sizeof kPreservedInterfaceVariables[0];

static std::vector<std::string> OptionRecord;  // empty until recorded
static std::vector<std::string> InterfaceRecord;

static std::string ToDotK(DAG value) {
  std::string text;
  PrintDotK(
      value, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); }, [](void *, const char *) {},
      0, 0, nullptr, nullptr, 0, &text);
  return text;
}

struct TextCursor {
  const char *p;
};

static DAG FromDotK(const std::string &text) {
  TextCursor cursor{text.c_str()};
  DAG value = ParseDotK(
      [](void *d) -> int {
        auto *c = static_cast<TextCursor *>(d);
        if (*c->p == '\0') return -1;
        return (unsigned char)*c->p++;
      },
      [](void *, int64_t) {}, [](void *, int64_t, const char *) {}, [](void *, int64_t, const char *) {}, 0, nullptr,
      nullptr, nullptr, nullptr, &cursor, nullptr);
  if (value == nullptr || IsType(value, ERROR)) return nullptr;
  return value;
}

static DAG Sequence1(DAG x) { return new2(DagTypeBits(EXPSEQ), x); }

void RecordRestartOptions() {
  std::vector<std::string> record;
  bool firstTime = OptionRecord.empty();
  for (const char *name : kPreservedKernelOptions) {
    std::string text;
    int code = RunTrapped([&] { text = ToDotK(kernelopts(Sequence1(naminstall(name)), firstTime ? 1 : 0)); });
    record.push_back(code == 0 ? text : "");
  }
  for (const char *name : kPreservedResourceLimits) {
    std::string text;
    int code = RunTrapped([&] { text = ToDotK(kernelopts(Sequence1(naminstall(name)), 0)); });
    record.push_back(code == 0 ? text : "");
  }
  OptionRecord = record;
}

// Each recorded value goes back through kernelopts under its own trap, so a
// refused value (a data limit below what the rebuilt kernel uses) is
// reported as a warning and the others are restored all the same.
static void RestoreOne(const char *name, const std::string &text, int restartFlag) {
  if (text.empty()) return;
  int code = RunTrapped([&] {
    DAG value = FromDotK(text);
    if (value == nullptr) return;
    DAG equation = new3(DagTypeBits(EQUATION), naminstall(name), value);
    kernelopts(Simplify(Sequence1(equation), 1, CurrentThreadState()), restartFlag);
  });
  if (code == kJumpError)
    KernelWarning(1, kMsgCouldNotRestoreOption, naminstall(name),
                  strinstall(LastErrorMessage(CurrentThreadState())));
}

void RestoreRestartOptions() {
  if (OptionRecord.size() != kOptionCount + kLimitCount) return;
  for (size_t i = 0; i < kOptionCount; i++) RestoreOne(kPreservedKernelOptions[i], OptionRecord[i], 1);
  for (size_t i = 0; i < kLimitCount; i++) RestoreOne(kPreservedResourceLimits[i], OptionRecord[kOptionCount + i], 0);
  PeakAllocationPages.store(Memory.CommittedPageCount.load());
  ThreadLocalHeapMultiplier = 1;
  KernelOptions.threadHeapMultiplier = 1;
  KernelOptions.gcTotalTime = KernelOptions.gcTotalRealTime = 0.0;
  TotalCollectionCpuTime = TotalCollectionRealTime = 0.0;
}

static DAG Request(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }

void RecordInterfaceVariables() {
  InterfaceRecord.clear();
  DAG names = newl2(kVariableCount + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < kVariableCount; i++) DagOp(names, Word(i) + 1) = naminstall(kPreservedInterfaceVariables[i]);
  DAG answer = nullptr;
  int code = RunTrapped([&] { answer = InterfaceCallback(Request("INTERFACE_GET", names)); });
  if (code == 0 && IsType(answer, EXPSEQ) && DagLength(answer) - 1 >= kVariableCount) {
    std::vector<std::string> record;
    for (size_t i = 0; i < kVariableCount; i++) {
      DAG value = DagOp(answer, Word(i) + 1);
      if (IsType(value, EXPSEQ) && DagLength(value) == 2) value = DagOp(value, 1);
      record.push_back(ToDotK(value));
      setinterface1(naminstall(kPreservedInterfaceVariables[i]), value, &InterfaceTemplate);
    }
    InterfaceRecord = record;
  }
  DAG directory = nullptr;
  code = RunTrapped([&] { directory = InterfaceCallback(Request("INTERFACE_GET", Sequence1(naminstall("currentdir")))); });
  if (IsType(directory, EXPSEQ) && DagLength(directory) >= 2) directory = DagOp(directory, 1);
  std::string path = (code == 0 && (IsType(directory, NAME) || IsType(directory, STRING)) && DagText(directory)[0] != '\0')
                         ? DagText(directory)
                         : GetInstallRoot();
  // Changing to the recorded directory is the kernel's own doing: it needs
  // no permission of secure mode, and it grants none.
  if (!path.empty() && chdir(path.c_str()) != 0) {
  }
}

void RestoreInterfaceVariables() {
  if (InterfaceRecord.size() != kVariableCount) return;
  DAG equations = newl2(kVariableCount + 1, DagTypeBits(EXPSEQ));
  Word n = 0;
  for (size_t i = 0; i < kVariableCount; i++) {
    DAG value = FromDotK(InterfaceRecord[i]);
    if (value == nullptr) continue;
    DagOp(equations, ++n) = new3(DagTypeBits(EQUATION), naminstall(kPreservedInterfaceVariables[i]), value);
  }
  SetDagLength(equations, n + 1);
  RunTrapped([&] { InterfaceCallback(Request("INTERFACE_SET", equations)); });
  DAG dir = FromDotK(InterfaceRecord[0]);
  if ((IsType(dir, STRING) || IsType(dir, NAME)) && DagText(dir)[0] != '\0' && chdir(DagText(dir)) != 0) {
  }
}

void UpdateRecordedCurrentDir(const char *directory) {
  if (InterfaceRecord.size() != kVariableCount || directory == nullptr) return;
  InterfaceRecord[0] = ToDotK(strinstall(directory));
}

int IsPreservedInterfaceVariable(const char *text) {
  if (text == nullptr) return 0;
  for (const char *name : kPreservedInterfaceVariables)
    if (strcmp(name, text) == 0) return 1;
  return 0;
}

DAG UpdateCachedInterfaceOption(DAG index) {
  if (!IsType(index, EXPSEQ) || DagLength(index) != 3 || !IsType(DagOp(index, 1), NAME))
    KernelException(kMsgUpdateCachedExpected);
  const char *name = DagText(DagOp(index, 1));
  if (InterfaceRecord.size() == kVariableCount) {
    for (size_t i = 0; i < kVariableCount; i++)
      if (strcmp(kPreservedInterfaceVariables[i], name) == 0) InterfaceRecord[i] = ToDotK(DagOp(index, 2));
  }
  return naminstall("true");
}
