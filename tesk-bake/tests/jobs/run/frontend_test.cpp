// The driver over a mounted Quake 3 frontend: a small synthetic map and a real one.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.h"
#include "engines/q3/readers/bsp_writer.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace tesk_bake::job {
namespace {

using tesk_test::Scratch;
namespace zip = tesk_test::zip;
using Bytes = std::vector<uint8_t>;

// An uncompressed 32-bit TGA: an 18-byte header, then w * h pixels of one colour, stored blue,
// green, red, alpha. Only the low byte of each side is written, so w and h must stay below 256. A
// 4 by 4 image takes 18 + 64 = 82 bytes.
Bytes tga(uint32_t w, uint32_t h) {
  Bytes b(18, 0);
  b[2] = 2;
  // The descriptor 0x28 means 8 alpha bits and the first row at the top.
  b[12] = uint8_t(w), b[14] = uint8_t(h), b[16] = 32, b[17] = 0x28;
  for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {40, 80, 120, 255});
  return b;
}

struct Ran {
  std::vector<Event> events;
  Outcome outcome;
};

// Events are kept in the order run_one sends them. If run_one throws, the error passes through and
// the events gathered so far go with r, so a caller gets either a finished bake or an error.
Ran bake_map(const bake::Frontend& f, const bake::report::Options& o, const std::string& out,
             const Stills& stills = {}) {
  Ran r;
  Outputs outputs;
  outputs.out = out;
  r.outcome = run_one(f, o, outputs, [&](const Event& e) { r.events.push_back(e); }, stills);
  return r;
}

// Events in the order the GUI expects, stages and progress first.
void check_order(const std::vector<Event>& evs) {
  const std::vector<std::string> tail_order = {"cameras", "symbols", "shots",   "report",
                                               "plan",    "sections", "timings", "wrote"};
  size_t i = 0;
  while (i < evs.size() && (evs[i].name() == "stage" || evs[i].name() == "progress")) ++i;
  ASSERT_GT(i, 0u) << "no stage";
  // One past the last match, so each search covers only the names still to come. After "symbols"
  // it is 2 and "report" is found at index 3, which lets a bake without stills leave out "shots".
  // A repeated name, an unknown one or a late "stage" is not found.
  size_t at = 0;
  for (; i < evs.size(); ++i) {
    const std::string n(evs[i].name());
    auto it = std::find(tail_order.begin() + static_cast<std::ptrdiff_t>(at), tail_order.end(), n);
    ASSERT_NE(it, tail_order.end()) << n << " out of order";
    at = static_cast<size_t>(it - tail_order.begin()) + 1;
  }
  // The check that i is above 0 has ruled out an empty list, so back() has an element.
  EXPECT_EQ(evs.back().name(), "wrote");
}

// Holds the events against the disk: the level must read back, its identity, size and sections
// must equal the reported ones, and the sidecar beside it must match that same identity.
void check_written(const Ran& r, const std::string& out) {
  check_order(r.events);
  EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(out)));
  // std::get throws if the last event is of another type. The reference points into r.
  const auto& wrote = std::get<Event::Wrote>(r.events.back().v);
  EXPECT_EQ(wrote.identity, tesk::identity_of(out));
  EXPECT_EQ(wrote.bytes, std::filesystem::file_size(out));
  const Event::Sections* sections = nullptr;
  for (const Event& e : r.events)
    if (auto* s = std::get_if<Event::Sections>(&e.v)) sections = s;
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(sections->sections, sections_of(out));
  EXPECT_TRUE(tesk::symbols::status_for(out, wrote.identity).is<tesk::symbols::Status::Matches>());
  const tesk::symbols::Symbols sym = tesk::symbols::load_symbols(tesk::symbols::sidecar_path(out));
  EXPECT_EQ(sym.bake.generator, "tesk-bake 0.12.0");
}

TEST(RunFrontend, SyntheticMap) {
  Scratch t;
  tesk_test::bsp::Bsp map = tesk_test::bsp::quad();
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"0 0 64\"\n}\n";
  // Parentheses matter here: they make 32 bytes of value 7, where braces would make a list of two
  // bytes.
  map.light_grid = Bytes(2 * 2 * 1 * 8, 7);
  t.put("game/a.pk3", zip::build({zip::stored("maps/dm1.bsp", tesk_test::bsp::write(map)),
                                  zip::stored("textures/base/floor.tga", tga(4, 4))}));
  bake::report::Options o;
  o.map = "dm1";
  apply_preset(Preset::Fast, o);
  // The source is the folder, so the frontend has to find a.pk3 inside it.
  const bake::Frontend f = open_frontend(Source{Source::Pk3{{t.path("game")}}}, o, Explicit{});
  EXPECT_EQ(f.map_names(), std::vector<std::string>{"dm1"});

  const std::string out = t.path("out/dm1.tesk");
  const Ran plain = bake_map(f, o, out);
  check_written(plain, out);
  EXPECT_EQ(plain.outcome.report.map, "dm1");

  // Stills from a renderer of our own: the same identity, and a shots section.
  o.shots.presets = {tesk::ShotPreset::Thumb};
  // The payload is 64 bytes of value 1 and no real JPEG; the stats repeat its length and
  // dimensions. Only the position comes from the pose the driver passes in.
  const Stills fake = [](const std::string&, const tesk::BakedLevel&, const shots::Pose& pose, const shots::Options&) {
    tesk::BakedShot s;
    s.name = "thumb";
    s.preset = tesk::ShotPreset::Thumb;
    s.pos = pose.pos;
    s.image.width = 512;
    s.image.height = 288;
    s.image.encoding = tesk::ImageEncoding::Jpeg;
    s.image.bytes.assign(64, 1);
    return std::pair{std::vector<tesk::BakedShot>{s}, std::vector<shots::Stats>{{64, 512, 288, tesk::ShotPreset::Thumb}}};
  };
  const std::string out2 = t.path("out/dm1-shots.tesk");
  const Ran with = bake_map(f, o, out2, fake);
  check_written(with, out2);
  // The two bakes differ in stills and output path, and neither may change the identity.
  EXPECT_EQ(std::get<Event::Wrote>(with.events.back().v).identity, plain.outcome.identity);
  // check_order also accepts a list without "shots", so its presence needs a check of its own.
  bool shots_event = false;
  for (const Event& e : with.events) shots_event = shots_event || e.name() == "shots";
  EXPECT_TRUE(shots_event);
  EXPECT_TRUE(tesk::file::LevelFile::read(out2).has_ext("tesk.shots"));

  // A map that is not there: the scene builder's message, nothing written.
  o.map = "nomap";
  EXPECT_EQ(tesk_test::message_of([&] { bake_map(f, o, t.path("out/nomap.tesk")); }),
            "maps/nomap.bsp is not in the search path");
  EXPECT_FALSE(std::filesystem::exists(t.path("out/nomap.tesk")));
}

TEST(RunFrontend, RealOpenArenaMap) {
  // The maps archive alone: the whole game's textures and skies would take most of a
  // minute to decode under the sanitizers; the benchmark bakes with all of them.
  const std::string maps = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";
  if (!std::filesystem::is_regular_file(maps)) GTEST_SKIP() << "OpenArena data is not installed";
  Scratch t;
  bake::report::Options o;
  apply_preset(Preset::Fast, o);
  // Opened before a map is chosen: o.map is set only once the archive is known to list it.
  const bake::Frontend f = open_frontend(Source{Source::Pk3{{maps}}}, o, Explicit{});
  const auto names = f.map_names();
  if (std::find(names.begin(), names.end(), "oa_ctf2") == names.end()) GTEST_SKIP() << "no oa_ctf2 in " << maps;
  o.map = "oa_ctf2";
  const std::string out = t.path("oa_ctf2.tesk");
  const Ran r = bake_map(f, o, out);
  check_written(r, out);
  EXPECT_TRUE(std::filesystem::is_regular_file(t.path("oa_ctf2.quib")));
}

}  // namespace
}  // namespace tesk_bake::job
