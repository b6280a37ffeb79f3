// The program checker behind _sift: it reads parsed statements, procedures
// and modules without running them and writes a report of suspicious code.
#pragma once

#include <cstdint>
#include <string>

#include "store/dag.h"

constexpr int kCheckerKindCount = 36;

struct KnownName {
  const char *name;
  const char *description;  // "" when the row has none
};
extern const KnownName kKnownNameTable[];
extern const int kKnownNameCount;

// The row of text in the name table, or -1.
int FindKnownName(const char *text);

// One check's state, and one copy per procedure or module under analysis.
// Copies live in the analysing frames (scanned conservatively); the thread's
// checker slot points at the innermost, whose parent chain the marker follows.
struct CheckerState {
  int64_t syntaxonly = 0;
  DAG parameters{}, locals{}, scoped{}, exports{}, globals{}, underscoreGlobals{}, systemNames{},
      catenatedNames{};
  DAG subjectKinds{};
  DAG unreachable{}, equationStatements{}, outsideProcedure{}, outsideLoop{}, macroNonNames{},
      iterationNoVariable{}, impliedMultiplications{}, invalidLeftSides{}, ineffectualWith{};
  DAG calledFunctions{}, errorCalls{}, loopVariables{};
  int64_t flowEnded = 0;
  DAG flowEndName{};
  int64_t flowEndLocation = 0, loopDepth = 0;
  int64_t argsUsed = 0, nargsUsed = 0;
  DAG skipNames{};
  int64_t skipCount = 0;
  DAG macros{};
  int64_t depth = 0;
  std::string currentName;
  DAG currentNode = nullptr;
  CheckerState *parent = nullptr;
  int64_t threshold[kCheckerKindCount] = {}, enabled[kCheckerKindCount] = {};
  int64_t countByLevel[5] = {};
  int64_t infoLevel = 2, sectionMinLevel = 4, overallMinLevel = 4;
  // The report writer's line.
  int64_t width = 79, indent = 0, continuationIndent = 4, remaining = 79;
  std::string line;
  int64_t escapeCount = 0;
  DAG locations{};
  DAG currentStatement = nullptr;
};

DAG RunProgramChecker(DAG args);
bool IsKindEnabled(int kind, const CheckerState *state);
void MarkCheckerState(_ThreadLocalData *state, struct ThreadLocalMarkStack *stack);

// The report writer, exposed for its tests.
void PrepareReportBuffers(CheckerState *state);
void StartReportLine(int64_t n, CheckerState *state);
void SetContinuationIndent(int64_t n, CheckerState *state);
void WriteReportText(const char *text, CheckerState *state);
void WriteReportChar(int c, CheckerState *state);
void EndReportLine(CheckerState *state);
void DropLeadingChars(char *buffer, int64_t n);
// Where the writer's text goes; the interface's character stream unless a
// test puts its own sink in place.
using ReportSink = void (*)(const char *text);
void SetReportSink(ReportSink sink);
