/*
 * Writes textureset files in memory, parses them and loads records, then compares the pixels with
 * what Pillow decodes from the same blocks. The other half damages such files and checks the exact
 * error text, including the offsets at which reading stopped. Parsing covers the header and
 * records, while texture descriptions and mips are checked on load, so a refusal can come from
 * either call.
 */
#include "engines/reflex/assets/textureset.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <random>
#include <string>

#include "core/error.h"
#include "engines/reflex/writers.h"
#include "support/pillow.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;

// Only tesk::Error is turned into text. Another exception type leaves this function and fails the
// test, so a refusal has to use the project's own error.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// A fixed seed gives the same bytes on every run and platform, as the standard fixes the mt19937
// sequence.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

TEST(ReflexTextureSet, SetPaths) {
  // The part from the last underscore on is cut, but an underscore at the very start is kept,
  // since cutting there would leave an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"textures/wall_stone_d", "textures/wall_stone"}, {"plain", "plain"}, {"_lead", "_lead"}, {"a_", "a"}};
  for (auto& [in, want] : cases) EXPECT_EQ(textureset::set_path_of(in), want) << in;
}

TEST(ReflexTextureSet, RecordsDecodeAsPillowDoes) {
  // 8 × 8 BC1 with 4 mips (4 + 1 + 1 + 1 blocks), 8 × 4 BC3 with 1 mip, 2 × 2 RGBA8.
  const TsTexture bc1{8, 8, 4, 1, 71, 0, noise(8 * 7, 1)};
  const TsTexture bc3{8, 4, 1, 1, 77, 0, noise(16 * 2, 2)};
  const TsTexture rgba{2, 2, 2, 1, 28, 0, noise(16 + 4, 3)};
  // The three numbers are indices into the texture list for A, B and C, with -1 for none. They
  // point at different textures in each record, so the pixels reveal which one was chosen.
  const auto bytes = write_textureset("walls", {{"w/a_d", 0, -1, -1}, {"w/b_d", 2, 1, -1}, {"w/c_d", 1, 0, 2}, {"w/none"}},
                                      {bc1, bc3, rgba});
  const auto set = textureset::parse(bytes);
  EXPECT_EQ(set.name, "walls");
  ASSERT_EQ(set.records.size(), 4u);
  EXPECT_EQ(set.records[0].name, "w/a_d");
  EXPECT_EQ(set.records[0].extra, (std::array<uint32_t, 4>{1, 2, 3, 4}));

  const auto a = textureset::load(bytes, set, 0);  // A alone
  const auto b = textureset::load(bytes, set, 1);  // B before A
  const auto c = textureset::load(bytes, set, 2);  // C first
  // Pillow gets just the top mip of the BC1 texture: 4 blocks × 8 bytes = 32.
  const auto want = tesk_bake::testing::pillow_decode({{1, 8, 8, {bc1.data.begin(), bc1.data.begin() + 32}}, {3, 8, 4, bc3.data}});
  ASSERT_EQ(want.size(), 8u * 8 * 4 + 8 * 4 * 4) << "Pillow did not decode";
  // The decoded images come back joined: 8 × 8 × 4 = 256 bytes for the first, then 128 for the
  // second.
  EXPECT_EQ(a.pixels.pixels, std::vector<uint8_t>(want.begin(), want.begin() + 256));
  EXPECT_EQ(b.pixels.pixels, std::vector<uint8_t>(want.begin() + 256, want.end()));
  EXPECT_EQ(c.pixels.pixels, std::vector<uint8_t>(rgba.data.begin(), rgba.data.begin() + 16));
  const auto& blocks = std::get<tesk_bake::bake::atlas::SourceBlocks>(*a.source);
  ASSERT_EQ(blocks.mips.size(), 4u);
  // The source keeps the compressed blocks of each mip. The 1 × 1 mip is the last whole block of
  // the data.
  EXPECT_EQ(blocks.mips[3], std::vector<uint8_t>(bc1.data.end() - 8, bc1.data.end()));
  EXPECT_EQ(error_of([&] { textureset::load(bytes, set, 3); }), "walls/w/none has no texture data");
  EXPECT_EQ(error_of([&] { textureset::load(bytes, set, 4); }), "walls has no record 4");
}

TEST(ReflexTextureSet, RefusedFiles) {
  const TsTexture ok{4, 4, 3, 1, 71, 0, noise(24, 4)};
  auto one = [](TsTexture t) { return write_textureset("s", {{"r", 0}}, {t}); };
  auto load = [](const std::vector<uint8_t>& bytes) { textureset::load(bytes, textureset::parse(bytes), 0); };
  // Where the first texture starts in a file with one record: 140 bytes of header and 156 of
  // record, so 296. Its mip data starts 44 bytes later.
  const size_t d = 140 + 156;
  // A full file is 296 + 44 + 24 = 364 bytes. Cutting 34 leaves 330, so the read of 20 bytes at
  // 316 runs past the end.
  auto short_by = [&](size_t n) {
    auto b = one(ok);
    b.resize(b.size() - n);
    return b;
  };
  auto many = write_textureset("s", {{"r", -1}}, {});
  // The record count sits at byte 132. A huge claim must fail at the first absent record rather
  // than lead to an allocation of that size.
  std::memset(many.data() + 132, 0xff, 4);  // 4294967295 records claimed
  auto big = one(ok);
  big[132] = 3;  // three records claimed, one and a bit there
  big.resize(300);
  // Sizes have to be worked out without wrapping: 65536 × 65536 × 4 is 17179869184, beyond 32
  // bits. With three mips of 8 bytes each, mip 2 starts at 44 + 16 = 60 past the texture, so a
  // file one byte short fails exactly there.
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {std::vector<uint8_t>(139, 0), "textureset of 139 bytes is shorter than its 140 byte header"},
      {write_textureset("s", {}, {}, 31), "textureset header 31/0xd00f is not 32/0xd00f"},
      {write_textureset("s", {}, {}, 32, 0xD00E), "textureset header 32/0xd00e is not 32/0xd00f"},
      {big, "textureset record 1 at 296: truncated: 156 bytes wanted at 296 of 300"},
      {many, "textureset record 1 at 296: truncated: 156 bytes wanted at 296 of 296"},
      {write_textureset("s", {{"r", 9000}}, {}), "s/r: texture desc at 9000: truncated: 4 bytes wanted at 9000 of 296"},
      {short_by(24 + 10), fmt::format("s/r: truncated: 20 bytes wanted at {} of {}", d + 20, d + 34)},
      {one({4, 4, 1, 6, 71, 0, {}}), fmt::format("s/r: texture at {} is a cubemap or array of 6 layers", d)},
      {one({4, 4, 1, 1, 71, 4, {}}), fmt::format("s/r: texture at {} is a cubemap or array of 1 layers", d)},
      {one({4, 4, 1, 1, 2, 0, {}}), "s/r: DXGI format 2 is not decoded"},
      {one({4, 4, 0, 1, 71, 0, {}}), fmt::format("s/r: texture at {} claims 0 mips", d)},
      {one({4, 4, 17, 1, 71, 0, {}}), fmt::format("s/r: texture at {} claims 17 mips", d)},
      {short_by(1), fmt::format("s/r: mip 2 of the texture at {}: truncated: 8 bytes wanted at {} of {}", d, d + 60, d + 67)},
      {one({65536, 65536, 1, 1, 28, 0, {}}),
       fmt::format("s/r: mip 0 of the texture at {}: truncated: 17179869184 bytes wanted at {} of {}", d, d + 44, d + 44)},
      // Past 64 bits the claim is shown as the largest size.
      {one({0xffffffff, 0xffffffff, 1, 1, 28, 0, {}}),
       fmt::format("s/r: mip 0 of the texture at {}: truncated: 18446744073709551615 bytes wanted at {} of {}", d, d + 44, d + 44)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { load(c.first); }), c.second);
  // The control: the same file uncut loads, so the refusals above come from the damage and not
  // from the writer.
  EXPECT_EQ(error_of([&] { load(one(ok)); }), "no error");
}

TEST(ReflexTextureSet, EveryPrefixFails) {
  const auto bytes = write_textureset("s", {{"r", 0}}, {TsTexture{4, 4, 3, 1, 71, 0, noise(24, 5)}});
  // Runs from the empty file to one byte short. The final byte belongs to the smallest mip, so
  // load has to check every mip and not just the top one.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    EXPECT_NE(error_of([&] { textureset::load(cut, textureset::parse(cut), 0); }), "no error") << n;
  }
}

}  // namespace
