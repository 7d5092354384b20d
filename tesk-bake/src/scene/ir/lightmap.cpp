/*
 * Builds, shrinks and paints row-major grids of lightmap texels, where (x, y) sits at y * width +
 * x. Tiles come from bytes whose count is checked first. A tile and its layers are halved through
 * the same choice of source texels, so they stay aligned. A Splat is made at its final size,
 * painted triangle by triangle and then dilated, with its coverage flags telling the last step
 * which texels hold a colour.
 */
#include "scene/ir/lightmap.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace tesk_bake::ir {

namespace {

// width × height × per, or an error when it does not fit a machine word.
size_t area(size_t width, size_t height, size_t per) {
  // Both products are checked, because width × height can fit while the factor `per` pushes it
  // over. A wrapped result would pass for a small size.
  size_t n;
  if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, per, &n))
    tesk::fail("a {}x{} lightmap tile is too large", width, height);
  return n;
}

// Once this passes, width * height cannot wrap and 3 * i + 2 is inside the bytes for every texel,
// so the loops that follow need no checks of their own.
void need_bytes(size_t width, size_t height, size_t have) {
  size_t want = area(width, height, 3);
  if (have < want) tesk::fail("a {}x{} lightmap tile needs {} bytes, got {}", width, height, want, have);
}

float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// The four source indices of output texel (x, y) when halving a w × h grid.
struct Quad {
  size_t i[4];
};
// Clamping to the last column and row lets a side of 1 use its only texel twice. With w = 5,
// output x = 1 reads columns 2 and 3, and column 4 is not reached. An empty grid still yields
// index 0, so callers compare each index with their list's size.
Quad quad(size_t w, size_t h, size_t x, size_t y) {
  size_t wl = w ? w - 1 : 0, hl = h ? h - 1 : 0;
  size_t x0 = std::min(2 * x, wl), x1 = std::min(2 * x + 1, wl);
  size_t y0 = std::min(2 * y, hl), y1 = std::min(2 * y + 1, hl);
  return {{y0 * w + x0, y0 * w + x1, y1 * w + x0, y1 * w + x1}};
}

// Adding 2 rounds to nearest, halves upward; four neutral bytes of 128 sum to 512 and stay 128.
uint8_t mean4(unsigned sum) { return static_cast<uint8_t>(std::min(255u, (sum + 2) / 4)); }

}  // namespace

LightmapTile LightmapTile::from_rgb8_gamma(size_t width, size_t height, std::span<const uint8_t> bytes) {
  need_bytes(width, height, bytes.size());
  LightmapTile t;
  t.width = width;
  t.height = height;
  t.texels.resize(width * height);
  for (size_t i = 0; i < t.texels.size(); ++i)
    t.texels[i] = {bytes[3 * i] / 255.0f, bytes[3 * i + 1] / 255.0f, bytes[3 * i + 2] / 255.0f};
  return t;
}

LightmapTile LightmapTile::from_rgb8(size_t width, size_t height, std::span<const uint8_t> bytes, uint32_t shift) {
  need_bytes(width, height, bytes.size());
  // Shifted in 64 bits, so even a shift of 31 keeps the ratios between channels.
  unsigned s = shift % 32;
  // The overbright scaling ends in whole bytes, so 256 precomputed values cover every channel and
  // `pow` is not run per texel.
  float curve[256];
  for (int v = 0; v < 256; ++v) curve[v] = srgb_to_linear(static_cast<float>(v) / 255.0f);
  LightmapTile t;
  t.width = width;
  t.height = height;
  t.texels.resize(width * height);
  for (size_t i = 0; i < t.texels.size(); ++i) {
    uint64_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = uint64_t{bytes[3 * i + k]} << s;
    // Scaling by the brightest channel keeps the hue and brings every index within the table. With
    // shift 1, (200, 100, 50) becomes (400, 200, 100) and then (255, 127, 63). `m` is a copy, so
    // it holds still while the channels are rewritten.
    uint64_t m = std::max({c[0], c[1], c[2]});
    if (m >= 256)
      for (auto& v : c) v = v * 255 / m;
    t.texels[i] = {curve[c[0]], curve[c[1]], curve[c[2]]};
  }
  return t;
}

LightmapTile LightmapTile::halved() const {
  LightmapTile t;
  t.width = std::max<size_t>(width / 2, 1);
  t.height = std::max<size_t>(height / 2, 1);
  t.texels = halve_plane(width, height, texels);
  size_t n = t.width * t.height;
  if (l1) {
    auto& out = t.l1.emplace(n);
    for (size_t y = 0; y < t.height; ++y)
      for (size_t x = 0; x < t.width; ++x) {
        Quad q = quad(width, height, x, y);
        for (int b = 0; b < 9; ++b) {
          unsigned sum = 0;
          // A missing sample counts as 128, the zero of this encoding; a 0 byte would pull the
          // mean strongly negative.
          for (size_t i : q.i) sum += i < l1->size() ? (*l1)[i][b] : 128u;
          out[y * t.width + x][b] = mean4(sum);
        }
      }
  }
  if (sun) {
    auto& out = t.sun.emplace(n);
    for (size_t y = 0; y < t.height; ++y)
      for (size_t x = 0; x < t.width; ++x) {
        unsigned sum = 0;
        // A missing sample counts as full sun.
        for (size_t i : quad(width, height, x, y).i) sum += i < sun->size() ? (*sun)[i] : 255u;
        out[y * t.width + x] = mean4(sum);
      }
  }
  return t;
}

std::vector<Rgb> halve_plane(size_t w, size_t h, std::span<const Rgb> texels) {
  size_t ow = std::max<size_t>(w / 2, 1), oh = std::max<size_t>(h / 2, 1);
  std::vector<Rgb> out(ow * oh);
  for (size_t y = 0; y < oh; ++y)
    for (size_t x = 0; x < ow; ++x) {
      // The divisor stays 4 even when samples are missing, so three texels of 1 and one absent
      // give 0.75.
      Rgb sum{};
      for (size_t i : quad(w, h, x, y).i)
        if (i < texels.size()) sum = sum + texels[i];
      out[y * ow + x] = sum * 0.25f;
    }
  return out;
}

LightmapLayers LightmapLayers::halved(size_t width, size_t height) const {
  LightmapLayers out;
  if (bump) {
    auto& b = out.bump.emplace();
    for (int p = 0; p < 3; ++p) b[p] = halve_plane(width, height, (*bump)[p]);
  }
  for (const auto& s : styles) out.styles.push_back({s.style, halve_plane(width, height, s.texels)});
  return out;
}

void LightmapLayers::check(size_t width, size_t height) const {
  size_t n = area(width, height, 1);
  if (bump)
    for (size_t p = 0; p < 3; ++p)
      if ((*bump)[p].size() != n)
        tesk::fail("bump plane {} has {} texels for a {}x{} tile", p, (*bump)[p].size(), width, height);
  for (size_t i = 0; i < styles.size(); ++i) {
    const auto& s = styles[i];
    if (s.texels.size() != n)
      tesk::fail("style {} layer has {} texels for a {}x{} tile", s.style, s.texels.size(), width, height);
    // Each layer is compared with those before it, so a repeated style is reported at its second
    // appearance.
    for (size_t j = 0; j < i; ++j)
      if (styles[j].style == s.style) tesk::fail("style {} appears twice on one tile", s.style);
  }
}

Splat Splat::make(size_t width, size_t height) {
  Splat s;
  s.width = width;
  s.height = height;
  size_t n = area(width, height, 1);
  s.texels.assign(n, Rgb{});
  s.covered.assign(n, 0);
  return s;
}

void Splat::triangle(const std::array<std::array<float, 2>, 3>& uv, const std::array<Rgb, 3>& c) {
  // Besides having nothing to paint, a zero side would make `width - 1` or `height - 1` wrap
  // below.
  if (width == 0 || height == 0) return;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  float x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = uv[i][0] * fw;
    y[i] = uv[i][1] * fh;
  }
  float minx = std::min({x[0], x[1], x[2]}), maxx = std::max({x[0], x[1], x[2]});
  float miny = std::min({y[0], y[1], y[2]}), maxy = std::max({y[0], y[1], y[2]});
  if (!std::isfinite(minx) || !std::isfinite(maxx) || !std::isfinite(miny) || !std::isfinite(maxy)) return;
  if (miny > fh + 1 || minx > fw + 1 || maxx < -1 || maxy < -1) return;
  // Limits the value before the cast, since converting a negative or too large double to size_t is
  // undefined.
  auto clamp_to = [](double v, size_t last) {
    if (!(v > 0)) return size_t{0};
    return v >= static_cast<double>(last) ? last : static_cast<size_t>(v);
  };
  // The box is one texel wider on each side than the triangle, to take in texels that the edge
  // slack below lets through.
  size_t c0 = clamp_to(std::floor(double{minx} - 1), width - 1), c1 = clamp_to(std::ceil(double{maxx} + 1), width - 1);
  size_t r0 = clamp_to(std::floor(double{miny} - 1), height - 1), r1 = clamp_to(std::ceil(double{maxy} + 1), height - 1);

  // Twice the signed area in texels; its sign depends on the winding.
  float a = (y[2] - y[0]) * (x[1] - x[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  // A triangle with almost no area has no usable weights, so its whole box gets the mean colour.
  // Three corners at (2.5, 2.5) fill columns and rows 1 to 4 in a tile large enough.
  if (std::fabs(a) < 1e-6f) {
    const float third = 0.33333334f;
    Rgb mean = c[0] * third + c[1] * third + c[2] * third;
    for (size_t r = r0; r <= r1; ++r)
      for (size_t col = c0; col <= c1; ++col) {
        texels[r * width + col] = mean;
        covered[r * width + col] = 1;
      }
    return;
  }
  // The sign makes the inside positive for either winding, so both are painted.
  const float s = a > 0 ? 1.0f : -1.0f;
  const float l0 = std::hypot(x[2] - x[1], y[2] - y[1]);
  const float l1 = std::hypot(x[0] - x[2], y[0] - y[2]);
  const float l2 = std::hypot(x[1] - x[0], y[1] - y[0]);
  for (size_t r = r0; r <= r1; ++r)
    for (size_t col = c0; col <= c1; ++col) {
      float px = static_cast<float>(col) + 0.5f, py = static_cast<float>(r) + 0.5f;
      float w0 = (py - y[1]) * (x[2] - x[1]) - (px - x[1]) * (y[2] - y[1]);
      float w1 = (py - y[2]) * (x[0] - x[2]) - (px - x[2]) * (y[0] - y[2]);
      float w2 = (py - y[0]) * (x[1] - x[0]) - (px - x[0]) * (y[1] - y[0]);
      // Each w divided by its edge length is the distance from that edge, so centres up to 0.75
      // texel outside are still painted. This covers thin triangles and borders that miss the
      // texel centres.
      if (s * w0 < -0.75f * l0 || s * w1 < -0.75f * l1 || s * w2 < -0.75f * l2) continue;
      // Just outside an edge a weight is negative. Clamping and dividing by the sum keeps the
      // colour a blend of the corners: (1.1, 0.1, -0.2) becomes (1, 0.1, 0), then about (0.91,
      // 0.09, 0).
      float b0 = std::clamp(w0 / a, 0.0f, 1.0f), b1 = std::clamp(w1 / a, 0.0f, 1.0f), b2 = std::clamp(w2 / a, 0.0f, 1.0f);
      float sum = std::max(b0 + b1 + b2, 1e-6f);
      b0 /= sum;
      b1 /= sum;
      b2 /= sum;
      texels[r * width + col] = c[0] * b0 + c[1] * b1 + c[2] * b2;
      covered[r * width + col] = 1;
    }
}

void Splat::dilate(size_t passes) {
  for (size_t p = 0; p < passes; ++p) {
    // Each pass reads coverage from this copy. With the live flags, a texel filled earlier in the
    // scan would feed the next one, and colour would run across the tile in a single pass.
    const std::vector<uint8_t> was = covered;
    bool grew = false;
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        if (was[y * width + x]) continue;
        Rgb sum{};
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            // Tested before the index is formed, because `x` and `y` are unsigned and stepping
            // below 0 would wrap.
            if ((dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 >= width) || (dy > 0 && y + 1 >= height))
              continue;
            size_t i = (y + dy) * width + (x + dx);
            if (!was[i]) continue;
            sum = sum + texels[i];
            ++n;
          }
        if (n == 0) continue;
        // The mean covers only the neighbours that had a colour, one to eight of them, so empty
        // texels do not darken the new ring.
        texels[y * width + x] = sum / static_cast<float>(n);
        covered[y * width + x] = 1;
        grew = true;
      }
    // Nothing left to grow into (or nothing painted): later passes change nothing.
    if (!grew) break;
  }
}

}  // namespace tesk_bake::ir
