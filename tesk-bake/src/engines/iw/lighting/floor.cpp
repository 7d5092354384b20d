// The lightmapped floor under a prop, and the packed colour of a lit model vertex.
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "engines/iw/lighting/lighting.h"

namespace tesk_bake::iw::lighting {

namespace {

using tesk::Vec3;

// Floors rather than truncates, so cells left of zero stay apart: at size 128, c = -10 gives cell
// -1 and c = 10 gives cell 0. `build` and `at` must both go through here, or look-ups would miss
// the indexed triangles.
int32_t cell_of(float c, float size) { return tesk::text::saturate_i32(std::floor(double(c) / double(size))); }

// Null for a null list, an index past its end or an empty slot. The pointer aims into the caller's
// vector.
const Pages* page_at(const std::vector<std::optional<Pages>>* pages, uint32_t i) {
  if (!pages || i >= pages->size() || !(*pages)[i]) return nullptr;
  return &*(*pages)[i];
}

}  // namespace

// Lists each triangle in every cell its x, y bounding box touches, so `at` has to search just the
// one cell holding its point.
FloorLight FloorLight::build(const std::vector<std::optional<Pages>>& pages, std::span<const ir::SceneFace> faces) {
  FloorLight fl;
  fl.pages = &pages;
  size_t entries = 0;
  for (const ir::SceneFace& face : faces) {
    if (face.lighting != 1 || !page_at(&pages, face.lightmap)) continue;
    const auto& vs = face.vertices;
    for (size_t t = 0; t + 3 <= face.indices.size(); t += 3) {
      const uint32_t id[3] = {face.indices[t], face.indices[t + 1], face.indices[t + 2]};
      if (id[0] >= vs.size() || id[1] >= vs.size() || id[2] >= vs.size()) continue;
      FloorTri tri;
      for (int k = 0; k < 3; ++k) {
        tri.uv[k] = vs[id[k]].lightmap_uv;
        tri.pos[k] = vs[id[k]].position;
      }
      tri.page = face.lightmap;
      const float minx = std::min({tri.pos[0].x, tri.pos[1].x, tri.pos[2].x});
      const float maxx = std::max({tri.pos[0].x, tri.pos[1].x, tri.pos[2].x});
      const float miny = std::min({tri.pos[0].y, tri.pos[1].y, tri.pos[2].y});
      const float maxy = std::max({tri.pos[0].y, tri.pos[1].y, tri.pos[2].y});
      if (!std::isfinite(minx) || !std::isfinite(maxx) || !std::isfinite(miny) || !std::isfinite(maxy)) continue;
      const int32_t cx0 = cell_of(minx, fl.cell_size), cx1 = cell_of(maxx, fl.cell_size);
      const int32_t cy0 = cell_of(miny, fl.cell_size), cy1 = cell_of(maxy, fl.cell_size);
      // In 64 bits: the saturated cell numbers span up to 2^32 each way, so each side is
      // bounded before the product is taken.
      const int64_t sx = int64_t(cx1) - cx0 + 1, sy = int64_t(cy1) - cy0 + 1;
      // Both end cells count: x from -10 to 130 covers cells -1 to 1, so sx = 3. A box of 64 x 64
      // cells just passes.
      if (sx > 4096 || sy > 4096 || sx * sy > 4096) continue;
      const int64_t span = sx * sy;
      // Skips this triangle alone; a later one over fewer cells may still fit.
      if (entries + size_t(span) > MAX_CELL_ENTRIES) continue;
      entries += size_t(span);
      const auto index = static_cast<uint32_t>(fl.tris.size());
      fl.tris.push_back(tri);
      // The 64-bit counters let the loop end even when a cell number is saturated at the int32
      // maximum.
      for (int64_t x = cx0; x <= cx1; ++x)
        for (int64_t y = cy0; y <= cy1; ++y) fl.cells[{int32_t(x), int32_t(y)}].push_back(index);
    }
  }
  for (const auto& p : pages)
    if (p) {
      fl.fallback = p->mean();
      break;
    }
  return fl;
}

std::pair<Vec3, float> FloorLight::at(Vec3 p) const {
  const auto it = cells.find({cell_of(p.x, cell_size), cell_of(p.y, cell_size)});
  if (it == cells.end() || it->second.empty()) return {fallback, 1.0f};
  bool chosen = false;
  float best = 0;
  std::pair<Vec3, float> out{fallback, 1.0f};
  for (uint32_t ti : it->second) {
    const FloorTri& t = tris[ti];
    const auto [x0, y0, z0] = t.pos[0];
    const auto [x1, y1, z1] = t.pos[1];
    const auto [x2, y2, z2] = t.pos[2];
    const float det = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    // `det` is twice the signed area seen from above, so vertical triangles drop out here; the
    // negated test rejects NaN too.
    if (!(std::fabs(det) >= 1e-6f)) continue;
    // Barycentric weights in x, y; dividing by the signed `det` makes either winding work. Corners
    // (0,0), (4,0), (0,4) with p = (1,2) give det 16, b1 = 0.25, b2 = 0.5, b0 = 0.25.
    const float b1 = ((y2 - y0) * (p.x - x0) - (p.y - y0) * (x2 - x0)) / det;
    const float b2 = ((x1 - x0) * (p.y - y0) - (p.x - x0) * (y1 - y0)) / det;
    const float b0 = 1 - b1 - b2;
    // The small tolerance keeps a point on a shared edge from being rounded out of both
    // neighbours.
    if (b0 < -1e-4f || b1 < -1e-4f || b2 < -1e-4f) continue;
    const float hgt = b0 * z0 + b1 * z1 + b2 * z2;
    if (hgt > p.z + 24) continue;
    // The highest floor wins; the first of equal heights stays.
    if (chosen && best >= hgt) continue;
    const Pages* page = page_at(pages, t.page);
    // Checked before `chosen` is set, so a triangle without a page cannot hide a lower floor.
    if (!page) continue;
    const float u = b0 * t.uv[0][0] + b1 * t.uv[1][0] + b2 * t.uv[2][0];
    const float v = b0 * t.uv[0][1] + b1 * t.uv[1][1] + b2 * t.uv[2][1];
    const auto [A, B] = page->sample(u, v);
    const float k = flat_factor(page->t5, A, B);
    out = {{A[0] + B[0] * k, A[1] + B[1] * k, A[2] + B[2] * k}, page->shadow(u, v)};
    chosen = true;
    best = hgt;
  }
  return out;
}

uint32_t model_vertex_color(Vec3 ambient, Vec3 sun_color, Vec3 normal, Vec3 sun_dir, uint32_t color, bool srgb,
                            float scale) {
  const float d = std::max(tesk::dot(normal, sun_dir), 0.0f) * scale;
  uint32_t out = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const float byte = float(color >> (8 * c) & 0xFF);
    float v = std::clamp(byte / 255.0f * (sun_color[c] * d + ambient[c]), 0.0f, 1.0f);
    // NaN passes through the clamp, and converting it to an integer below would be undefined.
    if (std::isnan(v)) v = 0;
    if (srgb) v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    // With white vertex colour, ambient 0.5 and no sun, v = 0.5 gives byte 128, or 188 when
    // sRGB-encoded.
    const auto b = static_cast<uint32_t>(std::clamp(std::round(255.0f * v), 0.0f, 255.0f));
    out |= b << (8 * c);
  }
  return out;
}

}  // namespace tesk_bake::iw::lighting
