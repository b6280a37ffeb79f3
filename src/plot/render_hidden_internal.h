// The state of one hidden-surface sweep shared by its event handling
// (render_hidden.cpp) and its visible regions (render_regions.cpp): the
// tolerances, the edge tree, the depth sets, the outline chains.
#pragma once

#include "plot/render_sweep_internal.h"

struct HiddenSweep {
  RenderDevice *device;
  SweepTolerances tol;
  SweepTree tree;
  DepthSets sets;
  MemoryArea *boundaryArea;  // "boundary"
  OutlineArrays *outline;
};

// Deleted from the tree: events still queued for the edge are void.
constexpr uint32_t kEdgeGone = 1u << 3;

inline bool IsLineEdge(const ActiveEdge *edge) { return (edge->flags & kEdgeLine) != 0; }
inline bool IsBoundaryEdge(const ActiveEdge *edge) {
  return (edge->flags & (kEdgeLine | kEdgeBoundary)) == kEdgeBoundary;
}
inline bool IsLeftEdge(const ActiveEdge *edge) { return (edge->flags & kEdgeLeft) != 0; }
inline ScenePolygon *EdgePolygon(const ActiveEdge *edge) { return static_cast<ScenePolygon *>(edge->owner); }

BoundaryPoint *NewBoundaryPoint(HiddenSweep *sweep, double x, double y, BoundaryPoint *next);
// The nearest boundary edge at or left of `edge` (null: none, or edge null).
ActiveEdge *BoundaryAtOrLeft(ActiveEdge *edge);
// The set of the strip right of `edge` (the strip at the far left when edge
// is null), with one reference for the caller.
DepthNode *StripSet(HiddenSweep *sweep, ActiveEdge *edge, double y);
// The nearest polygon of the strip right of `edge`, or null.
ScenePolygon *StripNearest(HiddenSweep *sweep, ActiveEdge *edge, double y);

// The region rules, called by the sweep at its events.
void PolygonEnters(HiddenSweep *sweep, ScenePolygon *polygon, double y);
// `left` and `right`, neighbours in that order before, have just changed
// places in the tree at (x, y); both are polygon edges.
void ExchangeEdges(HiddenSweep *sweep, ActiveEdge *left, ActiveEdge *right, double x, double y);
void VertexPassed(HiddenSweep *sweep, ActiveEdge *edge, const SceneVertex *vertex);
// Both edges of the polygon are neighbours at its top vertex (x, y).
void PolygonCloses(HiddenSweep *sweep, ScenePolygon *polygon, double x, double y);
// Draws the region whose outline is the point, the first chain newest point
// first, then the second chain oldest point first, in the owner's attribute.
void EmitRegion(HiddenSweep *sweep, double x, double y, const BoundaryPoint *first, const BoundaryPoint *second,
                const ScenePolygon *owner);
