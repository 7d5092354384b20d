// Writes model collision blocks for the tests and fuzz seeds: trees of float runs, each
// run naming an entry of one contents table shared by the block's trees.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engines/apex/support/bvh_writer.h"
#include "engines/apex/support/mdl_writer.h"

namespace apex_test {

struct CollisionTree {
  TreeWriter w;
  uint32_t root = 0;
};

// The block: contents table offset, tree count at 12, then 40-byte tree headers.
inline Bytes collision_block(std::vector<CollisionTree>& trees, const std::vector<uint32_t>& contents,
                             std::optional<int32_t> count = {}) {
  Bytes b(16 + 40 * trees.size(), 0);
  put_at(b, 12, count.value_or(int32_t(trees.size())));
  put_at(b, 0, int32_t(b.size()));
  for (uint32_t c : contents) put_at(b, b.size(), c);
  for (size_t l = 0; l < trees.size(); ++l) {
    auto& t = trees[l].w;
    const size_t h = 16 + 40 * l;
    put_at(b, h + 4, int32_t(b.size()));
    b.insert(b.end(), t.nodes.begin(), t.nodes.end());
    put_at(b, h + 8, int32_t(b.size()));
    for (float f : t.floats) put_at(b, b.size(), f);
    put_at(b, h + 12, int32_t(b.size()));
    for (uint32_t w : t.words) put_at(b, b.size(), w);
    put_at(b, h + 24, t.origin);
    put_at(b, h + 36, t.scale);
  }
  return b;
}

using Shape = std::array<tesk::Vec3, 3>;
inline Shape tri(tesk::Vec3 at, float size = 10) {
  return {at, at + tesk::Vec3{size, 0, 0}, at + tesk::Vec3{0, size, 0}};
}

// One tree: a list of float runs (at most 16 shapes each), each with the contents table
// entry it names.
inline CollisionTree tree_of(const std::vector<std::pair<uint32_t, std::vector<Shape>>>& groups) {
  CollisionTree t;
  std::vector<std::pair<uint32_t, std::function<TreeWriter::Child()>>> kids;
  for (const auto& g : groups) {
    const auto shapes = g.second;
    kids.push_back({g.first, [&t, shapes] { return t.w.float_run(shapes, false); }});
  }
  auto list = t.w.list(kids);
  t.w.node({list}, 0);
  return t;
}

}  // namespace apex_test
