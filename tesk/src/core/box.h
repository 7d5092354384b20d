// The axis-aligned box of the geometry vocabulary, shared by the gameplay and lighting
// records, the batches and the bake side.
#pragma once

#include <array>
#include <cmath>
#include <string>

#include "core/vec.h"

namespace tesk {

// Low corner, then high corner.
struct Box3 {
  Vec3 lo{};
  Vec3 hi{};
  bool operator==(const Box3&) const = default;
};

// The box that holds nothing: any point grown into it becomes the whole box.
inline Box3 empty_box() { return {splat(F32_MAX), splat(-F32_MAX)}; }
// True when some axis has lo > hi (or a NaN bound).
inline bool is_empty(const Box3& b) { return !(b.lo.x <= b.hi.x && b.lo.y <= b.hi.y && b.lo.z <= b.hi.z); }

inline Box3 grown(const Box3& b, Vec3 p) { return {vmin(b.lo, p), vmax(b.hi, p)}; }
inline Box3 joined(const Box3& a, const Box3& b) { return {vmin(a.lo, b.lo), vmax(a.hi, b.hi)}; }
inline Box3 padded(const Box3& b, Vec3 pad) { return {b.lo - pad, b.hi + pad}; }
inline Vec3 center(const Box3& b) { return (b.lo + b.hi) * 0.5f; }
inline Vec3 extent(const Box3& b) { return b.hi - b.lo; }

// Closed on every side.
inline bool contains(const Box3& b, Vec3 p) {
  return p.x >= b.lo.x && p.x <= b.hi.x && p.y >= b.lo.y && p.y <= b.hi.y && p.z >= b.lo.z && p.z <= b.hi.z;
}
inline bool overlaps(const Box3& a, const Box3& b) {
  return a.lo.x <= b.hi.x && a.hi.x >= b.lo.x && a.lo.y <= b.hi.y && a.hi.y >= b.lo.y && a.lo.z <= b.hi.z &&
         a.hi.z >= b.lo.z;
}

// The six floats of a stored bounds: low corner x, y, z, then high corner x, y, z.
inline Box3 box_of(const std::array<float, 6>& b) { return {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}}; }
inline std::array<float, 6> six_of(const Box3& b) { return {b.lo.x, b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z}; }

// "x0..x1 y0..y1 z0..z1", each number the shortest text of its f32.
std::string box_text(const Box3& b);

}  // namespace tesk
