// Every gameplay record through a write and a read, with its optional values present
// and absent, and the fields its table stores.
#include <cmath>
#include <limits>

#include "sim_fixture.h"

namespace {

using namespace tesk;
using namespace sim_test;

// Compares member by member, so a failure names the list that differs. A new member of Sim has to
// be added here, or the round trip no longer covers it. Bounds and kill_y compare as floats, which
// treats -0.0 and 0.0 as equal and a NaN as different from itself; values of that sort are tested
// by their bits further down.
void expect_same(const Sim& a, const Sim& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.colliders, b.colliders);
  EXPECT_EQ(a.collision_models, b.collision_models);
  EXPECT_EQ(a.collider_sources, b.collider_sources);
  EXPECT_EQ(a.breakables, b.breakables);
  EXPECT_EQ(a.doors, b.doors);
  EXPECT_EQ(a.triggers, b.triggers);
  EXPECT_EQ(a.teleport_dests, b.teleport_dests);
  EXPECT_EQ(a.spawns, b.spawns);
  EXPECT_EQ(a.meta, b.meta);
  EXPECT_EQ(a.hurt_volumes, b.hurt_volumes);
  EXPECT_EQ(a.movers, b.movers);
  EXPECT_EQ(a.rides, b.rides);
  EXPECT_EQ(a.climbs, b.climbs);
  EXPECT_EQ(a.uses, b.uses);
  EXPECT_EQ(a.bounds, b.bounds);
  EXPECT_EQ(a.kill_y, b.kill_y);
}

// One record, described by how to put it in a level, how to find its table in the written root,
// and which field ids that table must hold.
struct RecordCase {
  const char* name;
  // Gets a level with nothing but its name set, and adds the record along with whatever else the
  // case needs.
  std::function<void(Sim&)> fill;
  // The table whose stored fields the case checks.
  std::function<const void*(const fs::SimRoot&)> table;
  // The exact set of ids: a field that is written without need fails the case just as a missing
  // one does.
  std::set<int> stored;
};

// The upper end is included: ALL_UP_TO(3) gives {0, 1, 2, 3}.
const std::set<int> ALL_UP_TO(int n) {
  std::set<int> s;
  for (int i = 0; i <= n; ++i) s.insert(i);
  return s;
}

// The box is not zero, so corners that are lost or swapped show up in the round trip. Everything
// else keeps its default, and a case adds only what it is about.
BakedCollider with_shape(ColliderShape s) {
  BakedCollider c;
  c.shape = std::move(s);
  c.lo = {-1, -2, -3};
  c.hi = {1, 2, 3};
  return c;
}

// Model 0 is the default and is not stored, so id 0 is missing from the instance cases unless they
// pass a model.
ColliderInstance instance(Point3 scale, uint32_t model = 0) {
  ColliderInstance in;
  in.model = model;
  in.pos = {10, 20, 30};
  in.rot = {0, 0.7071f, 0, 0.7071f};
  in.scale = scale;
  return in;
}

// Returns an untyped pointer because the cases look at tables of many different types through one
// signature.
const void* collider0(const fs::SimRoot& r) { return r.colliders()->Get(0); }
// The accessor gives null when the shape is of another type, so this is only for cases whose first
// collider is an instance.
const void* instance0(const fs::SimRoot& r) { return r.colliders()->Get(0)->shape_as_Instance(); }

// Most records come twice: once at their defaults, to show which fields are written regardless,
// and once with every field present, to show that an optional holding 0 is not mistaken for an
// absent one. A new field in a table needs its id in the second kind of case.
std::vector<RecordCase> cases() {
  std::vector<RecordCase> c;
  c.push_back({"collider planes, optionals absent", [](Sim& s) { s.colliders.push_back(with_shape(ColliderPlanes{})); },
               collider0, {0, 1, 2, 3}});
  c.push_back({"collider, every optional present as 0",
               [](Sim& s) {
                 BakedCollider k = with_shape(ColliderPlanes{{Plane{{1, 0, 0}, 4}, Plane{{-1, 0, 0}, 4}}});
                 // The flags and the kind are plain numbers that are left out at 0, so they need
                 // other values for their ids, 4 and 13, to appear.
                 k.flags = 0x80000041;
                 k.kind = ColliderKind::Volume;
                 // An optional is written whenever it has a value, and 0 is a value: ids 5 to 12
                 // have to be stored here, although the case above stores none of them.
                 k.breakable = k.door = k.source = k.material = k.gametypes = 0;
                 k.variants = k.variants_not = k.mover = k.ride = k.climb = 0;
                 s.colliders.push_back(k);
               },
               collider0, ALL_UP_TO(15)});
  c.push_back({"collider hull",
               [](Sim& s) {
                 // The sizes 3 and 1 add up to the four loop entries. The entry 65535 is the
                 // largest that 16 bits hold and is far beyond the three points; it has to pass
                 // through untouched.
                 BakedCollider k = with_shape(BakedHull{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 65535}, {3, 1}});
                 k.kind = ColliderKind::Detail;
                 k.breakable = 3;
                 s.colliders.push_back(k);
               },
               collider0, {0, 1, 2, 3, 5, 13}});
  c.push_back({"collider mesh with 7 indices",
               [](Sim& s) { s.colliders.push_back(with_shape(BakedMesh{{{0, 0, 0}, {1, 1, 1}}, {0, 1, 2, 2, 1, 0, 9}})); },
               collider0, {0, 1, 2, 3}});
  // Id 3 holds the largest component as a single number whose default is 1, and id 4 holds all
  // three. (2, 3, 4) stores 4 in id 3. For (1, 1, 1) and (1, 0.5, 0.25) the largest is 1, so id 3
  // is left out.
  c.push_back({"instance scale (2, 3, 4) stores scale 4", [](Sim& s) { s.colliders.push_back(with_shape(instance({2, 3, 4}))); },
               instance0, {1, 2, 3, 4}});
  c.push_back({"instance scale (1, 1, 1) stores no scale", [](Sim& s) { s.colliders.push_back(with_shape(instance({1, 1, 1}))); },
               instance0, {1, 2, 4}});
  c.push_back({"instance scale (1, 0.5, 0.25) stores no scale",
               [](Sim& s) { s.colliders.push_back(with_shape(instance({1, 0.5f, 0.25f}))); }, instance0, {1, 2, 4}});
  c.push_back({"instance of model 7 stores the model",
               [](Sim& s) { s.colliders.push_back(with_shape(instance({0.5f, 3, 2}, 7))); }, instance0, {0, 1, 2, 3, 4}});
  c.push_back({"collision model, empty",
               [](Sim& s) { s.collision_models.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.collision_models()->Get(0); }, {0, 1, 2, 3}});
  c.push_back({"collision models keep their order",
               [](Sim& s) {
                 // The stored ids are checked on the third model, the order of all three by the
                 // comparison of the lists. The last name holds a two-byte UTF-8 character.
                 for (const char* n : {"A", "B", "cr\xc3\xa2ne"}) {
                   s.collision_models.push_back({n, BakedMesh{{{1, 2, 3}}, {0, 0, 0, 0, 0, 0, 0}}, {-1, -1, -1}, {1, 1, 1}});
                 }
                 s.colliders.push_back(with_shape(instance({1, 1, 1}, 1)));
               },
               [](const fs::SimRoot& r) -> const void* { return r.collision_models()->Get(2); }, {0, 1, 2, 3}});
  c.push_back({"breakable, optionals absent", [](Sim& s) { s.breakables.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.breakables()->Get(0); }, {3, 4}});
  c.push_back({"breakable, every field present, zeros kept",
               [](Sim& s) {
                 BakedBreakable b;
                 b.model = 4;
                 b.kind = BreakableKind::Flesh;
                 b.health = 100;
                 b.lo = {1, 2, 3};
                 b.door = b.gametypes = b.mover = b.variants = b.variants_not = b.site = 0;
                 // A harmed_by of 0 has to be stored, while the breakable at its defaults above
                 // leaves the field out: nothing set and never set are different states.
                 b.harmed_by = 0;
                 b.explodes = 2.5f;
                 // The first stage is empty and has to keep its place, or the second would move to
                 // the front.
                 b.stages = {Stage{}, Stage{5, {1, 2}, {3}}};
                 s.breakables.push_back(b);
               },
               [](const fs::SimRoot& r) -> const void* { return r.breakables()->Get(0); }, ALL_UP_TO(13)});
  c.push_back({"breakable stage without content stores no field",
               [](Sim& s) {
                 BakedBreakable b;
                 // The list still holds one table for this stage, but a table without any field.
                 b.stages = {Stage{}};
                 b.harmed_by = HARMED_BY_BULLET | HARMED_BY_CRUSH;
                 s.breakables.push_back(b);
               },
               [](const fs::SimRoot& r) -> const void* { return r.breakables()->Get(0)->stages()->Get(0); }, {}});
  c.push_back({"sliding door at its defaults", [](Sim& s) { s.doors.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.doors()->Get(0); }, {1, 2, 6, 7}});
  c.push_back({"sliding door's table stores only dir", [](Sim& s) { s.doors.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.doors()->Get(0)->kind_as_Slide(); }, {0}});
  c.push_back({"swinging door, every field present",
               [](Sim& s) {
                 BakedDoor d;
                 d.model = 3;
                 // The last vector is set to zeros, which differs from its default (0, 1, 0), so
                 // it has to be written out and not taken for an unset one.
                 d.kind = DoorSwing{{10, 0, 0}, -90, {0, 0, 0}};
                 d.speed = 100;
                 d.wait = -1;
                 d.trigger = DoorTrigger::Automation;
                 // A box of zeros and an empty team both count as present. Without them the ids 8
                 // and 10 would be missing.
                 d.trigger_box = Box3{};
                 d.gametypes = 0;
                 d.team = "";
                 d.health = 50;
                 // The highest of the 32 bits, which a signed conversion could damage.
                 d.variants = 1u << 31;
                 d.variants_not = 3;
                 s.doors.push_back(d);
               },
               [](const fs::SimRoot& r) -> const void* { return r.doors()->Get(0); }, ALL_UP_TO(13)});
  c.push_back({"push trigger at its defaults", [](Sim& s) { s.triggers.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.triggers()->Get(0); }, {1, 2, 3, 4}});
  // The velocity is a struct, which is written even when it is zero. The destination in the next
  // case is a plain number, so there 0 is simply left out.
  c.push_back({"push trigger stores a zero velocity", [](Sim& s) { s.triggers.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.triggers()->Get(0)->kind_as_Push(); }, {0}});
  c.push_back({"teleport to destination 0 stores an empty table",
               [](Sim& s) {
                 BakedTrigger t;
                 t.kind = TriggerTeleport{0};
                 s.triggers.push_back(t);
               },
               [](const fs::SimRoot& r) -> const void* { return r.triggers()->Get(0)->kind_as_Teleport(); }, {}});
  c.push_back({"teleport trigger, every field present",
               [](Sim& s) {
                 BakedTrigger t;
                 t.model = 9;
                 t.kind = TriggerTeleport{5};
                 t.gametypes = t.variants = t.variants_not = 0;
                 s.triggers.push_back(t);
                 // The yaw of 450 must come back as 450, not brought into a single turn; the same
                 // holds for the second team spawn below.
                 s.teleport_dests = {{{1, 2, 3}, -90}, {{4, 5, 6}, 450}};
               },
               [](const fs::SimRoot& r) -> const void* { return r.triggers()->Get(0); }, ALL_UP_TO(7)});
  c.push_back({"spawn at its defaults", [](Sim& s) { s.spawns.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.spawns()->Get(0); }, {0}});
  c.push_back({"team spawn, every field present",
               [](Sim& s) {
                 Spawn p;
                 p.pos = {1, 2, 3};
                 p.yaw = -90;
                 p.kind = SpawnKind::Team;
                 p.team = "";
                 p.gametypes = p.variants = p.variants_not = 0;
                 s.spawns.push_back(p);
                 // The same spawn is changed and added again. The stored ids are checked on the
                 // first, where the optionals are 0 or empty; the second runs other values through
                 // the round trip.
                 p.yaw = 450;
                 p.team = "red";
                 p.gametypes = gametypes::CAPTURE_THE_FLAG;
                 s.spawns.push_back(p);
               },
               [](const fs::SimRoot& r) -> const void* { return r.spawns()->Get(0); }, ALL_UP_TO(6)});
  c.push_back({"kill volume at its defaults", [](Sim& s) { s.hurt_volumes.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.hurt_volumes()->Get(0); }, {0, 1, 2, 3, 4, 5}});
  c.push_back({"damage of zeros stores an empty table",
               [](Sim& s) {
                 BakedHurtVolume h;
                 // Negative zero equals the default and is left out too. It reads back as 0.0,
                 // which still compares equal to the input.
                 h.kind = HurtDamage{-0.0f, 0};
                 s.hurt_volumes.push_back(h);
               },
               [](const fs::SimRoot& r) -> const void* { return r.hurt_volumes()->Get(0)->kind_as_Damage(); }, {}});
  c.push_back({"damage volume, every field present",
               [](Sim& s) {
                 BakedHurtVolume h;
                 h.name = "trigger_hurt p\xc3\xa9nible";
                 h.kind = HurtDamage{10, 0.5f};
                 // Each plane is different, so a change of order or a lost entry is noticed.
                 for (int i = 0; i < 6; ++i) h.planes.push_back(Plane{{float(i), 0, 1}, float(-i)});
                 h.variants = 0;
                 h.variants_not = 2;
                 s.hurt_volumes.push_back(h);
               },
               [](const fs::SimRoot& r) -> const void* { return r.hurt_volumes()->Get(0); }, ALL_UP_TO(7)});
  c.push_back({"mover at its defaults", [](Sim& s) { s.movers.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.movers()->Get(0); }, {2, 4, 5, 6}});
  c.push_back({"train, every field present",
               [](Sim& s) {
                 BakedMover m;
                 m.kind = MoverKind::Train;
                 // Each waypoint has its own position and its own numbers, so mixed-up fields or a
                 // changed order can't pass.
                 m.path = {{{0, 0, 0}, 2, 0}, {{0, 64, 0}, 0, 100}, {{32, 64, 0}, 1, 50}};
                 m.spin = {0, 90, 0};
                 m.turn = 45;
                 m.hinge = {1, 1, 1};
                 m.batches = {4, 5};
                 // A list with the single entry 0 is not empty and has to be stored.
                 m.props = {0};
                 m.start = MoverStart::Moving;
                 m.trigger = DoorTrigger::Use;
                 m.trigger_box = Box3{{0, 0, 0}, {8, 8, 8}};
                 m.gametypes = 0;
                 m.team = "";
                 m.variants = m.variants_not = 0;
                 s.movers.push_back(m);
               },
               [](const fs::SimRoot& r) -> const void* { return r.movers()->Get(0); }, ALL_UP_TO(15)});
  // A ride writes nothing at all by default: its empty path is left out too, where other records
  // write a list of length 0.
  c.push_back({"ride at its defaults", [](Sim& s) { s.rides.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.rides()->Get(0); }, {}});
  c.push_back({"rail, every field present",
               [](Sim& s) {
                 BakedRide r;
                 r.kind = RideKind::Rail;
                 r.path = {{0, 0, 0}, {100, 50, 0}, {200, 0, 0}};
                 r.speed = 300;
                 r.radius = 8;
                 // False is the default and would not be stored, so the id appears only with true.
                 r.two_way = true;
                 r.mounts = {0, 2};
                 r.gametypes = 0;
                 r.team = "";
                 r.variants = r.variants_not = 0;
                 s.rides.push_back(r);
               },
               [](const fs::SimRoot& r) -> const void* { return r.rides()->Get(0); }, ALL_UP_TO(9)});
  c.push_back({"climb of zeros stores its six points", [](Sim& s) { s.climbs.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.climbs()->Get(0); }, ALL_UP_TO(5)});
  c.push_back({"climb, every field present",
               [](Sim& s) {
                 // The last three values are optionals set to 0. They are the ids 6 to 8, which
                 // the climb of zeros above leaves out.
                 BakedClimb k{{0, 0, 0}, {16, 128, 4}, {0, 1, 0}, {0, 0, 1}, {8, 128, 2}, {8, 0, 2}, 0, 0, 0};
                 s.climbs.push_back(k);
                 // The second climb differs only in this one absent value, so a reader that turns
                 // absent into 0 fails the comparison.
                 k.gametypes.reset();
                 s.climbs.push_back(k);
               },
               [](const fs::SimRoot& r) -> const void* { return r.climbs()->Get(0); }, ALL_UP_TO(8)});
  c.push_back({"use at its defaults", [](Sim& s) { s.uses.push_back({}); },
               [](const fs::SimRoot& r) -> const void* { return r.uses()->Get(0); }, {1, 2, 3}});
  c.push_back({"pickup, every field present",
               [](Sim& s) {
                 BakedUse u;
                 u.kind = UseKind::Pickup;
                 u.look = {0, 0, 5};
                 u.reach = 64;
                 u.hold = 1.5f;
                 u.once = true;
                 // The first index is the largest 32-bit value. The targets are in no sorted order
                 // and have to keep the one given.
                 u.targets = {{4294967295u, TargetKind::Use}, {0, TargetKind::Door}, {2, TargetKind::Mover}};
                 u.team = "";
                 u.gametypes = u.variants = u.variants_not = 0;
                 s.uses.push_back(u);
               },
               [](const fs::SimRoot& r) -> const void* { return r.uses()->Get(0); }, ALL_UP_TO(11)});
  return c;
}

TEST(SimRecords, RoundTripAndStoredFields) {
  for (const RecordCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Sim v;
    v.name = "case";
    c.fill(v);
    std::vector<uint8_t> buf = codec::sim_encode(v);
    // Checked on the written buffer itself, since the round trip alone can't tell a default that
    // was stored from one that was left out.
    EXPECT_EQ(stored_ids(c.table(*root_of(buf))), c.stored);
    Sim back = codec::sim_decode(buf);
    expect_same(v, back);
    // A second write of what was read gives the same bytes.
    EXPECT_EQ(codec::sim_encode(back), buf);
  }
}

// Absent optional fields read back absent; the empty text and the zero box stay present.
TEST(SimRecords, AbsentAndPresentZeroStayApart) {
  Sim v;
  BakedDoor d;
  d.team = "";
  d.trigger_box = Box3{};
  // The second door and the second collider are left at their defaults, so the present and the
  // absent form go through the same buffer side by side.
  v.doors = {d, BakedDoor{}};
  BakedCollider c;
  c.breakable = 0;
  v.colliders = {c, BakedCollider{}};
  Sim back = roundtrip(v);
  ASSERT_EQ(back.doors.size(), 2u);
  EXPECT_EQ(back.doors[0].team, std::optional<std::string>(""));
  EXPECT_TRUE(back.doors[0].trigger_box.has_value());
  EXPECT_FALSE(back.doors[1].team.has_value());
  EXPECT_FALSE(back.doors[1].trigger_box.has_value());
  EXPECT_EQ(back.colliders[0].breakable, std::optional<uint32_t>(0));
  EXPECT_FALSE(back.colliders[1].breakable.has_value());
}

// Floats pass bit for bit, except that a -0.0 of a defaulted scalar is not stored.
TEST(SimRecords, FloatBits) {
  // A NaN is not equal to itself, so the checks below compare bit patterns instead of values.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Sim v;
  BakedCollider c;
  // These floats are in a struct, which is copied whole with no comparison to a default, so here
  // even -0.0 keeps its sign.
  c.lo = {-0.0f, nan, -std::numeric_limits<float>::infinity()};
  v.colliders.push_back(c);
  BakedBreakable b;
  // NaN differs from every default, so the field is written. The same member set to -0.0 in the
  // next record equals its default and is left out.
  b.explodes = nan;
  v.breakables.push_back(b);
  b.explodes = -0.0f;
  v.breakables.push_back(b);
  BakedMover m;
  m.turn = -0.0f;
  v.movers.push_back(m);
  v.colliders.push_back(with_shape(instance({nan, 0.5f, 3})));
  BakedDoor d;
  d.speed = -0.0f;
  d.kind = DoorSlide{{1, 0, 0}, nan};
  v.doors.push_back(d);

  std::vector<uint8_t> buf = codec::sim_encode(v);
  const fs::SimRoot* r = root_of(buf);
  // Id 9 is `explodes`: stored for the NaN, absent for -0.0.
  EXPECT_EQ(stored_ids(r->breakables()->Get(0)).count(9), 1u);
  EXPECT_EQ(stored_ids(r->breakables()->Get(1)).count(9), 0u);
  EXPECT_EQ(stored_ids(r->movers()->Get(0)).count(3), 0u);
  EXPECT_EQ(stored_ids(r->doors()->Get(0)).count(3), 0u);
  // The largest scale component passes over a NaN.
  EXPECT_EQ(r->colliders()->Get(1)->shape_as_Instance()->scale(), 3.0f);

  Sim back = codec::sim_decode(buf);
  EXPECT_EQ(bits(back.colliders[0].lo[0]), bits(-0.0f));
  EXPECT_EQ(bits(back.colliders[0].lo[1]), bits(nan));
  EXPECT_EQ(bits(back.colliders[0].lo[2]), bits(c.lo[2]));
  EXPECT_EQ(bits(back.breakables[0].explodes), bits(nan));
  // The field was left out, so the reader gives the default, a positive zero whose bits are all 0.
  EXPECT_EQ(bits(back.breakables[1].explodes), 0u);
  EXPECT_EQ(bits(back.movers[0].turn), 0u);
  EXPECT_EQ(bits(back.doors[0].speed), 0u);
  // The distance sits in the table of the union's member, so this covers floats one level deeper
  // than the door itself.
  EXPECT_EQ(bits(std::get<DoorSlide>(back.doors[0].kind).distance), bits(nan));
}

}  // namespace
