// The data box a frame shows (its viewport), the 2-D and 3-D transformations
// that map it onto the screen, the mapping of scenes through them, the outline
// of the 3-D view box and the mask of plot controls shared by every frame.
#include <cmath>

#include "plot/plot.h"
#include "plot/render.h"

// The renderer's pi: every angle here, and the quarter turn below, is taken
// with this value, so pictures do not shift with the library's M_PI.
constexpr double kViewPi = 3.1415926535897;
// cos and sin of -kViewPi/2: the residual cosine keeps the screen axes
// minutely skewed, as every picture made with this pi has them.
constexpr double kQuarterTurnCos = 4.669059937421394e-14;
constexpr double kQuarterTurnSin = -1.0;
// Added to both view angles so that no rotation is exactly axis-aligned:
// faces seen edge-on would give zero-area polygons.
constexpr double kAngleNudge = 0.001;
// A flat axis of the 3-D box gets this share of the largest extent.
constexpr double kFlatExtentShare = 1e-6;
// A point this far outside the viewport still counts as inside.
constexpr double kViewportSlack = 2e-10;
// The perspective distance grows with the projection value; the offset keeps
// it positive at projection 0.
constexpr double kProjectionOffset = 0.01;

static const PlotOrientation kDefaultOrientation = {45.0, 45.0, 1.0};

// Control bits of pcontrols.
constexpr int64_t kControlStyle = 1, kControlThickness = 2, kControlSymbol = 4, kControlOrientation = 8 | 32,
                  kControlColour = 16, kControlLightModel = 64, kControlLineStyle = 128, kControlGridStyle = 256,
                  kControlScaling = 512, kControlAxesStyle = 1024;
constexpr int64_t kAllControls = -1;

// ---------------------------------------------------------------------------
// Viewports
// ---------------------------------------------------------------------------

static void BoxFromView(const PlotView *view, ViewportBox *out) {
  out->xLower = view->xMin;
  out->yLower = view->yMin;
  out->zLower = view->zMin;
  out->xUpper = view->xMax;
  out->yUpper = view->yMax;
  out->zUpper = view->zMax;
}

// Extents are stored lower/upper per axis; the box holds all lowers first.
static void BoxFromExtents(const double *extents, ViewportBox *out) {
  out->xLower = extents[0];
  out->xUpper = extents[1];
  out->yLower = extents[2];
  out->yUpper = extents[3];
  out->zLower = extents[4];
  out->zUpper = extents[5];
}

static void FrameBox(const PlotFrame *frame, ViewportBox *out) {
  if (frame->options.view != nullptr)
    BoxFromView(frame->options.view, out);
  else
    BoxFromExtents(&frame->xMin, out);
}

// The six bounds only: words 7-9 of the caller's box belong to its VIEW flags.
static void ViewportBounds(PlotRecord *plot, PlotFrame *frame, ViewportBox *out) {
  if (plot->frameScaling == kFrameScalingNonuniform && frame != nullptr) {
    if (frame->options.view != nullptr)
      BoxFromView(frame->options.view, out);
    else if (plot->options.view != nullptr)
      BoxFromView(plot->options.view, out);
    else
      BoxFromExtents(&frame->xMin, out);
    return;
  }
  if (plot->options.view != nullptr) {
    BoxFromView(plot->options.view, out);
    return;
  }
  if (plot->frameCount > 1 && plot->firstFrame != nullptr) {
    const void *is3d = plot->dimension == 3 ? plot : nullptr;
    FrameBox(plot->firstFrame, out);
    for (PlotFrame *f = plot->firstFrame->next; f != nullptr; f = f->next) {
      ViewportBox next;
      FrameBox(f, &next);
      viewport_union(is3d, out, &next, out);
    }
    return;
  }
  BoxFromExtents(&plot->xMin, out);
}

void viewport(PlotRecord *plot, PlotFrame *frame, ViewportBox *out) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBounds(plot, frame, out);
}

ViewportBox *viewport_union(const void *is3d, ViewportBox *a, ViewportBox *b, ViewportBox *out) {
  PlotLock lock;
  lock.RequireHeld();
  // out may be a or b: read both before writing.
  double xl = std::fmin(a->xLower, b->xLower), xu = std::fmax(a->xUpper, b->xUpper);
  double yl = std::fmin(a->yLower, b->yLower), yu = std::fmax(a->yUpper, b->yUpper);
  double zl = std::fmin(a->zLower, b->zLower), zu = std::fmax(a->zUpper, b->zUpper);
  out->xLower = xl;
  out->xUpper = xu;
  out->yLower = yl;
  out->yUpper = yu;
  if (is3d != nullptr) {
    out->zLower = zl;
    out->zUpper = zu;
  }
  return out;
}

int viewport_clear(ViewportBox *box) {
  PlotLock lock;
  lock.RequireHeld();
  *box = ViewportBox{};
  return 0;
}

int PointInViewport(const ViewportBox *box, double x, double y) {
  PlotLock lock;
  lock.RequireHeld();
  return box->xLower - x < kViewportSlack && x - box->xUpper < kViewportSlack && box->yLower - y < kViewportSlack &&
         y - box->yUpper < kViewportSlack;
}

// A frame's own SCALING decides; DEFAULT defers to the plot's.
static bool ScalingConstrained(const PlotRecord *plot, const PlotFrame *frame) {
  int32_t own = frame != nullptr ? frame->options.scaling : kScalingDefault;
  return own == kScalingConstrained || (own == kScalingDefault && plot->options.scaling == kScalingConstrained);
}

static bool ProjectionPerspective(const PlotRecord *plot, const PlotFrame *frame) {
  int32_t own = frame != nullptr ? frame->options.projectionKind : kProjectionUnset;
  return own == kProjectionPerspective ||
         (own == kProjectionUnset && plot->options.projectionKind == kProjectionPerspective);
}

// ---------------------------------------------------------------------------
// 2-D
// ---------------------------------------------------------------------------

static inline void MapPoint2D(const Transform2D *t, double *point) {
  point[0] = (point[0] + t->xOffset) / t->xHalfRange;
  point[1] = (point[1] + t->yOffset) / t->yHalfRange;
}

void buildtrans2d(PlotRecord *plot, PlotFrame *frame, Transform2D *out, ViewportBox *box) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox v;
  ViewportBounds(plot, frame, &v);
  double cx = (v.xLower + v.xUpper) / 2, cy = (v.yLower + v.yUpper) / 2;
  double hx = v.xUpper - cx, hy = v.yUpper - cy;
  double gx = hx, gy = hy;
  if (gx == 0 && gy == 0) {
    gx = gy = 1;
  } else if (gx == 0) {
    gx = gy;
  } else if (gy == 0) {
    gy = gx;
  }
  if (ScalingConstrained(plot, frame)) gx = gy = std::fmax(gx, gy);
  out->xOffset = -cx;
  out->yOffset = -cy;
  out->xHalfRange = gx;
  out->yHalfRange = gy;
  if (box != nullptr) {
    box->xLower = -hx / gx;
    box->xUpper = hx / gx;
    box->yLower = -hy / gy;
    box->yUpper = hy / gy;
  }
}

void TransformPoint2D(const Transform2D *t, double *point) {
  PlotLock lock;
  lock.RequireHeld();
  MapPoint2D(t, point);
}

void mapscene2d(Scene *scene, const Transform2D *t) {
  PlotLock lock;
  lock.RequireHeld();
  for (VertexArray *array = scene->firstArray; array != nullptr; array = array->next)
    for (int64_t i = 0; i < array->count; i++)
      if (array->vertex[i] != nullptr) MapPoint2D(t, &array->vertex[i]->x);
}

// ---------------------------------------------------------------------------
// 3-D
// ---------------------------------------------------------------------------

static inline void MapPoint3D(const double *m, double *point) {
  double x = point[0], y = point[1], z = point[2];
  double xs = (x * m[0] + y * m[4] + z * m[8] + m[12]) / m[15];
  double ys = (x * m[1] + y * m[5] + z * m[9] + m[13]) / m[15];
  double zs = (x * m[2] + y * m[6] + z * m[10] + m[14]) / m[15];
  double d = m[3];
  if (d != 0) {
    xs = xs * d / (d + zs);
    ys = ys * d / (d + zs);
    zs = d * zs / (d + zs);
  }
  point[0] = xs;
  point[1] = ys;
  point[2] = zs;
}

// The linear part of a row-vector transformation; a = a * b.
static void MultiplyLinear(double a[3][3], const double b[3][3]) {
  double r[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) a[i][j] = r[i][j];
}

// Corner k of a box: x upper with bit 2, y upper with bit 1, z upper with bit 0.
static void BoxCorner(const ViewportBox *v, int k, double *point) {
  point[0] = (k & 4) != 0 ? v->xUpper : v->xLower;
  point[1] = (k & 2) != 0 ? v->yUpper : v->yLower;
  point[2] = (k & 1) != 0 ? v->zUpper : v->zLower;
}

struct ScreenBounds {
  double xMin, xMax, yMin, yMax, zMin, zMax;
};

static ScreenBounds MappedCornerBounds(const double *m, const ViewportBox *v) {
  ScreenBounds b = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
  for (int k = 0; k < 8; k++) {
    double p[3];
    BoxCorner(v, k, p);
    MapPoint3D(m, p);
    b.xMin = std::fmin(b.xMin, p[0]);
    b.xMax = std::fmax(b.xMax, p[0]);
    b.yMin = std::fmin(b.yMin, p[1]);
    b.yMax = std::fmax(b.yMax, p[1]);
    b.zMin = std::fmin(b.zMin, p[2]);
    b.zMax = std::fmax(b.zMax, p[2]);
  }
  return b;
}

void buildtrans3d(PlotRecord *plot, PlotFrame *frame, Transform3D *out, ViewportBox *box) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox v;
  ViewportBounds(plot, frame, &v);
  double dx = v.xUpper - v.xLower, dy = v.yUpper - v.yLower, dz = v.zUpper - v.zLower;
  double largest = std::fmax(dx, std::fmax(dy, dz));
  if (largest == 0) largest = 1;
  if (dx == 0) dx = kFlatExtentShare * largest;
  if (dy == 0) dy = kFlatExtentShare * largest;
  if (dz == 0) dz = kFlatExtentShare * largest;
  double sx = 2 / dx, sy = 2 / dy, sz = 2 / dz;
  if (ScalingConstrained(plot, frame)) sx = sy = sz = std::fmin(sx, std::fmin(sy, sz));

  const PlotOrientation *orientation = frame != nullptr ? frame->options.orientation : nullptr;
  if (orientation == nullptr) orientation = plot->options.orientation;
  if (orientation == nullptr) orientation = &kDefaultOrientation;
  double a1 = (-orientation->phi / 180) * kViewPi + kAngleNudge;
  double a2 = (-orientation->theta / 180) * kViewPi + kAngleNudge;

  // Scaling, turn about z by a1, turn about y by a2, the quarter turn about z,
  // then z reflected so that depth grows away from the viewer.
  double m3[3][3] = {{sx, 0, 0}, {0, sy, 0}, {0, 0, sz}};
  double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
  const double turnZ[3][3] = {{c1, s1, 0}, {-s1, c1, 0}, {0, 0, 1}};
  const double turnY[3][3] = {{c2, 0, -s2}, {0, 1, 0}, {s2, 0, c2}};
  const double quarter[3][3] = {{kQuarterTurnCos, kQuarterTurnSin, 0}, {-kQuarterTurnSin, kQuarterTurnCos, 0}, {0, 0, 1}};
  const double reflect[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  MultiplyLinear(m3, turnZ);
  MultiplyLinear(m3, turnY);
  MultiplyLinear(m3, quarter);
  MultiplyLinear(m3, reflect);

  double *m = out->m;
  for (int i = 0; i < 16; i++) m[i] = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[4 * i + j] = m3[i][j];
  m[15] = 1;

  ScreenBounds b = MappedCornerBounds(m, &v);
  m[12] = -(b.xMin + b.xMax) / 2;
  m[13] = -(b.yMin + b.yMax) / 2;
  m[14] = -b.zMin;
  if (ProjectionPerspective(plot, frame))
    m[3] = (orientation->projection + kProjectionOffset) * 2 * ((b.xMax - b.xMin) + (b.yMax - b.yMin));

  if (box != nullptr) {
    ScreenBounds s = MappedCornerBounds(m, &v);
    box->xLower = s.xMin;
    box->xUpper = s.xMax;
    box->yLower = s.yMin;
    box->yUpper = s.yMax;
  }
}

void TransformPoint3D(const Transform3D *t, double *point) {
  PlotLock lock;
  lock.RequireHeld();
  MapPoint3D(t->m, point);
}

void mapscene3d(Scene *scene, const Transform3D *t) {
  PlotLock lock;
  lock.RequireHeld();
  for (VertexArray *array = scene->firstArray; array != nullptr; array = array->next)
    for (int64_t i = 0; i < array->count; i++)
      if (array->vertex[i] != nullptr) MapPoint3D(t->m, &array->vertex[i]->x);
  ViewportBox v{};
  v.xLower = scene->xLower;
  v.xUpper = scene->xUpper;
  v.yLower = scene->yLower;
  v.yUpper = scene->yUpper;
  v.zLower = scene->zLower;
  v.zUpper = scene->zUpper;
  ScreenBounds b = MappedCornerBounds(t->m, &v);
  scene->xLower = b.xMin;
  scene->xUpper = b.xMax;
  scene->yLower = b.yMin;
  scene->yUpper = b.yMax;
  scene->zLower = b.zMin;
  scene->zUpper = b.zMax;
}

// ---------------------------------------------------------------------------
// The view-box outline and the shared controls
// ---------------------------------------------------------------------------

// The corners of each face, listed so that a face turned toward the viewer
// winds with positive area on the screen.
static const int kBoxFaces[6][4] = {
    {1, 5, 7, 3},  // z upper
    {2, 6, 4, 0},  // z lower
    {5, 4, 6, 7},  // x upper
    {1, 3, 2, 0},  // x lower
    {3, 7, 6, 2},  // y upper
    {1, 0, 4, 5},  // y lower
};

void boundingbox(PlotRecord *plot, PlotFrame *frame, const Transform3D *t, RenderDevice *device) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox v;
  ViewportBounds(plot, frame, &v);
  double corner[8][3];
  for (int k = 0; k < 8; k++) {
    BoxCorner(&v, k, corner[k]);
    MapPoint3D(t->m, corner[k]);
  }
  for (const int *face : kBoxFaces) {
    const double *a = corner[face[0]], *b = corner[face[1]], *c = corner[face[2]];
    double s = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
    if (!(s > 0)) continue;
    for (int e = 0; e < 4; e++) {
      const double *p = corner[face[e]], *q = corner[face[(e + 1) % 4]];
      device->drawAxisLine(device, p[0], p[1], q[0], q[1], 0);
    }
  }
}

static int64_t ObjectControls(const ObjectOptions *o) {
  int64_t bits = 0;
  if (o->style != kStyleDefault) bits |= kControlStyle;
  if (o->thickness != 0) bits |= kControlThickness;
  if (o->symbol != kSymbolDefault) bits |= kControlSymbol;
  if (o->colour != nullptr && o->colour->kind != kColourDefault) bits |= kControlColour;
  if (o->lineStyle != 0) bits |= kControlLineStyle;
  if (o->gridStyle != kGridStyleDefault) bits |= kControlGridStyle;
  return bits;
}

static int64_t FrameOptionControls(const PlotOptions *o) {
  int64_t bits = 0;
  if (o->orientation != nullptr) bits |= kControlOrientation;
  if (o->lightModel != kLightModelUnset) bits |= kControlLightModel;
  if (o->scaling != kScalingDefault) bits |= kControlScaling;
  if (o->axesStyle != kAxesDefault) bits |= kControlAxesStyle;
  return bits;
}

int64_t pcontrols(PlotRecord *plot) {
  PlotLock lock;
  lock.RequireHeld();
  int64_t shared = kAllControls;
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
    int64_t everyObject = kAllControls;
    for (PlotObject *object = frame->firstObject; object != nullptr; object = object->next)
      everyObject &= ObjectControls(&object->options);
    shared &= FrameOptionControls(&frame->options) | ObjectControls(&frame->options.defaults) | everyObject;
  }
  return shared;
}
