/*
 * Runs classify over made-up texture lists, a shader script given as text and an archive held in
 * memory, then checks what each texture turned into. A texture is either skipped with a reason or
 * points to a material, and textures may share one. classify_with gathers the result, the report
 * and the progress calls in an Outcome, which the tests read by texture index. The tests go from
 * the choice between skipped, sky and drawn to material fields, then to missing or undecodable
 * images and animation frames.
 */
#include "q3scene/classify.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/log.h"
#include "q3/zip_writer.h"
#include "q3scene/shaders.h"
#include "report/options.h"
#include "report/report.h"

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
  // Only the header bytes that matter are set: type 2 is uncompressed true colour, width and
  // height are little-endian, and 0x28 means 8 alpha bits with the top row first.
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = 32;
  b[17] = 0x28;
  for (uint32_t i = 0; i < w * h; ++i) {
    // TGA stores blue first, so red and blue change places here.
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

// What one classify run produced. Material indices in `out` are reached through texture_materials,
// since several textures can share a material.
struct Outcome {
  Classified out;
  Report report;
  std::vector<std::pair<std::string, float>> progress;

  // The final material of texture i; fails the test when the texture is not drawn.
  const tesk::Material& mat(size_t i) const {
    // A skipped texture records a failure and falls back to material 0 instead of reading an empty
    // optional. If there are no materials at all, at() throws.
    EXPECT_TRUE(out.texture_materials.at(i).has_value()) << "texture " << i;
    return out.materials.at(out.texture_materials.at(i).value_or(0));
  }
  bool has_note(std::string_view text) const {
    return std::find(report.notes.begin(), report.notes.end(), text) != report.notes.end();
  }
};

Outcome classify_with(const std::vector<bsp::Texture>& textures, std::string_view script, const pk3::Vfs& vfs) {
  Outcome r;
  const shader::ShaderSet shaders = tesk_test::shader_set(script);
  Options options;
  r.out = classify(textures, shaders, vfs, options, r.report, [&](std::string_view s, float f) {
    // The stage name is copied, because a string_view need not outlive the callback.
    r.progress.emplace_back(std::string(s), f);
  });
  return r;
}

const pk3::Vfs& common_vfs() {
  // Built once and shared by the tests, which only read it. The gaps matter as much as the files:
  // there is no f2.tga, so an animation can miss a frame, and broken.tga is found but cannot be
  // decoded. The f1 and f3 images differ in colour, so their textures can be told apart.
  static const pk3::Vfs vfs = vfs_of({
      {"textures/base/wall.tga", tga(4, 4, {200, 100, 50, 255})},
      {"textures/base/floor.tga", tga(4, 4, {10, 20, 30, 255})},
      {"textures/base/glow.tga", tga(4, 4, {255, 255, 0, 255})},
      {"textures/base/f1.tga", tga(4, 4, {1, 1, 1, 255})},
      {"textures/base/f3.tga", tga(4, 4, {3, 3, 3, 255})},
      {"textures/base/broken.tga", zip::bytes_of("not an image")},
      {"textures/base/half.tga", [] {
         // Texel 0 stays transparent black. The pixels start at byte 18 with 4 bytes each, so
         // texel 1 begins at 18 + 4 = 22, in the order blue, green, red, alpha.
         Bytes b = tga(2, 1, {0, 0, 0, 0});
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
  // Names under textures/none have no script and no image, so their flags alone decide. With 0x80
  // and 0x4 together the texture is not drawn, although 0x4 alone makes it sky. CLIP finds its
  // script entry despite the capitals, and base/floor is drawn from its image without a script.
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
    // The names all differ, so each texture has its own symbol at its own index, even where
    // materials are shared.
    EXPECT_EQ(r.out.texture_symbols[i], i);
    EXPECT_EQ(sym.name, [&] {
      std::string s = c.name;
      // The cast is needed because tolower is undefined for negative char values.
      for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    }());
    EXPECT_EQ(sym.skipped, c.skipped);
    // Both sides are optional: a skipped texture has no material in either place.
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
      // white_vertex is indexed by material, not by texture.
      EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[i]), 1);
    }
  }
  EXPECT_EQ(r.report.sky_shaders, skies);
  // The equal sizes rule out extra reasons, which the lookups in the loop below would not notice.
  EXPECT_EQ(r.report.skipped_shaders.size(), skipped.size());
  for (const auto& [reason, names] : skipped) EXPECT_EQ(r.report.skipped_shaders.at(reason), names) << reason;
  // All sky textures share the white placeholder; without stages no animation.
  EXPECT_EQ(r.mat(6).texture, r.mat(8).texture);
  EXPECT_EQ(r.out.texture_materials[6], r.out.texture_materials[8]);
  // The sky comes from the one texture with skyparms, although a sky texture without them stands
  // earlier in the list.
  ASSERT_TRUE(r.out.sky);
  EXPECT_EQ(r.out.sky->name, "env/space");
  EXPECT_EQ(r.out.sky->cloud_height, 128);
  // Names without an image are not reported as long as they are skipped or sky.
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
  // No textures is valid input: the lists come back empty, and neither a sky nor a sun is set.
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
  // The checks below use positions in this list: 0 wave, 1 move, 2 water, 3 lava, 4 lit, 5 half, 6
  // glowing, 7 filter, 8 ident, 9 the plain wall with a flag.
  const std::vector<bsp::Texture> textures = {
      {"textures/t/wave", 0, 1},     {"textures/t/move", 0, 1},  {"textures/t/water", 0, 1},
      {"textures/t/lava", 0, 1},     {"textures/t/lit", 0, 1},   {"textures/t/half", 0, 1},
      {"textures/t/glowing", 0, 1},  {"textures/t/filter", 0, 1}, {"textures/t/ident", 0, 1},
      {"textures/base/wall", 0x400, 1},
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
  // The script's 0 0 8 points along z; after the turn to y up it is (0, 8, 0).
  EXPECT_EQ(move.shading->anim->deform->vector, (tesk::Vec3{0, 8, 0}));
  EXPECT_NE(r.out.material_symbols[1].props.find("deformed"), std::string::npos);

  const auto& water = r.mat(2);
  ASSERT_TRUE(water.water);
  EXPECT_EQ(water.water->fog_end, 512);
  EXPECT_EQ(water.water->refract_amount, 0.2f);
  // The fog takes its colour from the water's own image: floor.tga is (10, 20, 30), so red is 10 /
  // 255 or about 0.039. Checking red and blue would expose swapped channels.
  EXPECT_NEAR(water.water->fog_color.x, 10 / 255.0, 1e-6);
  EXPECT_NEAR(water.water->fog_color.z, 30 / 255.0, 1e-6);
  // The script names water before trans, but the symbol lists trans first. Only water shows up in
  // the surface_parms bits.
  EXPECT_EQ(r.out.material_symbols[2].props, "trans water");
  EXPECT_EQ(r.out.material_symbols[2].surface_parms, tesk::PARM_WATER);

  // Lava loses its lightmap through the script, the plain wall through its 0x400 flag.
  EXPECT_FALSE(r.mat(3).shading->lightmapped);
  EXPECT_FALSE(r.mat(9).shading->lightmapped);
  EXPECT_FALSE(r.mat(9).shading->anim);

  // The light image, not the albedo, gives the colour.
  const auto& lit = r.mat(4);
  EXPECT_EQ(lit.pbr.light_color, (tesk::Vec3{1, 1, 0}));
  EXPECT_EQ(lit.pbr.surface_light, 300);
  // Only opaque texels count.
  EXPECT_EQ(r.mat(5).pbr.light_color, (tesk::Vec3{0, 1, 0}));
  // A second stage added on top of the base marks the material as glowing.
  EXPECT_TRUE(r.mat(6).pbr.glow);

  // A lone filter stage or rgbGen identity gives white vertex colours, while the waving stage of
  // texture 0 does not.
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[7]), 1);
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[8]), 1);
  EXPECT_EQ(r.out.white_vertex.at(*r.out.texture_materials[0]), 0);

  // The symbol names the file that was found, with the extension the script also gave, and the
  // script file the entry came from.
  EXPECT_EQ(r.out.material_symbols[0].albedo, "textures/base/wall.tga");
  EXPECT_EQ(r.out.material_symbols[0].script, "scripts/test.shader");
  // The two are wave and move; no other texture in the list is animated.
  EXPECT_TRUE(r.has_note("2 materials carry shader animation (tcMod, rgbGen/alphaGen wave, animMap, deformVertexes)"));
}

TEST(Q3Classify, MissingAndBrokenImages) {
  // Must exist before classify runs, or the warning checked at the end would not be captured.
  tesk::log::Capture log;
  const std::vector<bsp::Texture> textures = {
      {"textures/gone/a", 0, 1},
      {"textures/gone/b", 0, 1},
      {"textures/base/broken", 0, 1},
  };
  const Outcome r = classify_with(textures, "", common_vfs());
  // The two failures read differently: a missing image is listed with the name that was wanted, a
  // broken one with the file that was found.
  EXPECT_EQ(r.report.unresolved_textures,
            (std::vector<std::string>{"textures/gone/a (wanted textures/gone/a)", "textures/gone/b (wanted textures/gone/b)",
                                      "textures/base/broken (textures/base/broken.tga would not decode)"}));
  EXPECT_EQ(r.out.material_symbols[0].albedo, "textures/gone/a");
  // Both missing ones share one checkerboard and so one material; the broken file has its own.
  EXPECT_EQ(r.out.texture_materials[0], r.out.texture_materials[1]);
  EXPECT_NE(r.mat(0).texture, r.mat(2).texture);
  // Guards the index in the next line.
  ASSERT_LT(r.mat(0).texture, r.out.images.size());
  EXPECT_EQ(r.out.images[r.mat(0).texture].width, 64u);
  bool warned = false;
  // Only the start of the line is compared, so the wording of the decoder's message is left open.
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
  ASSERT_EQ(frames.size(), 3u);
  // The missing f2 is filled with the first frame's texture, so the sequence keeps its three steps
  // at 4 frames a second: f1, f1, f3.
  EXPECT_EQ(frames[0], m.texture);
  EXPECT_EQ(frames[1], m.texture);
  EXPECT_NE(frames[2], m.texture);
  EXPECT_EQ(m.shading->anim->fps, 4);
  EXPECT_TRUE(r.has_note("1 animMap frames not found, replaced by the first frame: textures/t/anim (textures/base/f2.tga)"));
  // A single frame with nothing else animated is no animation.
  EXPECT_FALSE(r.mat(1).shading->anim);
}

}  // namespace
