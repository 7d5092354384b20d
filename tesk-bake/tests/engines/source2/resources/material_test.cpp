/*
 * Checks how a material turns from a kv3 value into typed parameter tables, and how render
 * properties are then derived from those tables. Each test describes a material as a
 * `MaterialSpec`, which the helper `def` writes out as a kv3 value and reads back, so parsing is
 * exercised along with the accessor under test. The tests share no state and can run in any order.
 * `Paths` differs in that it calls the free path predicates directly on strings.
 */
#include "engines/source2/resources/material/material.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engines/source2/support/material_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using material::from_value;
using material::MaterialDef;

MaterialDef def(MaterialSpec s) { return from_value(material_value(s)); }

TEST(Material, Tables) {
  // The spec mixes good and bad entries. The repeated `F_X` must end as its later value, 4. The
  // three-component vector is dropped, while the five-component one is cut to its first four. The
  // empty texture path leaves no entry, so `count` is 0 instead of finding an empty string.
  MaterialDef m = def({.name = "Materials\\Test\\A.vmat",
                       .shader = "CSGO_Complex.vfx",
                       .ints = {{"F_X", 1}, {"F_X", 4}},
                       .floats = {{"g_flA", 0.5}},
                       .vectors = {{"v3", {1, 2, 3}}, {"v4", {1, 2, 3, 4, 5}}},
                       .textures = {{"g_tColor", "materials\\a\\b_color.vtex"}, {"empty", ""}},
                       .string_attributes = {{"PhysicsSurfaceProperties", "metal"}}});
  EXPECT_EQ(m.name, "materials\\test\\a.vmat");
  EXPECT_EQ(m.shader, "csgo_complex.vfx");
  EXPECT_EQ(m.int_params.at("F_X"), 4);
  EXPECT_EQ(m.float_params.at("g_flA"), 0.5f);
  EXPECT_FALSE(m.vector_params.count("v3"));
  EXPECT_EQ(m.vector_params.at("v4"), (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(m.texture_params.at("g_tColor"), "materials/a/b_color.vtex");
  EXPECT_FALSE(m.texture_params.count("empty"));
  EXPECT_EQ(m.surface_prop(), "metal");
  // Non-object string attributes still add an empty entry; a non-object value is nothing.
  kv3::Value v = material_value({});
  // The writer builds a well-formed object, so the member is swapped for an array afterwards to
  // reach the non-object path.
  for (auto& mem : std::get<kv3::Object>(v.v))
    if (mem.first == "m_stringAttributes") mem.second = arr({i64(3)});
  EXPECT_EQ(from_value(v).string_attributes.at(""), "");
  EXPECT_TRUE(from_value(i64(1)).name.empty());
}

TEST(Material, Kind) {
  using tesk::BlendMode;
  struct Case {
    const char* name;
    MaterialSpec spec;
    uint8_t sort;
    BlendMode blend;
    bool depth_write;
  };
  // Designated initialisers leave the rest of a spec at its defaults. Alpha testing restores depth
  // writes on a translucent material, but the water case sets the same flag and still expects
  // none. Decals are recognised either by their folder or by their shader.
  const std::vector<Case> cases = {
      {"plain", {.shader = ""}, 3, BlendMode::Opaque, true},
      {"blend mode 1", {.ints = {{"F_BLEND_MODE", 1}}}, 5, BlendMode::Alpha, false},
      {"blend mode 2", {.ints = {{"F_BLEND_MODE", 2}}}, 9, BlendMode::Additive, false},
      {"alpha-tested translucent", {.ints = {{"F_TRANSLUCENT", 1}, {"F_ALPHA_TEST", 1}}}, 5, BlendMode::Alpha, true},
      {"water", {.shader = "csgo_water_fancy.vfx", .ints = {{"F_ALPHA_TEST", 1}}}, 9, BlendMode::Alpha, false},
      {"decal", {.name = "materials/decals/x.vmat"}, 4, BlendMode::Opaque, true},
      {"decal modulate", {.shader = "csgo_decalmodulate.vfx"}, 4, BlendMode::Multiply, false},
      {"sky", {.shader = "sky.vfx"}, 2, BlendMode::Opaque, true},
      {"glass", {.shader = "glass.vfx"}, 5, BlendMode::Alpha, false},
      {"flag 0 is absent", {.ints = {{"F_TRANSLUCENT", 0}}}, 3, BlendMode::Opaque, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = def(c.spec).kind();
    EXPECT_EQ(k.sort, c.sort);
    EXPECT_EQ(k.blend, c.blend);
    EXPECT_EQ(k.depth_write, c.depth_write);
  }
  auto plain = def({.shader = ""}).kind();
  // With no shader and no flags the result must equal a default-constructed `MaterialKind`, which
  // also covers the fields the table leaves out.
  EXPECT_EQ(plain, tesk::MaterialKind{});
  EXPECT_TRUE(def({.shader = "sky.vfx"}).kind().sky);
  EXPECT_TRUE(def({.shader = "csgo_foliage.vfx"}).kind().two_sided);
}

TEST(Material, Accessors) {
  // A stated reference of 0.3 selects `Gt0`, and leaving the reference out selects `Ge128`. A flag
  // of 0 means no alpha test.
  EXPECT_EQ(def({.ints = {{"F_ALPHA_TEST", 1}}, .floats = {{"g_flAlphaTestReference", 0.3}}}).alpha_test(), tesk::AlphaFunc::Gt0);
  EXPECT_EQ(def({.ints = {{"F_ALPHA_TEST", 1}}}).alpha_test(), tesk::AlphaFunc::Ge128);
  EXPECT_EQ(def({.ints = {{"F_ALPHA_TEST", 0}}}).alpha_test(), std::nullopt);
  // A mask texture is enough to turn self-illumination on, even when the flag is explicitly 0.
  EXPECT_TRUE(def({.ints = {{"F_SELF_ILLUM", 0}}, .textures = {{"g_tSelfIllumMask", "m.vtex"}}}).self_illum());
  EXPECT_FALSE(def({.ints = {{"F_SELF_ILLUM", 0}}}).self_illum());
  EXPECT_FLOAT_EQ(def({}).glass_alpha(), 0.25f);
  EXPECT_FLOAT_EQ(def({.vectors = {{"GlassMaskTransmission", {0, 0, 0, 1}}}}).glass_alpha(), 0.85f);
  // The two biases add up as an exponent of two: 2^(1 + 2) = 8. With neither present it is 2^0 =
  // 1.
  EXPECT_FLOAT_EQ(def({.floats = {{"g_flBrightnessExposureBias", 1}, {"g_flRenderOnlyExposureBias", 2}}}).sky_exposure_bias(), 8);
  EXPECT_FLOAT_EQ(def({}).sky_exposure_bias(), 1);
  // Tint components are held to 0..4, and NaN becomes 1: 9 gives 4, -1 gives 0.
  EXPECT_EQ(def({.vectors = {{"g_vColorTint", {9, -1, NAN, 1}}}}).color_tint(), (std::array<float, 3>{4, 0, 1}));
  auto illum = def({.floats = {{"g_flSelfIllumScale", 2}, {"g_flSelfIllumBrightness", 1}}, .vectors = {{"g_vSelfIllumTint", {1, 2, 3, 0}}}});
  // The scale is multiplied by two to the brightness, 2 * 2^1 = 4, and then by the tint (1, 2, 3).
  EXPECT_EQ(illum.self_illum_color(), (std::array<float, 3>{4, 8, 12}));

  auto water = def({.shader = "csgo_water.vfx"});
  EXPECT_EQ(water.water_color(), (std::array<float, 3>{0.2f, 0.3f, 0.35f}));
  ASSERT_TRUE(water.water_params());
  EXPECT_FLOAT_EQ(water.water_params()->fog_end, 256);
  EXPECT_FLOAT_EQ(water.water_params()->refract_amount, 0.2f);
  EXPECT_FLOAT_EQ(def({.shader = "csgo_water.vfx", .ints = {{"g_bFogEnabled", 0}}}).water_params()->fog_end, 8192);
  EXPECT_FLOAT_EQ(def({.shader = "csgo_water.vfx", .floats = {{"g_flWaterFogStrength", 0.01}}}).water_params()->fog_end, 5120);
  EXPECT_FALSE(def({}).water_params());
  EXPECT_TRUE(def({.int_attributes = {{"mapbuilder.water", 1}}}).is_water());

  auto defaults = def({.textures = {{"g_tColor", "materials/default/default_color.vtex"}}});
  EXPECT_EQ(defaults.color_texture(), "materials/default/default_color.vtex");
  // `slot` passes over default textures, whereas `color_texture` above still returns one.
  EXPECT_EQ(defaults.slot({"g_tColor"}), std::nullopt);
  EXPECT_EQ(def({.textures = {{"g_tNormal", "materials/a_normal.vtex"}}}).slot({"g_tColor", "g_tNormal"}), "materials/a_normal.vtex");

  EXPECT_EQ(def({}).roughness_adjust(), (std::array<float, 2>{1, 1}));
  EXPECT_EQ(def({.floats = {{"g_fTextureRoughnessContrast1", 0.5}}}).roughness_adjust(), (std::array<float, 2>{1, 0.5f}));
  // A contrast that is not positive falls back to 1. The vector form below does the same with its
  // second component of 0.
  EXPECT_EQ(def({.floats = {{"g_fTextureRoughnessContrast1", -2}}}).roughness_adjust(), (std::array<float, 2>{1, 1}));
  EXPECT_EQ(def({.vectors = {{"g_vRoughnessAdjustBrightnessContrast", {0.7, 0, 0, 0}}}}).roughness_adjust(),
            (std::array<float, 2>{0.7f, 1}));
  EXPECT_EQ(def({.floats = {{"g_flMetalness", 0.4}}}).metalness_scalar(), 0.4f);
  // When both forms are present, the vector's first component wins over the float.
  EXPECT_EQ(def({.floats = {{"g_flRoughness", 0.1}}, .vectors = {{"TextureRoughness", {0.6, 0, 0, 0}}}}).roughness_scalar(), 0.6f);
  EXPECT_TRUE(def({.name = "materials/tools/toolsnodraw.vmat"}).invisible());
}

TEST(Material, Paths) {
  struct Case {
    std::string path;
    bool is_default, removed;
  };
  // The default check looks at how the file name starts, ignoring case, so `notdefault` does not
  // match. The removal check accepts either slash and either case.
  const std::vector<Case> cases = {
      {"materials/default/default_color.vtex", true, false},
      {"materials/a/default_b.vtex", true, false},
      {"Default_x.vtex", true, false},
      {"materials/a/notdefault.vtex", false, false},
      {"materials/models/ui/retakes/x.vmat", false, true},
      {"MODELS\\UI\\Retakes\\x.vmat", false, true},
      {"models/ui/", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(material::is_default(c.path), c.is_default) << c.path;
    EXPECT_EQ(material::removed(c.path), c.removed) << c.path;
  }
}

}  // namespace
}  // namespace tesk_bake::source2
