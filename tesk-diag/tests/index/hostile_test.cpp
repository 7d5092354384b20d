// Hostile levels, as a lenient read hands them over, through the view and the index in
// a child with a time and memory bound.
#include <gtest/gtest.h>

#include "index/index.h"
#include "level/level.h"
#include "support/bounded.h"

namespace tesk_diag::index {
namespace {

constexpr uint64_t MiB = 1 << 20;

tesk::Batch run(uint32_t first, uint32_t count) {
  tesk::Batch b;
  b.first_index = first;
  b.index_count = count;
  b.bounds = {{-1e9f, -1e9f, -1e9f}, {1e9f, 1e9f, 1e9f}};
  return b;
}

tesk::BakedLevel floor_level() {
  tesk::BakedLevel l;
  tesk::Vertex a, b, c;
  b.pos = {0, 0, 100};
  c.pos = {100, 0, 0};
  l.vertices = {a, b, c};
  return l;
}

void expect_bounded(const char* what, void (*work)(), unsigned seconds, uint64_t extra) {
  const testing::Outcome o = testing::run_bounded(work, seconds, extra);
  EXPECT_TRUE(o.exited && o.status == 0) << what << ": " << (o.exited ? "exit " : "signal ") << o.status;
}

TEST(DiagHostile, BatchesClaimingTheWholeIndexList) {
  // 5000 batches over 180,000 indices, each claiming all of them (more in 32 bits than
  // there are): 9e8 steps per walk without the bound on the summed walk.
  expect_bounded(
      "whole-list batches",
      [] {
        tesk::BakedLevel l = floor_level();
        for (uint32_t i = 0; i < 60000; ++i) l.indices.insert(l.indices.end(), {0, 1, 2});
        l.batches.assign(5000, run(0, 0xffffffffu));
        const auto r = view::Retained::from_baked(l);
        if (r.mesh_stats) _exit(10);
        const Index ix = Index::build(r.level(), r.mesh());
        if (ix.floors.tris.size() > view::walk_budget(l.indices.size()) / 3) _exit(11);
        if (ix.vertex_batch != std::vector<uint32_t>{0, 0, 0}) _exit(12);
        for (int k = 0; k < 20; ++k) {
          const auto hit = pick_surface(r.mesh(), r.batches, {10, 50, 10}, {0, -1, 0}, 1000);
          if (!hit || hit->batch != 0) _exit(13);
        }
      },
      60, 1024 * MiB);
}

TEST(DiagHostile, CountsPastTheIndexList) {
  // Counts of 4e9 from first indices near the top of u32: the triangle loops clamp to
  // the list before they start, and first + count never wraps.
  expect_bounded(
      "huge counts",
      [] {
        tesk::BakedLevel l = floor_level();
        l.indices = {0, 1, 2};
        for (uint32_t i = 0; i < 200; ++i) {
          l.batches.push_back(run(0xfffffff0u - i, 0xffffffffu));
          l.batches.push_back(run(i % 3, 0xfffffffeu));
        }
        const auto r = view::Retained::from_baked(l);
        const Index ix = Index::build(r.level(), r.mesh());
        for (int k = 0; k < 200; ++k) (void)pick_surface(r.mesh(), r.batches, {10, 50, 10}, {0, -1, 0}, 1000);
        if (ix.floors.tris.size() != 200) _exit(10);  // triangle 0 from each batch starting in it
      },
      30, 512 * MiB);
}

TEST(DiagHostile, KeysAtTheIntegerLimits) {
  // Boxes whose keys saturate at the i32 limits: spans and loops in 64 bits end, and
  // the products saturate instead of wrapping to a small count.
  expect_bounded(
      "saturated keys",
      [] {
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<tesk::BakedCollider> cs(6);
        cs[0].lo = {3e38f, 0, 3e38f}, cs[0].hi = {inf, 1, inf};
        cs[1].lo = {-inf, 0, -inf}, cs[1].hi = {-3e38f, 1, -3e38f};
        cs[2].lo = {-inf, 0, -inf}, cs[2].hi = {inf, 1, inf};
        cs[3].lo = {-inf, 0, 0}, cs[3].hi = {inf, 1, 0};
        cs[4].lo = {2147483520.f * 128, 0, 0}, cs[4].hi = {inf, 1, 0};
        cs[5].lo = {0, 0, 0}, cs[5].hi = {1, 1, 1};
        const ColliderGrid g = ColliderGrid::build(cs);
        std::vector<uint32_t> out;
        g.overlapping(cs, {3e38f, 0, 3e38f}, {inf, 1, inf}, out);
        if (out != std::vector<uint32_t>{0, 2}) _exit(10);
        g.overlapping(cs, {-inf, -inf, -inf}, {inf, inf, inf}, out);
        if (out.size() != 6) _exit(11);
        std::vector<tesk::Vec3> pos = {{inf, inf, inf}, {-inf, -inf, -inf}, {3e38f, 3e38f, 3e38f}};
        const ArtCells art = ArtCells::build(pos);
        if (!art.vertices_in(pos, {3e38f, 3e38f, 3e38f}, {inf, inf, inf}, out) || out.size() != 2) _exit(12);
        if (art.vertices_in(pos, {-inf, 0, 0}, {inf, 0, 0}, out)) _exit(13);
        if (art.has_art({-inf, -inf, -inf}, {inf, inf, inf})) _exit(14);
      },
      20, 256 * MiB);
}

TEST(DiagHostile, ManyWideColliders) {
  // 100,000 colliders of 64 x 64 columns would file 409,600,000 entries (1.6 GB); the
  // grid files at most its cap and sends the rest to `wide`, with the same answers. The
  // cap is lowered here from 2^26 so that the test stays quick under the sanitizers.
  expect_bounded(
      "column entries",
      [] {
        std::vector<tesk::BakedCollider> cs(100000);
        for (size_t i = 0; i < cs.size(); ++i) {
          const float x = float(i % 16) * 128;
          cs[i].lo = {x, 0, 0};
          cs[i].hi = {x + 64 * 128 - 1, 1, 64 * 128 - 1};
        }
        constexpr uint64_t CAP = uint64_t(1) << 22;
        const ColliderGrid g = ColliderGrid::build(cs, CAP);
        if (g.columns.items.size() != CAP) _exit(10);
        if (g.wide.size() != cs.size() - CAP / 4096) _exit(11);
        std::vector<uint32_t> out;
        g.overlapping(cs, {0, 0, 0}, {10, 1, 10}, out);
        if (out.size() != cs.size() / 16) _exit(12);  // those starting at x = 0
        g.overlapping(cs, {-10, 0, -10}, {-1, 1, -1}, out);
        if (!out.empty()) _exit(13);
      },
      60, 512 * MiB);
}

}  // namespace
}  // namespace tesk_diag::index
