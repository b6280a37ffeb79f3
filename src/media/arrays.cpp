// Image and audio Arrays: the shape tests every codec makes, the Arrays the
// readers make, the base64 image builtins and the numeric arguments of the
// image builtins.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgImageToRead[] =
    "dense rectangular H x W Array or Matrix, H x W x 3 Array, or H x W x 4 Array of integer[1] or float[8] "
    "required to read an image";
constexpr char kMsgImageSize[] = "%1 rows and %2 columns required to read %3";
constexpr char kMsgImageToWrite[] =
    "dense rectangular H x W Array or Matrix, H x W x 3 Array, or H x W x 4 Array of integer[1] or float[8] "
    "expected";
constexpr char kMsgInvalidOption[] = "invalid %1 option: %2";

DAG NewPlainArray(int code, int dims, int64_t *bounds, int order) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = code;
  settings.datatypeExpr = MakeRtableDatatypeExpr(code, nullptr, false);
  settings.order = order;
  settings.numDims = dims;
  return CreateRtable(&settings, nullptr, bounds, 2);
}

}  // namespace

bool IsImageShape(DAG image) {
  if (!IsType(image, RTABLE) || !RtableIsPlainRect(image)) return false;
  int code = RtableDatatypeCodeOf(image);
  if (code != RTABLE_INTEGER8 && code != RTABLE_FLOAT64) return false;
  int dims = RtableNumDims(image);
  if (dims == 2) return true;
  if (dims != 3) return false;
  int64_t k = RtableExtent(image, 3);
  return k == 3 || k == 4;
}

void CheckImageForReading(DAG image) {
  if (!IsImageShape(image) || RtableIsReadOnly(image)) RaiseImageForReading();
}

void RaiseImageForReading() { KernelException(kMsgImageToRead); }

void CheckImageSize(DAG image, int64_t height, int64_t width, const char *name) {
  if (RtableExtent(image, 1) != height || RtableExtent(image, 2) != width)
    KernelException(kMsgImageSize, Newint(height), Newint(width), strinstall(name));
}

void CheckImageForWriting(DAG image) {
  if (!IsImageShape(image)) KernelException(kMsgImageToWrite);
}

ImageLayout ImageLayoutOf(DAG image) {
  ImageLayout l;
  l.h = RtableExtent(image, 1);
  l.w = RtableExtent(image, 2);
  l.k = RtableNumDims(image) == 3 ? RtableExtent(image, 3) : 1;
  l.cOrder = RtableIsCOrder(image);
  l.code = RtableDatatypeCodeOf(image);
  l.data = RtableData(image);
  return l;
}

DAG NewImageArray(int code, int64_t h, int64_t w, int channels) {
  int64_t bounds[6] = {1, h, 1, w, 1, channels};
  return NewPlainArray(code, channels > 1 ? 3 : 2, bounds, RTABLE_C);
}

DAG NewScratchArray(int code, int64_t n) {
  int64_t bounds[2] = {1, n};
  return NewPlainArray(code, 1, bounds, RTABLE_FORTRAN);
}

DAG NewScratchArray2(int code, int64_t n1, int64_t n2) {
  int64_t bounds[4] = {1, n1, 1, n2};
  return NewPlainArray(code, 2, bounds, RTABLE_FORTRAN);
}

void DisposeScratchArray(DAG array) {
  if (array != nullptr) DisposeRtable(array);
}

bool ImageNumberArgument(DAG x, double *out, _ThreadLocalData *state) {
  DAG v = (IsType(x, HFLOAT) && UseHardwareFloatsInEffect(state)) ? x : EvalFloat(x);
  if (!IsRealNumberNode(v)) return false;
  if (IsNode(v) && (IsUndefinedNumber(v) || IsInfinite(v))) return false;
  *out = ConvertNumberToDouble(v);
  return true;
}

void RaiseInvalidImageOption(DAG procedure, DAG option) { KernelException(kMsgInvalidOption, procedure, option); }

DAG Base64ImageBuiltin(int number, DAG args) {
  const char *text = DagText(Arg(args, 1));
  int code = (ArgCount(args) == 2 && IsNameText(Arg(args, 2), "integer")) ? RTABLE_INTEGER8 : RTABLE_FLOAT64;
  switch (number) {
    case 544: return ReadBMP(nullptr, text, nullptr, code);
    case 545: return ReadJPEG(nullptr, text, nullptr, code);
    default: return ReadPNG(nullptr, text, nullptr, code);
  }
}

DAG ImageToBase64PngBuiltin(DAG args) { return WritePNG(nullptr, Arg(args, 1)); }
