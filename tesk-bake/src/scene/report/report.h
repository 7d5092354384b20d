// The bake report: what the scene builder, the assembly, the bake passes and the job
// driver counted and noted while one map baked, and its summary text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/report/shots.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {

// Text-keyed tallies, ordered bytewise by key.
using Counts = std::map<std::string, uint64_t, std::less<>>;

enum class MinimapState : uint8_t { None, Made, Trimmed };

struct LightmapSize {
  uint32_t width = 0, height = 0;
  bool operator==(const LightmapSize&) const = default;
};

struct Collides {
  uint64_t kept = 0, dropped = 0;
  bool operator==(const Collides&) const = default;
};

struct MinimapStats {
  MinimapState state = MinimapState::None;
  uint64_t bytes = 0;  // encoded
  uint64_t triangles = 0;
  uint64_t overlays = 0;
  uint32_t width = 0, height = 0, supersample = 0;
  bool operator==(const MinimapStats&) const = default;
};

struct Counterpart {
  std::string profile;
  float value = 0;
  bool operator==(const Counterpart&) const = default;
};

struct SkyVis {
  uint32_t nx = 0, ny = 0, nz = 0;
  float cell = 0;  // level units
  uint64_t bytes = 0;
  float mean = 0;
  float outdoors = 0;  // share of spawns outdoors, 0..1
  bool operator==(const SkyVis&) const = default;
};

struct Report {
  // Identity and attachments.
  std::string map;
  tesk::symbols::Symbols symbols;    // stored by `attach`
  std::vector<shots::Stats> shots;   // filled by the job driver

  // Source.
  uint64_t faces = 0, brushes = 0, shaders = 0, lightmaps = 0;

  // Geometry and materials.
  uint64_t vertices = 0, triangles = 0, batches = 0, materials = 0, textures = 0;
  uint64_t blended = 0;
  uint64_t tangents_derived = 0;  // derived from the uv gradient

  // Textures.
  uint64_t textures_as_found = 0, textures_bc = 0, textures_jpeg = 0, textures_png = 0;
  uint64_t texture_bytes = 0;

  Counts slots;  // material-slot name -> count

  // Lightmap.
  std::optional<LightmapSize> lightmap;
  bool lightmap_directional = false;

  // Probes and lights.
  uint64_t reflection_probes = 0, probe_bytes = 0;
  uint64_t punctual_lights = 0, baked_lights = 0;

  // Collision.
  uint64_t brush_colliders = 0, patch_colliders = 0;
  uint64_t mesh_colliders = 0, mesh_triangles = 0, instanced = 0;
  uint64_t ladder_colliders = 0, water_colliders = 0, breakable_colliders = 0;
  uint64_t probe_hits = 0;  // collision pieces holding the debug probe point

  // Surfaces.
  uint64_t metal = 0, wood = 0;
  Counts surface_kinds;  // other surface kinds -> count
  Counts kinds;          // collider kind -> count
  std::map<std::string, Collides, std::less<>> collides;

  // Gameplay.
  uint64_t breakables = 0, glass_breakables = 0;
  uint64_t sliding_doors = 0, swinging_doors = 0, use_doors = 0;
  uint64_t jump_pads = 0, teleporters = 0, dests_lifted = 0;
  uint64_t kill_volumes = 0, damage_volumes = 0;
  uint64_t entities = 0, entity_pairs = 0, spawn_points = 0;
  uint64_t movers = 0, rides = 0, climbs = 0, buttons = 0, use_targets = 0;
  uint64_t site_boxes = 0;

  // Props.
  uint64_t props = 0, prop_models = 0, displacements = 0;
  uint64_t props_left_out = 0, props_left_out_solid = 0;  // for the vertex budget
  uint64_t clipmap_static = 0, clipmap_static_solid = 0;
  uint64_t physics_props = 0, physics_prop_models = 0, physics_props_fixed = 0;

  // Lists of texts, in the order they were added.
  std::vector<std::string> unresolved_models;
  std::vector<std::string> unresolved_textures;
  std::vector<std::string> sky_shaders;
  std::vector<std::string> profiles;  // lighting profile names
  std::vector<std::string> dropped_spawns;
  std::vector<std::string> notes;

  // Spawns.
  uint64_t spawns_freed = 0, spawns_made_ffa = 0;
  uint64_t ffa_candidates = 0;  // free-for-all candidates with room; no line prints it

  std::array<float, 6> bounds{};  // min x, y, z, max x, y, z
  float winding = 0;              // share of triangles agreeing with the face normals

  MinimapStats minimap;
  std::optional<Counterpart> counterpart;
  std::optional<std::array<uint32_t, 3>> lightgrid;
  std::optional<SkyVis> sky_vis;

  // Acoustics.
  uint64_t acoustic_probes = 0, acoustic_edges = 0, acoustic_rooms = 0;

  // Emissive.
  uint64_t emissive_materials = 0, emissive_glow = 0, emissive_lights = 0;

  // Sky.
  std::optional<std::string> sky;
  uint32_t sky_face = 0;  // cube face size, pixels
  uint64_t sky_bytes = 0;
  float sky_mean = 0;
  std::optional<std::array<float, 3>> sun;

  // Tables.
  Counts skipped_faces;
  Counts entity_notes;  // entities a frontend could not use, by reason
  Counts dropped_brush_entities;  // invisible and not solid
  Counts match_type_entities;     // entities that only play in some match types
  Counts materials_by_kind;
  std::map<std::string, std::vector<std::string>, std::less<>> skipped_shaders;

  bool operator==(const Report&) const = default;

  // Adds one to the count of `key`, creating it at 0 first.
  static void tally(Counts& table, std::string_view key, uint64_t n = 1);
  void note(std::string text) { notes.push_back(std::move(text)); }

  // The multi-line bake summary, without line ends.
  std::vector<std::string> lines() const;
};

}  // namespace tesk_bake::bake::report
