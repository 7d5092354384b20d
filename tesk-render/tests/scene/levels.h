// Small levels built in code for the renderer's GPU tests, and a CPU reference of the
// world and post programs for a quad of constant inputs.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "level/level.h"
#include "pipelines/uniforms.h"

namespace scene_test {

using Rgba = std::array<uint8_t, 4>;

inline tesk::BakedImage solid(uint32_t w, uint32_t h, Rgba c, tesk::ColorSpace space = tesk::ColorSpace::Srgb) {
  tesk::BakedImage im;
  im.width = w;
  im.height = h;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.color = space;
  for (uint32_t i = 0; i < w * h; ++i) im.bytes.insert(im.bytes.end(), c.begin(), c.end());
  return im;
}

inline tesk::Vertex vertex(float x, float y, float z, float u, float v, std::array<float, 3> n = {0, 0, 1},
                           Rgba colour = {255, 255, 255, 255}) {
  tesk::Vertex out;
  out.pos = {x, y, z};
  out.normal = {n[0], n[1], n[2]};
  out.uv = {u, v};
  out.lm_uv = {0.5f, 0.5f};
  out.color = colour;
  return out;
}

// A quad in the plane z = `z` facing +z, counter-clockwise as seen from +z, with texture
// coordinates 0 to 1 over its width: material `material`, texture 0, lightmap page 0.
inline void add_quad(tesk::BakedLevel& l, uint32_t material, float x0, float y0, float x1, float y1, float z,
                     Rgba colour = {255, 255, 255, 255}) {
  uint32_t base = uint32_t(l.vertices.size());
  l.vertices.push_back(vertex(x0, y0, z, 0, 1, {0, 0, 1}, colour));
  l.vertices.push_back(vertex(x1, y0, z, 1, 1, {0, 0, 1}, colour));
  l.vertices.push_back(vertex(x1, y1, z, 1, 0, {0, 0, 1}, colour));
  l.vertices.push_back(vertex(x0, y1, z, 0, 0, {0, 0, 1}, colour));
  tesk::Batch b;
  b.material = material;
  b.first_index = uint32_t(l.indices.size());
  b.index_count = 6;
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) l.indices.push_back(base + i);
  l.batches.push_back(b);
}

// A lit wall at z = -100 whose texture varies, so that measured luminance and samples
// spread; `gamma` stores its lightmap page in 8-bit gamma.
inline tesk::BakedLevel lit_wall(tesk::MapKind kind, bool gamma = false) {
  tesk::BakedLevel l;
  l.meta.kind = kind;
  l.materials.resize(1);
  tesk::BakedImage im = solid(16, 16, {0, 0, 0, 255});
  for (size_t i = 0; i < 256; ++i) {
    im.bytes[i * 4] = uint8_t(i);
    im.bytes[i * 4 + 1] = uint8_t(255 - i);
    im.bytes[i * 4 + 2] = uint8_t(i * 7);
  }
  l.textures = {im};
  tesk::BakedLightmap page;
  page.color = solid(4, 4, {250, 240, 230, 255}, tesk::ColorSpace::Linear);
  page.gain = 3;
  if (gamma) page.encoding = tesk::LightmapEncoding::Gamma8;
  l.lightmaps = {page};
  add_quad(l, 0, -1000, -1000, 1000, 1000, -100);
  return l;
}

// The formulas of the programs, in double precision.
namespace ref {

using D3 = std::array<double, 3>;

inline double enc(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(std::max(c, 0.0), 1 / 2.4) - 0.055; }
inline double dec(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((std::max(c, 0.0) + 0.055) / 1.055, 2.4); }
inline double sat(double c) { return std::clamp(c, 0.0, 1.0); }
inline double lum(D3 c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

inline D3 tonemap(D3 c) {
  const double start = 0.8 - 0.04, desat = 0.15;
  double x = std::min({c[0], c[1], c[2]});
  double offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
  for (double& v : c) v -= offset;
  double peak = std::max({c[0], c[1], c[2]});
  if (peak < start) return c;
  const double d = 1 - start;
  double np = 1 - d * d / (peak + d - start);
  for (double& v : c) v *= np / peak;
  double g = 1 - 1 / (desat * (peak - np) + 1);
  for (double& v : c) v += (np - v) * g;
  return c;
}

// The post pass: exposure, clamp or tone map, 1/2.2, to bytes.
inline Rgba post(D3 c, const tesk_render::pipelines::Frame& f) {
  for (double& v : c) v *= f.post[0];
  if (f.post[1] > 0.5)
    for (double& v : c) v = sat(v);
  else {
    for (double& v : c) v = std::max(v, 0.0);
    c = tonemap(c);
  }
  Rgba out{0, 0, 0, 255};
  for (int i = 0; i < 3; ++i) out[size_t(i)] = uint8_t(std::lround(std::pow(std::max(c[size_t(i)], 0.0), 1 / 2.2) * 255));
  return out;
}

}  // namespace ref

}  // namespace scene_test
