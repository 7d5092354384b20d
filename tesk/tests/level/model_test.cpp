/*
 * Checks that a default-constructed BakedLevel holds one lighting profile, has everything else
 * empty, absent or zero, equals make_default() and passes validation.
 */
#include <gtest/gtest.h>

#include "level/level.h"

namespace tesk {
namespace {

TEST(BakedLevel, DefaultHoldsOnlyTheMapProfile) {
  const BakedLevel l;
  // Asserted rather than expected, because the next lines index profiles[0] and must not run on an
  // empty list.
  ASSERT_EQ(l.profiles.size(), 1u);
  EXPECT_EQ(l.profiles[0].name, "map");
  EXPECT_EQ(l.profiles[0], LightingProfile::default_profile());
  EXPECT_FALSE(l.minimap);
  EXPECT_FALSE(l.light_grid);
  EXPECT_FALSE(l.sky_vis);
  EXPECT_TRUE(l.name.empty());
  EXPECT_TRUE(l.textures.empty() && l.lightmaps.empty() && l.cameras.empty() && l.sites.empty());
  EXPECT_TRUE(l.materials.empty() && l.vertices.empty() && l.indices.empty() && l.batches.empty());
  EXPECT_TRUE(l.colliders.empty() && l.collision_models.empty() && l.collider_sources.empty());
  EXPECT_TRUE(l.breakables.empty() && l.doors.empty() && l.triggers.empty() && l.teleport_dests.empty());
  EXPECT_TRUE(l.movers.empty() && l.rides.empty() && l.climbs.empty() && l.uses.empty());
  EXPECT_TRUE(l.entities.empty() && l.spawns.empty() && l.hurt_volumes.empty() && l.skies.empty());
  EXPECT_TRUE(l.lights.empty() && l.cubemaps.empty() && l.probes.empty() && l.punctual_lights.empty());
  EXPECT_TRUE(l.fog_volumes.empty() && l.light_styles.empty() && l.extensions.empty() && l.blobs.empty());
  EXPECT_EQ(l.acoustics, BakedAcoustics{});
  EXPECT_EQ(l.props, BakedProps{});
  EXPECT_EQ(l.meta, MapMeta{});
  EXPECT_TRUE(l.variants.empty());
  // The extra parentheses keep the preprocessor from splitting the macro arguments at the comma in
  // the template list.
  EXPECT_EQ(l.bounds, (std::array<float, 6>{}));
  EXPECT_EQ(l.kill_y, 0.0f);
  EXPECT_EQ(BakedLevel::make_default(), l);
  // A texture count of 0 is enough here, since there is no material to name a texture.
  EXPECT_NO_THROW(l.validate_with(0));
}

}  // namespace
}  // namespace tesk
