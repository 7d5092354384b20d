// The real OpenArena levels that the fixture tesk_app_real_levels bakes once per test
// run into the folder named by TESK_REAL_LEVELS (see tests/support/real_levels.cmake).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tesk_app::testing {

inline const std::string OA_MAPS = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";
inline const std::string OA_TEXTURES = "/usr/share/games/openarena/baseoa/pak4-textures.pk3";
// The patch archives hold shader scripts the maps use (oa_ctf2's floor is defined only in
// pak6-patch088's scripts/clown.shader); a later archive wins, as in the game.
inline const std::string OA_PATCHES[] = {"/usr/share/games/openarena/baseoa/pak6-patch085.pk3",
                                         "/usr/share/games/openarena/baseoa/pak6-patch088.pk3"};
inline constexpr const char* REAL_MAPS[] = {"oa_ctf2", "oa_dm1", "oa_dm3"};

inline bool have_openarena() {
  return std::filesystem::is_regular_file(OA_MAPS) && std::filesystem::is_regular_file(OA_TEXTURES);
}

// The baked level of `map`; none when the fixture left none (then `why` says why).
inline std::optional<std::filesystem::path> real_level(const std::string& map, std::string& why) {
  const char* dir = std::getenv("TESK_REAL_LEVELS");
  if (!dir) {
    why = "TESK_REAL_LEVELS is not set: run the test through ctest";
    return std::nullopt;
  }
  const std::filesystem::path p = std::filesystem::path(dir) / (map + ".tesk");
  if (!std::filesystem::is_regular_file(p)) {
    why = "no " + p.string() + ": the fixture tesk_app_real_levels has not baked it";
    return std::nullopt;
  }
  return p;
}

}  // namespace tesk_app::testing
