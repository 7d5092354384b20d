/*
 * Turns a job's path into an opened install, then answers map listings and single-map bakes from
 * it by handing the held file system on to the bake code.
 */
#include "engines/swbf2/swbf2.h"

#include <fmt/format.h>

#include <optional>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/swbf2/scene/scene.h"

namespace tesk_bake::swbf2 {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

}  // namespace

Mounted open(const std::string& path, std::string_view flag) {
  std::optional<vfs::Swbf2Vfs> found;
  // The match is exact and case-sensitive, so a real folder of that name can still be given as
  // "./steam".
  if (path == "steam") {
    found = vfs::Swbf2Vfs::steam();
    if (!found) tesk::fail("--swbf2 steam: no Star Wars Battlefront II Classic install in the local Steam libraries");
  } else {
    found = tesk::with_context(fmt::format("{} {}", flag, path), [&] { return vfs::Swbf2Vfs::open(path); });
  }
  tesk::log::info(JOB_LOG, "{} maps under {}", found->maps.size(), tesk::text::lossy_utf8(found->root.native()));
  // Both branches have either filled `found` or thrown by now, so it can be dereferenced.
  return Mounted{std::move(*found)};
}

std::vector<std::string> Mounted::map_names() const {
  std::vector<std::string> names;
  for (const auto& [name, path] : vfs.maps) names.push_back(name);
  return names;
}

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_swbf2_with(vfs, options, progress);
}

}  // namespace tesk_bake::swbf2
