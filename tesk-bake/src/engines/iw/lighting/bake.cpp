// One level lightmap tile from a decoded game page and the page's texel frames: the
// page's flat-surface light plus the sun where the frame takes it, per colour channel
// with the direction the light comes from.
//
// `bake_tile` works a row at a time: the page look-ups texel by texel, then the light of
// four texels at once in SSE2 lanes. Every lane runs the float operations of
// `bake_tile_plain` (the texel-by-texel form) in the same order, and SSE2 rounds each as
// the scalar instructions do, so both give the same bits; the tests hold them together.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "engines/iw/lighting/lanes.h"
#include "engines/iw/lighting/lighting.h"
#include "engines/iw/lighting/srgb.h"
#include "engines/iw/lighting/taps.h"

namespace tesk_bake::iw::lighting {

namespace {

// 128 + R(127 v), halves away from zero, v clamped to −1…1 (NaN as 0).
uint8_t direction_byte(float v) {
  if (std::isnan(v)) return 128;
  return static_cast<uint8_t>(128 + std::round(127.0f * std::clamp(v, -1.0f, 1.0f)));
}

uint8_t sun_byte(float s) {
  return std::isnan(s) ? 0 : static_cast<uint8_t>(std::clamp(std::round(255.0f * s), 0.0f, 255.0f));
}

float scale_of(uint32_t overbright) { return std::ldexp(1.0f, static_cast<int>(std::min<uint32_t>(overbright, 8))); }

ir::LightmapTile empty_tile(size_t w, size_t h) {
  ir::LightmapTile tile;
  tile.width = w;
  tile.height = h;
  tile.texels.resize(w * h);
  tile.l1.emplace(w * h);
  tile.sun.emplace(w * h);
  return tile;
}

// --- four texels in SSE2 lanes -------------------------------------------------------

using detail::F4;
using detail::select;
using detail::splat;
// std::max(v, 0.0f): v < 0 ? 0 : v (NaN stays).
F4 max0(F4 v) { return _mm_andnot_ps(_mm_cmplt_ps(v, _mm_setzero_ps()), v); }

// R(x) with halves away from zero, for |x| well inside the i32 range; as i32 lanes.
__m128i round_away(F4 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  const F4 f = _mm_sub_ps(x, _mm_cvtepi32_ps(t));  // exact: the fraction of x
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(f, splat(0.5f)));
  const __m128i down = _mm_castps_si128(_mm_cmple_ps(f, splat(-0.5f)));
  return _mm_add_epi32(_mm_sub_epi32(t, up), down);  // masks are −1
}

// `direction_byte` of four values, as i32 lanes.
__m128i direction_bytes(F4 v) {
  const F4 nan = _mm_cmpunord_ps(v, v);
  v = select(_mm_cmplt_ps(v, splat(-1.0f)), splat(-1.0f), v);
  v = select(_mm_cmplt_ps(splat(1.0f), v), splat(1.0f), v);
  const __m128i b = _mm_add_epi32(round_away(_mm_mul_ps(splat(127.0f), v)), _mm_set1_epi32(128));
  return _mm_or_si128(_mm_andnot_si128(_mm_castps_si128(nan), b),
                      _mm_and_si128(_mm_castps_si128(nan), _mm_set1_epi32(128)));
}

// `sun_byte` of four values: clamping before rounding gives the same byte, the bounds
// being whole numbers.
__m128i sun_bytes(F4 s) {
  F4 x = _mm_mul_ps(splat(255.0f), s);
  const F4 nan = _mm_cmpunord_ps(x, x);
  x = select(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_setzero_ps(), x);
  x = select(_mm_cmplt_ps(splat(255.0f), x), splat(255.0f), x);
  return _mm_andnot_si128(_mm_castps_si128(nan), round_away(x));
}

// The inputs of one row, texel by texel (padded to a multiple of four): the two page
// texels as they are (red, green, blue, w), the four shadow bytes of the look-up, the
// frame's sun direction where the texel takes the sun (mask all ones) and the Black Ops
// flat-surface factor.
struct RowInputs {
  std::vector<Texel> a, b;
  std::vector<float> corner[4], sx, sy, sz, flat;
  std::vector<int32_t> takes_sun;
  void resize(size_t n) {
    a.assign(n, Texel{});
    b.assign(n, Texel{});
    for (auto* v : {&corner[0], &corner[1], &corner[2], &corner[3], &sx, &sy, &sz, &flat}) v->assign(n, 0.0f);
    takes_sun.assign(n, 0);
  }
};

// `detail::sample_taps` with a texel's four channels in the lanes: the same products and
// sums, channel by channel.
void sample_lanes(const Pages& p, const detail::Tap& tx, const detail::Tap& ty, Texel& to_a, Texel& to_b) {
  const size_t w = p.width;
  const size_t idx[4] = {ty.i0 * w + tx.i0, ty.i0 * w + tx.i1, ty.i1 * w + tx.i0, ty.i1 * w + tx.i1};
  const float wt[4] = {(1 - tx.f) * (1 - ty.f), tx.f * (1 - ty.f), (1 - tx.f) * ty.f, tx.f * ty.f};
  F4 a = _mm_setzero_ps(), b = _mm_setzero_ps();
  for (int k = 0; k < 4; ++k) {
    const F4 wk = _mm_set1_ps(wt[k]);
    a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(p.primary[idx[k]].data()), wk));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(p.secondary[idx[k]].data()), wk));
  }
  _mm_storeu_ps(to_a.data(), a);
  _mm_storeu_ps(to_b.data(), b);
}

F4 load(const std::vector<float>& v, size_t x) { return _mm_loadu_ps(v.data() + x); }

}  // namespace

ir::LightmapTile bake_tile(const Pages& pages, const Frames& frames, tesk::Vec3 sun_color, uint32_t overbright) {
  const size_t w = frames.width, h = frames.height, n = w * h;
  const float scale = scale_of(overbright);
  ir::LightmapTile tile = empty_tile(w, h);
  if (n == 0) return tile;
  const bool frames_ok = frames.sun.size() >= n && frames.sunlit.size() >= n;
  const bool texels = detail::has_texels(pages), shadows = detail::has_shadow(pages);
  std::vector<detail::Tap> col(texels ? w : 0), scol(shadows ? w : 0);
  for (size_t x = 0; x < col.size(); ++x) col[x] = detail::tap((float(x) + 0.5f) / float(w), pages.width);
  for (size_t x = 0; x < scol.size(); ++x) scol[x] = detail::tap((float(x) + 0.5f) / float(w), pages.shadow_width);
  const size_t padded = (w + 3) / 4 * 4;
  std::vector<float> sfx(padded, 0.0f);
  for (size_t x = 0; x < scol.size(); ++x) sfx[x] = scol[x].f;
  RowInputs in;
  in.resize(padded);
  const bool t5 = pages.t5;
  for (size_t y = 0; y < h; ++y) {
    const float v = (float(y) + 0.5f) / float(h);
    const detail::Tap row = texels ? detail::tap(v, pages.height) : detail::Tap{};
    const detail::Tap srow = shadows ? detail::tap(v, pages.shadow_height) : detail::Tap{};
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (texels) sample_lanes(pages, col[x], row, in.a[x], in.b[x]);
      if (shadows) {
        const size_t sw = pages.shadow_width, at[4] = {srow.i0 * sw + scol[x].i0, srow.i0 * sw + scol[x].i1,
                                                        srow.i1 * sw + scol[x].i0, srow.i1 * sw + scol[x].i1};
        for (int k = 0; k < 4; ++k) in.corner[k][x] = pages.shadow_bytes[at[k]];
      }
      const bool takes = frames_ok && frames.sun[i].z > 0 && frames.sunlit[i] == 1;
      const tesk::Vec3 S = takes ? frames.sun[i] : tesk::Vec3{};
      in.sx[x] = S.x, in.sy[x] = S.y, in.sz[x] = S.z;
      in.takes_sun[x] = takes ? -1 : 0;
      // The IW factor is the direction's own 1/√(dx² + dy² + 1), made in the lanes.
      if (t5) in.flat[x] = flat_factor(true, in.a[x], in.b[x]);
    }
    for (size_t x = 0; x < w; x += 4) {
      // Channels to lanes: a[c] holds channel c of the four texels.
      F4 a[4], b[4];
      for (int k = 0; k < 4; ++k) a[k] = _mm_loadu_ps(in.a[x + k].data()), b[k] = _mm_loadu_ps(in.b[x + k].data());
      _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
      _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
      const F4 aw = a[3], bw = b[3];
      const F4 dx = t5 ? aw : _mm_sub_ps(_mm_mul_ps(aw, splat(4.08f)), splat(2.08f));
      const F4 dy = t5 ? bw : _mm_sub_ps(_mm_mul_ps(bw, splat(4.06452f)), splat(2.06452f));
      F4 nz = _mm_div_ps(splat(1.0f), _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)),
                                                              splat(1.0f))));
      const F4 ok = _mm_and_ps(_mm_cmpgt_ps(nz, _mm_setzero_ps()), _mm_cmplt_ps(nz, splat(INFINITY)));
      const F4 dnx = _mm_and_ps(ok, _mm_mul_ps(dx, nz)), dny = _mm_and_ps(ok, _mm_mul_ps(dy, nz));
      nz = select(ok, nz, splat(1.0f));
      const F4 flat = t5 ? load(in.flat, x) : nz;
      const F4 g = _mm_div_ps(flat, select(_mm_cmplt_ps(nz, splat(0.25f)), splat(0.25f), nz));
      // `detail::shadow_taps` in the lanes, then the sun scaled by it where taken.
      F4 s = splat(1.0f);
      if (shadows) {
        const F4 fx = load(sfx, x), fy = splat(srow.f), one = splat(1.0f);
        const F4 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
        F4 at[4];
        for (int k = 0; k < 4; ++k) at[k] = _mm_div_ps(load(in.corner[k], x), splat(255.0f));
        s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(at[0], gx), gy), _mm_mul_ps(_mm_mul_ps(at[1], fx), gy)),
                                  _mm_mul_ps(_mm_mul_ps(at[2], gx), fy)),
                       _mm_mul_ps(_mm_mul_ps(at[3], fx), fy));
      }
      const F4 takes = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.takes_sun.data() + x)));
      const F4 lx = _mm_and_ps(takes, _mm_mul_ps(load(in.sx, x), s));
      const F4 ly = _mm_and_ps(takes, _mm_mul_ps(load(in.sy, x), s));
      const F4 lz = _mm_and_ps(takes, _mm_mul_ps(load(in.sz, x), s));
      alignas(16) float out[3][4];
      alignas(16) int32_t dir[9][4];
      F4 C[3], D[3];
      alignas(16) float e[3][4];
      for (int c = 0; c < 3; ++c) {
        C[c] = _mm_add_ps(_mm_mul_ps(lz, splat(sun_color[c])), _mm_mul_ps(_mm_mul_ps(nz, b[c]), g));
        D[c] = _mm_add_ps(max0(C[c]), a[c]);
        _mm_store_ps(e[c], max0(D[c]));
      }
      // Black Ops pages hold linear light already; the others are sRGB-encoded.
      if (!t5) srgb_to_linear12(e[0]);
      for (int c = 0; c < 3; ++c) {
        const F4 Sc = splat(sun_color[c]), Ac = a[c], Bc = b[c], E = _mm_load_ps(e[c]);
        const F4 factor =
            _mm_and_ps(_mm_cmpgt_ps(D[c], splat(1e-6f)), _mm_div_ps(_mm_mul_ps(E, splat(scale)), D[c]));
        const F4 Bg = _mm_mul_ps(Bc, g);
        const F4 Fx = _mm_add_ps(_mm_mul_ps(lx, Sc), _mm_mul_ps(Bg, dnx));
        const F4 Fy = _mm_add_ps(_mm_mul_ps(ly, Sc), _mm_mul_ps(Bg, dny));
        const F4 total = _mm_add_ps(
            Ac, _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Fx, Fx), _mm_mul_ps(Fy, Fy)), _mm_mul_ps(C[c], C[c]))));
        _mm_store_ps(out[c], _mm_mul_ps(total, factor));
        const __m128i lit = _mm_castps_si128(_mm_cmpgt_ps(total, splat(1e-6f)));
        const __m128i none = _mm_andnot_si128(lit, _mm_set1_epi32(128));
        const F4 parts[3] = {Fx, Fy, C[c]};
        for (int k = 0; k < 3; ++k)
          _mm_store_si128(reinterpret_cast<__m128i*>(dir[3 * c + k]),
                          _mm_or_si128(_mm_and_si128(lit, direction_bytes(_mm_div_ps(parts[k], total))), none));
      }
      alignas(16) int32_t sun[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(sun), sun_bytes(s));
      for (size_t k = 0; k < 4 && x + k < w; ++k) {
        const size_t i = y * w + x + k;
        tile.texels[i] = {out[0][k], out[1][k], out[2][k]};
        for (int d = 0; d < 9; ++d) (*tile.l1)[i][d] = static_cast<uint8_t>(dir[d][k]);
        (*tile.sun)[i] = static_cast<uint8_t>(sun[k]);
      }
    }
  }
  return tile;
}

ir::LightmapTile detail::bake_tile_plain(const Pages& pages, const Frames& frames, tesk::Vec3 sun_color,
                                         uint32_t overbright) {
  const size_t w = frames.width, h = frames.height, n = w * h;
  const float scale = scale_of(overbright);
  ir::LightmapTile tile = empty_tile(w, h);
  const bool frames_ok = frames.sun.size() >= n && frames.sunlit.size() >= n;
  const bool texels = has_texels(pages), shadows = has_shadow(pages);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
      const auto [A, B] = texels ? pages.sample(u, v) : std::pair<Texel, Texel>{};
      const float s = shadows ? pages.shadow(u, v) : 1.0f;
      const auto [dx, dy] = direction(pages.t5, A, B);
      float nz = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
      float dnx = dx * nz, dny = dy * nz;
      if (!(std::isfinite(nz) && nz > 0)) {
        dnx = dny = 0;
        nz = 1;
      }
      const float g = flat_factor(pages.t5, A, B) / std::max(nz, 0.25f);
      tesk::Vec3 L{};
      if (frames_ok && frames.sun[i].z > 0 && frames.sunlit[i] == 1) L = frames.sun[i] * s;
      std::array<uint8_t, 9>& dir = (*tile.l1)[i];
      for (int c = 0; c < 3; ++c) {
        const float Sc = sun_color[c], Ac = A[c], Bc = B[c];
        const float C = L.z * Sc + nz * Bc * g;
        const float D = std::max(C, 0.0f) + Ac;
        float E = std::max(D, 0.0f);
        if (!pages.t5) E = srgb_to_linear_plain(E);
        const float factor = D > 1e-6f ? E * scale / D : 0.0f;
        const float Fx = L.x * Sc + Bc * g * dnx, Fy = L.y * Sc + Bc * g * dny;
        const float total = Ac + std::sqrt(Fx * Fx + Fy * Fy + C * C);
        tile.texels[i][c] = total * factor;
        if (total > 1e-6f) {
          dir[3 * c] = direction_byte(Fx / total);
          dir[3 * c + 1] = direction_byte(Fy / total);
          dir[3 * c + 2] = direction_byte(C / total);
        } else {
          dir[3 * c] = dir[3 * c + 1] = dir[3 * c + 2] = 128;
        }
      }
      (*tile.sun)[i] = sun_byte(s);
    }
  return tile;
}

}  // namespace tesk_bake::iw::lighting
