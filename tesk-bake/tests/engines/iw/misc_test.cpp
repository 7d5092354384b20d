// The walkers of small assets: physics presets, comworlds, model pieces, the IW3 game
// world and T5 globals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;

template <typename Game>
std::vector<std::pair<uint8_t, std::string>> named(const Bytes& b) {
  auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
  EXPECT_EQ(z.stream.pos, b.size());
  std::vector<std::pair<uint8_t, std::string>> out;
  for (const auto& a : z.assets) {
    const auto& n = std::get<typename iwz::Zone<Game>::Named>(a);
    out.push_back({static_cast<uint8_t>(n.type), n.name});
  }
  return out;
}

// Two presets, one with its extra string, one without: both strings of the first are
// consumed, so the second's header lands where the zone has it.
Bytes presets(const L::Game& g, uint32_t type) {
  ZoneWriter w(g);
  w.begin({}, {{type, w.inl()}, {type, w.inl()}});
  Rec a(w.rec("PhysPreset"));
  a.set("name", w.inl()).set("extraString", w.inl());
  w.header(a);
  w.str("pp");
  w.str("extra");
  w.end_asset();
  Rec b(w.rec("PhysPreset"));
  b.set("name", w.inl());
  w.header(b);
  w.str("plain");
  w.end_asset();
  return w.done();
}

TEST(IwMisc, PhysPresetsAndGlobals) {
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<iwz::Iw3>(presets(L::iw3::GAME, 1)), (V{{1, "pp"}, {1, "plain"}}));
  EXPECT_EQ(named<iwz::Iw4>(presets(L::iw4::GAME, 0)), (V{{0, "pp"}, {0, "plain"}}));
  EXPECT_EQ(named<iwz::T5>(presets(L::t5::GAME, 1)), (V{{1, "pp"}, {1, "plain"}}));
  ZoneWriter w(L::t5::GAME);
  w.begin({}, {{39, w.inl()}});
  Rec x(w.rec("XGlobals"));
  x.set("name", w.inl());
  w.header(x);
  w.str("globals");
  w.end_asset();
  EXPECT_EQ(named<iwz::T5>(w.done()), (V{{39, "globals"}}));
}

// IW4 physics collision map: a shape's brush, its sides (one plane inline, one null),
// side data and planes, read to the zone's end; cut anywhere, it fails.
TEST(IwMisc, Iw4PhysCollmapWalksItsBrush) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{1, I}});
  Rec h(w.rec("PhysCollmap"));
  h.set("name", I).set("shapeCount", 1).set("shapes", I);
  w.header(h);
  w.str("pc");
  Rec shape(w.rec("PhysGeomShape"));
  shape.set("brush", I);
  w.put(shape.b, 4);
  Rec brush(w.rec("PhysBrush"));
  brush.set("sideCount", 2).set("sides", I).set("sideData", I).set("sideDataCount", 3).set("planes", I);
  w.put(brush.b, 4);
  Bytes sides(32, 0);
  tesk_test::iw::put_le(sides, 0, I, 8);
  w.put(sides, 4);
  w.put(Bytes(20, 1), 4);
  w.put(Bytes(3, 2), 1);
  w.put(Bytes(40, 3), 4);
  w.end_asset();
  const Bytes b = w.done();
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<iwz::Iw4>(b), (V{{1, "pc"}}));
  for (size_t n = L::iw4::GAME.header_size + L::iw4::GAME.list_header_size; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + n);
    tesk_test::iw::put_le(cut, 0, n - 40, 4);
    EXPECT_THROW(iwz::Zone<iwz::Iw4>::walk(cut, std::nullopt, false), tesk::Error) << n;
  }
}

// T5 walkers: physics constraints claiming 2 still walk all 16 records (strings in
// records 0 and 5); a destructible with pieceCount -4 follows its models only; glasses
// with an inline definition and a list.
TEST(IwMisc, T5ConstraintsDestructiblesAndGlasses) {
  using tesk_test::iw::put_le;
  ZoneWriter w(L::t5::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{2, I}, {3, I}, {41, I}});
  Bytes head(8, 0);
  put_le(head, 0, I, 4), put_le(head, 4, 2, 4);
  Bytes records(16 * 168, 0);
  put_le(records, 20, I, 4), put_le(records, 5 * 168 + 36, I, 4);
  w.push(0);
  w.put(head, 4);
  w.put(records);
  w.push(4);
  w.str("pcs");
  w.str("first");
  w.str("sixth");
  w.end_asset();
  Bytes d(24, 0);
  put_le(d, 0, I, 4), put_le(d, 12, static_cast<uint32_t>(-4), 4), put_le(d, 16, I, 4);
  w.push(0);
  w.put(d, 4);
  w.push(4);
  w.str("dd");
  w.end_asset();
  Bytes g(56, 0);
  put_le(g, 0, I, 4), put_le(g, 4, 1, 4), put_le(g, 8, I, 4);
  w.push(0);
  w.put(g, 4);
  w.push(4);
  w.str("gl");
  Bytes glass(124, 0);
  put_le(glass, 0, I, 4), glass[61] = 2, put_le(glass, 64, I, 4);
  w.put(glass, 4);
  Bytes def(60, 0);
  put_le(def, 0, I, 4);
  w.put(def, 4);
  w.str("glassdef");
  w.put(Bytes(16, 0), 4);
  w.end_asset();
  using V = std::vector<std::pair<uint8_t, std::string>>;
  const Bytes b = w.done();
  EXPECT_EQ(named<iwz::T5>(b), (V{{2, "pcs"}, {3, "dd"}, {41, "gl"}}));
  for (size_t n = L::t5::GAME.header_size + L::t5::GAME.list_header_size; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + n);
    EXPECT_THROW(iwz::Zone<iwz::T5>::walk(cut, std::nullopt, false), tesk::Error) << n;
  }
}

// T5 game world: nodeCount 0 still gives 128 node records, a node's links, and node
// trees read depth first (childA's subtree before childB); then a tree 200,000 levels
// deep, walked without native recursion.
Bytes t5_gameworld(size_t depth) {
  using tesk_test::iw::put_le;
  ZoneWriter w(L::t5::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{15, I}});
  Rec h(w.rec("GameWorld"));
  h.set("name", I).set("gameNodes", I).set("nodeTreeCount", 1).set("nodeTrees", I);
  w.header(h);
  w.str("gw");
  Bytes nodes(128 * 128, 0);
  put_le(nodes, 62, 1, 2), put_le(nodes, 64, I, 4);
  w.put(nodes, 4);
  w.put(Bytes(12, 0), 4);
  auto node = [&](int32_t axis, uint64_t a, uint64_t b) {
    Bytes n(16, 0);
    put_le(n, 0, static_cast<uint32_t>(axis), 4), put_le(n, 8, a, 4), put_le(n, 12, b, 4);
    w.put(n, 4);
  };
  if (depth == 0) {
    node(0, I, I);
    node(-1, 2, I);
    w.put(Bytes(4, 1), 2);
    node(-1, 1, I);
    w.put(Bytes(2, 1), 2);
  } else {
    for (size_t i = 0; i < depth; ++i) node(1, I, 0);
    node(-1, 0, 0);
  }
  w.end_asset();
  return w.done();
}

TEST(IwMisc, T5GameWorldNodeTrees) {
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<iwz::T5>(t5_gameworld(0)), (V{{15, "gw"}}));
  EXPECT_EQ(named<iwz::T5>(t5_gameworld(200000)), (V{{15, "gw"}}));
}

// Model pieces (IW3, T5): each piece's model is followed; a negative count follows none.
template <typename Game>
void model_pieces(const L::Game& g) {
  SCOPED_TRACE(g.abi.name);
  auto zone = [&](int32_t count, uint64_t second_model) {
    ZoneWriter w(g);
    const uint64_t list = w.begin({}, {{1, w.inl()}, {0, w.inl()}});
    Rec pp(w.rec("PhysPreset"));
    pp.set("name", w.inl());
    w.header(pp);
    w.str("pp");
    w.end_asset();
    Rec r(w.rec("XModelPieces"));
    r.set("name", w.inl()).set("pieceCount", static_cast<uint32_t>(count)).set("pieces", w.inl());
    w.header(r);
    w.str("pieces");
    Bytes pieces(count > 0 ? 16 * count : 0, 0);
    // The second piece's model: the asset the first entry names, or an inline model.
    if (count > 1) tesk_test::iw::put_le(pieces, 16, second_model ? second_model : w.offset_ptr(4, w.entry_field(list, 0)), 4);
    w.put(pieces, 4);
    w.end_asset();
    return w.done();
  };
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<Game>(zone(2, 0)), (V{{1, "pp"}, {0, "pieces"}}));
  EXPECT_EQ(named<Game>(zone(-3, 0)), (V{{1, "pp"}, {0, "pieces"}}));
  const Bytes inline_model = zone(2, 0xFFFFFFFF);
  std::string err;
  try {
    iwz::Zone<Game>::walk(inline_model, std::nullopt, false);
  } catch (const tesk::Error& e) {
    err = e.message();
  }
  // The inline model is read there: its header runs past this zone's end.
  const std::string head = fmt::format("read of {} bytes runs past the end of the zone", ZoneWriter(g).rec("XModel").size);
  EXPECT_EQ(err.find(head), 0u) << err;
  EXPECT_NE(err.find("(#1 xmodelpieces)"), std::string::npos) << err;
}

TEST(IwMisc, Iw3GameWorldIsItsName) {
  ZoneWriter w(L::iw3::GAME);
  w.begin({}, {{14, w.inl()}, {14, w.inl()}});
  for (const char* name : {"maps/mp/a.d3dbsp", "b"}) {
    w.push(0);
    w.put({0xFF, 0xFF, 0xFF, 0xFF}, 4);
    w.push(4);
    w.str(name);
    w.end_asset();
  }
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<iwz::Iw3>(w.done()), (V{{14, "maps/mp/a.d3dbsp"}, {14, "b"}}));
}

// The comworld: light fields per game, the names after the whole array (a null name
// none, an empty one empty), then the T5 extras.
template <typename Game>
void comworld(const L::Game& g, uint32_t type) {
  SCOPED_TRACE(g.abi.name);
  ZoneWriter w(g);
  w.begin({}, {{type, w.inl()}});
  const bool t5 = w.rec("ComWorld").size == 64;
  Rec h(w.rec("ComWorld"));
  h.set("name", w.inl()).set("primaryLightCount", 3).set("primaryLights", w.inl());
  if (t5) h.set("extraPairCount", 1).set("extraPairs", w.inl()).set("extraTripleCount", 2).set("extraTriples", w.inl());
  w.header(h);
  w.str("cw");
  std::vector<Rec> lights(3, Rec(w.rec("ComPrimaryLight")));
  const float two = 2.0f, half = 0.5f;
  uint32_t two_bits, half_bits;
  std::memcpy(&two_bits, &two, 4), std::memcpy(&half_bits, &half, 4);
  lights[0].set("byte0", 1).set("byte2", 3).set("value2", half_bits).set("lightName", w.inl());
  tesk_test::iw::put_le(lights[0].b, L::field(*lights[0].r, "vec1").offset, two_bits, 4);
  lights[1].set("lightName", w.inl());
  Bytes all;
  for (const Rec& l : lights) all.insert(all.end(), l.b.begin(), l.b.end());
  w.put(all, 4);
  w.str("sun");
  w.str("");
  if (t5) {
    w.put(Bytes(8, 1), 4);
    w.put(Bytes(24, 2), 4);
  }
  w.end_asset();
  Bytes z = w.done();
  auto zone = iwz::Zone<Game>::walk(z, std::nullopt, false);
  EXPECT_EQ(zone.stream.pos, z.size());
  const auto& cw = std::get<iwz::ComWorld>(zone.assets.at(0));
  EXPECT_EQ(cw.name, "cw");
  ASSERT_EQ(cw.lights.size(), 3u);
  EXPECT_EQ(cw.lights[0].byte0, 1);
  EXPECT_EQ(cw.lights[0].byte2, 3);
  EXPECT_EQ(cw.lights[0].vec1, (std::array<float, 3>{2, 0, 0}));
  EXPECT_EQ(cw.lights[0].value2, 0.5f);
  EXPECT_EQ(cw.lights[0].name, "sun");
  EXPECT_EQ(cw.lights[1].name, "");
  EXPECT_EQ(cw.lights[2].name, std::nullopt);
}

TEST(IwMisc, ComWorlds) {
  comworld<iwz::Iw3>(L::iw3::GAME, 12);
  comworld<iwz::Iw4>(L::iw4::GAME, 16);
  comworld<iwz::T5>(L::t5::GAME, 13);
}

// IW4: the glass data's pieces, then each name's string before its index array.
TEST(IwMisc, Iw4GameWorldGlass) {
  auto zone = [](bool with_glass) {
    ZoneWriter w(L::iw4::GAME);
    w.begin({}, {{18, w.inl()}});
    Rec h(w.rec("GameWorldMp"));
    h.set("name", w.inl()).set("glassData", with_glass ? w.inl() : 0);
    w.header(h);
    w.str("gw");
    if (with_glass) {
      Rec g(w.rec("G_GlassData"));
      g.set("pieces", w.inl()).set("pieceCount", 2).set("nameCount", 2).set("glassNames", w.inl());
      w.put(g.b, 4);
      w.put(Bytes(24, 7), 4);
      Rec a(w.rec("G_GlassName")), b(w.rec("G_GlassName"));
      a.set("name", w.inl()).set("pieceIndexCount", 3).set("pieceIndices", w.inl());
      b.set("pieceIndexCount", 1).set("pieceIndices", w.inl());
      Bytes both = a.b;
      both.insert(both.end(), b.b.begin(), b.b.end());
      w.put(both, 4);
      w.str("glass1");
      w.put(Bytes(6, 1), 2);
      w.put(Bytes(2, 1), 2);
    }
    w.end_asset();
    return w.done();
  };
  using V = std::vector<std::pair<uint8_t, std::string>>;
  EXPECT_EQ(named<iwz::Iw4>(zone(true)), (V{{18, "gw"}}));
  EXPECT_EQ(named<iwz::Iw4>(zone(false)), (V{{18, "gw"}}));
}

TEST(IwMisc, ModelPieces) {
  model_pieces<iwz::Iw3>(L::iw3::GAME);
  model_pieces<iwz::T5>(L::t5::GAME);
}

}  // namespace
