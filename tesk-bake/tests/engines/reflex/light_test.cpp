/*
 * Builds light files from a LightSpec and checks light::parse, the cube volume made by grid_cube
 * and the reflection probes made by scene_probes. Damaged or oversized headers must give an exact
 * error text. Number decoding and the lighting sum are compared with Python scripts run over the
 * same bytes, and probe pixels with Pillow's decoder, so the expected values do not come from the
 * code under test. The generated input uses fixed seeds.
 */
#include "engines/reflex/assets/light.h"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "core/error.h"
#include "core/log.h"
#include "engines/reflex/writers.h"
#include "support/pillow.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
namespace py = tesk_bake::testing;

std::string error_of(const std::vector<uint8_t>& bytes) {
  try {
    light::parse(bytes);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

constexpr uint16_t ONE = 0x3C00;  // 1.0 as a half

// Puts the given half at indices 3, 7 and 11 and 1.0 in the last value, leaving the other 24 at
// zero. The +x red value of such a cell is the constant itself: 0x4000, which is 2.0, gives 2.
std::array<uint16_t, 28> lit(uint16_t constant) {
  std::array<uint16_t, 28> v{};
  v[3] = v[7] = v[11] = constant;
  v[27] = ONE;
  return v;
}

// The fields not set here keep the defaults of LightSpec, such as the spacing of 32 seen in the
// error texts below. dims and cells are not checked against each other, so a test can make them
// disagree.
LightSpec grid(std::array<uint32_t, 3> dims, std::vector<std::array<uint16_t, 28>> cells) {
  LightSpec s;
  s.dims = dims;
  s.cells = std::move(cells);
  return s;
}

// Python's struct, run once over a file, for the values of its lines.
std::vector<double> python_lines(const std::string& script, const std::vector<uint8_t>& file) {
  const auto in = py::temp_path("tesk_reflex_light_in_"), out = py::temp_path("tesk_reflex_light_out_");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  FILE* o = std::fopen(out.c_str(), "w");
  // dup gives the call a descriptor of its own, separate from the one that fclose(o) closes
  // afterwards.
  const int status = py::run_python({py::PYTHON, "-c", script, in.string()}, dup(fileno(o)));
  std::fclose(o);
  std::vector<double> values;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) values.push_back(std::stod(line));
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  // This check does not stop the test, so on failure the caller may get too few values; the
  // callers assert the size before they index.
  EXPECT_EQ(status, 0);
  return values;
}

// A file that cannot be opened gives an empty string. As a script that prints nothing, which the
// caller's size check then catches.
std::string file_text(const char* path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ReflexLight, RefusedFiles) {
  auto with = [](auto edit) {
    // Starts from a valid file of eight cells. An edit changes the header's values but not the
    // cells, so the header can claim more than the file holds.
    LightSpec s = grid({2, 2, 2}, std::vector<std::array<uint16_t, 28>>(8, lit(ONE)));
    edit(s);
    return write_light(s);
  };
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Where a case breaks two rules, the text shows which check comes first: magic before version.
  // 0x4000 * 0x4000 cells are refused as a grid, while 0x2000 * 0x2000 pass that check and fail on
  // the file's size, 60 + 67108864 * 57 = 3825205308 bytes.
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {std::vector<uint8_t>(59, 0), "59 bytes is too short for a light file"},
      {with([](LightSpec& s) { s.magic = 0x1324, s.version = 9; }), "magic 0x1324 is not a light file"},
      {with([](LightSpec& s) { s.version = 3; }), "light file version 3 is not read"},
      {with([](LightSpec& s) { s.dims = {0, 8, 8}; }), "light grid of [0, 8, 8] cells at 32 units"},
      {with([](LightSpec& s) { s.spacing = 0; }), "light grid of [2, 2, 2] cells at 0 units"},
      {with([](LightSpec& s) { s.spacing = -64; }), "light grid of [2, 2, 2] cells at -64 units"},
      {with([](LightSpec& s) { s.spacing = NAN; }), "light grid of [2, 2, 2] cells at NaN units"},
      {with([](LightSpec& s) { s.dims = {0x4000, 0x4000, 1}; }), "light grid of [16384, 16384, 1] cells at 32 units"},
      // The product of three u32 values passes 64 bits.
      {with([](LightSpec& s) { s.dims = {0xffffffff, 0xffffffff, 0xffffffff}; }),
       "light grid of [4294967295, 4294967295, 4294967295] cells at 32 units"},
      {cut(with([](LightSpec&) {}), 515), "8 cells need 516 bytes of probes, file has 515"},
      {with([](LightSpec& s) { s.dims = {0x2000, 0x2000, 1}; }), "67108864 cells need 3825205308 bytes of probes, file has 516"},
      // A huge face size and mip count: the first record cannot fit, found at once.
      {with([](LightSpec& s) { s.probe_section = true, s.probe_count = 1, s.face = s.mips = 0xffffffff; }),
       "a reflection probe record runs past the end of the file"},
      {with([](LightSpec& s) { s.probe_section = true, s.probe_count = 0xffffffff, s.face = 4, s.mips = 1; }),
       "a reflection probe record runs past the end of the file"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(error_of(bytes), message);
  // The header takes 60 bytes and a cell 57, one more than its 28 halves: 60 + 8 * 57 = 516. A
  // file that ends there has no probe section and is still valid.
  EXPECT_EQ(with([](LightSpec&) {}).size(), 516u);
  EXPECT_TRUE(light::parse(with([](LightSpec&) {})).probes.empty());
}

TEST(ReflexLight, HalvesAgainstPythonStruct) {
  // These cover zero, the smallest subnormal of either sign, the largest finite half, about a
  // third, NaN and both infinities. The script turns NaN and the infinities into 0, which is what
  // the parser has to give for them.
  const uint16_t halves[] = {0x0000, 0x0001, 0x7bff, 0x7c00, 0x7e00, 0x8001, 0x3555, 0xfc00};
  std::array<uint16_t, 28> cell{};
  for (size_t i = 0; i < 8; ++i) cell[i] = halves[i];
  const auto bytes = write_light(grid({1, 1, 1}, {cell}));
  const auto l = light::parse(bytes);
  const auto want = python_lines(
      "import struct, sys\nd = open(sys.argv[1], 'rb').read()\nfor i in range(8):\n"
      "    v = struct.unpack_from('<e', d, 60 + 2 * i)[0]\n    print(repr(0.0 if v != v or abs(v) == float('inf') else v))\n",
      bytes);
  ASSERT_EQ(want.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(double(l.grid[i]), want[i]) << i;
  EXPECT_EQ(l.grid[1], std::ldexp(1.0f, -24));
  EXPECT_EQ(l.grid[2], 65504.0f);
}

TEST(ReflexLight, GridCubeAgainstTheGeneralExpression) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coef(-2, 2);
  std::vector<std::array<uint16_t, 28>> cells(3 * 2 * 4);
  for (auto& c : cells) {
    for (size_t i = 0; i < 27; ++i) {
      // Quantised to the halves the file stores: 1/64 steps stay exact.
      const int q = int(std::lround(coef(rng) * 64));
      // A multiple of 1/64 no larger than 2 needs at most 8 significant bits, and a half has 11,
      // so the encoding below loses nothing.
      const float v = float(q) / 64;
      uint16_t h = v < 0 ? 0x8000 : 0;
      float a = std::fabs(v);
      if (a != 0) {
        int e;
        const float m = std::frexp(a, &e);  // a = m·2^e, m in [0.5, 1)
        // A half stores 1.f * 2^(x - 15), and m·2^e equals 2m·2^(e - 1), so the stored exponent is
        // e - 1 + 15 = e + 14. For 1.5, m is 0.75 and e is 1: exponent 15 and fraction 512 give
        // 0x3E00.
        h |= uint16_t(((e + 14) << 10) | (uint16_t(std::lround((m * 2 - 1) * 1024)) & 1023));
      }
      c[i] = h;
    }
    c[27] = ONE;
  }
  LightSpec s = grid({3, 2, 4}, cells);
  s.origin = {1, 2, 3};
  s.spacing = 16;
  const auto bytes = write_light(s);
  const auto vol = light::parse(bytes).grid_cube();
  const auto want = python_lines(file_text(TESK_REFLEX_LIGHT_PY), bytes);
  // Six faces of 24 cells with three channels each, printed in that nesting, so the value for f, d
  // and c is at (f * 24 + d) * 3 + c. A script that failed would leave the list short.
  ASSERT_EQ(want.size(), 6u * 24 * 3);
  for (size_t f = 0; f < 6; ++f)
    for (size_t d = 0; d < 24; ++d)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(vol.faces[f][d][c], want[(f * 24 + d) * 3 + size_t(c)], 1e-5) << f << " " << d;
  // File layer k lies at map z 3 + 16k, so level z −(3 + 16k); the volume starts at
  // the file's last layer, k = 3.
  EXPECT_EQ(vol.origin, (tesk::Vec3{1, 2, -(3 + 3 * 16)}));
  EXPECT_EQ(vol.cell, (tesk::Vec3{16, 16, 16}));
  EXPECT_EQ(vol.dims, (std::array<uint32_t, 3>{3, 2, 4}));
}

TEST(ReflexLight, CellsWithoutLightTakeTheirNeighbours) {
  const uint16_t TWO = 0x4000, FOUR = 0x4400;
  const std::array<uint16_t, 28> dark{};
  struct Case {
    std::array<uint32_t, 3> dims;
    std::vector<std::array<uint16_t, 28>> cells;
    std::vector<float> want;  // the +x red value per volume cell
  } cases[] = {
      {{3, 1, 1}, {dark, lit(TWO), dark}, {2, 2, 2}},
      {{3, 1, 1}, {lit(TWO), dark, dark}, {2, 2, 2}},
      // Two passes meet in the middle: dilation, not the mean, fills it.
      {{5, 1, 1}, {lit(TWO), dark, dark, dark, lit(FOUR)}, {2, 2, 3, 4, 4}},
      // Past four passes the grid's mean fills the rest.
      {{7, 1, 1}, {lit(TWO), dark, dark, dark, dark, dark, dark}, {2, 2, 2, 2, 2, 2, 2}},
      {{2, 1, 1}, {dark, dark}, {0, 0}},
      // The z layers are reversed.
      {{1, 1, 2}, {lit(TWO), lit(FOUR)}, {4, 2}},
  };
  for (const auto& c : cases) {
    // In the row of five, the first pass fills cells 1 and 3 with 2 and 4, and the second gives
    // cell 2 their mean, 3. A pass has to read the values from before it began: filling in place
    // from the left would already put 2 in cell 2.
    const auto vol = light::parse(write_light(grid(c.dims, c.cells))).grid_cube();
    std::vector<float> got;
    for (const auto& v : vol.faces[0]) got.push_back(v.x);
    EXPECT_EQ(got, c.want);
  }
  // Six passes needed, four allowed: the last cells take the mean of the five filled.
  std::vector<std::array<uint16_t, 28>> far(7, dark);
  far[0] = lit(TWO);
  // The passes carry this 4 one cell further each time, to cells 2, 3, 4 and 5. Cell 6 is left for
  // the mean over the filled cells, one 2 and five 4s: 22 / 6, about 3.67.
  far[1] = lit(FOUR);
  const auto vol = light::parse(write_light(grid({7, 1, 1}, far))).grid_cube();
  EXPECT_FLOAT_EQ(vol.faces[0][6].x, (2 + 4 * 5) / 6.0f);
}

// Keeps the low byte of each draw; the same size and seed give the same bytes.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Turns an sRGB byte into linear light with the standard curve. Byte 10 is 0.0392 and takes the
// straight part, giving about 0.00304; from byte 11 on the power applies.
float srgb(uint8_t b) {
  const float x = float(b) / 255.0f;
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

TEST(ReflexLight, ProbesDecodeAndMirror) {
  LightSpec s = grid({1, 1, 1}, {lit(ONE)});
  s.probe_section = true;
  s.probe_count = 2;
  const uint64_t h = light::face_chain_bytes(64, 5);
  // The chain is stored in blocks of 4 × 4 pixels with 8 bytes each: 16 × 16 blocks for 64 pixels,
  // then 8 × 8, 4 × 4, 2 × 2 and 1, in all 341 blocks or 2728 bytes.
  EXPECT_EQ(h, (256u + 64 + 16 + 4 + 1) * 8);
  std::array<std::vector<uint8_t>, 6> faces;
  // A seed for each face makes the six differ, so reading a neighbouring face would show.
  for (uint32_t f = 0; f < 6; ++f) faces[f] = noise(h, 10 + f);
  s.probes = {{{10, 20, 30}, faces}, {{0, 0, 0}, faces}};
  const auto bytes = write_light(s);
  const auto l = light::parse(bytes);
  ASSERT_EQ(l.probes.size(), 2u);
  // Only the largest level is kept, 256 blocks of 8 bytes = 2048; the smaller levels are stepped
  // over to reach the next face.
  EXPECT_EQ(l.probes[0].faces[2], std::vector<uint8_t>(faces[2].begin(), faces[2].begin() + 2048));
  const auto probes = l.scene_probes();
  ASSERT_EQ(probes.size(), 2u);
  const auto& p = probes[0];
  EXPECT_EQ(p.size, 64u);
  EXPECT_EQ(p.placement.pos, (tesk::Vec3{10, 20, -30}));
  // The influence box reaches 768 units each way from the level position, whose z is already
  // negated: 10 - 768 = -758 and -30 - 768 = -798.
  EXPECT_EQ(p.placement.influence.lo, (tesk::Vec3{-758, -748, -798}));
  EXPECT_EQ(p.placement.influence.hi, (tesk::Vec3{778, 788, 738}));
  EXPECT_EQ(p.placement.priority, 2);
  EXPECT_EQ(p.placement.fade, 128.0f);
  EXPECT_EQ(p.placement.intensity, 1.0f);

  // Face +x of the probe is the file's +x face mirrored left to right. Bilinear
  // sampling at f32 texel centres mixes in up to ~1e-5 of a neighbour.
  const auto want = py::pillow_decode({{1, 64, 64, std::vector<uint8_t>(faces[0].begin(), faces[0].begin() + 2048)}});
  // Pillow's result has four channels a pixel and the probe has three, hence the different strides
  // below. The comparison maps column c to 63 - c and makes Pillow's bytes linear first.
  ASSERT_EQ(want.size(), 64u * 64 * 4) << "Pillow did not decode";
  for (uint32_t r = 0; r < 64; ++r)
    for (uint32_t c = 0; c < 64; ++c)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(p.faces[0][(r * 64 + c) * 3 + size_t(ch)], srgb(want[(r * 64 + (63 - c)) * 4 + size_t(ch)]), 1e-5)
            << r << " " << c;
}

TEST(ReflexLight, OtherProbeSizesAndPrefixes) {
  LightSpec s = grid({1, 1, 1}, {lit(ONE)});
  s.probe_section = true;
  s.probe_count = 1;
  s.face = 32;
  s.mips = 6;
  const uint64_t h = light::face_chain_bytes(32, 6);
  // Levels of 4, 2 and 1 pixels still take a whole block each, which gives the last three ones.
  EXPECT_EQ(h, (64u + 16 + 4 + 1 + 1 + 1) * 8);
  std::array<std::vector<uint8_t>, 6> faces;
  for (auto& f : faces) f = noise(h, 3);
  s.probes = {{{1, 2, 3}, faces}};
  const auto bytes = write_light(s);
  tesk::log::Capture log;
  const auto l = light::parse(bytes);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tesk_bake::reflex::light: reflex light probes are 32px with 6 mips"});
  ASSERT_EQ(l.probes.size(), 1u);
  // The top level of a 32 pixel face is 8 × 8 blocks, 512 bytes.
  EXPECT_EQ(l.probes[0].faces[5].size(), 512u);
  // Logged also without records; the expected size is not.
  log.clear();
  // Without records the header still names a face size and mip count, and those alone decide about
  // the log line. Of the next two parses only the first, at 32 pixels, may log.
  s.probe_count = 0;
  s.probes.clear();
  light::parse(write_light(s));
  s.face = 64, s.mips = 5;
  light::parse(write_light(s));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tesk_bake::reflex::light: reflex light probes are 32px with 6 mips"});
  EXPECT_TRUE(l.scene_probes().empty());  // not 64 × 64: dropped silently
  // Mip counts past 32 add one block each, without looping over them.
  EXPECT_EQ(light::face_chain_bytes(64, 40), light::face_chain_bytes(64, 32) + 8 * 8);
  // The first level alone is 2^30 × 2^30 blocks of 8 bytes, 2^63 bytes, so the width has to be
  // rounded up to blocks and summed in 64 bits.
  EXPECT_EQ(light::face_chain_bytes(0xffffffff, 0xffffffff) > (uint64_t{1} << 62), true);

  // Prefixes: short of the cells fail; up to the probe header there is no section;
  // inside the records the record fails.
  const size_t p = 60 + 57;
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    const std::string e = error_of(cut);
    if (n < p) EXPECT_NE(e, "no error") << n;
    else if (n < p + 16) EXPECT_EQ(e, "no error") << n;
    else EXPECT_EQ(e, "a reflection probe record runs past the end of the file") << n;
  }
}

}  // namespace
