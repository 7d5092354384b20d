/*
 * Parses entity text and checks the records made from it: spawns, sites, triggers, doors, movers
 * and buttons. Map coordinates (x, y, z) become scene coordinates (x, z, -y), and a heading
 * becomes yaw by subtracting 90, which explains most expected numbers. Tests that follow targets
 * first build a name table with by_targetname and pass it on with the brush box; teleport triggers
 * also append to a shared destination list. Entities are picked by their position in the text, so
 * inserting one shifts the indices used below it.
 */
#include "engines/q3/scene/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gametypes/gametypes.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using namespace tesk_bake::q3::scene;
using tesk::Vec3;

// A 64 x 32 x 128 (x, y, z) model box.
const Bounds BOX{{0, 0, 0}, {64, 32, 128}};

std::vector<RawEntity> parse(const std::string& text) { return q3::entities::parse(text); }

TEST(Q3Records, Spawns) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<tesk::Spawn> want;
  };
  // Spawn origins are lowered by 24 before the axes change: "100 200 300" becomes (100, 300 - 24,
  // -200) = (100, 276, -200). Angle 90 gives yaw 0, and a missing or NaN angle counts as 0 and
  // gives -90. A missing or non-finite origin gives no spawn. For the capture-the-flag classes the
  // side comes from the class name and overrides a "team" key, whereas the info_ut_spawn team is
  // kept as written, leading space included. The digits of "34" select two game types.
  const std::vector<Case> cases = {
      {"deathmatch with angle", R"({"classname" "info_player_deathmatch" "origin" "100 200 300" "angle" "90"})",
       tesk::Spawn{{100, 276, -200}, 0, tesk::SpawnKind::Deathmatch}},
      {"angles second component", R"({"classname" "info_player_start" "origin" "0 0 24" "angles" "0 45 0"})",
       tesk::Spawn{{0, 0, 0}, -45, tesk::SpawnKind::Start}},
      {"no angle", R"({"classname" "info_ut_spawn" "origin" "0 0 24" "team" " red"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::UrbanTerror, " red"}},
      {"nan angle counts as missing", R"({"classname" "info_player_start" "origin" "0 0 24" "angle" "nan"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::Start}},
      {"no origin", R"({"classname" "info_player_deathmatch" "angle" "90"})", {}},
      {"non-finite origin", R"({"classname" "info_player_deathmatch" "origin" "nan 0 0"})", {}},
      {"class is case-sensitive", R"({"classname" "INFO_PLAYER_DEATHMATCH" "origin" "1 2 3"})", {}},
      // Capture-the-flag spawns: team spawns of their side, in the flag game type
      // unless the map names the game types itself.
      {"red respawn", R"({"classname" "team_CTF_redspawn" "origin" "100 200 300" "angle" "180"})",
       tesk::Spawn{{100, 276, -200}, 90, tesk::SpawnKind::Team, "red", tesk::gametypes::CAPTURE_THE_FLAG}},
      {"red start", R"({"classname" "team_CTF_redplayer" "origin" "0 0 24"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::Team, "red", tesk::gametypes::CAPTURE_THE_FLAG}},
      {"blue respawn, a team key", R"({"classname" "team_CTF_bluespawn" "origin" "0 0 24" "team" "red"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::Team, "blue", tesk::gametypes::CAPTURE_THE_FLAG}},
      {"blue start, game type words", R"({"classname" "team_CTF_blueplayer" "origin" "0 0 24" "gametype" "ctf"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::Team, "blue", tesk::gametypes::CAPTURE_THE_FLAG}},
      {"blue start, game type numbers", R"({"classname" "team_CTF_blueplayer" "origin" "0 0 24" "g_gametype" "34"})",
       tesk::Spawn{{0, 0, 0}, -90, tesk::SpawnKind::Team, "blue",
                   tesk::gametypes::TEAM_DEATHMATCH | tesk::gametypes::TEAM_SURVIVOR}},
      {"team spawn without origin", R"({"classname" "team_CTF_redspawn" "angle" "90"})", {}},
      {"team class is case-sensitive", R"({"classname" "team_ctf_redspawn" "origin" "1 2 3"})", {}},
      {"the flag is not a spawn", R"({"classname" "team_CTF_redflag" "origin" "1 2 3"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spawn_of(parse(c.text)[0]), c.want);
  }
}

TEST(Q3Records, SitesAndTheirPass) {
  const auto ents = parse(R"(
{"classname" "team_CTF_redflag" "origin" "0 0 24"}
{"classname" "info_ut_bombsite" "origin" "0 0 24" "range" "0"}
{"classname" "info_ut_bombsite" "origin" "nan 0 24" "targetname" "odd"}
{"classname" "team_CAH_capturepoint" "origin" "10 20 30" "targetname" "hill"}
{"classname" "info_player_deathmatch" "origin" "0 0 24"}
{"classname" "team_CAH_capturepoint" "origin" "0 0 0" "targetname" ")" + std::string(70, 'n') + R"("}
)");
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;
  bake::report::Report report;
  spawns_and_sites(ents, spawns, sites, report);
  // One pass fills both lists: the deathmatch entity becomes the only spawn, and the five site
  // entities leave four sites because the one with a NaN origin is dropped.
  EXPECT_EQ(spawns.size(), 1u);
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_EQ(sites[0].name, "red");
  EXPECT_EQ(sites[0].team, "red");
  EXPECT_EQ(sites[0].lo, (Vec3{-16, 0, -16}));
  EXPECT_EQ(sites[0].hi, (Vec3{16, 32, 16}));
  EXPECT_EQ(sites[1].kind, tesk::SiteKind::Bombsite);
  // This bomb site has no targetname, so it is named by a letter.
  EXPECT_EQ(sites[1].name, "A");
  // The 70-letter name is cut to 64 letters, and the second note reports it.
  EXPECT_EQ(sites[3].name, std::string(64, 'n'));
  // A range of 0 does not make an empty box; the half width becomes 64.
  EXPECT_EQ(sites[1].lo, (Vec3{-64, 0, -64}));
  EXPECT_EQ(sites[1].hi, (Vec3{64, 56, 64}));
  EXPECT_EQ(sites[2].name, "hill");
  // Origin "10 20 30" is (10, 30, -20) in the scene; taking off 16, 24 and 16 gives (-6, 6, -36).
  EXPECT_EQ(sites[2].lo, (Vec3{-6, 6, -36}));
  ASSERT_GE(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0], "site \"odd\" dropped: its box is not finite");
  EXPECT_EQ(report.notes[1].rfind("site name \"nnn", 0), 0u);
}

TEST(Q3Records, TeleportDestinations) {
  const auto ents = parse(R"(
{"classname" "trigger_teleport" "target" "relay1"}
{"classname" "target_teleporter" "targetname" "relay1" "target" "spot"}
{"classname" "misc_teleporter_dest" "targetname" "spot" "origin" "8 16 48" "angle" "-90"}
{"classname" "trigger_teleport" "target" "up"}
{"classname" "misc_teleporter_dest" "targetname" "up" "origin" "0 0 24" "angle" "-1"}
{"classname" "trigger_teleport" "target" "down"}
{"classname" "misc_teleporter_dest" "targetname" "down" "origin" "0 0 24" "angles" "0 -2.2 0"}
{"classname" "trigger_teleport" "target" "c1"}
{"classname" "target_teleporter" "targetname" "c1" "target" "c2"}
{"classname" "target_teleporter" "targetname" "c2" "target" "c3"}
{"classname" "target_teleporter" "targetname" "c3" "target" "c4"}
{"classname" "target_teleporter" "targetname" "c4" "target" "spot"}
{"classname" "trigger_teleport" "target" "spot"}
{"classname" "trigger_teleport" "target" "nowhere"}
)");
  const auto names = by_targetname(ents);
  std::vector<tesk::BakedTeleportDest> dests;
  std::vector<std::optional<tesk::BakedTrigger>> got;
  // Only the trigger entities are passed in, so got[3] is the one that starts the c1 chain and
  // got[5] the one whose target does not exist.
  for (size_t i : {0, 3, 5, 7, 12, 13}) got.push_back(trigger_of(ents[i], BOX, names, dests, 800));
  ASSERT_TRUE(got[0] && got[1] && got[2] && got[4]);
  EXPECT_FALSE(got[3]);  // four relays
  EXPECT_FALSE(got[5]);
  // The two failed triggers add no destination, so the stored indices stay in step with the
  // successful ones.
  ASSERT_EQ(dests.size(), 4u);
  // A real heading of -90 is kept; -1 and -2 are the no-heading codes.
  EXPECT_EQ(dests[0], (tesk::BakedTeleportDest{{8, 24, -16}, -180}));
  EXPECT_EQ(dests[1].yaw, -90);
  // The angle -2.2 counts as the code -2, so the yaw is 0 - 90 = -90 and not -92.2.
  EXPECT_EQ(dests[2].yaw, -90);
  // A destination reached by two triggers is listed twice, and the later trigger points at its own
  // entry, 3.
  EXPECT_EQ(dests[3], dests[0]);
  EXPECT_EQ(std::get<tesk::TriggerTeleport>(got[4]->kind).dest, 3u);
  // Negating y swaps its ends: map y from 0 to 32 becomes scene z from -32 to 0.
  EXPECT_EQ(got[0]->lo, (Vec3{0, 0, -32}));
  EXPECT_EQ(got[0]->hi, (Vec3{64, 128, 0}));
}

TEST(Q3Records, JumpPads) {
  const auto ents = parse(R"(
{"classname" "trigger_push" "target" "apex"}
{"classname" "target_position" "targetname" "apex" "origin" "32 16 264"}
{"classname" "trigger_push" "target" "low"}
{"classname" "target_position" "targetname" "low" "origin" "0 0 10" "speed" "500"}
{"classname" "trigger_push" "speed" "100" "angle" "-1"}
{"classname" "trigger_push" "speed" "100" "angles" "0 90 0"}
{"classname" "trigger_push" "speed" "0" "angle" "0"}
)");
  const auto names = by_targetname(ents);
  std::vector<tesk::BakedTeleportDest> dests;
  auto vel = [&](size_t i, float g) -> std::optional<Vec3> {
    auto t = trigger_of(ents[i], BOX, names, dests, g);
    if (!t) return std::nullopt;
    // std::get throws if the trigger is of another kind, so each velocity read also checks that
    // the entity became a push.
    return std::get<tesk::TriggerPush>(t->kind).velocity;
  };
  // Apex straight above the middle: h = 200, t = sqrt(200 / 400).
  const auto up = vel(0, 800);
  ASSERT_TRUE(up);
  // The launch speed is gravity times the rise time, 800 * sqrt(0.5), about 566. There is no
  // sideways part because the target shares the box's middle, x 32 and y 16.
  EXPECT_FLOAT_EQ(up->y, 800 * std::sqrt(0.5f));
  EXPECT_EQ(up->x, 0);
  EXPECT_EQ(up->z, 0);
  EXPECT_FALSE(vel(0, 0));   // no gravity: no arc to aim
  EXPECT_FALSE(vel(2, 800)); // target below the middle, speed or not
  EXPECT_EQ(vel(4, 800), (Vec3{0, 100, 0}));
  const auto side = vel(5, 800);
  ASSERT_TRUE(side);
  // Heading 90 points along map +y, which is scene -z. The tolerance absorbs the rounding of sine
  // and cosine.
  EXPECT_NEAR(side->z, -100, 1e-3);
  // Without a target the push needs a speed above zero; at 0 no trigger is made.
  EXPECT_FALSE(vel(6, 800));
  EXPECT_TRUE(dests.empty());
}

TEST(Q3Records, Doors) {
  struct Case {
    const char* name;
    const char* text;
    Bounds box;
    bool door;
    float distance, wait;
  };
  // The slide distance is the box size along the move less a lip of 8: 128 - 8 = 120 up or down,
  // 32 - 8 = 24 along y. An 8-unit box leaves 0, which gives no door. A NaN angle also gives no
  // door, unlike a spawn, where it counts as missing, while a non-finite wait or lip falls back to
  // the default.
  const std::vector<Case> cases = {
      {"slides up", R"({"classname" "func_door" "angle" "-1"})", BOX, true, 120, 2},
      {"exactly one lip long", R"({"classname" "func_door" "angle" "0"})", {{0, 0, 0}, {8, 8, 8}}, false, 0, 0},
      {"stays open", R"({"classname" "func_door" "angle" "90" "wait" "-1"})", BOX, true, 24, -1},
      {"capital ANGLE", R"({"classname" "func_door" "ANGLE" "-2"})", BOX, true, 120, 2},
      {"nan angle", R"({"classname" "func_door" "angle" "nan"})", BOX, false, 0, 0},
      {"non-finite wait and lip fall back", R"({"classname" "func_door" "angle" "-1" "wait" "inf" "lip" "nan"})", BOX,
       true, 120, 2},
      {"other class", R"({"classname" "func_wall"})", BOX, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = door_of(parse(c.text)[0], c.box);
    ASSERT_EQ(d.has_value(), c.door);
    if (!d) continue;
    EXPECT_NEAR(std::get<tesk::DoorSlide>(d->kind).distance, c.distance, 1e-4);
    EXPECT_EQ(d->wait, c.wait);
    EXPECT_EQ(d->speed, 100);
  }
  const auto swing = door_of(parse(R"({"classname" "func_rotating_door" "origin" "10 20 30"})")[0], BOX);
  ASSERT_TRUE(swing);
  EXPECT_EQ(std::get<tesk::DoorSwing>(swing->kind), (tesk::DoorSwing{{10, 30, -20}, -90, {0, 1, 0}}));
  EXPECT_EQ(swing->wait, -1);
  // The box is relative to the entity's origin: y from 0 to 32 moves to 20 to 52, so the lowest
  // scene z is -52.
  EXPECT_EQ(swing->lo, (Vec3{10, 30, -52}));
}

TEST(Q3Records, Movers) {
  const auto ents = parse(R"(
{"classname" "func_plat" "height" "0" "targetname" "lift"}
{"classname" "func_bobbing" "spawnflags" "1"}
{"classname" "func_bobbing" "spawnflags" "4" "height" "-10"}
{"classname" "func_train" "target" "p1"}
{"classname" "path_corner" "targetname" "p1" "origin" "0 0 0" "speed" "50"}
{"classname" "path_corner" "targetname" "p2" "origin" "10 0 0" "target" "p3" "wait" "1"}
{"classname" "path_corner" "targetname" "p3" "origin" "10 10 0" "target" "p1"}
{"classname" "func_train" "target" "bare"}
{"classname" "info_null" "targetname" "bare"}
{"classname" "func_rotating" "spawnflags" "8" "speed" "30"}
)");
  // p1 has no target: fix it so the corners loop.
  auto loop = ents;
  loop[4].keys["target"] = "p2";
  // The table is built after the edit and from the same copy that mover_of reads, so the train can
  // go on from p1 to p2.
  const auto names = by_targetname(loop);
  const auto plat = mover_of(loop[0], BOX, names);
  ASSERT_TRUE(plat);
  EXPECT_EQ(plat->kind, tesk::MoverKind::Lift);
  // The plat has a targetname and waits for automation; the bobbing mover below has none and
  // reacts to proximity.
  EXPECT_EQ(plat->trigger, tesk::DoorTrigger::Automation);
  // Height 0 means the box height less a lip of 8, so the second stage lies 128 - 8 = 120 below
  // the first.
  EXPECT_EQ(plat->path[1], (tesk::Waypoint{{0, -120, 0}, 0, 200}));
  // Flag 1 moves along the vertical with a default height of 32; flag 4 moves along x, and a
  // negative height keeps its sign.
  EXPECT_EQ(mover_of(loop[1], BOX, names)->path[1].offset, (Vec3{0, 32, 0}));
  EXPECT_EQ(mover_of(loop[1], BOX, names)->trigger, tesk::DoorTrigger::Proximity);
  EXPECT_EQ(mover_of(loop[2], BOX, names)->path[1].offset, (Vec3{-10, 0, 0}));
  const auto train = mover_of(loop[3], BOX, names);
  ASSERT_TRUE(train);
  // The path ends when it comes back to p1, which is not added a second time.
  ASSERT_EQ(train->path.size(), 3u);
  // The wait of 1 is p2's own, but the speed of 50 is set on p1 and carries over to this stage.
  EXPECT_EQ(train->path[1], (tesk::Waypoint{{10, 0, 0}, 1, 50}));
  EXPECT_EQ(train->path[2].offset, (Vec3{10, 0, -10}));
  // The target exists but has neither an origin nor a next target, and no mover comes of it.
  EXPECT_FALSE(mover_of(loop[7], BOX, names));
  // Flag 8 spins about map y, which is scene -z, hence the negative sign.
  EXPECT_EQ(mover_of(loop[9], BOX, names)->spin, (Vec3{0, 0, -30}));

  // A chain of 100 corners stops at 64 stages.
  std::string text = R"({"classname" "func_train" "target" "c0"})";
  for (int i = 0; i < 100; ++i)
    text += "{\"targetname\" \"c" + std::to_string(i) + "\" \"origin\" \"" + std::to_string(i) + " 0 0\" \"target\" \"c" +
            std::to_string(i + 1) + "\"}";
  const auto chain = parse(text);
  // These corners have no classname, so the path is followed by targetname alone; the cap also
  // bounds the work on very long chains.
  EXPECT_EQ(mover_of(chain[0], BOX, by_targetname(chain))->path.size(), 64u);
}

TEST(Q3Records, Buttons) {
  const auto ents = parse(R"(
{"classname" "func_button" "target" "gate" "target" "lift" "angle" "0" "wait" "-1" "only" " Red "}
{"classname" "func_button" "target" "nothing"}
)");
  const Driven driven = {{"gate", {3, tesk::TargetKind::Door}}, {"lift", {1, tesk::TargetKind::Mover}}};
  bake::report::Report report;
  const auto b = button_of(ents[0], BOX, driven, report);
  ASSERT_TRUE(b);
  // Both "target" keys of the entity are used, and index 1 comes first although "gate" is written
  // first.
  EXPECT_EQ(b->targets, (std::vector<tesk::Target>{{1, tesk::TargetKind::Mover}, {3, tesk::TargetKind::Door}}));
  // The look direction is opposite to the button's travel: angle 0 moves it along +x, so it is
  // seen along -x.
  EXPECT_EQ(b->look, (Vec3{-1, 0, 0}));
  EXPECT_TRUE(b->once);
  // The team word is trimmed and put in lower case, so " Red " becomes "red".
  EXPECT_EQ(b->team, "red");
  EXPECT_EQ(b->reach, 64);
  EXPECT_FALSE(button_of(ents[1], BOX, driven, report));
  // A button whose targets match nothing in the driven table gives no record and is counted under
  // its class; the first button adds no note.
  EXPECT_EQ(report.entity_notes, (bake::report::Counts{{"func_button (nothing to aim at)", 1}}));
}

}  // namespace
