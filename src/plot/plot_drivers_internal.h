// Private to the plot printer and the plot streams of the interface layer:
// the messages both report, the conversion they run, and the state the tests
// look at.
#pragma once

#include <cstdint>

#include "plot/plot.h"

extern const char kMsgPlotNoArea[];

// The flags of a plot's memory area.
constexpr uint32_t kPlotAreaFlags = kAreaExtraWord;

// A new area "plot" from the pool; null when none can be had.
MemoryArea *NewPlotArea();

// The conversion the printer and the plot delivery run: ConvertPlot, unless a
// test has put a converter of its own here to reach the drivers without the
// object parsers.
typedef PlotRecord *(*PlotConverterFunction)(DAG operands, int64_t dimension, MemoryArea *area);
extern PlotConverterFunction PlotConverter;

// The text of the error just trapped, cut to the plot message limit, into a
// buffer of kPlotMessageLimit + 1 bytes.
void CapturePlotMessage(char *buffer, _ThreadLocalData *state);

// Raises a message text as the error's whole text.
[[noreturn]] void RaisePlotMessage(const char *text);

// The device whose library the printer holds ("" when none) and how many
// times a device library was loaded since the process started.
const char *LoadedPlotDeviceName();
int64_t PlotDeviceLibraryLoads();
// The descriptor of the plot output, -1 while none is open.
int PlotOutputDescriptorValue();
