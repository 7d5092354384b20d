// The seek walk: chunks open only at Skua-family restart blocks, and cut input fails.
#include <gtest/gtest.h>

#include "stream/mod.h"
#include "support/encoder.h"

namespace ks = kestrune::stream;
namespace kt = kestrune_test;

TEST(SeekTest, SizeZeroIsOneEmptyChunkWithoutInput) {
  auto r = ks::seek_chunks({}, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<ks::SeekChunk>{{0, 0, 0, 0}}));
}

TEST(SeekTest, RestartBlocksOpenChunks) {
  // Block 1 memset, block 2 (restart) stored, block 3 (restart) memset.
  std::vector<uint8_t> s;
  kt::put_block_header(s, kt::SKUA, true);  // a restart on the first block opens nothing
  kt::put_skua_memset(s, 1);
  const size_t second = s.size();
  kt::put_block_header(s, kt::PETREL, true, true);
  s.resize(s.size() + kt::BLOCK, 7);
  const size_t third = s.size();
  kt::put_block_header(s, kt::ALBATROSS, true);
  kt::put_skua_memset(s, 3);
  auto r = ks::seek_chunks(s, 3 * kt::BLOCK);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), (std::vector<ks::SeekChunk>{{0, second, 0, 262144},
                                                   {second, third, 262144, 524288},
                                                   {third, s.size(), 524288, 786432}}));
}

TEST(SeekTest, GannetStreamIsOneChunk) {
  std::vector<uint8_t> data(600000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  auto s = kt::encode(data, [](size_t) { return kt::BlockPlan{kt::GANNET, true}; });
  auto r = ks::seek_chunks(s, data.size());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), (std::vector<ks::SeekChunk>{{0, s.size(), 0, data.size()}}));
}

TEST(SeekTest, WholeMatchContinuationRunsToItsLastByte) {
  // Continuation bytes up to the first with its top bit set; an input that ends before
  // one ends the walk at the input's end.
  std::vector<uint8_t> s{0x0C, 0x05, 0x3F, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x83, 0x7F, 0xFF, 0x41};
  auto r = ks::seek_chunks(s, 2 * kt::SMALL_QUANTUM);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value()[0].input_end, s.size());
  std::vector<uint8_t> open{0x0C, 0x05, 0x3F, 0xFF, 0x00, 0x00, 0x01, 0x02};
  auto o = ks::seek_chunks(open, kt::SMALL_QUANTUM);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.value()[0].input_end, open.size());
}

TEST(SeekTest, CutStreams) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t size;
    const char* message;  // nullptr: an error without message or context
    const char* context;
  };
  const Case cases[] = {
      {{0x0C, 0x06, 0x00, 0x00, 0x09, 0x01}, 10, "a block runs 9 bytes past the stream", "seek walk at input byte 15"},
      {{0x4C, 0x05, 1, 2}, 4, "a block runs 2 bytes past the stream", "seek walk at input byte 6"},
      {{0x0C}, 4, nullptr, nullptr},
      {{0x0C, 0x06, 0x07, 0xFF}, 4, nullptr, nullptr},
      {{0x0C, 0x05, 0x3F}, 4, nullptr, nullptr},
      {{0x0C, 0x05, 0x3F, 0xFF, 0x80}, 4, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ks::seek_chunks(c.bytes, c.size);
    ASSERT_FALSE(r.ok());
    if (c.message) {
      EXPECT_EQ(r.error().message().value_or(""), c.message);
      EXPECT_EQ(r.error().context().value_or(""), c.context);
    } else {
      EXPECT_FALSE(r.error().message().has_value());
      EXPECT_FALSE(r.error().context().has_value());
    }
  }
}
