/*
 * Resolves a job's path to one paks folder, fills in the options the job left open, and hands each
 * bake to `bake_apex_with`. `open` edits the caller's options in place, so they should reach
 * `bake` only after it has run.
 */
#include "engines/apex/apex.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/log.h"
#include "engines/apex/build/build.h"
#include "engines/apex/vfs/vfs.h"
#include "scene/report/options.h"

namespace tesk_bake::apex {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

}  // namespace

Mounted open(const std::string& path, std::string_view flag, bake::report::Options& options,
             const std::vector<std::string>& limits, bool ground_cover) {
  std::string dir = tesk::with_context(fmt::format("{} {}", flag, path), [&] { return vfs::paks_dir(path); });
  const std::vector<std::string> maps = vfs::map_names(dir);
  tesk::log::info(JOB_LOG, "{} maps under {}", maps.size(), dir);
  auto named = [&](const char* n) { return std::find(limits.begin(), limits.end(), n) != limits.end(); };
  // Only limits the job did not name are overwritten: with `limits` holding just "orm", the
  // caller's orm_max stays and the other three become 2048, 1024 and 1024.
  if (!named("textures")) options.textures_max = 2048;
  if (!named("normal")) options.normal_max = 1024;
  if (!named("orm")) options.orm_max = 1024;
  if (!named("emissive")) options.emissive_max = 1024;
  if (!ground_cover) options.ground_cover = false;
  return Mounted{std::move(dir)};
}

std::vector<std::string> Mounted::map_names() const {
  try {
    // Only tesk::Error becomes an empty list; any other exception still leaves.
    return vfs::map_names(dir);
  } catch (const tesk::Error&) {
    return {};
  }
}

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake::bake_apex_with(dir, options, progress);
}

}  // namespace tesk_bake::apex
