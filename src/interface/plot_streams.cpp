// The plot streams' side of the interface layer: the error reporter handed
// to the plot printer, and the delivery of a converted plot to a host's
// plotCallBack.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "interface/host_internal.h"
#include "interface/interface_messages.h"
#include "plot/plot.h"
#include "plot/plot_drivers_internal.h"

// A failed library load names the library and the loader's reason; the
// message that reaches the statement is this text alone.
static constexpr char kMsgLibraryLoadFailed[] = "external linking: error loading external library";

void PlotDriverErrorCallback(void *data, const char *message) {
  (void)data;
  if (message != nullptr && strncmp(message, kMsgLibraryLoadFailed, strlen(kMsgLibraryLoadFailed)) == 0)
    userror(kMsgLibraryLoadFailed);
  RaisePlotMessage(message);
}

namespace {

char DeliveryMessage[kPlotMessageLimit + 1];

enum DeliveryOutcome { kConverted, kNoArea, kFailed, kRefused };

// Converts under the plot lock, which is let go before the host is called:
// its plotCallBack may render the plot.
DeliveryOutcome ConvertForDelivery(PlotHandle *handle, DAG plot, int64_t dimension) {
  PlotLock lock;
  if (!lock.held()) return kRefused;
  handle->area = NewPlotArea();
  if (handle->area == nullptr) return kNoArea;
  _ThreadLocalData *state = CurrentThreadState();
  try {
    TrapScope trap(state);
    handle->plot = PlotConverter(plot, dimension, handle->area);
  } catch (const KernelJump &jump) {
    area_dispose(handle->area);
    handle->area = nullptr;
    if (jump.code != kJumpError || IsStoppingError(state)) throw;
    CapturePlotMessage(DeliveryMessage, state);
    return kFailed;
  }
  return kConverted;
}

}  // namespace

void DeliverPlotToCallback(void *data, DAG plot, int64_t dimension, HostCallBackVector *callbacks) {
  // Nothing receives the plot: converting it would only make work.
  if (callbacks == nullptr || callbacks->plotCallBack == nullptr) return;
  auto *handle = static_cast<PlotHandle *>(calloc(1, sizeof(PlotHandle)));
  if (handle == nullptr) {
    CallError(callbacks, data, -1, kMsgNoPlotStructure);
    return;
  }
  DeliveryOutcome outcome;
  try {
    outcome = ConvertForDelivery(handle, plot, dimension);
  } catch (...) {
    free(handle);
    throw;
  }
  if (outcome != kConverted || handle->plot == nullptr) {
    if (handle->area != nullptr) area_dispose(handle->area);
    free(handle);
    if (outcome == kConverted) {
      if (callbacks->errorCallBack != nullptr) callbacks->errorCallBack(data, -1, kMsgEmptyPlot);
      return;
    }
    const char *message = outcome == kNoArea ? kMsgPlotNoArea : outcome == kRefused ? kMsgPlotReentered : DeliveryMessage;
    CallError(callbacks, data, -1, message);
    return;
  }
  handle->plot->sourceOperands = plot;
  ProtectFromGC(plot);
  KOVRA_TRACE("plotCallBack", "data=%p,plot=%p", data, static_cast<void *>(handle));
  callbacks->plotCallBack(data, handle);
}
