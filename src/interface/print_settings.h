// The interface variables and the colour scheme that the 1-D printer reads,
// behind accessors, so that the interface layer can take over their storage
// without the printer changing.
#pragma once

#include <cstdint>

// The printer's share of the interface variables, with the template's start
// values: indentamount 4, trailingsemicolon 0, longdelim 1, prettyprint 1
// (screenwidth lives in IFVars, imaginaryunit with the parser's scopes).
struct PrintSettings {
  int64_t indentamount;
  int64_t trailingsemicolon;
  int64_t longdelim;
  int64_t prettyprint;
  int64_t max_record_depth;  // the kernel option; no limit until kernelopts sets one
};
PrintSettings *CurrentPrintSettings();

int64_t IndentAmountSetting();
int64_t TrailingSemicolonSetting();
int64_t LongDelimSetting();
int64_t PrettyPrintSetting();
int64_t MaxRecordDepthOption();
// `screenwidth`; 0 stands for infinity.
int64_t ScreenWidthSetting();
// The ANSI escape of a colour role 0-24 (role 0 resets) in the default scheme.
const char *AnsiColourEscape(int role);
