#include "interface/print_settings.h"

#include "interface/hostapi.h"
#include "interface/interface_messages.h"

constexpr int kColourEscapeBytes = 64;

static PrintSettings KernelPrintSettings = {4, 0, 1, 1, 2147483647};

PrintSettings *CurrentPrintSettings() { return &KernelPrintSettings; }

int64_t IndentAmountSetting() { return KernelPrintSettings.indentamount; }
int64_t TrailingSemicolonSetting() { return KernelPrintSettings.trailingsemicolon; }
int64_t LongDelimSetting() { return KernelPrintSettings.longdelim; }
int64_t PrettyPrintSetting() { return KernelPrintSettings.prettyprint; }
int64_t MaxRecordDepthOption() { return KernelPrintSettings.max_record_depth; }
int64_t ScreenWidthSetting() { return CurrentIFVars()->screenwidth; }

// Until a colour list or map is chosen with the ansicolor variable the
// printer keeps its own scheme (roles without a colour of their own reset);
// afterwards each role takes the escape of the colour entry of its number.
static const char *const kDefaultColourScheme[25] = {
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[36m", "\x1b[0m",  "\x1b[0m",  "\x1b[1;34m",
    "\x1b[34m", "\x1b[1;35m", "\x1b[1;31m", "\x1b[0m", "\x1b[33m", "\x1b[32m", "\x1b[0m",
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[2m",
};

int ColourEntriesChosen = 0;

const char *AnsiColourEscape(int role) {
  if (role < 0 || role > 24) role = 0;
  if (!ColourEntriesChosen) return kDefaultColourScheme[role];
  static thread_local char buffer[kColourEscapeBytes];
  ColourToANSI(buffer, role);
  return buffer;
}
