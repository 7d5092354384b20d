// Particle ropes: path nodes in any punctuation, the sag and its slack, segment joins,
// the effect's material found depth first with the placeholder fallback, and the tube.
#include "engines/source2/scene/ropes/ropes.h"

#include <gtest/gtest.h>

#include "engines/source2/support/map_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using entities::RawEntity;

RawEntity rope_entity(std::map<std::string, std::string, std::less<>> keys) {
  RawEntity e;
  e.keys = std::move(keys);
  return e;
}

// Two nodes of nine numbers each: the first three are the position, here x = 0 and x = 100, and
// the other six are zero.
const std::string TWO = "0 0 0 0 0 0 0 0 0 100 0 0 0 0 0 0 0 0";

TEST(S2Ropes, Path) {
  struct Case {
    const char* name;
    std::string nodes;
    const char* slack;
    size_t points;
    float middle_drop;
  };
  // A segment takes 12 steps, so two nodes give 12 + 1 = 13 points and three give 2 * 12 + 1 = 25,
  // the shared node counted once. 17 numbers fall one short of a second node and give no path.
  const std::vector<Case> cases = {
      {"slack 1", TWO, nullptr, 13, 13.693064f},
      {"brackets and commas", "[0,0,0, 0,0,0, 0,0,0], [1e2,0,0,0,0,0,0,0,0]", "1", 13, 13.693064f},
      {"slack 0", TWO, "0", 13, 0},
      {"negative slack", TWO, "-3", 13, 0},
      {"17 numbers", "0 0 0 0 0 0 0 0 0 100 0 0 0 0 0 0 0", nullptr, 0, 0},
      {"three nodes", TWO + " 200 0 0 0 0 0 0 0 0", "0", 25, 0},
  };
  for (const Case& c : cases) {
    RawEntity e = rope_entity({{"pathnodes", c.nodes}});
    // A null slack leaves the key out, so the first case checks that the default sags as "1" does.
    if (c.slack) e.keys["slack"] = c.slack;
    std::vector<tesk::Vec3> p = ropes::path(e);
    ASSERT_EQ(p.size(), c.points) << c.name;
    if (p.empty()) continue;
    EXPECT_NEAR(p[6].x, 50, 1e-3) << c.name;
    // Index 6 of 12 is the first segment's middle. The sag goes down along z, hence the sign.
    EXPECT_NEAR(-p[6].z, c.middle_drop, 1e-3) << c.name;
    EXPECT_NEAR(p[0].z, 0, 1e-6) << c.name;
    EXPECT_NEAR(p[12].z, 0, 1e-4) << c.name;
  }
  std::vector<tesk::Vec3> three = ropes::path(rope_entity({{"pathnodes", TWO + " 200 0 0 0 0 0 0 0 0"}, {"slack", "0"}}));
  // The second segment's first point is not repeated: after the node comes its t = 1/12 sample.
  EXPECT_NEAR(three[12].x, 100, 1e-4);
  // The zero numbers after each position ease the curve in and out of its nodes: the weight at
  // 1/12 is 34/1728, so x is about 101.97, where even spacing would give 108.33.
  EXPECT_NEAR(three[13].x, 100 + 100 * (3 * (11.0 / 12) / 144 + 1.0 / 1728), 1e-3);
}

TEST(S2Ropes, Material) {
  MapFolder f;
  // The match sits one array deeper in the second renderer, yet must win over the third's
  // shallower one. Its backslashes come back as forward slashes.
  f.put("particles/cable.vpcf", obj({{"m_Renderers", arr({obj({{"m_hMaterial", str("")}}),
                                                          obj({{"inner", arr({obj({{"m_hMaterial", str("materials\\cable\\steel.vmat")}})})}}),
                                                          obj({{"m_hMaterial", str("materials/late.vmat")}})})}}));
  f.put_bytes("particles/broken.vpcf_c", resource_file({{"DATA", {1, 2, 3, 4}}}));
  auto vfs = f.vfs();
  struct Case {
    const char* name;
    std::optional<std::string> effect;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nested, empty passed over", "particles/cable.vpcf", "materials/cable/steel.vmat"},
      {"no effect", std::nullopt, std::string(ropes::PLACEHOLDER)},
      {"missing effect", "particles/gone.vpcf", std::string(ropes::PLACEHOLDER)},
      {"broken effect", "particles/broken.vpcf", std::string(ropes::PLACEHOLDER)},
  };
  for (const Case& c : cases) {
    RawEntity e;
    if (c.effect) e.keys["effect_name"] = *c.effect;
    EXPECT_EQ(ropes::material_of(vfs, e), c.want) << c.name;
  }
}

TEST(S2Ropes, DrawCall) {
  struct Case {
    const char* radius;
    float want;
  };
  // An absent, zero, negative or non-numeric radius falls back to 0.5.
  for (const Case& c : std::vector<Case>{{nullptr, 0.5f}, {"0", 0.5f}, {"-2", 0.5f}, {"x", 0.5f}, {"2", 2.0f}}) {
    RawEntity e = rope_entity({{"pathnodes", TWO}, {"slack", "0"}});
    if (c.radius) e.keys["radius"] = c.radius;
    std::optional<mesh::DrawCall> d = ropes::draw_call(e, "m.vmat");
    ASSERT_TRUE(d);
    // Without slack the rope lies on the x axis, so y and z of a vertex alone give its distance
    // from the centre line.
    float r = std::hypot(d->positions[0][1], d->positions[0][2]);
    EXPECT_NEAR(r, c.want, 1e-4) << (c.radius ? c.radius : "absent");
    EXPECT_EQ(d->material, "m.vmat");
    EXPECT_EQ(d->tint, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(d->has_colors);
    // White is still filled in per vertex although has_colors is false.
    EXPECT_EQ(d->colors.size(), d->positions.size());
    for (const auto& col : d->colors) EXPECT_EQ(col, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_TRUE(d->tangents.empty() && !d->lightmap_uvs);
  }
  RawEntity tinted = rope_entity({{"pathnodes", TWO}, {"color_tint", "255 0 0"}});
  EXPECT_EQ(ropes::draw_call(tinted, "m")->tint, (std::array<float, 4>{1, 0, 0, 1}));
  // Three numbers make no node pair, so there is no path and no draw call.
  EXPECT_EQ(ropes::draw_call(rope_entity({{"pathnodes", "1 2 3"}}), "m"), std::nullopt);
}

}  // namespace
}  // namespace tesk_bake::source2
