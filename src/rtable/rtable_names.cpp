// The installed names of the rtable model, one static root.
#include "rtable/rtable_names.h"

namespace {
RtableNames TheRtableNames;
KOVRA_STATIC_ROOT(TheRtableNames);
}  // namespace

const RtableNames &GetRtableNames() {
  static const char *const kTexts[] = {
      "anything", "sfloat", "complex", "integer", "float", "hfloat", "double", "boolean", "truefalse",
      "truefalseFAIL",
      "datatype", "storage", "subtype", "order", "readonly", "attributes", "shape", "fill", "transpose",
      "Array", "Matrix", "Vector", "column", "row", "Fortran_order", "C_order",
      "sparse", "upper", "lower", "strict", "band", "rectangular", "empty", "diagonal", "scalar", "triangular",
      "Hessenberg",
      "unit", "skewsymmetric", "skewhermitian",
      "true", "false",
  };
  return StaticNames(TheRtableNames, kTexts);
}
