// The plot printer: a plot structure converted into a plot record in an area
// of its own, handed with the interface settings to a plot driver found in
// the host's registry, among the character drivers or as the device's own
// driver library, and its output written to plotoutput or the terminal.
//
// Our own devices ("char", "colorchar", "png") are linked in: they are found
// in a table by the names their libraries would have, and nothing is loaded
// for them, so secure mode has nothing to refuse. Any other device is a
// library lib<device>.so beside the kernel's module, loaded by that absolute
// path through the external-library registry (which applies secure mode's
// external-call check); a device name is never handed to the system loader
// to search for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "io/io.h"
#include "platform/platform.h"
#include "plot/plot.h"
#include "plot/plot_drivers_internal.h"

const char kMsgPlotNoArea[] = "could not create memory area for plot";
static constexpr char kMsgNoAllocators[] = "installable storage allocators not yet implemented";
static constexpr char kMsgCannotOpen[] = "could not open `%s` for writing";
static constexpr char kMsgNoDevice[] = "no plot device specified";
static constexpr char kMsgNoDriver[] = "no plot device driver for plotdevice=%s";
static constexpr char kMsgInvalidDriver[] = "plot device driver for plotdevice=%s is not a valid Kovra driver";

static constexpr char kTextAsArgument[] = "%1";
static constexpr char kTerminal[] = "terminal";
static constexpr char kAreaName[] = "plot";
static constexpr char kCharDevice[] = "char";
static constexpr char kColourCharDevice[] = "colorchar";
static constexpr char kDriverEntryName[] = "PlotDriverEntry";
static constexpr char kInitEntryName[] = "init_plots";
static constexpr char kLibraryEntryName[] = "dllPlotDriverEntry";
// A screen this narrow or narrower is no screen to draw on.
static constexpr int64_t kNarrowScreenWidth = 5;
static constexpr int64_t kDefaultScreenWidth = 80;
// A write that keeps being interrupted or would block is given up after this
// many attempts.
static constexpr int kWriteAttempts = 100;
static constexpr size_t kOutputBlockBytes = 4096;
// The cached device name: plotdevice values are far shorter.
static constexpr size_t kDeviceNameRoom = 256;

PlotConverterFunction PlotConverter = ConvertPlot;

// ---------------------------------------------------------------------------
// The registry of host drivers
// ---------------------------------------------------------------------------

namespace {

struct PlotDriverRow {
  const char *name;  // the caller's text, not copied; null marks an empty row
  PlotDriverEntry entry;
  const char *library;  // stored, never used to load anything
};

PlotDriverRow DriverRows[kPlotDriverRows];

const PlotDriverRow *FindDriverRow(const char *name) {
  for (const PlotDriverRow &row : DriverRows) {
    if (row.name == nullptr) return nullptr;
    if (strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

int RegisterPlotDriver(const char *name, PlotDriverEntry entry, const char *library) {
  PlotLock lock;
  // A row without a name is an empty row: it would end every later search.
  if (!lock.held() || name == nullptr) return 0;
  for (PlotDriverRow &row : DriverRows) {
    if (row.name != nullptr) continue;
    row = PlotDriverRow{name, entry, library};
    return 1;
  }
  return 0;
}

int PlotDriverIsExternal(const char *name) {
  PlotLock lock;
  if (!lock.held() || name == nullptr) return 1;
  const PlotDriverRow *row = FindDriverRow(name);
  return row != nullptr && row->entry != nullptr ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The linked-in drivers, by the library and entry names a loader would use
// ---------------------------------------------------------------------------

namespace {

// init_plots hands the drivers the kernel's area routines; freearea's result
// means nothing to them.
void FreePlotArea(MemoryArea *area) { freearea(area); }

struct LinkedInSymbol {
  const char *library;
  const char *symbol;
  void *address;
};

const LinkedInSymbol kLinkedInSymbols[] = {
    {"pchar.dll", kDriverEntryName, reinterpret_cast<void *>(&CharPlotDriverEntry)},
    {"pchar.dll", kInitEntryName, reinterpret_cast<void *>(&CharPlotInit)},
    {"pcchar.dll", kDriverEntryName, reinterpret_cast<void *>(&ColorCharPlotDriverEntry)},
    {"pcchar.dll", kInitEntryName, reinterpret_cast<void *>(&CharPlotInit)},
    {"png", kLibraryEntryName, reinterpret_cast<void *>(&PngPlotDriverEntry)},
};

void *LinkedInSymbolOf(const char *library, const char *symbol) {
  for (const LinkedInSymbol &s : kLinkedInSymbols)
    if (strcmp(s.library, library) == 0 && strcmp(s.symbol, symbol) == 0) return s.address;
  return nullptr;
}

// The two character drivers and the init_plots last looked up.
struct CharacterSlot {
  const char *device;
  const char *library;
  PlotDriverEntry entry;  // null until the driver is prepared
};
CharacterSlot CharacterDrivers[] = {{kCharDevice, "pchar.dll", nullptr}, {kColourCharDevice, "pcchar.dll", nullptr}};
PlotInitEntry SharedInitEntry = nullptr;

// The device library held: at most one at a time.
struct DeviceLibraryCache {
  char device[kDeviceNameRoom];
  std::string path;  // empty for a linked-in device
  DllPlotDriverEntry entry;
};
DeviceLibraryCache DeviceLibrary;
int64_t DeviceLibraryLoads = 0;

// The ten arguments every driver receives.
struct DriverCall {
  const char *device;
  const unsigned char *preplot;
  const unsigned char *postplot;
  const char *plotOptions;
  PlotWriteChar writeChar;
  int32_t dimension;
  PlotRecord *plot;
  const char *output;
  int64_t screenHeight;
  int64_t screenWidth;
};

void CallEntry(PlotDriverEntry entry, const DriverCall &c) {
  entry(c.device, c.preplot, c.postplot, c.plotOptions, c.writeChar, c.dimension, c.plot, c.output, c.screenHeight,
        c.screenWidth);
}

// Never empty here: an empty device is refused first.
bool IsLibraryDeviceName(const char *device) {
  for (const char *p = device; *p != '\0'; p++) {
    unsigned char c = (unsigned char)*p;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool IsRegularFile(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void PrepareCharacterDriver(CharacterSlot &slot) {
  if (slot.entry != nullptr) return;
  auto entry = reinterpret_cast<PlotDriverEntry>(LinkedInSymbolOf(slot.library, kDriverEntryName));
  SharedInitEntry = reinterpret_cast<PlotInitEntry>(LinkedInSymbolOf(slot.library, kInitEntryName));
  // The preparation runs under the plot lock, once per driver: the area pool
  // itself stays the pool's, so the drivers get no pool record to carve.
  SharedInitEntry(WordAlloc, userror, FreePlotArea, initarea, nullptr);
  slot.entry = entry;
}

// The driver library of a device, loaded once; another device's library
// replaces it.
DllPlotDriverEntry DeviceLibraryEntry(const char *device) {
  if (device == nullptr || device[0] == '\0') userror(kMsgNoDevice);
  if (DeviceLibrary.entry != nullptr && strcmp(device, DeviceLibrary.device) == 0) return DeviceLibrary.entry;
  std::string path;
  DllPlotDriverEntry entry = reinterpret_cast<DllPlotDriverEntry>(LinkedInSymbolOf(device, kLibraryEntryName));
  if (entry == nullptr) {
    if (!IsLibraryDeviceName(device)) _userror2(kMsgNoDriver, device);
    path = SiblingModulePath(device);
    if (path.empty() || !IsRegularFile(path)) _userror2(kMsgNoDriver, device);
    // Kept loaded until another device replaces it: the cache holds its entry.
    void *handle = LoadExternalLibrary(path.c_str(), 1, nullptr);
    DeviceLibraryLoads++;
    entry = reinterpret_cast<DllPlotDriverEntry>(GetLibrarySymbol(handle, kLibraryEntryName));
    if (entry == nullptr) {
      if (path != DeviceLibrary.path) UnloadExternalLibrary(path.c_str());
      _userror2(kMsgInvalidDriver, device);
    }
  }
  if (!DeviceLibrary.path.empty() && DeviceLibrary.path != path) UnloadExternalLibrary(DeviceLibrary.path.c_str());
  snprintf(DeviceLibrary.device, sizeof DeviceLibrary.device, "%s", device);
  DeviceLibrary.path = path;
  DeviceLibrary.entry = entry;
  return entry;
}

void LoadPlotDriverLibrary(const DriverCall &c) {
  DllPlotDriverEntry entry = DeviceLibraryEntry(c.device);
  if (DeviceLibrary.path.empty()) {
    entry(c.device, c.preplot, c.postplot, c.plotOptions, c.writeChar, c.dimension, c.plot, c.output, c.screenHeight,
          c.screenWidth, SetPlotOutputBinary, PlotDriverError);
    return;
  }
  PlotCallbackScope outside;
  entry(c.device, c.preplot, c.postplot, c.plotOptions, c.writeChar, c.dimension, c.plot, c.output, c.screenHeight,
        c.screenWidth, SetPlotOutputBinary, PlotDriverError);
}

void CallPlotDriver(const DriverCall &c) {
  const PlotDriverRow *row = FindDriverRow(c.device);
  if (row != nullptr && row->entry != nullptr) {
    PlotCallbackScope outside;
    CallEntry(row->entry, c);
    return;
  }
  for (CharacterSlot &slot : CharacterDrivers) {
    if (strcmp(c.device, slot.device) != 0) continue;
    PrepareCharacterDriver(slot);
    CallEntry(slot.entry, c);
    return;
  }
  LoadPlotDriverLibrary(c);
}

}  // namespace

const char *LoadedPlotDeviceName() { return DeviceLibrary.device; }
int64_t PlotDeviceLibraryLoads() { return DeviceLibraryLoads; }

// ---------------------------------------------------------------------------
// The plot output
// ---------------------------------------------------------------------------

namespace {

int PlotOutputDescriptor = -1;
// Bytes gathered for the next write, and whether writing has stopped.
unsigned char OutputBlock[kOutputBlockBytes];
size_t OutputBlockUsed = 0;
bool OutputFailed = false;

// Writes what is gathered; any error other than an interrupted or blocked
// write (or too many of those) stops the output for good.
void FlushOutputBlock() {
  size_t done = 0;
  int attempts = 0;
  while (done < OutputBlockUsed && !OutputFailed && PlotOutputDescriptor >= 0) {
    ssize_t n = write(PlotOutputDescriptor, OutputBlock + done, OutputBlockUsed - done);
    if (n > 0) {
      done += size_t(n);
      attempts = 0;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && ++attempts < kWriteAttempts) continue;
    OutputFailed = true;
  }
  OutputBlockUsed = 0;
}

void OpenPlotOutput(const char *path) {
  OutputBlockUsed = 0;
  OutputFailed = false;
  if (strcmp(path, kTerminal) == 0) {
    // A duplicate, so that closing it leaves standard output open.
    fflush(stdout);
    PlotOutputDescriptor = fcntl(1, F_DUPFD_CLOEXEC, 0);
  } else {
    if (SecureModeOn() && !CheckWriteAccess(path)) KernelException(kMsgNoWriteAccess, strinstall(path));
    PlotOutputDescriptor = OpenPathUtf8(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (PlotOutputDescriptor < 0) _userror2(kMsgCannotOpen, path);
}

void ClosePlotOutput() {
  if (PlotOutputDescriptor < 0) return;
  FlushOutputBlock();
  close(PlotOutputDescriptor);
  PlotOutputDescriptor = -1;
}

}  // namespace

int PlotOutputDescriptorValue() { return PlotOutputDescriptor; }

int WritePlotOutputByte(void *context, int byte) {
  (void)context;
  if (PlotOutputDescriptor < 0 || OutputFailed) return 0;
  OutputBlock[OutputBlockUsed++] = (unsigned char)byte;
  if (OutputBlockUsed == sizeof OutputBlock) FlushOutputBlock();
  return OutputFailed ? 0 : 1;
}

// This platform writes every byte as it is: there is no text mode to leave.
void SetPlotOutputBinary() {}

// A message is raised as it stands: a per-cent sign in it (from a path, say)
// is text, never a placeholder.
void RaisePlotMessage(const char *text) {
  if (text == nullptr) text = "";
  if (strchr(text, '%') != nullptr) KernelException(kTextAsArgument, strinstall(text));
  userror(text);
}

void PlotDriverError(const char *text) { RaisePlotMessage(text); }

// ---------------------------------------------------------------------------
// PrintPlot
// ---------------------------------------------------------------------------

void CapturePlotMessage(char *buffer, _ThreadLocalData *state) {
  snprintf(buffer, kPlotMessageLimit + 1, "%.*s", int(kPlotMessageLimit), LastErrorMessage(state));
}

namespace {

char PlotMessage[kPlotMessageLimit + 1];


// The area goes back to the pool on every way out: a driver must not keep
// the record beyond its call.
class PlotAreaHold {
 public:
  explicit PlotAreaHold(MemoryArea *area) : area_(area) {}
  ~PlotAreaHold() { area_dispose(area_); }
  PlotAreaHold(const PlotAreaHold &) = delete;
  PlotAreaHold &operator=(const PlotAreaHold &) = delete;

 private:
  MemoryArea *area_;
};

class PlotOutputHold {
 public:
  PlotOutputHold() { PlotOutputDescriptor = -1; }
  ~PlotOutputHold() { ClosePlotOutput(); }
  PlotOutputHold(const PlotOutputHold &) = delete;
  PlotOutputHold &operator=(const PlotOutputHold &) = delete;
};

void ConvertAndPrint(DAG plot, PlotWriteChar writeChar, IFVars *vars, int64_t dimension, MemoryArea *area) {
  PlotRecord *record = PlotConverter(plot, dimension, area);
  if (record == nullptr) userror(kMsgEmptyPlot);
  record->sourceOperands = plot;
  const char *output = vars->plotoutput[0] != '\0' ? vars->plotoutput : kTerminal;
  if (writeChar == WritePlotOutputByte) OpenPlotOutput(output);
  const char *device = vars->plotdevice;
  if (vars->ansi == 0 && strcmp(device, kColourCharDevice) == 0) device = kCharDevice;
  int64_t width = vars->screenwidth <= kNarrowScreenWidth ? kDefaultScreenWidth : vars->screenwidth;
  DriverCall call{device, vars->preplot, vars->postplot, vars->plotoptions != nullptr ? vars->plotoptions : "",
                  writeChar, int32_t(dimension), record, output, vars->screenheight, width};
  CallPlotDriver(call);
}

}  // namespace

MemoryArea *NewPlotArea() {
  MemoryArea *area = nullptr;
  if (RunTrapped([&] { area = area_create(kPlotAreaFlags, kAreaName); }) != 0) return nullptr;
  return area;
}

int PrintPlot(DAG plot, PlotWriteChar writeChar, PlotErrorCallback errorCallback, void *allocator,
              IFVars *interfaceVars, int64_t dimension, void *errorData) {
  if (writeChar == nullptr) writeChar = WritePlotOutputByte;
  if (errorCallback == nullptr) errorCallback = StorePlotError;
  PlotLock lock;
  if (!lock.held()) {
    errorCallback(errorData, kMsgPlotReentered);
    return 0;
  }
  if (allocator != nullptr) {
    errorCallback(errorData, kMsgNoAllocators);
    return 0;
  }
  if (interfaceVars == nullptr) interfaceVars = CurrentIFVars();
  MemoryArea *area = NewPlotArea();
  if (area == nullptr) {
    errorCallback(errorData, kMsgPlotNoArea);
    return 0;
  }
  _ThreadLocalData *state = CurrentThreadState();
  int code = 0;
  {
    PlotAreaHold areaHold(area);
    PlotOutputHold outputHold;
    try {
      TrapScope trap(state);
      ConvertAndPrint(plot, writeChar, interfaceVars, dimension, area);
    } catch (const KernelJump &jump) {
      code = jump.code;
      // An interrupt or an expired time limit ends the computation, a stop
      // or thread exit belongs further out: only errors are reported here.
      if (code != kJumpError || IsStoppingError(state)) throw;
      CapturePlotMessage(PlotMessage, state);
    }
  }
  if (code == 0) return 1;
  errorCallback(errorData, PlotMessage);
  return 0;
}
