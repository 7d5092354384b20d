/*
 * Turns a job's paths into a mounted file system and answers from it: the map names are the keys
 * the mount collected, and a bake hands that same file system on with its options. A Steam search
 * without a result becomes an error here.
 */
#include "engines/reflex/reflex.h"

#include "core/error.h"
#include "engines/reflex/build/build.h"

namespace tesk_bake::reflex {

Mounted open(const std::vector<std::string>& paths) {
  if (paths.size() == 1 && paths[0] == "steam") {
    auto found = vfs::ReflexVfs::steam();
    if (!found) tesk::fail("--reflex steam: no Reflex Arena install (steamapps/common/reflexfps) in the local Steam libraries");
    return Mounted{std::move(*found)};
  }
  return Mounted{vfs::ReflexVfs::open(paths)};
}

std::vector<std::string> Mounted::map_names() const {
  std::vector<std::string> names;
  for (const auto& [name, path] : vfs.maps) names.push_back(name);
  return names;
}

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_reflex_with(vfs, options, progress);
}

}  // namespace tesk_bake::reflex
