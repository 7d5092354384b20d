/*
 * Builds a light-probe set from map entities and samples it. Probes::load collects the volumes,
 * decodes the six-face HDR atlas and the optional shadow atlas, and averages each face over the
 * volumes' texels as a fallback colour. Probes::cube then picks one volume for a point and blends
 * its neighbouring probes; grid_cube and grid_cell both go through it and convert the result from
 * Source 2 axes to level axes. Sampling indexes the layers directly and relies on the size checks
 * made while loading.
 */
#include "engines/source2/scene/probes/probes.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::probes {
namespace {

constexpr std::string_view LOG = "tesk_bake::source2::probes";
using q3::entities::trim;

// Goes through float, so a text such as "16.0" can still give a count, and saturates to 32 bits. A
// missing or unparsable key yields none, which makes volumes_of drop the entity.
std::optional<uint32_t> count_of(const entities::RawEntity& e, std::string_view key, bool trimmed) {
  std::optional<float> f;
  if (trimmed) {
    auto v = e.get(key);
    if (!v) return std::nullopt;
    f = tesk::text::parse_f32(trim(*v));
  } else {
    f = e.f32(key);
  }
  if (!f) return std::nullopt;
  return tesk::text::saturate_u32(*f);
}

// Takes the first entity in list order that has the key, even when its value is empty; later
// entities naming another texture are ignored.
std::optional<std::string> first_value(const std::vector<entities::RawEntity>& ents, std::string_view key) {
  for (const entities::RawEntity& e : ents)
    if (auto v = e.get(key)) {
      std::string s(*v);
      std::replace(s.begin(), s.end(), '\\', '/');
      return s;
    }
  return std::nullopt;
}

// Picks the volume that lights a point, or null when the point lies in none. The pointer refers
// into `vols` and lives only as long as that vector stays unchanged.
const Volume* volume_at(const std::vector<Volume>& vols, tesk::Vec3 p) {
  const Volume* best = nullptr;
  for (const Volume& v : vols) {
    bool in = true;
    // Bounds are inclusive on both sides, and the negated test also puts a NaN coordinate outside.
    for (int a = 0; a < 3; ++a)
      if (!(p[a] >= v.min[a] && p[a] <= v.min[a] + float(v.size[a]) * v.voxel)) in = false;
    if (!in) continue;
    // A higher level wins whatever the size; at equal level the smaller box wins, and at equal
    // size the later one. A small room volume of level 0 therefore loses to a huge one of level 1.
    if (!best || v.level > best->level || (v.level == best->level && v.volume <= best->volume)) best = &v;
  }
  return best;
}

// Gamma-encodes a linear value with exponent 1/2.2: 0.5 at scale 1 gives 0.73 · 255, stored as
// 186. Negatives are raised to 0 before the power, which would otherwise be NaN.
uint8_t encode(float c, float scale) {
  double v = std::pow(std::max(double(c) * scale, 0.0), double(0.45454544f)) * 255.0;
  return uint8_t(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

std::vector<Volume> volumes_of(const std::vector<entities::RawEntity>& ents) {
  std::vector<Volume> out;
  for (const entities::RawEntity& e : ents) {
    auto cls = e.get("classname");
    // Matches by suffix, so prefixed classes such as "env_combined_light_probe_volume" qualify
    // too.
    if (!cls || cls->size() <= 17 || !cls->ends_with("light_probe_volume")) continue;
    std::optional<tesk::Vec3> origin = e.vec3("origin"), mins = e.vec3("box_mins");
    if (!origin || !mins) continue;
    auto voxel_text = e.get("voxel_size");
    std::optional<float> voxel = voxel_text ? tesk::text::parse_f32(trim(*voxel_text)) : std::nullopt;
    // A NaN, zero or negative voxel is refused here because cube divides by it.
    if (!voxel || !(*voxel > 0)) continue;
    Volume v;
    bool ok = true;
    for (int a = 0; a < 3 && ok; ++a) {
      const char axis = "xyz"[a];
      std::optional<uint32_t> n = count_of(e, fmt::format("light_probe_size_{}", axis), true);
      std::optional<uint32_t> at = count_of(e, fmt::format("light_probe_atlas_{}", axis), false);
      // Zero sizes must not get through: cube computes n - 1 on unsigned counts.
      if (!n || *n == 0 || !at) ok = false;
      else v.size[a] = *n, v.atlas[a] = *at;
    }
    if (!ok) continue;
    // box_mins is relative to the entity's origin; no rotation is applied, so every volume is an
    // axis-aligned box.
    v.min = *origin + *mins;
    v.voxel = *voxel;
    v.volume = (float(v.size[0]) * v.voxel) * (float(v.size[1]) * v.voxel) * (float(v.size[2]) * v.voxel);
    auto level = e.get("indoor_outdoor_level");
    if (level) {
      std::string_view s = trim(*level);
      bool neg = !s.empty() && s[0] == '-';
      if (neg) s.remove_prefix(1);
      // The sign was stripped above, so the magnitude is checked against INT32_MAX before
      // negation. "-3" gives -3; text that does not parse or is too large leaves level 0.
      if (std::optional<uint32_t> u = tesk::text::parse_u32(s); u && *u <= uint32_t(INT32_MAX))
        v.level = neg ? -int32_t(*u) : int32_t(*u);
    }
    out.push_back(v);
  }
  return out;
}

std::optional<Sun> sun_of(const std::vector<entities::RawEntity>& ents) {
  for (const entities::RawEntity& e : ents)
    if (std::optional<entities::SunEnv> s = entities::sun_env(e)) {
      Sun sun;
      sun.direction = {s->direction[0], s->direction[1], s->direction[2]};
      sun.color = tesk::Vec3{s->color[0], s->color[1], s->color[2]} * s->intensity;
      sun.shadow_channel = s->shadow_channel.value_or(0);
      return sun;
    }
  return std::nullopt;
}

tesk::Vec3 cube_irradiance(const Faces& faces, tesk::Vec3 n) {
  static const std::array<tesk::Vec3, 6> AXES = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  tesk::Vec3 sum{};
  float weight = 0;
  for (size_t i = 0; i < 6; ++i) {
    float c = tesk::dot(AXES[i], n);
    if (c > 0) sum = sum + faces[i] * (c * c), weight += c * c;
  }
  if (weight > 1e-6f) return sum / weight;
  tesk::Vec3 mean{};
  for (const tesk::Vec3& f : faces) mean = mean + f;
  return mean / 6.0f;
}

Probes Probes::load(const vfs::Source2Vfs& vfs, const std::vector<entities::RawEntity>& ents) {
  return load([&](std::string_view n) { return vfs.read_resource(n); }, ents);
}

Probes Probes::load(const entities::ResourceReader& read, const std::vector<entities::RawEntity>& ents) {
  Probes p;
  p.volumes = volumes_of(ents);
  if (p.volumes.empty()) tesk::fail("no light probe volumes");
  std::optional<std::string> name = first_value(ents, "lightprobetexture");
  if (!name) tesk::fail("no lightprobetexture");
  std::optional<resource::Resource> r = read(*name);
  if (!r) tesk::fail("{} is missing", *name);
  auto [header, slices] = tesk::with_context(*name, [&] { return texture::decode_hdr_slices(*r); });
  // The atlas stacks six blocks of layers, one per face, so layer z of face f is slice f · depth +
  // z, with depth already divided by six.
  if (header.depth % 6 != 0) tesk::fail("{}: depth {} is not six layers", *name, header.depth);
  p.slices = std::move(slices);
  p.width = header.width;
  p.height = header.height;
  p.depth = header.depth / 6;
  if (p.slices.size() < size_t(p.depth) * 6) tesk::fail("{}: {} layers decoded of {}", *name, p.slices.size(), header.depth);
  // Every layer is checked here because the averaging below and cube index `rgb` without bounds
  // tests.
  for (const texture::HdrImage& s : p.slices)
    if (s.width != p.width || s.height != p.height || s.rgb.size() < size_t(p.width) * p.height * 3)
      tesk::fail("{}: a layer is not {}x{}", *name, p.width, p.height);

  // Shadows are optional: a failed read is ignored, a failed decode is logged, and a width or
  // height unlike the colour atlas leaves `shadows` empty. Loading goes on in each case.
  if (std::optional<std::string> shadow = first_value(ents, "lightprobetexture_dlshd")) {
    std::optional<resource::Resource> sr;
    try {
      sr = read(*shadow);
    } catch (const tesk::Error&) {
    }
    if (sr) {
      try {
        auto [sh, layers] = texture::decode_slices(*sr);
        if (sh.width == p.width && sh.height == p.height) p.shadows = std::move(layers);
      } catch (const tesk::Error& e) {
        tesk::log::warn(LOG, "{}: {}", *shadow, e.message());
      }
    }
  }

  // Only the part of each volume inside the atlas is walked: sizes come from entity
  // text and may claim billions of probes a side.
  std::array<double, 18> sums{};
  uint64_t count = 0;
  const std::array<uint32_t, 3> extent = {p.width, p.height, p.depth};
  for (const Volume& v : p.volumes) {
    std::array<uint32_t, 3> n{};
    // The first test keeps the unsigned subtraction from wrapping. An atlas offset of 60 with size
    // 10 in an extent of 64 walks 4 texels.
    for (int a = 0; a < 3; ++a) n[a] = v.atlas[a] >= extent[a] ? 0 : std::min(v.size[a], extent[a] - v.atlas[a]);
    for (uint32_t z = 0; z < n[2]; ++z)
      for (uint32_t y = 0; y < n[1]; ++y)
        for (uint32_t x = 0; x < n[0]; ++x) {
          const size_t texel = (size_t(v.atlas[0]) + x + size_t(p.width) * (size_t(v.atlas[1]) + y)) * 3;
          for (size_t f = 0; f < 6; ++f) {
            const std::vector<float>& rgb = p.slices[f * p.depth + v.atlas[2] + z].rgb;
            for (size_t c = 0; c < 3; ++c) sums[f * 3 + c] += rgb[texel + c];
          }
          ++count;
        }
  }
  // With no texel inside the atlas the mean stays black, which also avoids dividing by zero.
  if (count)
    for (size_t f = 0; f < 6; ++f)
      p.mean[f] = {float(sums[f * 3] / count), float(sums[f * 3 + 1] / count), float(sums[f * 3 + 2] / count)};
  p.sun = sun_of(ents);
  return p;
}

// Blends the eight probes around a point within the chosen volume. A point outside every volume
// gets the mean faces, shadow 1 and `inside` false, which callers use to tell the fallback apart.
Sample Probes::cube(tesk::Vec3 p) const {
  const Volume* v = volume_at(volumes, p);
  Sample s;
  if (!v || width == 0 || height == 0 || depth == 0) {
    s.faces = mean;
    return s;
  }
  // Per axis the two neighbouring atlas coordinates (clamped to the atlas) and weights.
  const uint32_t extent[3] = {width, height, depth};
  std::array<uint32_t, 3> at0{}, at1{};
  std::array<float, 3> w0{}, w1{};
  for (int a = 0; a < 3; ++a) {
    const uint32_t n = v->size[a];
    // Probes sit at voxel centres, hence the half-voxel shift. With min 0, voxel 32 and size 4, p
    // = 40 gives t = 0.75: probe 0 weighs 0.25 and probe 1 weighs 0.75. Points in the outer half
    // voxel clamp to the edge probe.
    float t = std::clamp((p[a] - v->min[a]) / v->voxel - 0.5f, 0.0f, float(n - 1));
    uint32_t lo = std::min(uint32_t(std::floor(t)), n - 1);
    const uint32_t hi = std::min(lo + 1, n - 1);
    const float fr = lo + 1 < n ? t - float(lo) : 0.0f;
    w0[a] = 1 - fr, w1[a] = fr;
    // The sum is taken in 64 bits because offset and size come from entity text and could wrap 32
    // bits; the clamp then keeps the index inside the atlas.
    at0[a] = uint32_t(std::min<uint64_t>(uint64_t(v->atlas[a]) + lo, extent[a] - 1));
    at1[a] = uint32_t(std::min<uint64_t>(uint64_t(v->atlas[a]) + hi, extent[a] - 1));
  }
  // Corners in x, then y, then z order, so every sum adds up as it always has.
  float acc[18] = {};
  float shadow = 0;
  for (int cz = 0; cz < 2; ++cz) {
    const uint32_t z = cz ? at1[2] : at0[2];
    const float* face[6];
    for (size_t f = 0; f < 6; ++f) face[f] = slices[f * depth + z].rgb.data();
    // Only width and height were matched on loading, so the shadow atlas may have fewer layers; a
    // missing layer adds nothing to the sum.
    const texture::Rgba* shadow_img = !shadows.empty() && z < shadows.size() ? &shadows[z] : nullptr;
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 2; ++cx) {
        const float w = (cx ? w1[0] : w0[0]) * (cy ? w1[1] : w0[1]) * (cz ? w1[2] : w0[2]);
        if (!(w > 0)) continue;
        const uint32_t x = cx ? at1[0] : at0[0], y = cy ? at1[1] : at0[1];
        const size_t texel = (size_t(x) + size_t(width) * y) * 3;
        for (size_t f = 0; f < 6; ++f)
          for (size_t k = 0; k < 3; ++k) acc[3 * f + k] += face[f][texel + k] * w;
        if (shadow_img) {
          // Shadow texels have four bytes, and the sun's channel selects one of them, or channel 0
          // without a sun. The bound test below covers a channel or layer that runs past the data.
          const size_t i = (size_t(x) + size_t(shadow_img->width) * y) * 4 + (sun ? sun->shadow_channel : 0);
          if (i < shadow_img->pixels.size()) shadow += w * float(shadow_img->pixels[i]) / 255.0f;
        }
      }
  }
  for (size_t f = 0; f < 6; ++f) s.faces[f] = {acc[3 * f], acc[3 * f + 1], acc[3 * f + 2]};
  s.shadow = shadows.empty() ? 1.0f : shadow;
  s.inside = true;
  return s;
}

// Resamples all volumes onto one regular grid over their joint box, starting at the finest voxel
// and doubling the spacing until the grid fits the limits. Gives none when there are no volumes or
// no grid point falls inside one.
std::optional<ir::GridCubeVolume> Probes::grid_cube() const {
  tesk::Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::infinity()};
  tesk::Vec3 hi = -lo;
  float s = std::numeric_limits<float>::infinity();
  for (const Volume& v : volumes) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v.min[a]);
      hi[a] = std::max(hi[a], v.min[a] + float(v.size[a]) * v.voxel);
    }
    s = std::min(s, v.voxel);
  }
  // Without volumes the bounds are still infinite and inverted, so this test rejects that case as
  // well.
  for (int a = 0; a < 3; ++a)
    if (!(hi[a] - lo[a] > 0)) return std::nullopt;
  if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
  std::array<uint64_t, 3> n{};
  for (;;) {
    uint64_t raw_x = 0;
    for (int a = 0; a < 3; ++a) {
      uint64_t q = tesk::text::saturate_u64(std::ceil(double(hi[a] - lo[a]) / s));
      // A span needs one more point than it has steps: 100 units at spacing 32 take 4 steps and 5
      // points. A saturated count is left alone, since adding one would wrap it to 0.
      uint64_t c = q == UINT64_MAX ? q : q + 1;
      if (a == 0) raw_x = c;
      n[a] = std::max<uint64_t>(c, 2);
    }
    unsigned __int128 cells = (unsigned __int128)n[0] * n[1] * n[2];
    unsigned __int128 yz = (unsigned __int128)n[1] * n[2];
    if (raw_x <= 16384 && cells <= 2000000 && yz <= 16384) break;
    s *= 2;
    if (!std::isfinite(s)) return std::nullopt;
  }
  const uint32_t nx = uint32_t(n[0]), ny = uint32_t(n[1]), nz = uint32_t(n[2]);
  ir::GridCubeVolume g;
  const size_t total = size_t(nx) * ny * nz;
  for (auto& f : g.faces) f.resize(total);
  std::vector<float> sun_vis(total, 0);
  bool any = false;
  for (uint32_t k = 0; k < ny; ++k)
    for (uint32_t j = 0; j < nz; ++j)
      for (uint32_t i = 0; i < nx; ++i) {
        // Level z is Source 2 -y, so row k = 0 samples the largest y: with ny = 5 it reads y step
        // 4. The origin set below negates that same y, and the two must change together.
        Sample smp = cube({lo.x + float(i) * s, lo.y + float(ny - 1 - k) * s, lo.z + float(j) * s});
        const size_t c = size_t(k) * nz * nx + size_t(j) * nx + i;
        // Reorders the faces to +x, -x, +y, -y, +z, -z in level axes: level +y is Source 2 +z
        // (face 2), and level +z is Source 2 -y (face 4).
        g.faces[0][c] = smp.faces[0];
        g.faces[1][c] = smp.faces[3];
        g.faces[2][c] = smp.faces[2];
        g.faces[3][c] = smp.faces[5];
        g.faces[4][c] = smp.faces[4];
        g.faces[5][c] = smp.faces[1];
        // Stores sun visibility, the inverse of shadow; points outside every volume count as unlit
        // by the sun.
        sun_vis[c] = smp.inside ? 1 - smp.shadow : 0;
        any = any || smp.inside;
      }
  if (!any) return std::nullopt;
  g.dims = {nx, nz, ny};
  g.origin = {lo.x, lo.z, -(lo.y + float(ny - 1) * s)};
  g.cell = {s, s, s};
  if (!shadows.empty()) g.sun = std::move(sun_vis);
  return g;
}

// Splits one sample into an ambient colour, the mean of the six faces, and a single directed
// light. That light is the sun where more than 5% of it arrives, else the brightest face.
GridCell grid_cell(const Probes& probes, uint32_t a, uint32_t b, uint32_t c, uint32_t ny, tesk::Vec3 o, float s,
                   float scale) {
  static const std::array<tesk::Vec3, 6> AXES = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  Sample smp = probes.cube({o.x + float(a) * s, o.y + float(ny - 1 - c) * s, o.z + float(b) * s});
  tesk::Vec3 ambient{};
  for (const tesk::Vec3& f : smp.faces) ambient = ambient + f / 6.0f;
  const float v = smp.inside ? 1 - smp.shadow : 0;
  tesk::Vec3 directed, dir;
  if (probes.sun && v > 0.05f) {
    directed = probes.sun->color * v;
    dir = probes.sun->direction;
  } else {
    size_t best = 0;
    float lum = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < 6; ++i) {
      const tesk::Vec3& f = smp.faces[i];
      float l = 0.2126f * f.x + 0.7152f * f.y + 0.0722f * f.z;
      if (l > lum) lum = l, best = i;
    }
    const tesk::Vec3& f = smp.faces[best];
    // Only the excess over the mean is directed, so the ambient part is not counted twice.
    directed = {std::max(f.x - ambient.x, 0.0f), std::max(f.y - ambient.y, 0.0f), std::max(f.z - ambient.z, 0.0f)};
    const tesk::Vec3& ax = AXES[best];
    // Turns the face axis into level axes: Source 2 up (0, 0, 1) becomes (0, 1, 0).
    dir = {ax.x, ax.z, -ax.y};
  }
  GridCell cell;
  const float inv = 1.0f / tesk::length(dir);
  // A zero-length direction makes the inverse infinite and ends as the zero vector instead of NaN.
  cell.direction = std::isfinite(inv) && inv > 0 ? dir * inv : tesk::Vec3{0, 0, 0};
  for (int i = 0; i < 3; ++i) cell.ambient[i] = encode(ambient[i], scale), cell.directed[i] = encode(directed[i], scale);
  return cell;
}

}  // namespace tesk_bake::source2::probes
