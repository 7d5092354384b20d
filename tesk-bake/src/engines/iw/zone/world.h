// The drawable world records of the IW games: the element records the three world
// readers share (surfaces, static models, brush models, sun light, probes, lightmaps),
// the 44-byte world vertex, and the per-game world and effects-world records. Kept
// arrays are views of the zone bytes, which must outlive the records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/iw/stream/stream.h"
#include "engines/iw/zone/lightgrid.h"

namespace tesk_bake::iw::world {

using Asset = std::optional<uint32_t>;  // an asset index; none for null or not followed

// A packed unit vector: bytes x, y, z, s (x low); each component (byte - 127) x scale
// with scale (s + 192) / 32385. Not normalised.
inline std::array<float, 3> unpack_unit(uint32_t v) {
  const float scale = static_cast<float>((v >> 24) + 192) / 32385.0f;
  return {(static_cast<float>(v & 0xFF) - 127) * scale, (static_cast<float>(v >> 8 & 0xFF) - 127) * scale,
          (static_cast<float>(v >> 16 & 0xFF) - 127) * scale};
}

// The world vertex of all three games.
struct Vertex {
  static constexpr size_t SIZE = 44;
  std::array<float, 3> xyz;
  float binormal_sign;
  std::array<uint8_t, 4> color;  // blue, green, red, alpha
  std::array<float, 2> tex_coord, lmap_coord;
  uint32_t normal, tangent;  // packed unit vectors
  static Vertex from(const uint8_t* p) {
    using stream::le;
    return {{le<float>(p), le<float>(p + 4), le<float>(p + 8)},
            le<float>(p + 12),
            {p[16], p[17], p[18], p[19]},
            {le<float>(p + 20), le<float>(p + 24)},
            {le<float>(p + 28), le<float>(p + 32)},
            le<uint32_t>(p + 36),
            le<uint32_t>(p + 40)};
  }
};

// A drawn surface: `tri_count` triangles from index `base_index` on, each index relative
// to `first_vertex`.
struct Surface {
  Asset material;
  uint32_t first_vertex = 0, base_index = 0;  // IW3, T5: a negative zone value is 0
  uint16_t vertex_count = 0, tri_count = 0;
  uint8_t lightmap = 0xFF;  // index into the lightmaps; 0xFF none
  std::array<uint8_t, 3> index_bytes{};
  std::array<float, 6> bounds{};  // IW3, T5: mins then maxs
  uint32_t lead_word = 0;         // IW4
};

struct StaticModel {
  Asset model;
  std::array<float, 3> origin{};
  std::array<float, 9> axis{};
  float scale = 0;
  uint8_t primary_light = 0xFF;  // 0xFF none
  std::array<uint8_t, 2> other_bytes{};
  uint32_t ground_light = 0;  // IW4: blue, green, red (low byte first), fourth byte
  uint32_t lead_word = 0;     // IW3, T5
};

struct BrushModel {
  std::array<float, 3> mins{}, maxs{};
  uint32_t surface_word = 0;
};

struct SunLight {
  std::array<float, 3> color{}, direction{};  // direction not normalised
  Asset def;                                  // none unless the record was read now
};

struct Probe {
  std::array<float, 3> origin{};
  Asset image;
};

struct LightmapPair {
  Asset primary, secondary;
};

}  // namespace tesk_bake::iw::world

namespace tesk_bake::cod4::zone::world {

using iw::world::BrushModel;
using iw::world::LightmapPair;
using iw::world::Probe;
using iw::world::StaticModel;
using iw::world::SunLight;
using iw::world::Surface;

// The IW3 world. Lists are owned; `indices`, `vertices` and `model_instances` view the
// zone (model instance i's bytes 24 to 26 hold static model i's lighting colour).
struct GfxWorld {
  std::string name;  // leading "," removed
  std::string base_name;
  std::vector<int32_t> sky_start_surfaces;
  iw::world::Asset sky_image;
  std::vector<Probe> probes;
  std::vector<LightmapPair> lightmaps;
  std::vector<BrushModel> brush_models;
  std::vector<Surface> surfaces;
  std::vector<StaticModel> static_models;
  iw::stream::Raw<iw::stream::U16> indices;
  iw::stream::Raw<iw::world::Vertex> vertices;
  std::array<uint8_t, 128> lighting_block{};
  std::optional<SunLight> sun;
  std::array<uint32_t, 3> sun_words{};
  uint32_t sun_primary_light = 0, primary_light_count = 0;
  iw::lightgrid::LightGrid light_grid;
  iw::stream::Raw<iw::stream::Bytes<28>> model_instances;
  iw::world::Asset outdoor_image;
  uint32_t cell_count = 0;  // as read
  std::array<uint32_t, 6> dpvs_words{};
  std::array<float, 6> bounds{};  // mins then maxs
};

}  // namespace tesk_bake::cod4::zone::world

namespace tesk_bake::bo1::zone::world {

using iw::world::BrushModel;
using iw::world::Probe;
using iw::world::StaticModel;
using iw::world::SunLight;
using iw::world::Surface;

// A T5 lightmap page: three images.
struct LightmapTriple {
  std::array<iw::world::Asset, 3> images;
};

// The T5 world: shaped as IW3's, with three images per lightmap and a 180-byte lighting
// block (its f32 at header offsets 224 and 232, block bytes 168 and 176, are the map's
// exposure and sky scale). Brush models take the IW3 places in their 60-byte record.
struct GfxWorld {
  std::string name;  // leading "," removed
  std::string base_name;
  std::vector<int32_t> sky_start_surfaces;
  iw::world::Asset sky_image;
  std::vector<Probe> probes;
  std::vector<LightmapTriple> lightmaps;
  std::vector<BrushModel> brush_models;
  std::vector<Surface> surfaces;
  std::vector<StaticModel> static_models;
  iw::stream::Raw<iw::stream::U16> indices;
  iw::stream::Raw<iw::world::Vertex> vertices;
  std::array<uint8_t, 180> lighting_block{};
  std::optional<SunLight> sun;
  std::array<uint32_t, 3> sun_words{};
  uint32_t sun_primary_light = 0, primary_light_count = 0;
  iw::lightgrid::LightGrid light_grid;
  iw::stream::Raw<iw::stream::Bytes<40>> model_instances;
  iw::world::Asset outdoor_image;
  uint32_t cell_count = 0;  // as read
  std::array<uint32_t, 6> dpvs_words{};
  std::array<float, 6> bounds{};  // mins then maxs
};

}  // namespace tesk_bake::bo1::zone::world

namespace tesk_bake::mw2::zone::world {

using iw::world::BrushModel;
using iw::world::LightmapPair;
using iw::world::Probe;
using iw::world::StaticModel;
using iw::world::Surface;

// A sky: the surfaces drawn as it and its image.
struct Sky {
  std::vector<int32_t> start_surfaces;
  iw::world::Asset image;
};

// The IW4 world. The sun is a primary-light index; bounds are stored as centre and half
// size in the zone and kept as corners.
struct GfxWorld {
  std::string name;  // leading "," removed
  std::string base_name;
  std::vector<Sky> skies;
  std::vector<Probe> probes;  // one per origin; none for an origin without an image
  std::vector<LightmapPair> lightmaps;
  std::vector<BrushModel> brush_models;
  std::vector<Surface> surfaces;
  std::vector<StaticModel> static_models;
  iw::world::Asset outdoor_image;
  iw::lightgrid::LightGrid light_grid;
  iw::stream::Raw<iw::stream::U16> indices;
  iw::stream::Raw<iw::world::Vertex> vertices;
  iw::stream::Raw<iw::stream::Bytes<36>> model_instances;
  std::array<uint32_t, 6> dpvs_words{};
  uint32_t sun_primary_light = 0, primary_light_count = 0;
  std::array<float, 6> bounds{};  // mins then maxs
  uint32_t cell_count = 0;        // as read
};

struct GlassDef {
  iw::world::Asset first_material, second_material;
  float lead = 0;
  std::array<uint8_t, 16> body{};
};
// The IW4 effects world: its glass definitions and two zone views.
struct FxWorld {
  std::string name;  // leading "," removed
  std::vector<GlassDef> glass_defs;
  iw::stream::Raw<iw::stream::Bytes<52>> piece_records;
  iw::stream::Raw<iw::stream::Bytes<4>> geo_words;
  uint32_t piece_record_count = 0;  // as read
};

}  // namespace tesk_bake::mw2::zone::world
