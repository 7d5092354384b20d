// The zone container of the IW games: reads one inflated zone (header, asset list,
// script strings, then every asset depth first) over the zone stream, dispatches each
// asset to the reader of its type and files it under (type, name). A map zone is read
// over the common zone so that its "," references resolve. One template serves the
// three games; `tesk_bake::cod4::zone::Zone`, `tesk_bake::mw2::zone::Zone` and
// `tesk_bake::bo1::zone::Zone` are its instantiations.
//
// Records view the zone bytes: the caller keeps every zone's bytes (the common zone's
// too) alive as long as the last zone read over them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"
#include "engines/iw/stream/stream.h"
#include "engines/iw/zone/material.h"
#include "engines/iw/zone/world.h"

namespace tesk_bake::iw::zone {

using stream::View;

// The game a zone template is instantiated for.
struct Iw3 {
  static constexpr const layout::Game& G = layout::iw3::GAME;
  using AssetType = cod4::zone::AssetType;
  static constexpr bool IW4 = false, IS_T5 = false;
};
struct Iw4 {
  static constexpr const layout::Game& G = layout::iw4::GAME;
  using AssetType = mw2::zone::AssetType;
  static constexpr bool IW4 = true, IS_T5 = false;
};
struct T5 {
  static constexpr const layout::Game& G = layout::t5::GAME;
  using AssetType = bo1::zone::AssetType;
  static constexpr bool IW4 = false, IS_T5 = true;
};

// The map entities record: the entity text (a view of the zone, valid UTF-8) and, in
// IW4, the trigger model (8-byte) and hull (32-byte) records, empty elsewhere.
struct MapEnts {
  std::string name;  // leading "," removed
  std::string_view entity_text;
  stream::Raw<stream::U32x2> trigger_models;
  stream::Raw<stream::Bytes<32>> trigger_hulls;
};

// A raw file: its name and bytes, a view of the zone or (inflated IW4 files) owned.
struct RawFile {
  std::string name;  // leading "," removed
  std::vector<uint8_t> owned;
  View view;
  bool is_owned = false;
  std::string_view text() const {
    View v = is_owned ? View(owned) : view;
    return {reinterpret_cast<const char*>(v.data()), v.size()};
  }
};

// An image: its header fields and, when the zone holds its load definition (or an
// alias of another's), the pixel bytes as stored, a view of the zone.
struct Image {
  std::string name;  // leading "," removed
  std::optional<View> pixels;  // none: the pixels live in an image file of the game
  uint32_t format = 0;         // 0 without a load definition of its own
  uint32_t def_flags = 0;
  uint8_t def_byte = 0;
  uint16_t width = 0, height = 0, depth = 0;
  uint8_t map_type = 0;  // 3 two-dimensional, 5 cube (six equal faces)
  bool flag_a = false, flag_b = false;
  uint8_t code_a = 0, code_b = 0;
};

// A shader of an IW3 or T5 pass: its name and its program, a view of the zone (empty
// for a null program or one in a runtime block).
struct PassShader {
  std::string name;
  View code;
};
struct Pass {
  std::vector<std::array<uint8_t, 8>> args;  // as stored; empty unless read inline now
  std::optional<PassShader> vertex_shader, pixel_shader;  // none unless read inline now
};
struct Technique {
  std::string name;
  std::vector<Pass> passes;
  size_t slot = 0;
};
// A technique set. IW3 and T5 keep the techniques read inline; IW4, whose shaders are
// assets of their own, keeps only the number of slots in use.
struct Techset {
  std::string name;  // leading "," removed
  std::vector<Technique> techniques;
  size_t technique_count = 0;  // IW4
  uint8_t header_byte = 0;
};

// A primary light of the comworld.
struct ComLight {
  uint8_t byte0 = 0, byte1 = 0, byte2 = 0;  // byte1: IW4 only
  std::array<float, 3> vec0{}, vec1{}, vec2{};
  float value0 = 0, value1 = 0, value2 = 0;
  std::optional<std::string> name;  // none for a null pointer
};
struct ComWorld {
  std::string name;  // leading "," removed
  std::vector<ComLight> lights;
};

// A model's rigid vertex run: its bone index, then three further words as stored.
struct RigidVerts {
  uint16_t bone = 0;
  std::array<uint16_t, 3> rest{};
};
// A model surface. The byte runs view the zone (32-byte packed vertices, 6-byte
// triangles) and are empty unless the surface array was read now.
struct Surf {
  std::vector<RigidVerts> rigid;
  View verts, tris;
  uint16_t vert_count = 0, tri_count = 0;
  bool skinned = false;
};
// A collision surface: its 48-byte triangles (a view) and box.
struct CollSurf {
  View tris;
  std::array<float, 3> mins{}, maxs{};
  uint32_t first_word = 0, contents = 0, surface_flags = 0;
};
// A level of detail: `surf_count` surfaces of the model's list from `first_surf` on.
struct Lod {
  float dist = 0;
  uint16_t surf_count = 0, first_surf = 0;
  std::optional<uint32_t> surfs_asset;  // IW4: the model-surfaces asset
};
struct XModel {
  std::string name;  // leading "," removed
  std::vector<std::string> bone_names;  // "" where the index names no script string
  std::vector<Lod> lods;                // at most 4
  std::vector<Surf> surfs;              // IW4: every LOD's surfaces, flattened
  std::vector<std::optional<uint32_t>> materials;  // one per surface slot
  std::vector<CollSurf> coll_surfs;
  std::optional<uint32_t> phys_preset;
  View bone_bases;  // 32 bytes per bone, as read
  std::array<float, 3> mins{}, maxs{};
  float radius = 0;
  uint8_t flags = 0;
  uint32_t contents = 0;
  uint8_t num_bones = 0, num_root_bones = 0;
};
// IW4: one level of detail's surfaces, an asset of its own.
struct XModelSurfs {
  std::string name;  // leading "," removed
  std::vector<Surf> surfs;
};

// A plane as stored: normal, distance and four further bytes.
struct Plane {
  static constexpr size_t SIZE = 20;
  std::array<uint8_t, SIZE> bytes{};
  float normal(size_t i) const { return stream::le<float>(bytes.data() + 4 * i); }
  float dist() const { return stream::le<float>(bytes.data() + 12); }
  bool operator==(const Plane&) const = default;
};
// A run of 12-byte brush sides with each side's plane, in order.
struct BrushSides {
  stream::Arr sides;
  std::vector<Plane> planes;
};

// A collision brush side: its plane (normal · p = dist) and what the game adds: IW3 a
// material index, T5 two flag words (the second the surface flags). One record serves
// both games; the other game's field stays 0.
struct Side {
  std::array<float, 3> normal{};
  float dist = 0;
  uint32_t material = 0;            // IW3
  std::array<uint32_t, 2> flags{};  // T5
};
// A collision brush: `side_count` sides of the clip map's list from `first_side` on.
struct Brush {
  uint64_t first_side = 0;
  uint32_t side_count = 0;
  std::array<float, 3> mins{}, maxs{};
  uint32_t contents = 0;
  std::array<int16_t, 6> axial_materials{};  // IW3
  std::array<uint32_t, 12> axial_flags{};    // T5
};
// A leaf-brush tree node: a leaf lists brush indices; an inner node gives the offsets
// from its own index to its two children (0: no child).
struct LeafBrushNode {
  std::vector<uint16_t> brushes;
  uint32_t contents = 0;
  std::array<uint16_t, 2> children{};
  uint8_t axis = 0;
};
// A model placed in the collision map, with its world box.
struct StaticModel {
  std::optional<uint32_t> model;
  std::array<float, 3> origin{};
  std::array<float, 9> inv_scaled_axis{};
  std::array<float, 3> mins{}, maxs{};
};
struct ClipMaterial {
  std::string name;
  uint32_t surface_flags = 0;  // bits 20 to 24: the surface type
  uint32_t contents = 0;
};
struct Partition {
  uint32_t first_tri = 0;
  uint8_t tri_count = 0, border_count = 0;
};
struct DynEnt {
  std::optional<uint32_t> model;
  uint32_t kind = 0;
  std::array<float, 4> quat{};
  std::array<float, 3> origin{};
  uint32_t brush_models = 0;
  int32_t health = 0;
  uint32_t contents = 0;
};
// A collision map (IW3, T5). The views are the zone's bytes; empty for a null pointer
// or an array in a runtime block.
struct ClipMap {
  std::string name;  // leading "," removed
  std::vector<StaticModel> static_models;
  std::vector<ClipMaterial> materials;
  std::vector<Side> sides;  // the side array's, then those brushes brought themselves
  std::vector<Partition> partitions;
  std::vector<LeafBrushNode> leaf_brush_nodes;
  std::vector<Brush> brushes;
  std::array<std::vector<DynEnt>, 2> dyn_ents;
  std::optional<uint32_t> map_ents;
  View planes;          // 20-byte planes
  View leafs;           // 44-byte leaves
  View verts;           // 12-byte points
  View tri_indices;     // u16, three per triangle
  View walkable_edges;  // three bits per triangle, whole 32-bit words
  View borders;         // 28-byte borders
  View aabb_trees;      // 32-byte records
  View cmodels;         // 72-byte submodels: box, then the root leaf-brush node (i32) at 64
  // The brushes of submodel `model`, ascending and without repeats; empty for an
  // unknown submodel. Each node is expanded once, so shared subtrees cost nothing extra.
  std::vector<uint64_t> model_brushes(uint64_t model) const;
  // The same into a caller's buffer (cleared first), for walks over many submodels.
  void model_brushes(uint64_t model, std::vector<uint64_t>& out) const;
};

// The IW4 collision map: submodels as records, sides in one list with consecutive runs
// per brush, partitions kept raw.
struct Iw4BrushSide {
  std::array<float, 3> normal{};
  float dist = 0;
  uint16_t material = 0;
};
struct CModel {
  std::array<float, 3> mins{}, maxs{};
  float radius = 0;
  uint32_t leaf_word = 0;
  int32_t root_node = 0;
};
struct Iw4ClipMap {
  std::string name;  // leading "," removed
  std::vector<ClipMaterial> materials;  // empty when the array was not read now
  std::vector<Brush> brushes;
  std::vector<Iw4BrushSide> sides;
  std::vector<StaticModel> static_models;
  std::vector<CModel> cmodels;
  std::vector<LeafBrushNode> leaf_brush_nodes;
  std::array<std::vector<DynEnt>, 2> dyn_ents;
  std::optional<uint32_t> map_ents;
  View planes, verts, tri_indices, walkable_edges;
  View partitions;  // 16-byte records: triCount u8 at 0, borderCount u8 at 1, firstTri u32 at 4
  View aabb_trees;
  std::vector<uint64_t> model_brushes(uint64_t model) const;
  void model_brushes(uint64_t model, std::vector<uint64_t>& out) const;
};
// The brushes under a leaf-brush tree's root, ascending without repeats: each node
// expanded once, depth at most 64; the second form fills a caller's buffer.
std::vector<uint64_t> leaf_brushes(const std::vector<LeafBrushNode>& nodes, uint64_t root);
void leaf_brushes(const std::vector<LeafBrushNode>& nodes, uint64_t root, std::vector<uint64_t>& out);

template <typename Game>
struct Zone {
  using AssetType = typename Game::AssetType;
  struct Placeholder {
    AssetType type;
    std::string name;
  };
  struct Named {
    AssetType type;
    std::string name;
  };
  // The worlds are large: each lives in its own allocation.
  using Asset = std::variant<Placeholder, Named, XModel, XModelSurfs, ClipMap, Iw4ClipMap, Techset, material::Material,
                             Image, ComWorld, std::unique_ptr<cod4::zone::world::GfxWorld>,
                             std::unique_ptr<mw2::zone::world::GfxWorld>,
                             std::unique_ptr<bo1::zone::world::GfxWorld>, std::unique_ptr<mw2::zone::world::FxWorld>, MapEnts, RawFile>;
  using OnAsset = std::function<void(uint32_t, const Asset&)>;

  stream::Stream stream;
  std::vector<Asset> assets;
  std::vector<std::pair<AssetType, uint32_t>> entries;
  struct KeyHash {
    size_t operator()(const std::pair<AssetType, std::string>& k) const {
      return std::hash<std::string>{}(k.second) * 31 + static_cast<size_t>(k.first);
    }
  };
  std::unordered_map<std::pair<AssetType, std::string>, uint32_t, KeyHash> names;
  std::vector<std::pair<AssetType, std::string>> missing;
  std::optional<std::pair<uint32_t, AssetType>> stopped_at;  // lenient walks only
  int depth = 0;

  // Reads a zone, over `earlier` when given (its assets, names and missing list move
  // in; its stream and entries are dropped). A lenient walk stops at the first entry
  // of a stop-set type. Fails on the first error; no zone is given then.
  static Zone walk(View zone, std::optional<Zone> earlier, bool lenient, const OnAsset& on_asset = {});
  // IW3: always strict.
  static Zone parse_over(View zone, std::optional<Zone> earlier, const OnAsset& on_asset = {}) {
    return walk(zone, std::move(earlier), false, on_asset);
  }
  static Zone parse(View zone) { return walk(zone, std::nullopt, false, {}); }

  // Follows an asset pointer: none for 0, the body's reader for -1/-2, an alias for an
  // offset pointer. `slot` is the zone offset of the pointer field when its record was
  // read now. Gives the asset's index.
  std::optional<uint32_t> asset(AssetType type, uint64_t v, std::optional<uint64_t> slot) {
    if (v == 0) return std::nullopt;  // most asset fields are null: no call for them
    return asset_at(type, v, slot);
  }
  // `asset` for a non-zero pointer.
  std::optional<uint32_t> asset_at(AssetType type, uint64_t v, std::optional<uint64_t> slot);
  // The name field of an asset header; "{type} name is missing" for a null pointer.
  std::string name(AssetType type, uint64_t v);
  // Files an asset under its (folded) type and name as read; never fails.
  uint32_t link(AssetType type, std::string name, Asset asset);
  std::optional<uint32_t> find(AssetType type, std::string_view name) const;

  explicit Zone(View zone) : stream(zone, Game::G.header_size, Game::G.abi) {}
};

// The game's name of an asset type ("col_map_mp", "mapents", ...).
template <typename Game>
std::string_view id(typename Game::AssetType t) {
  return Game::G.types[static_cast<uint8_t>(t)].name;
}
template <typename Game>
typename Game::AssetType fold(typename Game::AssetType t) {
  return static_cast<typename Game::AssetType>(Game::G.types[static_cast<uint8_t>(t)].fold);
}
// The name without its leading "," characters.
inline std::string strip_commas(std::string_view s) {
  size_t i = s.find_first_not_of(',');
  return std::string(i == std::string_view::npos ? std::string_view{} : s.substr(i));
}

// The readers of this module's asset types; each gives the index `Zone::link` gave.
template <typename Game>
uint32_t load_mapents(Zone<Game>& z);
template <typename Game>
uint32_t load_rawfile(Zone<Game>& z);
template <typename Game>
uint32_t load_stringtable(Zone<Game>& z);
template <typename Game>
uint32_t load_image(Zone<Game>& z);
template <typename Game>
uint32_t load_material(Zone<Game>& z);
template <typename Game>
uint32_t load_techset(Zone<Game>& z);
template <typename Game>
uint32_t load_lightdef(Zone<Game>& z);
template <typename Game>
uint32_t load_physpreset(Zone<Game>& z);
uint32_t load_xglobals(Zone<T5>& z);
// T5 walkers, filed as Named: physics constraints (always 16 records), destructibles
// and glasses.
uint32_t load_phys_constraints(Zone<T5>& z);
uint32_t load_destructible(Zone<T5>& z);
uint32_t load_glasses(Zone<T5>& z);
// T5: the game world (single- or multiplayer), and its node trees walked with an
// explicit stack in the order a depth-first walk streams them; nothing is kept.
uint32_t load_gameworld(Zone<T5>& z, bo1::zone::AssetType type);
void load_node_tree(Zone<T5>& z, uint64_t ptr, uint64_t count, bool shared);
// IW3 and T5: model pieces as an asset, and as a 12-byte record read fresh inside a
// clip map (`load_pieces`: the name as a string, no block, context or filing).
template <typename Game>
uint32_t load_xmodelpieces(Zone<Game>& z);
template <typename Game>
void load_pieces(Zone<Game>& z, View record);
template <typename Game>
uint32_t load_comworld(Zone<Game>& z, typename Game::AssetType type);
// IW3 and T5: one plane pointer (0 a zero plane; -1/-2 read only when the record
// holding it was read fresh; an offset pointer copies the 20 bytes it names), and an
// array of `count` brush sides with their planes (none for a null pointer).
// Models; IW4 keeps each level of detail's surfaces in a model-surfaces asset.
template <typename Game>
uint32_t load_xmodel(Zone<Game>& z);
uint32_t load_xmodelsurfs(Zone<Iw4>& z);
// IW3: a model's physics geometry list; T5: its collision maps. Both keep nothing.
void load_phys_geoms(Zone<Iw3>& z, uint64_t ptr);
void load_collmaps(Zone<T5>& z, uint64_t ptr, uint8_t count);
template <typename Game>
Plane load_plane(Zone<Game>& z, uint64_t ptr, bool fresh);
template <typename Game>
std::optional<BrushSides> load_brush_sides(Zone<Game>& z, uint64_t ptr, uint64_t count);
// IW3 and T5: the sides of one raw brush, appended to `sides` unless they are a run of
// the clip map's side array (whose bytes start at zone offset `side_base`); gives the
// brush's first side. `direct` counts the sides read straight from the zone for the
// whole clip map, which may not pass what the zone could hold.
// The collision map, filed under the type it was called for.
template <typename Game>
uint32_t load_clipmap(Zone<Game>& z, typename Game::AssetType type);
uint32_t load_clipmap(Zone<Iw4>& z, mw2::zone::AssetType type);
template <typename Game>
uint64_t load_brush(Zone<Game>& z, View brush, std::optional<uint64_t> side_base, std::vector<Side>& sides,
                    uint64_t& direct);
// The multiplayer game world: IW3 its name pointer alone, IW4 with its glass data.
uint32_t load_gameworld_mp(Zone<Iw3>& z);
uint32_t load_gameworld_mp(Zone<Iw4>& z);
// The graphics world, filed boxed; every array of the record is followed so the
// next asset starts after its last byte.
uint32_t load_gfxworld(Zone<Iw3>& z);
uint32_t load_gfxworld(Zone<Iw4>& z);
uint32_t load_gfxworld(Zone<T5>& z);
// IW4: the effects world, filed boxed: glass definitions, runtime reservations, pieces.
uint32_t load_fxworld(Zone<Iw4>& z);
// IW4: the shader-side assets, filed as Named.
uint32_t load_vertexdecl(Zone<Iw4>& z);
// IW4: a physics collision map, walked and filed as Named.
uint32_t load_physcollmap(Zone<Iw4>& z);
uint32_t load_shader_asset(Zone<Iw4>& z, mw2::zone::AssetType type);
// The name an asset record carries (for a placeholder, the referenced name).
template <typename Asset>
const std::string& asset_name(const Asset& a) {
  return std::visit(
      [](const auto& r) -> const std::string& {
        if constexpr (requires { r->name; })
          return r->name;
        else
          return r.name;
      },
      a);
}

// The most bytes an IW4 raw file may inflate to; a longer output is a rejected stream.
inline constexpr uint64_t MAX_RAWFILE_BYTES = uint64_t{64} << 20;
// The deepest nesting of asset pointers a zone may hold (the type graph needs far less).
inline constexpr int MAX_ASSET_DEPTH = 32;

extern template struct Zone<Iw3>;
extern template struct Zone<Iw4>;
extern template struct Zone<T5>;

}  // namespace tesk_bake::iw::zone

namespace tesk_bake::cod4::zone {
using Zone = iw::zone::Zone<iw::zone::Iw3>;
namespace clipmap {
using iw::zone::Brush;
using iw::zone::ClipMap;
using iw::zone::LeafBrushNode;
using iw::zone::Side;
inline uint32_t load_clipmap(Zone& z, AssetType type) { return iw::zone::load_clipmap(z, type); }
inline uint64_t load_brush(Zone& z, iw::zone::View brush, std::optional<uint64_t> side_base,
                           std::vector<Side>& sides, uint64_t& direct) {
  return iw::zone::load_brush(z, brush, side_base, sides, direct);
}
}  // namespace clipmap
namespace raw {
using Plane = iw::zone::Plane;
}  // namespace raw
namespace xmodel {
using iw::zone::BrushSides;
using iw::zone::XModel;
inline uint32_t load_xmodel(Zone& z) { return iw::zone::load_xmodel(z); }
inline raw::Plane load_plane(Zone& z, uint64_t ptr, bool fresh) { return iw::zone::load_plane(z, ptr, fresh); }
inline std::optional<BrushSides> load_brush_sides(Zone& z, uint64_t ptr, uint64_t count) {
  return iw::zone::load_brush_sides(z, ptr, count);
}
}  // namespace xmodel
namespace image {
using Image = iw::zone::Image;
inline uint32_t load_image(Zone& z) { return iw::zone::load_image(z); }
}  // namespace image
namespace world {
inline uint32_t load_lightdef(Zone& z) { return iw::zone::load_lightdef(z); }
using iw::zone::ComWorld;
inline uint32_t load_gfxworld(Zone& z) { return iw::zone::load_gfxworld(z); }
}  // namespace world
namespace material {
using iw::material::Material;
inline uint32_t load_material(Zone& z) { return iw::zone::load_material(z); }
}  // namespace material
namespace techset {
using iw::zone::Techset;
inline uint32_t load_techset(Zone& z) { return iw::zone::load_techset(z); }
}  // namespace techset
using Asset = Zone::Asset;
inline std::string_view id(AssetType t) { return iw::zone::id<iw::zone::Iw3>(t); }
namespace clipmap {
using MapEnts = iw::zone::MapEnts;
inline uint32_t load_mapents(Zone& z) { return iw::zone::load_mapents(z); }
}  // namespace clipmap
namespace misc {
using RawFile = iw::zone::RawFile;
inline uint32_t load_rawfile(Zone& z) { return iw::zone::load_rawfile(z); }
inline uint32_t load_physpreset(Zone& z) { return iw::zone::load_physpreset(z); }
inline uint32_t load_xmodelpieces(Zone& z) { return iw::zone::load_xmodelpieces(z); }
inline void load_pieces(Zone& z, iw::zone::View record) { iw::zone::load_pieces(z, record); }
}  // namespace misc
}  // namespace tesk_bake::cod4::zone

namespace tesk_bake::mw2::zone {
using Zone = iw::zone::Zone<iw::zone::Iw4>;
namespace clipmap {
using ClipMap = iw::zone::Iw4ClipMap;
using BrushSide = iw::zone::Iw4BrushSide;
using iw::zone::CModel;
inline uint32_t load_clipmap(Zone& z, AssetType type) { return iw::zone::load_clipmap(z, type); }
}  // namespace clipmap
namespace xmodel {
using iw::zone::XModel;
using iw::zone::XModelSurfs;
inline uint32_t load_xmodel(Zone& z) { return iw::zone::load_xmodel(z); }
inline uint32_t load_xmodelsurfs(Zone& z) { return iw::zone::load_xmodelsurfs(z); }
}  // namespace xmodel
namespace image {
using Image = iw::zone::Image;
inline uint32_t load_image(Zone& z) { return iw::zone::load_image(z); }
}  // namespace image
namespace world {
inline uint32_t load_lightdef(Zone& z) { return iw::zone::load_lightdef(z); }
using iw::zone::ComWorld;
inline uint32_t load_fxworld(Zone& z) { return iw::zone::load_fxworld(z); }
inline uint32_t load_gfxworld(Zone& z) { return iw::zone::load_gfxworld(z); }
}  // namespace world
namespace material {
using iw::material::Material;
inline uint32_t load_material(Zone& z) { return iw::zone::load_material(z); }
}  // namespace material
namespace techset {
using iw::zone::Techset;
inline uint32_t load_techset(Zone& z) { return iw::zone::load_techset(z); }
inline uint32_t load_vertexdecl(Zone& z) { return iw::zone::load_vertexdecl(z); }
inline uint32_t load_vertexshader(Zone& z) { return iw::zone::load_shader_asset(z, AssetType::VertexShader); }
inline uint32_t load_pixelshader(Zone& z) { return iw::zone::load_shader_asset(z, AssetType::PixelShader); }
}  // namespace techset
using Asset = Zone::Asset;
inline std::string_view id(AssetType t) { return iw::zone::id<iw::zone::Iw4>(t); }
namespace clipmap {
using MapEnts = iw::zone::MapEnts;
inline uint32_t load_mapents(Zone& z) { return iw::zone::load_mapents(z); }
}  // namespace clipmap
namespace misc {
using RawFile = iw::zone::RawFile;
inline uint32_t load_rawfile(Zone& z) { return iw::zone::load_rawfile(z); }
inline uint32_t load_physpreset(Zone& z) { return iw::zone::load_physpreset(z); }
inline uint32_t load_stringtable(Zone& z) { return iw::zone::load_stringtable(z); }
inline uint32_t load_physcollmap(Zone& z) { return iw::zone::load_physcollmap(z); }
}  // namespace misc
}  // namespace tesk_bake::mw2::zone

namespace tesk_bake::bo1::zone {
using Zone = iw::zone::Zone<iw::zone::T5>;
namespace world {
inline uint32_t load_gfxworld(Zone& z) { return iw::zone::load_gfxworld(z); }
inline uint32_t load_gameworld(Zone& z, AssetType type) { return iw::zone::load_gameworld(z, type); }
inline void load_node_tree(Zone& z, uint64_t ptr, uint64_t count, bool shared) {
  iw::zone::load_node_tree(z, ptr, count, shared);
}
}  // namespace world
namespace clipmap {
using iw::zone::Brush;
using iw::zone::ClipMap;
using iw::zone::LeafBrushNode;
using iw::zone::Side;
inline uint32_t load_clipmap(Zone& z, AssetType type) { return iw::zone::load_clipmap(z, type); }
inline uint64_t load_brush(Zone& z, iw::zone::View brush, std::optional<uint64_t> side_base,
                           std::vector<Side>& sides, uint64_t& direct) {
  return iw::zone::load_brush(z, brush, side_base, sides, direct);
}
}  // namespace clipmap
namespace raw {
using Plane = iw::zone::Plane;
}  // namespace raw
namespace xmodel {
using iw::zone::BrushSides;
using iw::zone::XModel;
inline uint32_t load_xmodel(Zone& z) { return iw::zone::load_xmodel(z); }
inline raw::Plane load_plane(Zone& z, uint64_t ptr, bool fresh) { return iw::zone::load_plane(z, ptr, fresh); }
inline std::optional<BrushSides> load_brush_sides(Zone& z, uint64_t ptr, uint64_t count) {
  return iw::zone::load_brush_sides(z, ptr, count);
}
}  // namespace xmodel
namespace image {
using Image = iw::zone::Image;
inline uint32_t load_image(Zone& z) { return iw::zone::load_image(z); }
}  // namespace image
namespace world {
inline uint32_t load_lightdef(Zone& z) { return iw::zone::load_lightdef(z); }
using iw::zone::ComWorld;
}  // namespace world
namespace material {
using iw::material::Material;
inline uint32_t load_material(Zone& z) { return iw::zone::load_material(z); }
}  // namespace material
namespace techset {
using iw::zone::Techset;
inline uint32_t load_techset(Zone& z) { return iw::zone::load_techset(z); }
}  // namespace techset
using Asset = Zone::Asset;
inline std::string_view id(AssetType t) { return iw::zone::id<iw::zone::T5>(t); }
namespace clipmap {
using MapEnts = iw::zone::MapEnts;
inline uint32_t load_mapents(Zone& z) { return iw::zone::load_mapents(z); }
}  // namespace clipmap
namespace misc {
using RawFile = iw::zone::RawFile;
inline uint32_t load_rawfile(Zone& z) { return iw::zone::load_rawfile(z); }
inline uint32_t load_physpreset(Zone& z) { return iw::zone::load_physpreset(z); }
inline uint32_t load_stringtable(Zone& z) { return iw::zone::load_stringtable(z); }
inline uint32_t load_xglobals(Zone& z) { return iw::zone::load_xglobals(z); }
inline uint32_t load_phys_constraints(Zone& z) { return iw::zone::load_phys_constraints(z); }
inline uint32_t load_destructible(Zone& z) { return iw::zone::load_destructible(z); }
inline uint32_t load_glasses(Zone& z) { return iw::zone::load_glasses(z); }
inline uint32_t load_xmodelpieces(Zone& z) { return iw::zone::load_xmodelpieces(z); }
inline void load_pieces(Zone& z, iw::zone::View record) { iw::zone::load_pieces(z, record); }
}  // namespace misc
}  // namespace tesk_bake::bo1::zone
