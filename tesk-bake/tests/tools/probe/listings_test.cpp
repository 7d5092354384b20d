// The probe's drawn-material listings and its two image dumps: rankings, ties, joined
// bounds, the placeholder rule, the filter; a texture of every encoding read back by
// Pillow; lightmap pages and bands against the test's own tone map; the failures and
// message lines; and the PNG writer failing or dying at every step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "bc/bc.h"
#include "core/fs.h"
#include "images/atlas/atlas.h"
#include "images/bcenc/bcenc.h"
#include "support/pillow.h"
#include "tools/probe/fixture.h"
#include "view/view.h"

namespace tesk_bake::probe {
namespace {

using namespace testing;

// Collects what the probe prints, appended piece by piece in the order it comes. The Out it hands
// over holds a pointer to this object, so a Captured must stay in place and outlive the call it is
// passed to.
struct Captured {
  std::string text;
  Out out() {
    return [this](std::string_view t) { text.append(t); };
  }
};

// A texture record with a size and an encoding but no bytes. That is enough for the listings,
// which print the size; a test that dumps the image must fill in the bytes itself.
tesk::BakedImage sized(uint32_t w, uint32_t h) {
  tesk::BakedImage t;
  t.width = w;
  t.height = h;
  t.encoding = tesk::ImageEncoding::Rgba8;
  return t;
}

tesk::Material material(std::string name, uint32_t texture, tesk::Vec3 colour = {}) {
  tesk::Material m;
  m.name = std::move(name);
  m.texture = texture;
  m.pbr.light_color = colour;
  return m;
}

// index_count counts indices, not triangles: 12 makes 4 triangles, and 7 makes 2 with one index
// left over.
tesk::Batch batch(uint32_t material, uint32_t index_count, tesk::Vec3 lo, tesk::Vec3 hi) {
  tesk::Batch b;
  b.material = material;
  b.index_count = index_count;
  b.bounds = {lo, hi};
  return b;
}

// The name at the end of an entry line.
std::string name_of(const std::string& l) {
  // The flag must come off first, or the last space would be the one inside it. What follows the
  // last space is then the name, so materials in these tests must have names without spaces.
  std::string s = l;
  const std::string flag = "   <- FLAT/PLACEHOLDER";
  if (s.ends_with(flag)) s.resize(s.size() - flag.size());
  return s.substr(s.rfind(' ') + 1);
}

// The entry names under each heading, in order.
std::map<std::string, std::vector<std::string>> sections_of(const std::string& text) {
  // The map sorts by heading text, so tests that use it check the order of entries under a heading
  // but not the order of the headings.
  std::map<std::string, std::vector<std::string>> out;
  std::string at;
  for (const std::string& l : lines_of(text)) {
    if (l.starts_with("  drawn materials")) {
      at = l;
      // Makes the section even if no entry follows, so a heading with nothing under it still
      // counts in size().
      out[at];
    } else if (l.starts_with("    ") && !at.empty()) {
      // The line for an empty section is kept whole. Cut down by name_of it would read "drawn",
      // like a material of that name.
      out[at].push_back(l == "    none drawn" ? l : name_of(l));
    }
  }
  return out;
}

// A level in which every ranking comes out differently. Wall and floor tie on triangles, floor
// covers the most ground, Sky reaches lowest, and of the textures just the 64x64 one is small
// enough for the flag: 65x64 sits right past the limit.
tesk::BakedLevel listed_level() {
  tesk::BakedLevel l;
  l.textures = {sized(64, 64), sized(65, 64), sized(128, 128)};
  l.materials = {material("Wall", 0, {1, 0.2f, 0}), material("floor", 1), material("Sky", 2)};
  l.vertices.resize(4);
  l.indices.assign(40, 0);
  const float nan = std::nanf("");
  l.batches = {
      batch(1, 6, {0, 0, 0}, {100, 10, 50}),
      batch(0, 12, {-10, -5, -10}, {10, 5, 10}),
      batch(1, 7, {-50, -20, 0}, {20, 40, 60}),      // 2 triangles, bounds joined with the first
      batch(2, 3, {nan, -100, 0}, {500, 0, 500}),    // a NaN bound leaves the start value
      batch(99, 30, {0, 0, 0}, {1, 1, 1}),           // past the materials: not listed
  };
  return l;
}

// Pins the four lists made when no filter is given, then the exact text of the vertex line and of
// the first two entries.
TEST(ProbeBatches, FourRankingsWithTiesInMaterialOrder) {
  const tesk::BakedLevel l = listed_level();
  const tesk_diag::view::Retained r = tesk_diag::view::Retained::from_baked(l);
  Captured c;
  batches(l, r, std::nullopt, c.out());
  const auto s = sections_of(c.text);
  using V = std::vector<std::string>;
  // Wall has 12 / 3 = 4 triangles and floor has 6 / 3 + 7 / 3 = 2 + 2 = 4, so the tie falls back
  // to material order. Sky has 1. The batch on material 99 would lead with 10 if it were listed.
  EXPECT_EQ(s.at("  drawn materials by triangle count:"), (V{"Wall", "floor", "Sky"}));
  // floor's two batches join to x -50..100 and z 0..60, so 150 x 60 = 9000 against Wall's 20 x 20
  // = 400. Sky has finite bounds out to 500, but its x minimum was NaN and took no real value, so
  // it ranks last.
  EXPECT_EQ(s.at("  drawn materials by ground area covered:"), (V{"floor", "Wall", "Sky"}));
  // Sorted by the lowest y: Sky at -100, floor at -20 from its second batch, Wall at -5.
  EXPECT_EQ(s.at("  drawn materials reaching furthest below:"), (V{"Sky", "floor", "Wall"}));
  EXPECT_EQ(s.at("  drawn materials with a flat or placeholder texture:"), (V{"Wall"}));
  EXPECT_EQ(s.size(), 4u);

  const std::vector<std::string> l0 = lines_of(c.text);
  ASSERT_FALSE(l0.empty());
  const auto& st = *r.mesh_stats;
  // The share is taken of the referenced vertices, not of the 4 in the buffer. The floor of 1
  // keeps a level with nothing referenced from dividing by zero.
  EXPECT_EQ(l0[0], fmt::format("  vertices   4 in the buffer, {} referenced, {} exact duplicates within a batch ({:.1f}%)",
                               st.referenced, st.duplicates, st.duplicates * 100.0 / std::max<uint64_t>(st.referenced, 1)));
  const std::string kind = tesk::MaterialKind{}.debug();
  // Widths as the listing pads them: 8, then 8 / 8 left, 6 / 6 left, 5 left, 3 each.
  const std::string wall = "           4 tris  y       -5..5        span     20x20      64x64    rgb 255, 51,  0 " + kind +
                           " Wall   <- FLAT/PLACEHOLDER";
  const std::string floor = "           4 tris  y      -20..40       span    150x60      65x64    rgb   0,  0,  0 " + kind +
                            " floor";
  EXPECT_EQ(l0[2], wall);
  EXPECT_EQ(l0[3], floor);
}

// With a filter there is one heading instead of four, and it shows the filter with its ASCII
// letters lowered. Names are compared as substrings after the same lowering, so bytes outside
// ASCII must match exactly.
TEST(ProbeBatches, TheFilterIgnoresAsciiCaseOnly) {
  tesk::BakedLevel l;
  l.textures = {sized(256, 256)};
  // The third material matches the word floor but no batch uses it, which shows that the list is
  // built from what is drawn and not from the material table.
  l.materials = {material("textures/Base/FLOOR", 0), material("ÉTAGE", 0), material("unused/floor", 0)};
  l.indices.assign(6, 0);
  l.vertices.resize(1);
  l.batches = {batch(0, 3, {0, 0, 0}, {1, 1, 1}), batch(1, 6, {0, 0, 0}, {1, 1, 1})};
  const tesk_diag::view::Retained r = tesk_diag::view::Retained::from_baked(l);
  struct Case {
    std::string filter;
    std::string heading;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"FlOoR", "  drawn materials matching `floor`:", {"textures/Base/FLOOR"}},  // the undrawn one is not listed
      {"étage", "  drawn materials matching `étage`:", {"    none drawn"}},      // É is not ASCII
      {"ÉTAGE", "  drawn materials matching `Étage`:", {"ÉTAGE"}},
      {"zzz", "  drawn materials matching `zzz`:", {"    none drawn"}},
  };
  for (const Case& k : cases) {
    Captured c;
    batches(l, r, k.filter, c.out());
    const auto s = sections_of(c.text);
    ASSERT_EQ(s.size(), 1u) << k.filter << c.text;
    EXPECT_EQ(s.begin()->first, k.heading);
    EXPECT_EQ(s.begin()->second, k.names) << k.filter;
  }
}

// An 8 x 4 picture with every channel moving.
std::vector<uint8_t> picture() {
  // 128 bytes, four to a texel. The second term steps once per texel, so texel 0 is 0, 37, 74, 111
  // and texel 1 starts at 148 + 11 = 159. Alpha varies too, so a dump that dropped it or forced it
  // to 255 would be seen.
  std::vector<uint8_t> px(8 * 4 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 37 + (i / 4) * 11) & 0xff);
  return px;
}

// Gives an 8 x 4 texture in the asked encoding. PNG, JPEG and Rgba8 hold picture(); the block
// formats hold made-up bytes, since their test compares the printed line with the written file and
// needs no known picture.
tesk::BakedImage encoded(tesk::ImageEncoding e) {
  using tesk::ImageEncoding;
  const bake::atlas::RgbaImage pic{picture(), 8, 4};
  if (e == ImageEncoding::Png) return bake::atlas::encode_png(pic);
  if (e == ImageEncoding::Jpeg) return bake::atlas::encode_jpeg(pic);
  tesk::BakedImage t = sized(8, 4);
  t.encoding = e;
  if (e == ImageEncoding::Rgba8) {
    t.bytes = pic.pixels;
  } else {
    // 8 x 4 texels are two 4 x 4 blocks. block_bytes gives an optional, which is read here
    // unchecked because the encodings that are not made of blocks were dealt with above.
    t.bytes.resize(2 * *tesk::block_bytes(e));
    for (size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = uint8_t(i * 73 + 5);
  }
  return t;
}

// Works out the statistics line from pixels read back from the file, apart from the probe's own
// arithmetic. It needs texels above zero and at least four bytes for each of them; the minimum
// starts at 255 and the maximum at 0 so that the first texel replaces both.
std::string stats_line(const std::vector<uint8_t>& rgba, size_t texels) {
  std::array<int, 4> lo{255, 255, 255, 255}, hi{0, 0, 0, 0};
  std::array<double, 4> sum{};
  for (size_t i = 0; i < texels; ++i)
    for (size_t ch = 0; ch < 4; ++ch) {
      lo[ch] = std::min<int>(lo[ch], rgba[i * 4 + ch]);
      hi[ch] = std::max<int>(hi[ch], rgba[i * 4 + ch]);
      sum[ch] += rgba[i * 4 + ch];
    }
  return fmt::format("min [{}, {}, {}, {}] max [{}, {}, {}, {}] mean [{:.0f}, {:.0f}, {:.0f}, {:.0f}]", lo[0], lo[1],
                     lo[2], lo[3], hi[0], hi[1], hi[2], hi[3], sum[0] / texels, sum[1] / texels, sum[2] / texels,
                     sum[3] / texels);
}

// One material on one texture, with no batch at all: the texture dump looks through the material
// table, unlike the listings, which want drawn materials.
tesk::BakedLevel textured(tesk::BakedImage image) {
  tesk::BakedLevel l;
  l.textures = {std::move(image)};
  l.materials = {material("textures/test/Tex", 0)};
  return l;
}

// The chain goes from the stored encoding through the probe's decoder and PNG writer to Pillow.
// The printed numbers must equal those of the pixels Pillow sees, so a line describing other
// pixels than the ones written fails here.
TEST(ProbeTextureDump, EveryEncodingReadsBackInPillowAsPrinted) {
  using tesk::ImageEncoding;
  Dir dir;
  for (ImageEncoding e : {ImageEncoding::Png, ImageEncoding::Jpeg, ImageEncoding::Rgba8, ImageEncoding::Bc1,
                          ImageEncoding::Bc3, ImageEncoding::Bc4, ImageEncoding::Bc5, ImageEncoding::Bc6h,
                          ImageEncoding::Bc7}) {
    const std::string name(tesk::encoding_name(e));
    Options o;
    // Matches the Tex at the end of the name without regard to case, while the printed line must
    // show the name as the level spells it.
    o.material = "TEX";
    o.texture_out = dir.file(name + ".png");
    Captured c;
    texture_dump(textured(encoded(e)), o, c.out());
    const std::vector<std::string> l = lines_of(c.text);
    ASSERT_EQ(l.size(), 2u) << name << c.text;
    EXPECT_EQ(l[1], "  wrote " + *o.texture_out);
    const auto pil = tesk_bake::testing::pillow_read({tesk_bake::testing::read_file(*o.texture_out)});
    ASSERT_EQ(pil.size(), 1u) << name;
    // Stops the test here when Pillow gave no picture, as the next lines read through the entry.
    ASSERT_TRUE(pil[0]) << name;
    EXPECT_EQ(pil[0]->width, 8u);
    EXPECT_EQ(pil[0]->height, 4u);
    EXPECT_EQ(l[0], "  textures/test/Tex albedo 8x4 " + name + ": " + stats_line(pil[0]->rgba, 32)) << name;
    // These two keep the pixels exactly, so they can be held against the source. JPEG is lossy and
    // the block textures were not made from the picture.
    if (e == ImageEncoding::Rgba8 || e == ImageEncoding::Png) {
      EXPECT_EQ(pil[0]->rgba, picture()) << name;
    }
  }
}

// Two ways to end without an image: a question the level cannot answer prints one message and
// returns, while image data that does not fit its record throws. Neither may leave a file.
TEST(ProbeTextureDump, MessagesEndTheDumpAndBadImagesFail) {
  using tesk::ImageEncoding;
  // 127 bytes where 8 x 4 texels of four bytes need 128.
  tesk::BakedImage short_raw = encoded(ImageEncoding::Rgba8);
  short_raw.bytes.resize(short_raw.bytes.size() - 1);
  // The texel count, 2^64 - 2^33 + 1, still fits 64 bits, but four bytes for each texel do not.
  // The size check has to refuse this without being misled by a wrapped product or trying to
  // allocate it.
  tesk::BakedImage huge = sized(0xffffffffu, 0xffffffffu);
  huge.bytes.assign(64, 1);
  // The record is changed to 64 texels while the PNG inside still decodes to 32, so the mismatch
  // shows up after a decode that succeeds.
  tesk::BakedImage small_png = encoded(ImageEncoding::Png);  // an 8 x 4 picture
  small_png.width = 8;
  small_png.height = 8;
  // Two BC7 blocks need 32 bytes; 20 hold the first block and 4 bytes of the second.
  tesk::BakedImage short_blocks = encoded(ImageEncoding::Bc7);
  short_blocks.bytes.resize(20);
  // The signature and the header chunk of a PNG take 8 + 25 = 33 bytes, so 30 end inside the
  // header chunk's checksum.
  tesk::BakedImage bad_png = encoded(ImageEncoding::Png);
  bad_png.bytes.resize(30);

  struct Case {
    const char* what;
    tesk::BakedImage image;
    std::function<void(tesk::BakedLevel&, Options&)> edit;
    std::string says;  // the message line, or part of the error
    bool fails;
  };
  const auto none = [](tesk::BakedLevel&, Options&) {};
  const Case cases[] = {
      {"no match", encoded(ImageEncoding::Rgba8), [](tesk::BakedLevel&, Options& o) { o.material = "Zzz"; },
       "  no material matches `zzz`", false},
      {"unknown slot", encoded(ImageEncoding::Rgba8), [](tesk::BakedLevel&, Options& o) { o.slot = "bump"; },
       "  no texture slot called `bump`; try albedo, normal, orm, emissive, albedo_b, normal_b, orm_b, specular or detail",
       false},
      {"empty slot", encoded(ImageEncoding::Rgba8), [](tesk::BakedLevel&, Options& o) { o.slot = "normal"; },
       "  textures/test/Tex has no normal map", false},
      {"slot past the textures", encoded(ImageEncoding::Rgba8),
       [](tesk::BakedLevel& l, Options& o) {
         // The level has one texture, so index 1 is the first one past the end. It must read as an
         // empty slot, with the same message as a slot that was not set.
         l.materials[0].maps.detail = 1;
         o.slot = "detail";
       },
       "  textures/test/Tex has no detail map", false},
      {"albedo past the textures", encoded(ImageEncoding::Rgba8),
       [](tesk::BakedLevel& l, Options&) { l.materials[0].texture = 7; }, "  textures/test/Tex has no albedo map",
       false},
      {"short raw", short_raw, none, "raw texture is the wrong size", true},
      {"raw size past 64 bits", huge, none, "raw texture is the wrong size", true},
      {"a PNG smaller than its record", small_png, none, "bad block image", true},
      {"short blocks", short_blocks, none, "bad block image", true},
      {"a broken PNG", bad_png, none, "decode Png", true},
  };
  for (const Case& k : cases) {
    Dir dir;
    tesk::BakedLevel l = textured(k.image);
    Options o;
    o.material = "tex";
    o.texture_out = dir.file("out.png");
    // Runs after the defaults are in place, so a case can replace the filter or the slot as well
    // as change the level.
    k.edit(l, o);
    Captured c;
    if (k.fails) {
      try {
        texture_dump(l, o, c.out());
        ADD_FAILURE() << k.what << " did not fail";
      } catch (const tesk::Error& e) {
        EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << k.what << ": " << e.what();
      }
      // The size and decode checks come before the statistics line, so a failed dump has printed
      // nothing.
      EXPECT_TRUE(c.text.empty()) << k.what;
    } else {
      texture_dump(l, o, c.out());
      // Compares the whole output, so the message must be the one line printed. The filter is
      // quoted in lower case: `Zzz` comes back as `zzz`.
      EXPECT_EQ(c.text, k.says + "\n") << k.what;
    }
    EXPECT_FALSE(stdfs::exists(*o.texture_out)) << k.what;
  }
}

// The test's own tone map of one HDR channel.
uint8_t toned(double c) {
  c = std::max(c, 0.0);
  c = std::min(c / (c + 1), 1.0);
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return uint8_t(std::clamp(std::round(c * 255), 0.0, 255.0));
}

// Packs three floats a texel into BC6H, which is lossy. A test must therefore take its expected
// values from the decoded page and not from rgb.
tesk::BakedImage bc6h_page(const std::vector<float>& rgb, uint32_t w, uint32_t h) {
  tesk::BakedImage t = sized(w, h);
  t.encoding = tesk::ImageEncoding::Bc6h;
  t.color = tesk::ColorSpace::Linear;
  t.bytes = tesk_bake::bcenc::bc6h(rgb, w, h);
  return t;
}

// Dumps the colour page and then the three bands of one lightmap. The colour page is HDR and goes
// through the tone map; the bands are plain bytes and must come out as stored.
TEST(ProbeLightmapDump, PagesAndBandsAsTheirOwnToneMapGives) {
  EXPECT_EQ(tone_byte(1.0f), 188);
  EXPECT_EQ(toned(1.0), 188);
  const uint32_t W = 8, H = 4;
  std::vector<float> hdr(W * H * 3);
  // Steps from 0 to 4.5. A cycle of 7 over 3 channels shifts from texel to texel, so swapped
  // channels would not go unnoticed.
  for (size_t i = 0; i < hdr.size(); ++i) hdr[i] = float(i % 7) * 0.75f;
  tesk::BakedLevel l;
  tesk::BakedLightmap page;
  page.color = bc6h_page(hdr, W, H);
  std::array<tesk::BakedImage, 3> bands;
  for (uint32_t b = 0; b < 3; ++b) {
    bands[b] = sized(W, H);
    bands[b].bytes.resize(W * H * 4);
    // The factor is 3, 4 or 5 depending on the band, so a dump of the wrong band has other bytes.
    for (size_t i = 0; i < bands[b].bytes.size(); ++i) bands[b].bytes[i] = uint8_t(i * (b + 3));
  }
  page.l1 = bands;
  l.lightmaps = {page};

  Dir dir;
  for (std::optional<uint32_t> band : {std::optional<uint32_t>{}, std::optional<uint32_t>{0}, std::optional<uint32_t>{1},
                                       std::optional<uint32_t>{2}}) {
    Options o;
    o.lightmap_out = dir.file(fmt::format("page{}.png", band ? int(*band) : -1));
    o.lightmap_band = band;
    Captured c;
    lightmap_dump(l, o, c.out());
    const tesk::BakedImage& image = band ? bands[*band] : page.color;
    std::vector<uint8_t> want;
    if (band) {
      // No tone map and no forced alpha: the fourth byte of a band texel is kept too.
      want = image.bytes;
    } else {
      // Decoding the stored page again takes the loss of BC6H out of the comparison, leaving the
      // tone map and the file writing under test. The decoder gives three floats a texel, so the
      // opaque alpha is added here.
      const std::vector<float> back = tesk::bc::decode_hdr(W, H, image.bytes);
      for (size_t i = 0; i < back.size(); i += 3) {
        for (size_t ch = 0; ch < 3; ++ch) want.push_back(toned(back[i + ch]));
        want.push_back(255);
      }
    }
    const auto pil = tesk_bake::testing::pillow_read({tesk_bake::testing::read_file(*o.lightmap_out)});
    ASSERT_EQ(pil.size(), 1u);
    ASSERT_TRUE(pil[0]);
    EXPECT_EQ(pil[0]->rgba, want) << (band ? int(*band) : -1);
    const std::vector<std::string> lines = lines_of(c.text);
    ASSERT_EQ(lines.size(), 2u) << c.text;
    const std::string name = band ? fmt::format("l1{}", *band) : "l0";
    // The expected numbers come from image_stats and not from the test's own sums. What this pins
    // is the layout of the line and that it describes the chosen image.
    const auto stats = *tesk_diag::view::image_stats(image);
    EXPECT_EQ(lines[0], fmt::format("  lightmap {} 8x4 {}: min [{:.4f}, {:.4f}, {:.4f}] mean [{:.4f}, {:.4f}, {:.4f}] "
                                    "max [{:.4f}, {:.4f}, {:.4f}]",
                                    name, tesk::encoding_name(image.encoding), stats.min.x, stats.min.y, stats.min.z,
                                    stats.mean.x, stats.mean.y, stats.mean.z, stats.max.x, stats.max.y, stats.max.z));
    EXPECT_EQ(lines[1], "  wrote " + *o.lightmap_out);
  }

  // A page of 1.0 everywhere is 188 in each colour.
  tesk::BakedLevel one;
  tesk::BakedLightmap flat;
  // One 4 x 4 block of a single colour. Here the expected byte is written out, so the check leans
  // neither on toned nor on decoding the page in the test.
  flat.color = bc6h_page(std::vector<float>(16 * 3, 1.0f), 4, 4);
  one.lightmaps = {flat};
  Options o;
  o.lightmap_out = dir.file("one.png");
  Captured c;
  lightmap_dump(one, o, c.out());
  const auto pil = tesk_bake::testing::pillow_read({tesk_bake::testing::read_file(*o.lightmap_out)});
  ASSERT_EQ(pil.size(), 1u);
  ASSERT_TRUE(pil[0]);
  for (size_t i = 0; i < pil[0]->rgba.size(); ++i) EXPECT_EQ(pil[0]->rgba[i], i % 4 == 3 ? 255 : 188) << i;
}

// As for textures, a request that cannot be met prints a message and a page with too few bytes
// throws. A PNG page counts as the first kind, although its data is whole.
TEST(ProbeLightmapDump, MessagesEndTheDumpAndBadPagesFail) {
  tesk::BakedImage raw = sized(4, 4);
  raw.bytes.assign(64, 9);
  tesk::BakedImage short_raw = raw;
  short_raw.bytes.resize(32);
  tesk::BakedImage png = bake::atlas::encode_png({std::vector<uint8_t>(64, 9), 4, 4});
  struct Case {
    const char* what;
    std::vector<tesk::BakedLightmap> pages;
    std::optional<uint32_t> band;
    std::string says;
    bool fails;
  };
  tesk::BakedLightmap plain;
  plain.color = raw;
  // Has its three bands, so that asking for band 3 gets to the range check instead of the message
  // about missing bands.
  tesk::BakedLightmap banded = plain;
  banded.l1 = std::array<tesk::BakedImage, 3>{raw, raw, raw};
  tesk::BakedLightmap short_page;
  short_page.color = short_raw;
  tesk::BakedLightmap png_page;
  png_page.color = png;
  const Case cases[] = {
      {"no pages", {}, std::nullopt, "  the level has no lightmap", false},
      {"no bands", {plain}, 0, "  the lightmap has no l1 bands", false},
      {"band 3", {banded}, 3, "  the lightmap band wants 0, 1 or 2", false},
      {"a PNG page", {png_page}, std::nullopt, "  Png is not a page this can decode", false},
      {"a short page", {short_page}, std::nullopt, "bad lightmap page", true},
  };
  for (const Case& k : cases) {
    Dir dir;
    tesk::BakedLevel l;
    l.lightmaps = k.pages;
    Options o;
    o.lightmap_out = dir.file("page.png");
    o.lightmap_band = k.band;
    Captured c;
    if (k.fails) {
      try {
        lightmap_dump(l, o, c.out());
        ADD_FAILURE() << k.what << " did not fail";
      } catch (const tesk::Error& e) {
        EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << k.what << ": " << e.what();
      }
    } else {
      lightmap_dump(l, o, c.out());
      EXPECT_EQ(c.text, k.says + "\n") << k.what;
    }
    EXPECT_FALSE(stdfs::exists(*o.lightmap_out)) << k.what;
  }
}

// The files of a folder but the named one: what a failed write may not leave.
std::vector<std::string> others(const Dir& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir.path))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

// Replacing a picture has to be all or nothing. For each step of the write the test first makes
// the step fail, then ends a child process right there, and compares the file with the old text
// and with a good dump made beforehand.
TEST(ProbeTextureDump, TheImageIsWholeOrOldAtEveryFailingOrFatalStep) {
  const tesk::BakedLevel l = textured(encoded(tesk::ImageEncoding::Rgba8));
  Dir dir;
  Options o;
  o.material = "tex";
  o.texture_out = dir.file("out.png");
  Captured first;
  texture_dump(l, o, first.out());
  // The picture from an undisturbed dump, which stands for "new" in the comparisons below.
  const std::vector<uint8_t> fresh = tesk_bake::testing::read_file(*o.texture_out);
  const std::string old = "the old picture";

  // A folder that is not there fails with the path.
  Options nowhere = o;
  nowhere.texture_out = dir.file("no/such/out.png");
  try {
    Captured c;
    texture_dump(l, nowhere, c.out());
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const tesk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("write " + *nowhere.texture_out), std::string::npos) << e.what();
  }

  for (const char* step : {"write", "sync", "rename"}) {
    // Failing there: the old content stays and nothing is left beside it.
    tesk::fs::write_file(*o.texture_out, std::string_view(old));
    // The hook is called with the name of the step about to run. Zero lets it go on and another
    // value is the errno to fail with.
    tesk::fs::detail::set_fault_hook([&](std::string_view s) { return s == step ? EIO : 0; });
    Captured c;
    EXPECT_THROW(texture_dump(l, o, c.out()), tesk::Error) << step;
    // Has to go before the next dump, which should succeed. The hook also refers to step, which
    // belongs to this loop.
    tesk::fs::detail::set_fault_hook(nullptr);
    const std::vector<uint8_t> now = tesk_bake::testing::read_file(*o.texture_out);
    EXPECT_EQ(std::string(now.begin(), now.end()), old) << step;
    EXPECT_EQ(others(dir, "out.png"), std::vector<std::string>{}) << step;
    // The message may only follow a finished rename, so no failed step can have announced the
    // file.
    EXPECT_EQ(c.text.find("wrote"), std::string::npos) << step;

    // The same object used again writes the new picture.
    Captured again;
    texture_dump(l, o, again.out());
    EXPECT_EQ(tesk_bake::testing::read_file(*o.texture_out), fresh) << step;

    // The process ending there: the file is old or new, never anything else.
    tesk::fs::write_file(*o.texture_out, std::string_view(old));
    // A child process is used so that it can die for real: no destructor and no catch block gets
    // to tidy up the temporary file.
    const pid_t pid = ::fork();
    if (pid == 0) {
      tesk::fs::detail::set_fault_hook([&](std::string_view s) {
        // Code 0 means the step was reached. The plain exit would run the exit handlers inherited
        // from the test runner, which _exit skips.
        if (s == step) ::_exit(0);
        return 0;
      });
      Captured x;
      // If the dump returns or throws, the step did not end the process; the child then leaves
      // with 1, which the parent counts as a failure. Without the catch, an exception could carry
      // the child on into the test runner.
      try {
        texture_dump(l, o, x.out());
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
    const std::vector<uint8_t> after = tesk_bake::testing::read_file(*o.texture_out);
    EXPECT_TRUE(std::string(after.begin(), after.end()) == old || after == fresh) << step;
    // Left in place, it would make the check for leftovers fail at the next step.
    for (const std::string& f : others(dir, "out.png")) stdfs::remove(dir.path / f);  // a dead process's temporary
  }
}

}  // namespace
}  // namespace tesk_bake::probe
