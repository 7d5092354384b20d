/*
 * Builds small Halo 2 caches in memory, then checks how bitmaps become textures and how shaders
 * become materials. Tags are filled with bytes at fixed offsets, `cache_bytes` places them and
 * patches their pointers, and the parsed cache goes into the `vfs::Maps` that the texture and
 * material tables read. Tests name tags by their position in the list, so the enum and the list in
 * `Fixture` must keep the same order. Textures and materials are numbered as they are first asked
 * for, so expected indices depend on the order of calls within a test.
 */
#include "engines/halo2/material/materials.h"

#include <gtest/gtest.h>

#include "cache_writer.h"
#include "engines/halo2/vfs/vfs.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using material::Classified;
namespace fs = std::filesystem;

namespace {

// Stores the float by its bit pattern. `putf` and `Tag` also exist in map_writer.h under the
// testing namespace used here, so including that header in this file would make both names
// ambiguous.
void putf(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}
// Writes eight bytes: the group code, then the tag's handle. Tag 9 becomes 0xE0000009, and a
// negative tag becomes 0xFFFFFFFF, which stands for no reference.
void put_ref(std::vector<uint8_t>& b, size_t at, const char* group, int16_t tag) {
  put32(b, at, group_code(group));
  put32(b, at + 4, tag < 0 ? 0xFFFFFFFF : 0xE0000000u | uint16_t(tag));
}

// One tag whose blocks and pixel offsets point into its own data; they are patched once
// the tag's place in the cache is known.
struct Tag {
  std::string group, name;
  std::vector<uint8_t> bytes;
  std::vector<std::tuple<size_t, uint32_t, size_t>> blocks;  // (field, count, offset in the tag)
  // These fields receive one plain cache offset, while a field in `blocks` receives a count
  // followed by a pointer four bytes later.
  std::vector<std::pair<size_t, size_t>> positions;          // (field, offset in the tag): absolute
  bool shared = false;
};

// The inflated cache bytes of `tags`, every block and position patched.
std::vector<uint8_t> cache_bytes(const std::vector<Tag>& tags, std::vector<size_t>* data_at = nullptr) {
  CacheSpec spec;
  // The list's size before the push serves as the tag number, so a tag's number equals its
  // position in `tags`. The enum below relies on this.
  for (const Tag& t : tags) spec.tags.push_back({t.group, t.name, t.bytes, int16_t(spec.tags.size()), t.shared});
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  for (size_t i = 0; i < tags.size(); ++i) {
    // Patching has to follow `write_cache`, because that call decides where the tags' data starts.
    // Offsets are not checked against the tag's size, which lets a test aim a block past the end
    // on purpose.
    for (auto [field, count, rel] : tags[i].blocks) {
      put32(body, at[i] + field, count);
      // `rel` counts from the start of the tag, so the tag's place is added first and `pointer_of`
      // then turns the cache offset into the form block fields hold.
      put32(body, at[i] + field + 4, pointer_of(spec, at[i] + rel));
    }
    for (auto [field, rel] : tags[i].positions) put32(body, at[i] + field, uint32_t(at[i] + rel));
  }
  // Callers that edit the finished bytes need the tags' places; the others leave the argument
  // null.
  if (data_at) *data_at = at;
  return body;
}

// The name given here shows up in report lines: a cache parsed as "m.map" is called "m" there.
cache::Cache write(const std::vector<Tag>& tags) { return cache::Cache::parse("m.map", cache_bytes(tags)); }

// A 2 x 2 A8R8G8B8 bitmap of one colour; `alpha` of the first pixel.
Tag bitmap(std::string name, uint8_t grey, uint8_t alpha) {
  // Layout of the 320 bytes: the block field at 68 names one data element at 100, and the pixels
  // take 300 to 315. Within the element lie the width (+4), height (+6), format (+12), pixel
  // offset (+56) and pixel size (+80).
  Tag t{"bitm", std::move(name), std::vector<uint8_t>(320, 0)};
  t.blocks.emplace_back(68, 1, 100);
  put16(t.bytes, 100 + 4, 2);
  put16(t.bytes, 100 + 6, 2);
  put16(t.bytes, 100 + 12, 11);
  // 2 x 2 pixels of 4 bytes each make 16 bytes.
  put32(t.bytes, 100 + 80, 16);
  t.positions.emplace_back(100 + 56, 300);
  for (int k = 0; k < 4; ++k) {
    // A8R8G8B8 lies in memory as blue, green, red, alpha. With the three colours equal, a test can
    // read byte 0 of the result whatever the channel order. The one differing alpha lets a test
    // tell a mask made from the alpha from plain white.
    const uint8_t px[4] = {grey, grey, grey, k == 0 ? alpha : uint8_t(255)};
    std::memcpy(&t.bytes[300 + 4 * k], px, 4);
  }
  return t;
}

// What `shader` writes into a tag. `template_`, `bitmaps`, `base` and `illum` hold tag numbers
// from the enum below, and -1 means none.
struct ShaderSpec {
  std::string name;
  int16_t template_ = -1;
  std::vector<int16_t> bitmaps;
  std::vector<std::array<float, 4>> constants;
  int16_t base = -1, illum = -1;  // the properties block, written when either is set
  bool post = true;               // the post-process block
};

// Lays the blocks out at fixed places in 600 bytes: properties at 40, post-process at 200, bitmaps
// at 400 in steps of 12, constants at 500 in steps of 16. That leaves room for 8 bitmaps and 6
// constants; more would run into the next region or past the end.
Tag shader(const ShaderSpec& s) {
  Tag t{"shad", s.name, std::vector<uint8_t>(600, 0)};
  if (s.base >= 0 || s.illum >= 0) {
    // The block holds two 8-byte references, base at 40 and self-illumination at 48. It starts
    // right after the post-process field, which fills 32 to 39.
    t.blocks.emplace_back(12, 1, 40);
    put_ref(t.bytes, 40, "bitm", s.base);
    put_ref(t.bytes, 48, "bitm", s.illum);
  }
  if (s.post) {
    t.blocks.emplace_back(32, 1, 200);
    put16(t.bytes, 200, uint16_t(s.template_));
    // An empty list still gets its block field, with a count of 0.
    t.blocks.emplace_back(200 + 4, uint32_t(s.bitmaps.size()), 400);
    for (size_t k = 0; k < s.bitmaps.size(); ++k) put16(t.bytes, 400 + 12 * k, uint16_t(s.bitmaps[k]));
    t.blocks.emplace_back(200 + 20, uint32_t(s.constants.size()), 500);
    for (size_t k = 0; k < s.constants.size(); ++k)
      for (int c = 0; c < 4; ++c) putf(t.bytes, 500 + 16 * k + 4 * c, s.constants[k][c]);
  }
  return t;
}

// Tag numbers, equal to positions in the list `Fixture` builds: bitmaps from 0, templates from 10,
// shaders from 18, `S_UNREADABLE` last at 30. A new tag has to go into both places at the same
// spot, or later names point at the wrong tag.
enum : int16_t {
  WALL, WALL_BUMP, METAL, METAL_BUMP, GLOW, GRIME, BROKEN, NODATA_BUMP, SHARED_TEX, RASTER,
  T_SKY1, T_SKY2, T_ENV, T_BUMP, T_BLEND, T_ENV_ILLUM, T_DECAL, T_ALPHA,
  S_SKY1, S_SKY2, S_ENV, S_BUMP, S_NO_TEMPLATE, S_RASTER, S_BLEND, S_NEUTRAL, S_MISSING, S_METAL, S_DECAL, S_FENCE,
  S_UNREADABLE,
};

// One cache with all the tags above, plus empty texture and material tables and a report. Tests
// create their own, so numbering and miss counts start from zero.
struct Fixture {
  vfs::Maps maps;
  // Members are initialised in the order they are declared, so `maps` must stay above `textures`,
  // which is built from it. The cache itself is put into `maps` later, at the end of the
  // constructor.
  material::Textures textures{maps};
  material::Materials materials;
  tesk_bake::bake::report::Report report;

  Fixture() {
    std::vector<Tag> tags = {
        bitmap("walls\\wall", 128, 255),
        bitmap("walls\\wall_bump", 128, 255),
        bitmap("walls\\metal_plate", 90, 100),
        bitmap("walls\\metal_bump", 128, 40),
        bitmap("walls\\panel_glow", 200, 255),
        bitmap("detail_maps\\grime", 60, 255),
        bitmap("walls\\broken", 1, 255),
        bitmap("walls\\nodata_bump", 1, 255),
        Tag{"bitm", "walls\\shared_tex", {}, {}, {}, true},
        bitmap("rasterizer\\white", 255, 255),
    };
    // Without this, `cache_bytes` would overwrite the offset set on the next line with a valid
    // one.
    tags[BROKEN].positions.clear();  // pixels past the cache
    // 0x100000 is far beyond this small cache, yet leaves the top two bits clear, so the pixels
    // are still looked for in the map itself.
    put32(tags[BROKEN].bytes, 100 + 56, 0x100000);
    std::get<1>(tags[NODATA_BUMP].blocks[0]) = 0;  // an empty bitmap data block
    for (const char* t : {"shaders\\shader_templates\\sky\\one_alpha", "shaders\\templates\\Sky_Dome",
                          "shaders\\templates\\opaque\\tex_bump_env", "shaders\\templates\\opaque\\tex_bump",
                          "shaders\\templates\\opaque\\tex_bump_detail_blend",
                          "shaders\\templates\\opaque\\tex_bump_env_illum", "decal\\add_glow",
                          "shaders\\templates\\opaque\\tex_bump_alpha_test_two_sided"})
      tags.push_back(Tag{"stem", t, std::vector<uint8_t>(8, 0)});
    const std::vector<ShaderSpec> shaders = {
        {"sky\\clouds", T_SKY1, {WALL}},
        {"sky\\stars", T_SKY2, {METAL}},
        {"shaders\\env", T_ENV, {METAL, WALL_BUMP}},  // the bump has no alpha: the base masks
        {"shaders\\bump", T_BUMP, {WALL, GRIME}, {{4, 0, 0, 0}, {0, 4, 0, 0}}},
        {"shaders\\untemplated", -1, {WALL, GRIME}, {{2, 2, 0, 0}, {0, 0, 0, 0}, {6, 3, 0, 0}}},
        {"shaders\\raster", -1, {}, {}, RASTER, -1, false},
        {"shaders\\blend", T_BLEND, {WALL, GRIME}, {{4, 4, 0, 0}}},
        {"shaders\\neutral", T_BUMP, {WALL, GRIME}, {{0.5f, 0.5f, 0, 0}}},
        {"shaders\\missing", T_ENV_ILLUM, {NODATA_BUMP}, {}, BROKEN, SHARED_TEX},
        {"shaders\\metal_panel", T_ENV_ILLUM, {METAL, METAL_BUMP, GLOW, GRIME}, {{1, 1, 0, 0}, {0, 0, 0, 0}, {8, 8, 0, 0}}},
        {"decals\\scorch", T_DECAL, {}},
        {"shaders\\wood_fence", T_ALPHA, {WALL, WALL_BUMP}},
    };
    for (const ShaderSpec& s : shaders) tags.push_back(shader(s));
    Tag bad = shader({"shaders\\unreadable", T_BUMP, {WALL}});
    // With neither a base nor a self-illumination bitmap there is no properties block, so
    // `blocks[0]` is the post-process block.
    std::get<2>(bad.blocks[0]) = 1 << 20;  // the post-process block lies past the cache
    tags.push_back(bad);
    maps.map = std::make_unique<cache::Cache>(write(tags));
  }

  // Classifies a shader that is expected to be readable. A function returning a value can't use
  // ASSERT, so a failure is recorded and material 0 is returned, or `at` throws when there is
  // none.
  const tesk::Material& of(uint32_t shader) {
    const auto c = materials.classify(maps, textures, shader, report);
    EXPECT_TRUE(c) << shader;
    return materials.materials.at(c ? c->material : 0);
  }
  // The texture's name, or "-" for an absent map, so that table rows can be compared as plain
  // strings.
  std::string name(std::optional<uint32_t> texture) const {
    return texture ? textures.names.at(*texture) : std::string("-");
  }
};

// Starts from the default shading and sets the fields the tests vary. The self-illumination tint
// keeps its default unless `illum` is set.
tesk::MaterialShading shading(tesk::Vec3 env, bool mask, bool illum, float detail, bool lightmapped) {
  tesk::MaterialShading s;
  s.envmap_tint = env;
  s.envmap_mask = mask ? tesk::EnvMask::Mask : tesk::EnvMask::None;
  if (illum) s.selfillum_tint = {1, 1, 1};
  s.detail_scale = detail;
  s.lightmapped = lightmapped;
  return s;
}

}  // namespace

// Checks the textures made without a cache: `maps` stays empty here. Asking again for the white,
// placeholder or a derived name must give the same index.
TEST(Halo2Materials, BuiltInAndDerivedTextures) {
  const auto p = material::placeholder_image();
  ASSERT_EQ(p.width * p.height, 64u * 64u);
  auto px = [&](uint32_t x, uint32_t y) {
    const uint8_t* q = &p.pixels[(size_t(y) * 64 + x) * 4];
    return std::array<uint8_t, 4>{q[0], q[1], q[2], q[3]};
  };
  const std::array<uint8_t, 4> magenta{255, 0, 255, 255}, dark{16, 16, 16, 255};
  // The squares are 8 pixels wide, magenta where x/8 + y/8 is even. At (63, 48) that is 7 + 6 =
  // 13, so dark; at (63, 56) it is 14, so magenta.
  EXPECT_EQ(px(0, 0), magenta);
  EXPECT_EQ(px(7, 7), magenta);
  EXPECT_EQ(px(8, 0), dark);
  EXPECT_EQ(px(0, 15), dark);
  EXPECT_EQ(px(8, 8), magenta);
  EXPECT_EQ(px(63, 48), dark);
  EXPECT_EQ(px(63, 56), magenta);

  tesk_bake::bake::atlas::RgbaImage src{{1, 2, 3, 40, 5, 6, 7, 255}, 2, 1};
  // The source alphas 40 and 255 are copied into red, green and blue, and the mask's own alpha is
  // 255 throughout.
  EXPECT_EQ(material::envmask_image(src).pixels, (std::vector<uint8_t>{40, 40, 40, 255, 255, 255, 255, 255}));

  vfs::Maps maps;
  material::Textures t(maps);
  const uint32_t w = t.white();
  EXPECT_EQ(t.white(), w);
  EXPECT_EQ(t.images[w].pixels.pixels, std::vector<uint8_t>(64, 255));
  const uint32_t ph = t.placeholder();
  EXPECT_EQ(t.placeholder(), ph);
  EXPECT_EQ(t.names, (std::vector<std::string>{"$white", "$placeholder"}));
  const uint32_t d = t.derived("$envmask:x", src);
  EXPECT_EQ(t.derived("$envmask:x", {}), d);  // the second image is dropped
  EXPECT_EQ(t.images[d].pixels, src);
  EXPECT_EQ(t.images.size(), 3u);
}

TEST(Halo2Materials, BitmapsResolveOnceAndReportWhatFailed) {
  Fixture f;
  const auto wall = f.textures.bitmap(WALL, f.report);
  ASSERT_TRUE(wall.first);
  EXPECT_EQ(f.textures.names[wall.second], "walls\\wall");
  EXPECT_EQ(f.textures.images[wall.second].pixels.pixels[0], 128);
  EXPECT_EQ(f.textures.bitmap(WALL, f.report), wall);
  // The second round asks for the same four bitmaps again. Failures have to be remembered as well,
  // otherwise the count below would reach 8 and the report lines would double.
  for (int round = 0; round < 2; ++round)
    for (uint32_t b : {uint32_t(BROKEN), uint32_t(NODATA_BUMP), uint32_t(SHARED_TEX), 999u}) EXPECT_FALSE(f.textures.bitmap(b, f.report).first);
  EXPECT_EQ(f.textures.missing, 4u);
  // The wall is the one image; a failed bitmap takes up no index.
  EXPECT_EQ(f.textures.images.size(), 1u);
  // Data and pixel failures leave a line; an empty data block leaves none.
  EXPECT_EQ(f.report.unresolved_textures,
            (std::vector<std::string>{"walls\\broken: bitmap pixels at 0x100000 run past the cache",
                                      "walls\\shared_tex: [bitm] walls\\shared_tex is shared and no shared cache holds it",
                                      ": tag 999 is not in m"}));
}

// The top two bits of a bitmap's pixel offset name the cache file that holds its pixels;
// the map and shared.map hold different bytes at the same offset.
TEST(Halo2Materials, BitmapPixelsComeFromTheFileTheirLocationNames) {
  const fs::path dir = tesk_bake::testing::temp_path("tesk-h2-located");
  // A failed ASSERT leaves the test before the cleanup at its end, so files from an earlier run
  // may still be here.
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    uint32_t location;
    bool shared_file;
    int grey;  // -1: left out
    std::string line;
  };
  const std::string left_out = "walls\\far: bitmap pixels live in shared.map, which is not in " + dir.string();
  const std::string no_file = "walls\\far: bitmap pixels live in single_player_shared.map, which is not in " + dir.string();
  for (const Case& c : {Case{0, true, 10, ""}, Case{2, true, 200, ""}, Case{2, false, -1, left_out},
                        Case{3, true, -1, no_file}}) {
    // Both files come from the same tag layout, so the pixel offset is valid in either one.
    // Reading the wrong file would succeed and show up as the wrong grey, 10 against 200.
    auto file = [&](uint8_t grey) {
      std::vector<size_t> at;
      std::vector<uint8_t> b = cache_bytes({bitmap("walls\\far", grey, 255)}, &at);
      const size_t word = at[0] + 100 + 56;  // the pixel offset of the bitmap's data element
      // The patched offset is small and its top two bits are clear, so OR sets the location: 2
      // gives 0x80000000 and 3 gives 0xC0000000.
      put32(b, word, get32(b, word) | c.location << 30);
      return b;
    };
    save(dir / "m.map", file(10));
    // The cases share one folder, and the third needs shared.map gone after the second has written
    // it.
    fs::remove(dir / "shared.map");
    if (c.shared_file) save(dir / "shared.map", file(200));
    const vfs::Maps maps = vfs::Halo2Vfs::open(dir).load("m");
    material::Textures t(maps);
    tesk_bake::bake::report::Report report;
    const auto got = t.bitmap(0, report);
    ASSERT_EQ(got.first, c.grey >= 0) << c.location;
    if (got.first) EXPECT_EQ(t.images[got.second].pixels.pixels[0], c.grey) << c.location;
    EXPECT_EQ(report.unresolved_textures, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  fs::remove_all(dir);
}

TEST(Halo2Materials, ClassificationTable) {
  Fixture f;
  // One row per shader. A map given as "-" must be absent, and an empty `shading` means the
  // material must carry none at all.
  struct Case {
    int16_t shader;
    bool opaque;  // Opaque blend and depth write
    bool occludes;
    const char *albedo, *normal, *specular, *detail;
    std::optional<tesk::MaterialShading> shading;
  };
  const tesk::Vec3 env{0.5f, 0.5f, 0.5f}, none{0, 0, 0};
  const std::vector<Case> cases = {
      // "tex_bump_env" is not "tex_bump": an environment map, masked by the base since the
      // bump's alpha is 255 everywhere.
      {S_ENV, true, true, "walls\\metal_plate", "walls\\wall_bump", "$envmask:walls\\metal_plate", "-",
       shading(env, true, false, 1, true)},
      // (4, 0) then (0, 4): the scan finds the split tiling.
      {S_BUMP, true, true, "walls\\wall", "-", "-", "detail_maps\\grime", shading(none, false, false, 4, true)},
      // No template: opaque, lightmapped, tiling from the third constant (the scan would say 2).
      {S_NO_TEMPLATE, true, true, "walls\\wall", "-", "-", "detail_maps\\grime", shading(none, false, false, 6, true)},
      // A utility base without post-process data.
      {S_RASTER, true, true, "$placeholder", "-", "-", "-", std::nullopt},
      // (4, 4) at slot 0.
      {S_BLEND, true, true, "walls\\wall", "-", "-", "detail_maps\\grime", shading(none, false, false, 4, true)},
      // No qualifying constant: a detail scale of 1 and an otherwise neutral shading.
      {S_NEUTRAL, true, true, "walls\\wall", "-", "-", "detail_maps\\grime", std::nullopt},
      // Nothing resolves: the placeholder, no mask from its full alpha.
      {S_MISSING, true, true, "$placeholder", "-", "-", "-", shading(env, false, false, 1, true)},
      {S_DECAL, false, false, "$white", "-", "-", "-", shading(none, false, false, 1, false)},
  };
  // The rows share one fixture, so the report gathers across them and the skipped shaders checked
  // afterwards appear in row order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    const auto got = f.materials.classify(f.maps, f.textures, c.shader, f.report);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->sky);
    EXPECT_EQ(got->occludes, c.occludes);
    const tesk::Material& m = f.materials.materials[got->material];
    EXPECT_EQ(m.kind.blend == tesk::BlendMode::Opaque && m.kind.depth_write, c.opaque);
    EXPECT_EQ(f.name(m.texture), c.albedo);
    EXPECT_EQ(f.name(m.maps.normal), c.normal);
    EXPECT_EQ(f.name(m.maps.specular), c.specular);
    EXPECT_EQ(f.name(m.maps.detail), c.detail);
    EXPECT_EQ(m.shading, c.shading);
  }
  EXPECT_EQ(f.report.skipped_shaders["no base map"],
            (std::vector<std::string>{"shaders\\raster", "shaders\\missing", "decals\\scorch"}));

  // Two sky templates, by folder and by "\sky_", share one material and one "$white".
  const size_t before = f.materials.materials.size();
  const auto sky1 = f.materials.classify(f.maps, f.textures, S_SKY1, f.report);
  const auto sky2 = f.materials.classify(f.maps, f.textures, S_SKY2, f.report);
  ASSERT_TRUE(sky1 && sky2);
  EXPECT_EQ(*sky1, (Classified{uint32_t(before), true, false}));
  EXPECT_EQ(*sky2, *sky1);
  EXPECT_EQ(f.materials.materials.size(), before + 1);
  const tesk::Material& sky = f.materials.materials[sky1->material];
  EXPECT_EQ(f.name(sky.texture), "$white");
  EXPECT_EQ(sky.texture, f.textures.white());
  EXPECT_EQ(std::count(f.textures.names.begin(), f.textures.names.end(), "$white"), 1);

  // A second ask adds nothing and counts no second miss.
  const size_t materials = f.materials.materials.size(), textures = f.textures.images.size();
  const uint32_t missing = f.textures.missing, lines = uint32_t(f.report.unresolved_textures.size());
  for (uint32_t s : {uint32_t(S_ENV), uint32_t(S_MISSING), uint32_t(S_RASTER)}) f.of(s);
  EXPECT_EQ(f.materials.materials.size(), materials);
  EXPECT_EQ(f.textures.images.size(), textures);
  EXPECT_EQ(f.textures.missing, missing);
  // All three come from `S_MISSING`: its base is broken, its bump has an empty data block and its
  // self-illumination bitmap is shared.
  EXPECT_EQ(f.textures.missing, 3u);  // broken, nodata_bump, shared_tex
  EXPECT_EQ(f.report.unresolved_textures.size(), lines);
  EXPECT_EQ(f.report.skipped_shaders["no base map"].size(), 3u);

  // An unreadable shader is absent, counted once.
  for (int round = 0; round < 2; ++round)
    for (uint32_t s : {uint32_t(S_UNREADABLE), uint32_t(T_BUMP) + 1000})
      EXPECT_FALSE(f.materials.classify(f.maps, f.textures, s, f.report));
  // Two shaders asked for twice count as 2, not 4. One has its post-process block past the cache,
  // the other is number 1013 in a list of 31 tags.
  EXPECT_EQ(f.materials.unreadable, 2u);
  EXPECT_EQ(f.materials.materials.size(), materials);
  // `material_bytes` and `symbols` run parallel to `materials`, one entry for each. An unreadable
  // shader must add to none of them.
  EXPECT_EQ(f.materials.material_bytes, std::vector<uint8_t>(materials, 0));
  EXPECT_EQ(f.materials.symbols.size(), materials);
}

TEST(Halo2Materials, RepresentativeShadersFieldByField) {
  Fixture f;
  // Textures come in the order base, bump, self-illumination, detail; the mask follows.
  const tesk::Material& metal = f.of(S_METAL);
  // Positions in this list are the indices the material holds, 0 to 4 below. Classifying another
  // shader before this one would shift them.
  EXPECT_EQ(f.textures.names, (std::vector<std::string>{"walls\\metal_plate", "walls\\metal_bump", "walls\\panel_glow",
                                                         "detail_maps\\grime", "$envmask:walls\\metal_bump"}));
  // Whole materials are compared, so a field not set here must still have its default value.
  tesk::Material want;
  want.name = "shaders\\metal_panel";
  want.texture = 0;
  want.pbr.light_color = {1, 1, 1};
  want.maps.normal = 1;
  want.maps.emissive = 2;
  want.maps.detail = 3;
  want.maps.specular = 4;
  want.factors = {1, 1, 1, 1, 0.55f, 0, 1, 1, 1, 1, 1, 1};
  // The detail scale of 8 comes from the shader's third constant, (8, 8, 0, 0).
  want.shading = shading({0.5f, 0.5f, 0.5f}, true, true, 8, true);
  EXPECT_EQ(metal, want);
  // The mask is the bump's alpha.
  EXPECT_EQ(f.textures.images[4].pixels.pixels,
            (std::vector<uint8_t>{40, 40, 40, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(f.textures.images[4].source, std::nullopt);

  // This shader lists no bitmaps, so it falls back to "$white", created now as the sixth texture.
  const tesk::Material& decal = f.of(S_DECAL);
  want = tesk::Material{};
  want.name = "decals\\scorch";
  want.texture = 5;  // "$white"
  want.kind.blend = tesk::BlendMode::Additive;
  want.kind.depth_write = false;
  want.kind.two_sided = true;
  want.kind.polygon_offset = true;
  want.kind.sort = 4;
  want.pbr.light_color = {1, 1, 1};
  want.factors = {1, 1, 1, 1, 0.75f, 0, 1, 1, 1, 1, 1, 0};
  want.shading = shading({0, 0, 0}, false, false, 1, false);
  EXPECT_EQ(decal, want);

  // Calls `classify` directly because the flags are checked too. Its wall and wall bump are new to
  // this fixture and become textures 6 and 7.
  const auto fence_c = f.materials.classify(f.maps, f.textures, S_FENCE, f.report);
  ASSERT_TRUE(fence_c);
  EXPECT_EQ(*fence_c, (Classified{2, false, true}));  // alpha-tested and opaque
  want = tesk::Material{};
  want.name = "shaders\\wood_fence";
  want.texture = 6;
  want.maps.normal = 7;
  want.kind.alpha_test = tesk::AlphaFunc::Ge128;
  want.kind.two_sided = true;
  want.pbr.light_color = {1, 1, 1};
  want.factors = {1, 1, 1, 1, 0.7f, 0, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(f.materials.materials[2], want);

  // Symbols are found by material index: 0 for the metal panel, 1 for the decal, 2 for the fence.
  // They name the template and the textures by path.
  tesk::symbols::MaterialSym sym;
  sym.name = "shaders\\metal_panel";
  sym.shader = "shaders\\templates\\opaque\\tex_bump_env_illum";
  sym.albedo = "walls\\metal_plate";
  sym.normal = "walls\\metal_bump";
  sym.emissive = "walls\\panel_glow";
  sym.surface_parms = 2;
  EXPECT_EQ(f.materials.symbols[0], sym);
  sym = {};
  sym.name = "decals\\scorch";
  sym.shader = "decal\\add_glow";
  sym.albedo = "$white";
  EXPECT_EQ(f.materials.symbols[1], sym);
  sym = {};
  sym.name = "shaders\\wood_fence";
  sym.shader = "shaders\\templates\\opaque\\tex_bump_alpha_test_two_sided";
  sym.albedo = "walls\\wall";
  sym.normal = "walls\\wall_bump";
  sym.surface_parms = 4;
  EXPECT_EQ(f.materials.symbols[2], sym);

  // The shared sky material, whole.
  const auto sky = f.materials.sky(f.textures);
  // No sky shader was classified in this fixture, so `sky` creates the material itself. It reuses
  // the "$white" the decal made at index 5, and its symbol carries nothing but the name.
  want = tesk::Material{};
  want.name = "sky";
  want.texture = 5;
  want.kind.sort = 2;
  want.kind.sky = true;
  EXPECT_EQ(f.materials.materials[sky.material], want);
  sym = {};
  sym.name = "sky";
  EXPECT_EQ(f.materials.symbols[sky.material], sym);
}
