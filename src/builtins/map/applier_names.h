// Private to the map family: the names its appliers and walkers recognise by
// identity, installed once per name table.
#pragma once

#include "store/dag.h"

struct MapNames {
  // Operators and builtins with appliers of their own.
  DAG minus, abs, conjugate, lhs, rhs, min, max, notName, nops, op, has, hastype, type;
  DAG plus, times, divide, power, powerStars, index, andName, orName, xorName, unionName, intersect, member;
  DAG marker;
  // Names of the options, messages and rules.
  DAG trueName, falseName, FAIL, NULLName, ifName, ifelse, evalhf, indices, inplace, flatten, fold, reduce,
      scan, tasksize, object, map, map2, select, remove, selectremove, whattype, undefined, floatName,
      implies, less, lessEqual, notEqual, greater, greaterEqual, equal, list, tableName, in;
};
// The names of the current name table (installed again after a restart).
const MapNames &MapFamilyNames();
