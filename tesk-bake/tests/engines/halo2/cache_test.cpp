/*
 * Builds small Halo 2 map caches in memory with write_cache and chunked, damages chosen header or
 * table words, and checks what cache::decompress, Cache::parse and Cache::open make of them. A
 * good cache is inflated, parsed and then read through Ref and Block; a damaged one must give an
 * exact message, which error_of turns into a string to compare. Positions in the expectations
 * follow the writer's layout: an 896-byte header, the tag index, tag data, names, then strings. A
 * change to that layout or to a message's wording therefore shows up here.
 */
#include "engines/halo2/cache/cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "cache_writer.h"
#include "core/error.h"

namespace fs = std::filesystem;
using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;

namespace {

// Only tesk::Error becomes text; another exception type passes through and fails the test. The
// fixed string for a normal return lets a missing error show up as a plain mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// Each tag's index equals its position in the list, which the tests rely on when they compare
// find() results and references. The two "shad" names differ only in case, and "hidden" has its
// name offset replaced by -5.
CacheSpec sample() {
  CacheSpec s;
  s.tags = {{"scnr", "scenarios\\multi\\test\\test", std::vector<uint8_t>(64, 7)},
            {"sbsp", "scenarios\\multi\\test\\test_bsp", std::vector<uint8_t>(32, 9), 1},
            {"shad", "shaders\\Wall", std::vector<uint8_t>(8, 1), 2},
            {"shad", "shaders\\wall", std::vector<uint8_t>(8, 2), 3},
            {"bitm", "hidden", std::vector<uint8_t>(8, 3), 4, false, -5},
            {"sky ", "sky\\sky", std::vector<uint8_t>(8, 4), 5}};
  s.strings = {"", "default", "kill_zone"};
  return s;
}

// The destructor also runs when a failed ASSERT returns early from the test, so the directory does
// not outlive it.
struct TempDir {
  fs::path p = tesk_bake::testing::temp_path("tesk-h2-cache-");
  TempDir() { fs::create_directories(p); }
  ~TempDir() { fs::remove_all(p); }
};

}  // namespace

TEST(Halo2Cache, ChunkedCacheInflatesAndParses) {
  std::vector<size_t> at;
  const CacheSpec spec = sample();
  const auto body = write_cache(spec, &at);
  // The first three pieces take 120 body bytes, positions 896 to 1015, so the final stored piece
  // starts at 1016. Zlib and stored chunks alternate so that both kinds must be joined in order.
  const auto file = chunked(body, {{40, true}, {30, false}, {50, true}, {0, false}});
  // The header comes from the file (its chunk flag set), the rest from the chunks.
  std::vector<uint8_t> want(file.begin(), file.begin() + INDEX);
  want.insert(want.end(), body.begin() + INDEX, body.end());
  ASSERT_EQ(cache::decompress(file), want);

  TempDir dir;
  save(dir.p / "test.map", file);
  const cache::Cache c = cache::Cache::open(dir.p / "test.map");
  EXPECT_EQ(c.name, "test");
  EXPECT_EQ(c.scenario, spec.scenario);
  EXPECT_EQ(c.build, spec.build);
  ASSERT_EQ(c.tags.size(), spec.tags.size());
  EXPECT_EQ(c.tags[1].code(), "sbsp");
  EXPECT_EQ(c.tags[1].index, 1);
  EXPECT_EQ(c.tags[1].name, "scenarios\\multi\\test\\test_bsp");
  EXPECT_EQ(c.strings, spec.strings);
  EXPECT_EQ(c.string_at(2), "kill_zone");
  EXPECT_EQ(c.string_at(3), "");
  // Adding delta to a stored address undoes pointer_of: the base address 0x40000000 maps to
  // position 896. The casts keep the negative difference signed.
  EXPECT_EQ(c.delta, int64_t(INDEX) - int64_t(spec.base));
  const cache::Ref r = c.address(c.tags[1].address);
  // Six 16-byte entries after the 32-byte index header put tag 0's data at 896 + 32 + 96 = 1024,
  // and tag 1's 64 bytes later at 1088. Offset 31 is the last of its 32 bytes.
  EXPECT_EQ(r.pos, at[1]);
  EXPECT_EQ(r.u8(31), 9);
  EXPECT_NE(error_of([&] { r.u8(c.data.size()); }), "(no error)");

  // Case-free names, the first of two spellings wins; the group is padded back.
  EXPECT_EQ(c.find("shad", "SHADERS\\WALL"), 2u);
  EXPECT_EQ(c.tags[5].code(), "sky");
  EXPECT_EQ(c.find("sky", "sky\\sky"), 5u);
  EXPECT_EQ(c.find("sky ", "sky\\sky"), 5u);
  // Padding is added on the right, so "bsp" becomes "bsp " and does not match "sbsp".
  EXPECT_EQ(c.find("bsp", "scenarios\\multi\\test\\test_bsp"), std::nullopt);
  // A negative name offset leaves the tag listed, unnamed and not findable.
  EXPECT_EQ(c.tags[4].name, "");
  EXPECT_EQ(c.tags[4].index, 4);
  EXPECT_EQ(c.find("bitm", "hidden"), std::nullopt);
  EXPECT_EQ(error_of([&] { c.address(0x10); }), "pointer 0x10 lands outside the cache");
}

TEST(Halo2Cache, HeaderFaultsNameThePath) {
  const auto body = write_cache(sample());
  const uint32_t n = uint32_t(body.size());
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> file;
    std::string message;
  };
  // The returned closure captures by value because f is a parameter that is gone by the time the
  // case runs. Each run edits a fresh copy of body, so no damage carries over between cases.
  auto edit = [&](std::function<void(std::vector<uint8_t>&)> f) {
    return [=] {
      auto b = body;
      f(b);
      return b;
    };
  };
  // The chunk table starts at 896 with eight bytes per chunk, size then offset: chunk 0 has its
  // size at 896 and offset at 900, chunk 1 at 904 and 908.
  const auto plain = chunked(body, {{100, true}, {0, false}});
  // Neighbouring values separate the checks: 0x100001 tags is refused by the count limit, while
  // 0x100000 passes it and fails only when the table runs off the end.
  const std::vector<Case> cases = {
      {"short", [&] { return std::vector<uint8_t>(body.begin(), body.begin() + 895); },
       "a cache file is at least 896 bytes, this one is 895"},
      {"magic", edit([](auto& b) { put32(b, 0, 0x64616568); }), "not a Halo cache file: no `head` at offset 0"},
      {"version", edit([](auto& b) { put32(b, 4, 12); }),
       "cache version 12, this reader knows the Master Chief Collection's 13"},
      {"declared", edit([&](auto& b) { put32(b, 8, n + 1); }),
       fmt::format("the cache says it is {} bytes, {} were read", n + 1, n)},
      {"index offset", edit([&](auto& b) { put32(b, 16, n); }), "the tag index does not fit the cache"},
      {"word at 20", edit([&](auto& b) { put32(b, 20, n + 1); }), "the tag index does not fit the cache"},
      {"tag count", edit([](auto& b) { put32(b, INDEX + 24, 0x100001); }),
       "1048577 tags is more than a cache holds"},
      {"tag table below the group table", edit([](auto& b) { put32(b, INDEX + 8, get32(b, INDEX) - 16); }),
       fmt::format("truncated: 4 bytes wanted at {} of {}", SIZE_MAX, n)},
      {"tags past the end", edit([&](auto& b) { put32(b, INDEX + 24, 0x100000); }),
       fmt::format("truncated: 4 bytes wanted at {} of {}", n, n)},
      {"stored chunk past the end", [&] {
         auto f = plain;
         put32(f, INDEX + 12, uint32_t(f.size()));
         return f;
       },
       "chunk 1 runs past the end of the file"},
      {"zlib chunk past the end", [&] {
         auto f = plain;
         put32(f, INDEX, uint32_t(f.size()));
         return f;
       },
       "chunk 0 runs past the end of the file"},
      {"bad zlib", [&] {
         auto f = plain;
         // Flipping the stream's first byte spoils the zlib header: 0x78 becomes 0x87, whose low
         // four bits no longer name the deflate method.
         f[get32(f, INDEX + 4)] ^= 0xFF;
         return f;
       },
       "chunk 0: bad zlib stream"},
      {"chunk table past the end", [&] {
         auto f = plain;
         // A thousand entries need 8000 bytes, far more than the file has, so reading stops at the
         // first word that does not fit. With 10 bytes after the header, words at 0 and 4 fit and
         // the error names 8, hence the division by 4 and back.
         put32(f, 788, 1000);
         return f;
       },
       fmt::format("truncated: 4 bytes wanted at {} of {}", INDEX + (plain.size() - INDEX) / 4 * 4, plain.size())},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path p = dir.p / "bad.map";
    save(p, c.file());
    EXPECT_EQ(error_of([&] { cache::Cache::open(p); }), p.string() + ": " + c.message) << c.what;
  }
}

TEST(Halo2Cache, ChunkFlagAndStoredChunkOffsets) {
  auto body = write_cache(sample());
  // Bit 0 clear: used unchanged, chunk table or not.
  auto f = body;
  put32(f, 784, 896);
  put32(f, 788, 3);
  // The value 2 sets bit 1 only, so the table of three chunks declared above must be ignored.
  put16(f, 28, 2);
  EXPECT_EQ(cache::decompress(f), f);

  // A stored chunk of size -10 at offset 100 is the 10 bytes from 102.
  std::vector<uint8_t> g(body.begin(), body.begin() + INDEX);
  for (size_t k = 0; k < 200; ++k) g[k + 300] = uint8_t(k);
  put16(g, 28, 1);
  put32(g, 784, 896);
  put32(g, 788, 1);
  put32(g, 896, uint32_t(-10));
  put32(g, 900, 100);
  std::vector<uint8_t> want(g.begin(), g.begin() + INDEX);
  want.insert(want.end(), g.begin() + 102, g.begin() + 112);
  EXPECT_EQ(cache::decompress(g), want);
}

TEST(Halo2Cache, HugeClaimsStayBounded) {
  auto body = write_cache(sample());
  // 4 GiB declared by a small file: only what the stored chunk gives is reserved, and
  // the parse then refuses the short result.
  auto f = chunked(body, {{0, false}});
  put32(f, 8, 0xFFFFFFFF);
  const auto out = cache::decompress(f);
  EXPECT_EQ(out.size(), body.size());
  EXPECT_EQ(error_of([&] { cache::Cache::parse("x.map", out); }),
            fmt::format("the cache says it is 4294967295 bytes, {} were read", body.size()));

  // 1 MiB declared, a zlib chunk of 64 MiB: inflation stops at the declared size.
  std::vector<uint8_t> big(body.begin(), body.begin() + INDEX);
  big.resize(64u << 20, 0);
  auto bomb = chunked(big, {{0, true}});
  put32(bomb, 8, 1u << 20);
  // The file itself is below the declared size, so the error can only come from the inflated
  // length.
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(error_of([&] { cache::decompress(bomb); }), "chunk 0 inflates past the 1048576 bytes the header declares");
}

TEST(Halo2Cache, RefsAndBlocks) {
  CacheSpec spec = sample();
  std::vector<uint8_t> d(64, 0);
  // 0: empty block with a wild address; 8: 3 x 16 ending at the data's end; 16: the
  // same one byte longer; 24: a tag reference to none; 32: a reference to tag 3;
  // 40: an i16 of -2, then 5.
  put32(d, 0, 0);
  put32(d, 4, 0xDEADBEEF);
  put32(d, 24, group_code("bitm"));
  put32(d, 28, 0xFFFFFFFF);
  put32(d, 32, group_code("bitm"));
  // The tag index is the low 16 bits, here 3; the upper half must not affect the result.
  put32(d, 36, 0xE1730003);
  put16(d, 40, uint16_t(-2));
  put16(d, 42, 5);
  spec.tags.push_back({"test", "refs", d, 6});
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  // The block's elements are the last 48 bytes of the inflated data.
  const size_t end = body.size();
  const size_t first = end - 48;
  // Overwrites a count and address in place after writing, since the pointers depend on the
  // finished body's length. The tag pushed last is number 6, hence at[6].
  auto patch = [&](size_t off, uint32_t count, uint32_t address) {
    put32(body, at[6] + off, count);
    put32(body, at[6] + off + 4, address);
  };
  patch(8, 3, pointer_of(spec, first));
  patch(16, 3, pointer_of(spec, first + 1));
  const cache::Cache c = cache::Cache::parse("refs.map", body);
  const cache::Ref r = c.ref(at[6]);

  const cache::Block empty = r.block(0, 16);
  EXPECT_TRUE(empty.empty());
  // With a count of zero the address is not resolved, so 0xDEADBEEF raises no error and the
  // position stays 0.
  EXPECT_EQ(empty.pos, 0u);
  const cache::Block exact = r.block(8, 16);
  ASSERT_EQ(exact.count, 3u);
  size_t seen = 0;
  for (cache::Ref e : exact) EXPECT_EQ(e.pos, first + 16 * seen++);
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(error_of([&] { r.block(16, 16); }),
            fmt::format("a block of 3 x 16 bytes at {:#x} runs past the cache", pointer_of(spec, first + 1)));
  EXPECT_EQ(r.tag(24), std::nullopt);
  EXPECT_EQ(r.tag(32), 3u);
  EXPECT_EQ(r.short_(40), std::nullopt);
  EXPECT_EQ(r.short_(42), 5u);
  EXPECT_EQ(r.at(UINT64_MAX).short_(0), std::nullopt);
  // The reported position is SIZE_MAX because offset plus position saturates. A wrapped sum would
  // land one byte before the tag's data and read successfully.
  EXPECT_EQ(error_of([&] { r.f32(UINT64_MAX); }),
            fmt::format("truncated: 4 bytes wanted at {} of {}", SIZE_MAX, c.data.size()));
  // A wild address with a count fails as a pointer outside the cache.
  patch(0, 1, 0xDEADBEEF);
  const cache::Cache c2 = cache::Cache::parse("refs.map", body);
  EXPECT_EQ(error_of([&] { c2.ref(at[6]).block(0, 16); }), "pointer 0xdeadbeef lands outside the cache");
}

TEST(Halo2Cache, CstrAtStopsAtMaxAndEnd) {
  const std::vector<uint8_t> b = {'a', 'b', 'c', 0, 'd', 'e', 0xFF};
  EXPECT_EQ(cache::cstr_at(b, 0, 512), "abc");
  EXPECT_EQ(cache::cstr_at(b, 0, 2), "ab");
  // 0xFF is not valid UTF-8 and comes back as the three-byte replacement character U+FFFD. The
  // buffer has no closing zero here, so its end stops the read.
  EXPECT_EQ(cache::cstr_at(b, 4, 512), "de\xEF\xBF\xBD");
  EXPECT_EQ(cache::cstr_at(b, 7, 512), "");
  // Adding the 512 limit to this offset would wrap round to 511, so the start has to be checked
  // without that sum.
  EXPECT_EQ(cache::cstr_at(b, UINT64_MAX, 512), "");
}

TEST(Halo2Cache, StringIdsWithBadOffsetsAreEmpty) {
  CacheSpec spec = sample();
  spec.strings = {"a", "bb", "ccc", "dddd"};
  auto body = write_cache(spec);
  // The string fields are the count at 48, buffer position at 52, buffer size at 56 and offset
  // table at 60. The four texts start at 0, 2, 5 and 9 in a 14-byte buffer, so the size written
  // for string 2 is the first offset outside it.
  const uint32_t table = get32(body, 60);
  put32(body, table + 4, uint32_t(-1));        // negative
  put32(body, table + 8, get32(body, 56));     // at the buffer's size
  put32(body, 48, 0xFFFFFFFF);                 // more ids than any cache: cut, not refused
  const cache::Cache c = cache::Cache::parse("s.map", body);
  ASSERT_GE(c.strings.size(), 4u);
  EXPECT_LE(c.strings.size(), cache::MAX_STRINGS);
  EXPECT_EQ(c.strings[0], "a");
  EXPECT_EQ(c.strings[1], "");
  EXPECT_EQ(c.strings[2], "");
  EXPECT_EQ(c.strings[3], "dddd");
  EXPECT_EQ(c.string_at(cache::MAX_STRINGS + 5), "");
}
