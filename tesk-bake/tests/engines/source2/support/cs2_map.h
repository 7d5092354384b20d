// The synthetic Source 2 map "m" as a plain folder of compiled resources: world nodes
// with placed models and an aggregate, entity lumps with a child lump, models stored raw,
// zstd- and meshopt-compressed, materials, textures, world and entity physics, lightmap
// planes, a light-probe volume with its atlas, a cube array, lights, spawns, sites, two
// suns, a disabled tinted sky, fog, a post-processing resource and a camera.
#pragma once

#include <meshoptimizer.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/model_writer.h"
#include "engines/source2/support/vtex_writer.h"

namespace tesk_bake::source2::test {

using kv3::Value;

// Builds the complete byte content of a small map in memory and places it under the paths the
// resources use to name each other. Free helpers turn geometry, colours, collision shapes and
// entity keys into resource bytes or KV3 values, and the Cs2Map constructor calls them to fill one
// MapFolder. Control follows references: the world names two nodes, the entity lump and the
// lightmap planes, the nodes name models, and models name materials. A path written in a resource
// must therefore match the path the file is put under. References omit the "_c" ending that
// put_bytes names carry.
enum class Store { Raw, Zstd, Meshopt };


// A model of one 20-unit square (two triangles) at height z per material, each its own
// draw call over one shared vertex and index buffer.
// `data`, when given, is the model's DATA block.
inline std::vector<uint8_t> squares(const std::vector<std::string>& materials, float z, Store store = Store::Raw,
                                    std::optional<Value> data = std::nullopt) {
  std::vector<float> pos;
  std::vector<uint32_t> idx;
  kv3::Array calls;
  for (size_t m = 0; m < materials.size(); ++m) {
    // Squares are 20 wide and start 30 apart, so they never touch: material 2 covers x 60 to 80.
    const float x = float(30 * m);
    pos.insert(pos.end(), {x, 0, z, x + 20, 0, z, x + 20, 20, z, x, 20, z});
    for (uint32_t v : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(v);  // from the draw call's base vertex
    // Material m owns vertices 4m to 4m+3 and indices 6m to 6m+5, so the third draw call starts at
    // vertex 8 and index 12.
    calls.push_back(draw_call(4 * m, 4, 6 * m, 6, {0}, 0, materials[m]));
  }
  const std::vector<uint8_t> vbytes = f32s(pos);
  std::vector<uint8_t> ibytes;
  // Indices are narrowed to two little-endian bytes to match the stride of 2 given below. Nothing
  // is lost, because they count from the base vertex and stay within 0 to 3.
  for (uint32_t v : idx) ibytes.insert(ibytes.end(), {uint8_t(v), uint8_t(v >> 8)});
  const uint64_t nv = pos.size() / 3, ni = idx.size();
  // Counts and strides describe the unpacked buffers and stay the same in every store mode; below,
  // just the bytes and a flag change. Five materials give 20 vertices of 12 bytes and 30 indices
  // of 2.
  BufferSpec vb{vbytes, nv, 12, {field("POSITION", 6, 0)}}, ib{ibytes, ni, 2};
  if (store == Store::Zstd) {
    vb.bytes = zstd_of(vbytes), vb.zstd = Value{true};
    ib.bytes = zstd_of(ibytes), ib.zstd = Value{true};
  } else if (store == Store::Meshopt) {
    // The encoder version is a library-wide setting, so it is set right before encoding instead of
    // relying on what ran earlier.
    meshopt_encodeVertexVersion(0);
    // The buffer first grows to the worst-case size, then shrinks to the length the encoder
    // returns. Without the first resize the encoder would have no room to write.
    vb.bytes.resize(meshopt_encodeVertexBufferBound(nv, 12));
    vb.bytes.resize(meshopt_encodeVertexBuffer(vb.bytes.data(), vb.bytes.size(), vbytes.data(), nv, 12));
    vb.meshopt = Value{true};
    meshopt_encodeIndexVersion(1);
    // The index encoder takes the 32-bit list, not the 16-bit bytes; the stride of 2 in the spec
    // still gives the width after decoding.
    ib.bytes.resize(meshopt_encodeIndexBufferBound(ni, nv));
    ib.bytes.resize(meshopt_encodeIndexBuffer(ib.bytes.data(), ib.bytes.size(), idx.data(), ni));
    ib.meshopt = Value{true};
  }
  ModelSpec spec;
  // The calls are moved into the mesh here, so `calls` must not be read afterwards.
  spec.meshes.push_back({mesh_data(std::move(calls)), {vb}, {ib}, {}});
  spec.data = std::move(data);
  return model_file(spec);
}

// Copies n bytes, not n elements, so callers multiply by the element size. The copy lets them pass
// local vectors that die before the value is used.
inline Value blob(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Value{kv3::Blob{std::vector<uint8_t>(b, b + n)}};
}

// A box hull from lo to hi as half-edge faces, under collision attribute `attribute`.
inline Value box_hull(std::array<float, 3> lo, std::array<float, 3> hi, int64_t attribute) {
  std::vector<float> pts;
  // The bits of i choose the high side per axis: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
  // is (hi x, lo y, hi z). The quads below depend on this numbering.
  for (int i = 0; i < 8; ++i) pts.insert(pts.end(), {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  // Faces in the order low z, high z, low y, high y, low x, high x. Corners run counter-clockwise
  // seen from outside, so normals point out: corners 0, 2, 3 of the first row give -z. Reversing a
  // row would turn that face inward.
  const uint8_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<uint8_t> edges, faces;
  for (uint8_t f = 0; f < 6; ++f) {
    // An edge takes four bytes, so dividing by 4 gives the index of this face's first edge: face 2
    // starts at edge 8. The last index is 23, well within a byte.
    const uint8_t base = uint8_t(edges.size() / 4);
    // An edge holds the next edge, a zero, its start corner and its face. The modulo closes the
    // loop: in face 2 the edges 8, 9, 10, 11 lead to 9, 10, 11, 8.
    for (uint8_t k = 0; k < 4; ++k) edges.insert(edges.end(), {uint8_t(base + (k + 1) % 4), 0, quads[f][k], f});
    faces.push_back(base);
  }
  // The attribute is a position in the table passed to phys_file, so the order of that table
  // matters.
  return obj({{"m_nCollisionAttributeIndex", i64(attribute)},
              {"m_Hull", obj({{"m_VertexPositions", blob(pts.data(), pts.size() * 4)},
                              {"m_Edges", blob(edges.data(), edges.size())},
                              {"m_Faces", blob(faces.data(), faces.size())}})}});
}

// The world physics below uses the group "default" for both its entries, so there the interact
// strings alone tell solid from ladder.
inline Value attribute(const std::string& group, std::vector<std::string> as) {
  kv3::Array a;
  for (auto& s : as) a.push_back(str(s));
  return obj({{"m_CollisionGroupString", str(group)}, {"m_InteractAsStrings", arr(a)}});
}

// A PHYS resource of hulls and meshes over an attribute table.
inline std::vector<uint8_t> phys_file(kv3::Array hulls, kv3::Array meshes, kv3::Array attributes) {
  // All shapes go into a single part, while the attribute table sits beside the parts and is
  // shared by them.
  const Value shape = obj({{"m_collisionAttributes", arr(attributes)},
                           {"m_parts", arr({obj({{"m_rnShape", obj({{"m_hulls", arr(hulls)}, {"m_meshes", arr(meshes)}})}})})}});
  return resource_file({{"PHYS", kv3_block(shape)}});
}

// A floor quad of two triangles at height z, 0..size on x and y.
inline Value quad_mesh(float size, float z, int64_t attribute) {
  const std::vector<float> pts = {0, 0, z, size, 0, z, size, size, z, 0, size, z};
  // Both triangles run counter-clockwise seen from above, so the floor faces up. Indices are
  // 32-bit, which is why the blob length below is the count times 4.
  const std::vector<int32_t> tris = {0, 1, 2, 0, 2, 3};
  return obj({{"m_nCollisionAttributeIndex", i64(attribute)},
              {"m_Mesh", obj({{"m_Vertices", blob(pts.data(), pts.size() * 4)},
                              {"m_Triangles", blob(tris.data(), tris.size() * 4)}})}});
}

inline std::vector<uint8_t> solid_vtex(std::array<uint8_t, 4> t) {
  std::vector<uint8_t> px;
  // Sixteen texels of four bytes make the 64 bytes that a 4 x 4 level needs; a change of width or
  // height must change this count too.
  for (int i = 0; i < 16; ++i) px.insert(px.end(), t.begin(), t.end());
  return vtex_file({.width = 4, .height = 4, .format = 4, .levels = {px}});
}

// A 4 x 4 RGBA8 probe atlas of six layers, every texel grey 64.
inline std::vector<uint8_t> probe_atlas() {
  std::vector<uint8_t> px;
  // Six layers of 16 texels give 96 texels, or 384 bytes, which must agree with the width, height
  // and depth below.
  for (int i = 0; i < 16 * 6; ++i) px.insert(px.end(), {64, 64, 64, 255});
  return vtex_file({.width = 4, .height = 4, .depth = 6, .format = 4, .levels = {px}});
}

// Every value is stored as a string, numbers and vectors included, so parsing them is left to the
// reader. Pairs keep their order, and a repeated key is kept twice.
inline kv3::Object ent(std::vector<std::pair<std::string, std::string>> kv) {
  kv3::Object o;
  for (auto& [k, v] : kv) o.push_back({k, str(v)});
  return o;
}

inline const char* const ROCK = "materials/t/rock.vmat";
inline const char* const WATER = "materials/t/water.vmat";
inline const char* const NODRAW = "materials/tools/toolsnodraw.vmat";  // missing: draws nothing, silently
inline const char* const SKY = "materials/t/sky.vmat";
// The constructor puts no material file for this name, nor for the next one, so the floor has draw
// calls whose material cannot be loaded.
inline const char* const RETAKE = "materials/models/ui/retakes/sign.vmat";
inline const char* const GONE = "materials/gone/wall.vmat";
inline const char* const GLASS = "materials/t/glass.vmat";

// The world of map `map` naming these lightmap planes under "maps/{map}/lightmaps/".
inline Value lit_world(const std::vector<std::string>& planes, int64_t version = 4, const std::string& map = "m") {
  // The node and lump names are fixed, so a caller that uses this world with another map name must
  // put node0, node1 and the default lump under that map's folder. Planes are listed in the order
  // given.
  const std::string d = "maps/" + map + "/";
  kv3::Array names;
  for (const std::string& p : planes) names.push_back(str(d + "lightmaps/" + p + ".vtex"));
  return world_value({d + "node0", d + "node1"}, {d + "entities/default_ents.vents"},
                     {{"m_lightMaps", arr(names)}, {"m_nLightmapGameVersionNumber", i64(version)}});
}

// A 4 x 4 plane of one RGB32F colour.
inline std::vector<uint8_t> hdr_vtex(std::array<float, 3> c) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; ++i) {
    // The floats are copied as raw bytes, 12 per texel, so 16 texels make 192 bytes. Exact values
    // such as 0.25 survive without rounding.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(c.data());
    px.insert(px.end(), b, b + 12);
  }
  return vtex_file({.width = 4, .height = 4, .format = 13, .levels = {px}});
}

// Two RGBA8 cubes of 8 x 8 faces, cube i grey 100 i.
inline std::vector<uint8_t> cube_array() {
  // Cubes are stored one after the other, each as six faces of 64 texels, which gives 3072 bytes
  // in all. Cube 0 is black and cube 1 is grey 100, so picking the wrong array index shows in the
  // colour.
  std::vector<uint8_t> px;
  for (int i = 0; i < 2; ++i)
    for (int t = 0; t < 6 * 64; ++t) px.insert(px.end(), {uint8_t(100 * i), uint8_t(100 * i), uint8_t(100 * i), 255});
  // Width and height are those of one face, and depth counts cubes, not faces.
  return vtex_file({.width = 8, .height = 8, .depth = 2, .flags = 0x10, .format = 4, .levels = {px}});
}

// Map `map` ("m" by default), present only as its world, as a game folder would hold
// it compiled.
struct Cs2Map {
  MapFolder f;
  // The map name changes the paths under "maps/" alone; models and materials keep the same paths
  // for every map.
  explicit Cs2Map(const std::string& map = "m") {
    const std::string d = "maps/" + map + "/";
    // The plane "irradiance" becomes the reference "maps/m/lightmaps/irradiance.vtex", which the
    // file put next answers. A renamed plane needs both places changed.
    f.put(d + "world.vwrld", lit_world({"irradiance", "directional_irradiance", "direct_light_shadows"}, 4, map));
    f.put_bytes(d + "lightmaps/irradiance.vtex_c", hdr_vtex({0.5f, 0.25f, 1}));
    f.put_bytes(d + "lightmaps/directional_irradiance.vtex_c", solid_vtex({128, 128, 255, 255}));
    f.put_bytes(d + "lightmaps/direct_light_shadows.vtex_c", solid_vtex({55, 0, 0, 255}));
    // Node 0: the floor tinted (255, 128, 0), its draw calls of every material class
    // (plain, missing tool, sky, removed, missing), and the water surface. Node 1: a crate far off, and an aggregate of three fragments.
    f.put(d + "node0.vwnod",
          obj({{"m_sceneObjects",
                arr({obj({{"m_renderableModel", str("models/Floor.vmdl")}, {"m_vTintColor", floats({255, 128, 0})}}),
                     obj({{"m_renderableModel", str("models/pool.vmdl")}})})}}));
    // Transforms are three rows of four with the translation last in each row, so the crate moves
    // 1000 along x and the fragment 50 up. Just the first fragment has a transform, matching the
    // single entry in the list. The second has a level-of-detail mask and no draw call index, and
    // the third asks for draw call 9 of a model that has one.
    f.put(d + "node1.vwnod",
          obj({{"m_sceneObjects", arr({obj({{"m_renderableModel", str("models/crate.vmdl")},
                                            {"m_vTransform", floats({1, 0, 0, 1000, 0, 1, 0, 0, 0, 0, 1, 0})}})})},
               {"m_aggregateSceneObjects",
                arr({obj({{"m_renderableModel", str("models/agg.vmdl")},
                          {"m_fragmentTransforms", arr({floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 50})})},
                          {"m_aggregateMeshes",
                           arr({obj({{"m_bHasTransform", boolean(true)}, {"m_nDrawCallIndex", i64(0)}}),
                                obj({{"m_bHasTransform", boolean(false)}, {"m_nLODGroupMask", i64(2)}}),
                                obj({{"m_bHasTransform", boolean(false)}, {"m_nDrawCallIndex", i64(9)}})})}})})}}));
    // Node 0 spells this model "models/Floor.vmdl", so reference and file differ in case. The five
    // squares start at x 0, 30, 60, 90 and 120, in the order of the materials.
    f.put_bytes("models/floor.vmdl_c", squares({ROCK, NODRAW, SKY, RETAKE, GONE}, 0));
    f.put_bytes("models/pool.vmdl_c", squares({WATER}, 0));
    // Stored with zstd at height 10; the node's transform places it at x 1000 to 1020.
    f.put_bytes("models/crate.vmdl_c", squares({ROCK}, 10, Store::Zstd));
    f.put_bytes("models/agg.vmdl_c", squares({ROCK}, 0, Store::Meshopt));
    f.put_bytes("models/box.vmdl_c", squares({ROCK}, 0));
    f.put_bytes(d + "entities/door.vmdl_c", squares({ROCK}, 0));
    f.put_bytes(d + "entities/pane.vmdl_c", squares({GLASS}, 0));
    f.put_bytes(d + "entities/lift.vmdl_c", squares({ROCK}, 0));
    // This file and the next two hold a PHYS block and no mesh. Their attribute tables are empty
    // although the hulls give index 0, so a reader cannot assume the index has an entry.
    f.put_bytes(d + "entities/zone.vmdl_c", phys_file({box_hull({0, 0, 0}, {10, 20, 30}, 0)}, {}, {}));
    f.put_bytes(d + "entities/hurt.vmdl_c", phys_file({box_hull({0, 0, 0}, {10, 10, 10}, 0)}, {}, {}));
    // The top of this volume is at z 0, the same height as the pool's surface.
    f.put_bytes(d + "entities/water.vmdl_c", phys_file({box_hull({-10, -10, -100}, {100, 100, 0}, 0)}, {}, {}));

    f.put("materials/t/rock.vmat",
          material_value({.name = ROCK, .shader = "csgo_complex.vfx", .textures = {{"g_tColor", "materials/t/rock.vtex"}}}));
    f.put_bytes("materials/t/rock.vtex_c", solid_vtex({200, 100, 50, 255}));
    // This sky names no texture, unlike the skybox material further down, which is the one env_sky
    // uses.
    f.put("materials/t/sky.vmat", material_value({.name = SKY, .shader = "sky.vfx"}));
    f.put("materials/t/glass.vmat", material_value({.name = GLASS, .shader = "csgo_glass.vfx"}));
    f.put("materials/t/water.vmat", material_value({.name = WATER, .shader = "csgo_water_fancy.vfx",
                                                    .vectors = {{"g_vWaterFogColor", {0.2, 0.4, 0.6, 1}}}}));
    f.put_bytes(d + "probes.vtex_c", probe_atlas());
    f.put_bytes(d + "cubes.vtex_c", cube_array());
    f.put("materials/skybox/day.vmat", material_value({.name = "materials/skybox/day.vmat", .shader = "sky.vfx",
                                                       .textures = {{"g_tSkyTexture", "materials/skybox/day.vtex"}}}));
    f.put_bytes("materials/skybox/day.vtex_c",
                vtex_file({.width = 8, .height = 8, .flags = 0x10, .format = 4,
                           .levels = {[] {
                             std::vector<uint8_t> px;
                             // Six faces of 64 texels, the same layout as one cube of cube_array
                             // but without a depth.
                             for (int t = 0; t < 6 * 64; ++t) px.insert(px.end(), {188, 188, 188, 255});
                             return px;
                           }()}}));
    std::vector<uint8_t> lut;
    // An identity table of 2 x 2 x 2 with red changing fastest: entry 5 is binary 101 and gives
    // (255, 0, 255).
    for (int k = 0; k < 8; ++k) lut.insert(lut.end(), {uint8_t(k & 1 ? 255 : 0), uint8_t(k & 2 ? 255 : 0), uint8_t(k & 4 ? 255 : 0), 255});
    lut[0] = 51;  // one texel off the identity by 51 on red
    // The dimension must match the data: 2 cubed is 8 entries of four bytes, 32 in all.
    f.put(d + "look.vpost", obj({{"m_bHasColorCorrection", boolean(true)}, {"m_nColorCorrectionVolumeDim", i64(2)},
                                    {"m_colorCorrectionVolumeData", Value{kv3::Blob{lut}}}}));

    // World collision: a solid box, a ladder and a floor mesh.
    f.put_bytes(d + "world_physics.vmdl_c",
                phys_file({box_hull({0, 0, -64}, {64, 64, 0}, 0), box_hull({200, 0, 0}, {204, 32, 96}, 1)},
                          {quad_mesh(256, -64, 0)},
                          {attribute("default", {"solid"}), attribute("default", {"ladder"})}));

    // The default lump names a child by a backslashed path, and itself.
    f.put(d + "entities/default_ents.vents",
          lump_value({ent({{"classname", "worldspawn"}}),
                      ent({{"classname", "env_combined_light_probe_volume"}, {"origin", "-100 -100 -100"},
                           {"box_mins", "0 0 0"}, {"voxel_size", "100"}, {"lightprobetexture", d + "probes.vtex"},
                           {"light_probe_size_x", "4"}, {"light_probe_size_y", "4"}, {"light_probe_size_z", "4"},
                           {"light_probe_atlas_x", "0"}, {"light_probe_atlas_y", "0"}, {"light_probe_atlas_z", "0"}}),
                      ent({{"classname", "prop_dynamic"}, {"model", "models/box.vmdl"}, {"origin", "0 0 200"}}),
                      ent({{"classname", "env_cubemap"}, {"cubemaptexture", d + "cubes.vtex"}, {"array_index", "1"},
                           {"origin", "0 0 64"}}),
                      ent({{"classname", "env_cubemap"}, {"cubemaptexture", d + "cubes.vtex"}, {"array_index", "2"}}),
                      ent({{"classname", "light_spot"}, {"origin", "0 0 128"}, {"bakedshadowindex", "1"}}),
                      ent({{"classname", "light_omni"}, {"origin", "64 0 128"}}),
                      ent({{"classname", "info_player_terrorist"}, {"origin", "10 20 30"}}),
                      ent({{"classname", "info_player_counterterrorist"}, {"origin", "-10 -20 30"}, {"angles", "0 90 0"}}),
                      ent({{"classname", "info_hostage_spawn"}, {"origin", "0 0 8"}}),
                      ent({{"classname", "light_environment"}, {"color", "255 255 128"}, {"brightness", "2"},
                           {"angles", "-45 90 0"}, {"castshadows", "1"}}),
                      ent({{"classname", "light_environment"}, {"color", "0 0 255"}}),
                      ent({{"classname", "post_processing_volume"}, {"postprocessing", d + "look.vpost"},
                           {"minexposure", "0.5"}, {"maxexposure", "2"}}),
                      ent({{"classname", "env_cubemap_fog"}, {"cubemapfogstartdistance", "100"},
                           {"cubemapfogenddistance", "2500.5"}, {"cubemapfogmaxopacity", "0.756"},
                           {"cubemapfogheightstart", "10"}, {"cubemapfogheightend", "200"}}),
                      ent({{"classname", "point_devshot_camera"}, {"cameraname", "mid"}, {"origin", "0 0 64"},
                           {"angles", "0 90 0"}}),
                      ent({{"classname", "env_sky"}, {"skyname", "materials/skybox/day.vmat"}, {"targetname", "sky1"},
                           {"startdisabled", " 1 "}, {"tint_color", "255 128 255"}}),
                      ent({{"classname", "func_door"}, {"model", d + "entities/door.vmdl"}, {"movedir", "0 90 0"}}),
                      ent({{"classname", "trigger_hurt"}, {"model", d + "entities/hurt.vmdl"}, {"damage", "20"}}),
                      ent({{"classname", "func_water"}, {"model", d + "entities/water.vmdl"}}),
                      ent({{"classname", "path_particle_rope_clientside"},
                           {"pathNodes", "0 0 100 0 0 0 0 0 0  100 0 100 0 0 0 0 0 0  200 0 100 0 0 0 0 0 0"}}),
                      ent({{"classname", "func_movelinear"}, {"model", d + "entities/lift.vmdl"},
                           {"movedir", "0 90 0"}, {"movedistance", "64"}}),
                      ent({{"classname", "func_buyzone"}, {"model", d + "entities/zone.vmdl"}, {"TeamNum", "3"}})},
                     {"maps\\" + map + "\\entities\\child.vents", d + "entities/default_ents.vents"}));
    // The default lump names this one with backslashes while it is put with forward slashes, so
    // the pane is found only if separators are treated alike. Because that lump also lists itself,
    // a reader that follows children has to remember which lumps it has visited.
    f.put(d + "entities/child.vents",
          lump_value({ent({{"classname", "func_breakable"}, {"model", d + "entities/pane.vmdl"}, {"origin", "0 0 300"}})}));
  }
};

}  // namespace tesk_bake::source2::test
