// The Fulmar codec: round trips of the test encoder's quanta, the models' adaptation
// against the encoder's own trace, and the hand-made edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "algorithm/fulmar.h"
#include "stream/mod.h"
#include "support/encoder.h"
#include "support/fulmar_encoder.h"

namespace ka = kestrune::algorithm;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

// Repeated words give matches at a handful of distances. A random byte after about one word in
// five adds literals, and a rare run of 40 to 3039 equal bytes gives long matches. The loop
// overshoots n and the resize cuts the excess.
std::vector<uint8_t> sample(size_t n, unsigned seed) {
  static const char* words[] = {"fulmar ", "storm ", "petrel ", "shearwater ", "a ", "\n", "99 ", "aaaaaaaaaaaa"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % 8];
    v.insert(v.end(), w, w + std::strlen(w));
    if (rng() % 5 == 0) v.push_back(static_cast<uint8_t>(rng()));
    if (rng() % 97 == 0) v.insert(v.end(), 40 + rng() % 3000, static_cast<uint8_t>(rng()));
  }
  v.resize(n);
  return v;
}

// Uses a new extractor per call, so no codec state carries over from one stream to the next.
ks::Result<size_t> run(std::span<const uint8_t> s, std::vector<uint8_t>& out) {
  ks::Extractor ex;
  return ex.read_from_slice(s, out);
}

// The second field is true for k = 0 and false after that, so later blocks go on with the state
// the first one left.
kt::BlockPlan coded(size_t k) { return kt::BlockPlan{kt::FULMAR, k == 0, false, false, true}; }

}  // namespace

// 16383, 16384 and 16385 straddle the end of a 16 KiB quantum, and 300000 crosses a 256 KiB block.
// Below 1000 bytes the coded size isn't compared, as overhead may outweigh the savings.
TEST(FulmarTest, RoundTrips) {
  for (size_t n : {5, 6, 64, 16383, 16384, 16385, 70000, 300000}) {
    auto data = sample(n, static_cast<unsigned>(n));
    auto s = kt::encode(data, coded);
    if (n >= 1000) EXPECT_LT(s.size(), data.size()) << n;
    std::vector<uint8_t> out(n);
    auto r = run(s, out);
    ASSERT_TRUE(r.ok()) << n << "\n" << r.error().text();
    EXPECT_EQ(out, data) << n;
  }
}

TEST(FulmarTest, AdaptationMatchesTheEncodersTrace) {
  // Enough literals at positions 0 mod 4 for model 0 to adapt at least once.
  std::vector<uint8_t> data(9000);
  std::mt19937 rng(2);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  kt::FulmarEncoder enc(5);
  auto payload = enc.quantum(data, 0, data.size(), true);
  ASSERT_TRUE(payload.has_value());
  auto st = ka::FulmarState::make();
  std::vector<uint8_t> out(data.size());
  // The codec is run directly on a state the test owns, so that its models can be read after
  // decoding.
  ka::Fulmar f(st, *payload, out, 0);
  auto r = f.decode();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(out, data);
  for (unsigned k = 0; k < 4; ++k) {
    // `cum` has one entry more than the 300 symbols. The extra one is the total, which must remain
    // 0x8000 after adaptation.
    const auto& m = st.literal_models[k];
    EXPECT_EQ(std::vector<uint16_t>(m.cum, m.cum + 301), enc.literal_cum(k)) << k;
    EXPECT_EQ(std::vector<uint16_t>(m.freq, m.freq + 300), enc.literal_freq(k)) << k;
    EXPECT_EQ(m.cum[300], 0x8000);
  }
  EXPECT_LT(st.literal_models[0].countdown, 1024);
}

// The countdown falls by one per symbol, from 1024 to 1 after 1023 of them. The next symbol
// triggers the adaptation, which sets it back to 1024 and returns the frequencies to 1.
TEST(FulmarTest, AdaptationAtThe1024thSymbol) {
  auto m = ka::make_distance_bits_model();
  uint32_t x = 0x12345678;
  for (int i = 0; i < 1023; ++i) {
    // A fresh word each time, so no range state carries over between calls. The low 15 bits vary
    // with i to spread the symbols: i = 1 gives 0x103D1, and i = 34 wraps to 450 in those bits.
    uint32_t y = 0x10000 | (static_cast<uint32_t>(i) * 977 & 0x7FFF);
    ASSERT_TRUE(m.decode(y).ok());
  }
  EXPECT_EQ(m.countdown, 1);
  ASSERT_TRUE(m.decode(x).ok());
  EXPECT_EQ(m.countdown, 1024);
  EXPECT_EQ(m.cum[21], 0x8000);
  for (auto f : m.freq) EXPECT_EQ(f, 1);
  // The bounds must rise strictly: a symbol with an empty range could no longer be coded.
  for (uint32_t i = 0; i < 21; ++i) EXPECT_LT(m.cum[i], m.cum[i + 1]);
}

TEST(FulmarTest, HeaderAndCutInput) {
  // `p` is where the quantum starts in the output and `q` its length, so the output is made p + q
  // bytes long. A null message marks a decode that succeeds while reporting 0 bytes consumed.
  struct Case {
    std::vector<uint8_t> payload;
    size_t p, q;
    const char* message;  // nullptr: 0 consumed
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0x00, 0x00}, 0, 16, nullptr},
      {{0xFF, 0xFF}, 0, 16, "Can't read 4 bytes from [2] at 0"},
      // v = 0x00010000: a = 0x1000, n = 0; v < 0x100000 wants a word, and none is left.
      {{0x00, 0x00, 0x01, 0x00}, 0, 16, "Can't read 2 bytes from [4] at 4"},
  };
  for (const auto& c : cases) {
    auto st = ka::FulmarState::make();
    std::vector<uint8_t> out(c.p + c.q);
    ka::Fulmar f(st, c.payload, out, c.p);
    auto r = f.decode();
    if (!c.message) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), 0u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message().value_or(""), c.message);
    }
  }
  // Through the extractor the 0 consumed fails the size check.
  std::vector<uint8_t> s{0x8C, 0x0B, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00};
  std::vector<uint8_t> out(16);
  auto r = run(s, out);
  ASSERT_FALSE(r.ok());
  // The extractor expects the codec to consume the 4 payload bytes that follow the 4 header bytes.
  EXPECT_EQ(*r.error().message(), "Expected 0 == 4");
  // No restart: the quoted uninitialized text.
  s[0] = 0x0C;
  // `run` makes a new extractor, so the restarted state of the call above can't help this one.
  auto u = run(s, out);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(*u.error().message(), "\"Fulmar uninitialized\"");
}

TEST(FulmarTest, RecentOrderAndSlotsMatchTheEncodersTrace) {
  // Unpacks eight 3-bit entries, the lowest bits first. 0xFAC688 ends in binary 011 010 001 000,
  // which reads back as 0, 1, 2, 3 and so on up to 7.
  auto entries = [](uint32_t order) {
    std::vector<uint32_t> e;
    for (int k = 0; k < 8; ++k) e.push_back((order >> (3 * k)) & 7);
    return e;
  };
  EXPECT_EQ(entries(0xFAC688), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Text with many repeats at a handful of distances: recent symbols and new distances.
  for (unsigned seed : {1u, 2u, 3u}) {
    auto data = sample(16384, seed);
    kt::FulmarEncoder enc(seed);
    auto payload = enc.quantum(data, 0, data.size(), true);
    ASSERT_TRUE(payload.has_value());
    auto st = ka::FulmarState::make();
    std::vector<uint8_t> out(data.size());
    ka::Fulmar f(st, *payload, out, 0);
    ASSERT_TRUE(f.decode().ok());
    EXPECT_EQ(out, data);
    EXPECT_EQ(st.recent_order, enc.recent_order());
    // If the order were still the starting one, the comparison with the encoder would prove little
    // about how entries move.
    EXPECT_NE(st.recent_order, 0xFAC688u);
    EXPECT_EQ(std::vector<uint32_t>(st.recent, st.recent + 8), enc.recent());
    auto e = entries(st.recent_order);
    // Moving entries must keep them a permutation of 0 to 7; a duplicate would leave some slot
    // unreachable.
    std::sort(e.begin(), e.end());
    EXPECT_EQ(e, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  }
}

TEST(FulmarTest, FarDistanceReadsItsLowWordStraightFromTheInput) {
  // d = 8,389,608 codes as DistanceBits 18: 2 bits through the range word, 16 from src.
  const size_t d = 8389608, q = 64;
  std::vector<uint8_t> data(d + 16 + q);
  std::mt19937 rng(8);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const size_t p = data.size() - q;
  // p is d + 16, so the last 64 bytes repeat positions 16 to 79. The rest is random, which leaves
  // that far copy as the match to find.
  for (size_t i = 0; i < q; ++i) data[p + i] = data[p + i - d];
  kt::FulmarEncoder enc(4);
  auto payload = enc.quantum(data, p, q, true);
  ASSERT_TRUE(payload.has_value());
  auto st = ka::FulmarState::make();
  // The decoder gets the first p bytes as finished history, and the resize adds 64 zero bytes for
  // it to fill.
  std::vector<uint8_t> out(data.begin(), data.begin() + p);
  out.resize(data.size());
  ka::Fulmar f(st, *payload, out, p);
  auto r = f.decode();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), payload->size());
  EXPECT_EQ(out, data);
  EXPECT_EQ(st.last_distance, d);
  EXPECT_EQ(st.recent[6], d);  // a new distance writes the slot of entry 6
  EXPECT_EQ(st.recent[7], 1u);
}

TEST(FulmarTest, LastMatchEndingTwoBytesShortFailsTheClosingWords) {
  // One run of distance 1 from position 1 to 2 bytes before the window's end: the first
  // closing word fits, the second does not.
  std::vector<uint8_t> data(66, 'q');
  data[0] = 'a';
  kt::FulmarEncoder enc(1);
  auto payload = enc.quantum(data, 0, 64, true, 2);
  ASSERT_TRUE(payload.has_value());
  auto st = ka::FulmarState::make();
  std::vector<uint8_t> out(64);
  ka::Fulmar f(st, *payload, out, 0);
  auto r = f.decode();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().value_or(""), "64 out of bounds");
  // Positions 1 to 61 were written before the failure, so the match itself ran. The error names
  // 64, the first position past the window.
  EXPECT_TRUE(std::all_of(out.begin() + 1, out.begin() + 62, [](uint8_t b) { return b == 'q'; }));
}
