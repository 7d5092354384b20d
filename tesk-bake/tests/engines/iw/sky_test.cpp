#include "engines/iw/sky/sky.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/vfs/image_files.h"
#include "images/sky/sky.h"
#include "iwi_writer.h"
#include "support/pillow.h"

namespace {

using tesk_bake::bake::atlas::RgbaImage;
using tesk_bake::cubemap::Cube;
using Bytes = std::vector<uint8_t>;
namespace sky = tesk_bake::iw::sky;
namespace w = tesk_test::iwi;
namespace py = tesk_bake::testing;

// An install's images in memory. `listed` replaces the names `image_names` gives (an
// install may list a name more than once); reads are counted per name.
struct FakeImages final : tesk_bake::iw::ImageFiles {
  std::map<std::string, Bytes> files;
  std::optional<std::vector<std::string>> listed;
  mutable std::map<std::string, int> reads;

  std::optional<Bytes> read_image(std::string_view name) const override {
    ++reads[std::string(name)];
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> image_names() const override {
    if (listed) return *listed;
    std::vector<std::string> out;
    for (const auto& [name, bytes] : files) out.push_back(name);
    return out;
  }
};

// A w x 1 picture of greys, one value a texel: its score is the mean grey / 255.
RgbaImage greys(const std::vector<uint8_t>& values) {
  RgbaImage p;
  p.width = uint32_t(values.size());
  p.height = 1;
  for (uint8_t v : values) p.pixels.insert(p.pixels.end(), {v, v, v, 255});
  return p;
}

RgbaImage solid(uint32_t n, uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage p;
  p.width = p.height = n;
  for (uint32_t i = 0; i < n * n; ++i) p.pixels.insert(p.pixels.end(), {r, g, b, 255});
  return p;
}

// A plain ARGB8 IWI (version 6) of one picture.
Bytes plain_iwi(const RgbaImage& p) {
  return w::file({.version = 6, .format = 1, .width = uint16_t(p.width), .height = uint16_t(p.height)},
                 {w::store(1, p.width, p.height, p.pixels)});
}

// A cube-map IWI of six pictures of one size, in file order; version 8 marks the cube in
// its flag word, the others in the flag byte.
Bytes cube_iwi(const std::vector<RgbaImage>& faces, uint8_t version = 6, uint8_t format = 1) {
  Bytes level;
  for (const RgbaImage& f : faces) {
    const Bytes stored = w::store(format, f.width, f.height, f.pixels);
    level.insert(level.end(), stored.begin(), stored.end());
  }
  w::Head h{.version = version, .format = format, .width = uint16_t(faces[0].width),
            .height = uint16_t(faces[0].height)};
  if (version == 8)
    h.flags = 0x10000;
  else
    h.flag_byte = 0x04;
  return w::file(h, {level});
}

void add_six(FakeImages& fs, const std::string& base, const RgbaImage& ft) {
  for (std::string_view s : sky::FACES) fs.files[base + "_" + std::string(s)] = plain_iwi(s == "ft" ? ft : greys({9}));
}

float luma(const RgbaImage& p) {
  double sum = 0;
  for (size_t i = 0; i < p.pixels.size(); i += 4)
    sum += 0.2126 * p.pixels[i] + 0.7152 * p.pixels[i + 1] + 0.0722 * p.pixels[i + 2];
  return float(sum / (double(p.width) * p.height * 255));
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IwSky, CandidatesFromListedNames) {
  const RgbaImage mixed = solid(2, 200, 40, 10), night = solid(2, 10, 20, 30);
  FakeImages fs;
  add_six(fs, "sky", mixed);                                        // six images
  fs.files["night_ft"] = cube_iwi({night, mixed, mixed, mixed, mixed, mixed}, 8);  // cube map, scored by face 0
  fs.files["noon_ft"] = plain_iwi(mixed);                           // one plain face: not a sky
  add_six(fs, "a_b", greys({0, 255}));                              // base a_b, mean 0.5
  for (std::string_view s : sky::FACES) fs.files["odd_" + std::string(s) + "x"] = plain_iwi(mixed);  // _ftx ...
  fs.files["short_f"] = plain_iwi(mixed);
  fs.files["ft"] = plain_iwi(mixed);                                // no "_"
  add_six(fs, "broken", mixed);
  fs.files["broken_ft"] = Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0};     // listed six times, no IWI: left out
  fs.files["lone_ft"] = cube_iwi({mixed, mixed, mixed, mixed, mixed, mixed}, 13);
  fs.files["lone_ft"].resize(60);                                   // a cube header whose level is cut short

  const sky::Skies skies(fs);
  const std::vector<sky::Candidate> want = {
      {"a_b", 0.5f}, {"night", luma(night)}, {"sky", luma(mixed)}};
  EXPECT_EQ(skies.candidates(), want);
  EXPECT_EQ(fs.reads["noon_ft"], 1);  // read for its header, then passed over
  EXPECT_EQ(fs.reads.count("odd_ft"), 0u);
}

TEST(IwSky, ListedCountIsOfNamesNotOfDistinctSuffixes) {
  FakeImages fs;
  const RgbaImage p = greys({100});
  for (std::string_view s : {"ft", "bk", "up", "dn", "rt"}) fs.files["rep_" + std::string(s)] = plain_iwi(p);
  fs.listed = std::vector<std::string>{"rep_ft", "rep_ft", "rep_bk", "rep_up", "rep_dn", "rep_rt"};
  const sky::Skies skies(fs);
  EXPECT_EQ(skies.candidates(), (std::vector<sky::Candidate>{{"rep", 100 / 255.0f}}));
  EXPECT_EQ(error_of([&] { skies.load("rep", 0); }), "no images/rep_lf.iwi for sky rep");
  fs.listed = std::vector<std::string>{"rep_ft", "rep_bk", "rep_up", "rep_dn", "rep_rt"};
  EXPECT_TRUE(skies.candidates().empty());
}

std::optional<std::pair<std::string, float>> got(const char* name, float score) {
  return std::pair<std::string, float>{name, score};
}

TEST(IwSky, PickBandsTiesAndLeaveOut) {
  // Greys whose mean is exactly the band value named.
  const std::map<std::string, std::vector<uint8_t>> at = {
      {"0.03", {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7}},
      {"0.1", {25, 26}},
      {"0.2", {51}},
      {"0.25", {64, 64, 64, 63}},
      {"0.30", {76, 77}},
      {"0.35", {89, 89, 89, 90}},
      {"0.4", {102}},
      {"0.5", {127, 128}},
      {"0.75", {191, 191, 191, 192}},
      {"0.8", {204}},
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> skies;  // name, score
    bool bright;
    std::string leave_out;
    std::optional<std::pair<std::string, float>> want;
  } cases[] = {
      {"0.25 is dark", {{"d", "0.25"}, {"e", "0.30"}}, false, "", got("d", 0.25f)},
      {"0.30 is in no band (bright)", {{"e", "0.30"}}, true, "", std::nullopt},
      {"0.30 is in no band (dark)", {{"e", "0.30"}}, false, "", std::nullopt},
      {"dark takes the darkest, ends included", {{"a", "0.2"}, {"b", "0.03"}}, false, "", got("b", 0.03f)},
      {"bright ends included", {{"lo", "0.35"}, {"hi", "0.75"}, {"over", "0.8"}}, true, "", got("hi", 0.75f)},
      {"bright lower end", {{"lo", "0.35"}, {"over", "0.8"}}, true, "", got("lo", 0.35f)},
      {"dark tie: first name", {{"m", "0.1"}, {"c", "0.1"}, {"z", "0.2"}}, false, "", got("c", 0.1f)},
      {"bright tie: last name", {{"m", "0.5"}, {"c", "0.5"}, {"a", "0.4"}}, true, "", got("m", 0.5f)},
      {"leave-out", {{"m", "0.5"}, {"c", "0.5"}}, true, "m", got("c", 0.5f)},
      {"leave-out is exact", {{"m", "0.5"}}, true, "M", got("m", 0.5f)},
      {"nothing left", {{"m", "0.5"}}, true, "m", std::nullopt},
      {"no skies", {}, true, "", std::nullopt},
  };
  for (const Case& c : cases) {
    FakeImages fs;
    for (const auto& [name, score] : c.skies) add_six(fs, name, greys(at.at(score)));
    EXPECT_EQ(sky::Skies(fs).pick(c.bright, c.leave_out), c.want) << c.what;
  }
}

// Linear value of an 8-bit sRGB byte, as the cube stores it.
float linear(uint8_t v) {
  const float c = v / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

TEST(IwSky, LoadSixImagesAsTheyAre) {
  FakeImages fs;
  std::vector<RgbaImage> faces;
  for (size_t k = 0; k < 6; ++k) {
    faces.push_back(solid(4, uint8_t(30 + 40 * k), uint8_t(200 - 30 * k), 7));
    fs.files["day_" + std::string(sky::FACES[k])] = plain_iwi(faces.back());
  }
  const Cube cube = sky::Skies(fs).load("day", 0);
  EXPECT_EQ(fs.reads["day_ft"], 2);  // once to see it is no cube map, once as the +x face
  EXPECT_EQ(cube, tesk_bake::cube_from_rgba(faces, 0));
  ASSERT_EQ(cube.size, 4u);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(cube.faces[k][0], linear(uint8_t(30 + 40 * k)), 1e-5f) << k;
  EXPECT_EQ(sky::Skies(fs).load("day", 2).size, 2u);
}

TEST(IwSky, LoadFailures) {
  FakeImages fs;
  add_six(fs, "sky", solid(2, 1, 2, 3));
  fs.files.erase("sky_dn");
  add_six(fs, "notiwi", solid(2, 1, 2, 3));
  fs.files["notiwi_ft"] = Bytes{'D', 'D', 'S', ' ', 1, 2, 3, 4, 5, 6, 7, 8};
  add_six(fs, "cut", solid(2, 1, 2, 3));
  fs.files["cut_up"].resize(fs.files["cut_up"].size() - 1);
  const std::string not_iwi = error_of([&] { tesk_bake::iw::iwi::parse(fs.files["notiwi_ft"]); });
  const std::string cut_up = error_of([&] { tesk_bake::iw::iwi::decode(fs.files["cut_up"]); });

  struct Case {
    std::string sky, want;
  } cases[] = {
      {"sky", "no images/sky_dn.iwi for sky sky"},
      {"none", "no images/none_ft.iwi for sky none"},
      {"notiwi", not_iwi},  // no fall-back to the six faces
      {"cut", "sky face cut_up: " + cut_up},
  };
  const sky::Skies skies(fs);
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { skies.load(c.sky, 0); }), c.want) << c.sky;
  EXPECT_EQ(fs.reads.count("notiwi_bk"), 0u);
}

TEST(IwSky, LoadCubeMapSplitsTheFullLevelInFileOrder) {
  // Two mip levels of six distinct faces: the full-size level is split, part i being
  // game face i, and reoriented.
  struct Case {
    uint8_t version, format;
  } cases[] = {{6, 1}, {8, 1}, {13, 11}};
  for (const Case& c : cases) {
    const auto levels = w::chain(c.format, 8, 8, 6, 2, 5);
    w::Head h{.version = c.version, .format = c.format, .width = 8, .height = 8};
    if (c.version == 8)
      h.flags = 0x10000;
    else
      h.flag_byte = 0x04;
    FakeImages fs;
    fs.files["night_ft"] = w::file(h, levels);
    std::vector<RgbaImage> faces;
    const size_t part = levels[0].size() / 6;
    for (size_t i = 0; i < 6; ++i)
      faces.push_back(tesk_bake::iw::iwi::decode_level(
          c.format, 8, 8, std::span<const uint8_t>(levels[0]).subspan(i * part, part)));
    const Cube cube = sky::Skies(fs).load("night", 0);
    EXPECT_EQ(cube, sky::cube_from_game_faces(faces, 0)) << int(c.version);
    EXPECT_NE(cube, tesk_bake::cube_from_rgba(faces, 0)) << int(c.version);
    EXPECT_EQ(sky::Skies(fs).load("night", 4), sky::cube_from_game_faces(faces, 4)) << int(c.version);
  }
}

TEST(IwSky, LoadCubeMapReadsOnlyItsFrontAndHalvesToTheLimit) {
  // 1024-texel faces in A8 (one byte a texel) keep the file small; limit 256 halves twice.
  std::vector<RgbaImage> faces;
  for (size_t k = 0; k < 6; ++k) {
    RgbaImage f;
    f.width = f.height = 1024;
    f.pixels.assign(size_t(1024) * 1024 * 4, 255);
    for (size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = uint8_t(20 + 30 * k);
    faces.push_back(std::move(f));
  }
  FakeImages fs;
  fs.files["big_ft"] = cube_iwi(faces, 6, 4);
  for (std::string_view s : {"bk", "up", "dn", "rt", "lf"}) fs.files["big_" + std::string(s)] = plain_iwi(greys({1}));
  const Cube cube = sky::Skies(fs).load("big", 256);
  EXPECT_EQ(cube.size, 256u);
  EXPECT_EQ(fs.reads, (std::map<std::string, int>{{"big_ft", 1}}));
  // A8 decodes as white: every face is white whatever its alpha.
  for (const auto& face : cube.faces)
    for (float v : face) ASSERT_NEAR(v, 1.0f, 1e-5f);
}

// Which texel of the games' cube each level texel shows, from the numpy reference.
std::vector<std::array<uint32_t, 6>> reference_directions(uint32_t n) {
  const auto out = py::temp_path("tesk_iw_sky_");
  FILE* o = std::fopen(out.c_str(), "w");
  const int status = py::run_python({py::PYTHON, TESK_IW_SKY_PY, std::to_string(n)}, dup(fileno(o)));
  std::fclose(o);
  EXPECT_EQ(status, 0);
  std::vector<std::array<uint32_t, 6>> rows;
  std::ifstream f(out);
  for (std::array<uint32_t, 6> r; f >> r[0] >> r[1] >> r[2] >> r[3] >> r[4] >> r[5];) rows.push_back(r);
  std::filesystem::remove(out);
  return rows;
}

// Game face k texel (r, c) has its own colour: red by face, green by row, blue by column.
std::array<uint8_t, 3> colour_at(uint32_t k, uint32_t r, uint32_t c) {
  return {uint8_t(30 + 36 * k), uint8_t(20 + 50 * r), uint8_t(20 + 50 * c)};
}

TEST(IwSky, GameFacesTurnIntoLevelOrientation) {
  constexpr uint32_t n = 4;
  std::vector<RgbaImage> faces;
  for (uint32_t k = 0; k < 6; ++k) {
    RgbaImage f;
    f.width = f.height = n;
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) {
        const auto rgb = colour_at(k, r, c);
        f.pixels.insert(f.pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
      }
    faces.push_back(std::move(f));
  }
  const Cube cube = sky::cube_from_game_faces(faces, 0);
  ASSERT_EQ(cube.size, n);
  const auto rows = reference_directions(n);
  ASSERT_EQ(rows.size(), 6u * n * n);
  for (const auto& [f, r, c, sf, sr, sc] : rows) {
    const auto rgb = colour_at(sf, sr, sc);
    const float* t = &cube.faces[f][(size_t(r) * n + c) * 3];
    for (int i = 0; i < 3; ++i)
      ASSERT_NEAR(t[i], linear(rgb[i]), 1e-4f) << "face " << f << " texel " << r << "," << c << " channel " << i;
  }
  // Spot checks in words: the level's up face is the games' up face (+z, file face 4)
  // and its +z face the games' -y (file face 3).
  EXPECT_NEAR(cube.faces[2][0], linear(colour_at(4, 0, 0)[0]), 1e-4f);
  EXPECT_NEAR(cube.faces[4][0], linear(colour_at(3, 0, 0)[0]), 1e-4f);

  // Faces of mixed sizes are stretched to the largest first; the limit halves after.
  faces[2] = solid(2, 1, 2, 3);
  EXPECT_EQ(sky::cube_from_game_faces(faces, 0).size, 4u);
  EXPECT_EQ(sky::cube_from_game_faces(faces, 3).size, 2u);
  EXPECT_EQ(sky::cube_from_game_faces(faces, 1).size, 1u);
  faces.pop_back();
  EXPECT_EQ(error_of([&] { sky::cube_from_game_faces(faces, 0); }), "a sky needs six faces, got 5");
}

TEST(IwSky, IsTheSkySourceOfAssembly) {
  FakeImages fs;
  add_six(fs, "sky", greys({127, 128}));
  const sky::Skies skies(fs);
  const tesk_bake::ir::SkySource& source = skies;
  EXPECT_EQ(source.pick(true, ""), got("sky", 0.5f));
  EXPECT_EQ(source.load("sky", 0).size, 2u);
}

}  // namespace
