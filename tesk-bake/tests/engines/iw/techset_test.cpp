// Technique sets: IW3 and T5 keep the techniques read inline with their passes, shaders
// and arguments; IW4 counts its slots and files declarations and shaders as assets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;

template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

uint32_t type_of(const L::Game& g, std::string_view name) {
  for (const L::TypeRow& t : g.types)
    if (t.name == name) return t.number;
  throw std::runtime_error("no type");
}

void set_slot(const ZoneWriter& w, Rec& ts, size_t i, uint64_t v) {
  const L::Field& f = L::field(*ts.r, "techniques");
  put_le(ts.b, f.offset + i * w.g.abi.ptr_size, v, w.g.abi.ptr_size);
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SmallGame {
  const L::Game& g;
  std::function<iwz::Techset(const Bytes&, size_t*)> read;
  size_t slots, decl;
};
template <typename Game>
iwz::Techset read_techset(const Bytes& b, size_t* end) {
  auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
  if (end) *end = z.stream.pos;
  return std::get<iwz::Techset>(z.assets.at(0));
}

TEST(IwTechset, Iw3AndT5KeepTechniquesReadInline) {
  for (const SmallGame& row : {SmallGame{L::iw3::GAME, read_techset<iwz::Iw3>, 34, 100},
                               SmallGame{L::t5::GAME, read_techset<iwz::T5>, 130, 108}}) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint8_t db = row.g.abi.default_block;
    w.begin({}, {{type_of(row.g, "techset"), w.inl()}});
    Rec ts(w.rec("MaterialTechniqueSet"));
    ts.set("name", w.inl()).set("headerByte", 3);
    // The technique at slot 0 is written first, so its offset is known up front.
    const uint64_t first_head = 0 + 8 + 3;  // after the entry list and "ts\0"
    const uint64_t head_at = (first_head + 3) / 4 * 4;
    set_slot(w, ts, 0, w.inl());
    set_slot(w, ts, 1, w.offset_ptr(db, head_at));  // shared with slot 0: not kept
    set_slot(w, ts, 3, w.inl());
    set_slot(w, ts, row.slots - 1, w.inl());
    w.header(ts);
    w.str("ts");

    Rec head(w.rec("MaterialTechniqueHead"));
    head.set("name", w.inl()).set("passCount", 2);
    Rec p0(w.rec("MaterialPass")), p1(w.rec("MaterialPass"));
    p0.set("vertexDecl", w.inl()).set("vertexShader", w.inl()).set("argCount1", 1).set("argCount2", 1);
    p0.set("args", w.inl());
    ASSERT_EQ(w.put(head.b, 4), head_at);
    w.put(concat({p0.b, p1.b}));
    w.put(Bytes(row.decl, 0xD), 4);
    Rec vs(w.rec("MaterialShader"));
    vs.set("name", w.inl()).set("program", w.inl()).set("programSize", 2);
    const uint64_t vs_at = w.put(vs.b, 4);
    w.str("vs");
    const Bytes program{1, 2, 3, 4, 5, 6, 7, 8};
    w.put(program, 4);
    Rec a0(w.rec("MaterialShaderArgument")), a1(w.rec("MaterialShaderArgument"));
    a0.set("type", 1).set("value", w.inl());
    a1.set("type", 3).set("value", 0xDEAD);  // not a literal: never followed
    w.put(concat({a0.b, a1.b}), 4);
    w.put(Bytes(16, 0x11), 4);
    w.str("t0");

    Rec empty(w.rec("MaterialTechniqueHead"));
    empty.set("name", w.inl());
    w.put(empty.b, 4);
    w.str("empty");
    w.put(Rec(w.rec("MaterialTechniqueHead")).b, 4);  // no name
    w.end_asset();
    Bytes z = w.done();
    // Pass 0's pixel shader points at the vertex shader read before it: none is kept.
    const size_t pass0 = row.g.header_size + row.g.list_header_size + 8 + ts.b.size() + 3 + 8;
    ASSERT_EQ(z[pass0 - 8 + L::field(*head.r, "passCount").offset], 2);  // the head before pass 0
    put_le(z, pass0 + L::field(*p0.r, "pixelShader").offset, w.offset_ptr(db, vs_at), 4);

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
    EXPECT_EQ(t.techniques[2].slot, row.slots - 1);
    EXPECT_EQ(t.techniques[2].name, "");

    Bytes bad = z;
    const size_t slot0 = row.g.header_size + row.g.list_header_size + 8 + L::field(*ts.r, "techniques").offset;
    put_le(bad, slot0, w.ins(), 4);
    std::string err = error_of([&] { row.read(bad, nullptr); });
    EXPECT_EQ(err.substr(0, err.find(" at 0x")), "insert pointer on a technique");
    EXPECT_NE(err.find("(#0 techset > techset ts)"), std::string::npos) << err;
  }
}

TEST(IwTechset, Iw4CountsSlotsAndFilesShaderAssets) {
  using T4 = tesk_bake::mw2::zone::AssetType;
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{9, w.inl()}});
  Rec ts(w.rec("MaterialTechniqueSet"));
  ts.set("name", w.inl()).set("headerByte", 4);
  set_slot(w, ts, 0, w.inl());
  set_slot(w, ts, 5, w.inl());
  w.header(ts);
  w.str("ts");
  // Slot 0: passCount 0 still follows the pass inside the technique.
  Rec t0(w.rec("MaterialTechnique"));
  t0.set("name", w.inl());
  Rec pass(w.rec("MaterialPass"));
  pass.set("vertexDecl", w.inl()).set("vertexShader", w.inl()).set("argCount3", 1).set("args", w.inl());
  std::copy(pass.b.begin(), pass.b.end(), t0.b.begin() + L::field(*t0.r, "pass").offset);
  const uint64_t t0_at = w.put(t0.b, 4);
  Rec decl(w.rec("MaterialVertexDeclaration"));
  decl.set("name", w.inl());
  w.header(decl);
  w.str("decl");
  w.end_asset();
  Rec vs(w.rec("MaterialVertexShader"));
  vs.set("name", w.inl()).set("program", w.inl()).set("programSize", 1);
  w.header(vs);
  w.str(",vs");
  w.put(Bytes(4, 9), 4);
  w.end_asset();
  Rec arg(w.rec("MaterialShaderArgument"));
  arg.set("type", 7).set("value", w.inl());
  w.put(arg.b, 4);
  w.put(Bytes(16, 1), 4);
  w.str("t0");
  // Slot 5: two passes, the second after the technique.
  Rec t5(w.rec("MaterialTechnique"));
  t5.set("passCount", 2);
  w.put(t5.b, 4);
  w.put(Rec(w.rec("MaterialPass")).b);
  w.end_asset();
  Bytes z = w.done();
  // Slot 7 shares slot 0's technique: counted, not read.
  put_le(z, 40 + 32 + 16 + 24 + 7 * 8, w.offset_ptr(3, t0_at), 8);

  auto zone = iwz::Zone<iwz::Iw4>::walk(z, std::nullopt, false);
  EXPECT_EQ(zone.stream.pos, z.size());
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
  EXPECT_TRUE(zone.find(T4::VertexShader, "vs"));
}

}  // namespace
