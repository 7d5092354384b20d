/*
 * Checks how shaders are understood from names and constants: template paths become flags and
 * families, bitmap names become roles, and constants give a detail tiling. The first two tests
 * call these rules directly with tables of inputs. The last one writes a cache with shaders, a
 * template and bitmaps, and checks that read_shader combines such rules into one result.
 */
#include "engines/halo2/material/shader.h"

#include <gtest/gtest.h>

#include "cache_writer.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using material::TemplateFlags;

TEST(Halo2Shader, TemplateWords) {
  struct Case {
    const char* t;
    TemplateFlags want;
  };
  // Builds the expected flags from positions in the array below: 0 sky, 1 transparent, 2 additive,
  // 3 alpha_test, 4 two_sided, 5 decal, 6 illum, 7 env. Reordering the array changes the meaning
  // of each row.
  auto F = [](std::initializer_list<int> on) {
    TemplateFlags f;
    bool* b[] = {&f.sky, &f.transparent, &f.additive, &f.alpha_test, &f.two_sided, &f.decal, &f.illum, &f.env};
    for (int k : on) *b[k] = true;
    return f;
  };
  // Folder names and file names both count, and case does not. A folder must be exactly "sky",
  // while a file name may just begin with it, as Sky_Dome does. One path can set several flags:
  // glass\add_illum is transparent, additive and illum.
  const std::vector<Case> cases = {
      {"shaders\\shader_templates\\sky\\sky_one_alpha", F({0})},
      {"sky\\one_alpha", F({0})},
      {"shaders\\templates\\opaque\\Sky_Dome", F({0})},
      {"shaders\\skyline\\tex_bump", F({})},  // "sky" only as part of a folder name
      {"shaders\\Transparent\\glass_plasma", F({1, 2})},
      {"effects\\glass\\add_illum", F({1, 2, 6})},
      {"shaders\\opaque\\tex_bump_alpha_test_two_sided", F({3, 4})},
      {"decal\\alphatest_double_sided_2sided", F({3, 4, 5})},
      {"shaders\\opaque\\tex_bump_env_illum", F({6, 7})},
      {"shaders\\chrome_reflect", F({7})},
      {"", F({})},
  };
  for (const Case& c : cases) EXPECT_EQ(material::classify_template(c.t), c.want) << c.t;

  // The longer family name has to win, because "tex_bump" is also a prefix of "tex_bump_env".
  EXPECT_EQ(material::family_of("shaders\\opaque\\TEX_BUMP_ENV")->name, "tex_bump_env");
  EXPECT_EQ(material::family_of("shaders\\opaque\\tex_bump")->name, "tex_bump");
  EXPECT_EQ(material::family_of("tex_bump_env_illum_combined_x")->tiling_slot, 1);
  EXPECT_EQ(material::family_of("shaders\\water_pool_cube")->lightmapped, false);
  EXPECT_EQ(material::family_of("tex_bump_env\\opaque"), std::nullopt);  // the file name only
  EXPECT_EQ(material::family_of(""), std::nullopt);
}

TEST(Halo2Shader, BitmapNamesAndTiling) {
  struct Case {
    const char* name;
    bool utility, bump, detail;
  };
  // Bump is looked for in the file name only, so the folder "bumpy" does not count, while detail
  // is found anywhere in the path. The three answers are independent: default_detail is a utility
  // and a detail map at once.
  const std::vector<Case> cases = {
      {"rasterizer\\default_2d", true, false, false},
      {"scenarios\\bitmaps\\Reflection_Maps\\x", true, false, false},
      {"walls\\metal_BUMP", false, true, false},
      {"walls\\metal_bump_detail", false, true, true},
      {"walls\\metal_bump_2", false, true, false},
      {"bumpy\\metal", false, false, false},
      {"detail_maps\\grime", false, false, true},
      {"walls\\DetailGrime", false, false, true},
      {"rasterizer\\default_detail", true, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(material::is_utility(c.name), c.utility) << c.name;
    EXPECT_EQ(material::is_bump(c.name), c.bump) << c.name;
    EXPECT_EQ(material::is_detail(c.name), c.detail) << c.name;
  }
  using C = std::vector<std::array<float, 4>>;
  struct Tiling {
    C constants;
    // Preferred place to look for the tiling. If it yields nothing usable, the constants are
    // scanned for an equal pair.
    uint8_t slot;
    float want;
  };
  // Slot 1 reads the constant at index 2, hence 8 and not the 2 at index 0. With slot 0 the pair
  // 1, 1 counts as no tiling, so the scan goes on to 8, 8. No constants, or a value of 0.5, give
  // 1.
  const std::vector<Tiling> tilings = {
      {{}, 0, 1},
      {{{4, 0, 0, 0}, {0, 4, 0, 0}}, 0, 4},     // split over two constants
      {{{4, 4, 0, 0}}, 0, 4},
      {{{4, 3, 0, 0}}, 0, 4},                   // the preferred slot needs no equal pair
      {{{4, 3, 0, 0}}, 2, 1},                   // the scan does
      {{{1, 1, 0, 0}, {0, 0, 0, 0}, {8, 8, 0, 0}}, 0, 8},
      {{{2, 2, 0, 0}, {0, 0, 0, 0}, {8, 3, 0, 0}}, 1, 8},
      {{{0.5f, 0.5f, 0, 0}}, 0, 1},
  };
  for (const Tiling& t : tilings) EXPECT_EQ(material::detail_tiling(t.constants, t.slot), t.want);
}

namespace {
// Stores the bits of the float through memcpy, which avoids reading a float through an integer
// pointer.
void putf(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}
}  // namespace

TEST(Halo2Shader, ReadShaderPicksBitmaps) {
  // Tags: 0 a shader with post-process data; 1 the template; 2..6 bitmaps; 7 a shader
  // whose base is a rasterizer bitmap and which has no post-process data; 8 a shader
  // without a template.
  std::vector<uint8_t> s(600, 0);
  // Block locations are first written relative to the tag's own start and become pointers further
  // down, when write_cache has placed the tags.
  put32(s, 32, 1);  // post-process: one element at 100
  put32(s, 36, 100);
  put16(s, 100, 1);
  put32(s, 104, 5);
  put32(s, 108, 300);  // bitmaps at 300
  // Tag indices in an order that differs from the roles: detail, utility, bump, base, illum.
  // Taking the first entry as the base would therefore fail.
  const int16_t bitmaps[] = {3, 4, 2, 5, 6};
  for (int k = 0; k < 5; ++k) put16(s, 300 + 12 * k, uint16_t(bitmaps[k]));
  put32(s, 120, 2);
  put32(s, 124, 400);  // constants at 400
  // The eight floats are 2 to 9, two constants of four, so the first constant is {2, 3, 4, 5}.
  for (int k = 0; k < 8; ++k) putf(s, 400 + 4 * k, float(k + 2));
  std::vector<uint8_t> r(128, 0);
  put32(r, 12, 1);
  put32(r, 16, 40);  // properties at 40: base rasterizer\white (9), no illum
  put32(r, 40, group_code("bitm"));
  // The low bits hold tag index 9, the rasterizer bitmap; the all-ones value below refers to no
  // tag.
  put32(r, 44, 0xE0000000 | 9);
  put32(r, 48, group_code("bitm"));
  put32(r, 52, 0xFFFFFFFF);
  std::vector<uint8_t> none(64, 0);
  none.resize(200);
  put32(none, 32, 1);
  put32(none, 36, 100);
  // Index -1 means that the post-process element names no template.
  put16(none, 100, uint16_t(-1));
  CacheSpec spec;
  spec.tags = {{"shad", "shaders\\wall", s, 0},
               {"stem", "shaders\\templates\\tex_bump_env", std::vector<uint8_t>(8, 0), 1},
               {"bitm", "walls\\wall_bump", std::vector<uint8_t>(8, 0), 2},
               {"bitm", "walls\\wall_detail", std::vector<uint8_t>(8, 0), 3},
               {"bitm", "rasterizer\\default_2d", std::vector<uint8_t>(8, 0), 4},
               {"bitm", "walls\\wall", std::vector<uint8_t>(8, 0), 5},
               {"bitm", "walls\\wall_lights", std::vector<uint8_t>(8, 0), 6},
               {"shad", "shaders\\util", r, 7},
               {"shad", "shaders\\bare", none, 8},
               {"bitm", "rasterizer\\white", std::vector<uint8_t>(8, 0), 9}};
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  // Turns the relative offsets of the outer blocks into pointers. A count of 0 marks an unused
  // block, whose offset is left alone.
  for (size_t t : {0, 7, 8}) {
    for (size_t f : {12, 32}) {
      const uint32_t rel = get32(body, at[t] + f + 4);
      if (get32(body, at[t] + f)) put32(body, at[t] + f + 4, pointer_of(spec, at[t] + rel));
    }
  }
  // The bitmap and constant blocks sit inside the post-process element of tag 0 and need the same
  // conversion. It must be done before the cache is parsed from `body`.
  for (size_t f : {104, 120}) put32(body, at[0] + f + 4, pointer_of(spec, at[0] + get32(body, at[0] + f + 4)));
  vfs::Maps maps;
  maps.map = std::make_unique<cache::Cache>(cache::Cache::parse("m.map", body));

  const auto sh = material::read_shader(maps, 0);
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->name, "shaders\\wall");
  EXPECT_EQ(sh->template_, "shaders\\templates\\tex_bump_env");
  ASSERT_EQ(sh->bitmaps.size(), 5u);
  EXPECT_EQ(sh->bitmaps[1].name, "rasterizer\\default_2d");
  // Bump and detail are found at positions 2 and 0 of the list. The utility map at position 1
  // stays in `bitmaps` but takes no role, so the base is tag 5.
  EXPECT_EQ(sh->bump, 2u);
  EXPECT_EQ(sh->detail, 3u);
  EXPECT_EQ(sh->base, 5u);
  EXPECT_EQ(sh->illum, 6u);
  ASSERT_EQ(sh->constants.size(), 2u);
  EXPECT_EQ(sh->first_constant, (std::array<float, 4>{2, 3, 4, 5}));

  const auto util = material::read_shader(maps, 7);
  ASSERT_TRUE(util);
  EXPECT_EQ(util->base, std::nullopt);  // a utility base without post-process data
  EXPECT_EQ(util->illum, std::nullopt);
  // Without constants the first one defaults to {1, 1, 0, 0}.
  EXPECT_EQ(util->first_constant, (std::array<float, 4>{1, 1, 0, 0}));
  const auto bare = material::read_shader(maps, 8);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->template_, "");
  // An index beyond the ten tags gives an empty result instead of an exception.
  EXPECT_FALSE(material::read_shader(maps, 99));
}
