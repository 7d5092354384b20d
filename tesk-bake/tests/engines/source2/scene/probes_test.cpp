// Light probes over synthetic atlases: volume selection and load failures, the volume a
// point samples, trilinear corners, irradiance for a normal, the cube grid's spacing
// and layout, the light-grid cell, and volumes claiming billions of probes.
#include "engines/source2/scene/probes/probes.h"

#include <gtest/gtest.h>

#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/vtex_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using entities::RawEntity;
using probes::Probes;
using tesk_test::message_of;

// A 4 x 4 RGBA8 atlas of `layers` layers; texel (x, y) of layer l is grey l * 16 + y * 4 + x.
std::vector<uint8_t> atlas(uint16_t layers) {
  std::vector<uint8_t> px;
  for (uint16_t l = 0; l < layers; ++l)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t g = uint8_t(l * 16 + y * 4 + x);
        px.insert(px.end(), {g, g, g, 255});
      }
  return vtex_file({.width = 4, .height = 4, .depth = layers, .format = 4, .levels = {px}});
}

RawEntity volume(std::string sizes, std::string atlas_at = "0 0 0", std::string origin = "0 0 0", std::string voxel = "100",
                 std::string level = "") {
  RawEntity e;
  e.keys = {{"classname", "env_combined_light_probe_volume"}, {"origin", origin}, {"box_mins", "0 0 0"},
            {"voxel_size", voxel}, {"lightprobetexture", "maps\\m\\probes.vtex"}};
  std::istringstream s(sizes), a(atlas_at);
  for (const char* axis : {"x", "y", "z"}) {
    std::string n, at;
    s >> n;
    a >> at;
    e.keys[std::string("light_probe_size_") + axis] = n;
    e.keys[std::string("light_probe_atlas_") + axis] = at;
  }
  if (!level.empty()) e.keys["indoor_outdoor_level"] = level;
  return e;
}

struct Store {
  std::map<std::string, std::vector<uint8_t>> files;
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

// The decoded atlas texel (x, y) of face f at depth slice 0, red channel.
float texel(const Probes& p, int f, int x, int y) { return p.slices[size_t(f) * p.depth].rgb[size_t(x + 4 * y) * 3]; }

TEST(S2Probes, LoadFailures) {
  struct Case {
    const char* name;
    std::vector<RawEntity> ents;
    std::optional<uint16_t> layers;
    std::string want;
  };
  RawEntity no_texture = volume("4 4 1");
  no_texture.keys.erase("lightprobetexture");
  RawEntity short_class = volume("4 4 1");
  short_class.keys["classname"] = "light_probe_volumes";
  RawEntity zero_size = volume("4 0 1");
  const std::vector<Case> cases = {
      {"no volumes", {}, 6, "no light probe volumes"},
      {"other class, zero size", {short_class, zero_size}, 6, "no light probe volumes"},
      {"no texture", {no_texture}, 6, "no lightprobetexture"},
      {"missing", {volume("4 4 1")}, std::nullopt, "maps/m/probes.vtex is missing"},
      {"depth 10", {volume("4 4 1")}, 10, "maps/m/probes.vtex: depth 10 is not six layers"},
  };
  for (const Case& c : cases) {
    Store s;
    if (c.layers) s.files["maps/m/probes.vtex"] = atlas(*c.layers);
    EXPECT_EQ(message_of([&] { Probes::load(s.reader(), c.ents); }), c.want) << c.name;
  }
  Store s{{{"maps/m/probes.vtex", atlas(12)}}};
  Probes p = Probes::load(s.reader(), {volume("4 4 2")});
  EXPECT_EQ(p.depth, 2u);
  EXPECT_EQ(p.slices.size(), 12u);
}

TEST(S2Probes, SamplingPicksTheVolumeAndCorners) {
  Store s{{{"maps/m/probes.vtex", atlas(6)}}};
  // A: 4x4x1 at level 0 over x 0..400; B: 1x1x1 at atlas (3, 3) over 0..100, level 1;
  // C and D: equal 1x1x1 boxes at 1000, the later one at atlas (1, 0).
  Probes p = Probes::load(s.reader(), {volume("4 4 1"), volume("1 1 1", "3 3 0", "0 0 0", "100", "1"),
                                       volume("1 1 1", "2 0 0", "1000 0 0"), volume("1 1 1", "1 0 0", "1000 0 0")});
  struct Case {
    const char* name;
    tesk::Vec3 at;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"higher level wins", {50, 50, 50}, 3, 3},
      {"first probe at min + voxel/2", {150, 250, 50}, 1, 2},
      {"max face is inside, highest probe alone", {400, 400, 100}, 3, 3},
      {"equal volumes: the later", {1050, 50, 50}, 1, 0},
  };
  for (const Case& c : cases) {
    probes::Sample smp = p.cube(c.at);
    EXPECT_TRUE(smp.inside) << c.name;
    EXPECT_EQ(smp.shadow, 1);
    for (int f = 0; f < 6; ++f) EXPECT_FLOAT_EQ(smp.faces[f].x, texel(p, f, c.x, c.y)) << c.name << " face " << f;
  }
  probes::Sample mid = p.cube({200, 350, 50});  // halfway between probes 1 and 2 along x
  EXPECT_NEAR(mid.faces[2].y, (texel(p, 2, 1, 3) + texel(p, 2, 2, 3)) / 2, 1e-6);
  EXPECT_GT(texel(p, 2, 2, 3), texel(p, 2, 1, 3));
  probes::Sample out = p.cube({-5, 0, 0});
  EXPECT_FALSE(out.inside);
  EXPECT_EQ(out.faces, p.mean);
}

TEST(S2Probes, Irradiance) {
  probes::Faces f = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  EXPECT_EQ(probes::cube_irradiance(f, {0, 0, 1}), (tesk::Vec3{0, 0, 1}));
  tesk::Vec3 xy = probes::cube_irradiance(f, {0.70710678f, 0.70710678f, 0});
  EXPECT_NEAR(xy.x, 0.5, 1e-6);
  EXPECT_NEAR(xy.y, 0.5, 1e-6);
  EXPECT_EQ(probes::cube_irradiance(f, {0, 0, 0}), (tesk::Vec3{0.5, 0.5, 0.5}));
}

TEST(S2Probes, GridCube) {
  Store s{{{"maps/m/probes.vtex", atlas(24)}}};
  Probes p = Probes::load(s.reader(), {volume("4 4 4")});
  std::optional<ir::GridCubeVolume> g = p.grid_cube();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->dims, (std::array<uint32_t, 3>{5, 5, 5}));
  EXPECT_EQ(g->cell, (tesk::Vec3{100, 100, 100}));
  EXPECT_EQ(g->origin, (tesk::Vec3{0, 0, -400}));
  EXPECT_EQ(g->faces[0].size(), 125u);
  EXPECT_TRUE(g->sun.empty());
  // Cell 0 lies at Source 2 (0, 400, 0): level +z takes Source 2 -y, level +y Source 2 +z.
  probes::Sample c0 = p.cube({0, 400, 0});
  EXPECT_EQ(g->faces[4][0], c0.faces[4]);
  EXPECT_EQ(g->faces[2][0], c0.faces[2]);
  EXPECT_EQ(g->faces[5][0], c0.faces[1]);

  Probes wide = Probes::load(s.reader(), {volume("40000 1 1", "0 0 0", "0 0 0", "1")});
  std::optional<ir::GridCubeVolume> w = wide.grid_cube();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->cell.x, 4);  // 40000 / 2 + 1 > 16384; at 4 the x count is 10001
  EXPECT_EQ(w->dims[0], 10001u);
  EXPECT_LE(uint64_t(w->dims[0]) * w->dims[1] * w->dims[2], 2000000u);
}

TEST(S2Probes, GridCellWithoutSun) {
  Store s{{{"maps/m/probes.vtex", atlas(6)}}};
  Probes p = Probes::load(s.reader(), {volume("1 1 1")});
  for (auto& l : p.slices) std::fill(l.rgb.begin(), l.rgb.end(), 0.25f);
  probes::GridCell c = probes::grid_cell(p, 0, 0, 0, 1, {50, 50, 50}, 100);
  EXPECT_EQ(c.directed, (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(c.direction, (tesk::Vec3{1, 0, 0}));
  const uint8_t want = uint8_t(std::round(std::pow(0.25, double(0.45454544f)) * 255));
  EXPECT_EQ(c.ambient, (std::array<uint8_t, 3>{want, want, want}));
}

// Sizes of four billion probes a side walk only the atlas: the mean equals that of the
// same volume clipped to the atlas.
TEST(S2Probes, HugeVolumesWalkOnlyTheAtlas) {
  Store s{{{"maps/m/probes.vtex", atlas(6)}}};
  int rc = tesk_test::in_child(size_t{512} << 20, [&] {
    Probes huge = Probes::load(s.reader(), {volume("4000000000 4000000000 4000000000", "1 1 0")});
    Probes clipped = Probes::load(s.reader(), {volume("3 3 1", "1 1 0")});
    return huge.mean == clipped.mean && clipped.mean[0].x > 0 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tesk_bake::source2
