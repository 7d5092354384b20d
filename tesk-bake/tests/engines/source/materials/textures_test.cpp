// The texture cache: one image per resolved file, the size limit per side, the
// placeholder's squares, alpha masks and their rounding, and failing files that warn at
// every lookup.
#include <gtest/gtest.h>

#include "core/log.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace scene = tesk_bake::source::scene;
using tesk_test::Scratch;
using tesk_test::vtf::Bytes;
using tesk_test::vtf::VtfWriter;

// Red counts the texels and wraps after 255. The size_t cast keeps the byte count from overflowing
// int at large sizes.
Bytes rgba_vtf(uint16_t w, uint16_t h, uint8_t alpha = 255) {
  VtfWriter v;
  v.width = w, v.height = h;
  v.format = 0;  // RGBA8888
  v.data.assign(size_t(w) * h * 4, 0);
  for (size_t t = 0; t < v.data.size(); t += 4) v.data[t] = uint8_t(t / 4), v.data[t + 3] = alpha;
  return v.build();
}

// Holds no cache, so a test can open several with different limits on the same files. Call put()
// before mount().
struct Game {
  Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  void put(const std::string& name, const Bytes& b) { dir.put("materials/" + name + ".vtf", b); }
  void mount() { vfs.add_path(dir.root.string()); }
};

TEST(TextureCache, OneImagePerResolvedFileShrunkPerSide) {
  Game g;
  g.put("brick/wall", rgba_vtf(8, 8));
  g.put("wide", rgba_vtf(1024, 256));
  g.put("odd", rgba_vtf(300, 100));
  g.put("square", rgba_vtf(256, 256));
  g.put("huge", rgba_vtf(4096, 4096));
  g.mount();
  scene::TextureCache c(g.vfs, 256);
  // The prefix and the capitals drop out before the lookup, so both names reach one image.
  const auto a = c.texture("brick/wall"), b = c.texture("materials/Brick/Wall");
  EXPECT_TRUE(a.first && b.first);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(c.images.size(), 1u);
  EXPECT_FALSE(c.texture("missing").first);
  // Both sides shrink by the same whole factor until the longer one fits: 1024x256 by 4 to 256x64,
  // 300x100 by 2 to 150x50 and not to 256 wide. A limit of 0 means none.
  const struct {
    const char* name;
    uint32_t limit, w, h;
  } sizes[] = {{"wide", 256, 256, 64}, {"odd", 256, 150, 50}, {"square", 256, 256, 256},
               {"huge", 0, 4096, 4096}, {"huge", 512, 512, 512}};
  for (const auto& s : sizes) {
    // The limit is fixed when a cache is made, and "huge" appears under two limits, so each row
    // needs a new one.
    scene::TextureCache fresh(g.vfs, s.limit);
    const auto [found, n] = fresh.texture(s.name);
    ASSERT_TRUE(found) << s.name;
    EXPECT_EQ(fresh.images[n].pixels.width, s.w) << s.name << " " << s.limit;
    EXPECT_EQ(fresh.images[n].pixels.height, s.h) << s.name << " " << s.limit;
  }
}

TEST(TextureCache, PlaceholderAndMasks) {
  Game g;
  g.mount();
  scene::TextureCache c(g.vfs, 0);
  const uint32_t p = c.placeholder();
  EXPECT_EQ(c.placeholder(), p);
  const auto texel = [&](uint32_t img, uint32_t x, uint32_t y) {
    const auto& px = c.images[img].pixels;
    const uint8_t* t = &px.pixels[4 * (y * px.width + x)];
    return std::array<uint8_t, 4>{t[0], t[1], t[2], t[3]};
  };
  // Squares are 8 texels wide and alternate both ways: x = 63 lies in square 7, an odd one, so it
  // is dark.
  EXPECT_EQ(texel(p, 0, 0), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(texel(p, 8, 0), (std::array<uint8_t, 4>{16, 16, 16, 255}));
  EXPECT_EQ(texel(p, 8, 8), (std::array<uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(texel(p, 63, 0), (std::array<uint8_t, 4>{16, 16, 16, 255}));

  // Alphas 0, 255, 128, 1 in one image.
  tesk_bake::bake::atlas::RgbaImage src{std::vector<uint8_t>(16, 9), 4, 1};
  const uint8_t alphas[4] = {0, 255, 128, 1};
  // Colours stay 9, a value the masks must not pick up.
  for (int i = 0; i < 4; ++i) src.pixels[4 * i + 3] = alphas[i];
  c.images.push_back({src, std::nullopt});
  const uint32_t s = uint32_t(c.images.size() - 1);
  const uint32_t plain = c.alpha_mask(s, false), inverted = c.alpha_mask(s, true);
  EXPECT_NE(plain, inverted);
  EXPECT_EQ(c.alpha_mask(s, false), plain);
  // Alpha is taken as linear and stored as sRGB: 128/255 gives 188 and 1/255 gives 13. Inverting
  // comes first: 127/255 gives 187, and 254/255 gives 254.6, rounded to 255.
  const uint8_t want_plain[4] = {0, 255, 188, 13}, want_inverted[4] = {255, 0, 187, 255};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texel(plain, i, 0), (std::array<uint8_t, 4>{want_plain[i], want_plain[i], want_plain[i], 255})) << i;
    EXPECT_EQ(texel(inverted, i, 0)[0], want_inverted[i]) << i;
  }
  EXPECT_EQ(scene::srgb_byte(0.5f), 188);
  // Small values use the straight part of the sRGB curve: 0.001 * 12.92 * 255 = 3.3.
  EXPECT_EQ(scene::srgb_byte(0.001f), 3);
}

TEST(TextureCache, AFailingFileWarnsAtEveryLookup) {
  Game g;
  g.put("broken", Bytes{'V', 'T', 'F', 0, 7, 0});
  g.mount();
  scene::TextureCache c(g.vfs, 0);
  tesk::log::Capture log;
  EXPECT_FALSE(c.texture("broken").first);
  EXPECT_FALSE(c.texture("Broken").first);
  // A failure is not remembered, so the second lookup reads the file and warns again.
  EXPECT_TRUE(c.by_name.empty());
  EXPECT_TRUE(c.images.empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Finding the text at position 0 makes this a prefix test; the reason after the path is left
  // open.
  EXPECT_EQ(lines[0].rfind("WARN tesk_bake::source::scene: materials/broken.vtf: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0], lines[1]);
}

}  // namespace
