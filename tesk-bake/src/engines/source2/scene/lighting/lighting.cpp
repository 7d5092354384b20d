#include "engines/source2/scene/lighting/lighting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <emmintrin.h>

#include "core/error.h"
#include "core/log.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::source2::lighting {

namespace {

constexpr std::string_view LOG = "tesk_bake::source2::lighting";

// 128 + round(127 v) of v clamped to -1..1; a NaN counts as 0.
uint8_t direction_byte(float v) {
  if (!(v == v)) v = 0;
  // Halves away from zero as lround does, without its call: the float product plus a
  // half is exact in double, and truncation rounds it.
  const double t = 127.0f * std::clamp(v, -1.0f, 1.0f);
  return uint8_t(128 + int(t + (t < 0 ? -0.5 : 0.5)));
}

// A byte's value through `f`, for every byte: the band loops look their divisions up.
template <typename F>
std::array<float, 256> byte_table(F f) {
  std::array<float, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = f(float(b));
  return t;
}
const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> t = byte_table([](float b) { return (b - 128.0f) / 127.0f; });
  return t;
}
const std::array<float, 256>& fraction_table() {
  static const std::array<float, 256> t = byte_table([](float b) { return b / 255.0f; });
  return t;
}

// One texel's channel: the colour |L| + max(base, 0) (a NaN base counts as 0) and its
// direction triple, (128, 128, 128) for a colour of at most 1e-9.
float settle(tesk::Vec3 L, float base, uint8_t* d) {
  const float colour = std::sqrt(L.x * L.x + L.y * L.y + L.z * L.z) + (base > 0 ? base : 0.0f);
  if (colour > 1e-9f)
    d[0] = direction_byte(L.x / colour), d[1] = direction_byte(L.y / colour), d[2] = direction_byte(L.z / colour);
  else
    d[0] = d[1] = d[2] = 128;
  return colour;
}

// settle() of four channels at once, lane for lane the same float operations: the
// squares summed left to right, the colour's base raised to 0 (NaN to 0), and the
// quotients zeroed where the colour is not above 1e-9 (direction_byte(0) is 128, as
// the flat triple is). The direction byte rounds half away from zero from the exact
// integer part and fraction of the product.
__m128 settle4(__m128 x, __m128 y, __m128 z, __m128 base, uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 colour = _mm_add_ps(_mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z))),
                                   _mm_and_ps(_mm_cmpgt_ps(base, zero), base));
  const __m128 lit = _mm_cmpgt_ps(colour, _mm_set1_ps(1e-9f));
  __m128i b[3];
  const __m128 axes[3] = {x, y, z};
  for (int k = 0; k < 3; ++k) {
    __m128 q = _mm_and_ps(_mm_div_ps(axes[k], colour), lit);
    q = _mm_and_ps(q, _mm_cmpord_ps(q, q));
    q = _mm_min_ps(_mm_max_ps(q, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128 t = _mm_mul_ps(_mm_set1_ps(127.0f), q);
    const __m128i whole = _mm_cvttps_epi32(t);
    const __m128 frac = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
    // Masks are -1 where set: subtracting the up mask adds one, adding the down mask
    // takes one.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(frac, _mm_set1_ps(-0.5f)));
    b[k] = _mm_add_epi32(_mm_sub_epi32(_mm_add_epi32(whole, _mm_set1_epi32(128)), up), down);
  }
  alignas(16) int32_t v[3][4];
  for (int k = 0; k < 3; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(v[k]), b[k]);
  uint8_t* out[4] = {d0, d1, d2, d3};
  for (int l = 0; l < 4; ++l) out[l][0] = uint8_t(v[0][l]), out[l][1] = uint8_t(v[1][l]), out[l][2] = uint8_t(v[2][l]);
  return colour;
}

// The plane `name` as RGBA bytes at width x height: the decoded image itself when it has
// that size and enough data, else resampled as plane_at describes.
texture::Rgba plane_rgba(const entities::ResourceReader& read, std::string_view name, uint32_t max_side,
                         uint32_t width, uint32_t height, Rgb8 fill) {
  std::optional<resource::Resource> r = read(name);
  if (!r) tesk::fail("{} is missing", name);
  const uint64_t n = uint64_t{width} * height;
  if (n > bake::atlas::MAX_TEXELS)
    tesk::fail("a {}x{} plane is past the {} texel limit", width, height, bake::atlas::MAX_TEXELS);
  texture::Rgba img = tesk::with_context(name, [&] { return texture::decode(*r, max_side); });
  const uint64_t w = img.width, h = img.height, have = img.pixels.size() / 4;
  if (w == width && h == height && have >= n) {
    img.pixels.resize(static_cast<size_t>(4 * n));
    return img;
  }
  texture::Rgba out{std::vector<uint8_t>(static_cast<size_t>(4 * n)), width, height};
  uint8_t* o = out.pixels.data();
  for (uint64_t i = 0; i < n; ++i) o[4 * i] = fill[0], o[4 * i + 1] = fill[1], o[4 * i + 2] = fill[2];
  const uint8_t* p = img.pixels.data();
  auto put = [&](uint64_t to, uint64_t from) {
    if (from < have) std::copy_n(p + 4 * from, 3, o + 4 * to);
  };
  if (w == width && h == height) {
    for (uint64_t i = 0; i < n; ++i) put(i, i);
  } else if (w != 0 && h != 0) {
    for (uint64_t y = 0; y < height; ++y) {
      const uint64_t sy = std::min(y * h / height, h - 1);
      for (uint64_t x = 0; x < width; ++x) put(y * width + x, sy * w + std::min(x * w / width, w - 1));
    }
  }
  return out;
}

std::optional<texture::Rgba> try_plane(const entities::ResourceReader& read, const std::optional<std::string>& name,
                                       uint32_t max_side, uint32_t w, uint32_t h, Rgb8 fill) {
  if (!name) return std::nullopt;
  try {
    return plane_rgba(read, *name, max_side, w, h, fill);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Rgb8> plane_at(const entities::ResourceReader& read, std::string_view name, uint32_t max_side,
                           uint32_t width, uint32_t height, Rgb8 fill) {
  const texture::Rgba img = plane_rgba(read, name, max_side, width, height, fill);
  const uint8_t* p = img.pixels.data();
  std::vector<Rgb8> out(img.pixels.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) out[i] = {p[4 * i], p[4 * i + 1], p[4 * i + 2]};
  return out;
}

Lightmap lightmap(const vfs::Source2Vfs& vfs, const world::World& world, uint32_t max_side) {
  return lightmap([&](std::string_view n) { return vfs.read_resource(n); }, world, max_side);
}

Lightmap lightmap(const entities::ResourceReader& read, const world::World& world, uint32_t max_side) {
  if (world.lightmap_game_version > 4)
    tesk::fail("lightmap game version {} is newer than this build reads", world.lightmap_game_version);
  std::optional<std::string> name;
  bool harmonic = true;
  if (!world.sh_lightmaps) {
    name = world.lightmap_named("irradiance");
    harmonic = !name;
  }
  if (harmonic) name = world.lightmap_named("directional_irradiance_sh2_dc");
  if (!name) tesk::fail("the world has no irradiance lightmap");
  std::optional<resource::Resource> r = read(*name);
  if (!r) tesk::fail("{} is missing", *name);
  texture::HdrImage hdr = tesk::with_context(*name, [&] { return texture::decode_hdr(*r, max_side); });

  Lightmap out;
  ir::LightmapTile& t = out.tile;
  t.width = hdr.width;
  t.height = hdr.height;
  const size_t n = size_t(hdr.width) * hdr.height;
  if (hdr.rgb.size() < 3 * n) tesk::fail("{}: {} floats for a {}x{} plane", *name, hdr.rgb.size(), hdr.width, hdr.height);
  const float* rgb = hdr.rgb.data();
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += 0.2126 * rgb[3 * i] + 0.7152 * rgb[3 * i + 1] + 0.0722 * rgb[3 * i + 2];
  out.mean = float(sum / double(std::max<size_t>(n, 1)));
  t.texels.resize(n);

  // The band-1 planes folded into the texels, four texels of one channel at a time;
  // `lane(i, c, x, y, z, base)` gives the band-1 vector and base of texel i's channel c.
  const auto fold = [&](auto&& lane, auto&& lanes) {
    std::vector<std::array<uint8_t, 9>> l1(n);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int c = 0; c < 3; ++c) {
        __m128 x, y, z, base;
        lanes(i, c, x, y, z, base);
        alignas(16) float colour[4];
        _mm_store_ps(colour, settle4(x, y, z, base, &l1[i][3 * c], &l1[i + 1][3 * c], &l1[i + 2][3 * c], &l1[i + 3][3 * c]));
        for (int l = 0; l < 4; ++l) t.texels[i + l][c] = colour[l];
      }
    for (; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        float base;
        const tesk::Vec3 L = lane(i, c, base);
        t.texels[i][c] = settle(L, base, &l1[i][3 * c]);
      }
    t.l1 = std::move(l1);
  };
  // Four floats of channel c from texel i on.
  const auto dc4 = [&](size_t i, int c) {
    return _mm_set_ps(rgb[3 * i + 9 + c], rgb[3 * i + 6 + c], rgb[3 * i + 3 + c], rgb[3 * i + c]);
  };

  bool folded = false;
  if (harmonic) {
    std::array<texture::Rgba, 3> planes;
    bool complete = true;
    for (int c = 0; c < 3 && complete; ++c) {
      std::optional<texture::Rgba> p =
          try_plane(read, world.lightmap_named(std::string("directional_irradiance_sh2_") + "rgb"[c]), max_side,
                    hdr.width, hdr.height, {128, 128, 128});
      if (p) planes[c] = std::move(*p);
      complete = bool(p);
    }
    if (!complete) {
      tesk::log::warn(LOG, "{}: no complete band-1 set, the lightmap stays flat", *name);
    } else {
      const float* unit = unit_table().data();
      fold(
          [&](size_t i, int c, float& base) {
            const uint8_t* b = planes[c].pixels.data() + 4 * i;
            base = rgb[3 * i + c];
            return tesk::Vec3{unit[b[0]], unit[b[1]], unit[b[2]]} * base;
          },
          [&](size_t i, int c, __m128& x, __m128& y, __m128& z, __m128& base) {
            const uint8_t* b = planes[c].pixels.data() + 4 * i;
            base = dc4(i, c);
            x = _mm_mul_ps(_mm_set_ps(unit[b[12]], unit[b[8]], unit[b[4]], unit[b[0]]), base);
            y = _mm_mul_ps(_mm_set_ps(unit[b[13]], unit[b[9]], unit[b[5]], unit[b[1]]), base);
            z = _mm_mul_ps(_mm_set_ps(unit[b[14]], unit[b[10]], unit[b[6]], unit[b[2]]), base);
          });
      folded = true;
    }
  } else if (std::optional<texture::Rgba> p = try_plane(read, world.lightmap_named("directional_irradiance"),
                                                        max_side, hdr.width, hdr.height, {128, 128, 255})) {
    const float *unit = unit_table().data(), *fraction = fraction_table().data();
    const uint8_t* px = p->pixels.data();
    fold(
        [&](size_t i, int c, float& base) {
          const uint8_t* b = px + 4 * i;
          const float x = unit[b[0]], y = unit[b[1]], k = fraction[b[2]];
          const float z = std::sqrt(std::max(0.0f, 1 - x * x - y * y));
          const float zc = std::max(z, 0.05f), dc = rgb[3 * i + c];
          base = dc * k;
          return tesk::Vec3{x, y, z} * (dc * (1 - k) / zc);
        },
        [&](size_t i, int c, __m128& x, __m128& y, __m128& z, __m128& base) {
          const uint8_t* b = px + 4 * i;
          const __m128 ux = _mm_set_ps(unit[b[12]], unit[b[8]], unit[b[4]], unit[b[0]]);
          const __m128 uy = _mm_set_ps(unit[b[13]], unit[b[9]], unit[b[5]], unit[b[1]]);
          const __m128 k = _mm_set_ps(fraction[b[14]], fraction[b[10]], fraction[b[6]], fraction[b[2]]);
          const __m128 one = _mm_set1_ps(1.0f);
          const __m128 uz = _mm_sqrt_ps(_mm_max_ps(_mm_sub_ps(_mm_sub_ps(one, _mm_mul_ps(ux, ux)), _mm_mul_ps(uy, uy)),
                                                   _mm_setzero_ps()));
          const __m128 zc = _mm_max_ps(uz, _mm_set1_ps(0.05f)), dc = dc4(i, c);
          const __m128 scale = _mm_div_ps(_mm_mul_ps(dc, _mm_sub_ps(one, k)), zc);
          base = _mm_mul_ps(dc, k);
          x = _mm_mul_ps(ux, scale), y = _mm_mul_ps(uy, scale), z = _mm_mul_ps(uz, scale);
        });
    folded = true;
  }
  if (!folded)
    for (size_t i = 0; i < n; ++i) t.texels[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  out.band1 = t.l1.has_value();

  if (std::optional<texture::Rgba> s =
          try_plane(read, world.lightmap_named("direct_light_shadows"), max_side, hdr.width, hdr.height, {0, 0, 0})) {
    std::vector<uint8_t> sun(n);
    for (size_t i = 0; i < n; ++i) sun[i] = uint8_t(255 - s->pixels[4 * i]);
    t.sun = std::move(sun);
  }
  return out;
}

}  // namespace tesk_bake::source2::lighting
