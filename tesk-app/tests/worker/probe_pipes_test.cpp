// The probe through the built worker on a real OpenArena level: the event sequence,
// the text on standard output against the probe run in this process, the verdict
// against the checks, the spawn census against a count made here, and a missing level.
// Skips when the game data is absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "checks/analyse.h"
#include "file/level_file.h"
#include "gametypes/gametypes.h"
#include "index/index.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "level/blobs.h"
#include "level/build.h"
#include "run_worker.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "symbols/sidecar.h"
#include "tools/probe/probe.h"
#include "view/view.h"
#include "worker/protocol.h"

namespace {
using namespace tesk_app::worker::protocol;
namespace fs = std::filesystem;
namespace probe = tesk_bake::probe;

// The level lives in one archive and its textures in the other, so baked() hands both to the job
// as a single pk3 source and have_data() wants both before a test runs.
const std::string MAPS = tesk_bake::testing::BASEOA + "/pak1-maps.pk3";
const std::string TEXTURES = tesk_bake::testing::BASEOA + "/pak4-textures.pk3";

struct Folder {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  fs::path path = fs::temp_directory_path() / fmt::format("tesk-probe-pipes-{}", ::getpid());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

struct Answer {
  std::vector<Wire> events;
  std::vector<std::string> names;
  std::string out;  // standard output
  // The value -1 stands until ask() fills it in, and it matches neither the 0 nor the 1 that the
  // tests expect.
  int status = -1;
};

// `tesk --worker` given one request line; standard input stays open until "bye",
// standard output kept apart so that neither stream can stall the other.
Answer ask(const std::string& line) {
  const worker_test::WorkerRun w = worker_test::run_worker(line, {.keep_out = true});
  Answer a;
  a.events = w.events();
  a.names = w.names();
  a.out = w.out;
  a.status = w.status;
  return a;
}

// The worker reads its request as one line. serialize() leaves out the line end, so it is added
// here.
std::string probe_line(const std::string& path, bool problems) {
  return Request{Request::Probe{path, problems}}.serialize() + "\n";
}

// The report's timing line differs between any two runs.
std::string timeless(const std::string& text) {
  // Only the two numbers are masked: "index built in 12 ms, checks ran in 340 ms" becomes "index
  // built in _ ms, checks ran in _ ms". Both texts go through this before they are compared, and
  // any other difference between them still fails the test.
  return std::regex_replace(text, std::regex("index built in [0-9]+ ms, checks ran in [0-9]+ ms"),
                            "index built in _ ms, checks ran in _ ms");
}

// A small map baked once, with its sidecar.
const std::string& baked(const Folder& f) {
  // The lambda runs on the first call only, and its path is kept for the life of the process. A
  // later call gets that same path whatever folder it passes, so the first folder has to outlast
  // every use of the level.
  static const std::string path = [&] {
    tesk_bake::bake::report::Options o;
    // The preset goes in first so that the map, the caps and no_post set below stand over whatever
    // it wrote.
    tesk_bake::job::apply_preset(tesk_bake::job::Preset::Fast, o);
    o.map = "oa_ctf2";
    tesk_bake::testing::quick_caps(o);
    o.no_post = true;
    const tesk_bake::bake::Frontend fe = tesk_bake::job::open_frontend(
        tesk_bake::job::Source{tesk_bake::job::Source::Pk3{{MAPS, TEXTURES}}}, o, tesk_bake::job::Explicit{});
    tesk_bake::job::Outputs outputs;
    outputs.out = (f.path / "oa_ctf2.tesk").string();
    // The test needs the sidecar twice: the checks it runs itself take the symbols, and the second
    // output line must name the file.
    outputs.symbols = true;
    const tesk_bake::job::Stills none = [](const std::string&, const tesk::BakedLevel&, const tesk_bake::shots::Pose&,
                                           const tesk_bake::shots::Options&) {
      return std::pair{std::vector<tesk::BakedShot>{}, std::vector<tesk_bake::shots::Stats>{}};
    };
    tesk_bake::job::run_one(fe, o, outputs, [](const tesk_bake::job::Event&) {}, none);
    return outputs.out;
  }();
  return path;
}

bool have_data() { return fs::is_regular_file(MAPS) && fs::is_regular_file(TEXTURES); }

TEST(WorkerProbe, ARealLevelAnswersAsTheProbeInProcessDoes) {
  if (!have_data()) GTEST_SKIP() << "OpenArena data is not installed";
  // Static, because baked() keeps a path into this folder after the test body has ended.
  static Folder f;
  const std::string& path = baked(f);

  const Answer a = ask(probe_line(path, true));
  EXPECT_EQ(a.status, 0);
  // This has to stop the test on a mismatch: the next line takes events[1] and expects a Probed in
  // it.
  ASSERT_EQ(a.names, (std::vector<std::string>{"hello", "probed", "bye"}));
  const bool failed = std::get<Wire::Probed>(a.events[1].v).failed;

  probe::Options o = probe::Options::defaults();
  // Matches the true in the request line; otherwise the two reports would differ in scope.
  o.problems = true;
  std::string here;
  // The probe hands over its text in pieces. Joining them makes the comparison independent of
  // where the pieces were cut.
  const bool flag = probe::run(path, o, [&](std::string_view t) { here.append(t); });
  EXPECT_EQ(failed, flag);
  EXPECT_EQ(timeless(a.out), timeless(here));

  // The verdict is whether the checks give a spawn an ERROR for falling or standing in solid.
  const tesk::file::LevelFile lf = tesk::file::read_resolved(path);
  const tesk::BakedLevel level = tesk::file::level_at_hand(lf);
  const tesk_diag::view::Retained r = tesk_diag::view::Retained::from_baked(level);
  const auto ix = tesk_diag::index::Index::build(r.level(), r.mesh());
  const tesk::symbols::Loaded sym = tesk::symbols::load_for(path);
  ASSERT_TRUE(sym.symbols) << sym.status.text();
  // The limits are written out here and not taken from the probe's options, so the expected
  // verdict is worked out apart from the probe's own settings.
  const tesk_diag::CheckOptions checks{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  const tesk_diag::Findings found = tesk_diag::analyse_with(ix, r.level(), r.mesh(), &*sym.symbols, checks);
  bool want = false;
  // One matching finding is enough. The same two checks at a lower severity, or an Error from
  // another check, leave the verdict false.
  for (const auto& x : found.findings)
    want |= x.severity == tesk_diag::Severity::Error && (x.check == "spawn.no_floor" || x.check == "spawn.blocked");
  EXPECT_EQ(flag, want);

  // Header, symbols, census (as counted here), findings, summary, then the report.
  std::vector<std::string> lines;
  // Splits the output into lines without their line ends. For "a\nb" the first pass takes "a" and
  // moves to 2; the second finds no newline, so substr runs to the end and gives "b". A newline at
  // the very end adds no empty line.
  for (size_t at = 0; at < a.out.size();) {
    const size_t nl = a.out.find('\n', at);
    lines.push_back(a.out.substr(at, nl - at));
    at = nl == std::string::npos ? a.out.size() : nl + 1;
  }
  ASSERT_GE(lines.size(), 4u);
  // Three indices make one triangle, hence the division.
  EXPECT_EQ(lines[0], fmt::format("{}: {} spawns, {} colliders, {} batches, {} triangles", path, level.spawns.size(),
                                  level.colliders.size(), level.batches.size(), level.indices.size() / 3));
  EXPECT_TRUE(lines[1].starts_with("  symbols " + (f.path / "oa_ctf2.quib").string() + ": ")) << lines[1];
  // The map is sorted by key, so the loop below also requires the worker to print its census in
  // that order.
  std::map<std::string, size_t> count;
  for (const tesk::Spawn& s : level.spawns) {
    // A spawn for team red gives the text team Some("red"), one without a team gives team None,
    // and a spawn without game types counts under modes any.
    const std::string team = s.team ? "Some(\"" + *s.team + "\")" : "None";
    const std::string modes = s.gametypes ? tesk::gametypes::describe(*s.gametypes) : "any";
    ++count[std::string(tesk::spawn_kind_name(s.kind)) + " team " + team + " modes " + modes];
  }
  size_t k = 2;
  for (const auto& [key, n] : count) {
    ASSERT_LT(k, lines.size());
    // The count is padded to four places: 12 spawns print as four spaces, 12, one space and the
    // key.
    EXPECT_EQ(lines[k++], fmt::format("  {:4} {}", n, key));
  }
  while (k < lines.size() && lines[k].starts_with("  spawn.")) ++k;
  // The finding lines were skipped by their prefix, since the comparison with the in-process text
  // already covers them. Two lines must remain, the summary and the head of the report.
  ASSERT_LT(k + 1, lines.size());
  EXPECT_TRUE(lines[k].starts_with(fmt::format("  {} spawns: ", level.spawns.size()))) << lines[k];
  EXPECT_TRUE(lines[k + 1].starts_with("# tesk level dump: ")) << lines[k + 1];
  // "scope=problems" has 14 characters, so this position means that the line ends with it. If the
  // text is absent, find gives npos, which cannot equal the right side for a line this long.
  EXPECT_EQ(lines[k + 1].find("scope=problems"), lines[k + 1].size() - 14);
}

TEST(WorkerProbe, AMissingLevelFails) {
  Folder f;
  // The folder exists and the file does not, so what fails is the level itself and not its
  // directory.
  const std::string path = (f.path / "none.tesk").string();
  const Answer a = ask(probe_line(path, true));
  EXPECT_EQ(a.status, 1);
  // A failed request still opens with hello and closes with bye; failed takes the place of the
  // result event.
  ASSERT_EQ(a.names, (std::vector<std::string>{"hello", "failed", "bye"}));
  const Failure& fail = std::get<Wire::Failed>(a.events[1].v).failure;
  EXPECT_EQ(fail.kind, FailureKind::Refused);
  EXPECT_NE(fail.message.find(path), std::string::npos) << fail.message;
  EXPECT_TRUE(a.out.empty()) << a.out;
}

}  // namespace
