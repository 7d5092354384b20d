/*
 * Locates a Halo 2 maps folder, lists its maps and opens one together with the shared caches its
 * tags point into. A folder comes from `open` or `steam`, `load` turns a map name into a `Maps`,
 * and `meta` then resolves a tag index in the map itself or, failing that, in the shared caches.
 * `cache_file` opens further caches on demand and remembers both the caches and the errors, so a
 * const `Maps` still changes inside. Directory scans swallow file system errors, while a cache
 * that does not open throws.
 */
#include "engines/halo2/vfs/vfs.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "readers/steam/steam.h"

namespace tesk_bake::halo2::vfs {
namespace fs = std::filesystem;
namespace {

// `load` opens the files in this order and `meta` searches them in it, so the earlier file wins
// when two hold a match.
constexpr const char* SHARED[] = {"shared.map", "single_player_shared.map", "mainmenu.map"};
constexpr const char* STEAM_GAME = "steamapps/common/Halo The Master Chief Collection/halo2";

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The extension is the text after the last dot; a name whose only dot leads it has none.
bool is_map_name(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "a.MAP" passes. The size
  // test comes first and keeps the three reads in range.
  return ext.size() == 3 && (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'p';
}

// Hands `f` the file name of each entry with a map extension until `f` returns false. The order is
// unspecified, and the entry's kind is not looked at, so a directory named "x.map" counts too.
template <typename F>
void each_map(const fs::path& folder, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_map_name(name) && !f(name)) return;
  }
}

}  // namespace

bool has_any_map(const fs::path& folder) {
  bool any = false;
  each_map(folder, [&](const std::string&) {
    any = true;
    return false;
  });
  return any;
}

Halo2Vfs Halo2Vfs::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) tesk::fail("{} is not a directory", path.string());
  // The path may be the maps folder itself, its parent, or a folder that holds "halo2"; the first
  // candidate that fits wins.
  for (const fs::path& c : {path, path / MAPS_DIR, path / "halo2" / MAPS_DIR})
    if (is_regular(c / "shared.map") || has_any_map(c)) return Halo2Vfs{c};
  tesk::fail("{} holds no {} with a shared.map; pass the Halo 2 maps directory", path.string(), MAPS_DIR);
}

std::optional<Halo2Vfs> Halo2Vfs::steam() {
  for (const steam::Library& lib : steam::libraries_under(steam::client_roots())) {
    const fs::path c = lib.path / STEAM_GAME / MAPS_DIR;
    if (has_any_map(c)) return Halo2Vfs{c};
  }
  return std::nullopt;
}

std::vector<std::string> Halo2Vfs::map_names() const {
  std::vector<std::string> names;
  each_map(folder, [&](const std::string& name) {
    // Cut at the last dot, so "a.b.map" is listed as "a.b".
    std::string stem = tesk::text::lossy_utf8(std::string_view(name).substr(0, name.rfind('.')));
    if (stem != "shared" && stem != "mainmenu" && stem != "single_player_shared") names.push_back(std::move(stem));
    return true;
  });
  std::sort(names.begin(), names.end());
  return names;
}

Maps Halo2Vfs::load(std::string_view name) const {
  // A name that could leave the folder is no map of it; refused before any file is touched.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    tesk::fail("{}: no such map in {}", tesk::text::lossy_utf8(name), folder.string());
  const fs::path path = folder / (std::string(name) + ".map");
  if (!is_regular(path)) tesk::fail("{}: no such map in {}", name, folder.string());
  Maps m;
  m.map = std::make_unique<cache::Cache>(cache::Cache::open(path));
  // A map without shared tags opens no shared cache and loads even where those files are absent.
  if (std::any_of(m.map->tags.begin(), m.map->tags.end(), [](const cache::TagItem& t) { return t.shared(); })) {
    for (const char* file : SHARED) {
      if (!is_regular(folder / file)) continue;
      tesk::with_context(fmt::format("{} (shared tags)", file), [&] {
        m.shared.push_back(std::make_unique<cache::Cache>(cache::Cache::open(folder / file)));
      });
    }
    // One of the three files is enough here; a tag that none of the opened ones holds fails later,
    // in `meta`.
    if (m.shared.empty()) tesk::fail("{} refers to tags in shared.map, which is not in {}", name, folder.string());
  }
  if (is_regular(folder / "textures.dat")) m.textures = folder / "textures.dat";
  m.folder = folder;
  return m;
}

const cache::Cache* Maps::cache_file(std::string_view file) const {
  const std::string_view stem = file.substr(0, file.rfind('.'));
  for (const auto& c : shared)
    if (c->name == stem) return c.get();
  for (const auto& c : opened_)
    if (c->name == stem) return c.get();
  // Every bitmap of a broken cache would read and inflate the whole file again.
  for (const auto& [name, why] : refused_)
    if (name == file) throw why;
  const fs::path path = folder / std::string(file);
  // A missing file is not remembered, so the folder is asked again on the next call.
  if (folder.empty() || !is_regular(path)) return nullptr;
  try {
    tesk::with_context(std::string(file),
                       [&] { opened_.push_back(std::make_unique<cache::Cache>(cache::Cache::open(path))); });
  } catch (const tesk::Error& e) {
    // Stored after the file name was added to the error, so a repeated call throws the same
    // message.
    refused_.emplace_back(std::string(file), e);
    throw;
  }
  // The pointer outlives growth of `opened_`, because the vector moves the owning pointers and not
  // the caches.
  return opened_.back().get();
}

std::string Maps::tag_name(uint32_t index) const {
  const auto& tags = map->tags;
  return index < tags.size() && tags[index].index >= 0 ? tags[index].name : std::string();
}

cache::Ref Maps::meta(uint32_t index) const {
  const auto& tags = map->tags;
  if (index >= tags.size() || tags[index].index < 0) tesk::fail("tag {} is not in {}", index, map->name);
  const cache::TagItem& item = tags[index];
  if (item.has_data()) return map->address(item.address);
  for (const auto& c : shared) {
    // The same index is tried first because it needs no search, but group and name must match too,
    // as the slot may hold a different tag there.
    if (index < c->tags.size()) {
      const cache::TagItem& same = c->tags[index];
      if (same.index >= 0 && same.group == item.group && same.name == item.name && same.has_data())
        return c->address(same.address);
    }
    const std::string group(reinterpret_cast<const char*>(item.group.data()), 4);
    // A tag at index 5 in the map and 9 in this cache is found here, by group and name.
    if (auto found = c->find(group, item.name)) {
      const cache::TagItem& t = c->tags[*found];
      if (t.index >= 0 && t.has_data()) return c->address(t.address);
    }
  }
  tesk::fail("[{}] {} is shared and no shared cache holds it", item.code(), item.name);
}

}  // namespace tesk_bake::halo2::vfs
