// A writer of PHY collision files for tests: solids whose ledge trees are built from a
// nested description, ledges with their triangles and point arrays, and a text section.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tesk_test::phyw {

using Bytes = std::vector<uint8_t>;

inline void put_u16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
inline void put_i32(Bytes& b, size_t at, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(u >> (8 * i));
}
inline void put_f32(Bytes& b, size_t at, float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  put_i32(b, at, v);
}

struct Ledge {
  std::vector<std::array<uint16_t, 3>> triangles;  // start points of the three edges
  std::vector<std::array<float, 3>> points;        // by index
};

// A tetrahedron of points 0..3 at `origin`, edge `size` (file units: metres).
inline Ledge tetra(std::array<float, 3> origin = {0, 0, 0}, float size = 1) {
  Ledge l;
  l.triangles = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  const auto [x, y, z] = origin;
  l.points = {{x, y, z}, {x + size, y, z}, {x, y + size, z}, {x, y, z + size}};
  return l;
}
// A flat ledge of three distinct points.
inline Ledge flat() {
  Ledge l;
  l.triangles = {{0, 1, 2}};
  l.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  return l;
}

// A ledge tree: a terminal node naming a ledge, or an inner node with two children.
struct Node {
  int ledge = -1;  // terminal when >= 0
  std::shared_ptr<Node> left, right;
};
inline std::shared_ptr<Node> leaf(int ledge) {
  auto n = std::make_shared<Node>();
  n->ledge = ledge;
  return n;
}
inline std::shared_ptr<Node> inner(std::shared_ptr<Node> l, std::shared_ptr<Node> r) {
  auto n = std::make_shared<Node>();
  n->left = std::move(l), n->right = std::move(r);
  return n;
}
// A balanced tree of `n` terminal nodes, each naming `ledge`.
inline std::shared_ptr<Node> balanced(size_t n, int ledge = 0) {
  if (n <= 1) return leaf(ledge);
  return inner(balanced(n / 2, ledge), balanced(n - n / 2, ledge));
}

struct Solid {
  std::vector<Ledge> ledges;
  std::shared_ptr<Node> tree;  // defaults to one terminal per ledge, in order
  std::string magic = "VPHY";

  // The solid data (magic, 24 bytes, then the surface data).
  Bytes build() const {
    Bytes s(28 + 36, 0);
    std::memcpy(s.data(), magic.data(), std::min<size_t>(4, magic.size()));
    auto root = tree;
    if (!root) {
      for (size_t i = ledges.size(); i-- > 0;) root = root ? inner(leaf(int(i)), root) : leaf(int(i));
    }
    put_i32(s, 28 + 32, int32_t(s.size() - 28));
    std::vector<std::pair<size_t, int>> terminals;  // node position in the solid data, ledge
    lay(s, root, terminals);
    std::vector<size_t> ledge_at;
    for (const Ledge& l : ledges) {
      const size_t at = s.size();
      ledge_at.push_back(at);
      s.resize(at + 16 + 16 * l.triangles.size(), 0);
      put_i32(s, at, int32_t(16 + 16 * l.triangles.size()));
      put_u16(s, at + 12, uint32_t(l.triangles.size()));
      for (size_t t = 0; t < l.triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) put_u16(s, at + 16 + 16 * t + 4 + 4 * e, l.triangles[t][e]);
      for (const auto& p : l.points) {
        const size_t q = s.size();
        s.resize(q + 16, 0);
        for (int c = 0; c < 3; ++c) put_f32(s, q + 4 * c, p[c]);
      }
    }
    for (auto [node, ledge] : terminals) put_i32(s, node + 4, int32_t(ledge_at.at(size_t(ledge))) - int32_t(node));
    return s;
  }

 private:
  static void lay(Bytes& s, const std::shared_ptr<Node>& n, std::vector<std::pair<size_t, int>>& terminals) {
    const size_t at = s.size();
    s.resize(at + 28, 0);
    if (n->ledge >= 0) {
      terminals.emplace_back(at, n->ledge);
      return;
    }
    lay(s, n->left, terminals);
    put_i32(s, at, int32_t(s.size() - at));
    lay(s, n->right, terminals);
  }
};

struct PhyWriter {
  uint32_t header_size = 16;
  int32_t solid_count = -1;  // -1: the number of solids
  std::vector<Solid> solids;
  std::string text;

  Bytes build() const {
    Bytes b(header_size, 0);
    put_i32(b, 0, int32_t(header_size));
    put_i32(b, 8, solid_count >= 0 ? solid_count : int32_t(solids.size()));
    for (const Solid& s : solids) {
      const Bytes d = s.build();
      const size_t at = b.size();
      b.resize(at + 4);
      put_i32(b, at, int32_t(d.size()));
      b.insert(b.end(), d.begin(), d.end());
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
  }
};

// Offset of solid `i`'s data (past its size field) in a built file.
inline size_t solid_data_at(const Bytes& b, size_t i) {
  size_t pos = size_t(b[0]) | size_t(b[1]) << 8;
  for (size_t k = 0; k < i; ++k) {
    int32_t m;
    std::memcpy(&m, b.data() + pos, 4);
    pos += 4 + size_t(m);
  }
  return pos + 4;
}

}  // namespace tesk_test::phyw
