// Flat shading: the light models and their fallbacks, the built-in sets,
// user lights, clamping, hiding surfaces and degenerate polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render_shading_fixture.h"

namespace {

constexpr double kPi = 3.141592654;

int Channel(double v) { return int((v < 255 ? v : 255) + 0.5); }

// A square in the screen plane at depth 0.5, whose normal faces the viewer.
ScenePolygon *FacingSquare(ShadingArea &a, Scene *scene, RenderAttribute attribute) {
  return a.Polygon(scene,
                   {a.Vertex(0, 0, 0.5), a.Vertex(1, 0, 0.5), a.Vertex(1, 1, 0.5), a.Vertex(0, 1, 0.5)},
                   attribute);
}

TEST(Lighting, ModelsThatLeaveColoursAlone) {
  struct Case {
    int32_t plotModel, frameModel;
  } cases[] = {{kLightModelUnset, kLightModelUnset}, {kLightModelNone, kLightModelUnset},
               {kLightModel4, kLightModelNone}, {kLightModelUser, kLightModelUnset}, {9, kLightModelUnset},
               {kLightModel1, 12}};
  for (const Case &c : cases) {
    ShadingArea a;
    ShadingPlot p;
    p.plot.options.lightModel = c.plotModel;
    p.frame.options.lightModel = c.frameModel;
    ScenePolygon *q = FacingSquare(a, &p.scene, 0x808080);
    lighting(&p.plot, &p.frame, &p.scene);
    EXPECT_EQ(q->attribute, 0x808080u) << c.plotModel << " " << c.frameModel;
  }
}

TEST(Lighting, FacingPolygonUnderLight4) {
  ShadingArea a;
  ShadingPlot p;
  p.frame.options.lightModel = kLightModel4;  // the frame's model wins over the plot's 0
  ScenePolygon *q = FacingSquare(a, &p.scene, 0xFFFFFF);
  ScenePolygon *hider = FacingSquare(a, &p.scene, kAttrNoColour | 0x123456);
  lighting(&p.plot, &p.frame, &p.scene);
  double e = std::cos(85 * kPi / 180) * std::sin(60 * kPi / 180);
  int c = Channel(255 * 0.6 + 255 * 0.8 * e);
  EXPECT_EQ(q->attribute, RenderAttribute((c << 16) | (c << 8) | c));
  EXPECT_EQ(hider->attribute, kAttrNoColour | 0x123456);
}

TEST(Lighting, BuiltInSetsColourByChannel) {
  // A polygon whose normal points at the viewer, the same whichever way round
  // its vertices go.
  for (int32_t model : {kLightModel1, kLightModel2, kLightModel3}) {
    ShadingArea a;
    ShadingPlot p;
    p.plot.options.lightModel = model;
    ScenePolygon *q = FacingSquare(a, &p.scene, 0xC8C8C8);
    ScenePolygon *r = a.Polygon(&p.scene, {q->vertex[3], q->vertex[2], q->vertex[1], q->vertex[0]}, 0xC8C8C8);
    lighting(&p.plot, &p.frame, &p.scene);
    EXPECT_EQ(q->attribute, r->attribute) << model;
    // Each set lights red, green and blue with one light apiece over the
    // ambient half.
    for (int shift : {16, 8, 0}) EXPECT_GE(int((q->attribute >> shift) & 0xFF), 100) << model << " " << shift;
  }
}

TEST(Lighting, BuiltInSetsOnThreeFacings) {
  // Worked by hand from the sets' ambient parts, angles and colours, for a
  // polygon of colour (100, 150, 200) facing the viewer, tilted about y and
  // tilted about x.
  struct Case {
    int32_t model;
    RenderAttribute facing, aboutY, aboutX;
  } cases[] = {
      {kLightModel1, 0x32AA64, 0x585E64, 0x329764},
      {kLightModel2, 0x728F64, 0x8BAA64, 0x654B64},
      {kLightModel3, 0x728FBE, 0x65AAE2, 0x8B4B64},
      {kLightModel4, 0x426384, 0x6A9FD4, 0x3C5A78},
  };
  for (const Case &c : cases) {
    ShadingArea a;
    ShadingPlot p;
    p.plot.options.lightModel = c.model;
    ScenePolygon *facing = FacingSquare(a, &p.scene, 0x6496C8);
    // Normals (0.6, 0, -0.8) and (0, -0.6, -0.8).
    ScenePolygon *aboutY = a.Polygon(&p.scene, {a.Vertex(0, 0, 0), a.Vertex(1, 0, 0.75), a.Vertex(0, 1, 0)}, 0x6496C8);
    ScenePolygon *aboutX = a.Polygon(&p.scene, {a.Vertex(0, 0, 0), a.Vertex(1, 0, 0), a.Vertex(0, 1, -0.75)}, 0x6496C8);
    lighting(&p.plot, &p.frame, &p.scene);
    EXPECT_EQ(facing->attribute, c.facing) << c.model;
    EXPECT_EQ(aboutY->attribute, c.aboutY) << c.model;
    EXPECT_EQ(aboutX->attribute, c.aboutX) << c.model;
  }
}

TEST(Lighting, UserLights) {
  ShadingArea a;
  ShadingPlot p;
  PlotLight ambient{nullptr, 0, 0, 0.5, 0.25, 1.0};
  p.plot.options.lightModel = kLightModelUser;
  p.plot.options.ambientLights = &ambient;
  ScenePolygon *q = FacingSquare(a, &p.scene, 0x804020);
  lighting(&p.plot, &p.frame, &p.scene);
  EXPECT_EQ(q->attribute, 0x401020u);

  // A light straight at the viewer's side of the polygon, on full ambient:
  // every channel is held at 255; the bits above the colour stay.
  ShadingPlot bright;
  PlotLight full{nullptr, 0, 0, 1, 1, 1};
  PlotLight head{nullptr, 90, 0, 1, 1, 1};
  PlotLight second{&head, 90, 0, 1, 1, 1};
  bright.plot.options.lightModel = kLightModelUser;
  bright.plot.options.ambientLights = &ambient;  // the frame's own lists win
  bright.frame.options.ambientLights = &full;
  bright.frame.options.lights = &second;
  RenderAttribute style = RenderAttribute(1) << 30;
  ScenePolygon *b = FacingSquare(a, &bright.scene, style | 0x807060);
  lighting(&bright.plot, &bright.frame, &bright.scene);
  EXPECT_EQ(b->attribute, style | 0xFFFFFF);

  // Lights without ambient light: only the lit part.
  ShadingPlot dim;
  PlotLight side{nullptr, 90, 60, 1, 0.5, 0};
  dim.plot.options.lightModel = kLightModelUser;
  dim.plot.options.lights = &side;
  ScenePolygon *d = FacingSquare(a, &dim.scene, 0x646464);
  lighting(&dim.plot, &dim.frame, &dim.scene);
  double e = std::cos(60 * kPi / 180) * std::sin(90 * kPi / 180);
  EXPECT_EQ(d->attribute, RenderAttribute((Channel(100 * e) << 16) | (Channel(50 * e) << 8)));
}

TEST(Lighting, ZeroNormalTakesOnlyTheAmbientPart) {
  ShadingArea a;
  ShadingPlot p;
  p.plot.options.lightModel = kLightModel4;
  SceneVertex *v = a.Vertex(0.2, 0.3, 0.4);
  ScenePolygon *q = a.Polygon(&p.scene, {v, v, v}, 0x0A6414);
  lighting(&p.plot, &p.frame, &p.scene);
  EXPECT_EQ(q->attribute, RenderAttribute((Channel(10 * 0.6) << 16) | (Channel(100 * 0.6) << 8) | Channel(20 * 0.6)));
}

TEST(Lighting, TiltedPolygonsFollowTheNewellNormal) {
  // A triangle tilted about the y axis: its normal (sin a, 0, -cos a).
  ShadingArea a;
  ShadingPlot p;
  PlotLight light{nullptr, 90, 0, 1, 1, 1};  // straight at the viewer
  p.plot.options.lightModel = kLightModelUser;
  p.plot.options.lights = &light;
  double angle = 0.5;
  ScenePolygon *q = a.Polygon(&p.scene,
                              {a.Vertex(0, 0, 0), a.Vertex(std::cos(angle), 0, std::sin(angle)), a.Vertex(0, 1, 0)},
                              0xC80000);
  lighting(&p.plot, &p.frame, &p.scene);
  double lx = std::sin(0.0) * std::sin(90 * kPi / 180), lz = -std::cos(0.0) * std::sin(90 * kPi / 180);
  double e = std::sin(angle) * lx - std::cos(angle) * lz;
  EXPECT_EQ(q->attribute, RenderAttribute(Channel(200 * e) << 16));
}

TEST(Lighting, EdgeOnPolygonsKeepTheirNewellNormal) {
  // A polygon in the plane x = 0 has no z part in its normal: it is not turned
  // towards the viewer, so the order of its vertices decides which side a
  // light from +x shines on.
  struct Case {
    bool reversed;
    RenderAttribute lit;
  } cases[] = {{false, 0xC80000}, {true, 0}};
  for (const Case &c : cases) {
    ShadingArea a;
    ShadingPlot p;
    PlotLight light{nullptr, 90, 90, 1, 1, 1};  // direction (1, cos 90, -cos 90): +x
    p.plot.options.lightModel = kLightModelUser;
    p.plot.options.lights = &light;
    std::vector<SceneVertex *> v = {a.Vertex(0, 0, 0), a.Vertex(0, 1, 0), a.Vertex(0, 1, 1)};  // normal (1, 0, 0)
    if (c.reversed) v = {v[2], v[1], v[0]};
    ScenePolygon *q = a.Polygon(&p.scene, v, 0xC80000);
    lighting(&p.plot, &p.frame, &p.scene);
    EXPECT_EQ(q->attribute, c.lit) << c.reversed;
  }
}

}  // namespace
