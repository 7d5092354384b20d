// The sim section: the level's gameplay lists with its name, bounds, kill height and
// a copy of its descriptive information, as one FlatBuffers buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/meta.h"  // MapMeta
#include "sim/types.h"

namespace flatbuffers {
class FlatBufferBuilder;
template <typename T>
struct Offset;
}  // namespace flatbuffers

namespace tesk::fb::sim {
struct Mesh;
struct CollisionModel;
struct Stage;
struct Climb;
}  // namespace tesk::fb::sim

namespace tesk::file {

// The decoded sim section, list by list; it owns everything and borrows nothing from
// the payload. Element k of each list is element k of the section's vector.
struct Sim {
  std::string name;
  std::vector<BakedCollider> colliders;
  std::vector<BakedCollisionModel> collision_models;
  std::vector<std::string> collider_sources;
  std::vector<BakedBreakable> breakables;
  std::vector<BakedDoor> doors;
  std::vector<BakedTrigger> triggers;
  std::vector<BakedTeleportDest> teleport_dests;
  std::vector<Spawn> spawns;
  MapMeta meta;
  std::vector<BakedHurtVolume> hurt_volumes;
  std::vector<BakedMover> movers;
  std::vector<BakedRide> rides;
  std::vector<BakedClimb> climbs;
  std::vector<BakedUse> uses;
  std::array<float, 6> bounds{};  // low corner x, y, z, then high corner
  float kill_y = 0;
};

}  // namespace tesk::file

namespace tesk::codec {

// What the encoder reads of a level: its name, descriptive record, bounds, kill
// height and the thirteen record lists. Borrowed for the length of one call.
struct SimSource {
  std::string_view name;
  const MapMeta* meta = nullptr;  // null writes the empty information record
  std::array<float, 6> bounds{};
  float kill_y = 0;
  std::span<const BakedCollider> colliders;
  std::span<const BakedCollisionModel> collision_models;
  std::span<const std::string> collider_sources;
  std::span<const BakedBreakable> breakables;
  std::span<const BakedDoor> doors;
  std::span<const BakedTrigger> triggers;
  std::span<const BakedTeleportDest> teleport_dests;
  std::span<const Spawn> spawns;
  std::span<const BakedHurtVolume> hurt_volumes;
  std::span<const BakedMover> movers;
  std::span<const BakedRide> rides;
  std::span<const BakedClimb> climbs;
  std::span<const BakedUse> uses;
};

// The lists of a level model (`BakedLevel`) or of a decoded view as a source: both
// bear the same field names.
template <typename Level>
SimSource sim_source(const Level& l) {
  SimSource s;
  s.name = l.name;
  s.meta = &l.meta;
  s.bounds = l.bounds;
  s.kill_y = l.kill_y;
  s.colliders = l.colliders;
  s.collision_models = l.collision_models;
  s.collider_sources = l.collider_sources;
  s.breakables = l.breakables;
  s.doors = l.doors;
  s.triggers = l.triggers;
  s.teleport_dests = l.teleport_dests;
  s.spawns = l.spawns;
  s.hurt_volumes = l.hurt_volumes;
  s.movers = l.movers;
  s.rides = l.rides;
  s.climbs = l.climbs;
  s.uses = l.uses;
  return s;
}

// The finished buffer, exactly as long as it is. It reads the level's name, bounds,
// kill height, `meta` and the thirteen record lists and changes nothing. Cannot fail
// (a buffer past the 2 GiB FlatBuffers limit raises tesk::Error rather than being cut).
std::vector<uint8_t> sim_encode(const SimSource& level);
template <typename Level>
std::vector<uint8_t> sim_encode(const Level& level) {
  return sim_encode(sim_source(level));
}

// Verifies the whole payload, then reads it (any schema version 0 to 8; fields an older
// writer did not know read as their defaults). Throws tesk::Error with the first
// error, without context of its own. Colliders are decoded on the data-parallel pool.
file::Sim sim_decode(std::span<const uint8_t> bytes);

// The flag upgrade of sections stored with schema version 6 or lower, over every
// collider in list order; later versions are left alone.
void sim_upgrade_flags(file::Sim& view, uint32_t stored_version);

// Per-record steps over tables of a verified buffer (they cannot fail).
BakedMesh mesh_in(const fb::sim::Mesh& table);
flatbuffers::Offset<fb::sim::Mesh> mesh_out(flatbuffers::FlatBufferBuilder& fbb, const BakedMesh& mesh);
BakedCollisionModel collision_model_in(const fb::sim::CollisionModel& table);
Stage stage_in(const fb::sim::Stage& table);
BakedClimb climb_in(const fb::sim::Climb& table);

}  // namespace tesk::codec
