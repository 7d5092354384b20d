/*
 * Writes small maps as text, parses them with map::parse and checks what scene::flatten makes of
 * their prefab instances: placed brushes and entities, their rotations, and the counts and notes
 * in the Report. The string helpers produce entity blocks that the tests chain after a "prefab" or
 * "global" line, with leading tabs for the nesting. The limits on depth and on the number of
 * placements are reached with generated maps.
 */
#include "engines/reflex/scene/flatten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/report/report.h"

namespace {

using namespace tesk_bake::reflex;
using tesk_bake::bake::report::Report;

// The first angle turns about y and the second about x, both in degrees; the defaults leave the
// prefab where it was defined.
std::string instance(const std::string& name, const std::string& pos = "0 0 0", const std::string& angles = "0 0 0") {
  return "\tentity\n\t\ttype Prefab\n\t\tString32 prefabName " + name + "\n\t\tVector3 position " + pos +
         "\n\t\tVector3 angles " + angles + "\n";
}
const std::string MARKER = "\tentity\n\t\ttype Marker\n";
std::string world_brush(const std::string& vertex) {
  return "\tentity\n\t\ttype WorldSpawn\n\tbrush\n\t\tvertices\n\t\t\t" + vertex + "\n";
}

void near3(const scene::Vec3& got, scene::Vec3 want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

TEST(ReflexPlacement, RotationAndTranslationOfAnInstance) {
  const auto m = map::parse("prefab Box\n" + world_brush("1 0 0") + "\tentity\n\t\ttype Light\n\t\tVector3 position 0 0 1\n"
                            "\t\tVector3 angles 0 90 0\n\tbrush\n\t\tvertices\n\t\t\t0 0 1\n"
                            "global\n" + world_brush("5 5 5") + instance("Box", "10 0 0", "90 0 0") + world_brush("6 6 6"));
  Report r;
  const auto flat = scene::flatten(m, r);
  // Brushes follow the order of the global part, with the instance expanded in its place between
  // the two WorldSpawn entities.
  ASSERT_EQ(flat.brushes.size(), 3u);
  near3(flat.brushes[0].vertices[0], {5, 5, 5});
  // A yaw of 90 takes +x to -z: 1 0 0 becomes 0 0 -1, and then the instance's position adds 10 to
  // x.
  near3(flat.brushes[1].vertices[0], {10, 0, -1});
  near3(flat.brushes[2].vertices[0], {6, 6, 6});
  ASSERT_TRUE(flat.worldspawn);
  // Of the two global WorldSpawn entities the first is kept as worldspawn, though the brushes of
  // both are placed.
  EXPECT_EQ(flat.worldspawn->brushes[0].vertices[0], (scene::Vec3{5, 5, 5}));
  ASSERT_EQ(flat.entities.size(), 1u);
  const auto& e = flat.entities[0];
  EXPECT_EQ(e.kind, "Light");
  EXPECT_EQ(e.prefab, "Box");
  near3(e.position, {11, 0, 0});
  // Brushes follow the instance, not the entity's own angles.
  near3(e.brushes[0].vertices[0], {11, 0, 0});
  // The source entity keeps its position as written in the prefab; the placed one is in
  // e.position.
  EXPECT_EQ(e.entity.position(), (scene::Vec3{0, 0, 1}));
  // M·R: Ry(90)·Rx(90) takes the z axis to -y... column 2 is Ry(90)·(0, -1, 0).
  near3(e.rotation[2], {0, -1, 0});
  near3(e.rotation[1], {1, 0, 0});
  EXPECT_TRUE(r.unresolved_textures.empty());
}

TEST(ReflexPlacement, SkippedInstancesAreCounted) {
  // The dropped counts and the unresolved list are compared whole, so an unexpected extra entry
  // fails a case as well.
  struct Case {
    std::string text;
    size_t entities;
    std::map<std::string, uint64_t, std::less<>> dropped;
    std::vector<std::string> unresolved;
  } cases[] = {
      // A self-instance expands once.
      {"prefab self\n" + MARKER + instance("Self") + "global\n" + instance("SELF"), 1, {{"prefab (nested too deep)", 1}}, {}},
      // An undefined name used twice is reported twice, as written.
      {"global\n" + instance("Nope") + instance("Nope"), 0, {{"prefab (undefined)", 2}},
       {"prefab Nope: not defined", "prefab Nope: not defined"}},
      // No prefabname: the empty name, undefined here.
      {"global\n\tentity\n\t\ttype Prefab\n", 0, {{"prefab (undefined)", 1}}, {"prefab : not defined"}},
      // Kinds compare exactly: these are ordinary entities.
      {"global\n\tentity\n\t\ttype prefab\n\tentity\n\t\ttype worldspawn\n", 2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Report r;
    const auto flat = scene::flatten(map::parse(c.text), r);
    EXPECT_EQ(flat.entities.size(), c.entities);
    EXPECT_EQ(r.dropped_brush_entities, c.dropped);
    EXPECT_EQ(r.unresolved_textures, c.unresolved);
  }
}

TEST(ReflexPlacement, NineDeepChainExpandsEight) {
  std::string text;
  // Each prefab holds a marker and an instance of the next, and p9 holds a marker alone. p1 to p8
  // give eight markers; the instance of p9 would be the ninth level, so it is dropped and counted
  // once.
  for (int i = 1; i <= 9; ++i) text += "prefab p" + std::to_string(i) + "\n" + MARKER + (i < 9 ? instance("p" + std::to_string(i + 1)) : "");
  text += "global\n" + instance("p1");
  Report r;
  const auto flat = scene::flatten(map::parse(text), r);
  EXPECT_EQ(flat.entities.size(), 8u);
  EXPECT_EQ(flat.entities.back().prefab, "p8");
  EXPECT_EQ(r.dropped_brush_entities, (std::map<std::string, uint64_t, std::less<>>{{"prefab (nested too deep)", 1}}));
}

TEST(ReflexPlacement, WorldSpawnInsideAPrefabIsNotTheWorldspawn) {
  Report r;
  const auto flat = scene::flatten(map::parse("prefab w\n" + world_brush("1 2 3") + "global\n" + instance("w", "0 10 0")), r);
  ASSERT_EQ(flat.brushes.size(), 1u);
  // A WorldSpawn in a prefab still gives its brushes, moved with the instance: 2 + 10 = 12 in y.
  near3(flat.brushes[0].vertices[0], {1, 12, 3});
  EXPECT_FALSE(flat.worldspawn);
  EXPECT_TRUE(flat.entities.empty());
}

TEST(ReflexPlacement, FanOutStopsAtTheCap) {
  // Ten instances of the next level per level, eight levels: 10^8 leaves uncapped.
  std::string text = "prefab l8\n\tentity\n\t\ttype WorldSpawn\n\tbrush\n";
  // The chain from l1 to l8 is exactly eight levels, which the depth limit allows, so it is the
  // cap on placements that ends the expansion.
  for (int level = 7; level >= 1; --level) {
    text += "prefab l" + std::to_string(level) + "\n";
    for (int i = 0; i < 10; ++i) text += instance("l" + std::to_string(level + 1));
  }
  text += "global\n";
  for (int i = 0; i < 10; ++i) text += instance("l1");
  Report r;
  const auto flat = scene::flatten(map::parse(text), r);
  EXPECT_EQ(flat.brushes.size(), scene::MAX_PLACED);
  const auto it = r.dropped_brush_entities.find("prefab (too many placements)");
  ASSERT_NE(it, r.dropped_brush_entities.end());
  // The count of skipped placements is only required to be above 0, while the note must appear
  // once however many were skipped.
  EXPECT_GT(it->second, 0u);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0], "prefab expansion stopped at 1048576 placed brushes and entities");
}

}  // namespace

namespace {

// Without "angles", an "angle" turns the entity: a number is the yaw, a Vector3 gives
// its second component as the yaw, with one note for all such placements.
TEST(ReflexPlacement, AnAngleGivesTheYaw) {
  struct Case {
    std::string lines;
    float yaw;  // a0 of the rotation the entity gets
    // Whether the placement has to be counted in angle_vectors and noted. It is false where
    // "angles" is present as well, since the Vector3 angle is then not used.
    bool vector;
  } cases[] = {
      {"\t\tVector3 angle 10 90 20\n", 90, true},
      {"\t\tFloat angle 45\n", 45, false},
      {"\t\tInt32 ANGLE -30\n", -30, false},
      {"\t\tVector3 angles 15 0 0\n\t\tVector3 angle 0 90 0\n", 15, false},
      {"\t\tString32 angle east\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const auto m = map::parse("global\n\tentity\n\t\ttype PlayerSpawn\n" + c.lines);
    Report r;
    const auto flat = scene::flatten(m, r);
    ASSERT_EQ(flat.entities.size(), 1u);
    // The text "east" is no number and has to give the same rotation as a yaw of 0.
    const scene::Mat3 want = scene::rotation_of({c.yaw, 0, 0});
    for (int k = 0; k < 3; ++k) near3(flat.entities[0].rotation[k], want[k]);
    EXPECT_EQ(flat.angle_vectors, c.vector ? 1u : 0u);
    EXPECT_EQ(r.notes, c.vector ? std::vector<std::string>{"1 placed entities give their yaw as a Vector3 angle: its "
                                                           "second component is read"}
                                : std::vector<std::string>{});
  }
}

}  // namespace
