// The calls the printf family of the external API evaluates, built apart from
// their evaluation so that the entries for outside threads can hand the same
// calls to the embedding host.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "store/dag.h"

// fprintf(default, fmt, values...) with each C argument of fmt converted by
// its conversion character.
DAG BuildCValuePrintfCall(const char *fmt, va_list ap);
// The number of arguments an ALGEB format takes: one per '%', "%%" none.
int64_t CountAlgebPrintfArguments(const char *fmt);
// function(fmt, a1, ...) with the arguments the format takes, each read from
// the source by next.
typedef DAG (*AlgebArgumentSource)(void *source);
DAG BuildAlgebPrintfCall(const char *function, const char *fmt, AlgebArgumentSource next, void *source);
DAG NextAlgebFromVaList(void *source);  // source: a va_list *
DAG NextAlgebFromArray(void *source);   // source: an ALGEB ** cursor
// The answers of the entries, read from the evaluated call.
int PrintfCountResult(DAG result);
int AlgebPrintfResult(DAG result);
DAG SprintfStringResult(DAG result);
// INTERFACE_LPRINT(e).
DAG LprintCall(DAG e);
// The userinfo sequence (level, name, [NoName,] text); a null name is
// `external`, a null text the empty one.
DAG UserInfoArguments(int level, const char *name, const char *text, bool noName);
