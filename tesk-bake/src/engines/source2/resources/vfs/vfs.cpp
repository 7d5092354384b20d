/*
 * Resolves game file names against a stack of mounted archives and folders, in which the source
 * mounted last wins. The add methods push onto sources_, and their push order is the priority:
 * read walks the stack from the back, while contains, list and map_names may walk it forwards
 * because order does not change their answer. Names go through normalize before they are looked
 * up, and folders are answered from a direct path or from the Listing made when they were mounted.
 */
#include "engines/source2/resources/vfs/vfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/keyvalues/keyvalues.h"
#include "readers/pk3/pk3.h"
#include "readers/steam/steam.h"
#include "readers/vpk/vpk.h"

namespace tesk_bake::source2::vfs {

namespace {

constexpr std::string_view LOG = "tesk_bake::source2::vfs";

using q3::pk3::is_regular;
using q3::pk3::names_in;
using q3::pk3::normalize;
namespace kv = source::keyvalues;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string shown(std::string_view path) { return tesk::text::lossy_utf8(path); }

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension is exactly "vpk" in any case, after a non-empty stem.
bool vpk_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && equal_nocase(name.substr(dot + 1), "vpk");
}

std::string_view stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
}

// Failures are logged and become none, which lets read go on to a source of lower priority.
std::optional<std::vector<uint8_t>> read_loose(const std::string& path) {
  try {
    tesk::fs::File f = tesk::fs::File::open_regular(path);
    const uint64_t size = f.size();
    // Checked before the buffer is made: a sparse file may claim a terabyte.
    if (size > q3::pk3::MAX_FILE_BYTES) {
      tesk::log::warn(LOG, "read {}: {} bytes is past the {} byte limit", shown(path), size, q3::pk3::MAX_FILE_BYTES);
      return std::nullopt;
    }
    std::vector<uint8_t> out = tesk::unfilled_bytes(size);
    // Cut to the bytes actually read, in case the file shrank after its size was taken.
    out.resize(f.read_at(0, out));
    return out;
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: {}", shown(path), e.root());
    return std::nullopt;
  }
}

const kv::Value* first_nocase(const kv::Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (equal_nocase(k, key)) return &v;
  return nullptr;
}

// Accepts null so that lookups can be chained, with a missing key or a plain string ending the
// chain as null.
const kv::Pairs* block_of(const kv::Value* v) {
  if (!v) return nullptr;
  const auto* b = std::get_if<kv::Value::Block>(&v->v);
  return b ? &b->pairs : nullptr;
}

// Whether a search path stays inside the folder it is joined to.
bool stays_inside(std::string_view entry) {
  // The depth is tested at every step, not just at the end: "a/../b" goes 1, 0, 1 and passes,
  // while "a/../../b" reaches -1 and is refused although it ends in a name.
  int depth = 0;
  size_t at = 0;
  while (at <= entry.size()) {
    size_t end = entry.find('/', at);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view part = entry.substr(at, end - at);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

struct Listing {
  std::vector<std::pair<std::string, std::string>> files;  // key and path, in walk order
  // The keys are views into the strings of files, so files must not change once this map is
  // filled: growing the vector could move the strings and leave the views dangling.
  std::unordered_map<std::string_view, size_t> first;       // key to its first file
};

// Keys match in any letter case and keep the order of the text, which add_game_dir turns into
// priority. Game entries that are not plain strings are passed over, and a repeated path keeps its
// first place.
std::vector<std::string> game_search_paths(std::string_view text) {
  kv::Pairs top = kv::parse(text);
  const kv::Value* info = first_nocase(top, "GameInfo");
  if (!info) tesk::fail("no GameInfo block");
  const kv::Pairs* info_block = block_of(info);
  const kv::Pairs* fs_block = info_block ? block_of(first_nocase(*info_block, "FileSystem")) : nullptr;
  const kv::Pairs* paths = fs_block ? block_of(first_nocase(*fs_block, "SearchPaths")) : nullptr;
  if (!paths) tesk::fail("no FileSystem.SearchPaths");
  std::vector<std::string> out;
  for (const auto& [k, v] : *paths) {
    if (!equal_nocase(k, "Game")) continue;
    const auto* s = std::get_if<kv::Value::Str>(&v.v);
    if (!s) continue;
    if (std::find(out.begin(), out.end(), s->text) == out.end()) out.push_back(s->text);
  }
  if (out.empty()) tesk::fail("no Game entries in SearchPaths");
  return out;
}

// True for a stem ending in an underscore and exactly three digits: "pak01_003.vpk" is numbered,
// "pak01_dir.vpk" and "pak01_03.vpk" are not.
bool is_numbered_vpk(std::string_view path) {
  std::string_view stem = stem_of(file_name(path));
  if (!tesk::text::valid_utf8(stem)) return false;
  size_t us = stem.rfind('_');
  if (us == std::string_view::npos) return false;
  std::string_view digits = stem.substr(us + 1);
  return digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> find_in_dir(const std::string& dir, std::string_view key) {
  std::string direct = dir + "/" + std::string(key);
  // The direct path is tried first to spare the walk, which is needed only when the path on disk
  // is spelled differently from its key.
  if (!key.empty() && is_regular(direct)) return direct;
  std::optional<std::string> found;
  q3::pk3::walk_paths(dir, dir, [&](std::string_view k, const std::string& path) {
    if (k != key) return true;
    found = path;
    return false;
  });
  return found;
}

// The first Steam library that holds the game's gameinfo.gi wins; a game folder without that file
// is passed over.
std::optional<std::string> steam_game_dir(std::string_view steam_folder, std::string_view game_folder) {
  for (const auto& lib : steam::libraries_under(steam::client_roots())) {
    auto apps = steam::apps_dir(lib.path);
    if (!apps) continue;
    std::filesystem::path game = *apps / "common" / std::string(steam_folder) / "game" / std::string(game_folder);
    if (is_regular((game / "gameinfo.gi").string())) return game.string();
  }
  return std::nullopt;
}

void Source2Vfs::mount_dir(const std::string& path) {
  // Listed once here: lookups answer from the listing, so a miss never walks the tree.
  auto l = std::make_shared<Listing>();
  q3::pk3::walk_paths(path, path, [&](std::string_view key, const std::string& p) {
    l->files.emplace_back(std::string(key), p);
    return true;
  });
  // The index is built only after the walk, when files has stopped growing, since its keys point
  // into that vector. try_emplace keeps the first file when two paths share a key.
  l->first.reserve(l->files.size());
  for (size_t i = 0; i < l->files.size(); ++i) l->first.try_emplace(l->files[i].first, i);
  sources_.push_back(Src{Src::Dir{path, std::move(l)}});
}

// Archives are mounted in path order and the folder itself last. Loose files therefore win over
// every archive in the folder, and pak02_dir.vpk wins over pak01_dir.vpk.
void Source2Vfs::add_plain_dir(const std::string& dir) {
  auto names = names_in(dir);
  if (!names) tesk::fail_errno(fmt::format("read {}", shown(dir)), errno);
  std::vector<std::filesystem::path> found;
  for (const std::string& n : *names) {
    std::string full = dir + "/" + n;
    if (source::vfs::is_dir_vpk(n) && is_regular(full)) found.emplace_back(full);
  }
  std::stable_sort(found.begin(), found.end());
  for (const auto& p : found)
    sources_.push_back(Src{Src::Vpk{std::make_shared<const source::vpk::Vpk>(source::vpk::Vpk::open(p.string()))}});
  mount_dir(dir);
}

void Source2Vfs::add_game_dir(const std::string& dir) {
  const std::string gi = fmt::format("{}/gameinfo.gi", shown(dir));
  std::string text;
  try {
    tesk::fs::File f = tesk::fs::File::open_regular(dir + "/gameinfo.gi");
    const uint64_t size = f.size();
    if (size > q3::pk3::MAX_FILE_BYTES) tesk::fail("{} bytes is past the {} byte limit", size, q3::pk3::MAX_FILE_BYTES);
    text.resize(size);
    text.resize(f.read_at(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size())));
  } catch (tesk::Error& e) {
    e.context("read " + gi);
    throw;
  }
  std::vector<std::string> entries = tesk::with_context(gi, [&] { return game_search_paths(text); });
  // Search paths are relative to the parent of the game folder: for "game/a", the entry "core"
  // means "game/core".
  std::filesystem::path base = std::filesystem::path(dir).parent_path();
  if (base.empty()) base = dir;
  size_t mounted = 0;
  // Mounted from the last entry to the first, so the path listed first in gameinfo.gi ends up on
  // top of the stack and wins.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string entry = *it;
    // Done before the check below, which splits on forward slashes only and would take "..\x" for
    // an ordinary name.
    std::replace(entry.begin(), entry.end(), '\\', '/');
    // Game data names folders under its own root only.
    if (entry.starts_with("/") || !stays_inside(entry)) {
      tesk::log::warn(LOG, "{}: search path {} leaves {}; skipped", gi, *it, shown(base.string()));
      continue;
    }
    std::string full = (base / entry).string();
    // A listed folder that does not exist is skipped quietly; it is an error only when none of
    // them could be mounted.
    if (!is_dir(full)) continue;
    add_plain_dir(full);
    ++mounted;
  }
  if (mounted == 0) {
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) joined += (i ? ", " : "") + entries[i];
    tesk::fail("{}: none of the search paths in gameinfo.gi exist ({})", shown(dir), joined);
  }
}

// A folder with a gameinfo.gi is mounted through its search paths, any other folder as it stands.
// A single file has to be a .vpk that is not a numbered part.
void Source2Vfs::add_path(const std::string& path) {
  if (is_dir(path)) {
    if (is_regular(path + "/gameinfo.gi"))
      add_game_dir(path);
    else
      add_plain_dir(path);
    return;
  }
  if (!is_regular(path)) tesk::fail("{}: does not exist", shown(path));
  if (!vpk_extension(file_name(path))) tesk::fail("{}: not a .vpk or a directory", shown(path));
  if (!source::vfs::is_dir_vpk(path) && is_numbered_vpk(path))
    tesk::fail("{}: a numbered archive; point at the *_dir.vpk beside it instead", shown(path));
  sources_.push_back(Src{Src::Vpk{std::make_shared<const source::vpk::Vpk>(source::vpk::Vpk::open(path))}});
}

std::string Source2Vfs::add_steam_game(std::string_view steam_folder, std::string_view game_folder) {
  auto found = steam_game_dir(steam_folder, game_folder);
  if (!found) tesk::fail("no Steam install of {} found", steam_folder);
  add_game_dir(*found);
  return *found;
}

SteamMounts Source2Vfs::add_steam_games() {
  SteamMounts out;
  for (const SteamGame& g : STEAM_GAMES) {
    // Each game is tried on its own, so one that is not installed becomes an entry in problems and
    // does not stop the others.
    try {
      out.mounted.push_back(add_steam_game(g.steam_folder, g.game_folder));
    } catch (const tesk::Error& e) {
      out.problems.push_back(fmt::format("{}: {}", g.steam_folder, e.message()));
    }
  }
  return out;
}

// Takes the first game whose maps folder holds the map's .vpk. If mounting that game fails the
// search ends with none; later games are not tried.
std::optional<std::string> Source2Vfs::add_steam_game_owning(std::string_view map) {
  for (const SteamGame& g : STEAM_GAMES) {
    auto found = steam_game_dir(g.steam_folder, g.game_folder);
    if (!found || !is_regular(fmt::format("{}/maps/{}.vpk", *found, map))) continue;
    // Remembered because add_game_dir may push several sources before it throws.
    const size_t before = sources_.size();
    try {
      add_game_dir(*found);
      return found;
    } catch (const tesk::Error&) {
      // Mounts nothing: what the failed mount pushed is taken off again.
      sources_.resize(before);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> Source2Vfs::read(std::string_view name) const {
  const std::string key = normalize(name);
  std::optional<tesk::Error> failed;  // the first archive that holds the name and could not give it
  for (auto s = sources_.rbegin(); s != sources_.rend(); ++s) {
    if (const auto* v = std::get_if<Src::Vpk>(&s->v)) {
      try {
        if (auto bytes = v->vpk->read(key)) return bytes;
      } catch (const tesk::Error& e) {
        tesk::log::warn(LOG, "{}: {}", key, e.message());
        // Only the error from the highest source is kept, and it is thrown only if no lower source
        // delivers the file. Loose files that fail to read are logged by read_loose and do not
        // count here.
        if (!failed) failed = e;
      }
      continue;
    }
    const auto& d = std::get<Src::Dir>(s->v);
    // An empty key would name the mounted folder itself.
    if (key.empty()) continue;
    std::string direct = d.path + "/" + key;
    const std::string* found = nullptr;
    // The direct check also finds files created after mounting; the listing finds those whose path
    // differs from the key.
    if (is_regular(direct)) {
      found = &direct;
    } else if (auto it = d.listing->first.find(key); it != d.listing->first.end()) {
      found = &d.listing->files[it->second].second;
    }
    // Only regular files are read: a FIFO under the wanted name would block the bake.
    if (!found || !is_regular(*found)) continue;
    if (auto bytes = read_loose(*found)) return bytes;
  }
  // A file that is there but cut short is no missing file.
  if (failed) throw *failed;
  return std::nullopt;
}

std::optional<resource::Resource> Source2Vfs::read_resource(std::string_view name) const {
  const std::string key = normalize(name);
  // For "a.vmat" this tries "a.vmat_c" in all sources before the plain name in any, so a compiled
  // file low in the stack beats a plain one above it. Errors are reported under the compiled name
  // either way.
  const std::string compiled = key.ends_with("_c") ? key : key + "_c";
  auto bytes = read(compiled);
  if (!bytes) bytes = read(key);
  if (!bytes) return std::nullopt;
  return tesk::with_context(compiled, [&] { return resource::Resource::parse(std::move(*bytes)); });
}

// Looks names up without reading them, so true does not promise that read will succeed.
bool Source2Vfs::contains(std::string_view name) const {
  const std::string key = normalize(name);
  for (const Src& s : sources_) {
    if (const auto* v = std::get_if<Src::Vpk>(&s.v)) {
      if (v->vpk->contains(key)) return true;
      continue;
    }
    const auto& d = std::get<Src::Dir>(s.v);
    if (key.empty()) continue;
    if (is_regular(d.path + "/" + key) || d.listing->first.count(key)) return true;
  }
  return false;
}

// The prefix is compared as plain text, not by folder: "maps/a" also matches "maps/ab.vmap_c".
// Folder entries come from the listing, so files added after mounting are not included.
std::vector<std::string> Source2Vfs::list(std::string_view prefix) const {
  const std::string p = normalize(prefix);
  std::vector<std::string> out;
  for (const Src& s : sources_) {
    if (const auto* v = std::get_if<Src::Vpk>(&s.v)) {
      for (const auto& [key, entry] : v->vpk->entries())
        if (key.starts_with(p)) out.push_back(key);
      continue;
    }
    for (const auto& [key, path] : std::get<Src::Dir>(s.v).listing->files)
      if (key.starts_with(p)) out.push_back(key);
  }
  // Sorting brings the same key from several sources together, which unique needs to drop the
  // repeats.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Gathers maps in two ways: compiled maps visible in the mounted sources, and single .vpk files in
// the maps folder of each mounted directory, which are named here but not opened. A map found both
// ways is merged at the end.
std::vector<std::string> Source2Vfs::map_names() const {
  std::vector<std::string> out;
  constexpr std::string_view head = "maps/", tail = ".vmap_c";
  for (const std::string& key : list("maps/")) {
    // 12 is the length of "maps/" plus ".vmap_c", so the subtraction below cannot wrap:
    // "maps/abc.vmap_c" has 15 characters and leaves the 3 of "abc".
    if (key.size() < 12 || !key.starts_with(head) || !key.ends_with(tail)) continue;
    std::string name = key.substr(head.size(), key.size() - head.size() - tail.size());
    if (name.find('/') != std::string::npos) continue;
    // A map counts only if its compiled world is there too.
    if (contains(fmt::format("maps/{}/world.vwrld_c", name))) out.push_back(std::move(name));
  }
  for (const Src& s : sources_) {
    const auto* d = std::get_if<Src::Dir>(&s.v);
    if (!d) continue;
    const std::string maps = d->path + "/maps";
    auto names = names_in(maps);
    if (!names) continue;
    for (const std::string& n : *names) {
      // Archive indexes and their numbered parts are left out, so only self-contained archives
      // give a map name.
      if (!vpk_extension(n) || source::vfs::is_dir_vpk(n) || is_numbered_vpk(n)) continue;
      std::string_view stem = stem_of(n);
      if (!tesk::text::valid_utf8(stem) || !is_regular(maps + "/" + n)) continue;
      out.emplace_back(stem);
    }
  }
  // Applied after both searches, so these names are dropped wherever they were found.
  std::erase_if(out, [](const std::string& n) {
    return n.ends_with("_vanity") || n.starts_with("workshop_preview_") || n == "error" || n == "graphics_settings" ||
           n == "lobby_mapveto";
  });
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tesk_bake::source2::vfs
