// Records of compile and link settings for generated wrappers, and the process-wide default record.
#pragma once

#include <cstdint>
#include <string>

#include "store/dag.h"

// GCC is the default here; the names GCC, MSVC and WATCOM select a family.
enum CompileOptionsFamily : int32_t { kCompileFamilyGcc = 0, kCompileFamilyMsvc = 1, kCompileFamilyWatcom = 2 };

DAG CreateCompileOptions(int32_t family);
// A copy whose variables are new and whose own commands read them; the family's text is built again and
// every setting carried over.
DAG CopyCompileOptionsOfFamily(DAG record, int32_t family);
// The copy of the default record (of the default's family).
DAG CopyCompileOptions(DAG record);
// The setting as a STRING, or null when it is NULL or unassigned.
DAG GetCompileOption(DAG record, const char *name);
// The value a setting takes (NULL for none, the elements of a list), or the refusal SetCompileOption
// would raise: define_external checks each option where it is given, before any record exists.
DAG CheckCompileOptionValue(const char *name, DAG value);
void SetCompileOption(DAG record, const char *name, DAG value);
// Runs the compile command and the link command; answers the path of the built library.
std::string CompileAndLinkWrapper(DAG record);
// The default record, built on first use (under KernelVectorMutex).
DAG DefaultCompileOptionsRecord();
// A fresh record of the family becomes the default.
void ReplaceDefaultCompileOptions(int32_t family);
