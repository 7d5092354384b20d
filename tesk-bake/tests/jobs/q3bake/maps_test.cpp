// Single OpenArena maps whose bakes once lost something: the undrawn patches that are
// the only collision under curved floors, the capture-the-flag team spawns, and the
// winding share of the report. Skips when the packages are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "core/log.h"
#include "gametypes/gametypes.h"
#include "jobs/q3bake/bake.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "trace/world.h"

namespace {

using namespace tesk_bake;
using tesk::Vec3;
using tesk_bake::testing::BASEOA;
using tesk_bake::testing::have_baseoa;

q3bake::Baked bake_map(const std::string& map, bool post) {
  q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  bake::report::Options o;
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = !post;
  return q3bake::bake(vfs, o, {});
}

// The percentage the report's winding line prints; -1 without the line.
double winding_percent(const bake::report::Report& r) {
  for (const std::string& line : r.lines()) {
    double pct = 0;
    if (std::sscanf(line.c_str(), "  winding %lf%% agree with the face normals", &pct) == 1) return pct;
  }
  return -1;
}

// Whether collider i of the level came from a patch whose shader is not drawn.
bool undrawn_patch(const q3bake::Baked& b, size_t i) {
  const auto& sym = b.report.symbols;
  if (b.level.colliders[i].kind != tesk::ColliderKind::Patch || i >= sym.colliders.size()) return false;
  const uint32_t row = sym.colliders[i].source;
  if (row >= sym.sources.size()) return false;
  const uint32_t m = sym.sources[row].material;
  return m < sym.materials.size() && !sym.materials[m].baked;
}

// These maps draw their curved floors as triangles and keep the patches, undrawn, as
// their only collision: a ray down onto such a floor hits it, and only because of the
// patch prisms; the player's box sweeps down onto it and stops there.
TEST(OpenArenaMaps, UndrawnPatchesCollideUnderCurvedFloors) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  // The prisms these maps lost before.
  for (const auto& [map, lost] : {std::pair{"ctf_compromise", 1161u}, std::pair{"am_underworks", 900u}}) {
    SCOPED_TRACE(map);
    const q3bake::Baked b = bake_map(map, false);
    const auto& cs = b.level.colliders;
    tesk_trace::World world =
        tesk_trace::World::from_baked_with_models(cs, b.level.collision_models, b.level.triggers, b.level.teleport_dests);
    tesk_trace::World without = world;
    size_t undrawn = 0;
    for (size_t i = 0; i < cs.size(); ++i)
      if (undrawn_patch(b, i)) {
        ++undrawn;
        without.set_enabled(uint32_t(i), false);
      }
    std::printf("%s: %zu colliders, %zu of undrawn patches\n", map, cs.size(), undrawn);
    EXPECT_GE(undrawn, lost);

    const Vec3 half = bake::report::Options{}.player_half;
    size_t floors = 0, only_patch = 0, swept = 0, fell_without = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
      if (!undrawn_patch(b, i)) continue;
      const tesk::BakedCollider& c = cs[i];
      const Vec3 size = c.hi - c.lo;
      // Floor-like cells only: wider than they are tall.
      if (size.x < 4 || size.z < 4 || size.y > std::min(size.x, size.z)) continue;
      const Vec3 top{(c.lo.x + c.hi.x) / 2, c.hi.y + 4, (c.lo.z + c.hi.z) / 2};
      const float reach = size.y + 8;
      const auto hit = tesk_trace::ray(world, top, {0, -1, 0}, reach);
      if (!hit) continue;  // the cell's centre is off its slanted quad
      ++floors;
      EXPECT_GE(hit->point.y, c.lo.y - 0.5f) << "collider " << i;
      const bool only = !tesk_trace::ray(without, top, {0, -1, 0}, reach);
      only_patch += only;
      // The box falls from 60 units above the cell onto it, or onto something above
      // it, and no further.
      const Vec3 from = top + Vec3{0, 60, 0}, to = top - Vec3{0, 256, 0};
      const tesk_trace::Trace t = tesk_trace::trace_box(world, half, from, to, 0.125f);
      if (t.start_solid) continue;
      ++swept;
      EXPECT_LT(t.fraction, 1.0f) << "collider " << i;
      EXPECT_GE(t.end.y, c.lo.y - 0.5f) << "collider " << i;
      if (only) {
        const tesk_trace::Trace w = tesk_trace::trace_box(without, half, from, to, 0.125f);
        fell_without += !w.start_solid && w.end.y < c.lo.y - 0.5f;
      }
    }
    std::printf("%s: %zu floor cells hit from above, %zu of them only through the patch; %zu box sweeps stop, "
                "%zu of them fall through without the patches\n",
                map, floors, only_patch, swept, fell_without);
    EXPECT_GE(floors, 50u);
    EXPECT_GE(only_patch * 2, floors);
    EXPECT_GE(swept, 50u);
    EXPECT_GE(fell_without, 20u);
    EXPECT_GE(winding_percent(b.report), 98.0);
  }
}

// islandctf's 18 red and 18 blue capture-the-flag spawns come through the scene build
// and the post passes (spawn fixing, free-for-all spawns) with their teams.
TEST(OpenArenaMaps, IslandctfKeepsItsTeamSpawns) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  const q3bake::Baked b = bake_map("islandctf", true);
  std::map<std::string, size_t> teams;
  size_t others = 0;
  for (const tesk::Spawn& s : b.level.spawns) {
    if (s.kind != tesk::SpawnKind::Team) {
      EXPECT_FALSE(s.team);
      ++others;
      continue;
    }
    ASSERT_TRUE(s.team);
    EXPECT_EQ(s.gametypes, tesk::gametypes::CAPTURE_THE_FLAG);
    ++teams[*s.team];
  }
  EXPECT_EQ(teams, (std::map<std::string, size_t>{{"blue", 18}, {"red", 18}}));
  EXPECT_GE(others, 14u);  // its 12 deathmatch and 2 start spawns
  EXPECT_GE(winding_percent(b.report), 98.0);
}

}  // namespace
