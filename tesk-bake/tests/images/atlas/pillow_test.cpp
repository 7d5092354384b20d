// Our decoders and encoders against Pillow, an independent reader of the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "core/error.h"
#include "images/atlas/atlas.h"
#include "support/pillow.h"


namespace tesk_bake::bake::atlas {
namespace {

using testing::PIL_IMAGES;
using testing::PYTHON;
using testing::read_file;
using testing::run_python;
using testing::temp_path;

// Result i belongs to file i. A file that Pillow refuses leaves an empty optional in its place, so
// the indices still match.
std::vector<std::optional<RgbaImage>> pillow(const std::vector<std::vector<uint8_t>>& files) {
  std::vector<std::optional<RgbaImage>> out;
  for (auto& r : testing::pillow_read(files)) {
    if (r) out.push_back(RgbaImage{std::move(r->rgba), r->width, r->height});
    else out.emplace_back();
  }
  return out;
}

// A longer request with the same seed begins with the same bytes as a shorter one; the 16-bit grey
// test relies on this.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// A PNG of any colour type and depth, with an optional palette and transparency chunk.
std::vector<uint8_t> png_file(uint32_t w, uint32_t h, uint8_t type, uint8_t depth, uint32_t seed, bool trns) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, depth, type, 0, 0, 0};
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  // Samples per texel by PNG colour type: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA
  // 4.
  uint32_t channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
  if (type == 3) {
    spng_plte plte{};
    plte.n_entries = 16;
    // The three ramps differ, so swapped channels would show: entry 15 is (240, 120, 75).
    for (uint32_t i = 0; i < 16; ++i) plte.entries[i] = {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5), 0};
    spng_set_plte(ctx.get(), &plte);
  }
  // PNG allows this chunk for types 0, 2 and 3 only, so callers must not ask for it with 4 or 6. A
  // palette gets an alpha per entry, here 0, 60, 120 and 180, and its remaining entries are
  // opaque. The other types get one key colour that turns transparent.
  if (trns) {
    spng_trns t{};
    if (type == 3) {
      t.n_type3_entries = 4;
      for (int i = 0; i < 4; ++i) t.type3_alpha[i] = uint8_t(i * 60);
    } else if (type == 0) {
      t.gray = 3;
    } else {
      t.red = 1, t.green = 2, t.blue = 3;
    }
    spng_set_trns(ctx.get(), &t);
  }
  // Rows are padded to whole bytes: 13 texels at 1 bit take 2 bytes, and 17 at 4 bits take 9.
  size_t row = (size_t(w) * channels * depth + 7) / 8;
  std::vector<uint8_t> px = random_bytes(row * h, seed);
  // At depth 8 the mask keeps an index below the 16 entries. At depth 4 a byte holds two indices,
  // neither of which can pass 15.
  if (type == 3)
    for (auto& b : px) b &= depth == 8 ? 0x0F : 0xFF;  // indices within the palette
  if (type == 0 && depth == 8 && trns)
    for (size_t i = 0; i < px.size(); i += 3) px[i] = 3;  // some texels hit the key
  // The samples are passed in the file's own layout, without conversion, and finalizing writes the
  // closing chunk that makes the buffer a complete file.
  EXPECT_EQ(spng_encode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int err = 0;
  // The caller owns the buffer libspng hands out and must release it with free. The returned
  // vector copies the bytes before buf is destroyed.
  std::unique_ptr<void, void (*)(void*)> buf(spng_get_png_buffer(ctx.get(), &len, &err), std::free);
  const uint8_t* p = static_cast<const uint8_t*>(buf.get());
  return {p, p + len};
}

// The pattern is only input for the lossy encoder; the pixels to expect come from Pillow's
// decoding of the same file. The fourth channel is ignored, as JPEG has no alpha.
std::vector<uint8_t> jpeg_file(uint32_t w, uint32_t h, int samp, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) px[(size_t(y) * w + x) * 4 + c] = uint8_t((x * (c + 3) + y * 5 + seed) % 256);
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // With a null buffer TurboJPEG allocates the output itself, so it has to go back through tjFree.
  // A pitch of 0 means tightly packed rows.
  EXPECT_EQ(tjCompress2(tj, px.data(), int(w), 0, int(h), TJPF_RGBA, &buf, &len, samp, 80, 0), 0);
  std::vector<uint8_t> out(buf, buf + len);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// A TGA: type 2/3 (or 10/11 run-length), 8, 24 or 32 bits, either origin.
std::vector<uint8_t> tga_file(uint32_t w, uint32_t h, uint8_t bits, bool rle, bool top, uint32_t seed) {
  uint8_t grey = bits == 8;
  std::vector<uint8_t> f(18, 0);
  f[2] = uint8_t((grey ? 3 : 2) + (rle ? 8 : 0));
  f[12] = uint8_t(w), f[13] = uint8_t(w >> 8), f[14] = uint8_t(h), f[15] = uint8_t(h >> 8);
  f[16] = bits;
  // The low bits give the number of alpha bits and 0x20 marks a top origin. The texel bytes are
  // written the same way for either origin, so this flag alone must make the decoder flip the
  // rows.
  f[17] = uint8_t((bits == 32 ? 8 : 0) | (top ? 0x20 : 0));
  const size_t bpp = bits / 8;
  // The loop below works forward so that copies cascade: texels 5, 6 and 7 repeat texel 4, giving
  // a run of four, and texel 8 is drawn afresh. Both packet kinds therefore occur.
  std::vector<uint8_t> px = random_bytes(size_t(w) * h * bpp, seed);
  // Runs of equal texels so that run packets appear.
  for (size_t i = bpp; i < px.size(); ++i)
    if ((i / bpp) % 5 < 3) px[i] = px[i - bpp];
  if (!rle) {
    f.insert(f.end(), px.begin(), px.end());
    return f;
  }
  for (uint32_t y = 0; y < h; ++y) {
    // Runs start anew on each row, so no packet crosses a row's end.
    size_t x = 0;
    while (x < w) {
      const uint8_t* t = &px[(size_t(y) * w + x) * bpp];
      size_t run = 1;
      while (x + run < w && run < 128 && std::memcmp(t, t + run * bpp, bpp) == 0) ++run;
      if (run > 1) {
        // The high bit marks a run and the low seven hold its length minus one: four texels give
        // 0x83, and the limit of 128 gives 0xFF.
        f.push_back(uint8_t(0x80 | (run - 1)));
        f.insert(f.end(), t, t + bpp);
      } else {
        // A raw packet of length one, since its count is also stored minus one.
        f.push_back(0);
        f.insert(f.end(), t, t + bpp);
      }
      x += run;
    }
  }
  return f;
}

TEST(AtlasAgainstPillow, DecodeLayouts) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<uint8_t> file;
  };
  Case cases[] = {
      {"grey 8", "a.png", png_file(13, 7, 0, 8, 1, false)},
      {"grey 8 with key", "a.png", png_file(13, 7, 0, 8, 2, true)},
      {"grey 1", "a.png", png_file(13, 7, 0, 1, 3, false)},
      {"grey 4", "a.png", png_file(13, 7, 0, 4, 3, false)},
      {"grey alpha", "a.png", png_file(9, 9, 4, 8, 4, false)},
      {"palette", "a.png", png_file(17, 5, 3, 8, 5, false)},
      {"palette with alpha", "a.png", png_file(17, 5, 3, 8, 6, true)},
      {"palette 4-bit", "a.png", png_file(17, 5, 3, 4, 6, false)},
      {"rgb 8", "a.png", png_file(11, 6, 2, 8, 7, false)},
      {"rgb 16", "a.png", png_file(11, 6, 2, 16, 8, false)},
      {"rgba 8", "a.png", png_file(11, 6, 6, 8, 9, false)},
      {"rgba 16", "a.png", png_file(11, 6, 6, 16, 10, false)},
      {"jpeg 4:2:0", "a.jpg", jpeg_file(37, 21, TJSAMP_420, 1)},
      {"jpeg 4:4:4", "a.jpeg", jpeg_file(16, 16, TJSAMP_444, 2)},
      {"jpeg grey", "a.jpg", jpeg_file(20, 9, TJSAMP_GRAY, 3)},
      {"tga 24 bottom", "a.tga", tga_file(10, 6, 24, false, false, 1)},
      {"tga 32 top", "a.tga", tga_file(10, 6, 32, false, true, 2)},
      {"tga 8 grey", "a.tga", tga_file(10, 6, 8, false, false, 3)},
      {"tga rle 24 bottom", "a.tga", tga_file(30, 7, 24, true, false, 4)},
      {"tga rle 32 top", "a.tga", tga_file(30, 7, 32, true, true, 5)},
      {"tga rle 32 bottom", "a.tga", tga_file(30, 7, 32, true, false, 6)},
  };
  std::vector<std::vector<uint8_t>> files;
  for (const Case& c : cases) files.push_back(c.file);
  // All files go to Pillow in one call. The fatal size check after it protects the indexing in the
  // loop.
  auto theirs = pillow(files);
  ASSERT_EQ(theirs.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(theirs[i]) << cases[i].name << ": Pillow refused the fixture";
    // The path serves only to select the decoder by its extension. Equality is exact for the JPEGs
    // too, so colour conversion and chroma upsampling have to agree with Pillow's to the last bit.
    RgbaImage ours = decode(cases[i].path, files[i]);
    EXPECT_EQ(ours, *theirs[i]) << cases[i].name;
  }
}

TEST(AtlasAgainstPillow, SixteenBitGreyTakesTheHighByte) {
  // Pillow opens 16-bit grey as 32-bit integers and clips them when converting, so
  // this layout is checked against the samples themselves.
  std::vector<uint8_t> f = png_file(4, 1, 0, 16, 11, false);
  RgbaImage ours = decode("g.png", f);
  // The same seed fills both files with the same leading bytes, so the first grey sample equals
  // the first red one. Only texel 0 can be compared this way: the second grey sample lands in the
  // green channel of the first RGB texel.
  auto theirs = pillow({png_file(4, 1, 2, 16, 11, false)});
  ASSERT_EQ(ours.pixels.size(), 16u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ours.pixels[i * 4], ours.pixels[i * 4 + 1]);
    EXPECT_EQ(ours.pixels[i * 4 + 3], 255);
  }
  // The same samples as the first channel of a 16-bit RGB file, which Pillow reads by
  // its high bytes.
  EXPECT_EQ(ours.pixels[0], theirs[0]->pixels[0]);
}

TEST(AtlasAgainstPillow, EncodedFilesReadBack) {
  // Random alpha is included, so texels with low alpha must keep their colour too.
  std::vector<RgbaImage> images = {RgbaImage{random_bytes(33 * 17 * 4, 1), 33, 17},
                                   RgbaImage{random_bytes(1 * 1 * 4, 2), 1, 1}};
  std::vector<std::vector<uint8_t>> files;
  for (const RgbaImage& img : images) files.push_back(encode_png(img).bytes);
  auto theirs = pillow(files);
  ASSERT_EQ(theirs.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(*theirs[i], images[i]);

  // JPEG: the quality-90 tables and no chroma subsampling, as Pillow reports them.
  tesk::BakedImage jpg = encode_jpeg(images[0]);
  auto path = temp_path("tesk_atlas_jpg_");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(jpg.bytes.data()), std::streamsize(jpg.bytes.size()));
  }
  auto report = temp_path("tesk_atlas_jpginfo_");
  // The script's report goes to this descriptor and is read back from the file once the script has
  // ended.
  int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_python({PYTHON, PIL_IMAGES, "jpeg", path.string()}, fd), 0);
  std::vector<uint8_t> text = read_file(report);
  std::filesystem::remove(path);
  std::filesystem::remove(report);
  // The example quantization tables of the JPEG standard, luminance here and chrominance below, in
  // row order.
  static const int LUMA[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int CHROMA[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  auto scaled = [](const int* t) {
    std::string s;
    // Quality 90 scales the base tables to 200 - 2 * 90 = 20 percent, with rounding: 16 becomes
    // 370 / 100 = 3, and 99 becomes 20. The division truncates, so the 50 must be added first.
    for (int i = 0; i < 64; ++i) s.append(i ? " " : "").append(std::to_string(std::max(1, (20 * t[i] + 50) / 100)));
    return s;
  };
  // The text must match the script's report character for character. Sampling 0 and three 1x1
  // layers both say that chroma has full resolution.
  std::string want = scaled(LUMA) + "\n" + scaled(CHROMA) + "\nsampling 0\nlayers 1:1x1 2:1x1 3:1x1\n";
  EXPECT_EQ(std::string(text.begin(), text.end()), want);
}

// Every image of the installed OpenArena archives decodes to Pillow's RGBA.
TEST(AtlasAgainstPillow, OpenArenaImages) {
  std::vector<std::string> args = {PYTHON, PIL_IMAGES, "pk3"};
  for (const char* dir : {"/usr/share/games/openarena/baseoa"}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".pk3") args.push_back(e.path().string());
  }
  // Only the three fixed arguments are there, so no archive was found.
  if (args.size() == 3) GTEST_SKIP() << "OpenArena data is not installed";
  // Directory order is unspecified; sorting makes the order of failures repeatable. The first
  // three arguments must stay in front.
  std::sort(args.begin() + 3, args.end());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not change or grow until the spawn is
  // done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child writes its records to standard output, now the pipe's write end, and has no use for
  // the read end.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, PYTHON.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its own write end, or the pipe would never report its end and the loop
  // below would wait forever.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "rb");
  // A gigabyte passes through the pipe: large reads, and buffers kept from one image to
  // the next (each fresh large buffer costs the sanitizer a mapping of its own).
  setvbuf(in, nullptr, _IOFBF, size_t{1} << 20);
  auto read = [&](void* p, size_t n) { return fread(p, 1, n, in) == n; };
  size_t images = 0, bad = 0;
  std::vector<uint8_t> file;
  RgbaImage theirs;
  // Each record is the name's length, the name, the file's size, the file, width, height and then
  // the RGBA pixels. The integers are read as raw 32-bit values. A failed read of the first length
  // ends the loop; one later in a record is fatal.
  for (;;) {
    uint32_t n;
    if (!read(&n, 4)) break;
    std::string name(n, '\0');
    uint32_t size, w, h;
    ASSERT_TRUE(read(name.data(), n) && read(&size, 4));
    file.resize(size);
    ASSERT_TRUE(read(file.data(), size) && read(&w, 4) && read(&h, 4));
    theirs.pixels.resize(size_t(w) * h * 4);
    theirs.width = w;
    theirs.height = h;
    ASSERT_TRUE(read(theirs.pixels.data(), theirs.pixels.size()));
    ++images;
    try {
      // bad goes up for each mismatch, but only the first ten are reported, so one broken decoder
      // does not flood the log.
      if (decode(name, file) != theirs && bad++ < 10) ADD_FAILURE() << name << " differs";
    } catch (const tesk::Error& e) {
      if (bad++ < 10) ADD_FAILURE() << name << ": " << e.message();
    }
  }
  fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  // A script that died between two records looks like a normal end of input above; its exit status
  // tells the two apart.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0u) << "of " << images;
  // Keeps the test from passing when the archives yield hardly any images.
  EXPECT_GT(images, 100u);
}

}  // namespace
}  // namespace tesk_bake::bake::atlas
