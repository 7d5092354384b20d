/*
 * Exercises the probe stage from requests to finished cubemaps. A request carries six faces of raw
 * floats and a placement; the stage picks one face size for the whole batch, passes the cubes to a
 * baker on worker threads, then appends probes and cubemaps to the level and totals to the report.
 * Most tests replace the baker through the last argument, to record what arrives or to throw.
 * Errors of a single request turn into notes, while other exceptions end the stage.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "assembly/probes/probes.h"
#include "images/cubemap/cubemap.h"
#include "level/level.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

using bake::report::Options;
using bake::report::Report;

// Fills the faces with one constant value, size * size * 3 floats each, so size 4 gives 48. The x
// position doubles as the priority and lets a test tell which request a result came from.
ir::SceneProbe request(uint32_t size, float colour, float x) {
  ir::SceneProbe p;
  p.size = size;
  for (auto& f : p.faces) f.assign(size_t(size) * size * 3, colour);
  p.placement.pos = {x, 0, 0};
  p.placement.priority = int32_t(x);
  p.placement.cubemap = 77;  // replaced by the stage
  return p;
}

// Records the face size each cube arrives at, in place of the real baker.
struct SizeRecorder {
  std::mutex m;
  std::vector<uint32_t> sizes;
  // The returned baker captures this recorder, which must outlive it. The lock allows calls from
  // several workers at once. Samples are capped at 4, which changes the filtering but not the
  // sizes recorded.
  ProbeBaker baker() {
    return [this](const cubemap::Cube& c, uint32_t samples) {
      std::lock_guard g(m);
      sizes.push_back(c.size);
      return cubemap::bake(c, samples > 4 ? 4 : samples);
    };
  }
};

// The target is the largest requested size, cut to the option and to MAX_SIZE, and never below 1.
// Sizes {32, 256} with option 128 give 128, while {16} with option 0 gives 1.
TEST(Probes, TargetSize) {
  struct Case {
    std::vector<uint32_t> sizes;
    uint32_t option;
    uint32_t target;
  };
  const Case cases[] = {
      {{}, 128, 1},
      {{32, 256}, 128, 128},
      {{32, 64}, 128, 64},
      {{0, 0}, 128, 1},
      {{16}, 0, 1},
      {{20000}, 20000, cubemap::MAX_SIZE},  // no face past what a cube can hold
      {{64}, 0xFFFFFFFFu, 64},
  };
  for (const auto& k : cases) {
    std::vector<ir::SceneProbe> reqs;
    for (uint32_t s : k.sizes) {
      ir::SceneProbe p;
      p.size = s;
      reqs.push_back(std::move(p));
    }
    EXPECT_EQ(probe_target_size(reqs, k.option), k.target) << k.option;
  }
}

TEST(Probes, SizesAndProgress) {
  std::vector<ir::SceneProbe> reqs;
  reqs.push_back(request(4, 1.0f, 1));
  // The larger request sets the batch size: min(16, 8) = 8, so the 4-wide cube is brought up to 8
  // and the 16-wide one down to it.
  reqs.push_back(request(16, 2.0f, 2));
  Options options;
  options.probe_size = 8;
  SizeRecorder rec;
  std::vector<std::pair<std::string, float>> seen;
  auto progress = [&](std::string_view stage, float f) { seen.emplace_back(std::string(stage), f); };
  tesk::BakedLevel level;
  Report report;
  probes(reqs, level, options, report, progress, rec.baker());
  EXPECT_TRUE(reqs.empty());
  // Workers may finish in any order, so the sizes are sorted before comparing.
  std::sort(rec.sizes.begin(), rec.sizes.end());
  EXPECT_EQ(rec.sizes, (std::vector<uint32_t>{8, 8}));
  ASSERT_EQ(level.probes.size(), 2u);
  ASSERT_EQ(level.cubemaps.size(), 2u);
  EXPECT_EQ(level.probes[0].pos.x, 1);
  EXPECT_EQ(level.probes[1].priority, 2);
  EXPECT_EQ(level.probes[0].cubemap, 0u);
  EXPECT_EQ(level.probes[1].cubemap, 1u);
  EXPECT_EQ(level.cubemaps[0].width, 8u);
  // Sizes 8, 4, 2 and 1 make four mips.
  EXPECT_EQ(level.cubemaps[0].mips, 4);
  EXPECT_EQ(report.reflection_probes, 2u);
  EXPECT_EQ(report.probe_bytes, level.cubemaps[0].bytes.size() * 2);
  ASSERT_GE(seen.size(), 2u);
  for (const auto& s : seen) EXPECT_EQ(s.first, "probes");
  EXPECT_EQ(seen.back().second, 1.0f);
  EXPECT_GE(seen.front().second, 0.0f);
}

TEST(Probes, NoRequests) {
  std::vector<ir::SceneProbe> reqs;
  std::vector<float> fractions;
  tesk::BakedLevel level;
  Report report;
  probes(reqs, level, Options{}, report, [&](std::string_view, float f) { fractions.push_back(f); });
  EXPECT_TRUE(level.probes.empty());
  EXPECT_TRUE(level.cubemaps.empty());
  EXPECT_EQ(report.reflection_probes, 0u);
  // Total counts as 1: at least one poll at 0, then the final 1.
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_EQ(fractions.front(), 0.0f);
  EXPECT_EQ(fractions.back(), 1.0f);
}

TEST(Probes, FailedRequestKeepsIndicesDense) {
  std::vector<ir::SceneProbe> reqs;
  reqs.push_back(request(4, 1.0f, 0));
  reqs.push_back(request(4, 1.0f, 1));
  // The other faces keep 4 * 4 * 3 = 48 floats. Request 1 is dropped with a note, and request 2
  // moves up to probe 1 and cubemap 1, so the indices follow the packed arrays and not the request
  // numbers.
  reqs[1].faces[2].resize(5);  // third face short
  reqs.push_back(request(4, 3.0f, 2));
  Options options;
  options.probe_samples = 4;
  tesk::BakedLevel level;
  Report report;
  probes(reqs, level, options, report, {});
  ASSERT_EQ(level.probes.size(), 2u);
  EXPECT_EQ(level.probes[0].pos.x, 0);
  EXPECT_EQ(level.probes[1].pos.x, 2);
  EXPECT_EQ(level.probes[1].cubemap, 1u);
  EXPECT_EQ(report.notes, std::vector<std::string>{"probe 1: a cube face has 5 floats, not 48"});
  EXPECT_EQ(report.reflection_probes, 2u);
}

TEST(Probes, ErrorChainsAndWorkerFaults) {
  std::vector<ir::SceneProbe> reqs;
  reqs.push_back(request(2, 1.0f, 0));
  tesk::BakedLevel level;
  Report report;
  ProbeBaker chained = [](const cubemap::Cube&, uint32_t) -> tesk::BakedImage {
    // Contexts are printed outermost first, so the last one added leads the note.
    throw tesk::Error("no blocks").context("encode").context("bake");
  };
  probes(reqs, level, Options{}, report, {}, chained);
  EXPECT_EQ(report.notes, std::vector<std::string>{"probe 0: bake: encode: no blocks"});
  EXPECT_TRUE(level.probes.empty());

  // Anything but an error ends the stage once the worker is joined.
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<ir::SceneProbe> more;
    for (int i = 0; i < 4; ++i) more.push_back(request(2, 1.0f, float(i)));
    ProbeBaker broken = [kind](const cubemap::Cube&, uint32_t) -> tesk::BakedImage {
      if (kind == 0) throw tesk::Fault("broken invariant");
      throw std::bad_alloc();
    };
    try {
      bake_probes(more, Options{}, {}, broken);
      FAIL();
    } catch (const tesk::Fault& f) {
      // Both kinds surface as a Fault with this message, not with the text of the inner exception.
      EXPECT_EQ(f.message(), "probe worker");
    }
  }
}

TEST(Probes, MinimapForwarder) {
  std::vector<std::pair<std::string, float>> seen;
  auto fwd = minimap_progress([&](std::string_view s, float f) { seen.emplace_back(std::string(s), f); });
  // Values outside 0 to 1 pass through unchanged; the forwarder adds the stage name and does no
  // clamping.
  for (float f : {0.0f, 0.25f, 1.5f, -1.0f}) fwd(f);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{
                      {"minimap", 0.0f}, {"minimap", 0.25f}, {"minimap", 1.5f}, {"minimap", -1.0f}}));
  minimap_progress({})(0.5f);  // nobody listening
}

}  // namespace
}  // namespace tesk_bake::assemble
