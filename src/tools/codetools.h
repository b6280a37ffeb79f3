// The kernel side of the CodeTools package and the rewrite of member
// selections in expressions typed for the debugger.
#pragma once

#include "store/dag.h"

// CodeToolsInterface(id, ...): function id 1 runs the reporting option-lock
// analysis over its one argument and answers (locked, procedures); other ids
// answer nothing.
DAG CodeToolsInterface(DAG args);

// Every member selection m:-x in e becomes the call procedure(m', "x"), m'
// rewritten the same way. Procedures, modules and their definitions keep
// their own selections; a quoted global selection :-x stays. Answers e itself
// when nothing changed (no copy made), else a copy (not simplified).
DAG ReplaceMemberReferences(DAG e, DAG procedure);
// The rewrite for text parsed in the debugger form: each selection becomes a
// call of the builtin debuggerMemberLookup.
DAG ReplaceDebuggerMemberReferences(DAG e);
