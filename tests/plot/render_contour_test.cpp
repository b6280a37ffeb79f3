// Contour lines: the segment of a triangle at a level for every class of its
// corners (below, above, on the level), with the crossing points.
#include <gtest/gtest.h>

#include <vector>

#include "plot/shading_internal.h"
#include "render_shading_fixture.h"

namespace {

// Corner names in the expected segments: 0-2 the vertices, 3 P01, 4 P02, 5 P12.
constexpr int V0 = 0, V1 = 1, V2 = 2, P01 = 3, P02 = 4, P12 = 5;

TEST(ContourTriangle, SegmentByCornerClasses) {
  const double x[3] = {0, 4, 0}, y[3] = {0, 0, 4};
  struct Case {
    double z0, z1, z2;
    std::vector<std::pair<int, int>> segments;
  } cases[] = {
      {0, 0, 1, {{P02, P12}}},         // B B A
      {1, 1, 0, {{P02, P12}}},         // A A B
      {0, 0, 0.5, {}},                 // B B O
      {0, 0, 0, {}},                   // B B B
      {0, 1, 0, {{P01, P12}}},         // B A B
      {0, 1, 0.5, {{P01, V2}}},        // B A O
      {0, 1, 1, {{P01, P02}}},         // B A A
      {0, 0.5, 0, {}},                 // B O B
      {0, 0.5, 1, {{V1, P02}}},        // B O A
      {1, 0.5, 0.5, {{V1, V2}}},       // A O O
      {0.5, 0.5, 0.5, {{V0, V1}, {V0, V2}, {V2, V1}}},
      {0.5, 0.5, 0, {{V0, V1}}},       // O O B
      {0.5, 0, 1, {{V0, P12}}},        // O B A
      {0.5, 1, 0, {{V0, P12}}},        // O A B
      {0.5, 0, 0, {}},                 // O B B
      {0.5, 1, 0.5, {{V0, V2}}},       // O A O
      // Within 2e-10 of the level counts as on it.
      {0.5 + 1e-10, 0.5 - 1e-10, 0, {{V0, V1}}},
      {0.5 + 3e-10, 0.5, 0.5, {{V1, V2}}},
  };
  for (const Case &c : cases) {
    const double z[3] = {c.z0, c.z1, c.z2};
    auto point = [&](int which, double *px, double *py) {
      if (which < 3) {
        *px = x[which];
        *py = y[which];
        return;
      }
      int i = which == P12 ? 1 : 0, j = which == P01 ? 1 : 2;
      double t = (0.5 - z[i]) / (z[j] - z[i]);
      *px = x[i] + t * (x[j] - x[i]);
      *py = y[i] + t * (y[j] - y[i]);
    };
    ContourSegment out[3];
    int n = ContourTriangleSegments(x, y, z, 0.5, out);
    ASSERT_EQ(n, int(c.segments.size())) << c.z0 << " " << c.z1 << " " << c.z2;
    for (int s = 0; s < n; s++) {
      double ax, ay, bx, by;
      point(c.segments[s].first, &ax, &ay);
      point(c.segments[s].second, &bx, &by);
      EXPECT_EQ(out[s].x1, ax) << c.z0 << " " << c.z1 << " " << c.z2 << " segment " << s;
      EXPECT_EQ(out[s].y1, ay) << c.z0 << " " << c.z1 << " " << c.z2 << " segment " << s;
      EXPECT_EQ(out[s].x2, bx) << c.z0 << " " << c.z1 << " " << c.z2 << " segment " << s;
      EXPECT_EQ(out[s].y2, by) << c.z0 << " " << c.z1 << " " << c.z2 << " segment " << s;
    }
  }
}

TEST(ContourTriangle, CrossingPointsLieOnTheLevel) {
  const double x[3] = {1, 3, 2}, y[3] = {0, 1, 5}, z[3] = {-1, 3, 0.25};
  ContourSegment out[3];
  ASSERT_EQ(ContourTriangleSegments(x, y, z, 0, out), 1);  // B A A: P01 to P02
  EXPECT_DOUBLE_EQ(out[0].x1, 1.5);
  EXPECT_DOUBLE_EQ(out[0].y1, 0.25);
  EXPECT_DOUBLE_EQ(out[0].x2, 1.8);
  EXPECT_DOUBLE_EQ(out[0].y2, 4.0);
}

}  // namespace
