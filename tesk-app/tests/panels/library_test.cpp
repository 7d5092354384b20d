// The Library's scan and cards as plain state: which files become cards, their order,
// their pictures and errors, the hand-over of a scan's list and the filter.
#include "panels/library/library.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/cpu.h"
#include "core/pool.h"
#include "levels.h"
#include "panels/library/reduce_kernels.h"
#include "shell/rgba.h"
#include "shell/settings.h"
#include "text/unicode.h"

namespace {

using namespace tesk_app::ui::library;
using panels_test::LevelSpec;
using panels_test::raw_image;
using panels_test::write_level;
namespace fs = std::filesystem;

struct LibraryTest : ::testing::Test {
  tesk::fixture::TempDir tmp;
  fs::path root{tmp.path()};
  void TearDown() override {
    card_hook = nullptr;
    send_hook = nullptr;
    tesk::pool::set_threads(0);
  }
  std::vector<Card> scan(std::vector<fs::path> dirs) { return scan_folders(dirs); }
};

TEST_F(LibraryTest, OnlyLowerCaseTeskFilesBecomeCards) {
  const fs::path d = root / "levels";
  write_level(d / "a.tesk", {});
  for (const char* n : {"b.krin", "c.quib", ".tesk", "d.TESK"}) std::ofstream(d / n) << "x";
  auto cards = scan({d});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].path, d / "a.tesk");
  EXPECT_FALSE(cards[0].error) << *cards[0].error;
  EXPECT_EQ(cards[0].name, "sample");
  EXPECT_EQ(cards[0].kind, "native");
  EXPECT_EQ(cards[0].bytes, fs::file_size(d / "a.tesk"));
}

TEST_F(LibraryTest, FoldersKeepOrderAndDropOnlyEmptyEntries) {
  tesk_app::settings::Settings s;
  s.output_dir = "/out";
  s.library = {"/b", "", "/a", "/b"};
  EXPECT_EQ(folders(s), (std::vector<fs::path>{"/out", "/b", "/a", "/b"}));
  s.output_dir.clear();
  s.library.clear();
  EXPECT_TRUE(folders(s).empty());
  EXPECT_TRUE(scan({}).empty());
}

TEST_F(LibraryTest, CardsSortByNameBytewiseThenPath) {
  write_level(root / "1.tesk", {.name = "alpha"});
  write_level(root / "2.tesk", {.name = "Zeta"});
  write_level(root / "b" / "3.tesk", {.name = "same"});
  write_level(root / "a" / "4.tesk", {.name = "same"});
  auto cards = scan({root});
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].name, "Zeta");
  EXPECT_EQ(cards[1].name, "alpha");
  EXPECT_EQ(cards[2].path, root / "a" / "4.tesk");
  EXPECT_EQ(cards[3].path, root / "b" / "3.tesk");
}

TEST_F(LibraryTest, UnreadableFilesAreCardsWithTheirError) {
  fs::create_directories(root);
  fs::create_symlink(root / "nowhere.tesk", root / "x.tesk");
  std::ofstream(root / "y.tesk") << "not a level";
  auto cards = scan({root});
  ASSERT_EQ(cards.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(cards[i].name, i == 0 ? "x" : "y");
    ASSERT_TRUE(cards[i].error);
    EXPECT_FALSE(cards[i].error->empty());
    EXPECT_FALSE(cards[i].picture);
    EXPECT_TRUE(cards[i].title.empty() && cards[i].kind.empty());
  }
  EXPECT_NE(cards[0].error->find("x.tesk: No such file"), std::string::npos) << *cards[0].error;
  EXPECT_EQ(*cards[1].error, (root / "y.tesk").string() + " is not a tesk level");
  EXPECT_EQ(cards[0].bytes, 0u);
  EXPECT_EQ(cards[1].bytes, fs::file_size(root / "y.tesk"));  // sized though not a level
}

struct PictureCase {
  const char* what;
  std::vector<tesk::BakedImage> shots;
  std::optional<tesk::BakedImage> minimap;
  std::optional<std::array<uint32_t, 2>> size;  // none: no picture
};

TEST_F(LibraryTest, PictureChoiceAndReduction) {
  const PictureCase cases[] = {
      {"the narrowest shot, reduced",
       {raw_image(1920, 2), raw_image(512, 288), raw_image(3840, 2)},
       raw_image(8, 8),
       std::array<uint32_t, 2>{320, 180}},
      {"the first of two equally narrow shots", {raw_image(400, 100), raw_image(400, 400)}, {}, std::array<uint32_t, 2>{320, 80}},
      {"a minimap not wider than a card", {}, raw_image(300, 100), std::array<uint32_t, 2>{300, 100}},
      {"a flat picture keeps a row", {}, raw_image(1000, 1), std::array<uint32_t, 2>{320, 1}},
      {"an undecodable chosen shot hides the minimap", {panels_test::junk_image(10, 10), raw_image(64, 64)}, raw_image(8, 8), {}},
      {"nothing at all", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = root / "p.tesk";
    write_level(p, {.name = "pic", .shots = c.shots, .minimap = c.minimap});
    Card card = tesk_app::ui::library::card(p);
    EXPECT_FALSE(card.error) << *card.error;
    ASSERT_EQ(card.picture.has_value(), c.size.has_value());
    if (!c.size) continue;
    EXPECT_EQ(card.picture->pixels.width, (*c.size)[0]);
    EXPECT_EQ(card.picture->pixels.height, (*c.size)[1]);
    EXPECT_EQ(card.picture->pixels.pixels.size(), size_t((*c.size)[0]) * (*c.size)[1] * 4);
    EXPECT_EQ(card.picture->name, "pic");
  }
}

tesk::BakedImage jpeg_image(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / (size_t(w) * 3) * 5);
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  unsigned char* out = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(tjCompress2(tj.get(), rgb.data(), int(w), 0, int(h), TJPF_RGB, &out, &len, TJSAMP_420, 85, 0), 0);
  tesk::BakedImage im;
  im.encoding = tesk::ImageEncoding::Jpeg;
  im.width = w, im.height = h;
  im.bytes.assign(out, out + len);
  tjFree(out);
  return im;
}

// Cards built one after another on one thread (the scan decodes into a buffer it keeps
// from card to card) hold exactly the plain decode of the chosen image, reduced: larger
// pictures after smaller ones and back, pictures not wider than a card, a shot that does
// not decode between two that do, a minimap.
TEST_F(LibraryTest, CardPicturesAreThePlainDecodeReduced) {
  struct Step {
    const char* what;
    std::vector<tesk::BakedImage> shots;
    std::optional<tesk::BakedImage> minimap;
  };
  const Step steps[] = {
      {"a 480 wide still", {jpeg_image(480, 270)}, {}},
      {"a larger still", {jpeg_image(800, 450), jpeg_image(1280, 720)}, {}},
      {"a still not wider than a card", {jpeg_image(200, 120)}, {}},
      {"an undecodable still", {panels_test::junk_image(500, 10)}, raw_image(64, 64)},
      {"raw pixels", {raw_image(1000, 4)}, {}},
      {"the 480 wide still again", {jpeg_image(480, 270)}, {}},
      {"a minimap", {}, jpeg_image(400, 300)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const fs::path p = root / "c.tesk";
    write_level(p, {.name = "pic", .shots = s.shots, .minimap = s.minimap});
    const Card c = tesk_app::ui::library::card(p);
    std::optional<tesk_app::ui::Rgba> want;
    if (!s.shots.empty()) {
      size_t best = 0;
      for (size_t i = 1; i < s.shots.size(); ++i)
        if (s.shots[i].width < s.shots[best].width) best = i;
      want = tesk_app::ui::rgba(s.shots[best]);
    } else if (s.minimap) {
      want = tesk_app::ui::rgba(*s.minimap);
    }
    ASSERT_EQ(c.picture.has_value(), want.has_value());
    if (!want) continue;
    const tesk_app::ui::Rgba reduced = reduce(*want);
    EXPECT_EQ(c.picture->pixels.width, reduced.width);
    EXPECT_EQ(c.picture->pixels.height, reduced.height);
    EXPECT_EQ(c.picture->pixels.pixels, reduced.pixels);
  }
}

// A card picture decoded by bands straight into the reduction holds the bits of the whole
// decode reduced, and fails where that fails: cells of the down pass that straddle two
// bands (480 x 270, 1000 x 13, one cell over all rows of 9), odd sides, one row,
// pictures not wider than a card (copied row by row), each size after others on one
// thread; a JPEG cut short or with spoilt data inside its bands; sizes of a plan made
// once and kept, with the SSE2 loops too.
TEST_F(LibraryTest, CardPicturesByBandsAreTheWholeDecodeReduced) {
  std::vector<std::pair<std::string, tesk::BakedImage>> cases;
  const std::array<uint32_t, 2> sizes[] = {{480, 270}, {481, 271}, {1000, 13}, {4000, 9}, {641, 1},   {333, 17},
                                           {200, 13},  {320, 9},   {321, 2},   {640, 360}, {480, 270}};
  for (auto [w, h] : sizes) cases.emplace_back(fmt::format("{}x{}", w, h), jpeg_image(w, h));
  const tesk::BakedImage whole = jpeg_image(480, 270);
  for (size_t cut : {size_t(50), whole.bytes.size() / 3, whole.bytes.size() / 2, whole.bytes.size() - 2}) {
    tesk::BakedImage im = whole;
    im.bytes.resize(cut);
    cases.emplace_back(fmt::format("cut to {} bytes", cut), im);
  }
  for (size_t at : {whole.bytes.size() / 3, whole.bytes.size() / 2, whole.bytes.size() * 4 / 5}) {
    tesk::BakedImage im = whole;
    im.bytes[at] ^= 0xFF;
    cases.emplace_back(fmt::format("spoilt at {}", at), im);
  }
  size_t decoded = 0, failed = 0;
  for (bool sse2 : {false, true}) {
    tesk_app::ui::library::reduce_without_avx2 = sse2;
    for (const auto& [what, im] : cases) {
      SCOPED_TRACE(testing::Message() << what << (sse2 ? ", SSE2" : ""));
      const auto want = tesk_app::ui::rgba(im);
      const auto got = card_pixels(im);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        ++failed;
        continue;
      }
      ++decoded;
      const tesk_app::ui::Rgba reduced = reduce(*want);
      EXPECT_EQ(got->width, reduced.width);
      EXPECT_EQ(got->height, reduced.height);
      EXPECT_EQ(got->pixels, reduced.pixels);
    }
  }
  tesk_app::ui::library::reduce_without_avx2 = false;
  EXPECT_GE(failed, 6u);
  EXPECT_GE(decoded, 2 * std::size(sizes));
}

TEST_F(LibraryTest, HugeClaimedJpegGivesNoPicture) {
  tesk::BakedImage jpeg;
  jpeg.encoding = tesk::ImageEncoding::Jpeg;
  jpeg.width = jpeg.height = 64;
  // A baseline header claiming 65535 x 65535, three components, then nothing.
  jpeg.bytes = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03,
                0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  write_level(root / "j.tesk", {.shots = {jpeg}});
  Card card = tesk_app::ui::library::card(root / "j.tesk");
  EXPECT_FALSE(card.picture);
}

// A smooth picture (the two filters weigh edge pixels alike only where neighbours are
// close): each channel a different ramp.
tesk_app::ui::Rgba smooth(uint32_t w, uint32_t h) {
  tesk_app::ui::Rgba r{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &r.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
      p[2] = uint8_t((x + y) * 255 / std::max(1u, w + h - 2));
      p[3] = uint8_t(255 - x * 200 / std::max(1u, w - 1));
    }
  return r;
}

// The reduction fed rows in bands of every height, from rows at odd addresses and
// strides, gives what it gives for the whole picture at once, and takes no rows past the
// last (a picture not wider than a card is copied, and would be written past its end).
TEST_F(LibraryTest, RowReductionInAnyBandsGivesTheWholeReduction) {
  const std::array<uint32_t, 2> sizes[] = {{480, 270}, {1000, 7}, {4000, 3}, {641, 1}, {300, 5}};
  for (auto [w, h] : sizes) {
    const tesk_app::ui::Rgba src = smooth(w, h);
    const tesk_app::ui::Rgba want = reduce(src);
    for (uint32_t band : {1u, 2u, 3u, 8u, 100u}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " in bands of " << band);
      const size_t stride = size_t(w) * 4 + 3;
      std::vector<uint8_t> rows(stride * band + 1);
      tesk_app::ui::Rgba out;
      RowReduction r;
      r.start(w, h, out);
      for (uint32_t y = 0; y < h; y += band) {
        const uint32_t n = std::min(band, h - y);
        for (uint32_t k = 0; k < n; ++k)
          std::memcpy(rows.data() + 1 + k * stride, src.pixels.data() + size_t(y + k) * w * 4, size_t(w) * 4);
        r.rows(rows.data() + 1, n, stride);
      }
      r.rows(rows.data() + 1, std::min(band, h), stride);  // past the last row: ignored
      EXPECT_EQ(out.width, want.width);
      EXPECT_EQ(out.height, want.height);
      EXPECT_EQ(out.pixels, want.pixels);
    }
  }
}

// A spare buffer goes to the least need it holds up to twice over; `reduce_into` writes
// the whole picture into a reused buffer, whatever it held and however large it is.
TEST_F(LibraryTest, SparesFitTheirBuffersAndReducedPicturesOverwriteThem) {
  const auto buffer = [](size_t capacity) {
    std::vector<uint8_t> b;
    b.reserve(capacity);
    b.assign(capacity / 2, 0xAB);
    return b;
  };
  Spares spares;
  std::vector<std::vector<uint8_t>> given;
  for (size_t c : {1000, 4000, 4100, 9000}) given.push_back(buffer(c));
  spares.replace(std::move(given));
  EXPECT_EQ(spares.bytes(), 18100u);
  struct Take {
    size_t need, capacity;  // capacity 0: none fits
  };
  const Take takes[] = {{2000, 4000}, {2000, 0}, {0, 0},     {9001, 0},
                        {4100, 4100}, {500, 1000}, {4500, 9000}, {1, 0}};
  size_t kept = 18100;
  for (const auto& t : takes) {
    SCOPED_TRACE(testing::Message() << "need " << t.need);
    const std::vector<uint8_t> b = spares.take(t.need);
    EXPECT_EQ(b.capacity(), t.capacity);
    kept -= t.capacity;
    EXPECT_EQ(spares.bytes(), kept);
  }
  std::vector<std::vector<uint8_t>> more;
  more.push_back(buffer(300));
  more.push_back({});
  spares.replace(std::move(more));
  EXPECT_EQ(spares.bytes(), 300u);  // what was kept before is dropped
  spares.clear();
  EXPECT_EQ(spares.bytes(), 0u);
  EXPECT_EQ(spares.take(300).capacity(), 0u);

  const tesk_app::ui::Rgba sources[] = {smooth(640, 360), smooth(480, 270), smooth(300, 100), smooth(1000, 1)};
  for (const auto& src : sources) {
    const tesk_app::ui::Rgba want = reduce(src);
    ASSERT_EQ(reduced_bytes(src), want.pixels.size());
    for (size_t capacity : {size_t(0), want.pixels.size(), want.pixels.size() * 2 - 1, want.pixels.size() + 4096}) {
      SCOPED_TRACE(testing::Message() << src.width << "x" << src.height << " into " << capacity);
      tesk_app::ui::Rgba out{7, 9, buffer(capacity)};
      out.pixels.assign(capacity, 0xCD);
      const uint8_t* was = out.pixels.data();
      reduce_into(src, out);
      EXPECT_EQ(out.width, want.width);
      EXPECT_EQ(out.height, want.height);
      EXPECT_EQ(out.pixels, want.pixels);
      if (capacity) EXPECT_EQ(out.pixels.data(), was);  // reused, not made anew
    }
  }
}

// Pillow's box reduction of each channel alone is the oracle, within 1 per channel.
TEST_F(LibraryTest, ReductionMatchesPillowsBoxFilter) {
  const std::array<uint32_t, 2> sizes[] = {{512, 288}, {480, 270}, {1000, 3}, {641, 397}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const tesk_app::ui::Rgba src = smooth(w, h);
    tesk_app::ui::Rgba got = reduce(src);
    const uint32_t nh = std::max<uint32_t>(1, h * 320 / w);
    ASSERT_EQ(got.width, 320u);
    ASSERT_EQ(got.height, nh);
    const fs::path in = root / "in.rgba", out = root / "out.rgba";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(src.pixels.data()), std::streamsize(src.pixels.size()));
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "w,h,nw,nh=map(int,sys.argv[3:7])\n"
                               "im=Image.frombytes('RGBA',(w,h),open(sys.argv[1],'rb').read())\n"
                               "bands=[b.resize((nw,nh),Image.BOX) for b in im.split()]\n"
                               "open(sys.argv[2],'wb').write(Image.merge('RGBA',bands).tobytes())\n";
    const std::string cmd = std::string(TESK_PYTHON) + " -c \"$0\" " + in.string() + " " + out.string() + " " +
                            std::to_string(w) + " " + std::to_string(h) + " 320 " + std::to_string(nh);
    // The script goes in as the shell's $0: no quoting of its text is needed.
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), script.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3-pil missing?";
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want.size(), got.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(want[i]) - int(got.pixels[i])));
    EXPECT_LE(worst, 1);
    // The SSE2 loops give the same bits as the AVX2 ones where the processor has AVX2.
    tesk_app::ui::library::reduce_without_avx2 = true;
    const tesk_app::ui::Rgba plain = reduce(src);
    tesk_app::ui::library::reduce_without_avx2 = false;
    EXPECT_EQ(plain.pixels, got.pixels);
  }
  // Not wider than a card: unchanged.
  tesk_app::ui::Rgba small{300, 2, std::vector<uint8_t>(300 * 2 * 4, 7)};
  EXPECT_EQ(reduce(small).pixels, small.pixels);
}

// The AVX2 loops against the SSE2 ones, bit for bit, over every shape of their work:
// one, two, three and four tap pairs a cell, an odd card width (a last cell without a
// partner), runs moved left at the row's end, one-row pictures; noisy pixels with runs
// of 0 and 255. The plan of one size is kept between calls, so sizes alternate and
// repeat, and the SSE2 loops run between two AVX2 runs of the same size.
TEST_F(LibraryTest, Avx2ReductionGivesTheSse2Bits) {
  if (!tesk::cpu::has_avx2()) GTEST_SKIP() << "no AVX2 here: both runs take the SSE2 loops";
  struct Case {
    uint32_t w, h, width;
  };
  const Case cases[] = {
      {480, 270, 320},  // one pair; cells 0 and 1 pixel apart, taken two from one load
      {640, 360, 320},  // one pair; cells 2 pixels apart
      {512, 288, 320},  // two pairs
      {1000, 3, 320},   // three pairs, three rows
      {1900, 30, 320},  // four pairs
      {2300, 20, 320},  // five pairs
      {481, 7, 161},    // an odd width
      {321, 2, 320},    // barely wider: the last cell's run moved left
      {4, 1, 3},        // a row of a few pixels
      {640, 1, 319},    // one row, odd width
      {480, 270, 320},  // a size again after others
  };
  uint32_t state = 12345;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.width);
    tesk_app::ui::Rgba src{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h * 4)};
    for (size_t i = 0; i < src.pixels.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      const uint32_t r = state >> 24;
      src.pixels[i] = (i / 64) % 5 == 0 ? 255 : (i / 64) % 5 == 1 ? 0 : uint8_t(r);
    }
    const tesk_app::ui::Rgba fast = reduce(src, c.width);
    tesk_app::ui::library::reduce_without_avx2 = true;
    const tesk_app::ui::Rgba plain = reduce(src, c.width);
    tesk_app::ui::library::reduce_without_avx2 = false;
    const tesk_app::ui::Rgba again = reduce(src, c.width);
    ASSERT_EQ(plain.width, c.width);
    ASSERT_EQ(plain.height, std::max<uint32_t>(1, c.h * c.width / c.w));
    EXPECT_EQ(fast.width, plain.width);
    EXPECT_EQ(fast.height, plain.height);
    EXPECT_EQ(fast.pixels, plain.pixels);
    EXPECT_EQ(again.pixels, plain.pixels);
  }
}

// The AVX2 loops called directly, the source row and the output bytes at odd addresses,
// against the plain sums: across, windowed pairs of every start distance and then pairs
// of taps for the rest (an odd last cell), and evenly spaced windowed pairs of one
// shape; down, sums at the rounding's edges (the largest float below a half, exact
// halves, just below them, above 255) through both its one-row and two-row loops and its
// tail.
TEST_F(LibraryTest, Avx2LoopsAtOddAddressesGiveThePlainSums) {
  if (!tesk::cpu::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  namespace k = tesk_app::ui::library::kernels;
  {
    struct Cell {
      uint32_t start;
      float w0, w1;
    };
    const Cell cells[] = {{0, 0.75f, 0.25f}, {0, 0.5f, 0.5f}, {2, 1.0f, 0.0f}, {3, 0.375f, 0.625f},
                          {4, 0.6f, 0.4f},   {6, 0.2f, 0.8f}, {7, 0.9f, 0.1f}, {9, 0.3f, 0.7f}, {10, 0.45f, 0.55f}};
    const uint32_t n = std::size(cells), from = 12, windowed = 3;
    std::vector<uint8_t> buf(from * 4 + 1);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11) | (i % 7 == 0 ? 0xF0 : 0);
    const uint8_t* row = buf.data() + 1;
    std::vector<uint32_t> base, window;
    std::vector<float> weight, window_weight;
    for (const Cell& c : cells) {
      base.push_back(c.start);
      for (float w : {c.w0, c.w1})
        for (int i = 0; i < 4; ++i) weight.push_back(w);
    }
    for (uint32_t m = 0; m < windowed; ++m) {
      window.push_back(cells[2 * m].start * 4);
      window.push_back((cells[2 * m + 1].start - cells[2 * m].start) * k::WINDOW_SHUFFLE_BYTES);
      for (int tap = 0; tap < 2; ++tap)
        for (uint32_t j = 2 * m; j < 2 * m + 2; ++j)
          for (int i = 0; i < 4; ++i) window_weight.push_back(tap ? cells[j].w1 : cells[j].w0);
    }
    const k::PairTaps t{base.data(), weight.data(), 2, window.data(), window_weight.data(), windowed};
    std::vector<float> got(n * 4);
    k::across_avx2(row, t, n, got.data());
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t c = 0; c < 4; ++c) {
        float want = 0;
        want += cells[j].w0 * float(row[cells[j].start * 4 + c]);
        want += cells[j].w1 * float(row[(cells[j].start + 1) * 4 + c]);
        EXPECT_EQ(got[j * 4 + c], want) << "cell " << j << " channel " << c;
      }
  }
  {
    // Windowed pairs that share shuffles and weights, evenly spaced, taken from registers:
    // a 3 to 2 reduction (cells 0 and 1 pixel apart) and a 2 to 1 one (2 pixels apart).
    for (uint32_t d : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "uniform pairs " << d << " pixels apart");
      const uint32_t pairs = 5, step = d + 2, from = pairs * step + 2;
      std::vector<uint8_t> buf(from * 4 + 1);
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 53 + 7) | (i % 5 == 0 ? 0xC0 : 0);
      const uint8_t* row = buf.data() + 1;
      const float wa[2] = {0.6666667f, 0.33333334f}, wb[2] = {0.33333334f, 0.6666667f};
      std::vector<uint32_t> base, window;
      std::vector<float> weight, window_weight;
      for (uint32_t m = 0; m < pairs; ++m) {
        base.push_back(m * step), base.push_back(m * step + d);
        for (const float* w : {wa, wb})
          for (int tap = 0; tap < 2; ++tap)
            for (int i = 0; i < 4; ++i) weight.push_back(w[tap]);
        window.push_back(m * step * 4), window.push_back(d * k::WINDOW_SHUFFLE_BYTES);
        for (int tap = 0; tap < 2; ++tap)
          for (const float* w : {wa, wb})
            for (int i = 0; i < 4; ++i) window_weight.push_back(w[tap]);
      }
      const k::PairTaps t{base.data(), weight.data(), 2, window.data(), window_weight.data(), pairs, step * 4};
      std::vector<float> got(pairs * 8);
      k::across_avx2(row, t, pairs * 2, got.data());
      for (uint32_t j = 0; j < pairs * 2; ++j)
        for (uint32_t c = 0; c < 4; ++c) {
          const float* w = j % 2 ? wb : wa;
          float want = 0;
          want += w[0] * float(row[base[j] * 4 + c]);
          want += w[1] * float(row[(base[j] + 1) * 4 + c]);
          EXPECT_EQ(got[j * 4 + c], want) << "cell " << j << " channel " << c;
        }
    }
  }
  {
    const float edges[] = {0.0f,   1e-30f,      0x1.fffffep-2f, 0.5f,   0x1.000002p-1f, 1.5f,    0x1.7ffffep0f,
                           2.5f,   127.5f,      128.49998f,     254.5f, 254.49998f,     255.0f,  255.49998f,
                           255.5f, 255.99998f,  256.0f,         256.4f, 3.25f,          0.25f,   99.75f};
    const size_t floats = 32 * 2 + 4 * 3;  // two steps of the wide loop, then the tail
    std::vector<float> values(floats), zeros(floats, 0.0f);
    for (size_t i = 0; i < floats; ++i) values[i] = edges[(i * 5) % std::size(edges)];
    const float* one[] = {values.data()};
    const float* two[] = {values.data(), zeros.data()};
    const float w1[] = {1.0f}, w2[] = {1.0f, 0.5f};
    for (uint32_t rows : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << rows << " rows");
      std::vector<uint8_t> out(floats + 1);
      k::down_avx2(rows == 1 ? one : two, rows == 1 ? w1 : w2, rows, floats, out.data() + 1);
      for (size_t i = 0; i < floats; ++i) {
        const float v = std::min(std::max(values[i], 0.0f), 255.0f);
        const int whole = int(v);
        EXPECT_EQ(out[i + 1], whole + (v - float(whole) >= 0.5f)) << "sum " << values[i];
      }
    }
  }
}

TEST_F(LibraryTest, FilterTable) {
  Card q3;
  q3.name = "dm1", q3.title = "Arena", q3.kind = "q3";
  Card named;
  named.name = "xQ3y", named.kind = "native";
  Card other;
  other.name = "ctf", other.title = "Été", other.kind = "urt";
  struct Row {
    const char* filter;
    bool q3, named, other;
  };
  const Row rows[] = {
      {"", true, true, true},      {"Q3", true, true, false},  {" ", true, true, true},
      {"ÉTÉ", false, false, true}, {"arena q3", true, false, false}, {" dm1", false, false, false},
      {"dm1 ", true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.filter);
    const std::string needle = tesk_app::text::lower(r.filter);
    EXPECT_EQ(passes(q3, needle), r.q3);
    EXPECT_EQ(passes(named, needle), r.named);
    EXPECT_EQ(passes(other, needle), r.other);
  }
}

// Cards of one title (an original, its -v1 copy, a broken copy named as the map) are
// told apart by their file names under the title; a title of its own shows none.
TEST_F(LibraryTest, CardsOfOneTitleShowTheirFileNames) {
  Card original;
  original.path = root / "oa_ctf2.tesk", original.name = "oa_ctf2", original.title = "Capture", original.kind = "q3";
  original.bytes = 1048576;
  Card copy = original;
  copy.path = root / "oa_ctf2-v1.tesk";
  Card broken;
  broken.path = root / "old" / "Capture.tesk", broken.name = "Capture", broken.error = "blob 3 does not match its key";
  Card alone;
  alone.path = root / "dm1.tesk", alone.name = "dm1", alone.title = "Arena", alone.kind = "q3";
  const std::vector<Card> cards{original, copy, broken, alone};
  EXPECT_EQ(shared_titles(cards), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(card_lines(original, true), (std::vector<std::string>{"Capture", "oa_ctf2.tesk", "q3 · 1.0 MB"}));
  EXPECT_EQ(card_lines(copy, true), (std::vector<std::string>{"Capture", "oa_ctf2-v1.tesk", "q3 · 1.0 MB"}));
  EXPECT_EQ(card_lines(broken, true),
            (std::vector<std::string>{"Capture", "Capture.tesk", "blob 3 does not match its key"}));
  EXPECT_EQ(card_lines(alone, false), (std::vector<std::string>{"Arena", "dm1", "q3 · 0.0 MB"}));
}

// The count row: every level, or how many the filter leaves of them.
TEST_F(LibraryTest, CountTextWhileFiltered) {
  EXPECT_EQ(count_text(0, 0), "0 levels");
  EXPECT_EQ(count_text(1, 1), "1 level");
  EXPECT_EQ(count_text(15, 15), "15 levels");
  EXPECT_EQ(count_text(3, 15), "3 of 15 levels");
  EXPECT_EQ(count_text(0, 1), "0 of 1 level");
}

TEST_F(LibraryTest, SameFileTwiceIsTwoCardsAndDeliveryPrunesChosen) {
  write_level(root / "a" / "one.tesk", {.name = "one"});
  write_level(root / "a" / "two.tesk", {.name = "two"});
  panels_test::Threads threads;
  Library lib;
  lib.chosen = {root / "a" / "one.tesk", root / "a" / "two.tesk", root / "gone.tesk"};
  fs::remove(root / "a" / "two.tesk");
  lib.refresh({root / "a", root / "a"}, nullptr, threads.spawn());
  EXPECT_TRUE(lib.started);
  while (lib.scan) lib.hear();
  ASSERT_EQ(lib.cards.size(), 2u);
  EXPECT_EQ(lib.cards[0].path, lib.cards[1].path);
  EXPECT_EQ(lib.chosen, (std::set<fs::path, PathLess>{root / "a" / "one.tesk"}));
}

TEST_F(LibraryTest, ALaterScanWinsAndAFaultyScanKeepsTheCards) {
  write_level(root / "first" / "f.tesk", {.name = "first"});
  write_level(root / "second" / "s.tesk", {.name = "second"});
  panels_test::Threads threads;
  Library lib;
  // The first scan waits before it sends until the second has delivered.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int sends = 0;
  send_hook = [&] {
    std::unique_lock l(m);
    if (sends++ == 0) cv.wait(l, [&] { return release; });
  };
  lib.refresh({root / "first"}, nullptr, threads.spawn());
  while (true) {
    std::lock_guard l(m);
    if (sends == 1) break;
  }
  lib.refresh({root / "second"}, nullptr, threads.spawn());
  while (lib.scan) lib.hear();
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads.all) t.join();
  threads.all.clear();
  lib.hear();
  ASSERT_EQ(lib.cards.size(), 1u);
  EXPECT_EQ(lib.cards[0].name, "second");

  // A scan thread that fails before sending closes its channel: the scan ends, the
  // cards stay.
  send_hook = [] { throw std::runtime_error("stand-in fault"); };
  lib.refresh({root / "first"}, nullptr, threads.spawn());
  for (auto& t : threads.all) t.join();
  threads.all.clear();
  lib.hear();
  EXPECT_FALSE(lib.scan);
  ASSERT_EQ(lib.cards.size(), 1u);
  EXPECT_EQ(lib.cards[0].name, "second");

  // A thread that cannot be made ends the scan at once.
  lib.refresh({}, nullptr, [](std::function<void()>) { return std::optional<std::string>("no threads"); });
  EXPECT_FALSE(lib.scan);
}

TEST_F(LibraryTest, AFaultOnOneCardIsThatCardsError) {
  for (const char* n : {"a", "b", "c"}) write_level(root / (std::string(n) + ".tesk"), {.name = n});
  card_hook = [&](const fs::path& p) {
    if (p.filename() == "b.tesk") throw std::logic_error("stand-in fault");
  };
  auto cards = scan({root});
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].name, "a");
  EXPECT_FALSE(cards[0].error);
  EXPECT_EQ(cards[1].name, "b");
  EXPECT_EQ(cards[1].error, std::optional<std::string>("stand-in fault"));
  EXPECT_FALSE(cards[2].error);
}

// The folder of one refresh round: six levels whose pictures' sizes move from level to
// level each round, so spare buffers meet needs smaller than, equal to and larger than
// them (a picture twice a card wide and half as high, one wider and higher, a minimap
// not wider than a card, a one-row strip, none), and whose pixels follow the round, so
// bytes a reused buffer kept from an earlier round would show.
void write_round(const fs::path& d, uint32_t round) {
  const std::array<uint32_t, 2> sizes[] = {{480, 270}, {640, 180}, {400, 300}, {300, 100}, {1000, 1}};
  for (uint32_t i = 0; i < 6; ++i) {
    LevelSpec s;
    s.name = "m" + std::to_string(i);
    const uint32_t k = (i + round) % 6, seed = round * 10 + i + 1;
    if (k == 3) s.minimap = raw_image(sizes[k][0], sizes[k][1], seed);
    else if (k < 5) s.shots = {raw_image(sizes[k][0], sizes[k][1], seed)};
    write_level(d / (s.name + ".tesk"), s);
  }
}

// The cards a scan without spare buffers makes of `d`, compared with `got`.
void expect_fresh_scan(const std::vector<Card>& got, const fs::path& d) {
  const std::vector<fs::path> dirs = {d};
  const std::vector<Card> want = scan_folders(dirs);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path.string());
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].error, want[i].error);
    ASSERT_EQ(got[i].picture.has_value(), want[i].picture.has_value());
    if (!want[i].picture) continue;
    EXPECT_EQ(got[i].picture->name, want[i].picture->name);
    EXPECT_EQ(got[i].picture->pixels.width, want[i].picture->pixels.width);
    EXPECT_EQ(got[i].picture->pixels.height, want[i].picture->pixels.height);
    EXPECT_EQ(got[i].picture->pixels.pixels, want[i].picture->pixels.pixels);
  }
}

size_t picture_capacity(const std::vector<Card>& cards) {
  size_t n = 0;
  for (const auto& c : cards)
    if (c.picture) n += c.picture->pixels.pixels.capacity();
  return n;
}

void refresh_and_wait(Library& lib, const fs::path& d, panels_test::Threads& threads) {
  lib.refresh({d}, nullptr, threads.spawn());
  while (lib.scan) lib.hear();
}

// Refreshes write their pictures into the buffers of the cards an earlier list replaced:
// the cards stay those of a fresh scan, the spares hold just what the last list
// replaced, at one pool thread and at several.
TEST_F(LibraryTest, RefreshesReuseTheReplacedPicturesBuffers) {
  const fs::path d = root / "levels";
  for (size_t threads_n : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads_n << " threads");
    tesk::pool::set_threads(threads_n);
    panels_test::Threads threads;
    Library lib;
    std::set<const uint8_t*> current, previous;  // the buffers of the cards now and before
    size_t reused = 0;
    for (uint32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      write_round(d, round);
      // The spares now are the buffers of the cards two lists back.
      const std::set<const uint8_t*> spare = previous;
      const size_t replaced = picture_capacity(lib.cards);
      refresh_and_wait(lib, d, threads);
      expect_fresh_scan(lib.cards, d);
      EXPECT_EQ(lib.spares->bytes(), replaced);
      previous = current;
      current.clear();
      for (const auto& c : lib.cards)
        if (c.picture) {
          current.insert(c.picture->pixels.pixels.data());
          reused += spare.count(c.picture->pixels.pixels.data());
        }
    }
    // Six rounds of four buffers a round past the first two, at least two fitting each.
    EXPECT_GE(reused, 8u);
  }
}

// A refresh during a scan, a scan that fails, the panel hidden: the cards stay those of
// a fresh scan of what the delivered scan read, the spares no more than the last list
// replaced, none after a failure or a hide.
TEST_F(LibraryTest, SparesThroughARefreshDuringAScanAFaultAndAHide) {
  const fs::path d = root / "levels";
  tesk::pool::set_threads(3);
  panels_test::Threads threads;
  Library lib;
  for (uint32_t round = 0; round < 2; ++round) write_round(d, round), refresh_and_wait(lib, d, threads);
  ASSERT_GT(lib.spares->bytes(), 0u);

  // The first scan waits before it sends until the second has delivered; both take
  // spares.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int sends = 0;
  send_hook = [&] {
    std::unique_lock l(m);
    if (sends++ == 0) cv.wait(l, [&] { return release; });
  };
  write_round(d, 2);
  lib.refresh({d}, nullptr, threads.spawn());
  while (true) {
    std::lock_guard l(m);
    if (sends == 1) break;
  }
  write_round(d, 3);
  const size_t replaced = picture_capacity(lib.cards);
  refresh_and_wait(lib, d, threads);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads.all) t.join();
  threads.all.clear();
  lib.hear();
  expect_fresh_scan(lib.cards, d);
  EXPECT_EQ(lib.spares->bytes(), replaced);
  send_hook = nullptr;
  write_round(d, 4);
  refresh_and_wait(lib, d, threads);
  expect_fresh_scan(lib.cards, d);

  // A scan that fails before it sends leaves the cards and drops the spares, here those
  // it had no use for (it found nothing).
  ASSERT_GT(lib.spares->bytes(), 0u);
  send_hook = [] { throw std::runtime_error("stand-in fault"); };
  refresh_and_wait(lib, root / "nothing", threads);
  send_hook = nullptr;
  EXPECT_EQ(lib.spares->bytes(), 0u);
  expect_fresh_scan(lib.cards, d);

  // Hidden: no spares kept; the next refreshes still make the fresh scan's cards.
  write_round(d, 6);
  refresh_and_wait(lib, d, threads);
  ASSERT_GT(lib.spares->bytes(), 0u);
  lib.hidden();
  EXPECT_EQ(lib.spares->bytes(), 0u);
  for (uint32_t round = 7; round < 9; ++round) {
    write_round(d, round);
    refresh_and_wait(lib, d, threads);
    expect_fresh_scan(lib.cards, d);
  }
}

}  // namespace
