// Bundles through the built worker: three baked OpenArena maps in each mode, one
// "bundle" line each, the index read by Python against the folder, the "bundled"
// report against the in-process one, and strict opens from the moved folder alone.
// Skips when the game data is absent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "level/blobs.h"
#include "level/build.h"
#include "run_worker.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "tools/bundle/bundle.h"
#include "tools/bundle/bundle_fixture.h"
#include "tools/share/levels.h"
#include "worker/bundle.h"
#include "worker/protocol.h"

namespace {
using namespace tesk_app::worker::protocol;
namespace fs = std::filesystem;
namespace job = tesk_bake::job;
namespace bundle = tesk_bake::bundle;
using tesk_bake::testing::BASEOA;

// The order matters: the levels baked and the levels opened from them are matched to these names
// by index.
const std::vector<std::string> MAPS = {"aggressor", "oa_ctf2", "q3dm6ish"};

// Both packs are needed, since the bake mounts the maps and the textures together. One missing
// file is enough to skip.
bool have_data() {
  return fs::is_regular_file(BASEOA + "/pak1-maps.pk3") && fs::is_regular_file(BASEOA + "/pak4-textures.pk3");
}

struct Folder {
  // The process id keeps test processes running at once apart. The destructor removes the whole
  // tree, also when a failed ASSERT leaves the test early.
  fs::path path = fs::temp_directory_path() / fmt::format("tesk-bundle-test-{}", ::getpid());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

tesk_bake::bake::report::Options quick(const std::string& map) {
  tesk_bake::bake::report::Options o;
  // The preset goes in first, so whatever it sets gives way to the caps and to no_post, which come
  // after it.
  job::apply_preset(job::Preset::Fast, o);
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = true;
  return o;
}

std::vector<fs::path> bake_all(const fs::path& dir) {
  const std::vector<std::string> paks = {BASEOA + "/pak1-maps.pk3", BASEOA + "/pak4-textures.pk3"};
  tesk_bake::bake::report::Options o = quick(MAPS[0]);
  // One frontend serves all three bakes. It is opened with the first map's options, while each run
  // below gets options naming its own map.
  const tesk_bake::bake::Frontend f = job::open_frontend(job::Source{job::Source::Pk3{paks}}, o, job::Explicit{});
  // Stands in for the still renderer and hands back two empty lists, so no time goes into shots.
  const job::Stills none = [](const std::string&, const tesk::BakedLevel&, const tesk_bake::shots::Pose&,
                              const tesk_bake::shots::Options&) {
    return std::pair{std::vector<tesk::BakedShot>{}, std::vector<tesk_bake::shots::Stats>{}};
  };
  std::vector<fs::path> out;
  for (const std::string& map : MAPS) {
    job::Outputs outputs;
    outputs.out = (dir / (map + ".tesk")).string();
    job::run_one(f, quick(map), outputs, [](const job::Event&) {}, none);
    // Paths are collected in the order of MAPS, which the caller's indexing relies on.
    out.push_back(outputs.out);
  }
  return out;
}

using worker_test::WorkerRun;

// `tesk --worker` given one request line, its standard input kept open until "bye".
WorkerRun run_worker(const std::string& line) { return worker_test::run_worker(line + "\n"); }

// The text of a value with every occurrence of `from` replaced.
std::string with_paths(const tesk::json::Value& v, const std::string& from, const std::string& to) {
  std::string s = tesk::json::dump(v);
  // The search resumes behind the inserted text, so a replacement that contained `from` would not
  // be replaced again without end. `from` must not be empty, as an empty string matches at every
  // position.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TEST(WorkerBundle, ThreeRealMapsInEachMode) {
  if (!have_data()) GTEST_SKIP() << "OpenArena data is not installed";
  Folder dir;
  const std::vector<fs::path> levels = bake_all(dir.path / "src");
  // The sources are read into memory before any bundling. They remain the reference for the image
  // comparisons after their folder has been deleted.
  std::vector<tesk::BakedLevel> src;
  for (const auto& p : levels) src.push_back(sharetest::strict(p.string()));

  for (bundle::Mode m : {bundle::Mode::Shared, bundle::Mode::Fat, bundle::Mode::Thin}) {
    const std::string name(bundle::mode_name(m));
    SCOPED_TRACE(name);
    Request::Bundle req;
    for (const auto& p : levels) req.levels.push_back(p.string());
    req.options.mode = m;
    req.options.out = (dir.path / "out" / name).string();
    // The clock is read on both sides of the run, so the index's time stamp has a lower and an
    // upper bound.
    const time_t before = ::time(nullptr);
    const WorkerRun r = run_worker(Request{req}.serialize());
    const time_t after = ::time(nullptr);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names;
    std::optional<tesk::json::Value> report;
    for (const auto& l : r.lines) {
      auto w = Wire::deserialize(l);
      ASSERT_TRUE(w) << l;
      // Log events are left out, as the test does not fix how many there are. The remaining
      // sequence must match exactly.
      if (w->name() == "log") continue;
      names.emplace_back(w->name());
      if (auto* b = std::get_if<Wire::Bundled>(&w->v)) report = b->report;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"hello", "bundled", "bye"}));
    ASSERT_TRUE(report);
    EXPECT_EQ(bundletest::python_check(req.options.out), "ok");
    const bundle::BundleIndex index = bundle::index_of(req.options.out);
    EXPECT_EQ(index.objects.size(), report->find("files")->items.size());
    const std::string updated = tesk::json::parse(bundletest::slurp(req.options.out + "/index.json")).find("updated")->s;
    // The stamps are compared as strings, so this relies on utc_text writing times whose text
    // order is their time order.
    EXPECT_GE(updated, bundle::utc_text(before));
    EXPECT_LE(updated, bundle::utc_text(after));

    // The same bundle in process, elsewhere: the same report but for its folder.
    bundle::Options here = req.options;
    // Only the output folder differs from the worker's options, so any other difference between
    // the two reports is a real one.
    here.out = (dir.path / "here" / name).string();
    const bundle::Report mine = bundle::bundle(levels, here);
    // Each report names its own folder. Both names become the same marker before the texts are
    // compared.
    EXPECT_EQ(with_paths(*report, req.options.out, "<out>"),
              with_paths(tesk_app::worker::bundle::report_value(mine), here.out, "<out>"));
  }

  // Moved elsewhere, the sources gone: each folder alone.
  const fs::path moved = dir.path / "moved";
  // One rename moves the bundles of all three modes. A level that named its blobs by the old
  // absolute path would no longer open.
  fs::rename(dir.path / "out", moved);
  // With the sources and the in-process bundles gone, no other copy of the images is left in the
  // test's folder to be found by chance.
  fs::remove_all(dir.path / "src");
  fs::remove_all(dir.path / "here");
  for (size_t i = 0; i < MAPS.size(); ++i) {
    SCOPED_TRACE(MAPS[i]);
    const std::string file = MAPS[i] + ".tesk";
    const tesk::BakedLevel shared = sharetest::strict((moved / "shared" / file).string());
    ASSERT_EQ(shared.textures.size(), src[i].textures.size());
    // Images are compared byte by byte and in order, so a bundle that swapped two of them would
    // fail.
    for (size_t t = 0; t < shared.textures.size(); ++t) EXPECT_EQ(shared.textures[t].bytes, src[i].textures[t].bytes);
    // The fat level is moved into an empty folder of its own, so it can open only if it carries
    // its images itself.
    const fs::path alone = moved / ("alone-" + MAPS[i]);
    fs::create_directory(alone);
    fs::rename(moved / "fat" / file, alone / file);
    const tesk::BakedLevel fat = sharetest::strict((alone / file).string());
    ASSERT_EQ(fat.textures.size(), src[i].textures.size());
    for (size_t t = 0; t < fat.textures.size(); ++t) EXPECT_EQ(fat.textures[t].bytes, src[i].textures[t].bytes);
    // A thin level comes without its images, so the strict open has to fail, and with the message
    // about missing blobs rather than some other error.
    EXPECT_NE(tesk::fixture::error_of([&] { sharetest::strict((moved / "thin" / file).string()); })
                  .find("that neither its tesk.assets nor any blob file at hand holds"),
              std::string::npos);
  }
  // A thin bundle must not ship blob files either, or the failed open above would be hiding images
  // that were there.
  for (const auto& e : fs::directory_iterator(moved / "thin")) EXPECT_NE(e.path().extension(), ".krin");
  // Images two levels name lie only in the shared parts.
  size_t shared_parts = 0;
  // The comparison adds 1 for a .krin file and 0 for anything else.
  for (const auto& e : fs::directory_iterator(moved / "shared")) shared_parts += e.path().extension() == ".krin";
  EXPECT_GE(shared_parts, 1u);
}

// Two workers bundling one target at once, twenty times: one builds the bundle, with an
// index that md5sum and stat agree with; the other is refused, as running or, when the
// first was already done, as a target that is not empty. Never two successes, and no
// staging folder stays behind.
TEST(WorkerBundle, TwoBundlesOfOneTargetAtOnce) {
  Folder dir;
  std::vector<std::string> levels;
  // Neighbouring levels have a number in common: l0 is built from 1 and 2, l1 from 2 and 3, l2
  // from 3 and 4.
  for (uint32_t i = 0; i < 3; ++i)
    levels.push_back(sharetest::put((dir.path / "src" / fmt::format("l{}.tesk", i)).string(),
                                    sharetest::level_of(i + 1, i + 2), sharetest::As::Keyed));
  size_t running = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Every round needs a new target. A folder filled by an earlier round would get both workers
    // refused.
    const std::string out = (dir.path / fmt::format("site{}", round)).string();
    Request::Bundle req;
    req.levels = levels;
    // Even rounds bundle fat and odd ones shared, ten of each.
    req.options.mode = round % 2 ? bundle::Mode::Shared : bundle::Mode::Fat;
    req.options.out = out;
    const std::string line = Request{req}.serialize();
    WorkerRun runs[2];
    {
      // Each thread writes its own slot of the array, and the join comes before either is read, so
      // no lock is needed.
      std::thread other([&] { runs[1] = run_worker(line); });
      runs[0] = run_worker(line);
      other.join();
    }
    size_t ok = 0;
    for (const WorkerRun& r : runs) {
      std::optional<tesk::json::Value> report;
      std::optional<Failure> failure;
      for (const auto& w : r.events()) {
        if (auto* b = std::get_if<Wire::Bundled>(&w.v)) report = b->report;
        if (auto* f = std::get_if<Wire::Failed>(&w.v)) failure = f->failure;
      }
      // Two booleans that differ mean exactly one of them is set: a worker reports a bundle or a
      // failure, not both and not neither.
      ASSERT_NE(report.has_value(), failure.has_value()) << r.err();
      if (report) {
        ++ok;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(bundletest::python_check(out), "ok");
        const auto& files = report->find("files")->items;
        const bundle::BundleIndex index = bundle::index_of(out);
        // The sizes must agree before the loop below indexes both lists in step.
        ASSERT_EQ(files.size(), index.objects.size());
        for (size_t i = 0; i < files.size(); ++i) {
          EXPECT_EQ(files[i].find("name")->s, index.objects[i].name);
          // The etag is checked against an MD5 taken from the finished file, so a file overwritten
          // by the losing worker would show here.
          EXPECT_EQ(files[i].find("etag")->s, bundletest::md5sum(fs::path(out) / index.objects[i].name));
        }
      } else {
        EXPECT_EQ(r.status, 1);
        // Which refusal comes depends on timing: the first when the two runs overlap, the second
        // when the loser looks at the target after the winner has filled it.
        const bool busy = failure->message == "another bundle of " + out + " is running";
        const bool done = failure->message == out + " is not empty; choose a new folder";
        EXPECT_TRUE(busy || done) << failure->message;
        running += busy;
      }
    }
    EXPECT_EQ(ok, 1u);
    // Looks beside the targets, in their parent folder, for names that contain ".partial".
    for (const auto& e : fs::directory_iterator(dir.path))
      EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
  }
  // Printed and not asserted, because the split between the two refusals changes from run to run.
  std::printf("%zu of 20 second bundles were refused as running\n", running);
}

}  // namespace
