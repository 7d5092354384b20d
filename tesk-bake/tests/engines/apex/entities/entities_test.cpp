/*
 * Checks how the entity text of a map becomes props, spawn points, brush model numbers, fog
 * controllers and hurt volumes. Text goes through the shared `parse` first, and the reader under
 * test takes the resulting list, so an entity's position in the literal is the index it is known
 * by later. The hurt volume cases need a further step: shapes are written as collision trees,
 * packed into a block, encoded by an external Python and put back into the entity text as `*coll`
 * keys. That path needs a writable temporary directory and `/usr/bin/python3`.
 */
#include "engines/apex/entities/entities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <tuple>

#include "engines/apex/support/collision_writer.h"
#include "support/command.h"

namespace {

using namespace tesk_bake::apex;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<entities::RawEntity> parse(std::string_view text) { return tesk_bake::q3::entities::parse(text); }

TEST(ApexEntities, FilesThenLump) {
  bsp::Rbsp map;
  map.put(0x00, bytes_of("{ \"classname\" \"from_lump\" }"));
  // As `bsp::load` hands them over: sorted by name.
  bsp::EntityFiles files = {{"a.ent", bytes_of("{ \"classname\" \"a\" }\n{ \"classname\" \"a2\" }")},
                            {"b.ent", bytes_of("{ \"classname\" \"b\xFF\" }")}};
  auto got = entities::read(map, files);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(*got[0].get("classname"), "a");
  EXPECT_EQ(*got[1].get("classname"), "a2");
  // A lone 0xFF is not valid UTF-8, so it comes back as the three bytes of U+FFFD, the replacement
  // character, and the rest of the value survives.
  EXPECT_EQ(*got[2].get("classname"), "b\xEF\xBF\xBD");
  EXPECT_EQ(*got[3].get("classname"), "from_lump");
  // A map without the entity lump and without files yields an empty list, not an error.
  EXPECT_EQ(entities::read(bsp::Rbsp{}, {}).size(), 0u);
}

TEST(ApexEntities, Props) {
  // The rows are numbered from 0 and those at 0, 1, 2, 6 and 9 become props. Row 7 is dropped for
  // its upper-case extension and row 8 for its missing origin. None of the three models under
  // `mdl/creatures/` becomes a prop and just one is counted; the other two differ from it by
  // `StartDisabled` or by the class `prop_static`.
  auto ents = parse(R"(
{ "classname" "prop_dynamic" "model" "mdl/a.rmdl" "origin" "1 2 3" "scale" "0" "modelscale" "2" }
{ "classname" "prop_dynamic" "model" "mdl/b.rmdl" "origin" "1 2 3" "scale" "abc" "modelscale" "2" "skin" "+3" "angles" "0 90 0" }
{ "classname" "prop_door" "model" "mdl/door.rmdl" "origin" "4 5 6" "solid" "0" "skin" "-1" }
{ "classname" "prop_script" "model" "mdl/creatures/x.rmdl" "origin" "0 0 0" }
{ "classname" "prop_script" "model" "mdl/creatures/y.rmdl" "origin" "0 0 0" "StartDisabled" "1" }
{ "classname" "prop_static" "model" "mdl/creatures/z.rmdl" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" ".rmdl" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" "x.RMDL" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" "mdl/c.rmdl" }
{ "classname" "prop_dynamic_lightweight" "model" "mdl/d.rmdl" "origin" "7 8 9" "scale" "-2" "skin" "4294967296" }
)");
  auto [props, creatures] = entities::entity_props(ents);
  EXPECT_EQ(creatures, 1u);
  ASSERT_EQ(props.size(), 5u);
  // A `scale` that parses but is not positive gives 1 without a look at `modelscale`, which says 2
  // here. Only the unparsable "abc" of the next row falls through to `modelscale`.
  EXPECT_EQ(props[0].scale, 1.0f);
  EXPECT_TRUE(props[0].solid);
  EXPECT_EQ(props[0].entity, 0u);
  EXPECT_EQ(props[1].scale, 2.0f);
  EXPECT_EQ(props[1].skin, 3u);
  EXPECT_EQ(props[1].angles, (tesk::Vec3{0, 90, 0}));
  EXPECT_TRUE(props[2].door);
  EXPECT_FALSE(props[2].solid);
  EXPECT_EQ(props[2].skin, 0u);
  EXPECT_EQ(props[2].origin, (tesk::Vec3{4, 5, 6}));
  EXPECT_EQ(props[3].model, ".rmdl");  // five bytes are enough
  EXPECT_EQ(props[4].model, "mdl/d.rmdl");
  // The index counts all parsed entities, skipped ones included: this is the fifth prop but the
  // tenth entity.
  EXPECT_EQ(props[4].entity, 9u);
  EXPECT_EQ(props[4].scale, 1.0f);
  // 4294967296 is 2^32, one more than 32 bits hold. It falls back to skin 0, as the negative skin
  // of the door does.
  EXPECT_EQ(props[4].skin, 0u);
}

TEST(ApexEntities, Spawns) {
  // Three of the five rows survive: the third has only two numbers in its origin, and the last is
  // of a class that is not read.
  auto ents = parse(R"(
{ "classname" "info_spawnpoint_human" "origin" "1 2 3" "angles" "0 45 0" "teamnum" "-1" "teamnumber" "2" }
{ "classname" "info_spawnpoint_human_start" "origin" "4 5 6" "teamnumber" "2" }
{ "classname" "info_spawnpoint_human" "origin" "1 2" }
{ "classname" "info_spawnpoint_human" "origin" "0 0 0" "angles" "bad" "teamnum" "" }
{ "classname" "info_spawnpoint_titan" "origin" "0 0 0" }
)");
  auto s = entities::spawns(ents);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, tesk::SpawnKind::Deathmatch);
  // Positions turn from z-up to y-up as (x, z, -y), so 1 2 3 becomes 1 3 -2. The yaw turns with
  // them by -90 degrees: 45 gives -45, and absent or unreadable angles count as 0 and give -90.
  EXPECT_EQ(s[0].pos, (tesk::Vec3{1, 3, -2}));
  EXPECT_EQ(s[0].yaw, -45.0f);
  // `teamnum` is looked at before `teamnumber`, and its -1 means no team, so the "2" beside it is
  // not used. The next spawn has `teamnumber` alone and takes it.
  EXPECT_FALSE(s[0].team.has_value());
  EXPECT_EQ(s[1].kind, tesk::SpawnKind::Start);
  EXPECT_EQ(s[1].team, "2");
  EXPECT_EQ(s[1].yaw, -90.0f);
  EXPECT_EQ(s[2].yaw, -90.0f);
  // An empty `teamnum` is still a present value: the team is the empty string, not absent.
  EXPECT_EQ(s[2].team, "");
  EXPECT_FALSE(s[2].gametypes.has_value());
}

TEST(ApexEntities, BrushModels) {
  // A star, an optional plus and then nothing but digits make a number. The last two rows sit on
  // either side of the 64-bit limit: 2^64 - 1 is accepted, and 2^64 gives none instead of wrapping
  // to 0.
  struct Case {
    const char* model;
    std::optional<size_t> want;
  } cases[] = {{"*+12", 12},      {"*12", 12},     {"*0", 0},          {"*", std::nullopt},
               {"*+", std::nullopt}, {"*-1", std::nullopt}, {"*12a", std::nullopt}, {"12", std::nullopt},
               {"*18446744073709551615", SIZE_MAX}, {"*18446744073709551616", std::nullopt}};
  for (const auto& c : cases) {
    auto e = parse(std::string("{ \"model\" \"") + c.model + "\" }");
    EXPECT_EQ(entities::brush_model_of(e[0]), c.want) << c.model;
  }
  EXPECT_EQ(entities::brush_model_of(entities::RawEntity{}), std::nullopt);
}

TEST(ApexEntities, FogControllersByPriority) {
  // Priorities run from high to low and ties keep the order of the text, so b comes before d. The
  // spaces around 5 are ignored, the unreadable "x" sorts as 0 between 1 and -1, `fogenable` 0
  // removes c, and g is of another class.
  auto ents = parse(R"(
{ "classname" "env_fog_controller" "targetname" "a" "priority" "1" }
{ "classname" "env_fog_controller" "targetname" "b" "priority" " 5 " }
{ "classname" "env_fog_controller" "targetname" "c" "priority" "5" "fogenable" "0" }
{ "classname" "env_fog_controller" "targetname" "d" "priority" "5" "fogenable" "1" }
{ "classname" "env_fog_controller" "targetname" "e" "priority" "x" }
{ "classname" "env_fog_controller" "targetname" "f" "priority" "-1" }
{ "classname" "env_fog" "targetname" "g" "priority" "9" }
)");
  std::string order;
  for (const auto& e : entities::fog_controllers(ents)) order += std::string(*e.get().get("targetname"));
  EXPECT_EQ(order, "bdaef");
}

}  // namespace

namespace {

using tesk::Vec3;

// The twelve triangles of the box [lo, hi].
std::vector<apex_test::Shape> box(Vec3 lo, Vec3 hi) {
  // The bits of the corner number choose between lo and hi: bit 0 for x, bit 1 for y, bit 2 for z.
  // Corner 5 is binary 101, so it is (hi.x, lo.y, hi.z).
  auto c = [&](int i) { return Vec3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
  // The corners of a face are listed going round it. The split below along the diagonal from the
  // first to the third depends on that; in plain number order the two triangles would overlap and
  // leave part of the face open.
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<apex_test::Shape> out;
  for (const auto& q : quads) {
    out.push_back({c(q[0]), c(q[1]), c(q[2])});
    out.push_back({c(q[0]), c(q[2]), c(q[3])});
  }
  return out;
}

// The Base64 text of a collision block of one tree per shape list, from Python's encoder.
std::string coll_text(const std::vector<std::vector<apex_test::Shape>>& groups) {
  std::vector<apex_test::CollisionTree> trees;
  for (const auto& g : groups) trees.push_back(apex_test::tree_of({{0x1, g}}));
  std::vector<uint32_t> contents;
  // The contents words are joined in the order of the trees. With no trees the list would be
  // empty, so a single word stands in and the block can still be written with a count of 0.
  for (auto& t : trees) contents.insert(contents.end(), t.w.contents.begin(), t.w.contents.end());
  const auto bytes = apex_test::collision_block(trees, contents.empty() ? std::vector<uint32_t>{0x1} : contents);
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  const std::string path = ::testing::TempDir() + "apex_coll_" + std::to_string(::getpid()) + ".bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto text = tesk_bake::testing::capture("/usr/bin/python3 -c 'import base64,sys; sys.stdout.write(base64.b64encode(open(sys.argv[1],\"rb\").read()).decode())' " +
                                 tesk_bake::testing::shell_quoted(path));
  std::remove(path.c_str());
  return text;
}

std::string trigger(const std::string& keys) { return "{ \"classname\" \"trigger_out_of_bounds\" " + keys + " }\n"; }

std::string kv(const std::string& k, const std::string& v) { return "\"" + k + "\" \"" + v + "\" "; }

TEST(ApexHurtVolumes, ReadableOrNot) {
  const std::string cube = coll_text({box({0, 0, 0}, {10, 20, 30})});
  // The cases below cut the text at 7 and insert at 5, and both would throw on a shorter string.
  ASSERT_GT(cube.size(), 8u);
  const std::string empty = coll_text({});  // a count of 0
  std::string spaced = cube;
  spaced.insert(5, " ");
  struct Case {
    const char* name;
    std::string keys;
    size_t volumes, unreadable, survival;
  } cases[] = {
      {"whole", kv("*coll0", cube), 1, 0, 0},
      {"split over two keys", kv("*coll0", cube.substr(0, 7)) + kv("*coll1", cube.substr(7)), 1, 0, 0},
      {"*coll2 past a gap is not read", kv("*coll0", cube) + kv("*coll2", "!!"), 1, 0, 0},
      {"no *coll0", kv("*coll1", cube), 0, 1, 0},
      {"a space", kv("*coll0", spaced), 0, 1, 0},
      {"text after '=' ignored", kv("*coll0", cube + "=!!"), 1, 0, 0},
      {"no trees", kv("*coll0", empty), 0, 1, 0},
      {"cut short", kv("*coll0", cube.substr(0, cube.size() / 2)), 0, 1, 0},
      {"survival only", kv("*coll0", cube) + kv("gamemode_survival", "0"), 0, 0, 1},
      {"survival 1 is kept", kv("*coll0", cube) + kv("gamemode_survival", "1"), 1, 0, 0},
  };
  for (const auto& c : cases) {
    // The added `trigger_hurt` has no collision keys and must change none of the three counts; the
    // expected numbers are those of the first trigger alone.
    auto got = entities::hurt_volumes(parse(trigger(c.keys) + "{ \"classname\" \"trigger_hurt\" }"));
    EXPECT_EQ(got.volumes.size(), c.volumes) << c.name;
    EXPECT_EQ(got.unreadable, c.unreadable) << c.name;
    EXPECT_EQ(got.survival, c.survival) << c.name;
  }
}

TEST(ApexHurtVolumes, PiecesNamesAndAxes) {
  // The second box listed first: pieces go by the bits of their first point.
  const std::string two = coll_text({box({100, 0, 0}, {110, 10, 10}), box({0, 0, 0}, {10, 10, 10})});
  auto got = entities::hurt_volumes(parse(trigger(kv("*coll0", two) + kv("targetname", "pit") + kv("origin", "1 2 3"))));
  ASSERT_EQ(got.volumes.size(), 2u);
  for (const auto& v : got.volumes) {
    EXPECT_EQ(v.name, "pit");
    EXPECT_TRUE(std::holds_alternative<tesk::HurtKill>(v.kind));
    EXPECT_TRUE(v.planes.empty());  // a box is its bounds
  }
  // (x + 1, z + 3, -(y + 2)).
  EXPECT_EQ(got.volumes[0].lo, (Vec3{1, 3, -12}));
  // Negating y swaps the ends: y from 0 to 10 with origin 2 gives -2 and -12, so the low z comes
  // from the high y.
  EXPECT_EQ(got.volumes[0].hi, (Vec3{11, 13, -2}));
  EXPECT_EQ(got.volumes[1].lo, (Vec3{101, 3, -12}));
  auto unnamed = entities::hurt_volumes(parse(trigger(kv("*coll0", two))));
  EXPECT_EQ(unnamed.volumes[0].name, "trigger_out_of_bounds");
}

TEST(ApexHurtVolumes, WeldAtHundredths) {
  // Two tetrahedra meeting at the origin, the second's corner moved by dx along x: within
  // half a hundredth the corners weld, one piece and one volume; else two.
  for (auto [dx, volumes] : {std::pair{0.004f, 1u}, std::pair{0.006f, 2u}}) {
    const Vec3 a{0, 0, 0}, b{10, 0, 0}, c{0, 10, 0}, d{0, 0, 10};
    const Vec3 a2{dx, 0, 0}, e{-10, 0, 0}, f{0, -10, 0}, g{0, 0, -10};
    const std::string text = coll_text({{{a, b, c}, {a, c, d}, {a, d, b}, {b, d, c}},
                                        {{a2, e, f}, {a2, f, g}, {a2, g, e}, {e, g, f}}});
    auto got = entities::hurt_volumes(parse(trigger(kv("*coll0", text))));
    ASSERT_EQ(got.volumes.size(), volumes) << dx;
    EXPECT_EQ(got.unreadable, 0u);
    EXPECT_EQ(got.volumes[0].planes.empty(), false);
    if (volumes == 1) {
      EXPECT_EQ(got.volumes[0].lo, (Vec3{-10, -10, -10}));
      EXPECT_EQ(got.volumes[0].hi, (Vec3{10, 10, 10}));
    }
  }
}

}  // namespace

namespace {

TEST(ApexHurtVolumes, OversizedPieceGivesNone) {
  // A strip of 1,026 points in one piece: over the bound of 512, so the trigger is unreadable.
  std::vector<std::vector<apex_test::Shape>> trees;
  std::vector<apex_test::Shape> run;
  for (int i = 0; i < 512; ++i) {
    const float x = float(i);
    run.push_back({tesk::Vec3{x, 0, 0}, tesk::Vec3{x, 10, float(i % 3)}, tesk::Vec3{x + 1, 0, 0}});
    // The far corner takes the height that the next step starts from, (i + 1) % 3, so neighbouring
    // steps share both points exactly and the strip does not fall into pieces.
    run.push_back({tesk::Vec3{x, 10, float(i % 3)}, tesk::Vec3{x + 1, 10, float((i + 1) % 3)}, tesk::Vec3{x + 1, 0, 0}});
    // Sixteen triangles are eight steps, so 512 steps make 64 trees and leave no remainder. The
    // `clear` matters: a moved-from vector is valid but its contents are unspecified.
    if (run.size() == 16) trees.push_back(std::move(run)), run.clear();
  }
  // One tree holding many runs would need a deeper writer; each run is its own tree, all
  // welded into one piece by their shared corners.
  ASSERT_LE(trees.size(), 64u);
  auto got = entities::hurt_volumes(parse(trigger(kv("*coll0", coll_text(trees)))));
  EXPECT_TRUE(got.volumes.empty());
  EXPECT_EQ(got.unreadable, 1u);
}

}  // namespace
