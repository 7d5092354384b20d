// The material table over in-memory materials and textures: the memo by key and
// overlay, removed, tools, missing, invisible and sky materials, water, glass, self
// illumination, merging into shared level materials, and the symbols rows.
#include "engines/source2/scene/materials/materials.h"

#include <gtest/gtest.h>

#include <map>

#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/resource_writer.h"
#include "engines/source2/support/vtex_writer.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using scene::Classified;
using scene::Materials;
using scene::RgbaImage;
using scene::Textures;

// Builds a single-level 4 by 4 texture: sixteen copies of the texel, 64 bytes in all.
std::vector<uint8_t> solid_vtex(std::array<uint8_t, 4> t) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), t.begin(), t.end());
  return vtex_file({.width = 4, .height = 4, .format = 4, .levels = {px}});
}

struct Store {
  std::map<std::string, std::vector<uint8_t>> files;
  // mutable, because the const reader() hands out a function that counts reads.
  mutable std::map<std::string, int> reads;
  scene::ResourceReader reader() const {
    // The function keeps a pointer to this Store, so the Store must stay in place while a reader
    // is in use. In return, files added after the reader was made are still found.
    return [this](std::string_view name) -> std::optional<resource::Resource> {
      // Counted before the lookup, so names that don't exist are counted too.
      ++reads[std::string(name)];
      auto it = files.find(std::string(name));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
  // The material is filed under its own name as written; a second one with that name would replace
  // the first.
  void material(const MaterialSpec& s) { files[s.name] = kv3_resource(material_value(s)); }
};

struct Fixture {
  // Declared first because members are built in order and both textures and m take a reader of
  // this Store.
  Store s;
  Textures textures{s.reader(), 0};
  Materials m{s.reader()};
  bake::report::Report report;
  std::optional<Classified> get(std::string_view name, bool overlay = false) {
    return m.classify(name, overlay, textures, report);
  }
  // Dereferences the optional unchecked, so call it only for a material whose texture has texels
  // in the table.
  RgbaImage texels(uint32_t material) { return *textures.rgba(m.materials[material].texture); }
};

TEST(S2Materials, MemoOverlayAndSky) {
  Fixture f;
  f.s.files["materials/t/rock.vtex"] = solid_vtex({200, 100, 50, 255});
  f.s.material({.name = "materials/t/rock.vmat", .shader = "csgo_complex.vfx", .textures = {{"g_tColor", "materials/t/rock.vtex"}}});
  f.s.material({.name = "materials/t/sky.vmat", .shader = "sky.vfx"});
  // Upper case and backslashes fold into the same key, so the next call hits the memo and the file
  // is read once.
  auto a = f.get("Materials\\T\\Rock.vmat");
  auto b = f.get("materials/t/rock.vmat");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->material, b->material);
  EXPECT_EQ(a->symbol, b->symbol);
  EXPECT_EQ(f.s.reads["materials/t/rock.vmat"], 1);
  // The overlay flag is part of the memo key: the same name gets a second material, drawn with an
  // offset, and the plain one stays as it was.
  auto over = f.get("materials/t/rock.vmat", true);
  ASSERT_TRUE(over);
  EXPECT_NE(over->material, a->material);
  EXPECT_TRUE(f.m.materials[over->material].kind.polygon_offset);
  EXPECT_GE(f.m.materials[over->material].kind.sort, 4);
  // The light colour is the texture's colour as plain bytes over 255, with no sRGB conversion: 200
  // gives 0.784 and 50 gives 0.196.
  const tesk::Vec3 lc = f.m.materials[a->material].pbr.light_color;
  EXPECT_NEAR(lc.x, 200 / 255.0, 1e-5);
  EXPECT_NEAR(lc.z, 50 / 255.0, 1e-5);

  auto sky = f.get("materials/t/sky.vmat", true);
  ASSERT_TRUE(sky);
  const tesk::Material& sm = f.m.materials[sky->material];
  EXPECT_TRUE(sm.kind.sky);
  EXPECT_FALSE(sm.kind.polygon_offset) << "the overlay flag leaves skies alone";
  EXPECT_EQ(sm.kind.sort, 2);
  EXPECT_TRUE(f.m.unlit[sky->material]);
  // A sky gets a single opaque white texel as its texture here; its name goes to the report
  // instead.
  EXPECT_EQ(f.texels(sky->material), (RgbaImage{{255, 255, 255, 255}, 1, 1}));
  EXPECT_EQ(f.report.sky_shaders, std::vector<std::string>{"materials/t/sky.vmat"});
}

TEST(S2Materials, NotDrawnAndMissing) {
  Fixture f;
  f.s.material({.name = "materials/editor/hint.vmat", .shader = "csgo_complex.vfx"});
  // Found only under "materials/".
  f.s.material({.name = "materials/models/plain.vmat", .shader = "csgo_complex.vfx"});
  struct Case {
    const char* name;
    bool drawn;
    size_t rows;   // symbols rows added
    size_t lines;  // unresolved texture lines added
    // The reason counted in the report and stored in the symbols row; null where no skip is
    // recorded.
    const char* skipped;
  };
  // The order matters, since the checks after the loop index rows and lines by position. A missing
  // material is still drawn and adds two lines, one for the file and one for the colour;
  // models/plain.vmat is found under its prefix and adds only the second.
  const std::vector<Case> cases = {
      {"materials/models/ui/retakes/sign.vmat", false, 1, 0, "removed (retake gamemode)"},
      {"materials/tools/toolsclip.vmat", false, 0, 0, nullptr},
      {"materials/editor/hint.vmat", false, 1, 0, "not drawn (tools/effects/nodraw)"},
      {"materials/gone/wall.vmat", true, 1, 2, nullptr},
      {"models/plain.vmat", true, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so each is judged by the growth since these sizes were taken.
    const size_t rows = f.m.symbols.size(), lines = f.report.unresolved_textures.size();
    EXPECT_EQ(f.get(c.name).has_value(), c.drawn) << c.name;
    EXPECT_EQ(f.m.symbols.size() - rows, c.rows) << c.name;
    EXPECT_EQ(f.report.unresolved_textures.size() - lines, c.lines) << c.name;
    if (c.skipped) {
      EXPECT_EQ(f.report.skipped_faces[c.skipped], 1u) << c.name;
      // back() is this case's row only because each case with a reason also adds a row; the
      // toolsclip one adds none and has a null reason.
      EXPECT_EQ(f.m.symbols.back().skipped, c.skipped) << c.name;
    }
  }
  EXPECT_EQ(f.report.unresolved_textures[0], "materials/gone/wall.vmat (missing material)");
  EXPECT_EQ(f.report.unresolved_textures[1], "materials/gone/wall.vmat (no colour texture)");
  // Rows 0 and 1 belong to the retake sign and the editor hint and toolsclip has none, so row 2 is
  // the missing wall. It falls back to this shader name.
  EXPECT_EQ(f.m.symbols[2].shader, "csgo_lightmappedgeneric.vfx");
  // The undrawn cases before it left no material behind, so index 0 is the missing wall.
  EXPECT_EQ(f.m.materials[0].texture, f.textures.placeholder());
}

TEST(S2Materials, WaterGlassSelfIllumAndMerging) {
  Fixture f;
  f.s.files["materials/t/n.vtex"] = solid_vtex({128, 128, 255, 255});
  f.s.files["materials/t/c.vtex"] = solid_vtex({90, 90, 90, 255});
  // The occlusion texture is there to be dropped: the checks below expect water to keep its normal
  // map and have no ORM map.
  f.s.material({.name = "materials/t/water.vmat", .shader = "csgo_water_fancy.vfx",
                .vectors = {{"g_vWaterFogColor", {0.2, 0.4, 0.6, 1}}},
                .textures = {{"g_tNormal", "materials/t/n.vtex"}, {"g_tAmbientOcclusion", "materials/t/n.vtex"}}});
  // Two different tints, to tell their uses apart: GlassTintColor fills the texture, g_vColorTint
  // ends up in the returned colour.
  f.s.material({.name = "materials/t/glass.vmat", .shader = "csgo_glass.vfx",
                .vectors = {{"GlassTintColor", {0.5, 0.5, 0.5, 1}}, {"g_vColorTint", {0.9, 0.8, 0.7, 1}}}});
  f.s.material({.name = "materials/t/one.vmat", .textures = {{"g_tColor", "materials/t/c.vtex"}}});
  // Differs from one.vmat only in the case of the texture path, which is folded, so both lead to
  // one level material.
  f.s.material({.name = "materials/t/two.vmat", .textures = {{"g_tColor", "materials/t/C.vtex"}}});
  // Own colour textures: the merge key leaves out the surface light.
  f.s.files["materials/t/g1.vtex"] = solid_vtex({1, 2, 3, 255});
  f.s.files["materials/t/g2.vtex"] = solid_vtex({3, 2, 1, 255});
  f.s.material({.name = "materials/t/glow.vmat", .ints = {{"F_SELF_ILLUM", 1}}, .textures = {{"g_tColor", "materials/t/g1.vtex"}}});
  f.s.material({.name = "materials/t/glow25.vmat", .ints = {{"F_SELF_ILLUM", 1}}, .floats = {{"g_flSelfIllumBrightness", 25}},
                .textures = {{"g_tColor", "materials/t/g2.vtex"}}});

  auto w = f.get("materials/t/water.vmat");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->water);
  const tesk::Material& wm = f.m.materials[w->material];
  // With no colour texture the fog colour becomes the whole image, fully opaque.
  EXPECT_EQ(f.texels(w->material), scene::solid_image({0.2f, 0.4f, 0.6f}, 1));
  EXPECT_TRUE(wm.maps.normal && !wm.maps.orm && !wm.maps.emissive && !wm.maps.albedo_b);
  EXPECT_TRUE(wm.water);
  EXPECT_TRUE(f.m.is_water(w->material));
  // Compares the masked bits only, so other flags may be set as well.
  EXPECT_EQ(wm.pbr.parms & tesk::PARM_WATER, tesk::PARM_WATER);

  auto g = f.get("materials/t/glass.vmat");
  ASSERT_TRUE(g && g->glass);
  // The wanted alpha comes from a bare glass material through the same parser, so the test follows
  // the default instead of repeating its number.
  const float a = material::from_value(material_value({.shader = "csgo_glass.vfx"})).glass_alpha();
  EXPECT_EQ(f.texels(g->material), scene::solid_image({0.5f, 0.5f, 0.5f}, a));
  EXPECT_NEAR(g->color[0], 0.9f, 1e-6) << "no tint texture: the colour tint stays";

  auto one = f.get("materials/t/one.vmat"), two = f.get("materials/t/two.vmat");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->material, two->material);
  EXPECT_NE(one->symbol, two->symbol);
  // Merging shares the material but not the symbols row: the second name keeps its own row, which
  // points at the first one's material, and the material keeps the first name.
  EXPECT_EQ(f.m.symbols[two->symbol].baked, one->material);
  EXPECT_EQ(f.m.materials[one->material].name, "materials/t/one.vmat");

  auto glow = f.get("materials/t/glow.vmat"), glow25 = f.get("materials/t/glow25.vmat");
  ASSERT_TRUE(glow && glow25);
  // 1000 is the surface light when no brightness is written; a brightness of 25 gives ten times
  // that.
  EXPECT_FLOAT_EQ(f.m.materials[glow->material].pbr.surface_light, 1000);
  EXPECT_FLOAT_EQ(f.m.materials[glow25->material].pbr.surface_light, 10000);
  EXPECT_EQ(f.m.symbols[glow->symbol].props, "selfillum");
}

TEST(S2Materials, TintMaskMapsAndTextureLines) {
  Fixture f;
  f.s.files["materials/t/c.vtex"] = solid_vtex({90, 90, 90, 255});
  // Only green is 64, so a strength read from red, blue or alpha would be 0 or 1 and not 0.251.
  f.s.files["materials/t/mask.vtex"] = solid_vtex({0, 64, 0, 255});
  f.s.files["materials/t/n.vtex"] = solid_vtex({128, 128, 255, 255});
  f.s.files["materials/t/c2.vtex"] = solid_vtex({1, 2, 3, 255});
  f.s.material({.name = "materials/t/masked.vmat",
                .textures = {{"g_tColor", "materials/t/c.vtex"}, {"g_tTintMask", "materials/t/mask.vtex"},
                             {"g_tNormal", "materials/t/n.vtex"}, {"g_tColor2", "materials/t/c2.vtex"}}});
  f.s.material({.name = "materials/t/wanted.vmat", .textures = {{"g_tColor", "materials/t/none.vtex"}}});
  // The texture names are listed out of order on purpose; the report line below has them sorted.
  f.s.material({.name = "materials/t/odd.vmat", .shader = "custom.vfx", .textures = {{"g_tZ", "a"}, {"g_tA", "b"}}});
  f.s.material({.name = "materials/t/black.vmat", .shader = "csgo_black_unlit.vfx"});
  auto masked = f.get("materials/t/masked.vmat");
  ASSERT_TRUE(masked);
  EXPECT_NEAR(masked->tint_strength, 64 / 255.0f, 1e-6);
  const tesk::Material& mm = f.m.materials[masked->material];
  // An ORM map is expected although the material lists no occlusion or roughness texture.
  EXPECT_TRUE(mm.maps.normal && mm.maps.orm && mm.maps.albedo_b && !mm.maps.emissive);
  EXPECT_EQ(mm.factors[4], 1) << "an ORM map leaves the roughness to it";
  EXPECT_EQ(f.m.symbols[masked->symbol].normal, "materials/t/n.vtex");

  ASSERT_TRUE(f.get("materials/t/wanted.vmat"));
  ASSERT_TRUE(f.get("materials/t/odd.vmat"));
  auto black = f.get("materials/t/black.vmat");
  ASSERT_TRUE(black);
  // This shader also has no colour texture, but it gets a black image of its own.
  EXPECT_EQ(f.texels(black->material), scene::solid_image({0, 0, 0}, 1));
  EXPECT_TRUE(f.m.unlit[black->material]);
  EXPECT_EQ(f.m.materials[black->material].pbr.parms & tesk::PARM_NOLIGHTMAP, tesk::PARM_NOLIGHTMAP);
  // The whole list is compared, so the masked and the black material must add no line. A named
  // texture that can't be found is reported by its path, and one never named by the shader and the
  // texture keys it does have.
  EXPECT_EQ(f.report.unresolved_textures,
            (std::vector<std::string>{"materials/t/wanted.vmat (wanted materials/t/none.vtex)",
                                      "materials/t/odd.vmat (no colour texture for custom.vfx: g_tA,g_tZ)"}));
}

}  // namespace
}  // namespace tesk_bake::source2
