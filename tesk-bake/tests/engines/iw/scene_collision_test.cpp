// The collision stage over small clip maps built in memory: brush materials, flags,
// owners and planes; the "*N" references; damage volumes from trigger_hurt; the clip
// map's collision triangles; and the shared tools (corners of a plane-form triangle,
// connected pieces, soup hulls).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engines/iw/scene/collision.h"
#include "engines/iw/scene/scene.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene_fixture.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::report::Counts;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using namespace tesk_test::iw_scene;
using Iw3 = Z::Iw3;
using Iw4 = Z::Iw4;
using T5 = Z::T5;
using Strings = std::vector<std::string>;

template <typename T>
void put(Bytes& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A map with an empty world, a clip map and entities; `values` of a brush are material
// indices (CoD4, MW2) or surface-flags words (Black Ops).
template <typename Game>
struct Clip {
  using ClipMap = std::conditional_t<Game::IW4, Z::Iw4ClipMap, Z::ClipMap>;
  Map<Game> m{nullptr};
  ClipMap c;
  Bytes cmodels, partitions, tree, verts, indices;
  Bytes trigger_models, trigger_hulls;
  std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";

  Clip() {
    auto w = std::make_unique<typename Map<Game>::World>();
    w->name = "maps/mp/clip.d3dbsp";
    m.add(std::move(w));
    submodel(node({}), {}, {});  // the world
  }
  uint32_t material(std::string name, uint32_t surface_flags, uint32_t contents) {
    c.materials.push_back({std::move(name), surface_flags, contents});
    return uint32_t(c.materials.size() - 1);
  }
  int32_t node(std::vector<uint16_t> brushes) {
    Z::LeafBrushNode n;
    n.brushes = std::move(brushes);
    c.leaf_brush_nodes.push_back(n);
    return int32_t(c.leaf_brush_nodes.size() - 1);
  }
  void submodel(int32_t root, Vec3 lo, Vec3 hi) {
    if constexpr (Game::IW4) {
      Z::CModel cm;
      cm.mins = tesk::to_array(lo), cm.maxs = tesk::to_array(hi);
      cm.root_node = root;
      c.cmodels.push_back(cm);
    } else {
      const size_t at = cmodels.size();
      put(cmodels, at, lo), put(cmodels, at + 12, hi), put(cmodels, at + 64, root), put(cmodels, at + 68, 0);
    }
  }
  // A brush over the box (0, 0, 0)–(hi); its sides (planes +x at 1, 2, ...) are added
  // at the end of the side list unless `first` names a run.
  uint16_t brush(uint32_t contents, std::array<int64_t, 6> axial, std::vector<uint32_t> values = {},
                 std::optional<uint64_t> first = {}, uint32_t count = 0, Vec3 hi = {8, 8, 8}) {
    Z::Brush b;
    b.contents = contents;
    b.maxs = tesk::to_array(hi);
    b.first_side = first.value_or(c.sides.size());
    b.side_count = first ? count : uint32_t(values.size());
    for (size_t k = 0; k < 6; ++k) {
      if constexpr (Game::IS_T5)
        b.axial_flags[6 + k] = uint32_t(axial[k]), b.axial_flags[k] = 0xDEAD;
      else
        b.axial_materials[k] = int16_t(axial[k]);
    }
    for (uint32_t v : values) {
      float d = float(c.sides.size() + 1);
      if constexpr (Game::IW4) {
        c.sides.push_back({{1, 0, 0}, d, uint16_t(v)});
      } else {
        Z::Side s;
        s.normal = {1, 0, 0}, s.dist = d;
        if constexpr (Game::IS_T5)
          s.flags = {0xBEEF, v};
        else
          s.material = v;
        c.sides.push_back(s);
      }
    }
    c.brushes.push_back(b);
    return uint16_t(c.brushes.size() - 1);
  }
  uint32_t zone_material(std::string name) {
    const uint32_t held = m.image("held", 21, 2, 2, Bytes(16, 0x80));
    const uint32_t i = m.material(name, "wc_water", held);
    m.zone.names[{Z::fold<Game>(Game::AssetType::Material), name}] = i;
    return i;
  }
  void vertex(Vec3 p) { put(verts, verts.size(), p); }
  void triangle(uint16_t a, uint16_t b, uint16_t d) {
    for (uint16_t i : {a, b, d}) put(indices, indices.size(), i);
  }
  void partition(int32_t first, uint8_t count, uint8_t segment = 0) {
    if constexpr (Game::IW4) {
      const size_t at = partitions.size();
      put(partitions, at, count), put(partitions, at + 1, uint8_t(0)), put(partitions, at + 2, segment);
      put(partitions, at + 4, first), put(partitions, at + 8, uint64_t(0));
    } else {
      c.partitions.push_back({uint32_t(first), count, 0});
    }
  }
  void leaf(uint16_t material, int32_t partition, uint16_t children = 0) {
    const size_t at = tree.size();
    constexpr size_t MATERIAL = Game::IW4 ? 12 : 24;
    put(tree, at + 28, partition);
    put(tree, at + MATERIAL, material), put(tree, at + MATERIAL + 2, children);
    tree.resize(at + 32);
  }
  struct Out {
    ir::Scene scene;
    Report report;
    std::vector<std::pair<std::string, float>> progress;
    const ir::SceneModel& world() const { return scene.models.at(0); }
    const tesk::symbols::Source& brush_row(size_t i) const {
      return scene.provenance.sources.at(world().brush_rows.at(i));
    }
    const std::string& text(uint32_t i) const { return scene.provenance.strings[i]; }
  };
  Out build(bool with_clip_map = true) {
    if constexpr (Game::IW4) {
      c.partitions = m.own(partitions);
    } else {
      c.cmodels = m.own(cmodels);
    }
    c.aabb_trees = m.own(tree);
    c.verts = m.own(verts);
    c.tri_indices = m.own(indices);
    if (with_clip_map) m.add(std::move(c));
    m.entity_text = entities;
    Out out;
    Options o;
    o.map = "mp_clip";
    auto zone = m.take();
    if constexpr (Game::IW4) {
      auto& ents = std::get<Z::MapEnts>(zone.assets.back());
      ents.trigger_models.bytes = m.own(trigger_models);
      ents.trigger_hulls.bytes = m.own(trigger_hulls);
    }
    out.scene = S::build_zone<Game>(std::move(zone), m.files, o, out.report,
                                    [&](std::string_view stage, float f) { out.progress.emplace_back(stage, f); });
    return out;
  }
};

// The notes of the stages before the closing's two, without the entities stage's note
// on the synthetic spawn (these maps hold no spawn entity).
Strings early_notes(const Report& r) {
  Strings out;
  for (auto it = r.notes.begin(); it != r.notes.end() - 2; ++it)
    if (*it != "no spawn entities; a synthetic spawn is placed above the centre") out.push_back(*it);
  return out;
}

std::string entity(std::initializer_list<std::pair<const char*, const char*>> keys) {
  std::string out = "{\n";
  for (auto [k, v] : keys) out += fmt::format("\"{}\" \"{}\"\n", k, v);
  return out + "}\n";
}

constexpr uint32_t METAL = 13u << 20, WOOD = 21u << 20, BARK = 1u << 20;

// CoD4 and MW2 choose by material names; the table's brushes, in order.
template <typename Game>
void brush_materials() {
  Clip<Game> t;
  const uint32_t caulk = t.material("caulk", 0, 1), caulk2 = t.material("tools/caulk2", 0, 1);
  const uint32_t metal = t.material("metal_wall", METAL, 1), wood = t.material("wood_wall", WOOD, 1);
  const uint32_t murky = t.material("water_murky", 0, 0x20), clip = t.material("clip_player", 0, 0x10000);
  const uint32_t ladder = t.material("ladder_metal", METAL | 0x8, 1);
  t.material("Water_Big", 0, 0x20);  // not "water": the match is case-sensitive
  t.zone_material("water_murky");
  const uint32_t M = metal, W = wood, C = caulk, C2 = caulk2;
  t.brush(1, {C, C, C, C2, C2, C2}, {C2});                           // 0 caulk only: named after the most used
  t.brush(1, {W, W, W, M, M, M});                                    // 1 a tie: the smaller index
  t.brush(0x21, {murky, murky, murky, murky, murky, murky});         // 2 water with solid
  t.brush(0x10000, {clip, clip, clip, clip, clip, clip});            // 3 player clip alone
  t.brush(0x12000, {clip, clip, clip, clip, clip, clip});            // 4 with shot clip
  t.brush(1, {-1, -1, -1, -1, -1, M}, {}, t.c.sides.size() - 1, 5);  // 5 sides past the list
  t.brush(0x20, {M, M, M, M, M, murky});                             // 6 water: its sixth axial material
  t.brush(1, {ladder, ladder, ladder, M, M, -1});                    // 7 ladder
  t.brush(0x4, {M, M, M, M, M, M});                                  // not kept: neither solid, clip nor water
  t.brush(1, {M, M, M, M, M, M});                                    // 9 a trigger's: dropped
  t.brush(1, {W, W, W, W, W, W});                                    // 10 a script brush model's: kept, moved
  t.brush(1, {40, 41, 42, -1, -1, -1});                              // 11 no valid material
  t.submodel(t.node({9}), {}, {});
  t.submodel(t.node({10}), {}, {});
  t.entities += entity({{"classname", "trigger_multiple"}, {"model", "*1"}});
  t.entities += entity({{"classname", "script_brushmodel"}, {"model", "*2"}, {"origin", "10 20 30"}});
  auto r = t.build();
  const auto& brushes = r.world().brushes;
  ASSERT_EQ(brushes.size(), 10u);
  struct Row {
    uint32_t index, flags;
    uint8_t kind;
    std::string name, extra;
  };
  const std::vector<Row> want = {
      {0, 0x10, 0, "tools/caulk2", "surf default 0x0 contents 0x1"},
      {1, 0x2, 0, "metal_wall", "surf metal 0xd00000 contents 0x1"},
      {2, 0, 0, "water_murky", "surf default 0x0 contents 0x21"},
      {3, 0x130, 5, "clip_player", "surf default 0x0 contents 0x10000"},
      {4, 0x10, 5, "clip_player", "surf default 0x0 contents 0x12000"},
      {5, 0x2, 0, "metal_wall", "surf metal 0xd00000 contents 0x1"},
      {6, 0x42, 5, "metal_wall", "surf metal 0xd00000 contents 0x20"},
      {7, 0x3, 0, "ladder_metal", "surf metal 0xd00008 contents 0x1"},
      {10, 0x4, 0, "wood_wall", "surf wood 0x1500000 contents 0x1"},
      {11, 0, 0, "", "surf default 0x0 contents 0x1"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = r.brush_row(i);
    EXPECT_EQ(row.index, want[i].index);
    EXPECT_EQ(brushes[i].flags, want[i].flags);
    EXPECT_EQ(brushes[i].kind, want[i].kind);
    EXPECT_EQ(r.text(row.name), want[i].name);
    EXPECT_EQ(r.text(row.extra), want[i].extra);
    EXPECT_EQ(row.kind, 1);
    EXPECT_EQ(row.model, 0u);
    EXPECT_EQ(row.entity, want[i].index == 10 ? 2u : ir::NONE);
    EXPECT_EQ(brushes[i].material.has_value(), want[i].index == 6);
  }
  EXPECT_EQ(r.brush_row(7).key_a, METAL | 0x8);
  EXPECT_EQ(r.brush_row(2).key_b, 0x21u);
  // Six axial planes, then the one side left in the list.
  const std::vector<ir::Plane> past = {{-1, 0, 0, 0}, {1, 0, 0, 8}, {0, -1, 0, 0}, {0, 1, 0, 8},
                                       {0, 0, -1, 0}, {0, 0, 1, 8}, {1, 0, 0, 1}};
  EXPECT_EQ(brushes[5].planes, past);
  const std::vector<ir::Plane> moved = {{-1, 0, 0, -10}, {1, 0, 0, 18},   {0, -1, 0, -20},
                                        {0, 1, 0, 28},   {0, 0, -1, -30}, {0, 0, 1, 38}};
  EXPECT_EQ(brushes[8].planes, moved);
  EXPECT_EQ(r.report.brushes, 12u);
  EXPECT_EQ(r.report.ladder_colliders, 1u);
  EXPECT_EQ(early_notes(r.report),
            (Strings{"1 script brush models keep their collision", "clip materials named water: water_murky 0x20"}));
}

TEST(IwSceneCollision, BrushMaterialsFlagsAndOwners) {
  brush_materials<Iw3>();
  brush_materials<Iw4>();
}

TEST(IwSceneCollision, BlackOpsChoosesBySurfaceFlags) {
  Clip<T5> t;
  t.material("water_t5", 0x77, 0x20);
  t.material("named_by_flags", 0x80000000u, 1);
  t.material("named_by_contents", 0x5, 0x10001);
  t.material("murk", 0x6, 0x24);
  t.zone_material("water_t5");
  const int64_t NEG = 0x80000000, POS = 0x00100000, TOOL = 0x80;
  t.brush(1, {POS, POS, POS, NEG, NEG, NEG});                      // a tie: the smaller signed value
  t.brush(0x10001, {TOOL, TOOL, TOOL, TOOL, TOOL, TOOL});          // all tool: the first value
  t.brush(1, {TOOL, TOOL, TOOL, TOOL, BARK, BARK}, {BARK | 0x8});  // the counted non-tool value
  // Water: named after "murk" by its contents, its material the map's first water one.
  t.brush(0x24, {TOOL, TOOL, TOOL, TOOL, TOOL, TOOL});
  auto r = t.build();
  const auto& b = r.world().brushes;
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(r.brush_row(0).key_a, 0x80000000u);
  EXPECT_EQ(r.text(r.brush_row(0).name), "named_by_flags");
  EXPECT_EQ(b[0].flags, 0u);
  EXPECT_EQ(r.brush_row(1).key_a, 0x80u);
  EXPECT_EQ(r.text(r.brush_row(1).name), "named_by_contents");
  EXPECT_EQ(b[1].flags, 0x10u);
  EXPECT_EQ(r.brush_row(2).key_a, BARK);
  EXPECT_EQ(b[2].flags, 0x4u);
  EXPECT_EQ(r.text(r.brush_row(3).name), "murk");
  EXPECT_EQ(b[3].flags, 0x40u);
  EXPECT_TRUE(b[3].material.has_value());
  EXPECT_EQ(r.report.ladder_colliders, 0u);
}

TEST(IwSceneCollision, ScriptBrushModelReferences) {
  struct Case {
    const char* model;
    bool counted, kept;  // kept: the brush of submodel 1
  };
  const Case cases[] = {{"*", false, false},
                        {"*+", false, false},
                        {"*-1", false, false},
                        {"*3x", false, false},
                        {"* 1", false, false},
                        {"*18446744073709551616", false, false},
                        {"*18446744073709551615", true, false},
                        {"*+1", true, true},
                        {"*01", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Clip<Iw4> t;
    t.brush(1, {-1, -1, -1, -1, -1, -1});
    t.submodel(t.node({0}), {}, {});
    t.entities += entity({{"classname", "script_brushmodel"}, {"model", c.model}});
    auto r = t.build();
    EXPECT_EQ(r.world().brushes.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(early_notes(r.report), c.counted ? Strings{"1 script brush models keep their collision"} : Strings{});
  }
  EXPECT_EQ(S::model_number("+7"), 7u);
  EXPECT_EQ(S::model_number("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(S::model_number("-1"), std::nullopt);
}

// Hostile CoD4 brushes all naming one long run of sides: the stage reads a bounded
// number of sides in all, and the first brushes keep theirs.
TEST(IwSceneCollision, SharedSideRunsStayBounded) {
  Clip<Iw3> t;
  t.brush(1, {-1, -1, -1, -1, -1, -1}, std::vector<uint32_t>(1000, 0));
  for (int i = 0; i < 2999; ++i) t.brush(1, {-1, -1, -1, -1, -1, -1}, {}, 0, 0xFFFFFFFFu);
  auto r = t.build();
  const auto& b = r.world().brushes;
  ASSERT_EQ(b.size(), 3000u);
  uint64_t planes = 0;
  for (const auto& x : b) planes += x.planes.size();
  EXPECT_EQ(b[1].planes.size(), 1006u);
  EXPECT_EQ(b.back().planes.size(), 6u);
  EXPECT_LE(planes, 6 * 3000 + 4 * 1000 + (1u << 20));
}

TEST(IwSceneCollision, NoClipMap) {
  Clip<Iw3> t;
  t.entities += entity({{"classname", "trigger_hurt"}, {"model", "*1"}});
  auto r = t.build(false);
  EXPECT_TRUE(r.world().brushes.empty());
  EXPECT_TRUE(r.world().hulls.empty());
  EXPECT_TRUE(r.scene.hurt_volumes.empty());
  EXPECT_TRUE(r.report.dropped_brush_entities.empty());
  const std::vector<std::pair<std::string, float>> want = {{"read", 0.0f},   {"world", 0.05f},    {"lightmaps", 0.2f},
                                                           {"models", 0.3f}, {"collision", 0.5f}, {"entities", 0.7f}};
  ASSERT_GE(r.progress.size(), want.size());
  EXPECT_EQ(decltype(r.progress)(r.progress.begin(), r.progress.begin() + 6), want);
}

// The damage volumes; `Game` decides whether "?N" names trigger hulls.
template <typename Game>
void hurt() {
  Clip<Game> t;
  for (float x : {0.0f, 100.0f, 200.0f}) {
    const uint16_t b = t.brush(0x400, {-1, -1, -1, -1, -1, -1});
    t.c.brushes[b].mins = {x, 0, 0}, t.c.brushes[b].maxs = {x + 8, 8, 8};
  }
  const uint16_t flat = t.brush(0x400, {-1, -1, -1, -1, -1, -1}, {}, {}, 0, {8, 8, -1});
  t.submodel(t.node({0, 1, 2, 999}), {}, {});           // 1: three brushes, one past the list
  t.submodel(t.node({flat}), {0, 0, 0}, {10, 20, 30});  // 2: no usable brush
  t.submodel(t.node({}), {0, 0, 0}, {10, 20, 0});       // 3: neither brush nor box
  auto hurt_at = [&](const char* model, const char* dmg, const char* origin = "0 0 0") {
    std::string e = "{\n\"classname\" \"trigger_hurt\"\n\"targetname\" \"pit\"\n";
    if (model) e += fmt::format("\"model\" \"{}\"\n", model);
    if (dmg) e += fmt::format("\"dmg\" \"{}\"\n", dmg);
    t.entities += e + fmt::format("\"origin\" \"{}\"\n}}\n", origin);
  };
  hurt_at("*1", " 20 ");
  hurt_at("*2", "100", "100 0 0");
  hurt_at("*9", "-1");
  hurt_at("*3", nullptr);
  hurt_at(nullptr, "x");
  hurt_at("xyz", "5");
  hurt_at("?0", nullptr);
  hurt_at("?1", nullptr);
  hurt_at("?2", "x", "0 0 10");
  if constexpr (Game::IW4) {
    for (auto [count, first] : {std::pair{0, 0}, {2, 7}, {2, 0}}) {
      const size_t at = t.trigger_models.size();
      put(t.trigger_models, at, uint32_t(0));
      put(t.trigger_models, at + 4, uint16_t(count)), put(t.trigger_models, at + 6, uint16_t(first));
    }
    for (auto [c, h] : {std::pair{Vec3{0, 0, 0}, Vec3{1, 1, 1}}, {Vec3{10, 0, 0}, Vec3{1, 2, 3}}}) {
      const size_t at = t.trigger_hulls.size();
      put(t.trigger_hulls, at, c), put(t.trigger_hulls, at + 12, h), put(t.trigger_hulls, at + 24, uint64_t(0));
    }
  }
  auto r = t.build();
  const auto& v = r.scene.hurt_volumes;
  const tesk::HurtKind twenty = tesk::HurtDamage{20, 0.05f}, five = tesk::HurtDamage{5, 0.05f};
  ASSERT_EQ(v.size(), Game::IW4 ? 5u : 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i].name, "trigger_hurt pit");
    EXPECT_EQ(v[i].kind, twenty);
    EXPECT_EQ(v[i].lo, (tesk::Point3{100.0f * float(i), 0, -8}));
    EXPECT_EQ(v[i].hi, (tesk::Point3{100.0f * float(i) + 8, 8, 0}));
  }
  EXPECT_EQ(v[3].kind, tesk::HurtKind{tesk::HurtKill{}});
  EXPECT_EQ(v[3].lo, (tesk::Point3{100, 0, -20}));
  EXPECT_EQ(v[3].hi, (tesk::Point3{110, 30, 0}));
  Strings notes{"trigger_hurt *2: no brushes, cmodel bounds used"};
  Counts tally{{"trigger_hurt (no brush model)", 2}, {"trigger_hurt (no volume)", 2}};
  if constexpr (Game::IW4) {
    EXPECT_EQ(v[4].kind, five);
    EXPECT_EQ(v[4].lo, (tesk::Point3{-1, 7, -2}));
    EXPECT_EQ(v[4].hi, (tesk::Point3{11, 13, 2}));
    notes.push_back("trigger_hurt ?2: trigger bounds used");
    tally["trigger_hurt (no volume)"] = 4;
  } else {
    tally["trigger_hurt (no brush model)"] = 5;
  }
  EXPECT_EQ(early_notes(r.report), notes);
  EXPECT_EQ(r.report.dropped_brush_entities, tally);
}

TEST(IwSceneCollision, TriggerHurtVolumes) {
  hurt<Iw3>();
  hurt<Iw4>();
  hurt<T5>();
}

// Lowest and highest z of a hull's points.
std::pair<float, float> z_range(const ir::Hull& h) {
  float lo = std::numeric_limits<float>::max(), hi = -lo;
  for (const Vec3& p : h.points) lo = std::min(lo, p.z), hi = std::max(hi, p.z);
  return {lo, hi};
}

// Separate triangles at x = 0, 100, ...: one facing up, then `downs` facing down.
template <typename Game>
void winding(int downs) {
  SCOPED_TRACE(downs);
  Clip<Game> t;
  for (int k = 0; k <= downs; ++k) {
    const float x = 100.0f * float(k);
    t.vertex({x, 0, 0}), t.vertex({x + 32, 0, 0}), t.vertex({x, 32, 0});
    const uint16_t a = uint16_t(3 * k);
    if (k == 0)
      t.triangle(a, a + 1, a + 2);
    else
      t.triangle(a, a + 2, a + 1);
  }
  t.partition(0, uint8_t(downs + 1));
  auto r = t.build();
  const auto& hulls = r.world().hulls;
  ASSERT_EQ(hulls.size(), size_t(downs + 1));
  const bool flipped = downs > 1;
  // A slab lies behind its triangle: below an upward one. Found by their x.
  for (const auto& h : hulls) {
    float x = 1e9f;
    for (const Vec3& p : h.points) x = std::min(x, p.x);
    const bool up = x < 50;
    EXPECT_EQ(z_range(h).first < 0, up != flipped) << x;
    EXPECT_EQ(h.kind, 2);
  }
  EXPECT_EQ(r.report.patch_colliders, uint64_t(downs + 1));
}

TEST(IwSceneCollision, TriangleWindingTieAndOneMoreDown) {
  winding<Iw3>(1);
  winding<Iw3>(2);
  winding<Iw4>(2);
  winding<T5>(1);
}

// Partition materials, triangles taken once, anonymous groups, bad indices.
template <typename Game>
void partitions() {
  Clip<Game> t;
  const uint32_t bark = t.material("bark_tree", BARK | 0x8, 1);
  t.material("rock", 17u << 20, 1);
  for (int k = 0; k < 4; ++k) {
    const float x = 100.0f * float(k);
    t.vertex({x, 0, 0}), t.vertex({x + 32, 0, 0}), t.vertex({x, 32, 0});
    t.triangle(uint16_t(3 * k), uint16_t(3 * k + 1), uint16_t(3 * k + 2));
  }
  t.triangle(0, 1, 200);  // 4: a corner past the vertices
  t.partition(0, 2);      // 0: triangles 0, 1
  t.partition(1, 2);      // 1: triangle 1 again, then 2
  t.partition(-5, 1);     // 2: from 0, all taken
  t.partition(3, 9);      // 3: 3, then 4 (bad), then past the indices
  t.leaf(1, 1, 2);        // not a leaf
  t.leaf(bark, 1);
  t.leaf(1, 1);   // a later leaf for the same partition
  t.leaf(1, -3);  // partition 0
  auto r = t.build();
  // Material 0 (bark): triangle 2; material 1: triangles 0 and 1; 0xFFFF: triangle 3.
  const auto& rows = r.scene.provenance.sources;
  std::vector<uint32_t> indices;
  for (const auto& row : rows)
    if (row.kind == 3) indices.push_back(row.index);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 0xFFFF}));
  for (const auto& row : rows) {
    if (row.kind != 3) continue;
    if (row.index == 0) {
      EXPECT_EQ(r.text(row.name), "bark_tree");
      EXPECT_EQ(r.text(row.extra), "surf bark 0x100008");
      EXPECT_EQ(row.key_a, BARK | 0x8);
      EXPECT_EQ(row.key_b, 1u);
    } else if (row.index == 0xFFFF) {
      EXPECT_EQ(r.text(row.name), "");
      EXPECT_EQ(r.text(row.extra), "surf default 0x0");
      EXPECT_EQ(row.key_a, 0u);
    } else {
      EXPECT_EQ(r.text(row.name), "rock");
    }
  }
  const auto& hulls = r.world().hulls;
  ASSERT_EQ(hulls.size(), 4u);
  // Ascending material: bark's triangle 2, the two of rock in either order, triangle 3.
  std::vector<float> xs;
  for (const auto& h : hulls) {
    float lo = 1e9f;
    for (const Vec3& p : h.points) lo = std::min(lo, p.x);
    xs.push_back(std::round(lo));
  }
  if (xs[1] > xs[2]) std::swap(xs[1], xs[2]);
  EXPECT_EQ(xs, (std::vector<float>{200, 0, 100, 300}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hulls[i].flags, i == 0 ? 5u : 0u) << i;
  EXPECT_EQ(r.report.patch_colliders, 4u);
  EXPECT_EQ(early_notes(r.report),
            Game::IW4 ? Strings{"1 collision triangles index past the 12 clip vertices"} : Strings{});
}

TEST(IwSceneCollision, PartitionsAndMaterials) {
  partitions<Iw3>();
  partitions<Iw4>();
  partitions<T5>();
}

// The sky seal: a brush with any face whose surface flags hold the sky bit (0x4), and
// the collision triangles of a sky material, carry the collider sky bit 0x8 beside the
// flags they had; a brush without such a face does not.
template <typename Game>
void sky_faces() {
  Clip<Game> t;
  // Black Ops lists a brush's surface-flags words and names it by equal flags: its tool
  // material carries the nodraw bit, as the game's do.
  const uint32_t sky = t.material("sky_yard", 0x4, 1), metal = t.material("metal_wall", METAL, 1);
  const uint32_t caulk = t.material("caulk", Game::IS_T5 ? 0x80 : 0, 1);
  auto v = [&](uint32_t m) { return Game::IS_T5 ? int64_t(t.c.materials[m].surface_flags) : int64_t(m); };
  const int64_t S = v(sky), M = v(metal), C = v(caulk);
  t.brush(1, {S, S, S, S, S, S});                                      // 0 all sky
  t.brush(1, {C, C, C, C, C, C}, {uint32_t(S)});                       // 1 caulk with one sky side
  t.brush(1, {M, M, M, M, M, M}, {uint32_t(S)});                       // 2 metal with one sky side
  t.brush(1, {M, M, M, M, M, M});                                      // 3 no sky face
  t.brush(0x10000, {S, S, S, S, S, S});                                // 4 player clip over the sky
  for (int k = 0; k < 2; ++k) {
    const float x = 100.0f * float(k);
    t.vertex({x, 0, 0}), t.vertex({x + 32, 0, 0}), t.vertex({x, 32, 0});
    t.triangle(uint16_t(3 * k), uint16_t(3 * k + 1), uint16_t(3 * k + 2));
    t.partition(k, 1);
  }
  t.leaf(uint16_t(metal), 0);
  t.leaf(uint16_t(sky), 1);
  auto r = t.build();
  const auto& b = r.world().brushes;
  ASSERT_EQ(b.size(), 5u);
  const std::pair<uint32_t, const char*> want[] = {
      {0x8, "sky_yard"}, {0x8, "sky_yard"}, {0xA, "metal_wall"}, {0x2, "metal_wall"}, {0x138, "sky_yard"}};
  for (size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i].flags, want[i].first);
    EXPECT_EQ(r.text(r.brush_row(i).name), want[i].second);
  }
  // Hulled per material in ascending order: the sky triangle's, then the metal one's.
  const auto& hulls = r.world().hulls;
  ASSERT_EQ(hulls.size(), 2u);
  EXPECT_EQ(hulls[0].flags, 0x8u);
  EXPECT_EQ(hulls[1].flags, 0x2u);
  EXPECT_EQ(r.report.ladder_colliders, 0u) << "the sky bit of a material is not its ladder bit";
}

TEST(IwSceneCollision, SkyFacesAndSkyTriangles) {
  sky_faces<Iw3>();
  sky_faces<Iw4>();
  sky_faces<T5>();
}

TEST(IwSceneCollision, Mw2VertexSegments) {
  Clip<Iw4> t;
  for (int i = 0; i < 2048; ++i) t.vertex({0, 0, -1000});
  t.vertex({0, 0, 0}), t.vertex({32, 0, 0}), t.vertex({0, 32, 0});
  t.triangle(0, 1, 2);
  t.partition(0, 1, 2);
  auto r = t.build();
  ASSERT_EQ(r.world().hulls.size(), 1u);
  EXPECT_GT(z_range(r.world().hulls[0]).second, -100);
  EXPECT_EQ(early_notes(r.report), Strings{});
}

TEST(IwSceneCollision, NoPartitions) {
  Clip<Iw3> t;
  t.vertex({0, 0, 0}), t.vertex({32, 0, 0}), t.vertex({0, 32, 0});
  t.triangle(0, 1, 2);
  t.leaf(0, 0);
  auto r = t.build();
  EXPECT_TRUE(r.world().hulls.empty());
  for (const auto& row : r.scene.provenance.sources) EXPECT_NE(row.kind, 3);
  EXPECT_EQ(r.report.patch_colliders, 0u);
}

// A collision triangle in plane form with corners a, b = a + (2, 0, 0) · s and
// c = a + (0, 4, 0), on the plane z = a.z.
std::array<uint8_t, 48> plane_form(std::array<float, 12> f) {
  std::array<uint8_t, 48> out;
  std::memcpy(out.data(), f.data(), 48);
  return out;
}

TEST(IwSceneCollision, CollTriCorners) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Corners (10, 20, 5), (12, 20, 5), (10, 24, 5).
  auto got = S::coll_tri_corners(plane_form({0, 0, 1, 5, 0.5f, 0, 0, 5, 0, 0.25f, 0, 5}));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0], (Vec3{10, 20, 5}));
  EXPECT_EQ((*got)[1], (Vec3{12, 20, 5}));
  EXPECT_EQ((*got)[2], (Vec3{10, 24, 5}));
  struct Case {
    const char* what;
    std::array<float, 12> f;
  };
  const Case none[] = {
      {"s and t parallel", {0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"det below 1e-9", {0, 0, 1, 0, 1e-5f, 0, 0, 0, 0, 1e-5f, 0, 0}},
      {"not a number", {0, 0, 1, nan, 1, 0, 0, 0, 0, 1, 0, 0}},
      {"infinite corner", {0, 0, 1, inf, 1, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : none) EXPECT_FALSE(S::coll_tri_corners(plane_form(c.f))) << c.what;
  // A det of 1e-8 still solves.
  EXPECT_TRUE(S::coll_tri_corners(plane_form({0, 0, 1, 0, 1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0})));
}

TEST(IwSceneCollision, ConnectedPieces) {
  // Triangles 0 and 2 meet at vertex 2; triangle 1 stands alone.
  const std::vector<Vec3> p = {{0, 0, 0},  {1, 0, 0},  {2, 0, 0}, {10, 0, 0},
                               {11, 0, 0}, {12, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const std::vector<tesk_bake::hull::Tri> tris = {{0, 1, 2}, {3, 4, 5}, {2, 6, 7}};
  const auto pieces = S::connected_pieces(p, tris);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].points, (std::vector<Vec3>{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}}));
  EXPECT_EQ(pieces[0].triangles, (std::vector<tesk_bake::hull::Tri>{{0, 1, 2}}));
  EXPECT_EQ(pieces[1].points.size(), 5u);
  EXPECT_EQ(pieces[1].points[3], (Vec3{3, 0, 0}));
  EXPECT_EQ(pieces[1].triangles, (std::vector<tesk_bake::hull::Tri>{{0, 1, 2}, {2, 3, 4}}));
  // Equal vertex counts keep the order of their first triangles.
  const auto same = S::connected_pieces(p, std::vector<tesk_bake::hull::Tri>{{3, 4, 5}, {0, 1, 2}});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0].points[0], (Vec3{10, 0, 0}));
}

TEST(IwSceneCollision, SoupHulls) {
  EXPECT_TRUE(S::soup_hulls_of({{0, 0, 0}}, {}, 4, 3).empty());
  auto hulls = S::soup_hulls_of({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}, {{0, 1, 2}, {0, 2, 3}}, 4, 3);
  ASSERT_EQ(hulls.size(), 1u);
  EXPECT_EQ(hulls[0].flags, 4u);
  EXPECT_EQ(hulls[0].kind, 3);
  EXPECT_FALSE(hulls[0].material);
}

}  // namespace
