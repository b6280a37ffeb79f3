// The ten element datatypes the pair-visitor and product tests draw
// operands from (datatype anything twice: as itself and as sfloat), with
// the datatype expression of each.
#pragma once

#include "rtable/rtable_record.h"
#include "store/dag.h"

namespace datatype_table {

struct Datatype {
  const char *name;
  int code;
  const char *expression;  // code 0 only
  bool complex;
};

inline constexpr Datatype kDatatypes[] = {
    {"anything", RTABLE_DAG, "anything", false},   {"sfloat", RTABLE_DAG, "sfloat", false},
    {"complex(sfloat)", RTABLE_CXDAG, nullptr, true}, {"integer[1]", RTABLE_INTEGER8, nullptr, false},
    {"integer[2]", RTABLE_INTEGER16, nullptr, false}, {"integer[4]", RTABLE_INTEGER32, nullptr, false},
    {"integer[8]", RTABLE_INTEGER64, nullptr, false}, {"float[8]", RTABLE_FLOAT64, nullptr, false},
    {"complex[8]", RTABLE_COMPLEX, nullptr, true},    {"float[4]", RTABLE_FLOAT32, nullptr, false},
};

inline DAG DatatypeExpression(const Datatype &t) {
  return t.code == RTABLE_DAG ? naminstall(t.expression) : MakeRtableDatatypeExpr(t.code, naminstall("anything"), false);
}

}  // namespace datatype_table
