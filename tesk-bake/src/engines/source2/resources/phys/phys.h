// Collision of Source 2 models (the "PHYS" block): convex hulls and triangle meshes with
// their collision attributes (a group and three interaction-token lists, resolved
// through MurmurHash2 token hashes) and surface-property hashes; the player and
// projectile rules of an attribute; and the game's surface-property table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/source2/resources/kv3/kv3.h"
#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2::phys {

// MurmurHash2 (0x5bd1e995, 24) of the bytes with the given seed.
uint32_t murmur2(std::string_view bytes, uint32_t seed = 0x31415926);
// The interaction tokens by hash, built once.
const std::unordered_map<uint32_t, std::string>& token_names();

struct Attribute {
  std::string group;  // lower case; empty when unknown
  std::vector<std::string> interact_as, interact_with, interact_exclude;
  std::vector<uint32_t> unresolved;  // token hashes not in the table, once each, first met first

  static Attribute from_value(const kv3::Value& value);
  bool player_solid() const;
  bool player_through() const;
  bool projectile_through() const;
  // "{group} as {..} with {..} not {..}[ unresolved {..}]"
  std::string label() const;
};

// One token list: the strings under `strings_key` when it holds any, else the hashes
// under `hashes_key` through the token table (misses appended to `unresolved`).
std::vector<std::string> tags(const kv3::Value& value, std::string_view strings_key, std::string_view hashes_key,
                              std::vector<uint32_t>& unresolved);

using Point = std::array<float, 3>;

struct PhysHull {
  std::vector<Point> points;               // at least 4
  std::vector<std::vector<size_t>> faces;  // at least 4, indices below the point count
  size_t attribute = 0, surface = 0;       // may be out of range
};

struct PhysMesh {
  std::vector<Point> points;
  std::vector<std::array<size_t, 3>> triangles;  // at least one
  std::vector<size_t> materials;                 // one per triangle, or empty
  size_t attribute = 0, surface = 0;
};

struct Phys {
  std::vector<PhysHull> hulls;
  std::vector<PhysMesh> meshes;
  std::vector<Attribute> attributes;
  std::vector<uint32_t> surface_hashes;
};

// The PHYS block's errors, unchanged.
Phys parse(const resource::Resource& r);
// Never fails: what does not fit is left out.
Phys from_value(const kv3::Value& value);

// Hulls whose stored faces are unusable get theirs from the points, at most this many:
// the face finder's cost grows with the fourth power of the count.
inline constexpr size_t MAX_RECOMPUTED_HULL_POINTS = 64;

struct Surfaces {
  std::unordered_map<uint32_t, std::pair<std::string, uint32_t>> table;  // hash -> (name, base)

  // "surfaceproperties/surfaceproperties.vsurf" through the file system, and a note
  // when the table stays empty ("{}: {:#}", "{}: missing, surfaces known by name alone").
  static std::pair<Surfaces, std::optional<std::string>> load(const vfs::Source2Vfs& vfs);
  static Surfaces from_value(const kv3::Value& value);
  // The collider surface flags of a hash, following bases for at most 16 rounds.
  uint32_t flags(uint32_t hash) const;
};

}  // namespace tesk_bake::source2::phys
