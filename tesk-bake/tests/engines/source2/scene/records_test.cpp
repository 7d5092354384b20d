// What the entity pass reads off an entity: class treatments by kind, model paths,
// trimmed flags, placement matrices, hurt volumes, movers, swinging doors and health.
#include "engines/source2/scene/records/records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tesk_bake::source2 {
namespace {

using namespace scene;

// Calls the readers that turn one entity's key strings into typed records, with no map or resource
// files involved: `ent` builds the entity and each test checks the returned value directly. The
// tests run from classification and paths, through placement, to hurt volumes, movers, doors and
// health. Positions go in with Source 2 axes and come out of the record builders in level axes,
// where (x, y, z) becomes (x, z, -y); `entity_transform` stays in Source 2 axes.
RawEntity ent(std::vector<std::pair<std::string, std::string>> kv) {
  RawEntity e;
  for (auto& [k, v] : kv) e.keys[k] = v;
  return e;
}

TEST(S2Records, ClassesPathsAndFlags) {
  EXPECT_EQ(treatment_of("func_wall", true), Treatment::Solid);
  EXPECT_EQ(treatment_of("func_wall", false), Treatment::Unlisted) << "a brush class with a prop model";
  EXPECT_EQ(treatment_of("prop_static", true), Treatment::Unlisted) << "a prop class under maps/";
  EXPECT_EQ(treatment_of("prop_physics_multiplayer", false), Treatment::PhysicsProp);
  EXPECT_EQ(treatment_of("prop_door_rotating", false), Treatment::SwingDoor);
  EXPECT_EQ(treatment_of("Func_Wall", true), Treatment::Unlisted) << "classes match as written";
  EXPECT_EQ(treatment_of("func_bomb_target", true), Treatment::Zone);

  EXPECT_EQ(model_path("Models\\Props\\Crate.VMDL"), "models/props/crate.vmdl");
  EXPECT_EQ(model_path("maps/x/entities/a.vmdl"), "maps/x/entities/a.vmdl");
  // The suffix has to be .vmdl exactly; anything after it yields no path.
  EXPECT_FALSE(model_path("models/a.vmdl_c"));

  // Whitespace round the value is trimmed, then the whole text is compared, so "10" does not pass
  // for "1".
  struct Case {
    const char* value;
    bool one;
  };
  for (const Case& c : std::vector<Case>{{" 1 ", true}, {"1", true}, {"10", false}, {"", false}, {"\t1\n", true}})
    EXPECT_EQ(is(ent({{"startdisabled", c.value}}), "startdisabled", "1"), c.one) << '"' << c.value << '"';
  EXPECT_FALSE(is(ent({}), "startdisabled", "1"));
}

TEST(S2Records, Transforms) {
  EXPECT_FALSE(entity_transform(ent({}), true));
  // An identity placement comes back as no transform at all, and a scale a hair away from 1 still
  // counts as 1.
  EXPECT_FALSE(entity_transform(ent({{"origin", "0 0 0"}, {"angles", "0 0 0"}, {"scales", "1 1 1.0000001"}}), true));
  // Tiny and non-finite scales count as 1.
  EXPECT_FALSE(entity_transform(ent({{"scales", "0.00001 nan 1"}}), true));
  auto yaw = entity_transform(ent({{"origin", "10 20 30"}, {"angles", "0 90 0"}, {"scales", "2 2 2"}}), true);
  ASSERT_TRUE(yaw);
  // Scale, then rotation, then origin: (1, 0, 0) becomes (2, 0, 0), yaw 90 turns it to (0, 2, 0),
  // and the origin moves it to (10, 22, 30).
  const tesk::Vec3 p = apply(yaw, {1, 0, 0});
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 22, 1e-5);
  EXPECT_NEAR(p.z, 30, 1e-5);
  // Without scales a zone placement ignores them.
  auto unscaled = entity_transform(ent({{"angles", "0 0 0"}, {"scales", "3 3 3"}}), false);
  EXPECT_FALSE(unscaled);
  // Pitch 90 turns +x to -z.
  const tesk::Vec3 down = apply(entity_transform(ent({{"angles", "90 0 0"}}), true), {1, 0, 0});
  EXPECT_NEAR(down.z, -1, 1e-6);
}

TEST(S2Records, HurtVolumes) {
  phys::Phys box;
  phys::PhysHull h;
  // The three bits of i pick the corner: i = 5 is binary 101, giving (10, 0, 10).
  for (int i = 0; i < 8; ++i) h.points.push_back({float(i & 1) * 10, float((i >> 1) & 1) * 10, float(i >> 2) * 10});
  // The same hull twice, because a volume is made for each hull; hence the 2 in the cases.
  box.hulls = {h, h};
  struct Case {
    std::vector<std::pair<std::string, std::string>> kv;
    size_t volumes;
    std::optional<float> amount;  // none: kill
    std::string dropped;
  };
  // Damage is dealt every 0.5 s at half the keyed amount, so 20 becomes 10, and a missing key acts
  // like 10. A value of 300 turns into a kill. Spawnflags of 0 exclude players, but a missing key
  // does not.
  const std::vector<Case> cases = {
      {{{"damage", "300"}}, 2, std::nullopt, ""},
      {{{"damage", "20"}}, 2, 10.0f, ""},
      {{}, 2, 5.0f, ""},
      {{{"damage", "-5"}}, 0, std::nullopt, "trigger_hurt (heals)"},
      {{{"damage", "20"}, {"spawnflags", "0"}}, 0, std::nullopt, "trigger_hurt (not for players)"},
  };
  for (const Case& c : cases) {
    Hurt got = hurt_of(ent(c.kv), &box, std::nullopt);
    ASSERT_EQ(got.volumes.size(), c.volumes);
    EXPECT_EQ(got.dropped, c.dropped);
    // A dropped entity has no first volume to look at.
    if (!c.volumes) continue;
    if (c.amount)
      EXPECT_EQ(got.volumes[0].kind, (tesk::HurtKind{tesk::HurtDamage{*c.amount, 0.5f}}));
    else
      EXPECT_EQ(got.volumes[0].kind, (tesk::HurtKind{tesk::HurtKill{}}));
    // Level axes: Source 2 y 0..10 becomes z -10..0.
    EXPECT_FLOAT_EQ(got.volumes[0].lo.z, -10);
    EXPECT_FLOAT_EQ(got.volumes[0].hi.y, 10);
  }
  EXPECT_EQ(hurt_of(ent({}), nullptr, std::nullopt).dropped, "trigger_hurt (no physics hull)");
}

TEST(S2Records, MoversDoorsAndHealth) {
  const tesk::BakedMover m = mover_of(ent({{"movedir", "0 90 0"}, {"movedistance", "64"}}), {0, 0, 0}, {1, 1, 1});
  ASSERT_EQ(m.path.size(), 2u);
  EXPECT_EQ(m.path[0], (tesk::Waypoint{{0, 0, 0}, 0, 0}));
  EXPECT_NEAR(m.path[1].offset.x, 0, 1e-5);
  EXPECT_NEAR(m.path[1].offset.y, 0, 1e-5);
  EXPECT_NEAR(m.path[1].offset.z, -64, 1e-4);
  // No speed key is given, so this is the default.
  EXPECT_EQ(m.path[1].speed, 100);

  struct DoorCase {
    const char* cls;
    std::vector<std::pair<std::string, std::string>> kv;
    float degrees, wait;
  };
  // Spawnflag 2 reverses only `func_door_rotating`; the prop door keeps +120 with the same flag. A
  // distance of 0.5 is replaced by 90, then reversed to -90, while -45 is kept with its sign.
  // Without a return delay, `wait` is -1.
  const std::vector<DoorCase> doors = {
      {"func_door_rotating", {{"spawnflags", "2"}, {"distance", "0.5"}}, -90, -1},
      {"prop_door_rotating", {{"spawnflags", "2"}, {"distance", "120"}, {"returndelay", "3"}}, 120, 3},
      {"func_door_rotating", {{"distance", "-45"}}, -45, -1},
  };
  for (const DoorCase& c : doors) {
    const tesk::BakedDoor d = swing_door_of(ent(c.kv), c.cls, 4, {}, {});
    const auto* swing = std::get_if<tesk::DoorSwing>(&d.kind);
    ASSERT_TRUE(swing);
    EXPECT_EQ(swing->degrees, c.degrees) << c.cls;
    EXPECT_EQ(d.wait, c.wait) << c.cls;
    EXPECT_EQ(d.speed, 100);
    EXPECT_EQ(d.model, 4u);
  }
  const tesk::BakedDoor hinged = swing_door_of(ent({{"origin", "1 2 3"}}), "prop_door_rotating", 0, {}, {});
  // Source 2 (1, 2, 3) becomes (x, z, -y) = (1, 3, -2).
  EXPECT_EQ(std::get<tesk::DoorSwing>(hinged.kind).hinge, (tesk::Vec3{1, 3, -2}));

  EXPECT_EQ(breakable_health(ent({}), std::nullopt), 1u);
  EXPECT_EQ(breakable_health(ent({{"health", "-20"}}), std::nullopt), 0u);
  // The second argument supplies the health when the entity has no key; with neither, it is 1.
  EXPECT_EQ(breakable_health(ent({}), 35.0f), 35u);
  // Too large for 32 bits, so it stops at 2^32 - 1; converting such a float directly would be
  // undefined.
  EXPECT_EQ(breakable_health(ent({{"health", "1e30"}}), std::nullopt), 4294967295u);
}

}  // namespace
}  // namespace tesk_bake::source2
