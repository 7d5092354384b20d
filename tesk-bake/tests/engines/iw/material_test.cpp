// Material assets of the three games: header fields, the technique set and its name,
// texture entries (images, water records, an aliased table), constants and states.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "map_assets.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::bytes_of;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;
using tesk_bake::iw::material::Material;

// Runs f and turns a tesk::Error into its message, so a test can compare the text. Any other
// exception type passes through and fails the test; "no error" stands for a normal return.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// Type numbers differ between the games, so tests ask for them by name in the game's own table. A
// name missing from the table throws instead of yielding a wrong number.
uint32_t type_of(const L::Game& g, std::string_view name) {
  for (const L::TypeRow& t : g.types)
    if (t.name == name) return t.number;
  throw std::runtime_error("no type");
}

// The materials of a zone, by asset index, and each asset's name.
struct Read {
  // Entries that are not materials are nullopt, which keeps this list index for index with names.
  std::vector<std::optional<Material>> materials;
  std::vector<std::string> names;
  // The stream position after the walk; when it equals the zone's size, every byte was consumed.
  size_t end = 0;
};
using Reader = std::function<Read(const Bytes&)>;
// Hides the game type behind one std::function signature, so the three walkers fit in one table.
// The materials are copied into the result because the walked zone is local to the call.
template <typename Game>
Reader reader() {
  return [](const Bytes& b) {
    auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
    Read r;
    r.end = z.stream.pos;
    for (const auto& a : z.assets) {
      const auto* m = std::get_if<Material>(&a);
      r.materials.push_back(m ? std::optional(*m) : std::nullopt);
      r.names.push_back(iwz::asset_name(a));
    }
    return r;
  };
}

struct GameRow {
  const L::Game& g;
  Reader read;
  // The index of the lit technique and the number of technique state bytes, both of which differ
  // per game.
  size_t lit, states;
};
std::vector<GameRow> games() {
  return {{L::iw3::GAME, reader<iwz::Iw3>(), 7, 34},
          {L::iw4::GAME, reader<iwz::Iw4>(), 9, 48},
          {L::t5::GAME, reader<iwz::T5>(), 10, 130}};
}

using tesk_test::iw::image_without_pixels;

TEST(IwMaterial, EveryArrayInHeaderOrder) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint32_t img = type_of(row.g, "image"), mat = type_of(row.g, "material");
    const uint8_t db = row.g.abi.default_block;
    const uint64_t list = w.begin({}, {{img, w.inl()}, {mat, w.inl()}, {mat, w.inl()}});
    // The reference points at the pointer field of list entry 0, so a material using it gets asset
    // 0, "img", without a second image in the zone.
    const uint64_t img_ref = w.offset_ptr(db, w.entry_field(list, 0));
    image_without_pixels(w, "img");

    tesk_test::iw::material_assets(w, img_ref, img_ref);

    Bytes z = w.done();
    Read r = row.read(z);
    EXPECT_EQ(r.end, z.size());
    // img, m1, t0, t3, m2: nested assets are filed as they are read.
    ASSERT_EQ(r.names, (std::vector<std::string>{"img", "t0", "t3", "m1", "m2"}));
    // m1 lands at index 3 and not 1, because its nested images t0 and t3 are filed first and take
    // indices 1 and 2.
    ASSERT_TRUE(r.materials[3] && r.materials[4]);
    const Material& a = *r.materials[3];
    EXPECT_EQ(a.name, "m1");
    EXPECT_EQ(a.techset, 0u);
    EXPECT_EQ(a.techset_name, "img");  // whatever asset sits at the index
    EXPECT_EQ(a.game_flags, 0x40);
    EXPECT_EQ(a.sort, 7);
    EXPECT_EQ(a.surface_bits, 0x100000u);
    EXPECT_EQ(a.aux1, 5);
    EXPECT_EQ(a.aux2, 6);
    EXPECT_EQ(a.lit_technique, row.lit);
    ASSERT_EQ(a.technique_states.size(), row.states);
    // The last state byte equals its own index, for example 47 of 48, so a list read short or
    // shifted shows up here.
    EXPECT_EQ(a.technique_states.back(), row.states - 1);
    ASSERT_EQ(a.textures.size(), 4u);
    struct Tex {
      uint32_t id;
      uint8_t usage;
      std::optional<uint32_t> image;
    };
    // The last column is an asset index: 1 is t0, 0 is the shared img and 2 is t3. The third entry
    // has no image at all.
    const std::vector<Tex> want = {{0x11, 2, 1}, {0x22, 11, 0}, {0x33, 11, std::nullopt}, {0x44, 11, 2}};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(a.textures[i].id, want[i].id);
      EXPECT_EQ(a.textures[i].usage, want[i].usage);
      EXPECT_EQ(a.textures[i].image, want[i].image);
      const Material& b = *r.materials[4];
      ASSERT_EQ(b.textures.size(), 4u);
      EXPECT_EQ(b.textures[i].id, want[i].id);
      EXPECT_EQ(b.textures[i].usage, want[i].usage);
      // m2 reuses m1's table: ids and usages still come out, but its entries carry no image index.
      EXPECT_EQ(b.textures[i].image, std::nullopt);
    }
    EXPECT_EQ(a.textures[0].aux, (std::array<uint8_t, 3>{1, 2, 3}));
    ASSERT_EQ(a.constants.size(), 2u);
    EXPECT_EQ(a.constants[0].name, "colorTint");
    EXPECT_EQ(a.constants[0].value, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(a.constants[1].name, "\xEF\xBF\xBD" "bcdefghijkl");  // all 12 bytes, the invalid one replaced
    EXPECT_EQ(a.constants[1].value[3], 8);
    EXPECT_EQ(a.states, (std::vector<std::array<uint32_t, 2>>{{0x1111, 0x2222}, {3, 4}}));
    const Material& b = *r.materials[4];
    EXPECT_EQ(b.techset, std::nullopt);
    EXPECT_EQ(b.techset_name, std::nullopt);
    EXPECT_TRUE(b.constants.empty());  // a null pointer whatever the count
    EXPECT_TRUE(b.states.empty());
  }
}

TEST(IwMaterial, WaterArraysAreNeverShared) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint8_t db = row.g.abi.default_block;
    w.begin({}, {{type_of(row.g, "material"), w.inl()}});
    Rec m(w.rec("Material"));
    m.set("name", w.inl()).set("textureCount", 1).set("textures", w.inl());
    w.header(m);
    w.str("m");
    Rec e(w.rec("MaterialTextureDef"));
    e.set("usage", 11).set("water", w.inl());
    w.put(e.b, 4);
    Rec water(w.rec("MaterialWater"));
    // The pointer itself is well formed, an offset into the default block; the refusal must come
    // from the field it sits in.
    const uint64_t shared = w.offset_ptr(db, 0);
    water.set("countA", 1).set("countB", 1).set("arrayA", shared);
    w.put(water.b, 4);
    w.end_asset();
    std::string err = error_of([&] { row.read(w.done()); });
    // Only the text before the position is compared, so the test does not depend on where in the
    // zone the field lies.
    EXPECT_EQ(err.substr(0, err.find(" at 0x")), fmt::format("offset pointer 0x{:x} on a field the game never shares", shared));
    EXPECT_NE(err.find("(#0 material > material m)"), std::string::npos) << err;
  }
}

TEST(IwMaterial, TruncatedZonesFailAtEveryLength) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    w.begin({}, {{type_of(row.g, "material"), w.inl()}});
    Rec m(w.rec("Material"));
    m.set("name", w.inl()).set("textureCount", 1).set("textures", w.inl());
    m.set("constantCount", 1).set("constants", w.inl()).set("stateCount", 1).set("states", w.inl());
    w.header(m);
    w.str("m");
    Rec e(w.rec("MaterialTextureDef"));
    e.set("usage", 2).set("image", w.inl());
    w.put(e.b, 4);
    image_without_pixels(w, "i");
    w.put(tesk_test::iw::material_constant("c", 0), 16);
    w.put(Bytes(8, 1), 4);
    w.end_asset();
    Bytes z = w.done();
    // The uncut zone has to read to its end, otherwise the failures below would prove nothing
    // about the cuts.
    EXPECT_EQ(row.read(z).end, z.size());
    // Starts right after the two headers, so each cut falls in the script lists, the asset list or
    // the material's data.
    for (size_t n = row.g.header_size + row.g.list_header_size; n < z.size(); ++n) {
      Bytes cut(z.begin(), z.begin() + n);
      // With 8-byte pointers the first four bytes are rewritten to the cut length less 40, so that
      // this stored value follows the shorter zone.
      if (row.g.abi.ptr_size == 8) put_le(cut, 0, n - 40, 4);
      EXPECT_NE(error_of([&] { row.read(cut); }), "no error") << n;
    }
  }
}

}  // namespace
