// DAG inspection: address handles and the weak table that records them, the
// builtins that take objects apart and build them from words, and the
// structure validator every object they hand out or build goes through.
#pragma once

#include "store/dag.h"

struct ThreadLocalMarkStack;

// Handle = word + 4 (2^63 - 1): no handle fits a machine word.
constexpr char kAddressHandleOffsetText[] = "36893488147419103228";

DAG RegisterAddressHandle(DAG word);
bool IsAddressHandle(DAG x);
void InitAddressHandleTable(int restart);
// Marks the pair of every marked handle; answers how many pairs it newly
// marked, so the collector can drain and call again until none is left.
int64_t MarkAddressHandles(ThreadLocalMarkStack *stack);
// The word a pointto argument designates, after every check; name: the
// procedure named in the argument errors.
DAG ResolveAddressHandle(DAG argument, DAG name);
DAG pointto(DAG handle);
// The word a registered handle designates, without checks.
DAG ResolveRegisteredWord(DAG handle);

// Builtins 299, 315, 332, 405.
DAG HackwareToPointerBuiltin(DAG args, DAG head);
DAG PointtoBuiltin(DAG args, DAG head, bool asAddress);
DAG AssembleBuiltin(DAG args, DAG head);
DAG DisassembleBuiltin(DAG args, DAG head);

// The validator.
bool CheckDagStructure(DAG s, int64_t depth);
bool IsValidDagAddress(const void *address);
bool IsLiveDagAddress(DAG s);
bool IsInActiveStackArea(const void *address);
// Whether the heap holds a live node that starts at exactly this word.
bool IsLiveNodeStart(DAG s);
// Where the validator's lines go (the front end unless a test catches them).
typedef void (*DagProblemSink)(const char *line);
DagProblemSink SetDagProblemSink(DagProblemSink sink);
