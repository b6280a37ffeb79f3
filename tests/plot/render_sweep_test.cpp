// The sweep's event queue and tolerances: ordering among equal keys, growth,
// and the heap order under many keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

}  // namespace
