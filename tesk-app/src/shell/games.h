// Where each game of the catalogue is, from the user's per-game settings and the Steam
// libraries of the last scan.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jobs/games/games.h"
#include "readers/steam/steam.h"

namespace tesk_app::settings {
struct Settings;
}

namespace tesk_app::games {

// Game id to detection, in byte order of the ids.
using Detections = std::map<std::string, tesk_bake::games::Detection>;

// One detection per catalogue game: a game with an entry that has no Steam app ids, or
// whose entry is manual, is judged at the entry's folder (Missing when it is empty);
// every other game is looked for in `libraries`. Never fails; the file-system work
// (folder tests, app manifests) runs on the calling thread.
Detections resolve(const settings::Settings& settings, const std::vector<tesk_bake::steam::Library>& libraries);

// The Steam libraries of the clients this machine has (a scan's result; blocking).
std::vector<tesk_bake::steam::Library> scan_libraries();

}  // namespace tesk_app::games
