// The zone stream: block bookkeeping, pointer kinds, slots and aliases, and every error
// message with its context suffix.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"
#include "engines/iw/stream/stream.h"

namespace {

using namespace tesk_bake::iw::stream;
using tesk_bake::cod4::zone::stream::IW3_ABI;
using tesk_bake::mw2::zone::IW4_ABI;
using tesk_bake::bo1::zone::stream::T5_ABI;

// INL means the data follows at the stream position, and INS means the same but also reserves a
// pointer slot that later aliases can name. Zero is null, and other values are packed offsets as
// `ptr` builds them. The same 32-bit patterns serve IW4, whose pointers are eight bytes wide.
constexpr uint64_t INL = 0xFFFFFFFF, INS = 0xFFFFFFFE;

// The bytes cycle through a to z and so are never zero. The unterminated string cases below depend
// on that: one zero byte in the buffer would end the string and no error would come.
std::vector<uint8_t> zone_of(size_t n) {
  std::vector<uint8_t> z(n);
  for (size_t i = 0; i < n; ++i) z[i] = static_cast<uint8_t>('a' + i % 26);
  return z;
}

// A call that does not throw gives "no error", so a missing failure shows up as a text mismatch in
// the comparison. Exceptions of other types pass through and fail the test by themselves.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// Packs the block above the shift and the offset below it, then adds one so that block 0 offset 0
// is not null. With shift 28, block 4 and offset 0x18 give 0x40000018 + 1 = 0x40000019. The block
// is widened first because shifting 9 by 28 would overflow an int, and the offset must stay below
// 1 << shift or it would spill into the block bits.
uint64_t ptr(const Abi& a, uint8_t block, uint64_t off) { return ((uint64_t{block} << a.shift) | off) + 1; }

TEST(IwStream, AbiValues) {
  struct Row {
    const Abi& abi;
    size_t blocks, ptr;
    uint32_t shift;
    uint8_t insert, def, runtime;
  };
  // The shift leaves the top bits of a 32-bit value for the block number: 28 leaves four bits,
  // enough for nine blocks, and 29 leaves three, enough for the seven of T5.
  for (const Row& r : {Row{IW3_ABI, 9, 4, 28, 4, 4, 1}, Row{IW4_ABI, 8, 8, 28, 3, 3, 2}, Row{T5_ABI, 7, 4, 29, 4, 4, 1}}) {
    SCOPED_TRACE(r.abi.name);
    EXPECT_EQ(r.abi.block_count(), r.blocks);
    EXPECT_EQ(r.abi.ptr_size, r.ptr);
    EXPECT_EQ(r.abi.shift, r.shift);
    EXPECT_EQ(r.abi.insert_block, r.insert);
    EXPECT_EQ(r.abi.default_block, r.def);
    EXPECT_EQ(r.abi.runtime_block, r.runtime);
    // Tests that push block 0 expect it to be rewound when it is popped, which rests on its being
    // the temp kind in each of these ABIs.
    EXPECT_EQ(r.abi.kinds[0], TEMP);
    EXPECT_EQ(r.abi.kinds[r.runtime], RUNTIME);
  }
}

TEST(IwStream, NullPointersTouchNothing) {
  auto z = zone_of(64);
  Stream s(z, 3, IW3_ABI);
  // Position 3 is deliberately unaligned. Had the null array aligned block 4 to 16 before looking
  // at the pointer, the position would no longer be 3 at the end.
  s.blocks[4].pos = 3;
  EXPECT_FALSE(s.array(0, true, 16, 4, 10));
  EXPECT_FALSE(s.xstring(0));
  s.runtime(0, 16, 4, 10);
  EXPECT_EQ(s.pos, 3u);
  for (const Block& b : s.blocks) EXPECT_TRUE(b.allocs.empty());
  EXPECT_EQ(s.blocks[4].pos, 3u);
  EXPECT_EQ(s.blocks[1].pos, 0u);
}

TEST(IwStream, InlineArrays) {
  auto z = zone_of(64);
  {
    SCOPED_TRACE("count 0 aligns, records an empty allocation and is fresh");
    Stream s(z, 0, IW3_ABI);
    s.blocks[4].pos = 5;
    // The arguments after the pointer are whether the field may share data, the alignment, the
    // element size and the count. Position 5 rounds up to 8, and zero elements add nothing to it.
    auto a = s.array(INL, false, 8, 4, 0);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->fresh);
    EXPECT_TRUE(a->bytes.empty());
    EXPECT_EQ(s.blocks[4].pos, 8u);
    ASSERT_EQ(s.blocks[4].allocs.size(), 1u);
    EXPECT_EQ(s.blocks[4].allocs[0].size, 0u);
  }
  {
    SCOPED_TRACE("alignment moves the block, never the stream");
    Stream s(z, 7, IW3_ABI);
    s.blocks[4].pos = 1;
    // Block 4 goes from 1 to 4 for the alignment and then to 10 for three elements of two bytes.
    // The stream takes only the six bytes, from 7 to 13, because padding exists in the block and
    // not in the zone.
    auto a = s.array(INL, false, 4, 2, 3);
    EXPECT_EQ(a->bytes.data(), z.data() + 7);
    EXPECT_EQ(s.pos, 13u);
    EXPECT_EQ(s.blocks[4].pos, 10u);
    EXPECT_EQ(s.placed.back().block_offset, 4u);
    EXPECT_EQ(s.placed.back().file_offset, 7u);
  }
  {
    SCOPED_TRACE("a runtime block gives empty non-fresh bytes, skips the fit check and advances");
    Stream s(z, 0, IW3_ABI);
    // The last argument is a block pushed for this read only. A million bytes would never fit a
    // 64-byte zone, but a runtime block takes none from it, so just the block position moves.
    auto a = s.array(INL, false, 4, 1000, 1000, uint8_t{1});
    EXPECT_FALSE(a->fresh);
    EXPECT_TRUE(a->bytes.empty());
    EXPECT_EQ(s.pos, 0u);
    EXPECT_EQ(s.blocks[1].pos, 1000000u);
    EXPECT_TRUE(s.stack.empty());
  }
  {
    SCOPED_TRACE("a pushed temp block is rewound right after the read");
    Stream s(z, 0, IW3_ABI);
    // Both reads land at block offset 0 while the stream goes on from 8 to 16. The rewind drops
    // the block's own allocation list, yet `placed` keeps both entries, since they describe zone
    // bytes that were really read.
    s.array(INL, false, 4, 8, 1, uint8_t{0});
    EXPECT_EQ(s.blocks[0].pos, 0u);
    EXPECT_TRUE(s.blocks[0].allocs.empty());
    s.array(INL, false, 4, 8, 1, uint8_t{0});
    EXPECT_EQ(s.placed[1].block_offset, 0u);
    EXPECT_EQ(s.pos, 16u);
    EXPECT_EQ(s.placed.size(), 2u);
  }
}

TEST(IwStream, SlotsAndAliases) {
  auto z = zone_of(64);
  Stream s(z, 0, IW3_ABI);
  // -2 with no zone bytes (runtime block): a data slot without offset.
  s.array(INS, false, 4, 4, 2, uint8_t{1});
  // A slot key is the packed block and offset without the added one, so the pointer that names it
  // is key + 1. This first slot sits at the start of block 4, the insert block of IW3, although
  // the data went to block 1.
  uint64_t key = 0 | (uint64_t{4} << 28);
  Slot slot = s.alias(key + 1);
  auto* d = std::get_if<Slot::Data>(&slot.what);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->offset);
  EXPECT_EQ(d->size, 8u);
  // -2 with bytes: the slot names their zone offset.
  s.pos = 10;
  // The first slot took four bytes, so this one is at +4. That also fixes the order: the slot is
  // reserved before the three data bytes are placed, or they would occupy +4 themselves.
  s.array(INS, false, 1, 1, 3);
  Slot with = s.alias(ptr(IW3_ABI, 4, 4));
  EXPECT_EQ(std::get<Slot::Data>(with.what).offset, std::optional<uint64_t>(10));
  // A slot registered in the temp block is gone once the block is popped.
  s.push(0);
  // Key 64 is block 0 offset 64, so pointer 65 names it. The registration has to come after the
  // push, because popping the temp block is what discards its slots.
  s.register_slot(64, Slot{Slot::Asset{7}});
  EXPECT_EQ(std::get<Slot::Asset>(s.alias(65).what).index, 7u);
  s.pop();
  EXPECT_NE(error_of([&] { s.alias(65); }).find("never registered"), std::string::npos);
  s.pop();  // an empty stack: nothing happens
  EXPECT_TRUE(s.stack.empty());
}

TEST(IwStream, ResolveInsideAndAtTheEnd) {
  auto z = zone_of(64);
  Stream s(z, 20, IW3_ABI);
  // Starting the block at 0x10 and the stream at 20 keeps the two positions different, so a mix-up
  // of block offsets and zone offsets would give a wrong number below.
  s.blocks[4].pos = 0x10;
  s.load(8);  // block 4 +0x10, zone 20
  // Block offset 0x13 is three bytes into the allocation, hence zone offset 20 + 3 = 23. Offset
  // 0x18 is one past its last byte and already counts as outside; the 0x1c in the message is the
  // stream position after the load.
  EXPECT_EQ(s.resolve(ptr(IW3_ABI, 4, 0x13)), 23u);
  EXPECT_EQ(error_of([&] { s.resolve(ptr(IW3_ABI, 4, 0x18)); }),
            "offset pointer 0x40000019 (block 4 +0x18) lands between allocations (last one 0x10+0x8) at 0x1c in "
            "block 4 ()");
  // An offset pointer reads nothing new: the result is not fresh and views the zone at 20 + 4 =
  // 24. The 40-byte read that follows runs from there to 64, exactly the zone's end.
  auto a = s.array(ptr(IW3_ABI, 4, 0x14), true, 4, 2, 2);
  EXPECT_FALSE(a->fresh);
  EXPECT_EQ(a->bytes.data(), z.data() + 24);
  // The range may run past the allocation it starts in, not past the zone.
  EXPECT_EQ(s.array(ptr(IW3_ABI, 4, 0x14), true, 1, 1, 40)->bytes.size(), 40u);
}

TEST(IwStream, Strings) {
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the second string is valid
  // only up to its first letter. The final x has no terminator and must stay unread.
  std::vector<uint8_t> z = {'o', 'k', 0, 'a', 0xC3, 0x28, 'b', 0, 'x'};
  Stream s(z, 0, IW3_ABI);
  EXPECT_EQ(s.xstring(INL), "ok");
  // The position must still pass the terminator at index 7 and stop at 8. Stopping at the invalid
  // byte would leave every later read misplaced.
  EXPECT_EQ(s.cstr(), "a");  // the valid prefix, the whole string consumed
  EXPECT_EQ(s.pos, 8u);
  EXPECT_EQ(s.cstr_at(0), "ok");
  // This works because the first `xstring` recorded its bytes as an allocation at block 4 +0.
  // Offset 1 falls inside it and gives the tail of that string.
  EXPECT_EQ(s.xstring(ptr(IW3_ABI, 4, 1)), "k");
}

TEST(IwStream, DefaultBlocksAndContext) {
  auto z = zone_of(8);
  for (const Abi* a : {&IW3_ABI, &IW4_ABI, &T5_ABI}) {
    Stream s(z, 2, *a);
    // With nothing pushed, the default block of the ABI is the current one, both in the error
    // context and for the load. The empty parentheses are the path before any `enter`.
    EXPECT_EQ(s.context(), fmt::format("at 0x2 in block {} ()", a->default_block));
    s.load(1);
    EXPECT_EQ(s.blocks[a->default_block].allocs.size(), 1u);
  }
}

TEST(IwStream, TheMessageExample) {
  auto z = zone_of(5120);
  // 0x13f8 is 5112, so eight bytes are left and a read of 16 must fail. The failed read leaves the
  // path as it was, which is why one `leave` then exposes the outer name alone.
  Stream s(z, 0x13f8, IW3_ABI);
  s.enter("#12 material");
  s.enter("techniques");
  EXPECT_EQ(error_of([&] { s.load(16); }),
            "read of 16 bytes runs past the end of the zone (5120 bytes) at 0x13f8 in block 4 (#12 material > "
            "techniques)");
  s.leave();
  EXPECT_EQ(s.path(), "#12 material");
}

TEST(IwStream, AliasNamesTheThreeNearestSlots) {
  auto z = zone_of(64);
  Stream s(z, 0, IW3_ABI);
  s.load(32);  // block 4 +0 .. +32, zone 0
  uint64_t b4 = uint64_t{4} << 28;
  // The offsets are registered out of order so that the listing has to sort by distance from 0x10:
  // 0xc and 0x14 are 4 away, 0x4 is 12, 0x20 is 16 and 0x40 is 48. Only three are named, and the
  // tie puts the lower offset first.
  for (uint64_t off : {0x20, 0x4, 0xc, 0x14, 0x40}) s.register_slot(b4 | off, Slot{Slot::Asset{1}});
  s.register_slot((uint64_t{5} << 28) | 0x10, Slot{Slot::Asset{1}});  // another block: not listed
  EXPECT_EQ(error_of([&] { s.alias(ptr(IW3_ABI, 4, 0x10)); }),
            "alias 0x40000011 (block 4 +0x10) names a pointer slot that was never registered, inside the "
            "allocation at +0x0 of 32 bytes (stream 0x0, slot at stream 0x10); nearest registered slots +0xc (4 "
            "bytes away), +0x14 (4 bytes away), +0x4 (12 bytes away) at 0x20 in block 4 ()");
  // IW3 has blocks 0 to 8, so 9 names none and is reported as 255. No slot shares that block, so
  // the list is empty and two spaces remain in the message.
  EXPECT_EQ(error_of([&] { s.alias(ptr(IW3_ABI, 9, 0)); }),
            "alias 0x90000001 (block 255 +0x0) names a pointer slot that was never registered, outside every "
            "allocation; nearest registered slots  at 0x20 in block 4 ()");
}

TEST(IwStream, Messages) {
  auto z = zone_of(32);
  struct Row {
    const char* what;
    std::function<void(Stream&)> act;
    std::string message;
  };
  // Each row gives only the start of its message. The sizes sit just past the limits: 5 * 8 = 40
  // against 32 bytes, 4 + 32 = 36 for the shared range and 30 + 3 = 33 for `bytes_at`. A product
  // too large for 64 bits is refused even in a runtime block, which otherwise skips the fit check.
  // String offset 32 equals the zone size, so it is accepted as a place but has no terminator.
  const std::vector<Row> rows = {
      {"runtime header", [](Stream& s) { s.push(1); s.read(12, "tesk_bake::cod4::zone::raw::RawFile"); },
       "struct tesk_bake::cod4::zone::raw::RawFile read from a runtime block at 0x0 in block 1 ()"},
      {"fit", [](Stream& s) { s.array(INL, false, 4, 8, 5); }, "5 elements of 8 bytes cannot fit the 32 bytes left"},
      {"fit saturated", [](Stream& s) { s.array(INL, false, 4, 2, ~uint64_t{0}); },
       "18446744073709551615 elements of 2 bytes cannot fit the 32 bytes left"},
      {"runtime saturated", [](Stream& s) { s.array(INL, false, 4, 2, ~uint64_t{0}, uint8_t{1}); },
       "18446744073709551615 elements of 2 bytes cannot fit the 32 bytes left"},
      {"never shares", [](Stream& s) { s.array(5, false, 4, 1, 1); },
       "offset pointer 0x5 on a field the game never shares"},
      {"past the zone", [](Stream& s) { s.load(8); s.array(ptr(IW3_ABI, 4, 4), true, 1, 8, 4); },
       "32 bytes at 0x4 run past the zone"},
      {"bytes_at", [](Stream& s) { s.bytes_at(30, 3); }, "3 bytes at 0x1e run past the zone"},
      {"insert string", [](Stream& s) { s.xstring(INS); }, "insert pointer on a string"},
      {"unterminated", [](Stream& s) { s.cstr(); }, "unterminated string"},
      {"outside", [](Stream& s) { s.cstr_at(33); }, "string offset 0x21 is outside the zone"},
      {"at the end", [](Stream& s) { s.cstr_at(32); }, "unterminated string at offset"},
      {"block", [](Stream& s) { s.resolve(ptr(IW3_ABI, 9, 0)); }, "offset pointer 0x90000001 names block 9"},
      {"precedes", [](Stream& s) { s.resolve(ptr(IW3_ABI, 5, 0)); },
       "offset pointer 0x50000001 (block 5 +0x0) precedes every allocation"},
      {"reserved", [](Stream& s) { s.insert_slot(); s.resolve(ptr(IW3_ABI, 4, 0)); },
       "offset pointer 0x40000001 (block 4 +0x0) points at a reserved slot, not data"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new stream for each row keeps the positions and allocations of one failure out of the next
    // message.
    Stream s(z, 0, IW3_ABI);
    std::string m = error_of([&] { r.act(s); });
    // Comparing the prefix leaves the position and path free, and the search after it still
    // requires that the context suffix was added.
    EXPECT_EQ(m.substr(0, r.message.size()), r.message) << m;
    EXPECT_NE(m.find(" in block "), std::string::npos) << m;
  }
}

TEST(IwStream, RuntimeNeverFails) {
  auto z = zone_of(8);
  Stream s(z, 0, IW4_ABI);
  // Three elements of four bytes advance block 2, the runtime block of IW4, by 12. The stream
  // position stays at zero throughout.
  s.runtime(INL, 16, 4, 3);
  EXPECT_EQ(s.blocks[2].pos, 12u);
  s.runtime(ptr(IW4_ABI, 3, 0), 1, 1, ~uint64_t{0});  // saturated: reserves nothing
  EXPECT_EQ(s.blocks[2].pos, 12u);
  // A reservation that would carry the position past 2^64 reserves nothing either.
  s.runtime(INL, 1, 1, ~uint64_t{0} - 5);
  // The count above is 2^64 - 6, so adding it to 12 would give 2^64 + 6 and wrap round to 6.
  EXPECT_EQ(s.blocks[2].pos, 12u);
  // From 2^64 - 3, rounding up to a multiple of 8 would itself wrap to zero. The position must
  // remain exactly as set, so a refused reservation does not keep its alignment either.
  s.blocks[2].pos = ~uint64_t{0} - 2;
  s.runtime(INL, 8, 1, 1);
  EXPECT_EQ(s.blocks[2].pos, ~uint64_t{0} - 2);
  EXPECT_TRUE(s.stack.empty());
  EXPECT_EQ(s.pos, 0u);
}

TEST(IwStream, TraceLinesOnlyWhenTraceIsOn) {
  auto z = zone_of(8);
  tesk::log::Capture cap(tesk::log::Level::Trace);
  Stream s(z, 0, IW3_ABI);
  s.enter("x");
  s.load(2);
  auto lines = cap.lines();
  // The count is asserted because the next line indexes the second entry. That entry carries the
  // path entered before the load.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "TRACE tesk_bake::iw::stream: alloc block 4 +0x0 2 bytes at stream 0x0 (x)");
}

TEST(IwStream, RawRecords) {
  // Nine bytes hold two whole four-byte records, and the odd last byte is ignored by both `size`
  // and iteration. Read as one pair of words, the second word is 0x3f800000 in little-endian
  // order.
  std::vector<uint8_t> b = {1, 0, 0, 0, 0, 0, 0x80, 0x3f, 9};
  Raw<I32> r{b};
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].v, 1);
  std::vector<int32_t> got;
  for (I32 v : r) got.push_back(v.v);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(Raw<U32x2>{b}.to_vec().at(0).b, 0x3f800000u);
}

// The slot table against a node map under random registrations, replacements, drops and
// lookups; keys crowd a few blocks and aligned offsets, as a walk's do, so runs collide,
// wrap around the table's end and are shifted back by drops.
TEST(IwStream, SlotMapMatchesANodeMap) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937_64 rng(81);
  for (int round = 0; round < 4; ++round) {
    SlotMap got;
    std::unordered_map<uint64_t, Slot> want;
    if (round == 1) got.reserve(1000);
    // A span of 64 over three blocks gives 192 ordinary keys, so replacements and successful drops
    // are frequent. A span of 5000 gives 15000 and makes the table grow. Offsets stay below 40000,
    // far under 1 << 28, so keys of different blocks never coincide.
    const uint64_t span = round < 2 ? 64 : 5000;
    // Now and then the all-ones key, which no table row can hold.
    auto key = [&] { return rng() % 64 == 0 ? ~uint64_t{0} : (rng() % 3) << 28 | (rng() % span) * 8; };
    for (int step = 0; step < 40000; ++step) {
      const uint64_t k = key();
      // Half the steps insert or replace, a quarter erase and a quarter look up. Erasing a key
      // that is not there is part of the mix and must leave both maps alike.
      switch (rng() % 4) {
        case 0:
        case 1: {
          Slot v = rng() % 2 ? Slot{Slot::Asset{static_cast<uint32_t>(rng())}}
                             : Slot{Slot::Data{rng() % 2 ? std::optional<uint64_t>(rng()) : std::nullopt, rng()}};
          got.insert_or_assign(k, v);
          want.insert_or_assign(k, v);
          break;
        }
        case 2:
          got.erase(k);
          want.erase(k);
          break;
        default: {
          const Slot* g = got.find(k);
          auto w = want.find(k);
          // Presence is asserted before the values are compared, since the code below dereferences
          // both the pointer and the iterator.
          ASSERT_EQ(g != nullptr, w != want.end()) << "step " << step;
          if (g) {
            ASSERT_EQ(g->what.index(), w->second.what.index());
            if (auto* a = std::get_if<Slot::Asset>(&g->what))
              EXPECT_EQ(a->index, std::get<Slot::Asset>(w->second.what).index);
            else
              EXPECT_EQ(std::get<Slot::Data>(g->what).offset, std::get<Slot::Data>(w->second.what).offset);
          }
        }
      }
      ASSERT_EQ(got.size(), want.size());
    }
    // Every key left is found, and nothing else is listed.
    size_t listed = 0;
    // The count catches extra or lost entries, the membership test catches stale keys, and the
    // loop after it catches keys that are stored but can no longer be reached by probing.
    got.for_each([&](uint64_t k, const Slot&) {
      ++listed;
      EXPECT_TRUE(want.count(k)) << k;
    });
    EXPECT_EQ(listed, want.size());
    for (const auto& [k, v] : want) EXPECT_TRUE(got.find(k)) << k;
  }
}

// The key of a zone offset, found by galloping back from the newest allocation (or in
// the allocation a far lookup met last), against a bisection of every allocation:
// offsets in, between and past allocations of several blocks, empty allocations among
// them, lists short and long.
TEST(IwStream, KeyOfMatchesABisection) {
  std::mt19937_64 rng(8);
  for (size_t allocs : {0, 1, 2, 7, 300, 5000}) {
    SCOPED_TRACE(allocs);
    // An allocation takes at most 32 bytes and the gap after it at most 5, so 48 per allocation
    // plus 64 always covers the walk from its start at 5.
    std::vector<uint8_t> z(allocs * 48 + 64);
    Stream s(z, 5, IW4_ABI);
    for (size_t i = 0; i < allocs; ++i) {
      // Blocks 3 to 7 leave out the temp block, whose allocations are rewound, and the runtime
      // block, which reads no zone bytes.
      const uint8_t block = static_cast<uint8_t>(3 + rng() % 5);
      s.push(block);
      if (rng() % 3 == 0) s.align(size_t{1} << (rng() % 4));
      s.load(rng() % 5 == 0 ? 0 : rng() % 32 + 1);
      s.pop();
      if (rng() % 4 == 0) s.pos += rng() % 6;  // bytes no allocation took
    }
    // Relies on `placed` being in rising file order, which holds because the stream only moves
    // forward here. The entry before the upper bound is the last one starting at or before the
    // offset. When an empty allocation and a filled one start together, that is the filled one, as
    // it was placed later.
    auto bisect = [&](uint64_t off) -> std::optional<uint64_t> {
      auto it = std::upper_bound(s.placed.begin(), s.placed.end(), off,
                                 [](uint64_t o, const Placed& p) { return o < p.file_offset; });
      if (it == s.placed.begin()) return std::nullopt;
      const Placed& p = *(it - 1);
      if (off - p.file_offset >= p.size) return std::nullopt;
      return (uint64_t{p.block} << IW4_ABI.shift) | (p.block_offset + off - p.file_offset);
    };
    // Going two past the stream position also covers offsets after the newest allocation, which
    // have no key.
    for (uint64_t off = 0; off <= s.pos + 2; ++off) ASSERT_EQ(s.key_of(off), bisect(off)) << off;
    // Old and new offsets in turn, as an asset-list entry's field follows an asset's
    // body: the remembered allocation answers only the offsets it holds.
    for (int k = 0; k < 3000; ++k) {
      // Odd steps pick any offset of the walk and even steps one of the first 64, so the
      // remembered allocation is often the wrong one for the next question.
      const uint64_t off = k % 2 ? rng() % (s.pos + 3) : rng() % 64;
      ASSERT_EQ(s.key_of(off), bisect(off)) << off;
    }
  }
}

}  // namespace
