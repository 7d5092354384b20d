// Hostile levels run in a child with an alarm and an address-space limit: the checks
// must end in bounded time and memory however many findings a level asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "checks/ids.h"
#include "checks/room.h"
#include "index/random_level.h"
#include "support/bounded.h"

namespace tesk_diag::checks {
namespace {

using testing::run_bounded;

// Sixty-four bits wide, because a limit such as 6 * GiB is 6442450944 and does not fit in 32 bits.
constexpr uint64_t GiB = uint64_t(1) << 30;

// Runs the checks over `r` with the viewport's options; exits 1 when `ok` says no.
template <typename Ok>
void checked(view::Retained& r, Ok&& ok) {
  const view::LevelView lv = r.level();
  const view::MeshView mesh = r.mesh();
  const index::Index ix = index::Index::build(lv, mesh);
  const CheckOptions o{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  const Findings f = analyse_with(ix, lv, mesh, nullptr, o);
  // The verdict leaves the child as its exit status, which the test compares with 0. _exit skips
  // static destructors and atexit handlers.
  if (!ok(f)) _exit(1);
}

// Keeps the default kind of box_collider, Brush: a Volume is not asked about art, so the nodraw
// test below would have nothing to find.
tesk::BakedCollider planes_box(Vec3 lo, Vec3 hi, uint32_t flags) {
  tesk::BakedCollider c = testing::box_collider(lo, hi, flags);
  return c;
}

TEST(DiagHostile, MillionTinyColliders) {
  const auto out = run_bounded(
      [] {
        view::Retained r;
        r.bounds = Aabb{{-5000, -5000, -5000}, {5000, 5000, 5000}};
        // Growing step by step would hold the old and the new buffer at once, and both count
        // against the address-space limit.
        r.colliders.reserve(1000000);
        // Placed copies of one small model: a small file, no heap per collider.
        tesk::BakedCollisionModel m;
        m.mesh = {{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0.5f}}, {0, 1, 2}};
        m.hi = {0.5f, 0.5f, 0.5f};
        r.collision_models.push_back(m);
        tesk::BakedCollider c;
        c.shape = tesk::ColliderInstance{0};
        c.kind = tesk::ColliderKind::Volume;
        for (int i = 0; i < 1000000; ++i) {
          // A grid of 1000 by 1000 at step 4, so the half-unit boxes do not touch: i = 2001 lands
          // at x -1996, y -1992.
          const Vec3 p{float(i % 1000) * 4 - 2000, float(i / 1000 % 1000) * 4 - 2000, 0};
          c.lo = p;
          c.hi = p + Vec3{0.5f, 0.5f, 0.5f};
          std::get<tesk::ColliderInstance>(c.shape).pos = p;
          r.colliders.push_back(c);
        }
        checked(r, [](const Findings& f) {
          // With the cap of 2000 per check id, 1000000 tiny colliders leave 998000 dropped, while
          // the count still covers them all. The bound of 10000 leaves room for findings of other
          // checks.
          return f.stats.at(COLLIDER_TINY).count == 1000000 && f.dropped.at(COLLIDER_TINY) == 998000 &&
                 f.findings.size() < 10000;
        });
      },
      120, 6 * GiB);
  // When a signal ends the child, status is the signal's number, so a status of 0 means success
  // only together with exited.
  EXPECT_TRUE(out.exited) << "signal " << out.status;
  EXPECT_EQ(out.status, 0);
}

TEST(DiagHostile, NodrawBrushesInEmptySpace) {
  const auto out = run_bounded(
      [] {
        view::Retained r;
        r.bounds = Aabb{{-200000, -1000, -200000}, {200000, 1000, 200000}};
        // Some art in one corner, the brushes spread over empty space.
        for (int i = 0; i < 1000; ++i) r.positions.push_back({float(i % 30) * 8, 0, float(i / 30) * 8});
        for (int i = 0; i < 20000; ++i) {
          // Cubes 700 wide at step 1000 leave gaps of 300. Cube 11325 stands at the origin, where
          // the art spans 232 by 264.
          const Vec3 p{float(i % 150) * 1000 - 75000, 0, float(i / 150) * 1000 - 75000};
          r.colliders.push_back(planes_box(p, p + Vec3{700, 700, 700}, tesk::COLLIDER_NODRAW));
        }
        // Not all 20000 are expected to fire, since one cube stands on the art.
        checked(r, [](const Findings& f) { return f.stats.at(COLLIDER_CLIP_NO_ART).count > 0; });
      },
      120, 4 * GiB);
  EXPECT_TRUE(out.exited) << "signal " << out.status;
  EXPECT_EQ(out.status, 0);
}

TEST(DiagHostile, NotANumberAndInfinities) {
  const auto out = run_bounded(
      [] {
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        // The largest floats make sums and differences overflow to infinity; 1e-40f is subnormal.
        const float odd[] = {nan, inf, -inf, 0.0f, -0.0f, tesk::F32_MAX, -tesk::F32_MAX, 1e-40f};
        for (uint32_t seed = 1; seed <= 4; ++seed) {
          tesk::BakedLevel l = testing::random_level(seed, 400, 600, 12);
          size_t k = 0;
          auto next = [&] { return odd[k++ % std::size(odd)]; };
          for (auto& c : l.colliders) {
            tesk::ColliderPlanes p;
            // A collider takes 24 values, three full turns of the eight, so its planes alternate
            // between (NaN, inf, -inf, 0) and (-0, max, -max, 1e-40). Its lo and hi stay as
            // random_level left them and need not agree with the planes.
            for (int n = 0; n < 6; ++n) p.planes.push_back({{next(), next(), next()}, next()});
            c.shape = p;
            c.flags = uint32_t(k * 40503u) & 0x1ff;
          }
          for (int s = 0; s < 40; ++s) {
            tesk::Spawn sp;
            sp.pos = {next(), next(), next()};
            sp.yaw = next();
            sp.kind = tesk::SpawnKind(s % 4);
            l.spawns.push_back(sp);
            l.teleport_dests.push_back({{next(), next(), next()}, next()});
            tesk::BakedHurtVolume h;
            h.lo = {next(), next(), next()};
            h.hi = {next(), next(), next()};
            h.planes = {{{next(), next(), next()}, next()}};
            if (s % 2) h.kind = tesk::HurtDamage{next(), next()};
            l.hurt_volumes.push_back(h);
            tesk::BakedTrigger t;
            t.lo = {next(), next(), next()};
            t.hi = {next(), next(), next()};
            if (s % 2) t.kind = tesk::TriggerTeleport{uint32_t(s)};
            else t.kind = tesk::TriggerPush{{next(), next(), next()}};
            l.triggers.push_back(t);
            tesk::BakedDoor d;
            d.lo = {next(), next(), next()};
            d.hi = {next(), next(), next()};
            d.kind = tesk::DoorSwing{{next(), next(), next()}, next()};
            l.doors.push_back(d);
            tesk::BakedBreakable b;
            b.lo = {next(), next(), next()};
            b.hi = {next(), next(), next()};
            b.door = uint32_t(s);
            l.breakables.push_back(b);
          }
          // Numbers run up to 49 while the loop above adds 40 breakables, so some colliders name
          // one past those added here.
          for (size_t c = 0; c < l.colliders.size(); c += 3) l.colliders[c].breakable = uint32_t(c % 50);
          for (size_t b = 0; b < l.batches.size(); b += 2) l.batches[b].door = uint32_t(b % 50);
          l.bounds = {next(), next(), next(), next(), next(), next()};
          l.kill_y = next();
          l.materials.resize(3);
          l.lightmaps.resize(1);
          view::Retained r = view::Retained::from_baked(l);
          // Which findings such numbers give is not pinned down; the run must end within its
          // limits and report something.
          checked(r, [](const Findings& f) { return !f.findings.empty(); });
        }
      },
      120, 4 * GiB);
  EXPECT_TRUE(out.exited) << "signal " << out.status;
  EXPECT_EQ(out.status, 0);
}

}  // namespace
}  // namespace tesk_diag::checks
