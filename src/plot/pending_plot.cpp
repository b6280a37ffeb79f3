// Stand-ins for the plot and renderer routines still being written, so that
// every part links while they are built. Each block goes when its file lands.
#include "plot/plot.h"
#include "plot/render.h"
#include "eval/errors.h"

[[noreturn]] static void PendingPlot(const char *name) { _userror2("%s is not available yet", name); }



// --- devices
void CharPlotInit(Word *(*)(MemoryArea *, int64_t), void (*)(const char *), void (*)(MemoryArea *), void (*)(MemoryArea *, uint32_t, const char *), MemoryArea *) { PendingPlot("CharPlotInit"); }
void CharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) { PendingPlot("CharPlotDriverEntry"); }
void ColorCharPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t) { PendingPlot("ColorCharPlotDriverEntry"); }
void PngPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *, PlotWriteChar, int32_t, PlotRecord *, const char *, int64_t, int64_t, void (*)(), void (*)(const char *)) { PendingPlot("PngPlotDriverEntry"); }
// --- end devices



// --- hidden
void hidden(Scene *scene, PlotRecord *plot, RenderDevice *device) { PendingPlot("hidden"); }
// --- end hidden


