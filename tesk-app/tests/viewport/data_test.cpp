/*
 * Checks the debug record of a level in two layers: first the functions that derive items,
 * origins, markers, chunks and grid colours from data in memory, then the whole record loaded from
 * a file. The hand-built level of marked_level feeds both; small_level adds a few colliders, and
 * the loading tests write it to a temporary directory, read it back and pass path and file to
 * DebugData::load. Expected values are either worked out by hand or got by running the same
 * functions on the level decoded from the file. A symbols sidecar sits beside the level and
 * affects the status and symbols, while the geometry must decode or loading throws.
 */
#include "viewport/data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/fs.h"
#include "core/pool.h"
#include "embed/write.h"
#include "file/level_builder.h"
#include "file/level_file.h"
#include "level/build.h"
#include "symbols/sidecar.h"
#include "view/sections.h"
#include "bounded.h"
#include "worlds.h"

namespace {

using namespace tesk_app::view::data;
using tesk::Box3;
using tesk::Vec3;
using tesk_diag::Ref;
using tesk_diag::RefKind;

// Compares unequal even to itself, so an expected value that holds it must go through same()
// rather than EXPECT_EQ.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

Item I(ItemKind k, uint32_t n) { return Item::of(k, n); }

// The first field is the same for every entity made here, so differences in the resulting origin
// can come from the keys alone.
tesk::Entity entity(std::vector<tesk::KeyValue> keys) { return tesk::Entity{"info_null", std::move(keys)}; }

// Bit-exact comparison, so that -0 and NaN show.
bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b)); }
// Plain == would take -0 for 0 and so miss a wrong sign after the turn to y up. Two NaNs match
// whatever their sign or payload bits.
bool same(Vec3 a, Vec3 b) { return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z); }

// An item is a kind plus a number, and both take part in equality. The tag is one letter and the
// number for some kinds, a whole word and the number for the rest.
TEST(Item, TagsAndEquality) {
  // Section numbers keep their low 16 bits, so 65539 = 65536 + 3 prints as X3. Other kinds keep
  // the full 32 bits, as the largest collider number shows.
  const std::pair<Item, const char*> tags[] = {
      {I(ItemKind::Collider, 12), "C12"}, {I(ItemKind::Surface, 5), "S5"},  {I(ItemKind::Material, 5), "M5"},
      {I(ItemKind::Texture, 0), "T0"},    {I(ItemKind::Breakable, 1), "B1"}, {I(ItemKind::Door, 2), "D2"},
      {I(ItemKind::Trigger, 3), "G3"},    {I(ItemKind::Teleport, 4), "P4"}, {I(ItemKind::Spawn, 5), "W5"},
      {I(ItemKind::Entity, 6), "E6"},     {I(ItemKind::Light, 7), "L7"},    {I(ItemKind::Section, 3), "X3"},
      {I(ItemKind::Section, 65539), "X3"}, {I(ItemKind::Prop, 9), "R9"},     {I(ItemKind::Site, 3), "site3"},
      {I(ItemKind::Hurt, 3), "hurt3"},    {I(ItemKind::Ladder, 1), "ladder1"}, {I(ItemKind::Use, 2), "use2"},
      {I(ItemKind::Ride, 4), "ride4"},    {I(ItemKind::Probe, 0), "probe0"}, {I(ItemKind::Camera, 7), "camera7"},
      {I(ItemKind::Problem, 0), "problem0"}, {I(ItemKind::Collider, 4294967295u), "C4294967295"},
  };
  for (const auto& [item, tag] : tags) EXPECT_EQ(item.tag(), tag);

  // The same number under two kinds names two different things, so selections of surface 5 and
  // material 5 must not be confused.
  EXPECT_NE(I(ItemKind::Surface, 5), I(ItemKind::Material, 5));
  EXPECT_NE(I(ItemKind::Site, 3), I(ItemKind::Hurt, 3));
  EXPECT_EQ(I(ItemKind::Section, 65539), I(ItemKind::Section, 3));
  // The reduction to 16 bits must also hold when the item is made from a reference. Otherwise one
  // section would have two unequal items, depending on the way it was reached.
  EXPECT_EQ(Item::of(Ref{RefKind::Section, 65539}), I(ItemKind::Section, 3));
  EXPECT_EQ(Item::of(Ref::of(RefKind::Collider, 65539)).number(), 65539u);
  EXPECT_NE(I(ItemKind::Collider, 65539), I(ItemKind::Collider, 3));
  // Element kinds carry their reference, the others none.
  EXPECT_EQ(I(ItemKind::Prop, 9).ref(), Ref::of(RefKind::Prop, 9));
  EXPECT_FALSE(I(ItemKind::Site, 9).ref());
  // The number stays 2 across the assignment, so only a change of kind can make the comparison
  // hold.
  Item copy = I(ItemKind::Camera, 2);
  copy = I(ItemKind::Door, 2);
  EXPECT_EQ(copy, I(ItemKind::Door, 2));
}

// An origin is the value of the first key spelled exactly "origin". Its text is split at white
// space, words that are not numbers are dropped, and exactly three numbers must remain. They turn
// from z up to y up as (a, b, c) to (a, c, -b), so "1 2 3" gives (1, 3, -2).
TEST(DebugData, EntityOrigins) {
  struct Case {
    const char* name;
    std::vector<tesk::KeyValue> keys;
    std::optional<Vec3> want;
  };
  // The negated middle number explains the signs: "+1 inf -0" gives (1, -0, -inf), and the zero in
  // the middle of "nan 0 0" comes out as -0. A malformed first origin is final; the good one after
  // it is not tried. The white space literal is split into pieces because a hex escape would
  // otherwise swallow the digit that follows it.
  const Case cases[] = {
      {"three numbers", {{"origin", "1 2 3"}}, Vec3{1, 3, -2}},
      {"a word between", {{"origin", "1 a 2 3"}}, Vec3{1, 3, -2}},
      {"two numbers", {{"origin", "1 2"}}, std::nullopt},
      {"four numbers", {{"origin", "1 2 3 4"}}, std::nullopt},
      {"unicode white space", {{"origin", "1\xe3\x80\x80" "2\xc2\xa0" "3"}}, Vec3{1, 3, -2}},
      {"signs, infinity, negative zero", {{"origin", "+1 inf -0"}}, Vec3{1, -0.0f, -INF}},
      {"nan", {{"origin", "nan 0 0"}}, Vec3{NaN, 0, -0.0f}},
      {"white space around", {{"origin", "  \t4   5\n6  "}}, Vec3{4, 6, -5}},
      {"a malformed first origin before a good one", {{"origin", "1 2"}, {"origin", "1 2 3"}}, std::nullopt},
      {"other keys first", {{"classname", "x"}, {"origin", "1 2 3"}}, Vec3{1, 3, -2}},
      {"key in another case", {{"Origin", "1 2 3"}}, std::nullopt},
      {"no keys", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = origin_of(entity(c.keys));
    // Must stop the test on a mismatch, since the next line dereferences c.want whenever got holds
    // a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) EXPECT_TRUE(same(*got, *c.want)) << got->x << " " << got->y << " " << got->z;
  }
}

// One record of every marked kind, in an order that differs from the marker order.
tesk::BakedLevel marked_level() {
  tesk::BakedLevel l;
  l.name = "marked";
  tesk::BakedCamera cam;
  cam.pos = {5, 6, 7};
  l.cameras.push_back(cam);
  // The ride without points comes first, so the one marker for rides must carry record number 1.
  // Numbering markers by their own count would give 0 and be caught.
  tesk::BakedRide empty_ride, ride;
  ride.path = {{0, 0, 0}, {100, 10, -50}};
  l.rides = {empty_ride, ride};
  tesk::ReflectionProbe probe;
  probe.pos = {1, 2, 3};
  l.probes.push_back(probe);
  tesk::PunctualLight light;
  light.pos = {10, 20, 30};
  l.punctual_lights.push_back(light);
  // As with the rides, the entity without an origin comes first, so the entity marker must be
  // numbered 1, its place in the level.
  l.entities = {entity({{"classname", "light"}}), entity({{"origin", "1 2 3"}})};
  tesk::BakedSite site;
  site.lo = {-1, -2, -3};
  site.hi = {1, 2, 3};
  site.team = "red";
  l.sites.push_back(site);
  tesk::Spawn spawn;
  spawn.pos = {100, 0, 200};
  l.spawns.push_back(spawn);
  tesk::BakedTrigger trig;
  trig.lo = {0, 0, 0};
  trig.hi = {8, 8, 8};
  l.triggers.push_back(trig);
  tesk::BakedTeleportDest dest;
  dest.pos = {50, 5, 60};
  l.teleport_dests.push_back(dest);
  tesk::BakedDoor door;
  door.lo = {1, 1, 1};
  door.hi = {2, 3, 4};
  l.doors.push_back(door);
  tesk::BakedBreakable br;
  br.lo = {3, 3, 3};
  br.hi = {4, 4, 4};
  l.breakables.push_back(br);
  tesk::BakedHurtVolume hurt;
  hurt.lo = {-5, -5, -5};
  hurt.hi = {5, 5, 5};
  l.hurt_volumes.push_back(hurt);
  tesk::BakedClimb climb;
  climb.lo = {6, 0, 6};
  climb.hi = {7, 100, 7};
  l.climbs.push_back(climb);
  tesk::BakedUse use;
  use.lo = {9, 9, 9};
  use.hi = {10, 10, 10};
  l.uses.push_back(use);
  return l;
}

// Keeps one slot per entity, empty where there is no origin, so that an index into the result is
// also the entity's number.
std::vector<std::optional<Vec3>> origins_of(const tesk::BakedLevel& l) {
  std::vector<std::optional<Vec3>> o;
  for (const auto& e : l.entities) o.push_back(origin_of(e));
  return o;
}

// Records with a box of their own keep it, and points get one by kind. A spawn reaches 16 to each
// side and 72 up from its position, a teleport target 16 to each side and 32 up; entities and
// lights reach 8 all round, probes 10, cameras 12. A ride is the union of its points grown by 16:
// x runs 0 to 100 and becomes -16 to 116. The order is fixed by kind and not by group value, as
// rides with 0x100 follow probes with 0x1000.
TEST(DebugData, MarkersOfEveryKindInTheFixedOrder) {
  const tesk::BakedLevel l = marked_level();
  const std::vector<Marker> want = {
      {I(ItemKind::Spawn, 0), 0x1, {84, 0, 184}, {116, 72, 216}},
      {I(ItemKind::Trigger, 0), 0x2, {0, 0, 0}, {8, 8, 8}},
      {I(ItemKind::Teleport, 0), 0x4, {34, 5, 44}, {66, 37, 76}},
      {I(ItemKind::Door, 0), 0x8, {1, 1, 1}, {2, 3, 4}},
      {I(ItemKind::Breakable, 0), 0x10, {3, 3, 3}, {4, 4, 4}},
      {I(ItemKind::Hurt, 0), 0x20, {-5, -5, -5}, {5, 5, 5}},
      {I(ItemKind::Ladder, 0), 0x40, {6, 0, 6}, {7, 100, 7}},
      {I(ItemKind::Use, 0), 0x80, {9, 9, 9}, {10, 10, 10}},
      {I(ItemKind::Site, 0), 0x200, {-1, -2, -3}, {1, 2, 3}},
      {I(ItemKind::Entity, 1), 0x400, {-7, -5, -10}, {9, 11, 6}},
      {I(ItemKind::Light, 0), 0x800, {2, 12, 22}, {18, 28, 38}},
      {I(ItemKind::Probe, 0), 0x1000, {-9, -8, -7}, {11, 12, 13}},
      {I(ItemKind::Ride, 1), 0x100, {-16, -16, -66}, {116, 26, 16}},
      {I(ItemKind::Camera, 0), 0x10000, {-7, -6, -5}, {17, 18, 19}},
  };
  EXPECT_EQ(markers_of(l, origins_of(l)), want);
  EXPECT_TRUE(markers_of(tesk::BakedLevel{}, {}).empty());
}

// A NaN coordinate is left out of the union, axis by axis. Here x sees only 10 and 20, which grow
// by 16 to -6 and 36, and y sees only zeros. NaN in the very first point matters: a union seeded
// with that point and widened by plain comparisons would stay NaN.
TEST(DebugData, RideUnionLetsNanLose) {
  tesk::BakedLevel l;
  tesk::BakedRide r;
  r.path = {{NaN, 0, 0}, {10, 0, 0}, {20, NaN, 0}};
  l.rides = {r};
  const auto m = markers_of(l, {});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].min, (Vec3{-6, -16, -16}));
  EXPECT_EQ(m[0].max, (Vec3{36, 16, 16}));
}

// A box 2 wide in x and z around the given centre, with y from 0 to 1. Chunks depend on the centre
// in x and z, so the height is of no interest.
tesk::BakedCollider centred(float x, float z) { return tesk_trace::fixtures::box({x - 1, 0, z - 1}, {x + 1, 1, z + 1}); }

TEST(DebugData, ChunksByColumn) {
  struct Case {
    float centre;
    int32_t key;
  };
  // The key is the centre divided by 512 and rounded down, so -0.01 falls in column -1, where
  // truncation would give 0. NaN goes to column 0 and huge values stop at the ends of int32_t,
  // because casting such floats directly is undefined behaviour.
  const Case cases[] = {{511.99f, 0}, {512, 1}, {-0.01f, -1}, {NaN, 0}, {1e30f, 2147483647}, {-1e30f, -2147483647 - 1}};
  for (const Case& c : cases) {
    // The box has no width, so its centre is exactly the value under test, without rounding from
    // an added margin.
    tesk::BakedCollider col = tesk_trace::fixtures::box({c.centre, 0, c.centre}, {c.centre, 1, c.centre});
    const auto chunks = chunks_of(std::span(&col, 1));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks.begin()->first, (ChunkKey{c.key, c.key})) << c.centre;
  }
  // Many colliders over a few columns: each in exactly one list, lists ascending.
  std::vector<tesk::BakedCollider> cols;
  // The strides spread the x centres over -1500 to 1499, which is columns -3 to 2, so negative and
  // positive columns both fill and neighbours in the list land in different chunks.
  for (int i = 0; i < 300; ++i) cols.push_back(centred(float((i * 37) % 3000) - 1500, float((i * 11) % 2000)));
  const auto chunks = chunks_of(cols);
  std::vector<int> seen(cols.size());
  for (const auto& [key, list] : chunks) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (uint32_t i : list) {
      ++seen[i];
      const float cx = (cols[i].lo.x + cols[i].hi.x) / 2;
      EXPECT_EQ(key.first, int32_t(std::floor(cx / 512)));
    }
  }
  // A 0 would be a collider lost from the chunks, a 2 one that is listed twice.
  for (int s : seen) EXPECT_EQ(s, 1);
}

// The byte count is not checked against width and height, which lets a test build an image that
// fails to decode.
tesk::BakedImage rgba8(uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
  tesk::BakedImage im;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.width = w;
  im.height = h;
  im.bytes = std::move(bytes);
  return im;
}

// Only the counts and the ambient image vary between cases. The other two images are single zero
// pixels, and origin and step have three different components each, so swapped axes would show.
tesk::BakedLightGrid grid(std::array<uint32_t, 3> dims, tesk::BakedImage ambient) {
  tesk::BakedLightGrid g;
  g.dims = dims;
  g.origin = {1, 2, 3};
  g.step = {64, 32, 16};
  g.ambient = std::move(ambient);
  g.directional = rgba8(1, 1, {0, 0, 0, 0});
  g.direction = rgba8(1, 1, {0, 0, 0, 0});
  return g;
}

// A lookup has three outcomes: a stored colour while the index is below the number of colours,
// black for a cell that has none, and grey 128 for an index at or past the cell count. Missing
// pixels are thus never stored as black entries.
TEST(DebugData, LightGridColours) {
  tesk::BakedLevel l;
  EXPECT_FALSE(grid_of(l));

  // One zero count makes the product 0, so the pixel is not kept and even index 0 lies outside the
  // grid and reads grey.
  l.light_grid = grid({2, 0, 2}, rgba8(1, 1, {9, 8, 7, 6}));
  auto g = grid_of(l);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->colours.empty());
  EXPECT_EQ(g->cells, 0u);
  EXPECT_EQ(g->at(0), (Rgb8{128, 128, 128}));

  // Four by four pixels need 64 bytes and three are given. The grid is still reported, with its 8
  // cells, so index 3 is a cell without a colour and reads black, not grey.
  l.light_grid = grid({2, 2, 2}, rgba8(4, 4, {1, 2, 3}));  // too few bytes: does not decode
  g = grid_of(l);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->colours.empty());
  EXPECT_EQ(g->at(3), (Rgb8{0, 0, 0}));

  // One pixel for eight cells: cell 0 takes it with the alpha dropped, cells 1 to 7 are black, and
  // index 8 is the first one outside.
  l.light_grid = grid({2, 2, 2}, rgba8(1, 1, {9, 8, 7, 6}));
  g = grid_of(l);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->colours, (std::vector<Rgb8>{{9, 8, 7}}));
  EXPECT_EQ(g->cells, 8u);
  EXPECT_EQ(g->at(0), (Rgb8{9, 8, 7}));
  for (uint64_t i = 1; i < 8; ++i) EXPECT_EQ(g->at(i), (Rgb8{0, 0, 0}));
  EXPECT_EQ(g->at(8), (Rgb8{128, 128, 128}));
  EXPECT_EQ(g->origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(g->cell, (Vec3{64, 32, 16}));
  EXPECT_EQ(g->dims, (std::array<uint32_t, 3>{2, 2, 2}));

  // An image with more pixels than cells keeps one colour per cell.
  l.light_grid = grid({1, 1, 2}, rgba8(2, 2, {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0}));
  g = grid_of(l);
  EXPECT_EQ(g->colours, (std::vector<Rgb8>{{1, 1, 1}, {2, 2, 2}}));

  // Counts whose product passes 2^32 are counted whole.
  l.light_grid = grid({65536, 65536, 2}, rgba8(1, 1, {5, 5, 5, 5}));
  g = grid_of(l);
  // 65536 * 65536 * 2 is 2^33. In 32 bits the product would wrap to 0, and the last cell would
  // read grey instead of black.
  EXPECT_EQ(g->cells, uint64_t(1) << 33);
  EXPECT_EQ(g->colours.size(), 1u);
  EXPECT_EQ(g->at((uint64_t(1) << 33) - 1), (Rgb8{0, 0, 0}));
}

struct Written {
  tesk::fixture::TempDir dir;
  std::string path;
};

void write_level(const std::string& path, const tesk::BakedLevel& l) { tesk::file::write(path, l); }

// Sets the generator alone. The identity of the level is added by save_for, which is given the
// path, so the level must be written before its sidecar is saved.
tesk::symbols::Symbols sidecar(const std::string& generator) {
  tesk::symbols::Symbols s;
  s.bake.generator = generator;
  return s;
}

// The four colliders fall into three chunks: (0, 0) and (10, 10) share column (0, 0), (600, 0)
// goes to (1, 0), and (-1, 1030) to (-1, 2).
tesk::BakedLevel small_level(const char* name) {
  tesk::BakedLevel l = marked_level();
  l.name = name;
  l.colliders = {centred(0, 0), centred(600, 0), centred(-1, 1030), centred(10, 10)};
  return l;
}

TEST(DebugData, LoadBuildsTheWholeRecord) {
  tesk::fixture::TempDir dir;
  const std::string path = dir.file("dm\xff.tesk");  // a file name that is not UTF-8
  tesk::BakedLevel l = small_level("dm_one");
  l.light_grid = grid({2, 2, 2}, rgba8(1, 1, {9, 8, 7, 6}));
  write_level(path, l);
  auto side = sidecar("tesk-bake 9.9");
  tesk::symbols::save_for(path, side);

  const auto file = tesk::file::LevelFile::read(path);
  const DebugData d = DebugData::load(path, file);
  EXPECT_EQ(d.status, "baked by tesk-bake 9.9");
  ASSERT_TRUE(d.symbols);
  EXPECT_EQ(d.symbols->bake.generator, "tesk-bake 9.9");

  const auto& h = d.header;
  EXPECT_EQ(h.hash, file.identity());
  EXPECT_EQ(h.name, "dm_one");
  EXPECT_EQ(h.id, "dm_one");
  EXPECT_EQ(h.origin, "file");
  EXPECT_EQ(h.symbols, "baked by tesk-bake 9.9");
  EXPECT_EQ(h.build, (std::vector<std::pair<std::string, bool>>{{"offline", true}}));
  EXPECT_TRUE(h.notes.empty());
  // The byte that is not valid UTF-8 is shown as the replacement character U+FFFD, while the file
  // itself is still opened under its real name.
  EXPECT_EQ(h.file, dir.path() + "/dm\xef\xbf\xbd.tesk");
  EXPECT_EQ(h.container, 0u);
  EXPECT_EQ(h.stand, (Vec3{15, 28, 15}));
  EXPECT_EQ(h.crouch, (Vec3{15, 20, 15}));
  EXPECT_EQ(h.step, 18);
  EXPECT_EQ(h.skin, 0.125f);
  EXPECT_EQ(h.eye, 50);

  // The section rows are the file's table, not what the decoded level held.
  const auto rows = tesk_diag::view::SectionInfo::of_file(file, {});
  ASSERT_EQ(d.retained.sections.size(), rows.size());
  // Without this an empty table on both sides would pass, and the loop below would check nothing.
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(d.retained.sections[i].name, rows[i].name);
    EXPECT_EQ(d.retained.sections[i].stored, rows[i].stored);
    EXPECT_EQ(d.retained.sections[i].raw, rows[i].raw);
  }

  // Expectations come from the level decoded from the file, not from l, so they hold whatever the
  // round trip through the file does to the values.
  const tesk::BakedLevel back = tesk::file::level_at_hand(file);
  EXPECT_EQ(d.markers, markers_of(back, origins_of(back)));
  EXPECT_EQ(d.origins, origins_of(back));
  EXPECT_EQ(d.chunks, chunks_of(back.colliders));
  EXPECT_EQ(d.chunks.size(), 3u);
  EXPECT_EQ(d.grid, grid_of(back));
  EXPECT_EQ(d.rides, back.rides);
  EXPECT_EQ(d.cameras, back.cameras);
  EXPECT_EQ(d.climbs, back.climbs);
  EXPECT_EQ(d.uses, back.uses);
  EXPECT_EQ(d.probes, back.probes);
  EXPECT_EQ(d.movers, back.movers);
  EXPECT_EQ(d.acoustics, back.acoustics);
  EXPECT_EQ(d.retained.colliders.size(), 4u);
}

// The work may be split over the pool, but order and content of the result must not depend on the
// number of threads. The 2000 extra colliders give the pool more to divide than the four of
// small_level.
TEST(DebugData, SameRecordAtOneAndEightThreads) {
  tesk::fixture::TempDir dir;
  const std::string path = dir.file("t.tesk");
  tesk::BakedLevel l = small_level("threads");
  for (int i = 0; i < 2000; ++i) l.colliders.push_back(centred(float((i * 97) % 9000) - 4500, float((i * 31) % 7000)));
  write_level(path, l);
  auto run = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    return DebugData::load(path, tesk::file::LevelFile::read(path));
  };
  // The two initialisers run in order, so the first load is finished before the thread count
  // changes for the second.
  const DebugData a = run(1), b = run(8);
  // The count belongs to the whole process, so it must not stay at 8 for the tests that follow.
  tesk::pool::set_threads(0);
  EXPECT_EQ(a.markers, b.markers);
  EXPECT_EQ(a.origins, b.origins);
  EXPECT_EQ(a.chunks, b.chunks);
  EXPECT_EQ(a.grid, b.grid);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.retained.colliders, b.retained.colliders);
  EXPECT_EQ(a.header.hash, b.header.hash);
}

// Whatever the state of the sidecar, the level loads. The sidecar decides only the status text and
// whether symbols are present.
TEST(DebugData, SidecarStates) {
  tesk::fixture::TempDir dir;
  const std::string level = dir.file("a.tesk"), other = dir.file("b.tesk");
  write_level(level, small_level("a"));
  write_level(other, small_level("b"));
  auto sa = sidecar("gen a");
  auto sb = sidecar("gen b");
  tesk::symbols::save_for(level, sa);
  tesk::symbols::save_for(other, sb);
  const std::string quib = tesk::symbols::sidecar_path(level).string();
  // The intact bytes are kept so that each case writes or removes the sidecar from a known start
  // and does not rely on the case before it.
  const auto good = tesk::fs::read_file(quib);
  const uint64_t ida = tesk::file::LevelFile::read(level).identity();
  const uint64_t idb = tesk::file::LevelFile::read(other).identity();
  // The case with the other level's sidecar needs two different identities; were they equal, it
  // would count as matching.
  ASSERT_NE(ida, idb);

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string status;  // "unreadable: " matches by prefix
    bool symbols;
  };
  auto put = [&](std::vector<uint8_t> bytes) {
    std::filesystem::remove(quib);
    tesk::fs::write_file(quib, bytes);
  };
  const Case cases[] = {
      {"matching", [&] { put(good); }, "baked by gen a", true},
      {"removed", [&] { std::filesystem::remove(quib); }, "missing", false},
      {"another level's", [&] { put(tesk::fs::read_file(tesk::symbols::sidecar_path(other).string())); },
       fmt::format("stale: sidecar is for {:016x}, the level is {:016x}", idb, ida), false},
      {"version 7",
       [&] {
         // Works on a copy, since good is used again by the next case. Bytes 8 to 11 hold the
         // version with the low byte first, so 7, 0, 0, 0 reads as 7.
         auto b = good;
         b[8] = 7;
         b[9] = b[10] = b[11] = 0;
         put(b);
       },
       "version 7, this build reads 0", false},
      {"cut short", [&] { put(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)); }, "unreadable: ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const auto file = tesk::file::LevelFile::read(level);
    const DebugData d = DebugData::load(level, file);
    // The text after the prefix is not fixed here, only that there is some.
    if (c.status == "unreadable: ")
      EXPECT_TRUE(d.status.starts_with(c.status) && d.status.size() > c.status.size()) << d.status;
    else
      EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.header.symbols, d.status);
    EXPECT_EQ(d.symbols.has_value(), c.symbols);
    // The rest of the record is built all the same.
    EXPECT_EQ(d.markers.size(), 14u);
    // One marker for each of the 14 marked kinds: small_level adds only colliders to marked_level,
    // and the empty ride and the entity without an origin yield none.
    EXPECT_EQ(d.retained.colliders.size(), 4u);
    EXPECT_EQ(d.header.hash, ida);
  }
}

// Damage in the geometry must surface as the error the decoder itself throws, with its message
// unchanged, rather than as a partly filled record.
TEST(DebugData, CorruptGeometryFailsWithTheDecodersMessage) {
  tesk::fixture::TempDir dir;
  const std::string path = dir.file("bad.tesk");
  write_level(path, small_level("bad"));
  std::vector<uint8_t> bytes = tesk::fs::read_file(path);
  {
    const auto file = tesk::file::LevelFile::read(path);
    const tesk::file::Tag geo = tesk::file::tag_of(tesk::file::SectionKind::Geometry);
    bool found = false;
    for (const auto& s : file.sections)
      if (s.tag == geo) {
        // XOR with a value other than zero changes every byte, so nothing of the stored section
        // survives. Offsets count from the start of the file, and the section table is left as it
        // was, so the file can still be read below and the failure comes from decoding.
        for (uint64_t i = 0; i < s.stored; ++i) bytes[s.offset + i] ^= 0x5A;
        found = true;
      }
    ASSERT_TRUE(found);
  }
  tesk::fs::write_file(path, bytes);
  const auto file = tesk::file::LevelFile::read(path);
  std::string want;
  try {
    tesk::file::level_at_hand(file);
  } catch (const tesk::Error& e) {
    want = e.message();
  }
  // Stays empty if the decoder accepted the damaged bytes, in which case the comparison below
  // would mean nothing.
  ASSERT_FALSE(want.empty());
  try {
    DebugData::load(path, file);
    ADD_FAILURE() << "loaded";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), want);
  }
}

TEST(DebugData, LightGridMendLoadsAtOnce) {
  tesk::fixture::TempDir dir;
  const std::string path = dir.file("grid.tesk");
  tesk::BakedLevel l = small_level("grid");
  // The counts ask for 1024^3 = 2^30 cells while the image supplies one pixel. With three channels
  // of a byte each, a full list would take at least 3 GiB, against the 512 MiB passed below.
  l.light_grid = grid({1024, 1024, 1024}, rgba8(1, 1, {40, 50, 60, 255}));
  write_level(path, l);
  // In a child with little room: a list of 2^30 black cells would not fit.
  TESK_EXPECT_BOUNDED("1024^3 cells over one pixel", 60, size_t{512} << 20, [&]() -> std::string {
    const DebugData d = DebugData::load(path, tesk::file::LevelFile::read(path));
    return d.grid && d.grid->colours.size() == 1 ? "" : "wrong colours";
  });
  // Loads again because a record made in the child process cannot be seen from this one.
  const DebugData d = DebugData::load(path, tesk::file::LevelFile::read(path));
  ASSERT_TRUE(d.grid);
  EXPECT_EQ(d.grid->colours.size(), 1u);
  EXPECT_EQ(d.grid->cells, uint64_t(1) << 30);
  EXPECT_EQ(d.grid->at(0), (Rgb8{40, 50, 60}));
  EXPECT_EQ(d.grid->at(5), (Rgb8{0, 0, 0}));
  EXPECT_EQ(d.grid->at(uint64_t(1) << 30), (Rgb8{128, 128, 128}));
}

// Bounds exist for items that have a place in the level. A number past the end of its list, a kind
// without a place, such as textures and sections, or a record without points gives no box instead
// of an error.
TEST(DebugData, BoundsOfEveryKind) {
  tesk::fixture::TempDir dir;
  const std::string path = dir.file("bounds.tesk");
  tesk::BakedLevel l = small_level("bounds");
  tesk::Batch b0, b1, b2;
  b0.material = 1;
  b0.bounds = {{0, 0, 0}, {1, 1, 1}};
  b1.material = 1;
  // Material 1 is shared by b0 and b1, so its box is their union, (-2, 0, 0) to (1, 6, 1). The NaN
  // loses to the 1 of b0 on that axis.
  b1.bounds = {{-2, 5, 0}, {0, 6, NaN}};
  b2.material = 0;
  b2.bounds = {{7, 7, 7}, {8, 8, 8}};
  l.batches = {b0, b1, b2};
  // Materials 0 and 1 are used by batches and 2 by none, which keeps an unused material apart from
  // number 99, which does not exist.
  l.materials.resize(3);
  l.textures = {rgba8(1, 1, {1, 2, 3, 4})};
  write_level(path, l);
  const DebugData d = DebugData::load(path, tesk::file::LevelFile::read(path));

  tesk_diag::Findings findings;
  // A finding with only a point gets a box reaching 24 to each side, so (10, 20, 30) becomes (-14,
  // -4, 6) to (34, 44, 54). One with an extent keeps it as it is.
  findings.findings.push_back(tesk_diag::Finding("a.b", tesk_diag::Severity::Warn, "x").at_point({10, 20, 30}));
  findings.findings.push_back(tesk_diag::Finding("a.c", tesk_diag::Severity::Warn, "y").with_extent({1, 2, 3}, {4, 5, 6}));

  using B = std::optional<Box3>;
  struct Case {
    Item item;
    // Problems are not part of the debug record, so their bounds come from the findings handed in;
    // with null a problem has none. The other kinds are answered from the record.
    const tesk_diag::Findings* findings;
    B want;
  };
  const Case cases[] = {
      {I(ItemKind::Collider, 1), nullptr, Box3{{599, 0, -1}, {601, 1, 1}}},
      {I(ItemKind::Collider, 4), nullptr, std::nullopt},
      {I(ItemKind::Surface, 2), nullptr, Box3{{7, 7, 7}, {8, 8, 8}}},
      {I(ItemKind::Surface, 3), nullptr, std::nullopt},
      {I(ItemKind::Material, 1), nullptr, Box3{{-2, 0, 0}, {1, 6, 1}}},
      {I(ItemKind::Material, 2), nullptr, std::nullopt},  // no batch uses it
      {I(ItemKind::Material, 99), nullptr, std::nullopt},
      {I(ItemKind::Texture, 0), nullptr, std::nullopt},
      {I(ItemKind::Section, 0), nullptr, std::nullopt},
      {I(ItemKind::Prop, 0), nullptr, std::nullopt},
      {I(ItemKind::Spawn, 0), nullptr, Box3{{84, 0, 184}, {116, 72, 216}}},
      {I(ItemKind::Spawn, 1), nullptr, std::nullopt},
      {I(ItemKind::Entity, 0), nullptr, std::nullopt},  // no origin
      {I(ItemKind::Entity, 1), nullptr, Box3{{-7, -5, -10}, {9, 11, 6}}},
      {I(ItemKind::Trigger, 0), nullptr, Box3{{0, 0, 0}, {8, 8, 8}}},
      {I(ItemKind::Door, 0), nullptr, Box3{{1, 1, 1}, {2, 3, 4}}},
      {I(ItemKind::Teleport, 0), nullptr, Box3{{34, 5, 44}, {66, 37, 76}}},
      {I(ItemKind::Breakable, 0), nullptr, Box3{{3, 3, 3}, {4, 4, 4}}},
      {I(ItemKind::Light, 0), nullptr, Box3{{2, 12, 22}, {18, 28, 38}}},
      {I(ItemKind::Site, 0), nullptr, Box3{{-1, -2, -3}, {1, 2, 3}}},
      {I(ItemKind::Hurt, 0), nullptr, Box3{{-5, -5, -5}, {5, 5, 5}}},
      {I(ItemKind::Ladder, 0), nullptr, Box3{{6, 0, 6}, {7, 100, 7}}},
      {I(ItemKind::Use, 0), nullptr, Box3{{9, 9, 9}, {10, 10, 10}}},
      {I(ItemKind::Probe, 0), nullptr, Box3{{-9, -8, -7}, {11, 12, 13}}},
      {I(ItemKind::Camera, 0), nullptr, Box3{{-7, -6, -5}, {17, 18, 19}}},
      {I(ItemKind::Camera, 1), nullptr, std::nullopt},
      {I(ItemKind::Ride, 0), nullptr, std::nullopt},  // no points
      {I(ItemKind::Ride, 1), nullptr, Box3{{-16, -16, -66}, {116, 26, 16}}},
      {I(ItemKind::Ride, 2), nullptr, std::nullopt},
      {I(ItemKind::Problem, 0), nullptr, std::nullopt},
      {I(ItemKind::Problem, 0), &findings, Box3{{-14, -4, 6}, {34, 44, 54}}},
      {I(ItemKind::Problem, 1), &findings, Box3{{1, 2, 3}, {4, 5, 6}}},
      {I(ItemKind::Problem, 2), &findings, std::nullopt},
      {I(ItemKind::Collider, 4294967295u), &findings, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(d.bounds(c.item, c.findings), c.want) << c.item.tag();
}

}  // namespace
