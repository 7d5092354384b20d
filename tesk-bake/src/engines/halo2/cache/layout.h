// Where the bake finds what it reads in Halo 2 tag data: for each tag and each kind of
// tag block element, the offset of every field it takes and, for a block field, the size
// of one element. Data only, in one place; the readers take every offset from here.
#pragma once

#include <cstdint>

namespace tesk_bake::halo2::cache {

// A tag block field: its count and pointer sit at `offset` in the element holding it,
// and its elements are `stride` bytes apart.
struct BlockField {
  uint64_t offset;
  uint32_t stride;
};

// A string field of at most `size` bytes.
struct TextField {
  uint64_t offset;
  uint32_t size;
};

// scnr: the scenario.
struct ScenarioLayout {
  BlockField skies{8, 8};
  BlockField object_names{72, 36};
  BlockField scenery{80, 92}, scenery_palette{88, 40};
  BlockField vehicles{112, 84}, vehicle_palette{120, 40};
  BlockField equipment{128, 56}, equipment_palette{136, 40};
  BlockField weapons{144, 84}, weapon_palette{152, 40};
  BlockField machines{168, 72}, machine_palette{176, 40};
  BlockField controls{184, 68}, control_palette{192, 40};
  BlockField player_starts{256, 52};
  BlockField trigger_volumes{264, 68};
  BlockField netgame_flags{280, 32};
  BlockField netgame_equipment{288, 144};
  BlockField structure_bsps{528, 68};
  BlockField kill_triggers{560, 2};
  BlockField crates{808, 76}, crate_palette{816, 40};
};
inline constexpr ScenarioLayout SCENARIO{};

struct SkyReferenceLayout {
  uint64_t sky = 0;
};
inline constexpr SkyReferenceLayout SKY_REFERENCE{};

struct ObjectNameLayout {
  TextField name{0, 32};
};
inline constexpr ObjectNameLayout OBJECT_NAME{};

// Scenery, vehicles, weapons, equipment, crates, machines and controls alike.
struct PlacementLayout {
  uint64_t type_index = 0, name_index = 2, position = 8, rotation = 20, scale = 32;
};
inline constexpr PlacementLayout PLACEMENT{};

struct PaletteEntryLayout {
  uint64_t object = 0;
};
inline constexpr PaletteEntryLayout PALETTE_ENTRY{};

struct PlayerStartLayout {
  uint64_t position = 0, facing = 12, team = 16, bsp = 18;
};
inline constexpr PlayerStartLayout PLAYER_START{};

struct TriggerVolumeLayout {
  uint64_t name = 0, forward = 12, up = 24, position = 36, extents = 48, kill_index = 64;
};
inline constexpr TriggerVolumeLayout TRIGGER_VOLUME{};

struct NetgameFlagLayout {
  uint64_t position = 0, facing = 12, type = 16, team = 18;
};
inline constexpr NetgameFlagLayout NETGAME_FLAG{};

struct NetgameEquipmentLayout {
  uint64_t team = 12, spawn_time = 14, classification = 20, position = 64, orientation = 76, item = 80;
};
inline constexpr NetgameEquipmentLayout NETGAME_EQUIPMENT{};

struct StructureBspReferenceLayout {
  uint64_t sbsp = 16, lightmap = 24;
};
inline constexpr StructureBspReferenceLayout STRUCTURE_BSP_REFERENCE{};

struct KillTriggerLayout {
  uint64_t volume = 0;
};
inline constexpr KillTriggerLayout KILL_TRIGGER{};

// sbsp: the structure BSP.
struct StructureBspLayout {
  BlockField collision_materials{12, 20};
  BlockField collision_bsps{20, 64};
  uint64_t x_min = 52, x_max = 56, y_min = 60, y_max = 64, z_min = 68, z_max = 72;
  BlockField clusters{156, 176};
  BlockField materials{164, 32};
  BlockField instance_definitions{312, 200};
  BlockField instances{320, 88};
};
inline constexpr StructureBspLayout STRUCTURE_BSP{};

struct CollisionMaterialLayout {
  uint64_t shader = 0;
};
inline constexpr CollisionMaterialLayout COLLISION_MATERIAL{};

struct CollisionPlaneLayout {
  uint32_t stride = 16;
  uint64_t normal = 0;
};
inline constexpr CollisionPlaneLayout COLLISION_PLANE{};

struct CollisionSurfaceLayout {
  uint32_t stride = 8;
  uint64_t plane = 0, first_edge = 2, flags = 4, breakable = 5, material = 6;
};
inline constexpr CollisionSurfaceLayout COLLISION_SURFACE{};

struct CollisionEdgeLayout {
  uint32_t stride = 12;
  uint64_t start = 0, end = 2, forward = 4, reverse = 6, left = 8;
};
inline constexpr CollisionEdgeLayout COLLISION_EDGE{};

struct CollisionVertexLayout {
  uint32_t stride = 16;
  uint64_t point = 0;
};
inline constexpr CollisionVertexLayout COLLISION_VERTEX{};

// The blocks of a collision BSP, at their offsets in the element holding it.
struct CollisionBspLayout {
  BlockField planes, surfaces, edges, vertices;

  static constexpr CollisionBspLayout at(uint64_t planes, uint64_t surfaces, uint64_t edges, uint64_t vertices) {
    return {{planes, COLLISION_PLANE.stride},
            {surfaces, COLLISION_SURFACE.stride},
            {edges, COLLISION_EDGE.stride},
            {vertices, COLLISION_VERTEX.stride}};
  }
};
// The structure's own collision BSP, an element of its collision block.
inline constexpr CollisionBspLayout STRUCTURE_COLLISION = CollisionBspLayout::at(8, 40, 48, 56);
// The collision BSP an instanced geometry definition carries.
inline constexpr CollisionBspLayout INSTANCE_DEFINITION_COLLISION = CollisionBspLayout::at(120, 152, 160, 168);

// Structure and render model materials alike.
struct MaterialLayout {
  uint64_t shader = 8;
};
inline constexpr MaterialLayout MATERIAL{};

struct GeometryInstanceLayout {
  uint64_t scale = 0, forward = 4, left = 16, up = 28, position = 40, definition = 52;
};
inline constexpr GeometryInstanceLayout GEOMETRY_INSTANCE{};

struct SectionResourceLayout {
  uint32_t stride = 16;
  uint64_t type = 0, primary = 4, secondary = 6, size = 8, offset = 12;
};
inline constexpr SectionResourceLayout SECTION_RESOURCE{};

// Where a geometry block lies (its offset, size and header size words) and where its
// resources block sits.
struct GeometryBlockLayout {
  uint64_t offset, size, header_size, resources;
};

// A structure cluster or instanced geometry definition, or a render model section: its
// vertex and triangle counts and its geometry block.
struct SectionLayout {
  uint64_t vertex_count, triangle_count;
  GeometryBlockLayout block;
};
inline constexpr SectionLayout CLUSTER_SECTION{0, 2, {40, 44, 48, 56}};
inline constexpr SectionLayout MODEL_SECTION{4, 6, {56, 60, 64, 72}};

struct ModelSectionLayout {
  uint64_t compression = 26;
};
inline constexpr ModelSectionLayout MODEL_SECTION_FLAGS{};

// ltmp: the lightmap; the bake reads its first group.
struct LightmapLayout {
  BlockField groups{128, 104};
};
inline constexpr LightmapLayout LIGHTMAP{};

// The first group of a lightmap. The unused_ blocks are read only so that a group with a
// wild one fails as a whole.
struct LightmapGroupLayout {
  uint64_t bitmap = 24;
  BlockField unused_32{32, 84};
  BlockField cluster_render_info{40, 4};
  BlockField unused_48{48, 84};
  BlockField unused_56{56, 220};
  BlockField buckets{64, 48};
  BlockField instance_render_info{72, 4};
  BlockField bucket_refs{80, 12};
};
inline constexpr LightmapGroupLayout LIGHTMAP_GROUP{};

struct RenderInfoLayout {
  uint64_t page = 0;
};
inline constexpr RenderInfoLayout RENDER_INFO{};

// A lightmap vertex bucket's geometry block.
inline constexpr GeometryBlockLayout LIGHTMAP_BUCKET{12, 16, 20, 28};

struct BucketRefLayout {
  uint64_t bucket = 2;
  BlockField first{4, 2};
};
inline constexpr BucketRefLayout BUCKET_REF{};

struct BucketFirstLayout {
  uint64_t vertex = 0;
};
inline constexpr BucketFirstLayout BUCKET_FIRST{};

// bitm: a bitmap.
struct BitmapLayout {
  BlockField bitmap_data{68, 168};
};
inline constexpr BitmapLayout BITMAP{};

struct BitmapDataLayout {
  uint64_t width = 4, height = 6, type = 10, format = 12, mip_count = 20, pixel_offset = 56, pixel_size = 80;
};
inline constexpr BitmapDataLayout BITMAP_DATA{};

// mode: a render model.
struct RenderModelLayout {
  BlockField compression{20, 56};
  BlockField regions{28, 16};
  BlockField sections{36, 92};
  BlockField materials{96, 32};
};
inline constexpr RenderModelLayout RENDER_MODEL{};

struct CompressionLayout {
  uint64_t x_min = 0, x_max = 4, y_min = 8, y_max = 12, z_min = 16, z_max = 20;
  uint64_t u_min = 24, u_max = 28, v_min = 32, v_max = 36;
};
inline constexpr CompressionLayout COMPRESSION{};

struct RegionLayout {
  BlockField permutations{8, 16};
};
inline constexpr RegionLayout REGION{};

struct PermutationLayout {
  uint64_t section = 14;
};
inline constexpr PermutationLayout PERMUTATION{};

// An object tag and the model tag it names.
struct ObjectLayout {
  uint64_t model = 52;
};
inline constexpr ObjectLayout OBJECT{};

struct ModelLayout {
  uint64_t render_model = 0;
};
inline constexpr ModelLayout MODEL{};

// sky: a sky.
struct SkyLayout {
  uint64_t render_model = 0;
  BlockField fog{72, 24};
  BlockField lights{120, 52};
};
inline constexpr SkyLayout SKY{};

struct SkyFogLayout {
  uint64_t colour = 0, density = 12, start = 16, end = 20;
};
inline constexpr SkyFogLayout SKY_FOG{};

struct SkyLightLayout {
  uint64_t yaw = 12, pitch = 16;
  BlockField colours{44, 40};
};
inline constexpr SkyLightLayout SKY_LIGHT{};

struct SkyLightColourLayout {
  uint64_t red = 4, green = 8, blue = 12, power = 16;
};
inline constexpr SkyLightColourLayout SKY_LIGHT_COLOUR{};

// shad: a shader.
struct ShaderLayout {
  BlockField properties{12, 80};
  BlockField postprocess{32, 124};
};
inline constexpr ShaderLayout SHADER{};

struct ShaderPropertiesLayout {
  uint64_t base = 0, illum = 8;
};
inline constexpr ShaderPropertiesLayout SHADER_PROPERTIES{};

struct ShaderPostprocessLayout {
  uint64_t template_ = 0;
  BlockField bitmaps{4, 12};
  BlockField constants{20, 16};
};
inline constexpr ShaderPostprocessLayout SHADER_POSTPROCESS{};

struct ShaderBitmapLayout {
  uint64_t bitmap = 0;
};
inline constexpr ShaderBitmapLayout SHADER_BITMAP{};

struct ShaderConstantLayout {
  uint64_t x = 0, y = 4, z = 8, w = 12;
};
inline constexpr ShaderConstantLayout SHADER_CONSTANT{};

// Each element's last field lies inside the element (a block field or a tag reference
// takes 8 bytes), so a wrong entry here fails to compile rather than reading into the
// next element.
static_assert(PLACEMENT.scale + 4 <= SCENARIO.equipment.stride);
static_assert(PALETTE_ENTRY.object + 8 <= SCENARIO.scenery_palette.stride);
static_assert(PLAYER_START.bsp + 2 <= SCENARIO.player_starts.stride);
static_assert(TRIGGER_VOLUME.kill_index + 2 <= SCENARIO.trigger_volumes.stride);
static_assert(NETGAME_FLAG.team + 2 <= SCENARIO.netgame_flags.stride);
static_assert(NETGAME_EQUIPMENT.item + 8 <= SCENARIO.netgame_equipment.stride);
static_assert(STRUCTURE_BSP_REFERENCE.lightmap + 8 <= SCENARIO.structure_bsps.stride);
static_assert(OBJECT_NAME.name.size <= SCENARIO.object_names.stride);
static_assert(GEOMETRY_INSTANCE.definition + 2 <= STRUCTURE_BSP.instances.stride);
static_assert(CLUSTER_SECTION.block.resources + 8 <= STRUCTURE_BSP.clusters.stride);
static_assert(INSTANCE_DEFINITION_COLLISION.vertices.offset + 8 <= STRUCTURE_BSP.instance_definitions.stride);
static_assert(STRUCTURE_COLLISION.vertices.offset + 8 <= STRUCTURE_BSP.collision_bsps.stride);
static_assert(MATERIAL.shader + 8 <= STRUCTURE_BSP.materials.stride);
static_assert(MODEL_SECTION.block.resources + 8 <= RENDER_MODEL.sections.stride);
static_assert(LIGHTMAP_GROUP.bucket_refs.offset + 8 <= LIGHTMAP.groups.stride);
static_assert(BITMAP_DATA.pixel_size + 4 <= BITMAP.bitmap_data.stride);
static_assert(COMPRESSION.v_max + 4 <= RENDER_MODEL.compression.stride);
static_assert(SKY_FOG.end + 4 <= SKY.fog.stride);
static_assert(SKY_LIGHT_COLOUR.power + 4 <= SKY_LIGHT.colours.stride);
static_assert(SHADER_CONSTANT.w + 4 <= SHADER_POSTPROCESS.constants.stride);
static_assert(SECTION_RESOURCE.offset + 4 <= SECTION_RESOURCE.stride);
static_assert(COLLISION_EDGE.left + 2 <= COLLISION_EDGE.stride);

}  // namespace tesk_bake::halo2::cache
