// Model collision surfaces for the tests, in the game's plane form: each triangle as its
// unit normal plane and the s and t planes on which its corners sit at (0, 0), (1, 0)
// and (0, 1), worked out in double precision.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vec.h"
#include "engines/iw/zone/zone.h"

namespace tesk_test::coll {

using tesk::Vec3;
using Tri3 = std::array<Vec3, 3>;

struct D3 {
  double x, y, z;
};
inline D3 d(Vec3 v) { return {v.x, v.y, v.z}; }
inline D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 scale(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }

inline std::array<float, 12> plane_form(const Tri3& t) {
  const D3 a = d(t[0]), e1 = sub(d(t[1]), a), e2 = sub(d(t[2]), a);
  D3 n = cross(e1, e2);
  n = scale(n, 1 / std::sqrt(dot(n, n)));
  const D3 en = cross(e2, n), ne = cross(n, e1);
  const D3 s = scale(en, 1 / dot(e1, en)), u = scale(ne, 1 / dot(e2, ne));
  return {float(n.x), float(n.y),       float(n.z), float(dot(n, a)), float(s.x), float(s.y),
          float(s.z), float(dot(s, a)), float(u.x), float(u.y),       float(u.z), float(dot(u, a))};
}

// The 48-byte records of `tris`, in order.
inline std::vector<uint8_t> triangle_bytes(const std::vector<Tri3>& tris) {
  std::vector<uint8_t> bytes;
  for (const Tri3& t : tris) {
    const auto f = plane_form(t);
    const size_t at = bytes.size();
    bytes.resize(at + 48);
    std::memcpy(bytes.data() + at, f.data(), 48);
  }
  return bytes;
}

// A collision surface over triangle records the caller keeps alive.
inline tesk_bake::iw::zone::CollSurf coll_surf(tesk_bake::iw::zone::View tris, Vec3 lo, Vec3 hi,
                                               uint32_t contents = 1, uint32_t flags = 0) {
  tesk_bake::iw::zone::CollSurf s;
  s.tris = tris;
  s.mins = tesk::to_array(lo), s.maxs = tesk::to_array(hi);
  s.contents = contents, s.surface_flags = flags;
  return s;
}

// The outward triangles of the box (0, 0, 0)–(l, l, l), each face an n × n grid.
inline std::vector<Tri3> cube(float l, int n = 1) {
  const std::array<std::array<Vec3, 3>, 6> faces = {{{Vec3{l, 0, 0}, {0, l, 0}, {0, 0, l}},
                                                     {Vec3{0, 0, 0}, {0, 0, l}, {0, l, 0}},
                                                     {Vec3{0, l, 0}, {0, 0, l}, {l, 0, 0}},
                                                     {Vec3{0, 0, 0}, {l, 0, 0}, {0, 0, l}},
                                                     {Vec3{0, 0, l}, {l, 0, 0}, {0, l, 0}},
                                                     {Vec3{0, 0, 0}, {0, l, 0}, {l, 0, 0}}}};
  std::vector<Tri3> out;
  for (const auto& f : faces)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        auto at = [&](int a, int b) { return f[0] + f[1] * (float(a) / float(n)) + f[2] * (float(b) / float(n)); };
        out.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        out.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  return out;
}

}  // namespace tesk_test::coll
