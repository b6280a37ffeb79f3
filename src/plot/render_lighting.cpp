// Flat shading of a 3-D frame's polygons by an ambient light and directional
// lights, after the frame is mapped to screen coordinates and depth.
#include <cmath>

#include "plot/shading_internal.h"

namespace {

// The value of pi the light directions have always been computed with.
constexpr double kLightPi = 3.141592654;

struct BuiltInLight {
  double phi, theta, red, green, blue;
};
struct BuiltInSet {
  double ambient;
  int count;
  BuiltInLight lights[3];
};
// LIGHT_1 to LIGHT_4.
constexpr BuiltInSet kBuiltInLights[4] = {
    {0.5, 3, {{45, 90, 0.9, 0, 0}, {-45, 45, 0, 0, 0.9}, {90, -45, 0, 0.9, 0}}},
    {0.5, 3, {{-45, 90, 0, 0, 0.9}, {45, 45, 0, 0.9, 0}, {90, 45, 0.9, 0, 0}}},
    {0.5, 3, {{135, 0, 0.9, 0, 0}, {45, 45, 0, 0.9, 0}, {45, 45, 0, 0, 0.9}}},
    {0.6, 1, {{60, 85, 0.8, 0.8, 0.8}}},
};

// A light's direction in screen coordinates and its colour.
struct LitDirection {
  double x, y, z, red, green, blue;
};


LitDirection Direction(double phiDegrees, double thetaDegrees, double red, double green, double blue) {
  double phi = phiDegrees * kLightPi / 180.0, theta = thetaDegrees * kLightPi / 180.0;
  return {std::sin(theta) * std::sin(phi), std::cos(phi), -std::cos(theta) * std::sin(phi), red, green, blue};
}

int64_t Channel(double value) { return int64_t((value < 255.0 ? value : 255.0) + 0.5); }

}  // namespace

void lighting(PlotRecord *plot, PlotFrame *frame, Scene *scene) {
  const PlotOptions *frameOptions = frame != nullptr ? &frame->options : nullptr;
  int32_t model = frameOptions != nullptr ? frameOptions->lightModel : 0;
  if (model == kLightModelUnset) model = plot->options.lightModel;

  double ambient[3] = {0, 0, 0};
  int64_t count = 0;
  const PlotLight *userLights = nullptr;
  if (model == kLightModelUser) {
    const PlotLight *amb = frameOptions != nullptr && frameOptions->ambientLights != nullptr
                               ? frameOptions->ambientLights : plot->options.ambientLights;
    userLights = frameOptions != nullptr && frameOptions->lights != nullptr ? frameOptions->lights
                                                                           : plot->options.lights;
    if (amb == nullptr && userLights == nullptr) return;
    if (amb != nullptr) {
      ambient[0] = amb->red;
      ambient[1] = amb->green;
      ambient[2] = amb->blue;
    }
    for (const PlotLight *l = userLights; l != nullptr; l = l->next) count++;
  } else if (model >= kLightModel1 && model <= kLightModel4) {
    const BuiltInSet &set = kBuiltInLights[model - kLightModel1];
    ambient[0] = ambient[1] = ambient[2] = set.ambient;
    count = set.count;
  } else {
    return;
  }

  ScratchArea scratch("lighting");
  LitDirection *lights = nullptr;
  if (count > 0) {
    int64_t words = count * int64_t(sizeof(LitDirection) / sizeof(Word));
    lights = reinterpret_cast<LitDirection *>(ShadingAlloc(&scratch.area, words));
  }
  if (model == kLightModelUser) {
    int64_t i = 0;
    for (const PlotLight *l = userLights; l != nullptr; l = l->next)
      lights[i++] = Direction(l->phi, l->theta, l->red, l->green, l->blue);
  } else {
    const BuiltInSet &set = kBuiltInLights[model - kLightModel1];
    for (int64_t i = 0; i < count; i++) {
      const BuiltInLight &l = set.lights[i];
      lights[i] = Direction(l.phi, l.theta, l.red, l.green, l.blue);
    }
  }

  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) {
    if (p->attribute & kAttrNoColour) continue;
    double nx = 0, ny = 0, nz = 0;
    for (int64_t i = 0; i < p->count; i++) {
      const SceneVertex *a = p->vertex[i], *b = p->vertex[(i + 1) % p->count];
      nx += (a->y - b->y) * (a->z + b->z);
      ny += (a->z - b->z) * (a->x + b->x);
      nz += (a->x - b->x) * (a->y + b->y);
    }
    // Towards the viewer: depth grows away from it.
    double t = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (nz > 0) t = -t;
    if (t != 0) {
      nx /= t;
      ny /= t;
      nz /= t;
    }
    double red = double((p->attribute >> 16) & 0xFF), green = double((p->attribute >> 8) & 0xFF),
           blue = double(p->attribute & 0xFF);
    double r = red * ambient[0], g = green * ambient[1], b = blue * ambient[2];
    for (int64_t i = 0; i < count; i++) {
      double e = nx * lights[i].x + ny * lights[i].y + nz * lights[i].z;
      if (e > 0) {
        r += red * lights[i].red * e;
        g += green * lights[i].green * e;
        b += blue * lights[i].blue * e;
      }
    }
    p->attribute = (p->attribute & ~kAttrColourMask) |
                   RenderAttribute((Channel(r) << 16) | (Channel(g) << 8) | Channel(b));
  }
}
