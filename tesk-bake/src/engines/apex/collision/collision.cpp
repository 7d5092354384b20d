/*
 * Gathers a model's collision triangles into grid cells and returns one collider per cell.
 * bvh::walk feeds triangles to a lambda in model_colliders, which drops them or takes their flags
 * from flags_of, picks a grid by extent and a cell by centroid, and pushes them into that Cell,
 * where equal vertices are merged. The hash map has no fixed order, so the cells are sorted before
 * they become the result. The report is written last, so a failing walk leaves it unchanged.
 */
#include "engines/apex/collision/collision.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/text.h"
#include "engines/apex/bvh/bvh.h"

namespace tesk_bake::apex::collision {

namespace {

constexpr uint32_t KEPT = 0x2041400B, KEPT_BUT_PLAYER = 0x2001400B, BLOCKING = 0x404003, LADDER = 0x20000000,
                   CLIP = 0x230000, GRATE = 0x8;
// Must ascend, as size_class takes the first that fits: an extent of 1024 stays in the first
// class, 1025 goes to 8192, and anything past the last goes to 524288.
constexpr float CLASSES[4] = {1024, 8192, 65536, 524288};

float size_class(float extent) {
  for (float c : CLASSES)
    if (extent <= c) return c;
  return CLASSES[3];
}

// The largest extent along any axis, NaN ignored.
float largest_extent(const tesk::Vec3& lo, const tesk::Vec3& hi) {
  return std::fmax(std::fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
}

// Size is part of the key because grids of different cell size reuse the same coordinates.
// Comparing it by its bits keeps equality in step with KeyHash.
struct Key {
  int32_t x, y, z;
  uint32_t flags;
  float size;
  auto tie() const { return std::tuple(flags, x, y, z, std::bit_cast<uint32_t>(size)); }
  bool operator<(const Key& o) const { return tie() < o.tie(); }
  bool operator==(const Key& o) const { return tie() == o.tie(); }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = uint64_t(uint32_t(k.x)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(k.y)) * 0xC2B2AE3D27D4EB4Full ^
                 uint64_t(uint32_t(k.z)) * 0x165667B19E3779F9ull ^ (uint64_t(k.flags) << 32 | std::bit_cast<uint32_t>(k.size));
    return size_t(h ^ (h >> 31));
  }
};

struct Bits {
  uint32_t x, y, z;
  bool operator==(const Bits&) const = default;
};

Bits bits_of(const tesk::Vec3& v) {
  return {std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), std::bit_cast<uint32_t>(v.z)};
}

// Round coordinates end in zero mantissa bits, which the products keep; the shift folds higher
// bits down into those the slot mask uses.
size_t hash_of(const Bits& b) {
  uint64_t h = (uint64_t(b.x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b.y) * 0xC2B2AE3D27D4EB4Full) ^
               (uint64_t(b.z) * 0x165667B19E3779F9ull);
  return size_t(h ^ (h >> 29));
}

}  // namespace

uint32_t Cell::index_of(const tesk::Vec3& v) {
  const Bits k = bits_of(v);
  // Checked before the search, so that an empty slot is left to end every probe and the first call
  // allocates the table. With 16 slots and 8 vertices stored, the next call grows to 32; the size
  // must stay a power of two for the mask.
  if ((vertices.size() + 1) * 2 > slots_.size()) {
    // Grow and put every vertex back in its place.
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), 0);
    for (uint32_t i = 0; i < vertices.size(); ++i) {
      size_t at = hash_of(bits_of(vertices[i])) & (slots_.size() - 1);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = i + 1;
    }
  }
  size_t at = hash_of(k) & (slots_.size() - 1);
  for (;;) {
    const uint32_t s = slots_[at];
    if (s == 0) {
      vertices.push_back(v);
      slots_[at] = uint32_t(vertices.size());
      return uint32_t(vertices.size() - 1);
    }
    if (bits_of(vertices[s - 1]) == k) return s - 1;
    at = (at + 1) & (slots_.size() - 1);
  }
}

void Cell::push(const tesk::Vec3& a, const tesk::Vec3& b, const tesk::Vec3& c) {
  indices.push_back(index_of(a));
  indices.push_back(index_of(b));
  indices.push_back(index_of(c));
}

// A result of 0 is a valid set of flags, unlike none. For example, 0x1 gives 0, 0x10000 gives
// 0x120, 0x10008 gives 0x20 and 0x20000000 gives 0x21.
std::optional<uint32_t> flags_of(uint32_t c) {
  if ((c & KEPT) == 0) return std::nullopt;
  // Reached when 0x400000 is the only KEPT bit present; it must come before the BLOCKING test,
  // which holds that bit too.
  if ((c & KEPT_BUT_PLAYER) == 0) return 0x80;
  const uint32_t ladder = (c & LADDER) ? 0x21 : 0;
  if (c & BLOCKING) return ladder;
  uint32_t f = 0x20 | ladder;
  if ((c & CLIP) && !(c & GRATE)) f |= 0x100;
  return f;
}

std::vector<ir::MeshCollider> model_colliders(const bsp::Rbsp& bsp, size_t model, bake::report::Report& report) {
  const bvh::Model m = bvh::Model::of(bsp, model);
  bvh::Stats stats;
  uint64_t dropped = 0;
  std::unordered_map<Key, Cell, KeyHash> cells;
  bvh::walk(
      m, {0, static_cast<uint32_t>(m.root), 0},
      [&](const tesk::Vec3& a, const tesk::Vec3& b, const tesk::Vec3& c, uint32_t contents) {
        const auto flags = flags_of(contents);
        const tesk::Vec3 centroid = (a + b + c) / 3.0f;
        // Four times the squared area, so the 1e-6 limit drops triangles under about 0.0005 square
        // units. Infinity and NaN need their own test, since neither compares as below the limit.
        const float n2 = tesk::length_sq(tesk::cross(b - a, c - a));
        if (!flags || !tesk::finite(centroid) || !std::isfinite(n2) || n2 < 1e-6f) {
          ++dropped;
          return;
        }
        const tesk::Vec3 lo = tesk::vmin(tesk::vmin(a, b), c), hi = tesk::vmax(tesk::vmax(a, b), c);
        const float size = size_class(largest_extent(lo, hi));
        // Floor keeps the two sides of zero apart: in the 1024 grid a centroid x of -10 gives -1,
        // while 10 gives 0. The whole triangle goes by its centroid, so a collider can reach
        // beyond its cell.
        Key k{tesk::text::saturate_i32(std::floor(double(centroid.x / size))),
              tesk::text::saturate_i32(std::floor(double(centroid.y / size))),
              tesk::text::saturate_i32(std::floor(double(centroid.z / size))), *flags, size};
        cells[k].push(a, b, c);
      },
      stats);

  struct Out {
    const Key* key;
    ir::MeshCollider mc;
  };
  std::vector<Out> out;
  out.reserve(cells.size());
  // In key order first, so that colliders tying in the sort below still come in one order.
  std::vector<std::pair<const Key, Cell>*> by_key;
  by_key.reserve(cells.size());
  for (auto& kc : cells) by_key.push_back(&kc);
  std::sort(by_key.begin(), by_key.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (auto* kc : by_key) {
    const Key& k = kc->first;
    Cell& cell = kc->second;
    ir::MeshCollider mc;
    // Empties the cell while its slots still name the old vertices, so nothing may be pushed to it
    // afterwards.
    mc.vertices = std::move(cell.vertices);
    mc.indices = std::move(cell.indices);
    mc.flags = k.flags;
    out.push_back({&k, std::move(mc)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Out& p, const Out& q) {
    // front() needs a vertex, which holds because a cell is created only when a triangle is pushed
    // into it.
    auto first = [](const ir::MeshCollider& c) { return bits_of(c.vertices.front()); };
    const auto a = first(p.mc), b = first(q.mc);
    return std::tuple(p.mc.flags, a.x, a.y, a.z, p.mc.indices.size()) <
           std::tuple(q.mc.flags, b.x, b.y, b.z, q.mc.indices.size());
  });
  std::vector<ir::MeshCollider> colliders;
  colliders.reserve(out.size());
  for (auto& o : out) colliders.push_back(std::move(o.mc));

  if (model == 0) {
    report.note(fmt::format("collision tree: {} nodes, {} triangle and {} quad leaves, {} own-space leaves, {} placed props",
                            stats.nodes, stats.triangles, stats.quads, stats.own_space, stats.props));
    if (dropped != 0) report.note(fmt::format("{} collision triangles block light or sight and nothing else", dropped));
    std::map<float, std::pair<uint64_t, uint64_t>> classes;  // colliders, triangles
    for (const auto& c : colliders) {
      float size = CLASSES[0];
      if (!c.vertices.empty()) {
        tesk::Vec3 lo = c.vertices[0], hi = c.vertices[0];
        for (const auto& v : c.vertices) lo = tesk::vmin(lo, v), hi = tesk::vmax(hi, v);
        // Measured on the whole collider, so it can exceed the cell's own class: two triangles in
        // one 1024 cell may together span 1500 and count under 8192.
        size = size_class(largest_extent(lo, hi));
      }
      auto& e = classes[size];
      ++e.first;
      e.second += c.indices.size() / 3;
    }
    std::string line = "collision cells: ";
    bool first = true;
    for (const auto& [size, e] : classes) {
      if (!first) line += ", ";
      first = false;
      line += fmt::format("{} of {}u holding {} triangles", e.first, uint32_t(size), e.second);
    }
    report.note(std::move(line));
  }
  return colliders;
}

}  // namespace tesk_bake::apex::collision
