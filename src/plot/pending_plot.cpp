// Stand-ins for the plot and renderer routines still being written, so that
// every part links while they are built. Each block goes when its file lands.
#include "plot/plot.h"
#include "plot/render.h"
#include "eval/errors.h"

[[noreturn]] static void PendingPlot(const char *name) { _userror2("%s is not available yet", name); }

// --- records
PlotConversionState gPlotConversion;
PlotRecord *ConvertPlot(DAG operands, int64_t dimension, MemoryArea *area) { PendingPlot("ConvertPlot"); }
PlotRecord *NewPlotRecord(int64_t dimension, MemoryArea *area) { PendingPlot("NewPlotRecord"); }
const PlotElementRow *FindPlotElement(PlotElementSection section, const char *name) { PendingPlot("FindPlotElement"); }
void AppendPlotObject(PlotRecord *plot, PlotObject *object) { PendingPlot("AppendPlotObject"); }
char *CopyPlotText(PlotRecord *plot, const char *text, size_t n) { PendingPlot("CopyPlotText"); }
Word *PlotAlloc(PlotRecord *plot, int64_t words) { PendingPlot("PlotAlloc"); }
void WidenPlotRange(double *lo, double *hi) { PendingPlot("WidenPlotRange"); }
void PlotFrameScalingOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotFrameScalingOption"); }
void PlotAmbientLightOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotAmbientLightOption"); }
void PlotAxesLabelsOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotAxesLabelsOption"); }
void PlotAxesStyleOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotAxesStyleOption"); }
void PlotAxesTicksOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotAxesTicksOption"); }
void PlotLightOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotLightOption"); }
void PlotLightModelOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotLightModelOption"); }
void PlotProjectionOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotProjectionOption"); }
void PlotScalingOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotScalingOption"); }
void PlotTitleOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotTitleOption"); }
void PlotViewOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotViewOption"); }
void PlotCaptionOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotCaptionOption"); }
void PlotOrientationOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotOrientationOption"); }
void PlotNameOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotNameOption"); }
void PlotGridStyleOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotGridStyleOption"); }
void PlotStyleOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotStyleOption"); }
void PlotLineStyleOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotLineStyleOption"); }
void PlotSymbolOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotSymbolOption"); }
void PlotThicknessOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotThicknessOption"); }
void PlotFontOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotFontOption"); }
void PlotContoursOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotContoursOption"); }
void PlotLegendOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotLegendOption"); }
void PlotTransparencyOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotTransparencyOption"); }
void PlotGlossinessOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotGlossinessOption"); }
void PlotIgnoredElement(PlotRecord *, DAG, DAG, const char *) { PendingPlot("PlotIgnoredElement"); }
int64_t ParseFontSpec(PlotRecord *plot, DAG spec) { PendingPlot("ParseFontSpec"); }
TickSpec *ParseTickSpec(PlotRecord *plot, DAG spec, const char *elementName) { PendingPlot("ParseTickSpec"); }
bool ApplyObjectOptionCall(PlotRecord *plot, DAG call) { PendingPlot("ApplyObjectOptionCall"); }
// --- end records

// --- objects
void ParsePointsObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParsePointsObject"); }
void ParseCurvesObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParseCurvesObject"); }
void ParsePolygonsObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParsePolygonsObject"); }
void ParseMeshObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParseMeshObject"); }
void ParseGridObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParseGridObject"); }
void ParseIsosurfaceObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParseIsosurfaceObject"); }
void ParseTextObject(PlotRecord *, DAG, PlotPointVisitor *) { PendingPlot("ParseTextObject"); }
void ParseAnimateElement(PlotRecord *, DAG, DAG, const char *) { PendingPlot("ParseAnimateElement"); }
void ParsePlotColourOption(PlotRecord *, DAG, DAG, const char *) { PendingPlot("ParsePlotColourOption"); }
PlotVertex *ReadVertex(PlotRecord *plot, DAG vertex, PlotPointVisitor *visitor) { PendingPlot("ReadVertex"); }
void CheckPlotArray(DAG rtable) { PendingPlot("CheckPlotArray"); }
void ParseObjectColour(PlotRecord *plot, DAG arguments, int64_t vertexCount) { PendingPlot("ParseObjectColour"); }
bool IsMissingPlotValue(DAG value) { PendingPlot("IsMissingPlotValue"); }
bool IsPlotNaNMarker(double value) { PendingPlot("IsPlotNaNMarker"); }
bool IsNumericPlotValue(DAG value) { PendingPlot("IsNumericPlotValue"); }
// --- end objects

// --- normal
DAG PlotExtents(DAG operands, int64_t dimension) { PendingPlot("PlotExtents"); }
void AddNumericVertexExtent(PlotRecord *plot, double x, double y, double z, PlotPointVisitor *visitor) { PendingPlot("AddNumericVertexExtent"); }
void AddExactVertexExtent(PlotRecord *plot, DAG x, DAG y, DAG z, PlotPointVisitor *visitor) { PendingPlot("AddExactVertexExtent"); }
[[noreturn]] void CapturePlotError(const char *message) { PendingPlot("CapturePlotError"); }
void StorePlotError(void *data, const char *message) { PendingPlot("StorePlotError"); }
DAG NormalizePlot(DAG operands, int64_t dimension) { PendingPlot("NormalizePlot"); }
DAG WriteObjectOptions(PlotRecord *plot, ObjectOptions *options) { PendingPlot("WriteObjectOptions"); }
DAG WritePlotOptions(PlotRecord *plot, PlotOptions *options) { PendingPlot("WritePlotOptions"); }
// --- end normal

// --- devices
void CharPlotInit(Word *(*)(MemoryArea *, int64_t), void (*)(const char *), void (*)(MemoryArea *), void (*)(MemoryArea *, uint32_t, const char *), MemoryArea *) { PendingPlot("CharPlotInit"); }
void CharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) { PendingPlot("CharPlotDriverEntry"); }
void ColorCharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) { PendingPlot("ColorCharPlotDriverEntry"); }
void PngPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t, void (*)(), void (*)(const char *)) { PendingPlot("PngPlotDriverEntry"); }
// --- end devices

// --- scene
OccupiedRegions gOccupied;
void ResolveObjectOptions(PlotRecord *plot, PlotFrame *frame, PlotObject *object, ResolvedOptions *out) { PendingPlot("ResolveObjectOptions"); }
Scene *buildscene(PlotRecord *plot, MemoryArea *area, int64_t dark, Scene **legend) { PendingPlot("buildscene"); }
void dumpscene(RenderDevice *device, Scene *scene) { PendingPlot("dumpscene"); }
void RAInitMemory(MemoryArea *area) { PendingPlot("RAInitMemory"); }
int RAEnd() { PendingPlot("RAEnd"); }
void AddOccupiedBox(double x1, double y1, double x2, double y2) { PendingPlot("AddOccupiedBox"); }
void AddOccupiedSegment(double x1, double y1, double x2, double y2) { PendingPlot("AddOccupiedSegment"); }
void BeginFrameBuffering(RenderDevice *device, uint64_t flags) { PendingPlot("BeginFrameBuffering"); }
void EndFrameBuffering(RenderDevice *device) { PendingPlot("EndFrameBuffering"); }
void AbandonFrameBuffering(RenderDevice *device) { PendingPlot("AbandonFrameBuffering"); }
// --- end scene

// --- geometry
static PlotColour NoColourRecord = {kColourNone, 0, 0};
PlotColour *const kNoColourMarker = &NoColourRecord;
alignas(8) static Word BlackRecord[5] = {Word(kColourRGB), 3, 0, 0, 0};  // RGB (0, 0, 0)
PlotColour *const kBlackColourSpec = reinterpret_cast<PlotColour *>(BlackRecord);
void viewport(PlotRecord *plot, PlotFrame *frame, ViewportBox *out) { PendingPlot("viewport"); }
ViewportBox *viewport_union(const void *is3d, ViewportBox *a, ViewportBox *b, ViewportBox *out) { PendingPlot("viewport_union"); }
int viewport_clear(ViewportBox *box) { PendingPlot("viewport_clear"); }
int PointInViewport(const ViewportBox *box, double x, double y) { PendingPlot("PointInViewport"); }
void buildtrans2d(PlotRecord *plot, PlotFrame *frame, Transform2D *out, ViewportBox *box) { PendingPlot("buildtrans2d"); }
void mapscene2d(Scene *scene, const Transform2D *t) { PendingPlot("mapscene2d"); }
void TransformPoint2D(const Transform2D *t, double *point) { PendingPlot("TransformPoint2D"); }
void buildtrans3d(PlotRecord *plot, PlotFrame *frame, Transform3D *out, ViewportBox *box) { PendingPlot("buildtrans3d"); }
void TransformPoint3D(const Transform3D *t, double *point) { PendingPlot("TransformPoint3D"); }
void mapscene3d(Scene *scene, const Transform3D *t) { PendingPlot("mapscene3d"); }
void boundingbox(PlotRecord *plot, PlotFrame *frame, const Transform3D *t, RenderDevice *device) { PendingPlot("boundingbox"); }
int64_t pcontrols(PlotRecord *plot) { PendingPlot("pcontrols"); }
void SelectColourFunction(PlotRecord *plot, PlotFrame *frame, PlotColour *spec, int64_t dark) { PendingPlot("SelectColourFunction"); }
uint64_t CurrentColour(PlotRecord *plot, Scene *scene, PlotColour *spec, double x, double y, double z, int64_t index, int kind) { PendingPlot("CurrentColour"); }
void SetUpFrameClip(PlotRecord *plot, PlotFrame *frame) { PendingPlot("SetUpFrameClip"); }
SceneVertex *PointInClipBox(SceneVertex *vertex) { PendingPlot("PointInClipBox"); }
SceneLine *ClipSceneLine(SceneLine *line, MemoryArea *area) { PendingPlot("ClipSceneLine"); }
ScenePolygon *ClipScenePolygon(ScenePolygon *polygon, MemoryArea *area) { PendingPlot("ClipScenePolygon"); }
void FlushClipVertices(PlotRecord *plot, PlotFrame *frame, Scene *scene, MemoryArea *area) { PendingPlot("FlushClipVertices"); }
TickSpec *MakeTickList(MemoryArea *area, double lo, double hi, TickSpec *spec, int64_t defaultCount, double leastStep, int64_t tickSubdivisions) { PendingPlot("MakeTickList"); }
const char *FormatTickLabel(double value, const char *format, double magnitudeSum) { PendingPlot("FormatTickLabel"); }
// --- end geometry

// --- shading
TickSpec *ContourLevels(MemoryArea *area, double lower, double upper, int64_t defaultCount, double leastStep, TickSpec *contours, int64_t subdivisions) { PendingPlot("ContourLevels"); }
void ContourGrid(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *options, PlotColour *spec) { PendingPlot("ContourGrid"); }
void ContourPolygons(PlotRecord *plot, Scene *scene, PathSet *polygons, ResolvedOptions *options, PlotColour *spec) { PendingPlot("ContourPolygons"); }
void ContourTriangle(PlotRecord *plot, const double *x, const double *y, const double *z, const double *levels, int64_t levelCount, Scene *scene, PlotColour *spec, RenderAttribute base) { PendingPlot("ContourTriangle"); }
void BuildIsosurface(PlotRecord *plot, PlotObject *object, MemoryArea *area) { PendingPlot("BuildIsosurface"); }
void lighting(PlotRecord *plot, PlotFrame *frame, Scene *scene) { PendingPlot("lighting"); }
RenderColourTable *rc_init(int64_t n) { PendingPlot("rc_init"); }
void rc_addcolour(RenderColourTable *table, uint32_t colour) { PendingPlot("rc_addcolour"); }
uint32_t *rc_build(RenderColourTable *table, int64_t *count) { PendingPlot("rc_build"); }
int64_t rc_lookup(RenderColourTable *table, uint32_t colour) { PendingPlot("rc_lookup"); }
void rc_done(RenderColourTable *table) { PendingPlot("rc_done"); }
int32_t WalkDAG(DAG *where, DagVisitor visitor, void *data1, void *data2) { PendingPlot("WalkDAG"); }
int32_t WalkOperand(DAG *where, DagVisitor visitor, void *data1, void *data2) { PendingPlot("WalkOperand"); }
void SymPack_AddSymbol(uint32_t size, uint32_t kind) { PendingPlot("SymPack_AddSymbol"); }
int64_t SymPack_GetSymbolNumberByType(uint32_t size, uint32_t kind) { PendingPlot("SymPack_GetSymbolNumberByType"); }
int64_t SymPack_GetNumberOfSymbolBitmaps() { PendingPlot("SymPack_GetNumberOfSymbolBitmaps"); }
const uint8_t *SymPack_GetSymbolBitmapBitsByNumber(int64_t number) { PendingPlot("SymPack_GetSymbolBitmapBitsByNumber"); }
uint32_t SymPack_GetSymbolBitmapSizeByNumber(int64_t number) { PendingPlot("SymPack_GetSymbolBitmapSizeByNumber"); }
int SymPack_IsSymbolBitmapBitSet(int64_t number, int64_t x, int64_t y) { PendingPlot("SymPack_IsSymbolBitmapBitSet"); }
void SymPack_ClearSymbols() { PendingPlot("SymPack_ClearSymbols"); }
void drawshape(RenderDevice *device, double x, double y, RenderAttribute attribute, int64_t size) { PendingPlot("drawshape"); }
// --- end shading

// --- hidden
void hidden(Scene *scene, PlotRecord *plot, RenderDevice *device) { PendingPlot("hidden"); }
// --- end hidden

// --- axes
void enumerateStringByLine(const char *text, int (*callback)(const char *line, int64_t number, void *data), void *data) { PendingPlot("enumerateStringByLine"); }
void MeasureTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) { PendingPlot("MeasureTitle"); }
void drawTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) { PendingPlot("drawTitle"); }
void MeasureLegend(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, Scene *legend, ViewportBox *box) { PendingPlot("MeasureLegend"); }
void drawlegend2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box, Scene *legend) { PendingPlot("drawlegend2d"); }
void drawaxes3d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform3D *t) { PendingPlot("drawaxes3d"); }
void drawaxes2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform2D *t) { PendingPlot("drawaxes2d"); }
// --- end axes

