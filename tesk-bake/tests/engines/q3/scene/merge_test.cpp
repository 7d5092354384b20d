/*
 * Pins down when same_material finds a reusable material among those listed under a LookKey and
 * when it returns nothing, then what stage_anim yields for a null stage. The match turns on
 * emission, glow map, water and animation.
 */
#include "engines/q3/scene/merge.h"

#include <gtest/gtest.h>

namespace {

using namespace tesk_bake::q3::scene;

tesk::Material made(std::optional<uint32_t> glow, float light) {
  tesk::Material m;
  m.shading = tesk::MaterialShading{};
  m.pbr.glow = glow;
  m.pbr.surface_light = light;
  return m;
}

TEST(Q3SameMaterial, LightDecidesMerging) {
  struct Case {
    const char* name;
    std::optional<uint32_t> glow;
    float light;
    bool water;
    bool animated;
    std::optional<uint32_t> want;  // material 0 dark, material 1 emitting 100
  };
  const std::vector<Case> cases = {
      {"dark joins dark", {}, 0, false, false, 0u},
      {"emitter joins the first emitter, any strength", {}, 5000, false, false, 1u},
      {"glow map never joins a dark one", 3u, 0, false, false, std::nullopt},
      {"water keeps its own", {}, 0, true, false, std::nullopt},
      {"animation keeps its own", {}, 0, false, true, std::nullopt},
  };
  const std::vector<tesk::Material> mats = {made({}, 0), made({}, 100)};
  const LookKey key{7, {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyMap keys;
    // Both materials are candidates under one key, so each case rests on the look's own traits: a
    // strength of 5000 passes over dark index 0 and lands on index 1, though that one emits only
    // 100.
    keys[key] = {0, 1};
    auto shading = tesk::MaterialShading{};
    if (c.animated) shading.anim = tesk::MaterialAnim{.fps = 2};
    std::optional<tesk::MaterialWater> water;
    if (c.water) water = tesk::MaterialWater{};
    tesk::MaterialPbr ev;
    ev.glow = c.glow;
    ev.surface_light = c.light;
    EXPECT_EQ(same_material(mats, keys, key, shading, water, ev), c.want);
  }
  KeyMap fresh;
  // A key that is not listed yet gives no match, but the lookup leaves an entry for it in the map.
  EXPECT_FALSE(same_material(mats, fresh, key, tesk::MaterialShading{}, {}, {}));
  EXPECT_TRUE(fresh.contains(key));
}

TEST(Q3SameMaterial, StageAnimWithoutStage) {
  const auto a = stage_anim(nullptr, {1, 2}, std::nullopt);
  EXPECT_TRUE(a.tcmods.empty());
  EXPECT_FALSE(a.rgb_wave);
  EXPECT_EQ(a.fps, 0);
  EXPECT_EQ(a.frames, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
