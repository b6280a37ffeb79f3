// The installed names the rtable model builds and compares: datatype,
// storage, subtype and order expressions, option names and shape names.
// Filled on first use and again after a restart.
#pragma once

#include "store/dag.h"

struct RtableNames {
  // datatypes
  DAG anything, sfloat, complex, integer, floatName, hfloat, doubleName, boolean, truefalse, truefalseFAIL;
  // option names
  DAG datatype, storage, subtype, order, readonly, attributes, shape, fill, transpose;
  // subtypes and orders
  DAG Array, Matrix, Vector, column, row, FortranOrder, COrder;
  // storages and their qualifiers
  DAG sparse, upper, lower, strict, band, rectangular, empty, diagonal, scalar, triangular, Hessenberg;
  // shapes (the skew names are the stored spelling of the anti ones)
  DAG unit, skewsymmetric, skewhermitian;
  DAG trueName, falseName;
};

const RtableNames &GetRtableNames();

// The text of a NAME or STRING, null for anything else.
inline const char *RtableNameText(DAG x) {
  return (IsType(x, NAME) || IsType(x, STRING)) ? DagText(x) : nullptr;
}
