// Hostile streams in a child with a time and memory bound: header-claimed sizes and
// endless continuation bytes cost no more than the input.
#include <gtest/gtest.h>

#include "stream/mod.h"
#include "support/bounded.h"

namespace ks = kestrune::stream;

TEST(HostileTest, ClaimedSizesAndLongHeadersStayBounded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    uint8_t fill;
    size_t size;
  };
  const Case cases[] = {
      // A whole-match distance whose continuation bytes never end.
      {"continuation", {0x0C, 0x05, 0x3F, 0xFF, 0x00, 0x00}, 0x01, size_t{1} << 20},
      // A Skua compressed quantum claiming the most payload, cut short.
      {"claimed payload", {0x0C, 0x06, 0x03, 0xFF, 0xFE}, 0x00, size_t{4} << 20},
      // A stored block far longer than the input: the read error lists the input.
      {"stored", {0x4C, 0x0A}, 0x55, size_t{64} << 20},
      // Gannet and Fulmar quanta whose start words claim the most.
      {"gannet start", {0x8C, 0x05, 0x3F, 0xFE, 0x88}, 0xFF, size_t{1} << 20},
      {"fulmar start", {0x8C, 0x0B, 0x3F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, size_t{1} << 20},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> s = c.head;
    s.resize(size_t{1} << 20, c.fill);
    const int status = kestrune_test::run_bounded(
        [&] {
          ks::Extractor ex;
          std::vector<uint8_t> out(c.size);
          auto r = ex.read_from_slice(s, out);
          auto w = ks::seek_chunks(s, c.size);
          return !r.ok() || r.value() == c.size;
        },
        20, uint64_t{1} << 30);
    EXPECT_EQ(status, 0) << c.name;
  }
}
