// The acoustic graph of a level while it is baked: probes through the walkable space,
// the edges between probes that hear each other, the rooms, and a spatial index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/acoustics.h"
#include "core/box.h"

namespace tesk_bake::bake::acoustics {

// The level colliders of one door, its closed box and its door team (the smallest door
// index of the touching doors it belongs to).
struct Door {
  std::vector<uint32_t> colliders;
  tesk::Box3 aabb;
  uint32_t team = 0;
};

struct Probe {
  tesk::Vec3 position;
  float enclosure = 0;  // share of test rays that hit something
  float size = 0;       // mean free distance, metres
  uint32_t first_edge = 0;
  // Numbered over the whole level; the level record keeps 16 bits of it, which the
  // pass checks before it writes the record.
  uint32_t room = 0;
};

struct Edge {
  std::optional<uint32_t> door;  // team of the closed door on the line, full width
  uint32_t target = 0;
  float length = 0;  // metres
  bool narrow = false;
};

struct CellKey {
  int32_t x = 0, y = 0, z = 0;
  bool operator==(const CellKey&) const = default;
};
struct CellHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = uint64_t(uint32_t(k.x)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(uint32_t(k.y)) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= uint64_t(uint32_t(k.z)) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

inline constexpr float CELL = 640;

struct Graph {
  std::vector<Probe> probes;
  std::vector<Edge> edges;  // grouped by source probe, in probe order
  std::vector<tesk::BakedAcousticRoom> rooms;
  std::unordered_map<CellKey, std::vector<uint32_t>, CellHash> cells;
  uint64_t columns = 0;
  float spacing = 0;

  // Rebuilds the spatial index from the probes.
  void index();
  // The probes of the 27 cells around `position`'s cell, nearest first (stable).
  void near(tesk::Vec3 position, std::vector<uint32_t>& out) const;
  // The level record. The door teams and rooms must fit 16 bits (see `overflow`).
  tesk::BakedAcoustics to_baked() const;
  // Why the graph cannot be stored in the level's 16-bit door and room fields, or none.
  std::optional<std::string> overflow() const;
};

CellKey cell_of(tesk::Vec3 p);

}  // namespace tesk_bake::bake::acoustics
