// The texel frames of one lightmap page: each lightmapped triangle drawn over its widened
// box in lightmap space, then two dilation passes so bilinear look-ups at chart edges
// find a frame.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "engines/iw/lighting/lighting.h"

namespace tesk_bake::iw::lighting {

namespace {

using tesk::Vec3;

struct P2 {
  double x, y;
};

double cross(P2 a, P2 b, P2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

void dilate(Frames& f) {
  const size_t w = f.width, h = f.height;
  const std::vector<uint8_t> was = f.covered;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (was[i]) continue;
      Vec3 sum{};
      size_t count = 0, lit = 0;
      for (size_t ny = y ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
        for (size_t nx = x ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const size_t j = ny * w + nx;
          if (!was[j]) continue;
          sum = sum + f.sun[j];
          ++count;
          lit += f.sunlit[j] == 1;
        }
      if (!count) continue;
      f.sun[i] = sum / static_cast<float>(count);
      f.covered[i] = 1;
      f.sunlit[i] = 2 * lit >= count ? 1 : 0;  // ties take the sun
    }
}

}  // namespace

Frames rasterize(std::span<const ir::SceneFace> faces, std::span<const uint8_t> sunlit, int32_t page, size_t width,
                 size_t height, Vec3 sun) {
  Frames f;
  f.width = width;
  f.height = height;
  const size_t n = width * height;
  f.sun.assign(n, Vec3{0, 0, std::max(sun.z, 0.0f)});
  f.covered.assign(n, 0);
  f.sunlit.assign(n, 1);
  if (n == 0) return f;
  const double W = double(width), H = double(height);
  // Real charts cover a page a few times over; a zone of many page-sized triangles would
  // take hours, so the texels visited stop at a bound and the triangles past it are left
  // out (counted).
  uint64_t budget = MAX_VISITS_PER_TEXEL * uint64_t(n);

  for (size_t fi = 0; fi < faces.size(); ++fi) {
    const ir::SceneFace& face = faces[fi];
    if (face.lighting != 1 || int64_t(face.lightmap) != int64_t(page)) continue;
    const uint8_t lit = fi < sunlit.size() ? sunlit[fi] : 1;
    const auto& vs = face.vertices;
    for (size_t t = 0; t + 3 <= face.indices.size(); t += 3) {
      const uint32_t id[3] = {face.indices[t], face.indices[t + 1], face.indices[t + 2]};
      for (uint32_t k : id)
        if (k >= vs.size()) throw tesk::Fault("lightmap face index past its vertex list");
      P2 c[3];
      for (int k = 0; k < 3; ++k) c[k] = {double(vs[id[k]].lightmap_uv[0]) * W, double(vs[id[k]].lightmap_uv[1]) * H};
      const double minx = std::min({c[0].x, c[1].x, c[2].x}), maxx = std::max({c[0].x, c[1].x, c[2].x});
      const double miny = std::min({c[0].y, c[1].y, c[2].y}), maxy = std::max({c[0].y, c[1].y, c[2].y});
      if (!std::isfinite(minx) || !std::isfinite(maxx) || !std::isfinite(miny) || !std::isfinite(maxy)) continue;
      const double x0 = std::max(std::floor(minx - 1), 0.0), x1 = std::min(std::ceil(maxx + 1), W - 1);
      const double y0 = std::max(std::floor(miny - 1), 0.0), y1 = std::min(std::ceil(maxy + 1), H - 1);
      if (x0 > x1 || y0 > y1) continue;
      const uint64_t visits = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
      if (visits > budget) {
        ++f.left_out;
        continue;
      }
      budget -= visits;
      const double area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y);
      const double s = area < 0 ? -1.0 : 1.0;
      const bool flat = std::fabs(area) < 1e-6;
      double edge_len[3];
      for (int k = 0; k < 3; ++k) {
        const P2 a = c[(k + 1) % 3], b = c[(k + 2) % 3];
        edge_len[k] = std::hypot(b.x - a.x, b.y - a.y);
      }
      for (size_t y = size_t(y0); y <= size_t(y1); ++y)
        for (size_t x = size_t(x0); x <= size_t(x1); ++x) {
          const P2 p{double(x) + 0.5, double(y) + 0.5};
          float b[3];
          if (flat) {
            b[0] = b[1] = b[2] = 1.0f / 3.0f;
          } else {
            double e[3];
            bool inside = true;
            for (int k = 0; k < 3 && inside; ++k) {
              // Opposite vertex k, signed so that e[k] at vertex k equals the area.
              e[k] = cross(c[(k + 1) % 3], c[(k + 2) % 3], p);
              inside = s * e[k] >= -0.75 * edge_len[k];
            }
            if (!inside) continue;
            double sum = 0, bd[3];
            for (int k = 0; k < 3; ++k) sum += bd[k] = std::clamp(e[k] / area, 0.0, 1.0);
            sum = std::max(sum, 1e-6);
            for (int k = 0; k < 3; ++k) b[k] = float(bd[k] / sum);
          }
          Vec3 nrm{}, t4{};
          float t4w = 0;
          for (int k = 0; k < 3; ++k) {
            const ir::SceneVertex& v = vs[id[k]];
            nrm = nrm + v.normal * b[k];
            if (v.tangent) {
              t4 = t4 + Vec3{(*v.tangent)[0], (*v.tangent)[1], (*v.tangent)[2]} * b[k];
              t4w += (*v.tangent)[3] * b[k];
            }
          }
          const Vec3 N = tesk::normalized(nrm).value_or(Vec3{0, 0, 1});
          const Vec3 T = tesk::normalized(t4 - N * tesk::dot(N, t4)).value_or(Vec3{});
          const Vec3 B = tesk::cross(N, T) * (t4w < 0 ? -1.0f : 1.0f);
          const size_t i = y * width + x;
          f.sun[i] = {tesk::dot(T, sun), tesk::dot(B, sun), tesk::dot(N, sun)};
          f.covered[i] = 1;
          f.sunlit[i] = lit;
        }
    }
  }
  dilate(f);
  dilate(f);
  return f;
}

}  // namespace tesk_bake::iw::lighting
