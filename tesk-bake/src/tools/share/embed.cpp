/*
 * Rewrites levels one by one, in place, to a named file or into a folder. On the embed path a
 * level is opened with the stores it may read from, planned, written to a temporary file beside
 * its destination and renamed over it; the strip path reads the level without stores and passes on
 * the destination itself. Both check the destination rules before the first level is read. A
 * failure part way leaves the levels already finished as they are.
 */
#include <fmt/core.h>

#include <system_error>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "embed/embed.h"
#include "tools/share/share.h"

namespace tesk_bake::share {

using tesk::Error;
using tesk::fail;

namespace {

void make_parent(const stdfs::path& dest) {
  stdfs::path parent = dest.parent_path();
  // A bare file name has an empty parent: it lands in the current folder, so there is nothing to
  // create.
  if (parent.empty()) return;
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("create {}", parent.string()));
}

// One stem per level written into one folder: two would share a destination or a
// sidecar and the later would silently replace the earlier.
void check_stems(const std::vector<stdfs::path>& levels) {
  std::set<std::string> names;
  for (const stdfs::path& p : levels) {
    std::string name = stem_of(p);
    if (!names.insert(name).second) fail("two levels given are called {}", name);
  }
}

stdfs::path dest_of(const stdfs::path& level, const std::optional<stdfs::path>& out,
                    const std::optional<stdfs::path>& out_dir) {
  // A named file wins over the folder, which is why check_stems is skipped when one is given.
  if (out) return *out;
  return destination(level, out_dir);
}

}  // namespace

std::vector<EmbedReport> embed(const std::vector<stdfs::path>& levels, const EmbedOptions& options) {
  if (options.out && levels.size() != 1) fail("one output file was named for several levels; name a folder for them instead");
  if (!options.out && options.out_dir) check_stems(levels);
  StoreList stores = open_stores(options.stores);
  StoreList outside = open_stores(options.outside);
  Beside beside;
  // Nothing is skipped here, so each readable .krin file beside a level can serve as a source, and
  // `beside` keeps it open for later levels in the same folder.
  const std::set<std::string> skip;
  std::vector<EmbedReport> reports;
  for (const stdfs::path& path : levels) {
    tesk::file::LevelFile lf = open_level(path, stores, beside, skip);
    tesk::embed::KeyedPlan plan = tesk::with_context(path.string(), [&] { return tesk::embed::plan(lf); });
    const stdfs::path dest = dest_of(path, options.out, options.out_dir);
    make_parent(dest);
    const stdfs::path temp = temp_for(dest);
    // A blob stays inside unless some outside store has its key; with no outside stores the answer
    // is yes for each key.
    auto keep = [&](const Key& key) {
      for (const auto& s : outside) {
        if (s->stat(key)) return false;
      }
      return true;
    };
    tesk::embed::Written w = tesk::with_context(
        path.string(), [&] { return tesk::embed::write(lf, plan, keep, temp.string()); });
    move_into(temp, dest);
    // Runs after the move, when `dest` exists and canonical can resolve it. The sidecar is left
    // alone only when the level kept both its identity and its place.
    if (w.identity != lf.identity() || share::canonical(dest) != share::canonical(path)) restamp(path, dest);
    reports.push_back(EmbedReport{tesk::text::lossy_utf8(dest.string()), fmt::format("{:016x}", lf.identity()),
                                  fmt::format("{:016x}", w.identity), w.blobs, w.bytes});
  }
  return reports;
}

std::vector<std::pair<stdfs::path, uint64_t>> strip(const std::vector<stdfs::path>& levels,
                                                    const std::optional<stdfs::path>& out,
                                                    const std::optional<stdfs::path>& out_dir) {
  if (out && levels.size() != 1) fail("one output file was named for several levels; name a folder for them instead");
  if (!out && out_dir) check_stems(levels);
  std::vector<std::pair<stdfs::path, uint64_t>> done;
  for (const stdfs::path& path : levels) {
    tesk::file::LevelFile lf =
        tesk::with_context(path.string(), [&] { return tesk::file::LevelFile::read(path.string()); });
    const stdfs::path dest = dest_of(path, out, out_dir);
    make_parent(dest);
    uint64_t id = tesk::with_context(path.string(), [&] { return tesk::embed::strip(lf, dest.string()); });
    // Unlike embed, an in-place run never restamps here, whatever identity comes back.
    if (share::canonical(dest) != share::canonical(path)) restamp(path, dest);
    done.emplace_back(dest, id);
  }
  return done;
}

}  // namespace tesk_bake::share
