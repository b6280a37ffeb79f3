// The sweep's structures: the event queue (ordering among equal keys, growth,
// heap order), the tolerances, the edge tree and the depth sets (each against
// a plain sorted model), the depth order of two polygons, and the outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plot/render_sweep_internal.h"

namespace {

void *Tag(intptr_t n) { return reinterpret_cast<void *>(n); }

TEST(SweepQueue, EqualKeysComeOutLastQueuedFirst) {
  SweepEventQueue q;
  q.Insert(0, 2, kSweepPoint, Tag(1), nullptr);
  q.Insert(0, 2, kSweepText, Tag(2), nullptr);
  q.Insert(0, 2, kSweepLineStart, Tag(3), Tag(9));
  SweepEvent *e = q.Take();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->subject, Tag(3));
  EXPECT_EQ(e->second, Tag(9));
  EXPECT_EQ(e->kind, kSweepLineStart);
  EXPECT_EQ(q.Take()->subject, Tag(2));
  EXPECT_EQ(q.Take()->subject, Tag(1));
  EXPECT_EQ(q.Take(), nullptr);
}

TEST(SweepQueue, SmallerKeysFirstWhateverTheOrderOfQueuing) {
  struct Case {
    std::vector<double> ys;
    std::vector<intptr_t> out;  // subjects are the positions of queuing
  } cases[] = {
      {{3, 1, 2}, {1, 2, 0}},
      {{1, 1, 0, 1}, {2, 3, 1, 0}},
      {{5, 4, 3, 2, 1}, {4, 3, 2, 1, 0}},
  };
  for (const Case &c : cases) {
    SweepEventQueue q;
    for (size_t i = 0; i < c.ys.size(); i++) q.Insert(0, c.ys[i], kSweepPoint, Tag((intptr_t)i), nullptr);
    std::vector<intptr_t> got;
    while (SweepEvent *e = q.Take()) got.push_back(reinterpret_cast<intptr_t>(e->subject));
    EXPECT_EQ(got, c.out) << c.ys.size();
  }
}

TEST(SweepQueue, The2046thEventDoublesTheSlots) {
  SweepEventQueue q;
  EXPECT_EQ(q.Slots(), kSweepQueueSlots);
  for (int i = 0; i < 2045; i++) q.Insert(0, 3000 - i, kSweepPoint, Tag(i), nullptr);
  EXPECT_EQ(q.Slots(), kSweepQueueSlots);
  q.Insert(0, -1, kSweepPoint, Tag(2045), nullptr);
  EXPECT_EQ(q.Slots(), 2 * kSweepQueueSlots);
  EXPECT_EQ(q.Count(), 2046);
  EXPECT_EQ(q.Take()->subject, Tag(2045));
  for (int i = 2044; i >= 0; i--) ASSERT_EQ(q.Take()->subject, Tag(i));
  EXPECT_EQ(q.Take(), nullptr);
}

TEST(SweepQueue, RandomKeysComeOutSortedAndStableAmongMixedInsertsAndTakes) {
  std::mt19937 rng(7);
  SweepEventQueue q;
  std::vector<double> all;
  double last = -1;
  int64_t taken = 0;
  for (int round = 0; round < 20000; round++) {
    if (rng() % 3 != 0) {
      // Keys never below the last one taken, as in a sweep.
      double y = last + double(rng() % 50);
      q.Insert(0, y, kSweepPoint, nullptr, nullptr);
    } else if (SweepEvent *e = q.Take()) {
      ASSERT_GE(e->y, last);
      last = e->y;
      taken++;
    }
  }
  while (SweepEvent *e = q.Take()) {
    ASSERT_GE(e->y, last);
    last = e->y;
    taken++;
  }
  EXPECT_GT(taken, 10000);
}

TEST(SweepTolerances, FromTheSceneBox) {
  Scene scene{};
  scene.xLower = -1;
  scene.xUpper = 3;
  scene.yLower = 0;
  scene.yUpper = 2;
  scene.zLower = 1;
  scene.zUpper = 6;
  SweepTolerances t;
  ComputeSweepTolerances(&scene, &t);
  EXPECT_DOUBLE_EQ(t.x, 4 * 2e-10);
  EXPECT_DOUBLE_EQ(t.y, 2 * 2e-10);
  EXPECT_DOUBLE_EQ(t.z, 5 * 2e-10);
  EXPECT_DOUBLE_EQ(t.area, 8 * 2e-10);
}

// ---------------------------------------------------------------------------
// Emitting an outline
// ---------------------------------------------------------------------------

struct EmitDevice {
  RenderDevice device{};
  std::vector<std::vector<std::pair<double, double>>> drawn;
  EmitDevice() {
    device.hostLink = this;
    device.drawPolygon = [](RenderDevice *d, int64_t n, double *xs, double *ys, RenderAttribute) {
      std::vector<std::pair<double, double>> pts;
      for (int64_t i = 0; i < n; i++) pts.push_back({xs[i], ys[i]});
      static_cast<EmitDevice *>(d->hostLink)->drawn.push_back(pts);
    };
  }
};

TEST(SweepOutline, CleanedBeforeItIsDrawn) {
  const double e = 1e-9;  // the x and y tolerances; points within 100 of them are one
  using Pts = std::vector<std::pair<double, double>>;
  struct Case {
    const char *name;
    Pts in;
    RenderAttribute attribute;
    Pts out;  // empty: nothing drawn
    double area = 1e-12;
  } cases[] = {
      {"triangle", {{0, 0}, {1, 1}, {2, 0}}, 0x10, {{0, 0}, {1, 1}, {2, 0}}},
      {"last points on the first", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {50 * e, 0}, {0, 20 * e}}, 0x10,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"point on its predecessor", {{0, 0}, {1, 0}, {1 + 90 * e, 90 * e}, {1, 1}, {0, 1}}, 0x10,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"straight-on points", {{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0, 1}}, 0x10,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"all within the tolerances", {{0, 0}, {90 * e, 0}, {90 * e, 90 * e}, {0, 90 * e}}, 0x10, {}},
      {"hiding polygon", {{0, 0}, {1, 0}, {1, 1}}, kAttrNoColour | 0x10, {}},
      // 100 area tolerances are 2e-4 here.
      {"too little area", {{0, 0}, {1, 0}, {1, 1e-5}, {0, 1e-5}}, 0x10, {}, 2e-6},
      {"just enough area", {{0, 0}, {1, 0}, {1, 2e-4}, {0, 2e-4}}, 0x10, {{0, 0}, {1, 0}, {1, 2e-4}, {0, 2e-4}},
       2e-6},
  };
  for (const Case &c : cases) {
    SweepTolerances tol{e, e, e, c.area};
    OutlineArrays arrays;
    for (auto [x, y] : c.in) arrays.Add(x, y);
    EmitDevice d;
    EmitOutline(&d.device, tol, &arrays, c.attribute);
    if (c.out.empty()) {
      EXPECT_TRUE(d.drawn.empty()) << c.name;
    } else {
      ASSERT_EQ(d.drawn.size(), 1u) << c.name;
      EXPECT_EQ(d.drawn[0], c.out) << c.name;
    }
  }
}

TEST(SweepOutline, ArraysGrowPastTheirFirstHundred) {
  OutlineArrays arrays;
  for (int i = 0; i < 1000; i++) arrays.Add(i, -i);
  ASSERT_EQ(arrays.Count(), 1000);
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(arrays.Xs()[i], i);
    ASSERT_EQ(arrays.Ys()[i], -i);
  }
}

// ---------------------------------------------------------------------------
// The edge tree
// ---------------------------------------------------------------------------

// A tree over edges that live as long as the fixture; x = slope*y + intercept.
// The tree's own check, as text for the failure message.
std::string TreeFault(const SweepTree *tree) {
  const char *fault = SweepTreeVerify(tree);
  return fault == nullptr ? "" : fault;
}

struct TreeFixture {
  MemoryArea *area = area_create(0, "spantab-ST");
  SweepTree tree;
  std::deque<ActiveEdge> edges;
  TreeFixture() { SweepTreeInit(&tree, area); }
  ~TreeFixture() { area_dispose(area); }
  ActiveEdge *Edge(double intercept, double slope = 0) {
    edges.push_back(ActiveEdge{});
    edges.back().intercept = intercept;
    edges.back().slope = slope;
    return &edges.back();
  }
  std::vector<ActiveEdge *> Order() const {
    std::vector<ActiveEdge *> out;
    for (ActiveEdge *e = tree.first; e != nullptr; e = e->rightNeighbour) out.push_back(e);
    return out;
  }
};

TEST(SweepTree, EdgesInsertedAtOnePointKeepTheOrderOfInsertion) {
  // Through (1, 2) with the slopes given, among edges at x 0 and 3 (at y 2).
  struct Case {
    const char *name;
    std::vector<double> slopes;
    bool withOthers;
  } cases[] = {
      {"alone, opening", {-1, 1}, false},
      {"alone, closing", {1, -1}, false},
      {"three, mixed", {0.5, -2, 3}, false},
      {"between others", {2, -1, 0}, true},
      {"many", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
  };
  for (const Case &c : cases) {
    TreeFixture f;
    ActiveEdge *left = nullptr, *right = nullptr;
    if (c.withOthers) {
      left = f.Edge(-2, 1);
      right = f.Edge(3);
      SweepTreeInsertAt(&f.tree, left, 0, 2);
      SweepTreeInsertAt(&f.tree, right, 3, 2);
    }
    std::vector<ActiveEdge *> want;
    if (left != nullptr) want.push_back(left);
    for (double slope : c.slopes) {
      ActiveEdge *e = f.Edge(1 - 2 * slope, slope);
      SweepTreeInsertAt(&f.tree, e, 1, 2);
      want.push_back(e);
      ASSERT_EQ(TreeFault(&f.tree), "") << c.name;
    }
    if (right != nullptr) want.push_back(right);
    EXPECT_EQ(f.Order(), want) << c.name;
  }
}

TEST(SweepTree, LocateAnswersTheLastEdgeAtOrLeftOfThePoint) {
  TreeFixture f;
  // Vertical edges at x 0, 1, 1, 2, and one through (3, 1) leaning right.
  std::vector<ActiveEdge *> e = {f.Edge(0), f.Edge(1), f.Edge(1), f.Edge(2), f.Edge(2, 1)};
  for (ActiveEdge *edge : e) SweepTreeInsertAt(&f.tree, edge, EdgeX(edge, 1), 1);
  ASSERT_EQ(f.Order(), e);
  struct Case {
    double x, y;
    int want;  // index into e, -1 for none
  } cases[] = {
      {-1, 1, -1}, {0, 1, 0}, {0.5, 1, 0}, {1, 1, 2}, {1.5, 1, 2},
      {2, 1, 3},   {2.9, 1, 3}, {3, 1, 4}, {9, 1, 4}, {-0.5, 1, -1},
  };
  for (const Case &c : cases) {
    ActiveEdge *got = SweepTreeLocate(&f.tree, c.x, c.y);
    EXPECT_EQ(got, c.want < 0 ? nullptr : e[c.want]) << c.x;
  }
  TreeFixture empty;
  EXPECT_EQ(SweepTreeLocate(&empty.tree, 0, 0), nullptr);
}

TEST(SweepTree, InsertAfterPutsTheEdgeDirectlyRightOrAtTheFarLeft) {
  TreeFixture f;
  ActiveEdge *a = f.Edge(0), *b = f.Edge(0), *c = f.Edge(0), *d = f.Edge(0);
  SweepTreeInsertAfter(&f.tree, nullptr, a);
  SweepTreeInsertAfter(&f.tree, a, b);
  SweepTreeInsertAfter(&f.tree, a, c);
  SweepTreeInsertAfter(&f.tree, nullptr, d);
  EXPECT_EQ(f.Order(), (std::vector<ActiveEdge *>{d, a, c, b}));
  EXPECT_EQ(TreeFault(&f.tree), "");
  EXPECT_EQ(b->leftNeighbour, c);
  EXPECT_EQ(d->leftNeighbour, nullptr);
}

TEST(SweepTree, InsertionMovesPastNeighboursOutOfOrder) {
  // Edges in tree order whose x at the insertion height are not sorted (their
  // crossings are still to come): the new edge ends with no neighbour on its
  // wrong side, whatever the descent met.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; round++) {
    TreeFixture f;
    int n = int(rng() % 40) + 1;
    for (int i = 0; i < n; i++) SweepTreeInsertAfter(&f.tree, f.tree.first, f.Edge(double(rng() % 10)));
    ActiveEdge *e = f.Edge(0);
    double x = double(rng() % 10) + 0.5 * double(rng() % 2);
    e->intercept = x;
    SweepTreeInsertAt(&f.tree, e, x, 0);
    ASSERT_EQ(TreeFault(&f.tree), "");
    if (e->leftNeighbour != nullptr) {
      ASSERT_LE(EdgeX(e->leftNeighbour, 0), x);
    }
    if (e->rightNeighbour != nullptr) {
      ASSERT_GE(EdgeX(e->rightNeighbour, 0), x);
    }
    ASSERT_EQ(f.tree.count, n + 1);
  }
}

// Random inserts, deletes, exchanges and look-ups against a vector kept in
// order. Edges are vertical at x from a small grid, so that ties are common;
// an exchange also exchanges the two edges' x, as a crossing does, so the
// order stays sorted and insertions are predictable.
TEST(SweepTree, AgreesWithASortedModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    TreeFixture f;
    std::vector<ActiveEdge *> model;
    auto grid = [&] { return double(rng() % 25); };
    int64_t maxHeight = 0;
    bool emptied = false;
    for (int step = 0; step < 8000; step++) {
      // Grow to some hundreds of edges, shrink to none, and again.
      bool growing = (step / 1000) % 2 == 0;
      uint32_t op = rng() % 10;
      bool grow = op < (growing ? 5u : 1u);
      bool remove = !grow && op < 7;
      if (model.empty() || (grow && op % 2 == 0)) {
        double x = grid();
        ActiveEdge *e = f.Edge(x);
        SweepTreeInsertAt(&f.tree, e, x, double(rng() % 5));
        auto at = std::upper_bound(model.begin(), model.end(), x,
                                   [](double v, const ActiveEdge *m) { return v < m->intercept; });
        model.insert(at, e);
      } else if (grow) {
        size_t i = rng() % (model.size() + 1);
        ActiveEdge *e;
        if (i == model.size()) {
          e = f.Edge(model.front()->intercept);
          SweepTreeInsertAfter(&f.tree, nullptr, e);
          model.insert(model.begin(), e);
        } else {
          e = f.Edge(model[i]->intercept);
          SweepTreeInsertAfter(&f.tree, model[i], e);
          model.insert(model.begin() + long(i) + 1, e);
        }
      } else if (remove) {
        size_t i = rng() % model.size();
        SweepTreeDelete(&f.tree, model[i]);
        ASSERT_EQ(model[i]->parent, nullptr);
        model.erase(model.begin() + long(i));
      } else if (model.size() >= 2) {
        size_t i = rng() % (model.size() - 1);
        ActiveEdge *l = model[i], *r = model[i + 1];
        SweepTreeSwap(&f.tree, l, r);
        std::swap(l->intercept, r->intercept);
        std::swap(model[i], model[i + 1]);
      }
      maxHeight = std::max(maxHeight, f.tree.height);
      if (step > 1000 && model.empty()) emptied = true;
      ASSERT_EQ(TreeFault(&f.tree), "") << "step " << step;
      ASSERT_EQ(f.Order(), model) << "step " << step;
      ASSERT_EQ(f.tree.count, int64_t(model.size()));
      ASSERT_EQ(f.tree.first, model.empty() ? nullptr : model.front());
      if (!model.empty()) {
        ASSERT_EQ(model.back()->rightNeighbour, nullptr);
      }
      double x = double(rng() % 52) / 2 - 0.5;
      ActiveEdge *want = nullptr;
      for (ActiveEdge *m : model) {
        if (m->intercept <= x) want = m;
      }
      ASSERT_EQ(SweepTreeLocate(&f.tree, x, 0), want) << "x " << x << " step " << step;
    }
    EXPECT_GE(maxHeight, 5) << seed;
    EXPECT_TRUE(model.empty() || emptied) << seed;
  }
}

TEST(SweepTree, NodesGivenUpAreUsedAgain) {
  TreeFixture f;
  for (int round = 0; round < 3; round++) {
    std::vector<ActiveEdge *> edges;
    for (int i = 0; i < 1000; i++) {
      edges.push_back(f.Edge(i));
      SweepTreeInsertAt(&f.tree, edges.back(), i, 0);
    }
    int64_t words = f.area->total;
    for (ActiveEdge *e : edges) SweepTreeDelete(&f.tree, e);
    ASSERT_EQ(f.tree.root, nullptr);
    ASSERT_EQ(TreeFault(&f.tree), "");
    if (round > 0) {
      EXPECT_EQ(f.area->total, words) << "round " << round;
    }
  }
}

// ---------------------------------------------------------------------------
// The depth order of two polygons, and depth sets
// ---------------------------------------------------------------------------

// Polygons with their current left and right edges (vertical, at xl and xr)
// and their planes and depth ranges.
struct PolygonFixture {
  std::deque<ActiveEdge> edges;
  std::deque<std::vector<Word>> store;
  ScenePolygon *Polygon(double minDepth, double maxDepth, double zx = 0, double zy = 0, double z0 = 0,
                        double xl = 0, double xr = 1) {
    store.emplace_back(sizeof(ScenePolygon) / sizeof(Word) + 1, Word(0));
    auto *p = reinterpret_cast<ScenePolygon *>(store.back().data());
    p->minDepth = minDepth;
    p->maxDepth = maxDepth;
    p->zx = zx;
    p->zy = zy;
    p->z0 = z0;
    edges.push_back(ActiveEdge{});
    edges.back().intercept = xl;
    p->leftEdge = &edges.back();
    edges.push_back(ActiveEdge{});
    edges.back().intercept = xr;
    p->rightEdge = &edges.back();
    return p;
  }
};

TEST(PolygonBehind, DepthRangesFirstThenThePlanesInTheCommonStretch) {
  PolygonFixture f;
  struct Case {
    const char *name;
    double pMin, pMax, pzx, pzy, pz0, pl, pr;
    double qMin, qMax, qzx, qzy, qz0, ql, qr;
    double y;
    bool want;
  } cases[] = {
      // Disjoint ranges decide, whatever the planes say.
      {"P farther, planes say nearer", 5, 6, 0, 0, -100, 0, 1, 1, 2, 0, 0, 100, 0, 1, 0, true},
      {"P nearer, planes say farther", 1, 2, 0, 0, 100, 0, 1, 5, 6, 0, 0, -100, 0, 1, 0, false},
      {"ranges touching, P farther", 2, 3, 0, 0, -1, 0, 1, 1, 2, 0, 0, 1, 0, 1, 0, true},
      {"ranges touching, Q farther", 1, 2, 0, 0, 1, 0, 1, 2, 3, 0, 0, -1, 0, 1, 0, false},
      // Overlapping: P z = x on [0, 4], Q constant on [2, 6], so xm = 3.
      {"planes at xm, P behind", 0, 4, 1, 0, 0, 0, 4, 2, 3, 0, 0, 2.5, 2, 6, 0, true},
      {"planes at xm, P in front", 0, 4, 1, 0, 0, 0, 4, 3.2, 3.8, 0, 0, 3.5, 2, 6, 0, false},
      {"planes equal at xm", 0, 4, 1, 0, 0, 0, 4, 2, 4, 0, 0, 3, 2, 6, 0, false},
      // The y term: P z = y + 1, Q z = 2.5 at y 2.
      {"depth slope in y", 0, 4, 0, 1, 1, 0, 4, 2, 3, 0, 0, 2.5, 2, 6, 2, true},
      {"depth slope in y, lower", 0, 4, 0, 1, 1, 0, 4, 2, 3, 0, 0, 2.5, 2, 6, 1, false},
      // Both planes slope: only their differences count. At xm 3, y 1:
      // P z = 2x + 3y = 9, Q z = x + 4y + 1.5 = 8.5 (P behind), or 9.5.
      {"both sloping, P behind", 0, 20, 2, 3, 0, 0, 4, 0, 20, 1, 4, 1.5, 2, 6, 1, true},
      {"both sloping, P in front", 0, 20, 2, 3, 0, 0, 4, 0, 20, 1, 4, 2.5, 2, 6, 1, false},
  };
  for (const Case &c : cases) {
    ScenePolygon *p = f.Polygon(c.pMin, c.pMax, c.pzx, c.pzy, c.pz0, c.pl, c.pr);
    ScenePolygon *q = f.Polygon(c.qMin, c.qMax, c.qzx, c.qzy, c.qz0, c.ql, c.qr);
    EXPECT_EQ(PolygonBehind(p, q, c.y), c.want) << c.name;
  }
}

// Sets over polygons whose depth ranges are disjoint (polygon i lies at depth
// i), so that the order is plain; the model is a list far to near.
struct SetFixture {
  MemoryArea *area = area_create(0, "mv");
  DepthSets sets;
  PolygonFixture polygons;
  std::vector<ScenePolygon *> byDepth;
  explicit SetFixture(int n) {
    DepthSetsInit(&sets, area, SweepTolerances{1e-9, 1e-9, 1e-9, 1e-9});
    for (int i = 0; i < n; i++) byDepth.push_back(polygons.Polygon(i, i + 0.5));
  }
  ~SetFixture() { area_dispose(area); }
  DepthNode *Build(const std::vector<int> &depths) {
    DepthNode *set = nullptr;
    for (int d : depths) set = DepthSetInsert(&sets, set, byDepth[d], 0);
    return set;
  }
  std::vector<int> FarToNear(const DepthNode *set) const {
    std::vector<int> out;
    Walk(set, &out);
    return out;
  }
  void Walk(const DepthNode *node, std::vector<int> *out) const {
    if (node == nullptr) return;
    Walk(node->farther, out);
    out->push_back(int(node->polygon->minDepth));
    Walk(node->nearer, out);
  }
  int64_t FreeCount() const {
    int64_t n = 0;
    for (DepthNode *node = sets.freeNodes; node != nullptr; node = node->nearer) n++;
    return n;
  }
  int64_t NodesMade() const { return area->total / int64_t(sizeof(DepthNode) / sizeof(Word)); }
};

std::vector<int> Sorted(std::vector<int> v, bool farFirst = true) {
  std::sort(v.begin(), v.end());
  if (farFirst) std::reverse(v.begin(), v.end());
  return v;
}

TEST(DepthSet, InsertOrdersFarToNearAndNearestIsTheNearEnd) {
  struct Case {
    std::vector<int> depths;
  } cases[] = {{{}}, {{3}}, {{1, 2, 3}}, {{3, 2, 1}}, {{5, 1, 9, 3, 7, 0, 8}}};
  for (const Case &c : cases) {
    SetFixture f(10);
    DepthNode *set = f.Build(c.depths);
    EXPECT_EQ(f.FarToNear(set), Sorted(c.depths));
    ScenePolygon *nearest = DepthSetNearest(set);
    if (c.depths.empty()) {
      EXPECT_EQ(nearest, nullptr);
    } else {
      EXPECT_EQ(nearest, f.byDepth[*std::min_element(c.depths.begin(), c.depths.end())]);
    }
    DepthSetRelease(&f.sets, set);
    EXPECT_EQ(f.FreeCount(), f.NodesMade());
  }
}

TEST(DepthSet, RemovingFromASharedSetLeavesTheOtherUnchanged) {
  const std::vector<int> depths = {5, 2, 8, 1, 3, 7, 9, 4};
  for (int target : depths) {
    for (uint64_t state : {uint64_t(4294967295u), uint64_t(0x8000000000000001u)}) {
      SetFixture f(10);
      *DepthSetRandomState() = state;
      DepthNode *mine = f.Build(depths);
      DepthNode *other = DepthSetShare(mine);
      mine = DepthSetRemove(&f.sets, mine, f.byDepth[target], 0);
      std::vector<int> rest;
      for (int d : depths) {
        if (d != target) rest.push_back(d);
      }
      EXPECT_EQ(f.FarToNear(other), Sorted(depths)) << target;
      EXPECT_EQ(f.FarToNear(mine), Sorted(rest)) << target;
      // Changing the other one afterwards leaves the first as it is.
      other = DepthSetInsert(&f.sets, other, f.byDepth[6], 0);
      other = DepthSetRemove(&f.sets, other, f.byDepth[5], 0);
      EXPECT_EQ(f.FarToNear(mine), Sorted(rest)) << target;
      DepthSetRelease(&f.sets, mine);
      EXPECT_EQ(f.FarToNear(other), Sorted({2, 8, 1, 3, 7, 9, 4, 6})) << target;
      DepthSetRelease(&f.sets, other);
      EXPECT_EQ(f.FreeCount(), f.NodesMade()) << target;
    }
  }
}

TEST(DepthSet, InsertionComparesJustAboveTheSweepLine) {
  // P's plane z = y meets Q's z = 2 at the sweep line y = 2: just above it P
  // is the farther one, just below it the nearer.
  SetFixture f(0);
  f.sets.tol.y = 1e-3;
  ScenePolygon *p = f.polygons.Polygon(0, 4, 0, 1, 0);
  ScenePolygon *q = f.polygons.Polygon(1, 3, 0, 0, 2);
  DepthNode *set = DepthSetInsert(&f.sets, nullptr, q, 2);
  set = DepthSetInsert(&f.sets, set, p, 2);
  EXPECT_EQ(DepthSetNearest(set), q);
  DepthSetRelease(&f.sets, set);
  set = DepthSetInsert(&f.sets, nullptr, p, 2);
  set = DepthSetInsert(&f.sets, set, q, 2);
  EXPECT_EQ(DepthSetNearest(set), q);
  DepthSetRelease(&f.sets, set);
}

TEST(DepthSet, RemovalOfAPolygonNotHeldChangesNothing) {
  SetFixture f(10);
  DepthNode *set = f.Build({4, 2, 6});
  DepthNode *same = DepthSetRemove(&f.sets, set, f.byDepth[5], 0);
  EXPECT_EQ(same, set);
  EXPECT_EQ(f.FarToNear(same), (std::vector<int>{6, 4, 2}));
  EXPECT_EQ(DepthSetRemove(&f.sets, nullptr, f.byDepth[5], 0), nullptr);
  DepthSetRelease(&f.sets, same);
}

TEST(DepthSet, RemovalLooksIntoTheOtherSideWhenTheOrderMisleads) {
  // Put near adds without comparing: a farther polygon at the near end is
  // still found and removed.
  SetFixture f(10);
  DepthNode *set = f.Build({5, 3});
  set = DepthSetPutNear(&f.sets, set, f.byDepth[9]);
  EXPECT_EQ(f.FarToNear(set), (std::vector<int>{5, 3, 9}));
  EXPECT_EQ(DepthSetNearest(set), f.byDepth[9]);
  set = DepthSetRemove(&f.sets, set, f.byDepth[9], 0);
  EXPECT_EQ(f.FarToNear(set), (std::vector<int>{5, 3}));
  DepthSetRelease(&f.sets, set);
}

TEST(DepthSet, TheRandomChoiceOfReplacementFollowsItsSequence) {
  // Root 5 with farther side {9, 7} (7 the nearest there) and nearer side
  // {1, 3} (3 the farthest there): the root takes 7 the first way, 3 the
  // second. The state starts at 2^32 - 1 and is multiplied by 503 at each
  // removal of a node with two subtrees; its top bit picks the first way.
  *DepthSetRandomState() = 4294967295u;
  const int want[] = {3, 3, 3, 7, 7, 3, 3, 7, 7, 3};
  for (int i = 0; i < 10; i++) {
    SetFixture f(10);
    DepthNode *set = f.Build({5, 9, 1, 7, 3});
    set = DepthSetRemove(&f.sets, set, f.byDepth[5], 0);
    EXPECT_EQ(int(set->polygon->minDepth), want[i]) << "removal " << i;
    EXPECT_EQ(f.FarToNear(set), (std::vector<int>{9, 7, 3, 1}));
    // Nodes with fewer than two subtrees leave the state alone.
    uint64_t state = *DepthSetRandomState();
    set = DepthSetRemove(&f.sets, set, f.byDepth[9], 0);
    set = DepthSetRemove(&f.sets, set, f.byDepth[1], 0);
    EXPECT_EQ(*DepthSetRandomState(), state);
    DepthSetRelease(&f.sets, set);
  }
  EXPECT_EQ(*DepthSetRandomState(), 0x61b0f6c6dd1986fu);
}

TEST(DepthSet, PutNearAndMakeNearest) {
  SetFixture f(10);
  DepthNode *set = f.Build({6, 8, 4});
  DepthNode *before = DepthSetShare(set);
  set = DepthSetPutNear(&f.sets, set, f.byDepth[1]);
  EXPECT_EQ(f.FarToNear(set), (std::vector<int>{8, 6, 4, 1}));
  // An insertion that displaces the nearest, then the old nearest made the
  // nearest again: the two change places.
  DepthNode *inserted = DepthSetInsert(&f.sets, DepthSetShare(before), f.byDepth[2], 0);
  DepthNode *kept = DepthSetMakeNearest(&f.sets, DepthSetShare(inserted), f.byDepth[4]);
  EXPECT_EQ(f.FarToNear(kept), (std::vector<int>{8, 6, 2, 4}));
  EXPECT_EQ(DepthSetNearest(kept), f.byDepth[4]);
  EXPECT_EQ(f.FarToNear(inserted), (std::vector<int>{8, 6, 4, 2}));
  EXPECT_EQ(f.FarToNear(before), (std::vector<int>{8, 6, 4}));
  // Already the nearest, or not just behind it: nothing changes.
  DepthNode *same = DepthSetMakeNearest(&f.sets, DepthSetShare(kept), f.byDepth[4]);
  EXPECT_EQ(same, kept);
  DepthSetRelease(&f.sets, same);
  same = DepthSetMakeNearest(&f.sets, DepthSetShare(kept), f.byDepth[8]);
  EXPECT_EQ(f.FarToNear(same), (std::vector<int>{8, 6, 2, 4}));
  DepthSetRelease(&f.sets, same);
  EXPECT_EQ(DepthSetMakeNearest(&f.sets, nullptr, f.byDepth[4]), nullptr);
  for (DepthNode *s : {set, before, inserted, kept}) DepthSetRelease(&f.sets, s);
  EXPECT_EQ(f.FreeCount(), f.NodesMade());
}

// Every node's count is the number of sets and nodes that point to it.
void CheckCounts(const std::vector<DepthNode *> &handles) {
  std::map<const DepthNode *, int64_t> pointers;
  std::set<const DepthNode *> seen;
  std::vector<const DepthNode *> todo;
  for (const DepthNode *h : handles) {
    if (h == nullptr) continue;
    pointers[h]++;
    todo.push_back(h);
  }
  while (!todo.empty()) {
    const DepthNode *n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    for (const DepthNode *c : {n->nearer, n->farther}) {
      if (c == nullptr) continue;
      pointers[c]++;
      todo.push_back(c);
    }
  }
  for (auto [node, count] : pointers) ASSERT_EQ(node->refs, count);
}

TEST(DepthSet, AgreesWithAModelUnderSharing) {
  for (uint32_t seed : {5u, 6u, 7u}) {
    std::mt19937 rng(seed);
    SetFixture f(40);
    std::vector<DepthNode *> handles;
    std::vector<std::vector<int>> model;  // far to near
    for (int step = 0; step < 20000; step++) {
      uint32_t op = rng() % 12;
      if (handles.empty() || op == 0) {
        handles.push_back(nullptr);
        model.emplace_back();
        continue;
      }
      size_t h = rng() % handles.size();
      std::vector<int> &m = model[h];
      if (op < 5) {
        int d = int(rng() % 40);
        if (std::find(m.begin(), m.end(), d) != m.end()) continue;
        int before = m.empty() ? -1 : m.back();
        handles[h] = DepthSetInsert(&f.sets, handles[h], f.byDepth[d], 0);
        m.push_back(d);
        m = Sorted(m);
        if (before >= 0) {
          // A shared version with the old nearest made the nearest again: when
          // the insertion displaced it, the two exchange places there alone;
          // otherwise nothing changes.
          DepthNode *kept = DepthSetMakeNearest(&f.sets, DepthSetShare(handles[h]), f.byDepth[before]);
          std::vector<int> want = m;
          if (d < before) std::swap(want[want.size() - 1], want[want.size() - 2]);
          ASSERT_EQ(f.FarToNear(kept), want) << "step " << step;
          ASSERT_EQ(DepthSetNearest(kept), f.byDepth[before]);
          if (d > before) {
            ASSERT_EQ(kept, handles[h]);
          }
          ASSERT_EQ(f.FarToNear(handles[h]), m) << "step " << step;
          std::vector<DepthNode *> all = handles;
          all.push_back(kept);
          CheckCounts(all);
          if (HasFatalFailure()) return;
          DepthSetRelease(&f.sets, kept);
        }
      } else if (op < 8) {
        if (m.empty()) continue;
        int d = m[rng() % m.size()];
        handles[h] = DepthSetRemove(&f.sets, handles[h], f.byDepth[d], 0);
        m.erase(std::find(m.begin(), m.end(), d));
      } else if (op == 8) {
        int nearest = m.empty() ? 40 : m.back();
        if (nearest == 0) continue;
        int d = int(rng() % nearest);
        handles[h] = DepthSetPutNear(&f.sets, handles[h], f.byDepth[d]);
        m.push_back(d);
      } else if (op < 11) {
        handles.push_back(DepthSetShare(handles[h]));
        model.push_back(model[h]);
      } else {
        DepthSetRelease(&f.sets, handles[h]);
        handles.erase(handles.begin() + long(h));
        model.erase(model.begin() + long(h));
      }
      for (size_t i = 0; i < handles.size(); i++) {
        ASSERT_EQ(f.FarToNear(handles[i]), model[i]) << "set " << i << " step " << step;
        ScenePolygon *nearest = DepthSetNearest(handles[i]);
        ASSERT_EQ(nearest, model[i].empty() ? nullptr : f.byDepth[model[i].back()]);
      }
      CheckCounts(handles);
      if (HasFatalFailure()) return;
      if (handles.size() > 30) {
        DepthSetRelease(&f.sets, handles.front());
        handles.erase(handles.begin());
        model.erase(model.begin());
      }
    }
    for (DepthNode *h : handles) DepthSetRelease(&f.sets, h);
    EXPECT_EQ(f.FreeCount(), f.NodesMade()) << seed;
  }
}

}  // namespace
