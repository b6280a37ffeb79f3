// The axes of a 3-D frame: three axes crossing at the origin (NORMAL), or
// three axes on visible edges of the view box chosen so that the z axis is
// the leftmost upright edge and the other two meet at its foot (FRAME), with
// the rest of the visible outline drawn too (BOXED).
#include <cmath>

#include "plot/render_axes_internal.h"

namespace {

constexpr int kAxisX = 0, kAxisY = 1, kAxisZ = 2;
constexpr double kCentredFraction = 0.5;
// Screen x differences below this are taken as this (with their sign) in
// the depth slope of an edge.
constexpr double kLeastSlopeRun = 2e-10;
// The horizontal tick direction scores an axis by at most this.
constexpr double kHorizontalScoreCap = 2;

constexpr uint32_t kEdgeX = 1, kEdgeY = 2, kEdgeZ = 4, kEdgeVisible = 8;
constexpr int kEdgeCount = 12, kCornerCount = 8;

struct BoxEdge {
  uint32_t flags;
  int lower, upper;
};
constexpr BoxEdge kEdgeTable[kEdgeCount] = {
    {kEdgeY, 1, 3}, {kEdgeX, 3, 7}, {kEdgeY, 5, 7}, {kEdgeX, 1, 5}, {kEdgeZ, 0, 1}, {kEdgeZ, 2, 3},
    {kEdgeZ, 6, 7}, {kEdgeZ, 4, 5}, {kEdgeY, 0, 2}, {kEdgeX, 2, 6}, {kEdgeY, 4, 6}, {kEdgeX, 0, 4},
};
// Each face: its visibility test (c[first] - c[origin]) x (c[second] - c[origin])
// > 0 on screen coordinates, and its four edges.
struct BoxFace {
  int first, second, origin;
  int edges[4];
};
constexpr BoxFace kFaces[6] = {
    {5, 3, 1, {0, 1, 2, 3}},   // z upper
    {6, 0, 2, {8, 9, 10, 11}}, // z lower
    {4, 7, 5, {2, 6, 7, 10}},  // x upper
    {3, 0, 1, {0, 4, 5, 8}},   // x lower
    {7, 2, 3, {1, 5, 6, 9}},   // y upper
    {0, 5, 1, {3, 4, 7, 11}},  // y lower
};

bool HasCorner(const BoxEdge &e, int corner) { return e.lower == corner || e.upper == corner; }
bool SharesCorner(const BoxEdge &e, const BoxEdge &f) { return HasCorner(e, f.lower) || HasCorner(e, f.upper); }

// The leftmost visible edge of a kind: a running minimum of the screen x of
// its corners, from the largest x of the box; the earlier edge stays on ties.
int LeftmostEdge(const BoxEdge *edges, const RenderPoint *c, uint32_t kind) {
  double least = gAxes.screenMaxX;
  int found = -1;
  for (int i = 0; i < kEdgeCount; i++) {
    const BoxEdge &e = edges[i];
    if ((e.flags & kind) == 0 || (e.flags & kEdgeVisible) == 0) continue;
    if (c[e.lower].x < least) least = c[e.lower].x, found = i;
    if (c[e.upper].x < least) least = c[e.upper].x, found = i;
  }
  return found;
}

double DepthSlope(const BoxEdge &e, const RenderPoint *c) {
  double run = c[e.lower].x - c[e.upper].x;
  if (std::fabs(run) < kLeastSlopeRun) run = run < 0 ? -kLeastSlopeRun : kLeastSlopeRun;
  return (c[e.lower].z - c[e.upper].z) / run;
}

// The last visible edge of a kind at the corner (or sharing a corner with
// the edge `near` when corner < 0).
int LastEdgeAt(const BoxEdge *edges, uint32_t kind, int corner, const BoxEdge *near) {
  int found = -1;
  for (int i = 0; i < kEdgeCount; i++) {
    const BoxEdge &e = edges[i];
    if ((e.flags & kind) == 0 || (e.flags & kEdgeVisible) == 0) continue;
    if (near != nullptr ? SharesCorner(e, *near) : HasCorner(e, corner)) found = i;
  }
  return found;
}

void BoxAxes(MemoryArea *area, RenderDevice *device, PlotRecord *plot, const ViewportBox &box,
             const RenderPoint *c, bool boxed) {
  BoxEdge edges[kEdgeCount];
  for (int i = 0; i < kEdgeCount; i++) edges[i] = kEdgeTable[i];
  for (const BoxFace &face : kFaces) {
    const RenderPoint &o = c[face.origin], &u = c[face.first], &v = c[face.second];
    double cross = (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    if (cross > 0)
      for (int e : face.edges) edges[e].flags |= kEdgeVisible;
  }

  int axisEdge[3] = {-1, -1, -1};
  int zEdge = LeftmostEdge(edges, c, kEdgeZ);
  if (zEdge >= 0) {
    axisEdge[kAxisZ] = zEdge;
    const BoxEdge &z = edges[zEdge];
    int foot = c[z.lower].y < c[z.upper].y ? z.lower : z.upper;
    int best = -1;
    double bestSlope = 0;
    for (int i = 0; i < kEdgeCount; i++) {
      if (i == zEdge || (edges[i].flags & kEdgeVisible) == 0 || !HasCorner(edges[i], foot)) continue;
      double slope = DepthSlope(edges[i], c);
      if (best < 0 || slope < bestSlope) best = i, bestSlope = slope;
    }
    if (best >= 0) {
      const BoxEdge &e = edges[best];
      int far = e.lower == foot ? e.upper : e.lower;
      bool isY = (e.flags & kEdgeY) != 0;
      int other = isY ? kAxisX : kAxisY;
      uint32_t otherKind = isY ? kEdgeX : kEdgeY;
      axisEdge[isY ? kAxisY : kAxisX] = best;
      int found = LastEdgeAt(edges, otherKind, far, nullptr);
      if (found < 0) found = LastEdgeAt(edges, otherKind, -1, &z);
      axisEdge[other] = found;
    }
  } else {
    axisEdge[kAxisX] = LeftmostEdge(edges, c, kEdgeX);
    axisEdge[kAxisY] = LeftmostEdge(edges, c, kEdgeY);
  }

  for (const BoxEdge &e : edges)
    if ((e.flags & kEdgeVisible) != 0) AddOccupiedSegment(c[e.lower].x, c[e.lower].y, c[e.upper].x, c[e.upper].y);

  // Tick directions: horizontal, vertical, then along each chosen edge.
  double candidates[5][2] = {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}};
  int filled = 2;
  for (int k = kAxisX; k <= kAxisZ; k++) {
    if (axisEdge[k] < 0) continue;
    const BoxEdge &e = edges[axisEdge[k]];
    double vx = c[e.lower].x - c[e.upper].x, vy = c[e.lower].y - c[e.upper].y;
    double n = std::sqrt(vx * vx + vy * vy);
    candidates[filled][0] = vx / n;
    candidates[filled][1] = vy / n;
    filled++;
  }

  const double lower[3] = {box.xLower, box.yLower, box.zLower}, upper[3] = {box.xUpper, box.yUpper, box.zUpper};
  for (int k = kAxisX; k <= kAxisZ; k++) {
    if (axisEdge[k] < 0) continue;
    BoxEdge &e = edges[axisEdge[k]];
    double vx = c[e.lower].x - c[e.upper].x, vy = c[e.lower].y - c[e.upper].y;
    int chosen = 0;
    double score = std::fmin(std::fabs(vx), kHorizontalScoreCap);
    for (int j = 1; j < 5; j++) {
      double s = std::fabs(candidates[j][0] * vx + candidates[j][1] * vy);
      if (s < score) score = s, chosen = j;
    }
    const double reference[2] = {0, 0};
    DrawAxis(area, device, plot, &c[e.lower].x, &c[e.upper].x, nullptr, lower[k], upper[k], AxisLabelText(k),
             AxisLabelOrientation(k), AxisTickSpec(k), kCentredFraction, 0, reference, candidates[chosen][0],
             candidates[chosen][1]);
    e.flags = 0;
  }

  if (!boxed) return;
  RenderAttribute line = kAxisLineAttribute | gAxes.colour;
  for (const BoxEdge &e : edges)
    if ((e.flags & kEdgeVisible) != 0)
      device->drawAxisLine(device, c[e.lower].x, c[e.lower].y, c[e.upper].x, c[e.upper].y, line);
}

// Zero is the crossing coordinate when it lies in [lower, upper).
double CrossingCoordinate(double lower, double upper) { return lower <= 0 && 0 < upper ? 0 : lower; }

void NormalAxes(MemoryArea *area, RenderDevice *device, PlotRecord *plot, const Transform3D *t,
                const ViewportBox &box) {
  double ox = CrossingCoordinate(box.xLower, box.xUpper);
  double oy = CrossingCoordinate(box.yLower, box.yUpper);
  double oz = CrossingCoordinate(box.zLower, box.zUpper);
  RenderPoint ends[6] = {{ox, oy, box.zLower}, {ox, oy, box.zUpper}, {ox, box.yLower, oz},
                         {ox, box.yUpper, oz}, {box.xLower, oy, oz}, {box.xUpper, oy, oz}};
  for (RenderPoint &p : ends) TransformPoint3D(t, &p.x);
  RenderPoint o{ox, oy, oz};
  TransformPoint3D(t, &o.x);
  for (int i = 0; i < 6; i += 2) AddOccupiedSegment(ends[i].x, ends[i].y, ends[i + 1].x, ends[i + 1].y);
  const double reference[2] = {0, 0};
  const bool shared = ox == oy && oy == oz;
  const double *origin = shared ? &o.x : nullptr;
  DrawAxis(area, device, plot, &ends[0].x, &ends[1].x, nullptr, box.zLower, box.zUpper, AxisLabelText(kAxisZ),
           AxisLabelOrientation(kAxisZ), AxisTickSpec(kAxisZ), kCentredFraction, 0, reference, 0, 0);
  DrawAxis(area, device, plot, &ends[2].x, &ends[3].x, origin, box.yLower, box.yUpper, AxisLabelText(kAxisY),
           AxisLabelOrientation(kAxisY), AxisTickSpec(kAxisY), kCentredFraction, shared ? 1 : 0, reference, 0, 0);
  DrawAxis(area, device, plot, &ends[4].x, &ends[5].x, origin, box.xLower, box.xUpper, AxisLabelText(kAxisX),
           AxisLabelOrientation(kAxisX), AxisTickSpec(kAxisX), kCentredFraction, shared ? 1 : 0, reference, 0, 0);
}

}  // namespace

void drawaxes3d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform3D *t) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox box;
  PrepareAxes(plot, frame, device, &box);
  RenderPoint corners[kCornerCount];
  for (int k = 0; k < kCornerCount; k++) {
    corners[k] = RenderPoint{(k & 4) != 0 ? box.xUpper : box.xLower, (k & 2) != 0 ? box.yUpper : box.yLower,
                             (k & 1) != 0 ? box.zUpper : box.zLower};
    TransformPoint3D(t, &corners[k].x);
  }
  SetScreenSpans(corners, kCornerCount);
  switch (gAxes.axesStyle) {
    case kAxesBoxed:
      BoxAxes(area, device, plot, box, corners, true);
      break;
    case kAxesFrame:
      BoxAxes(area, device, plot, box, corners, false);
      break;
    case kAxesNormal:
      NormalAxes(area, device, plot, t, box);
      break;
    default:
      break;
  }
}
