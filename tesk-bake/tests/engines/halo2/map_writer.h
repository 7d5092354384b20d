// Writes synthetic Halo 2 tags for the scene tests: tags whose blocks and byte
// positions are laid out inside their own data and patched once the cache places them,
// geometry sections with their resources, winged-edge collision boxes, and a whole
// maps folder ("lockout") with a shared cache and a textures.dat.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cache_writer.h"
#include "core/vec.h"
#include "engines/halo2/section/section.h"

namespace tesk_bake::halo2::testing {

inline void putf(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}

// One tag's data; blocks point into the data itself until `write_tags` places it.
struct Tag {
  std::string group, name;
  std::vector<uint8_t> bytes;
  std::vector<std::tuple<size_t, uint32_t, size_t>> blocks;  // (field, count, offset in the tag)
  std::vector<std::pair<size_t, size_t>> positions;          // (field, offset in the tag): absolute
  bool shared = false;  // named here, held by the shared cache
  bool empty = false;   // an empty slot of the tag list

  explicit Tag(std::string g = "", std::string n = "", size_t size = 16)
      : group(std::move(g)), name(std::move(n)), bytes(size, 0) {}

  // `n` zero bytes at the end, 4-aligned; their offset.
  size_t append(size_t n) {
    const size_t at = (bytes.size() + 3) & ~size_t(3);
    bytes.resize(at + n);
    return at;
  }
  size_t append(const std::vector<uint8_t>& data) {
    const size_t at = append(data.size());
    std::memcpy(bytes.data() + at, data.data(), data.size());
    return at;
  }
  // A block of `count` × `stride` zero bytes named by the field at `field`; its offset.
  size_t block(size_t field, uint32_t count, uint32_t stride) {
    const size_t at = append(size_t(count) * stride + 4);
    blocks.emplace_back(field, count, at);
    return at;
  }
  // The offset of the block the field at `field` names (the last one laid out), 0 for none.
  size_t block_of(size_t field) const {
    size_t at = 0;
    for (auto [f, count, rel] : blocks)
      if (f == field) at = rel;
    return at;
  }
  void set_count(size_t field, uint32_t count) {
    for (auto& [f, n, rel] : blocks)
      if (f == field) n = count;
  }
  void f32(size_t at, float v) { putf(bytes, at, v); }
  void u16(size_t at, uint16_t v) { put16(bytes, at, v); }
  void u32(size_t at, uint32_t v) { put32(bytes, at, v); }
  void vec(size_t at, tesk::Vec3 v) {
    f32(at, v.x);
    f32(at + 4, v.y);
    f32(at + 8, v.z);
  }
  // A tag reference; a negative tag is none.
  void ref(size_t at, const std::string& grp, int32_t tag) {
    put32(bytes, at, group_code(grp));
    put32(bytes, at + 4, tag < 0 ? 0xFFFFFFFF : 0xE0000000u | uint16_t(tag));
  }
};

// The inflated cache of `tags` (tag number = position), every block and position patched.
inline std::vector<uint8_t> write_tags(const std::vector<Tag>& tags, const std::string& scenario,
                                       const std::vector<std::string>& strings = {}) {
  CacheSpec spec;
  spec.scenario = scenario;
  spec.strings = strings;
  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    TagSpec ts{t.group, t.name, t.shared ? std::vector<uint8_t>{} : t.bytes, int16_t(t.empty ? -1 : int16_t(i)), t.shared};
    spec.tags.push_back(std::move(ts));
  }
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].shared) continue;
    for (auto [field, count, rel] : tags[i].blocks) {
      put32(body, at[i] + field, count);
      put32(body, at[i] + field + 4, pointer_of(spec, at[i] + rel));
    }
    for (auto [field, rel] : tags[i].positions) put32(body, at[i] + field, uint32_t(at[i] + rel));
  }
  return body;
}

// Where a section element keeps its counts and geometry fields.
enum class Layout { Cluster, Model, Bucket };

struct PartSpec {
  uint16_t type = 3;
  uint16_t shader = 0;
  uint16_t start = 0;
  uint16_t length = 0;
};

struct StreamSpec {
  uint8_t format = 1;
  uint8_t stride = 12;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> floats(std::initializer_list<float> v) {
  std::vector<uint8_t> b(4 * v.size());
  size_t k = 0;
  for (float f : v) putf(b, 4 * k++, f);
  return b;
}
inline std::vector<uint8_t> floats(const std::vector<float>& v) {
  std::vector<uint8_t> b(4 * v.size());
  for (size_t k = 0; k < v.size(); ++k) putf(b, 4 * k, v[k]);
  return b;
}

struct SectionSpec {
  uint32_t vertices = 0, triangles = 0;
  std::vector<StreamSpec> streams;
  std::vector<uint16_t> indices;
  std::vector<PartSpec> parts;
  uint16_t compression = 0;  // model sections only
};

// Writes section `s` into the element at `element` of `t` (the element already laid
// out), its geometry block appended to the tag.
inline void write_section(Tag& t, size_t element, const SectionSpec& s, Layout layout) {
  struct Res {
    uint8_t type;
    int16_t primary, secondary;
    std::vector<uint8_t> payload;
  };
  std::vector<Res> res;
  std::vector<uint8_t> parts;
  for (const PartSpec& p : s.parts) {
    const size_t at = parts.size();
    parts.resize(at + 10);
    put16(parts, at, p.type);
    put16(parts, at + 4, p.shader);
    put16(parts, at + 6, p.start);
    put16(parts, at + 8, p.length);
  }
  res.push_back({0, 0, 10, parts});
  std::vector<uint8_t> idx;
  for (uint16_t i : s.indices) put16(idx, idx.size(), i);
  res.push_back({0, 32, 0, idx});
  std::vector<uint8_t> desc(32 * s.streams.size(), 0);
  for (size_t i = 0; i < s.streams.size(); ++i) {
    desc[32 * i] = s.streams[i].format;
    desc[32 * i + 1] = s.streams[i].stride;
  }
  res.push_back({0, 1, 32, desc});
  for (size_t i = 0; i < s.streams.size(); ++i) res.push_back({2, 0, int16_t(i), s.streams[i].bytes});

  constexpr uint32_t HEADER = 8;
  std::vector<uint8_t> geometry(HEADER, 0);
  std::vector<uint8_t> entries;
  for (const Res& r : res) {
    const size_t off = geometry.size() - HEADER;
    geometry.resize(geometry.size() + 4);
    put32(geometry, geometry.size(), section::RSRC);
    geometry.insert(geometry.end(), r.payload.begin(), r.payload.end());
    while (geometry.size() % 4) geometry.push_back(0);
    std::vector<uint8_t> e(16, 0);
    e[0] = r.type;
    put16(e, 4, uint16_t(r.primary));
    put16(e, 6, uint16_t(r.secondary));
    put32(e, 8, uint32_t(r.payload.size()));
    put32(e, 12, uint32_t(off));
    entries.insert(entries.end(), e.begin(), e.end());
  }
  const size_t geo = t.append(geometry);
  size_t base = 0;
  switch (layout) {
    case Layout::Cluster:
      t.u16(element, uint16_t(s.vertices));
      t.u16(element + 2, uint16_t(s.triangles));
      base = 40;
      break;
    case Layout::Model:
      t.u16(element + 4, uint16_t(s.vertices));
      t.u16(element + 6, uint16_t(s.triangles));
      t.u16(element + 26, s.compression);
      base = 56;
      break;
    case Layout::Bucket: base = 12; break;
  }
  t.positions.emplace_back(element + base, geo);
  t.u32(element + base + 4, uint32_t(geometry.size()));
  t.u32(element + base + 8, HEADER);
  const size_t resources = layout == Layout::Bucket ? element + 28 : element + base + 16;
  const size_t table = t.append(entries);
  t.blocks.emplace_back(resources, uint32_t(res.size()), table);
}

// A flat quad (two triangles, one part) over the corners lo and hi of the plane z,
// facing up, with every stream a cluster carries and the given incident direction.
inline SectionSpec floor_section(tesk::Vec3 lo, tesk::Vec3 hi, tesk::Vec3 incident, uint16_t shader = 0) {
  SectionSpec s;
  s.vertices = 4;
  s.triangles = 2;
  const std::array<tesk::Vec3, 4> p{tesk::Vec3{lo.x, lo.y, lo.z}, tesk::Vec3{hi.x, lo.y, lo.z},
                                    tesk::Vec3{hi.x, hi.y, lo.z}, tesk::Vec3{lo.x, hi.y, lo.z}};
  const std::array<std::array<float, 2>, 4> uv{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  std::vector<float> pos, tex, frame, light, inc;
  for (int k = 0; k < 4; ++k) {
    pos.insert(pos.end(), {p[k].x, p[k].y, p[k].z});
    tex.insert(tex.end(), {uv[k][0], uv[k][1]});
    frame.insert(frame.end(), {0, 0, 1, 0, 1, 0, 1, 0, 0});
    light.insert(light.end(), {0.05f + 0.9f * uv[k][0], 0.05f + 0.9f * uv[k][1]});
    inc.insert(inc.end(), {incident.x, incident.y, incident.z});
  }
  s.streams = {{1, 12, floats(pos)}, {23, 8, floats(tex)}, {25, 36, floats(frame)}, {29, 8, floats(light)},
               {47, 12, floats(inc)}};
  s.indices = {0, 1, 2, 0, 2, 3};
  s.parts = {{3, shader, 0, 6}};
  return s;
}

// A box from lo to hi: 8 corners, 12 triangles in one part, positions only.
inline SectionSpec box_section(tesk::Vec3 lo, tesk::Vec3 hi, uint16_t shader = 0, uint16_t type = 3) {
  SectionSpec s;
  s.vertices = 8;
  s.triangles = 12;
  std::vector<float> pos;
  for (int k = 0; k < 8; ++k)
    pos.insert(pos.end(), {k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
  s.streams = {{1, 12, floats(pos)}};
  s.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  s.parts = {{type, shader, 0, 36}};
  return s;
}

// A winged-edge collision box from lo to hi written at the four block fields of the
// element at `element`; every surface names collision material `material`.
inline void write_collision_box(Tag& t, size_t element, std::array<size_t, 4> fields, tesk::Vec3 lo, tesk::Vec3 hi,
                                int16_t material = 0) {
  const std::array<tesk::Vec3, 6> planes{tesk::Vec3{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  const std::array<std::array<int16_t, 4>, 6> loops{{{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3},
                                                     {1, 2, 6, 5}}};
  const size_t pl = t.block(element + fields[0], 6, 16);
  for (int k = 0; k < 6; ++k) {
    t.vec(pl + 16 * k, planes[k]);
    const float d = planes[k].x + planes[k].y + planes[k].z > 0 ? tesk::dot(planes[k], hi) : tesk::dot(planes[k], lo);
    t.f32(pl + 16 * k + 12, d);
  }
  const size_t su = t.block(element + fields[1], 6, 8);
  const size_t ed = t.block(element + fields[2], 24, 12);
  for (int k = 0; k < 6; ++k) {
    t.u16(su + 8 * k, uint16_t(k));
    t.u16(su + 8 * k + 2, uint16_t(4 * k));
    t.u16(su + 8 * k + 6, uint16_t(material));
    for (int e = 0; e < 4; ++e) {
      const size_t at = ed + 12 * (4 * k + e);
      t.u16(at, uint16_t(loops[k][e]));
      t.u16(at + 2, uint16_t(loops[k][(e + 1) % 4]));
      t.u16(at + 4, uint16_t(4 * k + (e + 1) % 4));
      t.u16(at + 6, 0xFFFF);
      t.u16(at + 8, uint16_t(k));
    }
  }
  const size_t ve = t.block(element + fields[3], 8, 16);
  for (int k = 0; k < 8; ++k) t.vec(ve + 16 * k, {k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
}

// A bitmap tag of one `w` × `h` A8R8G8B8 level whose pixels lie at `offset` (of the
// cache, or of textures.dat when the folder has one).
inline Tag bitmap_tag(std::string name, uint16_t w, uint16_t h, uint32_t offset) {
  Tag t("bitm", std::move(name), 72);
  const size_t d = t.block(68, 1, 168);
  t.u16(d + 4, w);
  t.u16(d + 6, h);
  t.u16(d + 12, 11);
  t.u32(d + 56, offset);
  t.u32(d + 80, uint32_t(w) * h * 4);
  return t;
}

// One textures.dat entry of a single zlib segment; appended to `dat`, its offset.
inline uint32_t texture_entry(std::vector<uint8_t>& dat, const std::vector<uint8_t>& pixels) {
  const uint32_t at = uint32_t(dat.size());
  const std::vector<uint8_t> z = zlib_of(pixels);
  put32(dat, dat.size(), 1);
  put32(dat, dat.size(), uint32_t(z.size()));
  dat.insert(dat.end(), z.begin(), z.end());
  return at;
}

// A shader with a template, bitmaps in its post-process block, constants and a base.
inline Tag shader_tag(std::string name, int32_t template_tag, const std::vector<int16_t>& bitmaps,
                      const std::vector<std::array<float, 4>>& constants = {}, int32_t base = -1) {
  Tag t("shad", std::move(name), 40);
  if (base >= 0) {
    const size_t p = t.block(12, 1, 80);
    t.ref(p, "bitm", base);
    t.ref(p + 8, "bitm", -1);
  }
  const size_t post = t.block(32, 1, 124);
  t.u16(post, uint16_t(template_tag));
  const size_t bm = t.block(post + 4, uint32_t(bitmaps.size()), 12);
  for (size_t k = 0; k < bitmaps.size(); ++k) t.u16(bm + 12 * k, uint16_t(bitmaps[k]));
  const size_t c = t.block(post + 20, uint32_t(constants.size()), 16);
  for (size_t k = 0; k < constants.size(); ++k)
    for (int j = 0; j < 4; ++j) t.f32(c + 16 * k + 4 * j, constants[k][j]);
  return t;
}

}  // namespace tesk_bake::halo2::testing
