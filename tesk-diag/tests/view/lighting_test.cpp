/*
 * Checks the minimum, mean and maximum colour that image_stats takes from an image, and how
 * lighting_info gathers them for a level's lightmaps and light grid. Block-compressed formats are
 * compared with Pillow: generated images go to a temporary file, a Python script reads it, and its
 * results come back as one line per image in the same order. That comparison is skipped where
 * Pillow cannot be imported; the other tests work on small images built in memory.
 */
#include "view/lighting.h"
#include "view/view.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "level/level.h"

// POSIX leaves this declaration to the program. It is handed to the child processes so that Python
// runs in the same environment as the test.
extern char** environ;

namespace tesk_diag::view {
namespace {

using tesk::BakedImage;
using tesk::ColorSpace;
using tesk::ImageEncoding;

// A full path, since posix_spawn does not search PATH; another Python found there might lack
// Pillow.
const char* PYTHON = "/usr/bin/python3";

// Tries the import in a child process. A missing interpreter, a failed start, a signal or a
// non-zero exit all give false.
bool have_pil() {
  if (access(PYTHON, X_OK) != 0) return false;
  pid_t pid;
  char* argv[] = {const_cast<char*>(PYTHON), const_cast<char*>("-c"), const_cast<char*>("import PIL.Image"), nullptr};
  if (posix_spawn(&pid, PYTHON, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The size is not checked against the bytes, which lets tests claim dimensions that the data
// cannot fill.
BakedImage image(ImageEncoding e, uint32_t w, uint32_t h, std::vector<uint8_t> bytes, ColorSpace c) {
  BakedImage im;
  im.encoding = e;
  im.width = w;
  im.height = h;
  im.bytes = std::move(bytes);
  im.color = c;
  return im;
}

// Mode 14 of BC6H (16-bit endpoints): one colour per block, raw 31711 being 1.0.
std::vector<uint8_t> bc6_flat(uint32_t r, uint32_t g, uint32_t b) {
  std::vector<uint8_t> out(16, 0);
  size_t bit = 0;
  // Appends the low n bits of v, lowest first. The position carries over from call to call, so the
  // order of the calls is the block layout.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i, ++bit)
      if ((v >> i) & 1) out[bit / 8] |= uint8_t(1u << (bit % 8));
  };
  put(0x0F, 5);
  put(r & 1023, 10), put(g & 1023, 10), put(b & 1023, 10);
  for (uint32_t v : {r, g, b}) {
    // Four zero bits per channel make the second endpoint's difference zero, so both ends are the
    // same colour. The high bits follow in reverse, 15 down to 10. The header takes 5 + 30 + 3 *
    // 10 = 65 bits and the 63 index bits stay zero.
    put(0, 4);
    for (int k = 15; k >= 10; --k) put((v >> k) & 1, 1);
  }
  return out;
}

std::vector<uint8_t> random_blocks(ImageEncoding e, size_t count, std::mt19937& rng) {
  const size_t bpb = (e == ImageEncoding::Bc1 || e == ImageEncoding::Bc4) ? 8 : 16;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < count; ++i) {
    // Random bytes could give reserved modes or values above 1.0, so BC6H gets flat blocks with
    // raw values from 0 to 31711.
    if (e == ImageEncoding::Bc6h) {
      const auto b = bc6_flat(rng() % 31712, rng() % 31712, rng() % 31712);
      data.insert(data.end(), b.begin(), b.end());
      continue;
    }
    for (size_t k = 0; k < bpb; ++k) data.push_back(uint8_t(rng()));
    if (e == ImageEncoding::Bc7) {
      // Taken only after the block's bytes are appended, because growing the vector can move its
      // storage.
      uint8_t* p = data.data() + data.size() - 16;
      const uint32_t mode = rng() % 8;
      // A BC7 mode is the number of zero bits below the lowest set bit. For mode 2 the mask clears
      // the low three bits and then bit 2 is set, giving 100. This also rules out a zero first
      // byte, which is reserved.
      p[0] = uint8_t((p[0] & ~((2u << mode) - 1)) | (1u << mode));
    }
  }
  return data;
}

TEST(DiagImageStats, AgainstPillow) {
  if (!have_pil()) GTEST_SKIP() << "Debian's python3-pil is not installed (/usr/bin/python3 cannot import PIL)";
  struct Format {
    ImageEncoding e;
    const char* fourcc;
    uint32_t dxgi;
  };
  const Format formats[] = {{ImageEncoding::Bc1, "DXT1", 0}, {ImageEncoding::Bc3, "DXT5", 0},
                            {ImageEncoding::Bc4, "ATI1", 0}, {ImageEncoding::Bc5, "ATI2", 0},
                            {ImageEncoding::Bc6h, "DX10", 95}, {ImageEncoding::Bc7, "DX10", 98}};
  std::mt19937 rng(35);
  // The pointers refer to the formats array, which must outlive this list.
  std::vector<std::pair<const Format*, BakedImage>> cases;
  for (const Format& f : formats)
    for (ColorSpace c : {ColorSpace::Srgb, ColorSpace::Linear}) {
      const uint32_t w = 16, h = 12;
      cases.emplace_back(&f, image(f.e, w, h, random_blocks(f.e, (w / 4) * (h / 4), rng), c));
    }
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  const auto in = dir / ("tesk_diag_stats_in_" + std::to_string(getpid()));
  const auto out = dir / ("tesk_diag_stats_out_" + std::to_string(getpid()));
  {
    // The stream lives in its own block so that it is flushed and closed before the script opens
    // the file.
    std::ofstream f(in, std::ios::binary);
    for (const auto& [fmt, im] : cases) {
      // Pillow writes BC6H as linear bytes whatever the colour space.
      const uint32_t srgb = fmt->e != ImageEncoding::Bc6h && im.color == ColorSpace::Srgb;
      // Each record is the four-character code, these five 32-bit numbers in the machine's byte
      // order, then the image bytes. Nothing separates the records, so the byte count comes last
      // here to tell where the next one starts.
      const uint32_t head[5] = {fmt->dxgi, im.width, im.height, srgb, uint32_t(im.bytes.size())};
      f.write(fmt->fourcc, 4);
      f.write(reinterpret_cast<const char*>(head), sizeof head);
      f.write(reinterpret_cast<const char*>(im.bytes.data()), std::streamsize(im.bytes.size()));
    }
  }
  std::string script = std::string(TESK_DIAG_TESTS) + "/view/pil_stats.py";
  // posix_spawn takes non-const argument pointers, so the strings are held in locals that last
  // through the call.
  std::string a1 = in.string(), a2 = out.string();
  std::string script_arg = script;
  char* argv[] = {const_cast<char*>(PYTHON), script_arg.data(), a1.data(), a2.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, PYTHON, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream lines(out);
  for (const auto& [fmt, im] : cases) {
    SCOPED_TRACE(std::string(tesk::encoding_name(fmt->e)) + (im.color == ColorSpace::Srgb ? " srgb" : " linear"));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream ss(line);
    // The line holds minimum, mean and maximum, each as red, green and blue; the mean of green is
    // at 3 * 1 + 1 = 4.
    float want[9];
    for (float& v : want) ss >> v;
    const auto got = image_stats(im);
    ASSERT_TRUE(got);
    const Vec3 ours[3] = {got->min, got->mean, got->max};
    // Pillow truncates BC6H to linear bytes; its BC5 leaves blue at 0 where ours is full.
    const float tol = fmt->e == ImageEncoding::Bc6h ? 1.5f / 255 : 1e-5f;
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) {
        if (fmt->e == ImageEncoding::Bc5 && c == 2) continue;
        EXPECT_NEAR(ours[k][c], want[3 * k + c], tol) << "stat " << k << " channel " << c;
      }
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

TEST(DiagImageStats, EdgeCases) {
  // A 3 x 3 BC1 image reads one 8-byte block: a trailing second block is ignored.
  std::vector<uint8_t> black_white = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  auto s = image_stats(image(ImageEncoding::Bc1, 3, 3, black_white, ColorSpace::Srgb));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max, (Vec3{0, 0, 0}));
  // Alpha is left out: values of 0 and 9 neither weight the colour nor change the mean.
  s = image_stats(image(ImageEncoding::Rgba8, 2, 1, {255, 255, 255, 0, 255, 255, 255, 9}, ColorSpace::Srgb));
  EXPECT_EQ(s->mean, (Vec3{1, 1, 1}));
  s = image_stats(image(ImageEncoding::Rgba8, 1, 1, {128, 0, 255, 0}, ColorSpace::Linear));
  EXPECT_FLOAT_EQ(s->mean.x, 128.0f / 255.0f);
  EXPECT_EQ(s->max.z, 1.0f);
  // PNG and JPEG data is refused for its encoding, as four bytes would be enough for one RGBA
  // pixel.
  EXPECT_FALSE(image_stats(image(ImageEncoding::Png, 1, 1, {1, 2, 3, 4}, ColorSpace::Srgb)));
  EXPECT_FALSE(image_stats(image(ImageEncoding::Jpeg, 1, 1, {1, 2, 3, 4}, ColorSpace::Srgb)));
  EXPECT_FALSE(image_stats(image(ImageEncoding::Rgba8, 1, 1, {}, ColorSpace::Srgb)));
  EXPECT_FALSE(image_stats(image(ImageEncoding::Bc7, 4, 4, {1, 2, 3}, ColorSpace::Srgb)));  // too short
  // An 8 x 8 image needs 2 * 2 blocks of 8 bytes, 32 in all, and has none.
  EXPECT_FALSE(image_stats(image(ImageEncoding::Bc1, 8, 8, {}, ColorSpace::Srgb)));
  // A huge claimed size over a few bytes is refused, not allocated.
  EXPECT_FALSE(image_stats(image(ImageEncoding::Bc1, 0xffffffffu, 0xffffffffu, black_white, ColorSpace::Srgb)));
}

TEST(DiagLightingInfo, PagesGridAndStatsOnRequest) {
  tesk::BakedLevel l;
  const BakedImage white = image(ImageEncoding::Rgba8, 1, 1, {255, 255, 255, 255}, ColorSpace::Linear);
  const BakedImage png = image(ImageEncoding::Png, 1, 1, {1}, ColorSpace::Linear);
  tesk::BakedLightmap a;
  a.color = white;
  a.color.width = 7;
  a.gain = 1.5f;
  a.l1 = std::array<BakedImage, 3>{white, white, png};  // the blue band gives no statistics
  a.styles.resize(2);
  tesk::BakedLightmap b = a;
  b.l1 = std::array<BakedImage, 3>{white, white, white};
  b.sun_visibility = white;
  // The bump images are empty, yet has_bump is true: it reports that the set is present, not that
  // it holds pixels.
  b.bump = std::array<BakedImage, 3>{};
  l.lightmaps = {a, b};
  tesk::BakedLightGrid g;
  g.ambient = white;
  g.directional = png;
  g.origin = {1, 2, 3};
  g.step = {64, 64, 128};
  g.dims = {4, 5, 6};
  l.light_grid = g;

  const LightingInfo plain = lighting_info(l, false);
  ASSERT_EQ(plain.lightmaps.size(), 2u);
  EXPECT_EQ(plain.lightmaps[0].width, 7u);
  EXPECT_EQ(plain.lightmaps[0].gain, 1.5f);
  EXPECT_EQ(plain.lightmaps[0].styles, 2u);
  EXPECT_TRUE(plain.lightmaps[0].has_l1);
  EXPECT_FALSE(plain.lightmaps[0].has_sun);
  EXPECT_TRUE(plain.lightmaps[1].has_sun && plain.lightmaps[1].has_bump);
  EXPECT_EQ(plain.lightmaps[0].color_encoding, ImageEncoding::Rgba8);
  for (const auto& p : plain.lightmaps) EXPECT_FALSE(p.color_stats || p.l1_stats || p.sun_stats);
  ASSERT_TRUE(plain.grid);
  EXPECT_EQ(plain.grid->origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(plain.grid->step, (Vec3{64, 64, 128}));
  EXPECT_EQ(plain.grid->dims, (std::array<uint32_t, 3>{4, 5, 6}));
  EXPECT_FALSE(plain.grid->ambient_stats);

  const LightingInfo full = lighting_info(l, true);
  EXPECT_TRUE(full.lightmaps[0].color_stats);
  // The three bands give statistics together or not at all, so the PNG in the last one leaves the
  // whole set empty.
  EXPECT_FALSE(full.lightmaps[0].l1_stats);
  ASSERT_TRUE(full.lightmaps[1].l1_stats);
  EXPECT_FLOAT_EQ((*full.lightmaps[1].l1_stats)[0].max.x, 1.0f);  // (255 - 128) / 127
  EXPECT_TRUE(full.lightmaps[1].sun_stats);
  // The grid's two images are judged separately: the PNG costs only the directional statistics.
  EXPECT_TRUE(full.grid->ambient_stats);
  EXPECT_FALSE(full.grid->directional_stats);
  EXPECT_FALSE(lighting_info(tesk::BakedLevel{}, true).grid);

  // The level is passed again because the statistics are worked out from its images and added to
  // an existing Retained.
  const Retained r = Retained::with_lighting_stats(Retained::from_baked(l), l);
  EXPECT_TRUE(r.lighting.lightmaps[1].l1_stats);
}

}  // namespace
}  // namespace tesk_diag::view
