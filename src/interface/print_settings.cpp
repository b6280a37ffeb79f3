// The printer's interface variables and colour roles in their least form: one
// record with the template's start values and a fixed default colour scheme,
// until the interface layer keeps them per kernel id with `ansicolour`.
#include "interface/print_settings.h"

#include "interface/hostapi.h"

static PrintSettings KernelPrintSettings = {4, 0, 1, 1, 2147483647};

PrintSettings *CurrentPrintSettings() { return &KernelPrintSettings; }

int64_t IndentAmountSetting() { return KernelPrintSettings.indentamount; }
int64_t TrailingSemicolonSetting() { return KernelPrintSettings.trailingsemicolon; }
int64_t LongDelimSetting() { return KernelPrintSettings.longdelim; }
int64_t PrettyPrintSetting() { return KernelPrintSettings.prettyprint; }
int64_t MaxRecordDepthOption() { return KernelPrintSettings.max_record_depth; }
int64_t ScreenWidthSetting() { return CurrentIFVars()->screenwidth; }

// Roles without a colour of their own in the default scheme reset.
static const char *const kDefaultColourScheme[25] = {
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[0m",
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[36m", "\x1b[0m",  "\x1b[0m",  "\x1b[1;34m",
    "\x1b[34m", "\x1b[1;35m", "\x1b[1;31m", "\x1b[0m", "\x1b[33m", "\x1b[32m", "\x1b[0m",
    "\x1b[0m",  "\x1b[0m",  "\x1b[0m",  "\x1b[2m",
};

const char *AnsiColourEscape(int role) {
  if (role < 0 || role > 24) role = 0;
  return kDefaultColourScheme[role];
}
