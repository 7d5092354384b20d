/*
 * Exercises a baked hull as points, loops of point indices and face sizes, both in memory and
 * through its FlatBuffers codec. encode turns a hull into finished bytes and decode reads such
 * bytes back, so the tests can compare values, raw bytes and the presence of vectors.
 */
#include <gtest/gtest.h>

#include "hull/hull.h"
#include "hull_generated.h"
#include "hex.h"

namespace tesk {
namespace {

std::vector<uint8_t> encode(const BakedHull& h) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(codec::hull_out(fbb, h));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// GetRoot follows the root offset without verifying anything, so the bytes must be a finished Hull
// buffer.
BakedHull decode(const std::vector<uint8_t>& bytes) {
  return codec::hull_in(*flatbuffers::GetRoot<fb::Hull>(bytes.data()));
}

TEST(Hull, Consistency) {
  struct Case {
    BakedHull hull;
    bool ok;
  } cases[] = {
      {{}, true},
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {3}}, true},
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {2}}, false},      // sizes short of loops
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {2, 2}}, false},   // sizes past loops
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, {3}}, false},      // loop names no point
      {{{}, {0}, {1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hull.consistent(), c.ok);
}

// Sizes 3, 0 and 1 use up loops 0 to 3. The next face wants two entries where one is left, so the
// walk ends there; the last size of 1 would fit but is not reached.
TEST(Hull, FacesStopAtTheFirstFaceRunningPastTheLoops) {
  BakedHull h{{}, {0, 1, 2, 3, 4}, {3, 0, 1, 2, 1}};
  auto f = h.faces();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].size(), 3u);
  EXPECT_EQ(f[1].size(), 0u);
  ASSERT_EQ(f[2].size(), 1u);
  EXPECT_EQ(f[2][0], 3);
  EXPECT_TRUE(BakedHull{}.faces().empty());
}

TEST(Hull, RoundTripKeepsOrderAndBits) {
  BakedHull h;
  h.points = {{1.5f, -2.f, 3.f}, {std::numeric_limits<float>::quiet_NaN(), 0.f, -0.f}};
  h.loops = {1, 0, 1, 65535};
  h.sizes = {3, 1};
  auto bytes = encode(h);
  BakedHull back = decode(bytes);
  ASSERT_EQ(back.points.size(), 2u);
  // A NaN never equals itself and -0 equals 0, so the points are compared as memory: two points of
  // 12 bytes.
  EXPECT_EQ(std::memcmp(back.points.data(), h.points.data(), 24), 0);
  EXPECT_EQ(back.loops, h.loops);
  EXPECT_EQ(back.sizes, h.sizes);
  EXPECT_EQ(encode(back), bytes);
}

TEST(Hull, EmptyHullWritesThreeEmptyVectors) {
  auto bytes = encode({});
  const auto* t = flatbuffers::GetRoot<fb::Hull>(bytes.data());
  ASSERT_NE(t->points(), nullptr);
  ASSERT_NE(t->loops(), nullptr);
  ASSERT_NE(t->sizes(), nullptr);
}

TEST(Hull, GoldenBytes) {
  BakedHull h{{{1.f, 2.f, 3.f}}, {0, 0, 0}, {3}};
  // Vectors are created points, loops, sizes; the table holds them at +4, +8, +12.
  EXPECT_EQ(testing::hex(encode(h)),
            "10000000 00000a00 10000400 08000c00 0a000000 20000000 10000000 04000000 "
            "01000000 03000000 03000000 00000000 00000000 01000000 0000803f 00000040 "
            "00004040");
}

// Unlike the empty hull above, this table has no vectors at all, and both must read the same.
TEST(Hull, AbsentVectorsReadEmpty) {
  flatbuffers::FlatBufferBuilder fbb;
  fb::HullBuilder b(fbb);
  fbb.Finish(b.Finish());
  std::vector<uint8_t> bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  EXPECT_EQ(decode(bytes), BakedHull{});
}

}  // namespace
}  // namespace tesk
