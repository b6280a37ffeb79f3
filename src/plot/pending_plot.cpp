// Stand-ins for the plot and renderer routines still being written, so that
// every part links while they are built. Each block goes when its file lands.
#include "plot/plot.h"
#include "plot/render.h"
#include "eval/errors.h"

[[noreturn]] static void PendingPlot(const char *name) { _userror2("%s is not available yet", name); }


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

// --- drivers
int PrintPlot(DAG plot, PlotWriteChar writeChar, PlotErrorCallback errorCallback, void *allocator, IFVars *interfaceVars, int64_t dimension, void *errorData) { PendingPlot("PrintPlot"); }
int RegisterPlotDriver(const char *name, PlotDriverEntry entry, const char *library) { PendingPlot("RegisterPlotDriver"); }
int PlotDriverIsExternal(const char *name) { PendingPlot("PlotDriverIsExternal"); }
int WritePlotOutputByte(void *context, int byte) { PendingPlot("WritePlotOutputByte"); }
void SetPlotOutputBinary() { PendingPlot("SetPlotOutputBinary"); }
[[noreturn]] void PlotDriverError(const char *text) { PendingPlot("PlotDriverError"); }
// --- end drivers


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

