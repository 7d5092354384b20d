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

#include <pthread.h>

#include <random>

#include "decoder/mod.h"
#include "support/bits.h"
#include "support/core_fixture.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace kd = kestrune::decoder;
namespace kt = kestrune_test;

namespace {

using Bytes = std::vector<uint8_t>;

// A Skua stream of one quantum whose one sub-chunk is `chunk`, for `size` output bytes.
Bytes entropy_only_stream(const Bytes& chunk) {
  Bytes s;
  kt::put_block_header(s, kt::SKUA, true);
  kt::put_skua_compressed(s, static_cast<uint32_t>(chunk.size()));
  s.insert(s.end(), chunk.begin(), chunk.end());
  return s;
}

Bytes huff_sparse(const std::vector<std::pair<unsigned, unsigned>>& syms, unsigned b) {
  kt::MsbWriter w;
  w.put(0, 1).put(0, 1).put(syms.size(), 8).put(b, 3);
  for (auto [s, l] : syms) w.put(s, 8).put(l - 1, b);
  w.bytes.resize(w.bytes.size() + 8);
  return w.bytes;
}

Bytes tans_sparse(unsigned a, unsigned b, unsigned first_delta) {
  kt::MsbWriter w;
  w.put(0, 1).put(0, 2).put(0, 1).put(0, 3).put(1, 4).put(a, 8).put(first_delta, 1).put(b, 8);
  w.bytes.resize(w.bytes.size() + 12);
  return w.bytes;
}

// Nested recursive chunks, each the first of two pieces of its parent, filling `bytes`.
Bytes nested_recursive(size_t bytes) {
  Bytes in;
  size_t comp = bytes - 5;
  while (comp >= 12) {
    const uint64_t v = uint64_t{5} << 36 | uint64_t{comp} << 18 | comp;  // decoded = comp + 1
    for (int i = 4; i >= 0; --i) in.push_back(static_cast<uint8_t>(v >> (8 * i)));
    in.push_back(2);
    comp -= 6;
  }
  in.resize(bytes);
  return in;
}

}  // namespace

TEST(HostileTest, InternalChecksRejectTheStream) {
  struct Case {
    const char* name;
    unsigned type;
    Bytes payload;
  };
  const Case cases[] = {
      {"over-full Huffman code", 2, huff_sparse({{1, 1}, {2, 1}, {3, 1}}, 0)},
      {"sparse length above 11", 2, huff_sparse({{1, 12}, {2, 1}}, 4)},
      {"tANS weight 0", 1, tans_sparse('x', 'y', 0)},
      {"tANS symbol twice", 1, tans_sparse('x', 'x', 1)},
  };
  for (const auto& c : cases) {
    auto chunk = kt::chunk(c.type, c.payload, 100, false);
    ASSERT_TRUE(chunk) << c.name;
    Bytes out(100);
    ks::Extractor ex;
    auto r = ex.read_from_slice(entropy_only_stream(*chunk), out);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(*r.error().message(), "the decoder rejected the stream") << c.name;
  }
}

TEST(HostileTest, NestingStopsAtTheCapOnASmallStack) {
  struct Job {
    Bytes in = nested_recursive(size_t{256} << 10);
    std::string message, text;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{512} << 10);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  kt::CoreBox box(j->in);
                  size_t d = 0;
                  auto r = box.core.decode_bytes(kd::OutPtr{0}, kd::InPtr{0}, kd::InPtr{j->in.size()}, d, kd::NO_LIMIT);
                  if (!r.ok()) {
                    j->message = kt::root_message(r.error());
                    j->text = r.error().text();
                  }
                  return nullptr;
                },
                &job),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.message, "entropy chunks nested more than 16 deep");
  // The chain carries every level's place: one line per wrap.
  EXPECT_GT(std::count(job.text.begin(), job.text.end(), '\n'), 16);
}

TEST(HostileTest, EntropyChunksStayBounded) {
  std::vector<Bytes> streams;
  // 127 RLE fills of 1,024 bytes each in one recursive chunk, 128 KiB of output.
  {
    Bytes payload{127};
    for (int i = 0; i < 127; ++i) {
      auto f = kt::rle_fill(static_cast<uint8_t>(i), 1032);
      payload.insert(payload.end(), f->begin(), f->end());
    }
    streams.push_back(entropy_only_stream(*kt::chunk(5, payload, 127 * 1032, false)));
  }
  // Nesting across the whole sub-chunk.
  streams.push_back(entropy_only_stream(nested_recursive(131000)));
  // Random bytes behind entropy and LZ sub-chunk headers.
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    Bytes payload(64 + rng() % 4000);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    payload[0] &= 0x7F;
    streams.push_back(entropy_only_stream(payload));
  }
  const int status = kt::run_bounded(
      [&] {
        for (const auto& s : streams) {
          ks::Extractor ex;
          std::vector<uint8_t> out(131072 + 1);
          (void)ex.read_from_slice(s, out);
        }
        return true;
      },
      60, uint64_t{1} << 30);
  EXPECT_EQ(status, 0);
}
