// Game models for the prop tests, built in memory: one detail level per surface list,
// packed 32-byte vertices on a fan, and a look-up of the fixture map's assets by name.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scene_fixture.h"

namespace tesk_test::iw_scene {

// One packed model vertex: position, colour bytes blue, green, red, alpha, texture
// coordinate and packed normal.
inline Bytes packed_vertex(tesk::Vec3 p, std::array<uint8_t, 4> bgra = {10, 20, 30, 40}, uint32_t uv = 0,
                           uint32_t normal = UP) {
  Bytes x(32, 0);
  std::memcpy(x.data(), &p, 12);
  std::memcpy(x.data() + 16, bgra.data(), 4);
  std::memcpy(x.data() + 20, &uv, 4);
  std::memcpy(x.data() + 24, &normal, 4);
  return x;
}

// A surface of `count` vertices on the unit square's corners (repeated), its triangles a
// fan over them; `last` replaces the final index when given.
template <typename Game>
Z::Surf fan_surface(Map<Game>& m, size_t count, std::optional<uint16_t> last = std::nullopt,
                    std::array<uint8_t, 4> bgra = {10, 20, 30, 40}, uint32_t uv = 0) {
  const std::array<tesk::Vec3, 4> corners = {tesk::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  Bytes verts, tris;
  for (size_t v = 0; v < count; ++v) {
    const Bytes x = packed_vertex(corners[v % 4], bgra, uv);
    verts.insert(verts.end(), x.begin(), x.end());
  }
  std::vector<uint16_t> idx;
  for (size_t v = 1; v + 1 < std::max<size_t>(count, 3); ++v)
    idx.insert(idx.end(), {0, static_cast<uint16_t>(v), static_cast<uint16_t>(v + 1)});
  if (last) idx.back() = *last;
  for (uint16_t i : idx) tris.push_back(static_cast<uint8_t>(i)), tris.push_back(static_cast<uint8_t>(i >> 8));
  Z::Surf s;
  s.verts = m.own(verts);
  s.tris = m.own(tris);
  s.vert_count = static_cast<uint16_t>(count);
  s.tri_count = static_cast<uint16_t>(idx.size() / 3);
  return s;
}

// A model whose one detail level holds `surfs`, each on `material`; bounds (0,0,0) to
// (extent, 1, 1).
template <typename Game>
Z::XModel prop_model(std::string name, std::vector<Z::Surf> surfs, std::optional<uint32_t> material,
                     float extent = 1) {
  Z::XModel x;
  x.name = std::move(name);
  x.lods.push_back({0, static_cast<uint16_t>(surfs.size()), 0, std::nullopt});
  x.materials.assign(surfs.size(), material);
  x.surfs = std::move(surfs);
  x.mins = {0, 0, 0};
  x.maxs = {extent, 1, 1};
  return x;
}

// The index of the first asset of the map named `name`.
template <typename Game>
uint32_t asset_named(const Map<Game>& m, std::string_view name) {
  for (size_t i = 0; i < m.zone.assets.size(); ++i)
    if (Z::asset_name(m.zone.assets[i]) == name) return static_cast<uint32_t>(i);
  return ~0u;
}

}  // namespace tesk_test::iw_scene
