// A bake by a caller without a still renderer of its own: the job runs the outside
// renderer, stores its stills in the written level and reports them; without any
// renderer the bake still succeeds with a note.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/shots.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "renderers.h"
#include "scene/report/options.h"
#include "support/pillow.h"
#include "symbols/sidecar.h"
#include "tools/shots/render.h"

namespace tesk_bake::job {
namespace {

namespace fsys = std::filesystem;
using namespace shots::testing;

const std::string MAPS = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";
const std::string MAP = "oa_ctf2";

// Peak signal-to-noise ratio over the colour channels, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  // Buffers of unequal length, or with no colour values, score 0, so a wrongly sized picture falls
  // below any useful threshold instead of passing on its common part.
  if (n == 0 || a.size() != b.size()) return 0;
  const double mse = sum / double(n);
  // Equal pictures would divide by zero, so they get a fixed 99. As a scale for the result: if
  // every channel is off by 8, mse is 64 and the ratio about 30.1 dB; off by 9 gives about 29 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Events stand in the order the job sent them, which lets a test check what came last.
struct Baked {
  std::vector<Event> events;
  Outcome outcome;
};

// Runs one job with shots::render as its still renderer. The callback fills the local b by
// reference, which works because it is used only while run_one is running here.
Baked bake(const bake::Frontend& f, const bake::report::Options& o, const std::string& out) {
  Baked b;
  Outputs outputs;
  outputs.out = out;
  b.outcome = run_one(f, o, outputs, [&](const Event& e) { b.events.push_back(e); }, shots::render);
  return b;
}

// Returns the first event of the wanted type, or null if there was none. The pointer leads into
// b.events, so b must outlive it.
template <typename T>
const T* find_event(const Baked& b) {
  for (const Event& e : b.events)
    if (auto* v = std::get_if<T>(&e.v)) return v;
  return nullptr;
}

TEST(ShotsBake, OutsideRendererStillsOfARealMap) {
  if (!fsys::is_regular_file(MAPS)) GTEST_SKIP() << "OpenArena data is not installed";
  TempDir t;
  Env env;
  // Clears the caller's own renderer settings before the test sets its own, so that the stills
  // come from the script written here.
  env.clear_renderer();
  write_text(t / "renderer.py", RENDERER_PY, true);
  env.set("TESK_TEST_MODE", "ok");
  env.set("TESK_TEST_RECORD", (t / "record.txt").string());
  // The command is split at whitespace, so neither the interpreter nor the temporary path may
  // contain a blank.
  env.set("TESK_SHOTS_CMD", PYTHON + " " + (t / "renderer.py").string());

  bake::report::Options o;
  apply_preset(Preset::Fast, o);
  const bake::Frontend f = open_frontend(Source{Source::Pk3{{MAPS}}}, o, Explicit{});
  const auto names = f.map_names();
  if (std::find(names.begin(), names.end(), MAP) == names.end()) GTEST_SKIP() << "no " << MAP << " in " << MAPS;
  // The map can only be chosen once the frontend is open, since the list of names comes from it.
  o.map = MAP;
  // Replaces whatever the Fast preset left in this field with the default three sizes, which the
  // row checks below count on.
  o.shots.presets = shots::Options{}.presets;
  const std::string out = (t / "oa_ctf2.tesk").string();
  const Baked b = bake(f, o, out);

  const auto* shots_ev = find_event<Event::Shots>(b);
  ASSERT_NE(shots_ev, nullptr) << "no shots event";
  const std::vector<ShotRow> rows = shots_ev->shots;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].preset, "thumb");
  EXPECT_EQ(rows[1].preset, "wide");
  EXPECT_EQ(rows[2].preset, "uhd");
  // std::get throws if the last event is of another kind, so this also checks that Wrote closes
  // the run. Its identity must be that of the finished file with the stills in it.
  const auto& wrote = std::get<Event::Wrote>(b.events.back().v);
  EXPECT_EQ(wrote.identity, tesk::identity_of(out));
  EXPECT_EQ(b.outcome.identity, tesk::identity_of(out));
  // The sidecar was written for the level before its stills went in: it still matches.
  EXPECT_TRUE(tesk::symbols::status_for(out, tesk::identity_of(out)).is<tesk::symbols::Status::Matches>());

  const auto lf = tesk::file::LevelFile::read(out);
  const auto bytes = lf.ext_bytes("tesk.shots");
  ASSERT_TRUE(bytes);
  const std::vector<tesk::BakedShot> stored = tesk::codec::shots_decode(*bytes);
  ASSERT_EQ(stored.size(), 3u);
  std::vector<std::vector<uint8_t>> jpegs;
  for (const auto& s : stored) jpegs.push_back(s.image.bytes);
  // Decodes the stills with Pillow, so that the check does not rest on the project's own image
  // code.
  const auto decoded = tesk_bake::testing::pillow_read(jpegs);
  ASSERT_EQ(decoded.size(), 3u);
  const std::pair<uint32_t, uint32_t> sizes[] = {{512, 288}, {1920, 816}, {3840, 2160}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(decoded[i]) << "Pillow refused " << stored[i].name;
    EXPECT_EQ(decoded[i]->width, sizes[i].first);
    EXPECT_EQ(decoded[i]->height, sizes[i].second);
    EXPECT_EQ(rows[i].width, sizes[i].first);
    EXPECT_EQ(rows[i].bytes, stored[i].image.bytes.size());
    // JPEG loses detail, so the pixels are compared by ratio rather than byte for byte. 30 dB
    // allows an even error of about 8 steps per channel and would catch a swapped or shifted
    // picture.
    EXPECT_GE(psnr(decoded[i]->rgba, pattern(sizes[i].first, sizes[i].second)), 30.0) << stored[i].name;
  }
  // The renderer was told where the level is.
  const std::vector<std::string> argv = read_record(t / "record.txt");
  // The two lines below index argv, so a shorter record has to end the test here.
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "--level");
  EXPECT_EQ(argv[1], out);
}

TEST(ShotsBake, NoRendererIsANoteNotAFailure) {
  if (!fsys::is_regular_file(MAPS)) GTEST_SKIP() << "OpenArena data is not installed";
  TempDir t;
  Env env;
  env.clear_renderer();
  bake::report::Options o;
  apply_preset(Preset::Fast, o);
  const bake::Frontend f = open_frontend(Source{Source::Pk3{{MAPS}}}, o, Explicit{});
  o.map = MAP;
  // Asks for a still on purpose: the missing stills must come from the missing renderer, not from
  // an empty request.
  o.shots.presets = {tesk::ShotPreset::Thumb};
  const std::string out = (t / "oa_ctf2.tesk").string();
  const Baked b = bake(f, o, out);
  EXPECT_EQ(find_event<Event::Shots>(b), nullptr);
  // The reason has to reach the user through the report lines, since the run itself ends normally.
  const auto* report = find_event<Event::Report>(b);
  ASSERT_NE(report, nullptr);
  bool noted = false;
  for (const std::string& line : report->lines)
    noted = noted || line.find("no shots: no web/tools/render-shots.ts near the working directory") != std::string::npos;
  EXPECT_TRUE(noted);
  // The written level must carry no stills entry at all, not even an empty one.
  EXPECT_FALSE(tesk::file::LevelFile::read(out).has_ext("tesk.shots"));
}

}  // namespace
}  // namespace tesk_bake::job
