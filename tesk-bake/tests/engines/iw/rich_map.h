// A whole map zone of each game for end-to-end bakes, written as the game streams it:
// after one asset of every walked type, the textures and lightmap, sky and probe images,
// the world's technique sets and materials, a model with bark and grass collision and one
// without, a
// comworld with a spot and an omni light, the clip map (solid, ladder, player-clip, caulk
// and water brushes, submodels, static models, collision triangles and a dynamic entity;
// MW2's map entities add trigger models), the vision and fog scripts, a world
// of lit, unlit, sky, water, multiply and additive surfaces with static models, lightmaps,
// probes and a light grid, and the map entities. `rich_iwd` holds the install's images.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "coll_surfaces.h"
#include "engines/iw/zone/zone.h"
#include "install_writer.h"
#include "iwi_writer.h"
#include "lightgrid_writer.h"
#include "map_assets.h"
#include "readers/pk3/zip_writer.h"
#include "walker_assets.h"
#include "zone_writer.h"

namespace tesk_test::iw {

// Packed unit vectors of +z and +x, as the games store normals and tangents.
constexpr uint32_t PACKED_UP = 127 | 127 << 8 | 255u << 16 | 61u << 24;
constexpr uint32_t PACKED_EAST = 255 | 127 << 8 | 127u << 16 | 61u << 24;

// The surfaces of the rich world, one quad each, in this order.
enum RichSurface : size_t { R_LIT, R_UNLIT, R_SKY, R_WATER, R_MULTIPLY, R_ADDITIVE, R_SURFACES };

// Entities: a spawn of each classname family, bomb and ctf sites, script models (one a
// ctf flag), damage volumes with dmg 20, 100 and none, a script brush model, and what
// Modern Warfare 2 names by "?N" trigger models (elsewhere no model): a damage volume of
// dmg 50 and bombsite B.
inline const char* const RICH_ENTITIES =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"mp_dm_spawn\"\n\"origin\" \"0 0 16\"\n\"angle\" \"90\"\n}\n"
    "{\n\"classname\" \"mp_tdm_spawn\"\n\"origin\" \"64 0 16\"\n\"angles\" \"0 180 0\"\n}\n"
    "{\n\"classname\" \"mp_tdm_spawn_allies_start\"\n\"origin\" \"128 0 16\"\n}\n"
    "{\n\"classname\" \"mp_sd_spawn_defender\"\n\"origin\" \"192 0 16\"\n}\n"
    "{\n\"classname\" \"mp_global_intermission\"\n\"origin\" \"256 0 128\"\n}\n"
    "{\n\"classname\" \"trigger_use_touch\"\n\"script_gameobjectname\" \"bombzone\"\n\"script_label\" \"_a\"\n"
    "\"origin\" \"300 40 0\"\n}\n"
    "{\n\"classname\" \"trigger_radius\"\n\"script_gameobjectname\" \"ctf\"\n\"targetname\" \"ctf_zone_allies\"\n"
    "\"radius\" \"50\"\n\"height\" \"64\"\n\"origin\" \"100 300 0\"\n}\n"
    "{\n\"classname\" \"trigger_radius\"\n\"script_gameobjectname\" \"ctf\"\n\"targetname\" \"ctf_zone_axis\"\n"
    "\"radius\" \"1\"\n\"origin\" \"500 300 0\"\n}\n"
    "{\n\"classname\" \"script_model\"\n\"model\" \"prop_crate\"\n\"origin\" \"200 100 0\"\n\"angles\" \"0 45 0\"\n}\n"
    "{\n\"classname\" \"script_model\"\n\"model\" \"prop_crate\"\n\"script_gameobjectname\" \" ctf \"\n"
    "\"origin\" \"0 300 0\"\n}\n"
    "{\n\"classname\" \"script_model\"\n\"model\" \"prop_missing\"\n\"origin\" \"0 0 0\"\n}\n"
    "{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n\"dmg\" \"20\"\n\"origin\" \"0 0 0\"\n}\n"
    "{\n\"classname\" \"trigger_hurt\"\n\"model\" \"*1\"\n\"dmg\" \"100\"\n\"origin\" \"0 0 0\"\n}\n"
    "{\n\"classname\" \"trigger_hurt\"\n\"origin\" \"0 0 0\"\n}\n"
    "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*2\"\n\"origin\" \"8 8 8\"\n}\n"
    "{\n\"classname\" \"trigger_hurt\"\n\"model\" \"?0\"\n\"dmg\" \"50\"\n\"origin\" \"0 0 0\"\n}\n"
    "{\n\"classname\" \"trigger_use_touch\"\n\"script_gameobjectname\" \"bombzone\"\n\"script_label\" \"_b\"\n"
    "\"model\" \"?1\"\n\"origin\" \"700 200 0\"\n}\n";

// The vision file the fog script names, and the fog script itself.
inline const char* const RICH_VISION =
    "r_glow \"1\"\r\nr_glowBloomIntensity0 \"0.5\"\n// a comment\nr_filmEnable \"1\"\nr_filmContrast \"1.2\"\n"
    "r_filmBrightness \"0.1\"\nr_filmDesaturation \"0.2\"\nr_filmLightTint \"1.1 1.05 0.9\"\n"
    "r_filmDarkTint \"0.7 0.85 1\"\n";
inline const char* const RICH_ART = "main()\n{\n\tsetExpFog(300, 1400, 0.5, 0.55, 0.6, 0);\n"
                                    "\tVisionSetNaked(\"mp_yard_dusk\", 0);\n}\n";

// The IWI header version of each game.
template <typename Game>
constexpr uint8_t iwi_version() {
  return Game::IW4 ? 8 : Game::IS_T5 ? 13 : 6;
}

// The name of wall texture `i` of the rich map: "brick", then "brick_1", "brick_2", ...
inline std::string wall_image(size_t i) { return i == 0 ? "brick" : "brick_" + std::to_string(i); }

// The install's images: `walls` wall textures, `size` texels a side, and a six-face sky
// "yard_sky" of one colour a face.
template <typename Game>
Bytes rich_iwd(uint16_t size = 4, size_t walls = 1) {
  std::vector<tesk_test::zip::Entry> e;
  auto iwi = [](uint16_t n, const Bytes& px) {
    return tesk_test::iwi::file({iwi_version<Game>(), 1, n, n, 1, 0, 0}, {tesk_test::iwi::store(1, n, n, px)});
  };
  auto flat = [](std::array<uint8_t, 4> c) {
    Bytes px;
    for (int i = 0; i < 16; ++i) px.insert(px.end(), c.begin(), c.end());
    return px;
  };
  for (size_t i = 0; i < walls; ++i)
    e.push_back(tesk_test::zip::stored("images/" + wall_image(i) + ".iwi",
                                       iwi(size, size == 4 ? flat({200, 100, 50, 255})
                                                           : tesk_test::iwi::picture(size, size, uint32_t(7 + i)))));
  const char* faces[] = {"ft", "bk", "up", "dn", "rt", "lf"};
  for (int i = 0; i < 6; ++i)
    e.push_back(tesk_test::zip::stored(std::string("images/yard_sky_") + faces[i] + ".iwi",
                                       iwi(4, flat({uint8_t(40 * i), 120, uint8_t(200 - 30 * i), 255}))));
  return tesk_test::zip::build(e);
}

namespace rich {

template <typename Game>
uint32_t type_of(std::string_view name) {
  for (const auto& t : Game::G.types)
    if (t.name == name) return t.number;
  throw std::logic_error("no asset type " + std::string(name));
}

// An array the record's field points to, written where the reader follows it (its
// alignment and block from the layout row).
inline uint64_t arr(ZoneWriter& w, const Rec& h, std::string_view f, const Bytes& b) {
  const layout::Field& fd = layout::field(*h.r, f);
  if (fd.push >= 0) w.push(static_cast<uint8_t>(fd.push));
  const uint64_t at = w.put(b, fd.align);
  if (fd.push >= 0) w.pop();
  return at;
}
inline size_t elem(const Rec& h, std::string_view f) { return layout::field(*h.r, f).elem_size; }
inline void put_u16x3(Rec& r, std::string_view f, std::array<uint16_t, 3> v) {
  put_le(r.b, layout::field(*r.r, f).offset, v[0] | uint64_t{v[1]} << 16 | uint64_t{v[2]} << 32, 6);
}
inline void put_ptr_at(const ZoneWriter& w, Rec& r, std::string_view f, size_t i, uint64_t v) {
  put_le(r.b, layout::field(*r.r, f).offset + i * w.g.abi.ptr_size, v, w.g.abi.ptr_size);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes u16_bytes(const std::vector<uint16_t>& v) {
  Bytes b;
  for (uint16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}

// An image of the zone: name only (the install's IWI) when `pixels` is empty.
inline void image(ZoneWriter& w, std::string_view name, uint8_t map_type = 3, uint16_t width = 0, uint16_t height = 0,
                  uint32_t format = 0, const Bytes& pixels = {}) {
  Rec r(w.rec("GfxImage"));
  r.set("mapType", map_type).set("width", width).set("height", height).set("depth", 1);
  Rec head(w.rec("GfxImageLoadDefHead"));
  if (!pixels.empty()) r.set("texture", w.inl()), head.set("format", format);
  w.image(r, name, head, pixels);
}

inline void techset(ZoneWriter& w, std::string_view name) {
  Rec ts(w.rec("MaterialTechniqueSet"));
  ts.set("name", w.inl());
  w.header(ts);
  w.str(name);
  w.end_asset();
}

// A material of one colour-map texture and one state.
inline void material(ZoneWriter& w, std::string_view name, uint64_t techset_ref, uint64_t image_ref, uint32_t state) {
  Rec m(w.rec("Material"));
  m.set("name", w.inl()).set("techset", techset_ref).set("textureCount", 1).set("textures", w.inl());
  m.set("stateCount", 1).set("states", w.inl()).set("sort", 4);
  w.header(m);
  w.str(name);
  Rec t(w.rec("MaterialTextureDef"));
  t.set("id", 0xA0AB1041).set("usage", 2).set("image", image_ref);
  arr(w, m, "textures", t.b);
  Rec st(w.rec("GfxStateBits"));
  st.set("loadBits0", state);
  arr(w, m, "states", st.b);
  w.end_asset();
}

// One 32-byte model vertex.
inline Bytes model_vertex(tesk::Vec3 p) {
  Bytes x(32, 0);
  std::memcpy(x.data(), &p, 12);
  x[16] = 90, x[17] = 60, x[18] = 30, x[19] = 255;
  const uint32_t n = PACKED_UP;
  std::memcpy(x.data() + 24, &n, 4);
  return x;
}

// A model of one surface: its name, 32-byte vertices and 16-bit triangles, its box from
// the origin to `size`, and whether it carries the crate's collision.
struct ModelMesh {
  std::string_view name;
  Bytes verts, tris;
  uint16_t vert_count = 0, tri_count = 0;
  std::array<float, 3> size{};
  float radius = 0;
  bool collision = false;
};

// "prop_crate": a 16-unit box of 8 vertices and 12 triangles, with collision.
inline ModelMesh crate_mesh() {
  ModelMesh m{"prop_crate", {}, {}, 8, 12, {16, 16, 16}, 14, true};
  for (int i = 0; i < 8; ++i) {
    const Bytes v = model_vertex({float(i & 1) * 16, float(i >> 1 & 1) * 16, float(i >> 2 & 1) * 16});
    m.verts.insert(m.verts.end(), v.begin(), v.end());
  }
  m.tris = u16_bytes({0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
  return m;
}

// "prop_sign": an upright 64-unit square of 4 vertices and 2 triangles, no collision.
inline ModelMesh sign_mesh() {
  ModelMesh m{"prop_sign", {}, {}, 4, 2, {64, 0, 64}, 46, false};
  for (const tesk::Vec3 p : {tesk::Vec3{0, 0, 0}, tesk::Vec3{64, 0, 0}, tesk::Vec3{64, 0, 64}, tesk::Vec3{0, 0, 64}}) {
    const Bytes v = model_vertex(p);
    m.verts.insert(m.verts.end(), v.begin(), v.end());
  }
  m.tris = u16_bytes({0, 1, 2, 0, 2, 3});
  return m;
}

// The surface record of `mesh` in the array at `owner`'s field `f`, then its vertices
// and triangles.
inline void mesh_surface(ZoneWriter& w, const Rec& owner, std::string_view f, const ModelMesh& mesh) {
  Rec s(w.rec("XSurface"));
  s.set("vertCount", mesh.vert_count).set("triCount", mesh.tri_count).set("verts", w.inl()).set("triIndices", w.inl());
  arr(w, owner, f, s.b);
  arr(w, s, "verts", mesh.verts);
  arr(w, s, "triIndices", mesh.tris);
}

// Collision: a bark box of the crate's size, and a grass patch the bake leaves non-solid.
template <typename Game>
void crate_coll_surfs(ZoneWriter& w, Rec& m) {
  Rec bark(w.rec("XModelCollSurf")), grass(w.rec("XModelCollSurf"));
  const std::vector<coll::Tri3> box = coll::cube(16), patch = coll::cube(12);
  bark.set("collTris", w.inl()).set("numCollTris", box.size()).set("contents", 1).set("surfaceFlags", 1u << 20);
  grass.set("collTris", w.inl()).set("numCollTris", patch.size()).set("contents", 1).set("surfaceFlags", 10u << 20);
  if constexpr (Game::IW4) {
    put_f32s(bark, "boundsCentre", {8, 8, 8}), put_f32s(bark, "boundsHalf", {8, 8, 8});
    put_f32s(grass, "boundsCentre", {6, 6, 6}), put_f32s(grass, "boundsHalf", {6, 6, 6});
  } else {
    put_f32s(bark, "mins", {0, 0, 0}), put_f32s(bark, "maxs", {16, 16, 16});
    put_f32s(grass, "mins", {0, 0, 0}), put_f32s(grass, "maxs", {12, 12, 12});
  }
  arr(w, m, "collSurfs", cat({bark.b, grass.b}));
  arr(w, bark, "collTris", coll::triangle_bytes(box));
  arr(w, grass, "collTris", coll::triangle_bytes(patch));
}

// The model of `mesh` on the material at `material_ref`; IW4 keeps its surfaces in the
// surfaces asset at `surfs_ref`.
template <typename Game>
void mesh_model(ZoneWriter& w, const ModelMesh& mesh, uint64_t material_ref, uint64_t surfs_ref) {
  const uint64_t I = w.inl();
  const auto& e = mesh.size;
  Rec m(w.rec("XModel"));
  m.set("name", I).set("numBones", 1).set("numRootBones", 1).set("numSurfs", 1).set("materialHandles", I);
  m.set("numLods", 1);
  if (mesh.collision) m.set("collSurfs", I).set("numCollSurfs", 2).set("contents", 1);
  put_f32s(m, "radius", {mesh.radius});
  Rec lod(w.rec("XModelLodInfo"));
  if constexpr (Game::IW4) {
    lod.set("modelSurfs", surfs_ref);
    put_f32s(m, "boundsCentre", {e[0] / 2, e[1] / 2, e[2] / 2});
    put_f32s(m, "boundsHalf", {e[0] / 2, e[1] / 2, e[2] / 2});
  } else {
    m.set("surfs", I);
    lod.set("surfCount", 1).set("firstSurf", 0);
    put_f32s(m, "mins", {0, 0, 0}), put_f32s(m, "maxs", {e[0], e[1], e[2]});
  }
  std::memcpy(m.b.data() + layout::field(*m.r, "lodInfo").offset, lod.b.data(), lod.b.size());
  w.header(m);
  w.str(mesh.name);
  if constexpr (!Game::IW4) mesh_surface(w, m, "surfs", mesh);
  Bytes mats(w.g.abi.ptr_size, 0);
  put_le(mats, 0, material_ref, w.g.abi.ptr_size);
  arr(w, m, "materialHandles", mats);
  if (mesh.collision) crate_coll_surfs<Game>(w, m);
  w.end_asset();
}

// IW4: the surfaces asset "{name}_lod0" of `mesh`.
inline void mesh_surfs(ZoneWriter& w, const ModelMesh& mesh) {
  const uint64_t I = w.inl();
  Rec ms(w.rec("XModelSurfs"));
  ms.set("name", I).set("numSurfs", 1).set("surfs", I);
  w.header(ms);
  w.str(std::string(mesh.name) + "_lod0");
  mesh_surface(w, ms, "surfs", mesh);
  w.end_asset();
}

// A comworld of a spot light (colour (2, 1, 0)) and an omni light.
template <typename Game>
void comworld(ZoneWriter& w) {
  Rec h(w.rec("ComWorld"));
  h.set("name", w.inl()).set("primaryLightCount", 2).set("primaryLights", w.inl());
  w.header(h);
  w.str("maps/mp/yard.d3dbsp");
  Rec spot(w.rec("ComPrimaryLight")), omni(w.rec("ComPrimaryLight"));
  spot.set("byte0", 2);
  put_f32s(spot, "vec0", {2, 1, 0}), put_f32s(spot, "vec1", {0, 0, -1}), put_f32s(spot, "vec2", {100, 50, 200});
  put_f32s(spot, "value0", {400}), put_f32s(spot, "value1", {0.5f}), put_f32s(spot, "value2", {0.8f});
  omni.set("byte0", 3);
  put_f32s(omni, "vec0", {0.5f, 0.5f, 1}), put_f32s(omni, "vec2", {300, 50, 64}), put_f32s(omni, "value0", {250});
  arr(w, h, "primaryLights", cat({spot.b, omni.b}));
  w.end_asset();
}

// The clip map's collision materials, in index order: (name, surface flags, contents).
// Black Ops names a brush's material by its surface-flags word, so its tool materials
// carry the nodraw bit 0x80 and words of their own.
struct ClipMat {
  const char* name;
  uint32_t flags, t5_flags, contents;
};
inline constexpr ClipMat CLIP_MATERIALS[] = {
    {"wood_floor", 21u << 20, 21u << 20, 1},  // wood footsteps
    {"clip_player", 0, 0x180, 0x10000},
    {"caulk", 0, 0x80, 1},
    {"ladder_metal", 13u << 20 | 0x8, 13u << 20 | 0x8, 1},  // metal footsteps, ladder bit
    {"pond", 0, 0, 0x20},                                   // the world's water material
    {"metal_grate", 13u << 20, 13u << 20, 1},
};
enum ClipMaterialIndex : uint16_t { CM_WOOD, CM_CLIP, CM_CAULK, CM_LADDER, CM_POND, CM_GRATE };

// The clip map's brushes, sideless boxes (game units): their contents, the six axial
// materials and the bounds. Brush 1 is submodel 2's, the script brush model's; the
// others are the world's.
struct ClipBrush {
  uint32_t contents;
  std::array<uint16_t, 6> materials;
  std::array<float, 6> box;
};
inline constexpr ClipBrush CLIP_BRUSHES[] = {
    {1, {CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD}, {0, 100, -16, 64, 164, 0}},
    {1, {CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD, CM_WOOD}, {-8, -8, -8, 8, 8, 8}},
    {1, {CM_LADDER, CM_LADDER, CM_LADDER, CM_LADDER, CM_LADDER, CM_LADDER}, {200, 100, 0, 204, 132, 96}},
    {0x10000, {CM_CLIP, CM_CLIP, CM_CLIP, CM_CLIP, CM_CLIP, CM_CLIP}, {300, 100, 0, 364, 164, 128}},
    {1, {CM_CAULK, CM_CAULK, CM_CAULK, CM_CAULK, CM_CAULK, CM_CAULK}, {400, 100, 0, 464, 164, 64}},
    {1, {CM_CAULK, CM_CAULK, CM_CAULK, CM_WOOD, CM_CAULK, CM_CAULK}, {500, 100, 0, 564, 164, 64}},
    {0x20, {CM_POND, CM_POND, CM_POND, CM_POND, CM_POND, CM_POND}, {100, -64, -32, 164, 0, 0}},
};
enum ClipBrushIndex : size_t { B_WORLD, B_SCRIPT, B_LADDER, B_PLAYER_CLIP, B_CAULK, B_CAULK_WOOD, B_WATER, B_COUNT };

// The collision triangles: two coplanar quads side by side (vertices 0 to 5), one
// triangle at vertices 1024 to 1026 and one whose last corner is past the vertices.
// Partitions: 0 holds triangles 0 and 1 (the grate), 1 triangles 1 to 3 (1 taken by
// partition 0 already; the wood), 2 triangle 4 (no tree leaf names it), 3 triangle 5.
// Modern Warfare 2 reads partition 2 from segment 1, so its indices there are 0 to 2.
inline constexpr size_t CLIP_VERTS = 1027;
inline std::array<float, 3> clip_vertex(size_t i) {
  constexpr std::array<std::array<float, 3>, 6> grid = {
      {{0, -200, 0}, {64, -200, 0}, {64, -136, 0}, {0, -136, 0}, {128, -200, 0}, {128, -136, 0}}};
  constexpr std::array<std::array<float, 3>, 3> apart = {{{200, -200, 0}, {264, -200, 0}, {264, -136, 0}}};
  if (i < grid.size()) return grid[i];
  if (i >= 1024) return apart[i - 1024];
  return {-1000, -1000, float(i)};  // never indexed
}

// The clip map `name`: the materials, brushes and submodels above (submodel 1
// a 64-unit box without brushes, submodel 2 the script brush model's brush), static
// models (the crate at `crate_ref` true to its bounds, at scale 2, of no usable axis and
// landing away from its bounds; another zone's model), the collision triangles and the
// dynamic entity with health: 5, Modern Warfare 2 7.
template <typename Game>
void clip_map(ZoneWriter& w, std::string_view name, uint64_t crate_ref) {
  constexpr bool IW4 = Game::IW4, T5 = Game::IS_T5;
  const uint64_t I = w.inl();
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("staticModelCount", 5).set("staticModels", I);
  h.set("materialCount", std::size(CLIP_MATERIALS)).set("materials", I);
  h.set("leafbrushNodeCount", 3).set("leafbrushNodes", I).set("vertCount", CLIP_VERTS).set("verts", I);
  h.set("triCount", 6).set("triIndices", I).set("triEdgeIsWalkable", I).set("partitionCount", 4).set("partitions", I);
  h.set("aabbTreeCount", 4).set("aabbTrees", I).set("cmodelCount", 3).set("cmodels", I);
  h.set("brushCount", B_COUNT).set("brushes", I).set("dynEntCounts", 1).set("dynEntDefs", I);
  if constexpr (IW4) h.set("brushBounds", I).set("brushContents", I);
  w.header(h);
  w.str(name);

  // Static models: origin, the inverse scaled axis's diagonal, the box the clip map gives,
  // and whether the model is another zone's ("prop_far", inline after the list).
  struct Placed {
    std::array<float, 3> origin;
    float inverse;
    std::array<float, 6> box;
    bool far = false;
  };
  const Placed placed[] = {
      {{50, 200, 0}, 1, {50, 200, 0, 66, 216, 16}},
      {{150, 200, 0}, 0.5f, {150, 200, 0, 182, 232, 32}},
      {{250, 200, 0}, 0, {250, 200, 0, 266, 216, 16}},
      {{350, 200, 0}, 1, {0, 0, 0, 16, 16, 16}},
      {{450, 200, 0}, 1, {450, 200, 0, 466, 216, 16}, true},
  };
  Bytes statics;
  for (const Placed& p : placed) {
    Rec r(w.rec("cStaticModel_t"));
    r.set("xmodel", p.far ? I : crate_ref);
    put_f32s(r, "origin", {p.origin[0], p.origin[1], p.origin[2]});
    put_f32s(r, "invScaledAxis", {p.inverse, 0, 0, 0, p.inverse, 0, 0, 0, p.inverse});
    const auto& b = p.box;
    if constexpr (IW4) {
      put_f32s(r, "boundsMid", {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2});
      put_f32s(r, "boundsHalf", {(b[3] - b[0]) / 2, (b[4] - b[1]) / 2, (b[5] - b[2]) / 2});
    } else {
      put_f32s(r, "absmin", {b[0], b[1], b[2]}), put_f32s(r, "absmax", {b[3], b[4], b[5]});
    }
    statics.insert(statics.end(), r.b.begin(), r.b.end());
  }
  arr(w, h, "staticModels", statics);
  Rec far(w.rec("XModel"));
  far.set("name", I);
  w.header(far);
  w.str(",prop_far");
  w.end_asset();

  Bytes mats;
  for (const ClipMat& m : CLIP_MATERIALS) {
    Rec r(w.rec("ClipMaterial"));
    if constexpr (IW4)
      r.set("name", I);
    else
      std::memcpy(r.b.data(), m.name, std::strlen(m.name));
    r.set("surfaceFlags", T5 ? m.t5_flags : m.flags).set("contents", m.contents);
    mats.insert(mats.end(), r.b.begin(), r.b.end());
  }
  arr(w, h, "materials", mats);
  if constexpr (IW4)
    for (const ClipMat& m : CLIP_MATERIALS) w.str(m.name);

  // Leaf-brush nodes: 0 the world's brushes, 1 empty (submodel 1), 2 brush 1 (submodel 2).
  const std::vector<uint16_t> world_brushes = {B_WORLD, B_LADDER, B_PLAYER_CLIP, B_CAULK, B_CAULK_WOOD, B_WATER};
  Rec n0(w.rec("CLeafBrushNode")), n1(w.rec("CLeafBrushNode")), n2(w.rec("CLeafBrushNode"));
  n0.set("leafBrushCount", world_brushes.size()).set("leafBrushes", I);
  n2.set("leafBrushCount", 1).set("leafBrushes", I);
  arr(w, h, "leafbrushNodes", cat({n0.b, n1.b, n2.b}));
  arr(w, n0, "leafBrushes", u16_bytes(world_brushes));
  arr(w, n2, "leafBrushes", u16_bytes({B_SCRIPT}));

  Bytes verts;
  for (size_t i = 0; i < CLIP_VERTS; ++i) {
    const auto p = clip_vertex(i);
    const Bytes b = floats({p[0], p[1], p[2]});
    verts.insert(verts.end(), b.begin(), b.end());
  }
  arr(w, h, "verts", verts);
  const uint16_t apart = IW4 ? 0 : 1024;
  arr(w, h, "triIndices",
      u16_bytes({0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2, uint16_t(apart), uint16_t(apart + 1), uint16_t(apart + 2), 0, 1,
                 uint16_t(CLIP_VERTS + 3)}));
  arr(w, h, "triEdgeIsWalkable", Bytes(4, 0));
  // Partitions: (first triangle, triangle count, segment).
  const std::array<std::array<uint8_t, 3>, 4> parts = {{{0, 2, 0}, {1, 3, 0}, {4, 1, 1}, {5, 1, 0}}};
  Bytes part_bytes;
  for (const auto& p : parts) {
    Rec r(w.rec("CollisionPartition"));
    r.set("firstTri", p[0]).set("triCount", p[1]);
    if constexpr (IW4) r.b[2] = p[2];
    part_bytes.insert(part_bytes.end(), r.b.begin(), r.b.end());
  }
  arr(w, h, "partitions", part_bytes);
  // Tree nodes (material, child count, partition): an inner node, whose material is
  // never taken; leaves naming partitions 0 and 1; a later leaf naming partition 0 again.
  const size_t MATERIAL = IW4 ? 12 : 24;
  const std::array<std::array<uint16_t, 3>, 4> nodes = {
      {{CM_LADDER, 2, 2}, {CM_GRATE, 0, 0}, {CM_WOOD, 0, 1}, {CM_LADDER, 0, 0}}};
  Bytes tree;
  for (const auto& n : nodes) {
    Bytes b(32, 0);
    put_le(b, MATERIAL, n[0], 2), put_le(b, MATERIAL + 2, n[1], 2), put_le(b, 28, n[2], 4);
    tree.insert(tree.end(), b.begin(), b.end());
  }
  arr(w, h, "aabbTrees", tree);

  // Submodels: the world (root node 0), the hurt box (node 1), the script brush (node 2).
  Bytes cmodels;
  const std::array<std::array<float, 6>, 3> boxes = {
      {{-10, -300, -200, 650, 360, 200}, {-32, -32, 0, 32, 32, 64}, {-8, -8, -8, 8, 8, 8}}};
  for (uint32_t n = 0; n < 3; ++n) {
    Rec c(w.rec("cmodel_t"));
    const auto& b = boxes[n];
    if constexpr (IW4) {
      put_f32s(c, "boundsMid", {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2});
      put_f32s(c, "boundsHalf", {(b[3] - b[0]) / 2, (b[4] - b[1]) / 2, (b[5] - b[2]) / 2});
      c.set("rootNode", n);
    } else {
      put_f32s(c, "mins", {b[0], b[1], b[2]}), put_f32s(c, "maxs", {b[3], b[4], b[5]});
      c.set("leafBrushRoot", n);
    }
    cmodels.insert(cmodels.end(), c.b.begin(), c.b.end());
  }
  arr(w, h, "cmodels", cmodels);

  Bytes brushes, bounds, contents;
  for (const ClipBrush& cb : CLIP_BRUSHES) {
    Rec b(w.rec("CBrush"));
    const auto& x = cb.box;
    const size_t axial = layout::field(*b.r, std::string_view(T5 ? "axialFlags" : "axialMaterials")).offset;
    for (size_t k = 0; k < 6; ++k)
      if constexpr (T5)  // the second six words are the faces' surface flags
        put_le(b.b, axial + 4 * (6 + k), CLIP_MATERIALS[cb.materials[k]].t5_flags, 4);
      else
        put_le(b.b, axial + 2 * k, cb.materials[k], 2);
    if constexpr (IW4) {
      Rec bb(w.rec("Bounds"));
      put_f32s(bb, "boundsMid", {(x[0] + x[3]) / 2, (x[1] + x[4]) / 2, (x[2] + x[5]) / 2});
      put_f32s(bb, "boundsHalf", {(x[3] - x[0]) / 2, (x[4] - x[1]) / 2, (x[5] - x[2]) / 2});
      bounds.insert(bounds.end(), bb.b.begin(), bb.b.end());
      contents.insert(contents.end(), 4, 0);
      put_le(contents, contents.size() - 4, cb.contents, 4);
    } else {
      put_f32s(b, "mins", {x[0], x[1], x[2]}), put_f32s(b, "maxs", {x[3], x[4], x[5]});
      b.set("contents", cb.contents);
    }
    brushes.insert(brushes.end(), b.b.begin(), b.b.end());
  }
  arr(w, h, "brushes", brushes);
  if constexpr (IW4) {
    arr(w, h, "brushBounds", bounds);
    arr(w, h, "brushContents", contents);
  }

  Rec dyn(w.rec("DynEntityDef"));
  dyn.set("xmodel", crate_ref).set("health", IW4 ? 7 : 5).set("contents", IW4 ? 1 : 0x10001);
  if constexpr (!IW4) dyn.set("kindWord", 2);
  put_f32s(dyn, "quat", {0, 0, 0, 1});
  put_f32s(dyn, "origin", {400, 100, 0});
  w.put(dyn.b, 4);
  w.end_asset();
}

// Modern Warfare 2's map entities: the entity text, then trigger models 0 (two hulls)
// and 1 (one hull) over three hulls.
inline void iw4_mapents(ZoneWriter& w, std::string_view name, const Bytes& text) {
  const uint64_t I = w.inl();
  Rec r(w.rec("MapEnts"));
  r.set("name", I).set("entityString", I).set("entityLength", text.size());
  r.set("triggerModelCount", 2).set("triggerModels", I).set("triggerHullCount", 3).set("triggerHulls", I);
  w.header(r);
  w.str(name);
  w.put(text);
  Bytes models(16, 0);
  put_le(models, 0, 1, 4), put_le(models, 4, 2, 2), put_le(models, 6, 0, 2);
  put_le(models, 8, 1, 4), put_le(models, 12, 1, 2), put_le(models, 14, 2, 2);
  arr(w, r, "triggerModels", models);
  Bytes hulls;
  for (const Bytes& c :
       {floats({600, 0, 32, 16, 16, 32}), floats({640, 0, 32, 16, 16, 32}), floats({0, 0, 40, 48, 48, 40})})
    hulls.insert(hulls.end(), c.begin(), c.end()), hulls.resize(hulls.size() + 8, 0);
  arr(w, r, "triggerHulls", hulls);
  w.end_asset();
}

// A quad of four world vertices at x offset `x0`.
inline Bytes world_quad(float x0) {
  Bytes out;
  const std::array<std::array<float, 2>, 4> corners = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  for (const auto& c : corners) {
    Bytes x(44, 0);
    const float p[3] = {x0 + 64 * c[0], 64 * c[1], 0};
    std::memcpy(x.data(), p, 12);
    const float sign = 1;
    std::memcpy(x.data() + 12, &sign, 4);
    x[16] = 30, x[17] = 60, x[18] = 90, x[19] = 255;
    std::memcpy(x.data() + 20, c.data(), 8);
    std::memcpy(x.data() + 28, c.data(), 8);
    std::memcpy(x.data() + 36, &PACKED_UP, 4);
    std::memcpy(x.data() + 40, &PACKED_EAST, 4);
    out.insert(out.end(), x.begin(), x.end());
  }
  return out;
}

// Asset references the world's records point to.
struct WorldRefs {
  std::array<uint64_t, R_SURFACES> materials{};  // 0: none
  uint64_t sky = 0, crate = 0, sign = 0;
  std::array<uint64_t, 2> probes{};
  std::array<uint64_t, 3> lightmap{};  // primary, secondary (Black Ops: the three slots)
};

template <typename Game>
void world(ZoneWriter& w, std::string_view name, const WorldRefs& refs) {
  const uint64_t I = w.inl();
  const size_t ps = w.g.abi.ptr_size;
  Rec h(w.rec("GfxWorld"));
  h.set("name", I).set("baseName", I);
  h.set("vertexCount", 4 * R_SURFACES).set("vertices", I).set("indexCount", 6 * R_SURFACES).set("indices", I);
  h.set("surfaceCount", R_SURFACES).set("surfaces", I).set("smodelCount", 3).set("smodelDrawInsts", I);
  h.set("modelInstances", I).set("probeCount", 2).set("lightmapCount", 1).set("lightmaps", I);
  h.set("sunPrimaryLight", 1).set("primaryLightCount", 2);
  h.set("rowDataStart", I).set("rawRowData", I).set("entries", I).set("colors", I);
  GridWriter grid;
  grid.set_rows(1);
  grid.row(0, 0, 1, 0, 0, {1, 1, 0, 0});
  grid.entry(grid.flat({128, 128, 128}), 1);
  h.set("rawRowDataSize", grid.rows.size()).set("entryCount", grid.entries.size() / 4);
  h.set("colorCount", grid.sets.size() / 168).set("rowAxis", 0).set("colAxis", 1);
  put_u16x3(h, "gridMins", {0, 0, 0});
  put_u16x3(h, "gridMaxs", {0, 0, 0});
  if constexpr (Game::IW4) {
    h.set("skyCount", 1).set("skies", I).set("probeImages", I).set("probeOrigins", I);
    put_f32s(h, "boundsCenter", {320, 32, 0}), put_f32s(h, "boundsHalfSize", {330, 330, 200});
  } else {
    h.set("skySurfaceCount", 1).set("skyStartSurfaces", I).set("skyImage", refs.sky).set("reflectionProbes", I);
    put_f32s(h, "mins", {-10, -300, -200}), put_f32s(h, "maxs", {650, 360, 200});
  }
  w.header(h);
  w.str(name);
  w.str("yard");

  Bytes verts, indices;
  for (size_t s = 0; s < R_SURFACES; ++s) {
    const Bytes q = world_quad(100 * float(s));
    verts.insert(verts.end(), q.begin(), q.end());
    const Bytes i = u16_bytes({0, 1, 2, 0, 2, 3});
    indices.insert(indices.end(), i.begin(), i.end());
  }
  std::vector<Rec> surfs(R_SURFACES, Rec(w.rec("GfxSurface")));
  for (size_t s = 0; s < R_SURFACES; ++s) {
    Rec& r = surfs[s];
    r.set("firstVertex", 4 * s).set("vertexCount", 4).set("triCount", 2).set("baseIndex", 6 * s);
    r.set("material", refs.materials[s]).set("lightmap", s == R_LIT || s == R_WATER ? 0 : 0xFF);
    put_le(r.b, layout::field(*r.r, "indexBytes").offset, s == R_LIT ? 0x500100 : 0x5000FF | (0x50 + s) << 16, 3);
    if constexpr (!Game::IW4) put_f32s(r, "bounds", {100 * float(s), 0, 0, 100 * float(s) + 64, 64, 0});
  }
  Bytes surf_bytes;
  for (const Rec& r : surfs) surf_bytes.insert(surf_bytes.end(), r.b.begin(), r.b.end());
  // Static models: the sign (no collision, and the larger per-vertex size, so it would
  // come first were the clip map's solid models not placed first), then two crates.
  std::vector<Rec> smodels(3, Rec(w.rec("GfxStaticModelDrawInst")));
  for (size_t i = 0; i < 3; ++i) {
    Rec& r = smodels[i];
    put_f32s(r, "origin", {i == 0 ? 400 : 100 * float(i) - 50, i == 0 ? 300.0f : 200.0f, 0});
    put_f32s(r, "axis", {1, 0, 0, 0, 1, 0, 0, 0, 1});
    put_f32s(r, "scale", {1});
    r.set("model", i == 0 ? refs.sign : refs.crate).set("primaryLight", 1);
    if constexpr (Game::IW4) r.set("groundLight", 0xFF406080);
  }
  Bytes smodel_bytes = cat({smodels[0].b, smodels[1].b, smodels[2].b});
  Bytes instances(3 * elem(h, "modelInstances"), 0);
  if constexpr (!Game::IW4 && !Game::IS_T5)
    for (size_t i = 0; i < 3; ++i)  // the lighting tint of each instance's 28 bytes
      instances[28 * i + 24] = 40, instances[28 * i + 25] = 80, instances[28 * i + 26] = 120;
  std::vector<Rec> lms(1, Rec(w.rec("GfxLightmapArray")));
  lms[0].set("primary", refs.lightmap[0]).set("secondary", refs.lightmap[1]);
  if constexpr (Game::IS_T5) lms[0].set("tertiary", refs.lightmap[2]);
  auto grid_arrays = [&] {
    arr(w, h, "rowDataStart", grid.table);
    arr(w, h, "rawRowData", grid.rows);
    arr(w, h, "entries", grid.entries);
    arr(w, h, "colors", grid.sets);
  };

  if constexpr (Game::IW4) {
    Rec sky(w.rec("GfxSky"));
    sky.set("surfaceCount", 1).set("startSurfaces", I).set("image", refs.sky);
    arr(w, h, "skies", sky.b);
    arr(w, sky, "startSurfaces", Bytes{uint8_t(R_SKY), 0, 0, 0});
    Bytes images(2 * ps, 0);
    put_le(images, 0, refs.probes[0], ps), put_le(images, ps, refs.probes[1], ps);
    arr(w, h, "probeImages", images);
    arr(w, h, "probeOrigins", floats({100, 32, 40, 500, 32, 40}));
    arr(w, h, "lightmaps", lms[0].b);
    arr(w, h, "vertices", verts);
    arr(w, h, "indices", indices);
    grid_arrays();
    arr(w, h, "modelInstances", instances);
    arr(w, h, "surfaces", surf_bytes);
    arr(w, h, "smodelDrawInsts", smodel_bytes);
  } else {
    const bool t5 = Game::IS_T5;
    if (!t5) arr(w, h, "indices", indices);
    arr(w, h, "skyStartSurfaces", Bytes{uint8_t(R_SKY), 0, 0, 0});
    std::vector<Rec> probes(2, Rec(w.rec("GfxReflectionProbe")));
    put_f32s(probes[0], "origin", {100, 32, 40}), put_f32s(probes[1], "origin", {500, 32, 40});
    probes[0].set("image", refs.probes[0]), probes[1].set("image", refs.probes[1]);
    arr(w, h, "reflectionProbes", cat({probes[0].b, probes[1].b}));
    arr(w, h, "lightmaps", lms[0].b);
    if (t5) {
      arr(w, h, "vertices", verts);
      arr(w, h, "indices", indices);
      grid_arrays();
    } else {
      grid_arrays();
      arr(w, h, "vertices", verts);
    }
    arr(w, h, "modelInstances", instances);
    arr(w, h, "surfaces", surf_bytes);
    arr(w, h, "smodelDrawInsts", smodel_bytes);
  }
  w.end_asset();
}

// Six faces of 4 x 4 RGBA texels; `uniform` gives every face one colour.
inline Bytes probe_pixels(bool uniform) {
  Bytes px;
  for (int f = 0; f < 6; ++f)
    for (int t = 0; t < 16; ++t)
      px.insert(px.end(), {uint8_t(uniform ? 90 : 40 * f), 120, uint8_t(uniform ? 60 : 200 - 30 * f), 255});
  return px;
}

}  // namespace rich

// The map zone: the world "maps/mp/{map}.d3dbsp" and everything the bake reads with it;
// its five materials take the `walls` wall textures in turn.
template <typename Game>
Bytes rich_map_zone(const std::string& map, std::string_view entity_text = RICH_ENTITIES, size_t walls = 1) {
  using namespace rich;
  ZoneWriter w(Game::G);
  const uint64_t I = w.inl();
  const std::string world_name = "maps/mp/" + map + ".d3dbsp";
  std::vector<std::pair<uint32_t, uint64_t>> list;
  auto add = [&](std::string_view type) {
    list.push_back({type_of<Game>(type), I});
    return list.size() - 1;
  };
  for (const WalkerEntry& e : walker_entries<Game>()) list.push_back({e.type, I});
  const size_t brick = list.size();
  for (size_t i = 0; i < walls; ++i) add("image");
  const size_t sky = add("image"), probe0 = add("image"), probe1 = add("image");
  const size_t lm0 = add("image"), lm1 = add("image");
  const size_t techsets = list.size();
  const char* const techset_names[] = {"wc_l_sm_r0c0", "wc_unlit", "wc_water", "wc_multiply", "wc_unlit_add_ua"};
  for (size_t i = 0; i < 5; ++i) add("techset");
  const size_t materials = list.size();
  for (size_t i = 0; i < 5; ++i) add("material");
  const size_t surfs = Game::IW4 ? add("xmodelsurfs") : 0;
  const size_t crate = add("xmodel");
  const size_t sign_surfs = Game::IW4 ? add("xmodelsurfs") : 0;
  const size_t sign = add("xmodel");
  add(Game::IW4 ? "com_map" : "comworld");
  add(Game::IW4 ? "col_map_sp" : "clipmap");
  add("rawfile"), add("rawfile");
  add(Game::IW4 ? "gfx_map" : "gfxworld");
  add(Game::IW4 ? "map_ents" : "mapents");

  const uint64_t list_at = w.begin({}, list);
  const auto ref = [&](size_t i) { return w.offset_ptr(w.g.abi.default_block, w.entry_field(list_at, i)); };
  walker_assets<Game>(w);
  for (size_t i = 0; i < walls; ++i) rich::image(w, wall_image(i));
  rich::image(w, "yard_sky_ft");
  rich::image(w, "probe_flat", 5, 4, 4, 21, probe_pixels(true));
  rich::image(w, "probe_yard", 5, 4, 4, 21, probe_pixels(false));
  Bytes colour(4 * 8 * 4), intensity(4 * 4 * 4);
  if constexpr (Game::IS_T5) {
    colour.resize(4 * 8 * 2);
    for (size_t i = 0; i < colour.size(); i += 2) colour[i] = 0xEF, colour[i + 1] = 0x7B;
    for (size_t i = 0; i < intensity.size(); i += 4) intensity[i + 1] = 0x40, intensity[i + 3] = 0x40;
    rich::image(w, "lm_c", 3, 4, 8, 23, colour);
    rich::image(w, "lm_i", 3, 4, 4, 34, intensity);
  } else {
    for (size_t i = 0; i < colour.size(); i += 4)
      colour[i] = 90, colour[i + 1] = 100, colour[i + 2] = 110, colour[i + 3] = 200;
    rich::image(w, "lm_s", 3, 4, 4, 50, Bytes(16, 255));
    rich::image(w, "lm_c", 3, 4, 8, 21, colour);
  }
  for (const char* t : techset_names) rich::techset(w, t);
  const char* const material_names[] = {"brick_wall", "held_sign", "pond", "grime", "glow"};
  const uint32_t OP_ADD = 0x100 | 2 | 2 << 4;
  for (size_t i = 0; i < 5; ++i)
    rich::material(w, material_names[i], ref(techsets + i), ref(brick + i % walls), i == 4 ? OP_ADD : 0);
  const ModelMesh crate_m = crate_mesh(), sign_m = sign_mesh();
  if constexpr (Game::IW4) mesh_surfs(w, crate_m);
  mesh_model<Game>(w, crate_m, ref(materials), Game::IW4 ? ref(surfs) : 0);
  if constexpr (Game::IW4) mesh_surfs(w, sign_m);
  mesh_model<Game>(w, sign_m, ref(materials), Game::IW4 ? ref(sign_surfs) : 0);
  rich::comworld<Game>(w);
  rich::clip_map<Game>(w, world_name, ref(crate));
  w.rawfile("maps/mp/createart/" + map + "_art.gsc", RICH_ART);
  w.rawfile("vision/mp_yard_dusk.vision", RICH_VISION);

  WorldRefs refs;
  refs.materials = {ref(materials), ref(materials + 1), 0, ref(materials + 2), ref(materials + 3), ref(materials + 4)};
  refs.sky = ref(sky);
  refs.crate = ref(crate);
  refs.sign = ref(sign);
  refs.probes = {ref(probe0), ref(probe1)};
  if constexpr (Game::IS_T5)
    refs.lightmap = {0, ref(lm0), ref(lm1)};
  else
    refs.lightmap = {ref(lm0), ref(lm1), 0};
  rich::world<Game>(w, world_name, refs);
  if constexpr (Game::IW4)
    iw4_mapents(w, world_name, bytes_of(entity_text));
  else
    w.mapents(world_name, bytes_of(entity_text));
  return w.done();
}

// The install of `write_install_with` holding the rich map `map` and its images (`walls`
// wall textures `size` texels a side).
inline std::filesystem::path write_rich_install(const std::filesystem::path& root, InstallGame g,
                                                const std::string& map, uint16_t size = 4, size_t walls = 1) {
  namespace Z = tesk_bake::iw::zone;
  const Bytes iwd = g == InstallGame::Cod4 ? rich_iwd<Z::Iw3>(size, walls)
                    : g == InstallGame::Mw2 ? rich_iwd<Z::Iw4>(size, walls)
                                            : rich_iwd<Z::T5>(size, walls);
  return write_install_with(
      root, g, map, [&]<typename Game>(Game) { return rich_map_zone<Game>(map, RICH_ENTITIES, walls); }, iwd);
}

}  // namespace tesk_test::iw
