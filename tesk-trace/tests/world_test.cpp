// World construction, the collider filters of the queries, water and copy-on-write.
#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"
#include "sim/types.h"
#include "trace/world.h"
#include "worlds.h"

using namespace tesk_trace;

namespace {


// The position of a collider in the list is its number in the world, and the expected `collider`
// values and index lists in the tests below depend on that order. Triggers and destinations stay
// empty here.
World world_of(const std::vector<tesk::BakedCollider>& cs, const std::vector<tesk::BakedCollisionModel>& models = {}) {
  return World::from_baked_with_models(cs, models, {}, {});
}

// Half extents of the moving box. Positions given to `trace_box` are the centre of its underside,
// not its middle, so a box at the origin reaches from y 0 to 56 and from -15 to 15 on x and z.
const Vec3 HALF{15, 28, 15};
const float SKIN = 0.125f;

// A linear search, so the list needs no order and may hold a number more than once.
bool in(const std::vector<uint32_t>& v, uint32_t i) { return std::find(v.begin(), v.end(), i) != v.end(); }

}  // namespace

// A miss is reported as fraction 1 with the requested end kept and neither normal nor collider
// set. A world without colliders must give that from empty grids, without failing.
TEST(World, EmptyLevelTestsNothing) {
  World w = world_of({});
  EXPECT_FALSE(w.index().fine.has_cells());
  EXPECT_FALSE(w.index().coarse.has_cells());
  EXPECT_TRUE(w.index().always.empty());
  Trace t = trace_box(w, HALF, {0, 0, 0}, {100, 5, 0}, SKIN);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_FALSE(t.normal);
  EXPECT_FALSE(t.collider);
  EXPECT_EQ(t.end, (Vec3{100, 5, 0}));
  EXPECT_FALSE(ray(w, {0, 0, 0}, {1, 0, 0}, 100));
  EXPECT_FALSE(w.water_at({0, 0, 0}));
}

TEST(World, CollidersAreSortedByTheirLargestEdge) {
  struct Case {
    float edge;
    int where;  // 0 fine, 1 coarse, 2 always
  };
  // Both limits are inclusive: an edge of exactly 4096 still belongs to the fine grid and 65536 to
  // the coarse one, while 4096.5 and 65600 move on to the next place.
  const Case cases[] = {{4096, 0}, {4096.5f, 1}, {65536, 1}, {65600, 2}};
  std::vector<tesk::BakedCollider> cs;
  for (const Case& c : cases) cs.push_back(fixtures::box({0, 0, 0}, {10, c.edge, 10}));
  // Small enough for the fine grid by its edge, yet expected in `always` because it belongs to a
  // door. The optional holds door number 0, which must count as set.
  auto door = fixtures::box({0, 0, 0}, {1, 1, 1});
  door.door = 0;
  cs.push_back(door);
  cs.push_back(fixtures::box({0, 0, 0}, {INFINITY, 1, 1}));
  World w = world_of(cs);
  const Index& ix = w.index();
  for (uint32_t i = 0; i < 4; ++i) {
    bool fine = in(ix.fine.items, i), coarse = in(ix.coarse.items, i), always = in(ix.always, i);
    EXPECT_EQ(fine, cases[i].where == 0) << i;
    EXPECT_EQ(coarse, cases[i].where == 1) << i;
    EXPECT_EQ(always, cases[i].where == 2) << i;
  }
  // Collider 3 is there for its size, 4 for its door and 5 for its infinite bound. The whole list
  // is compared, so ascending order matters too.
  EXPECT_EQ(ix.always, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(ix.coarse.cell, 4096);
}

TEST(World, ConversionCarriesFieldsAndFlags) {
  auto c = fixtures::box({0, 0, 0}, {1, 1, 1}, 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100);
  // The six values from here to `material` all differ, so a conversion that mixes up two of these
  // fields fails.
  c.gametypes = 3;
  c.variants = 4;
  c.variants_not = 8;
  c.breakable = 2;
  c.source = 11;
  c.material = 12;
  Collider t = collider_of_with(c, {});
  EXPECT_EQ(t.ladder, 1);
  EXPECT_EQ(t.surface, 2);
  EXPECT_EQ(t.shootthrough, 1);
  EXPECT_EQ(t.water, 1);
  EXPECT_EQ(t.playerthrough, 1);
  EXPECT_EQ(t.projectilethrough, 1);
  EXPECT_EQ(t.enabled, 1);
  EXPECT_EQ(t.gametypes, 3u);
  EXPECT_EQ(t.variants, 4u);
  EXPECT_EQ(t.variants_not, 8u);
  EXPECT_EQ(t.breakable, 2u);
  EXPECT_EQ(t.source, 11u);
  EXPECT_EQ(t.material, 12u);
  EXPECT_EQ(std::get<Planes>(t.shape).planes.size(), 6u);

  // An instance of a missing model becomes a switched-off empty solid.
  tesk::BakedCollider inst;
  // Model 5 is looked up in an empty list first and in a list of six afterwards, where it is the
  // last valid index. The rotation has length 2 on purpose, for the check of the unit rotation at
  // the end.
  inst.shape = tesk::ColliderInstance{5, {}, {0, 0, 0, 2}, {1, 1, 1}};
  Collider missing = collider_of_with(inst, {});
  EXPECT_EQ(missing.enabled, 0);
  EXPECT_TRUE(std::get<Planes>(missing.shape).planes.empty());

  // A present one keeps its model and gets a unit rotation.
  auto shape = std::make_shared<const MeshShape>(MeshShape::create({{0, 0, 0}}, {}));
  std::vector<std::shared_ptr<const MeshShape>> shapes = {shape, shape, shape, shape, shape, shape};
  Collider placed = collider_of_with(inst, shapes);
  const Instance& i = std::get<Instance>(placed.shape);
  EXPECT_EQ(i.rotation, (Quat{0, 0, 0, 1}));
  // Compares pointers: the instance shares the mesh it was given and does not hold a copy of it.
  EXPECT_EQ(i.model, shape);
}

TEST(World, TriggersAndDestinationsAreCarried) {
  tesk::BakedTrigger push;
  push.kind = tesk::TriggerPush{{1, 2, 3}};
  push.lo = {0, 0, 0};
  push.hi = {1, 1, 1};
  push.variants = 2;
  tesk::BakedTrigger tele;
  // The destination is an index into `dests`, so 1 means the second entry, at {4, 5, 6}.
  // Reordering destinations on the way into the world would send players elsewhere.
  tele.kind = tesk::TriggerTeleport{1};
  std::vector<tesk::BakedTeleportDest> dests = {{{1, 2, 3}, 90}, {{4, 5, 6}, 180}};
  std::vector<tesk::BakedTrigger> triggers = {push, tele};
  World w = World::from_baked_with_models({}, {}, triggers, dests);
  ASSERT_EQ(w.triggers.size(), 2u);
  EXPECT_EQ(std::get<PushTrigger>(w.triggers[0].kind).velocity, (Vec3{1, 2, 3}));
  EXPECT_EQ(w.triggers[0].variants, 2u);
  EXPECT_EQ(w.triggers[0].box.hi, (Vec3{1, 1, 1}));
  EXPECT_EQ(std::get<TeleportTrigger>(w.triggers[1].kind).destination, 1u);
  ASSERT_EQ(w.destinations.size(), 2u);
  EXPECT_EQ(w.destinations[1].position, (Vec3{4, 5, 6}));
  EXPECT_EQ(w.destinations[1].yaw, 180);
  EXPECT_FALSE(w.gametypes);
  EXPECT_EQ(w.variants, 0u);
}

TEST(World, BoxStartingInsideABrush) {
  World w = world_of({fixtures::box({-100, 0, -100}, {100, 50, 100})});
  // The box covers x 75 to 105 and the brush ends at x 100, so they overlap from the start. The
  // expected normal belongs to the face with the shortest way out: 25 units along +x, against 50
  // upwards.
  Trace t = trace_box(w, HALF, {90, 0, 0}, {300, 0, 0}, SKIN);
  EXPECT_TRUE(t.start_solid);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_EQ(t.end, (Vec3{90, 0, 0}));
  EXPECT_EQ(t.normal, (Vec3{1, 0, 0}));
  EXPECT_EQ(t.collider, 0u);
}

TEST(World, RaysAndTheirEdgeCases) {
  World w = world_of({fixtures::box({100, -10, -10}, {120, 10, 10})});
  // The direction has length 2, but distance is measured in world units along the normalized
  // direction, so the hit is at 100 and not at 50.
  auto hit = ray(w, {0, 0, 0}, {2, 0, 0}, 500);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, 0u);
  EXPECT_FLOAT_EQ(hit->distance, 100);
  EXPECT_EQ(hit->point, (Vec3{100, 0, 0}));
  EXPECT_EQ(hit->normal, (Vec3{-1, 0, 0}));
  EXPECT_FALSE(ray(w, {0, 0, 0}, {1, 0, 0}, 50));
  EXPECT_FALSE(ray(w, {0, 0, 0}, {0, 0, 0}, 500));
  // The square of 1e-30 is too small for a float, so a direction this short is expected to give no
  // hit, just like the zero vector above.
  EXPECT_FALSE(ray(w, {0, 0, 0}, {1e-30f, 0, 0}, 500));
  // Length 0 inside the solid still reports it, at distance 0.
  auto inside = ray(w, {110, 0, 0}, {0, 1, 0}, 0);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->distance, 0);
}

TEST(World, QueriesSkipWhatTheyPassThrough) {
  struct Case {
    uint32_t flags;
    bool stops_box, stops_ray;
  };
  // Boxes heed only the player flag and rays only the shoot flag, while water stops neither. The
  // row without flags shows that the solid is really in the way of both queries.
  const Case cases[] = {{0, true, true},
                        {tesk::COLLIDER_WATER, false, false},
                        {tesk::COLLIDER_PLAYERTHROUGH, false, true},
                        {tesk::COLLIDER_SHOOTTHROUGH, true, false}};
  for (const Case& c : cases) {
    World w = world_of({fixtures::box({100, -50, -50}, {120, 50, 50}, c.flags)});
    EXPECT_EQ(trace_box(w, HALF, {0, 0, 0}, {300, 0, 0}, SKIN).collider.has_value(), c.stops_box) << c.flags;
    EXPECT_EQ(ray(w, {0, 0, 0}, {1, 0, 0}, 300).has_value(), c.stops_ray) << c.flags;
  }
}

TEST(World, GameTypesAndVariantsDecidePresence) {
  struct Case {
    std::optional<uint32_t> gametypes, variants, variants_not;
    std::optional<uint32_t> world_gametypes;
    uint32_t world_variants;
    bool present;
  };
  // Game types filter only when both the piece and the world name some: 4 is present in a world
  // without any, and absent against 8 because the masks share no bit. Variants differ: world
  // variants 3 admit a piece for 1, and exclude one whose `variants_not` is 2 since 3 & 2 is not
  // 0.
  const Case cases[] = {
      {{}, {}, {}, {}, 0, true},
      {{}, 1u, {}, {}, 0, false},  // variants 0: a piece naming variants is absent
      {{}, {}, 1u, {}, 0, true},   // and no variants_not applies
      {{}, 1u, {}, {}, 3, true},
      {{}, {}, 2u, {}, 3, false},
      {4u, {}, {}, {}, 0, true},
      {4u, {}, {}, 4u, 0, true},
      {4u, {}, {}, 8u, 0, false},
  };
  for (const Case& c : cases) {
    auto b = fixtures::box({100, -50, -50}, {120, 50, 50});
    b.gametypes = c.gametypes;
    b.variants = c.variants;
    b.variants_not = c.variants_not;
    // Lies around the start of both queries without stopping them, so one world checks the same
    // filter for boxes, rays and water.
    auto water = fixtures::box({-10, -10, -10}, {10, 10, 10}, tesk::COLLIDER_WATER);
    water.gametypes = c.gametypes;
    water.variants = c.variants;
    water.variants_not = c.variants_not;
    World w = world_of({b, water});
    w.gametypes = c.world_gametypes;
    w.variants = c.world_variants;
    EXPECT_EQ(trace_box(w, HALF, {0, 0, 0}, {300, 0, 0}, SKIN).collider.has_value(), c.present);
    EXPECT_EQ(ray(w, {0, 0, 0}, {1, 0, 0}, 300).has_value(), c.present);
    EXPECT_EQ(w.water_at({0, 0, 0}), c.present);
  }
}

TEST(World, WaterContainment) {
  World w = world_of({fixtures::box({0, 0, 0}, {10, 10, 10}, tesk::COLLIDER_WATER), fixtures::box({20, 0, 0}, {30, 10, 10})});
  // A point at plane distance 0 counts as inside; at x 10.01 it is out.
  EXPECT_TRUE(w.water_at({10, 5, 5}));  // on the plane
  EXPECT_TRUE(w.water_at({5, 5, 5}));
  EXPECT_FALSE(w.water_at({10.01f, 5, 5}));
  EXPECT_FALSE(w.water_at({25, 5, 5}));  // solid, not water
  EXPECT_EQ(w.base->water, (std::vector<uint32_t>{0}));
  w.set_enabled(0, false);
  EXPECT_FALSE(w.water_at({5, 5, 5}));
}

TEST(World, DisablingADoorPieceNeverCopiesTheBase) {
  auto door = fixtures::box({100, -50, -50}, {120, 50, 50});
  door.door = 0;
  World a = world_of({door, fixtures::box({-120, -50, -50}, {-100, 50, 50})});
  World b = a;
  ASSERT_EQ(a.base, b.base);
  b.set_enabled(0, false);
  EXPECT_EQ(a.base, b.base);
  // The switch of a door piece is kept by each world itself, so the shared base still says
  // enabled. Read the state through `collider()` and not from the base.
  EXPECT_EQ(a.base->colliders[0].enabled, 1);
  EXPECT_FALSE(trace_box(b, HALF, {0, 0, 0}, {300, 0, 0}, SKIN).collider);
  EXPECT_EQ(trace_box(a, HALF, {0, 0, 0}, {300, 0, 0}, SKIN).collider, 0u);

  // Another piece copies the shared base first; the other holder keeps seeing it.
  b.set_enabled(1, false);
  EXPECT_NE(a.base, b.base);
  EXPECT_EQ(a.base->colliders[1].enabled, 1);
  EXPECT_EQ(trace_box(a, HALF, {0, 0, 0}, {-300, 0, 0}, SKIN).collider, 1u);
  EXPECT_FALSE(trace_box(b, HALF, {0, 0, 0}, {-300, 0, 0}, SKIN).collider);
  // Sole owner now: no further copy.
  auto* before = b.base.get();
  // The raw pointer taken above adds no owner. A second `shared_ptr` to the base would make it
  // shared again and this write would copy it.
  b.set_enabled(1, true);
  EXPECT_EQ(b.base.get(), before);
  b.set_enabled(99, false);  // out of range: nothing
}

TEST(World, CollidersMutAndFinish) {
  World a = world_of({fixtures::box({0, 0, 0}, {10, 10, 10})});
  World b = a;
  // Gives `b` a base of its own and leaves its fine grid without cells, so `finish` has to run
  // after the edits and before the next query.
  auto& list = b.colliders_mut();
  EXPECT_NE(a.base, b.base);
  EXPECT_FALSE(b.index().fine.has_cells());
  auto extra = collider_of_with(fixtures::box({50, 0, 0}, {60, 10, 10}, tesk::COLLIDER_WATER), {});
  list.push_back(extra);
  b.finish();
  EXPECT_EQ(b.collider_count(), 2u);
  EXPECT_TRUE(b.water_at({55, 5, 5}));
  EXPECT_FALSE(a.water_at({55, 5, 5}));
  EXPECT_EQ(a.collider_count(), 1u);
}

TEST(World, UnknownColliderNumberIsAProgrammingError) {
  World w = world_of({fixtures::box({0, 0, 0}, {1, 1, 1})});
  try {
    // Reading an unknown number throws, unlike `set_enabled`, which ignores one.
    w.collider(1);
    FAIL();
  } catch (const tesk::Fault& f) {
    EXPECT_EQ(f.message(), "collider 1 of 1 does not exist");
  }
}

TEST(World, CostTestPrefersTheGridsForShortQueriesInBigWorlds) {
  std::vector<tesk::BakedCollider> cs;
  for (int i = 0; i < 2000; ++i) {
    // Rows of 50 along x and 40 rows along z, 100 units apart. The short query below reaches just
    // two of these 2000 boxes, those at x 0 and x 100 in the first row.
    Vec3 lo{float(i % 50) * 100, 0, float(i / 50) * 100};
    cs.push_back(fixtures::box(lo, lo + Vec3{20, 20, 20}));
  }
  World w = world_of(cs);
  // Half extents plus skin plus one unit, the same margin by which a box query widens its swept
  // bounds.
  Vec3 r = HALF + splat(SKIN + 1);
  auto shortq = w.index().worth_it_swept({0, 0, 0}, {100, 0, 0}, r, w.collider_count());
  EXPECT_TRUE(shortq.walk);
  EXPECT_GT(shortq.cost, 0);
  auto tiny = world_of({fixtures::box({0, 0, 0}, {1, 1, 1})});
  // With a single collider, testing it directly is cheaper than walking cells.
  EXPECT_FALSE(tiny.index().worth_it_swept({0, 0, 0}, {1, 0, 0}, r, 1).walk);
}

TEST(World, InstanceRotationsAreNormalisedWhateverTheirScale) {
  struct Case {
    const char* name;
    std::array<float, 4> rot;
    std::optional<Quat> unit;  // none: not finite, the instance is never hit
  };
  const float h = std::sqrt(0.5f), nan = std::nanf("");
  // Squaring 1e-30 gives 0 in a float and squaring 3e38 gives infinity, so a plain division by the
  // length would fail for both. The small one must also not be taken for the zero rotation, which
  // becomes the identity.
  const Case cases[] = {
      {"unit", {0, 0, 0, 1}, Quat{0, 0, 0, 1}},
      {"zero stands for none", {0, 0, 0, 0}, Quat{0, 0, 0, 1}},
      {"long", {0, 0, 0, 2}, Quat{0, 0, 0, 1}},
      {"squares underflow", {1e-30f, 0, 0, 1e-30f}, Quat{h, 0, 0, h}},
      {"squares overflow", {3e38f, 0, 0, 3e38f}, Quat{h, 0, 0, h}},
      {"not a number", {nan, 0, 0, 1}, std::nullopt},
      {"infinite", {0, 0, INFINITY, 1}, std::nullopt},
  };
  auto shape = std::make_shared<const MeshShape>(MeshShape::create({{0, 0, 0}}, {}));
  std::vector<std::shared_ptr<const MeshShape>> shapes = {shape};
  for (const Case& c : cases) {
    tesk::BakedCollider inst;
    inst.shape = tesk::ColliderInstance{0, {}, c.rot, {1, 1, 1}};
    Quat q = std::get<Instance>(collider_of_with(inst, shapes).shape).rotation;
    if (!c.unit) {
      EXPECT_FALSE(finite_rotation(q)) << c.name;
      continue;
    }
    // Compared component by component, so the sign has to survive as well, although q and -q
    // describe the same rotation.
    EXPECT_NEAR(q.x, c.unit->x, 1e-6f) << c.name;
    EXPECT_NEAR(q.y, c.unit->y, 1e-6f) << c.name;
    EXPECT_NEAR(q.z, c.unit->z, 1e-6f) << c.name;
    EXPECT_NEAR(q.w, c.unit->w, 1e-6f) << c.name;
  }
}

TEST(World, UnplaceableCollidersAreTestedByEveryQuery) {
  tesk::BakedCollider empty;
  empty.shape = tesk::ColliderPlanes{};
  empty.lo = {0, 0, 0};
  empty.hi = {10, 10, 10};
  auto inverted = fixtures::box({20, 0, 0}, {30, 10, 10});
  // Only y is inverted, from 10 down to 0, which is enough to keep the collider out of the grids.
  std::swap(inverted.lo[1], inverted.hi[1]);
  World w = world_of({fixtures::box({40, 0, 0}, {50, 10, 10}), empty, inverted});
  EXPECT_EQ(w.index().always, (std::vector<uint32_t>{1, 2}));
  // The grid may list a collider several times, so the expected list is as many zeros as there are
  // entries: nothing but collider 0 was placed.
  EXPECT_EQ(w.index().fine.items, (std::vector<uint32_t>(w.index().fine.items.size(), 0u)));
}
