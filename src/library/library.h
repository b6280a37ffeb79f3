// Library archives and repositories: the services the rest of the kernel
// uses to reach procedures that live in the library rather than the kernel.
#pragma once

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

// The NAME prefix + name with its library value loaded, or EmptyExpseq when the
// name has no value.
DAG LookupLibraryRoutine(const char *prefix, const char *name);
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
