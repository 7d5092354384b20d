// Picking and the marker pass on a real OpenArena level, baked once per test run by the
// fixture tesk_app_real_levels. Skips without the game data.
#include <gtest/gtest.h>

#include <random>

#include "file/level_file.h"
#include "index/index.h"
#include "props/props.h"
#include "support/real_levels.h"
#include "trace/world.h"
#include "viewport/data.h"
#include "viewport/markers/markers.h"
#include "viewport/pick/pick.h"

namespace {

using namespace tesk_app::view;
using data::ItemKind;
using tesk::Vec3;

TEST(PickReal, Ctf2AgreesWithTheOracles) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto d = data::DebugData::load(*path, tesk::file::LevelFile::read(path->string()));
  const Vec3 lo = d.retained.bounds.lo, hi = d.retained.bounds.hi;
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(0, 1);
  std::normal_distribution<float> g;
  debug::DebugView colliders_only;
  colliders_only.pick = debug::PickTarget::Colliders;
  colliders_only.show = 0;
  debug::DebugView all;
  all.show = debug::ALL_GROUPS;
  all.colliders = debug::Colliders::Edges;
  const std::vector<bool> mask(d.retained.colliders.size(), true);
  int hits = 0, surfaces = 0;
  for (int i = 0; i < 300; ++i) {
    const Vec3 o{lo.x + u(gen) * (hi.x - lo.x), lo.y + u(gen) * (hi.y - lo.y), lo.z + u(gen) * (hi.z - lo.z)};
    const Vec3 dir = tesk::normalized(Vec3{g(gen), g(gen), g(gen)}).value_or(Vec3{0, -1, 0});
    const pick::Ray r{o, dir};
    // Colliders off and picked: every collider counts; the walk over every collider is the oracle.
    const auto want = tesk_trace::ray_via(d.index.world, tesk_trace::Route::Every, o, dir, pick::REACH);
    const auto got = pick::pick(d, colliders_only, {}, nullptr, r, true);
    ASSERT_EQ(got.has_value(), want && want->collider.has_value()) << i;
    if (got) {
      ++hits;
      EXPECT_EQ(got->item, data::Item::of(ItemKind::Collider, *want->collider)) << i;
      EXPECT_NEAR(got->distance, want->distance, 1e-2f + 1e-5f * want->distance) << i;
    }
    // A hover never gives a surface or a prop; a full pick asked for surfaces gives the
    // batch test's own answer when there is one.
    const auto cheap = pick::pick(d, all, mask, nullptr, r, true);
    if (cheap) EXPECT_TRUE(cheap->item.kind() != ItemKind::Surface && cheap->item.kind() != ItemKind::Prop) << i;
    debug::DebugView surf = all;
    surf.pick = debug::PickTarget::Surfaces;
    const auto s = tesk_diag::index::pick_surface(d.retained.mesh(), d.retained.batches, o, dir, pick::REACH);
    const auto full = pick::pick(d, surf, mask, nullptr, r, false);
    if (s) {
      ++surfaces;
      ASSERT_TRUE(full);
      EXPECT_EQ(full->item, data::Item::of(ItemKind::Surface, s->batch)) << i;
      EXPECT_EQ(full->triangle, s->triangle) << i;
    }
  }
  EXPECT_GT(hits, 100);
  EXPECT_GT(surfaces, 100);
}

// Long rays from inside the level, where the route the ray takes through the colliders
// matters most: the pick gives exactly the answer of the walk over every collider, the
// same collider, distance and point to the bit.
TEST(PickReal, Ctf2LongRaysMatchEveryColliderExactly) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto d = data::DebugData::load(*path, tesk::file::LevelFile::read(path->string()));
  const Vec3 c = (d.retained.bounds.lo + d.retained.bounds.hi) * 0.5f;
  std::mt19937 gen(5);
  std::normal_distribution<float> g;
  debug::DebugView colliders_only;
  colliders_only.pick = debug::PickTarget::Colliders;
  colliders_only.show = 0;
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    const Vec3 dir = tesk::normalized(Vec3{g(gen), g(gen) * 0.3f, g(gen)}).value_or(Vec3{1, 0, 0});
    const Vec3 o = c + Vec3{g(gen) * 200, g(gen) * 50, g(gen) * 200};
    // The pick scales the direction to unit length before the collider ray, as here.
    const auto want =
        tesk_trace::ray_via(d.index.world, tesk_trace::Route::Every, o, dir / tesk::length(dir), pick::REACH);
    const auto got = pick::pick(d, colliders_only, {}, nullptr, {o, dir}, true);
    ASSERT_EQ(got.has_value(), want && want->collider.has_value()) << i;
    if (!got) continue;
    ++hits;
    EXPECT_EQ(got->item, data::Item::of(ItemKind::Collider, *want->collider)) << i;
    EXPECT_EQ(got->distance, want->distance) << i;
    EXPECT_EQ(got->point, want->point) << i;
  }
  EXPECT_GT(hits, 300);
}

TEST(PickReal, Ctf2SpawnsPickAndDrawDepthTested) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto d = data::DebugData::load(*path, tesk::file::LevelFile::read(path->string()));
  ASSERT_FALSE(d.retained.spawns.empty());
  debug::DebugView v;
  v.show = 0x1 | 0x200;
  v.pick = debug::PickTarget::Markers;
  for (size_t i = 0; i < d.retained.spawns.size(); ++i) {
    const Vec3 p = d.retained.spawns[i].pos;
    const pick::Ray r{{p.x + 60, p.y + 36, p.z}, {-1, 0, 0}};  // from 60 out, at the box's middle
    const auto h = pick::pick(d, v, {}, nullptr, r, true);
    ASSERT_TRUE(h) << i;
    EXPECT_EQ(h->item.kind(), ItemKind::Spawn) << i;
  }
  markers::Overlay o;
  const Vec3 eye = d.retained.spawns[0].pos;
  markers::marker_pass(o, d, nullptr, v, eye);
  EXPECT_FALSE(o.lines.empty());  // spawns, hidden by walls
  markers::Overlay x;
  v.xray = true;
  markers::marker_pass(x, d, nullptr, v, eye);
  EXPECT_EQ(x.lines_through.size(), o.lines.size() + o.lines_through.size());
  EXPECT_TRUE(x.lines.empty());
}

// The level's marker and collider trees and the bounds of the other candidates change
// no pick: every target, cheap and full, against the plain scans and the world's walk.
TEST(PickReal, Ctf2TreesMatchThePlainSearches) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto d = data::DebugData::load(*path, tesk::file::LevelFile::read(path->string()));
  ASSERT_EQ(d.marker_tree.boxes, d.markers.size());
  ASSERT_EQ(d.collider_tree.boxes, d.index.world.collider_count());
  data::DebugData plain = d;
  plain.marker_tree = {};
  plain.collider_tree = {};
  const std::vector<bool> mask(d.index.world.collider_count(), true);
  std::vector<bool> some(mask.size());
  for (size_t i = 0; i < some.size(); ++i) some[i] = i % 4 != 0;
  const Vec3 c = (d.retained.bounds.lo + d.retained.bounds.hi) * 0.5f;
  std::mt19937 gen(21);
  std::normal_distribution<float> g;
  int hits = 0, kinds[4] = {0, 0, 0, 0};
  for (int i = 0; i < 600; ++i) {
    const Vec3 o = c + Vec3{g(gen) * 800, g(gen) * 200, g(gen) * 800};
    const pick::Ray r{o, tesk::normalized(Vec3{g(gen), g(gen) * 0.3f, g(gen)}).value_or(Vec3{1, 0, 0})};
    for (const auto target : {debug::PickTarget::Auto, debug::PickTarget::Markers, debug::PickTarget::Colliders,
                              debug::PickTarget::Surfaces})
      for (const bool cheap : {true, false}) {
        debug::DebugView v;
        v.show = debug::ALL_GROUPS;
        v.colliders = debug::Colliders::Edges;
        v.pick = target;
        const auto* m = i % 2 ? &some : &mask;
        const auto got = pick::pick(d, v, *m, nullptr, r, cheap);
        const auto want = pick::pick(plain, v, *m, nullptr, r, cheap);
        ASSERT_EQ(got.has_value(), want.has_value()) << i;
        if (!got) continue;
        ++hits;
        const auto k = got->item.kind();
        ++kinds[k == data::ItemKind::Collider ? 0 : k == data::ItemKind::Surface ? 1 : k == data::ItemKind::Prop ? 2 : 3];
        EXPECT_EQ(got->item, want->item) << i;
        EXPECT_EQ(got->triangle, want->triangle) << i;
        EXPECT_EQ(got->distance, want->distance) << i;
        EXPECT_EQ(got->point, want->point) << i;
      }
  }
  EXPECT_GT(hits, 2000);
  EXPECT_GT(kinds[0], 300);  // colliders
  EXPECT_GT(kinds[1], 100);  // surfaces
  EXPECT_GT(kinds[3], 100);  // markers
}

}  // namespace
