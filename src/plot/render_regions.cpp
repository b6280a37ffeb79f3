// Outlines of the visible regions: gathered while the sweep passes a region,
// cleaned of points that carry no shape, and drawn as one polygon.
#include <cmath>
#include <cstdlib>

#include "eval/errors.h"
#include "plot/render_sweep_internal.h"

namespace {
constexpr const char *kMsgGraphicsMemory = "graphics out of memory";
constexpr int64_t kOutlineSlots = 100;
constexpr double kOutlineNear = 100.0;  // tolerances within which two outline points are one
}  // namespace

OutlineArrays::OutlineArrays() {
  xs_ = static_cast<double *>(malloc(sizeof(double) * kOutlineSlots));
  ys_ = static_cast<double *>(malloc(sizeof(double) * kOutlineSlots));
  if (xs_ == nullptr || ys_ == nullptr) {
    free(xs_);
    free(ys_);
    xs_ = ys_ = nullptr;
    userror(kMsgGraphicsMemory);
  }
  slots_ = kOutlineSlots;
}

OutlineArrays::~OutlineArrays() {
  free(xs_);
  free(ys_);
}

void OutlineArrays::Add(double x, double y) {
  if (count_ == slots_) {
    auto *xs = static_cast<double *>(realloc(xs_, sizeof(double) * slots_ * 2));
    if (xs == nullptr) userror(kMsgGraphicsMemory);
    xs_ = xs;
    auto *ys = static_cast<double *>(realloc(ys_, sizeof(double) * slots_ * 2));
    if (ys == nullptr) userror(kMsgGraphicsMemory);
    ys_ = ys;
    slots_ *= 2;
  }
  xs_[count_] = x;
  ys_[count_] = y;
  count_++;
}

void EmitOutline(RenderDevice *device, const SweepTolerances &tol, OutlineArrays *outline,
                 RenderAttribute attribute) {
  if ((attribute & kAttrNoColour) != 0) return;
  double *xs = outline->Xs(), *ys = outline->Ys();
  double nearX = kOutlineNear * tol.x, nearY = kOutlineNear * tol.y;
  auto near = [&](int64_t a, int64_t b) {
    return std::fabs(xs[a] - xs[b]) <= nearX && std::fabs(ys[a] - ys[b]) <= nearY;
  };
  int64_t n = outline->Count();
  for (;;) {
    bool removed = false;
    while (n > 1 && near(n - 1, 0)) {
      n--;
      removed = true;
    }
    if (n < 3) return;
    int64_t kept = 1;
    for (int64_t i = 1; i < n; i++) {
      int64_t prev = kept - 1;
      int64_t next = i + 1 < n ? i + 1 : 0;
      double cross = (xs[i] - xs[prev]) * (ys[next] - ys[i]) - (ys[i] - ys[prev]) * (xs[next] - xs[i]);
      if (near(i, prev) || std::fabs(cross) < tol.area) {
        removed = true;
        continue;
      }
      xs[kept] = xs[i];
      ys[kept] = ys[i];
      kept++;
    }
    n = kept;
    if (!removed) break;
  }
  if (n < 3) return;
  double twiceArea = 0;
  for (int64_t i = 0; i < n; i++) {
    int64_t j = i + 1 < n ? i + 1 : 0;
    twiceArea += xs[i] * ys[j] - xs[j] * ys[i];
  }
  if (std::fabs(twiceArea) <= kOutlineNear * tol.area) return;
  device->drawPolygon(device, n, xs, ys, attribute);
}
