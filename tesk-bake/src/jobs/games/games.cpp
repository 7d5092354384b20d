#include "jobs/games/games.h"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "core/error.h"
#include "core/text.h"
#include "jobs/dispatch/frontend.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake::games {
namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
std::string text_of(const fs::path& p) { return tesk::text::lossy_utf8(p.native()); }

using SV = std::string_view;
using Opt = std::optional<SV>;
const Opt NONE;

// A map as the Quake III file system offers one: maps/<name>.bsp, the key already lower-cased.
bool map_key(std::string_view key) {
  if (key.size() < 9 || !key.starts_with("maps/") || !key.ends_with(".bsp")) return false;
  return key.substr(5, key.size() - 9).find('/') == std::string_view::npos;
}

// Whether `folder`, mounted as the Quake III file system mounts a folder (its .pk3 files,
// then the folder itself), lists a map. Only the archives' directories and the loose maps
// folder are read, not the whole tree. Throws tesk::Error when an archive does not open.
bool lists_a_map(const fs::path& folder) {
  q3::pk3::Vfs vfs;
  vfs.add_path(folder.native());
  for (const q3::pk3::Source& s : vfs.sources) {
    if (const auto* a = std::get_if<q3::pk3::Archive>(&s)) {
      for (const auto& [key, entry] : a->pk3->entries)
        if (map_key(key)) return true;
      continue;
    }
    const std::string& dir = std::get<q3::pk3::Dir>(s).path;
    for (const std::string& name : q3::pk3::names_in(dir).value_or(std::vector<std::string>{})) {
      if (!tesk::text::eq_ascii_nocase(name, "maps")) continue;
      const std::string maps = dir + "/" + name;
      for (const std::string& file : q3::pk3::names_in(maps).value_or(std::vector<std::string>{}))
        if (map_key("maps/" + tesk::text::lower_ascii(file)) && q3::pk3::is_regular(maps + "/" + file)) return true;
    }
  }
  return false;
}

// The folders below `root` looked at for a Quake III base folder, at most: a folder the
// user picks by mistake (a home, "/") must not stall the window that judges it.
constexpr size_t MOST_SUBFOLDERS = 512;

// A folder the user chose for a Quake III-format game, judged by what its file system
// offers: the folder itself when it lists a map (a base folder of .pk3 files), else the
// first folder below it that does, the game's own folders first and then the rest in byte
// order of names (a game folder holding its base folder). An archive of the folder itself
// that does not open is the reason; none when no map was found.
std::optional<Detection> q3_folder(const Game& game, const fs::path& root) {
  if (!is_dir(root)) return std::nullopt;
  std::optional<std::string> broken;
  try {
    if (lists_a_map(root)) return Found{root, {root}, std::nullopt};
  } catch (const tesk::Error& e) {
    broken = e.message();
  }
  std::vector<std::string> names;
  for (SV name : game.folders)
    if (!name.empty()) names.emplace_back(name);
  std::vector<std::string> rest = q3::pk3::names_in(root.native()).value_or(std::vector<std::string>{});
  std::sort(rest.begin(), rest.end());
  for (std::string& n : rest)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  if (names.size() > MOST_SUBFOLDERS) names.resize(MOST_SUBFOLDERS);
  for (const std::string& n : names) {
    const fs::path sub = root / fs::path(n);
    if (!is_dir(sub)) continue;
    try {
      if (lists_a_map(sub)) return Found{root, {sub}, std::nullopt};
    } catch (const tesk::Error&) {
      // A damaged folder below is not the one meant; the next may be.
    }
  }
  if (broken) return Invalid{root, std::move(*broken)};
  return std::nullopt;
}

}  // namespace

const std::vector<Game>& catalogue() {
  static const std::vector<Game> rows = {
      {"q3", "Quake III Arena", "q3", {2200}, "Quake 3 Arena", {"baseq3"}, "baseq3/pak0.pk3", "", SV("q3"), NONE},
      {"urt", "Urban Terror", "q3", {}, "", {"q3ut4"}, "q3ut4", "pick the folder that holds q3ut4", SV("urt"), NONE},
      {"quakelive", "Quake Live", "q3", {282440}, "Quake Live", {"baseq3"}, "baseq3", "", SV("q3"),
       SV("its pk3 files are scrambled and there is no reader for them yet")},
      {"css", "Counter-Strike: Source", "source", {240}, "Counter-Strike Source", {"hl2", "cstrike"},
       "cstrike/cstrike_pak_dir.vpk", "", SV("css"), NONE},
      {"tf2", "Team Fortress 2", "source", {440}, "Team Fortress 2", {"hl2", "tf"}, "tf/tf2_misc_dir.vpk", "",
       SV("tf2"), NONE},
      {"hl2", "Half-Life 2", "source", {220}, "Half-Life 2", {"hl2"}, "hl2/hl2_misc_dir.vpk", "", SV("hl2"), NONE},
      {"csgo", "Counter-Strike: Global Offensive (before Counter-Strike 2)", "source", {}, "", {"csgo"},
       "csgo/pak01_dir.vpk",
       "Steam only installs this as the csgo_legacy beta of Counter-Strike 2; pick the folder that holds "
       "csgo/pak01_dir.vpk",
       SV("csgo"), NONE},
      {"cs2", "Counter-Strike 2", "source2", {730}, "Counter-Strike Global Offensive", {"game/csgo"},
       "game/csgo/gameinfo.gi", "", NONE, NONE},
      {"deadlock", "Deadlock", "source2", {1422450}, "Deadlock", {"game/citadel"}, "game/citadel/gameinfo.gi", "",
       NONE, NONE},
      {"apex", "Apex Legends", "apex", {1172470}, "Apex Legends", {""}, "paks/Win64/common.rpak", "", NONE, NONE},
      {"cod4", "Call of Duty 4: Modern Warfare", "cod4", {7940}, "Call of Duty 4", {""}, "zone", "", NONE, NONE},
      {"mw2", "Call of Duty: Modern Warfare 2", "mw2", {10190, 10180}, "Call of Duty Modern Warfare 2", {""}, "zone",
       "", NONE, NONE},
      {"bo1", "Call of Duty: Black Ops", "bo1", {42710, 42700}, "Call of Duty Black Ops", {""}, "zone/Common", "",
       NONE, NONE},
      {"bo3", "Call of Duty: Black Ops III", "bo3", {311210}, "Call of Duty Black Ops III", {""}, "zone", "", NONE,
       SV("its maps list and dump, but the importer cannot bake one yet")},
      {"halo2", "Halo 2 (The Master Chief Collection)", "halo2", {976730}, "Halo The Master Chief Collection",
       {"halo2/h2_maps_win64_dx11"}, "halo2/h2_maps_win64_dx11/shared.map",
       "the collection installs Halo 2 as an optional component; add it in the game's Steam properties", NONE, NONE},
      {"reflex", "Reflex Arena", "reflex", {328070}, "reflexfps", {""}, "maps", "", NONE, NONE},
      {"swbf2", "Star Wars Battlefront II (2005)", "swbf2", {6060}, "Star Wars Battlefront II Classic", {""},
       "GameData/data/_lvl_pc/common.lvl", "", NONE, NONE},
      {"valorant", "Valorant", "valorant", {}, "", {""}, "", "", NONE,
       SV("needs a .usmap made for the game's current patch")},
      {"ow2", "Overwatch 2", "ow2", {}, "", {""}, "", "", NONE, SV("needs the maps extracted with DataTool first")},
  };
  return rows;
}

const Game* game(std::string_view id) {
  for (const Game& g : catalogue())
    if (g.id == id) return &g;
  return nullptr;
}

std::optional<std::string> Game::available_among(const std::vector<std::string_view>& engines) const {
  if (note) return std::string(*note);
  if (std::find(engines.begin(), engines.end(), engine) == engines.end())
    return std::string("needs files this tool cannot make itself");
  return std::nullopt;
}

std::optional<std::string> Game::available() const { return available_among(job::engines()); }

Detection Game::at(const fs::path& root, std::optional<SteamInfo> steam) const {
  if (!is_dir(root)) return Invalid{root, "there is no such folder"};
  if (!probe.empty() && !path_exists(root / fs::path(probe))) {
    std::string reason = hint.empty() ? fmt::format("no {} in it", probe) : fmt::format("no {} in it: {}", probe, hint);
    return Invalid{root, std::move(reason)};
  }
  Found f{root, {}, std::move(steam)};
  for (SV name : folders) {
    fs::path candidate = name.empty() ? root : root / fs::path(name);
    if (is_dir(candidate)) f.folders.push_back(std::move(candidate));
  }
  if (id == "reflex" && !steam_apps.empty())
    if (std::optional<fs::path> w = steam::workshop_dir(steam_apps.front())) f.folders.push_back(std::move(*w));
  return f;
}

Detection Game::check(const fs::path& folder) const {
  fs::path candidate = folder;
  for (int i = 0; i < 3; ++i) {
    Detection d = at(candidate, std::nullopt);
    if (std::holds_alternative<Found>(d)) return d;
    fs::path parent = candidate.parent_path();
    if (parent.empty() || parent == candidate) break;
    candidate = std::move(parent);
  }
  if (engine == "q3")
    if (std::optional<Detection> d = q3_folder(*this, folder)) return *d;
  return at(folder, std::nullopt);
}

Detection Game::detect(const std::vector<steam::Library>& libraries) const {
  std::optional<Invalid> first_bad;
  auto judge = [&](const fs::path& root, SteamInfo info) -> std::optional<Detection> {
    Detection d = at(root, std::move(info));
    if (std::holds_alternative<Found>(d)) return d;
    if (auto* bad = std::get_if<Invalid>(&d); bad && !first_bad) first_bad = *bad;
    return std::nullopt;
  };
  for (uint32_t app : steam_apps)
    if (std::optional<steam::Manifest> m = steam::app_in(libraries, app))
      if (auto d = judge(m->dir, SteamInfo{m->build, m->ready})) return *d;
  if (!steam_folder.empty()) {
    for (const steam::Library& lib : libraries) {
      for (const char* apps : {"steamapps", "SteamApps"}) {
        fs::path candidate = lib.path / apps / "common" / fs::path(steam_folder);
        if (!is_dir(candidate)) continue;
        if (auto d = judge(candidate, SteamInfo{})) return *d;
      }
    }
  }
  if (first_bad) return *first_bad;
  return Missing{};
}

namespace {

// Calls `f` with the job source's alternative (as a null pointer of it) of the kind whose
// importer has the key `engine`; not at all when no importer of this build has it.
template <class F>
void with_kind(std::string_view engine, F&& f) {
  const std::vector<std::string_view>& built = job::engines();
  if (std::find(built.begin(), built.end(), engine) == built.end()) return;
  [&]<size_t... I>(std::index_sequence<I...>) {
    bool done = false;
    auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
      if (done || job::KIND_NAMES[K].engine != engine) return;
      done = true;
      f(static_cast<std::variant_alternative_t<K, decltype(job::Source::v)>*>(nullptr));
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<job::Source::KINDS>{});
}

}  // namespace

std::optional<job::Source> Game::source(const std::vector<fs::path>& found,
                                        const std::vector<fs::path>& extra) const {
  if (found.empty()) return std::nullopt;
  std::vector<std::string> all;
  for (const auto* list : {&found, &extra})
    for (const fs::path& p : *list) all.push_back(text_of(p));
  std::string first = text_of(found.front());
  // A list of folders takes every path, one folder the first.
  std::optional<job::Source> s;
  with_kind(engine, [&]<class T>(T*) {
    if constexpr (requires { T{}.steam; }) {
      s = job::Source{T{std::move(all), false}};
    } else if constexpr (requires { T{}.paths; }) {
      s = job::Source{T{std::move(all)}};
    } else if constexpr (!requires { T{}.usmap; }) {
      s = job::Source{T{first}};
    }
  });
  return s;
}

bool Game::takes_folders() const {
  bool many = false;
  with_kind(engine, [&]<class T>(T*) { many = requires { T{}.paths; }; });
  return many;
}

}  // namespace tesk_bake::games
