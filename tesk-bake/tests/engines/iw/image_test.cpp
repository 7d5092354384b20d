// Image assets of the three games: header fields, load definitions with their pixels,
// the -2 data slot and the aliases that take its bytes or another image's pixels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::bytes_of;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;

// Only tesk::Error is turned into text. An exception of another type passes through and fails the
// test, so a reader that throws the wrong type cannot pass as a plain refusal. The text "no error"
// stands for a normal return, and the truncation test compares against it.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// Looks the number up in the game's own table, so one test body serves all three games. An unknown
// name throws instead of returning a number that would build a wrong zone.
uint32_t type_of(const L::Game& g, std::string_view name) {
  for (const L::TypeRow& t : g.types)
    if (t.name == name) return t.number;
  throw std::runtime_error("no type");
}

// Reads a zone of one game and gives its images by asset index (none for other assets).
using Read = std::function<std::vector<std::optional<iwz::Image>>(const Bytes&, size_t* end)>;
// Hides the game's compile-time type behind one function signature, which lets `games` keep all
// three readers in a single vector.
template <typename Game>
Read reader() {
  return [](const Bytes& b, size_t* end) {
    auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
    // The stop position lets a test compare it with the zone's size and so prove that the walk
    // used every byte.
    if (end) *end = z.stream.pos;
    std::vector<std::optional<iwz::Image>> out;
    for (const auto& a : z.assets) {
      // Another asset type gives null here and leaves an empty entry, so positions in the result
      // stay equal to those in the walked asset list.
      const auto* i = std::get_if<iwz::Image>(&a);
      out.push_back(i ? std::optional(*i) : std::nullopt);
    }
    return out;
  };
}

struct GameRow {
  const L::Game& g;
  Read read;
  // 0x12345 does not fit in a byte, so a reader that narrowed IW4's field would be caught. 0x81
  // has its top bit set, so sign extension of the byte would show.
  uint32_t def_flags;  // IW4 keeps a u32, the others a byte
};
// The order matters: the data size cases pick a game by index, 0 for IW3, 1 for IW4 and 2 for T5.
std::vector<GameRow> games() {
  return {{L::iw3::GAME, reader<iwz::Iw3>(), 0x81},
          {L::iw4::GAME, reader<iwz::Iw4>(), 0x12345},
          {L::t5::GAME, reader<iwz::T5>(), 0x81}};
}

// `texture` decides how the pixels are found, while `salt` makes the other fields tell the images
// apart. Salt 3 gives flagA 1, flagB 0, codeA 12, codeB 14 and width 643. The two flags are always
// opposite, so swapping them in the reader fails the test.
Rec header(const ZoneWriter& w, uint64_t texture, uint8_t salt) {
  Rec r(w.rec("GfxImage"));
  r.set("texture", texture).set("mapType", 5).set("flagA", salt & 1).set("flagB", ~salt & 1);
  r.set("codeA", 9 + salt).set("codeB", 11 + salt).set("width", 640 + salt).set("height", 480).set("depth", 1);
  return r;
}

// Keeps an absent view apart from a present but empty one, which gives "".
std::string text(const std::optional<tesk_bake::iw::stream::View>& v) {
  return v ? std::string(v->begin(), v->end()) : "<none>";
}

TEST(IwImage, HeadersLoadDefinitionsAndAliases) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint32_t img = type_of(row.g, "image"), raw = type_of(row.g, "rawfile");
    // Entry 4 is a raw file on purpose: it gives image "e" something to point at that is not an
    // image.
    const uint64_t list = w.begin({}, {{img, w.inl()}, {img, w.inl()}, {img, w.inl()}, {img, w.inl()},
                                       {raw, w.inl()}, {img, w.inl()}, {img, w.inl()}});
    Rec head(w.rec("GfxImageLoadDefHead"));
    head.set("defByte", 7).set("defFlags", row.def_flags).set("format", 22);
    // The returned slot address is what "c" points to below, so "a" has to be written first.
    const uint64_t slot = w.image(header(w, w.ins(), 0), "a", head, bytes_of("abcd"));
    w.image(header(w, 0, 1), "b", head, {});
    w.image(header(w, w.offset_ptr(w.g.abi.insert_block, slot), 2), "c", head, {});
    const uint8_t db = w.g.abi.default_block;
    // Points at list entry 0, the asset "a" itself, and not at its data slot. That is why "d" also
    // takes over the format and flags, which "c" does not get.
    w.image(header(w, w.offset_ptr(db, w.entry_field(list, 0)), 3), "d", head, {});
    w.rawfile("r", "x");
    w.image(header(w, w.offset_ptr(db, w.entry_field(list, 4)), 4), "e", head, {});
    Rec empty_head(w.rec("GfxImageLoadDefHead"));
    empty_head.set("format", 50);
    w.image(header(w, w.inl(), 5), "f", empty_head, {});
    // Kept in a variable because the pixels compared below point into these bytes.
    Bytes z = w.done();
    size_t end = 0;
    auto images = row.read(z, &end);
    EXPECT_EQ(end, z.size());
    ASSERT_EQ(images.size(), 7u);
    ASSERT_FALSE(images[4]);
    struct Want {
      size_t i;
      std::string name, pixels;
      uint32_t format, def_flags;
      uint8_t def_byte;
    };
    for (const Want& want : std::vector<Want>{
             {0, "a", "abcd", 22, row.def_flags, 7},
             {1, "b", "<none>", 0, 0, 0},            // no load definition
             {2, "c", "abcd", 0, 0, 0},              // the -2 data slot: bytes only
             {3, "d", "abcd", 22, row.def_flags, 7},  // an image asset: its pixels and format
             {5, "e", "<none>", 0, 0, 0},            // another asset type: nothing
             {6, "f", "", 50, 0, 0},                 // dataSize 0: present and empty
         }) {
      SCOPED_TRACE(want.name);
      ASSERT_TRUE(images[want.i]);
      const iwz::Image& im = *images[want.i];
      EXPECT_EQ(im.name, want.name);
      EXPECT_EQ(text(im.pixels), want.pixels);
      EXPECT_EQ(im.format, want.format);
      EXPECT_EQ(im.def_flags, want.def_flags);
      EXPECT_EQ(im.def_byte, want.def_byte);
      // The header fields stay each image's own, aliases included.
      const uint8_t salt = static_cast<uint8_t>(want.i < 4 ? want.i : want.i - 1);
      // The raw file used up index 4 but no salt, so images 5 and 6 were written with salts 4 and
      // 5. Image "e" at index 5 is therefore 644 wide.
      EXPECT_EQ(im.map_type, 5);
      EXPECT_EQ(im.flag_a, (salt & 1) != 0);
      EXPECT_EQ(im.flag_b, (salt & 1) == 0);
      EXPECT_EQ(im.code_a, 9 + salt);
      EXPECT_EQ(im.code_b, 11 + salt);
      EXPECT_EQ(im.width, 640 + salt);
      EXPECT_EQ(im.height, 480);
      EXPECT_EQ(im.depth, 1);
    }
    // The pixels view the zone: no copy.
    EXPECT_GE(images[0]->pixels->data(), z.data());
    EXPECT_LT(images[0]->pixels->data(), z.data() + z.size());
  }
}

TEST(IwImage, EmptyDataSlotAliasesToEmptyPixels) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint32_t img = type_of(row.g, "image");
    w.begin({}, {{img, w.inl()}, {img, w.inl()}});
    const uint64_t slot = w.image(header(w, w.ins(), 0), "a", Rec(w.rec("GfxImageLoadDefHead")), {});
    w.image(header(w, w.offset_ptr(w.g.abi.insert_block, slot), 0), "b", Rec(w.rec("GfxImageLoadDefHead")), {});
    auto images = row.read(w.done(), nullptr);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(text(images[1]->pixels), "");
  }
}

TEST(IwImage, DataSizeMustFitTheZone) {
  struct Case {
    const char* what;
    size_t game;
    // Wide enough to hold both -1 and 4294967295. These share the same low 32 bits, and the
    // expected messages show IW4 reading them as signed and IW3 as unsigned.
    int64_t data_size;  // claimed; 4 pixel bytes are written
    std::string error;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"exactly the bytes left", 0, 4, ""},
      {"one byte more", 0, 5, "image data of 5 bytes cannot fit the zone at 0x7a in block 0 (#0 image > image x)"},
      {"t5 one byte more", 2, 5, "image data of 5 bytes cannot fit the zone at 0x7e in block 0 (#0 image > image x)"},
      {"iw4 exactly", 1, 4, ""},
      {"iw4 one byte more", 1, 5, "image data of 5 bytes cannot fit the zone at 0x92 in block 0 (#0 image > image x)"},
      {"iw4 negative", 1, -1, "image data of -1 bytes cannot fit the zone at 0x92 in block 0 (#0 image > image x)"},
      {"iw3 unsigned", 0, 0xFFFFFFFF,
       "image data of 4294967295 bytes cannot fit the zone at 0x7a in block 0 (#0 image > image x)"},
  };
  const auto all = games();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GameRow& row = all[c.game];
    ZoneWriter w(row.g);
    w.begin({}, {{type_of(row.g, "image"), w.inl()}});
    // The image is the last asset, so its four pixel bytes are all that is left: a claim of 4 fits
    // and 5 does not.
    w.image(header(w, w.inl(), 0), "x", Rec(w.rec("GfxImageLoadDefHead")), bytes_of("abcd"), c.data_size);
    Bytes z = w.done();
    if (c.error.empty()) {
      auto images = row.read(z, nullptr);
      EXPECT_EQ(text(images.at(0)->pixels), "abcd");
    } else {
      // The whole message is compared, so the offset, block and asset context must match too.
      EXPECT_EQ(error_of([&] { row.read(z, nullptr); }), c.error);
    }
  }
}

// A light definition is filed by name; its image is read (and filed) on the way.
TEST(IwImage, LightDefsReadTheirImage) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint32_t ld = type_of(row.g, "lightdef");
    w.begin({}, {{ld, w.inl()}, {ld, w.inl()}});
    Rec l1(w.rec("GfxLightDef"));
    l1.set("name", w.inl()).set("lightImage", w.inl());
    w.header(l1);
    w.str(",l1");  // still filed under "," as a reference; the image is read all the same
    w.image(header(w, 0, 0), "li", Rec(w.rec("GfxImageLoadDefHead")), {});
    w.end_asset();
    Rec l2(w.rec("GfxLightDef"));
    l2.set("name", w.inl());
    w.header(l2);
    w.str("l2");
    w.end_asset();
    Bytes z = w.done();
    size_t end = 0;
    auto assets = row.read(z, &end);
    EXPECT_EQ(end, z.size());
    // Two list entries give three assets, because the nested image is filed before the light
    // definition that owns it: "li" is 0, then come the two definitions.
    ASSERT_EQ(assets.size(), 3u);
    ASSERT_TRUE(assets[0]);
    EXPECT_EQ(assets[0]->name, "li");
    EXPECT_FALSE(assets[1] || assets[2]);
    // A failing image fails the light definition, with no context of its own.
    Bytes bad(z);
    // Steps over both list entries, the first light definition's record and its name to reach the
    // nested image header. The 4 is ",l1" with its terminator, so it must change along with that
    // name.
    const size_t image_hdr = row.g.header_size + row.g.list_header_size + 2 * row.g.entry_size + l1.b.size() + 4;
    tesk_test::iw::put_le(bad, image_hdr + L::field(w.rec("GfxImage"), "name").offset, 0, row.g.abi.ptr_size);
    std::string err = error_of([&] { row.read(bad, nullptr); });
    // Cut before the offset, which depends on each game's record sizes.
    EXPECT_EQ(err.substr(0, err.find(" at 0x")), "image name is missing");
    EXPECT_NE(err.find("(#0 lightdef)"), std::string::npos) << err;
  }
}

TEST(IwImage, TruncatedZonesFailAtEveryLength) {
  for (const GameRow& row : games()) {
    SCOPED_TRACE(row.g.abi.name);
    ZoneWriter w(row.g);
    const uint32_t img = type_of(row.g, "image");
    w.begin({}, {{img, w.inl()}, {img, w.inl()}});
    const uint64_t slot = w.image(header(w, w.ins(), 0), "a", Rec(w.rec("GfxImageLoadDefHead")), bytes_of("pixels"));
    w.image(header(w, w.offset_ptr(w.g.abi.insert_block, slot), 0), "b", Rec(w.rec("GfxImageLoadDefHead")), {});
    Bytes z = w.done();
    // Starts right after the list header and stops one byte short of the full zone, so cuts fall
    // inside the entries, headers, names and pixels.
    for (size_t n = row.g.header_size + row.g.list_header_size; n < z.size(); ++n) {
      Bytes cut(z.begin(), z.begin() + n);
      // Makes the leading number follow the cut, so a zone cut to 100 bytes states 60 here.
      if (row.g.abi.ptr_size == 8) tesk_test::iw::put_le(cut, 0, n - 40, 4);
      EXPECT_NE(error_of([&] { row.read(cut, nullptr); }), "no error") << n;
    }
  }
}

}  // namespace
