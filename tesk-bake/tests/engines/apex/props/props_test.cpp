#include "engines/apex/props/props.h"

#include <gtest/gtest.h>

#include "core/pool.h"
#include "engines/apex/support/mdl_writer.h"
#include "engines/apex/support/sprp_writer.h"

namespace {

using namespace tesk_bake::apex;

apex_test::ModelAsset model_named(const std::string& name, std::vector<uint64_t> materials) {
  apex_test::ModelAsset m;
  m.name = name;
  m.studio.materials = std::move(materials);
  m.studio.switches = {0};
  return m;
}

vfs::ApexVfs view_of(const std::vector<apex_test::ModelAsset>& models) {
  apex_test::PakSpec spec;
  for (const auto& m : models) apex_test::add_model(spec, m, rpak::string_to_guid(*m.name));
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_x.rpak"));
  return vfs::ApexVfs("/nonexistent-apex-props", "mp_x", std::move(paks));
}

bsp::Rbsp map_with_statics(const std::vector<std::string>& names) {
  bsp::Rbsp m;
  m.name = "maps/x.bsp";
  m.directory[0x23][0] = 100;
  apex_test::SprpSpec s;
  s.names = names;
  s.props = {apex_test::PropRec{}};
  m.put(0x23, apex_test::game_lump({apex_test::GameChild{0x73707270, 0, 13, apex_test::sprp_bytes(s)}}, 100));
  return m;
}

entities::EntityProp prop_of(const std::string& model) {
  entities::EntityProp p;
  p.model = model;
  return p;
}

TEST(Props, EmptyMap) {
  auto v = view_of({});
  material::Table table;
  tesk_bake::bake::report::Report rep;
  auto got = props::load(v, bsp::Rbsp{}, {}, table, rep);
  EXPECT_TRUE(got.statics.empty());
  EXPECT_TRUE(got.models.empty());
  EXPECT_EQ(rep.notes, (std::vector<std::string>{"0 prop models decoded, 0 prop materials"}));
}

TEST(Props, NamesModelsAndSharedMaterials) {
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    auto v = view_of({model_named("mdl/a.rmdl", {0xAA, 0xBB}), model_named("mdl/b.rmdl", {0xBB})});
    material::Table table;
    tesk_bake::bake::report::Report rep;
    auto got = props::load(v, map_with_statics({"mdl/a.rmdl", "mdl/b.rmdl", "mdl/a.rmdl"}),
                           {prop_of("mdl/a.rmdl"), prop_of("mdl/c.rmdl"), prop_of("MDL/B.rmdl")}, table, rep);
    EXPECT_EQ(got.statics.size(), 1u);
    ASSERT_EQ(got.models.size(), 5u);
    // The later of the lump's two entries; a new name after the lump's.
    EXPECT_EQ(got.entity_models, (std::vector<size_t>{2, 3, 4}));
    EXPECT_TRUE(got.models[0] && got.models[1] && got.models[2]);
    EXPECT_FALSE(got.models[3]);
    // Case folds in the GUID: the upper-case name finds b, and keeps b's stored name.
    ASSERT_TRUE(got.models[4]);
    EXPECT_EQ(got.models[4]->model.name, "mdl/b.rmdl");
    // 0xBB resolved once, one table index for both models.
    EXPECT_EQ(table.materials.size(), 2u);
    EXPECT_EQ(got.models[0]->materials[1], got.models[1]->materials[0]);
    EXPECT_EQ(rep.notes, (std::vector<std::string>{"4 prop models decoded, 2 prop materials",
                                                   "1 prop models could not be read",
                                                   "prop model: mdl/c.rmdl is in none of the paks"}));
  }
  tesk::pool::set_threads(0);
}

TEST(Props, TwelveFailuresShowEight) {
  auto v = view_of({});
  std::vector<entities::EntityProp> ents;
  for (int i = 0; i < 12; ++i) ents.push_back(prop_of("mdl/missing_" + std::to_string(i) + ".rmdl"));
  material::Table table;
  tesk_bake::bake::report::Report rep;
  props::load(v, bsp::Rbsp{}, ents, table, rep);
  ASSERT_EQ(rep.notes.size(), 10u);
  EXPECT_EQ(rep.notes[1], "12 prop models could not be read");
  EXPECT_EQ(rep.notes[2], "prop model: mdl/missing_0.rmdl is in none of the paks");
  EXPECT_EQ(rep.notes[9], "prop model: mdl/missing_7.rmdl is in none of the paks");
}

TEST(Props, GroundCover) {
  struct Case {
    const char* path;
    bool cover;
  } cases[] = {{"mdl/foliage/grass_01.rmdl", true},
               {"MDL\\Foliage\\Palm_Small.rmdl", false},
               {"mdl/foliage/log_pile.rmdl", false},
               {"mdl/foliage/tree_big.rmdl", false},
               {"mdl/foliage/stump.rmdl", false},
               {"mdl/FOLIAGE\\bush.rmdl", true},
               {"mdl/rocks/grass.rmdl", false},
               {"mdl/foliagex/grass.rmdl", false}};
  for (const auto& c : cases) EXPECT_EQ(props::is_ground_cover(c.path), c.cover) << c.path;
}

}  // namespace
