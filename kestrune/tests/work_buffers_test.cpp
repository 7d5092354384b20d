// The work buffers a thread keeps from stream to stream: every stream decodes as with a
// fresh zeroed pair, and the pair is all zero again once its extractor is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/mod.h"
#include "support/encoder.h"

namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

// Words from a small vocabulary with runs and repeats: every codec finds matches, and
// the side streams are worth entropy coding.
std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  while (v.size() < n) {
    const uint32_t r = next();
    const size_t len = 2 + (r >> 8) % 9;
    if ((r & 7) == 0 && v.size() > 64) {
      const size_t back = 8 + (r >> 12) % std::min<size_t>(v.size() - 8, 4000);
      for (size_t i = 0; i < len * 3 && v.size() < n; ++i) v.push_back(v[v.size() - back]);
    } else {
      for (size_t i = 0; i < len && v.size() < n; ++i) v.push_back(static_cast<uint8_t>('a' + (next() >> 20) % 12));
      if (v.size() < n) v.push_back(' ');
    }
  }
  return v;
}

// A Petrel quantum whose literal and command streams are empty: the rest of the half is
// literals, read from Temp where nothing of this stream was written, so its output shows
// whatever the work buffer held (zeros in a fresh one).
std::vector<uint8_t> petrel_reading_unwritten_temp() {
  std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8};  // the window's first 8 bytes
  body.insert(body.end(), {0x80, 0x00, 0x80, 0x00});    // stored literals and commands, none
  body.insert(body.end(), {0x00, 0x00});                // no near offsets
  body.insert(body.end(), {0x00, 0x00, 0x00});          // no far offsets
  const uint32_t h = 0x800000u | 1u << 19 | static_cast<uint32_t>(body.size());  // LZ, raw literals
  std::vector<uint8_t> payload = {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  payload.insert(payload.end(), body.begin(), body.end());
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::PETREL, true);
  kt::put_skua_compressed(s, static_cast<uint32_t>(payload.size()));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

struct Case {
  std::string name;
  std::vector<uint8_t> stream;
  size_t size;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto add = [&](std::string name, size_t size, uint32_t seed, std::function<kt::BlockPlan(size_t)> plan) {
    const auto data = text_like(size, seed);
    out.push_back({std::move(name), kt::encode(data, plan), size});
  };
  auto one = [](uint8_t code, kt::LzOptions lz = {}) {
    return [code, lz](size_t) {
      kt::BlockPlan p;
      p.code = code;
      p.restart = true;
      p.compress = true;
      p.lz = lz;
      return p;
    };
  };
  add("skua", 300000, 1, one(kt::SKUA));
  add("skua_raw_literals_scaled", 200000, 2, one(kt::SKUA, {1, 40}));
  add("petrel", 300000, 3, one(kt::PETREL));
  add("petrel_coded_near", 150000, 4, one(kt::PETREL, {1, 0, false, true}));
  add("albatross", 300000, 5, one(kt::ALBATROSS));
  add("albatross_arrays", 150000, 6, one(kt::ALBATROSS, {3, 1, true}));
  add("gannet", 100000, 7, one(kt::GANNET));
  add("fulmar", 100000, 8, one(kt::FULMAR));
  add("codecs_by_block", 5 * kt::BLOCK + 1000, 9, [](size_t k) {
    static const uint8_t codes[] = {kt::SKUA, kt::GANNET, kt::PETREL, kt::FULMAR, kt::ALBATROSS};
    kt::BlockPlan p;
    p.code = codes[k % 5];
    p.restart = true;
    p.compress = true;
    return p;
  });
  out.push_back({"petrel_reads_unwritten_temp", petrel_reading_unwritten_temp(), 4096});
  // Cut in its second block: fails after its first block dirtied the buffers.
  Case cut = out[0];
  cut.name = "skua_cut";
  cut.stream.resize(cut.stream.size() - 100);
  out.push_back(std::move(cut));
  return out;
}

struct Decoded {
  bool ok;
  std::string error;
  std::vector<uint8_t> bytes;
  bool operator==(const Decoded&) const = default;
};

Decoded decode(const Case& c) {
  Decoded d{false, {}, std::vector<uint8_t>(c.size, 0xEE)};
  ks::Extractor ex;
  auto r = ex.read_from_slice(c.stream, d.bytes);
  d.ok = r.ok();
  if (!d.ok) d.error = r.error().text();
  return d;
}

// Each case decoded with a pair of work buffers no stream used before.
std::vector<Decoded> fresh(const std::vector<Case>& all) {
  std::vector<Decoded> out;
  for (const Case& c : all) {
    ks::drop_kept_work_buffers();
    out.push_back(decode(c));
  }
  return out;
}

}  // namespace

TEST(WorkBuffersTest, StreamsInARowDecodeAsWithFreshBuffers) {
  const auto all = cases();
  const auto want = fresh(all);
  for (size_t i = 0; i + 1 < all.size(); ++i) ASSERT_TRUE(want[i].ok) << all[i].name << ": " << want[i].error;
  ASSERT_FALSE(want.back().ok);
  // The unwritten Temp bytes read as the zeros of a fresh buffer.
  const auto& unwritten = want[all.size() - 2].bytes;
  EXPECT_EQ(std::count(unwritten.begin() + 8, unwritten.end(), 0), 4088);

  // Every case after every other, on one thread, and twice in a row.
  ks::drop_kept_work_buffers();
  for (size_t a = 0; a < all.size(); ++a) {
    for (size_t b : {a, (a + 1) % all.size(), (a + 5) % all.size(), a}) {
      EXPECT_EQ(decode(all[b]), want[b]) << all[b].name << " after " << all[a].name;
      EXPECT_TRUE(ks::kept_work_buffers_zero()) << all[b].name << " left bytes in the kept buffers";
    }
  }
}

TEST(WorkBuffersTest, ExtractorsAliveTogetherEachGetAPair) {
  const auto all = cases();
  const auto want = fresh(all);
  const Case& a = all[2];  // Petrel: writes Temp
  const Case& b = all[all.size() - 2];
  ks::drop_kept_work_buffers();
  {
    std::vector<uint8_t> out_a(a.size), out_b(b.size);
    ks::Extractor first, second;
    ASSERT_TRUE(first.read_from_slice(a.stream, out_a).ok());
    // The first extractor still holds the thread's pair with Petrel's literals in it.
    ASSERT_TRUE(second.read_from_slice(b.stream, out_b).ok());
    EXPECT_EQ(out_a, want[2].bytes);
    EXPECT_EQ(out_b, want[all.size() - 2].bytes);
  }
  EXPECT_TRUE(ks::kept_work_buffers_zero());
  EXPECT_EQ(decode(b), want[all.size() - 2]);
}

TEST(WorkBuffersTest, AnExtractorEndedOnAnotherThreadGivesItsPairBackZeroed) {
  const auto all = cases();
  const auto want = fresh(all);
  auto ex = std::make_unique<ks::Extractor>();
  std::vector<uint8_t> out(all[4].size);
  ASSERT_TRUE(ex->read_from_slice(all[4].stream, out).ok());
  EXPECT_EQ(out, want[4].bytes);
  bool zero = false;
  Decoded after;
  std::thread([&] {
    ex.reset();
    zero = ks::kept_work_buffers_zero();
    after = decode(all[all.size() - 2]);
  }).join();
  EXPECT_TRUE(zero);
  EXPECT_EQ(after, want[all.size() - 2]);
}
