// The world resource and its nodes over a synthetic map folder: lighting information,
// placed objects, aggregates, lightmap lookup and the load's failures.
#include "engines/source2/scene/world/world.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/pool.h"
#include "engines/source2/support/map_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using tesk_test::message_of;
using world::Mat3x4;
using world::World;

// The translation sits in the fourth column of each row.
Mat3x4 shifted(float x) { return {{{1, 0, 0, x}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

// A channel above 1.5 marks the whole tint as bytes, and then all three are divided by 255, small
// ones included: 0.5 becomes 0.5 / 255. The fourth number takes no part in that decision, so an
// alpha of 200 leaves 0.25, 0.5, 1 as they are. Anything without three numbers gives white.
TEST(S2World, TintOf) {
  struct Case {
    const char* name;
    kv3::Value tint;
    world::Rgb want;
  };
  const std::vector<Case> cases = {
      {"bytes", floats({255, 128, 0}), {1, 128 / 255.0f, 0}},
      {"one channel past 1.5 scales all", floats({0.5, 0.5, 2}), {0.5f / 255, 0.5f / 255, 2.0f / 255}},
      {"1.5 itself stays", floats({1, 1, 1.5}), {1, 1, 1.5}},
      {"alpha ignored", floats({0.25, 0.5, 1, 200}), {0.25, 0.5, 1}},
      {"two floats", floats({3, 3}), {1, 1, 1}},
      {"not numbers", str("red"), {1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(world::tint_of(obj({{"m_vTintColor", c.tint}})), c.want) << c.name;
  EXPECT_EQ(world::tint_of(obj({})), (world::Rgb{1, 1, 1}));
}

TEST(S2World, SceneObjects) {
  struct Case {
    const char* name;
    kv3::Object object;
    std::optional<world::Placed> want;
  };
  // Appends a case's fields to an object whose model path uses backslashes, so each case built on
  // it also checks the normalised path.
  auto base = [](kv3::Object more) {
    kv3::Object o = {{"m_renderableModel", str("models\\props\\a.vmdl")}};
    for (auto& m : more) o.push_back(std::move(m));
    return o;
  };
  auto placed = [](std::optional<Mat3x4> t, bool overlay) {
    return world::Placed{"models/props/a.vmdl", t, {1, 1, 1}, overlay};
  };
  // A transform is kept only with twelve numbers and a real difference from the identity: a shift
  // of 5e-7 is dropped, one of 1e-5 stays. The overlay flag comes either from bit 8192 of a number
  // or from the upper-case word inside a string.
  const std::vector<Case> cases = {
      {"plain, path normalised", base({}), placed(std::nullopt, false)},
      {"identity dropped", base({{"m_vTransform", identity3x4()}}), placed(std::nullopt, false)},
      {"within 1e-6 dropped", base({{"m_vTransform", floats({1, 0, 0, 5e-7, 0, 1, 0, 0, 0, 0, 1, 0})}}),
       placed(std::nullopt, false)},
      {"1e-6 off kept", base({{"m_vTransform", floats({1, 0, 0, 1e-5, 0, 1, 0, 0, 0, 0, 1, 0})}}), placed(shifted(1e-5f), false)},
      {"eleven numbers", base({{"m_vTransform", floats({1, 0, 0, 9, 0, 1, 0, 0, 0, 0, 1})}}), placed(std::nullopt, false)},
      {"overlay bit 8192", base({{"m_nObjectTypeFlags", i64(8192)}}), placed(std::nullopt, true)},
      {"bit 4096 is not", base({{"m_nObjectTypeFlags", i64(4096)}}), placed(std::nullopt, false)},
      {"OVERLAY in a string", base({{"m_nObjectTypeFlags", str("RENDER|OVERLAY|STATIC")}}), placed(std::nullopt, true)},
      {"lower-case string is not", base({{"m_nObjectTypeFlags", str("overlay")}}), placed(std::nullopt, false)},
      {"empty model skipped", {{"m_renderableModel", str("")}}, std::nullopt},
      {"no model skipped", {{"m_vTransform", identity3x4()}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The bare 3 after the object is not an object and must be passed over without leaving an
    // empty placement.
    world::WorldNode n = world::parse_node("maps\\m\\node0", obj({{"m_sceneObjects", arr({obj(c.object), i64(3)})}}));
    EXPECT_EQ(n.prefix, "maps/m/node0");
    // Has to be an ASSERT, since placed[0] is read next.
    ASSERT_EQ(n.placed.size(), c.want ? 1u : 0u) << c.name;
    if (c.want) EXPECT_EQ(n.placed[0], *c.want) << c.name;
  }
  // A node value that is no object still yields a node with its prefix and empty lists.
  EXPECT_EQ(world::parse_node("p", str("x")), (world::WorldNode{"p", {}, {}}));
}

// Transforms are dealt out in order to the flagged fragments. The two-number entry is dropped from
// the list first, so the flagged fragments get the shift, then the identity, then nothing; the
// unflagged one between them uses up no entry. The flag may be a boolean or a nonzero integer.
TEST(S2World, AggregateTransformsGoOnlyToFlaggedFragments) {
  kv3::Value agg = obj({
      {"m_renderableModel", str("models/agg.vmdl")},
      {"m_fragmentTransforms",
       arr({floats({1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0}), floats({1, 2}), identity3x4()})},
      {"m_aggregateMeshes",
       arr({obj({{"m_bHasTransform", boolean(true)}, {"m_nDrawCallIndex", i64(2)}, {"m_vTintColor", floats({255, 0, 0})}}),
            obj({{"m_bHasTransform", boolean(false)}, {"m_nDrawCallIndex", i64(-4)}, {"m_nLODGroupMask", i64(6)}}),
            obj({{"m_bHasTransform", i64(1)}, {"m_nLODGroupMask", str("x")}}),
            obj({{"m_bHasTransform", boolean(true)}}), i64(7)})},
  });
  world::WorldNode n = world::parse_node("p", obj({{"m_aggregateSceneObjects", arr({agg})}}));
  ASSERT_EQ(n.aggregates.size(), 1u);
  const world::Aggregate& a = n.aggregates[0];
  EXPECT_EQ(a.model, "models/agg.vmdl");
  // Each fragment is draw call, LOD mask, transform, tint. A negative draw call becomes 0, and a
  // missing or non-numeric mask becomes 1. The bare 7 still yields a default fragment, so
  // positions match the source array.
  std::vector<world::Fragment> want = {
      {2, 1, shifted(1), {1, 0, 0}},
      {0, 6, std::nullopt, {1, 1, 1}},
      {0, 1, Mat3x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, {1, 1, 1}},  // the identity is kept
      {0, 1, std::nullopt, {1, 1, 1}},                                        // past the list
      {},
  };
  EXPECT_EQ(a.fragments, want);
}

// The whole file name before ".vtex" has to match, whatever its case: neither "irradiance.vtex_c"
// nor "irradiance_sh.vtex" answers to "irradiance". An empty name finds nothing, even with the
// bare "vtex" in the list.
TEST(S2World, LightmapNamed) {
  World w;
  w.lightmaps = {"maps/m/lm/irradiance.vtex_c", "maps/m/lm/irradiance_sh.vtex", "maps/m/lm/Irradiance.vtex",
                 "vtex", "direct_light_shadows.VTEX", "x/direct_light_shadows.vtex"};
  EXPECT_EQ(w.lightmap_named("irradiance"), "maps/m/lm/Irradiance.vtex");
  EXPECT_EQ(w.lightmap_named("IRRADIANCE"), "maps/m/lm/Irradiance.vtex");
  EXPECT_EQ(w.lightmap_named("direct_light_shadows"), "x/direct_light_shadows.vtex");
  EXPECT_EQ(w.lightmap_named(""), std::nullopt);
  EXPECT_EQ(w.lightmap_named("directional_irradiance"), std::nullopt);
}

TEST(S2World, Load) {
  MapFolder f;
  // Mixes slashes, backslashes and a stray number in the light map list. The prefix "gone" has no
  // file on purpose.
  f.put("maps/m/world.vwrld",
        world_value({"maps/m/node0", "maps\\m\\gone", "maps/m/node1"}, {"maps\\m\\entities\\default_ents.vents"},
                    {{"m_vLightmapUvScale", floats({0.5, 0.25})},
                     {"m_lightMaps", arr({str("maps\\m\\lm\\irradiance.vtex"), i64(4)})},
                     {"m_nLightmapGameVersionNumber", i64(2)},
                     {"m_bSHLightmaps", i64(3)}}),
        Kv3Options{4, 2});
  f.put("maps/m/node0.vwnod", obj({{"m_sceneObjects", arr({obj({{"m_renderableModel", str("a.vmdl")}})})}}));
  f.put("maps/m/node1.vwnod", obj({}), Kv3Options{2, 1});
  // Must exist before the load, or the warning would not be captured.
  tesk::log::Capture log(tesk::log::Level::Warn);
  World w = World::load(f.vfs(), "m");
  ASSERT_EQ(w.nodes.size(), 2u);
  EXPECT_EQ(w.nodes[0].prefix, "maps/m/node0");
  EXPECT_EQ(w.nodes[0].placed.size(), 1u);
  // The missing node leaves no gap: node1 takes index 1 although it is third in the world's list.
  EXPECT_EQ(w.nodes[1].prefix, "maps/m/node1");
  EXPECT_EQ(w.entity_lumps, std::vector<std::string>{"maps/m/entities/default_ents.vents"});
  EXPECT_EQ(w.lightmaps, std::vector<std::string>{"maps/m/lm/irradiance.vtex"});
  EXPECT_EQ(w.lightmap_named("irradiance"), "maps/m/lm/irradiance.vtex");
  EXPECT_EQ(w.lightmap_uv_scale, (std::array<float, 2>{0.5, 0.25}));
  EXPECT_EQ(w.lightmap_game_version, 2);
  // The integer 3 counts as true.
  EXPECT_TRUE(w.sh_lightmaps);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN tesk_bake::source2::world: maps/m/gone.vwnod: missing"});
}

TEST(S2World, LightingInformation) {
  struct Case {
    const char* name;
    kv3::Object world;
    std::vector<std::string> lightmaps;
    std::array<float, 2> scale;
    bool sh;
  };
  auto lm = [](const char* name, kv3::Value scale, kv3::Value sh) {
    return obj({{"m_lightMaps", arr({str(name)})}, {"m_vLightmapUvScale", scale}, {"m_bSHLightmaps", sh}});
  };
  // The two blocks are not merged. When world info is present its unusable scale, a lone 4, falls
  // back to {1, 1} instead of the baked {2, 3}, and its false wins over the baked true. A scale of
  // three numbers uses the first two.
  const std::vector<Case> cases = {
      {"baked info as the fallback", {{"m_bakedLightingInfo", lm("b.vtex", floats({2, 3}), boolean(true))}}, {"b.vtex"}, {2, 3}, true},
      {"world info first",
       {{"m_bakedLightingInfo", lm("b.vtex", floats({2, 3}), boolean(true))},
        {"m_worldLightingInfo", lm("w.vtex", num(4), boolean(false))}},
       {"w.vtex"}, {1, 1}, false},
      {"neither", {}, {}, {1, 1}, false},
      {"not an object", {{"m_worldLightingInfo", i64(1)}}, {}, {1, 1}, false},
      {"sh as zero", {{"m_worldLightingInfo", lm("w.vtex", floats({2, 3, 4}), i64(0))}}, {"w.vtex"}, {2, 3}, false},
  };
  for (const Case& c : cases) {
    MapFolder f;
    kv3::Object o = c.world;
    // Each world needs one readable node, because a load that ends up with none fails.
    o.push_back({"m_worldNodes", arr({obj({{"m_worldNodePrefix", str("n")}})})});
    f.put("maps/m/world.vwrld", obj(o));
    f.put("n.vwnod", obj({}));
    World w = World::load(f.vfs(), "m");
    EXPECT_EQ(w.lightmaps, c.lightmaps) << c.name;
    EXPECT_EQ(w.lightmap_uv_scale, c.scale) << c.name;
    EXPECT_EQ(w.sh_lightmaps, c.sh) << c.name;
  }
}

// Nodes are read on the pool, yet the nodes, the warnings and the failure are those of
// a serial read at any thread count: 40 nodes, every seventh missing, and then a broken
// one (its failure comes after the warnings of the missing nodes before it only).
TEST(S2World, NodesInOrderAtAnyThreadCount) {
  MapFolder f;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("maps/m/n" + std::to_string(i));
    // Leaves out 3, 10, 17, 24, 31 and 38, so 34 of the 40 nodes load and six warnings are
    // expected.
    if (i % 7 == 3) continue;
    kv3::Array placed;
    // Node i gets i % 5 + 1 objects with models numbered from i * 10, so swapped or mixed nodes
    // compare unequal. Node 4 gets m40 to m44.
    for (int k = 0; k <= i % 5; ++k) placed.push_back(obj({{"m_renderableModel", str("m" + std::to_string(i * 10 + k) + ".vmdl")}}));
    f.put(names.back() + ".vwnod", obj({{"m_sceneObjects", arr(std::move(placed))}}));
  }
  f.put("maps/m/world.vwrld", world_value(names, {}));
  // The capture lives inside the lambda, so each run returns its own warnings, copied out before
  // the capture ends.
  auto load = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    tesk::log::Capture log(tesk::log::Level::Warn);
    World w = World::load(f.vfs(), "m");
    return std::pair{std::move(w), log.lines()};
  };
  const auto [one, one_log] = load(1);
  ASSERT_EQ(one.nodes.size(), 34u);
  // n3 is missing, so n4 moves up to index 3.
  EXPECT_EQ(one.nodes[3].prefix, "maps/m/n4");
  EXPECT_EQ(one.nodes[3].placed.size(), 5u);
  EXPECT_EQ(one.nodes[3].placed[4].model, "m44.vmdl");
  EXPECT_EQ(one_log.size(), 6u);
  EXPECT_EQ(one_log[1], "WARN tesk_bake::source2::world: maps/m/n10.vwnod: missing");
  const auto [eight, eight_log] = load(8);
  EXPECT_EQ(eight, one);
  EXPECT_EQ(eight_log, one_log);

  // Breaks a node that loaded before (20 % 7 is 6). The nodes 24, 31 and 38 are missing as well,
  // but their warnings must not appear, even if a thread reached them before the failure was
  // known.
  f.put_bytes("maps/m/n20.vwnod_c", resource_file({{"DATA", {1, 2, 3, 4}}}));
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    tesk::log::Capture log(tesk::log::Level::Warn);
    // The magic is the bytes 1, 2, 3, 4 read as a little-endian number.
    EXPECT_EQ(message_of([&] { World::load(f.vfs(), "m"); }), "maps/m/n20.vwnod: DATA block: not binary KV3 (magic 0x4030201)");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN tesk_bake::source2::world: maps/m/n3.vwnod: missing",
                                                     "WARN tesk_bake::source2::world: maps/m/n10.vwnod: missing",
                                                     "WARN tesk_bake::source2::world: maps/m/n17.vwnod: missing"}))
        << threads;
  }
  // Undoes the thread count, which is shared by the whole process.
  tesk::pool::set_threads(0);
}

TEST(S2World, Failures) {
  struct Case {
    const char* name;
    std::function<void(const MapFolder&)> setup;
    std::string want;
  };
  // Each message starts with the path of the resource at fault, without the "_c" of the stored
  // file. Missing nodes alone are tolerated, but a world left with no node at all is an error.
  const std::vector<Case> cases = {
      {"no world", [](const MapFolder&) {}, "maps/m/world.vwrld is not in the search path"},
      {"all nodes missing", [](const MapFolder& f) { f.put("maps/m/world.vwrld", world_value({"a", "b"}, {})); },
       "maps/m/world.vwrld: no world nodes"},
      {"unnamed nodes", [](const MapFolder& f) {
         // An empty prefix and an entry that is no object are both skipped, which leaves no nodes
         // to load.
         f.put("maps/m/world.vwrld", obj({{"m_worldNodes", arr({obj({{"m_worldNodePrefix", str("")}}), i64(1)})}}));
       },
       "maps/m/world.vwrld: no world nodes"},
      {"broken world", [](const MapFolder& f) { f.put_bytes("maps/m/world.vwrld_c", resource_file({{"DATA", {1, 2, 3, 4}}})); },
       "maps/m/world.vwrld: DATA block: not binary KV3 (magic 0x4030201)"},
      {"world without DATA", [](const MapFolder& f) { f.put_bytes("maps/m/world.vwrld_c", resource_file({{"MDAT", {}}})); },
       "maps/m/world.vwrld: no DATA block"},
      {"broken node", [](const MapFolder& f) {
         // "a" loads, so the failure comes from "b" alone: a node that is present but unreadable
         // ends the load, where a missing one would just be warned about.
         f.put("maps/m/world.vwrld", world_value({"a", "b"}, {}));
         f.put("a.vwnod", obj({}));
         f.put_bytes("b.vwnod_c", resource_file({{"DATA", {1, 2, 3, 4}}}));
       },
       "b.vwnod: DATA block: not binary KV3 (magic 0x4030201)"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so files from one setup cannot satisfy the next.
    MapFolder f;
    c.setup(f);
    EXPECT_EQ(message_of([&] { World::load(f.vfs(), "m"); }), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tesk_bake::source2
