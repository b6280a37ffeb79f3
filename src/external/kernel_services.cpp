// Help, libraries, kernel options, stream handlers, system commands and restart.
#include "external/external_internal.h"

namespace kapi {

char *KovraHelp(char *topic, char *section, int (*put)(void *data, int c), void *extra, int width, void *data) { SlotNotAvailable("KovraHelp"); }
ALGEB KovraLibName(ALGEB value) { SlotNotAvailable("KovraLibName"); }
K_BOOL RestartKovra(void) { SlotNotAvailable("RestartKovra"); }
ALGEB KovraKernelOpts(char *option, ALGEB value) { SlotNotAvailable("KovraKernelOpts"); }
ALGEB KovraSystemCommand(char *command, K_INT timeout) { SlotNotAvailable("KovraSystemCommand"); }
void RegisterPlotCallBack(void (*plotCallBack)(void *data, void *plot)) { SlotNotAvailable("RegisterPlotCallBack"); }
K_INT KovraAddStreamHandler(char *name, ALGEB (*handler)(void *data, ALGEB arguments)) { SlotNotAvailable("KovraAddStreamHandler"); }
K_INT KovraAddGuiStreamHandler(void *a, void *b) { SlotNotAvailable("KovraAddGuiStreamHandler"); }
void RegisterPostRestartCallBack(void (*fn)(void *data)) { SlotNotAvailable("RegisterPostRestartCallBack"); }
void *KovraLibrarySymbol(char *library, char *symbol) { SlotNotAvailable("KovraLibrarySymbol"); }
K_INT GetRestartCount(void) { SlotNotAvailable("GetRestartCount"); }
void *KovraLoadLibrary(char *library) { SlotNotAvailable("KovraLoadLibrary"); }
K_BOOL KovraSecureMode(void) { SlotNotAvailable("KovraSecureMode"); }
K_BOOL KovraCheckReadAccess(char *file) { SlotNotAvailable("KovraCheckReadAccess"); }
K_BOOL KovraCheckWriteAccess(char *file) { SlotNotAvailable("KovraCheckWriteAccess"); }

}  // namespace kapi
