/*
 * Picks a blob tool by the request's verb and number of paths, and passes its text on through a
 * line callback. The second run supplies a callback that prints.
 */
#include "worker/krin.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/error.h"
#include "tools/blobs/blobs.h"

namespace tesk_app::worker::krin {

namespace blobs = tesk_bake::blobs;
namespace stdfs = std::filesystem;

namespace {
// The grace the worker gives blobs no level names.
constexpr blobs::Window RECENT{3600, 0};

std::vector<stdfs::path> paths_of(const std::vector<std::string>& in) { return {in.begin(), in.end()}; }
}  // namespace

void run(const protocol::Request::Krin& r, const Lines& out) {
  const size_t n = r.paths.size();
  // The last verify branch takes whatever count it gets, so an empty list has to be stopped here.
  if (r.verb == "verify" && n == 0) tesk::fail("verify needs blob files");
  if (r.verb == "gc" && n == 1) {
    const std::vector<stdfs::path> maps = paths_of(r.maps);
    const blobs::GcReport report = blobs::gc(r.paths[0], maps, RECENT, r.dry_run);
    out(blobs::gc_line(r.paths[0], report, r.dry_run));
  } else if (r.verb == "compact" && n == 1) {
    out(blobs::compact_line(r.paths[0], blobs::compact(r.paths[0])));
  } else if (r.verb == "verify") {
    blobs::verify(paths_of(r.paths), out);
  } else {
    // Reached by an unknown verb, and by gc or compact without exactly one path: gc with 2 paths
    // ends here.
    tesk::fail("krin {} with {} files is not something it does", r.verb, n);
  }
}

void run(const protocol::Request::Krin& r) {
  run(r, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing per line lets a reader on a pipe see it at once.
    std::fflush(stdout);
  });
}

}  // namespace tesk_app::worker::krin
