// The intermediate scene a frontend fills and assembly consumes: models with the jobs
// that place them, lightmap tiles, records already in level form, lighting parameters
// and provenance.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bc/image.h"
#include "codec/cameras.h"
#include "codec/sites.h"
#include "geometry/material.h"
#include "lighting/lighting.h"
#include "readers/entities/entities.h"
#include "scene/ir/capture.h"
#include "scene/ir/lightmap.h"
#include "scene/ir/model.h"
#include "scene/ir/rgba.h"
#include "sim/types.h"

namespace tesk_bake::ir {

// Who owns a job's geometry; all absent is static world geometry. Ordered field by
// field, absent before present.
struct Owner {
  std::optional<uint32_t> breakable;
  std::optional<uint32_t> door;
  std::optional<uint32_t> mover;
  std::optional<uint32_t> gametypes;  // game-type mask
  auto operator<=>(const Owner&) const = default;
};

// One placement of a model; a model index past the list places nothing.
struct Job {
  Owner owner;
  uint32_t model = 0;
  tesk::Vec3 translation;  // level axes, added after the axis turn
  bool operator==(const Job&) const = default;
};

struct PropFace {
  std::vector<SceneVertex> vertices;
  uint32_t material = 0;
  std::vector<uint32_t> indices;  // three per triangle
  bool operator==(const PropFace&) const = default;
};

// Faces [first_face, first_face + face_count) of a prop model.
struct PropLod {
  uint32_t first_face = 0;
  uint32_t face_count = 0;
  float distance = 0;
  bool operator==(const PropLod&) const = default;
};

struct PropModel {
  std::string name;
  std::vector<PropFace> faces;
  std::vector<PropLod> lods;
  std::vector<Hull> hulls;  // the model's own axes
  float mass = 0;
  uint8_t surface = 0;
  bool operator==(const PropModel&) const = default;
};

// A collision model shared by placements.
struct CollisionMesh {
  std::string name;
  std::vector<tesk::Vec3> vertices;
  std::vector<uint32_t> indices;
  bool operator==(const CollisionMesh&) const = default;
};

struct PropInstance {
  std::optional<uint32_t> collision;  // into Props::meshes
  uint32_t model = 0;
  tesk::Vec3 position;
  std::array<tesk::Vec3, 3> rotation{tesk::Vec3{1, 0, 0}, tesk::Vec3{0, 1, 0}, tesk::Vec3{0, 0, 1}};  // columns
  float scale = 1;
  uint32_t entity = NONE;
  uint32_t flags = 0;  // of its instance collider
  uint8_t motion = 0;
  uint8_t solidity = 0;
  bool operator==(const PropInstance&) const = default;
};

struct Props {
  std::vector<PropModel> models;
  std::vector<PropInstance> instances;
  std::vector<CollisionMesh> meshes;
  bool operator==(const Props&) const = default;
};

struct Scene {
  Props props;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<tesk::BakedImage> textures;
  // The textures decoded (one per texture, or none), for the minimap raster only.
  std::vector<bake::atlas::RgbaImage> images;
  std::vector<tesk::Material> materials;
  std::vector<uint8_t> white_vertex;  // per material: nonzero draws its faces white
  std::vector<LightmapTile> lightmap_tiles;
  std::vector<SceneModel> models;  // the world model first
  std::vector<Job> jobs;
  std::vector<std::string> collider_sources;
  Provenance provenance;
  std::vector<tesk::BakedBreakable> breakables;
  std::vector<tesk::BakedDoor> doors;
  std::vector<tesk::BakedTrigger> triggers;
  std::vector<tesk::BakedTeleportDest> teleport_dests;
  std::vector<tesk::BakedMover> movers;
  std::vector<tesk::BakedRide> rides;
  std::vector<tesk::BakedClimb> climbs;
  std::vector<tesk::BakedUse> uses;
  std::vector<tesk::BakedHurtVolume> hurt_volumes;
  std::vector<tesk::BakedCamera> cameras;
  std::vector<q3::entities::RawEntity> entities;
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;
  std::optional<std::pair<std::string, float>> sky;  // sky name, cloud height
  std::optional<tesk::BakedLightGrid> light_grid;
  std::optional<GridCubeVolume> grid_cubes;  // preferred over light_grid when it encodes
  std::vector<SceneProbe> probes;
  std::vector<tesk::BakedLight> lights;
  std::vector<tesk::PunctualLight> punctual_lights;
  std::vector<LightmapLayers> lightmap_layers;  // entry i belongs to tile i
  std::vector<std::string> light_styles;
  std::vector<tesk::FogVolume> fog_volumes;
  std::optional<tesk::Sun> sun;                       // level axes
  std::optional<std::array<float, 27>> sky_ambient;   // nine coefficients per channel
  std::optional<float> fog_start, fog_end, fog_max, fog_height_falloff, fog_height_bottom, fog_height_top;
  std::optional<tesk::PostProcess> post;
  std::optional<std::pair<std::array<float, 3>, float>> fog;  // colour, density
  float lightmap_factor = 2.2f;
  uint32_t vertex_color_shift = 0;  // only the low five bits count
  std::optional<uint8_t> sun_shadow_channel;
  bool lightmap_gamma = false;  // tiles hold 8-bit gamma values, not linear light
  bool sun_baked = false;
  tesk::FogMode fog_mode = tesk::FogMode::Exp;
  tesk::SunUnits sun_units = tesk::SunUnits::Legacy;
  uint8_t map_kind = 0;
};

}  // namespace tesk_bake::ir
