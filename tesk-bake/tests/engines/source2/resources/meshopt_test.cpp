// The meshopt decoders against libmeshoptimizer's encoder (vertex version 0, index
// versions 0 and 1), against our version 1 vertex writer, and over malformed streams.
#include "engines/source2/resources/meshopt/meshopt.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <random>

#include "engines/source2/support/meshopt_writer.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2 {
namespace {

using tesk_test::message_of;

// Smooth positions in the first channels, noise in the last, so widths vary.
std::vector<uint8_t> vertices(size_t count, size_t size, uint32_t seed) {
  // std::mt19937 yields the same sequence for a given seed on any platform, so a failing size and
  // count can be replayed exactly.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count * size);
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < size; ++k) {
      uint8_t x;
      // The first half of a vertex climbs slowly with a jitter of 0 to 2: at i = 30, k = 1 the
      // value is 20 to 22. The rest is either fully random or flips between 0 and 255, where byte
      // deltas wrap to 0, 1 or 255. Size 4 has no flipping bytes, since k stays below 4.
      if (k < size / 2)
        x = uint8_t(i * (k + 1) / 3 + (rng() % 3));
      else if (k % 8 < 4)
        x = uint8_t(rng());
      else
        x = uint8_t(rng() % 2 ? 0 : 255);
      v[i * size + k] = x;
    }
  return v;
}

std::vector<uint8_t> encode_vertices(const std::vector<uint8_t>& v, size_t count, size_t size) {
  // The version is global state in the library, so it is set before encoding instead of being
  // trusted from an earlier call. The buffer starts at the worst-case bound and is then cut to the
  // byte count the encoder returns.
  meshopt_encodeVertexVersion(0);
  std::vector<uint8_t> out(meshopt_encodeVertexBufferBound(count, size));
  out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), v.data(), count, size));
  return out;
}

std::vector<uint8_t> encode_indices(const std::vector<uint32_t>& idx, int version) {
  meshopt_encodeIndexVersion(version);
  // The bound depends on how large an index can get, so it takes the highest index plus one as the
  // vertex count. The encoder itself requires whole triangles, so idx must hold a multiple of 3.
  uint32_t top = 0;
  for (uint32_t i : idx) top = std::max(top, i);
  std::vector<uint8_t> out(meshopt_encodeIndexBufferBound(idx.size(), top + 1));
  out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), idx.data(), idx.size()));
  return out;
}

TEST(Meshopt, VertexStreamsOfTheEncoderDecodeExactly) {
  for (size_t size : {4, 12, 16, 64, 256})
    for (size_t count : {0, 1, 15, 16, 17, 255, 256, 257, 10000}) {
      SCOPED_TRACE(testing::Message() << size << " x " << count);
      auto v = vertices(count, size, uint32_t(size * 31 + count));
      auto stream = encode_vertices(v, count, size);
      // The high nibble marks a vertex stream and the low one its version, which proves that the
      // version 0 path is the one under test.
      ASSERT_EQ(stream[0], 0xA0);
      EXPECT_EQ(meshopt::decode_vertex_buffer(stream, count, size), v);
    }
}

TEST(Meshopt, IndexStreamsOfTheEncoderDecodeExactly) {
  std::mt19937 rng(5);
  std::vector<uint32_t> random(3000), strip, degenerate;
  // Random corners seldom share an edge with a recent triangle, while the strip below nearly
  // always does. Odd strip triangles swap their first two corners to keep the winding: 0 1 2, then
  // 2 1 3.
  for (auto& i : random) i = rng() % 700;
  for (uint32_t t = 0; t < 1000; ++t) {
    if (t % 2)
      strip.insert(strip.end(), {t + 1, t, t + 2});
    else
      strip.insert(strip.end(), {t, t + 1, t + 2});
  }
  // Repeated corners, with a far jump at every fifth triangle: t = 35 gives 5, 5, 100035, t = 36
  // gives 5, 5, 5.
  for (uint32_t t = 0; t < 300; ++t) degenerate.insert(degenerate.end(), {t / 7, t / 7, t % 5 ? t / 7 : 100000 + t});
  for (int version : {0, 1})
    for (const auto* idx : {&random, &strip, &degenerate}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << idx->size() << " indices");
      auto stream = encode_indices(*idx, version);
      ASSERT_EQ(stream[0], 0xE0 + version);
      // The encoder may rotate a triangle, keeping its winding.
      auto got = meshopt::decode_index_buffer(stream, idx->size());
      ASSERT_EQ(got.size(), idx->size());
      for (size_t t = 0; t < got.size(); t += 3) {
        const uint32_t* g = &got[t];
        const uint32_t* w = &(*idx)[t];
        bool same = false;
        // Accepts the three rotations and rejects a flip. For w = (a, b, c), g = (b, c, a) matches
        // at r = 1, but (b, a, c) matches at none when the corners differ.
        for (int r = 0; r < 3; ++r) same |= g[0] == w[r] && g[1] == w[(r + 1) % 3] && g[2] == w[(r + 2) % 3];
        ASSERT_TRUE(same) << "triangle " << t / 3;
      }
    }
}

TEST(Meshopt, VersionOneStreams) {
  struct Case {
    const char* name;
    size_t size, count;
    // One byte per 4 bytes of vertex, so it needs size / 4 entries. The low two bits pick the mode
    // and the high nibble the xor rotation: 0x82 is mode 2 rotated by 8.
    std::vector<uint8_t> channel;
    // The first number picks a width table, 0 1 2 4 or 1 2 4 8, and the second an entry in it, so
    // {0, 3} is width 4 and {1, 3} width 8.
    std::optional<test::V1Force> force;
  };
  const std::vector<Case> cases = {
      {"byte deltas", 16, 300, {0, 0, 0, 0}, {}},
      {"16-bit deltas", 12, 257, {1, 1, 1}, {}},
      {"xor", 8, 100, {2, 2}, {}},
      {"xor rotated by 8", 8, 100, {0x82, 0x02}, {}},
      {"mixed modes", 16, 513, {0, 1, 0x52, 0xF2}, {}},
      {"width 1 with escapes", 8, 40, {0, 0x82}, test::V1Force{0, 1}},
      {"width 2 with escapes", 8, 40, {0, 1}, test::V1Force{0, 2}},
      {"width 4 with escapes", 8, 40, {1, 2}, test::V1Force{0, 3}},
      {"width 8", 8, 40, {0, 0}, test::V1Force{1, 3}},
      {"width 1 in mode 1", 4, 33, {0}, test::V1Force{1, 0}},
      {"no vertices", 4, 0, {0x82}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = vertices(c.count, c.size, 3);
    auto stream = test::vertex_v1(v, c.size, c.channel, c.force);
    EXPECT_EQ(meshopt::decode_vertex_buffer(stream, c.count, c.size), v);
  }
}

TEST(Meshopt, MalformedStreams) {
  // For 16 byte vertices the version 0 tail is padded to 32 bytes, so a byte inserted at size - 32
  // lands just before it and leaves 33.
  auto v0 = encode_vertices(vertices(20, 16, 1), 20, 16);
  auto v1 = test::vertex_v1(vertices(20, 4, 1), 4, {0});
  // Two triangles sharing edge 1-2. The header and two codes fill bytes 0 to 2, and a 16 byte
  // table ends the stream.
  auto idx = encode_indices({0, 1, 2, 2, 1, 3}, 1);
  // Both helpers take the stream by value, so a case damages its own copy and the shared streams
  // stay intact for the others.
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t x) {
    b[at] = x;
    return b;
  };
  auto longer = [](std::vector<uint8_t> b, size_t at) {
    b.insert(b.begin() + ptrdiff_t(at), 0);
    return b;
  };
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string want;
  };
  // A version 1 stream of 4 byte vertices needs 1 + 24 bytes, so 24 fail and 25 pass. One triangle
  // needs 1 + 1 + 16, so 17 fail. In the varint case the table starts at 19 - 16 = 3, where
  // reading has to stop. The 2^40 case expects a stream error, not a failed allocation of 16 TiB.
  const std::vector<Case> cases = {
      {"size 6", [&] { meshopt::decode_vertex_buffer(v0, 20, 6); }, "meshopt: vertex size 6 is not a multiple of 4 within 256"},
      {"size 260", [&] { meshopt::decode_vertex_buffer({}, 20, 260); }, "meshopt: vertex size 260 is not a multiple of 4 within 256"},
      {"empty", [&] { meshopt::decode_vertex_buffer({}, 20, 16); }, "meshopt: stream ended at 0"},
      {"0xA2", [&] { meshopt::decode_vertex_buffer(with(v0, 0, 0xA2), 20, 16); }, "meshopt: vertex codec version 2 is not supported"},
      {"0x12", [&] { meshopt::decode_vertex_buffer(with(v0, 0, 0x12), 20, 16); }, "meshopt: not a vertex stream (0x12)"},
      {"short tail", [&] { meshopt::decode_vertex_buffer(std::vector<uint8_t>(24, 0xA1), 0, 4); },
       "meshopt: vertex stream shorter than its tail"},
      {"v1 size 4 tail pads to 24", [&] { meshopt::decode_vertex_buffer(with(std::vector<uint8_t>(25, 0), 0, 0xA1), 0, 4); },
       "no error"},
      {"leftover vertex byte", [&] { meshopt::decode_vertex_buffer(longer(v0, v0.size() - 32), 20, 16); },
       "meshopt: 33 bytes left after the vertex data, expected a 32 byte tail"},
      {"channel 0x53", [&] { meshopt::decode_vertex_buffer(with(v1, v1.size() - 1, 0x53), 20, 4); },
       "meshopt: channel mode 3 is not valid"},
      {"2^40 vertices behind 100 bytes",
       [&] { meshopt::decode_vertex_buffer(with(std::vector<uint8_t>(100, 0), 0, 0xA0), uint64_t{1} << 40, 16); },
       "meshopt: stream ended at 100"},
      {"index count 4", [&] { meshopt::decode_index_buffer(idx, 4); }, "meshopt: index count 4 is not a multiple of 3"},
      {"17 bytes for 3", [&] { meshopt::decode_index_buffer(std::vector<uint8_t>(17, 0xE0), 3); },
       "meshopt: index stream too short"},
      {"not an index stream", [&] { meshopt::decode_index_buffer(with(idx, 0, 0xA0), 6); }, "meshopt: not an index stream (0xa0)"},
      {"index version 2", [&] { meshopt::decode_index_buffer(with(idx, 0, 0xE2), 6); }, "meshopt: index codec version 2 is not supported"},
      {"leftover index data byte", [&] { meshopt::decode_index_buffer(longer(idx, 3), 6); },
       fmt::format("meshopt: index data ended at 3 of {}", idx.size() + 1 - 16)},
      {"varint into the table", [&] { meshopt::decode_index_buffer(with(std::vector<uint8_t>(19, 0xFF), 0, 0xE1), 3); },
       "meshopt: stream ended at 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(c.run), c.want);
  }
  // The first triangle of code 0x00 reads the initial edge.
  std::vector<uint8_t> zero(18, 0);
  // 18 bytes are the header, one code and the table. The edge history starts filled with
  // 0xFFFFFFFF, which gives the first two corners, and the third is the next unseen vertex, 0.
  zero[0] = 0xE1;
  EXPECT_EQ(meshopt::decode_index_buffer(zero, 3), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0}));
}

}  // namespace
}  // namespace tesk_bake::source2
