/*
 * Builds small paks in memory and checks how materials are found by world name or GUID, read,
 * classified and gathered into a table of shared images, and how those images are loaded.
 * PakBuilder collects pages and entries, `view` writes them out and parses them back, and the
 * tests call the material functions on that view. Expected values are written by hand, computed by
 * numpy in a Python process, or compared with a pak that a Python script writes. Entry order
 * matters where a test picks assets by index, and the pool's thread count outlives a call, so the
 * test that changes it ends by setting it to 0.
 */
#include "engines/apex/material/material.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "bc/bc.h"
#include "core/pool.h"
#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/matl_writer.h"
#include "engines/apex/support/txtr_writer.h"
#include "engines/apex/texture/texture.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::PagePtr;

// Marks an absent page: the data of entries that have none, and the name of a nameless material.
constexpr PagePtr NUL_PTR{0xFFFFFFFF, 0xFFFFFFFF};

// One pak of txtr, matl and msnp assets, each in its own pages.
struct PakBuilder {
  // Pointers hold positions in `s.pages`, so pages may be appended but not reordered or removed
  // once something points at them.
  apex_test::PakSpec s;

  // The index returned equals the page count before the push. `txtr` and `matl` depend on that to
  // write pointers into a page they have not pushed yet.
  uint32_t page(Bytes b) {
    s.pages.push_back(std::move(b));
    return uint32_t(s.pages.size() - 1);
  }
  void entry(uint64_t guid, const char* kind, PagePtr head, PagePtr data, uint8_t version) {
    apex_test::Entry e;
    e.guid = guid;
    e.head = head;
    e.data = data;
    e.version = version;
    // Copies four characters and no terminator, so `kind` must hold at least four.
    std::memcpy(e.kind, kind, 4);
    s.entries.push_back(e);
  }
  // A square RGBA8 (or any format) texture whose `levels` pak levels are `pixels`,
  // smallest first.
  void txtr(uint64_t guid, const std::string& name, uint16_t format, uint16_t side = 4, Bytes pixels = {},
            uint8_t levels = 1) {
    apex_test::TxtrSpec t;
    t.format = format;
    t.width = t.height = side;
    t.permanent = levels;
    // The name lies in the header's own page, right behind its 56 bytes, so the page number is
    // taken before the push. Pushing the pixels first would leave this pointer on the wrong page.
    t.name = {uint32_t(s.pages.size()), 56};
    Bytes head = apex_test::txtr_header(t);
    head.insert(head.end(), name.begin(), name.end());
    head.push_back(0);
    uint32_t h = page(head);
    PagePtr data = NUL_PTR;
    // A texture without pixels gets a null data pointer, which is enough for the tests that look
    // at its name and format but never load it.
    if (!pixels.empty()) data = {page(pixels), 0};
    entry(guid, "txtr", {h, 0}, data, 10);
  }
  void matl(uint64_t guid, const std::string& name, const std::vector<uint64_t>& textures, uint64_t snapshot = 0,
            uint32_t flags = 0) {
    uint32_t p = uint32_t(s.pages.size());
    apex_test::MatlSpec m;
    m.snapshot = snapshot;
    m.flags = flags;
    // The texture list starts at byte 192 and the name follows it: with two textures the list ends
    // at 192 + 16 = 208, where the name begins. The bytes appended below must keep that order.
    m.textures_start = {p, 192};
    m.textures_end = {p, uint32_t(192 + textures.size() * 8)};
    m.name = name.empty() ? NUL_PTR : PagePtr{p, m.textures_end.offset};
    Bytes b = apex_test::matl_header(m);
    for (uint64_t g : textures) apex_test::put_u64(b, g);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    page(b);
    entry(guid, "matl", {p, 0}, NUL_PTR, 23);
  }
  // A snapshot has neither name nor data here; a material refers to it by GUID through its header.
  void msnp(uint64_t guid, bool bit1, bool bit0, uint16_t state) {
    entry(guid, "msnp", {page(apex_test::msnp_header(bit1, bit0, state)), 0}, NUL_PTR, 1);
  }
  // The directory is one that should not exist, so whatever a test finds comes from the bytes
  // written here.
  vfs::ApexVfs view() {
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(s), "mp_x.rpak"));
    return vfs::ApexVfs("/nonexistent-apex-material", "mp_x", std::move(paks));
  }
};

// The GUID under which `resolve` looks up a world name. A material added under another GUID would
// be missed, and the test would see the result for an absent material instead.
uint64_t world(const std::string& name) { return rpak::string_to_guid(material::world_material_name(name)); }

// Packs the slot into the top byte so that one number shows both: GUID 0x11 in slot 1 becomes
// 0x0100000000000011, and slot 0 leaves the GUID as it is. Test GUIDs must stay below 2^56.
std::vector<uint64_t> slot_guids(const material::Resolved& r) {
  std::vector<uint64_t> g;
  for (const auto& [s, guid] : r.slots) g.push_back(uint64_t(s) << 56 | guid);
  return g;
}

TEST(ApexMaterial, WorldNames) {
  EXPECT_EQ(material::world_material_name("World\\Rock_01"), "material/world/rock_01_wldc.rpak");
  PakBuilder b;
  b.txtr(0x10, "t/rock_col", 31);
  b.matl(world("World\\Rock_01"), "world/rock_01", {0x10});
  auto v = b.view();
  auto r = material::resolve(v, "World\\Rock_01", 0);
  // The result keeps the name as the caller spelled it, not the "world/rock_01" stored in the pak.
  EXPECT_EQ(r.material.name, "World\\Rock_01");
  EXPECT_EQ(slot_guids(r), std::vector<uint64_t>{0x10});
}

TEST(ApexMaterial, ReadRefusesVersionsAndLongLists) {
  PakBuilder b;
  std::vector<uint64_t> many(65, 0x10);
  b.matl(world("long"), "long", many, 0, 0x10);
  b.matl(0x21, "", {0x10, 0, 0x11});
  // `back()` is material 0x21 at this point, so this line has to come before the next `matl` call.
  b.s.entries.back().version = 22;
  b.matl(0x22, "", {});
  auto v = b.view();
  const auto& pak = v.paks[0];
  // Returns a fixed text when nothing is thrown, so a read that wrongly succeeds fails the
  // comparison and shows why.
  auto err = [&](size_t i) {
    try {
      material::read(pak, pak.assets[i]);
    } catch (const tesk::Error& e) {
      return e.message();
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(err(0), "a material binds 65 textures");
  EXPECT_EQ(err(1), "matl v22, this build reads v23");
  auto empty = material::read(pak, pak.assets[2]);
  EXPECT_TRUE(empty.textures.empty());
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.guid, 0x22u);
  // The unreadable material still gives a surface material from its name and flags.
  auto r = material::resolve(v, "long", 0x10);
  EXPECT_TRUE(r.slots.empty());
  EXPECT_EQ(r.material.kind.blend, tesk::BlendMode::Alpha);
}

// The materials mostly differ in one input at a time, such as name, colour format, snapshot or
// bindings, so that a failing row points to the rule that changed.
TEST(ApexMaterial, KindsFromNamesFlagsAndSnapshots) {
  PakBuilder b;
  b.txtr(0x10, "t/a_col", 12);  // BC7: colour with alpha
  b.txtr(0x11, "t/a_nml", 0);
  b.txtr(0x12, "t/b_nml", 0);
  b.txtr(0x13, "t/a_det", 0);
  b.txtr(0x14, "t/a_msk", 0);
  b.txtr(0x15, "t/c_col", 4);  // BC3
  b.txtr(0x16, "t/d_col", 0);  // BC1: no alpha
  b.msnp(0x30, true, true, 0);
  b.msnp(0x31, true, false, 0);
  b.msnp(0x32, false, false, 0x0010);
  b.msnp(0x33, false, false, 0x0002);
  // This material and the next bind the same BC7 colour with the same flags, so only the name can
  // make the foliage one a two-sided cutout and leave the rock solid.
  b.matl(world("foliage/fern"), "", {0x10}, 0);
  b.matl(world("rock/fern"), "", {0x10}, 0);
  b.matl(world("decal/x"), "", {0x15}, 0x32);
  b.matl(world("glass"), "", {0x16}, 0x30);
  b.matl(world("half"), "", {0x16}, 0x31);
  b.matl(world("twosided"), "", {0x16}, 0x33);
  b.matl(world("masked"), "", {0x14, 0x16}, 0);
  b.matl(world("maskonly"), "", {0x14, 0x11}, 0);
  // In order: an empty binding, a GUID not in the pak, a snapshot, two normals, a detail texture
  // and a colour. Two of the seven should survive.
  b.matl(world("slots"), "", {0, 0x99, 0x30, 0x11, 0x12, 0x13, 0x16}, 0);
  auto v = b.view();

  struct Case {
    std::string name;
    uint32_t flags;
    tesk::MaterialKind kind;
    bool masked;
  };
  // Without `cut` the alpha test keeps the default of MaterialKind.
  auto kind = [](uint8_t sort, tesk::BlendMode blend, bool depth, bool cut, bool two, bool offset, bool sky) {
    tesk::MaterialKind k;
    k.sort = sort;
    k.blend = blend;
    k.depth_write = depth;
    if (cut) k.alpha_test = tesk::AlphaFunc::Ge128;
    k.two_sided = two;
    k.polygon_offset = offset;
    k.sky = sky;
    return k;
  };
  using B = tesk::BlendMode;
  // Expected sort values run 2 for sky, 3 for solid, 5 for cutouts and 6 for blended materials.
  // The first three names have no material in the pak, so name and flags alone decide. The last
  // row repeats the fern with flag 0x10 and expects blending to win over the cutout. "maskonly"
  // has a mask but no colour to apply it to, so it stays solid and unmasked.
  Case cases[] = {
      {"dev/toolsskybox", 0, kind(2, B::Opaque, true, false, false, false, true), false},
      {"plain", 4, kind(2, B::Opaque, true, false, false, false, true), false},
      {"nomatl", 0x10, kind(6, B::Alpha, false, false, false, false, false), false},
      {"foliage/fern", 0, kind(5, B::Opaque, true, true, true, false, false), false},
      {"rock/fern", 0, kind(3, B::Opaque, true, false, false, false, false), false},
      {"decal/x", 0, kind(5, B::Opaque, true, true, true, true, false), false},
      {"glass", 0, kind(6, B::Alpha, false, false, false, false, false), false},
      {"half", 0, kind(3, B::Opaque, true, false, false, false, false), false},
      {"twosided", 0, kind(3, B::Opaque, true, false, true, false, false), false},
      {"masked", 0, kind(5, B::Opaque, true, true, true, false, false), true},
      {"maskonly", 0, kind(3, B::Opaque, true, false, false, false, false), false},
      {"foliage/fern", 0x10, kind(6, B::Alpha, false, false, false, false, false), false},
  };
  for (const auto& c : cases) {
    auto r = material::resolve(v, c.name, c.flags);
    // Comparing the debug text makes a failure print both kinds in full.
    EXPECT_EQ(r.material.kind.debug(), c.kind.debug()) << c.name << " " << c.flags;
    EXPECT_EQ(r.masked, c.masked) << c.name;
    EXPECT_EQ(r.sky, c.kind.sky) << c.name;
    EXPECT_EQ(r.material.factors, tesk::DEFAULT_FACTORS);
  }
  auto masked = material::resolve(v, "masked", 0);
  EXPECT_EQ(masked.mask, 0x14u);
  // The first normal wins; empty, missing, non-txtr and detail bindings never enter.
  auto slots = material::resolve(v, "slots", 0);
  // Slots keep the order of the bindings, so the normal in slot 1 comes before the colour in slot
  // 0.
  EXPECT_EQ(slot_guids(slots), (std::vector<uint64_t>{uint64_t(1) << 56 | 0x11, 0x16}));
}

TEST(ApexMaterial, ResolveByGuid) {
  PakBuilder b;
  b.txtr(0x10, "t/a_col", 0);
  b.matl(0x40, "models/crate", {0x10});
  b.matl(0x41, "", {0x10});
  auto v = b.view();
  EXPECT_EQ(material::resolve_guid(v, 0x1234).material.name, "0x0000000000001234");
  EXPECT_TRUE(material::resolve_guid(v, 0x1234).slots.empty());
  EXPECT_EQ(material::resolve_guid(v, 0x40).material.name, "models/crate");
  // A material that is present but nameless takes the same GUID name as a missing one, yet it
  // still has its slots.
  EXPECT_EQ(material::resolve_guid(v, 0x41).material.name, "0x0000000000000041");
  EXPECT_EQ(material::resolve_guid(v, 0x41).slots.size(), 1u);
}

// An image is shared when colour and mask both match. Image numbers follow first use along the
// texture data, so reordering the names below changes the numbers expected.
TEST(ApexMaterial, TableSharesImages) {
  PakBuilder b;
  b.txtr(0x10, "t/a_col", 0);
  b.txtr(0x11, "t/a_nml", 0);
  b.txtr(0x12, "t/a_msk", 0);
  b.txtr(0x13, "t/a_spc", 0);
  b.txtr(0x14, "t/a_ilm", 0);
  b.matl(world("one"), "", {0x10, 0x11});
  b.matl(world("two"), "", {0x11, 0x10, 0x13, 0x14});
  b.matl(world("masked"), "", {0x10, 0x12});
  b.matl(world("normal_only"), "", {0x11});
  auto v = b.view();

  // Texture data: name offsets into the string lump, flags at byte 12.
  Bytes strings;
  std::vector<int32_t> offs;
  // The offsets come out as 0, 4, 8, 15 and 27, since each name adds its length and a terminator:
  // "masked" at 8 takes 7 bytes, which puts "normal_only" at 15.
  for (std::string n : {"one", "two", "masked", "normal_only", "dev/toolsskybox"}) {
    offs.push_back(int32_t(strings.size()));
    strings.insert(strings.end(), n.begin(), n.end());
    strings.push_back(0);
  }
  Bytes data;
  uint32_t flags[] = {0, 0x10, 0, 0, 0};
  for (size_t i = 0; i < offs.size(); ++i) {
    // Each record is four 32-bit values, so record 1 starts at byte 16 and its flags, which make
    // "two" blend, lie at byte 28.
    apex_test::put<int32_t>(data, offs[i]);
    apex_test::put<uint32_t>(data, 0);
    apex_test::put<uint32_t>(data, 0);
    apex_test::put<uint32_t>(data, flags[i]);
  }
  auto rbsp = bsp::Rbsp::from_header("x", apex_test::rbsp_header());
  // With neither lump set the table is empty and nothing is thrown. The lumps are added only
  // afterwards.
  EXPECT_TRUE(material::table(v, rbsp).materials.empty());
  rbsp.put(0x02, data);
  rbsp.put(0x0F, strings);
  auto t = material::table(v, rbsp);
  ASSERT_EQ(t.materials.size(), 5u);
  EXPECT_EQ(t.materials[1].name, "two");
  EXPECT_EQ(t.alpha_blend, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(t.sky, (std::vector<bool>{false, false, false, false, true}));
  // one: colour 0, normal 1; two shares both and adds specular 2 and emissive 3; the
  // masked colour is image 4; a material without colour keeps texture 0.
  ASSERT_EQ(t.images.size(), 5u);
  EXPECT_EQ(t.materials[0].texture, 0u);
  EXPECT_EQ(t.materials[0].maps.normal, 1u);
  EXPECT_EQ(t.materials[1].texture, 0u);
  EXPECT_EQ(t.materials[1].maps.normal, 1u);
  EXPECT_EQ(t.materials[1].maps.specular, 2u);
  EXPECT_EQ(t.materials[1].maps.emissive, 3u);
  EXPECT_EQ(t.materials[2].texture, 4u);
  // GUID 0x10 is already image 0 without a mask, but with mask 0x12 its alpha differs, so it needs
  // an entry of its own.
  EXPECT_EQ(t.images[4].mask, std::optional<uint64_t>(0x12));
  EXPECT_EQ(t.images[4].guid, 0x10u);
  EXPECT_EQ(t.images[0].mask, std::nullopt);
  // Index 0 is the fallback here, not a colour that "normal_only" binds.
  EXPECT_EQ(t.materials[3].texture, 0u);
  EXPECT_EQ(t.materials[3].maps.normal, 1u);
  EXPECT_EQ(t.materials[4].maps, tesk::MaterialMaps{});
}

// Gives the same bytes for the same seed, which lets separate runs be compared. Each byte is bits
// 7 to 14 of the sum: with seed 1, byte 0 is 1 >> 7 = 0 and byte 1 is 243.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 2654435761u + seed) >> 7);
  return b;
}

std::string hex(const Bytes& b) {
  std::string s;
  for (uint8_t v : b) s += fmt::format("{:02x}", v);
  return s;
}

// The folded alpha of every texel as numpy computes it from the colour and mask texels.
Bytes numpy_fold(const Bytes& colour, const Bytes& mask) {
  // The fold is mask red times colour alpha, divided by 255 and rounded: red 128 and alpha 200
  // give (25600 + 127) // 255 = 100. The texels are widened to 32 bits first because the product
  // does not fit in a byte. If Python fails the result is empty or short, which the caller catches
  // by its size.
  std::string cmd = "/usr/bin/python3 -c \"import sys, numpy as np; "
                    "c = np.frombuffer(bytes.fromhex(sys.argv[1]), np.uint8).reshape(-1, 4).astype(np.uint32); "
                    "m = np.frombuffer(bytes.fromhex(sys.argv[2]), np.uint8).reshape(-1, 4).astype(np.uint32); "
                    "c[:, 3] = (m[:, 0] * c[:, 3] + 127) // 255; "
                    "print(c.astype(np.uint8).tobytes().hex())\" " +
                    hex(colour) + " " + hex(mask);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  Bytes b;
  // Stops at the newline that `print` adds, which is not a hex digit.
  for (size_t i = 0; i + 1 < out.size() && out[i] != '\n'; i += 2) b.push_back(uint8_t(std::stoi(out.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(ApexMaterial, LoadImagesFoldsMasksAndKeepsLimits) {
  PakBuilder b;
  Bytes colour = pattern(16 * 16 * 4, 1), mask = pattern(16 * 16 * 4, 99);
  b.txtr(0x10, "t/a_col", 31, 16, colour);
  b.txtr(0x11, "t/a_msk", 31, 16, mask);
  Bytes half(8 * 8 * 4, 128);
  b.txtr(0x12, "t/b_msk", 31, 8, half);
  Bytes split(2 * 2 * 4, 0);
  split[0] = split[8] = 255;  // left column red 255, right column 0
  b.txtr(0x13, "t/c_msk", 31, 2, split);
  // Levels are stored smallest first: 16 bytes for 2x2, then 64 for 4x4.
  Bytes two_levels = pattern(16 + 4 * 4 * 4, 5);  // 2x2, then 4x4
  b.txtr(0x14, "t/d_nml", 31, 4, two_levels, 2);
  auto v = b.view();

  tesk_bake::bake::report::Options o;
  o.textures_max = 4;
  o.normal_max = 2;
  // The fields are mask, texture and slot. The last two entries lack the texture and the mask
  // respectively, and 0x14 appears once per slot to meet both limits.
  std::vector<material::Image> images = {
      {0x11, 0x10, 0}, {0x12, 0x10, 0}, {0x13, 0x10, 0}, {std::nullopt, 0x14, 0},
      {std::nullopt, 0x14, 1}, {std::nullopt, 0x99, 0}, {0x99, 0x10, 0},
  };
  std::vector<std::pair<std::string, float>> calls;
  auto res = material::load_images(v, images, o, [&](std::string_view s, float f) { calls.emplace_back(s, f); });
  ASSERT_EQ(res.size(), images.size());
  // Progress is reported once for the whole list of seven, not once per image.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "textures");
  EXPECT_EQ(calls[0].second, 1.0f);

  // `std::get` throws if the entry holds an error, hence the check on the first three before their
  // pixels are used.
  auto px = [&](size_t i) -> const tesk_bake::bake::atlas::RgbaImage& {
    return std::get<tesk_bake::bake::atlas::Loaded>(res[i]).pixels;
  };
  // Equal sizes: every texel against numpy; masks are loaded with the colour's limit
  // only for finding them, never resized down by it.
  for (size_t i : {size_t(0), size_t(1), size_t(2)}) ASSERT_TRUE(std::holds_alternative<tesk_bake::bake::atlas::Loaded>(res[i])) << i;
  Bytes expect = numpy_fold(colour, mask);
  ASSERT_EQ(expect.size(), colour.size()) << "numpy oracle did not run";
  EXPECT_EQ(px(0).pixels, expect);
  // The limit of 4 chooses among stored levels and does not resize: this texture has a single
  // 16x16 level, so it stays 16 wide.
  EXPECT_EQ(px(0).width, 16u);
  EXPECT_FALSE(std::get<tesk_bake::bake::atlas::Loaded>(res[0]).source.has_value());
  // A half-size uniform mask resizes to the same value everywhere.
  Bytes uniform(colour.size(), 128);
  EXPECT_EQ(px(1).pixels, numpy_fold(colour, uniform));
  // A 2x2 mask spread over 16x16: the outer columns keep the edge values.
  for (uint32_t y = 0; y < 16; ++y) {
    size_t left = (size_t(y) * 16) * 4, right = (size_t(y) * 16 + 15) * 4;
    // Mask 255 leaves alpha unchanged, since (255a + 127) // 255 = a, and mask 0 gives 127 // 255
    // = 0.
    EXPECT_EQ(px(2).pixels[left + 3], colour[left + 3]);
    EXPECT_EQ(px(2).pixels[right + 3], 0);
  }
  // Slot limits: the colour limit 4 keeps 4x4, the normal limit 2 takes 2x2.
  EXPECT_EQ(px(3).width, 4u);
  EXPECT_EQ(px(4).width, 2u);
  EXPECT_EQ(std::get<tesk::Error>(res[5]).message(), "texture 0x0000000000000099 is in none of the paks");
  // A missing mask fails the image instead of yielding it unmasked, and the error takes that
  // image's place in the result.
  EXPECT_EQ(std::get<tesk::Error>(res[6]).message(), "texture 0x0000000000000099 is in none of the paks");

  calls.clear();
  EXPECT_TRUE(material::load_images(v, {}, o, [&](std::string_view s, float f) { calls.emplace_back(s, f); }).empty());
  ASSERT_EQ(calls.size(), 1u);
  // An empty list still reports once, with 0 rather than a division by zero.
  EXPECT_EQ(calls[0].second, 0.0f);
}

// The images come out the same, in list order, whatever the thread count: pixels, kept
// blocks and failures.
TEST(ApexMaterial, LoadImagesAgreeAtEveryThreadCount) {
  PakBuilder b;
  std::vector<material::Image> images;
  for (uint64_t i = 0; i < 24; ++i) {
    const uint64_t g = 0x100 + i;
    if (i % 3 == 0)
      b.txtr(g, "t/r" + std::to_string(i) + "_col", 31, 8, pattern(8 * 8 * 4, int(i)));
    else  // BC7, 32x32 then 16x16: blocks kept, preview decoded
      b.txtr(g, "t/b" + std::to_string(i) + "_col", 12, 32, pattern(16 * 16 + 32 * 32, int(i)), 2);
    // Images 4, 9, 14 and 19 use the texture before them as mask, which covers RGBA8 masks on BC7,
    // BC7 on RGBA8 and BC7 on BC7.
    images.push_back({i % 5 == 4 ? std::optional<uint64_t>(0x100 + i - 1) : std::nullopt, g, 0});
  }
  images.push_back({std::nullopt, 0x999, 0});
  auto v = b.view();
  tesk_bake::bake::report::Options o;
  o.textures_max = 32;
  // Reduces a result to plain values, so the defaulted comparison covers message, pixels, width
  // and kept blocks together.
  struct Got {
    std::string error;
    Bytes pixels;
    uint32_t width = 0;
    std::vector<Bytes> blocks;
    bool operator==(const Got&) const = default;
  };
  auto run = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    std::vector<Got> out;
    for (auto& r : material::load_images(v, images, o, {})) {
      Got g;
      if (auto* e = std::get_if<tesk::Error>(&r)) {
        g.error = e->message();
      } else {
        auto& l = std::get<tesk_bake::bake::atlas::Loaded>(r);
        g.pixels = l.pixels.pixels, g.width = l.pixels.width;
        if (l.source)
          if (auto* k = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*l.source)) g.blocks = k->mips;
      }
      out.push_back(std::move(g));
    }
    return out;
  };
  const auto one = run(1);
  ASSERT_EQ(one.size(), images.size());
  EXPECT_EQ(one[1].blocks.size(), 2u);
  EXPECT_EQ(one[1].width, 32u);
  // `blocks[0]` is decoded as 32x32, so kept levels run largest first, the reverse of the pak's
  // order.
  EXPECT_EQ(one[1].pixels, tesk::bc::decode(tesk::bc::Block::Bc7, 32, 32, one[1].blocks[0]));
  EXPECT_EQ(one.back().error, "texture 0x0000000000000999 is in none of the paks");
  for (size_t threads : {2, 5}) EXPECT_TRUE(run(threads) == one) << threads << " threads";
  tesk::pool::set_threads(0);
}

// The Python writer's pak and the C++ writer's twin give the same texture and material.
TEST(ApexMaterial, IndependentWriterAgrees) {
  std::string cmd = std::string("/usr/bin/python3 ") + TESK_APEX_PAK_PY + " assets";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  Bytes py;
  // `c` is an int so that a 0xFF byte in the pak is not taken for the end of the stream.
  for (int c; (c = std::fgetc(p)) != EOF;) py.push_back(uint8_t(c));
  ASSERT_EQ(pclose(p), 0);

  // Must describe the same assets as the script: GUIDs, names, pixels, snapshot bits and flags.
  PakBuilder twin;
  Bytes pixels(64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 11 + 5) % 256);
  twin.txtr(0x2000, "texture/py_col", 31, 4, pixels);
  twin.msnp(0x2001, true, true, 2);
  twin.matl(0x2002, "world/py_glass", {0x2000, 0}, 0x2001, 0x40);

  std::vector<std::string> seen;
  std::vector<rpak::Rpak> py_paks;
  py_paks.push_back(rpak::Rpak::from_bytes(py, "mp_py.rpak"));
  vfs::ApexVfs views[] = {vfs::ApexVfs("/nonexistent-apex-material", "mp_py", std::move(py_paks)), twin.view()};
  for (const auto& v : views) {
    auto r = material::resolve_guid(v, 0x2002);
    auto f = v.find(0x2002);
    ASSERT_TRUE(f);
    auto m = material::read(*f->pak, *f->entry);
    EXPECT_EQ(m.flags, 0x40u);
    EXPECT_EQ(m.snapshot, 0x2001u);
    // `read` keeps the empty binding as 0; leaving it out is the work of `resolve`.
    EXPECT_EQ(m.textures, (std::vector<uint64_t>{0x2000, 0}));
    auto t = v.find(0x2000);
    ASSERT_TRUE(t);
    auto loaded = texture::load(v, *t->pak, *t->entry, 0);
    EXPECT_EQ(loaded.pixels.pixels, pixels);
    seen.push_back(r.material.name + " " + r.material.kind.debug() + " " + std::to_string(r.slots.size()));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  // Agreement alone would also hold if both paks were misread alike, so the values themselves are
  // checked too.
  auto r = material::resolve_guid(views[0], 0x2002);
  EXPECT_EQ(r.material.name, "world/py_glass");
  EXPECT_EQ(r.material.kind.blend, tesk::BlendMode::Alpha);
  EXPECT_TRUE(r.material.kind.two_sided);
}

}  // namespace
