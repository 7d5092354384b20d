/*
 * Opens a game's install from a folder, logs what was found and hands back a game object that owns
 * the mounted file system. The members of that object only forward to it: map names come straight
 * from the file system, and a bake passes it by reference to the game's bake function.
 */
#include "engines/iw/iw.h"

#include <fmt/format.h>

#include <filesystem>
#include <type_traits>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/iw/bake/bake.h"

namespace tesk_bake::iw {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

}  // namespace

// The file system type is taken from the type of `M`'s `vfs` member, so a new game struct picks
// its own reader without another template argument.
template <typename M>
M open(const std::string& folder, std::string_view flag) {
  using Vfs = decltype(M::vfs);
  // Only the opening runs under the flag and folder context, so a failure there names the option
  // and path that caused it.
  Vfs vfs = tesk::with_context(fmt::format("{} {}", flag, folder), [&] { return Vfs::open(folder); });
  const size_t maps = vfs.map_names().size();
  const std::string zones = tesk::text::lossy_utf8(vfs.zone_dir.native());
  // The branch not taken is discarded at compile time, so `Bo3Vfs` need not have an `archives`
  // member.
  if constexpr (std::is_same_v<Vfs, bo3::vfs::Bo3Vfs>) {
    tesk::log::info(JOB_LOG, "{} maps under {}", maps, zones);
  } else {
    tesk::log::info(JOB_LOG, "{} maps under {}, {} archives under {}", maps, zones, vfs.archives,
                    tesk::text::lossy_utf8((std::filesystem::path(folder) / "main").native()));
  }
  // Comes last: the map count, zone path and log line all read `vfs` before it is moved from.
  return M{std::move(vfs)};
}

// The template's body is visible only in this source file, so other callers link against these
// instantiations; a further game needs its own line here.
template Cod4 open<Cod4>(const std::string&, std::string_view);
template Bo1 open<Bo1>(const std::string&, std::string_view);
template Bo3 open<Bo3>(const std::string&, std::string_view);
template Mw2 open<Mw2>(const std::string&, std::string_view);

std::vector<std::string> Cod4::map_names() const { return vfs.map_names(); }
std::vector<std::string> Bo1::map_names() const { return vfs.map_names(); }
std::vector<std::string> Bo3::map_names() const { return vfs.map_names(); }
std::vector<std::string> Mw2::map_names() const { return vfs.map_names(); }

bake::Baked Cod4::bake(const bake::report::Options& o, const tesk::Progress& p) const {
  return bake::bake_cod4_with(vfs, o, p);
}
bake::Baked Bo1::bake(const bake::report::Options& o, const tesk::Progress& p) const {
  return bake::bake_bo1_with(vfs, o, p);
}
bake::Baked Bo3::bake(const bake::report::Options& o, const tesk::Progress& p) const {
  return bake::bake_bo3_with(vfs, o, p);
}
bake::Baked Mw2::bake(const bake::report::Options& o, const tesk::Progress& p) const {
  return bake::bake_mw2_with(vfs, o, p);
}

}  // namespace tesk_bake::iw
