// The material table: merging, tool, ladder and sky materials, missing files, water,
// second layers, shading records, env-map masks, symbol records, and patch chains that
// run through a VPK and a map's pakfile.
#include <gtest/gtest.h>

#include "core/log.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "readers/vpk/vpk_writer.h"
#include "scene/report/report.h"

namespace {

namespace scene = tesk_bake::source::scene;
using tesk_test::Scratch;
using tesk_test::vtf::Bytes;

// A 2x2 RGBA texture: red 200, alphas 0, 64, 128, 255.
Bytes vtf2x2() {
  tesk_test::vtf::VtfWriter v;
  v.width = v.height = 2;
  v.format = 0;
  v.data = {200, 0, 0, 0, 200, 0, 0, 64, 200, 0, 0, 128, 200, 0, 0, 255};
  return v.build();
}

// A game directory with the table, cache and report that classification fills. Files are written
// first, then mount() is called, then materials are classified: textures is empty until mount(),
// and classify() dereferences it. The directory is declared first, so it is destroyed last, after
// the vfs that reads from it.
struct World {
  Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  tesk_bake::bake::report::Report report;
  std::optional<scene::TextureCache> textures;
  scene::MaterialTable table;
  World& vmt(const std::string& name, const std::string& text) {
    dir.put("materials/" + name + ".vmt", text);
    return *this;
  }
  World& vtf(const std::string& name) {
    dir.put("materials/" + name + ".vtf", vtf2x2());
    return *this;
  }
  void mount() {
    vfs.add_path(dir.root.string());
    // The cache keeps a reference point in the mounted vfs, and a limit of 0 leaves textures at
    // their full size.
    textures.emplace(vfs, 0);
  }
  // Table, cache and report carry over from call to call, so the order of calls decides which name
  // a merged material keeps and how the report lists are ordered.
  std::optional<scene::Classified> classify(const std::string& name) { return table.classify(vfs, name, *textures, report); }
  // Throws when the material is not drawn, as classify() then gives no value. The reference points
  // into the table, which a later classify() may grow, so copy the material if it must outlive
  // another lookup.
  const tesk::Material& material(const std::string& name) { return table.materials.at(classify(name).value().material); }
};

TEST(MaterialTable, MergesAlikeMaterialsAndKeepsEachSurface) {
  World w;
  w.vtf("brick/red");
  w.vmt("a", R"(LightmappedGeneric { $basetexture brick/red $surfaceprop metal })");
  // Differs from "a" in the spelling of the texture path and in its surface. Quotes, capitals, the
  // backslash and the extension must all vanish in the lookup for the two to merge.
  w.vmt("b", R"(LightmappedGeneric { $basetexture "Brick\Red.vtf" $surfaceprop concrete })");
  w.vmt("c", R"(LightmappedGeneric { $basetexture brick/red $nocull 1 })");
  w.mount();
  const auto a = w.classify("A"), b = w.classify("b"), c = w.classify("c");
  ASSERT_TRUE(a && b && c);
  // The surface is not part of what makes materials alike: a and b share one entry, yet each
  // result carries its own surface. $nocull does count, so three names leave two entries.
  EXPECT_EQ(a->material, b->material);
  EXPECT_NE(a->material, c->material);
  EXPECT_EQ(w.table.materials.size(), 2u);
  EXPECT_NE(a->surface, b->surface);
  // Since a and b share this entry, b's concrete must not clear the bit that a's metal set.
  EXPECT_EQ(w.table.materials[a->material].pbr.parms & 1, 1);  // the first name's metal bit
  EXPECT_EQ(w.table.materials[a->material].name, "a");
  // Mean albedo over the three texels with alpha.
  EXPECT_NEAR(w.table.materials[a->material].pbr.light_color.x, 200.0f / 255.0f, 1e-6);
  EXPECT_TRUE(w.report.unresolved_textures.empty());
}

TEST(MaterialTable, ToolsLaddersSkiesAndMissingFiles) {
  World w;
  w.vtf("rungs");
  // Its texture is never written. The unresolved list at the end of the test does not name it,
  // which shows that undrawn materials are dropped before their textures are looked up.
  w.vmt("tools/nodraw", R"(LightmappedGeneric { %compilenodraw 1 $basetexture tools/nodraw })");
  w.vmt("ladder", R"(LightmappedGeneric { %compileladder 1 $basetexture rungs })");
  // A ladder without a base texture has nothing to show and is skipped; the one above keeps its
  // material and gets the ladder flag.
  w.vmt("ladderclip", R"(LightmappedGeneric { %compileladder 1 })");
  w.vmt("sky1", R"(LightmappedGeneric { %compilesky 1 })");
  w.vmt("sky2", R"(LightmappedGeneric { %compilesky 1 })");
  w.mount();
  EXPECT_FALSE(w.classify("tools/nodraw"));
  EXPECT_FALSE(w.classify("Tools/NoDraw"));
  EXPECT_FALSE(w.classify("ladderclip"));
  // Asking for tools/nodraw under two spellings leaves one entry, under the lower-case name.
  EXPECT_EQ(w.report.skipped_shaders["not drawn (nodraw/clip/hint/trigger)"],
            (std::vector<std::string>{"tools/nodraw", "ladderclip"}));
  EXPECT_EQ(w.classify("ladder")->ladder, 1);

  // The two skies have the same text, but they do not merge: each gets its own material and its
  // own texture.
  const auto s1 = w.classify("sky1"), s2 = w.classify("sky2");
  EXPECT_NE(s1->material, s2->material);
  EXPECT_EQ(s1->surface, 8u);
  EXPECT_TRUE(w.table.materials[s1->material].kind.sky);
  EXPECT_EQ(w.table.materials[s1->material].kind.sort, 2);
  EXPECT_NE(w.table.materials[s1->material].texture, w.table.materials[s2->material].texture);
  EXPECT_EQ(w.table.unlit[s1->material], 1);
  EXPECT_EQ(w.report.sky_shaders, (std::vector<std::string>{"sky1", "sky2"}));

  // A missing VMT still gives a usable material, with the placeholder as its texture. The report
  // names the texture it would have tried, which is the material's own name with .vtf.
  const auto none = w.classify("Nowhere/Thing");
  ASSERT_TRUE(none);
  EXPECT_EQ(w.table.materials[none->material].texture, w.textures->placeholder());
  EXPECT_FALSE(w.table.materials[none->material].shading);
  EXPECT_EQ(w.report.unresolved_textures, (std::vector<std::string>{"nowhere/thing (wanted nowhere/thing.vtf)"}));
}

TEST(MaterialTable, WaterLayersShadingAndMasks) {
  World w;
  w.vtf("base");
  w.vtf("normal");
  w.vtf("detail");
  w.vmt("water", R"(Water { $fogcolor "[0.2 0.4 0.6]" $normalmap normal $fogstart 10 })");
  w.vmt("same", R"(WorldTwoTextureBlend { $basetexture base $basetexture2 base })");
  w.vmt("other", R"(WorldTwoTextureBlend { $basetexture base $basetexture2 missing2 })");
  w.vmt("vlg", R"(VertexLitGeneric { $basetexture base })");
  w.vmt("lmg", R"(LightmappedGeneric { $basetexture base })");
  w.vmt("detail", R"(LightmappedGeneric { $basetexture base $detail detail $detailblendmode 20 })");
  w.vmt("mask_lm", R"(LightmappedGeneric { $basetexture base $envmap env_cubemap $basealphaenvmapmask 1 })");
  w.vmt("mask_vl", R"(VertexLitGeneric { $basetexture base $envmap env_cubemap $basealphaenvmapmask 1 })");
  w.mount();

  const auto water = w.classify("water");
  ASSERT_TRUE(water);
  EXPECT_EQ(water->water, 1);
  const tesk::Material& wm = w.table.materials[water->material];
  ASSERT_TRUE(wm.water);
  EXPECT_EQ(wm.water->fog_start, 10.0f);
  const auto& img = w.textures->images[wm.texture].pixels;
  EXPECT_EQ(img.width, 4u);
  // The image is a flat colour made from $fogcolor: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 =
  // 153.
  EXPECT_EQ(std::vector<uint8_t>(img.pixels.begin(), img.pixels.begin() + 4), (std::vector<uint8_t>{51, 102, 153, 255}));
  // This must run before the materials below are classified, because they load base and the count
  // would no longer be 0.
  EXPECT_EQ(w.textures->by_name.count("materials/base.vtf"), 0u) << "no lookup of a base texture for water";

  // A second layer equal to the first needs no blend, and neither does one that cannot be found.
  // The missing one alone leaves a note.
  EXPECT_EQ(w.classify("same")->blend, 0);
  EXPECT_EQ(w.classify("other")->blend, 0);
  EXPECT_EQ(w.report.notes, (std::vector<std::string>{"other: blend layer missing2.vtf not found"}));

  // A plain LightmappedGeneric gets no shading record, so callers must test for one before reading
  // it. VertexLitGeneric gets one even without further keys, as it has to say that it is not
  // lightmapped.
  EXPECT_FALSE(w.material("lmg").shading);
  ASSERT_TRUE(w.material("vlg").shading);
  EXPECT_FALSE(w.material("vlg").shading->lightmapped);
  // The mode is not passed through as written: 20 is stored as 12.
  EXPECT_EQ(w.material("detail").shading->detail_blend, 12);
  EXPECT_TRUE(w.material("detail").maps.detail);

  // The base-alpha env-map mask: inverted on LightmappedGeneric only.
  const tesk::Material lm = w.material("mask_lm"), vl = w.material("mask_vl");
  ASSERT_TRUE(lm.maps.specular && vl.maps.specular);
  EXPECT_EQ(lm.shading->envmap_mask, tesk::EnvMask::Mask);
  // Pixel 0 comes from the texel with alpha 0, where the two results lie furthest apart.
  EXPECT_EQ(w.textures->images[*lm.maps.specular].pixels.pixels[0], 255);  // alpha 0, inverted
  EXPECT_EQ(w.textures->images[*vl.maps.specular].pixels.pixels[0], 0);
  // An env map caps roughness at 0.55 and lifts metalness to half the tint (1 here).
  EXPECT_EQ(lm.factors[4], 0.55f);
  EXPECT_EQ(lm.factors[5], 0.5f);
  // Without an env map the values are 0.75 and 0, so above min(0.75, 0.55) gives 0.55 and max(0, 1
  // / 2) gives 0.5.
  EXPECT_EQ(w.material("lmg").factors[4], 0.75f);
  EXPECT_EQ(w.material("lmg").factors[5], 0.0f);
}

TEST(MaterialTable, SymbolsOverlaysAndPatchChains) {
  World w;
  w.vtf("base");
  // The spaces inside the quotes must be trimmed from the surface name, as the symbol text below
  // expects "metal".
  w.vmt("shiny", R"(LightmappedGeneric { $basetexture base $surfaceprop " metal " $envmap env_cubemap $translucent 1 })");
  w.vmt("tools/clip", R"(LightmappedGeneric { %compileclip 1 })");
  // The patch's include lives in a VPK; the patch itself in the map's pakfile.
  tesk_test::vpk::Set set = tesk_test::vpk::pack(
      {{"vmt", "materials/shared", "root", tesk_test::vpk::bytes_of(R"(VertexLitGeneric { $basetexture base $phong 1 })")}});
  // The VPK has to be in place before mount(), which is given the directory alone and finds the
  // archive there.
  w.dir.put("pak01_dir.vpk", set.dir.build());
  w.mount();
  w.vfs.add_pakfile(tesk_test::zip::build(
      {tesk_test::zip::stored("materials/patched.vmt",
                              tesk_test::zip::bytes_of(R"(patch { include materials/shared/root.vmt insert { $phongboost 3 } })"))}));
  // The shader and $phong come from the include and the boost of 3 from the insert block. Neither
  // file sets an exponent, so 5 is the default.
  const auto patched = w.classify("patched");
  ASSERT_TRUE(patched);
  ASSERT_TRUE(w.table.materials[patched->material].shading);
  EXPECT_EQ(w.table.materials[patched->material].shading->phong_boost, 3.0f);
  EXPECT_EQ(w.table.materials[patched->material].shading->phong_exponent, 5.0f);

  // Looks the record up by index at each use, so no reference is held while sym_for adds more.
  const auto& sym = [&](uint32_t i) -> const tesk::symbols::MaterialSym& { return w.table.symbols.at(i); };
  const uint32_t s = w.table.sym_for(w.vfs, "Shiny", true, 4);
  // A name already recorded returns its first record and ignores the new arguments: baked stays 4,
  // not 9.
  EXPECT_EQ(w.table.sym_for(w.vfs, "shiny", false, 9), s);
  EXPECT_EQ(sym(s).props, "$surfaceprop=metal envmap translucent");
  EXPECT_EQ(sym(s).script, "materials/shiny.vmt");
  EXPECT_EQ(sym(s).baked, 4u);
  EXPECT_EQ(sym(s).skipped, "");
  // A name without a VMT still gets a record, so its index is valid. It does not count as skipped,
  // unlike tools/clip below.
  const uint32_t none = w.table.sym_for(w.vfs, "nothing", false, 0);
  EXPECT_EQ(sym(none).props, "no vmt");
  EXPECT_EQ(sym(none).skipped, "");
  EXPECT_EQ(sym(w.table.sym_for(w.vfs, "tools/clip", false, 0)).skipped, "not drawn (nodraw/clip/hint/trigger)");

  // The overlay form of a material differs in how it is drawn: it writes no depth and is offset
  // from the surface it lies on. Undrawn materials give no overlay either.
  const auto overlay = w.table.classify_overlay(w.vfs, "Shiny", *w.textures, w.report);
  ASSERT_TRUE(overlay);
  const tesk::Material& om = w.table.materials[*overlay];
  EXPECT_FALSE(om.kind.depth_write);
  EXPECT_TRUE(om.kind.polygon_offset);
  EXPECT_EQ(om.kind.sort, 4);
  EXPECT_FALSE(w.table.classify_overlay(w.vfs, "tools/clip", *w.textures, w.report));
}

}  // namespace
