// Helpers shared by the renderer's contour, isosurface and lighting code.
#pragma once

#include "plot/render.h"

// WordAlloc that raises the kernel's out-of-memory error instead of
// answering null.
Word *ShadingAlloc(MemoryArea *area, int64_t words);

template <typename T>
T *ShadingNew(MemoryArea *area, int64_t extraWords = 0) {
  return reinterpret_cast<T *>(ShadingAlloc(area, int64_t((sizeof(T) + 7) / 8) + extraWords));
}

// A temporary named area, freed on every way out of its scope.
struct ScratchArea {
  MemoryArea area;
  explicit ScratchArea(const char *name) { initarea(&area, 0, name); }
  ~ScratchArea() { freearea(&area); }
  ScratchArea(const ScratchArea &) = delete;
  ScratchArea &operator=(const ScratchArea &) = delete;
};

// The pieces of a triangle at one contour level: up to three segments, each
// as two points (x, y). Answers the number of segments.
struct ContourSegment {
  double x1, y1, x2, y2;
};
int ContourTriangleSegments(const double *x, const double *y, const double *z, double level,
                            ContourSegment out[3]);

// The points and polygon of one tetrahedron of an isosurface cell, appended
// to the running lists of the triangulation (v[i] null: the tetrahedron is
// skipped).
void IsosurfaceTetrahedron(MemoryArea *area, PlotVertex *const v[4], const double s[4]);
