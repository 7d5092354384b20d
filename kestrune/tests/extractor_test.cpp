// The extractor's walk over stored, memset and whole-match quanta.
#include <gtest/gtest.h>

#include <numeric>

#include "stream/mod.h"
#include "support/encoder.h"

namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

// Collects log lines while it lives. The lines are static because the hook's lambdas capture
// nothing, so two instances at once would share them, and the first one destroyed would remove the
// hook for both.
struct Log {
  static inline std::vector<std::string> lines;
  Log() {
    lines.clear();
    ks::set_log_hook({[] { return true; }, [](const char*, const std::string& l) { lines.push_back(l); }});
  }
  ~Log() { ks::set_log_hook({}); }
  size_t count(const std::string& prefix) const {
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

// 7 * i alone repeats every 256 bytes. Adding i >> 9 shifts the values from one 512-byte stretch
// to the next: byte 0 is 0 but byte 512 is 1, so data copied from the wrong stretch shows.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return v;
}

}  // namespace

// The output of 300000 bytes is one full block of 262144 and a second of 37856, which is cut by
// the output's end. Both blocks take the same 6 input bytes, 12 in all.
TEST(ExtractorTest, SkuaMemsetBlocksStandEvery256KiB) {
  Log log;
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::SKUA);
  kt::put_skua_memset(s, 1);
  kt::put_block_header(s, kt::SKUA);
  kt::put_skua_memset(s, 2);
  std::vector<uint8_t> out(300000);
  ks::Extractor ex;
  auto r = ex.read_from_slice(s, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), 300000u);
  EXPECT_EQ(log.count("Parsed header"), 2u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 262144);
  EXPECT_EQ(std::count(out.begin(), out.end(), 2), 37856);
  EXPECT_EQ(ex.input_bytes_read(), 12u);
}

TEST(ExtractorTest, GannetQuantaAre16KiB) {
  Log log;
  std::vector<uint8_t> s;
  for (int b = 0; b < 2; ++b) {
    kt::put_block_header(s, kt::GANNET);
    // Sixteen quanta of 16 KiB fill the first block. The remaining 37856 bytes need three more:
    // two full ones and one of 5088, whose fill byte is 2.
    for (int q = 0; q < (b == 0 ? 16 : 3); ++q) kt::put_small_memset(s, static_cast<uint8_t>(q));
  }
  std::vector<uint8_t> out(300000);
  ks::Extractor ex;
  auto r = ex.read_from_slice(s, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(log.count("Parsed header"), 2u);
  EXPECT_EQ(log.count("Parsed quantum"), 19u);
  EXPECT_EQ(out[299999], 2);
  EXPECT_EQ(std::count(out.begin() + 262144 + 32768, out.end(), 2), 5088);
  EXPECT_EQ(log.lines.back(), "Output filled. Wrote 300000 bytes");
}

// The count is the 262144 data bytes plus a 2-byte block header. The three trailing bytes stay out
// of it.
TEST(ExtractorTest, UncompressedBlockCountsItsBytes) {
  auto data = pattern(262144);
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::SKUA, false, true);
  s.insert(s.end(), data.begin(), data.end());
  s.insert(s.end(), {1, 2, 3});  // trailing bytes are never read
  std::vector<uint8_t> out(data.size());
  ks::Extractor ex;
  auto r = ex.read_from_slice(s, out);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(out, data);
  EXPECT_EQ(ex.input_bytes_read(), 262146u);
}

// The input is empty too, so looking for a block header would already fail.
TEST(ExtractorTest, EmptyOutputReadsNothing) {
  ks::Extractor ex;
  std::vector<uint8_t> out;
  auto r = ex.read_from_slice({}, out);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(ex.input_bytes_read(), 0u);
}

TEST(ExtractorTest, OneByteReadsOneHeaderAndOneQuantum) {
  Log log;
  // The bytes from the second 0x7F on form another memset quantum, of 0x42. It must stay unread
  // once the single output byte is written, so 5 of the 8 input bytes are counted.
  std::vector<uint8_t> s{0x0C, 0x05, 0x7F, 0xFF, 0x41, 0x7F, 0xFF, 0x42};
  std::vector<uint8_t> out(1);
  ks::Extractor ex;
  ASSERT_TRUE(ex.read_from_slice(s, out).ok());
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(log.count("Parsed quantum"), 1u);
  EXPECT_EQ(log.count("Set block to 65"), 1u);
  EXPECT_EQ(ex.input_bytes_read(), 5u);
}

TEST(ExtractorTest, WholeMatchAtTheStartAndBeyondIt) {
  auto first = pattern(16384);
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::FULMAR);
  kt::put_small_stored(s, first);
  kt::put_whole_match(s, 16384);  // d = p: the first q bytes again
  // The match quantum is cut to 20000 - 16384 = 3616 bytes.
  std::vector<uint8_t> out(20000);
  ks::Extractor ex;
  auto r = ex.read_from_slice(s, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(std::equal(out.begin() + 16384, out.end(), first.begin()));

  std::vector<uint8_t> far;
  kt::put_block_header(far, kt::GANNET);
  kt::put_small_stored(far, first);
  kt::put_whole_match(far, 16385);
  ks::Extractor ex2;
  // `out` still holds 20000 bytes from the first run, yet the distance is measured against the
  // 16384 bytes this extractor has written.
  auto bad = ex2.read_from_slice(far, out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(*bad.error().message(), "Distance 16385 invalid - only 16384 bytes buffered");
  EXPECT_EQ(*bad.error().context(),
            "block header: BlockHeader { decoder_type: Gannet, restart_decoder: false, uncompressed: false, "
            "use_checksums: false }, input bytes read: 16392");
}

// The four bytes from 16384 on start as 0, 1, 2, 3 and the source begins one byte earlier, at the
// 9. A single move gives 9, 0, 1, 2, while a byte-by-byte copy would give 9, 9, 9, 9.
TEST(ExtractorTest, OverlappingWholeMatchReadsTheSourceAsItWas) {
  // d = 1 over a quantum whose target already holds bytes: one move, no repeated byte.
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::GANNET);
  std::vector<uint8_t> a(16384, 0);
  a.back() = 9;
  kt::put_small_stored(s, a);
  kt::put_whole_match(s, 1);
  std::vector<uint8_t> out(16384 + 4);
  for (size_t i = 16384; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
  // Saved beforehand because the match overwrites these bytes in place.
  std::vector<uint8_t> before(out.begin() + 16384, out.end());
  ks::Extractor ex;
  ASSERT_TRUE(ex.read_from_slice(s, out).ok());
  EXPECT_EQ(out[16384], 9);
  EXPECT_EQ(out[16385], before[0]);
  EXPECT_EQ(out[16386], before[1]);
}

TEST(ExtractorTest, ReadFailuresAndContinuationFailure) {
  // `root` is the message of the error that started the failure. `wrapped` tells whether it sits
  // one link down, under an outer error without a message, or is the returned error itself. In the
  // first three rows the text gives the read position, the whole input in decimal and the bytes
  // wanted: 0x4C, 0x05 prints as [76, 5].
  struct Case {
    std::vector<uint8_t> bytes;
    size_t size;
    const char* root;
    bool wrapped;
  };
  const Case cases[] = {
      {{0x4C, 0x05}, 4, "(2, [76, 5], 4)", true},     // stored block bytes: wrapped once
      {{0x0C}, 4, "(0, [12], 2)", true},              // block header: wrapped once
      {{0x0C, 0x06, 0x07}, 4, "(2, [12, 6, 7], 3)", false},  // quantum header: as raised
      {{0x0C, 0x05, 0x3F, 0xFF, 0x00, 0x05, 0x01, 0x02}, 4, "5, 16769, 14", false},
  };
  for (const auto& c : cases) {
    ks::Extractor ex;
    std::vector<uint8_t> out(c.size);
    auto r = ex.read_from_slice(c.bytes, out);
    ASSERT_FALSE(r.ok()) << c.root;
    const ks::DecodeError& e = r.error();
    if (c.wrapped) {
      EXPECT_FALSE(e.message().has_value());
      ASSERT_NE(e.source(), nullptr);
      EXPECT_EQ(*e.source()->message(), c.root);
      EXPECT_FALSE(e.source()->context().has_value());
    } else {
      EXPECT_EQ(*e.message(), c.root);
      EXPECT_EQ(e.source(), nullptr);
    }
  }
}

TEST(ExtractorTest, LzSubChunkGoesToItsBlocksCodec) {
  // One LZ sub-chunk of mode 2 and 1 byte: each codec refuses it by its own first check.
  const std::pair<uint8_t, const char*> cases[] = {{kt::SKUA, "Expected 2 <= 1"},
                                                   {kt::PETREL, "the decoder rejected the stream"},
                                                   {kt::ALBATROSS, "Expected 13 <= 1"}};
  for (const auto& [code, want] : cases) {
    std::vector<uint8_t> s;
    kt::put_block_header(s, code);
    // The same quantum bytes follow for all three codecs and just the code in the block header
    // changes, so the differing messages show which codec was reached.
    kt::put_skua_compressed(s, 5);
    s.insert(s.end(), {0x90, 0x00, 0x01, 0x55, 0x00});
    std::vector<uint8_t> out(10);
    ks::Extractor ex;
    auto r = ex.read_from_slice(s, out);
    ASSERT_FALSE(r.ok());
    // Follows the sources down to the innermost error, so the test doesn't depend on how many
    // links wrap it.
    const ks::DecodeError* e = &r.error();
    while (e->source()) e = e->source();
    EXPECT_EQ(*e->message(), want) << int(code);
  }
}
