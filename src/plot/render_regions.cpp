// The visible regions of the hidden-surface sweep: which polygon edges are
// boundaries and the sets of the strips they bound, the outline chains of the
// regions the sweep is passing, and each finished region drawn as one polygon
// once its outline is cleaned of points that carry no shape.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "eval/errors.h"
#include "plot/render_hidden_internal.h"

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


BoundaryPoint *NewBoundaryPoint(HiddenSweep *sweep, double x, double y, BoundaryPoint *next) {
  auto *point = reinterpret_cast<BoundaryPoint *>(WordAlloc(sweep->boundaryArea, 3));
  point->x = x;
  point->y = y;
  point->next = next;
  return point;
}

ActiveEdge *BoundaryAtOrLeft(ActiveEdge *edge) {
  while (edge != nullptr && !IsBoundaryEdge(edge)) edge = edge->leftNeighbour;
  return edge;
}

DepthNode *StripSet(HiddenSweep *sweep, ActiveEdge *edge, double y) {
  if (edge == nullptr) return nullptr;
  ActiveEdge *start = BoundaryAtOrLeft(edge);
  DepthNode *set = nullptr;
  ActiveEdge *g = sweep->tree.first;
  if (start != nullptr) {
    set = DepthSetShare(start->set);
    if (start == edge) return set;
    g = start->rightNeighbour;
  }
  for (;; g = g->rightNeighbour) {
    if (!IsLineEdge(g)) {
      if (IsLeftEdge(g)) {
        set = DepthSetInsert(&sweep->sets, set, EdgePolygon(g), y);
      } else {
        set = DepthSetRemove(&sweep->sets, set, EdgePolygon(g), y);
      }
    }
    if (g == edge) break;
  }
  return set;
}

// Edges between a boundary and the strip do not change the nearest polygon:
// that is what makes them no boundaries.
ScenePolygon *StripNearest(HiddenSweep *sweep, ActiveEdge *edge, double y) {
  (void)sweep;
  (void)y;
  ActiveEdge *boundary = BoundaryAtOrLeft(edge);
  return boundary != nullptr ? DepthSetNearest(boundary->set) : nullptr;
}

void EmitRegion(HiddenSweep *sweep, double x, double y, const BoundaryPoint *first, const BoundaryPoint *second,
                const ScenePolygon *owner) {
  if (owner == nullptr || (owner->attribute & kAttrNoColour) != 0) return;
  OutlineArrays *outline = sweep->outline;
  outline->Clear();
  outline->Add(x, y);
  for (const BoundaryPoint *p = first; p != nullptr; p = p->next) outline->Add(p->x, p->y);
  int64_t mark = outline->Count();
  for (const BoundaryPoint *p = second; p != nullptr; p = p->next) outline->Add(p->x, p->y);
  std::reverse(outline->Xs() + mark, outline->Xs() + outline->Count());
  std::reverse(outline->Ys() + mark, outline->Ys() + outline->Count());
  EmitOutline(sweep->device, sweep->tol, outline, owner->attribute);
}

void PolygonEnters(HiddenSweep *sweep, ScenePolygon *polygon, double y) {
  ActiveEdge *left = polygon->leftEdge, *right = polygon->rightEdge;
  const SceneVertex *b = left->from;
  ActiveEdge *s = BoundaryAtOrLeft(left->leftNeighbour);
  ScenePolygon *n = s != nullptr ? DepthSetNearest(s->set) : nullptr;
  if (n != nullptr && PolygonBehind(polygon, n, y + sweep->tol.y)) return;
  DepthNode *strip = StripSet(sweep, left->leftNeighbour, y);
  right->set = strip;
  left->set = DepthSetPutNear(&sweep->sets, DepthSetShare(strip), polygon);
  left->flags |= kEdgeBoundary;
  right->flags |= kEdgeBoundary;
  left->rightChain = NewBoundaryPoint(sweep, b->x, b->y, nullptr);
  right->leftChain = NewBoundaryPoint(sweep, b->x, b->y, nullptr);
  if (n != nullptr) {
    // The region of n is cut at the height of b: the old one goes on right
    // of the polygon, a new one begins between s and the polygon.
    double xs = EdgeX(s, b->y);
    right->rightChain =
        NewBoundaryPoint(sweep, b->x, b->y, NewBoundaryPoint(sweep, xs, b->y, s->rightChain));
    s->rightChain = NewBoundaryPoint(sweep, xs, b->y, nullptr);
    left->leftChain = NewBoundaryPoint(sweep, b->x, b->y, NewBoundaryPoint(sweep, xs, b->y, nullptr));
  } else {
    right->rightChain = nullptr;
    left->leftChain = nullptr;
  }
}

namespace {

// What the exchange leaves of the two edges' boundaries, for their chains.
enum ExchangeOutcome { kUnchanged, kBothStay, kNeitherStays, kOnlyEStays, kOnlyFStays, kEBecomes, kFBecomes };

void StopBoundary(HiddenSweep *sweep, ActiveEdge *edge) {
  DepthSetRelease(&sweep->sets, edge->set);
  edge->set = nullptr;
  edge->flags &= ~kEdgeBoundary;
  edge->leftChain = edge->rightChain = nullptr;
}

}  // namespace

void ExchangeEdges(HiddenSweep *sweep, ActiveEdge *e, ActiveEdge *f, double x, double y) {
  DepthSets *sets = &sweep->sets;
  ScenePolygon *pe = EdgePolygon(e), *pf = EdgePolygon(f);
  bool eWas = IsBoundaryEdge(e), fWas = IsBoundaryEdge(f);
  if (!eWas && !fWas) return;
  ScenePolygon *me = eWas ? DepthSetNearest(e->set) : nullptr;
  ScenePolygon *mf = fWas ? DepthSetNearest(f->set) : nullptr;
  // f now stands where e stood: the strip left of it is the one left of e.
  ScenePolygon *nl = eWas ? StripNearest(sweep, f->leftNeighbour, y) : nullptr;
  double above = y + sweep->tol.y;
  auto behind = [&](const ScenePolygon *a, const ScenePolygon *b) { return PolygonBehind(a, b, above); };
  auto plus = [&](DepthNode *set, ScenePolygon *p) { return DepthSetInsert(sets, set, p, y); };
  auto minus = [&](DepthNode *set, ScenePolygon *p) { return DepthSetRemove(sets, set, p, y); };
  auto plusKeeping = [&](DepthNode *set, ScenePolygon *p, ScenePolygon *keep) {
    set = DepthSetInsert(sets, set, p, y);
    if (keep != nullptr && DepthSetNearest(set) != keep) set = DepthSetMakeNearest(sets, set, keep);
    return set;
  };
  bool eLeft = IsLeftEdge(e), fLeft = IsLeftEdge(f);
  DepthNode *eSet = e->set, *fSet = f->set;
  bool eIs = eWas, fIs = fWas;
  ExchangeOutcome outcome = kUnchanged;
  auto ruleR = [&] {
    DepthSetRelease(sets, eSet);
    eSet = nullptr;
    eIs = false;
    fSet = eLeft ? minus(fSet, pe) : plusKeeping(fSet, pe, mf);
    outcome = kOnlyFStays;
  };
  auto eTakesF = [&] {
    DepthSetRelease(sets, eSet);
    eSet = fSet;
    fSet = nullptr;
    fIs = false;
    outcome = kOnlyEStays;
  };
  auto eStopsFMinus = [&] {
    DepthSetRelease(sets, eSet);
    eSet = nullptr;
    eIs = false;
    fSet = minus(fSet, pe);
    outcome = kOnlyFStays;
  };
  if (eWas && fWas && nl != pf) {
    if (mf == pe) {
      eTakesF();
    } else if (nl == mf) {
      DepthSetRelease(sets, eSet);
      DepthSetRelease(sets, fSet);
      eSet = fSet = nullptr;
      eIs = fIs = false;
      outcome = kNeitherStays;
    } else if (nl == nullptr) {
      eStopsFMinus();
    } else if (mf == nullptr) {
      DepthSetRelease(sets, eSet);
      eSet = nullptr;
      DepthSetRelease(sets, fSet);
      fSet = nullptr;
      fIs = false;
      outcome = kOnlyEStays;
    } else if (eLeft && fLeft) {
      eStopsFMinus();
    } else if (eLeft != fLeft && behind(nl, mf)) {
      ruleR();
    } else {
      eTakesF();
    }
  } else if (eWas && fWas) {
    if (mf == pe) {
      DepthSetRelease(sets, eSet);
      eSet = DepthSetShare(fSet);
      fSet = minus(fSet, pe);
      outcome = kBothStay;
    } else if (mf != nullptr) {
      ruleR();
    } else {
      DepthSetRelease(sets, eSet);
      eSet = nullptr;
      fSet = plus(fSet, pe);
      outcome = kBothStay;
    }
  } else if (eWas && fLeft) {
    if (nl != nullptr && (!eLeft || !behind(nl, pf))) {
      eSet = plusKeeping(eSet, pf, me);
    } else {
      fSet = DepthSetShare(eSet);
      fSet = eLeft ? minus(fSet, pe) : plus(fSet, pe);
      fSet = DepthSetPutNear(sets, fSet, pf);
      eSet = plusKeeping(eSet, pf, me);
      fIs = true;
      outcome = kFBecomes;
    }
  } else if (eWas) {
    eSet = minus(eSet, pf);
    if (nl == pf) {
      fSet = DepthSetShare(eSet);
      fSet = eLeft ? minus(fSet, pe) : plus(fSet, pe);
      fIs = true;
      outcome = kFBecomes;
    }
  } else {
    if (mf == nullptr) {
      eIs = true;
      eSet = nullptr;
      DepthSetRelease(sets, fSet);
      fSet = DepthSetPutNear(sets, nullptr, pe);
      outcome = kEBecomes;
    } else if (mf == pe) {
      eIs = true;
      eSet = DepthSetShare(fSet);
      fSet = minus(fSet, pe);
      outcome = kEBecomes;
    } else if (eLeft) {
      fSet = minus(fSet, pe);
    } else if (!fLeft && behind(mf, pe)) {
      eIs = true;
      eSet = DepthSetShare(fSet);
      fSet = DepthSetPutNear(sets, fSet, pe);
      outcome = kEBecomes;
    } else {
      fSet = plusKeeping(fSet, pe, mf);
    }
  }

  // The strip between them closes at the crossing.
  if (eWas && fWas && me != nullptr) EmitRegion(sweep, x, y, e->rightChain, f->leftChain, me);

  BoundaryPoint *eLeftChain = e->leftChain, *fRightChain = f->rightChain;
  e->set = eSet;
  f->set = fSet;
  e->flags = eIs ? e->flags | kEdgeBoundary : e->flags & ~kEdgeBoundary;
  f->flags = fIs ? f->flags | kEdgeBoundary : f->flags & ~kEdgeBoundary;
  switch (outcome) {
    case kUnchanged: return;
    case kBothStay:
      e->rightChain = NewBoundaryPoint(sweep, x, y, fRightChain);
      f->leftChain = NewBoundaryPoint(sweep, x, y, eLeftChain);
      break;
    case kNeitherStays: {
      // The outer strips now show one polygon: the left region ends and the
      // right one goes on bounded by the boundary further left.
      ActiveEdge *s = BoundaryAtOrLeft(f->leftNeighbour);
      if (s != nullptr) {
        double xs = EdgeX(s, y);
        EmitRegion(sweep, x, y, eLeftChain, NewBoundaryPoint(sweep, xs, y, s->rightChain), nl);
        s->rightChain = NewBoundaryPoint(sweep, xs, y, fRightChain);
      }
      e->leftChain = e->rightChain = f->leftChain = f->rightChain = nullptr;
      return;
    }
    case kOnlyEStays:
      e->rightChain = NewBoundaryPoint(sweep, x, y, fRightChain);
      f->leftChain = f->rightChain = nullptr;
      return;
    case kOnlyFStays:
      f->leftChain = NewBoundaryPoint(sweep, x, y, eLeftChain);
      e->leftChain = e->rightChain = nullptr;
      return;
    case kEBecomes: e->rightChain = NewBoundaryPoint(sweep, x, y, fRightChain); break;
    case kFBecomes: f->leftChain = NewBoundaryPoint(sweep, x, y, eLeftChain); break;
  }
  // A region may begin between the two.
  if (DepthSetNearest(f->set) != nullptr) {
    f->rightChain = NewBoundaryPoint(sweep, x, y, nullptr);
    e->leftChain = NewBoundaryPoint(sweep, x, y, nullptr);
  } else {
    f->rightChain = e->leftChain = nullptr;
  }
}

void VertexPassed(HiddenSweep *sweep, ActiveEdge *edge, const SceneVertex *vertex) {
  if (edge->leftChain != nullptr) edge->leftChain = NewBoundaryPoint(sweep, vertex->x, vertex->y, edge->leftChain);
  if (edge->rightChain != nullptr) edge->rightChain = NewBoundaryPoint(sweep, vertex->x, vertex->y, edge->rightChain);
}

void PolygonCloses(HiddenSweep *sweep, ScenePolygon *polygon, double x, double y) {
  ActiveEdge *pl = polygon->leftEdge, *pr = polygon->rightEdge;
  if (IsBoundaryEdge(pl) && IsBoundaryEdge(pr)) {
    EmitRegion(sweep, x, y, pl->rightChain, pr->leftChain, polygon);
    ScenePolygon *r = DepthSetNearest(pr->set);
    ActiveEdge *s = BoundaryAtOrLeft(pl->leftNeighbour);
    ScenePolygon *n = s != nullptr ? DepthSetNearest(s->set) : nullptr;
    if (n != nullptr && n == r) {
      // The polygon had split a region of r: its left part ends, its right
      // part goes on bounded by s.
      double xs = EdgeX(s, y);
      EmitRegion(sweep, x, y, NewBoundaryPoint(sweep, xs, y, s->rightChain), pl->leftChain, n);
      s->rightChain = NewBoundaryPoint(sweep, xs, y, NewBoundaryPoint(sweep, x, y, pr->rightChain));
    } else if (n != nullptr) {
      BoundaryPoint *k = pl->leftChain;
      for (ActiveEdge *g = pl->leftNeighbour; g != nullptr; g = g->leftNeighbour) {
        if (IsLineEdge(g)) continue;
        double xg = EdgeX(g, y);
        bool boundary = IsBoundaryEdge(g);
        if (EdgePolygon(g) == r && !boundary) {
          DepthNode *set = IsLeftEdge(g) ? StripSet(sweep, g->leftNeighbour, y) : StripSet(sweep, g, y);
          if (IsLeftEdge(g)) set = DepthSetPutNear(&sweep->sets, set, r);
          g->set = set;
          g->flags |= kEdgeBoundary;
          g->rightChain = NewBoundaryPoint(sweep, xg, y, pr->rightChain);
          g->leftChain = NewBoundaryPoint(sweep, xg, y, k);
          break;
        }
        if (!boundary) continue;
        EmitRegion(sweep, xg, y, g->rightChain, k, DepthSetNearest(g->set));
        if (EdgePolygon(g) == r || !IsLeftEdge(g)) {
          g->rightChain = NewBoundaryPoint(sweep, xg, y, pr->rightChain);
          break;
        }
        k = NewBoundaryPoint(sweep, xg, y, g->leftChain);
        StopBoundary(sweep, g);
      }
    }
  }
  StopBoundary(sweep, pl);
  StopBoundary(sweep, pr);
}
