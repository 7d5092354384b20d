// The 3-D skybox room over small in-memory maps: a tree of one plane at x = 100 whose
// far side is the room, faces listed by the leaves, and every reason to keep the room.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/source/bsp/bsp.h"
#include "engines/source/skybox3d/skybox3d.h"
#include "passes/sourceents/spawns.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace sky = tesk_bake::source::skybox3d;
using tesk_bake::q3::entities::parse;
using tesk_bake::source::Vec3;

bool is_spawn(const tesk_bake::q3::entities::RawEntity& e) { return tesk_bake::bake::sourceents::spawn_of(e).has_value(); }

// A quad face with its own four corners.
void add_face(bsp::Bsp& m, Vec3 lo, Vec3 hi) {
  const uint16_t v0 = uint16_t(m.vertices.size());
  m.vertices.push_back({lo[0], lo[1], lo[2]});
  m.vertices.push_back({hi[0], lo[1], lo[2]});
  m.vertices.push_back({hi[0], hi[1], hi[2]});
  m.vertices.push_back({lo[0], hi[1], hi[2]});
  bsp::Face f;
  f.first_edge = int32_t(m.surfedges.size());
  f.edge_count = 4;
  for (uint16_t k = 0; k < 4; ++k) {
    m.surfedges.push_back(int32_t(m.edges.size()));
    m.edges.push_back({uint16_t(v0 + k), uint16_t(v0 + (k + 1) % 4)});
  }
  m.faces.push_back(f);
}

// Leaf 0 (area 1) for x < 100, leaf 1 (area `room_area`) for x >= 100 with the box
// (100, 0, 0)..(200, 100, 100); `in_room` of `total` faces listed by the room's leaf, the
// rest by leaf 0, and one brush each.
bsp::Bsp two_rooms(size_t total, size_t in_room, uint16_t room_area = 2) {
  bsp::Bsp m;
  m.planes.push_back({{1, 0, 0}, 100, 0});
  bsp::Node n;
  n.plane = 0;
  n.children = {-2, -1};
  m.nodes.push_back(n);
  bsp::Leaf outside, room;
  outside.area = 1;
  outside.mins = {-100, 0, 0}, outside.maxs = {99, 100, 100};
  room.area = room_area;
  room.mins = {100, 0, 0}, room.maxs = {200, 100, 100};
  for (size_t f = 0; f < total; ++f) {
    const float x = f < in_room ? 150.0f : 50.0f;
    add_face(m, {x, 10, 10}, {x + 1, 11, 11});
    m.leaf_faces.push_back(uint16_t(f));
  }
  outside.first_leaf_face = uint16_t(in_room), outside.leaf_face_count = uint16_t(total - in_room);
  room.first_leaf_face = 0, room.leaf_face_count = uint16_t(in_room);
  m.brushes.resize(2);
  m.leaf_brushes = {0, 1, 7};  // 7 is past the brush list
  outside.first_leaf_brush = 0, outside.leaf_brush_count = 1;
  room.first_leaf_brush = 1, room.leaf_brush_count = 2;
  m.leaves = {outside, room};
  bsp::Model world;
  world.face_count = int32_t(total);
  m.models.push_back(world);
  return m;
}

std::string kept(const sky::Outcome& o) {
  const auto* k = std::get_if<sky::Kept>(&o);
  return k ? k->reason : "(not kept)";
}

TEST(SourceSkybox3d, ReasonsToKeepTheRoom) {
  const std::string camera = "{\"classname\" \"sky_camera\" \"origin\" \"150 50 50\"}";
  struct Case {
    const char* what;
    bsp::Bsp map;
    std::string ents;
    std::string reason;
  };
  bsp::Bsp no_tree = two_rooms(10, 2);
  no_tree.nodes.clear();
  const std::vector<Case> cases = {
      {"no origin", two_rooms(10, 2), "{\"classname\" \"sky_camera\"}", "sky_camera has no origin"},
      {"no leaf, rounded", no_tree, "{\"classname\" \"sky_camera\" \"origin\" \"10.4 -20.6 3.5\"}",
       "sky_camera at 10 -21 4 is in no leaf"},
      {"the map's area", two_rooms(10, 2, 0), camera, "sky_camera sits in area 0, which is the map"},
      {"a terrorist start inside", two_rooms(10, 2),
       camera + "{\"classname\" \"info_player_start\" \"origin\" \"0 0 0\"}"
                "{\"classname\" \"info_player_terrorist\" \"origin\" \"200 100 100\"}",
       "area 2 holds a info_player_terrorist spawn, so it is not a skybox room"},
      {"60 of 100 faces", two_rooms(100, 60), camera,
       "area 2 holds 60% of the world's faces, too much to be a skybox room"},
  };
  for (const Case& c : cases) {
    const sky::Outcome o = sky::find(c.map, parse(c.ents), is_spawn);
    EXPECT_EQ(kept(o), c.reason) << c.what;
    EXPECT_EQ(sky::note(o), "3d skybox room kept in the map: " + c.reason) << c.what;
  }
  // A cycle in the tree ends the walk as no leaf.
  bsp::Bsp cycle = two_rooms(10, 2);
  cycle.nodes[0].children = {0, 0};
  EXPECT_EQ(kept(sky::find(cycle, parse(camera), is_spawn)), "sky_camera at 150 50 50 is in no leaf");
  // No camera: no outcome to note.
  const sky::Outcome none = sky::find(two_rooms(10, 2), parse("{\"classname\" \"worldspawn\"}"), is_spawn);
  EXPECT_TRUE(std::holds_alternative<sky::NoCamera>(none));
  EXPECT_EQ(sky::note(none), std::nullopt);
}

TEST(SourceSkybox3d, HalfTheFacesIsCulledAndUnlistedFacesInsideJoin) {
  bsp::Bsp m = two_rooms(100, 49);  // with the joining face, exactly half of model 0's 100
  // Unlisted: one with every corner on the box's boundary, one reaching outside.
  add_face(m, {200, 0, 0}, {200, 100, 100});
  add_face(m, {200, 0, 0}, {201, 100, 100});
  const sky::Outcome o = sky::find(m, parse("{\"classname\" \"sky_camera\" \"origin\" \"150 50 50\"}"), is_spawn);
  const auto* s = std::get_if<sky::Sky3d>(&o);
  ASSERT_NE(s, nullptr) << kept(o);
  EXPECT_EQ(s->area, 2);
  EXPECT_EQ(s->culled_leaves, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(s->face_count(), 50u);
  EXPECT_EQ(s->culled_faces[100], 1);
  EXPECT_EQ(s->culled_faces[101], 0);
  EXPECT_EQ(s->culled_brushes, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(s->mins, (Vec3{100, 0, 0}));
  EXPECT_EQ(s->maxs, (Vec3{200, 100, 100}));
  EXPECT_TRUE(s->contains({200, 100, 100}));
  EXPECT_FALSE(s->contains({200.5f, 50, 50}));
  EXPECT_FALSE(s->contains({NAN, 50, 50}));
  EXPECT_EQ(sky::note(o), "3d skybox room in area 2 culled: 50 faces, 1 brushes");
}

}  // namespace
