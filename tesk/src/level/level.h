// The level model: one plain record holding every section of a level in memory. Records
// name each other by u32 positions in the lists of the same level; nothing here keeps
// those positions consistent, `validate_with` checks them when a level is read whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bc/image.h"
#include "codec/acoustics.h"
#include "codec/cameras.h"
#include "codec/entities.h"
#include "codec/minimap.h"
#include "codec/sites.h"
#include "codec/skies.h"
#include "file/level_file.h"
#include "geometry/geometry.h"
#include "geometry/material.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"
#include "krin/mod.h"
#include "lighting/lighting.h"
#include "sim/types.h"

namespace tesk {

// A blob the level names besides its images.
struct BakedBlob {
  krin::Key key;
  uint64_t size = 0;  // raw bytes
  krin::Kind kind = krin::Kind::Image;  // values other than the named ones stay as read
  // Absent in every record read from a file; the strict load fills them where a store
  // at hand holds the blob.
  std::optional<std::vector<uint8_t>> bytes;
  bool operator==(const BakedBlob&) const = default;
};

struct BakedLevel {
  std::string name;
  std::vector<BakedImage> textures;
  std::vector<BakedLightmap> lightmaps;
  std::optional<BakedMinimap> minimap;
  std::vector<BakedCamera> cameras;
  std::vector<BakedSite> sites;
  std::vector<Material> materials;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<Batch> batches;
  std::vector<BakedCollider> colliders;
  std::vector<BakedCollisionModel> collision_models;
  std::vector<std::string> collider_sources;
  std::vector<BakedBreakable> breakables;
  std::vector<BakedDoor> doors;
  std::vector<BakedTrigger> triggers;
  std::vector<BakedTeleportDest> teleport_dests;
  std::vector<BakedMover> movers;
  std::vector<BakedRide> rides;
  std::vector<BakedClimb> climbs;
  std::vector<BakedUse> uses;
  std::vector<Entity> entities;
  std::vector<Spawn> spawns;
  std::vector<BakedHurtVolume> hurt_volumes;
  // The default level holds exactly the default profile, named "map".
  std::vector<LightingProfile> profiles{LightingProfile::default_profile()};
  std::vector<BakedSky> skies;
  std::vector<BakedLight> lights;
  std::vector<BakedImage> cubemaps;
  std::vector<ReflectionProbe> probes;
  std::vector<PunctualLight> punctual_lights;
  std::optional<BakedLightGrid> light_grid;
  std::optional<BakedSkyVis> sky_vis;
  std::vector<FogVolume> fog_volumes;
  std::vector<std::string> light_styles;
  BakedAcoustics acoustics;
  BakedProps props;
  MapMeta meta;
  Variants variants;
  std::vector<file::Extension> extensions;
  std::vector<BakedBlob> blobs;

  // Carried by the sim section: world bounds (low corner x, y, z, then high corner) and
  // the height of the kill plane (y is up).
  std::array<float, 6> bounds{};
  float kill_y = 0;

  // The empty level (the default lighting profile only).
  static BakedLevel make_default() { return BakedLevel{}; }

  // The cross-section check of a level read back whole: throws tesk::Error for the first
  // position past the end of its list and the first collision or prop geometry whose
  // counts do not add up. `texture_count` is the number of textures materials and
  // lighting profiles may name. Changes nothing.
  void validate_with(size_t texture_count) const;

  bool operator==(const BakedLevel&) const = default;
};

// Free-function form of the same check.
void validate_with(const BakedLevel& level, size_t texture_count);

}  // namespace tesk
