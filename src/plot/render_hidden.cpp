// Hidden-surface removal for one frame of a 3-D plot: a sweep line moves up
// over the mapped scene; between two events the edges that cross it keep
// their order, so every strip between two neighbouring polygon edges shows
// one nearest polygon. Strips of the same nearest polygon are gathered into
// regions whose outlines go to the device as they close; lines, points and
// texts are drawn where no nearer polygon covers them.
//
// Polygons need not be monotone in y: a polygon's cover of a strip is the
// parity of its sides to the left, so any simple polygon is swept as the
// y-monotone pieces it falls into.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "plot/render.h"
#include "plot/render_sweep_internal.h"

namespace {

constexpr int64_t kInterruptEvents = 4096;
constexpr double kEdgeOnRatio = 1e-5;          // |nz| at most this share of the normal: seen edge-on
constexpr double kLevelLineRatio = 2.0000000000000002e-7;
constexpr double kPieceTolerances = 10.0;      // shorter line pieces are not drawn
constexpr double kOrderTolerances = 10.0;      // edges this close in x keep their order
constexpr double kTouchTolerances = 1000.0;    // a line this close to a polygon's side is on it
constexpr double kRunTolerances = 100.0;       // region sides this close continue one another
constexpr int kMaxSplits = 64;                 // crossings resolved per slab before giving up exactness

struct SweepPolygon {
  ScenePolygon *polygon;
  double zx, zy, z0;
};

struct Piece {  // a stretch of one sub-slab in which one polygon is the nearest
  int32_t polygon;
  ActiveEdge *left, *right;
};

struct Region {  // a visible region the sweep is passing
  int32_t polygon;
  ActiveEdge *left, *right;
  std::vector<std::pair<double, double>> leftSide, rightSide;  // lowest point first
};

struct Pending {
  int32_t kind;
  void *subject;
};

double PlaneDepth(const SweepPolygon &p, double x, double y) { return p.zx * x + p.zy * y + p.z0; }

bool Finite(const SceneVertex *v) {
  return v != nullptr && std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z);
}

double LowestY(const ScenePolygon *p) {
  double y = std::numeric_limits<double>::infinity();
  for (int64_t i = 0; i < p->count; i++) y = std::min(y, p->vertex[i]->y);
  return y;
}

class HiddenSweep {
 public:
  HiddenSweep(Scene *scene, RenderDevice *device) : device_(device) { ComputeSweepTolerances(scene, &tol_); }
  void Run(Scene *scene);

 private:
  void FeedNext(int32_t kind);
  void StartPolygon(ScenePolygon *p, double y);
  void StartLine(SceneLine *line);
  void EndLine(ActiveEdge *edge);
  void Flush();
  void Slab(double y0, double y1);
  void SubSlab(double ya, double yb);
  void CloseRun(Region &run, double y);
  void CloseAllRuns(double y);
  bool Covered(double x, double y, double depth, double slack, const ActiveEdge *line);
  void DrawLevelLine(SceneLine *line);
  void DrawPiece(double x1, double y1, double x2, double y2, RenderAttribute attribute);
  ActiveEdge *NewEdge();

  RenderDevice *device_;
  SweepTolerances tol_;
  SweepEventQueue queue_;
  OutlineArrays outline_;
  std::vector<ScenePolygon *> polygons_;
  std::vector<SceneLine *> lines_;
  std::vector<ScenePoint *> points_;
  std::vector<SceneText *> texts_;
  size_t next_[7] = {};
  std::vector<SweepPolygon> swept_;
  std::deque<ActiveEdge> edges_;
  std::vector<ActiveEdge *> active_;
  std::vector<Region> runs_, nextRuns_;
  std::vector<int32_t> cover_;
  std::vector<Piece> pieces_;
  std::vector<Pending> pending_;
  std::vector<int32_t> parity_, touched_;
  double current_ = 0;
};

ActiveEdge *HiddenSweep::NewEdge() {
  edges_.emplace_back();
  ActiveEdge *e = &edges_.back();
  *e = ActiveEdge{};
  return e;
}

void HiddenSweep::FeedNext(int32_t kind) {
  size_t &i = next_[kind];
  switch (kind) {
    case kSweepPolygonStart:
      if (i < polygons_.size()) {
        ScenePolygon *p = polygons_[i++];
        queue_.Insert(p->vertex[0]->x, LowestY(p), kSweepPolygonStart, p, nullptr);
      }
      break;
    case kSweepLineStart:
      if (i < lines_.size()) {
        SceneLine *l = lines_[i++];
        queue_.Insert(l->from->x, l->from->y, kSweepLineStart, l, nullptr);
      }
      break;
    case kSweepPoint:
      if (i < points_.size()) {
        ScenePoint *p = points_[i++];
        queue_.Insert(p->vertex->x, p->vertex->y, kSweepPoint, p, nullptr);
      }
      break;
    case kSweepText:
      if (i < texts_.size()) {
        SceneText *t = texts_[i++];
        queue_.Insert(t->vertex->x, t->vertex->y, kSweepText, t, nullptr);
      }
      break;
  }
}

bool Near3(const SceneVertex *a, const SceneVertex *b, const SweepTolerances &tol) {
  return std::fabs(a->x - b->x) <= tol.x && std::fabs(a->y - b->y) <= tol.y && std::fabs(a->z - b->z) <= tol.z;
}

void HiddenSweep::StartPolygon(ScenePolygon *p, double eventY) {
  int64_t n = p->count;
  std::vector<SceneVertex *> v;
  v.reserve(n);
  for (int64_t i = 0; i < n; i++) {
    if (!Near3(p->vertex[i], p->vertex[(i + 1) % n], tol_)) v.push_back(p->vertex[i]);
  }
  if ((n == 3 && (int64_t)v.size() < 3) || v.size() < 3) return;
  n = (int64_t)v.size();
  double nx = 0, ny = 0, nz = 0, area2 = 0;
  double zmin = v[0]->z, zmax = v[0]->z;
  for (int64_t i = 0; i < n; i++) {
    const SceneVertex *a = v[i], *b = v[(i + 1) % n];
    nx += (a->y - b->y) * (a->z + b->z);
    ny += (a->z - b->z) * (a->x + b->x);
    nz += (a->x - b->x) * (a->y + b->y);
    area2 += a->x * b->y - b->x * a->y;
    zmin = std::min(zmin, a->z);
    zmax = std::max(zmax, a->z);
  }
  if (std::fabs(area2) < tol_.area) return;
  if (std::fabs(nz) <= (std::fabs(nx) + std::fabs(ny) + std::fabs(nz)) * kEdgeOnRatio) return;
  double sum = 0;
  for (const SceneVertex *a : v) sum += nx * a->x + ny * a->y + nz * a->z;
  p->zx = -nx / nz;
  p->zy = -ny / nz;
  p->z0 = sum / (double)n / nz;
  p->minDepth = zmin;
  p->maxDepth = zmax;
  int32_t index = (int32_t)swept_.size();
  swept_.push_back({p, p->zx, p->zy, p->z0});
  parity_.push_back(0);
  for (int64_t i = 0; i < n; i++) {
    const SceneVertex *a = v[i], *b = v[(i + 1) % n];
    if (b->y < a->y) std::swap(a, b);
    double dy = b->y - a->y;
    if (dy <= tol_.y) continue;  // a level side changes no strip's cover
    ActiveEdge *e = NewEdge();
    e->slope = (b->x - a->x) / dy;
    e->intercept = a->x - e->slope * a->y;
    e->yLower = a->y;
    e->yUpper = b->y;
    e->owner = p;
    e->polygon = index;
    if (a->y <= eventY + tol_.y) {
      active_.push_back(e);
    } else {
      queue_.Insert(a->x, a->y, kSweepEdgeStart, e, nullptr);
    }
    queue_.Insert(b->x, b->y, kSweepEdgeEnd, e, nullptr);
  }
}

void HiddenSweep::StartLine(SceneLine *l) {
  double dx = l->to->x - l->from->x, dy = l->to->y - l->from->y;
  if (std::fabs(dy) <= tol_.y && std::fabs(dx) <= tol_.x) return;
  l->minDepth = std::min(l->from->z, l->to->z);
  l->maxDepth = std::max(l->from->z, l->to->z);
  if (std::fabs(dy) < kLevelLineRatio * std::fabs(dx)) {
    pending_.push_back({kSweepLineStart, l});
    return;
  }
  l->depthSlope = (l->from->z - l->to->z) / (l->from->y - l->to->y);
  l->depthIntercept = l->from->z - l->from->y * l->depthSlope;
  ActiveEdge *e = NewEdge();
  e->slope = (l->from->x - l->to->x) / (l->from->y - l->to->y);
  e->intercept = l->from->x - e->slope * l->from->y;
  e->yLower = l->from->y;
  e->yUpper = l->to->y;
  e->owner = l;
  e->polygon = -1;
  e->flags = kEdgeLine;
  e->startX = std::numeric_limits<double>::quiet_NaN();  // not yet judged
  l->edge = e;
  active_.push_back(e);
  queue_.Insert(l->to->x, l->to->y, kSweepLineEnd, e, nullptr);
}

void HiddenSweep::DrawPiece(double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  if (std::fabs(x1 - x2) > kPieceTolerances * tol_.x || std::fabs(y1 - y2) > kPieceTolerances * tol_.y) {
    device_->drawLine(device_, x1, y1, x2, y2, attribute);
  }
}

void HiddenSweep::EndLine(ActiveEdge *e) {
  auto *l = static_cast<SceneLine *>(e->owner);
  if (std::isnan(e->startX)) {
    // The line ended before any slab passed it: judge it at its middle.
    double xm = (l->from->x + l->to->x) / 2, ym = (l->from->y + l->to->y) / 2;
    e->removed = true;
    if (!Covered(xm, ym, (l->from->z + l->to->z) / 2, tol_.z, e)) {
      DrawPiece(l->from->x, l->from->y, l->to->x, l->to->y, l->attribute);
    }
  } else if ((e->flags & kEdgeVisible) != 0) {
    DrawPiece(e->startX, e->startY, l->to->x, l->to->y, l->attribute);
  }
  e->removed = true;
  l->edge = nullptr;
}

// Whether a polygon nearer than depth - slack covers (x, y). Polygons with a
// side through the point do not cover a line lying on that side.
bool HiddenSweep::Covered(double x, double y, double depth, double slack, const ActiveEdge *line) {
  touched_.clear();
  std::vector<int32_t> onSide;
  double touch = kTouchTolerances * tol_.x;
  for (ActiveEdge *e : active_) {
    if (e->removed || e->polygon < 0 || y < e->yLower || y >= e->yUpper) continue;
    double ex = EdgeX(e, y);
    if (line != nullptr && std::fabs(ex - x) <= touch) onSide.push_back(e->polygon);
    if (ex <= x) {
      if (parity_[e->polygon] == 0) touched_.push_back(e->polygon);
      parity_[e->polygon] ^= 1;
    }
  }
  bool covered = false;
  for (int32_t p : touched_) {
    if (parity_[p] != 0 && std::find(onSide.begin(), onSide.end(), p) == onSide.end() &&
        PlaneDepth(swept_[p], x, y) + slack <= depth) {
      covered = true;
    }
  }
  for (int32_t p : touched_) parity_[p] = 0;
  return covered;
}

void HiddenSweep::DrawLevelLine(SceneLine *l) {
  const SceneVertex *a = l->from, *b = l->to;
  if (b->x < a->x) std::swap(a, b);
  double y = (a->y + b->y) / 2;
  auto lineDepth = [&](double x) { return b->x > a->x ? a->z + (x - a->x) / (b->x - a->x) * (b->z - a->z) : a->z; };
  std::vector<std::pair<double, int32_t>> cuts;
  std::vector<int32_t> cover;
  auto toggle = [&](int32_t p) {
    auto it = std::find(cover.begin(), cover.end(), p);
    if (it != cover.end()) cover.erase(it); else cover.push_back(p);
  };
  for (ActiveEdge *e : active_) {
    if (e->removed || e->polygon < 0 || y < e->yLower || y >= e->yUpper) continue;
    double ex = EdgeX(e, y);
    if (ex <= a->x) toggle(e->polygon);
    else if (ex < b->x) cuts.push_back({ex, e->polygon});
  }
  std::sort(cuts.begin(), cuts.end());
  double from = a->x, visibleFrom = std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i <= cuts.size(); i++) {
    double to = i < cuts.size() ? cuts[i].first : b->x;
    double xm = (from + to) / 2;
    double nearest = std::numeric_limits<double>::infinity();
    for (int32_t p : cover) nearest = std::min(nearest, PlaneDepth(swept_[p], xm, y));
    bool visible = cover.empty() || nearest + tol_.z / 100 >= lineDepth(xm);
    if (visible && std::isnan(visibleFrom)) visibleFrom = from;
    if (!visible && !std::isnan(visibleFrom)) {
      DrawPiece(visibleFrom, y, from, y, l->attribute);
      visibleFrom = std::numeric_limits<double>::quiet_NaN();
    }
    if (i < cuts.size()) toggle(cuts[i].second);
    from = to;
  }
  if (!std::isnan(visibleFrom)) DrawPiece(visibleFrom, y, b->x, y, l->attribute);
}

// Points, texts and level lines met at the sweep position, judged once every
// edge that starts there is in place.
void HiddenSweep::Flush() {
  for (const Pending &item : pending_) {
    switch (item.kind) {
      case kSweepPoint: {
        auto *p = static_cast<ScenePoint *>(item.subject);
        if (!Covered(p->vertex->x, p->vertex->y, p->vertex->z, tol_.z / 100, nullptr)) {
          device_->drawPoint(device_, p->vertex->x, p->vertex->y, p->attribute, p->size);
        }
        break;
      }
      case kSweepText: {
        auto *t = static_cast<SceneText *>(item.subject);
        if (!Covered(t->vertex->x, t->vertex->y, t->vertex->z, tol_.z / 100, nullptr)) {
          device_->drawText(device_, t->vertex->x, t->vertex->y, t->text, t->alignment, t->attribute, t->font, 0);
        }
        break;
      }
      case kSweepLineStart: DrawLevelLine(static_cast<SceneLine *>(item.subject)); break;
    }
  }
  pending_.clear();
}

void HiddenSweep::CloseRun(Region &run, double y) {
  run.leftSide.push_back({EdgeX(run.left, y), y});
  run.rightSide.push_back({EdgeX(run.right, y), y});
  outline_.Clear();
  for (const auto &pt : run.leftSide) outline_.Add(pt.first, pt.second);
  for (auto it = run.rightSide.rbegin(); it != run.rightSide.rend(); ++it) outline_.Add(it->first, it->second);
  EmitOutline(device_, tol_, &outline_, swept_[run.polygon].polygon->attribute);
}

void HiddenSweep::CloseAllRuns(double y) {
  for (Region &run : runs_) CloseRun(run, y);
  runs_.clear();
}

void HiddenSweep::Slab(double y0, double y1) {
  size_t kept = 0;
  for (ActiveEdge *e : active_) {
    if (!e->removed && e->yUpper > y0 + tol_.y) active_[kept++] = e;
  }
  active_.resize(kept);
  if (active_.empty()) {
    CloseAllRuns(y0);
    return;
  }
  double ya = y0;
  double order = kOrderTolerances * tol_.x;
  while (ya < y1) {
    double yb = y1;
    for (int split = 0;; split++) {
      double ym = (ya + yb) / 2;
      for (ActiveEdge *e : active_) {
        e->order = EdgeX(e, ym);
        e->lowX = EdgeX(e, ya);
        e->highX = EdgeX(e, yb);
      }
      for (size_t i = 1; i < active_.size(); i++) {  // nearly sorted from the slab below
        ActiveEdge *e = active_[i];
        size_t j = i;
        while (j > 0 && active_[j - 1]->order > e->order) {
          active_[j] = active_[j - 1];
          j--;
        }
        active_[j] = e;
      }
      if (split == kMaxSplits) break;
      double first = yb;
      for (size_t i = 0; i + 1 < active_.size(); i++) {
        ActiveEdge *l = active_[i], *r = active_[i + 1];
        if (l->lowX - r->lowX <= order && l->highX - r->highX <= order) continue;
        double yc = (r->intercept - l->intercept) / (l->slope - r->slope);
        if (yc > ya + tol_.y && yc < first) first = yc;
      }
      if (first >= yb) break;
      yb = first;
    }
    SubSlab(ya, yb);
    ya = yb;
  }
}

void HiddenSweep::SubSlab(double ya, double yb) {
  double ym = (ya + yb) / 2;
  double sliver = kOrderTolerances * tol_.x, touch = kTouchTolerances * tol_.x;
  std::vector<int32_t> &cover = cover_;
  std::vector<Piece> &pieces = pieces_;
  cover.clear();
  pieces.clear();
  Piece open{-1, nullptr, nullptr};
  size_t n = active_.size();
  for (size_t i = 0; i < n; i++) {
    ActiveEdge *e = active_[i];
    if ((e->flags & kEdgeLine) != 0) {
      auto *l = static_cast<SceneLine *>(e->owner);
      double xl = e->order, zl = l->depthSlope * ym + l->depthIntercept;
      bool visible = true;
      for (int32_t p : cover) {
        if (PlaneDepth(swept_[p], xl, ym) + tol_.z >= zl) continue;
        bool onSide = false;
        for (size_t j = i; j-- > 0 && active_[j]->order >= xl - touch;) onSide |= active_[j]->polygon == p;
        for (size_t j = i + 1; j < n && active_[j]->order <= xl + touch; j++) onSide |= active_[j]->polygon == p;
        if (!onSide) {
          visible = false;
          break;
        }
      }
      double xa = e->lowX;
      bool wasVisible = (e->flags & kEdgeVisible) != 0;
      if (std::isnan(e->startX)) wasVisible = false;
      if (visible && !wasVisible) {
        e->startX = xa;
        e->startY = ya;
        e->flags |= kEdgeVisible;
      } else if (!visible) {
        if (wasVisible) DrawPiece(e->startX, e->startY, xa, ya, l->attribute);
        e->startX = xa;
        e->startY = ya;
        e->flags &= ~kEdgeVisible;
      }
      continue;
    }
    auto it = std::find(cover.begin(), cover.end(), e->polygon);
    if (it != cover.end()) cover.erase(it); else cover.push_back(e->polygon);
    size_t j = i + 1;
    while (j < n && (active_[j]->flags & kEdgeLine) != 0) j++;
    if (j == n) break;
    ActiveEdge *r = active_[j];
    if (r->lowX - e->lowX <= sliver && r->highX - e->highX <= sliver) continue;
    int32_t nearest = -1;
    double depth = 0, xm = (e->order + r->order) / 2;
    for (int32_t p : cover) {
      double z = PlaneDepth(swept_[p], xm, ym);
      if (nearest < 0 || z < depth) {
        nearest = p;
        depth = z;
      }
    }
    if (open.polygon >= 0 && nearest == open.polygon) {
      open.right = r;
      continue;
    }
    if (open.polygon >= 0) pieces.push_back(open);
    open = Piece{nearest, e, r};
  }
  if (open.polygon >= 0) pieces.push_back(open);

  // Pieces that continue a region from below extend it; the others begin
  // regions, and regions left without a continuation end at ya.
  double same = kRunTolerances * tol_.x;
  std::vector<Region> &next = nextRuns_;
  next.clear();
  size_t k = 0;
  for (const Piece &p : pieces) {
    double pl = p.left->lowX, pr = p.right->lowX;
    bool matched = false;
    while (k < runs_.size()) {
      Region &run = runs_[k];
      double rl = EdgeX(run.left, ya), rr = EdgeX(run.right, ya);
      if (run.polygon == p.polygon && (run.left == p.left || std::fabs(rl - pl) <= same) &&
          (run.right == p.right || std::fabs(rr - pr) <= same)) {
        if (run.left != p.left) {
          run.leftSide.push_back({rl, ya});
          run.leftSide.push_back({pl, ya});
          run.left = p.left;
        }
        if (run.right != p.right) {
          run.rightSide.push_back({rr, ya});
          run.rightSide.push_back({pr, ya});
          run.right = p.right;
        }
        next.push_back(std::move(run));
        k++;
        matched = true;
        break;
      }
      if (rl < pr - same) {
        CloseRun(run, ya);
        k++;
        continue;
      }
      break;
    }
    if (!matched) {
      Region run{p.polygon, p.left, p.right, {{pl, ya}}, {{pr, ya}}};
      next.push_back(std::move(run));
    }
  }
  for (; k < runs_.size(); k++) CloseRun(runs_[k], ya);
  runs_.swap(next);
}

void HiddenSweep::Run(Scene *scene) {
  // A vertex that failed to map (not finite) would break the order of the
  // sweep: what it belongs to is left out.
  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) {
    bool whole = p->count >= 3;
    for (int64_t i = 0; whole && i < p->count; i++) whole = Finite(p->vertex[i]);
    if (whole) polygons_.push_back(p);
  }
  for (SceneLine *l = scene->lines; l != nullptr; l = l->next) {
    if (!Finite(l->from) || !Finite(l->to)) continue;
    if (l->to->y < l->from->y) std::swap(l->from, l->to);
    l->edge = nullptr;
    lines_.push_back(l);
  }
  for (ScenePoint *p = scene->points; p != nullptr; p = p->next) {
    if (Finite(p->vertex)) points_.push_back(p);
  }
  for (SceneText *t = scene->texts; t != nullptr; t = t->next) {
    if (Finite(t->vertex) && t->text != nullptr) texts_.push_back(t);
  }
  std::stable_sort(polygons_.begin(), polygons_.end(),
                   [](ScenePolygon *a, ScenePolygon *b) { return LowestY(a) < LowestY(b); });
  std::stable_sort(lines_.begin(), lines_.end(), [](SceneLine *a, SceneLine *b) { return a->from->y < b->from->y; });
  std::stable_sort(points_.begin(), points_.end(),
                   [](ScenePoint *a, ScenePoint *b) { return a->vertex->y < b->vertex->y; });
  std::stable_sort(texts_.begin(), texts_.end(),
                   [](SceneText *a, SceneText *b) { return a->vertex->y < b->vertex->y; });
  FeedNext(kSweepPolygonStart);
  FeedNext(kSweepLineStart);
  FeedNext(kSweepPoint);
  FeedNext(kSweepText);

  int64_t handled = 0;
  bool first = true;
  while (SweepEvent *event = queue_.Take()) {
    if (first) {
      current_ = event->y;
      first = false;
    }
    if (event->y > current_ + tol_.y) {
      Flush();
      Slab(current_, event->y);
      current_ = event->y;
    }
    switch (event->kind) {
      case kSweepPolygonStart:
        StartPolygon(static_cast<ScenePolygon *>(event->subject), event->y);
        FeedNext(kSweepPolygonStart);
        break;
      case kSweepEdgeStart: active_.push_back(static_cast<ActiveEdge *>(event->subject)); break;
      case kSweepEdgeEnd: break;  // the slab above leaves the edge out
      case kSweepLineStart:
        StartLine(static_cast<SceneLine *>(event->subject));
        FeedNext(kSweepLineStart);
        break;
      case kSweepLineEnd: EndLine(static_cast<ActiveEdge *>(event->subject)); break;
      case kSweepPoint:
      case kSweepText:
        pending_.push_back({event->kind, event->subject});
        FeedNext(event->kind);
        break;
    }
    if (++handled % kInterruptEvents == 0 && device_->plotQueryInterrupt != nullptr &&
        device_->plotQueryInterrupt(device_) != 0) {
      return;  // what was drawn stays drawn
    }
  }
  Flush();
  CloseAllRuns(current_);
}

}  // namespace

void hidden(Scene *scene, PlotRecord *plot, RenderDevice *device) {
  (void)plot;
  PlotLock lock;
  lock.RequireHeld();
  HiddenSweep sweep(scene, device);
  sweep.Run(scene);
}
