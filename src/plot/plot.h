// The plot subsystem's chief header: plot records (the plot, its animation
// frames, option blocks and objects with their payloads), the element table
// that drives conversion, the plot-driver registry, and the entry points that
// convert, measure, normalise and print PLOT and PLOT3D structures.
//
// Every record is an array of 64-bit words taken from one MemoryArea with
// WordAlloc and zero-filled; 32-bit fields sit in the low or high half of a
// word. The structs below spell those word layouts out; each is checked
// against its word count, because drivers outside the kernel and the host API
// read the records by word position.
#pragma once

#include <cstdint>
#include <cstddef>
#include <type_traits>

#include "store/dag.h"

struct IFVars;
struct PlotRecord;
struct PlotPointVisitor;

// ---------------------------------------------------------------------------
// Codes stored in option words
// ---------------------------------------------------------------------------

enum PlotAxesStyle : int32_t { kAxesDefault = 0, kAxesNone = 1, kAxesBoxed = 2, kAxesFrame = 3, kAxesNormal = 4 };
enum PlotLightModel : int32_t {
  kLightModelUnset = 0, kLightModelNone = 1, kLightModelUser = 2,
  kLightModel1 = 3, kLightModel2 = 4, kLightModel3 = 5, kLightModel4 = 6
};
enum PlotScaling : int32_t { kScalingDefault = 0, kScalingConstrained = 1, kScalingUnconstrained = 2 };
enum PlotProjectionKind : int32_t { kProjectionUnset = 0, kProjectionOrthogonal = 1, kProjectionPerspective = 2 };
enum PlotFrameScaling : int32_t { kFrameScalingDefault = 0, kFrameScalingUniform = 1, kFrameScalingNonuniform = 2 };
enum PlotGridStyle : int32_t { kGridStyleDefault = 0, kGridStyleTriangular = 1, kGridStyleRectangular = 2 };
enum PlotStyle : int32_t {
  kStyleDefault = 0, kStyleHidden = 1, kStylePatch = 2, kStylePatchNoGrid = 3,
  kStylePatchContour = 4, kStylePoint = 5, kStyleLine = 6, kStyleContour = 7
};
enum PlotSymbol : int32_t {
  kSymbolDefault = 0, kSymbolCross = 1, kSymbolDiamond = 2, kSymbolBox = 3, kSymbolCircle = 4, kSymbolPoint = 5
};
// PlotColour kinds. 0 is read as 1 by the renderer.
enum PlotColourKind : int32_t {
  kColourDefault = 0, kColourXYZShading = 1, kColourXYShading = 2, kColourZShading = 3, kColourZHue = 4,
  kColourZGreyscale = 5, kColourRGB = 6, kColourHue = 7, kColourHSV = 8, kColourNone = 9
};
enum PlotObjectKind : int32_t {
  kObjectGrid = 0, kObjectMesh = 1, kObjectPoints = 2, kObjectCurves = 3, kObjectText = 4,
  kObjectPolygons = 6, kObjectIsosurface = 7
};
// TickSpec kinds (AXESTICKS and CONTOURS).
enum TickSpecKind : int32_t { kTicksCount = 1, kTicksPositions = 2, kTicksLabelled = 3 };
// TEXT alignment bits.
constexpr int64_t kAlignLeft = 1, kAlignRight = 2, kAlignBelow = 4, kAlignAbove = 8;

// The legend text that asks for no legend entry.
constexpr const char *kHiddenLegendText = "__never_display_this_legend_entry";

// ---------------------------------------------------------------------------
// Option sub-records
// ---------------------------------------------------------------------------

// VIEW; the renderer reads it as its ViewportBox (the same nine words).
struct PlotView {
  double xMin, yMin, zMin, xMax, yMax, zMax;
  int64_t xGiven, yGiven, zGiven;
};
struct PlotOrientation {
  double theta, phi, projection;
};
struct PlotLight {
  PlotLight *next;
  double phi, theta;  // both 0 for an ambient light
  double red, green, blue;
};
struct PlotFont {
  char *family;  // "times", "helvetica", "symbol" or "courier"
  char *style;   // "" or "roman", "bold", "italic", "oblique", "bolditalic", "boldoblique"
  int64_t size;
};
// A colour: a scheme (no values), one colour, or one per vertex.
struct PlotColour {
  int32_t kind;
  int32_t pad;
  int64_t count;
  double values[];  // count values (3 per RGB/HSV colour, 1 per HUE)
};
struct TickSpec {
  int32_t kind;  // TickSpecKind
  int32_t pad;
  int64_t count;
  double *values;
  char **labels;
};
struct AxesTicks {
  TickSpec *axis[3];  // x, y, z; null means the default ticks
};
struct AxesLabelSpec {
  char *text[3];  // x, y, z; z is "" in 2-D
  int32_t direction[3];  // 0 horizontal, 1 vertical; packed into words 3 and 4
  int32_t pad;
};

// ---------------------------------------------------------------------------
// Object options (11 words) and plot options (30 words)
// ---------------------------------------------------------------------------

struct ObjectOptions {
  char *name;            // 0
  PlotColour *colour;    // 1
  int32_t gridStyle;     // 2 low
  int32_t style;         // 2 high
  TickSpec *contours;    // 3
  int32_t symbol;        // 4 low
  int32_t pad4;
  int64_t symbolSize;    // 5
  int64_t lineStyle;     // 6
  int64_t font;          // 7 (1-based font number, 0 none)
  int64_t thickness;     // 8
  char *legend;          // 9
  float transparency;    // 10 low; -1 means not set (plot level), 0 at frame/object level
  int32_t pad10;
};

struct PlotOptions {
  char *title;                  // 0; "" when the title is an expression
  PlotView *view;               // 1
  PlotOrientation *orientation; // 2
  int32_t axesStyle;            // 3 low
  int32_t pad3;
  AxesTicks *ticks;             // 4
  int64_t tickSubdivisions;     // 5: 5 at plot level, 0 (inherit) in frames
  AxesLabelSpec *axesLabels;    // 6
  PlotLight *ambientLights;     // 7, newest first
  PlotLight *lights;            // 8, newest first
  int32_t lightModel;           // 9 low
  int32_t pad9;
  int64_t titleFont;            // 10
  int64_t axesLabelsFont;       // 11
  int64_t ticksFont;            // 12
  int32_t scaling;              // 13 low
  int32_t projectionKind;       // 13 high
  ObjectOptions defaults;       // 14-24
  int64_t legendFlag;           // 25 (the plot-level word is the one that counts)
  char *captionText;            // 26
  int64_t captionFont;          // 27
  DAG captionExpression;        // 28
  DAG titleExpression;          // 29
};

struct PlotObject;

struct PlotFrame {
  double xMin, xMax, yMin, yMax, zMin, zMax;  // 0-5
  PlotFrame *next;                            // 6
  PlotFrame *previous;                        // 7
  PlotObject *firstObject;                    // 8
  PlotObject *lastObject;                     // 9
  PlotOptions options;                        // 10-39
};

struct PlotRecord {
  double xMin, xMax, yMin, yMax, zMin, zMax;  // 0-5
  MemoryArea *area;                           // 6
  int64_t dimension;                          // 7
  int64_t frameCount;                         // 8
  PlotFrame *firstFrame;                      // 9
  PlotFrame *currentFrame;                    // 10
  int64_t fontCount;                          // 11
  PlotFont **fonts;                           // 12
  int32_t frameScaling;                       // 13 low
  int32_t pad13;
  PlotOptions options;                        // 14-43
  DAG sourceOperands;                         // 44
};

// ---------------------------------------------------------------------------
// Objects and payloads
// ---------------------------------------------------------------------------

struct PlotVertex {
  double x, y, z;
  double value;  // left 0 by the parsers; the renderer's scene copies carry a colour word here
};

struct PlotObject {
  double xMin, xMax, yMin, yMax, zMin, zMax;  // 0-5
  PlotObject *next;                           // 6
  int32_t kind;                               // 7 low (PlotObjectKind)
  int32_t pad7;
  ObjectOptions options;                      // 8-18
  void *payload;                              // 19
};

struct PointTable {  // POINTS
  int64_t count;
  PlotVertex *slots[];
};
struct PlotPath {
  int64_t count;
  PlotPath *next;
  int64_t index[];  // into the PathSet's slots
};
struct PathSet {  // CURVES and POLYGONS; also an isosurface's polygon set
  int64_t vertexCount;
  int64_t pathCount;
  PlotPath *first;
  PlotVertex *slots[];
};
struct MeshGrid {  // MESH
  int64_t rows, columns;
  PlotVertex *slots[];  // row-major
};
struct GridValues {  // GRID; its ranges are the object's xMin .. yMax words
  uint8_t *present;  // rows x columns bytes, 1 present
  Word unused;
  int64_t rows, columns;
  double values[];  // row-major
};
struct IsoGrid {  // ISOSURFACE
  int64_t n, m, l;  // entry (i, j, k) at (i * m + j) * l + k
  PathSet *polygons;  // left 0 by the parser; the renderer's triangulation fills it
  double *values;
  PlotVertex *slots[];
};
struct PlotText {  // TEXT payload
  char *text;  // "" when the text is an expression
  int64_t alignment;
  PlotVertex *location;
  DAG expression;
};

static_assert(sizeof(PlotView) == 9 * 8 && sizeof(PlotLight) == 6 * 8 && sizeof(PlotFont) == 3 * 8);
static_assert(sizeof(PlotColour) == 2 * 8 && sizeof(TickSpec) == 4 * 8 && sizeof(AxesLabelSpec) == 5 * 8);
static_assert(sizeof(ObjectOptions) == 11 * 8 && sizeof(PlotOptions) == 30 * 8);
static_assert(sizeof(PlotFrame) == 40 * 8 && sizeof(PlotRecord) == 45 * 8 && sizeof(PlotObject) == 20 * 8);
static_assert(offsetof(PlotRecord, options) == 14 * 8 && offsetof(PlotOptions, defaults) == 14 * 8);
static_assert(sizeof(PlotVertex) == 4 * 8 && sizeof(PlotText) == 4 * 8);
static_assert(sizeof(GridValues) == 4 * 8 && sizeof(IsoGrid) == 5 * 8 && sizeof(PathSet) == 3 * 8);

// ---------------------------------------------------------------------------
// Serialisation of plot entries. One plot operation runs at a time in the
// process: every entry below (and the host API's plot entries) holds this
// lock. A call made from inside a plot driver or device callback on the
// thread that already holds it would deadlock; it is refused instead.
// ---------------------------------------------------------------------------

// The message of a refused re-entrant call.
extern const char *const kMsgPlotReentered;

class PlotLock {
 public:
  PlotLock();  // blocks; on re-entry on the same thread takes nothing
  ~PlotLock();
  PlotLock(const PlotLock &) = delete;
  PlotLock &operator=(const PlotLock &) = delete;
  bool held() const { return held_; }
  // Raises kMsgPlotReentered when the lock is not held.
  void RequireHeld() const;

 private:
  bool held_;
};
// True while the calling thread holds the plot lock.
bool PlotLockHeldByThisThread();
// Drops the lock for a call out to the host (e.g. the host's plotCallBack,
// which may call PlotRender) and takes it back on scope exit.
class PlotLockRelease {
 public:
  PlotLockRelease();
  ~PlotLockRelease();
  PlotLockRelease(const PlotLockRelease &) = delete;
  PlotLockRelease &operator=(const PlotLockRelease &) = delete;
 private:
  int released_;  // the nesting depth given up, 0 when the lock was not held
};
// Marks the calling thread as being inside a driver or device callback for
// the scope: a plot entry called there is refused (see PlotLock).
class PlotCallbackScope {
 public:
  PlotCallbackScope();
  ~PlotCallbackScope();
  PlotCallbackScope(const PlotCallbackScope &) = delete;
  PlotCallbackScope &operator=(const PlotCallbackScope &) = delete;
};
bool InsidePlotCallback();

// ---------------------------------------------------------------------------
// Records and conversion (plot_records.cpp)
// ---------------------------------------------------------------------------

// The operands of a PLOT (dimension 2) or PLOT3D (3) structure -> a record in
// the area. Raises on an invalid plot ("empty plot" among them).
KOVRA_API PlotRecord *ConvertPlot(DAG operands, int64_t dimension, MemoryArea *area);
// Allocation and initialisation only. Without an area it initialises one
// static record (no frame, orientation or colour): only the dimension is used.
PlotRecord *NewPlotRecord(int64_t dimension, MemoryArea *area);

// Handlers of the element table. Options: (plot, arguments, head, head text).
typedef void (*PlotOptionHandler)(PlotRecord *plot, DAG arguments, DAG head, const char *headText);
// Object parsers: (plot, arguments, visitor or null).
typedef void (*PlotObjectParser)(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor);

struct PlotElementRow {
  const char *name;
  void *handler;  // a PlotOptionHandler, or a PlotObjectParser in the object section
};
// A fixed underlying type: a section number from outside the table is a value
// FindPlotElement can refuse, not an invalid enumerator.
enum PlotElementSection : int32_t { kSectionTopLevel = 0, kSectionObject = 1, kSectionPlotOption = 2, kSectionObjectOption = 3 };
// The row of the name in one section, or null.
const PlotElementRow *FindPlotElement(PlotElementSection section, const char *name);

// Conversion state, process-wide while one conversion runs (under PlotLock).
struct PlotConversionState {
  ObjectOptions *objectOptions;  // where object-option handlers write
  PlotOptions *plotOptions;      // where plot-option handlers write
  DAG *fontSources;              // per font, the argument sequence it was made from
  int64_t fontCapacity;
  bool animateSeen;
  PlotObject *lastObject;        // the most recently created object
};
extern PlotConversionState gPlotConversion;

// Appends an object to the current frame (first/last links).
void AppendPlotObject(PlotRecord *plot, PlotObject *object);
// A NUL-terminated copy of n bytes in the plot's area.
char *CopyPlotText(PlotRecord *plot, const char *text, size_t n);
// WordAlloc from the plot's area; raises the kernel's out-of-memory error on null.
Word *PlotAlloc(PlotRecord *plot, int64_t words);
// Widens a degenerate range the way the axis ranges are widened (no margins).
void WidenPlotRange(double *lo, double *hi);

// ---------------------------------------------------------------------------
// Options (plot_options.cpp)
// ---------------------------------------------------------------------------

void PlotFrameScalingOption(PlotRecord *, DAG, DAG, const char *);
void PlotAmbientLightOption(PlotRecord *, DAG, DAG, const char *);
void PlotAxesLabelsOption(PlotRecord *, DAG, DAG, const char *);
void PlotAxesStyleOption(PlotRecord *, DAG, DAG, const char *);
void PlotAxesTicksOption(PlotRecord *, DAG, DAG, const char *);
void PlotLightOption(PlotRecord *, DAG, DAG, const char *);
void PlotLightModelOption(PlotRecord *, DAG, DAG, const char *);
void PlotProjectionOption(PlotRecord *, DAG, DAG, const char *);
void PlotScalingOption(PlotRecord *, DAG, DAG, const char *);
void PlotTitleOption(PlotRecord *, DAG, DAG, const char *);
void PlotViewOption(PlotRecord *, DAG, DAG, const char *);
void PlotCaptionOption(PlotRecord *, DAG, DAG, const char *);
void PlotOrientationOption(PlotRecord *, DAG, DAG, const char *);
void PlotNameOption(PlotRecord *, DAG, DAG, const char *);
void PlotGridStyleOption(PlotRecord *, DAG, DAG, const char *);
void PlotStyleOption(PlotRecord *, DAG, DAG, const char *);
void PlotLineStyleOption(PlotRecord *, DAG, DAG, const char *);
void PlotSymbolOption(PlotRecord *, DAG, DAG, const char *);
void PlotThicknessOption(PlotRecord *, DAG, DAG, const char *);
void PlotFontOption(PlotRecord *, DAG, DAG, const char *);
void PlotContoursOption(PlotRecord *, DAG, DAG, const char *);
void PlotLegendOption(PlotRecord *, DAG, DAG, const char *);
void PlotTransparencyOption(PlotRecord *, DAG, DAG, const char *);
void PlotGlossinessOption(PlotRecord *, DAG, DAG, const char *);
// An element that is accepted and changes nothing.
void PlotIgnoredElement(PlotRecord *, DAG, DAG, const char *);

int64_t ParseFontSpec(PlotRecord *plot, DAG spec);
TickSpec *ParseTickSpec(PlotRecord *plot, DAG spec, const char *elementName);
// Reads an object option call met inside an object's arguments into the
// object's own options (the current ObjectOptions already points there).
// Answers false when the call is not an object option.
bool ApplyObjectOptionCall(PlotRecord *plot, DAG call);

// ---------------------------------------------------------------------------
// Objects (plot_objects.cpp) and texts and object colour (plot_text.cpp)
// ---------------------------------------------------------------------------

struct PlotPointVisitor {
  void (*onPoint)(PlotRecord *plot, double x, double y, double z, PlotPointVisitor *visitor);
  void (*onSymbolicPoint)(PlotRecord *plot, DAG x, DAG y, DAG z, PlotPointVisitor *visitor);
  void *data;
  const char *purpose;
};

void ParsePointsObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseCurvesObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParsePolygonsObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseMeshObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseGridObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseIsosurfaceObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseTextObject(PlotRecord *, DAG, PlotPointVisitor *);
void ParseAnimateElement(PlotRecord *, DAG, DAG, const char *);
void ParsePlotColourOption(PlotRecord *, DAG, DAG, const char *);

PlotVertex *ReadVertex(PlotRecord *plot, DAG vertex, PlotPointVisitor *visitor);
void CheckPlotArray(DAG rtable);
void ParseObjectColour(PlotRecord *plot, DAG arguments, int64_t vertexCount);
// A value that marks missing data (FAIL, infinity, undefined, infinite or
// undefined floats, NaN markers).
bool IsMissingPlotValue(DAG value);
bool IsPlotNaNMarker(double value);
bool IsNumericPlotValue(DAG value);

// ---------------------------------------------------------------------------
// Extents and the plot error capture (plot_extents.cpp)
// ---------------------------------------------------------------------------

// Raised errors inside NormalizePlot, PlotExtents and PrintPlot end at the
// capture: the message (at most kPlotMessageLimit bytes) is kept and the
// operation returns its refusal.
constexpr size_t kPlotMessageLimit = 255;
KOVRA_API DAG PlotExtents(DAG operands, int64_t dimension);
void AddNumericVertexExtent(PlotRecord *plot, double x, double y, double z, PlotPointVisitor *visitor);
void AddExactVertexExtent(PlotRecord *plot, DAG x, DAG y, DAG z, PlotPointVisitor *visitor);
// The plot error procedure: copies the message and unwinds to the capture
// (outside any capture it raises the message as an ordinary error).
[[noreturn]] void CapturePlotError(const char *message);
// The plot printer's default error reporter, and the text it stored last.
void StorePlotError(void *data, const char *message);
const char *StoredPlotMessage();
// Runs body(data) under the capture. Answers true when body returned, false
// when an error raised inside it was captured: its text (cut to
// kPlotMessageLimit bytes) is then CapturedPlotMessage(), and lasterror and
// lastexception are as before the call. Interrupts, expired time limits and
// jumps that are no error are not captured: they go on outwards, destructors
// run on the way.
bool RunPlotCaptured(void (*body)(void *), void *data);
template <class F>
bool RunPlotCaptured(F &&body) {
  return RunPlotCaptured([](void *f) { (*static_cast<std::remove_reference_t<F> *>(f))(); },
                         const_cast<void *>(static_cast<const void *>(&body)));
}
const char *CapturedPlotMessage();
// The error node a plot entry answers in place of raising: ERROR of the
// sequence of the message (cut to kPlotMessageLimit bytes) as a STRING.
DAG PlotErrorNode(const char *message);
// Messages of the conversion (plot_records.cpp) that the measuring and the
// normal form raise or recognise too.
extern const char kMsgEmptyPlot[];
extern const char kMsgInvalidStructure[];
// The refusal of the normal form and the printer when no area can be had
// (plot_drivers.cpp).
extern const char kMsgPlotNoArea[];

// ---------------------------------------------------------------------------
// Normalisation (plot_normalize.cpp)
// ---------------------------------------------------------------------------

KOVRA_API DAG NormalizePlot(DAG operands, int64_t dimension);
DAG WriteObjectOptions(PlotRecord *plot, ObjectOptions *options);
DAG WritePlotOptions(PlotRecord *plot, PlotOptions *options);

// ---------------------------------------------------------------------------
// Drivers and printing (plot_drivers.cpp)
// ---------------------------------------------------------------------------

typedef int (*PlotWriteChar)(void *context, int byte);
typedef void (*PlotErrorCallback)(void *data, const char *message);
typedef void (*PlotDriverEntry)(const char *device, const unsigned char *preplot, const unsigned char *postplot,
                                const char *plotOptions, PlotWriteChar writeChar, int32_t dimension,
                                PlotRecord *plot, const char *output, int64_t screenHeight,
                                int64_t screenWidth);
typedef void (*DllPlotDriverEntry)(const char *device, const unsigned char *preplot,
                                   const unsigned char *postplot, const char *plotOptions,
                                   PlotWriteChar writeChar, int32_t dimension, PlotRecord *plot,
                                   const char *output, int64_t screenHeight, int64_t screenWidth,
                                   void (*setBinary)(), void (*driverError)(const char *));
typedef void (*PlotInitEntry)(Word *(*wordAlloc)(MemoryArea *, int64_t), void (*error)(const char *),
                              void (*freeArea)(MemoryArea *), void (*initArea)(MemoryArea *, uint32_t, const char *),
                              MemoryArea *pool);

constexpr int kPlotDriverRows = 50;
KOVRA_API int PrintPlot(DAG plot, PlotWriteChar writeChar, PlotErrorCallback errorCallback, void *allocator,
                        IFVars *interfaceVars, int64_t dimension, void *errorData);
KOVRA_API int RegisterPlotDriver(const char *name, PlotDriverEntry entry, const char *library);
KOVRA_API int PlotDriverIsExternal(const char *name);
int WritePlotOutputByte(void *context, int byte);
void SetPlotOutputBinary();
[[noreturn]] void PlotDriverError(const char *text);

// ---------------------------------------------------------------------------
// Plot handles (plot_host.cpp): what a host's plotCallBack receives and owns
// until PlotDispose.
// ---------------------------------------------------------------------------

// A delivered plot outlives the statement that made it, so the plot's
// operands (the record's sourceOperands, which its texts and expressions
// point into) are protected from collection by DeliverPlotToCallback;
// PlotDispose must let them go (AllowGC).
struct PlotHandle {
  PlotRecord *plot;
  MemoryArea *area;  // holds the record; returned to the area pool by PlotDispose
};
// A handle for a converted plot; the handle owns the area from now on.
PlotHandle *NewPlotHandle(PlotRecord *plot, MemoryArea *area);
// Renders a handle's plot through a host device vector (PlotRender without the
// lock and the trace, for the linked-in devices called under PrintPlot).
const char *RenderPlotHandle(PlotHandle *handle, struct PlotDeviceVector *dev, void *data);

// ---------------------------------------------------------------------------
// The linked-in devices (plot_devices.cpp): "char", "colorchar" and "png".
// They render through PlotRender with a device vector of their own.
// ---------------------------------------------------------------------------

// The character drivers' preparation and entries, and the png device's entry.
void CharPlotInit(Word *(*)(MemoryArea *, int64_t), void (*)(const char *), void (*)(MemoryArea *),
                  void (*)(MemoryArea *, uint32_t, const char *), MemoryArea *);
void CharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar,
                         int32_t, PlotRecord *, const char *, int64_t, int64_t);
void ColorCharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *,
                              PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t);
void PngPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar,
                        int32_t, PlotRecord *, const char *, int64_t, int64_t, void (*)(), void (*)(const char *));
