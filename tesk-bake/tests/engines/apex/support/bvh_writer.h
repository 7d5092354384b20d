// Writes synthetic collision trees for the tests, fuzz seeds and benchmarks: nodes, runs
// of float and packed triangles and quads, lists and own-space meshes, into the lumps of
// a map model. Each leaf writer records the triangles a walk must give back, so a tree
// built from a soup is checked against the same soup.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"

namespace apex_test {

struct Tri {
  tesk::Vec3 a, b, c;
  uint32_t contents = 0;
};

struct Corner16 {
  int16_t x = 0, y = 0, z = 0;
};

class TreeWriter {
 public:
  struct Child {
    uint32_t type = 1, index = 0;
    std::vector<Tri> tris;  // contents filled in by the parent
  };

  uint32_t leaf_base = 0, vertex_base = 0;
  tesk::Vec3 origin{10, 20, 30};
  float scale = 1.0f / 65535;

  TreeWriter(uint32_t leaf_base_ = 0, uint32_t vertex_base_ = 0) : leaf_base(leaf_base_), vertex_base(vertex_base_) {
    words.assign(leaf_base, 0xDEADBEEF);
    for (uint32_t i = 0; i < vertex_base; ++i) floats.insert(floats.end(), {-7, -7, -7});
  }

  uint8_t contents_index(uint32_t mask) {
    contents.push_back(mask);
    return uint8_t(contents.size() - 1);
  }

  tesk::Vec3 decode(Corner16 v, tesk::Vec3 o, float s) const {
    const float k = s * 65535.0f;
    return {o.x + float(v.x) * k, o.y + float(v.y) * k, o.z + float(v.z) * k};
  }

  static uint32_t run_header(uint32_t count, uint32_t base) { return ((count - 1) << 12) | ((base >> 10) << 16); }

  // A run of up to 16 records over float vertices, three new vertices per record.
  Child float_run(const std::vector<std::array<tesk::Vec3, 3>>& shapes, bool quad) {
    Child c{quad ? 6u : 4u, rel()};
    const uint32_t first = uint32_t(floats.size() / 3) - vertex_base;
    const uint32_t base = first / 1024 * 1024;
    words.push_back(run_header(uint32_t(shapes.size()), base));
    uint32_t running = base;
    for (const auto& s : shapes) {
      const uint32_t a = uint32_t(floats.size() / 3) - vertex_base;
      for (const auto& v : s) floats.insert(floats.end(), {v.x, v.y, v.z});
      words.push_back(record(a - running, quad));
      running = a;
      add_shape(c, s[0], s[1], s[2], quad);
    }
    return c;
  }

  // The same over packed vertices, decoded with the model's origin and scale.
  Child packed_run(const std::vector<std::array<Corner16, 3>>& shapes, bool quad) {
    Child c{quad ? 7u : 5u, rel()};
    const uint32_t first = uint32_t(packed.size());
    const uint32_t base = first / 1024 * 1024;
    words.push_back(run_header(uint32_t(shapes.size()), base));
    uint32_t running = base;
    for (const auto& s : shapes) {
      const uint32_t a = uint32_t(packed.size());
      packed.insert(packed.end(), s.begin(), s.end());
      words.push_back(record(a - running, quad));
      running = a;
      add_shape(c, decode(s[0], origin, scale), decode(s[1], origin, scale), decode(s[2], origin, scale), quad);
    }
    return c;
  }

  // A mesh in a space of its own: its triangle runs, then its quad runs, over local
  // vertices (at most 85 shapes in all), with `skipped` 3-byte entries after them.
  Child own_space(const std::vector<std::vector<std::array<Corner16, 3>>>& tri_runs,
                  const std::vector<std::vector<std::array<Corner16, 3>>>& quad_runs, tesk::Vec3 o, float s,
                  uint8_t skipped = 0) {
    Child c{8, rel()};
    std::vector<Corner16> local;
    for (const auto* g : {&tri_runs, &quad_runs})
      for (const auto& r : *g)
        for (const auto& sh : r) local.insert(local.end(), sh.begin(), sh.end());
    words.push_back(uint32_t(local.size()) | uint32_t(skipped) << 8 | uint32_t(tri_runs.size()) << 16 |
                    uint32_t(quad_runs.size()) << 24);
    for (float f : {o.x, o.y, o.z, s}) words.push_back(bits(f));
    std::vector<uint8_t> bytes(local.size() * 6 + size_t(skipped) * 3, 0xA5);
    for (size_t i = 0; i < local.size(); ++i) std::memcpy(bytes.data() + 6 * i, &local[i], 6);
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, bytes.data() + i, 4);
      words.push_back(w);
    }
    uint32_t v = 0;
    for (int g = 0; g < 2; ++g)
      for (const auto& r : g == 0 ? tri_runs : quad_runs) {
        words.push_back(run_header(uint32_t(r.size()), 0));
        uint32_t running = 0;
        for (const auto& sh : r) {
          words.push_back(record(v - running, g == 1));
          running = v;
          v += 3;
          add_shape(c, decode(sh[0], o, s), decode(sh[1], o, s), decode(sh[2], o, s), g == 1);
        }
      }
    return c;
  }

  // A list whose children are written right after its descriptors, each with its own
  // contents mask.
  Child list(const std::vector<std::pair<uint32_t, std::function<Child()>>>& kids) {
    Child c{3, rel()};
    const size_t at = words.size();
    words.push_back(uint32_t(kids.size()));
    for (size_t i = 0; i < kids.size(); ++i) words.push_back(0);
    for (size_t i = 0; i < kids.size(); ++i) {
      const size_t start = words.size();
      Child k = kids[i].second();
      const uint32_t size = uint32_t(words.size() - start);
      words[at + 1 + i] = uint32_t(contents_index(kids[i].first)) | k.type << 8 | size << 16;
      for (auto& t : k.tris) t.contents = kids[i].first;
      c.tris.insert(c.tris.end(), k.tris.begin(), k.tris.end());
    }
    return c;
  }

  // A node over up to four children (missing ones empty), all carrying `mask`.
  Child node(std::vector<Child> kids, uint32_t mask) {
    kids.resize(4);
    Child c{0, uint32_t(nodes.size() / 64)};
    std::vector<uint8_t> rec(64, 0x11);
    const uint32_t ci = contents_index(mask);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(rec.data() + at, &v, 4); };
    put(48, ci | kids[0].index << 8);
    put(52, 0x77 | kids[1].index << 8);
    put(56, kids[0].type | kids[1].type << 4 | kids[2].index << 8);
    put(60, kids[2].type | kids[3].type << 4 | kids[3].index << 8);
    nodes.insert(nodes.end(), rec.begin(), rec.end());
    for (auto& k : kids)
      for (auto t : k.tris) {
        if (k.type >= 4) t.contents = mask;  // nodes and lists carry their own
        c.tris.push_back(t);
      }
    return c;
  }

  // The map with this tree as model 0 (root node `root`), lumps 14, 18, 19, 3, 20, 16.
  tesk_bake::apex::bsp::Rbsp map(uint32_t root) const {
    tesk_bake::apex::bsp::Rbsp m;
    m.name = "maps/x.bsp";
    std::vector<uint8_t> model(64, 0);
    auto put = [&](size_t at, const void* v) { std::memcpy(model.data() + at, v, 4); };
    put(32, &root);
    put(36, &leaf_base);
    put(40, &vertex_base);
    put(48, &origin.x);
    put(52, &origin.y);
    put(56, &origin.z);
    put(60, &scale);
    m.put(0x0E, model);
    m.put(0x12, nodes);
    m.put(0x13, as_bytes(words));
    m.put(0x03, as_bytes(floats));
    m.put(0x14, as_bytes(packed));
    m.put(0x10, as_bytes(contents));
    return m;
  }

  std::vector<uint8_t> nodes;
  std::vector<uint32_t> words, contents;
  std::vector<float> floats;
  std::vector<Corner16> packed;

 private:
  uint32_t rel() const { return uint32_t(words.size()) - leaf_base; }
  static uint32_t bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  // A records naming A = running + add, B = A + 1, C = A + 2.
  static uint32_t record(uint32_t add, bool quad) { return quad ? (add | 0u << 10 | 1u << 19) : (add | 0u << 11 | 1u << 20); }
  static void add_shape(Child& c, tesk::Vec3 a, tesk::Vec3 b, tesk::Vec3 d, bool quad) {
    c.tris.push_back({a, b, d});
    if (quad) c.tris.push_back({b, b + d - a, d});
  }
  template <typename T>
  static std::vector<uint8_t> as_bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
  }
};

}  // namespace apex_test
