#include "engines/apex/entities/entities.h"

#include <gtest/gtest.h>

namespace {

using namespace tesk_bake::apex;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<entities::RawEntity> parse(std::string_view text) { return tesk_bake::q3::entities::parse(text); }

TEST(ApexEntities, FilesThenLump) {
  bsp::Rbsp map;
  map.put(0x00, bytes_of("{ \"classname\" \"from_lump\" }"));
  // As `bsp::load` hands them over: sorted by name.
  bsp::EntityFiles files = {{"a.ent", bytes_of("{ \"classname\" \"a\" }\n{ \"classname\" \"a2\" }")},
                            {"b.ent", bytes_of("{ \"classname\" \"b\xFF\" }")}};
  auto got = entities::read(map, files);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(*got[0].get("classname"), "a");
  EXPECT_EQ(*got[1].get("classname"), "a2");
  EXPECT_EQ(*got[2].get("classname"), "b\xEF\xBF\xBD");
  EXPECT_EQ(*got[3].get("classname"), "from_lump");
  EXPECT_EQ(entities::read(bsp::Rbsp{}, {}).size(), 0u);
}

TEST(ApexEntities, Props) {
  auto ents = parse(R"(
{ "classname" "prop_dynamic" "model" "mdl/a.rmdl" "origin" "1 2 3" "scale" "0" "modelscale" "2" }
{ "classname" "prop_dynamic" "model" "mdl/b.rmdl" "origin" "1 2 3" "scale" "abc" "modelscale" "2" "skin" "+3" "angles" "0 90 0" }
{ "classname" "prop_door" "model" "mdl/door.rmdl" "origin" "4 5 6" "solid" "0" "skin" "-1" }
{ "classname" "prop_script" "model" "mdl/creatures/x.rmdl" "origin" "0 0 0" }
{ "classname" "prop_script" "model" "mdl/creatures/y.rmdl" "origin" "0 0 0" "StartDisabled" "1" }
{ "classname" "prop_static" "model" "mdl/creatures/z.rmdl" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" ".rmdl" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" "x.RMDL" "origin" "0 0 0" }
{ "classname" "prop_dynamic_lightweight" "model" "mdl/c.rmdl" }
{ "classname" "prop_dynamic_lightweight" "model" "mdl/d.rmdl" "origin" "7 8 9" "scale" "-2" "skin" "4294967296" }
)");
  auto [props, creatures] = entities::entity_props(ents);
  EXPECT_EQ(creatures, 1u);
  ASSERT_EQ(props.size(), 5u);
  EXPECT_EQ(props[0].scale, 1.0f);
  EXPECT_TRUE(props[0].solid);
  EXPECT_EQ(props[0].entity, 0u);
  EXPECT_EQ(props[1].scale, 2.0f);
  EXPECT_EQ(props[1].skin, 3u);
  EXPECT_EQ(props[1].angles, (tesk::Vec3{0, 90, 0}));
  EXPECT_TRUE(props[2].door);
  EXPECT_FALSE(props[2].solid);
  EXPECT_EQ(props[2].skin, 0u);
  EXPECT_EQ(props[2].origin, (tesk::Vec3{4, 5, 6}));
  EXPECT_EQ(props[3].model, ".rmdl");  // five bytes are enough
  EXPECT_EQ(props[4].model, "mdl/d.rmdl");
  EXPECT_EQ(props[4].entity, 9u);
  EXPECT_EQ(props[4].scale, 1.0f);
  EXPECT_EQ(props[4].skin, 0u);
}

TEST(ApexEntities, Spawns) {
  auto ents = parse(R"(
{ "classname" "info_spawnpoint_human" "origin" "1 2 3" "angles" "0 45 0" "teamnum" "-1" "teamnumber" "2" }
{ "classname" "info_spawnpoint_human_start" "origin" "4 5 6" "teamnumber" "2" }
{ "classname" "info_spawnpoint_human" "origin" "1 2" }
{ "classname" "info_spawnpoint_human" "origin" "0 0 0" "angles" "bad" "teamnum" "" }
{ "classname" "info_spawnpoint_titan" "origin" "0 0 0" }
)");
  auto s = entities::spawns(ents);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].kind, tesk::SpawnKind::Deathmatch);
  EXPECT_EQ(s[0].pos, (tesk::Vec3{1, 3, -2}));
  EXPECT_EQ(s[0].yaw, -45.0f);
  EXPECT_FALSE(s[0].team.has_value());
  EXPECT_EQ(s[1].kind, tesk::SpawnKind::Start);
  EXPECT_EQ(s[1].team, "2");
  EXPECT_EQ(s[1].yaw, -90.0f);
  EXPECT_EQ(s[2].yaw, -90.0f);
  EXPECT_EQ(s[2].team, "");
  EXPECT_FALSE(s[2].gametypes.has_value());
}

TEST(ApexEntities, BrushModels) {
  struct Case {
    const char* model;
    std::optional<size_t> want;
  } cases[] = {{"*+12", 12},      {"*12", 12},     {"*0", 0},          {"*", std::nullopt},
               {"*+", std::nullopt}, {"*-1", std::nullopt}, {"*12a", std::nullopt}, {"12", std::nullopt},
               {"*18446744073709551615", SIZE_MAX}, {"*18446744073709551616", std::nullopt}};
  for (const auto& c : cases) {
    auto e = parse(std::string("{ \"model\" \"") + c.model + "\" }");
    EXPECT_EQ(entities::brush_model_of(e[0]), c.want) << c.model;
  }
  EXPECT_EQ(entities::brush_model_of(entities::RawEntity{}), std::nullopt);
}

TEST(ApexEntities, FogControllersByPriority) {
  auto ents = parse(R"(
{ "classname" "env_fog_controller" "targetname" "a" "priority" "1" }
{ "classname" "env_fog_controller" "targetname" "b" "priority" " 5 " }
{ "classname" "env_fog_controller" "targetname" "c" "priority" "5" "fogenable" "0" }
{ "classname" "env_fog_controller" "targetname" "d" "priority" "5" "fogenable" "1" }
{ "classname" "env_fog_controller" "targetname" "e" "priority" "x" }
{ "classname" "env_fog_controller" "targetname" "f" "priority" "-1" }
{ "classname" "env_fog" "targetname" "g" "priority" "9" }
)");
  std::string order;
  for (const auto& e : entities::fog_controllers(ents)) order += std::string(*e.get().get("targetname"));
  EXPECT_EQ(order, "bdaef");
}

}  // namespace
