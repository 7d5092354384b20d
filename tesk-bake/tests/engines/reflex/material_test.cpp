#include "engines/reflex/material/material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
using material::Materials;
using material::Resolved;
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
using Report = tesk_bake::bake::report::Report;

std::string error_of(const std::vector<uint8_t>& b) {
  try {
    material::parse_material(b);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

std::vector<uint8_t> rgba4(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), {r, g, b, a});
  return px;
}

TEST(ReflexMaterialFile, HeaderFaultsAndParameterTypes) {
  std::vector<uint8_t> short_file(143, 0);
  EXPECT_EQ(error_of(short_file), "143 bytes is too short for a material");
  EXPECT_EQ(error_of(write_material("s", {}, 0, 0xBEEF)), "magic 0xbeef is not a material");
  std::vector<uint8_t> claims = write_material("s", {});
  claims.resize(500);
  claims[136] = 3;
  EXPECT_EQ(error_of(claims), "3 params need 924 bytes, file has 500");
  // A count near 2^32 needs more than 32 bits of bytes.
  claims[136] = 0xff, claims[137] = 0xff, claims[138] = 0xff, claims[139] = 0xff;
  EXPECT_EQ(error_of(claims), "4294967295 params need 1116691496844 bytes, file has 500");

  std::vector<MatParam> params = {mat_f("a", {1}), mat_f("b", {1, 2}), mat_f("c", {1, 2, 3}), mat_f("d", {1, 2, 3, 4}),
                                  mat_t("e", "tex/x"), MatParam{9, "f", {}, {}}};
  const material::MaterialFile f = material::parse_material(write_material("shaders/base_ALPHAKEYED", params, 0x21));
  EXPECT_EQ(f.shader, "shaders/base_ALPHAKEYED");
  EXPECT_EQ(f.flags, 0x21u);
  ASSERT_EQ(f.params.size(), 6u);
  EXPECT_EQ(std::get<float>(f.params[0].second), 1.0f);
  EXPECT_EQ((std::get<std::array<float, 2>>(f.params[1].second)), (std::array<float, 2>{1, 2}));
  EXPECT_EQ((std::get<std::array<float, 3>>(f.params[2].second)), (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ((std::get<std::array<float, 4>>(f.params[3].second)), (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(std::get<std::string>(f.params[4].second), "tex/x");
  EXPECT_EQ(std::get<material::Unknown>(f.params[5].second).type, 9u);
}

TEST(ReflexMaterialFile, ShaderWords) {
  struct Case {
    std::string shader, word;
    bool has;
  } cases[] = {
      {"shaders/base_ALPHAKEYED_DOUBLESIDED", "alphakeyed", true},
      {"shaders/base_ALPHAKEYED_DOUBLESIDED", "DoubleSided", true},
      {"shaders/glassy", "GLASS", false},
      {"glass_x/base", "glass", false},  // only the last component counts
      {"GLASS", "glass", true},
      {"", "glass", false},
  };
  for (const auto& c : cases) {
    material::MaterialFile f;
    f.shader = c.shader;
    EXPECT_EQ(f.shader_has(c.word), c.has) << c.shader << " " << c.word;
  }
}

struct Case {
  std::string what, path;
  Files files;
  std::function<void(const Resolved&, const Materials&, const Report&)> check;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install(c.files, {});
    Materials m(install.vfs);
    Report report;
    const Resolved r = m.resolve(c.path, report);
    c.check(r, m, report);
  }
}

TEST(ReflexMaterials, EditorTable) {
  struct Row {
    std::string rest;
    uint32_t flags;
    uint8_t volume;
  } rows[] = {{"clip", 0x130, 0}, {"fullclip", 0x10, 0}, {"nolight", 0, 0}, {"weaponclip", 0x80, 0}, {"trigger", 0, 1}};
  for (const Row& row : rows) {
    Install install({}, {});
    Materials m(install.vfs);
    Report report;
    const Resolved r = m.resolve("Internal/Editor/Textures/Editor_" + row.rest, report);
    EXPECT_EQ(r, (Resolved{0, 0, row.flags, 0xffffffffu, 128, 0, row.volume, 255})) << row.rest;
    EXPECT_TRUE(m.materials.empty());
    EXPECT_EQ(m.misses, 0u);
  }
}

using tesk::BlendMode;

std::pair<std::string, std::vector<uint8_t>> mat(const std::string& path, const std::string& shader,
                                                 const std::vector<MatParam>& params, uint32_t flags = 0) {
  return {path + ".material", write_material(shader, params, flags)};
}

const std::pair<std::string, std::vector<uint8_t>> OTHER{"readme.txt", bytes_of("x")};

TEST(ReflexMaterials, Resolve) {
  run({
      {"no file and no sources: grey, no line, one miss", "A/b", {},
       [](const Resolved& r, const Materials& m, const Report& rep) {
         EXPECT_EQ(r, (Resolved{1, 0, 0, 0xffbcbcbcu, 128, 0, 0, 255}));
         EXPECT_TRUE(rep.unresolved_textures.empty());
         EXPECT_EQ(m.misses, 1u);
         EXPECT_EQ(m.image_names, std::vector<std::string>{"A/b$white"});
         EXPECT_EQ(m.images[0].pixels.pixels, std::vector<uint8_t>(64, 0xff));
         EXPECT_EQ(m.materials[0].name, "A/b");
         EXPECT_EQ(m.materials[0].factors, (tesk::MaterialFactors{1, 1, 1, 1, 0.7f, 0, 1, 1, 1, 1, 1, 0}));
         EXPECT_EQ(m.syms[0].props, "roughness 0.70 metallic 0.00 flags 0x0");
       }},
      {"no file with a source: one line", "A/b", {OTHER},
       [](const Resolved&, const Materials& m, const Report& rep) {
         EXPECT_EQ(rep.unresolved_textures, std::vector<std::string>{"A/b: no .material in base/"});
         EXPECT_EQ(m.misses, 1u);
       }},
      {"a broken file", "A/b", {{"a/b.material", std::vector<uint8_t>(143, 0)}},
       [](const Resolved& r, const Materials& m, const Report& rep) {
         EXPECT_EQ(rep.unresolved_textures, std::vector<std::string>{"A/b: 143 bytes is too short for a material"});
         EXPECT_EQ(m.misses, 1u);
         EXPECT_EQ(r.drawn, 1u);
       }},
      {"liquids/ at the start is no liquid", "liquids/lavaflow", {OTHER},
       [](const Resolved& r, const Materials& m, const Report&) {
         EXPECT_EQ(r.hazard, 255);
         EXPECT_EQ(m.materials[0].kind.blend, BlendMode::Opaque);
       }},
      {"lava", "env/liquids/lavaflow", {mat("env/liquids/lavaflow", "s", {mat_f("albedo", {1, 0.5f, 0})})},
       [](const Resolved& r, const Materials& m, const Report&) {
         EXPECT_EQ(r.hazard, 2);
         EXPECT_EQ(r.flags, 0x40u);
         const tesk::Material& t = m.materials[0];
         EXPECT_EQ(t.kind.blend, BlendMode::Alpha);
         EXPECT_FALSE(t.kind.depth_write);
         EXPECT_EQ(t.kind.sort, 6);
         EXPECT_EQ(t.pbr.parms, 20);
         EXPECT_EQ(t.pbr.surface_light, 300);
         EXPECT_EQ(t.factors, (tesk::MaterialFactors{1, 1, 1, 1, 0.05f, 0, 1, 1, 1, 0.5f, 0, 1.5f}));
         ASSERT_TRUE(t.water);
         EXPECT_EQ(t.water->fog_color, (tesk::Vec3{1, 0.5f, 0}));
         EXPECT_EQ(t.water->fog_end, 512);
         EXPECT_EQ(t.water->refract_amount, 0.2f);
       }},
      {"a fluid shader makes slime", "pits/slimepit", {mat("pits/slimepit", "shaders/Fluid", {})},
       [](const Resolved& r, const Materials& m, const Report&) {
         EXPECT_EQ(r.hazard, 1);
         EXPECT_EQ(m.materials[0].pbr.parms, 36);
       }},
      {"water", "a/liquids/pool", {OTHER},
       [](const Resolved& r, const Materials& m, const Report&) {
         EXPECT_EQ(r.hazard, 0);
         EXPECT_EQ(m.materials[0].pbr.parms, 4);
         EXPECT_EQ(m.materials[0].pbr.surface_light, 0);
       }},
      {"dark glass", "env/glass/pane", {mat("env/glass/pane", "s", {mat_f("albedo", {0.01f, 0.02f, 0.03f})})},
       [](const Resolved& r, const Materials& m, const Report&) {
         EXPECT_EQ(r.colour, 0xffdcd2c8u);  // (200, 210, 220, 255)
         const tesk::Material& t = m.materials[0];
         EXPECT_TRUE(t.kind.env_map);
         EXPECT_EQ(t.kind.blend, BlendMode::Alpha);
         EXPECT_EQ(t.factors[3], 0.35f);
         EXPECT_EQ(t.factors[4], 0.1f);
       }},
      {"roughness 0.001, metalness -1", "m/a", {mat("m/a", "s", {mat_f("roughness", {0.001f}), mat_f("metallic", {-1})})},
       [](const Resolved&, const Materials& m, const Report&) {
         EXPECT_EQ(m.materials[0].factors[4], 0.02f);
         EXPECT_EQ(m.materials[0].factors[5], 0.0f);
       }},
      {"roughness 3", "m/a", {mat("m/a", "s", {mat_f("roughness", {3}), mat_f("metallic", {0.25f})}, 0x21)},
       [](const Resolved&, const Materials& m, const Report&) {
         EXPECT_EQ(m.materials[0].factors[4], 1.0f);
         EXPECT_EQ(m.materials[0].factors[5], 0.25f);
         EXPECT_EQ(m.syms[0].props, "roughness 1.00 metallic 0.25 flags 0x21");
       }},
      {"albedo as a Float gives way to diffusecolour", "m/a",
       {mat("m/a", "s", {mat_f("Albedo", {0.2f}), mat_f("diffusecolour", {1, 0, 0})})},
       [](const Resolved& r, const Materials&, const Report&) { EXPECT_EQ(r.colour, 0xff0000ffu); }},
      {"a second roughness after a mistyped one is ignored", "m/a",
       {mat("m/a", "s", {mat_f("roughness", {0.3f, 0.3f}), mat_f("ROUGHNESS", {0.3f})})},
       [](const Resolved&, const Materials& m, const Report&) { EXPECT_EQ(m.materials[0].factors[4], 0.7f); }},
      {"alpha test and two sides", "m/a", {mat("m/a", "x/base_DOUBLESIDED", {mat_f("alpharef", {0.5f})})},
       [](const Resolved&, const Materials& m, const Report&) {
         EXPECT_EQ(m.materials[0].kind.alpha_test, tesk::AlphaFunc::Ge128);
         EXPECT_TRUE(m.materials[0].kind.two_sided);
       }},
      {"albedo intensity", "m/a",
       {mat("m/a", "x/base_ALBEDOINTENSITY", {mat_f("albedo", {1, 1, 0}), mat_f("albedointensity", {2})})},
       [](const Resolved&, const Materials& m, const Report&) {
         const tesk::Material& t = m.materials[0];
         EXPECT_EQ(t.pbr.surface_light, 600);
         EXPECT_EQ(t.pbr.light_color, (tesk::Vec3{1, 1, 0}));
         EXPECT_EQ(t.factors, (tesk::MaterialFactors{1, 1, 1, 1, 0.9f, 0, 1, 1, 1, 1, 0, 2}));
       }},
      {"dev_light", "structural/dev/dev_light", {OTHER},
       [](const Resolved&, const Materials& m, const Report&) {
         EXPECT_EQ(m.materials[0].pbr.surface_light, 300);
         EXPECT_EQ(m.materials[0].factors[11], 1.0f);
       }},
  });
}

TEST(ReflexMaterials, SpellingsDifferingInCaseResolveOnce) {
  Install install({mat("m/a", "s", {})}, {});
  Materials m(install.vfs);
  Report report;
  const Resolved a = m.resolve("M/A", report), b = m.resolve("m/a", report);
  EXPECT_EQ(a, b);
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.materials[0].name, "M/A");
}

std::vector<uint8_t> rgba_set(const std::string& record, const std::vector<uint8_t>& px) {
  return write_textureset("set", {{record, -1, -1, 0}}, {TsTexture{4, 4, 1, 1, 28, 0, px}});
}

TEST(ReflexMaterials, TextureCandidates) {
  const std::vector<uint8_t> red = rgba4(255, 0, 0, 255);
  const std::string d = "env/rock";
  auto with = [&](Files files) {
    files.push_back(mat(d, "s", {mat_t("textureAlbedoSpec", "rock_d")}));
    return files;
  };
  struct Row {
    std::string what;
    Files files;
    std::string image;  // empty: unresolved
    std::string line;
  } rows[] = {
      {"folder .dds first", with({{"env/rock_d.dds", write_dds_rgba(4, 4, red)}, {"rock_d.dds", write_dds_rgba(4, 4, red)}}),
       "env/rock_d", ""},
      {"folder texture set", with({{"env/rock.textureset", rgba_set("ENV/rock_d", red)}, {"rock_d.dds", write_dds_rgba(4, 4, red)}}),
       "env/rock_d", ""},
      {"bare .dds", with({{"rock_d.dds", write_dds_rgba(4, 4, red)}}), "rock_d", ""},
      {"bare texture set", with({{"rock.textureset", rgba_set("rock_d", red)}}), "rock_d", ""},
      {"nothing", with({}), "",
       "texture rock_d: env/rock_d: neither env/rock_d.dds nor env/rock.textureset exists; rock_d: neither rock_d.dds "
       "nor rock.textureset exists"},
      {"a set without the record", with({{"env/rock.textureset", rgba_set("env/rock_n", red)}}), "",
       "texture rock_d: env/rock_d: not a record of env/rock.textureset; rock_d: neither rock_d.dds nor rock.textureset "
       "exists"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Install install(row.files, {});
    Materials m(install.vfs);
    Report report;
    const Resolved r = m.resolve(d, report);
    if (row.image.empty()) {
      EXPECT_EQ(r.white, 0);
      EXPECT_EQ(report.unresolved_textures, std::vector<std::string>{row.line});
      EXPECT_EQ(m.misses, 1u);
      EXPECT_EQ(m.image_names, std::vector<std::string>{"env/rock$white"});
    } else {
      EXPECT_EQ(r.white, 1);
      EXPECT_EQ(r.colour, 0xffffffffu);
      EXPECT_TRUE(report.unresolved_textures.empty()) << report.unresolved_textures[0];
      EXPECT_EQ(m.image_names, std::vector<std::string>{row.image});
      EXPECT_EQ(m.images[0].pixels.pixels, red);
      EXPECT_EQ(m.syms[0].albedo, "rock_d");
    }
  }
}

TEST(ReflexMaterials, NormalAndOrmMaps) {
  std::vector<uint8_t> metal;
  for (uint8_t i = 0; i < 16; ++i) metal.insert(metal.end(), {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7), uint8_t(i)});
  const Files maps = {{"t/albedo.dds", write_dds_rgba(4, 4, rgba4(1, 2, 3, 4))},
                      {"t/normal.dds", write_dds_rgba(4, 4, rgba4(128, 128, 255, 255))},
                      {"t/meta.dds", write_dds_rgba(4, 4, metal)}};
  {
    Files files = maps;
    files.push_back(mat("m/a", "s",
                        {mat_t("textureAlbedoSpec", "t\\albedo"), mat_t("texturenormal", "t/normal"),
                         mat_t("texturemeta", "t/meta"), mat_f("tintcolor", {1, 0, 0})}));
    Install install(files, {});
    Materials m(install.vfs);
    Report report;
    const Resolved r = m.resolve("m/a", report);
    EXPECT_TRUE(report.unresolved_textures.empty());
    EXPECT_EQ(r.colour, 0xff0000ffu);  // the tint
    EXPECT_EQ(m.image_names, (std::vector<std::string>{"t/albedo", "t/normal", "t/meta", "t/meta$orm"}));
    const tesk::Material& t = m.materials[0];
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(t.maps.normal, 1u);
    EXPECT_EQ(t.maps.orm, 3u);
    const auto& orm = m.images[3].pixels;
    ASSERT_EQ(orm.pixels.size(), 64u);
    for (size_t p = 0; p < 16; ++p) {
      EXPECT_EQ(orm.pixels[p * 4 + 0], metal[p * 4 + 2]) << p;
      EXPECT_EQ(orm.pixels[p * 4 + 1], metal[p * 4 + 1]) << p;
      EXPECT_EQ(orm.pixels[p * 4 + 2], metal[p * 4 + 0]) << p;
      EXPECT_EQ(orm.pixels[p * 4 + 3], 255) << p;
    }
    EXPECT_EQ(m.syms[0].albedo, "t\\albedo");
    EXPECT_EQ(m.syms[0].orm, "t/meta");
  }
  {
    // Without the albedo no normal or metal lookup is made, though both exist.
    Files files = maps;
    files.push_back(mat("m/a", "s", {mat_t("texturediffuse", "t/missing"), mat_t("texturenormals", "t/normal"),
                                     mat_t("texturemeta", "t/meta")}));
    Install install(files, {});
    Materials m(install.vfs);
    Report report;
    m.resolve("m/a", report);
    EXPECT_EQ(m.image_names, std::vector<std::string>{"m/a$white"});
    EXPECT_FALSE(m.materials[0].maps.normal);
    EXPECT_FALSE(m.materials[0].maps.orm);
    ASSERT_EQ(report.unresolved_textures.size(), 1u);
    EXPECT_EQ(report.unresolved_textures[0].rfind("texture t/missing: t/missing: neither", 0), 0u);
  }
}

TEST(ReflexMaterials, SrgbBytes) {
  struct Row {
    float v;
    uint8_t byte;
  } rows[] = {{-1, 0}, {0, 0}, {0.5f, 188}, {1, 255}, {2, 255}, {NAN, 0}, {0.0031308f, 10}};
  for (const Row& r : rows) EXPECT_EQ(material::srgb_byte(r.v), r.byte) << r.v;
}

}  // namespace
