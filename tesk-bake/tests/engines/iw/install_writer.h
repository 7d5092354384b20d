// Whole Call of Duty installs on disk for end-to-end tests: per game the zone folder
// (CoD4 and MW2 zone/english, Black Ops zone/Common) with the fastfiles that are no maps
// (`side_stems`) and one map fastfile holding a world and its entities; main/ holds an
// .iwd archive.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engines/iw/zone/zone.h"
#include "fastfile_writer.h"
#include "map_assets.h"
#include "readers/pk3/zip_writer.h"
#include "zone_writer.h"

namespace tesk_test::iw {

enum class InstallGame { Cod4, Mw2, Bo1 };

template <typename Game>
uint32_t type_number(std::string_view name) {
  for (const auto& t : Game::G.types)
    if (t.name == name) return t.number;
  throw std::logic_error("no asset type " + std::string(name));
}

// A map zone: a world of no surfaces whose bounds reach (m, m, m), then the entities.
template <typename Game>
Bytes map_zone(std::string_view world_name, std::string_view entity_text, float m = 512) {
  ZoneWriter w(Game::G);
  w.begin({}, {{type_number<Game>(Game::IW4 ? "gfx_map" : "gfxworld"), w.inl()},
               {type_number<Game>(Game::IW4 ? "map_ents" : "mapents"), w.inl()}});
  Rec h(w.rec("GfxWorld"));
  h.set("name", w.inl()).set("baseName", w.inl());
  put_f32s(h, Game::IW4 ? "boundsHalfSize" : "maxs", {m, m, m});
  w.header(h);
  w.str(world_name);
  w.str("base");
  w.end_asset();
  w.mapents(world_name, bytes_of(entity_text));
  return w.done();
}

// A zone of no assets, for the common, patch and load fastfiles.
template <typename Game>
Bytes empty_zone() {
  ZoneWriter w(Game::G);
  w.begin({}, {});
  return w.done();
}

// The fastfile folder of each game below the install root.
inline std::string_view zone_folder(InstallGame g) { return g == InstallGame::Bo1 ? "zone/Common" : "zone/english"; }

// Fastfiles each game's listing leaves out: common, patch (CoD4 lists a patch_mp) and load.
inline std::vector<std::string> side_stems(InstallGame g, const std::string& map) {
  if (g == InstallGame::Cod4) return {"common_mp", "localized_common_mp", map + "_load"};
  return {"common_mp", "patch_mp", map + "_load"};
}

// Writes the install under `root` with the fastfiles that are no maps, the map `map`
// whose zone `zone_of` gives for the game's zone type, and main/iw_00.iwd holding `iwd`;
// returns the fastfile folder.
template <typename ZoneOf>
std::filesystem::path write_install_with(const std::filesystem::path& root, InstallGame g, const std::string& map,
                                         ZoneOf&& zone_of, const Bytes& iwd) {
  namespace Z = tesk_bake::iw::zone;
  namespace fs = std::filesystem;
  const fs::path zone = root / zone_folder(g);
  fs::create_directories(zone);
  fs::create_directories(root / "main");
  auto put = [](const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  std::vector<std::pair<std::string, Bytes>> files;
  switch (g) {
    case InstallGame::Cod4:
      for (const std::string& stem : side_stems(g, map)) files.emplace_back(stem, iw3_fastfile(empty_zone<Z::Iw3>()));
      files.emplace_back(map, iw3_fastfile(zone_of(Z::Iw3{})));
      break;
    case InstallGame::Mw2: {
      auto pack = [](const Bytes& z) { return iw4_signed(zlib_compress(z)); };
      for (const std::string& stem : side_stems(g, map)) files.emplace_back(stem, pack(empty_zone<Z::Iw4>()));
      files.emplace_back(map, pack(zone_of(Z::Iw4{})));
      break;
    }
    case InstallGame::Bo1:
      for (const std::string& stem : side_stems(g, map)) files.emplace_back(stem, t5_fastfile(empty_zone<Z::T5>()));
      files.emplace_back(map, t5_fastfile(zone_of(Z::T5{})));
      break;
  }
  for (const auto& [stem, bytes] : files) put(zone / (stem + ".ff"), bytes);
  put(root / "main/iw_00.iwd", iwd);
  return zone;
}

// The install with a map of no surfaces and the given entities, and a stand-in image.
inline std::filesystem::path write_install(const std::filesystem::path& root, InstallGame g, const std::string& map,
                                           std::string_view entities) {
  const std::string world = "maps/mp/" + map + ".d3dbsp";
  return write_install_with(
      root, g, map, [&]<typename Game>(Game) { return map_zone<Game>(world, entities); },
      tesk_test::zip::build({tesk_test::zip::stored("images/x.iwi", "iwi")}));
}

}  // namespace tesk_test::iw
