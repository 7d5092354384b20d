/*
 * Builds paks in memory with the test writer, opens them with Rpak::from_bytes or open_at, and
 * compares what the reader gives back with body_of, the plain body of the same spec. Most tests
 * start from two_page_spec and either edit the spec before write_pak or patch raw bytes after it.
 * Opening checks header, tables and chunk layout and decodes the chunk holding the tables; later
 * chunks are decoded on request or together by prefetch_all. Reads yield a view or a joined copy,
 * told apart by the copy member. Failures are matched by message, so the error wording is fixed
 * here too.
 */
#include "engines/apex/rpak/rpak.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.h"
#include "core/pool.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/rpak_writer.h"
#include "support/bounded.h"
#include "support/encoder.h"

namespace {

using namespace tesk_bake::apex::rpak;
using apex_test::Bytes;
using apex_test::PakSpec;

using apex_test::error_of;

// The bytes depend on seed and position alone, so write_pak and body_of see the same page however
// often a spec is rebuilt. Each byte is five generator bits (0 to 31) plus a step of 0 to 6 that
// changes every 97 bytes; the sum is at most 37 and cannot wrap.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // Runs of repeats give the LZ coders matches to find.
    b[i] = uint8_t((x >> 24) & 0x1F) + uint8_t(i / 97 % 7);
  }
  return b;
}

// The pages come after the pointer, relation, extra and guid tables, all given nonzero counts, so
// a reader that sums the table sizes wrongly finds the pages shifted. Several tests write the page
// sizes out as 300, 5000 and 5300; change them together.
PakSpec two_page_spec() {
  PakSpec s;
  s.starpak_names = apex_test::name_block({"paks\\Win64\\x.starpak"});
  // One more zero byte between the two names. It must not become a name of its own: the table test
  // expects x.starpak directly followed by y.starpak.
  s.starpak_names.push_back(0);
  auto y = apex_test::name_block({"y.starpak"});
  s.starpak_names.insert(s.starpak_names.end(), y.begin(), y.end());
  s.opt_starpak_names = apex_test::name_block({"paks/Win64/x.opt.starpak"});
  s.pages = {pattern(300, 1), pattern(5000, 2)};
  s.pointer_count = 3;
  s.relation_count = 2;
  s.extra_count = 1;
  s.extra_size = 5;
  s.tail_a = 7;
  s.tail_b = 1;
  apex_test::Entry e;
  e.guid = 0x1234;
  e.head = {0, 16};
  e.data = {1, 0};
  e.streamed = 0x2003;
  e.version = 7;
  s.entries = {e};
  apex_test::Entry t;
  t.guid = 0x55;
  std::memcpy(t.kind, "tx\xFFr", 4);
  s.entries.push_back(t);
  s.guid_refs = {9, 10};
  return s;
}

// Each case is stopped by one check, and its message tells which one. The sizes sit on the edges:
// a file of 127 bytes is one short of the 128-byte header, and a decompressed size of 127 is
// smaller than the header it has to include.
TEST(Rpak, HeaderChecksInOrder) {
  auto with = [](auto edit) {
    PakSpec s = two_page_spec();
    edit(s);
    return apex_test::write_pak(s);
  };
  Bytes magic = with([](PakSpec&) {});
  magic[0] = 'X';
  Bytes big_compressed = with([](PakSpec& s) { s.body = apex_test::BodyKind::Kestrune; });
  // The compressed size at offset 24 leaves out the 128-byte header, so this claims exactly one
  // byte more than the file holds.
  uint64_t have = big_compressed.size() - 128 + 1;
  std::memcpy(big_compressed.data() + 24, &have, 8);
  // The patch count 0xFFFF comes back as -1 because it is read as a signed 16-bit number. Flags
  // 0x8100 carry the bits of both refused codecs, so the expected message pins that RTech is
  // tested first.
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"empty", {}, "not an rpak: 0 bytes"},
      {"127 bytes", Bytes(127, 0), "not an rpak: 127 bytes"},
      {"magic", magic, "not an rpak: bad magic"},
      {"v7", with([](PakSpec& s) { s.version = 7; }), "rpak v7, this build reads v8"},
      {"patch", with([](PakSpec& s) { s.patch_count = 0xFFFF; }),
       "rpak is a patch over -1 other paks, which this build does not apply"},
      {"rtech", with([](PakSpec& s) { s.flags = 0x0300; }), "rpak is RTech-compressed, which this build does not read"},
      {"zstd", with([](PakSpec& s) { s.flags = 0x8200; }), "rpak is zstd-compressed, which this build does not read"},
      {"rtech before zstd", with([](PakSpec& s) { s.flags = 0x8100; }),
       "rpak is RTech-compressed, which this build does not read"},
      {"decompressed", with([](PakSpec& s) { s.decompressed_size = 127; }), "rpak claims 127 decompressed bytes"},
      {"compressed one past", big_compressed, fmt::format("rpak claims {} compressed bytes it does not have", have)},
      {"compressed wraps", with([](PakSpec& s) {
         s.body = apex_test::BodyKind::Kestrune;
         // Adding the 128-byte header to this claim wraps around to 63, which would look like a
         // size the file has. The check must therefore compare without letting the sum overflow.
         s.compressed_size = UINT64_MAX - 64;
       }),
       fmt::format("rpak claims {} compressed bytes it does not have", UINT64_MAX - 64)},
      {"stored larger than file", with([](PakSpec& s) { s.decompressed_size = 1u << 20; }),
       "rpak chunk 0 runs past the file"},
      {"pages past body", with([](PakSpec& s) { s.decompressed_size = 128 + apex_test::body_of(s).size() - 1; }),
       fmt::format("rpak pages run 1 B past its {} B body", apex_test::body_of(two_page_spec()).size() - 1)},
      {"kestrune walk", with([](PakSpec& s) {
         // The stream holds far less than the 8 MiB claimed, so the walk over its blocks fails on
         // open. The message after the prefix comes from that walk and is left unchecked.
         s.body = apex_test::BodyKind::Kestrune;
         s.decompressed_size = 128 + (8u << 20);
       }),
       "rpak body: "},
  };
  for (const auto& c : cases) {
    std::string got = error_of([&] { Rpak::from_bytes(c.file); });
    // A message ending in ": " is a prefix whose tail is free; the others must match in full.
    if (std::string_view(c.message).ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.message)) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.message) << c.name;
  }
}

// Both body kinds must give identical tables, since the codec affects how the body is stored and
// not what it says.
TEST(Rpak, ReadsTablesOfStoredAndKestrunePaks) {
  for (auto kind : {apex_test::BodyKind::Stored, apex_test::BodyKind::Kestrune}) {
    PakSpec s = two_page_spec();
    s.body = kind;
    Rpak r = Rpak::from_bytes(apex_test::write_pak(s), "/x/mp_rr_box.rpak");
    EXPECT_EQ(r.name, "mp_rr_box");
    // Directories are cut off at either kind of slash: "paks\\Win64\\x.starpak" and
    // "paks/Win64/x.opt.starpak" both keep just the last part.
    EXPECT_EQ(r.starpaks, (std::vector<std::string>{"x.starpak", "y.starpak"}));
    EXPECT_EQ(r.opt_starpaks, (std::vector<std::string>{"x.opt.starpak"}));
    ASSERT_EQ(r.pages.size(), 2u);
    Bytes body = apex_test::body_of(s);
    // Pages are packed without gaps and end with the body, so page 1 starts 5000 bytes before the
    // end and page 0 another 300 before that.
    EXPECT_EQ(r.pages[1].start, body.size() - 5000);
    EXPECT_EQ(r.pages[0].start + 300, r.pages[1].start);
    ASSERT_EQ(r.assets.size(), 2u);
    EXPECT_EQ(r.assets[0].guid, 0x1234u);
    EXPECT_EQ(r.assets[0].head.page, 0u);
    EXPECT_EQ(r.assets[0].head.offset, 16u);
    EXPECT_EQ(r.assets[0].streamed, 0x2003);
    EXPECT_EQ(r.assets[0].opt_streamed, -1);
    EXPECT_EQ(r.assets[0].version, 7);
    EXPECT_EQ(r.assets[0].kind_str(), "wrap");
    EXPECT_EQ(r.assets[1].kind_str(), "????");
    EXPECT_EQ(r.guid_refs, (std::vector<uint64_t>{9, 10}));
    EXPECT_EQ(r.header.unused_8, 0x1122334455667788u);
    auto page1 = r.at(1, 0, 5000);
    EXPECT_TRUE(std::equal(page1.bytes().begin(), page1.bytes().end(), s.pages[1].begin()));
    // After a whole decode the pages read the same, in place.
    r.prefetch_all();
    EXPECT_EQ(r.body.filled(), r.body.chunks().size());
    // Starts in page 0 and covers both pages, 300 + 5000 bytes. An empty copy shows that the read
    // points into the decoded body.
    auto again = r.at(0, 0, 5300);
    EXPECT_TRUE(again.copy.empty());
    EXPECT_TRUE(std::equal(again.bytes().begin(), again.bytes().end(), body.end() - 5300));
  }
}

// The bytes of page 0 are compared rather than its start, so a start that is off by the 12 bytes
// of extra_size shows up as shifted content.
TEST(Rpak, ExtraSizeCountsBeforePageZeroOnlyWithExtraCount) {
  PakSpec s = two_page_spec();
  s.extra_count = 0;
  s.extra_size = 12;  // read as part of the table area, yet page 0 begins 12 bytes earlier
  Rpak r = Rpak::from_bytes(apex_test::write_pak(s));
  auto p0 = r.at(0, 0, 300);
  EXPECT_TRUE(std::equal(p0.bytes().begin(), p0.bytes().end(), s.pages[0].begin()));
}

// A pointer is null when either half is 0xFFFFFFFF. The offset may equal the page size but not
// pass it: 300 into the 300-byte page 0 is accepted, 301 is refused. The length is checked against
// the body and not against the page.
TEST(Rpak, PagePointers) {
  Rpak r = Rpak::from_bytes(apex_test::write_pak(two_page_spec()));
  struct Case {
    uint32_t page, offset;
    std::string message;
  } cases[] = {
      {0xFFFFFFFF, 0, "a null page pointer was followed"},
      {0, 0xFFFFFFFF, "a null page pointer was followed"},
      {2, 0, "page pointer names page 2 of 2"},
      {0, 301, "page pointer reaches 301 into a 300 B page"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { r.at(c.page, c.offset, 1); }), c.message) << c.offset;
  // The end of a page is a valid pointer, and a read may run on into the next page.
  auto run_on = r.at(0, 300, 4);
  Bytes want(r.at(1, 0, 4).bytes().begin(), r.at(1, 0, 4).bytes().end());
  EXPECT_EQ(Bytes(run_on.bytes().begin(), run_on.bytes().end()), want);
  // A read of nothing at the page's end succeeds and is empty.
  EXPECT_EQ(r.at(0, 300, 0).size(), 0u);
  // One byte more than page 1, the last page, has. The message names where the read starts, not
  // where it would end.
  EXPECT_EQ(error_of([&] { r.at(1, 0, 5001); }), fmt::format("rpak offset {} is past the body", r.pages[1].start));
}

TEST(Rpak, Strings) {
  PakSpec s = two_page_spec();
  // Offset 0 reads "ab" and stops at the first zero. Offset 4 starts at 0xFF, which is not valid
  // UTF-8 and comes back as the three-byte replacement character, followed by "z".
  Bytes text = {'a', 'b', 0, 'c'};
  text.insert(text.end(), {0xFF, 'z', 0});
  s.pages = {text, Bytes(5000, 'q')};
  Rpak r = Rpak::from_bytes(apex_test::write_pak(s));
  EXPECT_EQ(r.string(0, 0), "ab");
  EXPECT_EQ(r.string(0, 4), "\xEF\xBF\xBDz");
  // Page 1 holds no zero byte at all, so a string there ends at the cap of 1024 characters or,
  // from offset 4990, after the 10 bytes that are left.
  EXPECT_EQ(r.string(1, 0), std::string(1024, 'q'));
  EXPECT_EQ(r.string(1, 4990), std::string(10, 'q'));
}

TEST(Rpak, ReadsAcrossChunksAndStoresEachOnce) {
  PakSpec s = two_page_spec();
  s.pages = {pattern(700000, 3), pattern(300000, 4)};
  s.body = apex_test::BodyKind::Kestrune;
  Bytes body = apex_test::body_of(s);
  Rpak r = Rpak::from_bytes(apex_test::write_pak(s));
  // Chunk 1 has to be untouched by opening and to have a successor, because the boundary read
  // below runs into chunk 2.
  ASSERT_GE(r.body.chunks().size(), 4u);
  const auto& c1 = r.body.chunks()[1];
  // Several threads and a pool loop all ask for the same undecoded chunk at once.
  const size_t filled_before = r.body.filled();  // the table area's chunk
  // Sized before the threads start, so each thread writes its own slot and nothing moves; the
  // slots are read after the joins.
  std::vector<std::span<const uint8_t>> got(6);
  std::vector<std::thread> ts;
  for (size_t t = 0; t < 5; ++t) ts.emplace_back([&, t] { got[t] = r.body.chunk(1); });
  // Runs on the calling thread's side while the five threads may still be decoding, so pool
  // workers and plain threads meet on the same chunk.
  tesk::pool::each_ordered(4, [&](size_t) { r.body.chunk(1); });
  for (auto& t : ts) t.join();
  got[5] = r.body.chunk(1);
  for (const auto& g : got) EXPECT_EQ(g.data(), got[0].data());
  // Ten requests, one decode: the count rises by one, and the equal data pointers above show that
  // nobody was given a second buffer.
  EXPECT_EQ(r.body.filled(), filled_before + 1);
  EXPECT_TRUE(std::equal(got[0].begin(), got[0].end(), body.begin() + c1.output_start));
  // A read over the chunk boundary is the two pieces joined.
  auto across = r.body.read(c1.output_end - 10, 20);
  EXPECT_TRUE(across.copy.size() == 20);
  EXPECT_TRUE(std::equal(across.bytes().begin(), across.bytes().end(), body.begin() + c1.output_end - 10));
  // Inside one chunk it is a view.
  auto inside = r.body.read(c1.output_start + 5, 20);
  EXPECT_TRUE(inside.copy.empty());
  EXPECT_EQ(inside.bytes().data(), got[0].data() + 5);
  r.prefetch_all();
  EXPECT_EQ(r.body.filled(), r.body.chunks().size());
  auto all = r.body.read(0, body.size());
  EXPECT_TRUE(std::equal(all.bytes().begin(), all.bytes().end(), body.begin()));
  // The index equal to the chunk count is the first invalid one.
  EXPECT_EQ(error_of([&] { r.body.chunk(r.body.chunks().size()); }),
            fmt::format("rpak has no chunk {}", r.body.chunks().size()));
}

// The counterpart of the test above: there chunks were decoded singly and a boundary read was a
// copy; after prefetch_all the chunks from 1 on adjoin in memory, so the same read needs none.
TEST(Rpak, ReadsAcrossChunksOfAWholeDecodeInPlace) {
  PakSpec s = two_page_spec();
  s.pages = {pattern(700000, 3), pattern(300000, 4)};
  s.body = apex_test::BodyKind::Kestrune;
  Bytes body = apex_test::body_of(s);
  Rpak r = Rpak::from_bytes(apex_test::write_pak(s));
  ASSERT_GE(r.body.chunks().size(), 4u);
  // The table area's chunk was decoded on open into a buffer of its own; the whole
  // decode lays the rest side by side.
  r.prefetch_all();
  const auto& c0 = r.body.chunks()[0];
  const auto& c1 = r.body.chunks()[1];
  // Ten bytes on each side of the end of chunk 1, then chunk 1 whole plus 20 bytes, then
  // everything from its second byte to the end of the body.
  const std::pair<uint64_t, uint64_t> joins[] = {{c1.output_end - 10, 20},
                                                 {c1.output_start, c1.output_end - c1.output_start + 20},
                                                 {c1.output_start + 1, body.size() - c1.output_start - 1}};
  for (const auto& [at, len] : joins) {
    auto joined = r.body.read(at, len);
    EXPECT_TRUE(joined.copy.empty()) << at;
    ASSERT_EQ(joined.size(), len);
    EXPECT_TRUE(std::equal(joined.bytes().begin(), joined.bytes().end(), body.begin() + at)) << at;
  }
  // From the chunk of its own into the region is not one run of memory: a copy.
  for (const auto& [at, len] : {std::pair<uint64_t, uint64_t>{c0.output_end - 10, 20}, {0, body.size()}}) {
    auto split = r.body.read(at, len);
    EXPECT_EQ(split.copy.size(), len);
    EXPECT_TRUE(std::equal(split.bytes().begin(), split.bytes().end(), body.begin() + at)) << at;
  }
}

TEST(Rpak, NextPakDecodesWholeIntoADroppedOnesMemory) {
  // Large enough for the decode region to be kept after its pak is dropped; every byte
  // differs between the two, so a byte left from the first shows.
  auto spec = [](uint8_t fill) {
    PakSpec s = two_page_spec();
    s.pages = {Bytes(size_t(17) << 20, fill), pattern(300000, fill)};
    s.body = apex_test::BodyKind::Kestrune;
    return s;
  };
  // Kept for its address alone. The memory belongs to the first pak, so it is compared later and
  // not read through.
  const uint8_t* first_at = nullptr;
  {
    Rpak a = Rpak::from_bytes(apex_test::write_pak(spec(0xAA)));
    a.prefetch_all();
    first_at = a.body.chunk(1).data();
    Bytes want = apex_test::body_of(spec(0xAA));
    auto all = a.body.read(0, want.size());
    EXPECT_TRUE(std::equal(all.bytes().begin(), all.bytes().end(), want.begin()));
  }
  Rpak b = Rpak::from_bytes(apex_test::write_pak(spec(0x55)));
  b.prefetch_all();
  // The inner scope has dropped the first pak before this one opens, which is what frees its
  // region for reuse. Chunk 1 is compared because chunk 0 was decoded on open into a separate
  // buffer.
  EXPECT_EQ(b.body.chunk(1).data(), first_at);
  EXPECT_EQ(b.body.filled(), b.body.chunks().size());
  Bytes want = apex_test::body_of(spec(0x55));
  auto all = b.body.read(0, want.size());
  ASSERT_EQ(all.size(), want.size());
  EXPECT_TRUE(std::equal(all.bytes().begin(), all.bytes().end(), want.begin()));
}

// Three prefetch_all calls overlap on one pak. A chunk counted twice would push filled() above the
// number of chunks, and a torn one would differ from body_of.
TEST(Rpak, WholeDecodesAtOnceWriteEachChunkOnce) {
  PakSpec s = two_page_spec();
  s.pages = {pattern(1500000, 5)};
  s.body = apex_test::BodyKind::Kestrune;
  Bytes body = apex_test::body_of(s);
  Rpak r = Rpak::from_bytes(apex_test::write_pak(s));
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t) ts.emplace_back([&] { r.prefetch_all(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(r.body.filled(), r.body.chunks().size());
  auto all = r.body.read(0, body.size());
  EXPECT_TRUE(std::equal(all.bytes().begin(), all.bytes().end(), body.begin()));
}

TEST(Rpak, BrokenChunkFailsWithItsPlaceAndStaysEmpty) {
  PakSpec s = two_page_spec();
  s.pages = {pattern(700000, 3)};
  s.body = apex_test::BodyKind::Kestrune;
  Bytes file = apex_test::write_pak(s);
  Rpak good = Rpak::from_bytes(file);
  // A copy of the entry, taken from an intact pak. Its offsets hold for the damaged file too,
  // since the block header stays as it was.
  const auto c2 = good.body.chunks()[2];
  // Corrupt the second chunk's payload after its block header.
  for (size_t i = c2.input_start + 6; i < c2.input_start + 64; ++i) file[128 + i] ^= 0x5A;
  Rpak r = Rpak::from_bytes(file, "bad.rpak");
  std::string e = error_of([&] { r.prefetch_all(); });
  EXPECT_TRUE(e.starts_with(fmt::format("decode bad.rpak: rpak chunk 2 at raw byte {}: kestrune", c2.output_start))) << e;
  // The failure is not remembered as a result: asking for the chunk again fails again instead of
  // returning a half-written buffer.
  EXPECT_FALSE(error_of([&] { r.body.chunk(2); }) == "(no error)");
  // One broken chunk does not stop the rest from being decoded, and it is not counted as filled.
  EXPECT_EQ(r.body.filled(), r.body.chunks().size() - 1);
}

// Letters are hashed without regard to case and both slashes count as the same character, so a
// name gives one guid however it is spelled in a file.
TEST(Rpak, StringToGuid) {
  EXPECT_EQ(string_to_guid(""), 0u);
  EXPECT_EQ(string_to_guid("abc"), 0xFDF50FA9352635DDu);
  EXPECT_EQ(string_to_guid("ABC"), 0xFDF50FA9352635DDu);
  // The view is six bytes long, but hashing ends at the zero after "abc".
  EXPECT_EQ(string_to_guid(std::string_view("abc\0zz", 6)), 0xFDF50FA9352635DDu);
  EXPECT_EQ(string_to_guid("a/b"), string_to_guid("a\\b"));
  EXPECT_EQ(string_to_guid("a/b"), string_to_guid("A/B"));
  EXPECT_NE(string_to_guid("a/b"), string_to_guid("a/c"));
  // Names of whole words go through the mixing step; case still does not matter.
  EXPECT_EQ(string_to_guid("texture/World/Rock"), string_to_guid("TEXTURE\\world\\rock"));
  EXPECT_NE(string_to_guid("abcd"), string_to_guid("abc"));
}

// A file of a few kilobytes claims up to 2^40 bytes. Open runs under a 64 MiB memory bound, so
// sizing a buffer from the claim before checking it would break the bound instead of giving the
// expected message.
TEST(Rpak, HostileCountsCostNoMemory) {
  struct Case {
    const char* name;
    std::function<void(PakSpec&)> edit;
    std::string message;
  } cases[] = {
      {"asset count", [](PakSpec& s) { s.asset_count = 0xFFFFFFFF; }, "rpak pages run "},
      {"page count", [](PakSpec& s) { s.page_count = 0xFFFF; }, "rpak ends early at "},
      {"stored body size", [](PakSpec& s) { s.decompressed_size = uint64_t(1) << 40; }, "rpak chunk 0 runs past the file"},
  };
  for (const auto& c : cases) {
    PakSpec s = two_page_spec();
    c.edit(s);
    Bytes file = apex_test::write_pak(s);
    int status = kestrune_test::run_bounded(
        [&] { return error_of([&] { Rpak::from_bytes(file); }).starts_with(c.message); }, 20, uint64_t(64) << 20);
    EXPECT_EQ(status, 0) << c.name;
  }
}

// A small file of memset blocks with one restart claims a chunk past the cap.
TEST(Rpak, HugeChunkIsRefusedBeforeItsBuffer) {
  Bytes stream;
  // Each block decodes to 256 KiB, so this is the smallest count of full blocks that exceeds the
  // cap. With a cap of 1 MiB it would be 5 blocks, 1.25 MiB.
  const size_t blocks = (MAX_CHUNK_BYTES >> 18) + 1;
  for (size_t k = 0; k < blocks; ++k) {
    // A chunk begins at a restart, and just the first block has one, so all blocks join into chunk
    // 0.
    kestrune_test::put_block_header(stream, kestrune_test::SKUA, k == 0);
    kestrune_test::put_skua_memset(stream, 0);
  }
  PakSpec s = two_page_spec();
  Bytes file = apex_test::write_pak(s);
  file.resize(128);
  file[7] |= 0x02;  // a Kestrune body
  // The decompressed size counts the 128-byte header, the compressed size does not.
  uint64_t cs = stream.size(), ds = 128 + (uint64_t(blocks) << 18);
  std::memcpy(file.data() + 24, &cs, 8);
  std::memcpy(file.data() + 48, &ds, 8);
  file.insert(file.end(), stream.begin(), stream.end());
  int status = kestrune_test::run_bounded(
      [&] {
        return error_of([&] { Rpak::from_bytes(file); }) ==
               fmt::format("rpak chunk 0 decodes to {} B, more than this build reads", uint64_t(blocks) << 18);
      },
      20, uint64_t(64) << 20);
  EXPECT_EQ(status, 0);
}

TEST(Rpak, OpensFilesAndRefusesFifos) {
  auto dir = std::filesystem::temp_directory_path() / ("rpak_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PakSpec s = two_page_spec();
  Bytes file = apex_test::write_pak(s);
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // open_at reads the file.
  std::ofstream((dir / "a.rpak").string(), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  std::ofstream((dir / "empty.rpak").string(), std::ios::binary);
  Rpak r = Rpak::open_at((dir / "a.rpak").string());
  EXPECT_EQ(r.name, "a");
  EXPECT_EQ(r.assets.size(), 2u);
  EXPECT_EQ(error_of([&] { Rpak::open_at((dir / "empty.rpak").string()); }), "not an rpak: 0 bytes");
  // Opening a fifo for reading normally waits for a writer. None comes here, so a reader that
  // opened it like a plain file would hang.
  ASSERT_EQ(::mkfifo((dir / "f.rpak").c_str(), 0600), 0);
  std::string e = error_of([&] { Rpak::open_at((dir / "f.rpak").string()); });
  EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
  std::filesystem::remove_all(dir);
}

}  // namespace
