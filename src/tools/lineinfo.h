// Line information of definitions read from source, beyond what debug.h
// shares: the readers' hook, the reading of an entry's fields, the root put
// in place of ">" and the existence test of source files.
#pragma once

#include <string>

#include "store/dag.h"

// A PROC or MODDEF just read (anything else is left alone): its line
// information recorded under name (the NAME or indexed NAME assigned, null,
// or the immediate 0 to ask only whether it stays), else stripped.
void NoteDefinitionRead(DAG name, DAG definition, _ThreadLocalData *state);

// An entry is a LIST [file, line, ...]; the parser writes the fields as the
// LIST's own words, a LIST around a sequence is read the same way.
int64_t LineEntryFieldCount(DAG entry);
DAG LineEntryField(DAG entry, int64_t k);
// At least four fields, a STRING file and an immediate line.
bool IsRegisteredLineEntry(DAG entry);

// The installation root with a trailing "/", read once; empty when none.
const std::string &LineInfoRoot();
// text with the root in place of a leading ">" (or ">/").
std::string LineInfoFileName(const char *text);
// A regular file that secure mode lets this session read (never opened: a
// FIFO would hang the reader).
bool IsReadableRegularFile(const char *path);

