// The IW material registry over zones built in memory: the not-drawn tests in their
// order, the kinds made from render states, multiply and water, descriptions, the
// missing colour map, the merge of level materials and the per-game differences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/iw/matread/materials.h"
#include "engines/iw/zone/zone.h"
#include "matread_fakes.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"
#include "zone_writer.h"

namespace {

using namespace tesk_bake::iw::matread;
using tesk::AlphaFunc;
using tesk::BlendMode;
using tesk_bake::bake::report::Report;
using tesk_test::iw::Bytes;
using tesk_test::iw::fake_iwi;
using tesk_test::iw::fake_reader;
using tesk_test::iw::FakeFiles;
namespace Z = tesk_bake::iw::zone;
using Mat = tesk_bake::iw::material::Material;
using tesk_bake::iw::material::Constant;
using tesk_bake::iw::material::TexDef;
using Strings = std::vector<std::string>;

// Usage values as they stand in a texture entry; they decide which slot of the baked material an
// image fills.
constexpr uint8_t COLOR = 2, NORMAL = 5, SPECULAR = 8, WATER_MAP = 11;

// A zone, an install and the two registries of one bake.
template <typename Game = Z::Iw4>
struct Bake {
  // Starts empty and grows through add; an asset's position in zone.assets is the index that
  // texture entries and classify use.
  Z::Zone<Game> zone{Z::View{}};
  FakeFiles files;
  // Built from files, which therefore has to be declared before it: members are initialised in
  // declaration order.
  Textures textures{files, 0, fake_reader()};
  Materials materials;
  Report report;

  explicit Bake(MaterialFamily f = MaterialFamily::Iw) : materials(f) {}

  // Returns the new asset's index. Assets are only appended, so indices handed out earlier stay
  // valid.
  uint32_t add(typename Z::Zone<Game>::Asset a) {
    zone.assets.push_back(std::move(a));
    return static_cast<uint32_t>(zone.assets.size() - 1);
  }
  // An asset of which only the name is known. As a material it counts as living in another zone;
  // as an image it is looked up in the install by that name.
  uint32_t placeholder(std::string name) {
    return add(typename Z::Zone<Game>::Placeholder{typename Game::AssetType{}, std::move(name)});
  }
  // An image named in the zone whose pixels are an install file, when given.
  uint32_t image(std::string name, std::optional<Bytes> iwi = std::nullopt) {
    // FakeFiles looks files up in lower case, so the key is lowered here too; otherwise an image
    // named "Grime" would not be found. Without bytes the file counts as missing.
    if (iwi) files.iwi[ascii_lower(name)] = *iwi;
    return placeholder(std::move(name));
  }
  uint32_t material(Mat m) { return add(std::move(m)); }
  std::optional<Classified> classify(uint32_t i) { return materials.classify(zone, i, textures, report); }
  // A line that was not reported counts as 0, so tests can ask for it without checking first.
  uint64_t counted(const std::string& line) const {
    auto it = report.kinds.find(line);
    return it == report.kinds.end() ? 0 : it->second;
  }
};

Mat mat(std::string name, std::optional<std::string> techset, std::vector<TexDef> textures = {},
        std::vector<Constant> constants = {}) {
  // The technique state list stays empty, which makes the lit technique 9 unreachable and lets the
  // first render state decide. Tests of the technique order fill the list themselves.
  Mat m;
  m.name = std::move(name);
  m.techset_name = std::move(techset);
  m.textures = std::move(textures);
  m.constants = std::move(constants);
  m.lit_technique = 9;
  return m;
}
// A material whose only render state is (lo, hi).
Mat with_state(Mat m, uint32_t lo, uint32_t hi = 0) {
  // With no technique states given, state_bits falls back to the first entry, so exactly these two
  // words reach the kind.
  m.states = {{lo, hi}};
  return m;
}
// The entry's id is left at its default, as these tests select textures by usage alone.
TexDef tex(uint8_t usage, std::optional<uint32_t> image) {
  TexDef t;
  t.usage = usage;
  t.image = image;
  return t;
}
// Fully opaque, so neither the average over covered texels nor a cut-out leaves this texel out.
const Bytes GREY = fake_iwi(1, 1, {100, 100, 100, 255});

// Each row classifies one asset in a fresh bake and expects either an answer or one single reason.
// Rows with two possible causes fix the order: "$m" with "2d" and region 4 reports the camera
// region, and "$x" with wc_shadowcaster reports the technique tail.
TEST(IwMaterials, NotDrawnTestsInOrder) {
  struct Case {
    const char* what;
    MaterialFamily family;
    const char* placeholder;  // an asset that is not a material, else a material:
    const char* name;
    std::optional<std::string> techset;
    uint8_t aux1, aux2;
    // The text between the parentheses of the report line. It is mostly the lower-case technique
    // tail, even where the material's name caused the refusal, as for sky_hdrportal with its
    // wc_l_sm.
    std::optional<std::string> reason;  // none: drawn
    bool listed;                        // the name is among the unresolved textures
  };
  const auto Iw = MaterialFamily::Iw, T5 = MaterialFamily::T5;
  const Case cases[] = {
      {"shadow caster reference", Iw, "mc/shadowcaster", "", {}, 0, 0, "shadow caster", false},
      {"a bare 12-byte shadowcaster is another zone's", Iw, "shadowcaster", "", {}, 0, 0, "in another zone", true},
      {"another zone's material", Iw, "wall", "", {}, 0, 0, "in another zone", true},
      // The camera region is the second byte after the three counts.
      {"camera region none", Iw, nullptr, "m", "wc_l_sm", 0, 4, "camera region none", false},
      {"the first byte after the counts is not the region", Iw, nullptr, "m", "wc_l_sm", 4, 0, {}, false},
      {"camera region comes first", Iw, nullptr, "$m", "2d", 0, 4, "camera region none", false},
      {"2d", Iw, nullptr, "m", "2d", 0, 0, "2d", false},
      {"a 1-byte tail is not 2d", Iw, nullptr, "m", "2", 0, 0, {}, false},
      {"the reason is the tail", Iw, nullptr, "m", "SM2/sm2/2D_Alpha", 0, 0, "2d_alpha", false},
      {"shadowcaster", Iw, nullptr, "m", "l_shadowcaster_x", 0, 0, "l_shadowcaster_x", false},
      {"tools on Black Ops", T5, nullptr, "m", "wc_tools_clip", 0, 0, "wc_tools_clip", false},
      {"tools elsewhere are drawn", Iw, nullptr, "m", "wc_tools_clip", 0, 0, {}, false},
      {"distortion", Iw, nullptr, "m", "effect_distortion", 0, 0, "effect_distortion", false},
      {"distfalloff", Iw, nullptr, "m", "mc_distfalloff", 0, 0, "mc_distfalloff", false},
      {"particle", Iw, nullptr, "m", "particle_cloud", 0, 0, "particle_cloud", false},
      {"particle not at the start", Iw, nullptr, "m", "my_particle", 0, 0, {}, false},
      {"dollar name without technique set", Iw, nullptr, "$default", {}, 0, 0, "", false},
      {"tail tests before name tests", Iw, nullptr, "$x", "wc_shadowcaster", 0, 0, "wc_shadowcaster", false},
      {"hdrportal", Iw, nullptr, "sky_hdrportal", "wc_l_sm", 0, 0, "wc_l_sm", false},
      {"perk icons", Iw, nullptr, "mtl_perk_x", "wc_l_sm", 0, 0, "wc_l_sm", false},
      {"perc icons", Iw, nullptr, "mtl_perc_x", "wc_l_sm", 0, 0, "wc_l_sm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bake<> b(c.family);
    // A material row gets a colour map that can be found, so a refusal can come only from the
    // property under test and not from a missing texture.
    const uint32_t i = c.placeholder ? b.placeholder(c.placeholder) : [&] {
      Mat m = mat(c.name, c.techset, {tex(COLOR, b.image("stone", GREY))});
      m.aux1 = c.aux1;
      m.aux2 = c.aux2;
      return b.material(m);
    }();
    auto got = b.classify(i);
    ASSERT_EQ(got.has_value(), !c.reason.has_value());
    // One symbol is recorded whether the material is drawn or not.
    ASSERT_EQ(b.materials.syms.size(), 1u);
    if (!c.reason) {
      EXPECT_EQ(b.materials.dropped, 0u);
      EXPECT_TRUE(b.report.kinds.empty());
      continue;
    }
    // A dollar name without a technique set has an empty tail, so its line reads "not drawn ()".
    const std::string line = "not drawn (" + *c.reason + ")";
    EXPECT_EQ(b.counted(line), 1u);
    // A single kind of line shows that the tests stop at the first match and do not add a second
    // reason.
    EXPECT_EQ(b.report.kinds.size(), 1u);
    EXPECT_EQ(b.materials.dropped, 1u);
    EXPECT_EQ(b.materials.syms[0].skipped, line);
    EXPECT_FALSE(b.materials.syms[0].baked);
    EXPECT_TRUE(b.materials.materials.empty());
    // Only references into another zone are listed as unresolved, by their name. The
    // mc/shadowcaster reference is a placeholder too, but it is recognised first and stays off the
    // list.
    EXPECT_EQ(b.report.unresolved_textures, c.listed ? Strings{c.placeholder} : Strings{});
  }
}

// A refused material still leaves a symbol with what the zone says about it, while a reference
// into another zone has only a name to leave.
TEST(IwMaterials, SymbolsOfMaterialsNotDrawn) {
  Bake<> b;
  Mat m = mat("fx_smoke", "SM2/Particle_Add", {tex(COLOR, b.image("smoke")), tex(NORMAL, b.image("smoke_n"))});
  // Bit 13 is the index of "metal" in the surface table, which gives the surf=metal of the
  // expected text.
  m.surface_bits = 1u << 13;
  m.sort = 4;
  m.game_flags = 0x1a;
  const uint32_t i = b.material(m);
  const uint32_t p = b.placeholder("elsewhere");
  EXPECT_FALSE(b.classify(i));
  EXPECT_FALSE(b.classify(p));
  // Two more reasons, counted on their own lines; a repeat adds to its line.
  EXPECT_FALSE(b.classify(b.placeholder("also_elsewhere")));
  tesk::symbols::MaterialSym want;
  want.name = "fx_smoke";
  // The shader keeps the whole technique set name in lower case, whereas the reason below has lost
  // the sm2/ prefix.
  want.shader = "sm2/particle_add";
  // The albedo is the image's name taken from the zone; no pixels are needed for it. The normal
  // map smoke_n is not part of the expected symbol.
  want.albedo = "smoke";
  want.props = "surf=metal sort=4 gameflags=0x1a";
  want.skipped = "not drawn (particle_add)";
  want.surface_flags = 1u << 13;
  EXPECT_EQ(b.materials.syms[0], want);
  tesk::symbols::MaterialSym other;
  other.name = "elsewhere";
  other.skipped = "not drawn (in another zone)";
  EXPECT_EQ(b.materials.syms[1], other);
  EXPECT_EQ(b.counted("not drawn (in another zone)"), 2u);
  EXPECT_EQ(b.counted("not drawn (particle_add)"), 1u);
  // One particle material and two references into another zone; dropped counts materials, not
  // distinct reasons.
  EXPECT_EQ(b.materials.dropped, 3u);
  EXPECT_EQ(b.files.reads, 0);  // nothing is fetched for a material not drawn
}

// The second and later questions about an asset must be answered from the cache, for drawn and
// refused materials alike, with no new report line, symbol, texture or file read.
TEST(IwMaterials, EveryAnswerIsGivenOnce) {
  Bake<> b;
  // The normal map has no file on purpose: a failed look-up that ran again would change the read
  // count.
  const uint32_t drawn = b.material(mat("wall", "wc_l_sm_r0c0", {tex(COLOR, b.image("wall", GREY)),
                                                                 tex(SPECULAR, b.image("wall_s", GREY)),
                                                                 tex(NORMAL, b.image("gone"))}));
  const uint32_t hidden = b.placeholder("elsewhere");
  const auto first = b.classify(drawn);
  ASSERT_TRUE(first);
  EXPECT_FALSE(b.classify(hidden));
  // A copy, not a reference, since the registry keeps writing into b.report.
  const Report report = b.report;
  const size_t syms = b.materials.syms.size(), mats = b.materials.materials.size(), texs = b.textures.loaded.size();
  const int reads = b.files.reads;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b.classify(drawn), first);
    EXPECT_FALSE(b.classify(hidden));
  }
  EXPECT_EQ(b.report, report);
  EXPECT_EQ(b.materials.syms.size(), syms);
  EXPECT_EQ(b.materials.materials.size(), mats);
  EXPECT_EQ(b.textures.loaded.size(), texs);
  EXPECT_EQ(b.files.reads, reads);
  EXPECT_EQ(b.materials.dropped, 1u);
  // The cache holds an entry for the refused asset as well; without it, dropped would rise with
  // each repeated question.
  EXPECT_EQ(b.materials.cache().size(), 2u);
}

// All sky materials share one baked material and one symbol, made by whichever call comes first.
// Later ones get the same answer back, symbol index included.
TEST(IwMaterials, OneSharedSky) {
  Bake<> b;
  // The prefixes are stripped and the case is lowered, so this tail is sky_mine and counts as sky
  // just as the plain "sky" below does.
  const uint32_t s1 = b.material(mat("sky_mp_crash", "SM2/sm2/Sky_Mine"));
  const uint32_t s2 = b.material(mat("sky_other", "sky"));
  auto a = b.classify(s1), c = b.classify(s2);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(*a, *c);
  EXPECT_TRUE(a->sky);
  // Sky carries its own surface value, which does not come from the surface bits; those are left
  // unset here.
  EXPECT_EQ(a->surface, 8u);
  EXPECT_TRUE(a->vertex_color);
  EXPECT_FALSE(a->lit || a->depthless || a->two_layer || a->vertex_alpha);
  ASSERT_EQ(b.materials.materials.size(), 1u);
  ASSERT_EQ(b.materials.syms.size(), 1u);
  const tesk::Material& sky = b.materials.materials[0];
  // The first sky material gives the shared one its name; sky_other leaves no trace of its own.
  EXPECT_EQ(sky.name, "sky_mp_crash");
  tesk::MaterialKind kind;
  kind.sort = 2;
  kind.sky = true;
  EXPECT_EQ(sky.kind, kind);
  EXPECT_FALSE(sky.shading || sky.water || sky.falloff);
  // Sky is marked with 1, the same mark that multiply materials get.
  EXPECT_EQ(b.materials.marks, std::vector<uint8_t>{1});
  EXPECT_EQ(b.textures.white, sky.texture);
  EXPECT_EQ(b.textures.names[sky.texture], "$white");
  // Sixteen white, opaque RGBA texels: 64 bytes, all 255.
  EXPECT_EQ(b.textures.loaded[sky.texture].pixels.pixels, Bytes(64, 255));
  tesk::symbols::MaterialSym want;
  want.name = "sky_mp_crash";
  // The shared symbol says plain "sky", not the first material's own technique set.
  want.shader = "sky";
  want.baked = 0;
  EXPECT_EQ(b.materials.syms[0], want);
  EXPECT_EQ(b.materials.dropped, 0u);

  // The builders' own call, made before any sky material, names it "sky".
  Bake<> first;
  // Here the sky exists before any material is classified, so sky_mp_crash below has to reuse
  // index 0 and cannot rename it.
  first.materials.sky(first.textures, "sky");
  const uint32_t s = first.material(mat("sky_mp_crash", "wc_sky"));
  EXPECT_EQ(first.classify(s)->material, 0u);
  EXPECT_EQ(first.materials.materials[0].name, "sky");
  EXPECT_EQ(first.textures.loaded.size(), 1u);
}

// Multiply is recognised from the blend factors or the technique name, water from the name. Both
// force alpha blending without depth writes, whatever the state bits say.
TEST(IwMaterials, MultiplyAndWater) {
  struct Case {
    const char* what;
    const char* techset;
    uint32_t lo;
    bool multiply, water;
    // Multiply replaces the alpha test by Gt0, while plain water keeps the one from its state:
    // 0x2000 stays Lt128.
    std::optional<AlphaFunc> alpha;
  };
  // The source factor sits in bits 0 to 3, the destination factor in bits 4 to 7 and the blend
  // operation above them, so factors 9 and 1 with this operation make 0x119. The rows with 0x200
  // and 0x400 show that other operations count as well.
  const uint32_t OP = 0x100;
  const Case cases[] = {
      {"factors 9, 1", "effect", OP | 9 | 1 << 4, true, false, AlphaFunc::Gt0},
      {"factors 9, 3", "effect", 0x200 | 9 | 3 << 4, true, false, AlphaFunc::Gt0},
      {"factors 1, 3", "effect", 0x400 | 1 | 3 << 4, true, false, AlphaFunc::Gt0},
      {"factors 9, 1 without a blend operation", "effect", 9 | 1 << 4, false, false, {}},
      {"factors 2, 1 are opaque", "effect", OP | 2 | 1 << 4, false, false, {}},
      {"named multiply", "wc_multiply", 0, true, false, AlphaFunc::Gt0},
      {"water keeps the state's alpha test", "wc_water", 0x2000, false, true, AlphaFunc::Lt128},
      {"water without alpha test", "effect_water", 0, false, true, {}},
      {"multiply water", "water_multiply", 0, true, true, AlphaFunc::Gt0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bake<> b;
    const uint32_t i = b.material(with_state(mat("m", c.techset, {tex(COLOR, b.image("Grime", GREY))}), c.lo));
    auto got = b.classify(i);
    ASSERT_TRUE(got);
    const tesk::Material& m = b.materials.materials[got->material];
    const std::string& props = b.materials.syms[got->sym].props;
    EXPECT_EQ(m.kind.alpha_test, c.alpha);
    // The mark follows multiply alone; water without multiply keeps 0.
    EXPECT_EQ(b.materials.marks[got->material], c.multiply ? 1 : 0);
    // A multiply material uses a texture registered under a name of its own, so another material
    // can still use the plain "Grime".
    EXPECT_EQ(b.textures.names[m.texture], c.multiply ? "Grime&multiply" : "Grime");
    EXPECT_EQ(props.find(" multiply") != std::string::npos, c.multiply);
    EXPECT_EQ(props.find(" water") != std::string::npos, c.water);
    EXPECT_EQ(m.water.has_value(), c.water);
    // The water flag in the parameters goes together with the water record; the two are set or
    // absent as a pair.
    EXPECT_EQ(m.pbr.parms, c.water ? tesk::PARM_WATER : 0);
    if (c.multiply || c.water) {
      EXPECT_EQ(m.kind.blend, BlendMode::Alpha);
      EXPECT_FALSE(m.kind.depth_write);
      // When both apply, water is decided last: the "multiply water" row ends with sort 5, not 9.
      EXPECT_EQ(m.kind.sort, c.water ? 5 : 9);  // water comes after multiply
      // Depthless means that the baked kind does not write depth, which holds for both sorts of
      // material.
      EXPECT_TRUE(got->depthless);
      EXPECT_EQ(got->blend, 1);
    } else {
      EXPECT_EQ(m.kind.blend, BlendMode::Opaque);
      EXPECT_FALSE(got->depthless);
    }
  }
}

// Checks where water gets its fog colour and which image serves as its normal map, and that
// materials without water follow the usual rule for normal maps.
TEST(IwMaterials, WaterRecordAndNormalMap) {
  // Texels of red with alpha 255, blue with alpha 10 and grey with alpha 0. The grey one is left
  // out and the other two weigh the same, so the average is 0.5, 0, 0.5 rather than mostly red.
  const Bytes half_clear = fake_iwi(3, 1, {255, 0, 0, 255, 0, 0, 255, 10, 99, 99, 99, 0});
  struct Case {
    const char* what;
    const char* techset;
    std::vector<Constant> constants;
    bool normal_slot;
    const char* normal;  // the normal map's name, or null
    // Checked only for rows that turn out to be water; the other rows leave it at its default.
    tesk::Vec3f fog;
  };
  // In the first row the constant "specular" is passed over and WaterColor wins over the fogColor
  // after it, with the case of the name ignored. A colorTint serves as fog colour too, as the lit
  // water row shows.
  const Case cases[] = {
      {"fog from the first colour constant", "effect_water",
       {{"specular", {9, 9, 9, 9}}, {"WaterColor", {0.1f, 0.2f, 0.3f, 1}}, {"fogColor", {1, 1, 1, 1}}}, true,
       "wave_n", {0.1f, 0.2f, 0.3f}},
      {"fog from the covered texels; the water map stands in for a normal map", "effect_water", {}, false,
       "water_map", {0.5f, 0, 0.5f}},
      {"lit water takes its normal map", "wc_l_water", {{"colorTint", {0, 0, 1, 1}}}, true, "wave_n", {0, 0, 1}},
      {"lit water without one takes its water map", "wc_l_water", {}, false, "water_map", {0.5f, 0, 0.5f}},
      {"unlit, not water: no normal map", "effect_add", {}, true, nullptr, {}},
      {"lit, not water", "wc_l_sm", {}, true, "wave_n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bake<> b;
    std::vector<TexDef> t = {tex(COLOR, b.image("pool", half_clear))};
    if (c.normal_slot) t.push_back(tex(NORMAL, b.image("wave_n", GREY)));
    t.push_back(tex(WATER_MAP, b.image("water_map", GREY)));
    // A second map of the same usage must not replace the first; the expected names below would
    // show it.
    t.push_back(tex(WATER_MAP, b.image("second_water_map", GREY)));
    auto got = b.classify(b.material(mat("pool", c.techset, t, c.constants)));
    ASSERT_TRUE(got);
    const tesk::Material& m = b.materials.materials[got->material];
    if (c.normal) {
      ASSERT_TRUE(m.maps.normal);
      EXPECT_EQ(b.textures.names[*m.maps.normal], c.normal);
    } else {
      EXPECT_FALSE(m.maps.normal);
    }
    if (!m.water) continue;
    // Only the fog colour varies between the rows; the other values set here are the same for each
    // water material.
    tesk::MaterialWater w;
    w.fog_color = c.fog;
    w.fog_end = 512;
    w.reflect_tint = w.refract_tint = {1, 1, 1};
    w.reflect_amount = 1.0f;
    w.refract_amount = 0.2f;
    EXPECT_EQ(*m.water, w);
  }
  // A colour map without any covered texel gives white fog.
  Bake<> b;
  // The only texel has alpha 0, so there is nothing to average and the fog must not take its
  // colour of 5, 5, 5.
  const uint32_t clear = b.image("clear", fake_iwi(1, 1, {5, 5, 5, 0}));
  auto got = b.classify(b.material(mat("clear", "effect_water", {tex(COLOR, clear)})));
  ASSERT_TRUE(got);
  EXPECT_EQ(b.materials.materials[got->material].water->fog_color, (tesk::Vec3f{1, 1, 1}));
}

// Compares the whole description text, since the order of its parts, the number formats and the
// parts left out are all part of the result.
TEST(IwMaterials, Descriptions) {
  // Iw: constants, unlit, falloff; "envMapParms" changes nothing.
  {
    Bake<> b;
    Mat m = mat("glow", "wc_falloff_unlit", {tex(COLOR, b.image("glow", GREY))},
                {{"falloffParms", {0, 0, 2.5f, -0.5f}},
                 {"FALLOFFBEGIN", {1, 0.5f, -1, 0}},
                 {"falloffEndCo", {std::numeric_limits<float>::quiet_NaN(), 0.25f, 1, 0}},
                 {"envMapParms", {2, 3, 0, 0}}});
    // Two surface bits are set and the highest wins: bit 13, metal, which is also why the answer's
    // surface is 2.
    m.surface_bits = 1u << 13 | 1u << 2;
    m.sort = 4;
    m.game_flags = 0x1a;
    auto got = b.classify(b.material(m));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->lit);
    EXPECT_EQ(got->surface, 2u);
    // The constants are listed by name in zone order and in their own spelling. The falloff
    // colours are already clamped, so -1 and NaN print as 0.00, and the third and fourth
    // parameters follow as scale and signed bias.
    EXPECT_EQ(b.materials.syms[got->sym].props,
              "surf=metal sort=4 gameflags=0x1a const=falloffParms,FALLOFFBEGIN,falloffEndCo,envMapParms unlit "
              "falloff=1.00,0.50,0.00..0.00,0.25,1.00 x2.500-0.500");
    const tesk::Material& level = b.materials.materials[got->material];
    ASSERT_TRUE(level.shading && level.falloff);
    // envMapParms asks for 2 and 3, but outside T5 the scales stay at 1.
    EXPECT_EQ(level.shading->envmap_scale, 1.0f);
    EXPECT_EQ(level.shading->lightmap_scale, 1.0f);
    EXPECT_FALSE(level.shading->lightmapped);
    EXPECT_EQ(level.falloff->begin, (tesk::Vec3f{1, 0.5f, 0}));
    EXPECT_EQ(level.falloff->end, (tesk::Vec3f{0, 0.25f, 1}));
  }
  // The same lit two-layer material with a specular map, per family.
  struct Case {
    MaterialFamily family;
    const char* props;
    float exponent;
    tesk::EnvMask mask;
    float env_scale, lightmap_scale;
    // The technique name and the second colour entry are the same in both rows, yet only T5 makes
    // a second layer of them.
    bool two_layer;
  };
  // On T5 the constant's first two values become the environment scale 0.5 and the lightmap scale
  // 0.25. On Iw the constant is merely listed among the names.
  const Case cases[] = {
      {MaterialFamily::Iw, "surf=default sort=0 gameflags=0x0 const=ENVMAPPARMS spec=1.00 gloss=1.00 rough=0.05",
       float(std::pow(2.0, 9.37752) + 7), tesk::EnvMask::Mask, 1, 1, false},
      {MaterialFamily::T5,
       "surf=default sort=0 gameflags=0x0 envMapParms=0.50,0.25,0.00,1.00 const=ENVMAPPARMS two-layer spec=1.00 "
       "gloss=1.00 rough=0.82",
       1.0f, tesk::EnvMask::Reserved, 0.5f, 0.25f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    Bake<> b(c.family);
    // White with full alpha puts both spec and gloss at 1.00, so the two exponents differ by
    // family and not by input.
    const Bytes shiny = fake_iwi(1, 1, {255, 255, 255, 255});
    auto got = b.classify(b.material(mat("floor", "wc_l_sm_b1c1_r0c0",
                                         {tex(COLOR, b.image("floor", GREY)), tex(SPECULAR, b.image("floor_s", shiny)),
                                          tex(COLOR, b.image("floor_b", GREY))},
                                         {{"ENVMAPPARMS", {0.5f, 0.25f, 0, 1}}})));
    ASSERT_TRUE(got);
    const auto& sym = b.materials.syms[got->sym];
    EXPECT_EQ(sym.props, c.props);
    EXPECT_EQ(sym.orm, "floor_s");
    // The second entry with the colour usage names the other layer. On Iw it is dropped from the
    // symbol as well as from the baked material.
    EXPECT_EQ(sym.albedo_b, c.two_layer ? "floor_b" : "");
    const tesk::Material& level = b.materials.materials[got->material];
    EXPECT_EQ(got->two_layer, c.two_layer);
    EXPECT_EQ(level.maps.albedo_b.has_value(), c.two_layer);
    ASSERT_TRUE(level.maps.specular);
    EXPECT_EQ(b.textures.names[*level.maps.specular], "floor_s");
    tesk::MaterialShading want;
    want.phong_exponent = c.exponent;
    want.envmap_mask = c.mask;
    want.envmap_scale = c.env_scale;
    want.lightmap_scale = c.lightmap_scale;
    want.lightmapped = true;
    EXPECT_EQ(*level.shading, want);
  }
}

// Without a colour map an opaque material gets a flat colour of its own, while a cut-out or
// blended one is not drawn. Either way the material is listed as unresolved.
TEST(IwMaterials, UnresolvedColourMap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    const char* techset;
    uint32_t lo;
    bool slot, file;
    std::vector<Constant> constants;
    // Tint channels are clamped to 0 to 1, scaled by 255 and cut down: 0.5 gives 127 and 0.25
    // gives 63. NaN ends as 0.
    std::optional<std::array<uint8_t, 3>> flat;  // none: not drawn
    Strings unresolved;
  };
  // An entry whose file is missing reports two lines, the file first and then the material; a
  // material with no colour entry at all reports only itself. A tint close to white is ignored in
  // favour of mid grey.
  const Case cases[] = {
      {"no colour slot: mid grey", "wc_l_sm", 0, false, false, {}, std::array<uint8_t, 3>{127, 127, 127}, {"m"}},
      {"a missing file", "wc_l_sm", 0, true, false, {}, std::array<uint8_t, 3>{127, 127, 127},
       {"images/stone.iwi: missing", "m"}},
      {"in its tint", "wc_l_sm", 0, false, false, {{"colorTint", {0.5f, 0.25f, 1.0f, 1}}},
       std::array<uint8_t, 3>{127, 63, 255}, {"m"}},
      {"clamped tint", "wc_l_sm", 0, false, false, {{"colortint", {2, -1, nan, 1}}}, std::array<uint8_t, 3>{255, 0, 0},
       {"m"}},
      {"a nearly white tint is grey", "wc_l_sm", 0, false, false, {{"colortint", {0.99f, 1, 1, 1}}},
       std::array<uint8_t, 3>{127, 127, 127}, {"m"}},
      {"alpha-tested", "wc_l_sm", 0x1000, true, false, {}, std::nullopt, {"images/stone.iwi: missing", "m"}},
      {"blended", "effect", 0x100 | 5 | 6 << 4, false, false, {}, std::nullopt, {"m"}},
      {"multiply", "wc_multiply", 0, true, false, {}, std::nullopt, {"images/stone.iwi: missing", "m"}},
      {"found", "wc_l_sm", 0, true, true, {}, std::array<uint8_t, 3>{100, 100, 100}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bake<> b;
    std::vector<TexDef> t;
    if (c.slot) t.push_back(tex(COLOR, b.image("stone", c.file ? std::optional(GREY) : std::nullopt)));
    auto got = b.classify(b.material(with_state(mat("m", c.techset, t, c.constants), c.lo)));
    EXPECT_EQ(b.report.unresolved_textures, c.unresolved);
    ASSERT_EQ(got.has_value(), c.flat.has_value());
    if (!got) {
      // Alpha test, blending and multiply share this one reason, so their report lines add up
      // instead of splitting by cause.
      EXPECT_EQ(b.counted("not drawn (unresolved cut-out or blend)"), 1u);
      EXPECT_EQ(b.materials.syms[0].skipped, "not drawn (unresolved cut-out or blend)");
      continue;
    }
    const uint32_t texture = b.materials.materials[got->material].texture;
    EXPECT_EQ(b.textures.names[texture], c.file ? "stone" : "$flat/m");
    const auto& px = b.textures.loaded[texture].pixels.pixels;
    // Only the first texel is compared, which leaves the size of the flat texture open.
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 4), (Bytes{(*c.flat)[0], (*c.flat)[1], (*c.flat)[2], 255}));
  }
  // Only the first entry of a usage counts, even when it has no image.
  Bake<> b;
  const uint32_t stone = b.image("stone", GREY);
  // The second colour entry could be resolved, but the search stops at the first one, so the flat
  // colour is used.
  auto got = b.classify(b.material(mat("m", "wc_l_sm", {tex(COLOR, std::nullopt), tex(COLOR, stone)})));
  ASSERT_TRUE(got);
  EXPECT_EQ(b.textures.names[b.materials.materials[got->material].texture], "$flat/m");
}

// An unlit material has no use for a specular map: it keeps neither the slot nor the mask nor an
// exponent, and the description has no spec, gloss or rough part.
TEST(IwMaterials, UnlitDropsSpecular) {
  Bake<> b;
  const uint32_t c = b.image("c", GREY), s = b.image("s", GREY);
  auto got = b.classify(b.material(mat("m", "effect", {tex(COLOR, c), tex(SPECULAR, s)})));
  ASSERT_TRUE(got);
  const tesk::Material& m = b.materials.materials[got->material];
  EXPECT_FALSE(m.maps.specular);
  EXPECT_EQ(m.shading->envmap_mask, tesk::EnvMask::None);
  EXPECT_EQ(m.shading->phong_exponent, 0.0f);
  EXPECT_EQ(b.materials.syms[got->sym].props, "surf=default sort=0 gameflags=0x0 unlit");
  EXPECT_EQ(b.files.reads, 1);  // the specular file was never asked for
}

// Follows one blended, two-sided material through to the answer, the symbol and the baked material
// while the technique name and the family vary.
TEST(IwMaterials, DrawnAnswerAndSymbol) {
  struct Case {
    const char* techset;
    MaterialFamily family;
    bool lit, vertex_alpha, vertex_color;
  };
  // The _ua part switches vertex alpha on. The treecanopy name is lit and without vertex colour on
  // T5, but on Iw the same name is unlit and keeps vertex colour.
  const Case cases[] = {
      {"wc_l_sm_ua_r0c0", MaterialFamily::Iw, true, true, true},
      {"l_sm_treecanopy", MaterialFamily::T5, true, false, false},
      {"l_sm_treecanopy", MaterialFamily::Iw, false, false, true},
      {"mc_ambient_t0c0", MaterialFamily::Iw, true, false, true},
      {"wc_unlit_add", MaterialFamily::Iw, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.techset);
    Bake<> b(c.family);
    const uint32_t colour = b.image("brick", GREY), normal = b.image("brick_n", GREY);
    Mat m = with_state(mat("brick", c.techset, {tex(COLOR, colour), tex(NORMAL, normal)}),
                       0x4000 | 0x100 | 5 | 6 << 4, 0x1);
    // Bit 21 is wood, which the collider groups map to 4.
    m.surface_bits = 1u << 21;
    auto got = b.classify(b.material(m));
    ASSERT_TRUE(got);
    const bool lit = c.lit;
    EXPECT_EQ(got->lit, lit);
    EXPECT_EQ(got->vertex_alpha, c.vertex_alpha);
    EXPECT_EQ(got->vertex_color, c.vertex_color);
    EXPECT_EQ(got->surface, 4u);
    EXPECT_EQ(got->blend, 1);
    // The high word's bit 0 turns depth writes on, so a blended material need not be depthless;
    // blend and depthless must be read separately.
    EXPECT_FALSE(got->depthless);  // blended but writing depth
    const auto& sym = b.materials.syms[got->sym];
    // Both words of the chosen state in hex. The low word is 0x4000 for two-sided, 0x100 for the
    // operation, and the factors 5 and 6 as 0x65, together 0x4165.
    EXPECT_EQ(sym.flags_label, "state 0x4165/0x1");
    EXPECT_EQ(sym.baked, got->material);
    EXPECT_EQ(sym.albedo, "brick");
    // The symbol names the normal map even for unlit materials, although the baked material below
    // keeps the slot only when lit.
    EXPECT_EQ(sym.normal, "brick_n");
    EXPECT_EQ(sym.shader, c.techset);
    EXPECT_EQ(sym.surface_flags, 1u << 21);
    EXPECT_TRUE(sym.skipped.empty());
    const tesk::Material& level = b.materials.materials[got->material];
    EXPECT_TRUE(level.kind.two_sided);
    EXPECT_EQ(level.maps.normal.has_value(), lit);
    // The factors come from the material's name together with the finished kind and parameters, so
    // they have to be computed after those two.
    EXPECT_EQ(level.factors, tesk_bake::ir::factors_from_evidence("brick", level.kind, level.pbr));
  }
}

// Whether a technique is lit depends on its tail alone. Names starting with wc_ or mc_ are lit
// unless they say unlit, and T5 also counts l_sm and treecanopy names.
TEST(IwMaterials, LitFamily) {
  struct Case {
    const char* tail;
    bool iw, t5;
  };
  const Case cases[] = {
      {"wc_l_sm_r0c0", true, true}, {"mc_l_sm", true, true},       {"wc_unlit", false, false},
      {"wc_add", true, true},       {"mc_ambient", true, true},    {"l_sm_r0c0", false, true},
      {"treecanopy", false, true},  {"effect_add", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(lit_family(c.tail, MaterialFamily::Iw), c.iw);
    EXPECT_EQ(lit_family(c.tail, MaterialFamily::T5), c.t5);
  }
  EXPECT_EQ(technique_tail("sm2/sm2/sky"), "sky");
  // The prefix is removed only at the start of the name, repeatedly if need be; further inside it
  // stays.
  EXPECT_EQ(technique_tail("x/sm2/sky"), "x/sm2/sky");
}

// The render state is found by trying technique slots in a fixed order and following the first one
// that names an existing state. When none does, the first state is used, or 0 if there are no
// states.
TEST(IwMaterials, StateBitsCandidateOrder) {
  struct Case {
    const char* what;
    bool lit;
    // Slots not named here hold 255, which lies past each state table in the rows and so counts as
    // no state.
    std::vector<std::pair<size_t, uint8_t>> slots;  // technique slot -> state index
    size_t slot_count;
    size_t state_count;
    // State i holds i + 1, so the expected value names the chosen state: 3 means state index 2,
    // and 0 can only mean that nothing was found.
    uint64_t want;
  };
  // A lit material tries slot 9, its lit technique, before slot 4; an unlit one tries slot 4
  // first, then slot 9, then slot 0. The rows with 5 and 0 slots have a list too short to hold
  // slot 9, so the index must be checked against the list's length.
  const Case cases[] = {
      {"lit takes the lit technique", true, {{9, 2}, {4, 1}}, 48, 3, 3},
      {"lit falls back to 4", true, {{4, 1}, {5, 2}}, 48, 3, 2},
      {"a state index past the table is skipped", true, {{9, 7}, {5, 0}}, 48, 3, 1},
      {"unlit takes 4 before the lit technique", false, {{9, 2}, {4, 1}}, 48, 3, 2},
      {"unlit falls back to the lit technique", false, {{9, 2}, {0, 1}}, 48, 3, 3},
      {"then technique 0", false, {{0, 1}}, 48, 3, 2},
      {"no technique: the first state", true, {}, 48, 3, 1},
      {"a short technique list", true, {{4, 1}}, 5, 3, 2},
      {"no techniques at all", true, {}, 0, 3, 1},
      {"nothing", true, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat m = mat("m", {});
    m.technique_states.assign(c.slot_count, 255);
    for (auto [slot, state] : c.slots) m.technique_states[slot] = state;
    for (uint32_t i = 0; i < c.state_count; ++i) m.states.push_back({i + 1, 0});
    EXPECT_EQ(state_bits(m, c.lit), c.want);
  }
  // The second word goes to the upper half, so the pair 0x10, 0x30 becomes one 64-bit value.
  EXPECT_EQ(state_bits(with_state(mat("m", {}), 0x10, 0x30), false), 0x30'0000'0010u);
}

// Decodes a packed state into blend mode, alpha test, depth write, sort order, offset and
// sidedness. The technique tail takes part only through the word "decal", and the T5 flag only
// through the meaning of 0x2000.
TEST(IwMaterials, KindOfState) {
  struct Case {
    uint32_t lo, hi;
    const char* tail;
    bool t5;
    BlendMode blend;
    std::optional<AlphaFunc> alpha;
    bool depth_write;
    // 3 is the plain value and 4 goes to decals and offset surfaces that write depth, ahead of the
    // 5 for alpha-tested ones. Blended surfaces without depth writes get 9, and additive ones get
    // 9 even with them.
    uint8_t sort;
    bool polygon_offset, two_sided;
  };
  using B = BlendMode;
  // Short for no alpha test, which keeps the rows readable.
  const auto N = std::optional<AlphaFunc>{};
  const uint32_t OP = 0x100;
  // Destination factor 2 is additive for the sources 2, 3, 5 and 10, but plain alpha blending for
  // 4. Bit 0x800 switches the alpha test off even when 0x1000 is set. Opaque surfaces write depth
  // without the high word's bit 0; blended ones need it. Either of the bits 0x10 and 0x20 in the
  // high word makes an offset surface. Only 0x4000 without 0x8000 is two-sided.
  const Case cases[] = {
      {0, 0, "", false, B::Opaque, N, true, 3, false, false},
      {0, 0, "wc_decal", false, B::Opaque, N, true, 4, true, false},
      {OP, 0, "", false, B::Opaque, N, true, 3, false, false},                 // factors 0, 0
      {OP | 2 | 1 << 4, 0, "", false, B::Opaque, N, true, 3, false, false},    // one, zero
      {OP | 2 | 2 << 4, 0, "", false, B::Additive, N, false, 9, false, false},
      {OP | 3 | 2 << 4, 0, "", false, B::Additive, N, false, 9, false, false},
      {OP | 5 | 2 << 4, 0x1, "", false, B::Additive, N, true, 9, false, false},
      {OP | 10 | 2 << 4, 0, "", false, B::Additive, N, false, 9, false, false},
      {OP | 4 | 2 << 4, 0, "", false, B::Alpha, N, false, 9, false, false},
      {2 | 2 << 4, 0, "", false, B::Opaque, N, true, 3, false, false},         // factors without an operation
      {OP | 5 | 6 << 4, 0x1, "", false, B::Alpha, N, true, 3, false, false},
      {OP | 5 | 6 << 4, 0x1, "decal", false, B::Alpha, N, true, 4, true, false},
      {OP | 5 | 6 << 4, 0, "decal", false, B::Alpha, N, false, 9, true, false},
      {0x1000, 0, "", false, B::Opaque, AlphaFunc::Gt0, true, 5, false, false},
      {0x2000, 0, "", false, B::Opaque, AlphaFunc::Lt128, true, 5, false, false},
      {0x2000, 0, "", true, B::Opaque, AlphaFunc::Ge128, true, 5, false, false},
      {0x3000, 0, "", false, B::Opaque, AlphaFunc::Ge128, true, 5, false, false},
      {0x1800, 0, "", false, B::Opaque, N, true, 3, false, false},             // alpha test disabled
      {0x1000, 0, "decal", false, B::Opaque, AlphaFunc::Gt0, true, 4, true, false},
      {0, 0x10, "", false, B::Opaque, N, true, 4, true, false},
      {OP | 2 | 2 << 4, 0x20, "", false, B::Additive, N, false, 9, true, false},
      {OP | 5 | 6 << 4, 0x10, "", false, B::Alpha, N, false, 9, true, false},
      {OP | 5 | 6 << 4, 0x11, "", false, B::Alpha, N, true, 4, true, false},
      {0x4000, 0, "", false, B::Opaque, N, true, 3, false, true},
      {0xc000, 0, "", false, B::Opaque, N, true, 3, false, false},
      {0x8000, 0, "", false, B::Opaque, N, true, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.lo << "/" << c.hi << " " << c.tail << (c.t5 ? " t5" : ""));
    tesk::MaterialKind want;
    want.blend = c.blend;
    want.alpha_test = c.alpha;
    want.depth_write = c.depth_write;
    want.sort = c.sort;
    want.polygon_offset = c.polygon_offset;
    want.two_sided = c.two_sided;
    // The high word has to be widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const tesk::MaterialKind got = kind_of(uint64_t{c.hi} << 32 | c.lo, c.tail, c.t5);
    EXPECT_EQ(got, want) << got.debug();
  }
}

// A falloff needs both the word in the technique tail and the parameter constant; the two colours
// are optional and default to white.
TEST(IwMaterials, FalloffOf) {
  // Names match whatever their case, and falloffEndCo already fills the twelve bytes that a zone
  // keeps for a constant's name. The ninth and last values of 9 are there to be ignored, because a
  // colour uses only three components.
  const std::vector<Constant> full = {
      {"falloffparms", {1, 2, 3, 4}}, {"falloffBegin", {0.5f, 0.25f, 0, 9}}, {"falloffEndCo", {0, 1, -2, 9}}};
  struct Case {
    const char* what;
    const char* tail;
    std::vector<Constant> constants;
    std::optional<tesk::MaterialFalloff> want;
  };
  // Scale and bias are the third and fourth parameters, here 3 and 4. Colour components below 0
  // are clamped, so the end colour's -2 becomes 0, while a negative scale is kept. A distfalloff
  // tail contains the word as well and still gives nothing.
  const Case cases[] = {
      {"all three", "wc_falloff", full, tesk::MaterialFalloff{{0.5f, 0.25f, 0}, {0, 1, 0}, 3, 4}},
      {"colours white when absent", "falloff", {{"FALLOFFPARMS", {0, 0, -1, 0.5f}}},
       tesk::MaterialFalloff{{1, 1, 1}, {1, 1, 1}, -1, 0.5f}},
      {"no falloff in the tail", "wc_l_sm", full, std::nullopt},
      {"distfalloff", "wc_distfalloff", full, std::nullopt},
      {"no parameters", "wc_falloff", {{"falloffBegin", {1, 1, 1, 1}}}, std::nullopt},
      {"names are matched whole", "wc_falloff", {{"falloffParm", {1, 1, 1, 1}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(falloff_of(mat("m", {}, {}, c.constants), c.tail), c.want);
  }
}

// Materials that would look alike are merged by a key of rounded values. Each row inserts two
// entries and checks whether the second gets the first one's index.
TEST(IwMaterials, InsertMergeKey) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto shading = [](float phong, bool lightmapped = true, float env = 1) {
    tesk::MaterialShading s;
    s.phong_exponent = phong;
    s.lightmapped = lightmapped;
    s.envmap_scale = env;
    return std::optional(s);
  };
  auto water = [](float r) {
    tesk::MaterialWater w;
    w.fog_color = {r, 0, 0};
    return std::optional(w);
  };
  auto falloff = [](float scale, float bias) {
    return std::optional(tesk::MaterialFalloff{{1, 1, 1}, {0, 0, 0}, scale, bias});
  };
  struct Entry {
    // The defaults describe two equal entries, so a row spells out only the fields up to the one
    // it is about.
    uint32_t texture = 0;
    std::optional<tesk::MaterialShading> shading;
    std::optional<tesk::MaterialWater> water;
    std::optional<tesk::MaterialFalloff> falloff;
    uint16_t parms = 0;
    bool decal = false;
    std::optional<uint32_t> normal;
  };
  struct Case {
    const char* what;
    Entry a, b;
    bool merged;
  };
  // Fog channels are compared in steps of 1/255: 0.5 and 0.501 make 127.5 and about 127.8 and
  // share a step, while 0.51 makes 130. Falloff uses steps of 1/256: a bias of 0.501 gives about
  // 128.3 and joins 128, but a scale of 1.01 gives about 258.6 against 256. Negative, NaN and huge
  // values are brought into range first, so they still have a usable key.
  const Case cases[] = {
      {"equal", {}, {}, true},
      {"phong 10 and 10.03 round alike", {0, shading(10)}, {0, shading(10.03f)}, true},
      {"phong 10 and 10.04 do not", {0, shading(10)}, {0, shading(10.04f)}, false},
      {"negative phong is 0", {0, shading(-5)}, {0, shading(0)}, true},
      {"NaN phong is 0", {0, shading(nan)}, {0, shading(0)}, true},
      {"huge phong saturates", {0, shading(1e12f)}, {0, shading(2e12f)}, true},
      {"lightmapped differs", {0, shading(0, true)}, {0, shading(0, false)}, false},
      {"no shading keys as phong 0, not lightmapped", {0, std::nullopt}, {0, shading(0, false)}, true},
      {"shading outside the key", {0, shading(0, true, 1)}, {0, shading(0, true, 3)}, true},
      {"fog 0.5 and 0.501 round alike", {0, {}, water(0.5f)}, {0, {}, water(0.501f)}, true},
      {"fog 0.5 and 0.51 do not", {0, {}, water(0.5f)}, {0, {}, water(0.51f)}, false},
      {"fog clamps at 255", {0, {}, water(1.5f)}, {0, {}, water(2.0f)}, true},
      {"water or none", {0, {}, water(0)}, {}, false},
      {"bias by 256", {0, {}, {}, falloff(1, 0.5f)}, {0, {}, {}, falloff(1, 0.501f)}, true},
      {"scale by 256", {0, {}, {}, falloff(1, 0)}, {0, {}, {}, falloff(1.01f, 0)}, false},
      {"falloff saturates", {0, {}, {}, falloff(1e30f, 0)}, {0, {}, {}, falloff(2e30f, 0)}, true},
      {"parameter record outside the key", {0, {}, {}, {}, 4}, {0, {}, {}, {}, 0}, true},
      {"texture", {0}, {1}, false},
      {"kind", {}, {0, {}, {}, {}, 0, true}, false},
      {"maps", {}, {0, {}, {}, {}, 0, false, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Materials ms(MaterialFamily::Iw);
    // The name and the mark are passed along but take no part in the key, so they differ on
    // purpose in each row.
    auto put = [&](const Entry& e, const char* name, uint8_t mark) {
      tesk::MaterialKind k;
      k.polygon_offset = e.decal;
      tesk::MaterialMaps maps;
      maps.normal = e.normal;
      tesk::MaterialPbr pbr;
      pbr.parms = e.parms;
      return ms.insert(name, e.texture, k, maps, mark, e.shading, pbr, e.water, e.falloff);
    };
    // The two calls run from left to right, so "first" is in the registry before "second" looks
    // for a match.
    const uint32_t a = put(c.a, "first", 1), b = put(c.b, "second", 0);
    EXPECT_EQ(a == b, c.merged);
    EXPECT_EQ(ms.materials.size(), c.merged ? 1u : 2u);
    // Marks run parallel to the materials; a merge must add to neither list.
    EXPECT_EQ(ms.marks.size(), ms.materials.size());
    EXPECT_EQ(ms.materials[a].name, "first");
    // A merge keeps the first entry's name and mark: the second call's 0 does not clear the 1.
    EXPECT_EQ(ms.marks[a], 1);
  }
}

TEST(IwMaterials, SameLookSharesOneMaterialTwoSymbols) {
  Bake<> b(MaterialFamily::Iw);
  const uint32_t img = b.image("brick", GREY);
  const auto x = b.classify(b.material(mat("brick_a", "wc_l_sm", {tex(COLOR, img)})));
  // On Iw the envMapParms constant does not change the look, so both materials bake to the same
  // one. It still belongs to the description, which is why the symbols stay separate.
  const auto y = b.classify(b.material(mat("brick_b", "wc_l_sm", {tex(COLOR, img)}, {{"envMapParms", {3, 3, 3, 3}}})));
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->material, y->material);
  EXPECT_NE(x->sym, y->sym);
  EXPECT_EQ(b.materials.materials.size(), 1u);
  // Both materials name the same image asset, so the texture is registered once.
  EXPECT_EQ(b.textures.loaded.size(), 1u);
}

TEST(IwMaterials, SurfaceTypes) {
  // The table of surface-type names, index by index.
  const char* names[] = {"default", "bark",    "brick",  "carpet",  "cloth",   "concrete", "dirt",   "flesh",
                         "foliage", "glass",   "grass",  "gravel",  "ice",     "metal",    "mud",    "paper",
                         "plaster", "rock",    "sand",   "snow",    "water",   "wood",     "asphalt", "ceramic",
                         "plastic", "rubber",  "cushion", "fruit",  "painted_metal"};
  // The table's size is fixed here because the loop below relies on 29 indices, and index 29 must
  // already be outside.
  ASSERT_EQ(SURFACE_TYPES.size(), 29u);
  for (uint32_t i = 0; i < 29; ++i) {
    EXPECT_EQ(surface_type_name(i), names[i]);
    EXPECT_EQ(surface_type_of_bits(1u << i), i);
    // Bark and wood form collider group 4, metal and painted metal group 2, and the remaining
    // types group 0.
    EXPECT_EQ(collider_surface(i), i == 1 || i == 21 ? 4u : i == 13 || i == 28 ? 2u : 0u) << i;
  }
  EXPECT_EQ(surface_type_name(29), "?");
  EXPECT_EQ(collider_surface(29), 0u);
  EXPECT_EQ(surface_type_of_bits(0), std::nullopt);
  EXPECT_EQ(surface_type_of_bits(0x3), 1u);  // the highest set bit
  // A bit past the table still gives its index; the bounds check happens when the name or the
  // collider group is looked up.
  EXPECT_EQ(surface_type_of_bits(0x80000000u), 31u);

  struct Case {
    uint32_t bits;
    const char* surf;
    uint32_t surface;
  };
  // In the last row metal's bit 13 is set too, but bit 31 is higher and has no entry, so the name
  // is "?" and the surface 0. No bits at all read as default.
  const Case cases[] = {
      {0, "default", 0}, {1, "default", 0}, {1u << 21 | 1, "wood", 4}, {1u << 28, "painted_metal", 2},
      {1u << 29, "?", 0}, {1u << 31 | 1u << 13, "?", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Bake<> b;
    Mat m = mat("m", "wc_l_sm", {tex(COLOR, b.image("c", GREY))});
    m.surface_bits = c.bits;
    auto got = b.classify(b.material(m));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->surface, c.surface);
    // Cuts the description at its first space, which leaves just the surf part.
    EXPECT_EQ(b.materials.syms[got->sym].props.substr(0, b.materials.syms[got->sym].props.find(' ')),
              std::string("surf=") + c.surf);
  }
}

// The registry reads the three games' zones alike.
template <typename Game>
void classify_in() {
  // Takes the family that belongs to the game, as a bake of that game would use.
  Bake<Game> b(std::is_same_v<Game, Z::T5> ? MaterialFamily::T5 : MaterialFamily::Iw);
  Z::Image img;
  img.name = "held";
  // The image below holds only a span over these bytes, so they have to live until classify has
  // read them.
  const Bytes px = {10, 20, 30, 255};
  img.pixels = std::span<const uint8_t>(px);
  img.format = 21;
  img.width = img.height = 1;
  img.map_type = 3;
  // The image brings its own pixels and no install file is registered, so the texture can come
  // only from the zone.
  const uint32_t image = b.add(std::move(img));
  auto got = b.classify(b.material(mat("m", "wc_l_sm", {tex(COLOR, image)})));
  ASSERT_TRUE(got);
  // The stored bytes are in blue, green, red, alpha order: 10, 20, 30 comes out as 30, 20, 10.
  EXPECT_EQ(b.textures.loaded[b.materials.materials[got->material].texture].pixels.pixels, (Bytes{30, 20, 10, 255}));
  EXPECT_FALSE(b.classify(b.placeholder("x")));
  // The zone holds three assets by now, so 99 is outside it. That is a caller's error and throws a
  // Fault instead of counting as a material not drawn.
  EXPECT_THROW(b.classify(99), tesk::Fault);
}
TEST(IwMaterials, ThreeZoneTypes) {
  classify_in<Z::Iw3>();
  classify_in<Z::Iw4>();
  classify_in<Z::T5>();
}

// The camera region is the material header's second byte after the three counts
// (IW3 62, IW4 84, T5 174): a zone material with 4 there is not drawn, one with 4 in the
// byte before is.
template <typename Game>
void camera_region_byte(const tesk_bake::iw::layout::Game& g, uint32_t material_type) {
  tesk_test::iw::ZoneWriter w(g);
  w.begin({}, {{material_type, w.inl()}, {material_type, w.inl()}});
  // The second byte's material is written first, so asset 0 must be refused and asset 1 drawn.
  // Each material is named after the field it sets.
  for (const char* aux : {"auxByte2", "auxByte1"}) {
    tesk_test::iw::Rec m(w.rec("Material"));
    m.set("name", w.inl()).set(aux, 4);
    w.header(m);
    w.str(aux);
    w.end_asset();
  }
  // Kept in a local that outlives the zone, which is walked over these bytes and may still point
  // into them.
  const Bytes bytes = w.done();
  auto zone = Z::Zone<Game>::walk(bytes, std::nullopt, false);
  ASSERT_EQ(zone.assets.size(), 2u);
  FakeFiles files;
  Textures textures(files, 0, fake_reader());
  // The Iw family serves all three games here, as the camera region test does not depend on it.
  Materials materials(MaterialFamily::Iw);
  Report report;
  EXPECT_FALSE(materials.classify(zone, 0, textures, report));
  EXPECT_EQ(materials.syms[0].name, "auxByte2");
  EXPECT_EQ(materials.syms[0].skipped, "not drawn (camera region none)");
  // This material has neither technique set nor colour map, yet it is drawn, with a flat grey
  // texture in place of the missing one.
  EXPECT_TRUE(materials.classify(zone, 1, textures, report));
}
TEST(IwMaterials, CameraRegionIsTheSecondByteAfterTheCounts) {
  namespace L = tesk_bake::iw::layout;
  {
    SCOPED_TRACE("iw3");
    // The last argument is the game's own number for the material asset type: 4, 5 and 6 for the
    // three games.
    camera_region_byte<Z::Iw3>(L::iw3::GAME, 4);
  }
  {
    SCOPED_TRACE("iw4");
    camera_region_byte<Z::Iw4>(L::iw4::GAME, 5);
  }
  {
    SCOPED_TRACE("t5");
    camera_region_byte<Z::T5>(L::t5::GAME, 6);
  }
}

}  // namespace
