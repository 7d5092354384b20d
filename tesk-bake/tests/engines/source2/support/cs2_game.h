// The synthetic map as a new user's Counter-Strike 2 install holds it: "game/csgo" with
// gameinfo.gi (Game csgo, Game core), the shared resources packed in pak01_dir.vpk and
// pak01_000.vpk, the map's own files in maps/{map}.vpk, and the surface properties in
// "game/core". Over the driver's fixture it adds what a shipped map also holds:
// alpha-tested, panel, sign and tool materials over BC1, BC7 and embedded-PNG textures,
// a BC6H irradiance plane, a bomb target, a prop whose model carries prop_data and a
// rope drawn with its particle effect's material.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include "engines/source2/support/cs2_map.h"
#include "engines/source2/support/game_folder.h"
#include "core/fs.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::source2::test {

inline const char* const FENCE = "materials/t/fence.vmat";
inline const char* const PANEL = "materials/t/panel.vmat";
inline const char* const SIGN = "materials/t/sign.vmat";
inline const char* const CLIP = "materials/tools/toolsclip.vmat";

// Adds the shipped pieces to `m`, whose map is `map`.
inline void add_shipped_content(const Cs2Map& m, const std::string& map) {
  const std::string d = "maps/" + map + "/";
  const MapFolder& f = m.f;
  // One BC6H block (mode 11, even 10-bit endpoints) for each 4 x 4 plane.
  const std::vector<uint8_t> bc6h = {3, 48, 128, 0, 4, 12, 32, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  f.put_bytes(d + "lightmaps/irradiance.vtex_c", vtex_file({.width = 4, .height = 4, .format = 19, .levels = {bc6h}}));

  std::vector<uint8_t> bc1, bc7;
  for (int b = 0; b < 4; ++b) bc1.insert(bc1.end(), {0x1f, 0xf8, 0xe0, 0x07, 0x50, 0x50, 0x05, 0x05});
  for (int b = 0; b < 4; ++b) bc7.insert(bc7.end(), {0x40, 0x7f, 0x00, 0xfe, 0x01, 0xfc, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  f.put_bytes("materials/t/fence.vtex_c", vtex_file({.width = 8, .height = 8, .format = 1, .levels = {bc1}, .lz4 = true}));
  f.put_bytes("materials/t/panel.vtex_c", vtex_file({.width = 8, .height = 8, .format = 20, .levels = {bc7}}));
  std::vector<uint8_t> sign(8 * 8 * 4, 0);
  for (size_t i = 0; i < sign.size(); i += 4) sign[i] = 220, sign[i + 1] = 30, sign[i + 3] = 255;
  std::vector<uint8_t> png = bake::atlas::encode_png(bake::atlas::RgbaImage{sign, 8, 8}).bytes;
  png.resize(sign.size(), 0);  // the level spans the texels' size, the PNG at its front
  f.put_bytes("materials/t/sign.vtex_c", vtex_file({.width = 8, .height = 8, .format = 15, .levels = {png}}));
  f.put("materials/t/fence.vmat", material_value({.name = FENCE, .ints = {{"F_ALPHA_TEST", 1}},
                                                  .textures = {{"g_tColor", "materials/t/fence.vtex"}}}));
  f.put("materials/t/panel.vmat", material_value({.name = PANEL, .textures = {{"g_tColor", "materials/t/panel.vtex"}}}));
  f.put("materials/t/sign.vmat", material_value({.name = SIGN, .textures = {{"g_tColor", "materials/t/sign.vtex"}}}));
  f.put("materials/tools/toolsclip.vmat", material_value({.name = CLIP, .shader = "tools_sprite.vfx"}));

  // A breakable crate by its prop_data, drawn in every new material.
  f.put_bytes("models/props/crate.vmdl_c",
              squares({FENCE, PANEL, SIGN, CLIP}, 0, Store::Meshopt,
                      obj({{"m_modelInfo", obj({{"m_keyValueText",
                                                 str("{\n prop_data = {\n  base = \"Wooden.Small\"\n  health = 50\n }\n}\n")}})}})));
  f.put_bytes(d + "entities/bomb.vmdl_c", phys_file({box_hull({0, 0, 0}, {64, 64, 64}, 0)}, {}, {}));
  f.put("particles/rope.vpcf", obj({{"m_Renderers", arr({obj({{"m_hMaterial", str(ROCK)}})})}}));
  f.put(d + "entities/child.vents",
        lump_value({ent({{"classname", "func_breakable"}, {"model", d + "entities/pane.vmdl"}, {"origin", "0 0 300"}}),
                    ent({{"classname", "func_bomb_target"}, {"model", d + "entities/bomb.vmdl"}, {"origin", "300 0 0"}}),
                    ent({{"classname", "prop_dynamic"}, {"model", "models/props/crate.vmdl"}, {"origin", "-300 0 0"}}),
                    ent({{"classname", "path_particle_rope_clientside"}, {"effect_name", "particles/rope.vpcf"},
                         {"pathNodes", "0 100 100 0 0 0 0 0 0  0 200 100 0 0 0 0 0 0"}})}));
}

// "{root}/game/{game}" holding `m` (map `map`, with its shipped pieces added) as an
// install does, and "{root}/game/core" holding the surface properties. Gives the
// game folder's path.
inline std::string cs2_game(const Cs2Map& m, const std::string& root, const std::string& map,
                            const std::string& game = "csgo") {
  add_shipped_content(m, map);
  const tesk_test::Scratch& t = m.f.scratch;
  const std::filesystem::path loose = t.dir("g");
  Files shared, own;
  for (const auto& e : std::filesystem::recursive_directory_iterator(loose)) {
    if (!e.is_regular_file()) continue;
    const std::string key = e.path().lexically_relative(loose).generic_string();
    (key.starts_with("maps/" + map + "/") ? own : shared).emplace_back(key, tesk::fs::read_file(e.path().string()));
  }
  std::sort(shared.begin(), shared.end());
  std::sort(own.begin(), own.end());
  const std::string g = root + "/game/" + game;
  t.put(g + "/gameinfo.gi", gameinfo({{"Game", game}, {"Game", "core"}}));
  put_vpk(t, g, "pak01_dir", shared);
  put_vpk(t, g + "/maps", map, own, false);
  t.put(root + "/game/core/surfaceproperties/surfaceproperties.vsurf_c",
        resource_file({{"DATA", kv3_block(obj({{"SurfacePropertiesList",
                                                 arr({obj({{"surfacePropertyName", str("metal")}, {"m_baseNameHash", i64(0)}}),
                                                      obj({{"surfacePropertyName", str("wood")}, {"m_baseNameHash", i64(0)}})})}}))}}));
  return t.path(g);
}

}  // namespace tesk_bake::source2::test
