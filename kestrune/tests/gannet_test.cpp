// The Gannet codec: the vector model step against the plain loop, and round trips of
// the test encoder's quanta through the extractor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "algorithm/gannet.h"
#include "stream/mod.h"
#include "support/encoder.h"
#include "support/gannet_encoder.h"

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

TEST(GannetTest, MixedRestartsAndHistory) {
  auto data = text(300000, 7);
  for (bool every : {false, true}) {
    auto s = kt::encode(data, [&](size_t k) { return kt::BlockPlan{kt::GANNET, every || k == 0, false, false, true}; });
    EXPECT_EQ(decode(s, data.size()), data) << every;
  }
  // An 8-byte quantum after earlier output holds only the two end words.
  std::vector<uint8_t> eight(16392);
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<uint8_t>(i * 13);
  auto s = kt::encode(eight, [](size_t) { return kt::BlockPlan{kt::GANNET, true, false, false, true}; });
  EXPECT_EQ(decode(s, eight.size()), eight);
}

TEST(GannetTest, DistanceCleanUpAndEndWords) {
  struct Case {
    uint32_t before[4], after[4];
  };
  const Case cases[] = {
      {{0xC000, 5, 7, 9}, {5, 0xC000, 7, 9}},
      {{0xC000, 0xC001, 3, 9}, {3, 0xC000, 0xC001, 9}},
      {{0xC000, 0xD000, 0xE000, 0xF000}, {4, 0xC000, 0xD000, 0xE000}},
      {{0xBFFF, 0xC000, 1, 1}, {0xBFFF, 0xC000, 1, 1}},
  };
  for (const auto& c : cases) {
    auto st = ka::GannetState::make();
    std::copy(c.before, c.before + 4, st.recent + 4);
    // coder_a = 0x342 (one more byte), coder_b = 5; no command fits an 8-byte quantum.
    const uint8_t payload[] = {0x12, 0x34, 0x05};
    std::vector<uint8_t> out(24);
    ka::Gannet g(payload, out, 16);
    auto r = g.decode_quantum(st);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), 3u);
    EXPECT_TRUE(std::equal(c.after, c.after + 4, st.recent + 4));
    const std::vector<uint8_t> tail(out.begin() + 16, out.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x42, 0x03, 0, 0, 0x05, 0, 0, 0}));
  }
}

TEST(GannetTest, ShortQuantaAndCutInputFailWithoutWritingPastTheWindow) {
  struct Case {
    size_t p, q;
    std::vector<uint8_t> payload;
    std::string message;  // empty: the end check of a window too short for the end words
  };
  // 0x01 0x00: coder_a = 1, coder_b = 0; at p = 0 the raw bit 1 writes byte 0, then the
  // zero word refills from the next four bytes.
  std::vector<Case> cases;
  for (size_t q = 1; q <= 7; ++q) {
    cases.push_back({0, q, {0x01, 0x00, 1, 2, 3, 4}, ""});
    cases.push_back({100, q, {0x00, 0x00}, ""});
  }
  cases.push_back({0, 8, {0x01, 0x00, 1, 2, 3, 4}, "Expected 1 == 0"});
  for (uint8_t left = 0; left < 4; ++left) {
    std::vector<uint8_t> p{0x01, 0x00};
    for (uint8_t i = 0; i < left; ++i) p.push_back(i);
    cases.push_back({0, 20, p, "Expected 4 <= " + std::to_string(left)});
  }
  cases.push_back({0, 20, {0x01}, "Expected 1 <= 0"});
  for (auto& c : cases) {
    auto st = ka::GannetState::make();
    std::vector<uint8_t> out(c.p + c.q, 0xEE);  // exactly the window: ASan sees any overrun
    ka::Gannet g(c.payload, out, c.p);
    auto r = g.decode_quantum(st);
    ASSERT_FALSE(r.ok());
    std::string want = c.message;
    if (want.empty()) {
      const long pos = c.p == 0 ? 1 : static_cast<long>(c.p);
      want = "Expected " + std::to_string(pos) + " == " + std::to_string(static_cast<long>(c.p + c.q) - 8);
    }
    EXPECT_EQ(r.error().message().value_or(""), want) << c.p << " " << c.q;
  }
}

namespace {

struct Env {
  explicit Env(const char* v) {
    if (v) setenv("KESTRUNE_PANIC", v, 1);
    else unsetenv("KESTRUNE_PANIC");
  }
  ~Env() { unsetenv("KESTRUNE_PANIC"); }
};

}  // namespace

TEST(GannetTest, UninitializedAndInternalFaults) {
  // No restart: a memset quantum decodes, the first compressed one is refused.
  std::vector<uint8_t> s{0x0C, 0x05, 0x7F, 0xFF, 0x41, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> out(16384 + 16);
  ks::Extractor ex;
  auto r = ex.read_from_slice(s, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().value_or(""), "\"Gannet uninitialized\"");
  EXPECT_FALSE(r.error().context().has_value());
  EXPECT_EQ(r.error().source(), nullptr);
  EXPECT_EQ(out[16383], 0x41);

  // A first byte of 0x9X asks init_bits for nine more bytes: an internal fault.
  const std::vector<uint8_t> hostile{0x8C, 0x05, 0x00, 0x00, 0x95};
  {
    Env env(nullptr);
    ks::Extractor e;
    std::vector<uint8_t> o(16);
    auto f = e.read_from_slice(hostile, o);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(*f.error().message(), "the decoder rejected the stream");
    EXPECT_EQ(*f.error().context(),
              "block header: BlockHeader { decoder_type: Gannet, restart_decoder: false, uncompressed: false, "
              "use_checksums: false }, input bytes read: 5");
    EXPECT_EQ(f.error().source(), nullptr);
  }
  {
    Env env("");
    ks::Extractor e;
    std::vector<uint8_t> o(16);
    EXPECT_THROW((void)e.read_from_slice(hostile, o), ks::Fault);
  }
}

TEST(GannetTest, CommandsPastTheirEndFailTheEndCheck) {
  // Commands that run 1 to 7 bytes past out_len - 8 but stay inside the window: the end
  // check, not a bounds fault.
  for (size_t over = 1; over <= 7; ++over) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      std::vector<uint8_t> data(48 + over, 'q');
      data[0] = 'a';
      kt::GannetEncoder enc(seed);
      auto payload = enc.quantum(data, 0, 48, true, over);
      ASSERT_TRUE(payload.has_value());
      auto st = ka::GannetState::make();
      std::vector<uint8_t> out(48);
      ka::Gannet g(*payload, out, 0);
      auto r = g.decode_quantum(st);
      ASSERT_FALSE(r.ok());
      const std::string m = r.error().message().value_or("");
      ASSERT_EQ(m.rfind("Expected ", 0), 0u) << m;
      EXPECT_NE(m.find(" == 40"), std::string::npos) << m;
      const long pos = std::stol(m.substr(9));
      EXPECT_GT(pos, 40) << m;
      EXPECT_LE(pos, 48) << m;
    }
  }
}
