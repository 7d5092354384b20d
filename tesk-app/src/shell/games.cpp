/*
 * Decides per catalogue game whether the user's folder is judged or the Steam libraries are
 * searched, and stores one detection under each id.
 */
#include "shell/games.h"

#include <filesystem>

#include "shell/settings.h"

namespace tesk_app::games {
namespace bg = tesk_bake::games;

Detections resolve(const settings::Settings& settings, const std::vector<tesk_bake::steam::Library>& libraries) {
  Detections out;
  for (const bg::Game& game : bg::catalogue()) {
    const auto entry = settings.games.find(std::string(game.id));
    bg::Detection d;
    // A game without Steam apps uses its entry whatever the mode; without an entry even such a
    // game goes to detect().
    if (entry != settings.games.end() &&
        (game.steam_apps.empty() || entry->second.mode == settings::Mode::Manual)) {
      if (entry->second.path.empty()) d = bg::Missing{};
      else d = game.check(std::filesystem::path(entry->second.path));
    } else {
      d = game.detect(libraries);
    }
    out.insert_or_assign(std::string(game.id), std::move(d));
  }
  return out;
}

std::vector<tesk_bake::steam::Library> scan_libraries() {
  return tesk_bake::steam::libraries_under(tesk_bake::steam::client_roots());
}

}  // namespace tesk_app::games
