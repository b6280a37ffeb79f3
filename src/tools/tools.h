// Developer tools: the analyses that look at procedures as code.
#pragma once

#include <cstdint>

#include "store/dag.h"

// The option-lock analysis: which procedures reached from an expression use
// variables of enclosing scopes (lexicals) or global variables. It follows
// names to their values (loading library definitions on the way) and walks
// into modules, procedures and compound expressions; procedures declared
// threadsafe are left alone.
struct OptionLockAnalysis {
  int64_t lockedCount = 0;     // procedures found to use lexicals or globals
  int64_t procedureCount = 0;  // procedures met, analysed or skipped
  DAG visited = nullptr;       // node -> FAIL while analysed, then 1
  bool report = false;         // warn about each procedure found
  bool addLock = false;        // give each procedure found the option lock
};

// Runs the analysis over e; owner names e in the warnings.
void AnalyseOptionLock(DAG e, DAG owner, OptionLockAnalysis *analysis, DAG *moduleTable);
// The adding run over a name or value: every procedure found gets the option
// `lock` appended (in place), with a level-2 warning each when report is set.
void AddOptionLocks(DAG nameOrValue, bool report);
