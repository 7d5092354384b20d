/*
 * Checks the decoding of binary KV3 blocks, from whole trees down to single header fields and type
 * bytes. Blocks come either from `kv3_block`, which writes a `Value` tree in a chosen version and
 * compression, or from `Raw`, which lays out literal buffers so that one count, byte or size can
 * be wrong. They go through `kv3::parse`, through a `kv3::Reader` walked value by value, or
 * through the zstd frame decoder. The outcome is compared with the source tree, a stated message
 * or a second decoding route. The randomized tests seed their generators with constants and run
 * intact, cut and altered input side by side.
 */
#include "engines/source2/resources/kv3/kv3.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "engines/source2/support/kv3_dump.h"
#include "engines/source2/support/kv3_writer.h"
#include "readers/bytes/bytes.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2 {
namespace {

using kv3::Value;
using namespace test;
using tesk_test::message_of;

// The same size and seed give the same bytes, so a test can call this again to rebuild the
// expected value instead of keeping it. The bytes hardly compress, which keeps accidental matches
// out of the packed data.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// The second 16 KiB repeat the first, so the second LZ4 chunk matches into the first.
std::vector<uint8_t> repeating_blob() {
  // Sizes follow the 16384-byte chunk: 16384 bytes, the same 16384 again, then 40000 - 32768 =
  // 7232 fresh bytes, which gives a last chunk that is not full.
  std::vector<uint8_t> a = noise(16384, 7);
  std::vector<uint8_t> out = a;
  out.insert(out.end(), a.begin(), a.end());
  std::vector<uint8_t> rest = noise(40000 - out.size(), 9);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// One tree with the cases that a decoder can easily merge or lose: 2^63, one past the largest
// signed value, a repeated key whose order matters, an array of mixed types, a blob of several
// chunks beside an empty one, and an empty object inside an array.
Value sample_tree() {
  return obj({
      {"name", str("models/props/crate.vmdl")},
      {"count", i64(-42)},
      {"big", Value{uint64_t{1} << 63}},
      {"scale", num(0.25)},
      {"on", Value{true}},
      {"none", Value{kv3::Null{}}},
      {"nested", arr({i64(1), arr({num(2.5), str("x")}), Value{false}, Value{kv3::Null{}}})},
      {"name", str("second of a repeated key")},
      {"blob", Value{kv3::Blob{repeating_blob()}}},
      {"empty", Value{kv3::Blob{}}},
      {"objs", arr({obj({{"a", i64(1)}}), obj({})})},
  });
}

TEST(Kv3, EveryVersionAndMethodDecodesTheSameTree) {
  const Value tree = sample_tree();
  for (uint32_t version : {2u, 3u, 4u, 5u}) {
    for (uint32_t method : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "v" << version << " method " << method);
      // Method 0 stores the buffers as they are, 1 packs them with LZ4 and 2 with zstd. With four
      // versions that makes twelve blocks, and each must give back the one tree.
      auto block = kv3_block(tree, {.version = version, .method = method});
      EXPECT_EQ(kv3::parse(block), tree);
    }
  }
}

// Guards the input of the other tests: if the writer packed its chunks independently, a decoder
// that dropped the history between chunks would still pass them.
TEST(Kv3, LinkedLz4ChunksNeedTheirHistory) {
  auto [packed, sizes] = lz4_chunks({repeating_blob(), {}}, 16384);
  // Comparing the list with its own first three elements tests its length: 40000 bytes in chunks
  // of 16384 need three chunks, and the empty second blob adds none.
  ASSERT_EQ(sizes, (std::vector<uint16_t>{sizes[0], sizes[1], sizes[2]}));
  // The second chunk alone refers to bytes it does not hold.
  std::vector<char> out(16384);
  // The second chunk starts right after the first, at offset sizes[0]. It is decoded into a fresh
  // buffer with no dictionary, so its matches point before the start of the output and LZ4 reports
  // that with a negative result.
  int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()) + sizes[0], out.data(), sizes[1],
                                int(out.size()));
  EXPECT_LT(got, 0);
}

TEST(Kv3, Accessors) {
  Value v = obj({
      {"list", arr({i64(1), arr({num(2.5), str("x")}), Value{true}, Value{kv3::Null{}}})},
      {"list", arr({i64(9)})},
      {"m11", arr({num(1), num(2), num(3), num(4), num(5), num(6), num(7), num(8), num(9), num(10), num(11)})},
      {"m", arr({arr({num(1), num(2), num(3), num(4)}), arr({num(5), num(6), num(7), num(8)}),
                 arr({num(9), num(10), num(11), num(12), num(13)})})},
      {"n", Value{uint64_t{0xFFFFFFFFFFFFFFFF}}},
      {"d", num(-1e300)},
      {"nan", num(std::nan(""))},
  });
  // Of two members with the same key the first is found: four items, not the one item of the
  // second list.
  EXPECT_EQ(v.array("list").size(), 4u);
  // The nested array gives its 2.5 and `true` counts as 1, while the text and the null add
  // nothing, so four items become three floats.
  EXPECT_EQ(v.get("list")->floats(), (std::vector<float>{1, 2.5, 1}));
  EXPECT_TRUE(v.array("missing").empty());
  // A member that exists but is a number is treated like a missing one: an empty array and no
  // error.
  EXPECT_TRUE(v.array("n").empty());
  // Eleven numbers are one short of the twelve that a 3x4 matrix needs, so there is no result
  // rather than a partly filled one.
  EXPECT_FALSE(v.mat3x4("m11"));
  auto m = v.mat3x4("m");
  ASSERT_TRUE(m);
  // The nested form takes rows. The third row has five numbers, the fifth is ignored, and row 2,
  // column 3 is 12.
  EXPECT_EQ((*m)[2][3], 12.0f);
  // Conversions to a signed integer have fixed results at the edges: an unsigned value with all
  // bits set wraps to -1, a double below the range stops at INT64_MIN, and NaN becomes 0.
  EXPECT_EQ(v.get("n")->as_int(), -1);
  EXPECT_EQ(v.get("d")->as_int(), INT64_MIN);
  EXPECT_EQ(v.get("nan")->as_int(), 0);
  EXPECT_EQ(str("x").as_f32(), std::nullopt);
  EXPECT_EQ(Value{true}.as_f32(), 1.0f);
}

// A header of `version` with method 0 over the literal buffers given.
struct Raw {
  // The fields are written as given and nothing checks them against the buffers, which is how a
  // case states a wrong count. `count2` reaches the header from version 4 on, while the `b` counts
  // and `objects` do so in version 5. Before version 5 `types` counts the string bytes together
  // with the type bytes.
  uint32_t version = 3, method = 0, count1 = 0, count2 = 0, count4 = 0, count8 = 0, types = 0;
  uint32_t blob_count = 0, blob_bytes = 0, b1 = 0, b2 = 0, b4 = 0, b8 = 0, objects = 0;
  std::vector<uint8_t> a, b, blobs;
  // Zero means that the magic is derived from `version`, so version 3 gives 0x4B563303. Another
  // value replaces it and leaves the rest of the layout to `version`.
  uint32_t magic = 0;

  // The order of these writes is the header layout, and other tests patch it by offset: method at
  // 20, unpacked size of A at 48, packed size at 52, blob count at 56, blob bytes at 60. The
  // header ends at 64 in versions 2 and 3, at 72 in version 4 and at 120 in version 5.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    put_u32(out, magic ? magic : 0x4B563300 + version);
    out.resize(20, 0);
    put_u32(out, method);
    put_u16(out, 0);
    put_u16(out, 16384);
    for (uint32_t v : {count1, count4, count8, types}) put_u32(out, v);
    put_u32(out, 0);
    // Version 5 has zeros in these two places and gives the sizes of A and B separately further
    // on, at 72 to 84. Each size is written twice, unpacked and packed, and the two are equal
    // because the buffers are stored raw.
    put_u32(out, version == 5 ? 0 : uint32_t(a.size()));
    put_u32(out, version == 5 ? 0 : uint32_t(a.size()));
    put_u32(out, blob_count);
    put_u32(out, blob_bytes);
    if (version >= 4) {
      put_u32(out, count2);
      put_u32(out, 0);
    }
    if (version == 5)
      for (uint32_t v : {uint32_t(a.size()), uint32_t(a.size()), uint32_t(b.size()), uint32_t(b.size()), b1, b2, b4, b8, 0u,
                         objects, 0u, 0u})
        put_u32(out, v);
    // The buffers follow the header with no padding between them. Alignment inside a buffer is the
    // caller's work.
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), blobs.begin(), blobs.end());
    return out;
  }
};

// A braced argument is the bytes themselves: {0x01} is one byte of value 1, not a vector of length
// one filled with zero.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<uint8_t> le32(std::initializer_list<uint32_t> vs) {
  std::vector<uint8_t> out;
  for (uint32_t v : vs) put_u32(out, v);
  return out;
}
// Ends the type and blob size data of a block. It is stored low byte first, as 00 DD EE FF.
const std::vector<uint8_t> TRAILER = le32({0xFFEEDD00});

// Versions 2-4: a string member at lane 4's second and third values.
Raw one_string(uint32_t version, int32_t index) {
  Raw r;
  r.version = version;
  // The lane then reads 1, 1, 0, index: a table of one string, an object of one member, its key
  // "k" as string 0, and the value's string index. An index of 0 gives "k" again, -1 the empty
  // text, and 1 is past the table.
  r.count4 = 4;  // string count, member count, key, value
  // lane 4 at 0..15; the empty lane 8 aligned at 16; strings; types.
  r.a = cat({le32({1, 1, 0, uint32_t(index)}), {'k', 0}, {0x09, 0x06}, TRAILER});
  // Two string bytes and two type bytes. The value's type is the last of them, at offset 19 of A,
  // which is the byte that later cases overwrite.
  r.types = 4;
  return r;
}

// Small hand-laid blocks that pin the layout rules and the exact error texts, which a writer and a
// reader sharing one mistake would not reveal.
TEST(Kv3, LiteralBlocks) {
  struct Case {
    const char* name;
    Raw raw;
    std::string want;  // the decoded tree's first member, or the error
  };
  Raw v3_flag = one_string(3, 0);
  // 0xC6 has its two top bits set. Version 3 must read it as type 6, the low six bits, and take
  // the 0x00 after it as its flag byte. Version 2 drops the top bit alone, and 0x46 is type 70.
  v3_flag.a = cat({le32({1, 1, 0, 0}), {'k', 0}, {0x09, 0xC6, 0x00}, TRAILER});
  v3_flag.types = 5;
  Raw v2_flag = v3_flag;
  v2_flag.version = 2;
  // Lane 1 of 5 bytes: lane 4 at 8..19, lane 8 (empty) aligned to 24, where strings begin.
  Raw v3_align;
  v3_align.count1 = 5;
  v3_align.count4 = 3;
  // 0xFB read as a signed byte is -5, the expected value. Five bytes are padded to 8 for lane 4,
  // whose twelve bytes end at 20. Without the second padding, to 24, the string table would be
  // looked for four bytes too early.
  v3_align.a = cat({{0xFB, 0, 0, 0, 0, 0, 0, 0}, le32({1, 1, 0}), {0, 0, 0, 0}, {'k', 0}, {0x09, 23}, TRAILER});
  v3_align.types = 4;
  // Version 5: B's member count, then B's one-byte lane at 4, not aligned: types at 5.
  Raw v5;
  v5.version = 5;
  v5.count1 = 3;
  v5.count4 = 2;
  // In version 5 the strings open A's one-byte lane, so `count1` is 3: 'k', its NUL and one value
  // byte. The fourth byte is padding for lane 4.
  v5.a = cat({{'k', 0, 1, 0}, le32({1, 0})});
  v5.objects = 1;
  v5.b1 = 1;
  // The object's member count comes from the front of B rather than from lane 4. Type 25 is
  // followed by its element type, 0x02, a boolean. The array's length and its one element are the
  // two single value bytes, one in each buffer, both 1.
  v5.b = cat({le32({1}), {1}, {0x09, 25, 0x02}, TRAILER});
  v5.types = 3;
  Raw bad_trailer = one_string(3, 0);
  bad_trailer.a = cat({le32({1, 1, 0, 0}), {'k', 0}, {0x09, 0x06}, le32({0xFFEEDD01})});
  Raw bad_type_first = bad_trailer;
  // Has two defects at once, type 22 and a wrong trailer. The trailer's message must win, which
  // shows that the trailer is checked before values are built.
  bad_type_first.a = cat({le32({1, 1, 0, 0}), {'k', 0}, {0x09, 0x16}, le32({0xFFEEDD01})});
  Raw type22 = one_string(3, 0);
  type22.a[19] = 22;
  Raw type0 = one_string(3, 0);
  type0.a[19] = 0;
  Raw no_nul = one_string(3, 0);
  // Six bytes without a NUL run to the end of the buffer, so the search for the end of the string
  // that starts at 16 has to stop there.
  no_nul.a = cat({le32({1, 1, 0, 0}), {'k', 'k', 'k', 'k', 'k', 'k'}});
  Raw magic6 = one_string(3, 0);
  magic6.magic = 0x4B563306;
  Raw magic1 = one_string(3, 0);
  // Two ways to refuse a magic: 0x4B563301 is recognized as KV3 of a version that is not
  // supported, while 0x4B563306 is not taken for KV3 at all.
  magic1.magic = 0x4B563301;
  Raw method7 = one_string(3, 0);
  method7.method = 7;
  Raw short_blob = one_string(3, 0);
  // The four zero bytes complete the fourth lane 4 value, so the string still starts at 16. The
  // blob's size, 5, stands between the type bytes and the trailer.
  short_blob.a = cat({le32({1, 1, 0}), {0, 0, 0, 0}, {'k', 0}, {0x09, 0x07}, le32({5}), TRAILER});
  short_blob.blob_count = 1;
  short_blob.blob_bytes = 5;
  short_blob.blobs = {1, 2, 3};  // blob data missing: empty, and the blob then truncated
  Raw blob_lanes = one_string(3, 0);
  blob_lanes.count1 = 3;
  // With a blob count of zero, a type 7 value takes its length, 3, from lane 4 and its bytes from
  // lane 1. Lane 4 now starts at 4 and ends at 20, so four more bytes pad to 24.
  blob_lanes.a = cat({{7, 8, 9, 0}, le32({1, 1, 0, 3}), {0, 0, 0, 0}, {'k', 0}, {0x09, 0x07}, TRAILER});

  const std::vector<Case> cases = {
      {"0xC6 in v3 is a string", v3_flag, "k=k"},
      {"0xC6 in v2 is type 70", v2_flag, "KV3 node type 70 is not known"},
      {"empty lane 8 aligned", v3_align, "k=-5"},
      {"v5 lanes, code 25 reads set B", v5, "k=[true]"},
      {"string -1", one_string(3, -1), "k="},
      {"string past the table", one_string(3, 1), "string 1 of 1"},
      {"trailer", bad_trailer, "KV3 v3 trailer is 0xffeedd01"},
      {"trailer before values", bad_type_first, "KV3 v3 trailer is 0xffeedd01"},
      {"type 22", type22, "KV3 node type 22 is not known"},
      {"type 0", type0, "KV3 node type 0 is not known"},
      {"unterminated", no_nul, "unterminated string at 16"},
      {"magic 6", magic6, "not binary KV3 (magic 0x4b563306)"},
      {"version 1", magic1, "KV3 version 1 is not supported"},
      {"method 7", method7, "KV3 v3: KV3 compression 7 is not supported"},
      {"blob bytes missing", short_blob, "truncated: 5 bytes wanted at 0 of 0"},
      {"blob from lanes", blob_lanes, "k=blob 7,8,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      Value v = kv3::parse(c.raw.bytes());
      // Takes the first member alone and writes it as key, "=" and a text that depends on its
      // type, so that one string can state each expected outcome.
      const auto& [k, m] = v.object()->at(0);
      got = std::string(k) + "=";
      if (auto s = m.string()) got += *s;
      if (auto i = std::get_if<int64_t>(&m.v)) got += std::to_string(*i);
      if (auto a = m.as_array()) got += a->size() == 1 && a->at(0) == Value{true} ? "[true]" : "[?]";
      if (auto b = std::get_if<kv3::Blob>(&m.v)) {
        got += "blob ";
        for (size_t i = 0; i < b->bytes.size(); ++i) got += (i ? "," : "") + std::to_string(b->bytes[i]);
      }
    } catch (const tesk::Error& e) {
      // Replaces whatever was collected, so an expected error has to match the entire message.
      got = e.message();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Kv3, CompressedBlockErrors) {
  const Value tree = obj({{"a", str("b")}, {"blob", Value{kv3::Blob{noise(100, 3)}}}});
  // The header offsets in the cases follow from these two versions. For the version 5 block, 72
  // and 76 are the unpacked and packed size of A. For the version 3 block, 48 and 52 are those
  // sizes and 60 is the blob bytes.
  auto lz4 = kv3_block(tree, {.version = 5, .method = 1});
  auto zst = kv3_block(tree, {.version = 3, .method = 2});
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  // Works on a copy and returns it, so calls can be nested to patch two fields and the source
  // blocks stay intact for the next case.
  auto set32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::string want;
  };
  // A plain cut is caught by comparing the packed size with the payload. For "zstd frame cut" the
  // packed size is lowered to match, so the loss shows inside the frame. Under zstd the stream
  // holds A and the blob bytes together, so raising 100 blob bytes to 1000 runs out of data. For
  // the cap the two sizes must be added in 64 bits, since a 32-bit sum could wrap to a small
  // number.
  const std::vector<Case> cases = {
      {"lz4 packed sizes past the payload", set32(lz4, 76, 100000), "KV3 v5: truncated KV3"},
      {"lz4 size A far past what 20 bytes expand to", set32(set32(lz4, 72, 0xFFFFFFFF), 76, 20), "KV3 v5: truncated KV3"},
      {"lz4 size A one short", set32(lz4, 72, tesk_bake::bytes::Bytes{lz4, 72}.u32() - 1),
       "KV3 v5: lz4: malformed block"},
      {"lz4 blob chunk cut", cut(lz4, 5), "truncated"},
      {"zstd payload cut", cut(zst, 5), "KV3 v3: truncated KV3"},
      {"zstd frame cut", set32(cut(zst, 5), 52, uint32_t(zst.size() - 64 - 5)), "KV3 v3: zstd: stream ended at"},
      {"zstd wants more than the frame", set32(zst, 60, 1000), "KV3 v3: zstd: stream ended at"},
      {"zstd cap", set32(zst, 60, 0xFFFFFFF0),
       fmt::format("KV3 v3: zstd: {} bytes is past the 1073741824 byte cap",
                   uint64_t{tesk_bake::bytes::Bytes{zst, 48}.u32()} + 0xFFFFFFF0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = message_of([&] { kv3::parse(c.block); });
    // Compares the start of the message alone, since several cases leave out the numbers at its
    // end. The whole message is printed on a failure.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
}

// A version 3 block of `a` as buffer A stored as one LZ4 block claiming `size_a` bytes
// (its true size by default), then `blobs` as the packed blob data.
std::vector<uint8_t> lz4_of(Raw r, std::vector<uint8_t> blobs, std::optional<uint32_t> size_a = {}) {
  r.method = 1;
  const std::vector<uint8_t> a = r.a;
  auto out = r.bytes();
  // Keeps the header and drops the raw buffers that `bytes` appended. A header of 64 bytes means
  // version 2 or 3, so a block of a later version must not be passed here.
  out.resize(64);
  auto packed = lz4_hc(a);
  const uint32_t sa = size_a.value_or(uint32_t(a.size())), pa = uint32_t(packed.size());
  std::memcpy(out.data() + 48, &sa, 4);
  std::memcpy(out.data() + 52, &pa, 4);
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), blobs.begin(), blobs.end());
  return out;
}

TEST(Kv3, BlobMessages) {
  // A null root, one blob of 10 bytes, and the chunk sizes after the trailer.
  auto blob_block = [](std::vector<uint8_t> chunk_sizes) {
    Raw r;
    r.count4 = 1;
    r.types = 1;
    r.blob_count = 1;
    r.blob_bytes = 10;
    // A is 4 + 4 + 1 + 4 + 4 = 17 bytes before the chunk sizes, the number in the "got 17 bytes,
    // wanted 40" case. The root is null, so these errors arise from unpacking the blob data and
    // not from reading a blob value.
    r.a = cat({le32({0}), {0, 0, 0, 0}, {0x01}, le32({10}), TRAILER, chunk_sizes});
    return r;
  };
  Raw two_blobs;
  two_blobs.count4 = 2;
  two_blobs.types = 3;
  two_blobs.blob_count = 1;
  two_blobs.blob_bytes = 1;
  // An array of two blobs with one blob size. The first blob reads its byte and the second has no
  // size to look up, hence "blob 1 of 1" with indices from zero.
  two_blobs.a = cat({le32({0, 2}), {0x08, 0x07, 0x07}, le32({1}), TRAILER});
  two_blobs.blobs = {9};
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::string want;
  };
  // Chunk sizes are 16-bit, low byte first: {4, 0} is 4. The chunk 0x30, 1, 2, 3 is an LZ4 run of
  // three literals and no match, so it decodes to 3 bytes of the 10 wanted. 0xFF announces a
  // longer literal length whose next byte is absent.
  const std::vector<Case> cases = {
      {"no chunk size", lz4_of(blob_block({}), {}), "blob frame 0 has no compressed size"},
      {"chunk decodes short", lz4_of(blob_block({4, 0}), {0x30, 1, 2, 3}), "lz4 blob frame decoded to 3 bytes, wanted 10"},
      {"chunk malformed", lz4_of(blob_block({1, 0}), {0xFF}), "lz4 blob frame 1: malformed block"},
      {"chunk past the data", lz4_of(blob_block({9, 0}), {0x30, 1, 2, 3}), "truncated: 9 bytes wanted at 0 of 4"},
      {"more blobs than sizes", two_blobs.bytes(), "blob 1 of 1"},
      {"buffer A decodes short", lz4_of(blob_block({}), {}, 40), "KV3 v3: lz4: got 17 bytes, wanted 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = message_of([&] { kv3::parse(c.block); });
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
}

TEST(Kv3, ZstdFrames) {
  std::vector<uint8_t> zeros(1 << 20, 0);
  auto frame = zstd_of(zeros, 19);
  // Makes sure that the input is tiny beside its output, or the early stop and the cap below would
  // show nothing.
  ASSERT_LT(frame.size(), 4096u);
  // A few KiB of zeros stop at the wanted size, and past the cap nothing is decoded.
  EXPECT_EQ(kv3::zstd_frames(frame, 100).size(), 100u);
  EXPECT_EQ(message_of([&] { kv3::zstd_frames(frame, 1 << 20, 4096); }), "zstd: 1048576 bytes is past the 4096 byte cap");
  std::vector<uint8_t> two = zstd_of({1, 2, 3});
  auto second = zstd_of({4, 5});
  two.insert(two.end(), second.begin(), second.end());
  // Output runs on from one frame into the next and stops inside the second: 1, 2, 3 from the
  // first frame and 4 from the second, with 5 left undecoded.
  EXPECT_EQ(kv3::zstd_frames(two, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // A well-formed skippable frame with no content. libzstd would step over it, while this decoder
  // reports it as an error.
  std::vector<uint8_t> skippable = le32({0x184D2A50, 0});
  EXPECT_EQ(message_of([&] { kv3::zstd_frames(skippable, 1); }), "zstd: Unknown frame descriptor");
  EXPECT_EQ(message_of([&] { kv3::zstd_frames({}, 1); }), "zstd: stream ended at 0 of 1 bytes");
  // Empty input is an error when bytes are wanted, and a valid empty result when none are.
  EXPECT_TRUE(kv3::zstd_frames({}, 0).empty());
}

// Frames decoded in one call where their header allows it give what streaming them
// gives, bytes or message, whole, cut, corrupted, with and without sizes and checksums.
TEST(Kv3, WholeZstdFramesMatchStreaming) {
  std::mt19937 rng(5);
  auto frame = [&](const std::vector<uint8_t>& raw) {
    // Three frames in four carry their content size and half carry a checksum, so frames with and
    // without a known size occur in the same input.
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1 + int(rng() % 5));
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, rng() % 4 != 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, int(rng() % 2));
    // The buffer has room for the worst case, so a single call with ZSTD_e_end finishes the frame.
    // `o.pos` is then its true length.
    std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
    ZSTD_inBuffer in{raw.data(), raw.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
    ZSTD_freeCCtx(c);
    out.resize(o.pos);
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> input;
    uint64_t total = 0;
    for (size_t n = 1 + rng() % 3; n > 0; --n) {
      const size_t len = rng() % 3 == 0 ? 0 : rng() % 5 == 0 ? 300000 : rng() % 70000;
      std::vector<uint8_t> raw = rng() % 3 == 0 ? std::vector<uint8_t>(len, 0) : noise(len, rng());
      // Limits the bytes to nine values, so the noise compresses and the frames contain more than
      // raw blocks.
      for (size_t i = 0; i < raw.size(); ++i) raw[i] %= 9;
      auto f = frame(raw);
      input.insert(input.end(), f.begin(), f.end());
      total += len;
    }
    // Removes at least one byte and up to about a third. Rounds with remainder 0 or 3 stay intact,
    // and in the others the XOR with a nonzero value is certain to change a byte.
    if (round % 4 == 1) input.resize(input.size() - 1 - rng() % (input.size() / 3 + 1));
    if (round % 4 == 2) input[rng() % input.size()] ^= uint8_t(1 + rng() % 255);
    // Asks for exactly what the frames hold, for about half, which ends inside the data, and for
    // one byte more than they hold, which intact frames cannot give.
    for (uint64_t wanted : {total, total / 2 + 1, total + 1}) {
      const uint64_t cap = rng() % 8 == 0 ? total / 3 : kv3::MAX_BUFFER;
      std::vector<uint8_t> streamed, whole;
      const std::string streamed_error = message_of([&] { streamed = kv3::zstd_frames_streamed(input, wanted, cap); });
      const std::string whole_error = message_of([&] { whole = kv3::zstd_frames(input, wanted, cap); });
      // Errors are compared before bytes. A call that throws leaves its vector empty, so the
      // second comparison also holds when both routes fail alike.
      ASSERT_EQ(whole_error, streamed_error) << round;
      ASSERT_EQ(whole, streamed) << round;
    }
  }
}

// A walk that skips values reads them as parse does: the same failures, or none.
TEST(Kv3, ReaderSkipsFailWhereParseFails) {
  std::mt19937 rng(8);
  std::function<Value(int)> random_value = [&](int depth) -> Value {
    // From depth 4 on the two container kinds are no longer drawn, which ends the recursion. Keys
    // come from nine names, so repeated keys turn up as well.
    switch (rng() % (depth > 3 ? 6 : 8)) {
      case 0: return Value{};
      case 1: return i64(int64_t(rng()));
      case 2: return num(double(rng()) / 7);
      case 3: return str(rng() % 2 ? "short" : "a string past the short-string size");
      case 4: return Value{kv3::Blob{noise(rng() % 40, rng())}};
      case 5: return Value{rng() % 2 == 0};
      case 6: {
        kv3::Array a;
        for (size_t n = rng() % 5; n > 0; --n) a.push_back(random_value(depth + 1));
        return arr(a);
      }
      default: {
        kv3::Object o;
        for (size_t n = rng() % 5; n > 0; --n) o.push_back({"k" + std::to_string(rng() % 9), random_value(depth + 1)});
        return obj(o);
      }
    }
  };
  for (int round = 0; round < 600; ++round) {
    const Value tree = random_value(0);
    std::vector<uint8_t> block = kv3_block(tree, {.version = uint32_t(2 + rng() % 4), .method = uint32_t(rng() % 3)});
    // Removes at least one byte and at most half the block, so the cut falls in the header in some
    // rounds and in the payload in others.
    if (round % 3 == 1) block.resize(block.size() - 1 - rng() % (block.size() / 2));
    if (round % 3 == 2) block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);
    const std::string parsed = message_of([&] {
      Value v = kv3::parse(block);
      // Rounds with remainder 0 are untouched, so there the decoded tree must also equal the one
      // written. In damaged rounds the two routes have to agree on the outcome, whatever it is.
      if (round % 3 == 0) EXPECT_EQ(v, tree) << round;
    });
    // Containers are entered at random and the rest skipped.
    std::function<void(kv3::Reader&, const kv3::Head&)> walk = [&](kv3::Reader& r, const kv3::Head& h) {
      // Skipping consumes the value with all it contains, so nothing further is read from it here.
      // An entered container must be read to its last item and then closed with `end`.
      if ((h.kind != kv3::Head::Kind::Array && h.kind != kv3::Head::Kind::Object) || rng() % 2) return r.skip(h);
      for (uint64_t i = 0; i < h.count; ++i) {
        // An object's key has to be taken before its value, because both calls advance the same
        // reader.
        if (h.kind == kv3::Head::Kind::Object) r.key();
        walk(r, r.child(h));
      }
      r.end(h);
    };
    const std::string walked = message_of([&] {
      kv3::Reader r(block);
      walk(r, r.root());
    });
    // Skipped values must raise the same message as built ones. A skip that just moved ahead would
    // miss a bad type or a string index past the table.
    ASSERT_EQ(walked, parsed) << round;
  }
}

// The tree as the value-by-value reader meets it, built with owned parts: the plain
// route `parse` must match. `tree_at` (when set) says which containers are built
// through `Reader::tree` instead, mid-walk.
Value plain_tree(kv3::Reader& r, const kv3::Head& h, const std::function<bool()>& tree_at = {}) {
  using K = kv3::Head::Kind;
  // Plain values return from the switch, with text and blob bytes copied out of the reader.
  // Containers fall through to the code below, which reads their items.
  switch (h.kind) {
    case K::Null: return Value{};
    case K::Bool: return Value{h.boolean};
    case K::Int: return Value{h.i};
    case K::UInt: return Value{h.u};
    case K::Double: return Value{h.d};
    case K::String: return str(*h.text);
    case K::Blob: return Value{kv3::Blob{std::vector<uint8_t>(h.blob.begin(), h.blob.end())}};
    case K::Array:
    case K::Object: break;
  }
  // `Reader::tree` takes the container whole, including its end, so `end` is not called on this
  // path. The values read after it show whether the reader was left at the right place.
  if (tree_at && tree_at()) return r.tree(h);
  Value out;
  if (h.kind == K::Object) {
    kv3::Object o;
    for (uint64_t i = 0; i < h.count; ++i) {
      std::string key = r.key();
      o.push_back({key, plain_tree(r, r.child(h), tree_at)});
    }
    out = obj(o);
  } else {
    kv3::Array a;
    for (uint64_t i = 0; i < h.count; ++i) a.push_back(plain_tree(r, r.child(h), tree_at));
    out = arr(a);
  }
  r.end(h);
  return out;
}

using tesk_test::kv3_dump::dump;

// A parse's result: the tree's dump, or the error.
std::string result_of(const std::function<Value()>& make) {
  std::string out;
  // Turns a tree or an error into one string, so that two routes can be compared without first
  // asking whether they failed. If an error is thrown, a partial dump is dropped.
  const std::string error = message_of([&] { dump(make(), out); });
  return error == "no error" ? out : "error: " + error;
}

// A block of random lanes and type bytes (method 0, any version): what the fuzzer
// gives, but mostly well formed far enough to build trees of every code, typed arrays
// in both lane sets among them.
std::vector<uint8_t> random_lanes_block(std::mt19937& rng) {
  const uint32_t version = 2 + rng() % 4;
  // Mostly 0 to 4, which suits lengths and indices of short lanes, and one time in eight a full
  // 32-bit value to reach the range and budget errors.
  auto small = [&] { return uint32_t(rng() % 8 == 0 ? rng() : rng() % 5); };
  std::vector<uint8_t> l1, l2, l8, types, b1, b2, b8;
  std::vector<uint32_t> l4, b4, members;
  const std::vector<std::string> strings = {"k", "m_name", "", "x\xff"};  // one not UTF-8
  // The first value of lane 4 is the string count, so it goes in before the random ones. Otherwise
  // most blocks would fail at the string table.
  l4.push_back(uint32_t(strings.size()));
  for (size_t i = rng() % 60; i > 0; --i) l1.push_back(uint8_t(small())), b1.push_back(uint8_t(small()));
  for (size_t i = rng() % 30; i > 0; --i) {
    put_u16(l2, uint16_t(rng())), put_u16(b2, uint16_t(rng()));
    // About a third of B's eight-byte values have all bits set, which is -1 as a signed integer
    // and a NaN as a double. The others fit in 32 bits.
    put_u64(l8, uint64_t(rng()) << 32 | rng()), put_u64(b8, rng() % 3 ? uint64_t(rng()) : ~uint64_t{0});
  }
  for (size_t i = rng() % 80; i > 0; --i) {
    // One value in four is aimed at string indices, from -1 to 4: -1 is the empty text, 0 to 3 are
    // in the table and 4 is just past it.
    l4.push_back(rng() % 4 == 0 ? uint32_t(rng() % 6) - 1 : small());
    b4.push_back(small()), members.push_back(small());
  }
  // Containers early and often, so trees nest.
  static const uint8_t codes[] = {1, 2, 3, 4, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 23, 24, 25, 25, 0x86, 0xC9, 0, 22, 26};
  // `i` counts down, so in a long run the types written while it is above 60, the first ones, are
  // containers, and later about one in three is forced to be. The list also holds codes that are
  // not known, such as 0 and 22.
  for (size_t i = 1 + rng() % 70; i > 0; --i) {
    types.push_back(i > 60 || rng() % 3 == 0 ? uint8_t(8 + rng() % 2) : codes[rng() % sizeof(codes)]);
    // A code with its top bit set is followed by a flag byte. Without this one the next type code
    // would be taken for the flag.
    if (types.back() >= 0x80) types.push_back(uint8_t(rng()));
  }
  std::vector<uint8_t> string_bytes;
  // Adds each terminating NUL too, so the empty string takes one byte.
  for (const auto& t : strings) string_bytes.insert(string_bytes.end(), t.c_str(), t.c_str() + t.size() + 1);
  const uint32_t blobs = rng() % 3;
  std::vector<uint8_t> a, b, blob_data;
  std::vector<uint32_t> blob_sizes;
  for (uint32_t i = 0; i < blobs; ++i) blob_sizes.push_back(rng() % 5);
  for (uint32_t n : blob_sizes)
    for (uint32_t i = 0; i < n; ++i) blob_data.push_back(uint8_t(rng()));
  // Follows the reader's alignment rules. Before version 5 an empty lane still moves the position
  // to its alignment, and in version 5 an empty lane moves nothing. The two-byte lane exists from
  // version 4 on and comes ahead of lane 4.
  auto lanes = [&](std::vector<uint8_t>& to, const std::vector<uint8_t>& one, const std::vector<uint8_t>& two,
                   const std::vector<uint32_t>& four, const std::vector<uint8_t>& eight, bool v5) {
    to.insert(to.end(), one.begin(), one.end());
    if (version >= 4 && (!v5 || !two.empty())) align_to(to, 2);
    if (version >= 4) to.insert(to.end(), two.begin(), two.end());
    if (!v5 || !four.empty()) align_to(to, 4);
    for (uint32_t v : four) put_u32(to, v);
    if (!v5 || !eight.empty()) align_to(to, 8);
    to.insert(to.end(), eight.begin(), eight.end());
  };
  Raw r;
  r.version = version;
  // Up to version 4, A holds everything: lanes, strings, types, blob sizes, trailer. In version 5
  // the strings move to the front of A's byte lane and are counted in `count1`, while B takes the
  // member counts, its own lanes, the types and the tail.
  if (version < 5) {
    lanes(a, l1, l2, l4, l8, false);
    a.insert(a.end(), string_bytes.begin(), string_bytes.end());
    a.insert(a.end(), types.begin(), types.end());
    for (uint32_t n : blob_sizes) put_u32(a, n);
    put_u32(a, 0xFFEEDD00);
    r.count1 = uint32_t(l1.size());
    r.types = uint32_t(string_bytes.size() + types.size());
  } else {
    std::vector<uint8_t> one = string_bytes;
    one.insert(one.end(), l1.begin(), l1.end());
    lanes(a, one, l2, l4, l8, true);
    for (uint32_t m : members) put_u32(b, m);
    lanes(b, b1, b2, b4, b8, true);
    b.insert(b.end(), types.begin(), types.end());
    for (uint32_t n : blob_sizes) put_u32(b, n);
    put_u32(b, 0xFFEEDD00);
    r.count1 = uint32_t(one.size());
    r.types = uint32_t(types.size());
    r.objects = uint32_t(members.size());
    // The two-byte and eight-byte lanes are kept as bytes, so their lengths are divided back into
    // numbers of values.
    r.b1 = uint32_t(b1.size()), r.b2 = uint32_t(b2.size() / 2), r.b4 = uint32_t(b4.size()), r.b8 = uint32_t(b8.size() / 8);
  }
  r.count2 = version >= 4 ? uint32_t(l2.size() / 2) : 0;
  r.count4 = uint32_t(l4.size());
  r.count8 = uint32_t(l8.size() / 8);
  r.a = a, r.b = b, r.blobs = blob_data;
  r.blob_count = blobs;
  r.blob_bytes = uint32_t(blob_data.size());
  if (blobs == 0 && rng() % 2) r.blob_bytes = 0;
  return r.bytes();
}

// `parse` builds its tree in one loop of its own; the value-by-value reader is the
// plain route. Both give the same tree, bit for bit, or fail with the same message,
// over written trees (cut and flipped), random lanes of every code, and walks that
// build some containers through `Reader::tree` and read on after them.
TEST(Kv3, ParseBuildsWhatTheReaderReads) {
  std::mt19937 rng(21);
  size_t trees = 0, failures = 0;
  for (int round = 0; round < 1200; ++round) {
    std::vector<uint8_t> block;
    // Odd rounds use random lanes. Even rounds write a real tree, which stays whole when the round
    // divides by 6, is cut at remainder 2 and has one byte changed at remainder 4.
    if (round % 2) {
      block = random_lanes_block(rng);
    } else {
      kv3::Array items;
      for (size_t n = rng() % 6; n > 0; --n)
        items.push_back(obj({{"m_name", str(rng() % 2 ? "a" : "a name past the short-string size")},
                             {"v", arr({num(double(rng()) / 3), i64(-int64_t(rng())), Value{uint64_t{rng()}}})},
                             {"blob", Value{kv3::Blob{noise(rng() % 20, rng())}}},
                             {"none", Value{}}}));
      block = kv3_block(obj({{"items", arr(items)}, {"on", Value{rng() % 2 == 0}}}),
                        {.version = uint32_t(2 + rng() % 4), .method = uint32_t(rng() % 3)});
      if (round % 6 == 2) block.resize(block.size() - 1 - rng() % (block.size() / 2));
      if (round % 6 == 4) block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);
    }
    const std::string parsed = result_of([&] { return kv3::parse(block); });
    const std::string plain = result_of([&] {
      kv3::Reader r(block);
      return plain_tree(r, r.root());
    });
    ASSERT_EQ(parsed, plain) << round;
    // About one container in three is built by `Reader::tree` and the rest step by step, so the
    // two ways of reading alternate on one reader.
    const std::string mixed = result_of([&] {
      kv3::Reader r(block);
      return plain_tree(r, r.root(), [&] { return rng() % 3 == 0; });
    });
    ASSERT_EQ(mixed, plain) << round;
    (parsed.rfind("error: ", 0) == 0 ? failures : trees) += 1;
  }
  // Both kinds of outcome are common.
  EXPECT_GT(trees, 300u);
  EXPECT_GT(failures, 300u);
}

// Literal blocks at the edges of the tree loop, against the plain route and the
// outcome they must have.
TEST(Kv3, TreeLoopEdges) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::string want;  // a prefix of the result
  };
  // The first value in `lane4` is the string count, and the callers pass 0, so the type bytes
  // follow the lane directly after padding to 8. That padding belongs to the empty eight-byte
  // lane.
  auto v3 = [](std::vector<uint32_t> lane4, std::vector<uint8_t> types) {
    Raw r;
    r.count4 = uint32_t(lane4.size());
    for (uint32_t v : lane4) put_u32(r.a, v);
    align_to(r.a, 8);
    r.a.insert(r.a.end(), types.begin(), types.end());
    r.a.insert(r.a.end(), TRAILER.begin(), TRAILER.end());
    r.types = uint32_t(types.size());
    return r.bytes();
  };
  // Nested containers and their count, down to `depth` levels.
  auto nested = [&](size_t depth, uint8_t innermost) {
    // Each array has length 1 and holds the next one. A depth of 2 gives lane 4 as 0, 1, 1 and the
    // types 08, 08 and the innermost code.
    std::vector<uint32_t> lane4{0};
    std::vector<uint8_t> types(depth, 0x08);
    for (size_t i = 0; i < depth; ++i) lane4.push_back(1);
    types.push_back(innermost);
    return v3(lane4, types);
  };
  // The budget is the block's bytes plus 2^20 values. A typed array of nulls of that
  // many less two, more than its first run holds, then one more item whose type byte
  // is missing; and a root typed array of one more null than the budget allows.
  std::vector<uint8_t> at_budget = v3({0, 2, 0}, {0x08, 0x0A, 0x01});
  // The block is 64 + 16 + 3 + 4 = 87 bytes, so this is 87 + 1048576 - 2 = 1048661. The two that
  // are left out make room for the outer array and the typed array itself.
  const uint32_t nulls = uint32_t(at_budget.size()) + (1u << 20) - 2;
  // Overwrites the third value of lane 4, the typed array's length, just behind the 64-byte
  // header. The block keeps its size, so the budget computed from it still holds.
  std::memcpy(at_budget.data() + 64 + 8, &nulls, 4);
  std::vector<uint8_t> over_budget = v3({0, 0}, {0x0A, 0x01});
  const uint32_t too_many = uint32_t(over_budget.size()) + (1u << 20);
  std::memcpy(over_budget.data() + 64 + 4, &too_many, 4);
  // 257 arrays, the last one's item without a type byte: the byte is missed first.
  std::vector<uint32_t> ones(258, 1);
  // The string count. The other 257 ones are the array lengths.
  ones[0] = 0;
  // An object of more members than its first run holds.
  const uint32_t members = (1u << 16) + 3;
  std::vector<uint32_t> keyed{1, members};
  // Each member uses string 0 as its key, so 65539 members share the name "k" and the block needs
  // a single string.
  for (uint32_t i = 0; i < members; ++i) keyed.push_back(0);
  Raw big;
  big.count4 = uint32_t(keyed.size());
  for (uint32_t v : keyed) put_u32(big.a, v);
  align_to(big.a, 8);
  big.a.insert(big.a.end(), {'k', 0, 0x09});
  big.a.insert(big.a.end(), members, 0x0D);
  big.a.insert(big.a.end(), TRAILER.begin(), TRAILER.end());
  big.types = uint32_t(2 + 1 + members);
  // The depth limit allows 256 arrays and refuses one more, but a missing type byte is reported
  // before the depth is checked. Keys of ~0u are index -1, the empty text, so those objects need
  // no string table.
  const std::vector<Case> cases = {
      {"256 levels", nested(256, 0x0D), "["},
      {"257 levels", nested(257, 0x0D), "error: KV3 nesting deeper than 256 levels"},
      {"257 levels, type byte missing first", v3(ones, std::vector<uint8_t>(257, 0x08)),
       "error: truncated: 1 bytes wanted at 257 of 257"},
      {"last type byte flagged, its flag missing", v3({0, 1}, {0x08, 0xC6}), "error: truncated: 1 bytes wanted at 2 of 2"},
      {"object short of a type byte", v3({0, 2, ~0u, ~0u}, {0x09, 0x0D}), "error: truncated: 1 bytes wanted at 2 of 2"},
      {"typed array's element type missing", v3({0, 0}, {0x0A}), "error: truncated: 1 bytes wanted at 1 of 1"},
      {"no type bytes", v3({0}, {}), "error: truncated: 1 bytes wanted at 0 of 0"},
      {"budget spent as the type bytes end", at_budget, "error: truncated: 1 bytes wanted at 3 of 3"},
      {"budget spent in a root run larger than the first", over_budget, "error: KV3 block of "},
      {"an object larger than its first run", big.bytes(), "{1:k=T,1:k=T,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = tesk_test::in_child(size_t{200} << 20, [&] {
      const std::string parsed = result_of([&] { return kv3::parse(c.block); });
      const std::string plain = result_of([&] {
        kv3::Reader r(c.block);
        return plain_tree(r, r.root());
      });
      // Needs both the stated outcome and agreement with the plain route, since two routes with
      // the same mistake would agree too. Output is cut to 200 characters because one tree has
      // 65539 members.
      if (parsed.rfind(c.want, 0) == 0 && parsed == plain) return 0;
      fprintf(stderr, "parsed %s\nplain  %s\n", parsed.substr(0, 200).c_str(), plain.substr(0, 200).c_str());
      return 1;
    });
    EXPECT_EQ(rc, 0);
  }
}

// A parsed tree lives in its document; copies own their parts, moves keep the
// document, and mutable access copies the tree out first.
TEST(Kv3, ParsedTreesCopyMoveAndChange) {
  const Value tree = sample_tree();
  const std::vector<uint8_t> block = kv3_block(tree, {.version = 5, .method = 1});
  std::optional<Value> parsed = kv3::parse(block);
  // Copies of the whole tree and of one subtree are taken before the source is moved from, and are
  // compared again after it is destroyed.
  Value copy = *parsed;
  Value nested = *parsed->get("nested");
  const kv3::String* name = parsed->get("name")->string();
  ASSERT_TRUE(name);
  // Remembers where the text lies before the move. Equal text would not prove that the storage was
  // kept, while an equal address does.
  const std::string_view name_view = *name;
  Value moved = std::move(*parsed);
  EXPECT_EQ(moved, tree);
  EXPECT_EQ(moved.get("name")->string()->view().data(), name_view.data());  // the document moved along
  // Destroys the source, so a copy that still pointed into it would fail in the comparisons below.
  parsed.reset();
  EXPECT_EQ(copy, tree);
  EXPECT_EQ(nested, *tree.get("nested"));
  // Changing a parsed tree changes that tree only.
  kv3::Object& members = std::get<kv3::Object>(moved.v);
  members[0].second = str("changed");
  members.push_back({"added", i64(7)});
  // The first "name" was changed, and lookup finds the first of two equal keys, so the second one
  // does not hide it.
  EXPECT_EQ(*moved.get("name")->string(), "changed");
  EXPECT_EQ(moved.get("added")->as_int(), 7);
  EXPECT_EQ(kv3::parse(block), tree);
  EXPECT_EQ(copy, tree);
  // Empty parsed containers, changed and read.
  Value empty = kv3::parse(kv3_block(obj({}), {.version = 3}));
  for (auto& m : std::get<kv3::Object>(empty.v)) m.second = Value{};
  EXPECT_TRUE(std::get<kv3::Object>(empty.v).empty());
  std::get<kv3::Object>(empty.v).push_back({"a", i64(1)});
  EXPECT_EQ(empty, obj({{"a", i64(1)}}));
  // A root text or blob outlives the block's storage too.
  Value text = kv3::parse(kv3_block(str("a text past the short-string size"), {.version = 4, .method = 2}));
  Value blob = kv3::parse(kv3_block(Value{kv3::Blob{noise(300, 4)}}, {.version = 5, .method = 1}));
  EXPECT_EQ(text, str("a text past the short-string size"));
  EXPECT_EQ(blob, Value{kv3::Blob{noise(300, 4)}});
  // A subtree built by a reader outlives the reader.
  Value sub;
  {
    kv3::Reader r(block);
    const kv3::Head root = r.root();
    for (uint64_t i = 0; i < root.count; ++i) {
      const std::string key = r.key();
      const kv3::Head h = r.child(root);
      // Each child must be built or skipped before the next key is read. `tree` and `skip` both
      // leave the reader after the value, so the loop stays in step with the members.
      if (key == "nested") sub = r.tree(h);
      else r.skip(h);
    }
  }
  EXPECT_EQ(sub, *tree.get("nested"));
}

// Each runs in a child whose address space may grow by 200 MiB at most.
TEST(Kv3, HostileBlocksFailSmall) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"100,000 nested arrays",
       [] {
         Raw r;
         std::vector<uint32_t> counts(100000, 1);
         // Lane 4 becomes one zero and 100000 ones, each one an array holding the next. Following
         // them by plain recursion could exhaust the stack, so the depth limit has to stop the
         // parse early.
         counts.insert(counts.begin(), 0);  // no strings
         r.count4 = uint32_t(counts.size());
         std::vector<uint8_t> types(100000, 0x08);
         types.push_back(0x01);
         r.a.clear();
         for (uint32_t c : counts) put_u32(r.a, c);
         align_to(r.a, 8);
         r.a.insert(r.a.end(), types.begin(), types.end());
         r.a.insert(r.a.end(), TRAILER.begin(), TRAILER.end());
         r.types = uint32_t(types.size());
         return r.bytes();
       },
       "KV3 nesting deeper than 256 levels"},
      {"typed array of 2^31-1 nulls",
       [] {
         Raw r;
         r.count4 = 2;
         // Nulls take no bytes from any lane, so the buffers cannot run short and end the array.
         // The limit on the number of values has to refuse the count.
         r.a = cat({le32({0, 0x7FFFFFFF}), {0x0A, 0x01}, TRAILER});
         r.types = 2;
         return r.bytes();
       },
       "KV3 block of "},
      {"4 GiB behind 20 packed bytes",
       [] {
         auto b = kv3_block(obj({{"a", i64(1)}}), {.version = 3, .method = 1});
         uint32_t big = 0xFFFFFFFF, twenty = 20;
         // Claims 4 GiB of output from 20 bytes. LZ4 expands a byte to at most about 255, so the
         // claim can be refused before any memory is reserved for it.
         std::memcpy(b.data() + 48, &big, 4);
         std::memcpy(b.data() + 52, &twenty, 4);
         b.resize(64 + 20, 0);
         return b;
       },
       "KV3 v3: truncated KV3"},
      {"blob sizes summing to 1 TB",
       [] {
         Raw r;
         r.method = 1;
         r.count4 = 1;
         std::vector<uint8_t> a = cat({le32({0}), {0, 0, 0, 0}, {0x01}});
         // The 256 sizes add up to about 2^40, far past the 32-bit total in the header. Space must
         // not be reserved from that sum before the chunk has been decoded.
         for (int i = 0; i < 256; ++i) put_u32(a, 0xFFFFFFFF);
         a.insert(a.end(), TRAILER.begin(), TRAILER.end());
         put_u16(a, 4);  // one chunk size of many millions
         r.types = 1;
         r.blob_count = 256;
         r.blob_bytes = 0xFFFFFFFF;
         auto packed = lz4_hc(a);
         auto out = r.bytes();
         // Replace buffer A by its LZ4 block.
         out.resize(64);
         uint32_t sa = uint32_t(a.size()), pa = uint32_t(packed.size());
         std::memcpy(out.data() + 48, &sa, 4);
         std::memcpy(out.data() + 52, &pa, 4);
         out.insert(out.end(), packed.begin(), packed.end());
         out.insert(out.end(), {0x40, 1, 2, 3});  // one literal run of 4 bytes
         return out;
       },
       "lz4 blob frame "},
      {"200 nested typed arrays of 2^31-1 items",
       [] {
         Raw r;
         // One string count and 200 lengths. At 200 levels the nesting limit of 256 does not
         // apply, and the product of the lengths overflows any integer, so values have to be
         // counted as they are met.
         r.count4 = 201;
         put_u32(r.a, 0);
         for (int i = 0; i < 200; ++i) put_u32(r.a, 0x7FFFFFFF);
         align_to(r.a, 8);
         r.a.insert(r.a.end(), 200, 0x0A);
         r.a.push_back(0x01);
         r.a.insert(r.a.end(), TRAILER.begin(), TRAILER.end());
         r.types = 201;
         return r.bytes();
       },
       "KV3 block of "},
      {"a frame of zeros under a claim of 1 GiB",
       [] {
         auto b = kv3_block(obj({{"a", i64(1)}}), {.version = 3, .method = 2});
         std::vector<uint8_t> zeros(1 << 20, 0);
         auto frame = zstd_of(zeros, 19);
         // Leaves 4096 bytes for the small buffer A, so the total stays below the 1 GiB cap and
         // the cap does not reject it. Memory may then grow just with what is decoded, and the
         // frame ends after 1048576 bytes.
         uint32_t blob = (1u << 30) - 4096, packed = uint32_t(frame.size());
         std::memcpy(b.data() + 60, &blob, 4);
         std::memcpy(b.data() + 52, &packed, 4);
         b.resize(64);
         b.insert(b.end(), frame.begin(), frame.end());
         return b;
       },
       "KV3 v3: zstd: stream ended at 1048576 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in the parent, so the memory used to make the block does not count toward the child's
    // allowance.
    auto block = c.make();
    int rc = tesk_test::in_child(size_t{200} << 20, [&] {
      std::string got = message_of([&] { kv3::parse(block); });
      // A result other than the expected message, a successful parse included, is printed and
      // gives exit code 1.
      if (got.rfind(c.want, 0) == 0) return 0;
      fprintf(stderr, "%s\n", got.c_str());
      return 1;
    });
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
}  // namespace tesk_bake::source2
