// Rope spans over a game folder with the default cable material: the keys and their
// defaults, the name map, material names, and spans that touch the skybox room.
#include <gtest/gtest.h>

#include "assembly/rope/rope.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/ropes/ropes.h"
#include "engines/source/vfs/vfs.h"
#include "readers/pk3/scratch.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace {

namespace ropes = tesk_bake::source::ropes;
namespace scene = tesk_bake::source::scene;
using tesk_bake::source::Vec3;

TEST(SourceRopes, KeysReadWithTheirDefaults) {
  // The count is 4 * (subdiv + 1), with subdiv cut to a whole number and clamped to 0 to 7: 1.9
  // becomes 1 and gives 8, and 10 becomes 7 and gives 32. A missing or NaN value counts as 2.
  const std::vector<std::pair<std::optional<float>, uint32_t>> subdiv = {
      {2.0f, 12}, {0.0f, 4}, {7.0f, 32}, {10.0f, 32}, {-3.0f, 4}, {std::nullopt, 12}, {NAN, 12}, {1.9f, 8}};
  for (const auto& [s, n] : subdiv) EXPECT_EQ(ropes::segments(s), n) << s.value_or(-99);
  // Names are trimmed and lowered, then lose a leading "materials/" and every trailing ".vmt". If
  // nothing is left, as with "materials/.vmt", the default cable is used.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "cable/cable"}, {"  ", "cable/cable"}, {" Materials/Cable/Rope.VMT.vmt ", "cable/rope"},
      {"cable/black", "cable/black"}, {"materials/.vmt", "cable/cable"}};
  for (const auto& [v, want] : names) EXPECT_EQ(ropes::material_name(v), want) << v;
}

// The constructor runs the whole conversion, so a test only reads the members afterwards. Files
// are written and the folder added before the texture cache is made and the ropes are hung.
struct Hung {
  tesk_test::Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  tesk_bake::bake::report::Report report;
  scene::MaterialTable table;
  std::optional<scene::TextureCache> textures;
  tesk_bake::ir::Provenance symbols;
  tesk_bake::ir::SceneModel world;
  explicit Hung(const std::string& ents, std::optional<std::pair<Vec3, Vec3>> room = std::nullopt) {
    dir.put("materials/cable/cable.vmt", std::string("UnlitGeneric { $basetexture cable/cable }"));
    dir.put("materials/cable/rope.vmt", std::string("UnlitGeneric { $basetexture cable/rope }"));
    vfs.add_path(dir.root.string());
    textures.emplace(vfs, 0);
    ropes::add_ropes(tesk_bake::source::bsp::Bsp{}, vfs, tesk_bake::q3::entities::parse(ents), table, *textures, world,
                     room, std::nullopt, report, symbols);
  }
};

// The tube a span of these parameters gives.
std::vector<tesk::Vec3> tube(tesk::Vec3 a, tesk::Vec3 b, uint32_t n, float slack, float width, float scale) {
  // Ropes sag along negative z, so these points are in the map's z-up axes.
  const auto points = tesk_bake::rope::hang(a, b, n, {0, 0, -1}, slack);
  // Six sides, with half the width as the radius.
  return tesk_bake::rope::tube(points, 6, width / 2, width * 4 / scale).positions;
}

std::vector<tesk::Vec3> positions(const tesk_bake::ir::SceneFace& f) {
  std::vector<tesk::Vec3> out;
  for (const auto& v : f.vertices) out.push_back(v.position);
  return out;
}

TEST(SourceRopes, SpansNamesAndTheRoom) {
  // " END " finds "end" after trimming and ignoring case. The rope without an origin hangs
  // nothing, the blank NextKey does not join the key whose targetname is empty, and info_target is
  // no rope class.
  const Hung r(
      "{\"classname\" \"move_rope\" \"origin\" \"0 0 100\" \"NextKey\" \" END \"}"
      "{\"classname\" \"keyframe_rope\" \"targetname\" \"end\" \"origin\" \"100 0 100\"}"
      "{\"classname\" \"keyframe_rope\" \"targetname\" \"End\" \"origin\" \"999 0 0\"}"  // the first name wins
      "{\"classname\" \"move_rope\" \"origin\" \"0 50 100\" \"NextKey\" \"end\" \"Subdiv\" \"0\" \"Width\" \"-1\""
      " \"Slack\" \"-5\" \"TextureScale\" \"0\" \"RopeMaterial\" \"Materials/Cable/Rope.vmt\"}"
      "{\"classname\" \"move_rope\" \"origin\" \"0 0 0\" \"NextKey\" \"nobody\"}"
      "{\"classname\" \"move_rope\" \"NextKey\" \"end\"}"
      "{\"classname\" \"keyframe_rope\" \"targetname\" \"\" \"origin\" \"5 5 5\"}"
      "{\"classname\" \"keyframe_rope\" \"origin\" \"1 1 1\" \"NextKey\" \" \"}"
      "{\"classname\" \"info_target\" \"origin\" \"1 1 1\" \"NextKey\" \"end\"}");
  ASSERT_EQ(r.world.faces.size(), 2u);
  // The values of a rope that sets no keys: 12 segments, slack 25, width 2 and texture scale 1.
  EXPECT_EQ(positions(r.world.faces[0]), tube({0, 0, 100}, {100, 0, 100}, 12, 25, 2, 1));
  // Subdiv 0 gives 4 segments and the slack of -5 is raised to 0, while the width of -1 and the
  // scale of 0 fall back to their defaults, 2 and 1.
  EXPECT_EQ(positions(r.world.faces[1]), tube({0, 50, 100}, {100, 0, 100}, 4, 0, 2, 1));
  EXPECT_EQ(r.table.classified.count("cable/rope"), 1u);
  EXPECT_EQ(r.report.notes, std::vector<std::string>{"2 rope spans hung as cables (2 name no next key there is)"});
  ASSERT_EQ(r.symbols.sources.size(), 2u);
  EXPECT_EQ(r.symbols.sources[1].kind, uint8_t(tesk::symbols::SourceKind::Synthetic));
  // The row carries the index of the entity where the span starts, 3, and not the span's own
  // number, 1.
  EXPECT_EQ(r.symbols.sources[1].index, 3u);
  EXPECT_EQ(r.symbols.sources[1].entity, 3u);
  EXPECT_EQ(r.symbols.strings[r.symbols.sources[1].name], "move_rope");

  // An end inside the room: no face and no count.
  const Hung in_room("{\"classname\" \"move_rope\" \"origin\" \"0 0 100\" \"NextKey\" \"end\"}"
                    "{\"classname\" \"keyframe_rope\" \"targetname\" \"end\" \"origin\" \"100 0 100\"}",
                    std::pair{Vec3{100, 0, 0}, Vec3{200, 10, 100}});
  // The end at 100 0 100 lies exactly on the box's faces, so the bounds are inclusive. One end
  // inside is enough to drop the span, although its start at x = 0 is outside.
  EXPECT_TRUE(in_room.world.faces.empty());
  EXPECT_TRUE(in_room.report.notes.empty());
}

}  // namespace
