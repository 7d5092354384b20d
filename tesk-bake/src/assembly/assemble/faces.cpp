/*
 * Converts a face in two passes. The first keeps the usable triangles and writes each vertex with
 * its position, normal, lightmap coordinate, colour and any given tangent; the second runs only if
 * some vertex lacked a tangent, and derives it from the triangles' texture coordinates. The
 * helpers turn NaN components and unusable lengths into zero before a tangent is stored. The
 * face's lighting mode picks both the atlas coordinate and the colour rule.
 */
#include "assembly/assemble/faces.h"

#include <algorithm>
#include <cmath>

#include "assembly/assemble/colliders.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

Vec3 unit_or_zero(Vec3 v, float min_len) {
  const float l = tesk::length(v);
  if (!(l > min_len) || !std::isfinite(l)) return {};
  return v / l;
}

int16_t snorm(float c) {
  c = std::clamp(c, -1.0f, 1.0f);
  // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is zeroed
  // first.
  if (std::isnan(c)) c = 0;
  return static_cast<int16_t>(std::clamp(std::round(c * 32767.0f), -32768.0f, 32767.0f));
}

std::array<int16_t, 4> store_tangent(Vec3 t, float w) {
  return {snorm(t.x), snorm(t.y), snorm(t.z), static_cast<int16_t>(w < 0 ? -32767 : 32767)};
}

// Scales back by the largest channel instead of clipping, which keeps the hue. {200, 100, 50}
// shifted by 1 is {400, 200, 100} and ends as {255, 127, 63}. The input alpha is replaced by 255.
std::array<uint8_t, 4> shifted(std::array<uint8_t, 4> c, uint32_t shift) {
  // Up to 31 bits of shift: 64-bit arithmetic keeps 255 << 31 exact.
  const uint32_t s = shift & 31u;
  std::array<uint64_t, 3> v = {uint64_t(c[0]) << s, uint64_t(c[1]) << s, uint64_t(c[2]) << s};
  const uint64_t top = std::max({v[0], v[1], v[2]});
  if (top >= 256)
    for (auto& x : v) x = x * 255 / top;
  return {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]), 255};
}

}  // namespace

std::optional<Converted> convert_face(const ir::SceneFace& face, uint32_t fog, const ir::Job& job,
                                      const Atlas* atlas, std::span<const uint8_t> white_vertex,
                                      uint32_t color_shift) {
  const bool white = face.material < white_vertex.size() && white_vertex[face.material] != 0;
  const size_t n = face.vertices.size();
  Converted out;
  for (size_t i = 0; i + 3 <= face.indices.size(); i += 3) {
    const std::array<uint32_t, 3> t = {face.indices[i], face.indices[i + 1], face.indices[i + 2]};
    if (t[0] < n && t[1] < n && t[2] < n) out.triangles.push_back(t);
  }
  if (out.triangles.empty()) return std::nullopt;
  // Without an atlas each face falls to mode 2, so the branches for modes 0 and 1 can dereference
  // atlas.
  const int mode = atlas ? face.lighting : 2;
  std::array<float, 2> shared{0, 0};
  if (atlas && mode == 0) {
    const float W = float(atlas->width), H = float(atlas->height);
    // The rectangle just past the tiles serves the mode 0 faces, at its centre: x 10 and width 5
    // give 12.5.
    if (atlas->tiles < atlas->rects.size()) {
      const Rect& r = atlas->rects[atlas->tiles];
      shared = {(float(r.x) + 0.5f + (float(r.w) - 1) * 0.5f) / W, (float(r.y) + 0.5f + (float(r.h) - 1) * 0.5f) / H};
    } else {
      shared = {0.5f / W, 0.5f / H};
    }
  }
  const Rect* own = nullptr;
  if (atlas && mode == 1 && face.lightmap < atlas->tiles && face.lightmap < atlas->rects.size())
    own = &atlas->rects[face.lightmap];
  const Vec3 t = job.translation;
  out.vertices.resize(n);
  bool missing = false;
  for (size_t i = 0; i < n; ++i) {
    const ir::SceneVertex& s = face.vertices[i];
    tesk::Vertex& v = out.vertices[i];
    const Vec3 p = to_level(s.position) + t;
    const Vec3 nn = unit_or_zero(to_level(s.normal), 0.0f);
    v.pos = p;
    v.normal = nn;
    v.uv = {s.uv[0], s.uv[1]};
    if (mode == 0) {
      v.lm_uv = {shared[0], shared[1]};
    } else if (mode == 1) {
      const float W = float(atlas->width), H = float(atlas->height);
      if (own) {
        auto cl = [](float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); };
        // Maps 0 to 1 between the centres of the first and last texel, 10.5 to 14.5 for x 10 and
        // width 5, so bilinear filtering does not pull in a neighbouring tile.
        v.lm_uv = {(float(own->x) + 0.5f + cl(s.lightmap_uv[0]) * (float(own->w) - 1)) / W,
                   (float(own->y) + 0.5f + cl(s.lightmap_uv[1]) * (float(own->h) - 1)) / H};
      } else {
        v.lm_uv = {0.5f / W, 0.5f / H};
      }
    } else {
      v.lm_uv = {0, 0};
    }
    std::array<uint8_t, 4> c;
    if (mode == 1)
      c = face.vertex_colors && !white ? s.color : std::array<uint8_t, 4>{255, 255, 255, 255};
    else
      c = white ? std::array<uint8_t, 4>{255, 255, 255, 255} : shifted(s.color, color_shift);
    // Saturates at zero: with a cut of 55, alpha 200 becomes 145 and alpha 10 becomes 0.
    c[3] = static_cast<uint8_t>(c[3] > s.alpha_cut ? c[3] - s.alpha_cut : 0);
    v.color = c;
    if (s.tangent) {
      const auto& g = *s.tangent;
      v.tangent = store_tangent(unit_or_zero(to_level({g[0], g[1], g[2]}), 0.000001f), g[3]);
    } else {
      missing = true;
    }
  }
  if (missing) {
    std::vector<Vec3> ts(n), bs(n);
    for (const auto& tri : out.triangles) {
      const auto& a = out.vertices[tri[0]];
      const auto& b = out.vertices[tri[1]];
      const auto& c = out.vertices[tri[2]];
      const Vec3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
      const float s1 = b.uv[0] - a.uv[0], t1 = b.uv[1] - a.uv[1], s2 = c.uv[0] - a.uv[0], t2 = c.uv[1] - a.uv[1];
      const float det = s1 * t2 - s2 * t1;
      // Skips triangles whose texture mapping is degenerate; the negated test drops a NaN
      // determinant too.
      if (!(std::fabs(det) >= 1e-12f)) continue;
      const Vec3 T = (e1 * t2 - e2 * t1) / det, B = (e2 * s1 - e1 * s2) / det;
      if (!tesk::finite(T) || !tesk::finite(B)) continue;
      for (uint32_t k : tri) {
        ts[k] = ts[k] + T;
        bs[k] = bs[k] + B;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (face.vertices[i].tangent) continue;
      const Vec3 nn = out.vertices[i].normal;
      // Removes the part along the normal, leaving a tangent perpendicular to it. w becomes -1
      // where the texture is mirrored, that is where cross(normal, tangent) opposes the summed
      // bitangent.
      Vec3 tg = ts[i] - nn * tesk::dot(nn, ts[i]);
      float w = 1.0f;
      if (tesk::length_sq(tg) > 1e-12f && tesk::length_sq(nn) > 0.000001f) {
        tg = tg / tesk::length(tg);
        if (tesk::dot(tesk::cross(nn, tg), bs[i]) < 0) w = -1.0f;
      } else {
        // The helper axis is switched when the normal is nearly vertical, as the cross product
        // would otherwise vanish. A zero normal still gives zero and ends at (1, 0, 0).
        const Vec3 up = std::fabs(nn.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        tg = unit_or_zero(tesk::cross(up, nn), 0.000001f);
        if (tg == Vec3{}) tg = {1, 0, 0};
      }
      out.vertices[i].tangent = store_tangent(tg, w);
      ++out.tangents_derived;
    }
  }
  out.material = face.material;
  out.fog = fog;
  out.normal = face.normal ? to_level(*face.normal) : Vec3{};
  return out;
}

}  // namespace tesk_bake::assemble
