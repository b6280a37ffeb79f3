// PLOT and PLOT3D for a kernel serving a front end: each call goes one of
// five ways (the front end draws it, a character rendering goes out as CHAR
// text, a command string for the Java front end, a refusal, or a kernel plot
// driver prints it), and the command-string device behind the third.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "plot/plot.h"

namespace {

constexpr char kMsgTerminalPlotOutput[] =
    "interface(plotoutput) = terminal is not valid with interface(plotdevice) = %1";
constexpr char kOptionNormalize[] = "normalize_plot";
constexpr char kOptionUnnormalize[] = "unnormalize_plot";
constexpr char kOutputTerminal[] = "terminal";
// Every piece a drawing call writes is far shorter: a letter and at most
// five 32-bit numbers.
constexpr size_t kCommandPieceSize = 128;
// The square the commands are drawn in; the front end scales it to its
// window. A device of no size would map every point to one place.
constexpr int64_t kCommandCanvasSize = 10000;
constexpr int64_t kQueryWidth = 5, kQueryHeight = 6;

// The normalisation flag and the installs of the handlers; taken only once
// the kernel is multithreaded, as the kernel's other global locks are.
KernelMutex PlotGlobalsMutex;
int NormalizeFlag = 0;

// The devices a front end draws itself: always, only outside Java-GUI mode,
// only in it. Names are compared exactly: "Gdi" is none of them.
constexpr const char *kDrawnAlways[] = {"default", "inline", "mac", "x11", "window", "win", "jack", "avs"};
constexpr const char *kDrawnOutsideJava[] = {"gdi"};
constexpr const char *kDrawnInJava[] = {"ps", "gif", "jpeg", "png", "bmp", "eps", "cps", "wmf", "svg"};

template <size_t N>
bool Listed(const char *const (&names)[N], const char *device) {
  for (const char *name : names)
    if (strcmp(name, device) == 0) return true;
  return false;
}

Word ArgumentCount(DAG arguments) { return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1; }
DAG Argument(DAG arguments, Word i) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments; }

// The settings a routing decision reads, copied at once so that the
// decision is made on one consistent state.
struct PlotSettings {
  char device[sizeof(IFVars::plotdevice)];
  char output[sizeof(IFVars::plotoutput)];
};

PlotSettings ReadPlotSettings() {
  PlotSettings s;
  InterfaceVariablesLock lock;
  IFVars *vars = CurrentIFVars();
  snprintf(s.device, sizeof s.device, "%s", vars->plotdevice);
  snprintf(s.output, sizeof s.output, "%s", vars->plotoutput);
  return s;
}

bool IsTerminalOutput(const PlotSettings &s) { return strcmp(s.output, kOutputTerminal) == 0; }

bool IsCharacterDevice(const char *device) { return strcmp(device, "char") == 0 || strcmp(device, "colorchar") == 0; }

bool DeviceDrawnByFrontEnd(const char *device, bool java) {
  if (Listed(kDrawnAlways, device)) return true;
  if (Listed(kDrawnOutsideJava, device)) return !java;
  if (Listed(kDrawnInJava, device)) return java;
  return false;
}

DAG Sequence1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }

// The front end's own table answers for it; the default table would answer
// from this kernel's settings, which is not the question.
DAG AskConnection(ClientConnection *c, DAG names) {
  if (c == nullptr || c->streams == nullptr) return nullptr;
  return StreamCall(c->streams, "GET", names, c);
}

bool IsNonNegativeImmediate(DAG x) { return IsImmediate(x) && ImmediateValue(x) >= 0; }

// A CHAR call goes where output for the front end goes: the main connection
// (in an embedded kernel the current one while the main one's socket is
// closed), else the default table.
void DispatchToFrontEnd(const char *stream, DAG arguments) {
  ClientConnection *target = nullptr;
  {
    ListLock lock(false);
    target = MainConnection;
    if (EmbeddedHostMode && target != nullptr && target->socket < 0 && CurrentConnection != nullptr)
      target = CurrentConnection;
    if (target != nullptr) RetainConnection(target);
  }
  struct Holder {
    ClientConnection *c;
    ~Holder() {
      if (c != nullptr) ReleaseConnection(c);
    }
  } holder{target};
  if (target == nullptr)
    StreamCall(nullptr, stream, arguments, nullptr);
  else
    StreamCall(target->streams, stream, arguments, target);
}

// The character plot's text exists only while one is made, freed on every
// way out. It is the printing thread's own: the printing holds no link lock,
// so a stream call made meanwhile may take any.
class CharPlotBufferScope {
 public:
  CharPlotBufferScope() {
    saved_ = CharPlotBuffer;
    CharPlotBuffer = new std::string;
  }
  ~CharPlotBufferScope() {
    delete CharPlotBuffer;
    CharPlotBuffer = saved_;
  }
  CharPlotBufferScope(const CharPlotBufferScope &) = delete;
  CharPlotBufferScope &operator=(const CharPlotBufferScope &) = delete;

 private:
  std::string *saved_;
};

// The plot printer's writer answers a status; the buffer's appender has none.
int AppendCharPlotByte(void *data, int character) {
  AppendCharPlotText(data, character);
  return 0;
}

// ---------------------------------------------------------------------------
// The command-string device
// ---------------------------------------------------------------------------

// The Java front end reads 32-bit numbers.
long Low32(int64_t value) { return long(int32_t(uint32_t(uint64_t(value)))); }

__attribute__((format(printf, 2, 3))) void AppendPiece(void *data, const char *format, ...) {
  char piece[kCommandPieceSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0) return;
  static_cast<std::string *>(data)->append(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
}

void CommandDrawPoint(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, int64_t attrib, int64_t size) {
  AppendPiece(data, "P %ld %ld %ld %ld ", Low32(x), Low32(y), Low32(attrib), Low32(size));
}

void CommandDrawLine(void *data, PlotDeviceVector *, KovraPlot, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                     int64_t attrib) {
  AppendPiece(data, "L %ld %ld %ld %ld %ld ", Low32(x1), Low32(y1), Low32(x2), Low32(y2), Low32(attrib));
}

void CommandDrawPolygon(void *data, PlotDeviceVector *, KovraPlot, int64_t count, int64_t *x, int64_t *y,
                        int64_t attrib) {
  AppendPiece(data, "G %ld %ld ", Low32(count), Low32(attrib));
  for (int64_t i = 0; i < count; i++) AppendPiece(data, "%ld %ld ", Low32(x[i]), Low32(y[i]));
}

int64_t CommandQueryDevice(void *, PlotDeviceVector *, KovraPlot, int64_t parameter) {
  return parameter == kQueryWidth || parameter == kQueryHeight ? kCommandCanvasSize : 0;
}

// The slots the front end does without: nothing is drawn, every answer is 0.
template <class Slot>
struct EmptySlot;
template <class R, class... A>
struct EmptySlot<R (*)(A...)> {
  static R Call(A...) { return R(); }
};

void CommandStringText(void *, int, const char *) {}

[[noreturn]] void CommandStringErrorCallback(void *, int64_t, const char *message) { PlotDriverError(message); }

// The delivered plot is ours once this is called: it goes, drawn or not,
// before the error (if any) is raised.
void CommandStringPlotCallback(void *data, void *plot) {
  std::string message;
  {
    struct Disposer {
      void *plot;
      ~Disposer() { PlotDispose(plot); }
    } disposer{plot};
    const char *failure = PlotRender(plot, &CommandStringDevice, data);
    if (failure == nullptr) return;
    message = failure;
  }
  PlotDriverError(message.c_str());
}

}  // namespace

PlotDeviceVector CommandStringDevice = {
    CommandDrawPoint,
    CommandDrawLine,
    CommandDrawPolygon,
    EmptySlot<decltype(PlotDeviceVector::drawText)>::Call,
    EmptySlot<decltype(PlotDeviceVector::drawAxisLine)>::Call,
    EmptySlot<decltype(PlotDeviceVector::drawAxisText)>::Call,
    EmptySlot<decltype(PlotDeviceVector::unused)>::Call,
    EmptySlot<decltype(PlotDeviceVector::getTextExtents)>::Call,
    EmptySlot<decltype(PlotDeviceVector::startImage)>::Call,
    EmptySlot<decltype(PlotDeviceVector::setColorMap)>::Call,
    EmptySlot<decltype(PlotDeviceVector::endImage)>::Call,
    CommandQueryDevice,
    EmptySlot<decltype(PlotDeviceVector::plotQueryInterrupt)>::Call,
};

HostCallBackVector CommandStringHostVector = {
    CommandStringText, CommandStringErrorCallback, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    CommandStringPlotCallback, nullptr, nullptr,
};

int PlotNormalizationFlag() {
  MutexRegion region(PlotGlobalsMutex);
  return NormalizeFlag;
}

int FrontEndDrawsPlotDevice(ClientConnection *c) {
  std::string device = ReadPlotSettings().device;
  if (c != nullptr && c->inLoop != 0 && IsGuiAttachedExternally()) {
    DAG answer = AskConnection(c, Sequence1(naminstall("plotdevice")));
    if (IsType(answer, STRING)) device = DagText(answer);
  }
  return DeviceDrawnByFrontEnd(device.c_str(), IsJavaGui() != 0);
}

PlotRoute ChoosePlotRoute(ClientConnection *target, int64_t dimension) {
  if (FrontEndDrawsPlotDevice(target)) return kPlotForwarded;
  PlotSettings s = ReadPlotSettings();
  if (IsCharacterDevice(s.device) && IsTerminalOutput(s)) return kPlotCharacters;
  if (IsJavaGui()) {
    if (strcmp(s.device, "new_gdi") == 0) return kPlotCommandString;
    if (dimension == 2 && IsTerminalOutput(s)) return kPlotRefused;
  }
  return kPlotPrinted;
}

DAG SendCharacterPlot(DAG plot, int64_t dimension, ClientConnection *c) {
  IFVars vars;
  {
    InterfaceVariablesLock lock;
    vars = *CurrentIFVars();
  }
  CharPlotBufferScope buffer;
  int64_t width = vars.screenwidth, height = vars.screenheight;
  DAG size = AskConnection(c, new3(DagTypeBits(EXPSEQ), naminstall("screenwidth"), naminstall("screenheight")));
  if (IsType(size, EXPSEQ) && DagLength(size) == 3 && IsNonNegativeImmediate(DagOp(size, 1)) &&
      IsNonNegativeImmediate(DagOp(size, 2))) {
    width = ImmediateValue(DagOp(size, 1));
    height = ImmediateValue(DagOp(size, 2));
  }
  if (InterfaceTemplate.testMode || getenv("TESTERTMP") != nullptr) width--;
  vars.screenwidth = width;
  vars.screenheight = height;
  PrintPlot(plot, AppendCharPlotByte, PlotDriverErrorCallback, nullptr, &vars, dimension, nullptr);
  DAG text = strinstall(CharPlotBuffer->c_str());
  DispatchToFrontEnd("CHAR", Sequence1(text));
  return EmptyExpseq;
}

DAG RenderPlotToCommandString(DAG plot, int64_t dimension) {
  std::string text;
  DeliverPlotToCallback(&text, plot, dimension, &CommandStringHostVector);
  return Sequence1(strinstall(text.c_str()));
}

const char *ForwardedPlotStream(PlotRoute route, int64_t dimension) {
  bool three = dimension == 3;
  if (route == kPlotForwarded) return three ? "PLOT3D" : "PLOT";
  if (route == kPlotCommandString) return three ? "GDIPLOT3D" : "GDIPLOT";
  return nullptr;
}

static DAG RoutePlot(void *data, ClientConnection *target, DAG plot, int64_t dimension) {
  PlotRoute route = ChoosePlotRoute(target, dimension);
  switch (route) {
    case kPlotForwarded:
      return ForwardStreamCall(target, ForwardedPlotStream(route, dimension), plot);
    case kPlotCharacters:
      return SendCharacterPlot(plot, dimension, target);
    case kPlotCommandString:
      return ForwardStreamCall(target, ForwardedPlotStream(route, dimension),
                               RenderPlotToCommandString(plot, dimension));
    case kPlotRefused:
      return new2(DagTypeBits(ERROR), new3(DagTypeBits(EXPSEQ), strinstall(kMsgTerminalPlotOutput),
                                           naminstall(ReadPlotSettings().device)));
    case kPlotPrinted:
      break;
  }
  PrintPlot(plot, nullptr, PlotDriverErrorCallback, nullptr, CurrentIFVars(), dimension, data);
  return EmptyExpseq;
}

template <int Dimension>
static DAG PlotStreamOf(void *data, DAG arguments) {
  ClientConnection *target = SelectForwardTarget(static_cast<ClientConnection *>(data));
  DAG plot = arguments;
  if (Dimension == 2 && ArgumentCount(arguments) == 1 && IsType(Argument(arguments, 1), NAME)) {
    const char *option = DagText(Argument(arguments, 1));
    bool on = strcmp(option, kOptionNormalize) == 0;
    if (on || strcmp(option, kOptionUnnormalize) == 0) {
      MutexRegion region(PlotGlobalsMutex);
      NormalizeFlag = on ? 1 : 0;
      return naminstall("true");
    }
  }
  if (PlotNormalizationFlag()) {
    plot = NormalizePlot(plot, Dimension);
    if (IsType(plot, ERROR)) return plot;
  }
  return RoutePlot(data, target, plot, Dimension);
}

DAG PlotStreamHandler(void *data, DAG arguments) { return PlotStreamOf<2>(data, arguments); }
DAG Plot3DStreamHandler(void *data, DAG arguments) { return PlotStreamOf<3>(data, arguments); }

void AddPlotStreamHandlers(StreamTable *table) {
  MutexRegion region(PlotGlobalsMutex);
  AddStreamHandler(table, "PLOT", PlotStreamHandler);
  AddStreamHandler(table, "PLOT3D", Plot3DStreamHandler);
}
