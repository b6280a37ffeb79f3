// The interface variables: the template every kernel id's record copies, and
// the setters and readers behind INTERFACE_SET and INTERFACE_GET. A setter
// never raises: a bad value comes back as an ERROR node for the caller.
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "interface/print_settings.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/c_locale.h"
#include "simplify/simplify.h"

static const char kBuildText[] = "Mar 8 2022, Build ID 1599809";


IFVars InterfaceTemplate;
extern int ColourEntriesChosen;

static std::string DefaultHistoryFile() {
  const char *home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.kovra_history";
  return ".kovra_history";
}

static void CopyText(char *field, size_t size, const char *text) { snprintf(field, size, "%s", text); }

void initializeQuorlVariables(IFVars *record, const char *buildText) {
  IFVars *r = record != nullptr ? record : &InterfaceTemplate;
  memset(r, 0, sizeof *r);
  CopyText(r->prompt, sizeof r->prompt, "> ");
  CopyText(r->debuggerPrompt, sizeof r->debuggerPrompt, "DBG> ");
  r->echo = 1;
  r->errorbreak = 1;
  r->status = 2;
  r->unnamed1 = 1;
  r->warnlevel = 3;
  r->screenwidth = 79;
  r->screenheight = 25;
  r->unnamed2 = 1;
  r->errorcursor = 1;
  r->prettyprint = 1;
  r->verboseproc = 1;
  r->labelling = 1;
  r->indentamount = 4;
  r->compactdisplay = 1;
  r->labelwidth = 20;
  LoadColourMap(r->colours, -1);
  r->showassumed = 1;
  CopyText(r->imaginaryunit, sizeof r->imaginaryunit, "I");
  r->longdelim = 1;
  r->scientificx = 1;
  r->rtableRows = 10;
  r->rtableColumns = 10;
  CopyText(r->plotdevice, sizeof r->plotdevice, "char");
  CopyText(r->plotoutput, sizeof r->plotoutput, "terminal");
  r->latexwidth = 5.0;
  r->displayprecision = -1;
  r->historysize = 5000;
  CopyText(r->historyfile, sizeof r->historyfile, DefaultHistoryFile().c_str());
  r->typesetting = EmbeddedHostMode ? 's' : 'e';
  r->helpbrowser = 't';
  r->elisiondigitsthreshold = 10000;
  r->elisiondigitsbefore = 100;
  r->elisiondigitsafter = 100;
  r->elisiontermsthreshold = 10000;
  r->elisiontermsbefore = 10000;
  r->elisiontermsafter = 10000;
  r->buildText = buildText != nullptr ? buildText : kBuildText;
}

void initQuorlVariables() { initializeQuorlVariables(nullptr, nullptr); }

IFVars *newIFVars() {
  auto *r = static_cast<IFVars *>(malloc(sizeof(IFVars)));
  if (r == nullptr) return nullptr;
  *r = InterfaceTemplate;
  r->plotoptions = InterfaceTemplate.plotoptions != nullptr ? strdup(InterfaceTemplate.plotoptions) : nullptr;
  return r;
}

void deleteIFVars(IFVars *record) {
  if (record == nullptr) return;
  free(record->plotoptions);
  free(record);
}

static int64_t EchoFormatOf(const char *text) {
  size_t d = strlen(text);
  auto endsWith = [&](const char *s) {
    size_t n = strlen(s);
    return d >= n && strcmp(text + d - n, s) == 0;
  };
  if ((d > 5 && endsWith(".HTML")) || (d >= 5 && endsWith(".HTM"))) return -1;
  if (d < 5) return 0;
  if ((d >= 6 && endsWith(".html")) || endsWith(".htm")) return 1;
  return 0;
}

int InitializeEchoFile(IFVars *record) {
  record->echoFormat = EchoFormatOf(record->echofile);
  return 1;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

static DAG Name(const char *text) { return naminstall(text); }
static DAG Truth(int64_t b) { return Name(b ? "true" : "false"); }
static bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
static bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

static DAG Seq(std::initializer_list<DAG> items) {
  DAG s = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(s, i++) = x;
  return s;
}

static DAG ErrorNode(const char *message, DAG name, std::initializer_list<DAG> more = {}) {
  DAG s = newl2(Word(more.size()) + 3, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = strinstall(message);
  DagOp(s, 2) = name;
  Word i = 3;
  for (DAG x : more) DagOp(s, i++) = x;
  return new2(DagTypeBits(ERROR), s);
}

// An integer value that fits a machine word.
static bool WordOf(DAG x, int64_t *out) {
  if (IsImmediate(x)) {
    *out = ImmediateValue(x);
    return true;
  }
  if (IsType(x, INTPOS) || IsType(x, INTNEG)) {
    int fits = 0;
    int64_t v = IntegerWordValue(x, &fits);
    if (fits) *out = v;
    else *out = IsType(x, INTPOS) ? INT64_MAX : INT64_MIN;
    return true;
  }
  return false;
}

static DAG ListOf(const int64_t *values, size_t n) {
  DAG s = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < n; i++) DagOp(s, Word(i) + 1) = NewInteger(values[i]);
  return new2(DagTypeBits(LIST), s);
}

static Word ListLength(DAG list) { return DagLength(DagOp(list, 1)) - 1; }
static DAG ListElement(DAG list, Word i) { return DagOp(DagOp(list, 1), i); }

// ---------------------------------------------------------------------------
// Kinds of variable
// ---------------------------------------------------------------------------

enum VariableKind { kBoolean, kRange, kRangeInfinity, kTextName, kTextString, kSpecial };

struct VariableRow {
  const char *name;
  VariableKind kind;
  size_t offset;
  int64_t lo, hi, infinity;  // text kinds: hi is the field size
  int special;
};

enum Special {
  kNone, kAnsicolor, kGetansi, kEchofile, kHistoryfile, kHelpbrowser, kTypesetting, kImaginaryunit, kLatexwidth,
  kPlotdevice, kPlotoptions, kPreplot, kPostplot, kRtablesize, kHighlight, kUseclientjvm, kVersion, kShowColours,
  kPrettyprint,
};

#define FIELD(f) offsetof(IFVars, f)
static const VariableRow kRows[] = {
    {"ansi", kBoolean, FIELD(ansi), 0, 0, 0, kNone},
    {"ansicolor", kSpecial, 0, 0, 0, 0, kAnsicolor},
    {"ansicolour", kSpecial, 0, 0, 0, 0, kAnsicolor},
    {"ansiedit", kBoolean, FIELD(ansiedit), 0, 0, 0, kNone},
    {"ansilprint", kBoolean, FIELD(ansilprint), 0, 0, 0, kNone},
    {"compactdisplay", kBoolean, FIELD(compactdisplay), 0, 0, 0, kNone},
    {"currentdir", kTextString, FIELD(currentdir), 0, 1024, 0, kNone},
    {"displayprecision", kRange, FIELD(displayprecision), -1, 100, 0, kNone},
    {"echo", kRange, FIELD(echo), 0, 4, 0, kNone},
    {"echofile", kSpecial, 0, 0, 0, 0, kEchofile},
    {"elisiondigitsafter", kRange, FIELD(elisiondigitsafter), 0, 1000000, 0, kNone},
    {"elisiondigitsbefore", kRange, FIELD(elisiondigitsbefore), 0, 1000000, 0, kNone},
    {"elisiondigitsthreshold", kRangeInfinity, FIELD(elisiondigitsthreshold), 0, 1000000, INT32_MAX, kNone},
    {"elisiontermsafter", kRange, FIELD(elisiontermsafter), 0, 1000000, 0, kNone},
    {"elisiontermsbefore", kRange, FIELD(elisiontermsbefore), 0, 1000000, 0, kNone},
    {"elisiontermsthreshold", kRangeInfinity, FIELD(elisiontermsthreshold), 0, 1000000, INT32_MAX, kNone},
    {"errorbreak", kRange, FIELD(errorbreak), 0, 3, 0, kNone},
    {"errorcursor", kBoolean, FIELD(errorcursor), 0, 0, 0, kNone},
    {"fakecursor", kBoolean, FIELD(fakecursor), 0, 0, 0, kNone},
    {"getansi", kSpecial, 0, 0, 0, 0, kGetansi},
    {"helpbrowser", kSpecial, 0, 0, 0, 0, kHelpbrowser},
    {"highlight", kSpecial, 0, 0, 0, 0, kHighlight},
    {"historyfile", kSpecial, 0, 0, 0, 0, kHistoryfile},
    {"historysize", kRange, FIELD(historysize), 0, 1000000, 0, kNone},
    {"historytimestamp", kBoolean, FIELD(historytimestamp), 0, 0, 0, kNone},
    {"imaginaryunit", kSpecial, 0, 0, 0, 0, kImaginaryunit},
    {"indentamount", kRange, FIELD(indentamount), 0, INT32_MAX, 0, kNone},
    {"labeling", kBoolean, FIELD(labelling), 0, 0, 0, kNone},
    {"labelling", kBoolean, FIELD(labelling), 0, 0, 0, kNone},
    {"labelwidth", kRange, FIELD(labelwidth), 0, INT32_MAX, 0, kNone},
    {"latexwidth", kSpecial, 0, 0, 0, 0, kLatexwidth},
    {"longdelim", kBoolean, FIELD(longdelim), 0, 0, 0, kNone},
    {"numberlines", kBoolean, FIELD(numberlines), 0, 0, 0, kNone},
    {"paging", kBoolean, FIELD(paging), 0, 0, 0, kNone},
    {"plotdevice", kSpecial, 0, 0, 0, 0, kPlotdevice},
    {"plotoptions", kSpecial, 0, 0, 0, 0, kPlotoptions},
    {"plotoutput", kTextName, FIELD(plotoutput), 0, 260, 0, kNone},
    {"postplot", kSpecial, 0, 0, 0, 0, kPostplot},
    {"preplot", kSpecial, 0, 0, 0, 0, kPreplot},
    {"prettyprint", kSpecial, FIELD(prettyprint), -2, 3, 0, kPrettyprint},
    {"prompt", kTextName, FIELD(prompt), 0, 128, 0, kNone},
    {"quiet", kBoolean, FIELD(quiet), 0, 0, 0, kNone},
    {"rtablesize", kSpecial, 0, 0, 0, 0, kRtablesize},
    {"scientificx", kBoolean, FIELD(scientificx), 0, 0, 0, kNone},
    {"screenheight", kRangeInfinity, FIELD(screenheight), 1, 9999, 9999, kNone},
    {"screenwidth", kRangeInfinity, FIELD(screenwidth), 10, 9999, 0, kNone},
    {"showassumed", kRange, FIELD(showassumed), 0, 2, 0, kNone},
    {"showcolors", kSpecial, 0, 0, 0, 0, kShowColours},
    {"showcolours", kSpecial, 0, 0, 0, 0, kShowColours},
    {"showtermcolors", kSpecial, 0, 0, 0, 0, kShowColours},
    {"showtermcolours", kSpecial, 0, 0, 0, 0, kShowColours},
    {"status", kRange, FIELD(status), 0, 2, 0, kNone},
    {"trailingsemicolon", kBoolean, FIELD(trailingsemicolon), 0, 0, 0, kNone},
    {"typesetting", kSpecial, 0, 0, 0, 0, kTypesetting},
    {"useclientjvm", kSpecial, 0, 0, 0, 0, kUseclientjvm},
    {"verboseproc", kRange, FIELD(verboseproc), 0, 3, 0, kNone},
    {"version", kSpecial, 0, 0, 0, 0, kVersion},
    {"warnlevel", kRange, FIELD(warnlevel), 0, 4, 0, kNone},
    {"worksheetdir", kTextString, FIELD(worksheetdir), 0, 1024, 0, kNone},
};
#undef FIELD

static const VariableRow *FindRow(const char *text) {
  // The first letter chooses the group: only a to w lead anywhere.
  if (text[0] < 'a' || text[0] > 'w') return nullptr;
  for (const VariableRow &row : kRows)
    if (row.name[0] == text[0] && strcmp(row.name, text) == 0) return &row;
  return nullptr;
}

static int64_t &IntField(IFVars *r, size_t offset) { return *reinterpret_cast<int64_t *>(reinterpret_cast<char *>(r) + offset); }
static char *TextField(IFVars *r, size_t offset) { return reinterpret_cast<char *>(r) + offset; }

// Keeps the printer's copy of the settings it reads in step with the record
// in force.
static void MirrorPrintSettings(IFVars *r) {
  if (r != CurrentIFVars()) return;
  PrintSettings *p = CurrentPrintSettings();
  p->indentamount = r->indentamount;
  p->trailingsemicolon = r->trailingsemicolon;
  p->longdelim = r->longdelim;
  p->prettyprint = r->prettyprint;
}

static DAG RangeValue(int64_t v, const VariableRow &row) {
  if (row.kind == kRangeInfinity && v == row.infinity) return Name("infinity");
  if (row.kind == kRangeInfinity && row.infinity == 9999 && v >= 9999) return Name("infinity");
  return NewInteger(v);
}

static DAG PlotBytes(const uint8_t *field) {
  int64_t values[80];
  size_t n = field[0];
  for (size_t i = 0; i < n; i++) values[i] = field[i + 1];
  return ListOf(values, n);
}

static DAG SetPlotBytes(uint8_t *field, DAG name, DAG value) {
  if (IsType(value, STRING) && DagText(value)[0] == '\0') {
    field[0] = 0;
    return nullptr;
  }
  if (!IsType(value, LIST)) return ErrorNode(kMsgPlotType, name);
  Word n = ListLength(value);
  if (n > 80) return ErrorNode(kMsgPlotEntries, name, {ImmediateInt(80)});
  uint8_t bytes[80];
  for (Word i = 1; i <= n; i++) {
    int64_t v;
    if (!WordOf(ListElement(value, i), &v)) return ErrorNode(kMsgPlotType, name);
    if (v < -128 || v > 255) return ErrorNode(kMsgPlotRange, name);
    bytes[i - 1] = uint8_t(v);
  }
  field[0] = uint8_t(n);
  memcpy(field + 1, bytes, n);
  return nullptr;
}

static DAG ColourList(const IFVars *r) {
  int64_t values[kColourEntryCount];
  for (int i = 0; i < kColourEntryCount; i++) values[i] = r->colours[i];
  return ListOf(values, kColourEntryCount);
}

static const char *HelpbrowserName(char c) { return c == 's' ? "standard" : c == 'c' ? "classic" : "text"; }

static bool ReadDouble(DAG x, double *out) {
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL) || IsType(x, FLOAT) ||
      IsType(x, HFLOAT)) {
    *out = FloatValue(x);
    return true;
  }
  return false;
}

static DAG SoftFloatOf(double d) {
  // The width as a float of the form m * 10^e with up to 15 digits.
  char text[64];
  FormatInCLocale(text, sizeof text, "%.15g", d);
  DAG parsed = ParseString(text, 1, nullptr, 1);
  if (parsed == nullptr) return NewInteger(int64_t(d));
  DAG value = Simplify(parsed, 1, CurrentThreadState());
  if (!IsType(value, FLOAT)) {
    DAG f = newFLOAT(value, ImmediateInt(0));
    return Simplify(f, 1, CurrentThreadState());
  }
  return value;
}

static void CurrentDirectoryInto(char *field, size_t size) {
  if (field[0] != '\0') return;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) != nullptr) snprintf(field, size, "%s", buffer);
}

// One variable: read it (value null) or set it. The answer is the value in
// force before the call, an ERROR node, or (for the read-only ones and the
// set of typesetting) what their rows say.
static DAG AccessVariable(DAG name, DAG value, IFVars *r) {
  const VariableRow *row = IsType(name, NAME) ? FindRow(DagText(name)) : nullptr;
  if (row == nullptr) return ErrorNode(kMsgUnknown, name);
  bool set = value != nullptr;
  switch (row->kind) {
    case kBoolean: {
      int64_t &f = IntField(r, row->offset);
      DAG old = Truth(f);
      if (!set) return old;
      if (IsNamed(value, "true"))
        f = 1;
      else if (IsNamed(value, "false"))
        f = 0;
      else
        return ErrorNode(kMsgBoolean, name);
      MirrorPrintSettings(r);
      return old;
    }
    case kRange:
    case kRangeInfinity: {
      int64_t &f = IntField(r, row->offset);
      DAG old = RangeValue(f, *row);
      if (!set) return old;
      int64_t v;
      if (row->kind == kRangeInfinity && IsNamed(value, "infinity")) {
        f = row->infinity;
      } else if (WordOf(value, &v) && v >= row->lo && v <= row->hi) {
        f = v;
      } else {
        return ErrorNode(row->kind == kRange ? kMsgRange : kMsgRangeOrInfinity, name,
                         {NewInteger(row->lo), NewInteger(row->hi)});
      }
      MirrorPrintSettings(r);
      return old;
    }
    case kTextName:
    case kTextString: {
      char *f = TextField(r, row->offset);
      size_t size = size_t(row->hi);
      if (row->kind == kTextString) CurrentDirectoryInto(f, size);
      DAG old = row->kind == kTextName ? Name(f) : strinstall(f);
      if (!set) return old;
      if (!IsText(value) || strlen(DagText(value)) >= size)
        return ErrorNode(kMsgText, name, {NewInteger(int64_t(size) - 1)});
      snprintf(f, size, "%s", DagText(value));
      return old;
    }
    case kSpecial:
      break;
  }
  switch (row->special) {
    case kPrettyprint: {
      DAG old = NewInteger(r->prettyprint);
      if (!set) return old;
      int64_t v;
      if (IsNamed(value, "true"))
        r->prettyprint = 1;
      else if (IsNamed(value, "false"))
        r->prettyprint = 0;
      else if (WordOf(value, &v) && v >= -2 && v <= 3)
        r->prettyprint = v;
      else
        return ErrorNode(kMsgRange, name, {NewInteger(-2), NewInteger(3)});
      MirrorPrintSettings(r);
      return old;
    }
    case kAnsicolor: {
      DAG old = ColourList(r);
      if (!set) return old;
      int64_t v;
      if (IsType(value, LIST)) {
        Word n = ListLength(value);
        if (n > kColourEntryCount) return ErrorNode(kMsgColourEntries, name, {ImmediateInt(kColourEntryCount)});
        int32_t entries[kColourEntryCount];
        for (int i = 0; i < kColourEntryCount; i++) entries[i] = -1;
        for (Word i = 1; i <= n; i++) {
          if (!WordOf(ListElement(value, i), &v) || v < -1 || v > 65535) return ErrorNode(kMsgColourRange, name);
          entries[i - 1] = int32_t(v);
        }
        memcpy(r->colours, entries, sizeof entries);
      } else if (WordOf(value, &v)) {
        if (v < 0 || v > 7) return ErrorNode(kMsgColourMap, name, {ImmediateInt(7)});
        LoadColourMap(r->colours, int(v));
      } else {
        return ErrorNode(kMsgColourType, name);
      }
      r->ansi = 1;
      ColourEntriesChosen = 1;
      return old;
    }
    case kGetansi: {
      char buffer[64];
      int64_t v;
      if (!set) {
        DAG s = newl2(kColourEntryCount + 1, DagTypeBits(EXPSEQ));
        for (int i = 0; i < kColourEntryCount; i++) {
          ColourToANSI(buffer, i);
          DagOp(s, Word(i) + 1) = strinstall(buffer);
        }
        return s;
      }
      if (!WordOf(value, &v) || v < 1 || v > kColourEntryCount)
        return ErrorNode(kMsgGetansi, name, {ImmediateInt(kColourEntryCount)});
      ColourToANSI(buffer, int(v - 1));
      return strinstall(buffer);
    }
    case kEchofile: {
      DAG old = r->echofile[0] == '\0' ? Name("none") : strinstall(r->echofile);
      if (!set) return old;
      if (!IsText(value) || strlen(DagText(value)) >= 260) return ErrorNode(kMsgSymbolText, name, {ImmediateInt(259)});
      if (IsNamed(value, "none")) {
        r->echofile[0] = '\0';
      } else {
        CopyText(r->echofile, sizeof r->echofile, DagText(value));
      }
      InitializeEchoFile(r);
      return old;
    }
    case kHistoryfile: {
      DAG old = r->historyfile[0] == '\0' ? Name("none") : strinstall(r->historyfile);
      if (!set) return old;
      if (!IsText(value) || strlen(DagText(value)) >= 260) return ErrorNode(kMsgSymbolText, name, {ImmediateInt(259)});
      if (IsNamed(value, "default"))
        CopyText(r->historyfile, sizeof r->historyfile, DefaultHistoryFile().c_str());
      else if (IsNamed(value, "none"))
        r->historyfile[0] = '\0';
      else
        CopyText(r->historyfile, sizeof r->historyfile, DagText(value));
      return old;
    }
    case kHelpbrowser: {
      DAG old = Name(HelpbrowserName(r->helpbrowser));
      if (!set) return old;
      if (!IsText(value)) return ErrorNode(kMsgHelpbrowser, name);
      const char *t = DagText(value);
      if (strcmp(t, "standard") == 0)
        r->helpbrowser = 's';
      else if (strcmp(t, "classic") == 0)
        r->helpbrowser = 'c';
      else if (strcmp(t, "text") == 0)
        r->helpbrowser = 't';
      return Name(HelpbrowserName(r->helpbrowser));
    }
    case kTypesetting: {
      if (!set) return Name(r->typesetting == 's' ? "standard" : "extended");
      if (IsText(value) && strcmp(DagText(value), "standard") == 0) {
        r->typesetting = 's';
        return Name("standard");
      }
      if (IsText(value) && strcmp(DagText(value), "extended") == 0 &&
          (KernelOptions.gridNode > 0 || IsJavaGui())) {
        r->typesetting = 'e';
        return Name("extended");
      }
      return ErrorNode(kMsgTypesetting, name);
    }
    case kImaginaryunit: {
      DAG old = Name(r->imaginaryunit);
      if (!set) return old;
      // The unit itself (under whatever name) changes nothing; any other
      // complex number is no symbol.
      if (IsType(value, COMPLEX) && DagLength(value) == 2 && DagOp(value, 1) == ImmediateInt(1)) return old;
      if (!IsText(value) || strlen(DagText(value)) >= 80) return ErrorNode(kMsgImaginary, name, {ImmediateInt(79)});
      DAG symbol = Name(DagText(value));
      DAG attributes = DagOp(symbol, 2);
      DAG protectedName = Name("protected");
      bool isProtected = attributes == protectedName;
      if (IsType(attributes, EXPSEQ))
        for (Word i = 1; i < DagLength(attributes); i++)
          if (DagOp(attributes, i) == protectedName) isProtected = true;
      if (isProtected) return new2(DagTypeBits(ERROR), Seq({strinstall(kMsgImaginaryProtected), symbol}));
      CopyText(r->imaginaryunit, sizeof r->imaginaryunit, DagText(value));
      SetImaginaryUnitText(r->imaginaryunit);
      MakeImaginaryUnitEquation();
      return old;
    }
    case kLatexwidth: {
      DAG old = SoftFloatOf(r->latexwidth);
      if (!set) return old;
      double d;
      if (!ReadDouble(value, &d) || !(d >= 0.0 && d <= 100.0))
        return ErrorNode(kMsgLatexwidth, name, {SoftFloatOf(0.0), SoftFloatOf(100.0)});
      r->latexwidth = d;
      return old;
    }
    case kPlotdevice: {
      DAG old = Name(r->plotdevice);
      if (!set) return old;
      if (!IsText(value) || strlen(DagText(value)) >= 24) return ErrorNode(kMsgSymbolText, name, {ImmediateInt(23)});
      const char *t = DagText(value);
      // "inline" belongs to the worksheet front ends; no front end is told
      // apart yet, and one not recognised plots on the terminal.
      if (strcmp(t, "default") == 0)
        CopyText(r->plotdevice, sizeof r->plotdevice, "char");
      else if (strcmp(t, "postscript") == 0)
        CopyText(r->plotdevice, sizeof r->plotdevice, "ps");
      else
        CopyText(r->plotdevice, sizeof r->plotdevice, t);
      return old;
    }
    case kPlotoptions: {
      DAG old = Name(r->plotoptions != nullptr ? r->plotoptions : "");
      if (!set) return old;
      if (!IsText(value)) return ErrorNode(kMsgPlotoptions, name);
      free(r->plotoptions);
      r->plotoptions = strdup(DagText(value));
      return old;
    }
    case kPreplot:
    case kPostplot: {
      uint8_t *field = row->special == kPreplot ? r->preplot : r->postplot;
      DAG old = PlotBytes(field);
      if (!set) return old;
      DAG error = SetPlotBytes(field, name, value);
      return error != nullptr ? error : old;
    }
    case kRtablesize: {
      DAG old;
      auto asValue = [](int64_t v) { return v == INT32_MAX ? Name("infinity") : NewInteger(v); };
      if (r->rtableColumns == -1) {
        old = asValue(r->rtableRows);
      } else {
        DAG s = Seq({asValue(r->rtableRows), asValue(r->rtableColumns)});
        old = new2(DagTypeBits(LIST), s);
      }
      if (!set) return old;
      auto read = [](DAG x, int64_t *out) {
        if (IsNamed(x, "infinity")) {
          *out = INT32_MAX;
          return true;
        }
        return WordOf(x, out) && *out >= 0 && *out <= INT32_MAX;
      };
      int64_t rows, columns;
      if (read(value, &rows)) {
        r->rtableRows = rows;
        r->rtableColumns = -1;
      } else if (IsType(value, LIST) && ListLength(value) == 2 && read(ListElement(value, 1), &rows) &&
                 read(ListElement(value, 2), &columns)) {
        r->rtableRows = rows;
        r->rtableColumns = columns;
      } else {
        return ErrorNode(kMsgRtablesize, name, {ImmediateInt(0), NewInteger(INT32_MAX)});
      }
      return old;
    }
    case kHighlight: {
      if (!set) return ErrorNode(kMsgHighlightType, name);
      DAG text = value;
      if (IsType(value, LIST)) {
        int64_t state;
        if (ListLength(value) != 2 || !IsText(ListElement(value, 1)) || !WordOf(ListElement(value, 2), &state))
          return ErrorNode(kMsgHighlightList, name);
        text = ListElement(value, 1);
      } else if (!IsText(value)) {
        return ErrorNode(kMsgHighlightType, name);
      }
      // Without the highlighting scanner every character is of class 0.
      size_t n = strlen(DagText(text));
      DAG s = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
      for (size_t i = 0; i < n; i++) DagOp(s, Word(i) + 1) = ImmediateInt(0);
      DAG list = new2(DagTypeBits(LIST), s);
      if (IsType(value, LIST)) return Seq({list, ImmediateInt(0)});
      return list;
    }
    case kUseclientjvm:
      return Truth(r->useclientjvm);
    case kVersion:
      return Name(GetInterfaceVersion());
    case kShowColours:
      return ErrorNode(set ? kMsgCannotSet : kMsgNotSupported, name);
    default:
      return ErrorNode(kMsgUnknown, name);
  }
}

DAG setinterface1(DAG name, DAG value, IFVars *record) { return AccessVariable(name, value, record); }

static DAG Finish(DAG x) { return IsNode(x) && !IsType(x, ERROR) ? Simplify(x, 1, CurrentThreadState()) : x; }

void RequireWritableInterfaceTarget(DAG file) {
  if ((IsType(file, STRING) || IsType(file, NAME)) && !CheckWriteAccess(DagText(file)))
    KernelException(kMsgNoWriteAccess, file);
}

// In secure mode every file a change would have the front end write must be
// writable, checked for the whole request before any variable changes. The
// names none and default of historyfile and terminal of plotoutput name no
// file.
static void CheckSecureTargets(DAG arguments) {
  if (!SecureModeOn()) return;
  auto check = [](DAG name, DAG value) {
    if (!IsType(name, NAME) || !IsText(value)) return;
    const char *v = DagText(value);
    bool special = IsNamed(value, "none") || IsNamed(value, "default");
    if ((strcmp(DagText(name), "historyfile") == 0 && !special) ||
        (strcmp(DagText(name), "plotoutput") == 0 && strcmp(v, "terminal") != 0))
      RequireWritableInterfaceTarget(value);
  };
  Word n = DagLength(arguments) - 1;
  if (n == 2 && !IsType(DagOp(arguments, 1), EQUATION)) {
    check(DagOp(arguments, 1), DagOp(arguments, 2));
    return;
  }
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(arguments, i);
    if (IsType(e, EQUATION)) check(DagOp(e, 1), DagOp(e, 2));
  }
}

DAG setinterface(DAG arguments, IFVars *record) {
  if (!IsType(arguments, EXPSEQ)) arguments = Seq({arguments});
  Word n = DagLength(arguments) - 1;
  if (n == 0) return EmptyExpseq;
  CheckSecureTargets(arguments);
  DAG first = DagOp(arguments, 1);
  if (n == 2 && !IsType(first, EQUATION)) {
    if (!IsType(first, NAME)) return new2(DagTypeBits(ERROR), Seq({strinstall(kMsgSetExpects)}));
    return Finish(setinterface1(first, DagOp(arguments, 2), record));
  }
  DAG results = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) {
    DAG e = DagOp(arguments, i);
    if (!IsType(e, EQUATION) || !IsType(DagOp(e, 1), NAME))
      return new2(DagTypeBits(ERROR), Seq({strinstall(kMsgSetExpects)}));
    DagOp(results, i) = setinterface1(DagOp(e, 1), DagOp(e, 2), record);
  }
  return n == 1 ? Finish(DagOp(results, 1)) : results;
}

DAG getinterface(DAG arguments, IFVars *record) {
  if (!IsType(arguments, EXPSEQ)) arguments = Seq({arguments});
  Word n = DagLength(arguments) - 1;
  if (n == 0) return EmptyExpseq;
  DAG results = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) {
    DAG name = DagOp(arguments, i);
    if (!IsType(name, NAME)) return new2(DagTypeBits(ERROR), Seq({strinstall(kMsgGetExpects)}));
    DagOp(results, i) = AccessVariable(name, nullptr, record);
  }
  return n == 1 ? Finish(DagOp(results, 1)) : results;
}

// ---------------------------------------------------------------------------
// The `interface` builtin
// ---------------------------------------------------------------------------

static DAG StreamRequest(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }

// An ERROR among the answers of several variables is raised like a single one.
static void RaiseErrorsIn(DAG answer) {
  if (IsType(answer, ERROR)) KovraException(DagOp(answer, 1), 0);
  if (IsType(answer, EXPSEQ))
    for (Word i = 1; i < DagLength(answer); i++)
      if (IsType(DagOp(answer, i), ERROR)) KovraException(DagOp(DagOp(answer, i), 1), 0);
}

DAG InterfaceBuiltin(DAG arguments) {
  if (!IsType(arguments, EXPSEQ)) arguments = Seq({arguments});
  Word n = DagLength(arguments) - 1;
  if (n == 0) return EmptyExpseq;
  bool anySet = false;
  for (Word i = 1; i <= n; i++)
    if (IsType(DagOp(arguments, i), EQUATION)) anySet = true;
  DAG answer = InterfaceCallback(StreamRequest(anySet ? "INTERFACE_SET" : "INTERFACE_GET", arguments));
  RaiseErrorsIn(answer);
  return answer;
}
