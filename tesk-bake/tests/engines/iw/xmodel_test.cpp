// Brush sides and their planes (IW3, T5): the records models and clip maps share.
#include <gtest/gtest.h>

#include <cstring>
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
using tesk_test::iw::fill;
using tesk_test::iw::floats;
using tesk_test::iw::model_asset;
using tesk_test::iw::plane_bytes;
using tesk_test::iw::put_f32s;
using tesk_test::iw::u16s;

iwz::Plane plane_of(const Bytes& b) {
  iwz::Plane p;
  std::memcpy(p.bytes.data(), b.data(), 20);
  return p;
}

// The zone header, then two sides (inline plane; offset to that plane) and the plane.
template <typename Game>
void sides_and_planes() {
  const L::Game& g = Game::G;
  SCOPED_TRACE(g.abi.name);
  const uint8_t block = g.abi.default_block;
  auto ptr = [&](uint64_t off) { return ((uint64_t{block} << g.abi.shift) | off) + 1; };
  const Bytes p = plane_bytes(1.0f, 64.0f, 0xA1B2C3D4);
  Bytes z(g.header_size, 0), sides(24, 0);
  put_le(sides, 0, 0xFFFFFFFF, 4);
  put_le(sides, 12, ptr(24), 4);
  z.insert(z.end(), sides.begin(), sides.end());
  z.insert(z.end(), p.begin(), p.end());

  iwz::Zone<Game> zone(z);
  auto got = iwz::load_brush_sides(zone, 0xFFFFFFFF, 2);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->sides.fresh);
  EXPECT_EQ(got->sides.bytes.size(), 24u);
  EXPECT_EQ(got->planes, (std::vector<iwz::Plane>{plane_of(p), plane_of(p)}));
  EXPECT_EQ(got->planes[0].dist(), 64.0f);
  EXPECT_EQ(zone.stream.pos, z.size());

  // The same sides through an offset pointer: -1 gives a zero plane and reads nothing,
  // the offset plane is still copied.
  auto again = iwz::load_brush_sides(zone, ptr(0), 2);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->sides.fresh);
  EXPECT_EQ(again->planes, (std::vector<iwz::Plane>{iwz::Plane{}, plane_of(p)}));
  EXPECT_EQ(zone.stream.pos, z.size());

  EXPECT_FALSE(iwz::load_brush_sides(zone, 0, 5));
  EXPECT_EQ(iwz::load_plane(zone, 0, true), iwz::Plane{});
  EXPECT_EQ(iwz::load_plane(zone, 0xFFFFFFFE, false), iwz::Plane{});
  EXPECT_EQ(zone.stream.pos, z.size());
}

TEST(IwBrushSides, PlanesInlineZeroAndThroughOffsets) {
  sides_and_planes<iwz::Iw3>();
  sides_and_planes<iwz::T5>();
}

// A plane offset 4 bytes into a lone side: its 20 bytes run past the zone's end.
TEST(IwBrushSides, PlanePastTheZoneFails) {
  const L::Game& g = iwz::Iw3::G;
  Bytes z(g.header_size, 0), side(12, 0);
  put_le(side, 0, ((uint64_t{g.abi.default_block} << g.abi.shift) | 4) + 1, 4);
  z.insert(z.end(), side.begin(), side.end());
  iwz::Zone<iwz::Iw3> zone(z);
  try {
    iwz::load_brush_sides(zone, 0xFFFFFFFF, 1);
    FAIL() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("20 bytes at 0x30 run past the zone"), std::string::npos) << e.what();
  }
}

// The model of `model_asset` alone in a zone with the script strings it names.
template <typename Game>
Bytes model_zone() {
  ZoneWriter w(Game::G);
  w.begin({"", "root", "arm"}, {{Game::IS_T5 ? 5u : 3u, w.inl()}});
  model_asset<Game>(w);
  return w.done();
}

template <typename Game>
void reads_a_model() {
  SCOPED_TRACE(Game::G.abi.name);
  const Bytes b = model_zone<Game>();
  auto z = iwz::Zone<Game>::parse(b);
  EXPECT_EQ(z.stream.pos, b.size());
  ASSERT_EQ(z.entries.size(), 1u);
  const auto& m = std::get<iwz::XModel>(z.assets.at(z.entries[0].second));
  EXPECT_EQ(m.name, "mdl");
  EXPECT_EQ(m.bone_names, (std::vector<std::string>{"root", "arm", ""}));
  EXPECT_EQ(m.num_bones, 3);
  EXPECT_EQ(m.num_root_bones, 1);
  EXPECT_EQ(m.bone_bases.size(), 96u);
  ASSERT_EQ(m.lods.size(), 4u);  // seven claimed
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.lods[i].dist, float(i) * 100);
    EXPECT_EQ(m.lods[i].surf_count, i + 1);
    EXPECT_EQ(m.lods[i].first_surf, i);
  }
  ASSERT_EQ(m.surfs.size(), 2u);
  EXPECT_EQ(m.surfs[0].verts.size(), 64u);
  EXPECT_EQ(m.surfs[0].verts[0], 0xC0);
  EXPECT_EQ(m.surfs[0].tris.size(), 6u);
  ASSERT_EQ(m.surfs[0].rigid.size(), 1u);
  EXPECT_EQ(m.surfs[0].rigid[0].bone, 2);  // stored offset >> 6
  EXPECT_EQ(m.surfs[0].rigid[0].rest, (std::array<uint16_t, 3>{1, 2, 3}));
  EXPECT_FALSE(m.surfs[0].skinned);
  EXPECT_TRUE(m.surfs[1].skinned);  // a negative blend count still counts
  EXPECT_TRUE(m.surfs[1].verts.empty());
  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_FALSE(m.materials[0]);
  ASSERT_TRUE(m.materials[1]);
  EXPECT_EQ(iwz::asset_name(z.assets.at(*m.materials[1])), "mat");
  ASSERT_EQ(m.coll_surfs.size(), 1u);
  EXPECT_EQ(m.coll_surfs[0].tris.size(), 48u);
  EXPECT_EQ(m.coll_surfs[0].mins, (std::array<float, 3>{-4, -5, -6}));
  EXPECT_EQ(m.coll_surfs[0].maxs, (std::array<float, 3>{4, 5, 6}));
  EXPECT_EQ(m.coll_surfs[0].first_word, 7u);
  EXPECT_EQ(m.coll_surfs[0].surface_flags, 3u << 20);
  ASSERT_TRUE(m.phys_preset);
  EXPECT_EQ(iwz::asset_name(z.assets.at(*m.phys_preset)), "pp");
  EXPECT_EQ(m.mins, (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(m.maxs, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(m.radius, 9.5f);
  EXPECT_EQ(m.flags, 0x21);
  EXPECT_EQ(m.contents, 0x10001u);

  // Cut anywhere, the zone fails with an error, never a crash.
  for (size_t n = Game::G.header_size + Game::G.list_header_size; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + n);
    EXPECT_THROW(iwz::Zone<Game>::parse(cut), tesk::Error) << n;
  }
}

TEST(IwXModel, ReadsAModelWithItsSurfacesAndPhysics) {
  reads_a_model<iwz::Iw3>();
  reads_a_model<iwz::T5>();
}

// More root bones than bones: the three non-root arrays are followed with no elements.
TEST(IwXModel, RootBonesPastTheBoneCountGiveNoNonRootArrays) {
  ZoneWriter w(iwz::Iw3::G);
  const uint64_t I = w.inl();
  w.begin({"", "root"}, {{3, I}});
  Rec m(w.rec("XModel"));
  m.set("name", I).set("numBones", 2).set("numRootBones", 5).set("boneNames", I);
  m.set("nonRootBytes", I).set("nonRootShorts", I).set("nonRootFloats", I);
  w.header(m);
  w.str("mdl");
  w.put(u16s({1, 0}), 2);
  w.end_asset();
  const Bytes b = w.done();
  auto z = iwz::Zone<iwz::Iw3>::parse(b);
  EXPECT_EQ(z.stream.pos, b.size());
  const auto& x = std::get<iwz::XModel>(z.assets.at(z.entries.at(0).second));
  EXPECT_EQ(x.bone_names, (std::vector<std::string>{"root", ""}));
  EXPECT_TRUE(x.lods.empty());
}

// A fault inside a surface names the model and the surface in its context.
TEST(IwXModel, SurfaceErrorCarriesItsPath) {
  ZoneWriter w(iwz::Iw3::G);
  w.begin({}, {{3, w.inl()}});
  Rec m(w.rec("XModel"));
  m.set("name", w.inl()).set("numSurfs", 2).set("surfs", w.inl());
  w.header(m);
  w.str("mdl");
  Rec s0(w.rec("XSurface")), s1(w.rec("XSurface"));
  s1.set("vertCount", 1).set("verts", w.offset_ptr(4, 0x100000));
  Bytes surfs = s0.b;
  surfs.insert(surfs.end(), s1.b.begin(), s1.b.end());
  w.put(surfs, 4);
  w.end_asset();
  try {
    iwz::Zone<iwz::Iw3>::parse(w.done());
    FAIL() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("(#0 xmodel > xmodel mdl > surf[1])"), std::string::npos) << e.what();
  }
}

// IW4: a model-surfaces asset named by two levels of detail (through offset pointers
// to its entry) and a third naming another zone's surfaces; nonRootFloats take three
// floats per non-root bone.
TEST(IwXModel, Iw4FlattensEachLevelOfDetail) {
  using G = iwz::Iw4;
  ZoneWriter w(G::G);
  const uint64_t i8 = w.inl();
  const uint64_t list = w.begin({}, {{3, i8}, {4, i8}});
  tesk_test::iw::iw4_model_surfs_asset(w);
  tesk_test::iw::iw4_model_asset(w, w.offset_ptr(G::G.abi.default_block, w.entry_field(list, 0)), 3);
  const Bytes b = w.done();

  auto z = iwz::Zone<G>::parse(b);
  EXPECT_EQ(z.stream.pos, b.size());
  ASSERT_EQ(z.entries.size(), 2u);
  const auto& m4 = std::get<iwz::XModel>(z.assets.at(z.entries[1].second));
  ASSERT_EQ(m4.surfs.size(), 4u);
  ASSERT_EQ(m4.lods.size(), 3u);
  const std::vector<std::pair<int, int>> ranges{{0, 2}, {2, 2}, {4, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m4.lods[i].first_surf, ranges[i].first) << i;
    EXPECT_EQ(m4.lods[i].surf_count, ranges[i].second) << i;
    EXPECT_EQ(m4.lods[i].dist, float(i + 1) * 10);
  }
  EXPECT_EQ(m4.lods[0].surfs_asset, z.entries[0].second);
  EXPECT_EQ(m4.lods[1].surfs_asset, z.entries[0].second);
  ASSERT_TRUE(m4.lods[2].surfs_asset);
  EXPECT_TRUE(std::holds_alternative<iwz::Zone<G>::Placeholder>(z.assets.at(*m4.lods[2].surfs_asset)));
  EXPECT_EQ(m4.surfs[0].rigid.at(0).bone, 5);  // kept as stored
  EXPECT_EQ(m4.surfs[0].verts.size(), 32u);
  EXPECT_EQ(m4.surfs[2].verts.data(), m4.surfs[0].verts.data());  // copies share the zone's bytes
  EXPECT_FALSE(m4.surfs[0].skinned);
  EXPECT_TRUE(m4.surfs[3].skinned);
  EXPECT_EQ(m4.materials, (std::vector<std::optional<uint32_t>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(m4.mins, (std::array<float, 3>{-1, -2, -3}));
  EXPECT_EQ(m4.maxs, (std::array<float, 3>{3, 4, 5}));
  ASSERT_EQ(m4.coll_surfs.size(), 1u);
  EXPECT_TRUE(m4.coll_surfs[0].tris.empty());
  EXPECT_EQ(m4.coll_surfs[0].mins, (std::array<float, 3>{-1, -1, -1}));
}

}  // namespace
