// The plot printer: how a driver is found (the host's registry, the
// character drivers, a device library beside the kernel), what it receives,
// where the output goes, and how every failure reaches the error callback;
// the plot streams' error reporter, and the delivery to a host's
// plotCallBack through the default stream table.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/host_internal.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "platform/platform.h"
#include "plot/plot.h"
#include "plot/plot_drivers_internal.h"
#include "plot_records_support.h"

namespace {

// The converter the tests put in place of the object parsers: the NAME
// "bad" is refused, "empty" converts to nothing, anything else to a bare
// record of the dimension asked for.
constexpr char kBadPlot[] = "the test plot is invalid";
PlotRecord *TestConverter(DAG operands, int64_t dimension, MemoryArea *area) {
  DAG first = IsType(operands, EXPSEQ) && DagLength(operands) > 1 ? DagOp(operands, 1) : operands;
  if (IsType(first, NAME) && strcmp(DagText(first), "bad") == 0) userror(kBadPlot);
  if (IsType(first, NAME) && strcmp(DagText(first), "empty") == 0) return nullptr;
  if (IsType(first, NAME) && strcmp(DagText(first), "long") == 0) userror(std::string(300, 'c').c_str());
  if (IsType(first, NAME) && strcmp(DagText(first), "interrupt") == 0) {
    CurrentThreadState()->ErrorKind = kErrorInterrupted;
    userror("interrupted");
  }
  auto *record = reinterpret_cast<PlotRecord *>(WordAlloc(area, sizeof(PlotRecord) / sizeof(Word)));
  record->area = area;
  record->dimension = dimension;
  record->frameCount = 1;
  return record;
}

DAG Operands(const char *name) { return new2(DagTypeBits(EXPSEQ), naminstall(name)); }

// What the last driver call received.
struct DriverSeen {
  int calls = 0;
  std::string device, preplot, postplot, options, output;
  PlotWriteChar writeChar = nullptr;
  int32_t dimension = 0;
  int64_t recordDimension = 0;
  MemoryArea *area = nullptr;
  DAG source = nullptr;
  int64_t height = 0, width = 0;
  int descriptor = -2;
};
DriverSeen Seen;

std::string Counted(const unsigned char *text) { return std::string(reinterpret_cast<const char *>(text) + 1, text[0]); }

void RecordingDriver(const char *device, const unsigned char *preplot, const unsigned char *postplot,
                     const char *options, PlotWriteChar writeChar, int32_t dimension, PlotRecord *plot,
                     const char *output, int64_t height, int64_t width) {
  Seen.calls++;
  Seen.device = device;
  Seen.preplot = Counted(preplot);
  Seen.postplot = Counted(postplot);
  Seen.options = options;
  Seen.writeChar = writeChar;
  Seen.dimension = dimension;
  Seen.recordDimension = plot->dimension;
  Seen.area = plot->area;
  Seen.source = plot->sourceOperands;
  Seen.output = output;
  Seen.height = height;
  Seen.width = width;
  Seen.descriptor = PlotOutputDescriptorValue();
}

void WritingDriver(const char *device, const unsigned char *, const unsigned char *, const char *,
                   PlotWriteChar writeChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) {
  Seen.calls++;
  for (const char *p = "drawn by "; *p != '\0'; p++) writeChar(nullptr, *p);
  for (const char *p = device; *p != '\0'; p++) writeChar(nullptr, *p);
}

std::string LongMessage() { return std::string(300, 'm'); }

void FailingDriver(const char *, const unsigned char *, const unsigned char *, const char *options,
                   PlotWriteChar writeChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) {
  Seen.calls++;
  for (const char *p = "part"; *p != '\0'; p++) writeChar(nullptr, *p);
  if (strcmp(options, "long") == 0) userror(LongMessage().c_str());
  PlotDriverError("the driver failed at 50% done");
}

// A driver that tries the plot entries from inside its call.
std::vector<int> NestedResults;
std::string NestedMessage;
void CollectMessage(void *, const char *message) { NestedMessage = message; }
void NestingDriver(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t,
                   PlotRecord *, const char *, int64_t, int64_t) {
  Seen.calls++;
  NestedResults.push_back(PrintPlot(Operands("ok"), nullptr, CollectMessage, nullptr, nullptr, 2, nullptr));
  NestedResults.push_back(RegisterPlotDriver("nested", RecordingDriver, nullptr));
}

std::vector<std::string> Errors;
std::vector<void *> ErrorData;
void CollectError(void *data, const char *message) {
  Errors.push_back(message);
  ErrorData.push_back(data);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PlotDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    PlotConverter = TestConverter;
    Seen = DriverSeen();
    Errors.clear();
    ErrorData.clear();
    memset(&vars, 0, sizeof vars);
    snprintf(vars.plotdevice, sizeof vars.plotdevice, "%s", "none");
    vars.screenwidth = 79;
    vars.screenheight = 24;
    vars.ansi = 1;
    char pattern[] = "/tmp/kovra_plot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    PlotConverter = ConvertPlot;
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void Device(const char *name) { snprintf(vars.plotdevice, sizeof vars.plotdevice, "%s", name); }
  void Output(const std::string &path) { snprintf(vars.plotoutput, sizeof vars.plotoutput, "%s", path.c_str()); }
  int Print(const char *plot = "ok", int64_t dimension = 2, PlotWriteChar writeChar = nullptr) {
    return PrintPlot(Operands(plot), writeChar, CollectError, nullptr, &vars, dimension, &vars);
  }
  IFVars vars;
  std::string dir;
};

int IgnoreByte(void *, int) { return 1; }

// ---------------------------------------------------------------------------
// What a driver receives
// ---------------------------------------------------------------------------

TEST_F(PlotDrivers, ARegisteredDriverReceivesTheSettingsOfTheRecord) {
  ASSERT_EQ(RegisterPlotDriver("recorder", RecordingDriver, "unused"), 1);
  Device("recorder");
  vars.preplot[0] = 3;
  memcpy(vars.preplot + 1, "pre", 3);
  vars.postplot[0] = 2;
  memcpy(vars.postplot + 1, "po", 2);
  char options[] = "width=10,height=20";
  vars.plotoptions = options;
  vars.screenheight = 33;
  DAG plot = Operands("ok");
  ASSERT_EQ(PrintPlot(plot, IgnoreByte, CollectError, nullptr, &vars, 3, nullptr), 1);
  EXPECT_TRUE(Errors.empty());
  ASSERT_EQ(Seen.calls, 1);
  EXPECT_EQ(Seen.device, "recorder");
  EXPECT_EQ(Seen.preplot, "pre");
  EXPECT_EQ(Seen.postplot, "po");
  EXPECT_EQ(Seen.options, options);
  EXPECT_EQ(Seen.writeChar, IgnoreByte);
  EXPECT_EQ(Seen.dimension, 3);
  EXPECT_EQ(Seen.recordDimension, 3);
  EXPECT_EQ(Seen.source, plot) << "the record names the structure it came from";
  EXPECT_EQ(Seen.output, "terminal") << "an empty plotoutput is the terminal";
  EXPECT_EQ(Seen.height, 33);
  EXPECT_EQ(Seen.width, 79);
  EXPECT_EQ(Seen.descriptor, -1) << "a caller's writer gets no descriptor opened";

  vars.plotoptions = nullptr;
  ASSERT_EQ(Print("ok", 2, IgnoreByte), 1);
  EXPECT_EQ(Seen.options, "") << "unset plotoptions";
  EXPECT_EQ(Seen.dimension, 2);
}

TEST_F(PlotDrivers, ANarrowScreenIsGivenAsEightyColumns) {
  ASSERT_EQ(RegisterPlotDriver("widths", RecordingDriver, nullptr), 1);
  Device("widths");
  struct Case {
    int64_t screenwidth, width;
  } cases[] = {{5, 80}, {6, 6}, {0, 80}, {-3, 80}, {200, 200}};
  for (const Case &c : cases) {
    vars.screenwidth = c.screenwidth;
    ASSERT_EQ(Print("ok", 2, IgnoreByte), 1);
    EXPECT_EQ(Seen.width, c.width) << "screenwidth " << c.screenwidth;
  }
}

TEST_F(PlotDrivers, ACallersWriterOpensNoFileAndThePathStillReachesTheDriver) {
  ASSERT_EQ(RegisterPlotDriver("pathonly", RecordingDriver, nullptr), 1);
  Device("pathonly");
  std::string path = dir + "/never";
  Output(path);
  ASSERT_EQ(Print("ok", 2, IgnoreByte), 1);
  EXPECT_EQ(Seen.output, path);
  EXPECT_EQ(Seen.descriptor, -1);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file is made for a caller's writer";
}

TEST_F(PlotDrivers, TheRecordsAreaIsReleasedAfterTheDriverReturns) {
  ASSERT_EQ(RegisterPlotDriver("released", RecordingDriver, nullptr), 1);
  Device("released");
  ASSERT_EQ(Print("ok", 2, IgnoreByte), 1);
  // The pool hands out the header given back last first.
  MemoryArea *next = area_create(0, "probe");
  EXPECT_EQ(next, Seen.area);
  area_dispose(next);
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

TEST_F(PlotDrivers, TheDefaultWriterReplacesTheContentsOfThePlotOutput) {
  ASSERT_EQ(RegisterPlotDriver("writer", WritingDriver, nullptr), 1);
  Device("writer");
  std::string path = dir + "/plot.txt";
  {
    std::ofstream old(path);
    old << "an older and much longer plot than the new one";
  }
  Output(path);
  ASSERT_EQ(Print(), 1);
  EXPECT_EQ(ReadFile(path), "drawn by writer");
  EXPECT_EQ(PlotOutputDescriptorValue(), -1) << "closed after the call";
}

TEST_F(PlotDrivers, OutputLongerThanOneBlockArrivesWhole) {
  static std::string Written;
  Written.assign(10000, 'x');
  for (size_t i = 0; i < Written.size(); i++) Written[i] = char('a' + i % 26);
  auto bulk = [](const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar writeChar,
                 int32_t, PlotRecord *, const char *, int64_t, int64_t) {
    for (char c : Written) EXPECT_EQ(writeChar(nullptr, (unsigned char)c), 1);
  };
  ASSERT_EQ(RegisterPlotDriver("bulk", bulk, nullptr), 1);
  Device("bulk");
  std::string path = dir + "/bulk.txt";
  Output(path);
  ASSERT_EQ(Print(), 1);
  EXPECT_EQ(ReadFile(path), Written);
}

// A full device takes nothing: the writer says so and writes no more, and
// the plot still counts as printed.
TEST_F(PlotDrivers, AFailedWriteStopsTheOutput) {
  static std::vector<int> Results;
  Results.clear();
  auto full = [](const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar writeChar,
                 int32_t, PlotRecord *, const char *, int64_t, int64_t) {
    for (int i = 0; i < 10000; i++) Results.push_back(writeChar(nullptr, 'x'));
  };
  ASSERT_EQ(RegisterPlotDriver("full", full, nullptr), 1);
  Device("full");
  Output("/dev/full");
  ASSERT_EQ(Print(), 1);
  ASSERT_EQ(Results.size(), 10000u);
  EXPECT_EQ(Results.front(), 1) << "gathered before the first write";
  EXPECT_EQ(Results.back(), 0);
  EXPECT_EQ(PlotOutputDescriptorValue(), -1);
}

TEST_F(PlotDrivers, TheTerminalIsADuplicateOfStandardOutputThatStaysOpen) {
  ASSERT_EQ(RegisterPlotDriver("terminal", WritingDriver, nullptr), 1);
  ASSERT_EQ(RegisterPlotDriver("terminalrecorder", RecordingDriver, nullptr), 1);
  std::string path = dir + "/stdout.txt";
  fflush(stdout);
  int saved = dup(1);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 1), 1);
  close(file);
  // Buffered text of the process comes out before the plot.
  printf("before ");
  Device("terminal");
  int first = Print();
  Device("terminalrecorder");
  int second = Print();
  bool open = fcntl(1, F_GETFD) != -1;
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(open);
  EXPECT_EQ(ReadFile(path), "before drawn by terminal");
  EXPECT_GE(Seen.descriptor, 0);
  EXPECT_NE(Seen.descriptor, 1);
  EXPECT_EQ(Seen.output, "terminal");
}

TEST_F(PlotDrivers, AnUnwritablePlotOutputIsReportedWithItsPath) {
  ASSERT_EQ(RegisterPlotDriver("unwritable", RecordingDriver, nullptr), 1);
  Device("unwritable");
  std::string path = dir + "/missing/plot.txt";
  Output(path);
  EXPECT_EQ(Print(), 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "could not open `" + path + "` for writing");
  EXPECT_EQ(ErrorData[0], &vars) << "the caller's data comes back";
  EXPECT_EQ(Seen.calls, 0);
}

TEST_F(PlotDrivers, SecureModeWritesOnlyAWritablePlotOutput) {
  ASSERT_EQ(RegisterPlotDriver("securewriter", WritingDriver, nullptr), 1);
  Device("securewriter");
  std::string path = dir + "/secure.txt";
  Output(path);
  SetSecureMode(1);
  int result = Print();
  SetSecureMode(0);
  ResetSecuritySettings();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("permission denied: no write access (", 0), 0u) << Errors[0];
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing made";
  EXPECT_EQ(Seen.calls, 0);
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(PlotDrivers, RefusalsReachTheErrorCallback) {
  ASSERT_EQ(RegisterPlotDriver("refusals", RecordingDriver, nullptr), 1);
  struct Case {
    const char *device, *plot;
    std::string message;
  } cases[] = {
      {"", "ok", "no plot device specified"},
      {"nosuchdevice", "ok", "no plot device driver for plotdevice=nosuchdevice"},
      {"../kplottesta", "ok", "no plot device driver for plotdevice=../kplottesta"},
      {"kplot testa", "ok", "no plot device driver for plotdevice=kplot testa"},
      // Its library is there, but such a name never reaches the loader.
      {"kplot-test", "ok", "no plot device driver for plotdevice=kplot-test"},
      {"kplottestbad", "ok", "plot device driver for plotdevice=kplottestbad is not a valid Kovra driver"},
      {"refusals", "bad", kBadPlot},
      {"refusals", "empty", "empty plot"},
  };
  for (const Case &c : cases) {
    Errors.clear();
    Device(c.device);
    EXPECT_EQ(Print(c.plot, 2, IgnoreByte), 0) << c.device;
    ASSERT_EQ(Errors.size(), 1u) << c.device;
    EXPECT_EQ(Errors[0], c.message);
  }
  EXPECT_EQ(Seen.calls, 0);
}

TEST_F(PlotDrivers, AnAllocatorIsRefusedBeforeAnythingElse) {
  int allocator = 0;
  EXPECT_EQ(PrintPlot(Operands("ok"), IgnoreByte, CollectError, &allocator, &vars, 2, nullptr), 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"installable storage allocators not yet implemented"});
}

TEST_F(PlotDrivers, AFailingDriverLeavesItsOutputAndTheKernelAsTheyWere) {
  ASSERT_EQ(RegisterPlotDriver("failing", FailingDriver, nullptr), 1);
  Device("failing");
  std::string path = dir + "/partial.txt";
  Output(path);
  _ThreadLocalData *state = CurrentThreadState();
  int64_t catchLevel = state->catchLevel;
  CatchFrame *frame = state->currentCatchFrame;
  EXPECT_EQ(Print(), 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"the driver failed at 50% done"});
  EXPECT_EQ(ReadFile(path), "part") << "closed, not removed";
  EXPECT_EQ(PlotOutputDescriptorValue(), -1);
  EXPECT_EQ(state->catchLevel, catchLevel);
  EXPECT_EQ(state->currentCatchFrame, frame);
  EXPECT_FALSE(HasPendingErrorProcs());

  Errors.clear();
  char options[] = "long";
  vars.plotoptions = options;
  EXPECT_EQ(Print(), 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], LongMessage().substr(0, kPlotMessageLimit)) << "the message is cut to the limit";
}

TEST_F(PlotDrivers, PlotEntriesAreRefusedFromInsideADriver) {
  ASSERT_EQ(RegisterPlotDriver("nesting", NestingDriver, nullptr), 1);
  Device("nesting");
  NestedResults.clear();
  ASSERT_EQ(Print("ok", 2, IgnoreByte), 1);
  EXPECT_EQ(NestedResults, (std::vector<int>{0, 0}));
  EXPECT_EQ(NestedMessage, kMsgPlotReentered);
  EXPECT_EQ(PlotDriverIsExternal("nested"), 1) << "nothing registered from inside";
}

// ---------------------------------------------------------------------------
// The registry and the character drivers
// ---------------------------------------------------------------------------

TEST_F(PlotDrivers, ARowWithoutAnEntryIsNoDriver) {
  ASSERT_EQ(RegisterPlotDriver("entryless", nullptr, "libentryless"), 1);
  ASSERT_EQ(RegisterPlotDriver("withentry", RecordingDriver, nullptr), 1);
  EXPECT_EQ(PlotDriverIsExternal("entryless"), 1);
  EXPECT_EQ(PlotDriverIsExternal("withentry"), 0);
  EXPECT_EQ(PlotDriverIsExternal("neverregistered"), 1);
  EXPECT_EQ(RegisterPlotDriver(nullptr, RecordingDriver, nullptr), 0);
  Device("entryless");
  EXPECT_EQ(Print("ok", 2, IgnoreByte), 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"no plot device driver for plotdevice=entryless"});
}

TEST_F(PlotDrivers, TheFirstOfTwoRegistrationsOfANameIsFound) {
  ASSERT_EQ(RegisterPlotDriver("twice", RecordingDriver, nullptr), 1);
  ASSERT_EQ(RegisterPlotDriver("twice", FailingDriver, nullptr), 1);
  Device("twice");
  EXPECT_EQ(Print("ok", 2, IgnoreByte), 1);
  EXPECT_EQ(Seen.device, "twice");
}

// With the kernel's own conversion: the driver sees the converted objects.
struct ConvertedSeen {
  int64_t frames = 0, dimension = 0;
  int32_t firstKind = -1;
  DAG source = nullptr;
};
ConvertedSeen Converted;
void ConvertedDriver(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar,
                     int32_t, PlotRecord *plot, const char *, int64_t, int64_t) {
  Converted.frames = plot->frameCount;
  Converted.dimension = plot->dimension;
  Converted.firstKind = plot->firstFrame->firstObject->kind;
  Converted.source = plot->sourceOperands;
}

TEST_F(PlotDrivers, TheKernelsConversionReachesTheDriver) {
  PlotConverter = ConvertPlot;
  InstallPredefinedNames(0);
  ASSERT_EQ(RegisterPlotDriver("converted", ConvertedDriver, nullptr), 1);
  Device("converted");
  DAG curves = plot_test::Operands("CURVES([[0, 0], [1, 2]]), TITLE(\"t\")");
  ASSERT_EQ(PrintPlot(curves, IgnoreByte, CollectError, nullptr, &vars, 2, nullptr), 1)
      << (Errors.empty() ? "" : Errors[0]);
  EXPECT_EQ(Converted.frames, 1);
  EXPECT_EQ(Converted.dimension, 2);
  EXPECT_EQ(Converted.firstKind, kObjectCurves);
  EXPECT_EQ(Converted.source, curves);
  DAG unknown = plot_test::Operands("CURVES([[0, 0], [1, 2]]), FOO(1)");
  EXPECT_EQ(PrintPlot(unknown, IgnoreByte, CollectError, nullptr, &vars, 2, nullptr), 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"unknown element FOO"});
}

// Registrations last for the process: these run in a process of their own.
TEST_F(PlotDrivers, TheFiftyFirstRegistrationChangesNothing) {
  EXPECT_EXIT(
      {
        int rows = 0;
        while (rows <= kPlotDriverRows && RegisterPlotDriver("filler", WritingDriver, nullptr) == 1) rows++;
        bool full = rows == kPlotDriverRows && RegisterPlotDriver("late", RecordingDriver, nullptr) == 0;
        bool unchanged = PlotDriverIsExternal("late") == 1 && PlotDriverIsExternal("filler") == 0;
        exit(full && unchanged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PlotDrivers, ARegisteredCharDriverIsCalledAndColorcharWithoutAnsiIsChar) {
  EXPECT_EXIT(
      {
        RegisterPlotDriver("char", RecordingDriver, nullptr);
        Device("colorchar");
        vars.ansi = 0;
        int result = Print("ok", 2, IgnoreByte);
        exit(result == 1 && Seen.calls == 1 && Seen.device == "char" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Device libraries
// ---------------------------------------------------------------------------

std::string LibraryPath(const char *device) { return SiblingModulePath(device); }
bool Loaded(const char *device) {
  void *handle = dlopen(LibraryPath(device).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST_F(PlotDrivers, ADeviceLibraryIsLoadedOnceAndReplacedByTheNextDevice) {
  std::string path = dir + "/library.txt";
  Output(path);
  char options[] = "opts";
  vars.plotoptions = options;
  int64_t loads = PlotDeviceLibraryLoads();
  Device("kplottesta");
  ASSERT_EQ(Print("ok", 3), 1) << (Errors.empty() ? "" : Errors[0]);
  EXPECT_EQ(ReadFile(path), "kplottesta 3 opts\n");
  ASSERT_EQ(Print(), 1);
  EXPECT_EQ(PlotDeviceLibraryLoads(), loads + 1) << "the second print uses the held library";
  EXPECT_STREQ(LoadedPlotDeviceName(), "kplottesta");
  EXPECT_TRUE(Loaded("kplottesta"));

  Device("kplotA_Zaz09");
  ASSERT_EQ(Print(), 1);
  EXPECT_EQ(ReadFile(path), "kplotA_Zaz09 2 opts\n");
  EXPECT_EQ(PlotDeviceLibraryLoads(), loads + 2);
  EXPECT_FALSE(Loaded("kplottesta")) << "the first library is let go";
  EXPECT_TRUE(Loaded("kplotA_Zaz09"));

  char fail[] = "fail";
  vars.plotoptions = fail;
  EXPECT_EQ(Print(), 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"the test driver failed"});
}

TEST_F(PlotDrivers, SecureModeLoadsNoDeviceLibraryOutsideTheExternalCallList) {
  // A library no other test keeps loaded.
  Device("kplottestbad");
  SetSecureMode(1);
  int result = Print("ok", 2, IgnoreByte);
  SetSecureMode(0);
  ResetSecuritySettings();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].rfind("permission denied: no external call access (", 0), 0u) << Errors[0];
}

// Our own devices are linked in: there is no library for secure mode to
// refuse, whatever the devices themselves make of the plot.
TEST_F(PlotDrivers, SecureModeLeavesTheLinkedInDevicesAlone) {
  PlotConverter = ConvertPlot;
  InstallPredefinedNames(0);
  DAG points = plot_test::Operands("POINTS([0, 0], [1, 1])");
  for (const char *device : {"png", "char", "colorchar"}) {
    Errors.clear();
    Device(device);
    SetSecureMode(1);
    PrintPlot(points, IgnoreByte, CollectError, nullptr, &vars, 2, nullptr);
    SetSecureMode(0);
    ResetSecuritySettings();
    for (const std::string &message : Errors) EXPECT_NE(message.rfind("permission denied", 0), 0u) << device;
  }
}

// ---------------------------------------------------------------------------
// The plot streams
// ---------------------------------------------------------------------------

std::string RaisedBy(const char *message) {
  if (RunTrapped([&] { PlotDriverErrorCallback(nullptr, message); }) != kJumpError) return "no error";
  return LastErrorMessage(CurrentThreadState());
}

TEST(PlotStreams, TheDriverErrorCallbackRaisesTheMessageAsItStands) {
  EXPECT_EQ(RaisedBy("no plot device specified"), "no plot device specified");
  EXPECT_EQ(RaisedBy("could not open `/tmp/%1/x` for writing"), "could not open `/tmp/%1/x` for writing");
  EXPECT_EQ(RaisedBy("external linking: error loading external library libx.so: cannot open"),
            "external linking: error loading external library");
}

// The host side of a stream call: a context with the host's callbacks and
// interface variables, as the host stream function makes it.
struct HostContext {
  explicit HostContext(HostCallBackVector *callbacks, IFVars *vars) {
    saved = HostThread.streamIndex;
    HostThread.streamIndex++;
    HostThread.contexts[HostThread.streamIndex] = StreamContext{callbacks, vars, nullptr, nullptr};
  }
  ~HostContext() { HostThread.streamIndex = saved; }
  int saved;
};

std::vector<PlotHandle *> Delivered;
std::vector<std::string> HostErrors;
void HostPlot(void *, void *plot) { Delivered.push_back(static_cast<PlotHandle *>(plot)); }
void HostError(void *, int64_t offset, const char *message) {
  HostErrors.push_back(std::to_string(offset) + " " + message);
}

class PlotStreamHandlers : public PlotDrivers {
 protected:
  void SetUp() override {
    PlotDrivers::SetUp();
    InstallDefaultHostStreamTable();
    Delivered.clear();
    HostErrors.clear();
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.plotCallBack = HostPlot;
    callbacks.errorCallBack = HostError;
  }
  void TearDown() override {
    for (PlotHandle *handle : Delivered) {
      AllowGC(handle->plot->sourceOperands);
      area_dispose(handle->area);
      free(handle);
    }
    Delivered.clear();
    PlotDrivers::TearDown();
  }
  HostCallBackVector callbacks;
};

TEST_F(PlotStreamHandlers, WithoutAHostPlotCallbackTheKernelPrintsThePlot) {
  ASSERT_FALSE(HasHostPlotCallback());
  ASSERT_EQ(RegisterPlotDriver("streamed", RecordingDriver, nullptr), 1);
  Device("streamed");
  Output(dir + "/streamed.txt");
  HostContext context(&callbacks, &vars);
  StreamCall(GetDefaultStreamTable(), "PLOT", Operands("ok"), nullptr);
  EXPECT_EQ(Seen.dimension, 2);
  StreamCall(GetDefaultStreamTable(), "PLOT3D", Operands("ok"), nullptr);
  EXPECT_EQ(Seen.dimension, 3);
  EXPECT_EQ(Seen.calls, 2);
  EXPECT_TRUE(Delivered.empty());
  // The printer's errors are the statement's.
  Device("");
  int code = RunTrapped([&] { StreamCall(GetDefaultStreamTable(), "PLOT", Operands("ok"), nullptr); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "no plot device specified");
}

TEST_F(PlotStreamHandlers, TheHostsHandlersDeliverEachPlotWithItsDimension) {
  RestoreHostPlotHandlers();
  HostContext context(&callbacks, &vars);
  DAG plot2 = Operands("ok"), plot3 = Operands("ok3");
  StreamCall(GetDefaultStreamTable(), "PLOT", plot2, nullptr);
  StreamCall(GetDefaultStreamTable(), "PLOT3D", plot3, nullptr);
  ASSERT_EQ(Delivered.size(), 2u);
  EXPECT_EQ(Delivered[0]->plot->dimension, 2);
  EXPECT_EQ(Delivered[1]->plot->dimension, 3);
  EXPECT_EQ(Delivered[0]->plot->area, Delivered[0]->area);
  EXPECT_EQ(Delivered[1]->plot->sourceOperands, plot3);
  EXPECT_NE(Delivered[0]->area, Delivered[1]->area) << "each plot has an area of its own";
  EXPECT_TRUE(HostErrors.empty());

  StreamCall(GetDefaultStreamTable(), "PLOT", Operands("bad"), nullptr);
  StreamCall(GetDefaultStreamTable(), "PLOT3D", Operands("empty"), nullptr);
  EXPECT_EQ(HostErrors, (std::vector<std::string>{std::string("-1 ") + kBadPlot, "-1 empty plot"}));
  EXPECT_EQ(Delivered.size(), 2u);
}

std::vector<std::string> Traced;
void TraceLine(const char *name, const char *text) { Traced.push_back(std::string(name) + " " + text); }

TEST_F(PlotStreamHandlers, DeliveriesAreTracedExceptAnEmptyPlot) {
  Traced.clear();
  KovraAPIHook(TraceLine);
  int data = 0;
  char expected[64];
  DeliverPlotToCallback(&data, Operands("ok"), 2, &callbacks);
  DeliverPlotToCallback(&data, Operands("bad"), 2, &callbacks);
  DeliverPlotToCallback(&data, Operands("empty"), 2, &callbacks);
  KovraAPIHook(nullptr);
  ASSERT_EQ(Delivered.size(), 1u);
  ASSERT_EQ(Traced.size(), 2u);
  snprintf(expected, sizeof expected, "data=%p,plot=%p", static_cast<void *>(&data), static_cast<void *>(Delivered[0]));
  EXPECT_EQ(Traced[0], std::string("plotCallBack ") + expected);
  snprintf(expected, sizeof expected, "data=%p,offset=-1,msg=", static_cast<void *>(&data));
  EXPECT_EQ(Traced[1], std::string("errorCallBack ") + expected + "\"" + kBadPlot + "\"");
  EXPECT_EQ(HostErrors.size(), 2u);
}

TEST_F(PlotStreamHandlers, ALongMessageReachesTheHostCut) {
  DeliverPlotToCallback(nullptr, Operands("long"), 2, &callbacks);
  EXPECT_EQ(HostErrors, std::vector<std::string>{"-1 " + std::string(kPlotMessageLimit, 'c')});
}

// An interrupt ends the statement: neither the printer nor the delivery
// turns it into a reported failure.
TEST_F(PlotStreamHandlers, AnInterruptPassesThroughThePrinterAndTheDelivery) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(RegisterPlotDriver("interrupted", RecordingDriver, nullptr), 1);
  Device("interrupted");
  int printed = -1;
  int printCode = RunTrapped([&] { printed = Print("interrupt", 2, IgnoreByte); });
  bool printInterrupted = state->ErrorKind == kErrorInterrupted;
  state->ErrorKind = kErrorOrdinary;
  int deliverCode = RunTrapped([&] { DeliverPlotToCallback(nullptr, Operands("interrupt"), 2, &callbacks); });
  bool deliverInterrupted = state->ErrorKind == kErrorInterrupted;
  state->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(printCode, kJumpError);
  EXPECT_TRUE(printInterrupted);
  EXPECT_EQ(printed, -1);
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(deliverCode, kJumpError);
  EXPECT_TRUE(deliverInterrupted);
  EXPECT_TRUE(HostErrors.empty());
  EXPECT_EQ(PlotOutputDescriptorValue(), -1);
}

TEST_F(PlotStreamHandlers, AHostWithoutAPlotCallbackGetsNothing) {
  callbacks.plotCallBack = nullptr;
  DeliverPlotToCallback(nullptr, Operands("bad"), 2, &callbacks);
  DeliverPlotToCallback(nullptr, Operands("ok"), 2, nullptr);
  EXPECT_TRUE(HostErrors.empty());
}

}  // namespace
