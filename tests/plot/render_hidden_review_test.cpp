// Hidden-surface removal, rule by rule: the depth slack of points and level
// lines, which short line pieces are left out, where a line is first judged
// against the polygon it starts over, how finished regions are cleaned before
// they are drawn, and which regions a polygon entering or closing leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "plot/render.h"

namespace {

struct Drawn {
  std::vector<double> xs, ys;
  RenderAttribute attribute;
};

// A device that keeps what it is given.
struct KeepingDevice {
  RenderDevice device{};
  std::vector<Drawn> polygons, lines;  // a line is kept as its two ends
  int points = 0;

  KeepingDevice() {
    device.hostLink = this;
    device.drawPolygon = [](RenderDevice *d, int64_t n, double *xs, double *ys, RenderAttribute a) {
      Self(d)->polygons.push_back({{xs, xs + n}, {ys, ys + n}, a});
    };
    device.drawLine = [](RenderDevice *d, double x1, double y1, double x2, double y2, RenderAttribute a) {
      Self(d)->lines.push_back({{x1, x2}, {y1, y2}, a});
    };
    device.drawPoint = [](RenderDevice *d, double, double, RenderAttribute, int64_t) { Self(d)->points++; };
    device.drawText = [](RenderDevice *d, double, double, const char *, int64_t, RenderAttribute, int64_t,
                         double) { Self(d)->points++; };
  }
  static KeepingDevice *Self(RenderDevice *d) { return static_cast<KeepingDevice *>(d->hostLink); }
  double LineLength() const {
    double sum = 0;
    for (const Drawn &l : lines) sum += std::hypot(l.xs[1] - l.xs[0], l.ys[1] - l.ys[0]);
    return sum;
  }
  std::vector<const Drawn *> Outlines(RenderAttribute a) const {
    std::vector<const Drawn *> found;
    for (const Drawn &p : polygons) {
      if (p.attribute == a) found.push_back(&p);
    }
    return found;
  }
};

// A mapped scene in the box [-1, 1]^2 x [0, 10]: every tolerance is 2e-10
// times the extent, so the x and y ones are 4e-10 and the depth one 2e-9.
struct MappedScene {
  Scene scene{};
  std::vector<std::unique_ptr<SceneVertex>> vertices;
  std::vector<void *> blocks;

  MappedScene() {
    scene.xLower = scene.yLower = -1;
    scene.xUpper = scene.yUpper = 1;
    scene.zUpper = 10;
  }
  ~MappedScene() {
    for (void *b : blocks) free(b);
  }
  void *Block(size_t bytes) {
    blocks.push_back(calloc(1, bytes));
    return blocks.back();
  }
  SceneVertex *V(double x, double y, double z) {
    vertices.push_back(std::make_unique<SceneVertex>());
    *vertices.back() = SceneVertex{};
    vertices.back()->x = x;
    vertices.back()->y = y;
    vertices.back()->z = z;
    return vertices.back().get();
  }
  void Polygon(const std::vector<SceneVertex *> &vs, RenderAttribute a) {
    auto *p = static_cast<ScenePolygon *>(Block(sizeof(ScenePolygon) + vs.size() * sizeof(SceneVertex *)));
    p->count = int64_t(vs.size());
    for (size_t i = 0; i < vs.size(); i++) p->vertex[i] = vs[i];
    p->attribute = a;
    p->next = scene.polygons;
    scene.polygons = p;
    scene.polygonCount++;
  }
  void Rect(double x0, double y0, double x1, double y1, double z, RenderAttribute a) {
    Polygon({V(x0, y0, z), V(x1, y0, z), V(x1, y1, z), V(x0, y1, z)}, a);
  }
  void Line(SceneVertex *from, SceneVertex *to, RenderAttribute attribute = kLineColour) {
    auto *l = static_cast<SceneLine *>(Block(sizeof(SceneLine)));
    l->from = from;
    l->to = to;
    l->attribute = attribute;
    l->next = scene.lines;
    scene.lines = l;
    scene.lineCount++;
  }
  void Point(double x, double y, double z) {
    auto *p = static_cast<ScenePoint *>(Block(sizeof(ScenePoint)));
    p->vertex = V(x, y, z);
    p->size = 5;
    p->next = scene.points;
    scene.points = p;
    scene.pointCount++;
  }
  void Draw(KeepingDevice &d) { hidden(&scene, nullptr, &d.device); }
  static constexpr RenderAttribute kLineColour = 0x00AA00;
};

constexpr double kTol = 4e-10;       // the x and y tolerances of the box
constexpr double kSlack = 2e-9 / 100;  // the depth tolerance over 100
constexpr RenderAttribute kNear = 0x0000FF, kFar = 0xFF0000;

TEST(HiddenRules, PointsBehindAPolygonByMoreThanTheSlackAreHidden) {
  struct Case {
    double behind;  // in units of the slack
    bool drawn;
  } cases[] = {{-1, true}, {0, true}, {0.5, true}, {2, false}, {10, false}};
  for (const Case &c : cases) {
    MappedScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    s.Point(0.1, 0.2, 5 + c.behind * kSlack);
    KeepingDevice d;
    s.Draw(d);
    EXPECT_EQ(d.points, c.drawn ? 1 : 0) << c.behind;
  }
}

TEST(HiddenRules, LevelLinesBehindByMoreThanTheSlackAreHidden) {
  // A level line across the square at a depth a little behind its plane.
  struct Case {
    double behind;  // in units of the slack
    double length;
  } cases[] = {{0, 2.0}, {0.5, 2.0}, {2, 1.0}, {1000, 1.0}};
  for (const Case &c : cases) {
    MappedScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    double z = 5 + c.behind * kSlack;
    s.Line(s.V(-1, 0.1, z), s.V(1, 0.1, z));
    KeepingDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.LineLength(), c.length, 1e-9) << c.behind;
  }
}

// Disabled until mended: a level line is judged once per stretch, at the
// stretch's middle, so one whose depth passes through the nearest plane inside
// a stretch shows (or hides) the whole stretch.
TEST(HiddenRules, DISABLED_ALevelLineThroughAPlaneShowsOnlyInFrontOfIt) {
  struct Case {
    const char *name;
    double zLeft, zRight;
    double length;
  } cases[] = {
      {"coming out in front on the left", 2, 8, 1.0 + 0.5},
      {"coming out in front on the right", 8, 2, 1.0 + 0.5},
      {"in front up to x = 1/6", 3.25, 6.25, 1.0 + 2.0 / 3},
  };
  for (const Case &c : cases) {
    MappedScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    s.Line(s.V(-1, 0.1, c.zLeft), s.V(1, 0.1, c.zRight));
    KeepingDevice d;
    s.Draw(d);
    EXPECT_NEAR(d.LineLength(), c.length, 1e-9) << c.name;
  }
}

TEST(HiddenRules, OnlyPiecesShortInBothDirectionsAreLeftOut) {
  struct Case {
    double dx, dy;  // in tolerances
    bool drawn;
  } cases[] = {
      {5, 5, false},
      {50, 1, true},   // long in x only
      {0, 50, true},   // long in y only
      {9, 9, false},
      {11, 11, true},
  };
  for (const Case &c : cases) {
    MappedScene s;
    s.Rect(-0.5, -0.5, 0.5, 0.5, 5, kFar);
    s.Line(s.V(0.7, 0.7, 1), s.V(0.7 + c.dx * kTol, 0.7 + c.dy * kTol, 1));
    KeepingDevice d;
    s.Draw(d);
    EXPECT_EQ(d.lines.size(), c.drawn ? 1u : 0u) << c.dx << " " << c.dy;
  }
}

TEST(HiddenRules, ALineIsFirstJudgedWhereItIsOverThePolygon) {
  // The square slopes away to the right (depth 5 + 5x). The line starts over
  // it, in front of it, and leaves it through its left side after a short way;
  // far beyond that side the square's plane would lie in front of the line.
  // Judged over the square, the line shows whole.
  MappedScene s;
  s.Polygon({s.V(-0.5, -0.5, 2.5), s.V(0.5, -0.5, 7.5), s.V(0.5, 0.5, 7.5), s.V(-0.5, 0.5, 2.5)}, kFar);
  auto depth = [](double x) { return 3.8 + 3 * x; };  // in front of the plane for x > -0.6
  s.Line(s.V(-0.4, -0.45, depth(-0.4)), s.V(-1.0, -0.40, depth(-1.0)));
  KeepingDevice d;
  s.Draw(d);
  EXPECT_NEAR(d.LineLength(), std::hypot(0.6, 0.05), 1e-9);
}

TEST(HiddenRules, OutlinesLoseCornersWithoutATurnAndNearlyDoubledOnes) {
  // Extra vertices on a straight side, or within a hundred tolerances of a
  // corner (but farther than one), leave the square's outline of four corners.
  struct Case {
    const char *name;
    std::vector<std::pair<double, double>> corners;
  } cases[] = {
      {"on the right side", {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0}, {0.5, 0.5}, {-0.5, 0.5}}},
      {"on the top", {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {0.1, 0.5}, {-0.5, 0.5}}},
      {"two on the left", {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, 0.2}, {-0.5, -0.1}}},
      {"near a corner", {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {0.5 - 50 * kTol, 0.5 + 50 * kTol}, {-0.5, 0.5}}},
  };
  for (const auto &c : cases) {
    MappedScene s;
    std::vector<SceneVertex *> vs;
    for (auto [x, y] : c.corners) vs.push_back(s.V(x, y, 4));
    s.Polygon(vs, kNear);
    KeepingDevice d;
    s.Draw(d);
    ASSERT_EQ(d.polygons.size(), 1u) << c.name;
    EXPECT_EQ(d.polygons[0].xs.size(), 4u) << c.name;
  }
}

TEST(HiddenRules, PolygonsWithALevelBottomAreDrawnWhole) {
  // The level side may be the first side of either edge, in either order of
  // the list, and the next side may start below the middle of the picture
  // and end above it.
  struct Case {
    const char *name;
    std::vector<std::pair<double, double>> corners;
    double area;
  } cases[] = {
      {"triangle across the middle", {{-0.5, -0.25}, {0.5, -0.25}, {0, 0.25}}, 0.25},
      {"the same turned the other way", {{0.5, -0.25}, {-0.5, -0.25}, {0, 0.25}}, 0.25},
      {"low and tall", {{-0.4, -0.6}, {0.6, -0.6}, {0.1, 0.3}}, 0.45},
      {"right end first", {{0.6, -0.6}, {0.1, 0.3}, {-0.4, -0.6}}, 0.45},
      {"trapezium", {{-0.6, -0.3}, {0.6, -0.3}, {0.3, 0.3}, {-0.3, 0.3}}, 0.54},
      {"trapezium from its right end", {{0.6, -0.3}, {0.3, 0.3}, {-0.3, 0.3}, {-0.6, -0.3}}, 0.54},
  };
  for (const auto &c : cases) {
    MappedScene s;
    s.Rect(-0.9, -0.9, 0.9, 0.9, 8, kFar);
    std::vector<SceneVertex *> vs;
    for (auto [x, y] : c.corners) vs.push_back(s.V(x, y, 2));
    s.Polygon(vs, kNear);
    KeepingDevice d;
    s.Draw(d);
    double near = 0, far = 0;
    for (const Drawn &o : d.polygons) {
      double twice = 0;
      for (size_t i = 0; i < o.xs.size(); i++) {
        size_t j = (i + 1) % o.xs.size();
        twice += o.xs[i] * o.ys[j] - o.xs[j] * o.ys[i];
      }
      (o.attribute == kNear ? near : far) += std::fabs(twice) / 2;
    }
    EXPECT_NEAR(near, c.area, 1e-9) << c.name;
    EXPECT_NEAR(far, 1.8 * 1.8 - c.area, 1e-9) << c.name;
  }
}

TEST(HiddenRules, APolygonEnteringBehindTheNearestChangesNoRegion) {
  // The far squares start inside the near one and stay behind it: the near
  // one is still one outline of its four corners, and nothing else is drawn.
  struct Case {
    const char *name;
    double x0, y0, x1, y1;
  } cases[] = {
      {"wholly behind", -0.3, -0.3, 0.3, 0.3},
      {"touching its top", -0.3, -0.3, 0.3, 0.6},
      {"from its left side", -0.6, -0.2, 0.0, 0.2},
  };
  for (const auto &c : cases) {
    MappedScene s;
    s.Rect(-0.6, -0.6, 0.6, 0.6, 2, kNear);
    s.Rect(c.x0, c.y0, c.x1, c.y1, 6, kFar);
    KeepingDevice d;
    s.Draw(d);
    EXPECT_TRUE(d.Outlines(kFar).empty()) << c.name;
    ASSERT_EQ(d.Outlines(kNear).size(), 1u) << c.name;
    EXPECT_EQ(d.Outlines(kNear)[0]->xs.size(), 4u) << c.name;
  }
}

TEST(HiddenRules, ANearerPolygonInsideARegionLeavesItInTwoOutlines) {
  // A near triangle inside a far square: the square comes out as the part
  // left of the triangle, closed where the triangle closes, and the rest.
  MappedScene s;
  s.Rect(-0.8, -0.8, 0.8, 0.8, 7, kFar);
  s.Polygon({s.V(0, -0.3, 1), s.V(0.3, 0.3, 1), s.V(-0.3, 0.3, 1)}, kNear);
  KeepingDevice d;
  s.Draw(d);
  ASSERT_EQ(d.Outlines(kNear).size(), 1u);
  EXPECT_EQ(d.Outlines(kNear)[0]->xs.size(), 3u);
  EXPECT_EQ(d.Outlines(kFar).size(), 2u);
}

}  // namespace

namespace {

bool InsideOutline(const Drawn &o, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = o.xs.size() - 1; i < o.xs.size(); j = i++) {
    if ((o.ys[i] > y) != (o.ys[j] > y) && x < (o.xs[j] - o.xs[i]) * (y - o.ys[i]) / (o.ys[j] - o.ys[i]) + o.xs[i]) {
      in = !in;
    }
  }
  return in;
}

struct Flat {
  std::vector<double> xs, ys;
  double z;
  RenderAttribute colour;
};

// Axis-parallel rectangles and triangles whose corners lie on a coarse grid,
// each at a depth of its own: level sides, shared corners, sides on one line
// and crossings at corners everywhere.
TEST(HiddenRules, ShapesOnACoarseGridAgreeWithADepthBuffer) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(-4, 4);
  int64_t wrong = 0, total = 0, holes = 0;
  for (int sceneNumber = 0; sceneNumber < 150; sceneNumber++) {
    MappedScene s;
    std::vector<Flat> flats;
    int n = 3 + sceneNumber % 20;
    std::vector<int> band(n);
    for (int i = 0; i < n; i++) band[i] = i;
    std::shuffle(band.begin(), band.end(), rng);
    for (int i = 0; i < n; i++) {
      Flat f;
      f.z = 1 + band[i];
      f.colour = RenderAttribute(i + 1);
      int x0 = cell(rng), y0 = cell(rng), x1 = cell(rng), y1 = cell(rng);
      if (x0 == x1 || y0 == y1) continue;
      if (x1 < x0) std::swap(x0, x1);
      if (y1 < y0) std::swap(y0, y1);
      if (i % 2 == 0) {
        f.xs = {x0 / 5.0, x1 / 5.0, x1 / 5.0, x0 / 5.0};
        f.ys = {y0 / 5.0, y0 / 5.0, y1 / 5.0, y1 / 5.0};
      } else {
        int x2 = cell(rng);
        f.xs = {x0 / 5.0, x1 / 5.0, x2 / 5.0};
        f.ys = {y0 / 5.0, y0 / 5.0, y1 / 5.0};
      }
      std::vector<SceneVertex *> vs;
      for (size_t k = 0; k < f.xs.size(); k++) vs.push_back(s.V(f.xs[k], f.ys[k], f.z));
      s.Polygon(vs, f.colour);
      flats.push_back(f);
    }
    KeepingDevice d;
    s.Draw(d);
    for (int py = 0; py < 80; py++) {
      for (int px = 0; px < 80; px++) {
        double x = -0.99 + 1.98 * (px + 0.37) / 80, y = -0.99 + 1.98 * (py + 0.41) / 80;
        RenderAttribute want = 0, got = 0;
        double best = 1e300;
        for (const Flat &f : flats) {
          Drawn o{f.xs, f.ys, f.colour};
          if (InsideOutline(o, x, y) && f.z < best) {
            best = f.z;
            want = f.colour;
          }
        }
        int covers = 0;
        for (const Drawn &o : d.polygons) {
          if (InsideOutline(o, x, y)) {
            covers++;
            got = o.attribute;
          }
        }
        total++;
        wrong += covers > 1 || got != want;
        holes += covers == 0 && want != 0;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
  EXPECT_EQ(holes, 0);
}

// Disabled until mended: a polygon whose sides go down again is cut into
// triangles before its doubled vertices are dropped, and a doubled vertex
// spoils the cut, which then covers part of the notch.
TEST(HiddenRules, DISABLED_ANotchedPolygonWithADoubledVertexCoversOnlyItself) {
  const std::vector<std::pair<double, double>> u = {{-0.6, -0.6}, {0.6, -0.6}, {0.6, 0.6},   {0.2, 0.6},
                                                    {0.2, -0.2},  {-0.2, -0.2}, {-0.2, 0.6}, {-0.6, 0.6}};
  for (size_t doubled = 0; doubled < u.size(); doubled++) {
    std::vector<std::pair<double, double>> corners = u;
    corners.insert(corners.begin() + doubled, u[doubled]);
    MappedScene s;
    std::vector<SceneVertex *> vs;
    for (auto [x, y] : corners) vs.push_back(s.V(x, y, 2));
    s.Polygon(vs, kNear);
    KeepingDevice d;
    s.Draw(d);
    double area = 0;
    bool notchCovered = false;
    for (const Drawn *o : d.Outlines(kNear)) {
      double twice = 0;
      for (size_t i = 0; i < o->xs.size(); i++) {
        size_t j = (i + 1) % o->xs.size();
        twice += o->xs[i] * o->ys[j] - o->xs[j] * o->ys[i];
      }
      area += std::fabs(twice) / 2;
      for (double x = -0.19; x < 0.2; x += 0.02) {
        for (double y = -0.19; y < 0.6; y += 0.02) notchCovered |= InsideOutline(*o, x, y);
      }
    }
    EXPECT_NEAR(area, 1.44 - 0.4 * 0.8, 1e-9) << doubled;
    EXPECT_FALSE(notchCovered) << doubled;
  }
}

}  // namespace

namespace {

double SegmentDistance(const Drawn &l, double x, double y) {
  double dx = l.xs[1] - l.xs[0], dy = l.ys[1] - l.ys[0];
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - l.xs[0]) * dx + (y - l.ys[0]) * dy) / len2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(l.xs[0] + t * dx - x, l.ys[0] + t * dy - y);
}

TEST(HiddenRules, LinesOnACoarseGridShowWhereNothingNearerCoversThem) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> cell(-4, 4);
  int64_t wrong = 0, total = 0;
  for (int sceneNumber = 0; sceneNumber < 200; sceneNumber++) {
    MappedScene s;
    std::vector<Flat> flats;
    int n = 2 + sceneNumber % 8;
    for (int i = 0; i < n; i++) {
      Flat f;
      f.z = 1 + 2 * i;
      f.colour = RenderAttribute(i + 1);
      int x0 = cell(rng), y0 = cell(rng), x1 = cell(rng), y1 = cell(rng);
      if (x0 == x1 || y0 == y1) continue;
      if (x1 < x0) std::swap(x0, x1);
      if (y1 < y0) std::swap(y0, y1);
      if (i % 2 == 0) {
        f.xs = {x0 / 5.0, x1 / 5.0, x1 / 5.0, x0 / 5.0};
        f.ys = {y0 / 5.0, y0 / 5.0, y1 / 5.0, y1 / 5.0};
      } else {
        int x2 = cell(rng);
        f.xs = {x0 / 5.0, x1 / 5.0, x2 / 5.0};
        f.ys = {y0 / 5.0, y0 / 5.0, y1 / 5.0};
      }
      std::vector<SceneVertex *> vs;
      for (size_t k = 0; k < f.xs.size(); k++) vs.push_back(s.V(f.xs[k], f.ys[k], f.z));
      s.Polygon(vs, f.colour);
      flats.push_back(f);
    }
    struct L { double x1, y1, x2, y2, z1, z2; };
    std::vector<L> ls;
    std::uniform_int_distribution<int> depth(0, 2 * n);
    for (int k = 0; k < 4; k++) {
      L l{cell(rng) / 5.0 + 0.013, cell(rng) / 5.0 + 0.007, cell(rng) / 5.0 + 0.013, cell(rng) / 5.0 + 0.007, 0, 0};
      if (k % 3 == 0) l.y2 = l.y1;
      if (k % 3 == 1) l.x2 = l.x1;
      if (std::hypot(l.x2 - l.x1, l.y2 - l.y1) < 0.1) continue;
      l.z1 = depth(rng);
      // Level lines keep one depth: they are judged once per stretch.
      l.z2 = l.y1 == l.y2 ? l.z1 : depth(rng);
      s.Line(s.V(l.x1, l.y1, l.z1), s.V(l.x2, l.y2, l.z2), RenderAttribute(0x100 + ls.size()));
      ls.push_back(l);
    }
    KeepingDevice d;
    s.Draw(d);
    for (size_t li = 0; li < ls.size(); li++) {
      const L &l = ls[li];
      for (int k = 1; k < 200; k++) {
        double t = (k + 0.5) / 200.0;
        double x = l.x1 + t * (l.x2 - l.x1), y = l.y1 + t * (l.y2 - l.y1), z = l.z1 + t * (l.z2 - l.z1);
        double best = 1e300;
        bool onSide = false;
        for (const Flat &f : flats) {
          Drawn o{f.xs, f.ys, f.colour};
          if (InsideOutline(o, x, y) && f.z < best) best = f.z;
          for (size_t i = 0; i < f.xs.size(); i++) {
            size_t j = (i + 1) % f.xs.size();
            Drawn side{{f.xs[i], f.xs[j]}, {f.ys[i], f.ys[j]}, 0};
            onSide |= SegmentDistance(side, x, y) < 0.012;
          }
        }
        if (onSide || std::fabs(z - best) < 0.3) continue;
        bool want = z < best;
        bool got = false;
        for (const Drawn &dl : d.lines) got |= dl.attribute == 0x100 + li && SegmentDistance(dl, x, y) < 1e-9;
        total++;
        if (got != want) {
          wrong++;
          if (wrong < 5) ADD_FAILURE() << "scene " << sceneNumber << " line " << l.x1 << "," << l.y1 << "," << l.z1 << " -> " << l.x2 << "," << l.y2 << "," << l.z2 << " at t " << t << " want " << want;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
}


// A near polygon over the side where two others meet, its top on either side
// of that side or on it: when it closes, the regions of the two go on, each
// bounded by the right edge.
TEST(HiddenRules, APolygonClosingOverTheMeetingOfTwoOthers) {
  struct Case {
    const char *name;
    double topX, leftZ, rightZ;
  } cases[] = {
      {"top over the left one", -0.15, 6, 8},    {"top over the right one", 0.2, 6, 8},
      {"top on the side", 0.0, 6, 8},            {"left one farther", 0.1, 8, 6},
      {"same depth", -0.1, 6, 6},
  };
  for (const Case &c : cases) {
    std::vector<Flat> flats = {
        {{-0.8, 0, 0, -0.8}, {-0.8, -0.8, 0.8, 0.8}, c.leftZ, 1},
        {{0, 0.8, 0.8, 0}, {-0.7, -0.7, 0.7, 0.7}, c.rightZ, 2},
        {{0.05, 0.4, c.topX, -0.45}, {-0.5, 0.0, 0.3, -0.1}, 2, 3},
    };
    MappedScene s;
    for (const Flat &f : flats) {
      std::vector<SceneVertex *> vs;
      for (size_t k = 0; k < f.xs.size(); k++) vs.push_back(s.V(f.xs[k], f.ys[k], f.z));
      s.Polygon(vs, f.colour);
    }
    KeepingDevice d;
    s.Draw(d);
    int wrong = 0;
    for (int py = 0; py < 100; py++) {
      for (int px = 0; px < 100; px++) {
        double x = -0.99 + 1.98 * (px + 0.37) / 100, y = -0.99 + 1.98 * (py + 0.41) / 100;
        RenderAttribute want = 0, got = 0;
        double best = 1e300;
        for (const Flat &f : flats) {
          if (InsideOutline(Drawn{f.xs, f.ys, f.colour}, x, y) && f.z < best) {
            best = f.z;
            want = f.colour;
          }
        }
        int covers = 0;
        for (const Drawn &o : d.polygons) {
          if (InsideOutline(o, x, y)) {
            covers++;
            got = o.attribute;
          }
        }
        wrong += covers > 1 || got != want;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

}  // namespace
