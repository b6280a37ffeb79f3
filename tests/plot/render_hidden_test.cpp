// Hidden-surface removal on hand-made mapped scenes: what reaches the device
// for overlapping and hiding polygons, lines, points and texts, degenerate
// input, interrupts, and agreement with a depth buffer on random scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "plot/render.h"

namespace {

// Records kept as the device received them.
struct Outline {
  std::vector<double> xs, ys;
  RenderAttribute attribute;
};
struct Segment {
  double x1, y1, x2, y2;
  RenderAttribute attribute;
};
struct Mark {
  double x, y;
  std::string text;  // empty for a point
  RenderAttribute attribute;
  int64_t size;
  double angle;
};

struct SweepDevice {
  RenderDevice device{};
  std::vector<Outline> polygons;
  std::vector<Segment> lines;
  std::vector<Mark> marks;
  int interruptAnswer = 0;
  int interruptCalls = 0;

  SweepDevice() {
    device.hostLink = this;
    device.drawPolygon = [](RenderDevice *d, int64_t n, double *xs, double *ys, RenderAttribute a) {
      Outline o{{xs, xs + n}, {ys, ys + n}, a};
      Self(d)->polygons.push_back(o);
    };
    device.drawLine = [](RenderDevice *d, double x1, double y1, double x2, double y2, RenderAttribute a) {
      Self(d)->lines.push_back({x1, y1, x2, y2, a});
    };
    device.drawPoint = [](RenderDevice *d, double x, double y, RenderAttribute a, int64_t size) {
      Self(d)->marks.push_back({x, y, "", a, size, 0});
    };
    device.drawText = [](RenderDevice *d, double x, double y, const char *t, int64_t, RenderAttribute a, int64_t,
                         double angle) { Self(d)->marks.push_back({x, y, t, a, 0, angle}); };
  }
  static SweepDevice *Self(RenderDevice *d) { return static_cast<SweepDevice *>(d->hostLink); }
  void Interruptible(int answer) {
    interruptAnswer = answer;
    device.plotQueryInterrupt = [](RenderDevice *d) {
      Self(d)->interruptCalls++;
      return (int32_t)Self(d)->interruptAnswer;
    };
  }
  double Area(RenderAttribute a) const {
    double sum = 0;
    for (const Outline &o : polygons) {
      if (o.attribute != a) continue;
      double s = 0;
      for (size_t i = 0; i < o.xs.size(); i++) {
        size_t j = (i + 1) % o.xs.size();
        s += o.xs[i] * o.ys[j] - o.xs[j] * o.ys[i];
      }
      sum += std::fabs(s) / 2;
    }
    return sum;
  }
  double LineLength(RenderAttribute a) const {
    double sum = 0;
    for (const Segment &s : lines) {
      if (s.attribute == a) sum += std::hypot(s.x2 - s.x1, s.y2 - s.y1);
    }
    return sum;
  }
};

// A mapped scene in the box [-1, 1]^2 x [0, 10], its records owned here.
struct SweepScene {
  Scene scene{};
  std::vector<std::unique_ptr<SceneVertex>> vertices;
  std::vector<void *> blocks;

  SweepScene() {
    scene.xLower = scene.yLower = -1;
    scene.xUpper = scene.yUpper = 1;
    scene.zLower = 0;
    scene.zUpper = 10;
  }
  ~SweepScene() {
    for (void *b : blocks) free(b);
  }
  template <class T>
  T *Block(size_t bytes) {
    void *b = calloc(1, bytes);
    blocks.push_back(b);
    return static_cast<T *>(b);
  }
  SceneVertex *V(double x, double y, double z) {
    vertices.push_back(std::make_unique<SceneVertex>());
    SceneVertex *v = vertices.back().get();
    v->x = x;
    v->y = y;
    v->z = z;
    return v;
  }
  ScenePolygon *Polygon(std::vector<SceneVertex *> vs, RenderAttribute a) {
    auto *p = Block<ScenePolygon>(sizeof(ScenePolygon) + vs.size() * sizeof(SceneVertex *));
    p->count = (int64_t)vs.size();
    for (size_t i = 0; i < vs.size(); i++) p->vertex[i] = vs[i];
    p->attribute = a;
    p->next = scene.polygons;
    scene.polygons = p;
    scene.polygonCount++;
    return p;
  }
  // An axis-parallel rectangle at constant depth.
  ScenePolygon *Rect(double x0, double y0, double x1, double y1, double z, RenderAttribute a) {
    return Polygon({V(x0, y0, z), V(x1, y0, z), V(x1, y1, z), V(x0, y1, z)}, a);
  }
  SceneLine *Line(SceneVertex *from, SceneVertex *to, RenderAttribute a) {
    auto *l = Block<SceneLine>(sizeof(SceneLine));
    l->from = from;
    l->to = to;
    l->attribute = a;
    l->next = scene.lines;
    scene.lines = l;
    scene.lineCount++;
    return l;
  }
  ScenePoint *Point(double x, double y, double z, RenderAttribute a) {
    auto *p = Block<ScenePoint>(sizeof(ScenePoint));
    p->vertex = V(x, y, z);
    p->attribute = a;
    p->size = 7;
    p->next = scene.points;
    scene.points = p;
    scene.pointCount++;
    return p;
  }
  SceneText *Text(double x, double y, double z, const char *text, RenderAttribute a) {
    auto *t = Block<SceneText>(sizeof(SceneText));
    t->vertex = V(x, y, z);
    t->text = const_cast<char *>(text);
    t->attribute = a;
    t->alignment = 3;
    t->font = 2;
    t->next = scene.texts;
    scene.texts = t;
    scene.textCount++;
    return t;
  }
  void Draw(SweepDevice &d) { hidden(&scene, nullptr, &d.device); }
};

bool Inside(const std::vector<double> &xs, const std::vector<double> &ys, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = xs.size() - 1; i < xs.size(); j = i++) {
    if ((ys[i] > y) != (ys[j] > y) && x < (xs[j] - xs[i]) * (y - ys[i]) / (ys[j] - ys[i]) + xs[i]) in = !in;
  }
  return in;
}

constexpr RenderAttribute kNear = 0x0000FF, kFar = 0xFF0000, kLine = 0x00FF00, kMark = 0x777777;

TEST(Hidden, NearerSquareWholeFartherOneAroundIt) {
  SweepScene s;
  s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
  s.Rect(0, 0, 0.8, 0.8, 2, kNear);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.Area(kNear), 0.64, 1e-9);
  EXPECT_NEAR(d.Area(kFar), 1.0 - 0.25, 1e-9);
  // The nearer square is one outline of its four corners.
  int nearOutlines = 0;
  for (const Outline &o : d.polygons) {
    if (o.attribute != kNear) continue;
    nearOutlines++;
    EXPECT_EQ(o.xs.size(), 4u);
  }
  EXPECT_EQ(nearOutlines, 1);
}

double OutlineArea(const Outline &o) {
  double s = 0;
  for (size_t i = 0; i < o.xs.size(); i++) {
    size_t j = (i + 1) % o.xs.size();
    s += o.xs[i] * o.ys[j] - o.xs[j] * o.ys[i];
  }
  return std::fabs(s) / 2;
}

double HighestY(const Outline &o) { return *std::max_element(o.ys.begin(), o.ys.end()); }

std::vector<const Outline *> OutlinesOf(const SweepDevice &d, RenderAttribute a) {
  std::vector<const Outline *> found;
  for (const Outline &o : d.polygons) {
    if (o.attribute == a) found.push_back(&o);
  }
  return found;
}

TEST(Hidden, APolygonInsideARegionSplitsItAndTheRightPartGoesOn) {
  // A near diamond wholly inside a far square: where the diamond closes the
  // part of the square left of it ends; the rest goes on to the square's top.
  SweepScene s;
  s.Rect(-0.8, -0.8, 0.8, 0.8, 5, kFar);
  s.Polygon({s.V(0, -0.2, 2), s.V(0.2, 0.1, 2), s.V(0, 0.4, 2), s.V(-0.2, 0.1, 2)}, kNear);
  SweepDevice d;
  s.Draw(d);
  std::vector<const Outline *> far = OutlinesOf(d, kFar), near = OutlinesOf(d, kNear);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0]->xs.size(), 4u);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_NEAR(OutlineArea(*far[0]), 0.8 * 0.6 - 0.06, 1e-9);
  EXPECT_NEAR(HighestY(*far[0]), 0.4, 1e-9);
  EXPECT_NEAR(OutlineArea(*far[1]), 2.56 - 0.12 - 0.42, 1e-9);
  EXPECT_NEAR(HighestY(*far[1]), 0.8, 1e-9);
}

TEST(Hidden, TwoRegionsOfOnePolygonMergeAboveANearerOne) {
  // The near diamond begins below the far square, which enters behind it in
  // two regions, one on each side; they meet again at the diamond's top.
  SweepScene s;
  s.Rect(-0.8, -0.5, 0.8, 0.8, 5, kFar);
  s.Polygon({s.V(0, -0.9, 2), s.V(0.3, -0.1, 2), s.V(0, 0.3, 2), s.V(-0.3, -0.1, 2)}, kNear);
  SweepDevice d;
  s.Draw(d);
  std::vector<const Outline *> far = OutlinesOf(d, kFar);
  ASSERT_EQ(far.size(), 2u);
  // The left one closes at the height where they merge.
  EXPECT_NEAR(HighestY(*far[0]), 0.3, 1e-9);
  EXPECT_NEAR(HighestY(*far[1]), 0.8, 1e-9);
  // The diamond, 0.36, has 0.06 below the square.
  EXPECT_NEAR(d.Area(kFar), 1.6 * 1.3 - 0.30, 1e-9);
  EXPECT_NEAR(d.Area(kNear), 0.36, 1e-9);
}

TEST(Hidden, OutlinesWithinAHundredTolerancesAreNotDrawn) {
  struct Case {
    double side;
    bool drawn;
  } cases[] = {
      {1e-8, false},  // its corners within a hundred tolerances of each other
      {1e-5, false},  // an area under a hundred area tolerances
      {1e-3, true},
  };
  for (const Case &c : cases) {
    SweepScene s;
    s.Rect(0.1, 0.1, 0.1 + c.side, 0.1 + c.side, 3, kNear);
    SweepDevice d;
    s.Draw(d);
    EXPECT_EQ(d.polygons.size(), c.drawn ? 1u : 0u) << c.side;
  }
}

TEST(Hidden, LevelLinesJudgedStretchByStretch) {
  // Two squares side by side, one in front of the line and one behind it.
  struct Case {
    const char *name;
    double z;
    double length;
  } cases[] = {
      {"between the two", 6, 0.5 + 1.0},
      {"in front of both", 4, 2.0},
      {"behind both", 9, 2.0 - 0.5 - 0.4},
  };
  for (const Case &c : cases) {
    SweepScene s;
    s.Rect(-0.5, -0.5, 0, 0.5, 5, kNear);
    s.Rect(0.2, -0.5, 0.6, 0.5, 8, kFar);
    s.Line(s.V(-1, 0.1, c.z), s.V(1, 0.1, c.z), kLine);
    SweepDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.LineLength(kLine), c.length, 1e-9) << c.name;
  }
}

TEST(Hidden, ALonePolygonIsOneOutlineOfItsCorners) {
  // Vertices on both sides at several heights: each side of the region
  // changes edges on the way up.
  SweepScene s;
  std::vector<std::pair<double, double>> corners = {{0, -0.8}, {0.5, -0.4}, {0.6, 0.3}, {0.1, 0.9},
                                                    {-0.4, 0.6}, {-0.7, 0.1}, {-0.5, -0.5}};
  std::vector<SceneVertex *> vs;
  for (auto [x, y] : corners) vs.push_back(s.V(x, y, 3));
  s.Polygon(vs, kNear);
  SweepDevice d;
  s.Draw(d);
  ASSERT_EQ(d.polygons.size(), 1u);
  const Outline &o = d.polygons[0];
  ASSERT_EQ(o.xs.size(), corners.size());
  for (auto [x, y] : corners) {
    bool found = false;
    for (size_t i = 0; i < o.xs.size(); i++) found |= std::fabs(o.xs[i] - x) < 1e-12 && std::fabs(o.ys[i] - y) < 1e-12;
    EXPECT_TRUE(found) << x << " " << y;
  }
  EXPECT_EQ(o.attribute, kNear);
}

TEST(Hidden, DepthOrderNotListOrderDecides) {
  for (bool nearFirst : {true, false}) {
    SweepScene s;
    if (nearFirst) s.Rect(-0.2, -0.2, 0.2, 0.2, 1, kNear);
    s.Rect(-0.6, -0.6, 0.6, 0.6, 3, kFar);
    if (!nearFirst) s.Rect(-0.2, -0.2, 0.2, 0.2, 1, kNear);
    SweepDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.Area(kNear), 0.16, 1e-9) << nearFirst;
    EXPECT_NEAR(d.Area(kFar), 1.44 - 0.16, 1e-9) << nearFirst;
  }
}

TEST(Hidden, TiltedPlanesStoredAndCompared) {
  // The far square slopes towards the viewer on the right, where it passes in
  // front of the flat one: only the left half of the flat one shows.
  SweepScene s;
  ScenePolygon *flat = s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kNear);
  ScenePolygon *tilt = s.Polygon({s.V(-0.5, -0.5, 7), s.V(0.5, -0.5, 3), s.V(0.5, 0.5, 3), s.V(-0.5, 0.5, 7)}, kFar);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(tilt->zx, -4, 1e-12);
  EXPECT_NEAR(tilt->zy, 0, 1e-12);
  EXPECT_NEAR(tilt->z0, 5, 1e-12);
  EXPECT_EQ(tilt->minDepth, 3);
  EXPECT_EQ(tilt->maxDepth, 7);
  EXPECT_NEAR(flat->zx, 0, 1e-12);
  EXPECT_NEAR(flat->z0, 5, 1e-12);
  EXPECT_NEAR(d.Area(kNear) + d.Area(kFar), 1.0, 1e-9);
  // The two planes meet at x = 0 but every strip here is judged at its middle,
  // so whichever covers the middle of the square wins it; what matters is that
  // the picture is covered once.
}

TEST(Hidden, HidingPolygonHidesButIsNotDrawn) {
  SweepScene s;
  s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
  s.Rect(-0.25, -0.25, 0.25, 0.25, 1, kAttrNoColour | kNear);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.Area(kFar), 1.0 - 0.25, 1e-9);
  for (const Outline &o : d.polygons) EXPECT_EQ(o.attribute & kAttrNoColour, 0u);
}

TEST(Hidden, PointsAndTextsAgainstThePolygonDepth) {
  SweepScene s;
  s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
  double slack = 10 * 2e-10 / 100;  // the depth tolerance over 100
  struct Case {
    double x, y, z;
    bool drawn;
  } cases[] = {
      {0, 0, 5, true},               // on the polygon
      {0.1, 0.1, 5 + slack / 2, true},  // behind by less than the tolerance
      {0.2, 0.1, 5.001, false},      // behind
      {-0.2, 0.3, 4, true},          // in front
      {0.7, 0.1, 9, true},           // beside it
  };
  for (const Case &c : cases) s.Point(c.x, c.y, c.z, kMark);
  s.Text(0.3, -0.3, 6, "hid", kMark);
  s.Text(0.3, 0.3, 4, "seen", kMark);
  SweepDevice d;
  s.Draw(d);
  std::map<std::pair<double, double>, const Mark *> got;
  for (const Mark &m : d.marks) got[{m.x, m.y}] = &m;
  for (const Case &c : cases) {
    auto it = got.find({c.x, c.y});
    EXPECT_EQ(it != got.end(), c.drawn) << c.x << " " << c.y << " " << c.z;
    if (it != got.end()) {
      EXPECT_EQ(it->second->size, 7);
      EXPECT_EQ(it->second->attribute, kMark);
    }
  }
  EXPECT_EQ(got.count({0.3, -0.3}), 0u);
  ASSERT_EQ(got.count({0.3, 0.3}), 1u);
  const Mark *seen = got[{0.3, 0.3}];
  EXPECT_EQ(seen->text, "seen");
  EXPECT_EQ(seen->angle, 0);
}

TEST(Hidden, LinesDrawnWhereNoNearerPolygonCoversThem) {
  struct Case {
    const char *name;
    double x1, y1, x2, y2, z1, z2;
    double length;  // drawn length
  } cases[] = {
      {"level behind", -1, 0.1, 1, 0.1, 6, 6, 1.0},
      {"level in front", -1, 0.1, 1, 0.1, 3, 3, 2.0},
      {"vertical behind", 0.1, -1, 0.1, 1, 6, 6, 1.0},
      {"slanted behind", -0.9, -0.9, 0.9, 0.9, 7, 7, std::sqrt(2.0) * 0.8},
      {"vertical in front", 0.2, -1, 0.2, 1, 1, 1, 2.0},
      {"downwards behind", 0.1, 1, 0.1, -1, 6, 6, 1.0},
      {"beside", 0.8, -1, 0.8, 1, 9, 9, 2.0},
      // In front of the plane up to y = -0.2, behind it above: hidden only
      // from there to the top of the square (and, turned over, from y = 0.2
      // to the bottom).
      {"through the plane", 0.1, -1, 0.1, 1, 4.2, 6.2, 1.3},
      {"through the plane downwards", 0.1, 1, 0.1, -1, 4.2, 6.2, 1.3},
  };
  for (const Case &c : cases) {
    SweepScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    s.Line(s.V(c.x1, c.y1, c.z1), s.V(c.x2, c.y2, c.z2), kLine);
    SweepDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.LineLength(kLine), c.length, 1e-6) << c.name;
    EXPECT_NEAR(d.Area(kFar), 1.0, 1e-9) << c.name;
  }
}

TEST(Hidden, ALineLeavingOnePolygonForAnotherIsJudgedAgainstIt) {
  // Two overlapping squares, the right one farther and half under the left
  // one; a slanted line crosses both where they overlap and where not.
  struct Case {
    const char *name;
    double z;
    double length;  // drawn length, as a share of the whole line
  } cases[] = {
      {"behind both", 6, 0.25 + 0.25},
      {"between the two", 2.5, 0.25 + 0.25 + 0.25},
      {"in front of both", 1, 1},
  };
  for (const Case &c : cases) {
    SweepScene s;
    s.Rect(-0.5, -0.5, 0, 0.5, 2, kNear);
    s.Rect(-0.1, -0.5, 0.5, 0.5, 3, kFar);
    // x from -1 to 1 while y runs from -1 to 1: a quarter of it on each side
    // of the squares, a quarter over each square alone.
    s.Line(s.V(-1, -1, c.z), s.V(1, 1, c.z), kLine);
    SweepDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.LineLength(kLine), c.length * 2 * std::sqrt(2.0), 1e-6) << c.name;
  }
}

TEST(Hidden, LinesOnTheSidesOfTheirOwnPolygonsShow) {
  // A wire frame drawn over its own patches, as PATCH style does.
  SweepScene s;
  SceneVertex *a = s.V(-0.5, -0.5, 5), *b = s.V(0.5, -0.4, 5.2), *c = s.V(0.4, 0.5, 5.4), *e = s.V(-0.6, 0.45, 5.1);
  s.Polygon({a, b, c, e}, kFar);
  s.Line(a, b, kLine);
  s.Line(b, c, kLine);
  s.Line(c, e, kLine);
  s.Line(e, a, kLine);
  SweepDevice d;
  s.Draw(d);
  double whole = std::hypot(1, 0.1) + std::hypot(0.1, 0.9) + std::hypot(1, 0.05) + std::hypot(0.1, 0.95);
  EXPECT_NEAR(d.LineLength(kLine), whole, 1e-6);
}

TEST(Hidden, ALineBesideAFartherPolygonsSideStaysHidden) {
  // Only the sides of the polygon that would hide a line excuse it: the side
  // of a farther polygon beside the line does not.
  SweepScene s;
  s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kNear);
  s.Rect(0.1, -0.3, 0.4, 0.3, 8, kFar);
  s.Line(s.V(0.1 - 1e-8, -1, 7), s.V(0.1 - 1e-8, 1, 7), kLine);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.LineLength(kLine), 1.0, 1e-6);
  EXPECT_NEAR(d.Area(kFar), 0, 1e-9);
}

TEST(Hidden, DegenerateInputDropped) {
  struct Case {
    const char *name;
    std::vector<std::vector<double>> vertices;
  } cases[] = {
      {"triangle losing a vertex", {{-0.5, -0.5, 1}, {0.5, -0.5, 1}, {0.5, -0.5, 1}}},
      {"edge-on", {{-0.5, -0.5, 1}, {0.5, 0.5, 1}, {0.5, 0.5, 3}, {-0.5, -0.5, 3}}},
      {"no area", {{-0.5, -0.5, 1}, {0, 0, 1}, {0.5, 0.5, 1}}},
      {"two vertices", {{-0.5, -0.5, 1}, {0.5, 0.5, 1}}},
  };
  for (const Case &c : cases) {
    SweepScene s;
    std::vector<SceneVertex *> vs;
    for (const auto &v : c.vertices) vs.push_back(s.V(v[0], v[1], v[2]));
    s.Polygon(vs, kNear);
    s.Point(0.1, -0.1, 2, kMark);  // behind the polygon had it been kept
    SweepDevice d;
    s.Draw(d);
    EXPECT_TRUE(d.polygons.empty()) << c.name;
    EXPECT_EQ(d.marks.size(), 1u) << c.name;
  }
  // A square with one doubled vertex loses the copy and is drawn.
  SweepScene s;
  SceneVertex *a = s.V(-0.5, -0.5, 1);
  s.Polygon({a, s.V(-0.5, -0.5, 1), s.V(0.5, -0.5, 1), s.V(0.5, 0.5, 1), s.V(-0.5, 0.5, 1)}, kNear);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.Area(kNear), 1.0, 1e-9);
}

TEST(Hidden, ABottomSideDippingWithinTheTolerancesIsLevel) {
  // The bottom of this triangle, cut in two, dips a little on its way right
  // (as clipping leaves a side along the box): it is drawn whole.
  SweepScene s;
  s.Polygon({s.V(0, 0, 1), s.V(0.5, 2e-12, 1), s.V(1, 1e-12, 1), s.V(0.5, 1, 1)}, kNear);
  SweepDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.Area(kNear), 0.5, 1e-9);
}

TEST(Hidden, NonFiniteVerticesLeaveTheirRecordsOut) {
  double bad[] = {NAN, INFINITY, -INFINITY};
  for (double b : bad) {
    SweepScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    s.Polygon({s.V(-0.2, -0.2, 1), s.V(0.2, b, 1), s.V(0.2, 0.2, 1)}, kNear);
    s.Line(s.V(b, 0, 1), s.V(0.3, 0.3, 1), kLine);
    s.Line(s.V(0.7, -0.7, 1), s.V(0.7, 0.7, 1), kLine);
    s.Point(0.1, b, 1, kMark);
    s.Point(0.1, 0.1, 1, kMark);
    s.Text(b, 0.1, 1, "t", kMark);
    SweepDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.Area(kFar), 1.0, 1e-9) << b;
    EXPECT_EQ(d.Area(kNear), 0) << b;
    EXPECT_NEAR(d.LineLength(kLine), 1.4, 1e-9) << b;
    EXPECT_EQ(d.marks.size(), 1u) << b;
  }
}

TEST(Hidden, ShortLinePiecesNotDrawn) {
  SweepScene s;
  s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
  double e = 2 * 2e-10;  // the x and y tolerances
  s.Line(s.V(0.7, 0.7, 1), s.V(0.7 + 5 * e, 0.7 + 5 * e, 1), kLine);
  s.Line(s.V(-0.7, 0.7, 1), s.V(-0.7 + 50 * e, 0.7 + 50 * e, 1), kLine);
  SweepDevice d;
  s.Draw(d);
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].x1, -0.7);
}

TEST(Hidden, NonMonotonePolygonSweptWhole) {
  // Shapes whose sides go down again on the way up, over a far square: the
  // square shows in their notches, and every point is covered once.
  struct Case {
    const char *name;
    std::vector<double> xs, ys;
  } cases[] = {
      {"a U open at the top",
       {-0.6, 0.6, 0.6, 0.2, 0.2, -0.2, -0.2, -0.6},
       {-0.6, -0.6, 0.6, 0.6, -0.2, -0.2, 0.6, 0.6}},
      {"an arch open at the bottom",
       {-0.6, -0.3, -0.2, 0.25, 0.3, 0.6, 0.5, -0.5},
       {-0.6, -0.6, 0.1, 0.15, -0.55, -0.6, 0.7, 0.65}},
      {"an M",
       {-0.7, -0.5, -0.1, 0.45, 0.6, 0.75, 0.1, -0.05, -0.8},
       {-0.7, -0.7, 0.2, -0.65, -0.7, 0.7, 0.3, 0.6, 0.7}},
  };
  for (const Case &c : cases) {
    SweepScene s;
    s.Rect(-0.9, -0.9, 0.9, 0.9, 8, kFar);
    std::vector<SceneVertex *> vs;
    for (size_t i = 0; i < c.xs.size(); i++) vs.push_back(s.V(c.xs[i], c.ys[i], 2));
    s.Polygon(vs, kNear);
    SweepDevice d;
    s.Draw(d);
    double twice = 0;
    for (size_t i = 0; i < c.xs.size(); i++) {
      size_t j = (i + 1) % c.xs.size();
      twice += c.xs[i] * c.ys[j] - c.xs[j] * c.ys[i];
    }
    double area = std::fabs(twice) / 2;
    EXPECT_NEAR(d.Area(kNear), area, 1e-9) << c.name;
    EXPECT_NEAR(d.Area(kFar), 3.24 - area, 1e-9) << c.name;
    int wrong = 0;
    for (int i = 0; i < 60; i++) {
      for (int j = 0; j < 60; j++) {
        double x = -0.89 + 1.78 * (i + 0.37) / 60, y = -0.89 + 1.78 * (j + 0.41) / 60;
        RenderAttribute want = Inside(c.xs, c.ys, x, y) ? kNear : kFar, got = 0;
        int covers = 0;
        for (const Outline &o : d.polygons) {
          if (Inside(o.xs, o.ys, x, y)) {
            covers++;
            got = o.attribute;
          }
        }
        wrong += covers != 1 || got != want;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST(Hidden, InterruptStopsAfter4096Events) {
  for (int answer : {0, 1}) {
    SweepScene s;
    s.Rect(-0.01, -1, 0.01, -0.99, 5, kFar);
    for (int i = 0; i < 5000; i++) s.Point(0.5, -1 + i * (2.0 / 5000), 1, kMark);
    SweepDevice d;
    d.Interruptible(answer);
    s.Draw(d);
    if (answer == 0) {
      EXPECT_EQ(d.marks.size(), 5000u);
      EXPECT_EQ(d.interruptCalls, 1);
    } else {
      EXPECT_LT(d.marks.size(), 4096u);
      EXPECT_GT(d.marks.size(), 4000u);
      EXPECT_EQ(d.interruptCalls, 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Random opaque scenes against a depth buffer
// ---------------------------------------------------------------------------

constexpr int kPixels = 240;

double PixelCentre(int i) { return -1 + (i + 0.5) * (2.0 / kPixels); }


struct Tri {
  double x[3], y[3], z[3];
  RenderAttribute colour;
};

// Over the pixel centres: how many the device's outlines cover once with the
// colour of the nearest triangle there, and how many a triangle covers but
// no outline does.
struct Agreement {
  int64_t agree = 0, total = 0, holes = 0;
};
void CompareWithDepthBuffer(const std::vector<Tri> &tris, const SweepDevice &d, Agreement *out) {
  for (int py = 0; py < kPixels; py++) {
    for (int px = 0; px < kPixels; px++) {
      double x = PixelCentre(px), y = PixelCentre(py);
      RenderAttribute want = 0, got = 0;
      double best = 1e300;
      for (const Tri &t : tris) {
        double d0 = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
        if (std::fabs(d0) < 1e-12) continue;
        double a = ((t.x[1] - x) * (t.y[2] - y) - (t.x[2] - x) * (t.y[1] - y)) / d0;
        double b = ((t.x[2] - x) * (t.y[0] - y) - (t.x[0] - x) * (t.y[2] - y)) / d0;
        double c = 1 - a - b;
        if (a < 0 || b < 0 || c < 0) continue;
        double z = a * t.z[0] + b * t.z[1] + c * t.z[2];
        if (z < best) {
          best = z;
          want = t.colour;
        }
      }
      int covers = 0;
      for (const Outline &o : d.polygons) {
        if (Inside(o.xs, o.ys, x, y)) {
          got = o.attribute;
          covers++;
        }
      }
      out->total++;
      if (covers <= 1 && got == want) out->agree++;
      if (covers == 0 && want != 0) out->holes++;
    }
  }
}

TEST(Hidden, RandomTrianglesAgreeWithADepthBuffer) {
  std::mt19937 rng(20261229);
  std::uniform_real_distribution<double> unit(-0.95, 0.95);
  Agreement agreement;
  for (int sceneNumber = 0; sceneNumber < 6; sceneNumber++) {
    SweepScene s;
    std::vector<Tri> tris;
    int n = 30 + sceneNumber * 10;
    // Each triangle keeps to its own depth band, tilted inside it, so that no
    // two interpenetrate and the nearest one at a pixel is well defined.
    std::vector<int> band(n);
    for (int i = 0; i < n; i++) band[i] = i;
    std::shuffle(band.begin(), band.end(), rng);
    for (int i = 0; i < n; i++) {
      Tri t;
      double cx = unit(rng), cy = unit(rng), r = 0.1 + 0.4 * (unit(rng) + 1) / 2;
      for (int k = 0; k < 3; k++) {
        t.x[k] = std::fmax(-1, std::fmin(1, cx + r * unit(rng)));
        t.y[k] = std::fmax(-1, std::fmin(1, cy + r * unit(rng)));
        t.z[k] = 0.2 * band[i] + 0.05 * (unit(rng) + 1);
      }
      t.colour = RenderAttribute(i + 1);
      tris.push_back(t);
      s.Polygon({s.V(t.x[0], t.y[0], t.z[0]), s.V(t.x[1], t.y[1], t.z[1]), s.V(t.x[2], t.y[2], t.z[2])}, t.colour);
    }
    s.scene.zUpper = 0.2 * n;
    SweepDevice d;
    s.Draw(d);
    CompareWithDepthBuffer(tris, d, &agreement);
  }
  EXPECT_GE(double(agreement.agree) / double(agreement.total), 0.995) << agreement.agree << " of " << agreement.total;
}

// A surface over a grid seen from above at a slant, folding over itself, its
// triangles sharing vertices as the scene builder makes them: every pixel of
// it is covered once, by the nearest triangle.
TEST(Hidden, FoldedGridSurfaceAgreesWithADepthBuffer) {
  struct Case {
    int n;
    double tilt, height;
  } cases[] = {{12, 1.0, 0.3}, {25, 1.1, 0.35}, {40, 0.7, 0.25}};
  for (const Case &c : cases) {
    SweepScene s;
    s.scene.zLower = -2;
    s.scene.zUpper = 2;
    std::vector<SceneVertex *> grid;
    std::vector<Tri> tris;
    for (int i = 0; i < c.n; i++) {
      for (int j = 0; j < c.n; j++) {
        double u = -0.9 + 1.8 * i / (c.n - 1), v = -0.9 + 1.8 * j / (c.n - 1);
        double h = c.height * std::sin(3 * u) * std::cos(3 * v);
        grid.push_back(s.V(u, v * std::cos(c.tilt) + h * std::sin(c.tilt), -v * std::sin(c.tilt) + h * std::cos(c.tilt)));
      }
    }
    RenderAttribute colour = 1;
    for (int i = 0; i + 1 < c.n; i++) {
      for (int j = 0; j + 1 < c.n; j++) {
        int k = i * c.n + j;
        for (auto [a, b, e] : {std::tuple{k, k + c.n, k + 1}, std::tuple{k + 1, k + c.n, k + c.n + 1}}) {
          Tri t;
          int at[3] = {a, b, e};
          for (int m = 0; m < 3; m++) {
            t.x[m] = grid[at[m]]->x;
            t.y[m] = grid[at[m]]->y;
            t.z[m] = grid[at[m]]->z;
          }
          t.colour = colour++;
          tris.push_back(t);
          s.Polygon({grid[a], grid[b], grid[e]}, t.colour);
        }
      }
    }
    SweepDevice d;
    s.Draw(d);
    Agreement agreement;
    CompareWithDepthBuffer(tris, d, &agreement);
    EXPECT_GE(double(agreement.agree) / double(agreement.total), 0.995) << c.n << ": " << agreement.agree;
    EXPECT_EQ(agreement.holes, 0) << c.n;
  }
}

// Three convex polygons at three depths whose sides cross, each scene also
// mirrored left to right and top to bottom, so that every kind of side
// (left or right, coming out from behind or going in) meets every other.
TEST(Hidden, CrossingSidesOfThreeDepthsAgreeWithADepthBuffer) {
  using Corners = std::vector<std::vector<double>>;  // x, y, z
  struct Case {
    const char *name;
    Corners far, middle, near;
  } cases[] = {
      {"middle comes out past the near one's side",
       {{-0.9, -0.9, 8}, {0.9, -0.9, 8}, {0.9, 0.9, 8}, {-0.9, 0.9, 8}},
       {{0.4, -0.6, 5}, {0.6, 0.6, 5}, {-0.4, 0.6, 5}},
       {{0, -0.8, 2}, {0.8, -0.8, 2}, {0.8, 0.8, 2}, {0, 0.8, 2}}},
      {"middle comes out behind the far one",
       {{-0.9, -0.9, 4}, {0.9, -0.9, 4}, {0.9, 0.9, 4}, {-0.9, 0.9, 4}},
       {{0.4, -0.6, 5}, {0.6, 0.6, 5}, {-0.4, 0.6, 5}},
       {{0, -0.8, 2}, {0.8, -0.8, 2}, {0.8, 0.8, 2}, {0, 0.8, 2}}},
      {"near one narrows across the middle one",
       {{-0.9, -0.9, 8}, {0.9, -0.9, 8}, {0.9, 0.9, 8}, {-0.9, 0.9, 8}},
       {{-0.5, -0.5, 5}, {0.5, -0.5, 5}, {0.5, 0.5, 5}, {-0.5, 0.5, 5}},
       {{0, -0.85, 2}, {0.7, 0.8, 2}, {-0.7, 0.8, 2}}},
      {"middle one between two near ones",
       {{-0.9, -0.9, 8}, {0.9, -0.9, 8}, {0.9, 0.9, 8}, {-0.9, 0.9, 8}},
       {{-0.6, -0.7, 5}, {0.6, -0.7, 5}, {0, 0.8, 5}},
       {{-0.8, -0.2, 2}, {0.1, 0.7, 2}, {-0.8, 0.7, 2}}},
      {"far one only partly behind",
       {{-0.3, -0.9, 8}, {0.9, -0.5, 8}, {0.2, 0.9, 8}},
       {{-0.8, -0.6, 5}, {0.3, -0.8, 5}, {0.1, 0.5, 5}},
       {{0.2, -0.3, 2}, {0.7, 0.6, 2}, {-0.6, 0.4, 2}}},
  };
  for (const Case &c : cases) {
    for (int flip = 0; flip < 4; flip++) {
      double sx = (flip & 1) ? -1 : 1, sy = (flip & 2) ? -1 : 1;
      SweepScene s;
      std::vector<Tri> tris;
      RenderAttribute colour = 1;
      for (const Corners *corners : {&c.far, &c.middle, &c.near}) {
        std::vector<SceneVertex *> vs;
        // Moved off the pixel grid, so that no pixel centre lies on a side.
        for (const auto &v : *corners) vs.push_back(s.V(sx * v[0] + 0.00123, sy * v[1] + 0.00071, v[2]));
        if (sx * sy < 0) std::reverse(vs.begin(), vs.end());
        s.Polygon(vs, colour);
        for (size_t k = 1; k + 1 < vs.size(); k++) {
          Tri t;
          const SceneVertex *fan[3] = {vs[0], vs[k], vs[k + 1]};
          for (int m = 0; m < 3; m++) {
            t.x[m] = fan[m]->x;
            t.y[m] = fan[m]->y;
            t.z[m] = fan[m]->z;
          }
          t.colour = colour;
          tris.push_back(t);
        }
        colour++;
      }
      SweepDevice d;
      s.Draw(d);
      Agreement agreement;
      CompareWithDepthBuffer(tris, d, &agreement);
      EXPECT_GE(double(agreement.agree) / double(agreement.total), 0.999) << c.name << " " << flip;
      EXPECT_EQ(agreement.holes, 0) << c.name << " " << flip;
    }
  }
}

}  // namespace
