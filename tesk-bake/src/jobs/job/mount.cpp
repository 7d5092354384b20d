/*
 * Finds a game's install folder in the local Steam libraries when the source path is the word
 * "steam", and hands other paths straight back.
 */
#include "jobs/job/mount.h"

#include <system_error>

#include "core/error.h"
#include "core/text.h"
#include "readers/steam/steam.h"

namespace tesk_bake::job {

std::string installed(std::string_view path, std::string_view flag, std::string_view folder) {
  if (path != "steam") return std::string(path);
  for (const steam::Library& lib : steam::libraries_under(steam::client_roots())) {
    std::filesystem::path candidate = lib.path / "steamapps" / "common" / std::string(folder);
    std::error_code ec;
    // With the error code, an absent or unreadable candidate counts as no match and the search
    // goes on.
    if (std::filesystem::is_directory(candidate / "zone", ec)) return tesk::text::lossy_utf8(candidate.native());
  }
  tesk::fail("{} steam: no {} folder in the local Steam libraries", flag, folder);
}

}  // namespace tesk_bake::job
