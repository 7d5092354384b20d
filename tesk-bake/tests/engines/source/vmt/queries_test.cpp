// The typed reads of a material's parameters: numbers and vectors, the render state
// field by field per shader, textures, water and the property bits.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/source/vmt/vmt.h"

namespace {

using namespace tesk_bake::source::vmt;
using tesk::AlphaFunc;
using tesk::BlendMode;

// Builds the material without the parser, so nothing is folded or trimmed on the way in: shader
// and keys must be given in lower case, and values such as " 1 " reach the queries as written.
MaterialDef def(std::string shader, std::map<std::string, std::string> params) {
  return MaterialDef{std::move(shader), std::move(params)};
}

TEST(MaterialQueries, FlagsAndVectors) {
  // A flag is set when its value reads as a number other than zero. "1.0" and " 1 " therefore
  // count, "-0" does not, a word like "yes" does not, and "nan" does because it compares unequal
  // to zero.
  const MaterialDef m = def("x", {{"$a", "0"}, {"$b", "1.0"}, {"$c", " 1 "}, {"$d", "yes"}, {"$e", "-0"}, {"$f", "nan"},
                                  {"$g", "{255 128 0}"}, {"$h", "[1 0.5 0]"}, {"$i", "0.5"}, {"$j", "1 2"}, {"$k", "[0.1]"}});
  const std::vector<std::pair<std::string, bool>> flags = {{"$a", false}, {"$b", true},  {"$c", true}, {"$d", false},
                                                           {"$e", false}, {"$f", true},  {"$none", false}};
  for (const auto& [k, want] : flags) EXPECT_EQ(m.flag(k), want) << k;
  const auto g = m.float3("$g");
  ASSERT_TRUE(g);
  // Braces hold bytes and are divided by 255, so 128 becomes about 0.502; the bracketed "$h" below
  // is taken as it stands.
  EXPECT_FLOAT_EQ((*g)[1], 128.0f / 255.0f);
  EXPECT_EQ(m.float3("$h"), (std::array<float, 3>{1, 0.5f, 0}));
  // One number fills all three channels, but two are neither a grey nor a colour and give nothing.
  EXPECT_EQ(m.float3("$i"), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(m.float3("$j"), std::nullopt);
  // With two components a lone number is not repeated: the second one becomes 0, where `float3`
  // would have spread it.
  EXPECT_EQ(m.float2("$k"), (std::array<float, 2>{0.1f, 0}));
  EXPECT_EQ(m.float2("$j"), (std::array<float, 2>{1, 2}));
  // "$a" exists, but the lookup does not fold case, so callers have to ask with the lower-case
  // key.
  EXPECT_EQ(m.get("$A"), std::nullopt);
}

struct KindCase {
  // `what` names the row in a failure message. `offset` comes last and has a default, so just the
  // decal and sky rows need to spell it out.
  const char* what;
  MaterialDef m;
  uint8_t sort;
  BlendMode blend;
  bool depth;
  std::optional<AlphaFunc> alpha;
  bool offset = false;
};

TEST(MaterialQueries, KindPerShader) {
  // The mixed rows fix which parameter wins. Alpha test over translucent keeps sort 3 and depth
  // writes but still blends; additive beats translucent; sky beats decal for the sort, 2 instead
  // of 4, while the decal's polygon offset stays. A reference of 0.3 loosens the test to Gt0, and
  // so does "nan", but a word that is no number behaves like a missing reference and gives Ge128.
  const KindCase cases[] = {
      {"plain", def("lightmappedgeneric", {}), 3, BlendMode::Opaque, true, std::nullopt},
      {"translucent 0", def("vertexlitgeneric", {{"$translucent", "0"}}), 3, BlendMode::Opaque, true, std::nullopt},
      {"translucent", def("vertexlitgeneric", {{"$translucent", " 1 "}}), 5, BlendMode::Alpha, false, std::nullopt},
      {"water", def("water", {}), 9, BlendMode::Alpha, false, std::nullopt},
      {"refract alpha test", def("refract", {{"$alphatest", "1"}}), 9, BlendMode::Alpha, false, AlphaFunc::Ge128},
      {"alpha test", def("lightmappedgeneric", {{"$alphatest", "1"}}), 3, BlendMode::Opaque, true, AlphaFunc::Ge128},
      {"low reference", def("lightmappedgeneric", {{"$alphatest", "1"}, {"$alphatestreference", "0.3"}}), 3,
       BlendMode::Opaque, true, AlphaFunc::Gt0},
      {"nan reference", def("x", {{"$alphatest", "1"}, {"$alphatestreference", "nan"}}), 3, BlendMode::Opaque, true,
       AlphaFunc::Gt0},
      {"word reference", def("x", {{"$alphatest", "1"}, {"$alphatestreference", "low"}}), 3, BlendMode::Opaque, true,
       AlphaFunc::Ge128},
      {"alpha test and translucent", def("x", {{"$alphatest", "1"}, {"$translucent", "1"}}), 3, BlendMode::Alpha, true,
       AlphaFunc::Ge128},
      {"decalmodulate", def("decalmodulate", {}), 4, BlendMode::Multiply, false, std::nullopt, true},
      {"decal", def("x", {{"$decal", "1"}}), 4, BlendMode::Opaque, true, std::nullopt, true},
      {"additive", def("unlitgeneric", {{"$additive", "1"}, {"$translucent", "1"}}), 9, BlendMode::Additive, false,
       std::nullopt},
      {"sky", def("x", {{"%compilesky", "1"}, {"$decal", "1"}}), 2, BlendMode::Opaque, true, std::nullopt, true},
  };
  for (const KindCase& c : cases) {
    const tesk::MaterialKind k = c.m.kind();
    EXPECT_EQ(k.sort, c.sort) << c.what;
    EXPECT_EQ(k.blend, c.blend) << c.what;
    EXPECT_EQ(k.depth_write, c.depth) << c.what;
    EXPECT_EQ(k.alpha_test, c.alpha) << c.what;
    EXPECT_EQ(k.polygon_offset, c.offset) << c.what;
    EXPECT_FALSE(k.env_map) << c.what;
  }
  // A separate material covers the switches that the table has no column for.
  const auto k = def("x", {{"$nocull", "1"}, {"$nomip", "1"}, {"%compilesky", "1"}}).kind();
  EXPECT_TRUE(k.two_sided && k.no_mips && k.sky);
  EXPECT_FALSE(def("x", {}).kind().no_mips);
}

TEST(MaterialQueries, Textures) {
  // A blank "$basetexture" counts as missing, so the second one is used, and its name is
  // normalised from "Materials\B.vtf" to "b".
  EXPECT_EQ(def("x", {{"$basetexture", " "}, {"$basetexture2", "Materials\\B.vtf"}}).draw_texture(), "b");
  // A bump map does not stand in for the drawn texture on an ordinary shader; water, in the next
  // line, does draw its normal map.
  EXPECT_EQ(def("x", {{"$bumpmap", "n"}}).draw_texture(), std::nullopt);
  EXPECT_EQ(def("water", {{"$normalmap", "N"}, {"$bumpmap", "b"}}).draw_texture(), "n");
  EXPECT_EQ(def("refract", {{"%tooltexture", " "}, {"$normalmap", "n"}}).draw_texture(), std::nullopt);
  // Water prefers "$normalmap", the other shader "$bumpmap", when both are given. Setting
  // "$ssbump" drops the bump map altogether.
  EXPECT_EQ(def("water", {{"$normalmap", "n"}, {"$bumpmap", "b"}}).bump_map(), "n");
  EXPECT_EQ(def("x", {{"$normalmap", "n"}, {"$bumpmap", "b"}}).bump_map(), "b");
  EXPECT_EQ(def("x", {{"$bumpmap", "b"}, {"$ssbump", "1"}}).bump_map(), std::nullopt);
  // A mask texture outranks the base-alpha flag, unless its name is blank; then the flag decides.
  const std::vector<std::pair<MaterialDef, EnvmapMask>> masks = {
      {def("x", {{"$envmapmask", "m"}, {"$basealphaenvmapmask", "1"}}), EnvmapMask::Texture},
      {def("x", {{"$envmapmask", " "}, {"$basealphaenvmapmask", "1"}}), EnvmapMask::BaseAlpha},
      {def("x", {{"$normalmapalphaenvmapmask", "1"}}), EnvmapMask::NormalAlpha},
      {def("x", {}), EnvmapMask::None}};
  for (const auto& [m, want] : masks) EXPECT_EQ(m.envmap_mask(), want);
  // The number itself is pinned, so reordering the enum fails here even where the names still
  // match.
  EXPECT_EQ(static_cast<int>(EnvmapMask::NormalAlpha), 3);
  EXPECT_TRUE(def("lightmapped_4wayblend", {}).lightmapped());
  EXPECT_FALSE(def("refract", {}).lightmapped());
}

TEST(MaterialQueries, Water) {
  EXPECT_EQ(def("x", {{"$fogcolor", "[1 1 1]"}}).water_color(), std::nullopt);
  // An unreadable "$fogcolor" ends the search: the good "$refracttint" is not tried.
  // `water_params` differs, for below it passes over a bad fog colour and takes the tint.
  EXPECT_EQ(def("water", {{"$fogcolor", "bad"}, {"$refracttint", "[1 1 1]"}}).water_color(), std::nullopt);
  EXPECT_EQ(def("water", {{"$refracttint", "{1 2 3}"}}).water_color(), (Rgb8{1, 2, 3}));
  EXPECT_EQ(def("x", {}).water_params(), std::nullopt);

  // Dereferencing relies on water having parameters even when the material sets none; the lines
  // after it fix the default for each field.
  const WaterParams d = *def("water", {}).water_params();
  EXPECT_EQ(d.fog_color, (std::array<float, 3>{0.2f, 0.3f, 0.35f}));
  EXPECT_EQ(d.fog_start, 0);
  EXPECT_EQ(d.fog_end, 512);
  EXPECT_EQ(d.reflect_tint, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(d.reflect_amount, 1);
  EXPECT_FLOAT_EQ(d.refract_amount, 0.2f);
  EXPECT_EQ(d.scroll1, (std::array<float, 2>{0, 0}));

  // The refract shader has water parameters too. Turning fog off moves the end to 8192; the bad
  // fog colour gives way to the tint, {255 0 0} becoming {1, 0, 0}; the reflection tint is clamped
  // to 0..4, so 9 becomes 4 and -1 becomes 0. The first scroll comes from the translate part of
  // "$bumptransform", and a lone "7" scrolls along one axis.
  const WaterParams w = *def("refract", {{"$fogenable", " 0 "}, {"$fogcolor", "bad"}, {"$refracttint", "{255 0 0}"},
                                         {"$fogstart", "-5"}, {"$reflecttint", "[9 -1 2]"},
                                         {"$bumptransform", "center .5 .5 scale 1 1 translate 3 4"},
                                         {"$scroll2", "7"}})
                           .water_params();
  EXPECT_EQ(w.fog_end, 8192);
  EXPECT_EQ(w.fog_color, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(w.reflect_tint, (std::array<float, 3>{4, 0, 2}));
  EXPECT_EQ(w.scroll1, (std::array<float, 2>{3, 4}));
  EXPECT_EQ(w.scroll2, (std::array<float, 2>{7, 0}));
  // An end of 0.5 is raised to 1, so the fog keeps some distance above its default start of 0.
  EXPECT_EQ(def("water", {{"$fogend", "0.5"}}).water_params()->fog_end, 1);

  // Rate 2 at 90 degrees is (2 cos 90°, 2 sin 90°), or (0, 2). The first part needs a tolerance
  // because the cosine does not come out as an exact zero in floating point.
  const WaterParams s = *def("water", {{TEXTURE_SCROLL, "$bumptransform 2 90"}}).water_params();
  EXPECT_NEAR(s.scroll1[0], 0, 1e-6);
  EXPECT_FLOAT_EQ(s.scroll1[1], 2);
  // A scroll proxy aimed at another transform does not move the water, and in the next check an
  // explicit "$scroll1" outranks the proxy.
  EXPECT_EQ(def("water", {{TEXTURE_SCROLL, "$basetexturetransform 2 90"}}).water_params()->scroll1,
            (std::array<float, 2>{0, 0}));
  EXPECT_EQ(def("water", {{"$scroll1", "[1 2]"}, {TEXTURE_SCROLL, "$bumptransform 2 90"}}).water_params()->scroll1,
            (std::array<float, 2>{1, 2}));
}

TEST(MaterialQueries, BitsToolsAndRimLight) {
  // The surface name is trimmed and its case ignored. The sums tell some bits apart: "metalgrate"
  // on a plain shader gives 1, so the 2 beside "metal_box" belongs to unlitgeneric.
  EXPECT_EQ(def("water", {{"$surfaceprop", " ICE "}}).parms(), 4 | 8);
  EXPECT_EQ(def("unlitgeneric", {{"$surfaceprop", "metal_box"}}).parms(), 1 | 2);
  EXPECT_EQ(def("x", {{"$surfaceprop", "metalgrate"}}).parms(), 1);
  EXPECT_EQ(def("x", {{"$surfaceprop", "wood"}}).parms(), 0);
  EXPECT_TRUE(def("x", {{"%compilefog", "1"}}).invisible());
  // A flag present with value 0 does not hide the material, and neither does the sky flag,
  // although sky surfaces have a kind of their own.
  EXPECT_FALSE(def("x", {{"%compilenodraw", "0"}, {"%compilesky", "1"}}).invisible());
  EXPECT_EQ(def("x", {{"$rimlight", "1"}}).rim_light(), (std::pair<float, float>{1, 4}));
  // The boost is read with its spaces, while the unreadable exponent falls back to the default 4.
  // Without "$rimlight" the other two keys are ignored.
  EXPECT_EQ(def("x", {{"$rimlight", "1"}, {"$rimlightboost", " 2 "}, {"$rimlightexponent", "x"}}).rim_light(),
            (std::pair<float, float>{2, 4}));
  EXPECT_EQ(def("x", {{"$rimlightboost", "2"}}).rim_light(), std::nullopt);
}

}  // namespace
