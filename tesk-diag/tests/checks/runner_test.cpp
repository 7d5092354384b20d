/*
 * Pins down the bookkeeping around the checks: the cap per id, the merge order of the groups, the
 * clamped run time and the table of ids. Most tests build a small level and read the counts, drops
 * and notes of one run. The thread count and the group_started hook outlive a single run, so a
 * test that sets them puts them back before its first assertion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "checks/ids.h"
#include "checks/room.h"
#include "core/pool.h"

namespace tesk_diag::checks {
namespace {

using testing::Room;
using testing::volume;

// Tiny volumes in a row inside the room, each one "collider.tiny" WARN.
void add_tiny(Room& r, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Unit steps keep the half-unit boxes apart: i = 2499 lands at x -101, y 106, z -200.
    const Vec3 p{-200 + float(i % 400), 100 + float(i / 400 % 100), -200 + float(i / 40000)};
    r.add(volume(p, p + Vec3{0.5f, 0.5f, 0.5f}));
  }
}

TEST(DiagRunner, CapKeepsTheFirstFindingsOfAnIdAndCountsAll) {
  const struct {
    size_t colliders, cap;
  } cases[] = {{2500, 2000}, {20000, 3}, {300, 0}, {300, 1}};
  for (const auto& c : cases) {
    Room r;
    add_tiny(r, c.colliders);
    r.options.cap = c.cap;
    tesk::pool::set_threads(8);
    const Findings f = r.run();
    tesk::pool::set_threads(0);
    const size_t kept = std::min(c.colliders, c.cap);
    ASSERT_EQ(f.findings.size(), kept) << c.colliders;
    EXPECT_EQ(f.stats.at(COLLIDER_TINY).count, c.colliders);
    if (c.colliders > c.cap) {
      EXPECT_EQ(f.dropped.at(COLLIDER_TINY), c.colliders - c.cap);
    }
    // The kept ones are the lowest collider numbers, whatever the chunks.
    std::vector<uint32_t> got;
    // The findings need not come in collider order, so the numbers are sorted before they are
    // compared.
    for (const Finding& x : f.findings) got.push_back(x.items.at(0).number);
    std::sort(got.begin(), got.end());
    // The room's own colliders are 0 to 5, so the first tiny one is 6; a cap of 3 keeps 6, 7 and
    // 8.
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(got[i], 6 + i) << c.colliders;
  }
}

TEST(DiagRunner, GroupsMergeInOrderWhicheverFinishesFirst) {
  Room r;
  r.symbols.reset();  // A notes the missing sidecar...
  r.retained_edit = [](view::Retained& v) { v.mesh_stats.reset(); };  // ...B the missing statistics
  // Static, so the lambda reaches it without a capture; atomic, because groups may start on
  // different threads.
  static std::atomic<int> started_mask{0};
  group_started = [](char g) {
    started_mask |= 1 << (g - 'A');
    // Holds A back so the other groups can finish first; its note must still come before B's.
    if (g == 'A') std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  tesk::pool::set_threads(8);
  const Findings f = r.run();
  group_started = nullptr;
  tesk::pool::set_threads(0);
  EXPECT_EQ(started_mask.load(), 0xf);
  ASSERT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[0].first, COLLIDER_HOLLOW_CLIP);
  EXPECT_EQ(f.notes[1].first, MESH_DUPLICATE_VERTICES);
  EXPECT_GE(f.elapsed_ms, 200u);
}

TEST(DiagRunner, EmptyLevelGivesOnlyLevelWideFindings) {
  const view::Retained rt = view::Retained::from_baked(tesk::BakedLevel{});
  const view::LevelView lv = rt.level();
  const view::MeshView mesh = rt.mesh();
  const index::Index ix = index::Index::build(lv, mesh);
  const CheckOptions o{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  const Findings f = analyse_with(ix, lv, mesh, nullptr, o);
  ASSERT_EQ(f.findings.size(), 1u);
  EXPECT_EQ(f.findings[0].check, LEVEL_NO_SPAWNS);
  // A check that found nothing still has its row here; at would throw without one.
  EXPECT_EQ(f.stats.at(SURFACE_FLOOR_NO_COLLIDER), (Stat{0, 0.0}));
}

TEST(DiagRunner, ElapsedMillisecondsSaturate) {
  EXPECT_EQ(elapsed_ms_of(-5), 0u);
  EXPECT_EQ(elapsed_ms_of(0), 0u);
  // Nanoseconds are cut down to whole milliseconds, not rounded: 1999999 gives 1.
  EXPECT_EQ(elapsed_ms_of(1'999'999), 1u);
  EXPECT_EQ(elapsed_ms_of(1'500'000'000), 1500u);
  // Exactly the largest 32-bit value; longer times stay there instead of wrapping.
  EXPECT_EQ(elapsed_ms_of(4'294'967'295'000'000), 4294967295u);
  EXPECT_EQ(elapsed_ms_of(INT64_MAX), 4294967295u);
}

TEST(DiagRunner, EveryIdOnceWithItsGroup) {
  std::set<std::string_view> ids;
  for (const CheckId& c : ALL_CHECKS) {
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_TRUE(c.group >= 'A' && c.group <= 'D') << c.id;
  }
}

}  // namespace
}  // namespace tesk_diag::checks
