// Writers of the munged chunks the Battlefront II scene reads, over the chunk writer:
// configuration data, world layers and placements, terrain, models, collision and
// textures. Each gives a whole chunk with its header.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/swbf2/ucfb/ucfb.h"
#include "ucfb_writer.h"

namespace swbf2_test {

inline std::string f32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return u32(v);
}

inline std::string floats(std::initializer_list<float> fs) {
  std::string s;
  for (float f : fs) s += f32(f);
  return s;
}

inline std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

inline std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline uint32_t hash(std::string_view name) { return tesk_bake::swbf2::ucfb::name_hash(name); }

// A configuration datum: the name's hash, float values, and an optional text.
inline std::string data(std::string_view name, std::vector<float> values, std::optional<std::string> text = {}) {
  std::string p = u32(hash(name)) + std::string(1, char(values.size()));
  for (float v : values) p += f32(v);
  if (text) p += u32(uint32_t(text->size() + 1)) + *text + '\0';
  return chunk("DATA", p);
}
inline std::string text_data(std::string_view name, std::string text) { return data(name, {}, std::move(text)); }
inline std::string scop(std::string_view children) { return chunk("SCOP", children); }

// A placement: its INFO (type, name, transform rows and position) and properties.
struct Placement {
  std::string class_name, name;
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<float, 3> position{};
  std::vector<std::pair<std::string, std::string>> properties;  // by name, hashed
};

inline std::string placement(std::string_view kind, const Placement& p) {
  std::string xfrm;
  for (float f : p.rotation) xfrm += f32(f);
  for (float f : p.position) xfrm += f32(f);
  std::string body = chunk("INFO", chunk("TYPE", p.class_name + '\0') + chunk("NAME", p.name + '\0') +
                                       chunk("XFRM", xfrm));
  for (const auto& [k, v] : p.properties) body += chunk("PROP", u32(hash(k)) + v + '\0');
  return chunk(kind, body);
}

inline std::string world(std::string_view layer, const std::vector<Placement>& instances,
                         std::string_view terrain = {}, std::string_view sky = {},
                         const std::vector<Placement>& regions = {}) {
  std::string body = chunk("NAME", std::string(layer) + '\0');
  if (!terrain.empty()) body += chunk("TNAM", std::string(terrain) + '\0');
  if (!sky.empty()) body += chunk("SNAM", std::string(sky) + '\0');
  for (const Placement& p : instances) body += placement("inst", p);
  for (const Placement& p : regions) body += placement("regn", p);
  return chunk("wrld", body);
}

// One terrain vertex: local position, normal and the bytes blue, green, red.
struct TerrainVertex {
  float x = 0, y = 0, z = 0;
  std::array<float, 3> normal{0, 1, 0};
  std::array<uint8_t, 3> bgr{255, 255, 255};
};

inline std::string ptch(const std::vector<uint8_t>& layers, const std::vector<TerrainVertex>& vertices) {
  std::string info(1, char(layers.size()));
  for (uint8_t l : layers) info += char(l);
  info += '\0';  // the list is read only when INFO holds more than it
  std::string vb = u32(uint32_t(vertices.size())) + u32(28) + u32(0);
  for (const TerrainVertex& v : vertices)
    vb += floats({v.x, v.y, v.z, v.normal[0], v.normal[1], v.normal[2]}) +
          std::string{char(v.bgr[0]), char(v.bgr[1]), char(v.bgr[2]), '\0'};
  return chunk("PTCH", chunk("INFO", info) + chunk("VBUF", vb));
}

// Every grid point of a patch at `height`, except those `skip` names (9·row + column).
inline std::vector<TerrainVertex> full_patch(float unit, float height, const std::vector<uint32_t>& skip = {}) {
  std::vector<TerrainVertex> out;
  for (uint32_t j = 0; j < 9; ++j)
    for (uint32_t k = 0; k < 9; ++k) {
      bool skipped = false;
      for (uint32_t s : skip) skipped = skipped || s == 9 * j + k;
      if (!skipped) out.push_back({float(k) * unit, height, float(j) * unit, {0, 1, 0}, {10, 20, 30}});
    }
  return out;
}

inline std::string tern(std::string_view name, float unit, uint16_t grid, const std::vector<std::string>& layers,
                        const std::vector<std::string>& patches) {
  std::string ltex;
  for (const std::string& l : layers) ltex += l + '\0';
  std::string info = f32(unit) + std::string(12, '\0') + u16(grid) + std::string(4, '\0') + u16(uint16_t(layers.size()));
  std::string pchs;
  for (const std::string& p : patches) pchs += p;
  return chunk("tern", chunk("NAME", std::string(name) + '\0') + chunk("INFO", info) + chunk("LTEX", ltex) +
                           chunk("PCHS", pchs));
}

// A model of one segment: a unit quad in the x-z plane at height 0 with a texture.
inline std::string modl(std::string_view name, std::string_view texture) {
  std::string verts;
  const float quad[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& q : quad) verts += floats({q[0], 0, q[1], 0, 1, 0, q[0], q[1]});
  std::string vbuf = chunk("VBUF", u32(4) + u32(32) + u32(0x222) + verts);
  std::string ibuf = chunk("IBUF", u32(4) + u16(0) + u16(1) + u16(2) + u16(3));
  std::string mtrl = chunk("MTRL", u32(1) + std::string("\xff\xff\xff\xff", 4) + std::string(4, '\0') + u32(50));
  std::string tnam = chunk("TNAM", u32(0) + std::string(texture) + '\0');
  return chunk("modl", chunk("NAME", std::string(name) + '\0') + chunk("segm", vbuf + ibuf + mtrl + tnam));
}

// A collision mesh: a closed box from `lo` to `hi` as six quad leaves.
inline std::string coll(std::string_view name, std::array<float, 3> lo, std::array<float, 3> hi) {
  std::string posi;
  for (int i = 0; i < 8; ++i) posi += floats({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  std::string tree;
  for (auto q : {std::array<uint16_t, 4>{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2},
                 {1, 3, 7, 5}}) {
    std::string leaf(1, char(4));
    leaf += std::string(6, '\0');
    for (uint16_t i : q) leaf += u16(i);
    tree += chunk("LEAF", leaf);
  }
  return chunk("coll", chunk("NAME", std::string(name) + '\0') + chunk("INFO", u32(8)) + chunk("POSI", posi) +
                           chunk("TREE", tree) + chunk("MASK", "\x01"));
}

// Primitives of a class: one box of half extents `half` at `at`.
inline std::string prim(std::string_view name, std::array<float, 3> half, std::array<float, 3> at) {
  std::string xfrm = floats({1, 0, 0, 0, 1, 0, 0, 0, 1, at[0], at[1], at[2]});
  return chunk("prim", chunk("INFO", std::string(name) + '\0') + chunk("NAME", std::string("p0\0", 3)) + chunk("MASK", "\x01") +
                           chunk("XFRM", xfrm) + chunk("DATA", u32(4) + floats({half[0], half[1], half[2]})));
}

// A texture of A8R8G8B8 pixels given as RGBA bytes, one mip level.
inline std::string tex(std::string_view name, uint16_t w, uint16_t h, const std::vector<uint8_t>& rgba) {
  std::string body;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    body += std::string{char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i]), char(rgba[i + 3])};
  std::string info = u32(21) + u16(w) + u16(h) + u32(0) + std::string(1, '\1') + std::string(3, '\0');
  std::string lvl = chunk("LVL_", chunk("INFO", u32(0)) + chunk("BODY", body));
  return chunk("tex_", chunk("NAME", std::string(name) + '\0') + chunk("FMT_", chunk("INFO", info) + chunk("FACE", lvl)));
}

inline std::string solid_tex(std::string_view name, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  return tex(name, 4, 4, px);
}

}  // namespace swbf2_test
