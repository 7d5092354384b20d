/*
 * Opens an installed game from a folder the user names and answers questions about it. The open
 * functions find the zone folder and the install root from whichever level was passed, and
 * Install::open then mounts the archives of main/. Map names come from the .ff files of zone_dir,
 * filtered by rules that differ per game. Fastfile bytes are read from disk and inflated by the
 * decoder of the game, while images are looked up through the mounted archives. Failures to open
 * or read are thrown with the path in the message, but a folder that cannot be listed gives an
 * empty result in several places.
 */
#include "engines/iw/vfs/vfs.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/error.h"
#include "core/text.h"
#include "engines/iw/fastfile/fastfile.h"
#include "scene/report/budget.h"

namespace tesk_bake::iw::vfs {

namespace fs = std::filesystem;

namespace {

// False also when the path is missing or cannot be queried, since the error code is dropped.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// The extension of a file name: after its last dot, unless that dot leads the name.
std::optional<std::string_view> extension(std::string_view name) {
  // "a.b.ff" gives "ff", "name." gives an empty extension, and ".iwd" or "name" gives none.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Every entry of a folder, in listing order; unreadable entries are skipped.
std::vector<fs::path> list(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  // If the folder cannot be opened, ec stays set and the result is empty; callers that must tell
  // that from an empty folder test ec afterwards.
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
    if (ec) {
      // An entry that cannot be read ends nothing but itself.
      ec.clear();
      break;
    }
  }
  return out;
}

std::string shown(const fs::path& p) { return p.string(); }

std::string_view game_title(Game g) {
  switch (g) {
    case Game::Cod4:
      return "Call of Duty 4";
    case Game::Mw2:
      return "Modern Warfare 2";
    case Game::Bo1:
      return "Call of Duty: Black Ops";
  }
  return "";
}

// Tells maps from the support fastfiles that sit beside them, by name only and case-sensitively.
// Cod4 and Bo1 mostly exclude known prefixes and names, so an unknown stem counts as a map; Mw2
// accepts nothing without the "mp_" prefix.
bool is_map(Game g, std::string_view s) {
  switch (g) {
    case Game::Cod4:
      return !ends(s, "_load") && !starts(s, "common") && !starts(s, "localized_") && !starts(s, "code_post_gfx") &&
             !starts(s, "ui") && s != "mod" && s != "simplecredits";
    case Game::Mw2:
      return starts(s, "mp_") && !ends(s, "_load");
    case Game::Bo1:
      // The suffixes are tested before the "mp_" prefix is accepted, otherwise "mp_x_patch" would
      // be listed as a map.
      if (ends(s, "_load") || ends(s, "_patch")) return false;
      if (starts(s, "mp_")) return true;
      return !starts(s, "code_") && !starts(s, "common") && !starts(s, "patch") && !starts(s, "so_") &&
             !starts(s, "ui_") && s != "frontend" && s != "terminal";
  }
  return false;
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) tesk::fail_errno(shown(p), errno);
  std::error_code ec;
  // Some platforms let a stream open a directory, so this is asked separately to give a clear
  // message rather than a failed size or read.
  if (fs::is_directory(p, ec)) tesk::fail("{}: is a directory", shown(p));
  // The size is taken from the end position, and tellg gives -1 on failure, which must be caught
  // before the cast to size_t.
  f.seekg(0, std::ios::end);
  auto n = f.tellg();
  if (n < 0) tesk::fail_errno(shown(p), errno);
  f.seekg(0);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  // An empty file skips the read and returns an empty vector.
  if (n > 0 && !f.read(reinterpret_cast<char*>(out.data()), n)) tesk::fail("{}: read failed", shown(p));
  return out;
}

}  // namespace

fs::path pick_language(const fs::path& zone) {
  std::error_code ec;
  std::vector<fs::path> all = list(zone, ec);
  if (ec) throw tesk::Error(ec.message()).context(shown(zone));
  std::vector<fs::path> dirs;
  for (const fs::path& p : all)
    if (is_dir(p)) dirs.push_back(p);
  // Listing order depends on the file system; sorting makes the fallback to the first folder
  // repeatable.
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path& d : dirs)
    if (d.filename() == "english") return d;
  if (dirs.empty()) tesk::fail("{} holds no language folder", shown(zone));
  return dirs.front();
}

fs::path common_dir(const fs::path& zone) {
  std::error_code ec;
  std::vector<fs::path> all = list(zone, ec);
  if (ec) throw tesk::Error(ec.message()).context(shown(zone));
  for (const fs::path& p : all)
    if (is_dir(p) && lower(p.filename().string()) == "common") return p;
  tesk::fail("{} holds no Common folder; Black Ops keeps its maps there", shown(zone));
}

std::vector<std::string> fastfile_stems(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> out;
  for (const fs::path& p : list(dir, ec)) {
    std::string name = p.filename().string();
    auto ext = extension(name);
    if (!ext || lower(*ext) != "ff") continue;
    // Takes the dot and extension off the end: "mp_a.FF" has 7 characters, less 2 and 1 leaves the
    // 4 of "mp_a".
    out.push_back(tesk::text::lossy_utf8(std::string_view(name).substr(0, name.size() - ext->size() - 1)));
  }
  return out;
}

Install Install::open(const fs::path& p, Game game) {
  if (!is_dir(p)) tesk::fail("{} is not a directory", shown(p));
  // Black Ops takes the common folder, the other two games a language folder.
  auto pick = [&](const fs::path& z) { return game == Game::Bo1 ? common_dir(z) : pick_language(z); };
  Install in;
  in.game = game;
  // A path with a trailing slash has an empty file name, so "x/zone/" is reduced to "x/zone"
  // before its last part is compared.
  fs::path clean = p.has_filename() ? p : p.parent_path();
  if (is_dir(p / "zone")) {
    in.root = p;
    in.zone_dir = pick(p / "zone");
  } else if (clean.filename() == "zone") {
    in.root = clean.parent_path();
    in.zone_dir = pick(p);
  } else if (clean.has_parent_path() && clean.parent_path().filename() == "zone") {
    // A folder directly inside zone is used as given, without choosing a language, and the root
    // lies two levels above it.
    in.zone_dir = p;
    in.root = clean.parent_path().parent_path();
  } else {
    tesk::fail("{} holds no zone/ folder; pass the {} install directory", shown(p), game_title(game));
  }
  // Archives of main/, by any-case extension, in path order; a later one overrides.
  std::error_code ec;
  std::vector<fs::path> iwds;
  // The error code is not looked at: an install whose main/ is missing opens with no archives.
  for (const fs::path& e : list(in.root / "main", ec)) {
    std::string name = e.filename().string();
    auto ext = extension(name);
    if (ext && lower(*ext) == "iwd") iwds.push_back(e);
  }
  std::sort(iwds.begin(), iwds.end());
  for (const fs::path& a : iwds) {
    // Opening runs under the archive's path as context, so a damaged archive is named in the
    // error, and it ends the whole open.
    auto pk3 = tesk::with_context(shown(a), [&] { return std::make_shared<const q3::pk3::Pk3>(q3::pk3::Pk3::open(a.string())); });
    in.vfs.sources.push_back(q3::pk3::Archive{std::move(pk3)});
    ++in.archives;
  }
  return in;
}

std::vector<std::string> Install::map_names() const {
  std::vector<std::string> out;
  for (std::string& s : fastfile_stems(zone_dir))
    if (is_map(game, s)) out.push_back(std::move(s));
  return sorted_unique(std::move(out));
}

uint64_t Install::zone_limit() { return std::min(bake::BUDGET->memory, iw::fastfile::MAX_ZONE_BYTES); }

std::vector<uint8_t> Install::fastfile(std::string_view name, uint64_t limit) const {
  // The name becomes a file name: it must stay inside the fastfile folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos)
    tesk::fail("map name {} cannot name a fastfile", tesk::text::quoted(name));
  fs::path path = zone_dir / fmt::format("{}.ff", name);
  std::vector<uint8_t> bytes = read_file(path);
  return tesk::with_context(shown(path), [&] {
    switch (game) {
      case Game::Cod4:
        return cod4::vfs::inflate_fastfile(bytes, limit);
      case Game::Mw2:
        return mw2::ff::inflate(bytes, limit);
      case Game::Bo1:
        // Bo1 leaves the switch and is served by the return below it, which gives the lambda a
        // result on every path.
        break;
    }
    return bo1::vfs::inflate_fastfile(bytes, limit);
  });
}

std::optional<std::vector<uint8_t>> Install::read_image(std::string_view name) const {
  // The lookup key is the lowercased name in the folder and with the extension that image_names()
  // strips again.
  return vfs.read(fmt::format("images/{}.iwi", lower(name)));
}

std::vector<std::string> Install::image_names() const {
  std::vector<std::string> out;
  auto take = [&](std::string_view k) {
    // 11 is the 7 characters of "images/" plus the 4 of ".iwi": "images/foo.iwi" has 14, so 3 are
    // kept from position 7. The size test also keeps the subtraction from wrapping.
    if (k.size() >= 11 && starts(k, "images/") && ends(k, ".iwi")) out.emplace_back(k.substr(7, k.size() - 11));
  };
  // A source is either an archive, whose entry table is walked, or a folder, which is listed in
  // full first. An image held by several sources is reported once, by the final sorted_unique.
  for (const q3::pk3::Source& src : vfs.sources) {
    if (auto* a = std::get_if<q3::pk3::Archive>(&src)) {
      for (const auto& [k, e] : a->pk3->entries) take(k);
    } else {
      std::vector<std::string> keys;
      q3::pk3::list(std::get<q3::pk3::Dir>(src), [](std::string_view) { return true; }, keys);
      for (const std::string& k : keys) take(k);
    }
  }
  return sorted_unique(std::move(out));
}

}  // namespace tesk_bake::iw::vfs

namespace tesk_bake::bo3::vfs {

namespace fs = std::filesystem;

Bo3Vfs Bo3Vfs::open(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(p, ec)) tesk::fail("{} is not a directory", p.string());
  fs::path clean = p.has_filename() ? p : p.parent_path();
  // The zone folder itself becomes zone_dir; no language or common folder is chosen below it.
  if (fs::is_directory(p / "zone", ec)) return {p, p / "zone"};
  if (clean.filename() == "zone") return {clean.parent_path(), p};
  tesk::fail("{} holds no zone/ folder; pass the Call of Duty: Black Ops III install directory", p.string());
}

std::vector<std::string> Bo3Vfs::map_names() const {
  auto ends = [](std::string_view s, std::string_view x) {
    return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
  };
  std::vector<std::string> out;
  for (std::string& s : iw::vfs::fastfile_stems(zone_dir)) {
    // Keeps "zm_zod" and the "mp_" stems other than "mp_common" and those ending in "_patch" or
    // "_all".
    bool keep = s == "zm_zod" || (s.rfind("mp_", 0) == 0 && s != "mp_common" && !ends(s, "_patch") && !ends(s, "_all"));
    if (keep) out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tesk_bake::bo3::vfs
