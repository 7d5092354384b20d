#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common.h"
#include "geometry/geometry.h"
#include "geometry_generated.h"
#include "hex.h"
#include "random.h"
#include "shared_lists.h"

namespace tesk {
namespace {

namespace g = fb::geometry;
using testing::error_of;

TEST(Geometry, RandomRoundTripsAreBitExact) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    testing::Gen gen(seed);
    Geometry geo = gen.geometry();
    auto bytes = codec::geometry_encode(geo);
    Geometry back = codec::geometry_decode(bytes);
    ASSERT_EQ(back.vertices.size(), geo.vertices.size());
    ASSERT_EQ(back.indices, geo.indices);
    if (!geo.vertices.empty()) {
      ASSERT_EQ(std::memcmp(back.vertices.data(), geo.vertices.data(), geo.vertices.size() * sizeof(Vertex)), 0);
    }
    ASSERT_EQ(back.batches.size(), geo.batches.size());
    for (size_t i = 0; i < geo.batches.size(); ++i) {
      const Batch &a = geo.batches[i], &b = back.batches[i];
      ASSERT_EQ(std::memcmp(&a.bounds, &b.bounds, sizeof(tesk::Box3)), 0);  // bit for bit, NaN too
      ASSERT_EQ(std::tie(a.material, a.first_index, a.index_count, a.breakable, a.door, a.fog, a.gametypes,
                         a.variants, a.variants_not),
                std::tie(b.material, b.first_index, b.index_count, b.breakable, b.door, b.fog, b.gametypes,
                         b.variants, b.variants_not));
    }
    ASSERT_EQ(codec::geometry_encode(back), bytes) << "seed " << seed;
  }
}

TEST(Geometry, EmptyLevelGoldenBytes) {
  auto bytes = codec::geometry_encode(Geometry{});
  // The root holds four empty vectors.
  EXPECT_EQ(testing::hex(bytes),
            "10000000 0c001400 04000800 0c001000 0c000000 1c000000 14000000 0c000000 "
            "04000000 00000000 00000000 00000000 00000000");
  Geometry back = codec::geometry_decode(bytes);
  EXPECT_TRUE(back.materials.empty() && back.vertices.empty() && back.indices.empty() && back.batches.empty());
}

TEST(Geometry, RootWithoutFieldsReadsEmpty) {
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(g::GeometryRootBuilder(fbb).Finish());
  Geometry back = codec::geometry_decode(testing::bytes_of(fbb));
  EXPECT_TRUE(back.materials.empty() && back.vertices.empty() && back.indices.empty() && back.batches.empty());
}

TEST(Geometry, BatchGoldenBytesAndPresentZeros) {
  Batch b;
  b.door = 0;
  b.variants_not = 5;
  b.bounds = {{1, 2, 3}, {4, 5, 6}};
  auto bytes = codec::geometry_encode({}, {}, {}, {&b, 1});
  const auto* t = flatbuffers::GetRoot<g::GeometryRoot>(bytes.data())->batches()->Get(0);
  EXPECT_FALSE(testing::has(t, g::Batch::VT_MATERIAL));
  EXPECT_FALSE(testing::has(t, g::Batch::VT_INDEX_COUNT));
  EXPECT_FALSE(testing::has(t, g::Batch::VT_BREAKABLE));
  EXPECT_TRUE(testing::has(t, g::Batch::VT_DOOR));
  EXPECT_TRUE(testing::has(t, g::Batch::VT_BOUNDS));
  Batch back = codec::geometry_decode(bytes).batches.at(0);
  EXPECT_EQ(back, b);
  EXPECT_EQ(back.door, std::optional<uint32_t>(0));
  EXPECT_FALSE(back.fog);
  // The batch table (vtable of ten slots: bounds +4, door +28, variants_not +32) sits
  // before the three empty vectors created ahead of it.
  EXPECT_EQ(testing::hex(bytes),
            "10000000 0c001400 04000800 0c001000 0c000000 5c000000 54000000 4c000000 "
            "04000000 01000000 1c000000 18002400 00000000 00000400 00001c00 00000000 "
            "00002000 18000000 0000803f 00000040 00004040 00008040 0000a040 0000c040 "
            "00000000 05000000 00000000 00000000 00000000");
}

TEST(Geometry, NoCrossChecksInTheDecoder) {
  Batch b;
  b.material = 7;
  b.first_index = 100;
  b.index_count = 99;
  std::vector<uint32_t> idx = {5, 6, 7};
  Geometry back = codec::geometry_decode(codec::geometry_encode({}, {}, idx, {&b, 1}));
  EXPECT_EQ(back.batches.at(0), b);
  EXPECT_EQ(back.indices, idx);
}

TEST(Geometry, BadBuffersFail) {
  EXPECT_NE(error_of([] { codec::geometry_decode(std::vector<uint8_t>{4, 0, 0}); }).find("invalid flatbuffer"),
            std::string::npos);
  // A batches vector that claims more elements than the payload holds.
  auto bytes = codec::geometry_encode(Geometry{});
  // The batches vector's count is the word at 36 (see the golden bytes above).
  bytes[36] = 0xff;
  bytes[37] = 0xff;
  std::string e = error_of([&] { codec::geometry_decode(bytes); });
  EXPECT_NE(e.find("invalid flatbuffer"), std::string::npos) << e;
  EXPECT_NE(e.find("batches"), std::string::npos) << e;
}

TEST(Geometry, DecodesFromAnUnalignedCopy) {
  testing::Gen gen(3);
  Geometry geo = gen.geometry();
  auto bytes = codec::geometry_encode(geo);
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  Geometry back = codec::geometry_decode(std::span<const uint8_t>(shifted).subspan(1));
  EXPECT_EQ(codec::geometry_encode(back), bytes);
}

// A geometry payload read as a placing reader does: the vertex and index data found
// through `need`, copied out, and their ranges in the payload overwritten with junk.
std::optional<Geometry> placed(std::vector<uint8_t> bytes) {
  auto need = [&](uint64_t at, uint64_t n) -> std::span<const uint8_t> {
    if (at > bytes.size() || n > bytes.size() - at) return {};
    return std::span<const uint8_t>(bytes).subspan(at, n);
  };
  std::optional<codec::GeometryArrays> at = codec::geometry_arrays(bytes.size(), need);
  if (!at) return codec::geometry_decode(bytes);
  if (!codec::settle_vertices(bytes, *at)) return {};
  std::vector<Vertex> v(at->vertices);
  std::vector<uint32_t> i(at->indices);
  if (!v.empty()) std::memcpy(v.data(), bytes.data() + at->vertices_at, v.size() * sizeof(Vertex));
  if (!i.empty()) std::memcpy(i.data(), bytes.data() + at->indices_at, i.size() * 4);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at->vertices_at), v.size() * sizeof(Vertex), 0xee);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at->indices_at), i.size() * 4, 0xee);
  std::optional<Geometry> g = codec::geometry_decode_placed(bytes, *at, v, i);
  if (!g) {
    // Declined: the vectors are left for the caller.
    EXPECT_EQ(v.size(), at->vertices);
    EXPECT_EQ(i.size(), at->indices);
  }
  return g;
}

TEST(Geometry, PlacedDecodeReadsNothingOfThePlacedData) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    testing::Gen gen(seed);
    Geometry geo = gen.geometry();
    auto bytes = codec::geometry_encode(geo);
    std::optional<Geometry> back = placed(bytes);
    ASSERT_TRUE(back) << "seed " << seed;
    ASSERT_EQ(codec::geometry_encode(*back), bytes) << "seed " << seed;
  }
}

TEST(Geometry, PlacedDecodeDeclinesTablesInsideThePlacedData) {
  // The batches list moved into the index data, where an index 0 reads as an empty
  // list: the placed read must not take that from junk; the plain read finds no batch.
  Geometry geo;
  geo.batches.resize(1);
  geo.indices = {5, 0, 6};
  geo.vertices.resize(2);
  auto bytes = codec::geometry_encode(geo);
  ASSERT_TRUE(tesk::testing::batches_into_indices(bytes));
  EXPECT_TRUE(codec::geometry_decode(bytes).batches.empty());
  EXPECT_FALSE(placed(bytes));

  // Vertex and index data that overlap are not placed at all.
  auto other = codec::geometry_encode(geo);
  auto need = [&](uint64_t at, uint64_t n) { return std::span<const uint8_t>(other).subspan(at, n); };
  std::optional<codec::GeometryArrays> at = codec::geometry_arrays(other.size(), need);
  ASSERT_TRUE(at);
  // Point the indices field at the vertex vector: both lists then share its bytes.
  const uint32_t v_list = static_cast<uint32_t>(at->vertices_at - 4), i_list = static_cast<uint32_t>(at->indices_at - 4);
  for (size_t p = 0; p + 4 <= other.size(); p += 4) {
    uint32_t off;
    std::memcpy(&off, other.data() + p, 4);
    if (p + off == i_list) {
      const uint32_t to = v_list - static_cast<uint32_t>(p);
      std::memcpy(other.data() + p, &to, 4);
    }
  }
  EXPECT_FALSE(codec::geometry_arrays(other.size(), need));
}

}  // namespace
}  // namespace tesk
