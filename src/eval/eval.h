// Evaluator services used by the store and numbers before the evaluator exists.
#pragma once

#include "store/dag.h"

void CheckTimeLimit(_ThreadLocalData *state);
int CompareValuesForEquality(DAG a, DAG b, _ThreadLocalData *state);
DAG InterfaceCallback(DAG call);
