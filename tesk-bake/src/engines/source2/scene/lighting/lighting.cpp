#include "engines/source2/scene/lighting/lighting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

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

std::optional<std::vector<Rgb8>> try_plane(const entities::ResourceReader& read, const std::optional<std::string>& name,
                                           uint32_t max_side, uint32_t w, uint32_t h, Rgb8 fill) {
  if (!name) return std::nullopt;
  try {
    return plane_at(read, *name, max_side, w, h, fill);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Rgb8> plane_at(const entities::ResourceReader& read, std::string_view name, uint32_t max_side,
                           uint32_t width, uint32_t height, Rgb8 fill) {
  std::optional<resource::Resource> r = read(name);
  if (!r) tesk::fail("{} is missing", name);
  const uint64_t n = uint64_t{width} * height;
  if (n > bake::atlas::MAX_TEXELS)
    tesk::fail("a {}x{} plane is past the {} texel limit", width, height, bake::atlas::MAX_TEXELS);
  texture::Rgba img = tesk::with_context(name, [&] { return texture::decode(*r, max_side); });
  const uint64_t w = img.width, h = img.height, have = img.pixels.size() / 4;
  const uint8_t* p = img.pixels.data();
  std::vector<Rgb8> out;
  if (w == width && h == height) {
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < std::min(n, have); ++i) out.push_back({p[4 * i], p[4 * i + 1], p[4 * i + 2]});
    out.resize(static_cast<size_t>(n), fill);
    return out;
  }
  out.assign(static_cast<size_t>(n), fill);
  if (w == 0 || h == 0) return out;
  for (uint64_t y = 0; y < height; ++y) {
    const uint64_t sy = std::min(y * h / height, h - 1);
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t s = sy * w + std::min(x * w / width, w - 1);
      if (s < have) out[y * width + x] = {p[4 * s], p[4 * s + 1], p[4 * s + 2]};
    }
  }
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
  t.texels.resize(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const float* c = &hdr.rgb[3 * i];
    t.texels[i] = {c[0], c[1], c[2]};
    sum += 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }
  out.mean = float(sum / double(std::max<size_t>(n, 1)));

  if (harmonic) {
    std::array<std::vector<Rgb8>, 3> planes;
    bool complete = true;
    for (int c = 0; c < 3 && complete; ++c) {
      std::optional<std::vector<Rgb8>> p =
          try_plane(read, world.lightmap_named(std::string("directional_irradiance_sh2_") + "rgb"[c]), max_side,
                    hdr.width, hdr.height, {128, 128, 128});
      if (p) planes[c] = std::move(*p);
      complete = bool(p);
    }
    if (!complete) {
      tesk::log::warn(LOG, "{}: no complete band-1 set, the lightmap stays flat", *name);
    } else {
      std::vector<std::array<uint8_t, 9>> l1(n);
      const std::array<float, 256>& unit = unit_table();
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
          const Rgb8 b = planes[c][i];
          const float dc = t.texels[i][c];
          t.texels[i][c] = settle(tesk::Vec3{unit[b[0]], unit[b[1]], unit[b[2]]} * dc, dc, &l1[i][3 * c]);
        }
      t.l1 = std::move(l1);
    }
  } else if (std::optional<std::vector<Rgb8>> p = try_plane(read, world.lightmap_named("directional_irradiance"),
                                                            max_side, hdr.width, hdr.height, {128, 128, 255})) {
    std::vector<std::array<uint8_t, 9>> l1(n);
    const std::array<float, 256>&unit = unit_table(), &fraction = fraction_table();
    for (size_t i = 0; i < n; ++i) {
      const Rgb8 b = (*p)[i];
      const float x = unit[b[0]], y = unit[b[1]], k = fraction[b[2]];
      const float z = std::sqrt(std::max(0.0f, 1 - x * x - y * y));
      const tesk::Vec3 dir{x, y, z};
      const float zc = std::max(z, 0.05f);
      for (int c = 0; c < 3; ++c) {
        const float dc = t.texels[i][c];
        t.texels[i][c] = settle(dir * (dc * (1 - k) / zc), dc * k, &l1[i][3 * c]);
      }
    }
    t.l1 = std::move(l1);
  }
  out.band1 = t.l1.has_value();

  if (std::optional<std::vector<Rgb8>> s =
          try_plane(read, world.lightmap_named("direct_light_shadows"), max_side, hdr.width, hdr.height, {0, 0, 0})) {
    std::vector<uint8_t> sun(n);
    for (size_t i = 0; i < n; ++i) sun[i] = uint8_t(255 - (*s)[i][0]);
    t.sun = std::move(sun);
  }
  return out;
}

}  // namespace tesk_bake::source2::lighting
