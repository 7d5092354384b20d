// One level lightmap tile from a decoded game page and the page's texel frames: the
// page's flat-surface light plus the sun where the frame takes it, per colour channel
// with the direction the light comes from.
#include <algorithm>
#include <cmath>

#include "engines/iw/lighting/lighting.h"
#include "engines/iw/lighting/taps.h"

namespace tesk_bake::iw::lighting {

namespace {

float srgb_to_linear(float e) { return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f); }

// 128 + R(127 v), halves away from zero, v clamped to −1…1 (NaN as 0).
uint8_t direction_byte(float v) {
  if (std::isnan(v)) return 128;
  return static_cast<uint8_t>(128 + std::round(127.0f * std::clamp(v, -1.0f, 1.0f)));
}

}  // namespace

ir::LightmapTile bake_tile(const Pages& pages, const Frames& frames, tesk::Vec3 sun_color, uint32_t overbright) {
  const size_t w = frames.width, h = frames.height, n = w * h;
  const float scale = std::ldexp(1.0f, static_cast<int>(std::min<uint32_t>(overbright, 8)));
  ir::LightmapTile tile;
  tile.width = w;
  tile.height = h;
  tile.texels.resize(n);
  tile.l1.emplace(n);
  tile.sun.emplace(n);
  const bool frames_ok = frames.sun.size() >= n && frames.sunlit.size() >= n;
  // The look-ups of `Pages::sample` and `Pages::shadow`, their taps made once per column
  // and row.
  const bool texels = detail::has_texels(pages), shadows = detail::has_shadow(pages);
  std::vector<detail::Tap> col(texels ? w : 0), scol(shadows ? w : 0);
  for (size_t x = 0; x < col.size(); ++x) col[x] = detail::tap((float(x) + 0.5f) / float(w), pages.width);
  for (size_t x = 0; x < scol.size(); ++x) scol[x] = detail::tap((float(x) + 0.5f) / float(w), pages.shadow_width);
  for (size_t y = 0; y < h; ++y) {
    const float v = (float(y) + 0.5f) / float(h);
    const detail::Tap row = texels ? detail::tap(v, pages.height) : detail::Tap{};
    const detail::Tap srow = shadows ? detail::tap(v, pages.shadow_height) : detail::Tap{};
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      const auto [A, B] = texels ? detail::sample_taps(pages, col[x], row) : std::pair<Texel, Texel>{};
      const float s = shadows ? detail::shadow_taps(pages, scol[x], srow) : 1.0f;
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
        // Black Ops pages hold linear light already; the others are sRGB-encoded.
        if (!pages.t5) E = srgb_to_linear(E);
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
      (*tile.sun)[i] = std::isnan(s) ? 0 : static_cast<uint8_t>(std::clamp(std::round(255.0f * s), 0.0f, 255.0f));
    }
  }
  return tile;
}

}  // namespace tesk_bake::iw::lighting
