// The Gannet codec: the vector model step against the plain loop, and round trips of
// the test encoder's quanta through the extractor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "algorithm/gannet.h"
#include "stream/mod.h"
#include "support/encoder.h"

namespace ka = kestrune::algorithm;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

TEST(GannetTest, VectorStepEqualsPlainLoop) {
  std::mt19937 rng(4);
  ka::NibbleModel a, b;
  ka::ThreeBitModel c, d;
  for (int i = 0; i < 16; ++i) a.c[i] = b.c[i] = static_cast<uint16_t>(i * 0x800);
  for (int i = 0; i < 8; ++i) c.c[i] = d.c[i] = static_cast<uint16_t>(i * 0x1000);
  for (int round = 0; round < 20000; ++round) {
    // Skewed values so the models drift to their extremes.
    uint32_t v = round % 3 ? rng() & 0x7FFF : (rng() & 0x3F) | (round & 1 ? 0x7FC0 : 0);
    auto x = ka::nibble_step(a.c, v);
    auto y = ka::nibble_step_plain(b.c, v);
    ASSERT_EQ(x.symbol, y.symbol);
    ASSERT_EQ(x.start, y.start);
    ASSERT_EQ(x.end, y.end);
    ASSERT_EQ(0, std::memcmp(a.c, b.c, sizeof a.c)) << round;
    auto z = ka::three_bit_step(c.c, v);
    auto w = ka::three_bit_step_plain(d.c, v);
    ASSERT_EQ(z.symbol, w.symbol);
    ASSERT_EQ(0, std::memcmp(c.c, d.c, sizeof c.c)) << round;
  }
}

namespace {

std::vector<uint8_t> text(size_t n, unsigned seed) {
  static const char* words[] = {"gannet ", "skua ", "petrel ", "fulmar ", "albatross ", "the ", "of ", "\n", "0123 "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % 9];
    v.insert(v.end(), w, w + std::strlen(w));
    if (rng() % 7 == 0) v.push_back(static_cast<uint8_t>(rng()));
  }
  v.resize(n);
  return v;
}

std::vector<uint8_t> decode(std::span<const uint8_t> s, size_t n) {
  ks::Extractor ex;
  std::vector<uint8_t> out(n);
  auto r = ex.read_from_slice(s, out);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return out;
}

}  // namespace

TEST(GannetTest, RoundTrips) {
  const size_t sizes[] = {9, 16, 100, 16383, 16384, 16385, 70000, 300000};
  for (size_t n : sizes) {
    for (unsigned seed : {1u, 2u}) {
      if (n > 100000 && seed > 1) continue;
      auto data = text(n, seed);
      auto s = kt::encode(data, [](size_t k) { return kt::BlockPlan{kt::GANNET, k == 0, false, false, true}; });
      if (n >= 1000) EXPECT_LT(s.size(), data.size()) << "the encoder compressed nothing at " << n;
      EXPECT_EQ(decode(s, n), data) << n;
    }
  }
}
