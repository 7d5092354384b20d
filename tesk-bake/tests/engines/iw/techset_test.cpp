// Technique sets: IW3 and T5 keep the techniques read inline with their passes, shaders
// and arguments; IW4 counts its slots and files declarations and shaders as assets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "map_assets.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;

// Returns the text of a `tesk::Error`, or "no error" when the call succeeds, so a missing failure
// is reported as a mismatch.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// The same asset type has different numbers in different games, so it is looked up by name. An
// unknown name throws instead of returning a number that would write a misleading zone.
uint32_t type_of(const L::Game& g, std::string_view name) {
  for (const L::TypeRow& t : g.types)
    if (t.name == name) return t.number;
  throw std::runtime_error("no type");
}

// `std::function` hides which `Zone` instantiation does the reading, so one test body can run over
// both games. The two sizes are passed on to the fixture writer.
struct SmallGame {
  const L::Game& g;
  std::function<iwz::Techset(const Bytes&, size_t*)> read;
  size_t slots, decl;
};
template <typename Game>
iwz::Techset read_techset(const Bytes& b, size_t* end) {
  auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
  // The final stream position lets the caller check that the walk consumed the zone to its last
  // byte. The techset is then copied out, because the walked zone ends with this function.
  if (end) *end = z.stream.pos;
  return std::get<iwz::Techset>(z.assets.at(0));
}

TEST(IwTechset, Iw3AndT5KeepTechniquesReadInline) {
  for (const SmallGame& row : {SmallGame{L::iw3::GAME, read_techset<iwz::Iw3>, 34, 100},
                               SmallGame{L::t5::GAME, read_techset<iwz::T5>, 130, 108}}) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    w.begin({}, {{type_of(row.g, "techset"), w.inl()}});
    tesk_test::iw::techset_asset(w, row.slots, row.decl);
    const Bytes z = w.done();
    const Bytes program{1, 2, 3, 4, 5, 6, 7, 8};
    const Rec ts(w.rec("MaterialTechniqueSet"));  // for the slot array's offset

    size_t end = 0;
    iwz::Techset t = row.read(z, &end);
    EXPECT_EQ(end, z.size());
    EXPECT_EQ(t.name, "ts");
    EXPECT_EQ(t.header_byte, 3);
    ASSERT_EQ(t.techniques.size(), 3u);
    EXPECT_EQ(t.techniques[0].slot, 0u);
    EXPECT_EQ(t.techniques[0].name, "t0");
    ASSERT_EQ(t.techniques[0].passes.size(), 2u);
    const iwz::Pass& p = t.techniques[0].passes[0];
    ASSERT_TRUE(p.vertex_shader);
    EXPECT_EQ(p.vertex_shader->name, "vs");
    EXPECT_EQ(Bytes(p.vertex_shader->code.begin(), p.vertex_shader->code.end()), program);
    EXPECT_FALSE(p.pixel_shader);
    ASSERT_EQ(p.args.size(), 2u);
    EXPECT_EQ(p.args[0][0], 1);
    EXPECT_EQ(p.args[1][4], 0xAD);
    EXPECT_FALSE(t.techniques[0].passes[1].vertex_shader);
    EXPECT_TRUE(t.techniques[0].passes[1].args.empty());
    EXPECT_EQ(t.techniques[1].slot, 3u);
    EXPECT_EQ(t.techniques[1].name, "empty");  // passCount 0: no pass, still the name
    EXPECT_TRUE(t.techniques[1].passes.empty());
    // Only filled slots are kept, each with its original index. The three entries therefore come
    // from slots 0, 3 and the last one, which is 33 for IW3 and 129 for T5.
    EXPECT_EQ(t.techniques[2].slot, row.slots - 1);
    EXPECT_EQ(t.techniques[2].name, "");

    Bytes bad = z;
    // Slot 0 lies after the zone header, the list header, one eight-byte list entry and the fields
    // before `techniques`. The sum holds only because `begin` was given no strings and a single
    // asset.
    const size_t slot0 = row.g.header_size + row.g.list_header_size + 8 + L::field(*ts.r, "techniques").offset;
    put_le(bad, slot0, w.ins(), 4);
    std::string err = error_of([&] { row.read(bad, nullptr); });
    // Cutting at the position lets both games share one expected text, although their offsets
    // differ.
    EXPECT_EQ(err.substr(0, err.find(" at 0x")), "insert pointer on a technique");
    EXPECT_NE(err.find("(#0 techset > techset ts)"), std::string::npos) << err;
  }
}

TEST(IwTechset, Iw4CountsSlotsAndFilesShaderAssets) {
  using T4 = tesk_bake::mw2::zone::AssetType;
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{9, w.inl()}});
  tesk_test::iw::iw4_techset_asset(w);
  const Bytes z = w.done();

  auto zone = iwz::Zone<iwz::Iw4>::walk(z, std::nullopt, false);
  EXPECT_EQ(zone.stream.pos, z.size());
  // The list has one entry but three assets result: the declaration and the shader are nested in
  // the techset and are filed before it, so their owner comes last.
  ASSERT_EQ(zone.assets.size(), 3u);
  const auto& t = std::get<iwz::Techset>(zone.assets[2]);
  EXPECT_EQ(t.name, "ts");
  EXPECT_EQ(t.technique_count, 3u);
  EXPECT_EQ(t.header_byte, 4);
  EXPECT_TRUE(t.techniques.empty());
  const auto& d = std::get<iwz::Zone<iwz::Iw4>::Named>(zone.assets[0]);
  EXPECT_EQ(d.type, T4::VertexDecl);
  EXPECT_EQ(d.name, "decl");
  // A "," shader is a reference to another zone's asset.
  EXPECT_TRUE(std::holds_alternative<iwz::Zone<iwz::Iw4>::Placeholder>(zone.assets[1]));
  // The shader is found by its name without the leading comma, even though only a placeholder
  // stands for it.
  EXPECT_TRUE(zone.find(T4::VertexShader, "vs"));
}

}  // namespace
