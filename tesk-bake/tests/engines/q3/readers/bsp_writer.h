// A small IBSP 46 writer for fixtures: a `Bsp` record as a map file, with the lump
// directory open to patching so tests can write maps no compiler would.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engines/q3/readers/bsp.h"

namespace tesk_test::bsp {

using Bytes = std::vector<uint8_t>;
using tesk_bake::q3::bsp::Bsp;

namespace detail {
template <typename T>
void put(Bytes& b, T v) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  b.insert(b.end(), raw, raw + sizeof(T));
}
inline void vec(Bytes& b, const tesk::Vec3& v) {
  put(b, v.x);
  put(b, v.y);
  put(b, v.z);
}
inline void text(Bytes& b, std::string_view s, size_t n) {
  for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
}  // namespace detail

// The 17 lumps of a map, in lump order (3 to 6 and 16 empty unless a test fills them).
inline std::vector<Bytes> lumps_of(const Bsp& m) {
  using namespace detail;
  std::vector<Bytes> l(17);
  l[0].assign(m.entities.begin(), m.entities.end());
  if (!m.entities.empty()) l[0].push_back(0);
  for (const auto& t : m.textures) {
    text(l[1], t.name, 64);
    put(l[1], t.flags);
    put(l[1], t.contents);
  }
  for (const auto& p : m.planes) {
    vec(l[2], p.normal);
    put(l[2], p.dist);
  }
  for (const auto& x : m.models) {
    vec(l[7], x.mins);
    vec(l[7], x.maxs);
    put(l[7], x.first_face);
    put(l[7], x.face_count);
    put(l[7], x.first_brush);
    put(l[7], x.brush_count);
  }
  for (const auto& b : m.brushes) {
    put(l[8], b.first_side);
    put(l[8], b.side_count);
    put(l[8], b.texture);
  }
  for (const auto& s : m.brush_sides) {
    put(l[9], s.plane);
    put(l[9], s.texture);
  }
  for (const auto& v : m.vertices) {
    vec(l[10], v.position);
    put(l[10], v.st[0]);
    put(l[10], v.st[1]);
    put(l[10], v.lightmap_st[0]);
    put(l[10], v.lightmap_st[1]);
    vec(l[10], v.normal);
    l[10].insert(l[10].end(), v.color.begin(), v.color.end());
  }
  for (int32_t i : m.meshverts) put(l[11], i);
  for (const auto& f : m.fogs) {
    text(l[12], f.name, 64);
    put(l[12], f.brush);
    put(l[12], f.visible_side);
  }
  for (const auto& f : m.faces) {
    put(l[13], f.texture);
    put(l[13], f.fog);
    put(l[13], f.surface_type);
    put(l[13], f.first_vertex);
    put(l[13], f.vertex_count);
    put(l[13], f.first_meshvert);
    put(l[13], f.meshvert_count);
    put(l[13], f.lightmap);
    l[13].resize(l[13].size() + 52, 0);
    vec(l[13], f.normal);
    put(l[13], f.patch_size[0]);
    put(l[13], f.patch_size[1]);
  }
  for (const auto& page : m.lightmaps) l[14].insert(l[14].end(), page.begin(), page.end());
  l[15] = m.light_grid;
  return l;
}

// Header, directory and the lumps one after another.
inline Bytes write_lumps(const std::vector<Bytes>& lumps, int32_t version = 46) {
  using namespace detail;
  Bytes out = {'I', 'B', 'S', 'P'};
  put(out, version);
  uint32_t at = 8 + 17 * 8;
  for (const auto& l : lumps) {
    put(out, static_cast<int32_t>(at));
    put(out, static_cast<int32_t>(l.size()));
    at += static_cast<uint32_t>(l.size());
  }
  for (const auto& l : lumps) out.insert(out.end(), l.begin(), l.end());
  return out;
}

inline Bytes write(const Bsp& m) { return write_lumps(lumps_of(m)); }

// Rewrites one directory entry of a written map.
inline void set_lump(Bytes& file, int index, int32_t offset, int32_t length) {
  std::memcpy(file.data() + 8 + 8 * index, &offset, 4);
  std::memcpy(file.data() + 12 + 8 * index, &length, 4);
}

// A map of one textured quad: a world model with one planar face of four vertices, two
// triangles, one brush of six axial sides around it, and one lightmap page.
inline Bsp quad() {
  Bsp m;
  m.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  m.textures = {{"textures/base/floor", 0, 1}};
  for (int a = 0; a < 3; ++a) {
    tesk::Vec3 n{};
    n[a] = 1;
    m.planes.push_back({n, 64});
    n[a] = -1;
    m.planes.push_back({n, 0});
  }
  m.brushes = {{0, 6, 0}};
  for (int i = 0; i < 6; ++i) m.brush_sides.push_back({i, 0});
  for (int i = 0; i < 4; ++i) {
    tesk_bake::q3::bsp::Vertex v;
    v.position = {float(i & 1) * 64, float(i >> 1) * 64, 64};
    v.st = {float(i & 1), float(i >> 1)};
    v.normal = {0, 0, 1};
    v.color = {255, 255, 255, 255};
    m.vertices.push_back(v);
  }
  m.meshverts = {0, 1, 2, 2, 1, 3};
  tesk_bake::q3::bsp::Face f;
  f.texture = 0;
  f.surface_type = 1;
  f.vertex_count = 4;
  f.meshvert_count = 6;
  f.lightmap = 0;
  f.normal = {0, 0, 1};
  m.faces = {f};
  m.lightmaps = {Bytes(tesk_bake::q3::bsp::LIGHTMAP_BYTES, 128)};
  m.light_grid = Bytes(16, 7);
  m.models = {{{0, 0, 0}, {64, 64, 64}, 0, 1, 0, 1}};
  return m;
}

}  // namespace tesk_test::bsp
