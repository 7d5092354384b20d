// Reflection probes over synthetic cube arrays: the texture cache and its notes, array
// indices, boxes and spheres in level axes, fades and priorities, the face order, and
// the level chosen for the probe size.
#include "engines/source2/scene/cubemaps/cubemaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engines/source2/support/vtex_writer.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using entities::RawEntity;
using tesk_test::message_of;

// An RGB32F cube array of `cubes` cubes with sides side, side/2, ... over `mips`
// levels; every texel of face k of cube i at level l is (i, k, l).
std::vector<uint8_t> cube_array(uint16_t side, uint16_t cubes, uint8_t mips = 1) {
  VtexSpec s{.width = side, .height = side, .depth = cubes, .flags = 0x10, .format = 13, .mips = mips};
  for (uint8_t l = 0; l < mips; ++l) {
    // Each level halves the side and stops at 1, so a side of 4 gives 4, 2, 1.
    const uint32_t n = std::max(side >> l, 1);
    std::vector<uint8_t> px;
    // Cubes are the outer loop and faces the inner one, so face k of cube i is slice i * 6 + k of
    // its level.
    for (uint16_t i = 0; i < cubes; ++i)
      for (int k = 0; k < 6; ++k)
        for (uint32_t t = 0; t < n * n; ++t)
          for (float c : {float(i), float(k), float(l)}) {
            uint8_t b[4];
            std::memcpy(b, &c, 4);
            px.insert(px.end(), b, b + 4);
          }
    s.levels.push_back(std::move(px));
  }
  return vtex_file(s);
}

// An in-memory file set that counts the reads of each name. The returned reader holds a pointer to
// this object, so the object must outlive it; reads is mutable because reader() is const.
struct Files {
  std::map<std::string, std::vector<uint8_t>> files;
  mutable std::map<std::string, int> reads;
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      // Counted before the lookup, so a request for an absent file shows up too, which the failure
      // cache check needs.
      ++reads[std::string(n)];
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

RawEntity ent(std::map<std::string, std::string, std::less<>> keys) {
  RawEntity e;
  e.keys = std::move(keys);
  return e;
}
// The index stays a string so that tests can pass signs, spaces and malformed numbers just as an
// entity would hold them.
RawEntity cubemap(std::string index, std::string texture = "maps/m/cubes.vtex", std::string cls = "env_cubemap") {
  return ent({{"classname", cls}, {"cubemaptexture", texture}, {"array_index", index}});
}

// Indices that do not parse or are negative fall back to cube 0: "-1", "3x" and the 23-digit
// number all do. "+3" and " 2 " are accepted as 3 and 2. An index that parses but is past the end,
// such as 4 of 4 cubes, gives no probe and a note instead.
TEST(Cubemaps, TexturesAreReadOnceAndIndicesPickTheirCube) {
  Files f{.files = {{"maps/m/cubes.vtex", cube_array(4, 4)}, {"maps/m/flat.vtex", vtex_file({.format = 13, .levels = {std::vector<uint8_t>(192)}})}}};
  const std::vector<RawEntity> ents = {
      cubemap("0"),
      cubemap("+3", "maps\\m\\cubes.vtex", "env_cubemap_box"),
      cubemap("-1", "maps/m/cubes.vtex", "env_combined_light_probe_volume"),
      cubemap(" 2 "),
      cubemap("3x"),
      cubemap("4"),
      cubemap("99999999999999999999999"),
      cubemap("1", "maps/m/none.vtex"),
      cubemap("0", "maps/m/none.vtex"),
      cubemap("0", "maps/m/flat.vtex"),
      cubemap("1", ""),
      ent({{"classname", "env_cubemap"}}),
      cubemap("1", "maps/m/cubes.vtex", "env_cubemap_fog"),
  };
  cubemaps::Loaded l = cubemaps::load(f.reader(), ents, 0);
  // One read also covers the entity that spells the path with backslashes, so both spellings must
  // reach the same cache entry.
  EXPECT_EQ(f.reads["maps/m/cubes.vtex"], 1);
  EXPECT_EQ(f.reads["maps/m/none.vtex"], 1) << "a failure is cached too";
  std::vector<float> cubes;
  // The first float of a texel is its cube's number, so this shows which cube each probe received.
  for (const ir::SceneProbe& p : l.probes) cubes.push_back(p.faces[0][0]);
  EXPECT_EQ(cubes, (std::vector<float>{0, 3, 0, 2, 0, 0}));
  // A note about a texture appears once, when it is first loaded, while a missing slice is noted
  // for each entity. The entities without a texture name and the one of class env_cubemap_fog
  // produce neither a probe nor a note.
  EXPECT_EQ(l.notes, (std::vector<std::string>{
                         "maps/m/cubes.vtex: 4 cubemaps",
                         "env_cubemap: no slice 4 in maps/m/cubes.vtex",
                         "maps/m/none.vtex: maps/m/none.vtex is missing",
                         "env_cubemap: no slice 1 in maps/m/none.vtex",
                         "env_cubemap: no slice 0 in maps/m/none.vtex",
                         "maps/m/flat.vtex: not a cubemap",
                         "env_cubemap: no slice 0 in maps/m/flat.vtex",
                     }));
}

TEST(Cubemaps, FacesComeInLevelOrderAtTheSideOfImageFive) {
  texture::Cube images;
  // Each image is filled with its own index, so the first float of an output face tells which
  // image it came from.
  for (int k = 0; k < 6; ++k) images.push_back({2, 2, std::vector<float>(12, float(k))});
  cubemap::Cube c = cubemaps::from_faces(images, 0);
  EXPECT_EQ(c.size, 2u);
  std::vector<float> order;
  for (const auto& face : c.faces) order.push_back(face[0]);
  // Output faces 2 to 5 take images 4, 5, 3 and 2; the first two stay in place.
  EXPECT_EQ(order, (std::vector<float>{0, 1, 4, 5, 3, 2}));
  EXPECT_EQ(cubemaps::from_faces(images, 8).size, 8u);
  // Asking for the side the images already have must give the same result as size 0, which keeps
  // it.
  EXPECT_EQ(cubemaps::from_faces(images, 2), c);
  // The side is taken from the last image. Making that one 3 x 3 raises the expected length to 3 *
  // 3 * 3 = 27 floats, so the first face, with 12, is the one refused.
  images[5].width = 3;
  images[5].height = 3;
  images[5].rgb.resize(27);
  EXPECT_EQ(message_of([&] { cubemaps::from_faces(images, 0); }), "a cube face has 12 floats, not 27");
  images.pop_back();
  EXPECT_EQ(message_of([&] { cubemaps::from_faces(images, 0); }), "a cube has 5 faces, not 6");
}

TEST(Cubemaps, BoxesFadesAndPrioritiesInLevelAxes) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> keys;
    // Expected values in level axes, (x, z, -y) of the entity's. Origin (1, 2, 3) with mins (-1,
    // -2, -3) and maxs (10, 20, 30) spans (0, 0, 0) to (11, 22, 33), which becomes (0, 0, -22) to
    // (11, 33, 0). An inverted box has its corners sorted on each axis, and a box missing either
    // corner falls back to the radius.
    tesk::Vec3 lo, hi, pos;
    // Zeros among the edge fades are passed over, and a result below 1 is raised to 1, so "0 0.5
    // 8" gives 1. With all edge fades 0 the size of fademindist counts, -100 giving 100; a zero or
    // nan there leaves 64.
    float fade = 64;
    // A level that does not fit in 32 signed bits counts as 0, while the lowest value that fits is
    // kept.
    int32_t priority = 0;
  } cases[] = {
      {"no box: a sphere of 512", {}, {-512, -512, -512}, {512, 512, 512}, {}},
      {"origin and box", {{"origin", "1 2 3"}, {"box_mins", "-1 -2 -3"}, {"box_maxs", "10 20 30"}},
       {0, 0, -22}, {11, 33, 0}, {1, 3, -2}},
      {"inverted box", {{"box_mins", "10 20 30"}, {"box_maxs", "-10 -20 -30"}}, {-10, -30, -20}, {10, 30, 20}, {}},
      {"box_mins only: the sphere", {{"box_mins", "0 0 0"}, {"influenceradius", " 256 "}},
       {-256, -256, -256}, {256, 256, 256}, {}},
      {"unparsable radius", {{"influenceradius", "far"}}, {-512, -512, -512}, {512, 512, 512}, {}},
      {"two-number origin counts as none", {{"origin", "5 6"}, {"influenceradius", "1"}}, {-1, -1, -1}, {1, 1, 1}, {}},
      {"edge fades 0, 0.5, 8", {{"edge_fade_dists", "0 0.5 8"}}, {-512, -512, -512}, {512, 512, 512}, {}, 1},
      {"edge fades 16, -32", {{"edge_fade_dists", "x 16 -32"}}, {-512, -512, -512}, {512, 512, 512}, {}, 16},
      {"edge fades all 0, fademindist -100", {{"edge_fade_dists", "0 0 0"}, {"fademindist", "-100"}},
       {-512, -512, -512}, {512, 512, 512}, {}, 100},
      {"fademindist 0", {{"fademindist", "0"}}, {-512, -512, -512}, {512, 512, 512}, {}, 64},
      {"fademindist 0.25", {{"fademindist", "0.25"}}, {-512, -512, -512}, {512, 512, 512}, {}, 1},
      {"fademindist nan", {{"fademindist", "nan"}}, {-512, -512, -512}, {512, 512, 512}, {}, 64},
      {"priority", {{"indoor_outdoor_level", " -3 "}}, {-512, -512, -512}, {512, 512, 512}, {}, 64, -3},
      {"priority past 32 bits", {{"indoor_outdoor_level", "2147483648"}}, {-512, -512, -512}, {512, 512, 512}, {}, 64, 0},
      {"priority at the 32-bit minimum", {{"indoor_outdoor_level", "-2147483648"}}, {-512, -512, -512}, {512, 512, 512}, {},
       64, INT32_MIN},
  };
  Files f{.files = {{"c.vtex", cube_array(2, 1)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawEntity e = cubemap("0", "c.vtex");
    // Case keys are laid over a working cubemap entity, so a case lists just what it changes.
    for (const auto& [k, v] : c.keys) e.keys[k] = v;
    cubemaps::Loaded l = cubemaps::load(f.reader(), {e}, 0);
    ASSERT_EQ(l.probes.size(), 1u);
    const tesk::ReflectionProbe& p = l.probes[0].placement;
    EXPECT_EQ(p.influence, (tesk::Box3{c.lo, c.hi}));
    // The parallax volume is the same box as the influence, also when a radius gave it.
    EXPECT_EQ(p.parallax, (tesk::ProbeParallax{tesk::ProbeParallax::Box{c.lo, c.hi}}));
    EXPECT_EQ(p.pos, c.pos);
    EXPECT_FLOAT_EQ(p.fade, c.fade);
    EXPECT_EQ(p.priority, c.priority);
    EXPECT_EQ(p.intensity, 1);
    EXPECT_EQ(p.cubemap, 0u);
    EXPECT_EQ(l.probes[0].size, 2u);
  }
}

// With sides 256, 128 and 64 a probe size of 128 takes level 1 as it is. With a single level the
// 256 side has to be resampled to 128. A size of 16 is below both 256 and 128, so the last level
// is used and brought from 128 to 16.
TEST(Cubemaps, ProbeSizeChoosesTheLevelBeforeResampling) {
  struct Case {
    const char* what;
    uint8_t mips;
    uint32_t probe_size;
    float level;  // the level the faces came from
    uint32_t size;
  } cases[] = {
      {"many levels: level 1, not resampled", 3, 128, 1, 128},
      {"one level: decoded at 256, resampled", 1, 128, 0, 128},
      {"probe size 0 keeps level 0", 3, 0, 0, 256},
      {"below every level: the last, resampled up", 2, 16, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files f{.files = {{"c.vtex", cube_array(256, 1, c.mips)}}};
    cubemaps::Loaded l = cubemaps::load(f.reader(), {cubemap("0", "c.vtex")}, c.probe_size);
    ASSERT_EQ(l.probes.size(), 1u);
    EXPECT_EQ(l.probes[0].size, c.size);
    for (const auto& face : l.probes[0].faces) ASSERT_EQ(face.size(), size_t(c.size) * c.size * 3);
    // The third float of a texel is its level. Resampling a constant face keeps that value up to
    // rounding, so it still tells the level after a change of size.
    EXPECT_NEAR(l.probes[0].faces[0][2], c.level, 1e-5);
  }
}

// Tokens that are not numbers are skipped and numbers after the third are ignored, so "1 2 x 3 4"
// reads as 1, 2, 3. Fewer than three numbers, or an absent key, give no value. A no-break space
// separates like other white space.
TEST(Cubemaps, Vec3OfTakesTheFirstThreeNumbers) {
  const RawEntity e = ent({{"a", "1 2 x 3 4"}, {"b", "1 2"}, {"c", "\u00a05\t6  7"}});
  EXPECT_EQ(cubemaps::vec3_of(e, "a"), (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(cubemaps::vec3_of(e, "b"), std::nullopt);
  EXPECT_EQ(cubemaps::vec3_of(e, "c"), (tesk::Vec3{5, 6, 7}));
  EXPECT_EQ(cubemaps::vec3_of(e, "d"), std::nullopt);
}

}  // namespace
}  // namespace tesk_bake::source2
