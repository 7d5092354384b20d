// The Apex collision tree: a four-wide bounding-volume tree whose leaves hold runs of
// triangles or quads, lists of further children, or small meshes in a space of their
// own. One view serves a map model (`Model::of`) and a studio model's collision; the walk
// turns a tree into triangles with their contents value and leaves their use to the
// caller.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/pool.h"
#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"

namespace tesk_bake::apex::bvh {

// A read-only view over the tree's bytes, whole records only.
struct Model {
  std::span<const uint8_t> nodes;       // 64-byte node records
  std::span<const uint8_t> vertices;    // three f32 each
  std::span<const uint8_t> packed;      // three i16 each
  std::span<const uint8_t> leaf_bytes;  // the leaf data, whole u32 words
  std::span<const uint8_t> contents;    // u32 masks
  uint64_t vertex_base = 0, root = 0, leaf_base = 0;
  tesk::Vec3 origin{};
  float scale = 0;

  size_t node_count() const { return nodes.size() / 64; }
  size_t word_count() const { return leaf_bytes.size() / 4; }
  // Leaf word `at` (absolute), when it lies within the leaf data.
  bool word(uint64_t at, uint32_t& out) const;

  // Model `index` of the map's lumps 14, 18, 19, 3, 20 and 16; a missing or empty lump
  // other than 14 is an empty list. Fails with "the level has no model {}".
  static Model of(const bsp::Rbsp& bsp, size_t index);
  // `n` packed vertices from leaf byte (leaf_base + start) * 4 on; bytes past the leaf
  // data read as 0.
  std::vector<bsp::PackedVertex> local_verts(uint64_t start, size_t n) const;
};

// What a walk saw, added to by each walk.
struct Stats {
  uint64_t nodes = 0, triangles = 0, quads = 0, own_space = 0, props = 0;
};

// One stack entry: a child's type, its index (a node, or a word offset from leaf_base)
// and the contents value it carries.
struct Entry {
  uint32_t type = 0, index = 0, contents = 0;
};

// Called once per triangle with its corners in order and its contents value.
using Action = tesk::pool::FnRef<void(const tesk::Vec3&, const tesk::Vec3&, const tesk::Vec3&, uint32_t)>;

// The most entries one walk takes from its stack, counting those still on it.
inline constexpr uint64_t MAX_STEPS = 8388608;

// Every triangle of the tree under `root`. Fails only with "the collision tree did not
// end after 8388608 steps", once the entries popped and still pushed would pass the
// bound; indices past their data contribute nothing.
void walk(const Model& model, Entry root, Action action, Stats& stats);

// The run of packed-vertex records whose header is at word offset `start`: `count`
// records, the running index from `base`, triangle or quad layout, vertices from the
// view's `packed` list with its origin and scale. Stops at the first record past the
// leaf data.
void emit_run(const Model& model, uint64_t start, uint32_t count, uint64_t base, bool quad, uint32_t contents,
              Action action, Stats& stats);

}  // namespace tesk_bake::apex::bvh
