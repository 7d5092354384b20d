// Records read from single Halo 2 tags and tag block elements at their fixed offsets.
// The readers interpret nothing: what the values mean is up to the scene build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/vec.h"
#include "engines/halo2/cache/cache.h"
#include "engines/halo2/vfs/vfs.h"

namespace tesk_bake::halo2::tags {

using cache::Block;
using cache::Ref;

struct StructureBsp {
  Ref tag;
  tesk::Vec3 bounds_min, bounds_max;
  Block collision_materials;        // 20-byte elements; +0 the shader tag ref
  std::optional<Ref> collision;     // the first collision BSP only
  Block clusters;                   // 176-byte geometry sections
  Block materials;                  // 32-byte elements; +8 the shader tag ref
  Block instance_definitions;       // 200-byte elements
  Block instances;                  // 88-byte elements
};

struct GeometryInstance {
  float scale = 1;
  tesk::Vec3 forward, left, up, position;
  int16_t definition = -1;
};

struct LightmapGroup {
  std::optional<uint32_t> bitmap;
  Block cluster_render_info;   // 4-byte elements
  Block buckets;               // 48-byte geometry sections
  Block instance_render_info;  // 4-byte elements
  Block bucket_refs;           // 12-byte elements
};

struct Placement {
  int16_t type_index = -1;
  int16_t name_index = -1;
  tesk::Vec3 position, rotation;  // rotation: radians, as stored
  float scale = 1;
};

struct BitmapData {
  uint16_t width = 0, height = 0;
  int16_t type = 0;  // 0 flat, 1 3D, 2 cube
  int16_t format = 0;
  uint16_t mip_count = 0;
  uint32_t pixel_offset = 0;  // the low 30 bits of the stored word
  uint8_t location = 0;       // its top two bits: which cache file holds the pixels (0: the map's own)
  uint32_t pixel_size = 0;
};

struct Compression {
  tesk::Vec3 position_min, position_max;
  std::array<float, 2> texcoord_min{}, texcoord_max{};
};

struct NetgameFlag {
  tesk::Vec3 position;
  float facing = 0;
  uint16_t flag_type = 0;
  int16_t team = 0;
};

struct PlayerStart {
  tesk::Vec3 position;
  float facing = 0;
  int16_t team = 0;
  uint16_t bsp = 0;
};

struct TriggerVolume {
  std::string name;
  tesk::Vec3 forward, up, position, extents;
  int16_t kill_index = -1;
};

struct NetgameEquipment {
  int16_t team = 0;
  int16_t spawn_time = 0;
  uint8_t classification = 0;
  tesk::Vec3 position;
  float orientation = 0;
  std::optional<uint32_t> item;
};

StructureBsp sbsp(Ref tag);
GeometryInstance instance(Ref element);
LightmapGroup lightmap(Ref tag);
int16_t render_info(Ref element);
Placement placement(Ref element);
// One element of the bitmap tag's bitmap data block (at +68, 168-byte elements).
BitmapData bitmap_data(Ref element);
// The render model's first compression bounds; none when unreadable or absent.
std::optional<Compression> compression(Ref render_model);
NetgameFlag netgame_flag(Ref element);
PlayerStart player_start(Ref element);
TriggerVolume trigger_volume(Ref element);
NetgameEquipment netgame_equipment(Ref element);
// The render model an object tag draws with: object +52 the model, model +0 the
// render model. Any failure gives none.
std::optional<uint32_t> render_model_of(const vfs::Maps& maps, uint32_t object);
// The compression flags of a render model section element; 0 when unreadable.
uint16_t section_compression(Ref element);

}  // namespace tesk_bake::halo2::tags
