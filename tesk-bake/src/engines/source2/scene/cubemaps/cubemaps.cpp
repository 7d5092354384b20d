/*
 * Turns a map's cubemap entities into reflection-probe requests. For each entity of an accepted
 * class that names a texture, load fetches the decoded cubes through a per-call cache, picks one
 * by the entity's array index and hands it to probe_of, which reads the box, priority and fade
 * from the entity's keys. Textures decode through load_texture, which picks a mip level near the
 * wanted size and leaves the exact size to from_faces. Bad textures are raised as tesk::Error
 * below load and end there as notes, so one of them does not stop the other entities.
 */
#include "engines/source2/scene/cubemaps/cubemaps.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/error.h"
#include "core/text.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::cubemaps {

namespace {

using entities::RawEntity;
using q3::entities::trim;
using q3::entities::white_space_at;

bool probe_class(std::string_view c) {
  return c == "env_cubemap" || c == "env_cubemap_box" || c == "env_combined_light_probe_volume";
}

// Unsigned decimal with an optional "+"; anything else (a sign "-", other characters,
// overflow) gives 0.
uint64_t array_index(const RawEntity& e) {
  std::optional<std::string_view> v = e.get("array_index");
  if (!v) return 0;
  return tesk::text::parse_u64(trim(*v)).value_or(0);
}

// The sign is taken off by hand because the number itself is parsed as unsigned. A missing key, a
// malformed number or one outside int32 gives none, so the caller picks the default.
std::optional<int32_t> i32_of(const RawEntity& e, std::string_view key) {
  std::optional<std::string_view> v = e.get(key);
  if (!v) return std::nullopt;
  std::string_view s = trim(*v);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  // parse_u64 accepts a leading "+" of its own, so without this test "-+5" would pass as -5.
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::optional<uint64_t> u = tesk::text::parse_u64(s);
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  if (!u || *u > (neg ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return std::nullopt;
  return int32_t(neg ? -int64_t(*u) : int64_t(*u));
}

// NaN and infinity can come through here, so a caller that needs a finite value tests for it.
std::optional<float> f32_of(const RawEntity& e, std::string_view key) {
  std::optional<std::string_view> v = e.get(key);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

// The smallest non-zero edge fade raised to 1, else |fademindist| raised to 1, else 64.
float fade_of(const RawEntity& e) {
  if (std::optional<std::string_view> v = e.get("edge_fade_dists")) {
    std::string_view s = *v;
    // Infinity marks "nothing found", which is unambiguous because only finite values are taken
    // below. "0 8 0.5" gives 0.5, raised to 1; "0 0 0" leaves it infinite and falls through to
    // fademindist.
    float best = INFINITY;
    for (size_t i = 0; i < s.size();) {
      if (size_t w = white_space_at(s, i)) {
        i += w;
        continue;
      }
      const size_t start = i;
      while (i < s.size() && !white_space_at(s, i)) ++i;
      if (std::optional<float> f = tesk::text::parse_f32(s.substr(start, i - start)); f && std::isfinite(*f) && *f != 0)
        best = std::min(best, std::fabs(*f));
    }
    if (best != INFINITY) return std::max(best, 1.0f);
  }
  // A NaN or infinite distance would reach the level as its fade: only finite ones count.
  if (std::optional<float> f = f32_of(e, "fademindist"); f && std::isfinite(*f) && *f != 0) return std::max(std::fabs(*f), 1.0f);
  return 64;
}

ir::SceneProbe probe_of(const RawEntity& e, const cubemap::Cube& cube) {
  const tesk::Vec3 o = vec3_of(e, "origin").value_or(tesk::Vec3{});
  tesk::Vec3 a, b;
  // The box needs both corners; with only one of them the radius cube is used.
  std::optional<tesk::Vec3> mins = vec3_of(e, "box_mins"), maxs = vec3_of(e, "box_maxs");
  if (mins && maxs) {
    a = o + *mins, b = o + *maxs;
  } else {
    const float r = f32_of(e, "influenceradius").value_or(512);
    a = o - tesk::Vec3{r, r, r}, b = o + tesk::Vec3{r, r, r};
  }
  tesk::Vec3 lo, hi;
  // Sorts the corners on each axis, so swapped mins and maxs still give a box with lo below hi.
  for (int k = 0; k < 3; ++k) lo[k] = std::min(a[k], b[k]), hi[k] = std::max(a[k], b[k]);
  // Level axes are (x, z, -y) of the map's. Negating y swaps its ends: map y from 10 to 30 becomes
  // level z from -30 to -10, hence hi.y in the low corner.
  const tesk::Box3 box{{lo.x, lo.z, -hi.y}, {hi.x, hi.z, -lo.y}};

  ir::SceneProbe p;
  p.faces = cube.faces;
  p.size = cube.size;
  p.placement.pos = {o.x, o.z, -o.y};
  p.placement.influence = box;
  p.placement.parallax = tesk::ProbeParallax{tesk::ProbeParallax::Box{box.lo, box.hi}};
  p.placement.cubemap = 0;
  p.placement.priority = i32_of(e, "indoor_outdoor_level").value_or(0);
  p.placement.fade = fade_of(e);
  p.placement.intensity = 1;
  return p;
}

// The first level whose sides are at most probe_size, else the last; level 0 for 0.
uint32_t level_for(const texture::VtexHeader& h, uint32_t probe_size) {
  if (probe_size == 0) return 0;
  for (uint32_t l = 0; l < h.mip_count; ++l) {
    // Shifting a 32-bit side by 32 or more is undefined, so such levels count as 0. For a 1024
    // cube and probe_size 300 the sides run 1024, 512, 256 and level 2 is returned; from_faces
    // then resizes 256 to 300.
    const uint64_t w = l < 32 ? h.width >> l : 0, ht = l < 32 ? h.height >> l : 0;
    if (w <= probe_size && ht <= probe_size) return l;
  }
  return h.mip_count - 1;
}

std::vector<cubemap::Cube> load_texture(const entities::ResourceReader& read, const std::string& name, uint32_t probe_size) {
  std::optional<resource::Resource> r = read(name);
  if (!r) tesk::fail("{} is missing", name);
  const texture::VtexHeader h = texture::parse_header(*r);
  if (!h.cube()) tesk::fail("not a cubemap");
  std::vector<cubemap::Cube> out;
  // The order of the array is kept, since load indexes this list with the entity's array_index.
  for (const texture::Cube& c : texture::cubemap_array_hdr(*r, level_for(h, probe_size))) out.push_back(from_faces(c, probe_size));
  return out;
}

}  // namespace

std::optional<tesk::Vec3> vec3_of(const RawEntity& e, std::string_view key) { return e.vec3(key); }

cubemap::Cube from_faces(const texture::Cube& images, uint32_t size) {
  if (images.size() != 6) tesk::fail("a cube has {} faces, not 6", images.size());
  // Level +x, -x, +y, -y, +z, -z from the texture's faces 0, 1, 4, 5, 3, 2, unrotated.
  constexpr int FROM[6] = {0, 1, 4, 5, 3, 2};
  // The faces follow the same axis change as the box in probe_of: level +y is the texture's +z,
  // face 4, and level +z is its -y, face 3.
  cubemap::Faces faces;
  for (int k = 0; k < 6; ++k) faces[k] = images[FROM[k]].rgb;
  cubemap::Cube c = cubemap::Cube::from_faces(std::min(images[5].width, images[5].height), std::move(faces));
  if (size != 0 && size != c.size) c = c.resize(size);
  return c;
}

Loaded load(const vfs::Source2Vfs& vfs, const std::vector<RawEntity>& entities, uint32_t probe_size) {
  return load([&](std::string_view n) { return vfs.read_resource(n); }, entities, probe_size);
}

Loaded load(const entities::ResourceReader& read, const std::vector<RawEntity>& entities, uint32_t probe_size) {
  Loaded out;
  std::map<std::string, std::vector<cubemap::Cube>, std::less<>> cache;  // empty: the texture failed
  for (const RawEntity& e : entities) {
    const std::string_view cls = e.get("classname").value_or("");
    if (!probe_class(cls)) continue;
    std::string name(e.get("cubemaptexture").value_or(""));
    if (name.empty()) continue;
    // Done before the cache lookup, so both slash spellings of a path share one entry and one
    // decode.
    std::replace(name.begin(), name.end(), '\\', '/');
    const uint64_t index = array_index(e);
    auto it = cache.find(name);
    if (it == cache.end()) {
      std::vector<cubemap::Cube> cubes;
      try {
        cubes = load_texture(read, name, probe_size);
        out.notes.push_back(fmt::format("{}: {} cubemaps", name, cubes.size()));
      } catch (const tesk::Error& err) {
        cubes.clear();
        out.notes.push_back(fmt::format("{}: {}", name, err.message()));
      }
      // A failed texture is stored too, as an empty list, so later entities naming it neither read
      // it again nor repeat its error.
      it = cache.emplace(name, std::move(cubes)).first;
    }
    // An empty list fails this test for any index, so a failed texture yields no probe.
    if (index < it->second.size())
      out.probes.push_back(probe_of(e, it->second[index]));
    else
      out.notes.push_back(fmt::format("{}: no slice {} in {}", cls, index, name));
  }
  return out;
}

}  // namespace tesk_bake::source2::cubemaps
