// The texel frames of one lightmap page: each lightmapped triangle drawn over its widened
// box in lightmap space, then two dilation passes so bilinear look-ups at chart edges
// find a frame.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "engines/iw/lighting/lanes.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/lighting/taps.h"

namespace tesk_bake::iw::lighting {

namespace {

using tesk::Vec3;

struct P2 {
  double x, y;
};

double cross(P2 a, P2 b, P2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Texel (x, y) = i from the covered ones of its neighbourhood, clipped at the page's
// sides, in row order; false, with nothing written, when none is covered.
bool gather_clipped(Frames& f, const std::vector<uint8_t>& was, size_t x, size_t y, size_t i) {
  const size_t w = f.width, h = f.height;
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
  if (!count) return false;
  f.sun[i] = sum / static_cast<float>(count);
  f.covered[i] = 1;
  f.sunlit[i] = 2 * lit >= count ? 1 : 0;  // ties take the sun
  return true;
}

void dilate(Frames& f) {
  const size_t w = f.width, h = f.height;
  const std::vector<uint8_t> was = f.covered;
  // Whether a row's texel or one beside it was covered: a texel none of whose three rows
  // has one gathers nothing, and is passed over without the gathering loop.
  std::vector<uint8_t> beside(w * h);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* r = was.data() + y * w;
    uint8_t* o = beside.data() + y * w;
    for (size_t x = 0; x < w; ++x) o[x] = r[x] | (x ? r[x - 1] : 0) | (x + 1 < w ? r[x + 1] : 0);
  }
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (was[i]) continue;
      if (!(beside[i] | (y ? beside[i - w] : 0) | (y + 1 < h ? beside[i + w] : 0))) continue;
      gather_clipped(f, was, x, y, i);
    }
}

// `dilate` with the same sums in the same order: the texels to fill found eight at a time
// from three-row masks, and an inner texel's nine neighbours added with the uncovered ones
// masked to +0, without a branch per neighbour (a sum that starts at +0 is never −0, so
// adding +0 leaves its bits).
void dilate_lanes(Frames& f) {
  const size_t w = f.width, h = f.height;
  if (w < 3 || h < 3) return dilate(f);
  const std::vector<uint8_t> was = f.covered;
  std::vector<uint8_t> column(w + 2, 0), fill(w + 8, 0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* r = was.data() + y * w;
    const uint8_t* up = y ? r - w : r;
    const uint8_t* down = y + 1 < h ? r + w : r;
    for (size_t x = 0; x < w; ++x) column[x + 1] = up[x] | r[x] | down[x];
    for (size_t x = 0; x < w; ++x) fill[x] = (column[x] | column[x + 1] | column[x + 2]) & (r[x] ^ 1);
    const bool edge_row = y == 0 || y + 1 == h;
    for (size_t x8 = 0; x8 < w; x8 += 8) {
      uint64_t m;
      std::memcpy(&m, fill.data() + x8, 8);
      for (; m; m &= m - 1) {
        const size_t x = x8 + size_t(__builtin_ctzll(m) >> 3), i = y * w + x;
        // Border texels clip their neighbourhood; the last inner one's last neighbour is the
        // page's last texel, past which a four-float load would read.
        if (edge_row || x == 0 || x + 1 == w || i + w + 2 == w * h) {
          gather_clipped(f, was, x, y, i);
          continue;
        }
        __m128 sum = _mm_setzero_ps();
        uint32_t count = 0, lit = 0;
        const float* const sun = &f.sun.data()->x;
        for (size_t j0 = i - w - 1; j0 <= i + w - 1; j0 += w)
          for (size_t j = j0; j < j0 + 3; ++j) {
            const uint32_t c = was[j];
            // The fourth lane (the next texel's x) is dropped with the sum's.
            sum = _mm_add_ps(sum, _mm_and_ps(_mm_loadu_ps(sun + 3 * j), _mm_castsi128_ps(_mm_set1_epi32(-int32_t(c)))));
            count += c;
            lit += c & uint32_t(f.sunlit[j] == 1);
          }
        alignas(16) float o[4];
        _mm_store_ps(o, _mm_div_ps(sum, _mm_set1_ps(static_cast<float>(count))));
        f.sun[i] = {o[0], o[1], o[2]};
        f.covered[i] = 1;
        f.sunlit[i] = 2 * lit >= count ? 1 : 0;
      }
    }
  }
}

using detail::F4;
using detail::select;
using detail::splat;
F4 dot_lanes(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}
// 1/|v| per lane, and in `ok` the lanes where it is a finite positive number (the test
// of `tesk::normalized`).
F4 inverse_length(F4 x, F4 y, F4 z, F4& ok) {
  const F4 inv = _mm_div_ps(splat(1.0f), _mm_sqrt_ps(dot_lanes(x, y, z, x, y, z)));
  ok = _mm_and_ps(_mm_cmpgt_ps(inv, _mm_setzero_ps()), _mm_cmplt_ps(inv, splat(INFINITY)));
  return inv;
}

// One triangle's corners as the frame needs them, each value in all four lanes.
struct Corners {
  F4 n[3][3];        // normals
  F4 t[3][4];        // tangents (x, y, z, w)
  bool has_t[3]{};
};

Corners corners_of(const std::vector<ir::SceneVertex>& vs, const uint32_t id[3]) {
  Corners c;
  for (int k = 0; k < 3; ++k) {
    const ir::SceneVertex& v = vs[id[k]];
    for (int a = 0; a < 3; ++a) c.n[k][a] = splat(v.normal[a]);
    c.has_t[k] = v.tangent.has_value();
    for (int a = 0; a < 4; ++a) c.t[k][a] = splat(v.tangent ? (*v.tangent)[a] : 0.0f);
  }
  return c;
}

// The tangent frame's sun of four texels from their weights: the per-texel operations of
// `rasterize_plain` in the same order, one texel per lane.
[[gnu::always_inline]] inline void frame_lanes(const Corners& c, const F4 b[3], const F4 S[3], F4 out[3]) {
  F4 nrm[3], t4[3], t4w = _mm_setzero_ps();
  for (int a = 0; a < 3; ++a) nrm[a] = t4[a] = _mm_setzero_ps();
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 3; ++a) nrm[a] = _mm_add_ps(nrm[a], _mm_mul_ps(c.n[k][a], b[k]));
    if (!c.has_t[k]) continue;
    for (int a = 0; a < 3; ++a) t4[a] = _mm_add_ps(t4[a], _mm_mul_ps(c.t[k][a], b[k]));
    t4w = _mm_add_ps(t4w, _mm_mul_ps(c.t[k][3], b[k]));
  }
  F4 ok;
  F4 inv = inverse_length(nrm[0], nrm[1], nrm[2], ok);
  const F4 N[3] = {_mm_and_ps(ok, _mm_mul_ps(nrm[0], inv)), _mm_and_ps(ok, _mm_mul_ps(nrm[1], inv)),
                   select(ok, _mm_mul_ps(nrm[2], inv), splat(1.0f))};
  const F4 d = dot_lanes(N[0], N[1], N[2], t4[0], t4[1], t4[2]);
  F4 v[3];
  for (int a = 0; a < 3; ++a) v[a] = _mm_sub_ps(t4[a], _mm_mul_ps(N[a], d));
  inv = inverse_length(v[0], v[1], v[2], ok);
  F4 T[3];
  for (int a = 0; a < 3; ++a) T[a] = _mm_and_ps(ok, _mm_mul_ps(v[a], inv));
  const F4 sign = select(_mm_cmplt_ps(t4w, _mm_setzero_ps()), splat(-1.0f), splat(1.0f));
  const F4 B[3] = {_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(N[1], T[2]), _mm_mul_ps(N[2], T[1])), sign),
                   _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(N[2], T[0]), _mm_mul_ps(N[0], T[2])), sign),
                   _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(N[0], T[1]), _mm_mul_ps(N[1], T[0])), sign)};
  out[0] = dot_lanes(T[0], T[1], T[2], S[0], S[1], S[2]);
  out[1] = dot_lanes(B[0], B[1], B[2], S[0], S[1], S[2]);
  out[2] = dot_lanes(N[0], N[1], N[2], S[0], S[1], S[2]);
}

}  // namespace

Frames detail::rasterize_plain(std::span<const ir::SceneFace> faces, std::span<const uint8_t> sunlit, int32_t page,
                               size_t width, size_t height, Vec3 sun) {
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

namespace tesk_bake::iw::lighting {

// The triangles of `rasterize_plain`: the coverage test in double lanes, two texels a step,
// with the operations of the plain form and rounded alike; the texels it covers queued with
// their edge values, and their weights (double lanes) and frames (float lanes) computed four
// at a time from the queue, so texels left uncovered cost no weights nor frames and lane
// groups are not split by row ends. Both give the same bits; the tests hold them together.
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
  uint64_t budget = MAX_VISITS_PER_TEXEL * uint64_t(n);
  const F4 S[3] = {splat(sun.x), splat(sun.y), splat(sun.z)};
  using D2 = __m128d;
  // The queue of covered texels: their indices and sign-adjusted edge values.
  constexpr size_t QUEUE = 256;
  alignas(16) double qe[3][QUEUE + 4];
  size_t qi[QUEUE + 4];
  // Per box column and edge, the x part of the edge value (s times what cross() subtracts).
  std::vector<double> column[3];
  for (auto& v : column) v.resize(width + 2);

  // A texel keeps the frame of the last triangle that covers it, and the frame does not
  // depend on what the texel held: the triangles are drawn last first, each passing over
  // the texels a later one took, so every covered texel gets one frame and one write. Which
  // triangles are drawn (the visit bound) and the fault are settled in a first pass in
  // order.
  struct Drawn {
    size_t face, t;
    uint32_t x0, y0, x1, y1;  // the box
  };
  std::vector<Drawn> drawn;
  size_t triangles = 0;
  for (const ir::SceneFace& face : faces)
    if (face.lighting == 1 && int64_t(face.lightmap) == int64_t(page)) triangles += face.indices.size() / 3;
  drawn.reserve(triangles);
  for (size_t fi = 0; fi < faces.size(); ++fi) {
    const ir::SceneFace& face = faces[fi];
    if (face.lighting != 1 || int64_t(face.lightmap) != int64_t(page)) continue;
    const auto& vs = face.vertices;
    for (size_t t = 0; t + 3 <= face.indices.size(); t += 3) {
      const uint32_t id[3] = {face.indices[t], face.indices[t + 1], face.indices[t + 2]};
      for (uint32_t k : id)
        if (k >= vs.size()) throw tesk::Fault("lightmap face index past its vertex list");
      double cx[3], cy[3];
      for (int k = 0; k < 3; ++k) cx[k] = double(vs[id[k]].lightmap_uv[0]) * W, cy[k] = double(vs[id[k]].lightmap_uv[1]) * H;
      const double minx = std::min({cx[0], cx[1], cx[2]}), maxx = std::max({cx[0], cx[1], cx[2]});
      const double miny = std::min({cy[0], cy[1], cy[2]}), maxy = std::max({cy[0], cy[1], cy[2]});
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
      drawn.push_back({fi, t, uint32_t(std::min(x0, 4e9)), uint32_t(std::min(y0, 4e9)), uint32_t(std::min(x1, 4e9)),
                       uint32_t(std::min(y1, 4e9))});
    }
  }
  uint8_t* const covered = f.covered.data();
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
    // The texels two triangles on are fetched while this one is drawn: small triangles
    // scattered over a page miss the caches on nearly every row.
    if (drawn.rend() - it > 2) {
      const Drawn& next = it[2];
      for (size_t y = next.y0; y <= std::min<size_t>(next.y1, next.y0 + 15); ++y) {
        const size_t a = y * width + next.x0, b = y * width + next.x1;
        _mm_prefetch(reinterpret_cast<const char*>(covered + a), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(f.sunlit.data() + a), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(f.sun.data() + a), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(f.sun.data() + b), _MM_HINT_T0);
      }
    }
    const size_t fi = it->face, t = it->t;
    const ir::SceneFace& face = faces[fi];
    const uint8_t lit = fi < sunlit.size() ? sunlit[fi] : 1;
    const auto& vs = face.vertices;
    {
      const uint32_t id[3] = {face.indices[t], face.indices[t + 1], face.indices[t + 2]};
      P2 c[3];
      for (int k = 0; k < 3; ++k) c[k] = {double(vs[id[k]].lightmap_uv[0]) * W, double(vs[id[k]].lightmap_uv[1]) * H};
      const double area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y);
      const double s = area < 0 ? -1.0 : 1.0;
      const bool flat = std::fabs(area) < 1e-6;
      const Corners corners = corners_of(vs, id);
      // The box the first pass found.
      const size_t bx0 = it->x0, bx1 = it->x1, by0 = it->y0, by1 = it->y1;
      auto write = [&](size_t i, const float (&o)[3][4], int l) {
        f.sun[i] = {o[0][l], o[1][l], o[2][l]};
        f.covered[i] = 1;
        f.sunlit[i] = lit;
      };
      if (flat) {
        F4 b[3];
        for (auto& v : b) v = splat(1.0f / 3.0f);
        F4 out[3];
        frame_lanes(corners, b, S, out);
        alignas(16) float o[3][4];
        for (int k = 0; k < 3; ++k) _mm_store_ps(o[k], out[k]);
        for (size_t y = by0; y <= by1; ++y)
          for (size_t x = bx0; x <= bx1; ++x)
            if (!covered[y * width + x]) write(y * width + x, o, 0);
        continue;
      }
      // Multiplying by s = ±1 is exact and commutes with the rounding of a difference and a
      // product, so s·e[k] = s·row − (s·dy)·(px − ax) to the bit; the test compares that
      // with −0.75·|edge|. The edge length is first taken as sqrt(dx² + dy²), within a
      // few units in the last place of hypot's: a texel whose value is farther than a
      // margin far wider than that from the threshold is decided by it, and only the others
      // (texel centres on the boundary) take the exact threshold from hypot.
      double dy_edge[3], sure_in[3], sure_out[3];
      for (int k = 0; k < 3; ++k) {
        const P2 a = c[(k + 1) % 3], b = c[(k + 2) % 3];
        dy_edge[k] = s * (b.y - a.y);
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy), margin = len * 0x1p-40;
        sure_in[k] = -0.75 * len + margin;
        sure_out[k] = -0.75 * len - margin;
        double* col = column[k].data();
        for (size_t x = bx0; x <= bx1 + 1; ++x) col[x - bx0] = dy_edge[k] * ((double(x) + 0.5) - a.x);
      }
      D2 exact[3];
      bool have_exact = false;
      auto flush = [&](size_t queued) {
        for (size_t j = queued; j < (queued + 3) / 4 * 4; ++j) {
          for (auto& e : qe) e[j] = 0;
          qi[j] = qi[0];
        }
        const D2 sign = _mm_set1_pd(s), area2 = _mm_set1_pd(area), zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
        for (size_t j = 0; j < queued; j += 4) {
          F4 half[2][3];
          for (int h = 0; h < 2; ++h) {
            D2 bd[3], sum = zero;
            for (int k = 0; k < 3; ++k) {
              D2 q = _mm_div_pd(_mm_mul_pd(sign, _mm_load_pd(&qe[k][j + 2 * size_t(h)])), area2);
              q = _mm_andnot_pd(_mm_cmplt_pd(q, zero), q);  // clamp(q, 0, 1), NaN kept
              const D2 over = _mm_cmplt_pd(one, q);
              q = _mm_or_pd(_mm_and_pd(over, one), _mm_andnot_pd(over, q));
              bd[k] = q;
              sum = _mm_add_pd(sum, q);
            }
            const D2 low = _mm_cmplt_pd(sum, _mm_set1_pd(1e-6));
            sum = _mm_or_pd(_mm_and_pd(low, _mm_set1_pd(1e-6)), _mm_andnot_pd(low, sum));
            for (int k = 0; k < 3; ++k) half[h][k] = _mm_cvtpd_ps(_mm_div_pd(bd[k], sum));
          }
          F4 b[3], out[3];
          for (int k = 0; k < 3; ++k) b[k] = _mm_movelh_ps(half[0][k], half[1][k]);
          frame_lanes(corners, b, S, out);
          alignas(16) float o[3][4];
          for (int k = 0; k < 3; ++k) _mm_store_ps(o[k], out[k]);
          for (int l = 0; l < 4 && j + size_t(l) < queued; ++l) write(qi[j + size_t(l)], o, l);
        }
      };
      const D2 in_at[3] = {_mm_set1_pd(sure_in[0]), _mm_set1_pd(sure_in[1]), _mm_set1_pd(sure_in[2])};
      const D2 out_at[3] = {_mm_set1_pd(sure_out[0]), _mm_set1_pd(sure_out[1]), _mm_set1_pd(sure_out[2])};
      const double* const col[3] = {column[0].data(), column[1].data(), column[2].data()};
      size_t queued = 0;
      for (size_t y = by0; y <= by1; ++y) {
        const double py = double(y) + 0.5;
        D2 row[3];
        for (int k = 0; k < 3; ++k) {
          const P2 ea = c[(k + 1) % 3], eb = c[(k + 2) % 3];
          row[k] = _mm_set1_pd(s * ((eb.x - ea.x) * (py - ea.y)));
        }
        const size_t base = y * width;
        for (size_t x = bx0; x <= bx1; x += 2) {
          D2 v[3];
          // Texels past the box or taken by a later triangle are out (the second's byte read
          // without a branch, within the page).
          const int both = (1 | int(x + 1 <= bx1) << 1) & ~(covered[base + x] | covered[std::min(base + x + 1, n - 1)] << 1);
          D2 in = _mm_cmpge_pd(v[0] = _mm_sub_pd(row[0], _mm_loadu_pd(col[0] + (x - bx0))), in_at[0]);
          D2 maybe = _mm_cmpge_pd(v[0], out_at[0]);
          for (int k = 1; k < 3; ++k) {
            v[k] = _mm_sub_pd(row[k], _mm_loadu_pd(col[k] + (x - bx0)));
            in = _mm_and_pd(in, _mm_cmpge_pd(v[k], in_at[k]));
            maybe = _mm_and_pd(maybe, _mm_cmpge_pd(v[k], out_at[k]));
          }
          int m = _mm_movemask_pd(in) & both;
          if (m != (_mm_movemask_pd(maybe) & both)) [[unlikely]] {
            if (!have_exact) {
              for (int k = 0; k < 3; ++k) {
                const P2 a = c[(k + 1) % 3], b = c[(k + 2) % 3];
                exact[k] = _mm_set1_pd(-0.75 * std::hypot(b.x - a.x, b.y - a.y));
              }
              have_exact = true;
            }
            in = _mm_cmpge_pd(v[0], exact[0]);
            for (int k = 1; k < 3; ++k) in = _mm_and_pd(in, _mm_cmpge_pd(v[k], exact[k]));
            m = _mm_movemask_pd(in) & both;
          }
          // Both texels stored, each kept only if covered.
          for (int k = 0; k < 3; ++k) _mm_store_sd(&qe[k][queued], v[k]);
          qi[queued] = base + x;
          queued += size_t(m & 1);
          for (int k = 0; k < 3; ++k) _mm_storeh_pd(&qe[k][queued], v[k]);
          qi[queued] = base + x + 1;
          queued += size_t(m >> 1);
          if (queued > QUEUE - 2) {
            flush(queued);
            queued = 0;
          }
        }
      }
      flush(queued);
    }
  }
  dilate_lanes(f);
  dilate_lanes(f);
  return f;
}

}  // namespace tesk_bake::iw::lighting
