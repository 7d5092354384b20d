// The model cache over in-memory model resources: keys, weights, the budget and
// lookahead, least-recently-used eviction, meshes past the budget, failures reported
// once, and the prefetch step's windows at one and eight threads.
#include "engines/source2/scene/models/models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "core/pool.h"
#include "engines/source2/support/model_writer.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using scene::Models;
namespace report = bake::report;

// A model of `triangles` separate triangles: 3 vertices and 3 indices each, so it
// weighs 120 bytes a triangle.
std::vector<uint8_t> model_of(size_t triangles) {
  std::vector<float> pos;
  std::vector<uint8_t> idx;
  for (size_t i = 0; i < 3 * triangles; ++i) {
    pos.insert(pos.end(), {float(i), 0, float(i % 3)});
    // Indices are written as two bytes, low byte first, matching the index size of 2 given below.
    // A model must therefore stay within 65536 vertices.
    uint16_t v = uint16_t(i);
    idx.insert(idx.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  ModelSpec m;
  // One draw call covers the whole model. The vertex stride of 12 is three floats, with the
  // position at offset 0.
  m.meshes.push_back({mesh_data({draw_call(0, 3 * triangles, 0, 3 * triangles)}),
                      {{f32s(pos), 3 * triangles, 12, {field("POSITION", 6, 0)}}},
                      {{idx, 3 * triangles, 2}},
                      {}});
  return model_file(m);
}

// Resources by exact name, counting the reads of each.
struct Store {
  std::map<std::string, std::vector<uint8_t>> files;
  // Readers run on pool threads and the counts are shared. Only reads is guarded: files must not
  // change while something is decoding.
  mutable std::mutex m;
  mutable std::map<std::string, int> reads;
  scene::ResourceReader reader() const {
    return [this](std::string_view name) -> std::optional<resource::Resource> {
      {
        // The inner block releases the lock before the parse, so that decodes can overlap.
        std::lock_guard<std::mutex> g(m);
        ++reads[std::string(name)];
      }
      auto it = files.find(std::string(name));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

TEST(S2Models, BudgetAndLookahead) {
  struct Case {
    uint64_t memory;
    size_t threads;
    uint64_t budget;
    size_t lookahead;
  };
  // A 64-bit constant, so that products such as 64 * 1024 * MiB don't overflow an int.
  const uint64_t MiB = 1 << 20;
  const std::vector<Case> cases = {
      {256 * MiB, 4, 64 * MiB, 2},
      {100 * MiB, 4, 64 * MiB, 1},
      {0, 1, 64 * MiB, 1},
      {1024 * MiB, 8, 128 * MiB, 8},
      {64 * 1024 * MiB, 2, 8 * 1024 * MiB, 8},
  };
  // The budget is an eighth of the memory and at least 64 MiB: 1024 gives 128, while 256 would
  // give 32 and is raised. The lookahead fits one model per 128 MiB, so 256 gives 2 and 1024 gives
  // 8; it is at least 1, and stays at 8 for 64 GiB with two threads.
  for (const Case& c : cases) {
    EXPECT_EQ(scene::cache_budget(c.memory), c.budget) << c.memory;
    EXPECT_EQ(scene::lookahead(c.memory, c.threads), c.lookahead) << c.memory;
  }
  // Only ASCII letters are lowered: the B changes and the Ä doesn't.
  EXPECT_EQ(scene::model_key("Models/Props/ÄB.VMDL"), "models/props/Äb.vmdl");
}

TEST(S2Models, WeightOfEveryList) {
  mesh::Mesh m;
  m.draw_calls.resize(2);
  m.draw_calls[0].positions.resize(3);
  m.draw_calls[0].indices.resize(6);
  m.draw_calls[0].tangents.resize(3);
  m.draw_calls[1].positions.resize(1);
  // The lightmap coordinates are an optional list; this creates it with one entry, worth 8 bytes.
  m.draw_calls[1].lightmap_uvs.emplace(1);
  // 36 bytes a vertex, 4 an index, 16 a tangent and 8 a lightmap coordinate: 180 for the first
  // draw call and 44 for the second.
  EXPECT_EQ(scene::weight(m), 3 * 36 + 6 * 4 + 3 * 16 + 36 + 8);
  Store s{{{"a", model_of(2)}}};
  auto decoded = Models::decode(s.reader(), "a");
  // Alternative 0 is the decoded mesh. A failure would hold the other one, and std::get<0> below
  // would throw.
  ASSERT_EQ(decoded.index(), 0u);
  EXPECT_EQ(scene::weight(*std::get<0>(decoded)), 240u);
}

TEST(S2Models, LeastRecentlyUsedGoesFirst) {
  Store s{{{"a", model_of(1)}, {"b", model_of(1)}, {"c", model_of(1)}, {"d", model_of(1)}, {"big", model_of(4)}}};
  // Room for exactly three one-triangle models of 120 bytes.
  Models models(s.reader(), 360);
  report::Report r;
  // The last get is a hit under another spelling and moves a to the back, leaving b as the oldest.
  for (const char* n : {"a", "B", "c", "A"}) ASSERT_TRUE(models.get(n, r)) << n;
  EXPECT_EQ(models.bytes_in_use(), 360u);
  ASSERT_TRUE(models.get("d", r));
  // Oldest first: d needed 120 bytes, so b went from the front. Getting b again then evicts c in
  // turn.
  EXPECT_EQ(models.use_order(), (std::list<std::string>{"c", "a", "d"}));
  EXPECT_FALSE(models.cached("b"));
  EXPECT_EQ(models.bytes_in_use(), 360u);
  ASSERT_TRUE(models.get("b", r));
  EXPECT_EQ(s.reads["b"], 2);
  EXPECT_EQ(s.reads["a"], 1);

  // Heavier than the whole budget: used, not cached, decoded again next time, nothing evicted.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(models.get("big", r));
  // Four triangles weigh 480 bytes against a budget of 360.
  EXPECT_EQ(s.reads["big"], 2);
  EXPECT_FALSE(models.known("big"));
  EXPECT_EQ(models.use_order().size(), 3u);
  EXPECT_TRUE(r.unresolved_models.empty());
}

TEST(S2Models, FailuresAreReportedOnce) {
  // A readable resource that holds only a DATA block, so it fails in decoding, unlike Gone.vmdl,
  // which fails in reading.
  Store s{{{"broken.vmdl", resource_file({{"DATA", kv3_block(obj({}))}})}}};
  Models models(s.reader(), 1 << 20);
  report::Report r;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(models.get("Gone.vmdl", r));
    EXPECT_FALSE(models.get("broken.vmdl", r));
  }
  EXPECT_EQ(r.unresolved_models, (std::vector<std::string>{"gone.vmdl: missing", "broken.vmdl: no CTRL block"}));
  // The failure is remembered under the lowered key, so the second round neither reads nor reports
  // again.
  EXPECT_EQ(s.reads["gone.vmdl"], 1);
  EXPECT_TRUE(models.failed("broken.vmdl"));
  EXPECT_TRUE(models.use_order().empty());
}

TEST(S2Models, PrefetchStepWindows) {
  Store s;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) s.files[fmt::format("m{}", i)] = model_of(1 + i % 3);
  // Repeats in both cases and a missing name at either end: a key must be decoded once however
  // often it comes up, within a window or across windows.
  names = {"m0", "M0", "m1", "m0", "gone", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "GONE"};
  auto run = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    // The Store outlives each run, so the counts are cleared to make them per thread count.
    s.reads.clear();
    Models models(s.reader(), 1 << 20);
    report::Report r;
    size_t cursor = 0;
    scene::prefetch_step(names, cursor, 3, models, r, 3);
    EXPECT_EQ(cursor, 3u);
    EXPECT_TRUE(models.cached("m0") && models.cached("m1") && !models.known("m2"));
    // The cursor moves three names at a time until it reaches the limit of 8: 3, 6, then 9. Names
    // are counted with their repeats, not just the new keys.
    scene::prefetch_step(names, cursor, 3, models, r, 5 + 3);
    EXPECT_EQ(cursor, 9u);
    scene::prefetch_step(names, cursor, 3, models, r, 100);
    EXPECT_EQ(cursor, names.size());
    // After the prefetch these gets must all be answered from the cache or the remembered failure,
    // or a count below would exceed 1.
    for (const std::string& n : names) models.get(n, r);
    for (const auto& [name, n] : s.reads) EXPECT_EQ(n, 1) << name << " at " << threads;
    EXPECT_EQ(r.unresolved_models, std::vector<std::string>{"gone: missing"});
    std::vector<std::string> keys(models.use_order().begin(), models.use_order().end());
    // Sorted so that the two runs are compared by what is cached and not by order of use.
    std::sort(keys.begin(), keys.end());
    return std::make_pair(keys, models.bytes_in_use());
  };
  auto one = run(1);
  // Twelve models and not thirteen, since the missing one takes no place in the use order.
  // Together they weigh 2880 bytes, so nothing is evicted.
  EXPECT_EQ(one.first.size(), 12u);
  EXPECT_EQ(run(8), one);
  // The thread count belongs to the whole pool, so it is set back for the tests that follow.
  tesk::pool::set_threads(0);

  Models models(s.reader(), 1 << 20);
  report::Report r;
  size_t cursor = 0;
  // With no names the call must return although the cursor can never reach the limit.
  scene::prefetch_step({}, cursor, 4, models, r, 4);
  EXPECT_EQ(cursor, 0u);
  EXPECT_TRUE(models.get("m3", r));
}

// A window taken apart: its keys are the new ones in name order, its decoding runs
// beside gets and admits on another thread without touching the cache, and applying it
// admits the meshes and reports the failures in key order; a decode's fault other than a
// tesk::Error comes after the rest is applied, its key left unknown.
TEST(S2Models, WindowDecodesBesideGets) {
  Store s;
  for (int i = 0; i < 6; ++i) s.files[fmt::format("m{}", i)] = model_of(1 + i % 2);
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    s.reads.clear();
    Models models(s.reader(), 1 << 20);
    report::Report r;
    // Cached before the window is taken, so take() has to leave m0 out of the keys.
    ASSERT_TRUE(models.get("m0", r));
    const std::vector<std::string_view> names{"m0", "M1", "zz", "m1", "gone", "m2", "m0", "m3"};
    size_t cursor = 0;
    // Six names give four keys: m0 is cached already and m1 comes twice, once as M1.
    scene::Window w = models.take(names, cursor, 6);
    EXPECT_EQ(cursor, 6u);
    EXPECT_EQ(w.keys, (std::vector<std::string>{"m1", "zz", "gone", "m2"}));
    // The gets for m4, which isn't in the window, decode and admit it while the window is being
    // decoded. decode() is given no report, so r is used from one side only.
    tesk::pool::join([&] { models.decode(w); },
                     [&] {
                       for (int i = 0; i < 50; ++i) EXPECT_TRUE(models.get(i % 2 ? "m0" : "m4", r));
                     });
    // The mesh is decoded but still held by the window; the cache learns of it in apply().
    EXPECT_FALSE(models.known("m1"));
    models.apply(w, r);
    EXPECT_TRUE(models.cached("m1") && models.cached("m2") && models.cached("m4") && models.failed("gone"));
    EXPECT_EQ(r.unresolved_models, (std::vector<std::string>{"zz: missing", "gone: missing"})) << threads;
    for (const auto& [name, n] : s.reads) EXPECT_EQ(n, 1) << name << " at " << threads;

    // Two names are left, m0 and m3, and only m3 is new. The window is not decoded.
    scene::Window empty = models.take(names, cursor, 6);
    EXPECT_EQ(cursor, names.size());
    EXPECT_EQ(empty.keys, std::vector<std::string>{"m3"});
  }

  // At one thread the keys before the faulting one are all decoded.
  tesk::pool::set_threads(1);
  Store boom;
  boom.files["a"] = model_of(1);
  boom.files["c"] = model_of(1);
  // Throws for b something other than a tesk::Error, which is stored as a fault and not as a
  // failed model.
  scene::ResourceReader read = [&](std::string_view n) -> std::optional<resource::Resource> {
    if (n == "b") throw std::runtime_error("boom");
    return boom.reader()(n);
  };
  Models models(read, 1 << 20);
  report::Report r;
  scene::Window w;
  // Filled by hand to put the faulting key last.
  w.keys = {"a", "gone", "c", "b"};
  models.decode(w);
  ASSERT_TRUE(w.fault);
  // apply() rethrows the stored fault only once the other keys are dealt with, so the cache and
  // the report below are complete.
  EXPECT_THROW(models.apply(w, r), std::runtime_error);
  EXPECT_TRUE(models.cached("a") && models.cached("c") && models.failed("gone"));
  EXPECT_FALSE(models.known("b"));
  EXPECT_EQ(r.unresolved_models, std::vector<std::string>{"gone: missing"});
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::source2
