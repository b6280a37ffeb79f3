// What the image builtins of this folder share beyond media.h: the raise of a
// first argument that is not image data, and the rotation kernels (callable
// directly by tests).
#pragma once

#include <cstdint>

#include "media/media.h"

// "%1 expects its 1st argument to be of type dense rectangular ..."
[[noreturn]] void RaiseNotImageArgument(DAG head);

// The rotation of an image's element data in place by the residual angle e
// (|e| <= pi/4) after a half and a quarter turn, or with extent the grown
// size (rows, columns) instead. background holds one value per channel (four;
// bytes for integer[1]). Each answers what rtable_rotate answers.
DAG RotateImageFloat64(DAG image, int64_t w, int64_t h, int64_t c, const double *background, double e, bool quarter,
                       bool half, bool extent);
DAG RotateImageInt8(DAG image, int64_t w, int64_t h, int64_t c, const uint8_t *background, double e, bool quarter,
                    bool half, bool extent);
