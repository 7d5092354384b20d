/*
 * Turns a job's paths into one virtual file system, lists the maps found in it and bakes the one
 * the options ask for. Mounting fills a list of sources in the order of the paths, and the later
 * steps take that file system as const. Listing walks each source for .bsp keys and reduces them
 * to plain names. A bake carries one report through scene building and then hands scene and report
 * over to the shared assembly.
 */
#include "engines/q3/q3.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "engines/q3/scene/build.h"
#include "images/sky/sky.h"
#include "scene/report/options.h"

namespace tesk_bake::q3 {

namespace {

constexpr std::string_view BAKE_LOG = "tesk_bake::bake";
constexpr std::string_view JOB_LOG = "tesk_bake::job";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "x.pk3", "X.PK3": the extension compared without case, after a non-empty stem.
bool pk3_name(std::string_view name) {
  // Four characters for the extension and at least one before it; the length also keeps the
  // subtractions below from wrapping.
  if (name.size() < 5) return false;
  if (name[name.size() - 4] != '.') return false;
  for (size_t i = 0; i < 3; ++i) {
    char c = name[name.size() - 3 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "pk3"[i]) return false;
  }
  return true;
}

void mount_pk3_path(pk3::Vfs& vfs, const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code, status reports a missing path as a file type instead of throwing, so it
  // falls through to the last branch.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);  // links followed
  if (fs::is_directory(st)) {
    std::vector<fs::path> found;
    fs::directory_iterator it(path, ec);
    // Checked before the loop, because a failed open yields the end iterator and an unreadable
    // folder would otherwise pass for an empty one.
    if (ec) {
      tesk::Error e(ec.message());
      throw std::move(e.context(fmt::format("read {}", path)));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (!pk3_name(p.filename().native())) continue;
      // Kept apart from ec, which steers the loop: an entry whose status can't be read is skipped
      // with the warning and the listing goes on.
      std::error_code tec;
      // A folder or FIFO named like an archive is no archive, and opening a FIFO would
      // wait for a writer forever.
      if (!fs::is_regular_file(fs::status(p, tec))) {
        tesk::log::warn(JOB_LOG, "{} is not a regular file; not mounted", p.native());
        continue;
      }
      found.push_back(p);
    }
    // Directory iteration has no defined order, so sorting keeps the order of sources the same
    // from run to run.
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found)
      vfs.sources.push_back(pk3::Archive{std::make_shared<const pk3::Pk3>(pk3::Pk3::open(p.native()))});
    vfs.sources.push_back(pk3::Dir{path});
  } else if (fs::is_regular_file(st)) {
    vfs.sources.push_back(pk3::Archive{std::make_shared<const pk3::Pk3>(pk3::Pk3::open(path))});
  } else {
    tesk::fail("no such file or directory: {}", path);
  }
}

}  // namespace

Mounted open(const std::vector<std::string>& paths, std::string_view flag) {
  // All paths add to the same source list, and an empty list of paths gives a file system without
  // sources.
  Mounted q;
  for (const std::string& path : paths)
    tesk::with_context(fmt::format("{} {}", flag, path), [&] { mount_pk3_path(q.vfs, path); });
  return q;
}

std::vector<std::string> Mounted::map_names() const { return bsp_names(vfs); }

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_with(vfs, options, progress);
}

bake::Baked bake_with(const pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress) {
  // The report comes first because scene building takes it by reference. Both scene and report are
  // moved from in the last call and can't be used after it.
  bake::report::Report report = tesk_bake::assemble::fresh_report(options);
  ir::Scene scene = scene::build(vfs, options, report, progress);
  const tesk_bake::sky::VfsSky skies(vfs);
  return tesk_bake::assemble::finish_bake(std::move(scene), skies, options, std::move(report), progress);
}

std::vector<std::string> bsp_names(const pk3::Vfs& vfs) {
  std::vector<std::string> keys;
  for (const pk3::Source& s : vfs.sources) {
    if (const auto* a = std::get_if<pk3::Archive>(&s)) {
      for (const auto& [key, entry] : a->pk3->entries)
        if (ends_with(key, ".bsp")) keys.push_back(key);
    } else {
      // Whatever isn't an archive must be a folder; another kind of source would make std::get
      // throw here.
      const auto& dir = std::get<pk3::Dir>(s).path;
      pk3::walk(dir, dir, [](std::string_view k) { return ends_with(k, ".bsp"); }, keys);
    }
  }
  std::sort(keys.begin(), keys.end());
  // unique drops only neighbours, hence the sort before it. A map held by two sources is then
  // listed, or warned about, once.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::vector<std::string> names;
  for (const std::string& k : keys) {
    constexpr std::string_view head = "maps/";
    // 9 is the 5 of "maps/" plus the 4 of ".bsp", so "maps/q3dm1.bsp" with 14 characters gives
    // substr(5, 5), "q3dm1". "maps/.bsp" leaves an empty name and "maps/a/b.bsp" leaves "a/b";
    // both are refused.
    const bool fits = k.size() >= 9 && k.starts_with(head) && ends_with(k, ".bsp");
    const std::string_view mid = fits ? std::string_view(k).substr(5, k.size() - 9) : std::string_view();
    if (!fits || mid.empty() || mid.find('/') != std::string_view::npos) {
      tesk::log::warn(BAKE_LOG, "{} is a .bsp outside maps/; not offered as a map", k);
      continue;
    }
    names.emplace_back(mid);
  }
  // Cutting the extension can change the order: "maps/a-b.bsp" sorts before "maps/a.bsp" since '-'
  // is below '.', yet "a" sorts before "a-b".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tesk_bake::q3
