// The checker's pieces shared between its entry and its walk.
#pragma once

#include <string>

#include "tools/sift.h"

inline DAG NewEmptySequence() { return newl2(1, DagTypeBits(EXPSEQ)); }
int64_t KindThreshold(int kind);
void PrintReportExpression(DAG e, CheckerState *state);
std::string PrintToText(DAG e, DAG procedure);
DAG PrintToName(DAG e);
void SetCurrentCheckerState(CheckerState *state);
DAG &AnalysisStackSlot();
void ClearExpansionChain();

void AnalyseProcedure(DAG definition, const char *name, DAG module, CheckerState *state);
void CheckStatement(DAG s, CheckerState *state);
int CheckExpression(DAG e, int byName, CheckerState *state);
void FinishFileReport(CheckerState *state);
