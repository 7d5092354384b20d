/*
 * Checks how sky boxes are found in a mounted file system, chosen by brightness and turned into
 * cubemaps. The tests write small grey TGA faces into a scratch folder, mount it in a Vfs and hand
 * that to sky::candidates, sky::pick and sky::load_cube, while cube_from_rgba is fed images
 * straight from memory. Flat or evenly cycling greys keep the expected brightness and linear
 * colour computable by hand. Failures are compared by message text, so rewording an error means
 * changing it here too. The last test needs installed OpenArena data and is skipped without it.
 */
#include "images/sky/sky.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "engines/q3/readers/shader.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"

namespace {

using tesk_bake::bake::atlas::RgbaImage;
using tesk_bake::q3::pk3::Vfs;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace sky = tesk_bake::sky;
namespace zip = tesk_test::zip;
using Bytes = std::vector<uint8_t>;

// Grey texels cycling through `values`.
RgbaImage grey(uint32_t w, uint32_t h, std::vector<uint8_t> values) {
  // `values` must not be empty, since its size is the divisor in the loop.
  RgbaImage img{Bytes(size_t(w) * h * 4), w, h};
  for (size_t t = 0; t < size_t(w) * h; ++t) {
    uint8_t v = values[t % values.size()];
    img.pixels[t * 4] = img.pixels[t * 4 + 1] = img.pixels[t * 4 + 2] = v;
    img.pixels[t * 4 + 3] = 255;
  }
  return img;
}

// An uncompressed 32-bit TGA, rows top first.
Bytes tga(const RgbaImage& img) {
  // The first 12 bytes of the TGA header: image type 2 is uncompressed true colour, with no colour
  // map and a zero origin. Width, height, bits per pixel and the descriptor follow.
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  zip::put16(b, img.width);
  zip::put16(b, img.height);
  b.push_back(32);
  // Bit 0x20 of the descriptor says the first row is the top one; the low bits announce 8 bits of
  // alpha.
  b.push_back(0x28);
  for (size_t t = 0; t < size_t(img.width) * img.height; ++t) {
    const uint8_t* p = img.pixels.data() + t * 4;
    // TGA stores a pixel as blue, green, red, alpha, so red and blue trade places here.
    b.insert(b.end(), {p[2], p[1], p[0], p[3]});
  }
  return b;
}

// Six faces of one sky box as TGA files under the folder `dir` of the scratch.
void put_sky(const Scratch& s, const std::string& dir, const std::string& base, const RgbaImage& face,
             const std::vector<std::string_view>& suffixes = {"ft", "bk", "up", "dn", "rt", "lf"}) {
  // With dir "g" and base "env/a" the front face lands at g/env/a_ft.tga; mounting g then gives
  // the sky the name env/a.
  for (auto suf : suffixes) s.put(dir + "/" + base + "_" + std::string(suf) + ".tga", tga(face));
}

std::vector<std::string> bases(const std::vector<sky::Candidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.base);
  return out;
}

TEST(Sky, Candidates) {
  Scratch s;
  RgbaImage face = grey(4, 4, {128});
  put_sky(s, "g", "env/a", face);
  // Still listed as a candidate: five TGA faces and the JPEG below make six face files, though
  // only five sides. load_cube is what notices the missing side.
  put_sky(s, "g", "env/b", face, {"ft", "bk", "up", "dn", "rt"});  // no lf ...
  s.put("g/env/b_ft.jpg", "a second front face counts too");
  put_sky(s, "g", "env/d", face, {"ft", "bk", "up", "dn", "rt"});  // five faces only
  s.put("g/env/c_front.tga", tga(face));                            // not a face suffix
  // All six names are there but the front face does not decode; the sky must drop out of the list
  // without an error.
  put_sky(s, "g", "env/broken", face, {"bk", "up", "dn", "rt", "lf"});
  s.put("g/env/broken_ft.tga", "not an image");
  put_sky(s, "g", "textures/notenv", face);
  // Archived faces count with the loose ones.
  std::vector<zip::Entry> arc;
  for (auto suf : sky::FACES) arc.push_back(zip::stored("env/Zip/Sky_" + std::string(suf) + ".tga", tga(face)));
  s.put("g/pak0.pk3", zip::build(arc));
  Vfs v;
  v.add_path(s.path("g"));
  auto cs = sky::candidates(v);
  // The archived sky comes back in lower case: env/Zip/Sky is listed as env/zip/sky.
  EXPECT_EQ(bases(cs), (std::vector<std::string>{"env/a", "env/b", "env/zip/sky"}));
  for (const auto& c : cs) EXPECT_NEAR(c.brightness, 128.0 / 255.0, 1e-6) << c.base;
  EXPECT_EQ(message_of([&] { sky::load_cube(v, "env/b", 0); }), "no env/b_lf for sky env/b");
  EXPECT_EQ(sky::load_cube(v, "env/zip/sky", 0).size, 4u);
  EXPECT_TRUE(sky::candidates(Vfs{}).empty());
}

TEST(Sky, PickByBrightness) {
  Scratch s;
  struct Sky {
    const char* base;
    std::vector<uint8_t> values;  // mean / 255 is the brightness
  };
  const Sky skies[] = {
      {"env/mid", {127, 128}},            // 0.5: day
      {"env/bright", {178, 179}},         // 0.7: day
      {"env/bright2", {178, 179}},        // the same: the greater name wins by day
      {"env/dusk", {63, 64, 64, 64}},     // 0.25: night, the boundary included
      {"env/grey", {76, 77}},             // 0.3: neither
      {"env/dark", {25, 26}},             // 0.1: night
      {"env/dark0", {25, 26}},            // the same: the smaller name wins by night
      {"env/black", {0}},                 // 0: too dark for either
  };
  // 16 texels hold a whole number of cycles of 1, 2 or 4 values, so the mean is exact: {63, 64,
  // 64, 64} averages 63.75, and 63.75 / 255 = 0.25.
  for (const auto& k : skies) put_sky(s, "g", k.base, grey(4, 4, k.values));
  Vfs v;
  v.add_path(s.path("g"));
  auto cs = sky::candidates(v);
  ASSERT_EQ(cs.size(), std::size(skies));
  EXPECT_EQ(cs[0].base, "env/black");
  EXPECT_FLOAT_EQ(cs[0].brightness, 0);
  using P = std::optional<std::pair<std::string, float>>;
  auto name = [](const P& p) { return p ? p->first : std::string("none"); };
  struct Case {
    bool day;
    const char* exclude;
    const char* want;
  };
  // By day the brightest sky wins, by night the darkest one that is not too dark. Excluding
  // env/dark by night gives env/dark0, its equal at 0.1, ahead of env/dusk at 0.25.
  const Case cases[] = {
      {true, "", "env/bright2"},         {true, "env/bright2", "env/bright"}, {false, "", "env/dark"},
      {false, "env/dark", "env/dark0"},  {false, "env/dark0", "env/dark"},
  };
  for (const auto& c : cases) EXPECT_EQ(name(sky::pick(v, c.day, c.exclude)), c.want) << c.day << " " << c.exclude;
  auto dusk = sky::pick(v, false, "env/dark");
  ASSERT_TRUE(dusk);

  // Band edges alone: 0.25 is night, 0.3 neither, 0.5 day.
  Scratch t;
  put_sky(t, "g", "env/dusk", grey(2, 2, {63, 64, 64, 64}));
  put_sky(t, "g", "env/grey", grey(2, 2, {76, 77}));
  Vfs w;
  w.add_path(t.path("g"));
  EXPECT_EQ(name(sky::pick(w, false, "")), "env/dusk");
  EXPECT_EQ(name(sky::pick(w, true, "")), "none");
  // With its single night sky excluded the pick is empty; the excluded name is not a fallback.
  EXPECT_EQ(name(sky::pick(w, false, "env/dusk")), "none");

  // Through the sky-source interface.
  sky::VfsSky src(v);
  const tesk_bake::ir::SkySource& as = src;
  EXPECT_EQ(name(as.pick(true, "env/bright2")), "env/bright");
  EXPECT_EQ(as.load("env/mid", 2).size, 2u);
}

TEST(Sky, CubeFromRgba) {
  auto six = [](uint32_t n) { return std::vector<RgbaImage>(6, grey(n, n, {128})); };
  EXPECT_EQ(message_of([&] { tesk_bake::cube_from_rgba(std::vector<RgbaImage>(5, grey(2, 2, {1})), 0); }),
            "a sky needs six faces, got 5");
  EXPECT_EQ(message_of([&] { tesk_bake::cube_from_rgba(std::vector<RgbaImage>(6), 0); }), "a sky face is empty");
  auto one_empty = six(4);
  one_empty[2] = RgbaImage{};
  EXPECT_EQ(message_of([&] { tesk_bake::cube_from_rgba(one_empty, 0); }), "a sky face is empty");
  // A 4x4 RGBA face needs 4 * 4 * 4 = 64 bytes, so a buffer cut to 10 must be refused before it is
  // read.
  auto short_pixels = six(4);
  short_pixels[1].pixels.resize(10);
  EXPECT_EQ(message_of([&] { tesk_bake::cube_from_rgba(short_pixels, 0); }), "a cube face has 10 bytes, not 64");
  // The face claims a side of 5000 but carries no pixels. The limit is what gets reported, so the
  // test needs no large buffer.
  RgbaImage huge{Bytes(), 5000, 0};
  EXPECT_EQ(message_of([&] { tesk_bake::cube_from_rgba({huge, huge, huge, huge, huge, huge}, 0); }),
            "a cube of size 5000 is past the limit of 4096");

  // One face wider than the others: every face is stretched to the largest side.
  auto faces = six(16);
  faces[3] = grey(32, 16, {128});
  tesk_bake::cubemap::Cube c = tesk_bake::cube_from_rgba(faces, 0);
  EXPECT_EQ(c.size, 32u);
  // The sRGB curve to linear light: 128 / 255 = 0.502 becomes about 0.216. A cube face holds three
  // such floats per texel, without alpha.
  float linear = std::pow((128 / 255.0f + 0.055f) / 1.055f, 2.4f);
  for (const auto& f : c.faces) {
    ASSERT_EQ(f.size(), 32u * 32 * 3);
    for (float x : f) ASSERT_NEAR(x, linear, 1e-6);  // a flat colour stays flat
  }
  // A limit of 0 means none. From 32, a limit of 16 takes one halving and a limit of 10 takes two,
  // so the result can be smaller than the limit.
  EXPECT_EQ(tesk_bake::cube_from_rgba(faces, 16).size, 16u);
  EXPECT_EQ(tesk_bake::cube_from_rgba(faces, 10).size, 8u);  // halved while above the limit
  EXPECT_EQ(tesk_bake::cube_from_rgba(faces, 32).size, 32u);

  // Faces keep their order: +x from ft, ..., -z from lf.
  std::vector<RgbaImage> ordered;
  for (uint8_t k = 0; k < 6; ++k) ordered.push_back(grey(2, 2, {uint8_t(k * 40)}));
  auto o = tesk_bake::cube_from_rgba(ordered, 0);
  // The greys 0, 40, ..., 200 rise with the face index, so two swapped faces would break the
  // order.
  for (int k = 1; k < 6; ++k) EXPECT_LT(o.faces[k - 1][0], o.faces[k][0]);
}

TEST(Sky, LoadCube) {
  Scratch s;
  put_sky(s, "g", "env/big", grey(64, 64, {200}));
  put_sky(s, "g", "env/bad", grey(4, 4, {1}), {"ft", "bk", "dn", "rt", "lf"});
  s.put("g/env/bad_up.tga", "garbage");
  Vfs v;
  v.add_path(s.path("g"));
  EXPECT_EQ(sky::load_cube(v, "env/big", 0).size, 64u);
  EXPECT_EQ(sky::load_cube(v, "env/big", 16).size, 16u);
  EXPECT_EQ(sky::load_cube(v, "env/big", 20).size, 16u);
  std::string m = message_of([&] { sky::load_cube(v, "env/bad", 0); });
  // rfind at position 0 is a prefix test: the face must be named, while the decoder's own words
  // after it stay free.
  EXPECT_EQ(m.rfind("sky face env/bad_up: ", 0), 0u) << m;
  EXPECT_EQ(message_of([&] { sky::load_cube(v, "env/none", 0); }), "no env/none_ft for sky env/none");
}

// Every sky box of the OpenArena packages loads, and so does every sky a shader names
// whose faces are there.
TEST(Sky, OpenArenaSkyBoxesLoad) {
  const std::string baseoa = "/usr/share/games/openarena/baseoa";
  struct stat st;
  if (::stat(baseoa.c_str(), &st) != 0) GTEST_SKIP() << "OpenArena data not installed under " << baseoa;
  Vfs v;
  v.add_path(baseoa);
  auto cs = sky::candidates(v);
  EXPECT_GE(cs.size(), 5u);
  for (const auto& c : cs) {
    SCOPED_TRACE(c.base);
    EXPECT_TRUE(c.brightness >= 0 && c.brightness <= 1);
    EXPECT_EQ(sky::load_cube(v, c.base, 32).size, 32u);
  }
  auto set = tesk_bake::q3::shader::ShaderSet::load(v);
  size_t named = 0;
  for (const auto& [name, d] : set.defs) {
    // Only the front face is probed. A sky that has it but lacks another side is not skipped and
    // fails in load_cube.
    if (!d.sky_box || !v.find_image(*d.sky_box + "_ft")) continue;
    SCOPED_TRACE(*d.sky_box);
    EXPECT_GT(sky::load_cube(v, *d.sky_box, 32).size, 0u);
    ++named;
  }
  // Keeps the loop from passing without having loaded a single sky.
  EXPECT_GE(named, 1u);
}

}  // namespace
