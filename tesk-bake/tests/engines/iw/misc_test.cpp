// The named walkers of small assets: physics presets (all games) and T5 globals.
#include <gtest/gtest.h>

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
  EXPECT_EQ(err.substr(0, err.find(" at 0x")).find("asset type xmodel is not supported by this reader"), 0u) << err;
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

TEST(IwMisc, ModelPieces) {
  model_pieces<iwz::Iw3>(L::iw3::GAME);
  model_pieces<iwz::T5>(L::t5::GAME);
}

}  // namespace
