// The renderer's device record seen from the renderer: drawing a scene
// straight through its operations, and the occupied-region lists through
// which titles, legends and axes keep their labels clear of one another.
#include <algorithm>

#include "plot/render.h"
#include "eval/errors.h"
#include "store/heap.h"

namespace {

// Devices take polygons of at most this many vertices.
constexpr int64_t kDumpPolygonVertices = 128;

template <class T>
T *AllocOccupied() {
  Word *words = WordAlloc(gOccupied.area, int64_t(sizeof(T) / sizeof(Word)));
  if (words == nullptr) userror(kMsgOutOfMemory);
  return reinterpret_cast<T *>(words);
}

}  // namespace

// Recording starts off: nothing is entered outside a render.
OccupiedRegions gOccupied = {false, nullptr, nullptr, nullptr};

void dumpscene(RenderDevice *device, Scene *scene) {
  if (scene == nullptr) return;
  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) {
    // Fresh copies for every polygon: the device may overwrite them.
    double xs[kDumpPolygonVertices], ys[kDumpPolygonVertices];
    int64_t n = std::min(p->count, kDumpPolygonVertices);
    int64_t k = 0;
    for (int64_t i = 0; i < n; i++) {
      if (p->vertex[i] == nullptr) continue;
      xs[k] = p->vertex[i]->x;
      ys[k] = p->vertex[i]->y;
      k++;
    }
    device->drawPolygon(device, k, xs, ys, p->attribute);
  }
  for (SceneLine *l = scene->lines; l != nullptr; l = l->next)
    device->drawLine(device, l->from->x, l->from->y, l->to->x, l->to->y, l->attribute);
  for (ScenePoint *p = scene->points; p != nullptr; p = p->next)
    device->drawPoint(device, p->vertex->x, p->vertex->y, p->attribute, p->size);
  for (SceneText *t = scene->texts; t != nullptr; t = t->next)
    device->drawText(device, t->vertex->x, t->vertex->y, t->text, t->alignment, t->attribute, t->font, 0);
}

void RAInitMemory(MemoryArea *area) {
  gOccupied.boxes = nullptr;
  gOccupied.segments = nullptr;
  gOccupied.area = area;
  gOccupied.recording = area != nullptr;
}

int RAEnd() {
  gOccupied.boxes = nullptr;
  gOccupied.segments = nullptr;
  gOccupied.area = nullptr;
  gOccupied.recording = false;
  return 0;
}

void AddOccupiedBox(double x1, double y1, double x2, double y2) {
  if (!gOccupied.recording) return;
  OccupiedBox *box = AllocOccupied<OccupiedBox>();
  box->xLower = std::min(x1, x2);
  box->yLower = std::min(y1, y2);
  box->xUpper = std::max(x1, x2);
  box->yUpper = std::max(y1, y2);
  box->next = gOccupied.boxes;
  gOccupied.boxes = box;
}

void AddOccupiedSegment(double x1, double y1, double x2, double y2) {
  if (!gOccupied.recording) return;
  OccupiedSegment *segment = AllocOccupied<OccupiedSegment>();
  segment->x1 = x1;
  segment->y1 = y1;
  segment->x2 = x2;
  segment->y2 = y2;
  segment->xLower = std::min(x1, x2);
  segment->yLower = std::min(y1, y2);
  segment->xUpper = std::max(x1, x2);
  segment->yUpper = std::max(y1, y2);
  segment->next = gOccupied.segments;
  gOccupied.segments = segment;
}
