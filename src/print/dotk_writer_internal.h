// The .k writer's private interface: the record characters, the writer's
// state of one PrintDotK call and the functions its two files share.
#pragma once

#include <cstdint>

#include "print/print.h"

// Record characters less 32, by DagTypeId; from 63 the variants (type + 62)
// written for the forms with attributes; -1 at 125 ends the table for readers.
struct DotkCharTable {
  signed char c[128];
};
static constexpr DotkCharTable MakeDotkTypeChars() {
  DotkCharTable t{};
  const char *plain = "!\"#$]^Q%_&'()*+,zdi-./012345gh6789Tw;<=Xb`>?@ABCDYZO[\\aeEFGc";
  for (int i = 0; plain[i] != 0; i++) t.c[i + 1] = (signed char)(plain[i] - 32);
  t.c[DEBUG] = 'P' - 32;  // CONTROL (61) has no record and stays 0
  t.c[FLOAT + 62] = 'H' - 32;
  t.c[NAME + 62] = 'I' - 32;
  t.c[TABLEREF + 62] = 'J' - 32;
  t.c[FUNCTION + 62] = 'K' - 32;
  t.c[EQUATION + 62] = 'N' - 32;
  t.c[LIST + 62] = 'L' - 32;
  t.c[SET + 62] = 'M' - 32;
  t.c[125] = -1;
  return t;
}
static constexpr DotkCharTable DotkTypeChars = MakeDotkTypeChars();
static_assert(DotkTypeChars.c[FOREIGN] == 'c' - 32 && DotkTypeChars.c[CONTROL] == 0 &&
                  DotkTypeChars.c[NEXT] == '\\' - 32 && DotkTypeChars.c[POLY] == 'z' - 32,
              "record characters out of place");

inline int TypeChar(DagTypeId t) { return DotkTypeChars.c[t] + 32; }
inline int VariantChar(DagTypeId t) { return DotkTypeChars.c[t + 62] + 32; }

// The modules being written with their instance names' values (the `y`
// form), innermost first.
struct DotKValueModule {
  DAG module;
  const DotKValueModule *outer;
};

struct DotKWriter {
  bool noValues, nameAlwaysAttributed, display, elideIntegers, keepLocalNames, expandPolynomials;
  int32_t depth;
  int32_t nameValueDepth;
  int64_t count;  // whole archives pass 2^31 records
  void *saveContext;
  DAG currentName;
  void *sinkData;
  DotKSinkFunction sink;
  DotKErrorFunction onError;
  DAG table;            // the caller's numbering table, or null for the private one
  struct IdentityTable *privateTable;
  DAG keep;             // nodes built while writing: they must outlive their numbers
  OutputWriter lines;
  OutputWriter *writer;  // &lines once the call has begun
  bool errorProcPending;  // our error procedure is still on the thread's stack
  bool kernelErrorRaised;  // a kernel error left the writer: onError still to hear it
  const DotKValueModule *valueModules;  // innermost first, or null
};

inline void PutChar(DotKWriter *w, int c) { WriterPutChar(w->writer, c); }

void WriteDotK(DAG b, DotKWriter *w);
// Writes a node made while writing, held for as long as its number stands.
void WriteBuilt(DAG x, DotKWriter *w);
DAG KeepNode(DAG x, DotKWriter *w);
// Numbers b and answers true, or writes its back reference and answers false.
bool EnterRecord(DAG b, DotKWriter *w);
// In the record of b (numbered already): writes replacement in b's place,
// with b's number; or gives b's number up for the records written next.
void WriteReplacement(DAG b, DAG replacement, DotKWriter *w);
void GiveUpNumber(DAG b, DotKWriter *w);
void WriteDotKSigned(int64_t v, DotKWriter *w);
inline void WriteDotKCount(int64_t v, DotKWriter *w) { WriteDotKSigned(v, w); }
void WriteCountedText(const char *text, DotKWriter *w);
bool IsNameWithTextNode(DAG x, const char *text);
// The installed NAME of that text, or an unsimplified NAME spelled so.
bool IsNamedAs(DAG x, const char *text);

// Names, modules and records (dotk_writer_names.cpp).
void WriteNameRecord(DAG b, DotKWriter *w);
void WriteModuleRecord(DAG b, DotKWriter *w);
// The lexical pairs of a procedure or module definition as they are written:
// inside a module written with its values, a pair that refers to one of its
// instance names names the definition's member there (the reader binds such
// pairs to the instance it makes).
DAG LexicalsAsWritten(DAG lexicals, DotKWriter *w);
// nameOverride, when given, is written in place of the definition's name.
void WriteModdefBody(DAG d, DAG nameOverride, DotKWriter *w);
