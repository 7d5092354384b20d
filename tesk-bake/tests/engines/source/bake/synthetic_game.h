// A synthetic Counter-Strike: Source install for end-to-end tests: a Steam library with
// the game's manifest, hl2 and cstrike folders whose VPK sets hold the materials, models
// and the map "de_synth", and a NAV file. The map carries static, detail, dynamic and
// physics props, a model door, an overlay, an infodecal, a rope, a 3-D skybox room,
// leaf ambient samples and a cube map in its pakfile.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engines/source/bake/scene_map.h"
#include "engines/source/mdl/model_writer.h"
#include "engines/source/nav/nav_writer.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "readers/vpk/vpk_writer.h"

namespace tesk_test::source_game {

using vbsp::Bytes;

// The .mdl, .vvd and .dx90.vtx files of a model of one mesh (material 0, one bone).
struct ModelFiles {
  Bytes mdl, vvd, vtx;
};
inline ModelFiles model_files(const std::vector<std::array<float, 3>>& positions, const std::vector<uint16_t>& triangles,
                              std::array<float, 3> lo, std::array<float, 3> hi) {
  namespace mw = tesk_test::mdlw;
  mw::MdlDesc m;
  m.hull_min = lo, m.hull_max = hi;
  m.bones = {mw::BoneDesc{}};
  m.bones[0].name = "root";
  mw::MeshDesc mesh;
  mesh.material = 0;
  mesh.lod_vertices = {int(positions.size())};
  m.bodyparts = {{{mesh}}};
  mw::VvdDesc v;
  v.lods = 1;
  v.counts = {int(positions.size())};
  for (const auto& p : positions) {
    mw::VertexDesc s;
    s.position = p;
    s.normal = {0, 1, 0};
    v.vertices.push_back(s);
  }
  mw::VtxDesc x;
  x.bodyparts = {{{mw::LodDesc{0, {mw::VtxMeshDesc{{mw::trilist(triangles)}}}}}}};
  return {m.build(), v.build(), x.build()};
}

// A model of one quad (48 × 96 in x and z) whose hull box is `lo`..`hi`.
inline ModelFiles quad_model(std::array<float, 3> lo = {0, -2, 0}, std::array<float, 3> hi = {48, 2, 96}) {
  return model_files({{0, 0, 0}, {48, 0, 0}, {48, 0, 96}, {0, 0, 96}}, {0, 1, 2, 0, 2, 3}, lo, hi);
}

inline void put_model(Scratch& t, const std::string& path, const ModelFiles& f) {
  t.put(path + ".mdl", f.mdl);
  t.put(path + ".vvd", f.vvd);
  t.put(path + ".dx90.vtx", f.vtx);
}

// A size × size RGBA texture of one colour, or an environment map of six.
inline Bytes texture(uint16_t size, std::array<uint8_t, 3> rgb, bool env = false) {
  tesk_test::vtf::VtfWriter w;
  w.minor = 5;
  w.width = w.height = size;
  w.flags = env ? 0x4000 : 0;
  for (int f = 0; f < (env ? 6 : 1); ++f)
    for (size_t i = 0; i < size_t(size) * size; ++i)
      w.data.insert(w.data.end(), {uint8_t(rgb[0] + 20 * f), rgb[1], uint8_t(rgb[2] + (i % 7) * 9), 255});
  return w.build();
}

inline Bytes name_field(const std::string& s) {
  Bytes b(128, 0);
  std::copy(s.begin(), s.begin() + std::ptrdiff_t(std::min<size_t>(s.size(), 127)), b.begin());
  return b;
}

// The "sprp" lump (version 4) of props at `origins`, all of `model`, solid.
inline Bytes static_props(const std::string& model, const std::vector<std::array<float, 3>>& origins) {
  Bytes b;
  vbsp::put_i32(b, 1);
  const Bytes n = name_field(model);
  b.insert(b.end(), n.begin(), n.end());
  vbsp::put_i32(b, 0);
  vbsp::put_i32(b, int32_t(origins.size()));
  for (const auto& o : origins) {
    for (float v : o) vbsp::put_f32(b, v);
    for (float v : {0.0f, 30.0f, 0.0f}) vbsp::put_f32(b, v);
    vbsp::put_u16(b, 0);
    vbsp::put_u16(b, 0);
    vbsp::put_u16(b, 0);
    b.push_back(6);
    b.push_back(0);
    vbsp::put_i32(b, 0);
    for (int k = 0; k < 5; ++k) vbsp::put_f32(b, 0);
  }
  return b;
}

// The "dprp" lump: one sprite, a cross of it at each of `origins`.
inline Bytes detail_props(const std::vector<std::array<float, 3>>& origins) {
  Bytes b;
  vbsp::put_i32(b, 0);
  vbsp::put_i32(b, 1);
  for (float v : {-8.0f, 16.0f, 8.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}) vbsp::put_f32(b, v);
  vbsp::put_i32(b, int32_t(origins.size()));
  for (const auto& o : origins) {
    Bytes r(52, 0);
    Bytes head;
    for (float v : o) vbsp::put_f32(head, v);
    for (int k = 0; k < 3; ++k) vbsp::put_f32(head, 0);
    vbsp::put_u16(head, 0);
    vbsp::put_u16(head, 0);
    head.insert(head.end(), {200, 220, 160, 0});
    std::copy(head.begin(), head.end(), r.begin());
    r[44] = 2;
    const float scale = 1;
    std::memcpy(&r[48], &scale, 4);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// One overlay (lump 45) of texinfo 1 over face `face`, a 64-unit square at `origin` on a
// floor.
inline Bytes overlay(int32_t face, std::array<float, 3> origin) {
  Bytes b;
  vbsp::put_i32(b, 0);
  vbsp::put_u16(b, 1);
  vbsp::put_u16(b, 1);
  for (int k = 0; k < 64; ++k) vbsp::put_i32(b, k == 0 ? face : 0);
  for (float v : {0.0f, 1.0f, 0.0f, 1.0f}) vbsp::put_f32(b, v);
  const float pts[4][3] = {{-32, -32, 1}, {-32, 32, 0}, {32, 32, 0}, {32, -32, 0}};
  for (const auto& p : pts)
    for (float v : p) vbsp::put_f32(b, v);
  for (float v : origin) vbsp::put_f32(b, v);
  for (float v : {0.0f, 0.0f, 1.0f}) vbsp::put_f32(b, v);
  return b;
}

// The map: a lit floor with a wall and a door, a skybox room far off in area 2, and
// every kind of prop, decal and rope; with `own_model`, its pakfile also holds the
// crate model the props use.
inline Bytes map_bytes(bool own_model = false) {
  using scene_map::Box;
  scene_map::Builder b;
  b.textures = {"dev/floor", "decals/arrow"};
  b.texinfo_flags = {0, 0};
  b.models = {{Box{{-512, -512, -16}, {512, 512, 0}}, Box{{-512, 256, 0}, {512, 272, 192}},
               Box{{3000, 0, 0}, {3064, 64, 64}}},
              {Box{{100, 0, 0}, {164, 8, 96}}}};
  std::vector<uint16_t> outside;
  for (uint16_t f = 0; f < 12; ++f) outside.push_back(f);
  for (uint16_t f = 18; f < 24; ++f) outside.push_back(f);
  b.leaves = {{{-512, -512, -16}, {512, 512, 192}, 1, outside, {0, 1}},
              {{3000, 0, 0}, {3064, 64, 64}, 2, {12, 13, 14, 15, 16, 17}, {2}}};
  b.splits = {2000};
  // One ambient sample per leaf: warm outside, blue in the room.
  Bytes index, samples;
  for (uint16_t l = 0; l < 2; ++l) {
    vbsp::put_u16(index, 1);
    vbsp::put_u16(index, l);
    for (int f = 0; f < 6; ++f) samples.insert(samples.end(), {uint8_t(l ? 20 : 180), 120, uint8_t(l ? 200 : 60), 0});
    samples.insert(samples.end(), {128, 128, 128, 0});
  }
  b.lumps[52] = index;
  b.lumps[56] = samples;
  Bytes cubemaps;
  for (int32_t v : {0, 0, 64, 128}) vbsp::put_i32(cubemaps, v);
  for (int32_t v : {300, 0, 64, 128}) vbsp::put_i32(cubemaps, v);
  b.lumps[42] = cubemaps;
  b.lumps[45] = overlay(4, {-100, -100, 0});
  std::vector<zip::Entry> pak = {zip::stored("materials/maps/de_synth/c0_0_64.vtf", texture(8, {90, 140, 200}, true)),
                                 zip::stored("materials/maps/de_synth/c300_0_64.vtf", texture(8, {200, 140, 90}, true))};
  if (own_model) {
    const ModelFiles crate = quad_model();
    pak.push_back(zip::stored("models/props/crate.mdl", crate.mdl));
    pak.push_back(zip::stored("models/props/crate.vvd", crate.vvd));
    pak.push_back(zip::stored("models/props/crate.dx90.vtx", crate.vtx));
  }
  b.pakfile = zip::build(pak);
  b.game_lumps = {{"sprp", 0, 4, static_props("models/props/crate.mdl", {{-200, 0, 0}, {-300, 100, 0}})},
                  {"dprp", 0, 4, detail_props({{50, -200, 0}, {80, -220, 0}, {3020, 20, 20}})}};
  b.entities =
      "{\"classname\" \"worldspawn\" \"message\" \"Synth\" \"detailmaterial\" \"detail/detailsprites\"}\n"
      "{\"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"gate\" \"OnOpen\" \"lamp,SetAnimation,open\"}\n"
      "{\"classname\" \"sky_camera\" \"origin\" \"3032 32 32\"}\n"
      "{\"classname\" \"info_player_terrorist\" \"origin\" \"-400 -400 8\"}\n"
      "{\"classname\" \"info_player_counterterrorist\" \"origin\" \"400 -400 8\"}\n"
      "{\"classname\" \"light_environment\" \"_light\" \"255 240 220 300\" \"angles\" \"0 45 0\" \"pitch\" \"-60\"}\n"
      "{\"classname\" \"prop_dynamic\" \"targetname\" \"lamp\" \"model\" \"models/props/crate.mdl\" \"origin\" \"170 0 0\"}\n"
      "{\"classname\" \"prop_dynamic\" \"model\" \"models/props/crate.mdl\" \"origin\" \"-100 200 0\"}\n"
      "{\"classname\" \"prop_physics\" \"model\" \"models/props/crate.mdl\" \"origin\" \"0 -300 0\"}\n"
      "{\"classname\" \"prop_physics_multiplayer\" \"model\" \"models/props/crate.mdl\" \"origin\" \"60 -300 0\""
      " \"spawnflags\" \"8\" \"skin\" \"1\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/props/door.mdl\" \"origin\" \"-300 256 0\"}\n"
      "{\"classname\" \"move_rope\" \"origin\" \"-400 250 150\" \"NextKey\" \"r2\" \"Slack\" \"40\"}\n"
      "{\"classname\" \"keyframe_rope\" \"targetname\" \"r2\" \"origin\" \"-100 250 150\"}\n"
      "{\"classname\" \"infodecal\" \"texture\" \"decals/arrow\" \"origin\" \"200 -100 1\"}\n";
  return b.build();
}

// The library at `library` (a Steam library folder, also the client's own folder when
// HOME/.steam/steam points there): libraryfolders.vdf, appmanifest_240.acf and the game
// under steamapps/common/Counter-Strike Source. Returns the game's root folder.
inline std::string write_library(Scratch& t, const std::string& library) {
  const std::string lib = t.dir(library);
  t.put(library + "/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\"\n{{\n\t\"0\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"apps\"\n\t\t{{\n\t\t\t\"240\"\t\t\"1\"\n"
                    "\t\t}}\n\t}}\n}}\n",
                    lib));
  t.put(library + "/steamapps/appmanifest_240.acf",
        std::string("\"AppState\"\n{\n\t\"appid\"\t\"240\"\n\t\"name\"\t\"Counter-Strike: Source\"\n\t\"installdir\"\t"
                    "\"Counter-Strike Source\"\n\t\"buildid\"\t\"77\"\n\t\"StateFlags\"\t\"4\"\n}\n"));
  const std::string root = library + "/steamapps/common/Counter-Strike Source";

  // hl2: the shared materials, in the directory file itself.
  const auto vmt = [](const std::string& shader, const std::string& base) {
    return vpk::bytes_of(shader + " { $basetexture " + base + " }");
  };
  vpk::Set hl2 = vpk::pack({{"vmt", "materials/dev", "floor", vmt("LightmappedGeneric", "dev/floor")},
                            {"vtf", "materials/dev", "floor", texture(16, {120, 110, 90})},
                            {"vmt", "materials/cable", "cable", vmt("UnlitGeneric", "cable/cable")},
                            {"vtf", "materials/cable", "cable", texture(4, {30, 30, 30})},
                            {"vmt", "materials/detail", "detailsprites", vmt("UnlitGeneric", "detail/detailsprites")},
                            {"vtf", "materials/detail", "detailsprites", texture(8, {60, 160, 40})}});
  t.put(root + "/hl2/hl2_misc_dir.vpk", hl2.dir.build());

  // cstrike: the map, its models and its decal, in archive 0.
  const ModelFiles crate = quad_model({0, -2, 0}, {48, 2, 96}), door = quad_model();
  vpk::Set cs = vpk::pack({{"bsp", "maps", "de_synth", map_bytes(), 0, 0},
                           {"mdl", "models/props", "crate", crate.mdl, 0, 0},
                           {"vvd", "models/props", "crate", crate.vvd, 0, 0},
                           {"vtx", "models/props", "crate.dx90", crate.vtx, 0, 0},
                           {"mdl", "models/props", "door", door.mdl, 0, 0},
                           {"vvd", "models/props", "door", door.vvd, 0, 0},
                           {"vtx", "models/props", "door.dx90", door.vtx, 0, 0},
                           {"vmt", "materials/decals", "arrow", vmt("LightmappedGeneric", "decals/arrow")},
                           {"vtf", "materials/decals", "arrow", texture(32, {220, 40, 40})}});
  t.put(root + "/cstrike/cstrike_pak_dir.vpk", cs.dir.build());
  t.put(root + "/cstrike/cstrike_pak_000.vpk", cs.archives[0]);
  navw::NavWriter n;
  n.places = {vpk::bytes_of("Middle")};
  navw::AreaSpec a;
  a.a = {-500, -500, 0}, a.b = {500, 200, 0};
  a.place = 1;
  n.areas = {a};
  t.put(root + "/cstrike/maps/de_synth.nav", n.build());
  return t.path(root);
}

}  // namespace tesk_test::source_game
