// The built worker over a synthetic Battlefront II install: the map listing (tat2_sky.lvl
// is no map), bakes of the ctf and the default mode that read back strictly with their
// sidecars, the same level at one and four threads, bakes of a damaged map that fail or
// name what they skipped, and "steam" over a fake Steam home.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engines/swbf2/tat2.h"
#include "file/level_file.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam_home.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

// The first list or failure among the events decides the result. A failure becomes a single
// "failed: ..." entry, so tests compare both outcomes in the same way; a run with neither gives an
// empty list.
std::vector<std::string> listed(const worker_test::WorkerRun& r) {
  for (const auto& w : r.events()) {
    if (const auto* a = std::get_if<Wire::List>(&w.v)) return a->maps;
    if (const auto* f = std::get_if<Wire::Failed>(&w.v)) return {"failed: " + f->failure.message};
  }
  return {};
}

std::string list_line(const std::string& path) {
  Request::List l;
  l.source.v = Source::Swbf2{path};
  return Request{l}.serialize() + "\n";
}

// The report stays empty when the run sent none, so a later search for a line in it fails.
struct Baked {
  worker_test::WorkerRun run;
  std::vector<std::string> report;
};

// Without a mode the option is left unset and the worker picks its default. A failed job is
// recorded as a test failure here, but the run is still returned for the caller's own checks.
Baked bake(const std::string& folder, const std::string& out, std::optional<std::string> mode, const char* threads) {
  Request::Bake b;
  b.source.v = Source::Swbf2{folder};
  BakeJob j;
  j.map = "tat2";
  j.out = out;
  j.symbols = true;
  j.preset = tesk_bake::job::Preset::Fast;  // small textures and sky: the road is what counts here
  if (mode) j.options.swbf2_mode = *mode;
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", std::string("TESK_BAKE_THREADS=") + threads,
           "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  Baked out_run{worker_test::run_worker(Request{b}.serialize() + "\n", o), {}};
  for (const auto& w : out_run.run.events()) {
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
      if (const auto* r = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) out_run.report = r->lines;
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) EXPECT_FALSE(d->failure) << d->failure->message;
  }
  return out_run;
}

// Compares whole lines, so the caller must include the leading spaces of an indented note.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(WorkerSwbf2, ListsAndBakesTat2) {
  tesk_test::Scratch t;
  swbf2_test::write_tat2(t.root);
  const std::string folder = t.path("");
  const auto l = worker_test::run_worker(list_line(folder));
  EXPECT_EQ(l.status, 0) << l.err();
  EXPECT_EQ(listed(l), std::vector<std::string>{"tat2"}) << l.err();

  struct Case {
    std::optional<std::string> mode;
    // The layer name whose hash the report must show; it also names the output file, which keeps
    // the two bakes apart.
    std::string hash_of;
  };
  uint64_t identity = 0;
  for (const Case& c : {Case{"ctf", "tat2_ctf"}, Case{std::nullopt, "tat2_conquest"}}) {
    const std::string out = t.path(c.hash_of + ".tesk");
    const Baked b = bake(folder, out, c.mode, "1");
    EXPECT_EQ(b.run.status, 0) << b.run.err();
    ASSERT_FALSE(b.run.names().empty());
    EXPECT_EQ(b.run.names().back(), "bye");
    // The width of 10 counts the "0x", leaving eight digits padded with zeros: 0x1a2b is printed
    // as 0x00001a2b.
    EXPECT_TRUE(has_line(b.report, fmt::format("  note: mode layer {:#010x} of conquest, ctf", swbf2_test::hash(c.hash_of))))
        << c.hash_of << "\n" << b.run.err();

    const auto file = tesk::file::LevelFile::read(out);
    const tesk::BakedLevel back = tesk::file::level(file);
    const auto loaded = tesk::symbols::load_for(out);
    EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
    EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Swbf2);
    // The loops below add comparison results as 0 or 1, some keeping two counts in one pass.
    size_t capture = 0, flag = 0, team = 0, patch = 0, prop = 0;
    for (const auto& s : back.sites) capture += s.kind == tesk::SiteKind::Capture, flag += s.kind == tesk::SiteKind::Flag;
    for (const auto& s : back.spawns) team += s.kind == tesk::SpawnKind::Team && s.team == "1";
    for (const auto& k : back.colliders) patch += k.kind == tesk::ColliderKind::Patch, prop += k.kind == tesk::ColliderKind::Prop;
    EXPECT_EQ(capture, 1u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(team, 2u);
    EXPECT_GT(patch, 0u);
    EXPECT_GT(prop, 0u);
    EXPECT_FALSE(back.props.props.empty());
    ASSERT_EQ(back.punctual_lights.size(), 1u);
    EXPECT_TRUE(back.punctual_lights[0].baked);
    EXPECT_FALSE(back.skies.empty());
    ASSERT_FALSE(back.profiles.empty());
    EXPECT_TRUE(back.profiles[0].sun);
    EXPECT_EQ(back.profiles[0].fog_mode, tesk::FogMode::Linear);
    EXPECT_EQ(back.profiles[0].fog_start, 320.0f);

    // Only the default mode's identity is kept, because the four-thread bake below also names no
    // mode. The ctf bake draws on another layer and is no twin for it.
    if (!c.mode) identity = file.identity();
  }
  const std::string four = t.path("four.tesk");
  const Baked b4 = bake(folder, four, std::nullopt, "4");
  EXPECT_EQ(b4.run.status, 0) << b4.run.err();
  EXPECT_EQ(tesk::file::LevelFile::read(four).identity(), identity);
}

// tat2.lvl cut short (its `ucfb` size patched to match) and with its first chunk
// claiming 0xFFFFFFF0 bytes.
TEST(WorkerSwbf2, DamagedMapsFailOrNameWhatWasSkipped) {
  tesk_test::Scratch t;
  const std::filesystem::path lvl = swbf2_test::write_tat2(t.root);
  const std::filesystem::path map = lvl / "tat2/tat2.lvl";
  // The listing offers only `.lvl` files of a map's size, so a cut file keeps its length
  // with zeros past the container it now declares.
  const size_t length = std::filesystem::file_size(map);
  // The size field at byte 4 leaves out the 8 bytes of tag and size, so a file cut to 1000 bytes
  // declares 992. It must be worked out before the resize, which would otherwise make it declare
  // the full length again. The buffer needs at least 8 bytes, or the subtraction wraps.
  auto patch = [&](std::vector<uint8_t>& b) {
    const uint32_t n = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &n, 4);
    b.resize(length, 0);
  };
  // Byte 12 follows the container's 8-byte header and the first chunk's 4-byte tag, so this
  // overwrites that chunk's size.
  auto overclaim = [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 12, &worker_test::OVERCLAIM, 4); };
  int i = 0;
  // The map is read once, before the loop body first overwrites it, so the damaged copies derive
  // from the intact file.
  for (const auto& d : worker_test::damages(worker_test::file_bytes(map), patch, overclaim)) {
    worker_test::put_bytes(map, d.bytes);
    Source s;
    s.v = Source::Swbf2{lvl.string()};
    worker_test::expect_told(s, "tat2", t.path("damaged" + std::to_string(i++) + ".tesk"), "tat2.lvl", d.label);
  }
}

TEST_F(SteamHome, WorkerSwbf2Steam) {
  // Run before any library is written, so the search for an install has to fail with this exact
  // text.
  const auto none = worker_test::run_worker(list_line("steam"));
  EXPECT_EQ(listed(none),
            std::vector<std::string>{
                "failed: --swbf2 steam: no Star Wars Battlefront II Classic install in the local Steam libraries"});
  const fs::path client = root / "home/.local/share/Steam";
  // The library list names the client folder itself as a library, and the game goes under its
  // steamapps/common. The same request line that failed above must now find it.
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}}));
  swbf2_test::write_tat2(client / "steamapps/common/Star Wars Battlefront II Classic");
  const auto found = worker_test::run_worker(list_line("steam"));
  EXPECT_EQ(found.status, 0) << found.err();
  EXPECT_EQ(listed(found), std::vector<std::string>{"tat2"});
}

}  // namespace
