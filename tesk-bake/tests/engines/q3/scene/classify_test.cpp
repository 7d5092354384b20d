/*
 * Runs classify() on hand-written texture lists and shader scripts and checks which material,
 * symbol, image and report entry each texture ends up with. A typical test hands its inline script
 * and textures to classify_with, which parses the script, classifies over an in-memory archive and
 * returns results, report and progress together as an Outcome. The results are linked by index: a
 * texture index leads to an optional material index, and that one leads into both materials and
 * white_vertex. The last tests call intern_image directly, run failing decodes in a limited child
 * process, and classify an installed OpenArena map.
 */
#include "engines/q3/scene/classify.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "core/log.h"
#include "engines/q3/scene/shaders.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::q3;
using namespace tesk_bake::q3::scene;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
namespace zip = tesk_test::zip;
using Bytes = std::vector<uint8_t>;

constexpr const char* NOT_DRAWN = "not drawn (nodraw/clip/hint/trigger)";
constexpr const char* AUTOSPRITE = "autosprite (camera-facing billboard)";

// An uncompressed 32-bit TGA, rows top first, every texel `rgba`.
Bytes tga(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  Bytes b(18, 0);
  b[2] = 2;
  // Width and height are little-endian 16-bit values, so sizes above 255 work here. Type 2 is
  // uncompressed true colour, 0x28 means 8 alpha bits with the top row first, and texels are
  // stored blue first, which is why the loop reorders `rgba`.
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = 32;
  b[17] = 0x28;
  for (uint32_t i = 0; i < w * h; ++i) {
    b.push_back(rgba[2]);
    b.push_back(rgba[1]);
    b.push_back(rgba[0]);
    b.push_back(rgba[3]);
  }
  return b;
}

// A Vfs over one in-memory archive holding `files`.
pk3::Vfs vfs_of(const std::map<std::string, Bytes>& files) {
  std::vector<zip::Entry> entries;
  for (const auto& [name, bytes] : files) entries.push_back(zip::stored(name, bytes));
  pk3::Vfs vfs;
  vfs.sources.push_back(pk3::Archive{
      std::make_shared<const pk3::Pk3>(pk3::Pk3::index("test.pk3", pk3::Data::of_bytes(zip::build(entries))))});
  return vfs;
}

struct Outcome {
  Classified out;
  Report report;
  std::vector<std::pair<std::string, float>> progress;

  // The final material of texture i; fails the test when the texture is not drawn.
  const tesk::Material& mat(size_t i) const {
    EXPECT_TRUE(out.texture_materials.at(i).has_value()) << "texture " << i;
    return out.materials.at(out.texture_materials.at(i).value_or(0));
  }
  bool has_note(std::string_view text) const {
    return std::find(report.notes.begin(), report.notes.end(), text) != report.notes.end();
  }
};

// The parsed shader set lives only for this call, and the results know the script as
// scripts/test.shader. Progress names are copied into strings because the callback gets only a
// view.
Outcome classify_with(const std::vector<bsp::Texture>& textures, std::string_view script, const pk3::Vfs& vfs) {
  Outcome r;
  const shader::ShaderSet shaders = tesk_test::shader_set(script);
  Options options;
  r.out = classify(textures, shaders, vfs, options, r.report, [&](std::string_view s, float f) {
    r.progress.emplace_back(std::string(s), f);
  });
  return r;
}

// Built on first use and then shared by the tests, which only read it. f2, gone and gone2 are
// absent, and broken is present but cannot be decoded, so both kinds of failure can be reached.
// The distinct small colours of f1 and f3 help to tell which image a result came from.
const pk3::Vfs& common_vfs() {
  static const pk3::Vfs vfs = vfs_of({
      {"textures/base/wall.tga", tga(4, 4, {200, 100, 50, 255})},
      {"textures/base/floor.tga", tga(4, 4, {10, 20, 30, 255})},
      {"textures/base/glow.tga", tga(4, 4, {255, 255, 0, 255})},
      {"textures/base/f1.tga", tga(4, 4, {1, 1, 1, 255})},
      {"textures/base/f3.tga", tga(4, 4, {3, 3, 3, 255})},
      {"textures/base/broken.tga", zip::bytes_of("not an image")},
      {"textures/base/half.tga", [] {
         Bytes b = tga(2, 1, {0, 0, 0, 0});
         // The header takes 18 bytes and texel 0 the next 4, so texel 1 starts at 18 + 4; its
         // bytes are blue, green, red, alpha. Texel 0 stays transparent black.
         b[18 + 4] = 0, b[18 + 5] = 255, b[18 + 6] = 0, b[18 + 7] = 255;  // texel 1: green, opaque
         return b;
       }()},
  });
  return vfs;
}

TEST(Q3Classify, OutcomeOfEachTexture) {
  const char* script = R"(
textures/t/nodraw { surfaceparm nodraw }
textures/t/clip { surfaceparm playerclip }
textures/t/sky { skyparms env/space 128 - }
textures/t/skyparm { surfaceparm sky }
textures/t/sprite { deformVertexes autosprite { map textures/base/wall.tga } }
textures/t/sprite2 { deformVertexes autosprite2 { map textures/base/wall.tga } }
textures/t/drawn { { map textures/base/wall.tga } }
)";
  struct Case {
    const char* name;
    int32_t flags;
    const char* skipped;  // empty: drawn
    bool sky;
  };
  // A texture without a shader is decided by its flags: 0x80, 0x100 and 0x200 are not drawn, 0x4
  // is sky, and 0x80 | 0x4 shows that not drawn wins over sky. CLIP in capitals still finds the
  // shader textures/t/clip, so the lookup ignores case.
  const std::vector<Case> cases = {
      {"textures/t/nodraw", 0, NOT_DRAWN, false},
      {"textures/t/CLIP", 0, NOT_DRAWN, false},
      {"textures/none/flagged", 0x80, NOT_DRAWN, false},
      {"textures/none/hint", 0x100, NOT_DRAWN, false},
      {"textures/none/skip", 0x200, NOT_DRAWN, false},
      {"textures/none/nodrawsky", 0x80 | 0x4, NOT_DRAWN, false},
      {"textures/none/skyflag", 0x4, "", true},
      {"textures/t/sky", 0, "", true},
      {"textures/t/skyparm", 0, "", true},
      {"textures/t/sprite", 0, AUTOSPRITE, false},
      {"textures/t/sprite2", 0, AUTOSPRITE, false},
      {"textures/t/drawn", 0, "", false},
      {"textures/base/floor", 0, "", false},
  };
  std::vector<bsp::Texture> textures;
  for (const auto& c : cases) textures.push_back({c.name, c.flags, 1});
  const Outcome r = classify_with(textures, script, common_vfs());
  ASSERT_EQ(r.out.texture_materials.size(), cases.size());
  ASSERT_EQ(r.out.material_symbols.size(), cases.size());
  std::vector<std::string> skies;
  std::map<std::string, std::vector<std::string>> skipped;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& sym = r.out.material_symbols[i];
    EXPECT_EQ(r.out.texture_symbols[i], i);
    EXPECT_EQ(sym.name, [&] {
      std::string s = c.name;
      for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    }());
    EXPECT_EQ(sym.skipped, c.skipped);
    // The symbol and the per-texture table must agree: both empty for a skipped texture, both the
    // same material index for a drawn one.
    EXPECT_EQ(sym.baked, r.out.texture_materials[i]);
    if (*c.skipped) {
      EXPECT_FALSE(r.out.texture_materials[i]);
      skipped[c.skipped].push_back(sym.name);
      continue;
    }
    const tesk::Material& m = r.mat(i);
    EXPECT_EQ(m.kind.sky, c.sky);
    if (c.sky) {
      skies.push_back(sym.name);
      EXPECT_EQ(m.kind.sort, 2);
      EXPECT_EQ(m.factors, tesk::DEFAULT_FACTORS);
      ASSERT_TRUE(m.shading);
      EXPECT_FALSE(m.shading->lightmapped);
      EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[i]), 1);
    }
  }
  EXPECT_EQ(r.report.sky_shaders, skies);
  EXPECT_EQ(r.report.skipped_shaders.size(), skipped.size());
  for (const auto& [reason, names] : skipped) EXPECT_EQ(r.report.skipped_shaders.at(reason), names) << reason;
  // All sky textures share the white placeholder; without stages no animation.
  EXPECT_EQ(r.mat(6).texture, r.mat(8).texture);
  EXPECT_EQ(r.out.texture_materials[6], r.out.texture_materials[8]);
  // Of the three sky textures only textures/t/sky has skyparms, so the name and the cloud height
  // can come only from there.
  ASSERT_TRUE(r.out.sky);
  EXPECT_EQ(r.out.sky->name, "env/space");
  EXPECT_EQ(r.out.sky->cloud_height, 128);
  EXPECT_TRUE(r.report.unresolved_textures.empty());

  // Progress rises from 0 in texture order (the texture encoding reports after it).
  std::vector<float> fractions;
  for (const auto& [stage, f] : r.progress)
    if (stage == "textures" && fractions.size() < cases.size()) fractions.push_back(f);
  ASSERT_EQ(fractions.size(), cases.size());
  EXPECT_EQ(fractions.front(), 0.0f);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_LT(fractions.back(), 1.0f);
}

TEST(Q3Classify, EmptyMap) {
  // No textures must give empty tables, not a placeholder material, even though images are
  // available.
  const Outcome r = classify_with({}, "", common_vfs());
  EXPECT_TRUE(r.out.texture_materials.empty());
  EXPECT_TRUE(r.out.material_symbols.empty());
  EXPECT_TRUE(r.out.materials.empty());
  EXPECT_FALSE(r.out.sky);
  EXPECT_FALSE(r.out.sun);
}

TEST(Q3Classify, DrawnMaterialFields) {
  const char* script = R"(
textures/t/wave
{
  {
    map textures/base/wall.tga
    rgbGen wave sin 0 1 0 1
  }
}
textures/t/move
{
  deformVertexes move 0 0 8 sin 0 1 0 1
  { map textures/base/wall.tga }
}
textures/t/water
{
  surfaceparm water
  surfaceparm trans
  {
    map textures/base/floor.tga
    blendFunc blend
  }
}
textures/t/lava { surfaceparm lava { map textures/base/wall.tga } }
textures/t/lit
{
  q3map_lightimage textures/base/glow.tga
  q3map_surfacelight 300
  { map textures/base/floor.tga }
}
textures/t/half { { map textures/base/half.tga } }
textures/t/badlight
{
  q3map_lightimage textures/base/broken.tga
  { map textures/base/f3.tga }
}
textures/t/relit
{
  q3map_lightimage textures/base/glow.tga
  { map textures/base/wall.tga }
}
textures/t/glowing
{
  { map textures/base/wall.tga }
  {
    map textures/base/glow.tga
    blendFunc add
  }
}
textures/t/filter
{
  {
    map textures/base/wall.tga
    blendFunc filter
  }
}
textures/t/ident
{
  {
    map textures/base/f1.tga
    rgbGen identity
  }
}
)";
  // The position in this list is the index used below: 0 wave, 1 move, 2 water, 3 lava, 4 lit, 5
  // half, 6 glowing, 7 filter, 8 ident, 9 the plain wall with flag 0x400, 10 badlight, 11 relit. A
  // new entry belongs at the end, or the checks read the wrong material.
  const std::vector<bsp::Texture> textures = {
      {"textures/t/wave", 0, 1},     {"textures/t/move", 0, 1},  {"textures/t/water", 0, 1},
      {"textures/t/lava", 0, 1},     {"textures/t/lit", 0, 1},   {"textures/t/half", 0, 1},
      {"textures/t/glowing", 0, 1},  {"textures/t/filter", 0, 1}, {"textures/t/ident", 0, 1},
      {"textures/base/wall", 0x400, 1}, {"textures/t/badlight", 0, 1}, {"textures/t/relit", 0, 1},
  };
  const Outcome r = classify_with(textures, script, common_vfs());
  ASSERT_EQ(r.out.texture_materials.size(), textures.size());

  const auto& wave = r.mat(0);
  ASSERT_TRUE(wave.shading && wave.shading->anim);
  EXPECT_TRUE(wave.shading->anim->rgb_wave);
  EXPECT_TRUE(wave.shading->lightmapped);

  const auto& move = r.mat(1);
  ASSERT_TRUE(move.shading && move.shading->anim && move.shading->anim->deform);
  EXPECT_EQ(move.shading->anim->deform->kind, 3);
  // The script moves along map Z by 8; in the output Y is up, so (0, 0, 8) becomes (0, 8, 0).
  EXPECT_EQ(move.shading->anim->deform->vector, (tesk::Vec3{0, 8, 0}));
  EXPECT_NE(r.out.material_symbols[1].props.find("deformed"), std::string::npos);

  const auto& water = r.mat(2);
  ASSERT_TRUE(water.water);
  EXPECT_EQ(water.water->fog_end, 512);
  EXPECT_EQ(water.water->refract_amount, 0.2f);
  EXPECT_NEAR(water.water->fog_color.x, 10 / 255.0, 1e-6);
  EXPECT_NEAR(water.water->fog_color.z, 30 / 255.0, 1e-6);
  // props lists the surface parms in alphabetical order, not in script order, while surface_parms
  // has a bit for water only; trans sets none.
  EXPECT_EQ(r.out.material_symbols[2].props, "trans water");
  EXPECT_EQ(r.out.material_symbols[2].surface_parms, tesk::PARM_WATER);

  EXPECT_FALSE(r.mat(3).shading->lightmapped);
  EXPECT_FALSE(r.mat(9).shading->lightmapped);
  EXPECT_FALSE(r.mat(9).shading->anim);

  // The light image, not the albedo, gives the colour.
  const auto& lit = r.mat(4);
  EXPECT_EQ(lit.pbr.light_color, (tesk::Vec3{1, 1, 0}));
  EXPECT_EQ(lit.pbr.surface_light, 300);
  // Only opaque texels count.
  EXPECT_EQ(r.mat(5).pbr.light_color, (tesk::Vec3{0, 1, 0}));
  EXPECT_TRUE(r.mat(6).pbr.glow);
  EXPECT_NEAR(r.mat(10).pbr.light_color.y, 3 / 255.0, 1e-6) << "an undecodable light image falls back to the albedo";
  EXPECT_EQ(r.mat(11).pbr.light_color, (tesk::Vec3{1, 1, 0})) << "a light image shared by two shaders";

  // A filter blend and rgbGen identity set white_vertex, an rgbGen wave does not. The table is
  // indexed by material, so the texture index goes through texture_materials first.
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[7]), 1);
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[8]), 1);
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[0]), 0);

  EXPECT_EQ(r.out.material_symbols[0].albedo, "textures/base/wall.tga");
  EXPECT_EQ(r.out.material_symbols[0].script, "scripts/test.shader");
  EXPECT_TRUE(r.has_note("2 materials carry shader animation (tcMod, rgbGen/alphaGen wave, animMap, deformVertexes)"));
}

TEST(Q3Classify, MissingAndBrokenImages) {
  tesk::log::Capture log;
  const std::vector<bsp::Texture> textures = {
      {"textures/gone/a", 0, 1},
      {"textures/gone/b", 0, 1},
      {"textures/base/broken", 0, 1},
  };
  const Outcome r = classify_with(textures, "", common_vfs());
  // There are two wordings: a name with no file lists the path it wanted, a file that fails to
  // decode lists the file itself. The order is that of the textures.
  EXPECT_EQ(r.report.unresolved_textures,
            (std::vector<std::string>{"textures/gone/a (wanted textures/gone/a)", "textures/gone/b (wanted textures/gone/b)",
                                      "textures/base/broken (textures/base/broken.tga would not decode)"}));
  EXPECT_EQ(r.out.material_symbols[0].albedo, "textures/gone/a");
  // Each missing one keeps a placeholder material of its own, named after it, so a
  // listing names what is missing; the broken file has its own too.
  EXPECT_NE(r.out.texture_materials[0], r.out.texture_materials[1]);
  EXPECT_EQ(r.mat(0).name, "textures/gone/a");
  EXPECT_EQ(r.mat(1).name, "textures/gone/b");
  EXPECT_NE(r.mat(0).texture, r.mat(1).texture);
  EXPECT_NE(r.mat(0).texture, r.mat(2).texture);
  ASSERT_LT(r.mat(0).texture, r.out.images.size());
  EXPECT_EQ(r.out.images[r.mat(0).texture].width, 64u);
  bool warned = false;
  for (const auto& l : log.lines())
    warned |= l.starts_with("WARN tesk_bake::q3::scene: textures/base/broken: ");
  EXPECT_TRUE(warned);
}

TEST(Q3Classify, AnimMapMissingFrame) {
  const char* script = R"(
textures/t/anim { { animMap 4 textures/base/f1.tga textures/base/f2.tga textures/base/f3.tga } }
textures/t/one { { animMap 4 textures/base/f1.tga } }
)";
  const Outcome r = classify_with({{"textures/t/anim", 0, 1}, {"textures/t/one", 0, 1}}, script, common_vfs());
  const auto& m = r.mat(0);
  ASSERT_TRUE(m.shading && m.shading->anim);
  const auto& frames = m.shading->anim->frames;
  // The list keeps its three entries, so the later frames keep their place in the cycle: f2 is
  // absent, so entry 1 repeats entry 0, and f3 stays at entry 2. Frame 0 is also the material's
  // own texture.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], m.texture);
  EXPECT_EQ(frames[1], m.texture);
  EXPECT_NE(frames[2], m.texture);
  EXPECT_EQ(m.shading->anim->fps, 4);
  EXPECT_TRUE(r.has_note("1 animMap frames not found, replaced by the first frame: textures/t/anim (textures/base/f2.tga)"));
  // A single frame with nothing else animated is no animation.
  EXPECT_FALSE(r.mat(1).shading->anim);
}

TEST(Q3Classify, SkyNameSunAndAnimation) {
  // The first shader with a usable box or sun wins: nobox has - as its box and gives nothing,
  // first gives env/first and 256 with its sun, and second comes too late for either. The sun is
  // kept as raw script numbers at this stage: colour, intensity and two angles, not a direction.
  const char* script = R"(
textures/sky/nobox
{
  skyparms - 512 -
}
textures/sky/first
{
  skyparms env/first 256 -
  q3map_sun 1 0.5 0.25 200 45 60
  {
    map textures/base/f1.tga
    tcMod scroll 0.1 0
  }
  {
    map textures/base/gone.tga
  }
}
textures/sky/second
{
  skyparms env/second 64 -
  q3map_sun 0 0 1 50 10 20
}
)";
  const Outcome r = classify_with({{"textures/none/flagged", 0x4, 1},
                                   {"textures/sky/nobox", 0, 1},
                                   {"textures/sky/first", 0, 1},
                                   {"textures/sky/second", 0, 1}},
                                  script, common_vfs());
  ASSERT_TRUE(r.out.sky);
  EXPECT_EQ(*r.out.sky, (SkyName{"env/first", 256}));
  ASSERT_TRUE(r.out.sun);
  EXPECT_EQ(*r.out.sun, (std::array<float, 6>{1, 0.5f, 0.25f, 200, 45, 60}));
  // Without stages no animation: the flagged texture and both stage-less shaders share one.
  EXPECT_FALSE(r.mat(0).shading->anim);
  EXPECT_EQ(r.out.texture_materials[0], r.out.texture_materials[1]);
  EXPECT_EQ(r.out.texture_materials[0], r.out.texture_materials[3]);
  // The stages of `first` animate the sky: f1 becomes the one frame, with its tcMod, and gone.tga
  // adds neither a frame nor a note. The base texture is still the shared placeholder, so the
  // animation is what keeps this material apart from the other three.
  const auto& first = r.mat(2);
  ASSERT_TRUE(first.shading->anim);
  EXPECT_EQ(first.shading->anim->tcmods.size(), 1u);
  ASSERT_EQ(first.shading->anim->frames.size(), 1u) << "the missing stage image is left out";
  EXPECT_NE(first.shading->anim->frames[0], first.texture);
  EXPECT_EQ(first.texture, r.mat(0).texture);
  // The placeholder is one white texel.
  ASSERT_LT(first.texture, r.out.texture_sources.size());
  EXPECT_EQ(r.out.texture_sources[first.texture], (tesk_bake::bake::atlas::RgbaImage{{255, 255, 255, 255}, 1, 1}));
  EXPECT_EQ(r.report.sky_shaders.size(), 4u);
  EXPECT_TRUE(r.report.notes.size() == 1 &&
              r.has_note("1 materials carry shader animation (tcMod, rgbGen/alphaGen wave, animMap, deformVertexes)"));

  const Outcome bare = classify_with({{"textures/none/flagged", 0x4, 1}}, "", common_vfs());
  EXPECT_FALSE(bare.out.sky);
  EXPECT_FALSE(bare.out.sun);
  EXPECT_TRUE(bare.report.notes.empty());
}

TEST(Q3Classify, Checkerboard) {
  const Outcome r = classify_with({{"textures/gone/a", 0, 1}}, "", common_vfs());
  const auto& img = r.out.texture_sources.at(r.mat(0).texture);
  ASSERT_EQ(img.width, 64u);
  ASSERT_EQ(img.height, 64u);
  struct Texel {
    uint32_t x, y;
    std::array<uint8_t, 4> rgba;
  };
  // Squares are 8 texels wide: magenta where x / 8 + y / 8 is even, dark grey where it is odd.
  // Texel (15, 16) gives 1 + 2 = 3 and is dark; (63, 63) gives 7 + 7 = 14 and is magenta. The
  // samples include both sides of a square's edge, such as (7, 7) and (8, 0).
  const Texel texels[] = {
      {0, 0, {255, 0, 255, 255}},  {7, 7, {255, 0, 255, 255}},   {8, 0, {16, 16, 16, 255}},
      {0, 8, {16, 16, 16, 255}},   {8, 8, {255, 0, 255, 255}},   {63, 0, {16, 16, 16, 255}},
      {63, 63, {255, 0, 255, 255}}, {15, 16, {16, 16, 16, 255}},
  };
  for (const Texel& t : texels) {
    const uint8_t* p = &img.pixels[(t.y * 64 + t.x) * 4];
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), t.rgba) << t.x << "," << t.y;
  }
}

TEST(Q3Classify, Merging) {
  const char* script = R"(
textures/m/a { { map textures/base/wall.tga } }
textures/m/b { { map textures/base/wall.tga } }
textures/m/wet { surfaceparm water { map textures/base/wall.tga } }
textures/m/light100 { q3map_surfacelight 100 { map textures/base/floor.tga } }
textures/m/light300 { q3map_surfacelight 300 { map textures/base/floor.tga } }
textures/m/dark { { map textures/base/floor.tga } }
textures/m/plain { { map textures/base/f3.tga } }
textures/m/glowing
{
  { map textures/base/f3.tga }
  {
    map textures/base/glow.tga
    blendFunc add
  }
}
textures/m/nomip { nomipmaps { map textures/base/f1.tga } }
textures/m/mip { { map textures/base/f1.tga } }
)";
  const std::vector<bsp::Texture> textures = {
      {"textures/m/a", 0, 1},        {"textures/m/b", 0, 1},     {"textures/m/wet", 0, 1},
      {"textures/m/light100", 0, 1}, {"textures/m/light300", 0, 1}, {"textures/m/dark", 0, 1},
      {"textures/m/plain", 0, 1},    {"textures/m/glowing", 0, 1}, {"textures/m/nomip", 0, 1},
      {"textures/m/mip", 0, 1},
  };
  const Outcome r = classify_with(textures, script, common_vfs());
  struct Pair {
    size_t a, b;
    bool shared;
    const char* why;
  };
  // The indexes refer to the texture list above, so 3 and 4 are light100 and light300. Whether a
  // material emits light keeps two textures apart, how strongly does not: 100 and 300 merge, 100
  // and none do not.
  const Pair pairs[] = {
      {0, 1, true, "same image and kind"},
      {0, 2, false, "water"},
      {3, 4, true, "emitters of different strength"},
      {3, 5, false, "an emitter and a dark one"},
      {6, 7, false, "a glow map"},
      {8, 9, true, "no mips is settled per texture when encoding"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.why);
    EXPECT_EQ(r.out.texture_materials.at(p.a) == r.out.texture_materials.at(p.b), p.shared);
    EXPECT_EQ(r.out.material_symbols[p.a].baked, r.out.texture_materials[p.a]);
    EXPECT_EQ(r.out.material_symbols[p.b].baked, r.out.texture_materials[p.b]);
  }
  // light300 was merged into light100, so mat(4) reports 100. The strength of a shared material
  // therefore depends on the order of the textures.
  EXPECT_EQ(r.mat(4).pbr.surface_light, 100) << "the first keeps its light";
  EXPECT_EQ(r.mat(0).name, "textures/m/a");
  // mip does not ask for nomipmaps, but it shares the material that nomip created first and so
  // carries no_mips.
  EXPECT_TRUE(r.mat(9).kind.no_mips);
  // Every material index is in range and each file loaded once.
  for (const auto& m : r.out.texture_materials) EXPECT_LT(m.value_or(0), r.out.materials.size());
  // wall, floor, f3, glow and f1 make five, although ten textures use them.
  EXPECT_EQ(r.out.images.size(), 5u);
  EXPECT_EQ(r.out.white_vertex.size(), r.out.materials.size());
}

TEST(Q3Classify, Lightmapped) {
  struct Case {
    const char* parm;
    int32_t flags;
    bool lightmapped;
  };
  // Lightmaps are on by default. The nolightmap, lava and slime parms or flag 0x400 turn them off;
  // the water and metalsteps cases show that these parms, and flag 0x10, leave them on.
  const Case cases[] = {
      {"", 0, true},          {"nolightmap", 0, false}, {"lava", 0, false}, {"slime", 0, false},
      {"", 0x400, false},     {"water", 0, true},       {"metalsteps", 0x10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parm) + " " + std::to_string(c.flags));
    std::string script = "textures/l/x { ";
    if (*c.parm) script += std::string("surfaceparm ") + c.parm + " ";
    script += "{ map textures/base/wall.tga } }";
    const Outcome r = classify_with({{"textures/l/x", c.flags, 1}}, script, common_vfs());
    ASSERT_TRUE(r.mat(0).shading);
    EXPECT_EQ(r.mat(0).shading->lightmapped, c.lightmapped);
  }
}

TEST(Q3Classify, WantedImage) {
  // Shows which image name a shader asks for. editor has no stages, so qer_editorimage is used;
  // wall has a stage whose image is absent, so the texture's own name is tried next; lost skips
  // $lightmap and wants the image of its second stage. stageless and lost have no file under their
  // own names either, and end up unresolved with the wanted name.
  const char* script = R"(
textures/w/editor { qer_editorimage textures/base/floor.tga }
textures/w/stageless { qer_editorimage textures/base/gone.tga }
textures/base/wall { { map textures/base/gone.tga } }
textures/w/lost { { map $lightmap } { map textures/base/gone2.tga } }
)";
  const Outcome r = classify_with({{"textures/w/editor", 0, 1},
                                   {"textures/w/stageless", 0, 1},
                                   {"textures/base/wall", 0, 1},
                                   {"textures/w/lost", 0, 1}},
                                  script, common_vfs());
  EXPECT_EQ(r.out.material_symbols[0].albedo, "textures/base/floor.tga");
  EXPECT_EQ(r.out.material_symbols[2].albedo, "textures/base/wall.tga") << "falls back to the texture's own name";
  EXPECT_EQ(r.out.material_symbols[3].albedo, "textures/base/gone2.tga");
  EXPECT_EQ(r.report.unresolved_textures,
            (std::vector<std::string>{"textures/w/stageless (wanted textures/base/gone.tga)",
                                      "textures/w/lost (wanted textures/base/gone2.tga)"}));
}

TEST(Q3Classify, SymbolPropsAndNotes) {
  const char* script = R"(
textures/p/all
{
  surfaceparm trans
  surfaceparm alphashadow
  surfaceparm nonsolid
  cull none
  polygonOffset
  sort 6
  deformVertexes wave 100 sin 0 1 0 1
  deformVertexes normal 0.5 1
  {
    map textures/base/wall.tga
    tcMod scroll 1 0
  }
}
textures/p/sprite
{
  deformVertexes autosprite
  { map textures/base/wall.tga }
}
)";
  const Outcome r = classify_with({{"textures/p/all", 0x20, 0x1}, {"textures/p/sprite", 0, 1}}, script, common_vfs());
  const auto& sym = r.out.material_symbols[0];
  // Surface parms come first, in alphabetical order, then the other traits in an order that does
  // not follow the script: sort stands before the deforms there but last here.
  EXPECT_EQ(sym.props, "alphashadow nonsolid trans deformed tcmod polygonoffset nocull sort=6");
  EXPECT_EQ(sym.shader, "textures/p/all");
  EXPECT_EQ(sym.surface_parms, tesk::PARM_ALPHASHADOW);
  EXPECT_EQ(sym.surface_flags, 0x20u);
  EXPECT_EQ(sym.contents_flags, 1u);
  EXPECT_EQ(sym.flags_label, bsp::describe(0x20, 0x1));
  // A texture that is not drawn still gets its symbol and props, which show the autosprite that
  // kept it from having a material.
  EXPECT_EQ(r.out.material_symbols[1].props, "deformed autosprite");
  EXPECT_EQ(r.out.material_symbols[1].baked, std::nullopt);
  // The whole list is compared. The sprite deforms too but is not drawn, so it is not counted
  // among the animated materials. The second note counts shaders, here only the one with both a
  // wave and a normal deform.
  EXPECT_EQ(r.report.notes,
            (std::vector<std::string>{
                "1 materials carry shader animation (tcMod, rgbGen/alphaGen wave, animMap, deformVertexes)",
                "1 shaders stack more than one deformVertexes; only the first is carried"}));
  const auto& anim = r.mat(0).shading->anim;
  ASSERT_TRUE(anim && anim->deform);
  EXPECT_EQ(anim->deform->kind, 0) << "only the first deform is carried";
}

TEST(Q3Classify, InternImage) {
  // An Images registry holds the loaded files; intern_image returns an index into `list`, or
  // nothing when the file is absent or does not decode. The number is a size limit: further down,
  // a limit of 2 brings a width of 8 down to 2.
  Images images;
  const auto& vfs = common_vfs();
  EXPECT_FALSE(intern_image(vfs, 1024, images, "textures/base/gone"));
  EXPECT_FALSE(intern_image(vfs, 1024, images, "textures/base/broken"));
  EXPECT_TRUE(images.list.empty()) << "a file that does not decode is not registered";
  const auto wall = intern_image(vfs, 1024, images, "textures/base/wall");
  ASSERT_TRUE(wall);
  EXPECT_EQ(intern_image(vfs, 1024, images, "textures/base/wall.jpg"), wall) << "found by its stem, loaded once";
  EXPECT_EQ(images.list.size(), 1u);
  // The key is the path of the file that was found, not the name asked for, which is why wall and
  // wall.jpg meet in one entry.
  EXPECT_EQ(images.by_path.at("textures/base/wall.tga"), *wall);
  const Bytes big = tga(8, 4, {1, 2, 3, 255});
  Images small;
  const auto halved = intern_image(vfs_of({{"a.tga", big}}), 2, small, "a");
  ASSERT_TRUE(halved);
  EXPECT_EQ(small.list[*halved].pixels.width, 2u);
}

// A file that decodes slowly and then fails, named as the glow, light image and frames
// of many shaders: decoded once for the whole classification, it costs one decode; tried
// again at every use, hundreds. Run in a fresh process under an alarm and an
// address-space limit.
void classify_slow_failures() {
  // 4096 * 4096 * 4 bytes is 64 MiB of texels, which makes each decode expensive in time and
  // memory.
  Bytes slow = tesk_bake::bake::atlas::encode_jpeg({Bytes(size_t(4096) * 4096 * 4, 90), 4096, 4096}).bytes;
  slow.resize(slow.size() * 9 / 10);  // the data runs out near the end
  std::vector<bsp::Texture> textures;
  std::string script;
  // Each shader names slow.jpg three times, as light image, second animation frame and added
  // stage, so 400 shaders make 1200 uses. The first frame, wall.tga, decodes and gives each
  // texture its base image.
  for (int i = 0; i < 400; ++i) {
    const std::string name = "textures/t/g" + std::to_string(i);
    textures.push_back({name, 0, 1});
    script += name + "\n{\nq3map_lightimage textures/h/slow.jpg\n{\nanimMap 2 textures/base/wall.tga textures/h/slow.jpg\n}\n" +
              "{\nmap textures/h/slow.jpg\nblendfunc add\n}\n}\n";
  }
  const Outcome r = classify_with(textures, script, vfs_of({{"textures/base/wall.tga", tga(4, 4, {200, 100, 50, 255})},
                                                           {"textures/h/slow.jpg", slow}}));
  // The exit codes tell the parent what went wrong: 2 for an unresolved texture, 3 for one without
  // a material. A failed light image, glow or later frame must not count as unresolved while the
  // base image loads. std::_Exit ends the child without running destructors.
  if (!r.report.unresolved_textures.empty()) std::_Exit(2);
  for (size_t i = 0; i < textures.size(); ++i)
    if (!r.out.texture_materials[i]) std::_Exit(3);
  std::_Exit(0);
}

TEST(Q3Classify, AFailedDecodeIsNotRepeated) {
  // With the threadsafe style googletest starts the test binary again for the death statement
  // instead of only forking, so the child has a fresh address space. The alarm and the limit are
  // set inside the statement and do not touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(15);
        rlimit as{};
        as.rlim_cur = as.rlim_max = rlim_t(tesk_test::mapped_bytes() + (size_t{1} << 30));
        ::setrlimit(RLIMIT_AS, &as);
        classify_slow_failures();
      },
      ::testing::ExitedWithCode(0), "");
}

// A real map's textures against the whole game's shaders and images.
TEST(Q3ClassifyOpenArena, OneMap) {
  const std::string baseoa = "/usr/share/games/openarena/baseoa";
  struct stat st;
  if (::stat(baseoa.c_str(), &st) != 0) GTEST_SKIP() << "OpenArena data not installed under " << baseoa;
  tesk::log::Capture log(tesk::log::Level::Warn);
  pk3::Vfs vfs;
  vfs.add_path(baseoa);
  const shader::ShaderSet shaders = shader::ShaderSet::load(vfs);
  const auto bytes = vfs.read("maps/am_lavactf.bsp");
  ASSERT_TRUE(bytes);
  const bsp::Bsp map = bsp::Bsp::parse(*bytes);
  Options options;
  options.textures_max = 64;
  Report report;
  // Measures classify() alone, without loading the shaders or parsing the map. The time is
  // printed, not checked.
  const auto t0 = std::chrono::steady_clock::now();
  const Classified out = classify(map.textures, shaders, vfs, options, report, {});
  std::printf("am_lavactf: %zu textures, %zu materials, %zu images, %zu unresolved, %.1f s\n", map.textures.size(),
              out.materials.size(), out.images.size(), report.unresolved_textures.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  for (const auto& u : report.unresolved_textures) std::printf("  unresolved: %s\n", u.c_str());
  for (const auto& [reason, names] : report.skipped_shaders) std::printf("  skipped %s: %zu\n", reason.c_str(), names.size());
  for (const auto& n : report.notes) std::printf("  note: %s\n", n.c_str());
  ASSERT_EQ(out.texture_materials.size(), map.textures.size());
  size_t drawn = 0;
  for (size_t i = 0; i < map.textures.size(); ++i) {
    const auto& m = out.texture_materials[i];
    if (!m) continue;
    ++drawn;
    ASSERT_LT(*m, out.materials.size());
    const tesk::Material& mat = out.materials[*m];
    ASSERT_LT(mat.texture, out.images.size());
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(mat.pbr.light_color[c], 0.0f);
      EXPECT_LE(mat.pbr.light_color[c], 1.0f);
    }
  }
  // The bounds are loose, so a few undrawn or unresolved textures in the installed data do not
  // fail the test. Merging can only lower the number of materials, hence at most one for each
  // drawn texture.
  EXPECT_GT(drawn, map.textures.size() / 2);
  EXPECT_LT(report.unresolved_textures.size(), drawn / 4);
  EXPECT_EQ(out.images.size(), out.texture_sources.size());
  EXPECT_LE(out.materials.size(), drawn);
  // Its sky is a flagged texture without a shader: a sky material, no farbox.
  EXPECT_EQ(report.sky_shaders, std::vector<std::string>{"textures/skies/nitesky"});
  EXPECT_FALSE(out.sky);
}

}  // namespace
