// The built worker over synthetic Apex paks: the map listing of a paks folder, of an
// install holding paks/Win64 and of "steam" over a fake Steam home, a folder that is no
// paks folder; the synthetic map baked from a folder and from "steam" into a level that
// reads back strictly with its sidecar; bakes that fail as jobs; damaged paks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "engines/apex/support/install_writer.h"
#include "file/level_file.h"
#include "level/build.h"
#include "readers/steam/steam_home.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

// Builds one request as the worker reads it: the serialized list request ended by a newline. The
// path goes in unchanged, so the word "steam" takes the same route as a folder.
std::string list_line(const std::string& path) {
  Request::List l;
  l.source.v = Source::Apex{path};
  return Request{l}.serialize() + "\n";
}

class WorkerApex : public SteamHome {
 protected:
  // Creates the paks as empty files, so a listing over them can rest on file names alone. Of the
  // five names, the expected answer keeps mp_a and mp_b in sorted order and leaves out common.rpak
  // and both _client_perm paks.
  void paks(const fs::path& dir) {
    for (const char* n : {"common.rpak", "mp_b.rpak", "mp_b_client_perm.rpak", "mp_a.rpak", "mp_a_client_perm.rpak"})
      write(dir / n, "");
  }
};

TEST_F(WorkerApex, ListsTheMapsOfPaks) {
  fs::path lib = library("lib");
  paks(lib / "steamapps/common/Apex Legends/paks/Win64");
  // The "steam" row carries no path, so this file in the fake home is what leads the worker to the
  // library.
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  paks(root / "install/paks/Win64");
  fs::create_directories(root / "empty");
  const std::string empty = (root / "empty").string();
  // Each row pairs a source with its whole answer. The failure text holds the folder twice: once
  // as the --apex argument and once as the subject of the error.
  const std::vector<std::pair<std::string, std::string>> table = {
      {(root / "install/paks/Win64").string(), "mp_a,mp_b"},
      {(root / "install").string(), "mp_a,mp_b"},
      {"steam", "mp_a,mp_b"},
      {empty, "failed: --apex " + empty + ": " + empty +
                  " is not an Apex Legends paks directory (no common.rpak, no mp_*.rpak)"},
  };
  for (const auto& [path, want] : table) {
    const auto r = worker_test::run_worker(list_line(path));
    // A row whose wanted answer starts with "failed" also expects exit status 1 and no "mounted"
    // event. The other rows expect 0 and exactly one.
    EXPECT_EQ(r.status, want.starts_with("failed") ? 1 : 0) << r.err();
    EXPECT_EQ(worker_test::list_answer(r), want) << path << r.err();
    std::vector<std::string> names = r.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "mounted"), want.starts_with("failed") ? 0 : 1) << path;
    // "bye" ends the run even when the listing failed.
    EXPECT_EQ(names.back(), "bye");
  }
}

// One worker run with its events sorted into what the tests compare. Identity stays 0 when no
// level was written.
struct Baked {
  worker_test::WorkerRun run;
  std::vector<std::string> failures;  // per job, "ok" when it succeeded
  std::vector<std::string> stages;    // stage names, in order
  uint64_t identity = 0;
};

// Sends a single bake request with one job per output path, all for the synthetic map, then
// gathers the results from the event stream. The thread count is text because it goes straight
// into an environment variable.
Baked bake(const std::string& source, const std::vector<std::string>& outs, const std::string& threads) {
  Request::Bake b;
  b.source.v = Source::Apex{source};
  for (const std::string& out : outs) {
    BakeJob j;
    j.map = apex_test::SYNTH_MAP;
    j.out = out;
    // Asks for the symbol sidecar, which the baking test later loads through the level's path.
    j.symbols = true;
    b.jobs.push_back(j);
  }
  worker_test::RunOptions o;
  // The llvmpipe adapter renders in software, so no graphics card is needed. TESK_LSAN_SUPP must
  // expand to a string literal, since it is joined to the text before it at compile time.
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "TESK_BAKE_THREADS=" + threads,
           "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  Baked r;
  r.run = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  for (const auto& w : r.run.events()) {
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) r.failures.push_back(d->failure ? d->failure->message : "ok");
    if (const auto* e = std::get_if<Wire::Bake>(&w.v)) {
      if (const auto* p = std::get_if<tesk_bake::job::Event::Stage>(&e->event.v)) r.stages.push_back(p->name);
      // Each written level replaces the identity before it, so with several jobs only the last one
      // is kept.
      if (const auto* wr = std::get_if<tesk_bake::job::Event::Wrote>(&e->event.v)) r.identity = wr->identity;
    }
  }
  return r;
}

// True when the wanted names occur in this order, with others allowed between them. For hello,
// mounted, list, bye against a wanted hello, bye, the index goes 1, 1, 1, 2 and ends at the wanted
// size. An empty want is met by any run.
bool in_order(const std::vector<std::string>& names, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& n : names)
    if (at < want.size() && n == want[at]) ++at;
  return at == want.size();
}

TEST_F(WorkerApex, BakesTheSyntheticMap) {
  const auto hello = worker_test::run_worker("");
  for (const auto& w : hello.events())
    if (const auto* h = std::get_if<Wire::Hello>(&w.v))
      EXPECT_NE(std::find(h->engines.begin(), h->engines.end(), "apex"), h->engines.end());

  const fs::path dir = apex_test::write_install(root / "install");
  const auto listed = worker_test::run_worker(list_line(dir.string()));
  EXPECT_EQ(worker_test::list_answer(listed), apex_test::SYNTH_MAP);
  EXPECT_TRUE(in_order(listed.names(), {"hello", "mounted", "list", "bye"})) << listed.err();

  const std::string out = (root / "synth.tesk").string();
  const Baked one = bake(dir.string(), {out}, "1");
  EXPECT_EQ(one.run.status, 0) << one.run.err();
  EXPECT_EQ(one.failures, std::vector<std::string>{"ok"}) << one.run.err();
  // An Apex source mounts with each job, so a bake tells no "mounted" of its own.
  EXPECT_TRUE(in_order(one.run.names(), {"hello", "job_start", "bake", "job_done", "bye"})) << one.run.err();
  // The first thirteen stages in exact order. "entities" stands in it twice, fourth and twelfth,
  // so a set or a search by name could not replace this comparison.
  const std::vector<std::string> build = {"paks",  "lumps",   "materials", "entities",  "models",
                                          "textures", "props", "lightmaps", "world",  "brushes",
                                          "collision", "entities", "probes"};
  // Must stop the test here when stages are too few, because the next line steps the iterator
  // forward by the length of this list. Further stages may follow it.
  ASSERT_GE(one.stages.size(), build.size());
  EXPECT_EQ(std::vector<std::string>(one.stages.begin(), one.stages.begin() + long(build.size())), build);
  bool reported = false, wrote = false;
  for (const auto& w : one.run.events())
    if (const auto* e = std::get_if<Wire::Bake>(&w.v)) {
      reported = reported || std::holds_alternative<tesk_bake::job::Event::Report>(e->event.v);
      wrote = wrote || std::holds_alternative<tesk_bake::job::Event::Wrote>(e->event.v);
    }
  EXPECT_TRUE(reported && wrote);

  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(out));
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Apex);
  EXPECT_FALSE(back.batches.empty());
  ASSERT_EQ(back.breakables.size(), 2u);
  EXPECT_EQ(back.breakables[0].kind, tesk::BreakableKind::Glass);
  EXPECT_EQ(back.breakables[0].health, 250u);
  EXPECT_EQ(back.breakables[1].health, 1u);
  ASSERT_EQ(back.doors.size(), 2u);
  // Gives null when the door is of another kind, hence the fatal check before the hinge is read.
  const auto* swing = std::get_if<tesk::DoorSwing>(&back.doors[0].kind);
  ASSERT_NE(swing, nullptr);
  EXPECT_EQ(swing->hinge, (tesk::Vec3{100, 0, -100}));  // the door's origin in level axes
  // The map's two spawns in level axes (free-for-all ones are made beside them).
  ASSERT_GE(back.spawns.size(), 2u);
  EXPECT_EQ(back.spawns[0].pos, (tesk::Vec3{64, 16, -64}));
  EXPECT_EQ(back.spawns[1].pos, (tesk::Vec3{448, 16, -448}));
  EXPECT_EQ(back.hurt_volumes.size(), 1u);
  ASSERT_FALSE(back.lightmaps.empty());
  EXPECT_TRUE(back.lightmaps[0].sun_visibility);
  EXPECT_TRUE(back.light_grid);
  EXPECT_FALSE(back.props.props.empty());
  EXPECT_FALSE(back.collision_models.empty());
  // Each test below adds 0 or 1, and the three tallies are independent: one collider may count in
  // more than one.
  size_t glass = 0, mesh = 0, door = 0;
  for (const auto& c : back.colliders) {
    glass += c.breakable.has_value();
    door += c.door.has_value();
    mesh += c.kind == tesk::ColliderKind::Mesh;
  }
  EXPECT_EQ(glass, 2u);
  EXPECT_EQ(door, 2u);  // each door's hull
  EXPECT_EQ(mesh, 2u);  // the world's collision cells
  ASSERT_FALSE(back.profiles.empty());
  const tesk::LightingProfile& lp = back.profiles[0];
  EXPECT_TRUE(lp.sun);
  EXPECT_EQ(lp.sun_units, tesk::SunUnits::Source2);
  EXPECT_EQ(lp.fog_mode, tesk::FogMode::Gradient);
  EXPECT_EQ(lp.fog_start, 100.0f);
  EXPECT_EQ(lp.fog_end, 6100.0f);
  const auto loaded = tesk::symbols::load_for(out);
  EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
  // A separate worker run opens the finished level from disk, so the probe relies on nothing held
  // by the bake.
  const auto probed = worker_test::run_worker(Request{Request::Probe{out, false}}.serialize() + "\n");
  EXPECT_EQ(probed.status, 0) << probed.err();
  bool answered = false;
  for (const auto& w : probed.events()) answered = answered || std::holds_alternative<Wire::Probed>(w.v);
  EXPECT_TRUE(answered) << probed.err();

  // "steam" finds the same paks in a library; eight threads give the same level.
  fs::path lib = library("lib");
  apex_test::write_install(lib / "steamapps/common/Apex Legends");
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  // Writes to its own file, leaving the first level in place, and differs from the first bake in
  // both source and thread count.
  const Baked eight = bake("steam", {(root / "steam.tesk").string()}, "8");
  EXPECT_EQ(eight.failures, std::vector<std::string>{"ok"}) << eight.run.err();
  EXPECT_EQ(eight.identity, one.identity);
  // Zero is the starting value, so without this check two bakes that wrote nothing would pass as
  // equal.
  EXPECT_NE(one.identity, 0u);
}

// A failed job is told in its job_done event while the worker still exits with 0, unlike a failed
// listing, which exits with 1.
TEST_F(WorkerApex, FailedBakesAreJobFailures) {
  const std::string main = std::string(apex_test::SYNTH_MAP) + ".rpak";
  apex_test::InstallSpec old;
  // Used only by the header case below; each install is first written with the default spec.
  old.pak_version = 7;
  // Spoil damages a fresh install, and want builds the start of the expected message. Both take
  // the folder because it is not known until the loop creates it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::function<std::string(const fs::path&)> want;
  } cases[] = {
      {"main pak removed", [&](const fs::path& d) { fs::remove(d / main); },
       [&](const fs::path& d) { return (d / main).string() + " does not exist"; }},
      {"corrupt chunk",
       [&](const fs::path& d) { apex_test::overwrite(d / main, apex_test::corrupt_main_pak()); },
       [&](const fs::path& d) { return "decode " + (d / main).string() + ": rpak chunk 2 at raw byte 524288: kestrune: "; }},
      {"header of another version",
       [&](const fs::path& d) { apex_test::overwrite(d / main, apex_test::synth_paks(old).main); },
       [&](const fs::path& d) { return "read " + (d / main).string() + ": rpak v7, this build reads v8"; }},
  };
  for (const auto& c : cases) {
    const fs::path dir = apex_test::write_install(root / c.name);
    c.spoil(dir);
    const Baked r = bake(dir.string(), {(root / "failed.tesk").string()}, "2");
    EXPECT_EQ(r.run.status, 0) << c.name << r.run.err();
    ASSERT_EQ(r.failures.size(), 1u) << c.name << r.run.err();
    // Only the start is compared, as the corrupt chunk message goes on with the decoder's own
    // detail.
    EXPECT_TRUE(r.failures[0].starts_with(c.want(dir))) << c.name << ": " << r.failures[0];
    // The cases share this output path, so a file left by one would also show up in the next.
    EXPECT_FALSE(fs::exists(root / "failed.tesk")) << c.name;
  }
}

// The map's pak cut short (its compressed size patched to match), and common.rpak, where
// the world material lives, with its first page claiming 0xFFFFFFF0 bytes.
TEST_F(WorkerApex, DamagedPaksFailOrNameWhatWasSkipped) {
  const fs::path dir = apex_test::write_install(root / "install");
  const fs::path main = dir / (std::string(apex_test::SYNTH_MAP) + ".rpak");
  // Both paks are read before any damage, so the loop can put back whichever one a case leaves
  // whole.
  const std::vector<uint8_t> whole = worker_test::file_bytes(main);
  const std::vector<uint8_t> common = worker_test::file_bytes(dir / "common.rpak");
  // Rewrites the size stored at byte 24 after a cut, so the header agrees with the file's length.
  // A pak cut to 1128 bytes stores 1000. The input must hold at least the 128-byte header, or the
  // subtraction wraps.
  auto patch = [](std::vector<uint8_t>& b) {
    const uint64_t n = b.size() - 128;  // the compressed body after the header
    std::memcpy(b.data() + 24, &n, 8);
  };
  std::vector<worker_test::Damage> cases = worker_test::damages(whole, patch, {});
  // The last case keeps its label but gets the bytes of common.rpak. The reference points into the
  // vector, so cases must not grow after this.
  std::vector<uint8_t>& over = cases.back().bytes = common;
  // Reads two bytes, low one first: 0x34, 0x12 gives 0x1234. With 10, 0 and 2 at bytes 72, 74 and
  // 76, the first page record starts at 128 + 10 + 0 + 32 = 170, and the false size goes in at
  // 178.
  auto u16 = [&](size_t at) { return uint32_t(over[at]) | uint32_t(over[at + 1]) << 8; };
  // The page records follow the header, the streaming-file names and the segments.
  std::memcpy(over.data() + 128 + u16(72) + u16(74) + 16 * u16(76) + 8, &worker_test::OVERCLAIM, 4);
  int i = 0;
  for (const auto& d : cases) {
    // Compares addresses, which works only because the loop takes each case by reference; a copy
    // would never match.
    const bool at_common = &d == &cases.back();
    // Both paks are written every time, so exactly one is damaged and nothing carries over from
    // the case before.
    worker_test::put_bytes(main, at_common ? whole : d.bytes);
    worker_test::put_bytes(dir / "common.rpak", at_common ? d.bytes : common);
    Source s;
    s.v = Source::Apex{dir.string()};
    // The counter gives each case its own output file, from damaged0.tesk upward. The pak name
    // passed along is that of the file this case damaged.
    worker_test::expect_told(s, apex_test::SYNTH_MAP, (root / ("damaged" + std::to_string(i++) + ".tesk")).string(),
                             at_common ? "common.rpak" : main.filename().string(), d.label);
  }
}

}  // namespace
