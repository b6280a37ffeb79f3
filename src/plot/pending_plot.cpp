// Stand-ins for the plot and renderer routines still being written, so that
// every part links while they are built. Each block goes when its file lands.
#include "plot/plot.h"
#include "plot/render.h"
#include "eval/errors.h"

[[noreturn]] static void PendingPlot(const char *name) { _userror2("%s is not available yet", name); }







// --- axes
void enumerateStringByLine(const char *text, int (*callback)(const char *line, int64_t number, void *data), void *data) { PendingPlot("enumerateStringByLine"); }
void MeasureTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) { PendingPlot("MeasureTitle"); }
void drawTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) { PendingPlot("drawTitle"); }
void MeasureLegend(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, Scene *legend, ViewportBox *box) { PendingPlot("MeasureLegend"); }
void drawlegend2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box, Scene *legend) { PendingPlot("drawlegend2d"); }
void drawaxes3d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform3D *t) { PendingPlot("drawaxes3d"); }
void drawaxes2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform2D *t) { PendingPlot("drawaxes2d"); }
// --- end axes

