/*
 * Checks how a job's patches are laid over existing values: an entry that is present overwrites
 * its target, and an absent one leaves it alone. Options are tested through job_options, which
 * starts from a preset and adds the patch, and through apply on a default Options. Refused values
 * surface as tesk::Error, which error_of turns into text that can be compared. The metadata test
 * runs the same kind of check on a whole level, because the patch can also rename it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/error.h"
#include "jobs/job/job.h"
#include "level/level.h"

namespace {

using tesk_bake::bake::report::Game;
using tesk_bake::bake::report::Options;
using namespace tesk_bake::job;

// An empty result means that f threw nothing, so comparing with a non-empty message also fails
// when the call wrongly succeeds. Exceptions of other types pass through to gtest.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

// The map name comes from the third argument, as the patch has no entry for it.
TEST(JobOptions, EmptyPatchDefaultPresetIsTheDefaults) {
  Options want;
  want.map = "q3dm17";
  EXPECT_EQ(job_options(Preset::Default, {}, "q3dm17"), want);
}

TEST(JobOptions, FastPresetThenPatch) {
  Options fast = job_options(Preset::Fast, {}, "m");
  EXPECT_TRUE(fast.shots.presets.empty());
  EXPECT_EQ(fast.minimap.resolution, 0u);
  EXPECT_EQ(fast.minimap.supersample, 3u);
  EXPECT_TRUE(fast.no_post);

  // The patch wins over the preset only where it speaks. The 256 expected for normal_max below is
  // not set here, so it has to come from Fast.
  OptionsPatch p;
  p.minimap = 256;
  p.shots = std::vector<std::string>{"thumb"};
  p.textures_max = 512;
  Options o = job_options(Preset::Fast, p, "m");
  EXPECT_EQ(o.minimap.resolution, 256u);
  EXPECT_EQ(o.shots.presets, std::vector<tesk::ShotPreset>{tesk::ShotPreset::Thumb});
  EXPECT_EQ(o.textures_max, 512u);
  EXPECT_EQ(o.normal_max, 256u);

  // A list that is present but empty asks for no shots, which is different from leaving the entry
  // out.
  OptionsPatch none;
  none.shots = std::vector<std::string>{};
  EXPECT_TRUE(job_options(Preset::Default, none, "m").shots.presets.empty());
}

// Neighbouring entries of the same type get different numbers, such as 1 to 4 for the four texture
// limits, so a value copied to the wrong neighbour shows up. Comparing whole Options also catches
// a field that apply changes unasked.
TEST(JobOptions, EveryKeyLandsOnItsOption) {
  OptionsPatch p;
  p.game = "urt";
  p.overbright = 2;
  p.textures_max = 1;
  p.normal_max = 2;
  p.orm_max = 3;
  p.emissive_max = 4;
  p.textures_legacy = true;
  p.sky_max = 5;
  p.sky_out = "sky.png";
  p.lightmap_max = 6;
  p.lightmap_atlas = 7;
  p.probe_size = 8;
  p.probe_samples = 9;
  p.source_exposure = 0.25f;
  p.prop_lod = 1;
  p.prop_budget = 100;
  p.halo2_scale = 2.5f;
  p.swbf2_scale = 3.5f;
  p.swbf2_mode = "ctf";
  p.reflex_props = false;
  p.reflex_prop_tris = 11;
  p.ground_cover = false;
  p.no_post = true;
  p.no_common = true;
  p.region = std::array<double, 3>{1, 2, 3};
  p.player_half = std::array<float, 3>{16, 36, 16};
  p.player_eye = 64;
  p.skin = 0.25f;
  p.gravity = 600;
  p.collision_merge_angle = 3;
  p.collision_spread = 0.5f;
  p.minimap = 128;
  p.shots = std::vector<std::string>{"wide", "thumb"};
  // Position first, then two angles, then the value that ends up as 75 in the pose.
  p.shots_pose = std::array<float, 6>{1, 2, 3, 90, -10, 75};

  Options want;
  want.game = Game{Game::Urt};
  want.overbright = 2;
  want.textures_max = 1;
  want.normal_max = 2;
  want.orm_max = 3;
  want.emissive_max = 4;
  want.textures_legacy = true;
  want.sky_max = 5;
  want.sky_out = "sky.png";
  want.lightmap_max = 6;
  want.lightmap_atlas = 7;
  want.probe_size = 8;
  want.probe_samples = 9;
  want.source_exposure = 0.25f;
  want.prop_lod = 1;
  want.prop_budget = 100;
  want.halo2_scale = 2.5f;
  want.swbf2_scale = 3.5f;
  want.swbf2_mode = "ctf";
  want.reflex_props = false;
  want.reflex_prop_tris = 11;
  want.ground_cover = false;
  want.no_post = true;
  want.no_common = true;
  want.region = std::array<double, 3>{1, 2, 3};
  want.player_half = {16, 36, 16};
  want.player_eye = 64;
  want.skin = 0.25f;
  want.gravity = 600;
  want.collision_merge_angle = 3;
  want.collision_spread = 0.5f;
  want.minimap.resolution = 128;
  want.shots.presets = {tesk::ShotPreset::Wide, tesk::ShotPreset::Thumb};
  // Pose has more members than the patch has numbers: the 0 before 75, the -1 and the purpose are
  // filled in by apply.
  want.shots.pose = tesk_bake::shots::Pose{{1, 2, 3}, 90, -10, 0, 75, -1, tesk::CameraPurpose::Other};
  Options got;
  p.apply(got);
  EXPECT_EQ(got, want);
}

TEST(JobOptions, FailuresAndWhatTheyLeave) {
  // A bad game name: the plain copies before it are done, the parsed entries after it are not.
  OptionsPatch p;
  // Names are matched by exact case: "urt" is accepted in the test above, "URT" is not.
  p.game = "URT";
  p.textures_max = 100;
  p.gravity = 10;
  p.region = std::array<double, 3>{1, 2, 3};
  p.overbright = 1;
  p.minimap = 5;
  Options o;
  EXPECT_EQ(error_of([&] { p.apply(o); }), "no game called URT");
  // There is no rollback, so after an error the Options holds a mix of old and new values and
  // can't be taken as unchanged.
  EXPECT_EQ(o.textures_max, 100u);
  EXPECT_EQ(o.gravity, 10.0f);
  EXPECT_FALSE(o.game);
  EXPECT_FALSE(o.region);
  EXPECT_FALSE(o.overbright);
  EXPECT_EQ(o.minimap.resolution, 512u);

  struct Case {
    std::function<void(OptionsPatch&)> set;
    const char* error;
  };
  // One string may hold several presets split at commas, so "thumb,none" is refused for its second
  // part alone: "none" is not allowed beside another preset. In a pose, 180 and 0.1 are both
  // refused as the last number, and so is a non-finite coordinate. An empty game name counts as a
  // bad name, not as an absent one.
  const Case cases[] = {
      {[](OptionsPatch& q) { q.shots = std::vector<std::string>{"thumb", "big"}; },
       "--shots \"big\" is not one of thumb, wide, uhd or none"},
      {[](OptionsPatch& q) { q.shots = std::vector<std::string>{"thumb,none"}; },
       "--shots \"none\" is not one of thumb, wide, uhd or none"},
      {[](OptionsPatch& q) { q.shots_pose = std::array<float, 6>{1, 2, 3, 4, 5, 180}; },
       "--shots-pose \"1,2,3,4,5,180\" is out of range"},
      {[](OptionsPatch& q) { q.shots_pose = std::array<float, 6>{1, 2, 3, 4, 5, 0.1f}; },
       "--shots-pose \"1,2,3,4,5,0.1\" is out of range"},
      {[](OptionsPatch& q) { q.shots_pose = std::array<float, 6>{std::numeric_limits<float>::infinity(), 2, 3, 4, 5, 90}; },
       "--shots-pose \"inf,2,3,4,5,90\" is out of range"},
      {[](OptionsPatch& q) { q.shots_pose = std::array<float, 6>{std::numeric_limits<float>::quiet_NaN(), 2, 3, 4, 5, 90}; },
       "--shots-pose \"NaN,2,3,4,5,90\" is out of range"},
      {[](OptionsPatch& q) { q.game = ""; }, "no game called "},
  };
  for (const Case& c : cases) {
    OptionsPatch q;
    c.set(q);
    Options x;
    EXPECT_EQ(error_of([&] { q.apply(x); }), c.error);
  }
}

TEST(JobOptions, ExplicitChoices) {
  OptionsPatch p;
  p.orm_max = 1;
  p.textures_max = 2;
  // The names come out in a fixed order, not in the order of assignment: orm was set first but is
  // listed last.
  EXPECT_EQ(p.explicit_choices(), (Explicit{{"textures", "orm"}, false}));
  // Setting ground_cover to false turns the flag on, so the flag is not a copy of the value.
  p.ground_cover = false;
  p.normal_max = 1;
  p.emissive_max = 1;
  EXPECT_EQ(p.explicit_choices(), (Explicit{{"textures", "normal", "orm", "emissive"}, true}));
  EXPECT_EQ(OptionsPatch{}.explicit_choices(), Explicit{});
}

TEST(JobMeta, ApplyChangesOnlyWhatIsPresent) {
  tesk::BakedLevel base;
  base.name = "dm1";
  base.meta.title = "Title";
  base.meta.author = "Me";
  base.meta.description = "Desc";
  base.meta.version = 3;
  base.meta.tags = {{"a", "1"}, {"b", "2"}};

  tesk::BakedLevel l = base;
  MetaPatch{}.apply(l);
  EXPECT_TRUE(l.name == base.name && l.meta == base.meta);

  MetaPatch v;
  v.version = 9;
  l = base;
  v.apply(l);
  tesk::MapMeta want = base.meta;
  want.version = 9;
  EXPECT_EQ(l.meta, want);
  EXPECT_EQ(l.name, "dm1");

  // Tags are replaced as a whole list, not merged by key, so a and b vanish and both k entries
  // stay in order.
  MetaPatch all{"n", "t", "au", "d", 1, std::vector<std::pair<std::string, std::string>>{{"k", "x"}, {"k", "y"}}};
  l = base;
  all.apply(l);
  EXPECT_EQ(l.name, "n");
  EXPECT_EQ(l.meta.title, "t");
  EXPECT_EQ(l.meta.author, "au");
  EXPECT_EQ(l.meta.description, "d");
  EXPECT_EQ(l.meta.version, 1u);
  EXPECT_EQ(l.meta.tags, (std::vector<tesk::KeyValue>{{"k", "x"}, {"k", "y"}}));

  MetaPatch clear;
  clear.tags = std::vector<std::pair<std::string, std::string>>{};
  l = base;
  clear.apply(l);
  EXPECT_TRUE(l.meta.tags.empty());
  EXPECT_EQ(l.meta.title, "Title");
}

}  // namespace
