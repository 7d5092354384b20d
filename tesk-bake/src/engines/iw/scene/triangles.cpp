// The collision triangles of a clip map: every triangle of the partitions taken once,
// given the material of the first tree leaf naming its partition, wound one way as a
// whole, and hulled per material as a triangle soup.
#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engines/iw/scene/collision.h"
#include "symbols/symbols.h"

namespace tesk_bake::iw::scene {

namespace {

using stream::View;
using tesk::Vec3;

// The material index of triangles no leaf names.
constexpr uint32_t ANONYMOUS = 0xFFFF;

// A run of triangles: first and count are in triangles, so triangle t takes the three indices from
// 3 * t on.
struct Part {
  uint64_t first = 0;  // negative stored values count as 0
  uint64_t count = 0;
  uint64_t segment = 0;  // MW2: the first vertex is segment × 1024
};

// The place of a part in the returned list is the partition number the tree leaves store, so no
// entry may be dropped or reordered. An MW2 record is 16 raw bytes: the triangle count at byte 0,
// the segment at byte 2, the first triangle at byte 4.
template <typename Game>
std::vector<Part> partitions(const typename State<Game>::ClipMap& m) {
  std::vector<Part> out;
  auto first = [](int32_t v) { return v < 0 ? uint64_t{0} : static_cast<uint64_t>(v); };
  if constexpr (Game::IW4) {
    const View p = m.partitions;
    for (size_t at = 0; at + 16 <= p.size(); at += 16)
      out.push_back({first(stream::le<int32_t>(p.data() + at + 4)), p[at], p[at + 2]});
  } else {
    for (const zone::Partition& p : m.partitions)
      out.push_back({first(static_cast<int32_t>(p.first_tri)), p.tri_count, 0});
  }
  return out;
}

}  // namespace

// Works in two passes: the winding is decided over the triangles of every partition, and only then
// are hulls made from the groups.
template <typename Game>
void triangles_step(State<Game>& s, bake::report::Report& report) {
  const auto& m = *s.clip_map;
  // Tree node fields: material, child count, partition.
  constexpr size_t MATERIAL = Game::IW4 ? 12 : 24, CHILDREN = Game::IW4 ? 14 : 26, PARTITION = 28;
  std::unordered_map<uint64_t, uint32_t> material_of;
  const View tree = m.aabb_trees;
  for (size_t at = 0; at + 32 <= tree.size(); at += 32) {
    const uint8_t* n = tree.data() + at;
    // Only a leaf's last field is read as a partition number, so nodes with children are passed
    // over.
    if (stream::le<uint16_t>(n + CHILDREN) != 0) continue;
    const int32_t p = stream::le<int32_t>(n + PARTITION);
    // try_emplace keeps the first leaf's material when several name one partition.
    material_of.try_emplace(p < 0 ? 0 : static_cast<uint64_t>(p), stream::le<uint16_t>(n + MATERIAL));
  }
  const std::vector<Part> parts = partitions<Game>(m);
  if (parts.empty()) {
    report.patch_colliders = 0;
    return;
  }

  const View verts = m.verts, indices = m.tri_indices;
  const uint64_t vertex_count = verts.size() / 12, index_count = indices.size() / 2;
  auto vertex = [&](uint64_t i) {
    const uint8_t* p = verts.data() + i * 12;
    return Vec3{stream::le<float>(p), stream::le<float>(p + 4), stream::le<float>(p + 8)};
  };
  // Keyed by triangle number alone, so a triangle shared by two partitions keeps the material and
  // segment of the lower-numbered one.
  std::unordered_set<uint64_t> taken;
  // An ordered map, so rows and hulls come out by ascending material index on each run.
  std::map<uint32_t, std::vector<std::array<uint64_t, 3>>> groups;
  uint64_t up = 0, down = 0, past = 0;
  for (uint64_t pi = 0; pi < parts.size(); ++pi) {
    const Part& part = parts[pi];
    const auto found = material_of.find(pi);
    const uint32_t material = found == material_of.end() ? ANONYMOUS : found->second;
    for (uint64_t t = part.first; t < part.first + part.count; ++t) {
      if (!taken.insert(t).second) continue;
      // t only grows, so the rest of the part is past the end too. With 10 indices triangle 2 ends
      // at 9 and stays, while triangle 3 would need 12.
      if (3 * t + 3 > index_count) break;
      std::array<uint64_t, 3> c;
      bool bad = false;
      for (size_t k = 0; k < 3; ++k) {
        // Segment 3 with stored index 5 is vertex 3077. The other games' parts have segment 0, so
        // their indices stand as stored.
        c[k] = part.segment * 1024 + stream::le<uint16_t>(indices.data() + 2 * (3 * t + k));
        bad |= c[k] >= vertex_count;
      }
      if (bad) {
        ++past;
        continue;
      }
      const Vec3 a = vertex(c[0]), b = vertex(c[1]), d = vertex(c[2]);
      // The z part of the triangle's normal: positive when it winds counter-clockwise seen from
      // above. Vertical triangles give 0 and count as up.
      const float cross = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
      if (cross >= 0)
        ++up;
      else
        ++down;
      groups[material].push_back(c);
    }
  }
  if (Game::IW4 && past != 0)
    report.note(fmt::format("{} collision triangles index past the {} clip vertices", past, vertex_count));
  // One vote for the whole soup, as true undersides must keep facing down: with 300 up and 700
  // down, all 1000 are turned.
  if (down > up)
    for (auto& [material, list] : groups)
      for (auto& c : list) std::swap(c[1], c[2]);

  uint64_t made = 0;
  for (const auto& [material, list] : groups) {
    uint32_t surface_flags = 0, contents = 0, flags = 0;
    std::string_view name;
    // An index past the table, as ANONYMOUS normally is, leaves the flags 0 and the name empty.
    if (material < m.materials.size()) {
      const zone::ClipMaterial& cm = m.materials[material];
      surface_flags = cm.surface_flags;
      contents = cm.contents;
      name = cm.name;
      // Bits 20 to 24 hold the surface type: 0x500000 gives 5.
      flags = matread::collider_surface((surface_flags >> 20) & 31);
      if (surface_flags & SURF_LADDER) flags |= COLLIDER_LADDER;
      if (surface_flags & SURF_SKY) flags |= COLLIDER_SKY;
    }
    tesk::symbols::Source row;
    row.kind = static_cast<uint8_t>(tesk::symbols::SourceKind::Patch);
    row.model = 0;
    row.index = material;
    row.key_a = surface_flags;
    row.key_b = contents;
    row.name = s.provenance.strings.intern(name);
    row.extra = s.provenance.strings.intern(
        fmt::format("surf {} {:#x}", matread::surface_type_name((surface_flags >> 20) & 31), surface_flags));
    const uint32_t at = s.provenance.push(row);

    // Renumbers the clip vertices this material uses from 0 in order of first use: corners 40, 7,
    // 12 then 12, 7, 90 become 0, 1, 2 then 2, 1, 3.
    std::unordered_map<uint64_t, size_t> local;
    std::vector<Vec3> points;
    std::vector<hull::Tri> tris;
    tris.reserve(list.size());
    for (const auto& c : list) {
      hull::Tri t;
      for (size_t k = 0; k < 3; ++k) {
        auto [it, fresh] = local.try_emplace(c[k], points.size());
        if (fresh) points.push_back(vertex(c[k]));
        t[k] = it->second;
      }
      tris.push_back(t);
    }
    // One group may give several hulls, which share the provenance row; the report counts hulls,
    // not triangles.
    for (ir::Hull& h : soup_hulls_of(std::move(points), std::move(tris), flags, SOUP_SURFACE)) {
      s.model.push_hull(std::move(h), at);
      ++made;
    }
  }
  report.patch_colliders = made;
}

template void triangles_step(State<zone::Iw3>&, bake::report::Report&);
template void triangles_step(State<zone::Iw4>&, bake::report::Report&);
template void triangles_step(State<zone::T5>&, bake::report::Report&);

}  // namespace tesk_bake::iw::scene
