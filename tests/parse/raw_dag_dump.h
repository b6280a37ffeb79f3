// A plain text form of raw DAGs for the parser tests, until the printer
// exists: TYPE(operand, ...) for nodes, decimal integers, names as their text
// (in back quotes when not a plain identifier), strings in double quotes and
// E for an empty expression sequence.
#pragma once

#include <cctype>
#include <string>

#include "numbers/numbers.h"
#include "store/dag.h"

namespace raw_dag_dump {

struct DumpOptions {
  // A PROC's option slot (operand 3) is rewritten by the option processing;
  // the grammar tests leave it out ("_").
  bool hideProcOptions = true;
};

inline bool IsPlainName(const char *text) {
  if (!isalpha((unsigned char)text[0]) && text[0] != '_') return false;
  for (const char *p = text + 1; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_') return false;
  return true;
}

inline std::string Dump(DAG x, const DumpOptions &options = DumpOptions{}) {
  if (x == nullptr) return "0";
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  DagTypeId type = HeaderType(x[0]);
  switch (type) {
    case INTPOS:
    case INTNEG:
      return DagText(IntegerToName(x));
    case NAME:
      return IsPlainName(DagText(x)) ? std::string(DagText(x)) : "`" + std::string(DagText(x)) + "`";
    case STRING:
      return "\"" + std::string(DagText(x)) + "\"";
    case BINARY:
      return "BINARY(" + std::to_string(x[1]) + ")";
    default:
      break;
  }
  if (type == EXPSEQ && DagLength(x) == 1) return "E";
  const char *name = DagTypeName(type);
  std::string out = name != nullptr ? name : "?";
  out += "(";
  for (Word i = 1; i < DagLength(x); i++) {
    if (i > 1) out += ", ";
    if (type == PROC && i == 3 && options.hideProcOptions) out += "_";
    else out += Dump(DagOp(x, i), options);
  }
  return out + ")";
}

}  // namespace raw_dag_dump
