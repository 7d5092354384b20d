#include "jobs/dispatch/frontend.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "assembly/assemble/bake.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/apex/build/build.h"
#include "engines/apex/vfs/vfs.h"
#include "engines/halo2/scene/scene.h"
#include "engines/iw/bake/bake.h"
#include "engines/q3/scene/build.h"
#include "engines/reflex/build/build.h"
#include "engines/source/bake/bake.h"
#include "engines/source2/bake/bake.h"
#include "engines/swbf2/scene/scene.h"
#include "images/sky/sky.h"
#include "jobs/job/job.h"
#include "jobs/job/mount.h"
#include "scene/report/options.h"

namespace tesk_bake::bake {

namespace {

constexpr std::string_view BAKE_LOG = "tesk_bake::bake";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

Baked bake_with(const q3::pk3::Vfs& vfs, const report::Options& options, const tesk::Progress& progress) {
  report::Report report = assemble::fresh_report(options);
  ir::Scene scene = q3::scene::build(vfs, options, report, progress);
  const sky::VfsSky skies(vfs);
  return assemble::finish_bake(std::move(scene), skies, options, std::move(report), progress);
}

std::vector<std::string> bsp_names(const q3::pk3::Vfs& vfs) {
  std::vector<std::string> keys;
  for (const q3::pk3::Source& s : vfs.sources) {
    if (const auto* a = std::get_if<q3::pk3::Archive>(&s)) {
      for (const auto& [key, entry] : a->pk3->entries)
        if (ends_with(key, ".bsp")) keys.push_back(key);
    } else {
      const auto& dir = std::get<q3::pk3::Dir>(s).path;
      q3::pk3::walk(dir, dir, [](std::string_view k) { return ends_with(k, ".bsp"); }, keys);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::vector<std::string> names;
  for (const std::string& k : keys) {
    constexpr std::string_view head = "maps/";
    const bool fits = k.size() >= 9 && k.starts_with(head) && ends_with(k, ".bsp");
    const std::string_view mid = fits ? std::string_view(k).substr(5, k.size() - 9) : std::string_view();
    if (!fits || mid.empty() || mid.find('/') != std::string_view::npos) {
      tesk::log::warn(BAKE_LOG, "{} is a .bsp outside maps/; not offered as a map", k);
      continue;
    }
    names.emplace_back(mid);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> Frontend::map_names() const {
  if (const auto* s = std::get_if<Source>(&v)) return source::vfs::bsp_names(s->vfs);
  if (const auto* s = std::get_if<Source2>(&v)) return s->vfs.map_names();
  if (const auto* r = std::get_if<Reflex>(&v)) {
    std::vector<std::string> names;
    for (const auto& [name, path] : r->vfs.maps) names.push_back(name);
    return names;
  }
  if (const auto* c = std::get_if<Cod4>(&v)) return c->vfs.map_names();
  if (const auto* b = std::get_if<Bo1>(&v)) return b->vfs.map_names();
  if (const auto* b = std::get_if<Bo3>(&v)) return b->vfs.map_names();
  if (const auto* h = std::get_if<Halo2>(&v)) return h->vfs.map_names();
  if (const auto* m = std::get_if<Mw2>(&v)) return m->vfs.map_names();
  if (const auto* s = std::get_if<Swbf2>(&v)) {
    std::vector<std::string> names;
    for (const auto& [name, path] : s->vfs.maps) names.push_back(name);
    return names;
  }
  if (const auto* a = std::get_if<Apex>(&v)) {
    // Never fails: a folder that cannot be listed offers no maps.
    try {
      return apex::vfs::map_names(a->dir);
    } catch (const tesk::Error&) {
      return {};
    }
  }
  return bsp_names(std::get<Q3>(v).vfs);
}

Baked Frontend::bake_with(const report::Options& options, const tesk::Progress& progress) const {
  if (const auto* s = std::get_if<Source2>(&v)) {
    return source2::bake_source2_with(s->vfs, options, progress);
  }
  if (const auto* s = std::get_if<Source>(&v)) {
    return source::bake_source_with(s->vfs, options, progress);
  }
  if (const auto* r = std::get_if<Reflex>(&v)) {
    return reflex::bake_reflex_with(r->vfs, options, progress);
  }
  if (const auto* c = std::get_if<Cod4>(&v)) return bake_cod4_with(c->vfs, options, progress);
  if (const auto* b = std::get_if<Bo1>(&v)) return bake_bo1_with(b->vfs, options, progress);
  if (const auto* b = std::get_if<Bo3>(&v)) return bake_bo3_with(b->vfs, options, progress);
  if (const auto* h = std::get_if<Halo2>(&v)) {
    return halo2::bake_halo2_with(h->vfs, options, progress);
  }
  if (const auto* m = std::get_if<Mw2>(&v)) return bake_mw2_with(m->vfs, options, progress);
  if (const auto* s = std::get_if<Swbf2>(&v)) {
    return swbf2::bake_swbf2_with(s->vfs, options, progress);
  }
  if (const auto* a = std::get_if<Apex>(&v)) {
    return bake_apex_with(a->dir, options, progress);
  }
  return bake::bake_with(std::get<Q3>(v).vfs, options, progress);
}

}  // namespace tesk_bake::bake

namespace tesk_bake::job {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

// "x.pk3", "X.PK3": the extension compared without case, after a non-empty stem.
bool pk3_name(std::string_view name) {
  if (name.size() < 5) return false;
  if (name[name.size() - 4] != '.') return false;
  for (size_t i = 0; i < 3; ++i) {
    char c = name[name.size() - 3 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "pk3"[i]) return false;
  }
  return true;
}

void mount_pk3_path(q3::pk3::Vfs& vfs, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);  // links followed
  if (fs::is_directory(st)) {
    std::vector<fs::path> found;
    fs::directory_iterator it(path, ec);
    if (ec) {
      tesk::Error e(ec.message());
      throw std::move(e.context(fmt::format("read {}", path)));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (!pk3_name(p.filename().native())) continue;
      std::error_code tec;
      // A folder or FIFO named like an archive is no archive, and opening a FIFO would
      // wait for a writer forever.
      if (!fs::is_regular_file(fs::status(p, tec))) {
        tesk::log::warn(JOB_LOG, "{} is not a regular file; not mounted", p.native());
        continue;
      }
      found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found)
      vfs.sources.push_back(q3::pk3::Archive{std::make_shared<const q3::pk3::Pk3>(q3::pk3::Pk3::open(p.native()))});
    vfs.sources.push_back(q3::pk3::Dir{path});
  } else if (fs::is_regular_file(st)) {
    vfs.sources.push_back(q3::pk3::Archive{std::make_shared<const q3::pk3::Pk3>(q3::pk3::Pk3::open(path))});
  } else {
    tesk::fail("no such file or directory: {}", path);
  }
}

// The Call of Duty kinds: the install folder (by `installed`), opened as the kind's file
// system under the context "{flag} {folder}", its maps logged.
template <typename Vfs, typename Alternative>
bake::Frontend open_iw(const Source& source, std::string_view path, std::string_view steam_folder) {
  const std::string folder = installed(path, source.flag(), steam_folder);
  Vfs vfs = tesk::with_context(fmt::format("{} {}", source.flag(), folder), [&] { return Vfs::open(folder); });
  const size_t maps = vfs.map_names().size();
  const std::string zones = tesk::text::lossy_utf8(vfs.zone_dir.native());
  if constexpr (std::is_same_v<Vfs, bo3::vfs::Bo3Vfs>) {
    tesk::log::info(JOB_LOG, "{} maps under {}", maps, zones);
  } else {
    tesk::log::info(JOB_LOG, "{} maps under {}, {} archives under {}", maps, zones, vfs.archives,
                    tesk::text::lossy_utf8((std::filesystem::path(folder) / "main").native()));
  }
  return bake::Frontend{Alternative{std::move(vfs)}};
}

bake::Frontend open_source2(const Source::Source2& s2, bake::report::Options& options) {
  bake::Frontend::Source2 f;
  source2::vfs::Source2Vfs& vfs = f.vfs;
  std::vector<std::string> roots;
  if (s2.steam) {
    std::optional<std::string> owner;
    if (!options.map.empty()) owner = vfs.add_steam_game_owning(options.map);
    if (owner) {
      tesk::log::info(JOB_LOG, "mounted {}", *owner);
      roots.push_back(*owner);
    } else {
      source2::vfs::SteamMounts m = vfs.add_steam_games();
      for (const std::string& root : m.mounted) {
        tesk::log::info(JOB_LOG, "mounted {}", root);
        roots.push_back(root);
      }
      for (const std::string& p : m.problems) tesk::log::warn(JOB_LOG, "--steam: {}", p);
    }
  }
  for (const std::string& path : s2.paths) {
    tesk::with_context(fmt::format("--source2 {}", path), [&] { vfs.add_path(path); });
    roots.push_back(path);
  }
  const std::string map = options.map;
  if (map.size() >= 4 && map.ends_with(".vpk") && q3::pk3::is_regular(map)) {
    tesk::with_context(fmt::format("--map {}", map), [&] { vfs.add_path(map); });
    options.map = stem_of(map);
  } else if (!map.empty()) {
    // The name becomes part of a path: one that could leave the game folder is not used.
    if (map.find('/') != std::string::npos || map.find('\\') != std::string::npos || map == "..") {
      tesk::log::warn(JOB_LOG, "map {} names a folder; no archive beside the mounted folders is tried", map);
      return bake::Frontend{std::move(f)};
    }
    const std::string world = fmt::format("maps/{}/world.vwrld_c", map);
    for (const std::string& root : roots) {
      const std::string candidate = fmt::format("{}/maps/{}.vpk", root, map);
      if (!q3::pk3::is_regular(candidate) || vfs.contains(world)) continue;
      tesk::with_context(candidate, [&] { vfs.add_path(candidate); });
    }
  }
  return bake::Frontend{std::move(f)};
}

}  // namespace

bake::Frontend open_frontend(const Source& source, bake::report::Options& options, const Explicit& chosen) {
  const size_t kind = source.kind();
  if (options.region && kind != 2 && kind != 3)
    tesk::fail("--region only works with --valorant and --source2; this frontend would silently bake the whole map");
  if (const auto* pk3 = std::get_if<Source::Pk3>(&source.v)) {
    bake::Frontend::Q3 q;
    for (const std::string& path : pk3->paths)
      tesk::with_context(fmt::format("{} {}", source.flag(), path), [&] { mount_pk3_path(q.vfs, path); });
    return bake::Frontend{std::move(q)};
  }
  if (const auto* s1 = std::get_if<Source::Source1>(&source.v)) {
    bake::Frontend::Source s;
    for (const std::string& path : s1->paths)
      tesk::with_context(fmt::format("{} {}", source.flag(), path), [&] { s.vfs.add_path(path); });
    const std::string& map = options.map;
    if (map.size() >= 4 && map.ends_with(".bsp") && q3::pk3::is_regular(map)) {
      tesk::with_context(fmt::format("--map {}", map), [&] { s.vfs.add_path(map); });
      options.map = stem_of(map);
    }
    return bake::Frontend{std::move(s)};
  }
  if (const auto* s2 = std::get_if<Source::Source2>(&source.v)) return open_source2(*s2, options);
  if (const auto* rx = std::get_if<Source::Reflex>(&source.v)) {
    if (rx->paths.size() == 1 && rx->paths[0] == "steam") {
      auto found = reflex::vfs::ReflexVfs::steam();
      if (!found) tesk::fail("--reflex steam: no Reflex Arena install (steamapps/common/reflexfps) in the local Steam libraries");
      return bake::Frontend{bake::Frontend::Reflex{std::move(*found)}};
    }
    return bake::Frontend{bake::Frontend::Reflex{reflex::vfs::ReflexVfs::open(rx->paths)}};
  }
  if (const auto* c = std::get_if<Source::Cod4>(&source.v))
    return open_iw<cod4::vfs::Cod4Vfs, bake::Frontend::Cod4>(source, c->path, "Call of Duty 4");
  if (const auto* b = std::get_if<Source::Bo1>(&source.v))
    return open_iw<bo1::vfs::Bo1Vfs, bake::Frontend::Bo1>(source, b->path, "Call of Duty Black Ops");
  if (const auto* b = std::get_if<Source::Bo3>(&source.v))
    return open_iw<bo3::vfs::Bo3Vfs, bake::Frontend::Bo3>(source, b->path, "Call of Duty Black Ops III");
  if (const auto* m = std::get_if<Source::Mw2>(&source.v))
    return open_iw<mw2::vfs::Mw2Vfs, bake::Frontend::Mw2>(source, m->path, "Call of Duty Modern Warfare 2");
  if (const auto* h2 = std::get_if<Source::Halo2>(&source.v)) {
    std::optional<halo2::vfs::Halo2Vfs> found;
    if (h2->path == "steam") {
      found = halo2::vfs::Halo2Vfs::steam();
      if (!found)
        tesk::fail(
            "--halo2 steam: no Halo 2 maps folder in the local Steam libraries. The Master Chief Collection installs "
            "Halo 2 as an optional component; without it there is no h2_maps_win64_dx11 to read.");
    } else {
      found = tesk::with_context(fmt::format("{} {}", source.flag(), h2->path),
                                 [&] { return halo2::vfs::Halo2Vfs::open(h2->path); });
    }
    const std::vector<std::string> maps = found->map_names();
    tesk::log::info(JOB_LOG, "{} maps under {}", maps.size(), found->folder.native());
    return bake::Frontend{bake::Frontend::Halo2{std::move(*found)}};
  }
  if (const auto* sw = std::get_if<Source::Swbf2>(&source.v)) {
    std::optional<swbf2::vfs::Swbf2Vfs> found;
    if (sw->path == "steam") {
      found = swbf2::vfs::Swbf2Vfs::steam();
      if (!found) tesk::fail("--swbf2 steam: no Star Wars Battlefront II Classic install in the local Steam libraries");
    } else {
      found = tesk::with_context(fmt::format("{} {}", source.flag(), sw->path),
                                 [&] { return swbf2::vfs::Swbf2Vfs::open(sw->path); });
    }
    tesk::log::info(JOB_LOG, "{} maps under {}", found->maps.size(), tesk::text::lossy_utf8(found->root.native()));
    return bake::Frontend{bake::Frontend::Swbf2{std::move(*found)}};
  }
  if (const auto* a = std::get_if<Source::Apex>(&source.v)) {
    std::string dir = tesk::with_context(fmt::format("{} {}", source.flag(), a->path),
                                         [&] { return apex::vfs::paks_dir(a->path); });
    const std::vector<std::string> maps = apex::vfs::map_names(dir);
    tesk::log::info(JOB_LOG, "{} maps under {}", maps.size(), dir);
    auto named = [&](const char* n) { return std::find(chosen.limits.begin(), chosen.limits.end(), n) != chosen.limits.end(); };
    if (!named("textures")) options.textures_max = 2048;
    if (!named("normal")) options.normal_max = 1024;
    if (!named("orm")) options.orm_max = 1024;
    if (!named("emissive")) options.emissive_max = 1024;
    if (!chosen.ground_cover) options.ground_cover = false;
    return bake::Frontend{bake::Frontend::Apex{std::move(dir)}};
  }
  tesk::fail("this build has no {} importer, so it cannot read {}", source.engine(), source.flag());
}

std::string stem_of(std::string_view path) {
  // Trailing separators and "." components name no file of their own.
  while (!path.empty()) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == "." || name == "/") return {};
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return tesk::text::lossy_utf8(name);
}

}  // namespace tesk_bake::job
