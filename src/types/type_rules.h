// Private to the type checker: the tables of builtin type names, one per
// topic, that the name lookup joins.
#pragma once

#include <cstddef>

#include "types/types.h"

constexpr DagTypeId kNoDagType = DagTypeId(0);

struct NamedTypeRule {
  const char *name;
  NamedTypeTest test;
  // The one DAG type the name denotes, or kNoDagType.
  DagTypeId dagType;
};

extern const NamedTypeRule kNumericTypeRules[];
extern const size_t kNumericTypeRuleCount;
extern const NamedTypeRule kExpressionTypeRules[];
extern const size_t kExpressionTypeRuleCount;
