// The software plot renderer: scenes built from a converted plot, view
// transformations, clipping, colour, contours, isosurfaces, lighting,
// hidden-surface removal, titles, legends, ticks and axes, all drawn through
// a RenderDevice of eleven drawing operations that the host side fills.
//
// Scene coordinates: after mapping, a 2-D frame's view box is [-1, 1]^2; a
// 3-D frame is in projected screen coordinates with the depth in z. Colours
// are 24-bit 0xRRGGBB in the low bits of a RenderAttribute word. Everything a
// render builds lives in memory areas freed as a whole.
#pragma once

#include <cstdint>

#include "plot/plot.h"

struct RenderDevice;
struct Scene;
struct ActiveEdge;

// ---------------------------------------------------------------------------
// Attribute words
// ---------------------------------------------------------------------------

typedef uint64_t RenderAttribute;
constexpr RenderAttribute kAttrColourMask = 0xFFFFFF;
constexpr RenderAttribute kAttrNoColour = 1u << 24;  // hides what lies behind; never drawn itself
constexpr int kAttrLineStyleShift = 25;              // bits 25-27, lines
constexpr RenderAttribute kAttrLineStyleMask = 7ull << kAttrLineStyleShift;
constexpr int kAttrThicknessShift = 28;              // lines: thickness; points: symbol code
constexpr int kAttrSymbolShift = 28;

// ---------------------------------------------------------------------------
// Boxes and transformations
// ---------------------------------------------------------------------------

// The same nine words as a VIEW record (PlotView).
struct ViewportBox {
  double xLower, yLower, zLower, xUpper, yUpper, zUpper;
  int64_t xSet, ySet, zSet;
};
static_assert(sizeof(ViewportBox) == sizeof(PlotView));

// A 4x4 matrix applied to row vectors; m[3] holds the perspective distance.
struct Transform3D {
  double m[16];
};
struct Transform2D {
  double xOffset, yOffset, xHalfRange, yHalfRange;
};
struct RenderPoint {  // a point record mapped in place: x, y, then depth
  double x, y, z;
};

// ---------------------------------------------------------------------------
// Scenes (one per frame), in the caller's area; lists are singly linked and
// builders add at the front unless said otherwise.
// ---------------------------------------------------------------------------

struct SceneVertex {
  double x, y, z;
  union {
    double value;          // the object's fourth value as copied
    RenderAttribute colour;  // the colour word the builders write
  };
};
static_assert(sizeof(SceneVertex) == 4 * 8);

struct VertexArray {
  int64_t count;
  VertexArray *next;
  SceneVertex *vertex[];  // null for a missing vertex
};

struct ScenePoint {
  SceneVertex *vertex;
  ScenePoint *next;
  RenderAttribute attribute;  // colour, SYMBOL code from bit 28
  int64_t size;               // SYMBOL size
};
struct SceneLine {
  double depthSlope, depthIntercept, minDepth, maxDepth;  // filled by the hidden-surface sweep
  SceneVertex *from, *to;
  ActiveEdge *edge;
  SceneLine *next;
  RenderAttribute attribute;  // colour, LINESTYLE from bit 25, THICKNESS from bit 28
};
struct ScenePolygon {
  double zx, zy, z0, minDepth, maxDepth;  // depth plane z = zx*x + zy*y + z0, filled by the sweep
  int64_t count;
  ScenePolygon *next;
  RenderAttribute attribute;  // colour only (bit 24: hiding surface)
  ActiveEdge *leftEdge, *rightEdge;
  SceneVertex *vertex[];
};
struct SceneText {
  SceneVertex *vertex;
  SceneText *next;
  int16_t alignment;
  int16_t font;
  int32_t pad;
  char *text;
  RenderAttribute attribute;
};
struct SceneObjectMark {
  SceneObjectMark *next;
  uint16_t object;  // 1-based within the frame
  uint16_t pad;
  int32_t style;    // the resolved STYLE
  SceneLine *lines;
  ScenePolygon *polygons;
  ScenePoint *points;
};
struct LegendEntry {
  LegendEntry *next;
  uint16_t object;
  uint16_t pad;
  int32_t style;
  SceneLine *line;
  Word reserved;
  ScenePoint *point;
  SceneText *text;
};

struct Scene {
  double xUpper, xLower, yUpper, yLower, zUpper, zLower;  // the frame's view box
  Scene *next;
  int64_t pointCount, lineCount, polygonCount, textCount;
  VertexArray *firstArray, *lastArray;  // appended at the end
  SceneText *texts;
  ScenePoint *points;
  SceneLine *lines;
  ScenePolygon *polygons;
  SceneObjectMark *marks;  // in a legend scene: its LegendEntry list (appended at the end)
};

// ---------------------------------------------------------------------------
// The device (one per render, owned by the caller)
// ---------------------------------------------------------------------------

typedef void (*RenderDrawPoint)(RenderDevice *, double x, double y, RenderAttribute, int64_t size);
typedef void (*RenderDrawLine)(RenderDevice *, double x1, double y1, double x2, double y2, RenderAttribute);
typedef void (*RenderDrawPolygon)(RenderDevice *, int64_t count, double *xs, double *ys, RenderAttribute);
typedef void (*RenderDrawText)(RenderDevice *, double x, double y, const char *text, int64_t alignment,
                               RenderAttribute, int64_t font, double degrees);
typedef void (*RenderGetTextExtents)(RenderDevice *, double x, double y, const char *text, int64_t alignment,
                                     RenderAttribute, int64_t font, double rotation, double *llx, double *lly,
                                     double *urx, double *ury);
typedef void (*RenderSetViewport)(RenderDevice *, double xLower, double xUpper, double yLower, double yUpper);
typedef void (*RenderStartImage)(RenderDevice *, Scene *scene);
typedef int32_t (*RenderEndImage)(RenderDevice *, int32_t moreFrames);
typedef int32_t (*RenderQueryInterrupt)(RenderDevice *);

struct RenderBufferList {
  void *first, *last;
};

struct RenderDevice {
  RenderDrawPoint drawPoint;
  RenderDrawLine drawLine;
  RenderDrawPolygon drawPolygon;
  RenderDrawText drawText;
  RenderGetTextExtents getTextExtents;  // may be null: callers then skip measuring
  RenderDrawLine drawAxisLine;
  RenderDrawText drawAxisText;
  RenderSetViewport setViewport;
  RenderStartImage startImage;
  RenderEndImage endImage;
  RenderQueryInterrupt plotQueryInterrupt;  // may be null
  int64_t lightBackground;
  double titleGap;
  MemoryArea *bufferArea;
  uint64_t bufferFlags;
  RenderBufferList buffered[6];  // points, lines, texts, polygons, axis lines, axis texts
  RenderDrawPoint savedDrawPoint;
  RenderDrawLine savedDrawLine;
  RenderDrawPolygon savedDrawPolygon;
  RenderDrawText savedDrawText;
  RenderDrawLine savedDrawAxisLine;
  RenderDrawText savedDrawAxisText;
  void *hostLink;
};

// Text colour of titles, legends and axes on the device's background.
inline RenderAttribute RenderTextColour(const RenderDevice *device) {
  return device->lightBackground != 0 ? 0x000000 : 0xFFFFFF;
}

// ---------------------------------------------------------------------------
// Resolved options and colour records
// ---------------------------------------------------------------------------

// An object's options resolved field by field (object, else frame, else
// plot); style already resolved (0 -> LINE in 2-D, PATCH in 3-D), grid style
// 0 -> RECTANGULAR.
typedef ObjectOptions ResolvedOptions;
void ResolveObjectOptions(PlotRecord *plot, PlotFrame *frame, PlotObject *object, ResolvedOptions *out);

// "Draw without colour": not a colour specification; vertices and polygons
// built under it get kAttrNoColour.
extern PlotColour *const kNoColourMarker;
// The black record: RGB (0, 0, 0).
extern PlotColour *const kBlackColourSpec;

// ===========================================================================
// Viewport and view transformations (render_view.cpp)
// ===========================================================================
KOVRA_API void viewport(PlotRecord *plot, PlotFrame *frame, ViewportBox *out);
KOVRA_API ViewportBox *viewport_union(const void *is3d, ViewportBox *a, ViewportBox *b, ViewportBox *out);
KOVRA_API int viewport_clear(ViewportBox *box);
KOVRA_API int PointInViewport(const ViewportBox *box, double x, double y);
KOVRA_API void buildtrans2d(PlotRecord *plot, PlotFrame *frame, Transform2D *out, ViewportBox *box);
KOVRA_API void mapscene2d(Scene *scene, const Transform2D *t);
KOVRA_API void TransformPoint2D(const Transform2D *t, double *point);
KOVRA_API void buildtrans3d(PlotRecord *plot, PlotFrame *frame, Transform3D *out, ViewportBox *box);
KOVRA_API void TransformPoint3D(const Transform3D *t, double *point);
KOVRA_API void mapscene3d(Scene *scene, const Transform3D *t);
KOVRA_API void boundingbox(PlotRecord *plot, PlotFrame *frame, const Transform3D *t, RenderDevice *device);
KOVRA_API int64_t pcontrols(PlotRecord *plot);

// ===========================================================================
// Colour functions (render_colour.cpp)
// ===========================================================================
enum ColourPrimitive { kColourForPoint = 0, kColourForLine = 1, kColourForPolygon = 2, kColourForText = 3 };
typedef uint64_t (*ColourFunction)(PlotRecord *plot, Scene *scene, PlotColour *spec, double x, double y, double z,
                                   int64_t index, int kind);
void SelectColourFunction(PlotRecord *plot, PlotFrame *frame, PlotColour *spec, int64_t dark);
// The current colour function applied (the builders' one call).
uint64_t CurrentColour(PlotRecord *plot, Scene *scene, PlotColour *spec, double x, double y, double z,
                       int64_t index, int kind);

// ===========================================================================
// View clipping (render_clip.cpp)
// ===========================================================================
void SetUpFrameClip(PlotRecord *plot, PlotFrame *frame);
SceneVertex *PointInClipBox(SceneVertex *vertex);
SceneLine *ClipSceneLine(SceneLine *line, MemoryArea *area);
ScenePolygon *ClipScenePolygon(ScenePolygon *polygon, MemoryArea *area);
void FlushClipVertices(PlotRecord *plot, PlotFrame *frame, Scene *scene, MemoryArea *area);

// ===========================================================================
// Ticks (render_ticks.cpp)
// ===========================================================================
TickSpec *MakeTickList(MemoryArea *area, double lo, double hi, TickSpec *spec, int64_t defaultCount,
                       double leastStep, int64_t tickSubdivisions);
// The label text of a value (in a static buffer valid until the next call).
const char *FormatTickLabel(double value, const char *format, double magnitudeSum);

// ===========================================================================
// Contours (render_contour.cpp)
// ===========================================================================
// The area the scene being built lives in: buildscene sets it for its
// builders (the contour builders allocate their vertices and lines there).
extern MemoryArea *gSceneArea;
TickSpec *ContourLevels(MemoryArea *area, double lower, double upper, int64_t defaultCount, double leastStep,
                        TickSpec *contours, int64_t subdivisions);
void ContourGrid(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *options, PlotColour *spec);
void ContourPolygons(PlotRecord *plot, Scene *scene, PathSet *polygons, ResolvedOptions *options,
                     PlotColour *spec);
void ContourTriangle(PlotRecord *plot, const double *x, const double *y, const double *z, const double *levels,
                     int64_t levelCount, Scene *scene, PlotColour *spec, RenderAttribute base);

// ===========================================================================
// Isosurfaces (render_isosurface.cpp)
// ===========================================================================
void BuildIsosurface(PlotRecord *plot, PlotObject *object, MemoryArea *area);

// ===========================================================================
// Lighting (render_lighting.cpp)
// ===========================================================================
KOVRA_API void lighting(PlotRecord *plot, PlotFrame *frame, Scene *scene);

// ===========================================================================
// Colour table (render_colour_table.cpp), from the process heap
// ===========================================================================
struct RenderColourTable;
KOVRA_API RenderColourTable *rc_init(int64_t n);
KOVRA_API void rc_addcolour(RenderColourTable *table, uint32_t colour);
KOVRA_API uint32_t *rc_build(RenderColourTable *table, int64_t *count);
KOVRA_API int64_t rc_lookup(RenderColourTable *table, uint32_t colour);
KOVRA_API void rc_done(RenderColourTable *table);

// ===========================================================================
// DAG walker (dag_walker.cpp)
// ===========================================================================
typedef int32_t (*DagVisitor)(DAG *where, void *data1, void *data2);
KOVRA_API int32_t WalkDAG(DAG *where, DagVisitor visitor, void *data1, void *data2);
int32_t WalkOperand(DAG *where, DagVisitor visitor, void *data1, void *data2);

// ===========================================================================
// Point symbols (render_symbols.cpp)
// ===========================================================================
KOVRA_API void SymPack_AddSymbol(uint32_t size, uint32_t kind);
KOVRA_API int64_t SymPack_GetSymbolNumberByType(uint32_t size, uint32_t kind);
KOVRA_API int64_t SymPack_GetNumberOfSymbolBitmaps();
KOVRA_API const uint8_t *SymPack_GetSymbolBitmapBitsByNumber(int64_t number);
KOVRA_API uint32_t SymPack_GetSymbolBitmapSizeByNumber(int64_t number);
KOVRA_API int SymPack_IsSymbolBitmapBitSet(int64_t number, int64_t x, int64_t y);
KOVRA_API void SymPack_ClearSymbols();
KOVRA_API void drawshape(RenderDevice *device, double x, double y, RenderAttribute attribute, int64_t size);

// ===========================================================================
// Scene building (render_scene.cpp)
// ===========================================================================
KOVRA_API Scene *buildscene(PlotRecord *plot, MemoryArea *area, int64_t dark, Scene **legend);

// ===========================================================================
// Device record, occupied regions (render_device.cpp) and frame buffering
// (render_buffering.cpp)
// ===========================================================================
struct OccupiedBox {
  OccupiedBox *next;
  double xLower, yLower, xUpper, yUpper;
};
struct OccupiedSegment {
  OccupiedSegment *next;
  double x1, y1, x2, y2;
  double xLower, yLower, xUpper, yUpper;
};
struct OccupiedRegions {
  bool recording;
  MemoryArea *area;
  OccupiedBox *boxes;
  OccupiedSegment *segments;
};
extern OccupiedRegions gOccupied;
KOVRA_API void dumpscene(RenderDevice *device, Scene *scene);
KOVRA_API void RAInitMemory(MemoryArea *area);
KOVRA_API int RAEnd();
void AddOccupiedBox(double x1, double y1, double x2, double y2);
void AddOccupiedSegment(double x1, double y1, double x2, double y2);
constexpr uint64_t kBufferLines = 1, kBufferPoints = 2, kBufferTexts = 4, kBufferPolygons = 8;
void BeginFrameBuffering(RenderDevice *device, uint64_t flags);
void EndFrameBuffering(RenderDevice *device);
// After an error inside a frame: restores the operations and frees the
// buffers without drawing them.
void AbandonFrameBuffering(RenderDevice *device);

// ===========================================================================
// Hidden-surface removal (render_hidden.cpp, render_sweep.cpp, render_regions.cpp)
// ===========================================================================
KOVRA_API void hidden(Scene *scene, PlotRecord *plot, RenderDevice *device);

// ===========================================================================
// Titles and legends (render_titles.cpp)
// ===========================================================================
KOVRA_API void enumerateStringByLine(const char *text, int (*callback)(const char *line, int64_t number, void *data),
                                     void *data);
void MeasureTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box);
KOVRA_API void drawTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box);
void MeasureLegend(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, Scene *legend,
                   ViewportBox *box);
KOVRA_API void drawlegend2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame,
                            ViewportBox *box, Scene *legend);

// ===========================================================================
// Axes (render_axes.cpp, render_axes3d.cpp, render_axes2d.cpp)
// ===========================================================================
KOVRA_API void drawaxes3d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame,
                          const Transform3D *t);
KOVRA_API void drawaxes2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame,
                          const Transform2D *t);

// ===========================================================================
// Render drivers (render_drivers.cpp)
// ===========================================================================
void RenderPlot3D(MemoryArea *area, RenderDevice *device, PlotRecord *plot);
void RenderPlot2D(MemoryArea *area, RenderDevice *device, PlotRecord *plot);
KOVRA_API void add2DTitleAndLegendSpaces(MemoryArea *area, RenderDevice *device, PlotRecord *plot,
                                         PlotFrame *frame, Scene *legend, ViewportBox *box);
KOVRA_API ViewportBox *add3DTitleSpace(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame,
                                       ViewportBox *box);
int64_t PlotHasLegend(PlotRecord *plot);
