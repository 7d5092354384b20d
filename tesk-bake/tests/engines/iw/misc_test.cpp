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

}  // namespace
