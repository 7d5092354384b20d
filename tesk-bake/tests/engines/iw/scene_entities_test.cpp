// The entities stage of the IW scene build: spawn points by classname, yaw and axes;
// then the stage over the fixture map of each game (scene_fixture.h) with spawns,
// script models, bombzones and ctf zones of every box rule, the tallies, the synthetic
// spawn, the scene sun and the sky name.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/iw/scene/props.h"
#include "prop_models.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using tesk_bake::q3::entities::RawEntity;
using namespace tesk_test::iw_scene;

// A key given twice keeps its last value, since each pair is assigned over whatever the key held
// before.
RawEntity entity(std::vector<std::pair<std::string, std::string>> keys) {
  RawEntity e;
  for (auto& [k, v] : keys) e.keys[k] = v;
  return e;
}

TEST(IwEntities, SpawnKinds) {
  using K = tesk::SpawnKind;
  // An empty `kind` means the classname must give no spawn at all; `team` is compared only where a
  // spawn is expected.
  struct Case {
    const char* classname;
    std::optional<K> kind;
    std::optional<std::string> team;
  };
  const Case cases[] = {
      {"mp_dm_spawn", K::Deathmatch, std::nullopt},
      {"mp_tdm_spawn", K::Deathmatch, std::nullopt},
      {"info_player_start", K::Start, std::nullopt},
      {"mp_global_intermission", std::nullopt, std::nullopt},  // a camera, not a start
      {"mp_tdm_spawn_allies_start", K::Team, "allies"},
      {"mp_sd_spawn_attacker", K::Team, "allies"},
      {"mp_tdm_spawn_axis_start", K::Team, "axis"},
      {"mp_sd_spawn_defender", K::Team, "axis"},
      {"mp_x_spawn_axis_allies", K::Team, "allies"},  // allies is tested first
      {"mp_ctf_spawn", K::Deathmatch, std::nullopt},
      {"MP_DM_SPAWN", std::nullopt, std::nullopt},  // case counts
      {"mp_dmspawn", std::nullopt, std::nullopt},  // no "_spawn"
      {"xmp_dm_spawn_allies", std::nullopt, std::nullopt},
      {"info_null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classname);
    // The origin "100 200 300" is in the game's z-up axes. Level axes are y-up, with (x, y, z)
    // becoming (x, z, -y), hence the expected (100, 300, -200).
    const auto s = S::spawn_of(entity({{"classname", c.classname}, {"origin", "100 200 300"}}));
    // An ASSERT, because the lines below dereference both optionals: once they agree on having a
    // value, skipping an empty `s` is enough to protect `*c.kind` too.
    ASSERT_EQ(s.has_value(), c.kind.has_value());
    if (!s) continue;
    EXPECT_EQ(s->kind, *c.kind);
    EXPECT_EQ(s->team, c.team);
    EXPECT_EQ(s->pos, (Vec3{100, 300, -200})) << "level axes";
    EXPECT_FALSE(s->gametypes || s->variants || s->variants_not);
  }
  // A matching classname is not enough: the origin must be present and hold three numbers, or no
  // spawn comes back.
  EXPECT_FALSE(S::spawn_of(entity({{"classname", "mp_dm_spawn"}}))) << "no origin";
  EXPECT_FALSE(S::spawn_of(entity({{"classname", "mp_dm_spawn"}, {"origin", "1 2"}}))) << "two numbers";
}

// The expected yaw is the game's angle less 90: 90 gives 0, 45 gives -45, 30 gives -60. With no
// usable angle the game's value counts as 0, which gives -90. A number with spaces around it still
// parses.
TEST(IwEntities, SpawnYaw) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    float yaw;
  };
  const Case cases[] = {
      {{{"angle", "90"}, {"angles", "0 45 0"}}, 0},   // the angle wins
      {{{"angle", "x"}, {"angles", "0 45 0"}}, -45},  // not a number: the angles' second
      {{{"angle", " 30 "}}, -60},
      {{{"angles", "10 20"}}, -90},                   // too few numbers
      {{}, -90},
  };
  for (const Case& c : cases) {
    auto keys = c.keys;
    // Classname and origin are the same in every case and both are needed for a spawn, so the
    // optional can be dereferenced directly below.
    keys.emplace_back("classname", "mp_dm_spawn");
    keys.emplace_back("origin", "0 0 0");
    EXPECT_EQ(tesk_bake::bo1::scene::spawn_of(entity(keys))->yaw, c.yaw);
  }
}

// The camera's yaw turns by -90 as a spawn's does, pitch changes sign and roll is kept: "30 45 5"
// becomes yaw -45, pitch -30, roll 5. The precedence is the reverse of a spawn's, where a lone
// `angle` beats `angles`; here `angles` wins.
TEST(IwEntities, IntermissionCamera) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keys;
    // Empty when the entity must give no camera: a missing origin, or a number in the origin or
    // the angles that is not finite.
    std::optional<tesk::BakedCamera> want;
  };
  auto camera = [](Vec3 pos, float yaw, float pitch, float roll) {
    return tesk::BakedCamera{"intermission", tesk::CameraPurpose::Overview, pos, yaw, pitch, roll, 65};
  };
  const Case cases[] = {
      {"angles", {{"origin", "100 200 900"}, {"angles", "30 45 5"}}, camera({100, 900, -200}, -45, -30, 5)},
      {"angles win over an angle", {{"origin", "0 0 0"}, {"angle", "10"}, {"angles", "0 45 0"}},
       camera({0, 0, 0}, -45, 0, 0)},
      {"a lone angle is the yaw", {{"origin", "0 0 0"}, {"angle", "180"}}, camera({0, 0, 0}, 90, 0, 0)},
      {"neither", {{"origin", "0 0 0"}}, camera({0, 0, 0}, -90, 0, 0)},
      {"no origin", {{"angles", "0 45 0"}}, std::nullopt},
      {"an origin that is not finite", {{"origin", "0 inf 0"}}, std::nullopt},
      {"angles that are not finite", {{"origin", "0 0 0"}, {"angles", "nan 0 0"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto keys = c.keys;
    keys.emplace_back("classname", "mp_global_intermission");
    EXPECT_EQ(S::intermission_camera(entity(keys)), c.want);
  }
  // The classname must match exactly, case included; a valid origin on another class does not make
  // a camera.
  EXPECT_FALSE(S::intermission_camera(entity({{"classname", "mp_dm_spawn"}, {"origin", "0 0 0"}})));
  EXPECT_FALSE(S::intermission_camera(entity({{"classname", "MP_GLOBAL_INTERMISSION"}, {"origin", "0 0 0"}})));
}

// Runs the whole scene build on the map. `take()` appends the map entities and moves the zone out,
// so a Map can be built once, and edits to its world or assets must come before this call. The map
// itself has to stay alive through the build, as the zone's views point into `m.keep`.
template <typename Game>
ir::Scene build(Map<Game>& m, Report& report) {
  Options o;
  o.map = "mp_yard";
  o.no_post = true;
  return S::build_zone<Game>(m.take(), m.files, o, report, {});
}

// Returns the first world among the zone's assets. The world sits on the heap behind a unique_ptr,
// so the reference stays good when later `image()` or `add()` calls make the asset vector grow.
template <typename Game>
typename Map<Game>::World& world_of(Map<Game>& m) {
  for (auto& a : m.zone.assets)
    if (auto* w = std::get_if<std::unique_ptr<typename Map<Game>::World>>(&a)) return **w;
  throw std::logic_error("no world");
}

// Leaves the fixture's default entity text in place, which holds a worldspawn and nothing else, so
// every spawn in the result must come from the stage itself.
template <typename Game>
void check_synthetic(const char* word) {
  SCOPED_TRACE(word);
  Map<Game> m;
  const uint32_t sky = m.image("nightsky", 21, 1, 1, std::nullopt);
  // An IW4 world has a list of skies, and the fixture gives its sky surface to the second entry;
  // the image name is still taken from the first. The other games hold one sky image on the world.
  if constexpr (Game::IW4)
    world_of(m).skies[0].image = sky;
  else
    world_of(m).sky_image = sky;
  Report report;
  const ir::Scene s = build(m, report);
  ASSERT_EQ(s.spawns.size(), 1u);
  const tesk::Spawn& spawn = s.spawns[0];
  EXPECT_EQ(spawn.kind, tesk::SpawnKind::Start);
  // Not the -90 that a spawn entity without angles gets.
  EXPECT_EQ(spawn.yaw, 0);
  EXPECT_FALSE(spawn.team);
  // The fixture's bounds run from (-100, -100, -10) to (100, 100, 10): the centre is 0, 0 and the
  // top is 10, so the height is 10 - 64 = -54, which is y in level axes.
  EXPECT_EQ(spawn.pos, (Vec3{0, -54, 0})) << "64 under the top of the world's bounds, above its centre";
  // The worldspawn counts as an entity, while the synthetic spawn does not count as a spawn point.
  EXPECT_EQ(report.entities, 1u);
  EXPECT_EQ(report.spawn_points, 0u);
  EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                      "no spawn entities; a synthetic spawn is placed above the centre"),
            report.notes.end());
  EXPECT_TRUE(s.sites.empty());
  EXPECT_TRUE(report.dropped_brush_entities.empty()) << "the worldspawn is passed over";
  EXPECT_EQ(report.sky, "nightsky") << "a name without _ft is used whole";
  EXPECT_EQ(s.sky, (std::pair<std::string, float>{"nightsky", 512}));
  EXPECT_FALSE(s.sun) << "no sun in the world or the worldspawn";
  EXPECT_FALSE(report.sun);
}

TEST(IwEntities, OnlyAWorldspawn) {
  check_synthetic<Z::Iw3>("cod4");
  check_synthetic<Z::Iw4>("mw2");
  check_synthetic<Z::T5>("bo1");
}

// Writes one entity in the map's text form, keeping the order of the keys. Nothing is escaped, so
// a key or value must not contain a double quote.
std::string block(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string out = "{\n";
  for (const auto& [k, v] : keys) out += "\"" + k + "\" \"" + v + "\"\n";
  return out + "}\n";
}

// A site box as (lo, hi) in level axes.
using Box = std::pair<Vec3, Vec3>;
// The box a site falls back to when it has neither a brush model that resolves nor a radius above
// 1. It is placed here for entities without an origin or with one at zero.
const Box DEFAULT_BOX = {{-64, 0, -64}, {64, 72, 64}};

template <typename Game>
void check_entities(const char* word) {
  SCOPED_TRACE(word);
  // Brush model references start with "?" in IW4 and "*" in the other games; the other game's
  // prefix must not resolve.
  const std::string p = Game::IW4 ? "?" : "*";
  const std::string wrong = Game::IW4 ? "*" : "?";
  // In order: a model without a volume (IW4's model 3 has no hulls, the others have just two
  // cmodels), a prefix with no number, a negative number, trailing text, the wrong prefix, and a
  // number too large for 64 bits. Each must give the default box.
  const std::vector<std::string> unresolved_refs = {Game::IW4 ? "?3" : "*7", p, p + "-1", p + "x", wrong + "1",
                                                    p + "99999999999999999999"};
  // The order of the blocks matters: provenance rows, spawns and sites are checked by entity
  // index, counted from this worldspawn at 0. A block added in the middle shifts the numbers
  // expected below.
  std::string text = block({{"classname", "worldspawn"}, {"sundirection", "-45 90 0"}});
  text += block({{"classname", "mp_dm_spawn"}, {"origin", "100 200 300"}, {"angle", "90"}});  // 1
  text += block({{"classname", "script_origin"}});
  text += block({{"classname", "trigger_hurt"}, {"dmg", "20"}});
  text += block({{"classname", "script_brushmodel"}, {"model", "*1"}});
  // The spaces around "ctf" are ignored. The entity is tallied as a flag before its model is
  // looked up, so "x" never shows among the unresolved models.
  text += block({{"classname", "script_model"}, {"script_gameobjectname", " ctf "}, {"model", "x"}});  // 5
  // Two entities share this model, so the list of unresolved models can be checked to hold the
  // name once.
  text += block({{"classname", "script_model"}, {"model", "p_other"}});
  text += block({{"classname", "script_model"}, {"model", "p_other"}});
  text += block({{"classname", "script_model"}, {"model", "missing_model"}});
  // A scale of 0, like the -2 of the next entity, is not usable and falls back to 1.
  text += block({{"classname", "script_model"}, {"model", "box"}, {"modelscale", "0"}, {"origin", "10 20 30"}});
  text += block({{"classname", "script_model"}, {"model", "box"}, {"modelscale", "-2"}, {"angles", "0 90 0"}});  // 10
  // Without a model key the entity is neither a prop, nor a tally, nor an unresolved model.
  text += block({{"classname", "script_model"}});
  // The site's name is the label without its leading underscore and in upper case: "_a" becomes
  // "A".
  text += block({{"classname", "trigger_use"}, {"script_gameobjectname", "bombzone"}, {"script_label", "_a"},
                 {"radius", "1"}, {"origin", "0 0 0"}});
  text += block({{"classname", "trigger_use"}, {"script_gameobjectname", "bombzone"}, {"script_label", "b"},
                 {"radius", "50"}, {"origin", "100 200 300"}});
  text += block({{"classname", "trigger_use"}, {"script_gameobjectname", "bombzone"}, {"script_label", "c"},
                 {"radius", "50"}, {"height", "-20"}});
  text += block({{"classname", "trigger_multiple"}, {"script_gameobjectname", "ctf"}, {"targetname", "ctf_zone_axis"}});  // 15
  text += block({{"classname", "trigger_multiple"}, {"script_gameobjectname", "ctf"}, {"targetname", "ctf_zone_allies"}});
  // A plus sign before the number is accepted, so this refers to volume 1, moved by the origin.
  text += block({{"classname", "trigger_use"}, {"script_gameobjectname", "bombzone"}, {"script_label", "d"},
                 {"model", p + "+1"}, {"origin", "1000 0 0"}});
  for (size_t k = 0; k < unresolved_refs.size(); ++k)  // 18 to 23
    text += block({{"classname", "trigger_use"}, {"script_gameobjectname", "bombzone"},
                   {"script_label", "e" + std::to_string(k)}, {"model", unresolved_refs[k]}});
  text += block({{"classname", "info_null"}});
  text += block({{"origin", "0 0 0"}});  // 25
  // The bombzone key alone does not make a site: with this classname the entity is only tallied.
  text += block({{"classname", "trigger_radius"}, {"script_gameobjectname", "bombzone"}});
  text += block({{"classname", "mp_tdm_spawn_allies_start"}, {"origin", "1 2 3"}});
  text += block({{"classname", "MP_DM_SPAWN"}, {"origin", "1 2 3"}});
  text += block({{"classname", "mp_dm_spawn"}});  // 29

  Map<Game> m;
  auto& w = world_of(m);
  const uint32_t sky = m.image("sky_dusk_ft", 21, 1, 1, std::nullopt);
  if constexpr (Game::IW4)
    w.skies[0].image = sky;
  else
    w.sky_image = sky;
  m.zone.link(Game::AssetType::XModel, "box",
              prop_model<Game>("box", {fan_surface(m, 4)}, asset_named(m, "held_sign")));
  // A placeholder has a name but no model behind it, so it must be reported just like a name the
  // zone lacks.
  m.zone.link(Game::AssetType::XModel, "p_other", typename Z::Zone<Game>::Placeholder{Game::AssetType::XModel, "p_other"});
  // Volume 1 of the map: (-8, -8, 0) to (8, 8, 16); trigger model 3 has no hulls.
  if constexpr (Game::IW4) {
    // Four trigger models of 8 bytes, with the hull count at offset 4 and the first hull at 6, and
    // two hulls of 32 bytes.
    Bytes models(4 * 8, 0), hulls(2 * 32, 0);
    auto put16 = [&](size_t at, uint16_t v) { models[at] = v & 0xFF, models[at + 1] = v >> 8; };
    put16(8 + 4, 3);  // model 1: three hulls from 0, the third past the table
    put16(8 + 6, 0);
    put16(24 + 6, 1);  // model 3: none from 1
    // Each hull is a centre and half sizes: x -4 ± 4 and 4 ± 4 join to -8..8, y 0 ± 8 is -8..8,
    // and z 8 ± 8 is 0..16. That is the box the other games state directly, so one expected result
    // serves all three.
    const float h[2][6] = {{-4, 0, 8, 4, 8, 8}, {4, 0, 8, 4, 8, 8}};
    std::memcpy(hulls.data(), h[0], 24);
    std::memcpy(hulls.data() + 32, h[1], 24);
    Z::MapEnts ents;
    ents.trigger_models.bytes = m.own(models);
    ents.trigger_hulls.bytes = m.own(hulls);
    // `keep` is a deque, so adding to it leaves the earlier buffers, and the views into them,
    // where they are.
    const Bytes& t = m.keep.emplace_back(text.begin(), text.end());
    ents.entity_text = std::string_view(reinterpret_cast<const char*>(t.data()), t.size());
    // `take()` later appends another MapEnts holding only the default worldspawn. The 30 entities
    // expected below show that the first one is read.
    m.add(std::move(ents));
  } else {
    // Two cmodels of 72 bytes, each opening with its box as minimum then maximum; the box is
    // written to the second, which "*1" names.
    Bytes cmodels(2 * 72, 0);
    const float box[6] = {-8, -8, 0, 8, 8, 16};
    std::memcpy(cmodels.data() + 72, box, 24);
    Z::ClipMap cm;
    cm.cmodels = m.own(cmodels);
    m.add(std::move(cm));
    m.entity_text = text;
  }
  Report report;
  const ir::Scene s = build(m, report);

  // Spawns, in entity order, and no synthetic one.
  ASSERT_EQ(s.spawns.size(), 2u);
  EXPECT_EQ(s.spawns[0].kind, tesk::SpawnKind::Deathmatch);
  // Angle 90 turns to yaw 0, and the second spawn below is entity 27, after all the sites.
  EXPECT_EQ(s.spawns[0].pos, (Vec3{100, 300, -200}));
  EXPECT_EQ(s.spawns[0].yaw, 0);
  EXPECT_EQ(s.spawns[1].team, "allies");
  EXPECT_EQ(report.spawn_points, 2u);
  // Every block counts, even the one without a classname, which is tallied under an empty name.
  EXPECT_EQ(report.entities, 30u);

  // Tallies: classnames of entities that gave nothing, and the flag model. The collision
  // stage's trigger_hurt tallies (where the fixture holds a clip map) have their own tests.
  auto dropped = report.dropped_brush_entities;
  dropped.erase("trigger_hurt (no brush model)");
  EXPECT_EQ(dropped,
            (tesk_bake::bake::report::Counts{{"", 1}, {"MP_DM_SPAWN", 1}, {"info_null", 1}, {"mp_dm_spawn", 1},
                                             {"script_model (ctf flag)", 1}, {"trigger_radius", 1}}));
  EXPECT_EQ(report.unresolved_models, (std::vector<std::string>{"p_other", "missing_model"}));

  // Script models: entities 9 and 10 at scale 1, their index and entity the position.
  const ir::SceneModel& world = s.models[0];
  // Props are merged into the world model, so their faces are found through provenance:
  // `face_rows` runs parallel to `faces` and gives each face's row in `sources`.
  std::vector<size_t> props;
  for (size_t f = 0; f < world.faces.size(); ++f)
    if (s.provenance.sources.at(world.face_rows[f]).kind == static_cast<uint8_t>(tesk::symbols::SourceKind::Prop))
      props.push_back(f);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(report.props, 2u);
  for (size_t k = 0; k < 2; ++k) {
    const auto& row = s.provenance.sources.at(world.face_rows[props[k]]);
    EXPECT_EQ(row.index, 9 + k);
    EXPECT_EQ(row.entity, 9 + k);
  }
  // Prop faces stay in the game's z-up axes. The model's vertex 2 is (1, 1, 0), so at scale 1 the
  // origin 10 20 30 moves it to (11, 21, 30); a scale of 0 would have left it on the origin.
  EXPECT_EQ(world.faces[props[0]].vertices[2].position, (Vec3{11, 21, 30}));
  const Vec3 turned = world.faces[props[1]].vertices[2].position;  // yaw 90: x onto y, y onto -x
  EXPECT_NEAR(turned.x, -1, 1e-6);
  EXPECT_NEAR(turned.y, 1, 1e-6);

  // Sites in entity order, level axes, ordered bounds.
  const Box resolved = {{992, 0, -8}, {1008, 16, 8}};
  const std::vector<std::tuple<std::string, std::optional<std::string>, Box>> sites = {
      {"A", std::nullopt, DEFAULT_BOX},                          // radius 1 is not above 1
      {"B", std::nullopt, {{50, 300, -250}, {150, 428, -150}}},  // radius 50, height 128 on the origin
      {"C", std::nullopt, {{-50, -20, -50}, {50, 0, 50}}},       // no origin, a negative height
      {"blue", "blue", DEFAULT_BOX},
      {"red", "red", DEFAULT_BOX},
      {"D", std::nullopt, resolved},
  };
  // Has to stop the test on a mismatch, since the loop indexes both lists by the position of the
  // site.
  ASSERT_EQ(s.sites.size(), sites.size() + unresolved_refs.size());
  for (size_t k = 0; k < s.sites.size(); ++k) {
    SCOPED_TRACE(k);
    const tesk::BakedSite& site = s.sites[k];
    // The unresolved references come last in the entity text, so every site past the table is one
    // of them, E0 to E5 in order.
    if (k < sites.size()) {
      EXPECT_EQ(site.name, std::get<0>(sites[k]));
      EXPECT_EQ(site.team, std::get<1>(sites[k]));
      EXPECT_EQ((Box{site.lo, site.hi}), std::get<2>(sites[k]));
    } else {
      EXPECT_EQ(site.name, "E" + std::to_string(k - sites.size()));
      EXPECT_EQ((Box{site.lo, site.hi}), DEFAULT_BOX) << unresolved_refs[k - sites.size()] << " does not resolve";
    }
  }
  EXPECT_EQ(s.sites[3].kind, tesk::SiteKind::Flag);
  EXPECT_EQ(s.sites[0].kind, tesk::SiteKind::Bombsite);
  auto noted = [&](std::string_view n) { return std::find(report.notes.begin(), report.notes.end(), n) != report.notes.end(); };
  // Four bombsites from the table and six with unresolved references; the two flags are counted in
  // a note of their own.
  EXPECT_TRUE(noted("10 bombsite boxes: A, B, C, D, E0, E1, E2, E3, E4, E5"));
  EXPECT_TRUE(noted("2 flag boxes: blue (blue), red (red)"));
  for (const std::string& n : report.notes) {
    EXPECT_FALSE(n.starts_with("no spawn entities")) << n;
    EXPECT_FALSE(n.starts_with("model collision")) << n;
  }

  // The scene sun from the worldspawn, the sky without its "_ft".
  ASSERT_TRUE(s.sun);
  ASSERT_TRUE(report.sun);
  EXPECT_EQ(*report.sun, tesk::to_array(s.sun->direction));
  // The game's pitch is positive downwards, so -45 points up, with a height of sin 45° = √0.5.
  EXPECT_NEAR(s.sun->direction.y, std::sqrt(0.5f), 1e-6) << "pitch -45 looks up";
  EXPECT_EQ(report.sky, "sky_dusk");
  EXPECT_EQ(s.sky, (std::pair<std::string, float>{"sky_dusk", 512}));
}

// The intermission view becomes the scene's camera, in entity order, and no spawn: a map
// whose only other entity is the worldspawn gets the synthetic spawn.
template <typename Game>
void check_intermission(const char* word) {
  SCOPED_TRACE(word);
  Map<Game> m;
  std::string text = block({{"classname", "worldspawn"}});
  text += block({{"classname", "mp_global_intermission"}, {"origin", "10 20 2000"}, {"angles", "25 90 0"}});
  text += block({{"classname", "mp_global_intermission"}});  // no origin: tallied
  text += block({{"classname", "mp_global_intermission"}, {"origin", "0 0 500"}});
  // IW4 gets its own MapEnts ahead of the default one from `take()`; the other games just replace
  // the text that `take()` wraps.
  if constexpr (Game::IW4) {
    Z::MapEnts ents;
    const Bytes& t = m.keep.emplace_back(text.begin(), text.end());
    ents.entity_text = std::string_view(reinterpret_cast<const char*>(t.data()), t.size());
    m.add(std::move(ents));
  } else {
    m.entity_text = text;
  }
  Report report;
  const ir::Scene s = build(m, report);
  ASSERT_EQ(s.cameras.size(), 2u);
  // Origin 10 20 2000 becomes (10, 2000, -20), yaw 90 becomes 0 and pitch 25 becomes -25.
  EXPECT_EQ(s.cameras[0], (tesk::BakedCamera{"intermission", tesk::CameraPurpose::Overview, {10, 2000, -20}, 0, -25,
                                             0, 65}));
  EXPECT_EQ(s.cameras[1].pos, (Vec3{0, 500, 0}));
  EXPECT_EQ(s.cameras[1].yaw, -90);
  EXPECT_EQ(report.spawn_points, 0u);
  ASSERT_EQ(s.spawns.size(), 1u);
  EXPECT_EQ(s.spawns[0].pos, (Vec3{0, -54, 0})) << "the synthetic spawn";
  // Only the view without an origin is tallied; the two that became cameras are not counted as
  // dropped.
  EXPECT_EQ(report.dropped_brush_entities, (tesk_bake::bake::report::Counts{{"mp_global_intermission", 1}}));
}

TEST(IwEntities, IntermissionIsACameraNotASpawn) {
  check_intermission<Z::Iw3>("cod4");
  check_intermission<Z::Iw4>("mw2");
  check_intermission<Z::T5>("bo1");
}

TEST(IwEntities, LoopSitesTalliesSunAndSky) {
  check_entities<Z::Iw3>("cod4");
  check_entities<Z::Iw4>("mw2");
  check_entities<Z::T5>("bo1");
}

}  // namespace
