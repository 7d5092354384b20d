/*
 * Finds map files and pak archives under the given paths and loads map text by name. open walks
 * the paths in order, filling one table of map names and one list of archive sources; steam only
 * gathers folders and passes them to open. The first file to claim a map name keeps it, so the
 * order of the searches is also their priority. Map files are read from disk when load_map asks
 * for them, not when they are found.
 */
#include "engines/reflex/vfs/vfs.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "readers/entities/entities.h"
#include "readers/steam/steam.h"

namespace tesk_bake::reflex::vfs {

namespace fs = std::filesystem;

namespace {

using q3::entities::eq_ascii_nocase;

constexpr std::string_view LOG = "tesk_bake::reflex::vfs";

// Expects want in lower case without the dot: "map" matches "a.MAP", while a file named just
// ".map" has no extension and fails.
bool ext_is(const fs::path& p, std::string_view want) {
  std::string e = p.extension().native();
  if (e.size() != want.size() + 1) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    char c = e[i + 1];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// The error_code form of status does not throw, so a missing or unreadable path simply counts as
// no directory. Symbolic links are followed.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

// The entries of a folder; unreadable entries are skipped. None when it cannot be listed.
std::optional<std::vector<fs::path>> entries_of(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  while (it != end) {
    out.push_back(it->path());
    it.increment(ec);
    // An error part way through keeps the entries listed so far.
    if (ec) break;
  }
  return out;
}

}  // namespace

void ReflexVfs::add_map(const std::string& file) {
  std::string name = tesk::text::lossy_utf8(fs::path(file).stem().native());
  // try_emplace leaves an existing name alone, so a later file with the same stem is ignored.
  maps.try_emplace(std::move(name), file);
}

void ReflexVfs::add_maps_in(const std::string& folder) {
  auto list = entries_of(folder);
  if (!list) return;
  for (const auto& p : *list)
    if (ext_is(p, "map") && is_file(p)) add_map(p.native());
}

void ReflexVfs::add_paks(const std::string& base) {
  // A missing base folder is fine and mounts nothing, but one that exists and cannot be listed, or
  // an archive that fails to open, ends the whole open.
  if (!is_dir(base)) return;
  auto list = entries_of(base);
  if (!list) tesk::fail("read {}", base);
  std::vector<fs::path> paks;
  for (auto& p : *list) {
    if (!ext_is(p, "pak")) continue;
    // A FIFO named like an archive would block the open forever; a folder is no archive.
    if (!is_file(p)) {
      tesk::log::warn(LOG, "{} is not a regular file; not mounted", p.native());
      continue;
    }
    paks.push_back(std::move(p));
  }
  // Directory order is unspecified; sorting gives the sources the same order on every run.
  std::sort(paks.begin(), paks.end());
  for (const auto& p : paks) {
    auto pk3 = tesk::with_context(fmt::format("open {}", p.native()), [&] { return q3::pk3::Pk3::open(p.native()); });
    vfs.sources.emplace_back(q3::pk3::Archive{std::make_shared<const q3::pk3::Pk3>(std::move(pk3))});
  }
}

ReflexVfs ReflexVfs::open(const std::vector<std::string>& paths) {
  ReflexVfs out;
  for (const std::string& given : paths) {
    tesk::with_context(fmt::format("--reflex {}", given), [&] {
      const fs::path path(given);
      if (ext_is(path, "map") && is_file(path)) {
        out.add_map(given);
        out.roots.push_back(given);
        // Leaves the lambda only, so the loop goes on with the next path.
        return;
      }
      if (!is_dir(path)) tesk::fail("{} is not a directory or a .map file", given);
      out.roots.push_back(given);
      out.add_paks((path / "base").native());
      // The maps folder goes first, then the given folder, then its numbered subfolders. If
      // maps/a.map and 123/a.map both exist, the name "a" means the first.
      if (is_dir(path / "maps")) out.add_maps_in((path / "maps").native());
      out.add_maps_in(given);
      std::vector<fs::path> subs;
      if (auto list = entries_of(path))
        for (auto& p : *list)
          if (is_dir(p)) subs.push_back(std::move(p));
      // Sorted as text, so "10" comes before "9". What matters is a fixed order, because it
      // decides which folder wins a map name they share.
      std::sort(subs.begin(), subs.end());
      for (const auto& s : subs) {
        std::string name = s.filename().native();
        // Only names made wholly of digits are searched; other subfolders are passed over.
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
          out.add_maps_in(s.native());
      }
    });
  }
  // Checked over all paths together: one path without maps is accepted if another has some, but
  // archives alone are not enough.
  if (out.maps.empty()) {
    std::string joined;
    for (size_t i = 0; i < paths.size(); ++i) joined += (i ? ", " : "") + paths[i];
    tesk::fail("no .map files under {}", joined);
  }
  return out;
}

std::optional<ReflexVfs> ReflexVfs::steam() {
  std::vector<std::string> taken;
  // A tesk::Error from the library search or from open, such as a damaged archive, gives the same
  // empty result as finding no install.
  try {
    for (const auto& lib : steam::libraries_under(steam::client_roots())) {
      const fs::path game = lib.path / "steamapps" / "common" / "reflexfps";
      // Added before the same library's workshop folder, so the game's own maps win over workshop
      // maps of the same name.
      if (is_dir(game / "maps")) taken.push_back(tesk::text::lossy_utf8(game.native()));
      const fs::path workshop = lib.path / "steamapps" / "workshop" / "content" / "328070";
      if (is_dir(workshop)) taken.push_back(tesk::text::lossy_utf8(workshop.native()));
    }
    if (taken.empty()) return std::nullopt;
    return open(taken);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> ReflexVfs::map_path(std::string_view name) const {
  // An exact match is tried first, so that of two names differing only in case each can still be
  // reached.
  if (auto it = maps.find(std::string(name)); it != maps.end()) return it->second;
  for (const auto& [k, v] : maps)
    if (eq_ascii_nocase(k, name)) return v;
  return std::nullopt;
}

std::string ReflexVfs::load_map(std::string_view name) const {
  auto path = map_path(name);
  if (!path) {
    std::string joined;
    for (size_t i = 0; i < roots.size(); ++i) joined += (i ? ", " : "") + roots[i];
    tesk::fail("{}: no such map under {}", name, joined);
  }
  std::vector<uint8_t> bytes =
      tesk::with_context(fmt::format("read {}", *path), [&] { return tesk::fs::read_file(*path); });
  // Map text is nearly all ASCII, valid UTF-8 byte by byte: only the bytes from the
  // first other one on go through the replacing copy.
  const auto ascii_end = std::find_if(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= 0x80; });
  // Splitting here cannot cut a character in two, because every byte of a multi-byte UTF-8
  // character is 0x80 or above.
  std::string text(bytes.begin(), ascii_end);
  if (ascii_end != bytes.end()) {
    const size_t at = size_t(ascii_end - bytes.begin());
    text += tesk::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, bytes.size() - at));
  }
  return text;
}

}  // namespace tesk_bake::reflex::vfs
