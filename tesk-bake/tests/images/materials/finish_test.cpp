/*
 * Checks the step that turns loaded textures and raw materials into the final level lists.
 * decide_textures derives each texture's use and flags from the materials, encode_texture
 * compresses one image accordingly, and finish_materials runs the encoding in parallel, merges
 * equal materials and fills the report. Its remap gives the kept index for each input material.
 * The run helper wraps that call and records its report and progress. The tests go from the
 * separate decisions to merging, caps, report text, textures encoded beforehand, and errors raised
 * while encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/error.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::ir {
namespace {

using bake::atlas::Loaded;
using bake::atlas::RgbaImage;
using tesk::Material;

// The alpha argument goes to the first texel alone, so a value below 255 makes an image with
// exactly one translucent texel. Red and green ramps wrap at 256 and keep neighbouring texels
// different.
RgbaImage solid(uint32_t w, uint32_t h, uint8_t alpha = 255) {
  RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    img.pixels[i * 4] = uint8_t(i * 7), img.pixels[i * 4 + 1] = uint8_t(i * 3), img.pixels[i * 4 + 2] = 90;
    img.pixels[i * 4 + 3] = (i == 0) ? alpha : 255;
  }
  return img;
}

Material mat(uint32_t albedo) {
  Material m;
  m.texture = albedo;
  return m;
}

// An empty result means that nothing was thrown. Exceptions other than tesk::Error are not caught
// here.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

// A texture has one use even when several materials name it. The first claim holds, except that a
// colour use replaces an earlier different one, because colour data must not be encoded as a
// normal map.
TEST(MaterialsDecide, Claims) {
  struct Case {
    const char* name;
    std::vector<Material> mats;
    size_t count;
    std::vector<TexUse> uses;
  };
  auto with = [](uint32_t albedo, auto f) {
    Material m = mat(albedo);
    f(m);
    return m;
  };
  // In the expected lists 0 is colour, 1 a normal map and USE_NONE a texture without a claim.
  // Indices past the count are skipped, not reported: albedo 9 and normal 7 leave a single texture
  // unclaimed.
  Case cases[] = {
      {"normal then colour becomes colour",
       {with(0, [](Material& m) { m.maps.normal = 1; }), mat(1)}, 2, {0, 0}},
      {"normal then orm stays normal",
       {with(0, [](Material& m) { m.maps.normal = 1; }), with(0, [](Material& m) { m.maps.orm = 1; })}, 2, {0, 1}},
      {"unnamed texture", {mat(0)}, 3, {0, USE_NONE, USE_NONE}},
      {"out of range skipped", {with(9, [](Material& m) { m.maps.normal = 7; })}, 1, {USE_NONE}},
      {"within one material, slot order", {with(0, [](Material& m) { m.maps.detail = 1, m.maps.specular = 1; })}, 2, {0, 4}},
      {"albedo_b overwrites", {with(0, [](Material& m) { m.maps.emissive = 1; }), with(2, [](Material& m) { m.maps.albedo_b = 1; })}, 3, {0, 0, 0}},
      {"paint gives no use", {with(0, [](Material& m) { m.maps.paint = 1, m.maps.normal_b = 2, m.maps.orm_b = 3; })}, 4, {0, USE_NONE, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_textures(c.mats, c.count).uses, c.uses) << c.name;

  // The materials below name separate textures, so each flag in the three results traces back to
  // one of them. Here no_mips marks albedo 0 and normal 1, but not paint 2.
  Material nm = with(0, [](Material& m) { m.kind.no_mips = true, m.maps.normal = 1, m.maps.paint = 2; });
  Material test = with(3, [](Material& m) { m.kind.alpha_test = tesk::AlphaFunc::Ge128; });
  Material blend = with(4, [](Material& m) { m.kind.blend = tesk::BlendMode::Alpha; });
  // One channel of the tint above zero is enough to make the albedo's alpha count as a mask.
  Material tint = with(5, [](Material& m) { m.shading.emplace().selfillum_tint = {0, 0.5f, 0}; });
  Material env = with(6, [](Material& m) { m.shading.emplace().envmap_mask = tesk::EnvMask::AlbedoAlpha; });
  // The height value selects whose alpha is the mask: 1 marks the albedo, texture 7, and 2 in the
  // next material marks albedo_b, texture 10. Textures 8 and 9 stay unmarked.
  Material h1 = with(7, [](Material& m) { m.mask.emplace().height = 1, m.maps.albedo_b = 8; });
  Material h2 = with(9, [](Material& m) { m.mask.emplace().height = 2, m.maps.albedo_b = 10; });
  TexDecisions d = decide_textures({nm, test, blend, tint, env, h1, h2}, 11);
  EXPECT_EQ(d.no_mips, (std::vector<bool>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.alpha, (std::vector<bool>{0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.alpha_mask, (std::vector<bool>{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1}));
}

TEST(MaterialsKey, Text) {
  tesk::MaterialKind k;
  k.sort = 3, k.depth_write = true, k.alpha_test = tesk::AlphaFunc::Ge128, k.two_sided = true;
  // The sort number and blend name are padded to fixed widths so that report columns line up. The
  // same text is the key of the report's kind counts, so a change of spacing shows up in the
  // report tests too.
  EXPECT_EQ(kind_key(k), "sort 3   opaque   depthwrite ge128 twosided");
  tesk::MaterialKind all;
  all.sort = 16, all.blend = tesk::BlendMode::Additive, all.depth_write = false, all.alpha_test = tesk::AlphaFunc::Gt0;
  // The sky flag is set as well but has no word in the key, so kinds that differ in it alone share
  // one count.
  all.polygon_offset = all.env_map = all.no_mips = all.sky = true;
  EXPECT_EQ(kind_key(all), "sort 16  additive gt0 offset envmap nomips");
}

TEST(MaterialsPreview, Sizes) {
  struct Case {
    uint32_t w, h, pw, ph;
  } cases[] = {{1, 1, 1, 1}, {1000, 10, 64, 1}, {64, 64, 64, 64}, {128, 32, 64, 16}, {100, 3, 64, 2}, {65, 1, 64, 1}};
  for (const Case& c : cases) {
    RgbaImage p = preview_of(solid(c.w, c.h));
    EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
    EXPECT_EQ(p.pixels.size(), size_t(c.pw) * c.ph * 4);
  }
  EXPECT_EQ(preview_of(solid(64, 64)), solid(64, 64)) << "copied unchanged";
}

// What one call of finish_materials leaves behind, kept together so that a test can inspect the
// result, the report and the progress values after the call.
struct Outcome {
  FinishedMaterials out;
  bake::report::Report report;
  std::vector<float> progress;
};

Outcome run(std::vector<TexEntry> tex, std::vector<Material> mats, bake::report::Options o = {}, Reload reload = {}) {
  Outcome r;
  std::vector<uint8_t> flags(mats.size());
  // Numbers the materials from 1. After merging, the surviving flags then tell which inputs were
  // kept: flag 4 is input 3.
  for (size_t i = 0; i < flags.size(); ++i) flags[i] = uint8_t(i + 1);
  r.out = finish_materials(std::move(tex), std::move(mats), std::move(flags), o, r.report,
                           [&](std::string_view stage, float f) {
                             EXPECT_EQ(stage, "textures");
                             r.progress.push_back(f);
                           },
                           reload);
  return r;
}

// Materials merge when they are equal apart from their name, and the first one stays. The expected
// remap and flags are two views of this: flags 2 and 6 are missing because inputs 1 and 5 merged
// into the ones before them.
TEST(MaterialsFinish, MergesAndRemaps) {
  Material a = mat(0), b = mat(0), nan = mat(1);
  a.name = "first", b.name = "second";
  // NaN differs from itself, so two identical copies of this material must stay apart as entries 1
  // and 2.
  nan.water.emplace().fog_start = std::numeric_limits<float>::quiet_NaN();
  // These two differ in no_mips alone and share texture 2. One such material makes the shared
  // texture lose its mips, and the flag is carried to the other, so they become equal and merge.
  // Comparing before that step would keep both.
  Material nomips = mat(2), mipped = mat(2);
  nomips.kind.no_mips = true;
  Material other_mask = mat(0);
  other_mask.mask.emplace().gain = 2;
  // The albedo's material again with a normal map, or with another kind: kept apart.
  Material mapped = mat(0), two_sided = mat(0);
  mapped.maps.normal = 1;
  two_sided.kind.two_sided = true;
  std::vector<TexEntry> tex;
  for (int i = 0; i < 3; ++i) tex.emplace_back(Loaded{solid(4, 4), {}});
  // mat(7) names a texture that does not exist. It is kept as a material of its own and must not
  // cause a lookup past the three textures.
  Outcome r = run(std::move(tex), {a, b, nan, nan, nomips, mipped, other_mask, mat(7), mapped, two_sided, mapped});
  EXPECT_EQ(r.out.remap, (std::vector<uint32_t>{0, 0, 1, 2, 3, 3, 4, 5, 6, 7, 6}));
  EXPECT_EQ(r.out.flags, (std::vector<uint8_t>{1, 3, 4, 5, 7, 8, 9, 10}));
  ASSERT_EQ(r.out.materials.size(), 8u);
  EXPECT_EQ(r.out.materials[0].name, "first");
  EXPECT_TRUE(r.out.materials[3].kind.no_mips) << "the shared texture is encoded without mips";
  EXPECT_EQ(r.out.textures[2].mips, 1);
  EXPECT_FALSE(r.out.materials[5].kind.no_mips) << "albedo out of range";
  EXPECT_EQ(r.report.materials, 8u);
  EXPECT_EQ(r.report.textures, 3u);
}

// For merging, what matters is whether a surface emits, not how strongly: 300 joins 100. A dark
// surface or one with a glow map must stay separate, or light would be added to or taken from
// surfaces that share the material.
TEST(MaterialsFinish, LightKeepsEmittersApart) {
  struct Case {
    const char* name;
    std::optional<uint32_t> glow;
    float light;
    bool merges;  // with the first, which emits 100 without a glow map
  };
  const Case cases[] = {
      {"emitters of any strength", {}, 300, true},
      {"a dark one", {}, 0, false},
      {"an emitter with a glow map", 1u, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Material first = mat(0), second = mat(0);
    first.pbr.surface_light = 100;
    second.pbr.glow = c.glow;
    // The differing strength is lost in the merge; the kept material still says 100.
    second.pbr.surface_light = c.light;
    std::vector<TexEntry> tex;
    for (int i = 0; i < 2; ++i) tex.emplace_back(Loaded{solid(4, 4), {}});
    Outcome r = run(std::move(tex), {first, second});
    EXPECT_EQ(r.out.remap, (std::vector<uint32_t>{0, c.merges ? 0u : 1u}));
    EXPECT_EQ(r.out.materials[0].pbr.surface_light, 100) << "the first keeps its light";
  }
}

TEST(MaterialsFinish, MergeTakesTheFirstMatchAlongItsKey) {
  // One albedo, so one key: a dark, a lit and a glowing material stay apart, and each
  // later one merges with the first of its sort, wherever it stands among the kept.
  Material dark = mat(0), lit = mat(0), glow = mat(0), brighter = mat(0);
  lit.pbr.surface_light = 100;
  glow.pbr.glow = 1;
  brighter.pbr.surface_light = 300;
  std::vector<TexEntry> tex;
  for (int i = 0; i < 2; ++i) tex.emplace_back(Loaded{solid(4, 4), {}});
  Outcome r = run(std::move(tex), {dark, lit, glow, brighter, glow, dark, mat(1), brighter});
  // The fourth input, brighter, joins lit at index 1, passing over dark at 0. mat(1) is the
  // seventh input and the fourth kept, hence index 3 and flag 7.
  EXPECT_EQ(r.out.remap, (std::vector<uint32_t>{0, 1, 2, 1, 2, 0, 3, 1}));
  EXPECT_EQ(r.out.flags, (std::vector<uint8_t>{1, 2, 3, 7}));
  ASSERT_EQ(r.out.materials.size(), 4u);
  EXPECT_EQ(r.out.materials[1].pbr.surface_light, 100) << "the first lit one is kept";
}

TEST(MaterialsFinish, KindsTallyEveryMaterial) {
  // Kinds in runs, apart and alone: the counts are per kept material whatever the order.
  auto of = [](uint32_t albedo, tesk::BlendMode blend, bool two_sided) {
    Material m = mat(albedo);
    m.kind.blend = blend;
    m.kind.two_sided = two_sided;
    return m;
  };
  const auto OPAQUE = tesk::BlendMode::Opaque, ADD = tesk::BlendMode::Additive;
  // Entries 4 and 5 are alike and will merge. The additive ones stand both alone and next to each
  // other, so a count taken run by run must still add up across gaps.
  std::vector<Material> mats = {of(0, OPAQUE, false), of(1, OPAQUE, false), of(2, ADD, false), of(3, OPAQUE, false),
                                of(4, OPAQUE, true),  of(4, OPAQUE, true),  of(5, ADD, false), of(6, ADD, false)};
  bake::report::Counts want;
  for (const Material& m : mats) bake::report::Report::tally(want, kind_key(m.kind));
  // The two-sided count drops from 2 to 1 and not to 0, so three kinds remain in the map.
  --want[kind_key(mats[5].kind)];  // the second of the two alike merges into the first
  std::vector<TexEntry> tex;
  for (int i = 0; i < 7; ++i) tex.emplace_back(Loaded{solid(4, 4), {}});
  Outcome r = run(std::move(tex), mats);
  EXPECT_EQ(r.out.materials.size(), 7u);
  EXPECT_EQ(r.report.kinds, want);
  EXPECT_EQ(r.report.kinds.size(), 3u);
  EXPECT_EQ(r.report.blended, 3u);
}

// Empty input must still finish properly: progress ends at 1, so a waiting display completes, and
// textures are encoded even if no material names them.
TEST(MaterialsFinish, NothingToDo) {
  Outcome none = run({}, {});
  EXPECT_TRUE(none.out.textures.empty());
  EXPECT_TRUE(none.out.previews.empty());
  ASSERT_FALSE(none.progress.empty());
  EXPECT_EQ(none.progress.back(), 1.0f);
  std::vector<TexEntry> tex;
  tex.emplace_back(Loaded{solid(16, 8), {}});
  Outcome nomats = run(std::move(tex), {});
  EXPECT_TRUE(nomats.out.materials.empty());
  EXPECT_TRUE(nomats.out.remap.empty());
  EXPECT_EQ(nomats.out.textures[0].encoding, tesk::ImageEncoding::Bc7) << "unnamed textures encode as colour";
  // 16x8 halves to 8x4, 4x2, 2x1 and 1x1, which makes five levels with the full size.
  EXPECT_EQ(nomats.out.textures[0].mips, 5);
  EXPECT_EQ(nomats.report.materials, 0u);
  EXPECT_EQ(nomats.report.emissive_materials, 0u);
  EXPECT_EQ(nomats.report.textures, 1u);
}

// Images are halved until they fit the cap: 1024x512 passes 512x256 and stops at 256x128 for a cap
// of 256. A cap of 0 or one above the image leaves the size alone.
TEST(MaterialsFinish, CapsHalveAndDropTheSource) {
  struct Case {
    uint32_t cap;
    uint32_t w, h;
  } cases[] = {{256, 256, 128}, {0, 1024, 512}, {100000, 1024, 512}};
  for (const Case& c : cases) {
    bake::report::Options o;
    o.textures_max = c.cap;
    // A resolution of 0 turns the minimap off, and previews are made just for it.
    o.minimap.resolution = 0;
    std::vector<TexEntry> tex;
    tex.emplace_back(Loaded{solid(1024, 512), {}});
    Outcome r = run(std::move(tex), {mat(0)}, o);
    EXPECT_EQ(r.out.textures[0].width, c.w) << c.cap;
    EXPECT_EQ(r.out.textures[0].height, c.h) << c.cap;
    EXPECT_EQ(r.out.previews[0].width, 0u) << "no minimap, no preview";
  }
  // Over the level's side cap even with "no cap".
  bake::report::Options o;
  o.textures_max = 0;
  o.minimap.resolution = 0;
  // One texel wider than a side may be. Halving rounds down, so 16385 becomes 8192.
  Loaded huge{solid(16385, 4), {}};
  EncodedTex e = encode_texture(std::move(huge), 0, false, false, true, o);
  EXPECT_EQ(e.image.width, 8192u);
}

// With the legacy option the opaque textures become JPEG and the one with alpha stays PNG. The
// report lines are compared as whole strings, spacing included.
TEST(MaterialsFinish, ReportLines) {
  bake::report::Options o;
  o.textures_legacy = true;
  Material glow = mat(0);
  glow.pbr.glow = 1;
  // Texture 1 serves as glow and as normal map but appears once in the slot line, as normal.
  glow.maps.normal = 1;
  glow.kind.blend = tesk::BlendMode::Additive;
  Material lit = mat(2);
  lit.pbr.surface_light = 100;
  lit.kind.alpha_test = tesk::AlphaFunc::Gt0;
  // The first texel is fully transparent, so with the alpha test on this material the colour under
  // it gets rewritten. The PNG below then no longer matches the pixels and cannot be passed on as
  // found.
  std::vector<uint8_t> png = bake::atlas::encode_png(solid(4, 4, 0)).bytes;
  std::vector<TexEntry> tex;
  tex.emplace_back(Loaded{solid(4, 4), {}});
  tex.emplace_back(Loaded{solid(4, 4), {}});
  tex.emplace_back(Loaded{solid(4, 4, 0), bake::atlas::SourceFile{png, tesk::ImageEncoding::Png}});
  Outcome r = run(std::move(tex), {glow, lit}, o);
  EXPECT_EQ(r.report.textures_as_found, 0u) << "the bleed changed the texture";
  EXPECT_EQ(r.report.textures_jpeg, 2u);
  EXPECT_EQ(r.report.textures_png, 1u);
  EXPECT_EQ(r.report.emissive_materials, 1u);
  EXPECT_EQ(r.report.emissive_glow, 1u);
  EXPECT_EQ(r.report.blended, 1u);
  std::vector<std::string> lines = r.report.lines();
  // Looks for an exact line; a part of a longer line does not count.
  auto has = [&](const std::string& s) {
    for (auto& l : lines)
      if (l == s) return true;
    return false;
  };
  EXPECT_TRUE(has("  slots      2 albedo, 1 normal")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("  kinds      1 sort 3   additive depthwrite, 1 sort 3   opaque   depthwrite gt0"))
      << ::testing::PrintToString(lines);
  size_t bytes = 0;
  for (auto& t : r.out.textures) bytes += t.bytes.size();
  EXPECT_EQ(r.report.texture_bytes, bytes);
}

// A texture may arrive already encoded, before all materials are known. It is accepted if it still
// serves the final decisions; otherwise the reload callback must supply the source again, and it
// receives the texture's index.
TEST(MaterialsFinish, EncodedEntries) {
  bake::report::Options o;
  o.minimap.resolution = 0;
  auto encoded = [&](bool mips, bool alpha) {
    // Encoded as colour, use 0, with mips unless the last flag forbids them. An 8x8 image has four
    // levels.
    EncodedTex e = encode_texture(Loaded{solid(8, 8), {}}, 0, alpha, false, !mips, o);
    return TexEntry(std::move(e));
  };
  Material nomips = mat(0);
  nomips.kind.no_mips = true;
  Material alpha = mat(0);
  alpha.kind.blend = tesk::BlendMode::Alpha;
  size_t reloads = 0;
  Reload reload = [&](size_t) -> std::optional<Loaded> {
    ++reloads;
    return Loaded{solid(8, 8), {}};
  };
  {
    std::vector<TexEntry> t;
    t.push_back(encoded(true, false));
    Outcome r = run(std::move(t), {nomips}, o, reload);
    EXPECT_EQ(reloads, 0u) << "mips serve a texture that wants none";
    // The existing four levels stay: a surplus of mips is no reason to decode and compress again.
    EXPECT_EQ(r.out.textures[0].mips, 4);
    EXPECT_TRUE(r.report.notes.empty());
  }
  {
    std::vector<TexEntry> t;
    t.push_back(encoded(true, false));
    // The blend needs alpha, which the earlier encode left out, so one reload and one note are
    // expected.
    Outcome r = run(std::move(t), {alpha}, o, reload);
    EXPECT_EQ(reloads, 1u);
    EXPECT_EQ(r.report.notes, (std::vector<std::string>{"1 texture(s) re-encoded from source after a later material changed their use"}));
  }
  {
    std::vector<TexEntry> t;
    t.push_back(encoded(true, true));
    t.push_back(encoded(true, false));
    Material normal = mat(0);
    // Texture 1 was encoded as colour and is now a normal map. The callback has no source to give,
    // so the call must fail and name index 1. Texture 0 was encoded with alpha that nobody needs,
    // which is not an error.
    normal.maps.normal = 1;
    bake::report::Report rep;
    std::string err = error_of([&] {
      finish_materials(std::move(t), {normal}, {0}, o, rep, {}, [](size_t) { return std::nullopt; });
    });
    EXPECT_EQ(err, "texture 1 changed its use after it was encoded and cannot be decoded again");
  }
}

// Encoding runs on workers, so an error has to be held until they have all finished and then be
// thrown on the calling thread. Callbacks for progress and reload are left empty here.
TEST(MaterialsFinish, FailuresAfterTheJoin) {
  bake::report::Options o;
  // A texture error comes back unchanged, the first in queue order.
  bake::atlas::SourceBlocks none{{}, 8, 8, tesk::ImageEncoding::Bc7};
  // Placed before the entry without mips, so with two bad textures the message must be this one,
  // whichever worker fails first.
  bake::atlas::SourceBlocks png_kind{{{1}}, 8, 8, tesk::ImageEncoding::Png};
  std::vector<TexEntry> tex;
  tex.emplace_back(Loaded{solid(4, 4), {}});
  tex.emplace_back(Loaded{solid(4, 4), png_kind});
  tex.emplace_back(Loaded{solid(4, 4), none});
  bake::report::Report rep;
  EXPECT_EQ(error_of([&] { finish_materials(std::move(tex), {}, {}, o, rep, {}, {}); }), "Png is not a block encoding");
  // A broken invariant inside the encoder aborts with "texture encoder" after the join.
  std::vector<TexEntry> broken;
  // Claims 8x8 but holds no pixels, which breaks the rule of four bytes per texel that solid
  // keeps.
  broken.emplace_back(Loaded{RgbaImage{{}, 8, 8}, {}});
  broken.emplace_back(Loaded{solid(4, 4), {}});
  // Caught by hand because this is a tesk::Fault, which stands for a broken internal rule, and
  // error_of is written for tesk::Error. Returning normally is a failure too.
  try {
    finish_materials(std::move(broken), {}, {}, o, rep, {}, {});
    ADD_FAILURE() << "no abort";
  } catch (const tesk::Fault& f) {
    EXPECT_EQ(f.message(), "texture encoder");
  }
}

}  // namespace
}  // namespace tesk_bake::ir
