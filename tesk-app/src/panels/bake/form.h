// The New bake form's state and the rules behind it that need no window: which games
// are offered, the tags text as pairs, and the jobs a bake of the chosen maps sends.
// Drawing and starting (which reach into the application) are in show.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/cameras.h"
#include "jobs/games/games.h"
#include "jobs/job/job.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui::bake {

// Lives as long as the program: closing the dialog keeps every value and a listing
// still running. The shell seeds `output`, `author`, `stills` and `preset` from the
// settings.
struct Form {
  std::optional<std::string> game;    // the chosen catalogue id
  std::optional<std::string> listed;  // the id whose maps were last asked for
  std::optional<worker::client::Client> lister;
  bool list_answered = false;  // the lister sent `list` or `failed`
  std::vector<std::string> map_names;
  std::optional<std::string> error;
  std::string filter;
  std::set<std::string> chosen;
  tesk_bake::job::Preset preset = tesk_bake::job::Preset::Default;
  tesk_bake::job::OptionsPatch options;
  std::vector<std::string> stills;
  std::string title;
  std::string author;
  std::string description;
  uint32_t version = 0;
  std::string tags;
  // Cameras for the next bake of a map, by its camera key (see `camera_key`).
  std::map<std::string, std::vector<tesk::BakedCamera>> cameras;
  std::string output;

  // The tags text as pairs: one per line (a "\r" before the "\n" dropped), cut at the
  // first "=", key and value trimmed; lines without "=" and empty keys dropped, empty
  // values kept, order and repeats kept. None when no pair is left.
  static std::optional<std::vector<std::pair<std::string, std::string>>> meta(std::string_view tags);
};

// The one key a map's cameras are filed under, everywhere: the map's stem by the rule of
// `worker::client::level_path` (after the last slash or backslash, a final ".bsp"
// removed), which is also the level name this program's bakes give the map, so
// "Add a camera here" on a baked level files under the same key. The whole name after
// the last separator when that leaves nothing.
std::string camera_key(std::string_view map);

// The games to offer, in catalogue order: rows that `accepts` (returning the refusal
// reason or none) lets through and whose detection is found.
template <class Accepts>
std::vector<const tesk_bake::games::Game*> offered_by(const std::map<std::string, tesk_bake::games::Detection>& d,
                                                     Accepts&& accepts) {
  std::vector<const tesk_bake::games::Game*> out;
  for (const auto& g : tesk_bake::games::catalogue()) {
    if (accepts(g)) continue;
    auto it = d.find(std::string(g.id));
    if (it != d.end() && std::holds_alternative<tesk_bake::games::Found>(it->second)) out.push_back(&g);
  }
  return out;
}
// The offered games against the engines this build bakes.
std::vector<const tesk_bake::games::Game*> offered(const std::map<std::string, tesk_bake::games::Detection>& d);
// The same against `engines` (tests name engines whose importer is not built).
std::vector<const tesk_bake::games::Game*> offered_among(const std::map<std::string, tesk_bake::games::Detection>& d,
                                                        const std::vector<std::string_view>& engines);

// The source of a game's list or bake request, or none when the detection is gone or
// the row gives none. `extra` is the settings' list of folders added to the game.
std::optional<tesk_bake::job::Source> source_of(const tesk_bake::games::Game& g,
                                                const std::map<std::string, tesk_bake::games::Detection>& d,
                                                const std::vector<std::string>& extra);

// The jobs a bake of the form's chosen maps sends, in `chosen` order, for `row`, with
// `symbols` from the settings. Throws tesk::Error, before anything is made, for a map
// that leaves no file name ("the map name {} leaves no file name") or two maps that
// would be written to one path ("Two chosen maps would both be written to {}: {} and {}.").
std::vector<worker::protocol::BakeJob> jobs(const Form& form, const tesk_bake::games::Game& row, bool symbols);

// The bake button's text: "Choose a map", "Bake 1 map" or "Bake {} maps".
std::string bake_label(size_t chosen);
// Whether the bake button is enabled: a chosen map, an output and no held run worker.
bool can_bake(const Form& form, bool run_worker_held);

// The maps the filter shows (lower-case contains), in list order.
std::vector<size_t> shown(const std::vector<std::string>& names, std::string_view filter);
// What the filter hides of the chosen maps: "{n} ticked maps hidden by the filter"
// ("1 ticked map …"); none when it hides none. `visible` is what `shown` gives.
std::optional<std::string> hidden_note(const std::vector<std::string>& names, const std::vector<size_t>& visible,
                                       const std::set<std::string>& chosen);

// The option rows' shown defaults: the values a number row shows and sets on ticking.
struct Shown {
  static constexpr uint32_t TEXTURES_MAX = 1024, MINIMAP = 512, OVERBRIGHT = 2;
  static constexpr bool NO_COMMON = false, GROUND_COVER = false, REFLEX_PROPS = true;
  static constexpr float HALO2_SCALE = 97.536f, SWBF2_SCALE = 32, SOURCE_EXPOSURE = 0.5f;
  static constexpr uint64_t REFLEX_PROP_TRIS = 3000000;
  static constexpr uint32_t NORMAL_MAX = 1024, SKY_MAX = 1024, LIGHTMAP_MAX = 2048, PROBE_SIZE = 128,
                            PROBE_SAMPLES = 64, ORM_MAX = 1024, EMISSIVE_MAX = 512, LIGHTMAP_ATLAS = 4096;
  static constexpr uint64_t PROP_LOD = 1, PROP_BUDGET = 0;
  static constexpr float GRAVITY = 800, PLAYER_EYE = 50, SKIN = 0.125f, MERGE_ANGLE = 0.11f, MERGE_SPREAD = 0.5f;
  static constexpr bool NO_POST = false, TEXTURES_LEGACY = false;
  static constexpr float HALF[3] = {15, 28, 15};
  static constexpr double REGION[3] = {0, 0, 2048};
};

// The Battlefront II modes in the combo's order.
inline constexpr std::string_view SWBF2_MODES[8] = {"conquest", "ctf", "1flag", "hunt",
                                                    "assault", "obj", "xl", "campaign"};
// The stills row: label, key, hover text.
struct StillRow {
  const char* label;
  const char* key;
  const char* hover;
};
inline constexpr StillRow STILL_ROWS[3] = {
    {"Thumbnail", "thumb", "512 × 288"}, {"Wide", "wide", "1920 × 816"}, {"4K", "uhd", "3840 × 2160"}};
// A still toggle: every copy of `key` removed, then appended when now ticked.
void toggle_still(std::vector<std::string>& stills, std::string_view key, bool ticked);
// The Battlefront II row's first drawing: an unset mode becomes "conquest".
void default_mode(tesk_bake::job::OptionsPatch& o);

}  // namespace tesk_app::ui::bake
