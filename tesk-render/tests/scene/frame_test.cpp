// Lit frames of small levels on the device against the programs' formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;
using ref::D3;
using renderer::RenderView;

// Read-back RGBA rows, and whether encode recorded an exposure measurement with the frame.
struct Frame {
  std::vector<uint8_t> pixels;
  bool measured = false;
};

Frame draw(renderer::Renderer& r, scene::Scene* s, const camera::Camera& cam, const RenderView& view,
           std::array<uint32_t, 2> size) {
  auto target = stills::Target::create(r.gpu, size);
  gpu::Encoder enc(r.gpu.device, "frame");
  Frame f;
  f.measured = r.encode(enc, s, cam, view, target.view, size);
  f.pixels = stills::read_back(r.gpu, enc, target);
  return f;
}

// Copies the profiles and the light grid out of the level, so what a case sets on the level also
// reaches the upload and the plan.
tesk::file::Lighting lighting_of(const tesk::BakedLevel& l) {
  tesk::file::Lighting out;
  out.profiles = l.profiles;
  out.light_grid = l.light_grid;
  return out;
}

// Where the ray through the centre of pixel (x, y) meets the plane z = `z`.
D3 on_plane(const camera::Mat4& inv, const camera::Camera& cam, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
            double z) {
  // Unprojects a point at clip depth 1, which together with the eye fixes the pixel's ray.
  double p[4] = {(x + 0.5) / w * 2 - 1, 1 - (y + 0.5) / h * 2, 1, 1};
  double q[4] = {};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) q[r] += double(inv[size_t(k * 4 + r)]) * p[k];
  D3 near{q[0] / q[3], q[1] / q[3], q[2] / q[3]};
  D3 eye{cam.position[0], cam.position[1], cam.position[2]};
  D3 dir{near[0] - eye[0], near[1] - eye[1], near[2] - eye[2]};
  // Needs a ray that is not parallel to the plane. From the origin with dir z = -4 and z = -100, t
  // is 25.
  double t = (z - eye[2]) / dir[2];
  return {eye[0] + t * dir[0], eye[1] + t * dir[1], eye[2] + t * dir[2]};
}

// linear takes bytes as plain fractions, for lightmap and grid data; decoded also runs them
// through the colour decoding, for albedo.
D3 linear(Rgba c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }
D3 decoded(Rgba c) { return {ref::dec(c[0] / 255.0), ref::dec(c[1] / 255.0), ref::dec(c[2] / 255.0)}; }
D3 mix(D3 a, D3 b, double t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}; }
D3 mul(D3 a, D3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
D3 scale(D3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
D3 add(D3 a, D3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
D3 v3(const pipelines::V4& v) { return {v[0], v[1], v[2]}; }
double dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 norm(D3 a) { return scale(a, 1 / std::sqrt(dot(a, a))); }

// What the quad's constant inputs are.
struct Inputs {
  Rgba albedo{200, 150, 100, 255};
  Rgba vertex{255, 230, 200, 255};
  Rgba lightmap{128, 100, 64, 255};
  std::array<Rgba, 3> l1{Rgba{192, 128, 160, 255}, Rgba{128, 96, 200, 255}, Rgba{100, 140, 128, 255}};
  // Visibility is a single value, read from the red channel.
  Rgba sun{200, 0, 0, 255};
  Rgba grid_ambient{60, 70, 80, 255}, grid_directional{120, 100, 90, 255}, grid_direction{128, 200, 240, 255};
};

// The world and post programs for one pixel of the quad: normal +z, view depth `depth`.
Rgba reference(const pipelines::Frame& f, const pipelines::Draw& d, const Inputs& in, D3 pos, D3 uv, double depth,
               uint32_t mode) {
  // The quad faces the camera along +z, which reduces the normal-dependent terms below to
  // constants or to one component.
  D3 n{0, 0, 1};
  D3 t1 = decoded(in.albedo);
  double alpha = in.albedo[3] / 255.0 * in.vertex[3] / 255.0;
  // Vertex colours use a plain 2.2 power, unlike the albedo, which goes through ref::dec.
  D3 vc{std::pow(in.vertex[0] / 255.0, 2.2), std::pow(in.vertex[1] / 255.0, 2.2), std::pow(in.vertex[2] / 255.0, 2.2)};
  D3 albedo = mul(mul(t1, vc), v3(d.tint));
  uint32_t blend = d.flags[1];
  bool lightmapped = d.flags[0] & 1, water = d.flags[0] & 2;
  // Fog: the exponential modes with the frame's density.
  double fog = std::clamp(1 - std::exp(-depth * f.fog[3]), 0.0, double(f.fog_params[0]));
  // What lies behind the quad when the sky is off; the blended cases are composed over it.
  const D3 clear{0.02, 0.02, 0.025};
  // Stands in for the blend hardware: 1 is alpha, 2 additive, 3 multiply, and anything else
  // replaces the background. The alpha argument matters for blend 1 alone.
  auto compose = [&](D3 c, double a) {
    switch (blend) {
      case 1:
        return add(scale(c, a), scale(clear, 1 - a));
      case 2:
        return add(c, clear);
      case 3:
        return mul(c, clear);
      default:
        return c;
    }
  };
  // Multiplied surfaces skip lighting and view modes. Their fog runs towards white, the neutral
  // factor, so full fog leaves the background as it was.
  if (blend == 3) return ref::post(compose(mix(albedo, {1, 1, 1}, fog), 1), f);

  bool gamma = f.gamma[0] > 0.5;
  // Both the draw and the frame have to say that there is a lightmap.
  bool has_lm = lightmapped && f.lm_gain[3] > 0.5;
  D3 sun_dir = v3(f.sun_dir);
  D3 sun = scale(v3(f.sun_color), f.sun_dir[3] * std::max(dot(n, sun_dir), 0.0));
  auto grid = [&] {
    double g = f.grid_origin[3];
    // Direction bytes map from 0..1 to -1..1 and are then normalised: 240 becomes about 0.88
    // before that.
    D3 dir = norm(add(scale(linear(in.grid_direction), 2), {-1, -1, -1}));
    return add(scale(linear(in.grid_ambient), g), scale(linear(in.grid_directional), g * std::max(dot(n, dir), 0.0)));
  };
  D3 light, colour;
  // Additive surfaces ignore the lighting and keep their albedo.
  if (blend == 2) {
    light = {1, 1, 1};
    colour = albedo;
  } else if (has_lm) {
    D3 l0 = linear(in.lightmap);
    if (gamma) {
      // In gamma space the light multiplies encoded values, so the lightmap is encoded before the
      // gain.
      for (int i = 0; i < 3; ++i) light[size_t(i)] = ref::enc(l0[size_t(i)]) * f.lm_gain[size_t(i)];
      double top = std::max({light[0], light[1], light[2]});
      // Overbright light is divided by its largest channel, which keeps its hue: {2, 1, 0.5}
      // becomes {1, 0.5, 0.25}.
      if (top > 1) light = scale(light, 1 / top);
      // Albedo is encoded, lit, raised to gamma[2] and scaled by gamma[1], then decoded again
      // because compose and post expect linear colour.
      for (int i = 0; i < 3; ++i)
        colour[size_t(i)] = ref::dec(ref::sat(
            std::pow(ref::sat(ref::enc(albedo[size_t(i)]) * light[size_t(i)]), double(f.gamma[2])) * f.gamma[1]));
    } else {
      D3 irr = l0;
      if (f.style[1] > 0.5)
        for (int c = 0; c < 3; ++c) {
          // Comes to (byte - 128) / 127 per component, so 128 is exactly 0 and 255 is 1.
          D3 w = add(scale(linear(in.l1[size_t(c)]), 255.0 / 127), {-128.0 / 127, -128.0 / 127, -128.0 / 127});
          // One vector per colour channel: its length is the directional share, and the rest is
          // light from all sides. With the normal at +z just w[2] counts. For red, {192, 128, 160}
          // gives about {0.50, 0, 0.25} with length 0.56, so l0 is scaled by 0.44 + 0.25 = 0.69.
          irr[size_t(c)] = l0[size_t(c)] * std::max(1 - std::sqrt(dot(w, w)), 0.0) + std::max(w[2], 0.0) * l0[size_t(c)];
        }
      light = mul(irr, v3(f.lm_gain));
      // The sun is added after the lightmap gain, so the gain does not scale it. It is weighted by
      // the baked visibility, here 200 / 255.
      if (f.style[2] > 0.5) light = add(light, scale(sun, in.sun[0] / 255.0));
      colour = mul(albedo, light);
    }
  } else if (f.grid_step[3] > 0.5 && !gamma) {
    D3 g = mul(grid(), v3(f.lm_gain));
    // Ambient is a floor for each channel, not an addition.
    for (int i = 0; i < 3; ++i) light[size_t(i)] = std::max(g[size_t(i)], double(f.ambient[size_t(i)]));
    // Grid lighting has no baked visibility, so the sun counts in full.
    if (f.style[2] > 0.5) light = add(light, sun);
    colour = mul(albedo, light);
  } else if (gamma) {
    // Gamma-space surfaces without a lightmap get one constant light level, followed by the same
    // curve as the lit ones.
    light = {f.gamma[3], f.gamma[3], f.gamma[3]};
    for (int i = 0; i < 3; ++i)
      colour[size_t(i)] =
          ref::dec(ref::sat(std::pow(ref::sat(ref::enc(albedo[size_t(i)]) * f.gamma[3]), double(f.gamma[2])) * f.gamma[1]));
  } else {
    // With neither lightmap nor grid, the style's fallback level applies unless ambient is higher
    // in that channel.
    for (int i = 0; i < 3; ++i) light[size_t(i)] = std::max(double(f.style[3]), double(f.ambient[size_t(i)]));
    colour = mul(albedo, light);
  }
  if (water) {
    D3 v = norm(add(v3(f.eye), scale(pos, -1)));
    // Schlick's Fresnel term: 0.04 looking straight down at the surface, rising to 1 at grazing
    // angles, where the tint takes over completely.
    double F = 0.04 + 0.96 * std::pow(1 - std::max(dot(n, v), 0.0), 5);
    colour = mix(colour, v3(d.tint), F);
    // Water stays at least 55% opaque, however transparent its texture is.
    alpha = std::max(alpha, 0.55);
  }
  // Gives the flat debug colours some relief. For the +z normal the dot product is about 0.497, so
  // k is about 0.774.
  auto shade = [&](D3 c) {
    D3 l = norm({0.35, 0.8, 0.5});
    double k = 0.55 + 0.45 * std::max(dot(n, l), 0.0);
    return D3{ref::dec(c[0]) * k, ref::dec(c[1]) * k, ref::dec(c[2]) * k};
  };
  // Steps round the colour wheel by the golden ratio's fraction, which keeps neighbouring indices
  // far apart in hue. Index 0 starts at 0.13.
  auto hue = [](uint32_t i) {
    double h = std::fmod(i * 0.61803398875 + 0.13, 1.0);
    D3 out;
    const double o[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
    for (int c = 0; c < 3; ++c) {
      double x = h + o[c];
      double p = std::fabs((x - std::floor(x)) * 6 - 3);
      // Mixes 40% white into the pure hue and dims it, so channels lie between 0.36 and 0.9.
      out[size_t(c)] = (1 + (std::clamp(p - 1, 0.0, 1.0) - 1) * 0.6) * 0.9;
    }
    return out;
  };
  // The modes overwrite the lit colour computed above; mode 0 keeps it.
  switch (mode) {
    case 1:
      colour = albedo;
      break;
    case 2:
      colour = light;
      break;
    case 3:
      // The +z normal mapped from -1..1 to 0..1.
      colour = {0.5, 0.5, 1};
      break;
    case 4:
      colour = {0.5, 0.5, 0};
      break;
    case 5:
      colour = shade(hue(d.flags[3]));
      break;
    case 6:
      // The order decides when several apply: water wins over the blend, and the blend over a
      // missing lightmap.
      colour = shade(water ? D3{0.25, 0.5, 1} : blend == 1 ? D3{1, 0.6, 0.2} : blend == 2 ? D3{1, 0.3, 0.9}
                     : !lightmapped ? D3{0.95, 0.9, 0.35} : D3{0.7, 0.7, 0.72});
      break;
    case 7: {
      // Lightmap coordinate 0.5 on a 4-texel page: texel (2, 2), even.
      double l = ref::sat(ref::lum(light));
      // Even texels take the 0.18 shade of the checker, dimmed to between half and full by the
      // light's luminance.
      colour = has_lm ? scale(D3{0.18, 0.18, 0.18}, 0.5 + 0.5 * l) : shade({0.55, 0.2, 0.2});
      break;
    }
    case 8:
      colour = has_lm ? D3{in.sun[0] / 255.0, in.sun[0] / 255.0, in.sun[0] / 255.0} : shade({0.55, 0.2, 0.2});
      break;
    case 9:
      colour = f.grid_step[3] > 0.5 ? mul(grid(), v3(f.lm_gain)) : shade({0.3, 0.3, 0.3});
      break;
    case 10:
      colour = vc;
      break;
    case 11: {
      // Eight checks per texture repeat along each axis, with the parity of the two indices
      // choosing the shade: uv (0.2, 0) is check (1, 0), odd and so 0.85.
      int tx = int(std::floor(uv[0] * 8)), ty = int(std::floor(uv[1] * 8));
      double g = (tx + ty) & 1 ? 0.85 : 0.25;
      colour = shade({g, g, g});
      break;
    }
    default:
      break;
  }
  // Fog belongs to the normal view alone. Additive surfaces fade to black, which adds nothing, so
  // the fog colour is not added a second time.
  if (mode == 0) colour = blend == 2 ? mix(colour, {0, 0, 0}, fog) : mix(colour, v3(f.fog), fog);
  // Post runs on the composed colour, after blending with the background.
  return ref::post(compose(colour, blend == 1 ? alpha : 1), f);
}

// A quad across the whole view at z = -100, seen from the origin along -z.
struct QuadCase {
  const char* name;
  // Changes a freshly built quad before it is uploaded.
  std::function<void(tesk::BakedLevel&)> setup;
  bool centre_only = false;
};

// At 90 degrees the view is about 100 units to a side at this distance, so a quad reaching 1000
// leaves no background pixel. Constant texels make filtering irrelevant.
tesk::BakedLevel quad(const Inputs& in) {
  tesk::BakedLevel l;
  l.name = "quad";
  l.materials.resize(1);
  l.textures = {solid(4, 4, in.albedo)};
  add_quad(l, 0, -1000, -1000, 1000, 1000, -100, in.vertex);
  return l;
}

// Replaces any lightmap pages the level already has.
void with_lightmap(tesk::BakedLevel& l, const Inputs& in, tesk::LightmapEncoding e) {
  tesk::BakedLightmap page;
  page.color = solid(4, 4, in.lightmap, tesk::ColorSpace::Linear);
  page.encoding = e;
  l.lightmaps = {page};
}

// The 4 x 4 x 4 cells are stored as 64 texels in a row. They span -2000 to 1000 on each axis,
// which encloses the quad, and are all equal, so interpolation cannot change the result.
void with_grid(tesk::BakedLevel& l, const Inputs& in, float gain) {
  tesk::BakedLightGrid g;
  g.origin = {-2000, -2000, -2000};
  g.step = {1000, 1000, 1000};
  g.dims = {4, 4, 4};
  g.gain = gain;
  g.ambient = solid(64, 1, in.grid_ambient, tesk::ColorSpace::Linear);
  g.directional = solid(64, 1, in.grid_directional, tesk::ColorSpace::Linear);
  g.direction = solid(64, 1, in.grid_direction, tesk::ColorSpace::Linear);
  l.light_grid = g;
}

// Finds the worst channel difference, alpha included, and reports that pixel once instead of
// failing for each one.
void check(const std::vector<uint8_t>& got, const std::function<Rgba(uint32_t, uint32_t)>& want, uint32_t w,
           uint32_t h, bool centre_only, bool skip_edges = false) {
  int worst = 0;
  uint32_t wx = 0, wy = 0;
  Rgba wg{}, ww{};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (centre_only && (x != w / 2 || y != h / 2)) continue;
      Rgba r = want(x, y);
      // Leaves out interior pixels whose expected colour differs from a neighbour's, since a tiny
      // coordinate difference could put them on the other side of a check. Pixels on the image
      // border are still compared.
      if (skip_edges && x > 0 && y > 0 && x + 1 < w && y + 1 < h &&
          (want(x - 1, y) != r || want(x + 1, y) != r || want(x, y - 1) != r || want(x, y + 1) != r))
        continue;
      for (int c = 0; c < 4; ++c) {
        int diff = std::abs(int(got[(size_t(y) * w + x) * 4 + size_t(c)]) - int(r[size_t(c)]));
        if (diff > worst) {
          worst = diff, wx = x, wy = y;
          std::copy_n(&got[(size_t(y) * w + x) * 4], 4, wg.begin());
          ww = r;
        }
      }
    }
  EXPECT_LE(worst, 1) << "pixel " << wx << "," << wy << ": " << int(wg[0]) << " " << int(wg[1]) << " " << int(wg[2])
                      << " vs " << int(ww[0]) << " " << int(ww[1]) << " " << int(ww[2]);
}

TEST(RenderFrame, QuadAgainstTheFormulas) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  const Inputs in;
  tesk::LightingProfile fogged;
  fogged.fog_density = 0.064f;  // a fog amount of about 0.18 at the quad
  // Overwrites the level's profiles with the fogged one and returns the stored copy, so a case can
  // go on to edit it in place.
  auto profile = [&](tesk::BakedLevel& l) -> tesk::LightingProfile& {
    l.profiles = {fogged};
    return l.profiles[0];
  };
  std::vector<QuadCase> cases = {
      {"gamma space",
       [&](tesk::BakedLevel& l) {
         l.meta.kind = tesk::MapKind::Q3;
         with_lightmap(l, in, tesk::LightmapEncoding::Gamma8);
         l.lightmaps[0].gain = 2.5f;
       }},
      {"linear with L1 and sun",
       [&](tesk::BakedLevel& l) {
         l.meta.kind = tesk::MapKind::Source2;
         with_lightmap(l, in, tesk::LightmapEncoding::LinearHdr);
         l.lightmaps[0].l1 = std::array<tesk::BakedImage, 3>{solid(4, 4, in.l1[0], tesk::ColorSpace::Linear),
                                                             solid(4, 4, in.l1[1], tesk::ColorSpace::Linear),
                                                             solid(4, 4, in.l1[2], tesk::ColorSpace::Linear)};
         l.lightmaps[0].sun_visibility = solid(4, 4, in.sun, tesk::ColorSpace::Linear);
         auto& p = profile(l);
         p.sun = tesk::Sun{{0.3f, 0.2f, 1}, {1, 0.9f, 0.8f}, 2};
       }},
      {"light grid",
       [&](tesk::BakedLevel& l) {
         with_grid(l, in, 1.5f);
         profile(l).ambient = {0.3f, 0.2f, 0.1f};
       }},
      {"ambient floor", [&](tesk::BakedLevel& l) { profile(l).ambient = {2, 1.5f, 0.5f}; }},
      {"additive",
       [&](tesk::BakedLevel& l) {
         profile(l);
         l.materials[0].kind.blend = tesk::BlendMode::Additive;
         l.materials[0].kind.depth_write = false;
       }},
      {"multiply",
       [&](tesk::BakedLevel& l) {
         profile(l);
         l.materials[0].kind.blend = tesk::BlendMode::Multiply;
         l.materials[0].kind.depth_write = false;
       }},
      {"water at the centre",
       [&](tesk::BakedLevel& l) {
         profile(l);
         with_lightmap(l, in, tesk::LightmapEncoding::LinearHdr);
         l.materials[0].water = tesk::MaterialWater{};
         l.materials[0].water->fog_color = {0.2f, 0.5f, 0.7f};
       },
       true},
  };
  camera::Camera cam;
  cam.fov = 90;
  const uint32_t w = 40, h = 30;
  // The same matrices serve the expected frame constants and the unprojection, so both must use
  // the aspect of the drawn size.
  camera::Mat4 vp = cam.view_proj(double(w) / h);
  camera::Mat4 inv = camera::invert(vp);
  auto run = [&](const char* name, tesk::BakedLevel& l, uint32_t mode, bool centre_only) {
    SCOPED_TRACE(::testing::Message() << name << ", mode " << mode);
    scene::Scene s = scene::Scene::upload(r, l, lighting_of(l));
    RenderView view;
    view.mode = mode;
    // Without the sky, the background is the constant clear colour that the reference blends over.
    view.sky = false;
    Frame got = draw(r, &s, cam, view, {w, h});
    // A measurement needs both the normal view and a style that asks for one.
    EXPECT_EQ(got.measured, mode == 0 && s.style.measure_exposure);
    // The scene is not calibrated after drawing, so these constants still hold the exposure the
    // frame was drawn with.
    pipelines::Frame f = renderer::frame_of(s, vp, inv, cam.position, view);
    // Plans the level again on the CPU to get the draw's constants. One material on one quad must
    // come out as a single draw, as the reference uses draws[0].
    scene::Plan p = scene::plan(l, lighting_of(l), scene::limits_of(*gpu));
    ASSERT_EQ(p.draws.size(), 1u);
    check(
        got.pixels,
        [&](uint32_t x, uint32_t y) {
          // The camera looks along -z from the origin, so the view depth is 100 at every pixel
          // even though the distance to the eye varies.
          D3 pos = on_plane(inv, cam, x, y, w, h, -100);
          // u runs from 0 at x = -1000 to 1 at x = 1000, and v from 0 at y = 1000 downwards, so
          // the quad's centre is (0.5, 0.5).
          D3 uv{(pos[0] + 1000) / 2000, (1000 - pos[1]) / 2000, 0};
          return reference(f, p.draws[0], in, pos, uv, 100, mode);
        },
        w, h, centre_only, mode == 11);
    EXPECT_EQ(r.counts.draws, 1u);
    EXPECT_EQ(r.counts.triangles, 2u);
  };
  for (auto& c : cases) {
    tesk::BakedLevel l = quad(in);
    c.setup(l);
    run(c.name, l, 0, c.centre_only);
  }
  // Every other view mode over a page with bands, sun visibility and a grid.
  for (uint32_t mode = 1; mode <= 11; ++mode) {
    tesk::BakedLevel l = quad(in);
    // Picks the L1 and sun case by position, so inserting a case before it changes what the modes
    // are tested on.
    cases[1].setup(l);
    with_grid(l, in, 1.25f);
    run("modes", l, mode, false);
  }
  // The same views again with their inputs absent, which takes the shaded fallback colours in the
  // reference.
  for (uint32_t mode : {7u, 8u, 9u}) {
    tesk::BakedLevel l = quad(in);
    l.materials[0].shading = tesk::MaterialShading{};
    l.materials[0].shading->lightmapped = false;
    run("modes without lightmap or grid", l, mode, false);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
