// The synthetic Battlefront II install the scene, dispatch and worker tests bake:
// GameData/data/_lvl_pc with small core, common and ingame files (common.lvl carrying
// a ground texture the map also ships, in another colour) and tat2/tat2.lvl, padded to
// the map-size threshold, holding a 2 x 2-patch terrain with one cut-away cell, a world
// layer and a cue layer, a control zone with a spawn path of two nodes, a flag, a
// building class with model, collision mesh and primitives, a sun and a static spot
// light, a sky with a dome texture and fog, and conquest and ctf sublevels. Beside it
// lies tat2_sky.lvl, which is no map.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "writers.h"

namespace swbf2_test {

inline constexpr float TAT2_UNIT = 2.0f;
inline constexpr uint16_t TAT2_GRID = 16;

inline std::string tat2_lights() {
  const std::string sun = text_data("Light", "Sun") +
                          scop(data("Type", {1}) + data("Rotation", {0.9238795f, 0.3826834f, 0, 0}) +
                               data("Color", {255, 240, 200}));
  const std::string spot = text_data("Light", "lamp") +
                           scop(data("Type", {3}) + data("Position", {4, 6, -4}) + data("Rotation", {1, 0, 0, 0}) +
                                data("Color", {1, 0.5f, 0.25f}) + data("Range", {10}) + data("Cone", {0.5f, 0.8f}) +
                                data("Static", {}));
  const std::string global = data("GlobalLights", {}) +
                             scop(text_data("Light1", "sun") + data("Top", {0.5f, 0.5f, 0.6f}) +
                                  data("Bottom", {0.2f, 0.15f, 0.1f}));
  return named("lght", "tat2", sun + spot + global);
}

inline std::string tat2_sky() {
  return named("sky_", "tat2",
               data("DomeInfo", {}) + scop(text_data("Texture", "TAT2_Dome") + data("Angle", {30}) +
                                           data("Ambient", {0.4f, 0.4f, 0.5f})) +
                   data("SkyInfo", {}) + scop(data("FogColor", {180, 170, 150}) + data("FogRange", {10, 250})));
}

// A path of two nodes: one facing the identity way, one turned a quarter about y.
inline std::string tat2_paths() {
  auto node = [](std::vector<float> pos, std::vector<float> rot) {
    return data("Node", {}) + scop(data("Position", pos) + data("Rotation", rot));
  };
  return named("path", "tat2",
               text_data("Path", "CP1_Spawn") +
                   scop(data("Nodes", {}) + scop(node({2, 0, 3}, {1, 0, 0, 0}) +
                                                 node({-2, 0, 3}, {0.7071068f, 0, 0.7071068f, 0}))));
}

inline std::string tat2_terrain() {
  std::vector<std::string> patches;
  for (int i = 0; i < 4; ++i) patches.push_back(ptch({uint8_t(i % 2)}, full_patch(TAT2_UNIT, 1.0f, i == 0 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{})));
  return tern("tat2", TAT2_UNIT, TAT2_GRID, {"TAT_Ground", "tat_rock"}, patches);
}

// `pad`: past the map-size threshold, as an install needs it; fuzz seeds go without.
inline std::string tat2_map(bool pad = true) {
  Placement zone{"com_bldg_controlzone", "cp1", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 0, 4},
                 {{"Label", "Outpost"}, {"Team", " 1 "}, {"SpawnPath", "cp1_spawn"}}};
  Placement flag{"com_item_flag", "flag1", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3}, {{"Team", "2"}}};
  Placement bldg{"tat2_bldg", "bldg1", {0, 0, 1, 0, 1, 0, -1, 0, 0}, {-6, 0, -6}, {}};
  Placement bldg2{"tat2_bldg", "bldg2", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {6, 0, -6}, {}};
  Placement missing{"tat2_nomodel", "gone", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {}};
  Placement cue{"tat2_bldg", "echo", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 6}, {}};
  Placement region{"soundregion", "r1", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {}};

  std::string base = tat2_terrain() + world("tat2", {zone, flag, bldg, missing}, "tat2", "tat2", {region}) +
                     world("tat2_sound", {cue}) + modl("tat2_bldg", "tat_bldg") + coll("tat2_bldg", {-1, 0, -1}, {1, 2, 1}) +
                     prim("tat2_bldg", {0.5f, 0.5f, 0.5f}, {0, 2.5f, 0}) + solid_tex("tat_ground", {40, 160, 40, 255}) +
                     solid_tex("tat_bldg", {200, 200, 200, 255}) + solid_tex("tat2_dome", {90, 140, 220, 255}) +
                     tat2_lights() + tat2_sky() + tat2_paths();
  std::string conquest = sublevel(hash("tat2_conquest"), world("tat2_conquest", {bldg2}));
  std::string ctf = sublevel(hash("tat2_ctf"), world("tat2_ctf", {bldg2}));
  std::string body = base + conquest + ctf;
  // Padded past the size a map file must have with a chunk nothing reads.
  const size_t want = 1048576 + 64;
  if (pad && body.size() + 16 < want) body += chunk("pad_", std::string(want - body.size() - 16, '\0'));
  return container(body);
}

inline std::string tat2_common() { return container(solid_tex("tat_ground", {160, 40, 40, 255})); }

// Writes the install under `root`; gives the `_lvl_pc` folder.
inline std::filesystem::path write_tat2(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path lvl = root / "GameData/data/_lvl_pc";
  fs::create_directories(lvl / "tat2");
  auto put = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  put(lvl / "core.lvl", container(""));
  put(lvl / "common.lvl", tat2_common());
  put(lvl / "ingame.lvl", container(""));
  const std::string map = tat2_map();
  put(lvl / "tat2/tat2.lvl", map);
  put(lvl / "tat2/tat2_sky.lvl", map);
  return lvl;
}

}  // namespace swbf2_test

namespace swbf2_test {

// An install of one map `name` holding `body` (padded to the map-size threshold with
// zeros past the container) and an empty common.lvl; gives the `_lvl_pc` folder.
inline std::filesystem::path write_install(const std::filesystem::path& root, const std::string& name,
                                           const std::string& body) {
  namespace fs = std::filesystem;
  const fs::path lvl = root / "GameData/data/_lvl_pc";
  fs::create_directories(lvl / name);
  std::ofstream(lvl / "common.lvl", std::ios::binary) << container("");
  const fs::path map = lvl / name / (name + ".lvl");
  std::ofstream(map, std::ios::binary) << container(body);
  fs::resize_file(map, 1048576);
  return lvl;
}

}  // namespace swbf2_test
