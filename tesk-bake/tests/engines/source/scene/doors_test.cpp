/*
 * Checks how brush entities turn into doors, movers and door-opening triggers, using entities
 * parsed from key text and one shared box as their model. Table rows add keys to a fixed
 * classname, and a loop compares each result with the values in its row. Results use other axes
 * than the input: source (x, y, z) comes out as (x, z, -y), and the expected boxes, hinges and
 * spins are written that way. Entities that make no door or mover must yield nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/source/scene/doors.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source::scene {
namespace {

// at(0) throws when the text parses to no entity, so malformed keys fail the test instead of
// reading from an empty list.
q3::entities::RawEntity entity(const std::string& keys) { return q3::entities::parse("{" + keys + "}").at(0); }

// A 64 x 8 x 96 leaf: level size x 64, up 96, z 8.
bsp::Model leaf() {
  bsp::Model m;
  m.mins = {0, 0, 0};
  m.maxs = {64, 8, 96};
  return m;
}

TEST(SourceDoors, SlideDoors) {
  struct Case {
    std::string keys;
    std::optional<float> distance;  // none: no door
    tesk::DoorTrigger trigger = tesk::DoorTrigger::Proximity;
  };
  const std::vector<Case> cases = {
      {"", 56},                                          // +x, 64 - lip 8
      {"\"movedir\" \"-90 0 0\"", 88},                   // up: 96 - 8
      {"\"lip\" \"64\"", std::nullopt},                  // no travel left
      {"\"lip\" \"x\"", 56},                             // unreadable lip is 8
      {"\"spawnflags\" \"256\"", 56, tesk::DoorTrigger::Use},
      {"\"spawnflags\" \"1024\"", 56, tesk::DoorTrigger::Use},
      {"\"wait\" \"-1\"", 56, tesk::DoorTrigger::Use},
  };
  for (const Case& c : cases) {
    const auto d = door_of(entity("\"classname\" \"func_door\" " + c.keys), leaf());
    ASSERT_EQ(d.has_value(), c.distance.has_value()) << c.keys;
    if (!d) continue;
    const auto& slide = std::get<tesk::DoorSlide>(d->kind);
    EXPECT_NEAR(slide.distance, *c.distance, 1e-3f) << c.keys;
    EXPECT_EQ(d->trigger, c.trigger) << c.keys;
  }
  // A negative speed falls back to 100, and a door without a wait key gets 4.
  const auto d = door_of(entity("\"classname\" \"func_door\" \"speed\" \"-5\""), leaf());
  EXPECT_EQ(d->speed, 100.0f);
  EXPECT_EQ(d->wait, 4.0f);
  // Source y 0..8 becomes z -8..0: the negation swaps which end is the minimum.
  EXPECT_EQ(d->lo, (tesk::Vec3{0, 0, -8}));
  EXPECT_EQ(d->hi, (tesk::Vec3{64, 96, 0}));
}

TEST(SourceDoors, SwingDoors) {
  EXPECT_EQ(door_of(entity("\"classname\" \"func_door_rotating\""), leaf()), std::nullopt);  // no origin
  // 66 is 64 + 2: the 2 bit turns 45 into -45, and 64 leaves the axis as it is. A distance of 0
  // still gives a door, unlike a slide with no travel.
  const std::vector<std::pair<std::string, float>> cases = {
      {"", 90}, {"\"distance\" \"0\"", 0}, {"\"spawnflags\" \"2\"", -90}, {"\"distance\" \"45\" \"spawnflags\" \"66\"", -45}};
  for (const auto& [keys, degrees] : cases) {
    const auto d = door_of(entity("\"classname\" \"func_door_rotating\" \"origin\" \"1 2 3\" " + keys), leaf());
    ASSERT_TRUE(d) << keys;
    const auto& swing = std::get<tesk::DoorSwing>(d->kind);
    EXPECT_EQ(swing.degrees, degrees) << keys;
    EXPECT_EQ(swing.hinge, (tesk::Vec3{1, 3, -2})) << keys;
    EXPECT_EQ(swing.axis, (tesk::Vec3{0, 1, 0})) << keys;
    EXPECT_EQ(d->trigger, tesk::DoorTrigger::Use) << keys;
  }
  EXPECT_EQ(door_of(entity("\"classname\" \"func_wall\""), leaf()), std::nullopt);
}

TEST(SourceDoors, Movers) {
  struct Case {
    std::string keys;
    tesk::Vec3 spin;
    tesk::MoverStart start = tesk::MoverStart::AtStart;
  };
  // maxspeed wins over speed (30 over 50), and a negative one gives 100 without trying speed. In
  // the last row the spin is about source y, which comes out as -z, so 50 reads -50 with no
  // reversal; the -50 in the row before is a real reversal.
  const std::vector<Case> rotating = {
      {"", {0, 100, 0}},
      {"\"maxspeed\" \"30\" \"speed\" \"50\"", {0, 30, 0}},
      {"\"maxspeed\" \"-1\" \"speed\" \"50\"", {0, 100, 0}},
      {"\"speed\" \"50\" \"spawnflags\" \"6\"", {-50, 0, 0}},
      {"\"speed\" \"50\" \"spawnflags\" \"9\"", {0, 0, -50}, tesk::MoverStart::Moving},
  };
  for (const Case& c : rotating) {
    const auto m = mover_of(entity("\"classname\" \"func_rotating\" " + c.keys), leaf(), {10, 0, 0});
    ASSERT_TRUE(m) << c.keys;
    EXPECT_EQ(m->spin, c.spin) << c.keys;
    EXPECT_EQ(m->start, c.start) << c.keys;
    EXPECT_EQ(m->kind, tesk::MoverKind::Rotate) << c.keys;
    // The third argument moves the box: its low x goes from 0 to 10.
    EXPECT_EQ(m->lo, (tesk::Vec3{10, 0, -8})) << c.keys;
  }
  EXPECT_EQ(mover_of(entity("\"classname\" \"func_movelinear\""), leaf(), {}), std::nullopt);
  EXPECT_EQ(mover_of(entity("\"classname\" \"func_movelinear\" \"movedistance\" \"0\""), leaf(), {}), std::nullopt);
  const auto m = mover_of(
      entity("\"classname\" \"func_movelinear\" \"movedistance\" \"32\" \"startposition\" \"0.75\" \"wait\" \"2\""), leaf(), {});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->path.size(), 2u);
  EXPECT_EQ(m->path[0].wait, 2.0f);
  EXPECT_EQ(m->path[1].offset, (tesk::Vec3{32, 0, 0}));
  EXPECT_EQ(m->path[1].speed, 100.0f);
  EXPECT_EQ(m->start, tesk::MoverStart::AtEnd);
  EXPECT_EQ(m->kind, tesk::MoverKind::Linear);
}

TEST(SourceDoors, OpenTriggers) {
  std::vector<bsp::Model> models(3, leaf());
  const auto ents = q3::entities::parse(
      "{\"classname\" \"trigger_multiple\" \"model\" \"*1\" \"origin\" \"0 0 8\" \"filtername\" \" f \""
      " \"OnStartTouch\" \"gate*,Open,,0,-1\" \"OnTrigger\" \" door \x1b OPEN \" \"onstarttouch\" \"x,Close\"}"
      "{\"classname\" \"trigger_once\" \"model\" \"*5\" \"OnTrigger\" \"door,Open\"}"  // no such model
      "{\"classname\" \"trigger_hurt\" \"model\" \"*2\" \"OnTrigger\" \"door,Open\"}"
      "{\"classname\" \"trigger_once\" \"model\" \"*2\" \"OnTrigger\" \",open\"}");
  // The first entity gives two triggers: outputs split at commas or at \x1b, names are trimmed and
  // "open" matches in any case, while its Close output gives none. Only the last entity adds a
  // third, with an empty target.
  const auto t = door_open_triggers(ents, models);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].target, "gate*");
  EXPECT_EQ(t[1].target, "door");
  EXPECT_TRUE(t[0].filtered && t[1].filtered);
  // The origin's z of 8 raises the 0..96 height to 8..104, which is y here.
  EXPECT_EQ(t[0].lo, (tesk::Vec3{0, 8, -8}));
  EXPECT_EQ(t[0].hi, (tesk::Vec3{64, 104, 0}));
  EXPECT_EQ(t[2].target, "");
  EXPECT_FALSE(t[2].filtered);
}

}  // namespace
}  // namespace tesk_bake::source::scene
