// Isosurface triangulation: the six tetrahedra of a cell, the sign table,
// the crossing points, the order of polygons and vertices, missing samples.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "render_shading_fixture.h"

namespace {

// An L x M x N grid whose sample (i, j, k) stands at (i, j, k).
struct IsoFixture {
  ShadingArea a;
  PlotObject object{};
  IsoGrid *grid;
  IsoFixture(int64_t L, int64_t M, int64_t N, const std::vector<double> &values) {
    grid = a.New<IsoGrid>(L * M * N);
    grid->n = L;
    grid->m = M;
    grid->l = N;
    grid->values = reinterpret_cast<double *>(WordAlloc(&a.area, L * M * N));
    for (int64_t i = 0; i < L; i++)
      for (int64_t j = 0; j < M; j++)
        for (int64_t k = 0; k < N; k++) {
          int64_t s = (i * M + j) * N + k;
          auto *v = a.New<PlotVertex>();
          *v = PlotVertex{double(i), double(j), double(k), 0.0};
          grid->slots[s] = v;
          grid->values[s] = values[s];
        }
    object.kind = kObjectIsosurface;
    object.payload = grid;
  }
  PathSet *Build() {
    BuildIsosurface(nullptr, &object, &a.area);
    return grid->polygons;
  }
};

std::vector<std::vector<int64_t>> Polygons(const PathSet *set) {
  std::vector<std::vector<int64_t>> all;
  for (const PlotPath *p = set->first; p != nullptr; p = p->next) all.emplace_back(p->index, p->index + p->count);
  return all;
}

// Sample offsets of the cell corners: K000, K001, K010, K011, K100, ...
std::vector<double> Cell(std::initializer_list<int> positive, double inside = 1, double outside = -1) {
  std::vector<double> v(8, outside);
  for (int corner : positive) v[corner] = inside;
  return v;
}

TEST(Isosurface, NoCrossingNoPolygons) {
  for (double value : {1.0, -1.0, 0.0}) {
    IsoFixture f(2, 3, 2, std::vector<double>(12, value));
    PathSet *set = f.Build();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->vertexCount, 0);
    EXPECT_EQ(set->pathCount, 0);
    EXPECT_EQ(set->first, nullptr);
  }
}

TEST(Isosurface, OneCornerAboveCutsItsTetrahedronOnly) {
  IsoFixture f(2, 2, 2, Cell({0}));  // K000 lies in the first tetrahedron alone
  PathSet *set = f.Build();
  ASSERT_EQ(set->pathCount, 1);
  ASSERT_EQ(set->vertexCount, 3);
  EXPECT_EQ(Polygons(set), (std::vector<std::vector<int64_t>>{{2, 1, 0}}));
  // Made P01, P02, P03 with V1 = K100, V2 = K010, V3 = K001.
  double expected[3][3] = {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
  for (int v = 0; v < 3; v++) {
    EXPECT_DOUBLE_EQ(set->slots[v]->x, expected[v][0]) << v;
    EXPECT_DOUBLE_EQ(set->slots[v]->y, expected[v][1]) << v;
    EXPECT_DOUBLE_EQ(set->slots[v]->z, expected[v][2]) << v;
    EXPECT_EQ(set->slots[v]->value, 0.0);
  }
}

TEST(Isosurface, CrossingsInterpolateTheValues) {
  IsoFixture f(2, 2, 2, Cell({0}, 3, -1));
  PathSet *set = f.Build();
  ASSERT_EQ(set->vertexCount, 3);
  EXPECT_DOUBLE_EQ(set->slots[0]->x, 0.75);  // (0 * -1 - 1 * 3) / (-1 - 3)
  // Zero is not positive: the crossing sits on the zero sample.
  IsoFixture g(2, 2, 2, Cell({1, 2, 3, 4, 5, 6, 7}, 2, 0));
  set = g.Build();
  ASSERT_EQ(set->pathCount, 1);
  for (int v = 0; v < 3; v++) {
    EXPECT_DOUBLE_EQ(set->slots[v]->x, 0);
    EXPECT_DOUBLE_EQ(set->slots[v]->y, 0);
    EXPECT_DOUBLE_EQ(set->slots[v]->z, 0);
  }
}

TEST(Isosurface, InfiniteAndHugeValuesKeepTheirCrossings) {
  // K000 against K100, K010 and K001: the crossings lie the fraction t of the
  // way along the x, y and z edges. An infinite value pulls the crossing onto
  // the finite sample; values whose difference passes the largest double
  // still cross halfway.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double inside, outside, t;
  } cases[] = {{inf, -1, 1},           {1, -inf, 0},           {inf, -inf, 0.5},
               {1e308, -1e308, 0.5},   {1.5e308, -0.5e308, 0.75}, {3, -1, 0.75}};
  for (const Case &c : cases) {
    IsoFixture f(2, 2, 2, Cell({0}, c.inside, c.outside));
    *f.grid->slots[0] = PlotVertex{-1, -1, -1, 0};  // K000 moved off the origin
    PathSet *set = f.Build();
    ASSERT_EQ(set->vertexCount, 3) << c.inside << " " << c.outside;
    for (int v = 0; v < 3; v++) {
      const double *point = &set->slots[v]->x;
      for (int axis = 0; axis < 3; axis++)
        EXPECT_DOUBLE_EQ(point[axis], (axis == v ? c.t : 0.0) - (1 - c.t)) << c.inside << " " << c.outside << " " << v;
    }
  }
}

TEST(Isosurface, LastMadeFirstEachReversed) {
  // K100 lies in tetrahedra 1, 2 and 4; in 1 it is V1 (-+--), in the others V0.
  IsoFixture f(2, 2, 2, Cell({4}));
  PathSet *set = f.Build();
  EXPECT_EQ(set->vertexCount, 9);
  EXPECT_EQ(Polygons(set), (std::vector<std::vector<int64_t>>{{8, 7, 6}, {5, 4, 3}, {2, 1, 0}}));
  // Tetrahedron 1 made P01, P12, P13: between K100 and K000, K010, K001.
  EXPECT_DOUBLE_EQ(set->slots[0]->x, 0.5);
  EXPECT_DOUBLE_EQ(set->slots[1]->x, 0.5);
  EXPECT_DOUBLE_EQ(set->slots[1]->y, 0.5);
  EXPECT_DOUBLE_EQ(set->slots[2]->z, 0.5);
}

TEST(Isosurface, TwoCornersAboveMakeAQuadrilateral) {
  // K000 and K100 are V0 and V1 of the first tetrahedron (++--): P02, P12, P13, P03.
  IsoFixture f(2, 2, 2, Cell({0, 4}));
  PathSet *set = f.Build();
  std::vector<std::vector<int64_t>> polygons = Polygons(set);
  ASSERT_EQ(polygons.size(), 3u);
  EXPECT_EQ(polygons.back(), (std::vector<int64_t>{3, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(set->slots[0]->y, 0.5);  // P02 on K000-K010
  EXPECT_DOUBLE_EQ(set->slots[1]->x, 0.5);  // P12 on K100-K010
  EXPECT_DOUBLE_EQ(set->slots[1]->y, 0.5);
}

TEST(Isosurface, EverySignPatternOfOneTetrahedron) {
  // The first tetrahedron only: corners K000, K100, K010, K001 vary, the
  // others are made missing.
  struct Case {
    int signs;  // bit 3 V0 ... bit 0 V3
    int points;
    const char *edges;  // the points in order of making, as "ij" for Pij
  } cases[] = {{0, 0, ""},             {15, 0, ""},            {14, 3, "03 13 23"},    {1, 3, "03 13 23"},
               {13, 3, "02 12 23"},    {2, 3, "02 12 23"},     {12, 4, "02 12 13 03"}, {3, 4, "02 12 13 03"},
               {11, 3, "01 12 13"},    {4, 3, "01 12 13"},     {10, 4, "01 12 23 03"}, {5, 4, "01 12 23 03"},
               {9, 4, "01 02 23 13"},  {6, 4, "01 02 23 13"},  {8, 3, "01 02 03"},     {7, 3, "01 02 03"}};
  const int corner[4] = {0, 4, 2, 1};
  // V0 = K000, V1 = K100, V2 = K010, V3 = K001 at their grid positions.
  const double position[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case &c : cases) {
    std::vector<double> values(8, -1);
    for (int q = 0; q < 4; q++)
      if (c.signs & (8 >> q)) values[corner[q]] = 1;
    IsoFixture f(2, 2, 2, values);
    for (int missing : {3, 5, 6, 7}) f.grid->slots[missing] = nullptr;
    PathSet *set = f.Build();
    EXPECT_EQ(set->vertexCount, c.points) << c.signs;
    EXPECT_EQ(set->pathCount, c.points == 0 ? 0 : 1) << c.signs;
    // With values 1 and -1 every point lies halfway along its edge.
    for (int64_t v = 0; v < set->vertexCount && v < c.points; v++) {
      int i = c.edges[3 * v] - '0', j = c.edges[3 * v + 1] - '0';
      const double *point = &set->slots[v]->x;
      for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(point[axis], (position[i][axis] + position[j][axis]) / 2) << c.signs << " point " << v;
    }
  }
}

TEST(Isosurface, MissingSampleRemovesOnlyItsTetrahedra) {
  // K111 lies in the sixth tetrahedron only; K000 not in it.
  IsoFixture f(2, 2, 2, Cell({7}));
  f.grid->slots[0] = nullptr;
  EXPECT_EQ(f.Build()->pathCount, 1);
  IsoFixture g(2, 2, 2, Cell({7}));
  g.grid->slots[7] = nullptr;
  EXPECT_EQ(g.Build()->pathCount, 0);
}

TEST(Isosurface, CellsWalkKThenIThenJ) {
  // 2 x 3 x 3: four cells; one positive corner at sample (0, 1, 1), shared by all.
  std::vector<double> values(18, -1);
  values[(0 * 3 + 1) * 3 + 1] = 1;
  IsoFixture f(2, 3, 3, values);
  PathSet *set = f.Build();
  ASSERT_GT(set->pathCount, 0);
  // The first polygon made belongs to the cell (i 0, j 0, k 0), where the
  // corner is K011: its crossings have y and z between 0 and 1.
  const PlotPath *first = set->first;
  while (first->next != nullptr) first = first->next;
  for (int64_t q = 0; q < first->count; q++) {
    const PlotVertex *v = set->slots[first->index[q]];
    EXPECT_LE(v->y, 1.0);
    EXPECT_LE(v->z, 1.0);
  }
  // The last made belongs to the cell (0, 1, 1), where it is K000.
  for (int64_t q = 0; q < set->first->count; q++) {
    const PlotVertex *v = set->slots[set->first->index[q]];
    EXPECT_GE(v->y, 1.0);
    EXPECT_GE(v->z, 1.0);
  }
}

}  // namespace
