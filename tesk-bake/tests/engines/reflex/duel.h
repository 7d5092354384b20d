// The synthetic Reflex install the end-to-end tests bake: base/assets.pak written by
// Python's zipfile with materials, textures, a texture set, an effect and a mesh, and
// maps/duel.map (a closed room, a lava pool, a prefab placed twice, team spawns, both
// flags, a jump pad and a teleporter with their targets, point lights and a lamp
// effect) with its duel.light grid of 4 × 2 × 4 cells and one reflection probe.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/reflex/writers.h"
#include "readers/pk3/scratch.h"
#include "support/pillow.h"

namespace tesk_bake::reflex::testing {

// A box brush from `lo` to `hi` in map coordinates, every face with `material`.
inline std::string box_brush(std::array<float, 3> lo, std::array<float, 3> hi, const std::string& material) {
  std::string s = "\tbrush\n\t\tvertices\n";
  // The bits of `i` pick the corner: 1 for x, 2 for y, 4 for z. Vertex 5 is thus high x, low y,
  // high z. Coordinates are cut to whole numbers.
  for (int i = 0; i < 8; ++i)
    s += "\t\t\t" + std::to_string(int(i & 1 ? hi[0] : lo[0])) + " " + std::to_string(int(i & 2 ? hi[1] : lo[1])) +
         " " + std::to_string(int(i & 4 ? hi[2] : lo[2])) + "\n";
  s += "\t\tfaces\n";
  // The sides in order are low x, high x, low y, high y, low z, high z. Each is wound so that its
  // right-hand normal points out of the box; reordering the indices can turn a face inward.
  for (const char* f : {"0 4 6 2", "1 3 7 5", "0 1 5 4", "2 6 7 3", "0 2 3 1", "4 5 7 6"})
    s += std::string("\t\t\t0 0 1 1 0 ") + f + " 0x0 " + material + "\n";
  return s;
}

inline std::string entity(const std::string& type, const std::string& lines) {
  // Nothing closes the entity, so a brush appended straight after it belongs to it. The jump pad
  // and the teleporter get their volumes this way.
  return "\tentity\n\t\ttype " + type + "\n" + lines;
}

inline std::string duel_map() {
  // The prefab has to come before the global section, because a prefab section after it is left
  // out of the bake. Each section starts with its own WorldSpawn.
  std::string m = "reflex map version 8\nprefab crate\n" + entity("WorldSpawn", "") +
                  box_brush({0, 0, 0}, {32, 32, 32}, "env/wall") + "global\n" +
                  entity("WorldSpawn", "\t\tString32 title Duel Room\n\t\tFloat sky.timeofday 14\n");
  // These brushes follow the global WorldSpawn and so are world geometry. They enclose x and z
  // from -512 to 512 and y, which is up, from 0 to 256. The z walls reach out to 528 in x to close
  // the corners.
  m += box_brush({-512, -16, -512}, {512, 0, 512}, "env/floor");
  m += box_brush({-512, 256, -512}, {512, 272, 512}, "env/wall");
  m += box_brush({-528, -16, -512}, {-512, 272, 512}, "env/wall");
  m += box_brush({512, -16, -512}, {528, 272, 512}, "env/wall");
  m += box_brush({-528, -16, -528}, {528, 272, -512}, "env/wall");
  m += box_brush({-528, -16, 512}, {528, 272, 528}, "env/wall");
  m += box_brush({200, 0, 200}, {300, 8, 300}, "env/liquids/lava");
  for (const char* pos : {"100 0 -100", "-100 0 -100"})
    m += entity("Prefab", std::string("\t\tString32 prefabName crate\n\t\tVector3 position ") + pos + "\n");
  // As the editor saves them: a team switch is written only when it is off.
  m += entity("PlayerSpawn", "\t\tVector3 position -300 0 0\n\t\tBool8 teamB 0\n");
  // With team A switched off this spawn serves team B alone, the mirror of the one above.
  m += entity("PlayerSpawn", "\t\tVector3 position 300 0 0\n\t\tVector3 angles 180 0 0\n\t\tBool8 teamA 0\n");
  m += entity("Pickup", "\t\tVector3 position -400 0 400\n\t\tInt32 pickupType 70\n");
  m += entity("Pickup", "\t\tVector3 position 400 0 -400\n\t\tInt32 pickupType 71\n");
  m += entity("Target", "\t\tVector3 position 0 200 300\n\t\tString32 name up\n");
  m += entity("JumpPad", "\t\tString32 target up\n") + box_brush({-32, 0, 100}, {32, 4, 164}, "internal/editor/textures/editor_nolight");
  m += entity("Target", "\t\tVector3 position -200 0 -300\n\t\tVector3 angles 90 0 0\n\t\tString32 name there\n");
  // The target is There but the Target's name is there, so the link depends on matching without
  // regard to case. The lamp effect's fx/Lamp does the same for a path in the archive.
  m += entity("Teleporter", "\t\tString32 target There\n") + box_brush({-32, 0, -200}, {32, 64, -180}, "internal/editor/textures/editor_nolight");
  m += entity("PointLight", "\t\tVector3 position 0 200 0\n\t\tColourXRGB32 color ffffe0c0\n\t\tFloat intensity 2\n\t\tFloat farAttenuation 600\n");
  // Only a position is given, so colour, intensity and range come from the defaults.
  m += entity("PointLight", "\t\tVector3 position -300 100 300\n");
  m += entity("Effect", "\t\tVector3 position 0 128 0\n\t\tString32 effectName fx/Lamp\n");
  return m;
}

inline std::vector<uint8_t> bc1_noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The bytes depend only on `seed` and the index, so each run writes the same data. Any 8 bytes
  // form a decodable BC1 block, so no real encoder is needed.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((seed + i * 2654435761u) >> 13);
  return v;
}

inline std::vector<std::pair<std::string, std::vector<uint8_t>>> duel_assets() {
  // The floor's textures are separate .dds images, while wall_d exists only inside
  // env/wall.textureset, so both ways of finding a texture are used. The grey fallback is included
  // too and can resolve.
  std::vector<uint8_t> floor_px, meta_px;
  // 64 texels fill an 8 × 8 image. Red climbs from 0 to 252 while blue falls from 255 to 3; the
  // comma makes both inserts the loop's body.
  for (int i = 0; i < 64; ++i)
    floor_px.insert(floor_px.end(), {uint8_t(i * 4), uint8_t(128), uint8_t(255 - i * 4), 255}),
        meta_px.insert(meta_px.end(), {uint8_t(i), uint8_t(200), uint8_t(0), 255});
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"structural/dev/dev_grey128.material", write_material("shaders/base", {mat_f("albedo", {0.5f, 0.5f, 0.5f})})},
      {"env/floor.material", write_material("shaders/base", {mat_t("textureAlbedoSpec", "floor_d"),
                                                             mat_t("texturemeta", "floor_m"), mat_f("roughness", {0.4f})})},
      {"env/floor_d.dds", write_dds_rgba(8, 8, floor_px)},
      {"env/floor_m.dds", write_dds_rgba(8, 8, meta_px)},
      {"env/wall.material", write_material("shaders/base", {mat_t("textureAlbedoSpec", "wall_d"), mat_f("metallic", {0.2f})})},
      {"env/wall.textureset",
       write_textureset("env/wall", {{"env/wall_d", -1, -1, 0}}, {TsTexture{8, 8, 1, 1, 71, 0, bc1_noise(32, 5)}})},
      {"env/liquids/lava.material", write_material("shaders/fluid", {mat_f("albedo", {1, 0.3f, 0})})},
      {"models/lamp_mat.material", write_material("shaders/base_DOUBLESIDED", {mat_f("albedo", {0.9f, 0.9f, 0.7f})})},
  };
  EffectNode node{1, effect_body(1)};
  // The path has no extension; the mesh it names is added below as models/lamp.mesh.
  put_name(node.body, 0, "models/lamp");
  EffectNode light{3, effect_body(3)};
  for (int c = 0; c < 3; ++c) put_f32(light.body, 4 * c, 1);
  put_f32(light.body, 16, 3);
  put_f32(light.body, 20, 8);
  put_f32(light.body, 24, 300);
  // Must match the bone name in the lamp mesh below.
  put_name(light.body, 32, "bulb");
  files.push_back({"fx/lamp.effect", write_effect({node, light}, {2, 0, 0}, {44, 0, 0})});
  MeshSpec mesh;
  // The bare slot name goes with models/lamp_mat.material, which sits in the mesh's own folder.
  mesh.slots = {"lamp_mat"};
  mesh.mask = 1;
  MeshBlock b;
  b.bits = 4 | 8;
  b.vertices = {{{-8, 0, -8}, {0, 1, 0}, {0, 0}}, {{8, 0, -8}, {0, 1, 0}, {1, 0}}, {{0, 16, 0}, {0, 1, 0}, {0.5f, 1}},
                {{0, 0, 8}, {0, 1, 0}, {0, 1}}};
  // Three triangles share vertex 2, the tip at height 16, and leave the underside open.
  b.indices = {0, 1, 2, 1, 3, 2, 3, 0, 2};
  mesh.blocks = {{b}};
  mesh.bones = {{-1, "bulb", {0, 12, 0}}};
  files.push_back({"models/lamp.mesh", write_mesh(mesh).bytes});
  return files;
}

inline std::vector<uint8_t> duel_light() {
  LightSpec s;
  s.dims = {4, 2, 4};
  s.spacing = 256;
  s.origin = {-384, 64, -384};
  // One entry for each cell: 4 × 2 × 4 = 32. Changing the dims means changing this and the loop
  // below.
  s.cells.resize(32);
  for (size_t k = 0; k < 32; ++k) {
    // Cell 5 gets this colour as well, so slot 27 alone sets it apart from the lit cells.
    for (size_t c = 0; c < 3; ++c) s.cells[k][c] = 0x3800;  // 0.5
    if (k != 5) s.cells[k][27] = 0x3c00;                     // every cell lit but one
  }
  s.probe_section = true;
  s.probe_count = 1;
  s.face = 64;
  s.mips = 5;
  std::array<std::vector<uint8_t>, 6> faces;
  // Five mips of a 64-pixel face measure 64, 32, 16, 8 and 4 pixels, or 256, 64, 16, 4 and 1
  // blocks of 4 × 4. At 8 bytes a block that is 341 × 8 = 2728 bytes.
  for (uint32_t f = 0; f < 6; ++f) faces[f] = bc1_noise((256 + 64 + 16 + 4 + 1) * 8, f);
  s.probes = {{{0, 128, 0}, faces}};
  return write_light(s);
}

// Writes the install under `root`: the archive through Python's zipfile. False when
// Python failed.
inline bool write_duel(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // Lies beside reflex/, not in it, so the loose copies are never part of the install.
  const fs::path staging = root / "staging";
  for (const auto& [name, bytes] : duel_assets()) {
    fs::create_directories((staging / name).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // Python reads them.
    std::ofstream(staging / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::create_directories(root / "reflex/base");
  fs::create_directories(root / "reflex/maps");
  std::ofstream(root / "reflex/maps/duel.map", std::ios::binary) << duel_map();
  const std::vector<uint8_t> light = duel_light();
  std::ofstream(root / "reflex/maps/duel.light", std::ios::binary)
      .write(reinterpret_cast<const char*>(light.data()), std::streamsize(light.size()));
  // With -c, argv[0] is the switch itself, so argv[1] is the archive and argv[2] the staging
  // folder. Names are stored relative to that folder, as in env/floor.material, and sorted within
  // each folder.
  const std::string code =
      "import os, sys, zipfile\n"
      "root = sys.argv[2]\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for d, _, names in sorted(os.walk(root)):\n"
      "        for n in sorted(names):\n"
      "            p = os.path.join(d, n)\n"
      "            z.write(p, os.path.relpath(p, root))\n";
  const int status = tesk_bake::testing::run_python(
      {tesk_bake::testing::PYTHON, "-c", code, (root / "reflex/base/assets.pak").string(), staging.string()});
  // Runs whatever the status was, so a failed Python run leaves no staging folder behind either.
  fs::remove_all(staging);
  return status == 0;
}

}  // namespace tesk_bake::reflex::testing
