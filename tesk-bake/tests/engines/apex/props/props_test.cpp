#include "engines/apex/props/props.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/pool.h"
#include "core/text.h"
#include "engines/apex/support/matl_writer.h"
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

// One load of a pak's props at a thread count, with what it filled in and noted.
struct PropsRun {
  props::Loaded got;
  material::Table table;
  std::vector<std::string> notes;
};

PropsRun load_at(size_t threads, const std::vector<uint8_t>& pak, const std::vector<std::string>& lump_names,
            const std::vector<entities::EntityProp>& ents) {
  tesk::pool::set_threads(threads);
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(pak, "mp_x.rpak"));
  vfs::ApexVfs v("/nonexistent-apex-props", "mp_x", std::move(paks));
  PropsRun r;
  tesk_bake::bake::report::Report rep;
  r.got = props::load(v, map_with_statics(lump_names), ents, r.table, rep);
  r.notes = rep.notes;
  return r;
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

// Three vertices with a float position, a packed normal, colour alpha 100 + i and a uv.
apex_test::MeshRec alpha_mesh() {
  apex_test::MeshRec r;
  r.flags = 1 | 0x200 | 0x10 | (uint64_t(2) << 24);
  r.vertex_count = 3;
  r.vertex_size = 28;
  const uint32_t up = (3u << 29) | (256u << 10) | (256u << 19);
  for (int i = 0; i < 3; ++i) {
    apex_test::Bytes v(28, 0);
    const float pos[3] = {float(i), 0, 0};
    std::memcpy(v.data(), pos, 12);
    std::memcpy(v.data() + 12, &up, 4);
    v[16] = v[17] = v[18] = 200;
    v[19] = uint8_t(100 + i);
    r.vertices.insert(r.vertices.end(), v.begin(), v.end());
  }
  r.indices = {0, 1, 2};
  return r;
}

// A material asset whose snapshot makes it translucent (alpha blend) or not.
void add_material(apex_test::PakSpec& spec, uint64_t guid, const std::string& name, bool translucent) {
  const uint32_t snap_page = uint32_t(spec.pages.size());
  spec.pages.push_back(apex_test::msnp_header(translucent, translucent, 0));
  apex_test::Entry snap;
  snap.guid = guid + 1;
  snap.head = {snap_page, 0};
  snap.version = 1;
  std::memcpy(snap.kind, "msnp", 4);
  spec.entries.push_back(snap);
  const uint32_t p = uint32_t(spec.pages.size());
  apex_test::MatlSpec m;
  m.snapshot = guid + 1;
  m.textures_start = m.textures_end = {p, 192};
  m.name = {p, 192};
  auto b = apex_test::matl_header(m);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  spec.pages.push_back(b);
  apex_test::Entry e;
  e.guid = guid;
  e.head = {p, 0};
  e.version = 23;
  std::memcpy(e.kind, "matl", 4);
  spec.entries.push_back(e);
}

TEST(Props, AlphaBlendedMeshesCutByTheirAlpha) {
  // Mesh 0 on a translucent material, mesh 1 on an opaque one, mesh 2 naming a slot past
  // the material list.
  apex_test::ModelAsset m = model_named("mdl/glass_pane.rmdl", {0x3000, 0x4000});
  m.studio.parts = {{{0, 0}, {1, 1}, {2, 2}}};
  apex_test::GroupSpec g;
  g.levels = {{alpha_mesh(), alpha_mesh(), alpha_mesh()}};
  m.studio.groups = {g};
  apex_test::PakSpec spec;
  apex_test::add_model(spec, m, rpak::string_to_guid(*m.name));
  add_material(spec, 0x3000, "world/glass", true);
  add_material(spec, 0x4000, "world/steel", false);
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_x.rpak"));
  vfs::ApexVfs v("/nonexistent-apex-props", "mp_x", std::move(paks));
  material::Table table;
  tesk_bake::bake::report::Report rep;
  auto got = props::load(v, bsp::Rbsp{}, {prop_of("mdl/glass_pane.rmdl")}, table, rep);
  ASSERT_EQ(got.models.size(), 1u);
  ASSERT_TRUE(got.models[0]) << rep.notes.back();
  const auto& d = *got.models[0];
  ASSERT_EQ(table.alpha_blend.size(), 2u);
  EXPECT_TRUE(table.alpha_blend[d.materials[0]]);
  EXPECT_FALSE(table.alpha_blend[d.materials[1]]);
  const auto& meshes = d.model.lods.at(0).meshes;
  ASSERT_EQ(meshes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(meshes[0].vertices[i].color[3], 100 + i);
    EXPECT_EQ(meshes[0].vertices[i].alpha_cut, 255 - (100 + i));
    EXPECT_EQ(meshes[1].vertices[i].alpha_cut, 0);
    EXPECT_EQ(meshes[2].vertices[i].alpha_cut, 0);
  }
}

// Many models over a lump with repeated names, entity props naming lump models, new
// ones, missing ones and case variants, models that fail to read, and materials that
// are translucent, opaque or missing: the same result at 1 and 8 threads, each slot the
// table index of its GUID (the table in GUID order), cuts only on translucent slots,
// failures reported in name order.
TEST(Props, ManyModelsAgreeAtOneAndEightThreads) {
  apex_test::PakSpec spec;
  const uint64_t clear_glass = 0x5000, steel = 0x6000, missing = 0x7000;
  add_material(spec, clear_glass, "world/glass", true);
  add_material(spec, steel, "world/steel", false);
  std::vector<std::string> lump_names, entity_names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "mdl/many/m" + std::to_string(i) + ".rmdl";
    (i < 24 ? lump_names : entity_names).push_back(name);
    if (i % 7 == 3) continue;  // never written: in none of the paks
    const uint64_t first = i % 3 == 0 ? clear_glass : i % 3 == 1 ? steel : missing + uint64_t(i % 5);
    apex_test::ModelAsset m = model_named(name, {first, i % 2 ? clear_glass : steel});
    m.studio.parts = {{{uint16_t(i % 2), 0}}};
    apex_test::GroupSpec g;
    g.levels = {{alpha_mesh()}};
    if (i % 11 == 5) g.compression = 7;  // read fails
    m.studio.groups = {g};
    apex_test::add_model(spec, m, rpak::string_to_guid(*m.name));
  }
  lump_names.push_back(lump_names[4]);  // a repeat: the later position
  for (int i = 0; i < 24; i += 5) entity_names.push_back(lump_names[size_t(i)]);
  entity_names.push_back("MDL/MANY/M18.rmdl");
  entity_names.push_back("mdl/many/m30.rmdl");
  std::vector<entities::EntityProp> ents;
  for (const auto& n : entity_names) ents.push_back(prop_of(n));
  const auto bytes = apex_test::write_pak(spec);

  auto run = [&](size_t threads) { return load_at(threads, bytes, lump_names, ents); };
  const PropsRun one = run(1), eight = run(8);
  tesk::pool::set_threads(0);

  const auto& models = one.got.models;
  // 24 + 1 repeat in the lump, 16 new entity names and the upper-case name (its own slot).
  ASSERT_EQ(models.size(), 42u);
  std::vector<uint64_t> guids;
  std::vector<std::string> failed;
  for (size_t i = 0; i < models.size(); ++i) {
    const int k = i == 41 ? 18 : i == 24 ? 4 : i < 24 ? int(i) : int(i) - 1;
    const bool readable = k % 7 != 3 && k % 11 != 5;
    EXPECT_EQ(bool(models[i]), readable) << i;
    if (!models[i]) {
      failed.push_back("/m" + std::to_string(k) + ".rmdl");
      continue;
    }
    guids.insert(guids.end(), models[i]->model.materials.begin(), models[i]->model.materials.end());
  }
  std::sort(guids.begin(), guids.end());
  guids.erase(std::unique(guids.begin(), guids.end()), guids.end());
  ASSERT_EQ(one.table.materials.size(), guids.size());
  for (size_t i = 0; i < models.size(); ++i) {
    if (!models[i]) continue;
    const auto& d = *models[i];
    ASSERT_EQ(d.materials.size(), d.model.materials.size());
    for (size_t s = 0; s < d.materials.size(); ++s)
      EXPECT_EQ(d.materials[s], size_t(std::lower_bound(guids.begin(), guids.end(), d.model.materials[s]) - guids.begin()))
          << i;
    const auto& mesh = d.model.lods.at(0).meshes.at(0);
    const bool cut = d.model.materials[mesh.material] == clear_glass;
    for (int v = 0; v < 3; ++v) EXPECT_EQ(mesh.vertices[size_t(v)].alpha_cut, cut ? 255 - (100 + v) : 0) << i;
  }
  ASSERT_GE(one.notes.size(), 3u);
  EXPECT_EQ(one.notes[1], fmt::format("{} prop models could not be read", failed.size()));
  for (size_t f = 0; f < std::min<size_t>(failed.size(), 8); ++f)
    EXPECT_NE(one.notes.at(2 + f).find(failed[f]), std::string::npos) << one.notes.at(2 + f);

  EXPECT_EQ(eight.notes, one.notes);
  EXPECT_EQ(eight.got.entity_models, one.got.entity_models);
  EXPECT_EQ(eight.table.alpha_blend, one.table.alpha_blend);
  ASSERT_EQ(eight.got.models.size(), models.size());
  for (size_t i = 0; i < models.size(); ++i) {
    ASSERT_EQ(bool(eight.got.models[i]), bool(models[i])) << i;
    if (!models[i]) continue;
    EXPECT_EQ(eight.got.models[i]->model.name, models[i]->model.name);
    EXPECT_EQ(eight.got.models[i]->materials, models[i]->materials);
    EXPECT_EQ(eight.got.models[i]->model.lods[0].meshes[0].vertices, models[i]->model.lods[0].meshes[0].vertices);
  }
  // Lump names first, then each new entity name once, in first-use order.
  std::vector<size_t> want;
  for (const auto& n : entity_names) {
    if (n == "MDL/MANY/M18.rmdl") {
      want.push_back(models.size() - 1);
      continue;
    }
    const int k = std::stoi(n.substr(std::string("mdl/many/m").size()));
    want.push_back(k == 4 ? 24 : k < 24 ? size_t(k) : size_t(k + 1));
  }
  EXPECT_EQ(one.got.entity_models, want);
}

// Models are taken by whichever thread is free, and each material GUID is resolved by
// the first thread that meets it while others wait for it: 300 models whose meshes share
// six GUIDs (translucent, opaque, missing), named by a lump with repeats and by entity
// props with repeats, new names and case variants. Every thread count gives the table in
// GUID order, each slot its GUID's index, cuts exactly on translucent meshes, and the
// names' positions of a plain first-use map.
TEST(Props, SharedMaterialsAndNamesAgreeAtEveryThreadCount) {
  apex_test::PakSpec spec;
  const uint64_t guids[6] = {0x9100, 0x9200, 0x9300, 0x9400, 0x9500, 0x9600};
  const bool translucent[6] = {true, false, true, false, false, false};  // 0x9500, 0x9600 missing
  for (int k = 0; k < 4; ++k) add_material(spec, guids[k], "world/m" + std::to_string(k), translucent[k]);
  const auto name_of = [](int i) { return "mdl/shared/p" + std::to_string(i) + ".rmdl"; };
  for (int i = 0; i < 300; ++i) {
    if (i % 37 == 11) continue;  // in none of the paks
    apex_test::ModelAsset m = model_named(name_of(i), {guids[i % 6], guids[(i / 6) % 6], guids[(i * 7 + 3) % 6]});
    m.studio.parts = {{{0, 0}, {1, 1}, {2, 2}}};
    apex_test::GroupSpec g;
    g.levels = {{alpha_mesh(), alpha_mesh(), alpha_mesh()}};
    m.studio.groups = {g};
    apex_test::add_model(spec, m, rpak::string_to_guid(*m.name));
  }
  std::vector<std::string> lump_names;
  for (int i = 0; i < 200; ++i) lump_names.push_back(name_of(i % 170));  // 30 repeats
  std::vector<entities::EntityProp> ents;
  for (int i = 0; i < 260; ++i) {
    const int k = (i * 131) % 300;  // lump names, new names, and each new one twice or more
    ents.push_back(prop_of(i % 50 == 7 ? "MDL/SHARED/P" + std::to_string(k) + ".RMDL" : name_of(k)));
  }
  // Positions as the plain rule gives them: every lump name in order, a repeated one at
  // its later place, then each entity name not seen before.
  std::vector<std::string> want_names = lump_names;
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < lump_names.size(); ++i) at[lump_names[i]] = i;
  std::vector<size_t> want_entity;
  for (const auto& p : ents) {
    auto [it, fresh] = at.try_emplace(p.model, want_names.size());
    if (fresh) want_names.push_back(p.model);
    want_entity.push_back(it->second);
  }
  const auto bytes = apex_test::write_pak(spec);

  auto run = [&](size_t threads) { return load_at(threads, bytes, lump_names, ents); };
  const PropsRun one = run(1);
  ASSERT_EQ(one.got.models.size(), want_names.size());
  EXPECT_EQ(one.got.entity_models, want_entity);
  ASSERT_EQ(one.table.materials.size(), 6u);
  EXPECT_EQ(one.table.alpha_blend, (std::vector<bool>{true, false, true, false, false, false}));
  for (size_t i = 0; i < want_names.size(); ++i) {
    const std::string lower = tesk::text::lower_ascii(want_names[i]);
    const int k = std::stoi(lower.substr(std::string("mdl/shared/p").size()));
    ASSERT_EQ(bool(one.got.models[i]), k % 37 != 11) << want_names[i];
    if (!one.got.models[i]) continue;
    const auto& d = *one.got.models[i];
    const std::vector<uint32_t> slots = {uint32_t(k % 6), uint32_t((k / 6) % 6), uint32_t((k * 7 + 3) % 6)};
    EXPECT_EQ(d.materials, slots) << want_names[i];
    const auto& meshes = d.model.lods.at(0).meshes;
    ASSERT_EQ(meshes.size(), 3u);
    for (size_t s = 0; s < 3; ++s)
      for (int v = 0; v < 3; ++v)
        ASSERT_EQ(meshes[s].vertices[size_t(v)].alpha_cut, translucent[slots[s]] ? 255 - (100 + v) : 0)
            << want_names[i] << " mesh " << s;
  }
  // Whether a thread meets a material another is still resolving is up to timing: a few
  // rounds make it likely that some model is left to the calling thread's pass.
  for (size_t threads : {2, 3, 8, 16, 8, 16, 8, 16}) {
    const PropsRun r = run(threads);
    EXPECT_EQ(r.notes, one.notes) << threads;
    EXPECT_EQ(r.got.entity_models, one.got.entity_models) << threads;
    EXPECT_EQ(r.table.materials, one.table.materials) << threads;
    EXPECT_EQ(r.table.alpha_blend, one.table.alpha_blend) << threads;
    ASSERT_EQ(r.got.models.size(), one.got.models.size());
    for (size_t i = 0; i < one.got.models.size(); ++i) {
      ASSERT_EQ(bool(r.got.models[i]), bool(one.got.models[i])) << threads << " " << i;
      if (!one.got.models[i]) continue;
      EXPECT_EQ(r.got.models[i]->materials, one.got.models[i]->materials) << threads << " " << i;
      for (size_t s = 0; s < 3; ++s)
        ASSERT_EQ(r.got.models[i]->model.lods[0].meshes[s].vertices, one.got.models[i]->model.lods[0].meshes[s].vertices)
            << threads << " " << i << " mesh " << s;
    }
  }
  tesk::pool::set_threads(0);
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
