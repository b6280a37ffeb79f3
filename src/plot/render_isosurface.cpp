// Isosurface triangulation: every cell of the sample grid is cut into six
// tetrahedra, and each tetrahedron gets the triangle or quadrilateral through
// the points where the values change sign along its edges.
#include <cmath>

#include "plot/shading_internal.h"
#include "store/heap.h"

namespace {

// A made vertex on the running list (most recent first).
struct VertexLink {
  VertexLink *next;
  PlotVertex *vertex;
};

// The triangulation's running state while BuildIsosurface runs.
struct IsosurfaceState {
  MemoryArea *links;  // "isosurface": the vertex links
  VertexLink *vertices;
  int64_t vertexCount;
  PlotPath *polygons;  // the last made first
  int64_t polygonCount;
};
IsosurfaceState gIso;

// The six tetrahedra of a cell, by corner: bit 2 the i offset, bit 1 the j
// offset, bit 0 the k offset (K000 = 0, K001 = 1, ... K111 = 7).
constexpr int kTetrahedra[6][4] = {
    {0, 4, 2, 1}, {4, 2, 1, 5}, {2, 1, 5, 3}, {4, 2, 6, 5}, {2, 6, 5, 3}, {6, 5, 3, 7},
};

// By the sign pattern (bit 3 for V0 positive ... bit 0 for V3), the edges
// whose crossing points make the polygon, in order; a pattern and its
// complement share a row.
struct EdgeList {
  int count;
  int edges[4][2];
};
constexpr EdgeList kCrossings[8] = {
    {0, {}},                                  // ++++ / ----
    {3, {{0, 3}, {1, 3}, {2, 3}}},            // +++- / ---+
    {3, {{0, 2}, {1, 2}, {2, 3}}},            // ++-+ / --+-
    {4, {{0, 2}, {1, 2}, {1, 3}, {0, 3}}},    // ++-- / --++
    {3, {{0, 1}, {1, 2}, {1, 3}}},            // +-++ / -+--
    {4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}},    // +-+- / -+-+
    {4, {{0, 1}, {0, 2}, {2, 3}, {1, 3}}},    // +--+ / -++-
    {3, {{0, 1}, {0, 2}, {0, 3}}},            // +--- / -+++
};

// The point p on the edge from a to b where the values sa and sb, on either
// side of zero, interpolate to zero.
void Crossing(const PlotVertex *a, const PlotVertex *b, double sa, double sb, PlotVertex *p) {
  double d = sb - sa;
  p->x = a->x * sb - b->x * sa;
  p->y = a->y * sb - b->y * sa;
  p->z = a->z * sb - b->z * sa;
  if (std::isfinite(d) && std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z)) {
    p->x /= d;
    p->y /= d;
    p->z /= d;
    return;
  }
  // An infinite value, or values and coordinates whose products or
  // difference pass the largest double, would put the point at NaN (a hole in
  // the surface) or at 0. The same point is the fraction t of the way from a to b, taken
  // from the values scaled to at most 1 (an infinite value to +-1, the
  // finite one then to 0: the point sits on the finite sample). A NaN value
  // still makes a NaN point, a hole as a missing sample makes.
  double ua, ub;
  if (std::isinf(sa) || std::isinf(sb)) {
    ua = std::isinf(sa) ? std::copysign(1.0, sa) : 0.0;
    ub = std::isinf(sb) ? std::copysign(1.0, sb) : 0.0;
  } else {
    double m = std::fmax(std::fabs(sa), std::fabs(sb));
    ua = sa / m;
    ub = sb / m;
  }
  double t = ua / (ua - ub);
  p->x = a->x * (1 - t) + b->x * t;
  p->y = a->y * (1 - t) + b->y * t;
  p->z = a->z * (1 - t) + b->z * t;
}

}  // namespace

Word *ShadingAlloc(MemoryArea *area, int64_t words) {
  Word *p = WordAlloc(area, words);
  if (p == nullptr) RaiseStoreError(kMsgOutOfMemory);
  return p;
}

void IsosurfaceTetrahedron(MemoryArea *area, PlotVertex *const v[4], const double s[4]) {
  for (int i = 0; i < 4; i++)
    if (v[i] == nullptr) return;
  int pattern = 0;
  for (int i = 0; i < 4; i++) pattern = (pattern << 1) | (s[i] > 0 ? 1 : 0);
  if (pattern & 8) pattern ^= 15;
  const EdgeList &row = kCrossings[pattern];
  if (row.count == 0) return;
  auto *polygon = ShadingNew<PlotPath>(area, row.count);
  polygon->count = row.count;
  for (int e = 0; e < row.count; e++) {
    int i = row.edges[e][0], j = row.edges[e][1];
    double si = s[i], sj = s[j];
    auto *p = ShadingNew<PlotVertex>(area);
    Crossing(v[i], v[j], si, sj, p);
    auto *link = ShadingNew<VertexLink>(gIso.links);
    link->vertex = p;
    link->next = gIso.vertices;
    gIso.vertices = link;
    // Listed in reverse order of making.
    polygon->index[row.count - 1 - e] = gIso.vertexCount++;
  }
  polygon->next = gIso.polygons;
  gIso.polygons = polygon;
  gIso.polygonCount++;
}

void BuildIsosurface(PlotRecord *plot, PlotObject *object, MemoryArea *area) {
  (void)plot;
  auto *grid = static_cast<IsoGrid *>(object->payload);
  ScratchArea scratch("isosurface");
  gIso = IsosurfaceState{&scratch.area, nullptr, 0, nullptr, 0};
  const int64_t L = grid->n, M = grid->m, N = grid->l;
  for (int64_t k = 0; k + 1 < N; k++) {
    for (int64_t i = 0; i + 1 < L; i++) {
      for (int64_t j = 0; j + 1 < M; j++) {
        int64_t corner[8];
        for (int c = 0; c < 8; c++) corner[c] = ((i + (c >> 2)) * M + (j + ((c >> 1) & 1))) * N + (k + (c & 1));
        for (const auto &t : kTetrahedra) {
          PlotVertex *v[4];
          double s[4];
          for (int q = 0; q < 4; q++) {
            v[q] = grid->slots[corner[t[q]]];
            s[q] = grid->values[corner[t[q]]];
          }
          IsosurfaceTetrahedron(area, v, s);
        }
      }
    }
  }
  auto *set = ShadingNew<PathSet>(area, gIso.vertexCount);
  set->vertexCount = gIso.vertexCount;
  set->pathCount = gIso.polygonCount;
  set->first = gIso.polygons;
  int64_t number = gIso.vertexCount;
  for (VertexLink *link = gIso.vertices; link != nullptr; link = link->next) set->slots[--number] = link->vertex;
  grid->polygons = set;
  gIso = IsosurfaceState{};
}
