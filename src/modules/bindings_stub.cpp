// Name bindings in their least form, until `use`, `bind` and top-level local
// declarations build binding frames: a binary search by name text over a
// sorted table of binding entries.
#include <cstring>

#include "modules/modules.h"
#include "parse/parse.h"

// The NAME a binding entry's key stands for (ASSIGN and DCOLON keys are looked
// through to their left side).
static DAG BindingKeyName(DAG key) {
  while (IsType(key, ASSIGN) || IsType(key, DCOLON)) key = DagOp(key, 1);
  return key;
}

Word *FindBinding(DAG table, DAG name, int flag) {
  (void)flag;
  if (!IsType(table, EXPSEQ) || !IsType(name, NAME)) return nullptr;
  const char *text = DagText(name);
  int64_t low = 1, high = int64_t(DagLength(table)) - 1;
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    DAG entry = DagOp(table, Word(mid));
    DAG key = IsNode(entry) ? BindingKeyName(DagOp(entry, 1)) : nullptr;
    if (!IsType(key, NAME)) return nullptr;
    int c = strcmp(DagText(key), text);
    if (c == 0) return entry;
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  // The imaginary unit's equation is the implicit last entry of every binding
  // list, unless an open scope declares a name of its spelling itself.
  DAG unit = ImaginaryUnitEquation;
  if (unit != nullptr && DagOp(unit, 1) == name && ImaginaryShadowCount(CurrentThreadState()) == 0)
    return reinterpret_cast<Word *>(unit);
  return nullptr;
}
