/*
 * Walks a model's collision trees and gathers their triangles into one part per flag value.
 * collision_triangles decodes the headers and has each tree's triangles passed to a callback;
 * collision_of supplies that callback, counts the triangles it leaves out and sorts the parts by
 * size. The trees share a single contents table.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/error.h"
#include "engines/apex/bvh/bvh.h"
#include "engines/apex/collision/collision.h"
#include "engines/apex/mdl/mdl.h"

namespace tesk_bake::apex::mdl {

namespace {
// A count that means no trees; it has to be tested before MAX_TREES, which it exceeds.
constexpr int32_t NO_COLLISION = 4161536;
constexpr int32_t MAX_TREES = 64;
}  // namespace

void collision_triangles(std::span<const uint8_t> data,
                         tesk::pool::FnRef<void(const tesk::Vec3&, const tesk::Vec3&, const tesk::Vec3&, uint32_t)> action) {
  const Bytes b(data, "the collision model");
  const int32_t count = b.i32(12);
  if (count <= 0 || count == NO_COLLISION) return;
  if (count > MAX_TREES) tesk::fail("{} collision headers", count);
  const int32_t table = b.i32(0);
  std::span<const uint8_t> contents;
  // A table offset outside the data leaves contents empty instead of failing.
  if (table >= 0 && uint64_t(table) < data.size()) contents = Bytes::tail(data, uint64_t(table), 4);
  for (int32_t l = 0; l < count; ++l) {
    // Headers of 40 B start at 16, so header 1 is at 56 and its scale at 92.
    const uint64_t at = 16 + 40 * uint64_t(l);
    auto offset = [&](uint64_t field) {
      const int32_t o = b.i32(at + field);
      if (o < 0) tesk::fail("collision header {} has a negative offset", l);
      return uint64_t(o);
    };
    const uint64_t nodes = offset(4), vertices = offset(8), leaves = offset(12);
    bvh::Model m;
    m.nodes = Bytes::tail(data, nodes, 64);
    // The same bytes are offered as 12 B and as 6 B records.
    m.vertices = Bytes::tail(data, vertices, 12);
    m.packed = Bytes::tail(data, vertices, 6);
    m.leaf_bytes = Bytes::tail(data, leaves, 1);
    m.contents = contents;
    m.origin = b.vec3(at + 24);
    m.scale = b.f32(at + 36);
    bvh::Stats unused;
    bvh::walk(m, {0, 0, 0}, action, unused);
  }
}

std::pair<std::vector<CollisionPart>, uint64_t> collision_of(std::span<const uint8_t> data) {
  std::map<uint32_t, collision::Cell> cells;
  uint64_t left_out = 0;
  collision_triangles(data, [&](const tesk::Vec3& a, const tesk::Vec3& b, const tesk::Vec3& c, uint32_t contents) {
    const auto flags = collision::flags_of(contents);
    // This is four times the squared area, so the 1e-6 limit drops triangles smaller than 0.0005.
    // The finite test also catches NaN, which would pass the comparison.
    const float n2 = tesk::length_sq(tesk::cross(b - a, c - a));
    if (!flags || !std::isfinite(n2) || n2 < 1e-6f) {
      ++left_out;
      return;
    }
    cells[*flags].push(a, b, c);
  });
  std::vector<CollisionPart> parts;
  for (auto& [flags, cell] : cells) parts.push_back({std::move(cell.vertices), std::move(cell.indices), flags});
  // The map gave flags order; a stable sort keeps it among equal counts.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const CollisionPart& p, const CollisionPart& q) { return p.indices.size() > q.indices.size(); });
  return {std::move(parts), left_out};
}

}  // namespace tesk_bake::apex::mdl
