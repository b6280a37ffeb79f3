// Library archives and repositories: the services the rest of the kernel
// uses to reach procedures that live in the library rather than the kernel.
#pragma once

#include <string>

#include "store/dag.h"

// The library procedure prefix + name (or nameNode, such as the TABLEREF
// ilog[2], when name is null) applied to the argument sequence, loaded from
// the library when unassigned. caller names the kernel routine for messages.
DAG CallLibraryProc(const char *name, DAG nameNode, const char *prefix, DAG args, const char *caller);

// A native stand-in for a library routine (prefix + name), called with the
// argument sequence; registered stand-ins are found before the library.
typedef DAG (*LibraryRoutine)(DAG args, void *data);
// False when the registry is full or a text is too long.
bool RegisterLibraryRoutine(const char *prefix, const char *name, LibraryRoutine routine, void *data);
void UnregisterLibraryRoutine(const char *prefix, const char *name);
bool FindLibraryRoutine(const char *prefix, const char *name, LibraryRoutine *routine, void **data);

// The recorded kind of a name's entry in the first repository of the list that
// has one, or `FAIL`.
DAG LookupRepositoryMemberKind(DAG name, DAG repositories, int flag, int lock);
// Loads a name's library definition (NAME bit 41) and completes a module value
// whose members are still to be loaded (MODULE bit 43).
void readstore(DAG name, DAG unused, _ThreadLocalData *state);
// readstore with a back-reference table of its own, disposed afterwards.
void LoadWithScratchTable(DAG name, _ThreadLocalData *state);

// The NAME prefix + name with its library value loaded, or EmptyExpseq when the
// name has no value. A routine found nowhere is remembered as looked up: it is
// searched again only after libname changes.
DAG LookupLibraryRoutine(const char *prefix, const char *name);
// The procedure module:-member, the module loaded from the library when not
// yet looked up; member (when not null) receives the member as fetched.
// Raises "%1:-%2: missing system function" when there is none.
DAG FindSystemFunction(const char *module, const char *member, DAG *memberOut);
// The same, answering null when there is none (no error is raised).
DAG FindSystemFunctionIfAny(const char *module, const char *member, DAG *memberOut);
// FindSystemFunction's procedure applied to the argument sequence.
DAG LookupSystemFunction(const char *module, const char *member, DAG args);
// The member reached through a path of module names (count texts, the
// first a module) applied to the argument sequence.
DAG CallSystemFunctionPath(int count, const char *const *texts, DAG args);
// True when no repository of libname holds the name (and it is neither
// pre-installed nor shipped with the kernel); with skipSlash, names holding
// "/" or beginning with "_" are never outside.
bool IsNameOutsideLibrary(DAG name, int skipSlash);
// The search of libname's repositories for the member text.k, as library
// routines are looked up (plain .k files of components without a record
// always); 1 when one was read, 0 when none, -1 when a component that is no
// STRING ended the search. The caller holds the repository lock.
int SearchLibraryRoutine(const std::string &text);
// The process-wide lock that serialises library loading in multithreaded mode.
extern KernelMutex RepositoryLock;
// A new value of libname validated, stored and made the repository list; answers the value stored.
DAG refresh_libname(DAG value, int flag);

// The library procedures shipped with the kernel: source texts in the kernel's
// own language (src/library/lib/*.kvl, compiled in as texts), each a sequence
// of definitions "`name` := ..." that begin at the start of a line. A name's
// definition is parsed and run the first time the name is looked up.
struct LibrarySourceFile {
  const char *file;  // null ends the table
  const char *text;
};
extern const LibrarySourceFile LibrarySourceFiles[];
// Runs the shipped definition of the name, if there is one; true when it did.
bool LoadShippedDefinition(DAG name, _ThreadLocalData *state);
// Whether the kernel ships a definition of the name text.
bool HasShippedDefinition(const char *text);
