// Hand-made renderer records for the shading tests: a plot and frame with
// zeroed options, scenes, polygons and vertices in one test area.
#pragma once

#include <vector>

#include "plot/render.h"

struct ShadingArea {
  MemoryArea area;
  ShadingArea() { initarea(&area, 0, "shading-test"); }
  ~ShadingArea() { freearea(&area); }
  template <typename T>
  T *New(int64_t extraWords = 0) {
    return reinterpret_cast<T *>(WordAlloc(&area, int64_t((sizeof(T) + 7) / 8) + extraWords));
  }
  SceneVertex *Vertex(double x, double y, double z) {
    auto *v = New<SceneVertex>();
    v->x = x;
    v->y = y;
    v->z = z;
    return v;
  }
  // A polygon pushed onto the scene's list.
  ScenePolygon *Polygon(Scene *scene, const std::vector<SceneVertex *> &vertices, RenderAttribute attribute) {
    auto *p = New<ScenePolygon>(int64_t(vertices.size()));
    p->count = int64_t(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) p->vertex[i] = vertices[i];
    p->attribute = attribute;
    p->next = scene->polygons;
    scene->polygons = p;
    scene->polygonCount++;
    return p;
  }
};

struct ShadingPlot {
  PlotRecord plot{};
  PlotFrame frame{};
  Scene scene{};
  ShadingPlot() {
    plot.dimension = 3;
    plot.firstFrame = &frame;
    plot.frameCount = 1;
  }
};
