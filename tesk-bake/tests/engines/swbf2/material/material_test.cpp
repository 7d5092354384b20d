/*
 * Checks how material flags, texture names and colours turn into shared materials and textures.
 * Each test writes a tiny map to a temporary directory, loads it as a level and gives that level
 * to a Materials object, which gathers its results over successive resolve calls. The returned
 * index leads into the materials and symbols lists, and a material in turn holds an index into the
 * textures. Counts at the end of a test therefore depend on all the calls before them.
 */
#include "engines/swbf2/material/material.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../ucfb_writer.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;
namespace fs = std::filesystem;

namespace {

// A loaded map whose files hold the textures "rock" (one R5G6B5 texel) and "broken"
// (no readable format).
struct Map {
  // The directory belongs to this object and is deleted with it, so a test keeps the Map alive for
  // as long as it uses the level.
  fs::path dir;
  vfs::Level level;
  Map() {
    char tmpl[] = "/tmp/tesk-swbf2-mat-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::string info = u32(23) + std::string("\x01\x00\x01\x00", 4) + u32(0) + std::string("\x01\0\0\0", 4);
    // The texel bytes 1F F8 are 0xF81F in little-endian order: red 31, green 0, blue 31. The
    // sharing test expects them as 255 0 255 255.
    std::string rock = named("tex_", "Rock", chunk("FMT_", chunk("INFO", info) +
                                                              chunk("FACE", chunk("LVL_", u32(0) + u32(0) + chunk("BODY", "\x1F\xF8")))));
    std::string broken = named("tex_", "broken");
    std::ofstream(dir / "common.lvl", std::ios::binary) << container("");
    fs::create_directories(dir / "m");
    std::ofstream(dir / "m/map.lvl", std::ios::binary) << container(rock + broken);
    // Fills the tiny file with zero bytes up to MIN_MAP_BYTES. The stream above is a temporary
    // that closes at the end of its statement, so its data is on disk before the resize.
    fs::resize_file(dir / "m/map.lvl", vfs::MIN_MAP_BYTES);
    level = vfs::Swbf2Vfs::open(dir.string()).load("map");
  }
  ~Map() { fs::remove_all(dir); }
};

// Fills the flags and texture slot 0; the other fields keep their defaults until a test changes
// them.
material::Request request(uint32_t flags, std::optional<std::string> tex) {
  material::Request r;
  r.material_flags = flags;
  r.textures[0] = std::move(tex);
  return r;
}

}  // namespace

TEST(Swbf2Materials, RenderStates) {
  Map map;
  struct Case {
    uint32_t flags;
    tesk::BlendMode blend;
    uint8_t sort;
    bool depth_write, two_sided, alpha_test, env_map;
  };
  using B = tesk::BlendMode;
  // In these cases 0x2 makes a material two-sided, and alpha-tested as long as it stays opaque:
  // 0x3 has the test, 0x46 does not. With 0x4 and 0x40 both set, additive wins over alpha. The
  // blended cases write no depth.
  const Case cases[] = {
      {0x1, B::Opaque, 3, true, false, false, false},  {0x3, B::Opaque, 5, true, true, true, false},
      {0x5, B::Alpha, 6, false, false, false, false},  {0x44, B::Additive, 9, false, false, false, false},
      {0x46, B::Additive, 9, false, true, false, false}, {0x101, B::Opaque, 3, true, false, false, true},
  };
  tesk_bake::bake::report::Report report;
  material::Materials m(map.level, std::nullopt);
  for (const auto& c : cases) {
    auto r = m.resolve(request(c.flags, "rock"), report);
    const auto& k = m.materials[r.material].kind;
    EXPECT_EQ(k.blend, c.blend) << c.flags;
    EXPECT_EQ(k.sort, c.sort) << c.flags;
    EXPECT_EQ(k.depth_write, c.depth_write) << c.flags;
    EXPECT_EQ(k.two_sided, c.two_sided) << c.flags;
    EXPECT_EQ(k.alpha_test.has_value(), c.alpha_test) << c.flags;
    if (c.alpha_test) EXPECT_EQ(*k.alpha_test, tesk::AlphaFunc::Ge128);
    EXPECT_EQ(k.env_map, c.env_map) << c.flags;
    EXPECT_EQ(m.symbols[r.material].shader, fmt::format("swbf2 flags {:#x}", c.flags));
  }
  // One texture for all of them, loaded once.
  EXPECT_EQ(m.textures.size(), 1u);
  // Six different flag values with one texture name give six materials, and material_bytes grows
  // in step with them.
  EXPECT_EQ(m.materials.size(), std::size(cases));
  EXPECT_EQ(m.material_bytes.size(), std::size(cases));
}

TEST(Swbf2Materials, SharingTexturesAndFactors) {
  Map map;
  tesk_bake::bake::report::Report report;
  material::Materials m(map.level, std::nullopt);
  auto a = m.resolve(request(0x1, "rock"), report);
  auto b = m.resolve(request(0x1, "rock"), report);
  auto c = m.resolve(request(0x1, "ROCK"), report);  // another name as passed, same texture
  EXPECT_EQ(a.material, b.material);
  // Materials are told apart by the name as passed, textures without regard to case.
  EXPECT_NE(a.material, c.material);
  EXPECT_EQ(m.materials[a.material].texture, m.materials[c.material].texture);
  EXPECT_EQ(m.materials[a.material].name, "swbf2/rock");
  EXPECT_EQ(m.textures[m.materials[a.material].texture].pixels.pixels, (std::vector<uint8_t>{255, 0, 255, 255}));

  // Untextured: a fresh white placeholder each; missing and broken textures too.
  auto u = m.resolve(request(0x5, std::nullopt), report);
  EXPECT_EQ(m.materials[u.material].name, "swbf2/untextured_5");
  // 64 bytes of 255 are 16 opaque white texels.
  EXPECT_EQ(m.textures[m.materials[u.material].texture].pixels.pixels, std::vector<uint8_t>(64, 255));
  auto miss = m.resolve(request(0x1, "Missing"), report);
  m.resolve(request(0x2, "missing"), report);
  // The second request differs in case and flags, yet the missing name is listed once, in lower
  // case.
  EXPECT_EQ(m.side_pack_textures, std::vector<std::string>{"missing"});
  auto bad = m.resolve(request(0x1, "Broken"), report);
  m.resolve(request(0x3, "broken"), report);
  // Two requests for the broken texture leave one report line, with the name spelled as in the
  // first request.
  EXPECT_EQ(report.unresolved_textures, std::vector<std::string>{"texture Broken: broken: no readable format"});
  EXPECT_NE(m.materials[miss.material].texture, m.materials[bad.material].texture);
  // One real texture plus five placeholders: one untextured, two missing and two broken requests.
  EXPECT_EQ(m.textures.size(), 1u + 5u);

  // Diffuse in factors 1-4; power under 0x80; 0x10 sets factor 12; 0x200 asks for vertex colours.
  material::Request p = request(0x80 | 0x10 | 0x200, "rock");
  p.diffuse = {255, 0, 51, 255};
  p.specular_power = 0;
  auto pr = m.resolve(p, report);
  // This refers into the materials list, so read it before the next resolve, which may make the
  // list grow. It counts from 0, so factor 12 is f[11], and the diffuse 51 gives 51 / 255 = 0.2 in
  // f[2].
  const auto& f = m.materials[pr.material].factors;
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], 0.0f);
  EXPECT_FLOAT_EQ(f[2], 0.2f);
  EXPECT_FLOAT_EQ(f[4], 1.0f);
  EXPECT_FLOAT_EQ(f[11], 1.0f);
  EXPECT_TRUE(pr.vertex_colours);
  p.material_flags = 0x80;
  p.specular_power = 128;
  // Power 0 gave 1.0 in this factor; power 128 gives 0.05.
  EXPECT_FLOAT_EQ(m.materials[m.resolve(p, report).material].factors[4], 0.05f);
  p.textures[1] = "detail";
  p.textures[3] = "env";
  p.material_flags = 0x81;
  m.resolve(p, report);
  m.resolve(p, report);
  // Slots 1 and 3 are counted once each, and the second identical request adds nothing.
  EXPECT_EQ(m.extra_slot_names, 2u);
}

TEST(Swbf2Materials, TerrainLayer) {
  Map map;
  tesk_bake::bake::report::Report report;
  material::Materials m(map.level, std::nullopt);
  // The map has no grass texture, so the layer still gets a material while the name goes to the
  // side pack list.
  uint32_t g = m.terrain_layer("grass", report);
  const auto& mat = m.materials[g];
  EXPECT_EQ(mat.name, "swbf2/grass");
  EXPECT_EQ(mat.kind.blend, tesk::BlendMode::Opaque);
  EXPECT_FALSE(mat.kind.two_sided);
  // A terrain layer uses fixed flags: 0x1 for opaque and 0x200 for vertex colours.
  EXPECT_EQ(m.symbols[g].shader, "swbf2 flags 0x201");
  EXPECT_EQ(m.side_pack_textures, std::vector<std::string>{"grass"});
  EXPECT_EQ(m.terrain_layer("grass", report), g);
}
