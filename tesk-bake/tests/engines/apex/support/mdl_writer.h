// Writes synthetic Apex studio models for the tests and fuzz seeds: the 96-byte model
// header, CPU data, a studio header with its material, body part, switch and vertex
// group tables, and vertex groups stored or Kestrune-compressed, in the pak or streamed.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

struct MeshRec {
  uint64_t flags = 0;
  uint32_t vertex_count = 0;
  uint16_t vertex_size = 0;
  Bytes vertices;
  std::vector<uint16_t> indices;
  uint32_t index_count_field = 0xFFFFFFFF;  // all ones: the list's length
};

struct GroupSpec {
  uint8_t mask = 1;
  std::vector<std::vector<MeshRec>> levels;  // one header per level, its mesh slots
  uint8_t compression = 0;                  // 0 stored, 3 Kestrune
  std::optional<int32_t> size, stored;       // overrides of the table's sizes
};

struct StudioSpec {
  std::vector<uint64_t> materials;
  // Body parts, each one model of (material slot, mesh slot) entries; a part of model
  // count 0 is listed but unused.
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> parts;
  std::vector<bool> part_unused;
  std::vector<float> switches;
  uint16_t switch_count_field = 0xFFFF;  // all ones: the list's length
  std::vector<GroupSpec> groups;
  std::string surface;
  bool surface_at_start = false;  // names FIX(1) = 0
  float mass = 0;
  Bytes collision;
  uint16_t source_field = 244;
};

inline void put_at(Bytes& b, size_t at, const void* v, size_t n) {
  if (b.size() < at + n) b.resize(at + n, 0);
  std::memcpy(b.data() + at, v, n);
}
template <typename T>
inline void put_at(Bytes& b, size_t at, T v) {
  put_at(b, at, &v, sizeof v);
}
inline size_t align4(Bytes& b) {
  b.resize((b.size() + 3) / 4 * 4, 0);
  return b.size();
}

// One vertex group's decompressed bytes.
inline Bytes group_bytes(const GroupSpec& g) {
  Bytes b(8, 0);
  b[1] = uint8_t(g.levels.size());
  b[3] = g.mask;
  put_at(b, 4, uint32_t(8 - 4));
  const size_t headers = 8;
  b.resize(headers + 8 * g.levels.size(), 0);
  for (size_t l = 0; l < g.levels.size(); ++l) {
    const size_t h = headers + 8 * l;
    b[h] = uint8_t(g.levels[l].size());
    const size_t recs = align4(b);
    put_at(b, h + 4, uint32_t(recs - (h + 4)));
    b.resize(recs + 48 * g.levels[l].size(), 0);
    for (size_t m = 0; m < g.levels[l].size(); ++m) {
      const MeshRec& r = g.levels[l][m];
      const size_t at = recs + 48 * m;
      put_at(b, at, r.flags);
      put_at(b, at + 8, r.vertex_count);
      put_at(b, at + 12, r.vertex_size);
      const size_t v = align4(b);
      b.insert(b.end(), r.vertices.begin(), r.vertices.end());
      put_at(b, at + 24, uint32_t(v - (at + 24)));
      const size_t ix = align4(b);
      for (uint16_t i : r.indices) put_at(b, b.size(), i);
      put_at(b, at + 16, uint32_t(ix - (at + 16)));
      put_at(b, at + 20, r.index_count_field == 0xFFFFFFFF ? uint32_t(r.indices.size()) : r.index_count_field);
    }
  }
  return b;
}

// The studio header and the vertex data of `s`.
inline std::pair<Bytes, Bytes> studio_bytes(const StudioSpec& s) {
  Bytes h(244, 0);
  put_at(h, 44, s.mass);
  put_at(h, 216, s.source_field);
  // Source name at 244, then the tables, each 4-aligned so offsets keep their low bit clear.
  const char src[] = "models/x.qc";
  h.insert(h.end(), src, src + sizeof src);
  size_t at = align4(h);
  put_at(h, 144, uint16_t(s.materials.size()));
  put_at(h, 146, uint16_t(at));
  for (uint64_t m : s.materials) put_at(h, h.size(), m);
  at = align4(h);
  put_at(h, 154, uint16_t(s.parts.size()));
  put_at(h, 156, uint16_t(at));
  const size_t bp = at;
  h.resize(bp + 16 * s.parts.size(), 0);
  for (size_t i = 0; i < s.parts.size(); ++i) {
    const size_t model = align4(h);
    put_at(h, bp + 16 * i + 2, uint16_t(model - (bp + 16 * i)));
    const bool unused = i < s.part_unused.size() && s.part_unused[i];
    put_at(h, bp + 16 * i + 8, int32_t(unused ? 0 : 1));
    h.resize(model + 16, 0);
    put_at(h, model + 4, uint16_t(s.parts[i].size()));
    put_at(h, model + 8, uint16_t(16));
    for (const auto& [mat, slot] : s.parts[i]) {
      const size_t e = h.size();
      h.resize(e + 20, 0);
      put_at(h, e, mat);
      put_at(h, e + 2, slot);
    }
  }
  at = align4(h);
  put_at(h, 200, uint16_t(at - 200));
  put_at(h, 202, s.switch_count_field == 0xFFFF ? uint16_t(s.switches.size()) : s.switch_count_field);
  for (float f : s.switches) put_at(h, h.size(), f);
  // Vertex data: the groups one after another.
  Bytes data;
  at = align4(h);
  put_at(h, 196, uint16_t(at - 196));
  put_at(h, 198, uint16_t(s.groups.size()));
  h.resize(at + 16 * s.groups.size(), 0);
  for (size_t k = 0; k < s.groups.size(); ++k) {
    const GroupSpec& g = s.groups[k];
    Bytes raw = group_bytes(g);
    Bytes stored = g.compression == 3 ? kestrune_stream(raw) : raw;
    const size_t off = data.size();
    data.insert(data.end(), stored.begin(), stored.end());
    put_at(h, at + 16 * k, int32_t(off));
    put_at(h, at + 16 * k + 4, g.stored.value_or(int32_t(stored.size())));
    put_at(h, at + 16 * k + 8, g.size.value_or(int32_t(raw.size())));
    h[at + 16 * k + 12] = g.compression;
  }
  if (s.surface_at_start) {
    put_at(h, 166, uint16_t(1));
  } else if (!s.surface.empty()) {
    at = align4(h);
    put_at(h, 166, uint16_t(at));
    h.insert(h.end(), s.surface.begin(), s.surface.end());
    h.push_back(0);
  }
  if (!s.collision.empty()) {
    // 32-aligned, named in the scaled form.
    h.resize((h.size() + 31) / 32 * 32, 0);
    put_at(h, 230, uint16_t((h.size() >> 4) | 1));
    h.insert(h.end(), s.collision.begin(), s.collision.end());
  }
  return {h, data};
}

struct ModelAsset {
  StudioSpec studio;
  std::optional<std::string> name = "mdl/props/x.rmdl";
  bool streamed = false;  // vertex data in streaming file 0 (the caller writes it)
  bool cpu_data = true;
  uint8_t version = 20;
};

// Adds pages and an entry of guid `guid` for `m` to `spec`; returns the vertex data (for
// a streaming file when `streamed`).
inline Bytes add_model(PakSpec& spec, const ModelAsset& m, uint64_t guid) {
  auto [studio, data] = studio_bytes(m.studio);
  const uint32_t first = uint32_t(spec.pages.size());
  Bytes head(96, 0);
  put_at(head, 0, uint32_t(first + 1));
  put_at(head, 4, uint32_t(0));
  const uint32_t none = 0xFFFFFFFF;
  put_at(head, 8, m.name ? uint32_t(first + 2) : none);
  put_at(head, 12, m.name ? uint32_t(0) : none);
  const bool in_pak = !m.streamed && !data.empty();
  put_at(head, 24, in_pak ? uint32_t(first + 4) : none);
  put_at(head, 28, in_pak ? uint32_t(0) : none);
  Bytes cpu(16, 0);
  put_at(cpu, 12, uint32_t(studio.size()));
  Bytes name;
  if (m.name) name.assign(m.name->begin(), m.name->end());
  name.push_back(0);
  spec.pages.push_back(head);
  spec.pages.push_back(studio);
  spec.pages.push_back(name);
  spec.pages.push_back(cpu);
  spec.pages.push_back(in_pak ? data : Bytes(1, 0));
  Entry e;
  e.guid = guid;
  e.head = {first, 0};
  if (m.cpu_data) e.data = {first + 3, 0};
  e.version = m.version;
  std::memcpy(e.kind, "mdl_", 4);
  if (m.streamed) e.streamed = 0;
  spec.entries.push_back(e);
  return data;
}

}  // namespace apex_test
