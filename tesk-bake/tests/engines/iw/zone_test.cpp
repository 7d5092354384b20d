// The zone container (walk, asset dispatch, filing, reading over an earlier zone) and the
// readers of map entities, raw files and string tables, over zones from the writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "engines/iw/zone/zone.h"
#include "readers/pk3/scratch.h"
#include "support/command.h"
#include "zone_writer.h"

#include <fstream>

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::bytes_of;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;
using Z3 = tesk_bake::cod4::zone::Zone;
using Z4 = tesk_bake::mw2::zone::Zone;
using Z5 = tesk_bake::bo1::zone::Zone;
using T3 = tesk_bake::cod4::zone::AssetType;
using T4 = tesk_bake::mw2::zone::AssetType;
using T5 = tesk_bake::bo1::zone::AssetType;

// Runs `f` and returns the message of the `tesk::Error` it throws. A call that succeeds returns
// "no error", so a refusal that fails to happen shows up as a readable string mismatch. Any other
// exception type passes through and fails the test by itself.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

// `i` indexes the asset table, not the zone's entry list; the two part ways as soon as an entry is
// null or an alias. `at` and `std::get` throw on a bad index or another asset type, and the result
// refers into `z`, which must outlive it.
template <typename Z>
const iwz::RawFile& rawfile(const Z& z, uint32_t i) {
  return std::get<iwz::RawFile>(z.assets.at(i));
}

// Pins the smallest zone each game accepts: the file header plus the asset list record, with no
// strings and no entries. The sizes differ by game, so each row brings its own entry point,
// wrapped to return the asset count because the three zone types are unrelated.
TEST(IwZone, HeaderSizes) {
  struct Row {
    const L::Game& g;
    size_t size;
    std::function<size_t(const Bytes&)> walk;
  };
  std::vector<Row> rows = {
      {L::iw3::GAME, 60, [](const Bytes& b) { return Z3::parse(b).assets.size(); }},
      {L::iw4::GAME, 72, [](const Bytes& b) { return Z4::walk(b, std::nullopt, false).assets.size(); }},
      {L::t5::GAME, 52, [](const Bytes& b) { return Z5::walk(b, std::nullopt, false).assets.size(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    ZoneWriter w(r.g);
    w.begin({}, {});
    Bytes z = w.done();
    ASSERT_EQ(z.size(), r.size);
    EXPECT_EQ(r.walk(z), 0u);
    // One byte less than the minimum must fail the size check up front, so the message reports the
    // truncated size, 59 bytes for the 60-byte IW3 case.
    Bytes short_zone(z.begin(), z.end() - 1);
    EXPECT_EQ(error_of([&] { r.walk(short_zone); }), fmt::format("zone is {} bytes, too short for a header", r.size - 1));
    Bytes neg = z;
    // The asset list record starts right after the header, and its first word is a count. Setting
    // bytes 0 and 3 makes that little-endian word 0xFF0000FF, whose top bit makes it negative when
    // read as signed.
    neg[r.g.header_size] = 0xFF, neg[r.g.header_size + 3] = 0xFF;
    EXPECT_EQ(error_of([&] { r.walk(neg); }), "zone header counts are negative");
  }
}

// Follows three entries through one zone: one defined inline, one null, and one aliasing the
// first. Null entries leave no record in `entries`, while an alias gets its own record holding the
// same asset index.
TEST(IwZone, ScriptStringsAndEntries) {
  ZoneWriter w(L::iw3::GAME);
  uint64_t list = w.begin({"alpha", "", "gamma"}, {{31, w.inl()}, {31, 0}, {31, 0}});
  w.rawfile("a.gsc", "text");
  Bytes z = w.done();
  // Entry 2 points at entry 0's pointer field: the same asset again. The entry array
  // follows the header, the list header, three string pointers and the strings.
  Bytes z2 = z;
  // The terms are the header, the 16-byte list record, three 4-byte string pointers, then "alpha",
  // "" and "gamma" with their NULs (6 + 1 + 6). This only holds for these exact strings; changing
  // them in `begin` means changing this sum.
  size_t list_file = L::iw3::GAME.header_size + 16 + 3 * 4 + 6 + 1 + 6;
  // An IW3 entry is a 4-byte type followed by a 4-byte pointer, so entry 2's pointer lies 2 * 8 +
  // 4 = 20 bytes into the array. It is patched after `done` because `begin` returns the array's
  // stream address only once the entries have been written.
  tesk_test::iw::put_le(z2, list_file + 2 * 8 + 4, w.offset_ptr(4, w.entry_field(list, 0)), 4);
  std::vector<uint32_t> seen;
  // The callback receives the entry's index in the zone's array, counting null entries, rather
  // than the asset index.
  auto zone = Z3::parse_over(z2, std::nullopt, [&](uint32_t i, const Z3::Asset&) { seen.push_back(i); });
  EXPECT_EQ(zone.stream.strings, (std::vector<std::string>{"alpha", "", "gamma"}));
  ASSERT_EQ(zone.entries.size(), 2u);
  EXPECT_EQ(zone.entries[0].second, zone.entries[1].second);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2}));  // the null entry 1 calls nothing
  EXPECT_EQ(rawfile(zone, 0).text(), "text");
  EXPECT_EQ(zone.find(T3::RawFile, "a.gsc"), std::optional<uint32_t>(0));
}

// Each error carries the stream position and the entry being read, so these cases also fix how far
// the reader has advanced when it gives up.
TEST(IwZone, EntryErrors) {
  {
    ZoneWriter w(L::iw3::GAME);
    // The three null entries come first to show that the reported number counts them too. The type
    // is read as signed, so 0xFFFFFFFF appears as -1.
    w.begin({}, {{31, 0}, {31, 0}, {31, 0}, {0xFFFFFFFF, w.inl()}});
    EXPECT_EQ(error_of([&] { Z3::parse(w.done()); }), "asset 3: unknown asset type -1");
  }
  {
    ZoneWriter w(L::iw3::GAME);
    w.begin({}, {{32, w.inl()}});
    // 0x44 is 68: the 60 bytes of an empty IW3 zone plus one 8-byte entry. The type is therefore
    // refused before a single byte of the asset's record is read.
    EXPECT_EQ(error_of([&] { Z3::parse(w.done()); }),
              "asset type stringtable is not supported by this reader (only multiplayer map zones are) at 0x44 in "
              "block 0 (#0 stringtable)");
  }
  {
    ZoneWriter w(L::iw3::GAME);
    w.begin({}, {{31, w.inl()}});
    Rec r(w.rec("RawFile"));
    w.header(r);  // name pointer 0
    // Here the position is 0x50, which is 0x44 plus the 12-byte record: the record has been
    // consumed before its null name is noticed.
    EXPECT_EQ(error_of([&] { Z3::parse(w.done()); }), "rawfile name is missing at 0x50 in block 4 (#0 rawfile)");
  }
}

// The last argument of `walk` selects leniency. A lenient walk ends quietly at certain unsupported
// types and reports where it stopped; a strict walk throws at the same entry.
TEST(IwZone, LenientWalksStopAtTheStopSet) {
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{36, w.inl()}, {24, w.inl()}});
  w.rawfile("first", "x");
  Bytes z = w.done();
  auto lenient = Z4::walk(z, std::nullopt, true);
  // Asserted rather than expected, because the next two lines dereference the optional.
  ASSERT_TRUE(lenient.stopped_at);
  // The pair holds the entry index and the type that ended the walk. Entry 0 was read before that
  // point and stays in the result.
  EXPECT_EQ(lenient.stopped_at->first, 1u);
  EXPECT_EQ(lenient.stopped_at->second, T4::Font);
  EXPECT_EQ(lenient.entries.size(), 1u);
  std::string strict = error_of([&] { Z4::walk(z, std::nullopt, false); });
  EXPECT_EQ(strict.substr(0, strict.find(" at 0x")),
            "asset type font is not supported by this reader (only multiplayer map zones are)");
  EXPECT_NE(strict.find("(#1 font)"), std::string::npos);

  ZoneWriter t(L::t5::GAME);
  t.begin({}, {{25, t.inl()}});
  // Leniency does not cover every unsupported type: a Black Ops weapondef still throws with the
  // flag set, and with a shorter message than the one for font.
  EXPECT_EQ(error_of([&] { Z5::walk(t.done(), std::nullopt, true); }),
            "asset type weapondef is not supported by this reader at 0x3c in block 0 (#0 weapondef)");
}

// An entry can ask for an insert slot, a pointer cell in the stream that later pointers may name
// to reach the same asset. Entry 1 is aimed at entry 0's slot and must resolve to the same index
// without a second body.
TEST(IwZone, InsertSlotAlias) {
  ZoneWriter w(L::t5::GAME);
  uint64_t slot = 0;
  w.begin({}, {{36, w.ins()}, {36, 0}});
  // The slot has to be written between the entry array and the asset's record, since the reader
  // meets it in that order. Its address is known only now, which is why entry 1 starts as null and
  // is patched below.
  slot = w.insert_slot();
  w.rawfile("r", "abc");
  Bytes z = w.done();
  // Entry 1's pointer is at 64: 36 bytes of header, 16 of list record, 8 for entry 0 and 4 for
  // entry 1's own type. No script strings come between them, because `begin` got none.
  tesk_test::iw::put_le(z, 36 + 16 + 8 + 4, w.offset_ptr(4, slot), 4);
  auto zone = Z5::walk(z, std::nullopt, false);
  ASSERT_EQ(zone.entries.size(), 2u);
  EXPECT_EQ(zone.entries[0].second, zone.entries[1].second);
}

TEST(IwZone, DataSlotAliasIsRefused) {
  // A -2 string table's cells register a data slot; an asset pointer to it fails.
  ZoneWriter w(L::iw4::GAME);
  // The single null entry gives a valid zone with nothing in it, so the slot registered by hand
  // below is the only thing the pointer can hit.
  w.begin({}, {{36, 0}});
  Bytes z = w.done();
  Z4 zone = Z4::walk(z, std::nullopt, false);
  zone.stream.register_slot(uint64_t{3} << 28, tesk_bake::iw::stream::Slot{tesk_bake::iw::stream::Slot::Data{0, 4}});
  // A stream pointer is one more than the address it names, so adding 1 to the key used for
  // `register_slot` makes it hit that slot. 0x58 is the end of this zone: 72 bytes for an empty
  // IW4 zone plus one 16-byte entry.
  EXPECT_EQ(error_of([&] { zone.asset(T4::RawFile, (uint64_t{3} << 28) + 1, std::nullopt); }),
            "rawfile pointer aliases a data slot at 0x58 in block 3 ()");
}

// Calls `asset` directly with `depth` preset, which tests the limit without building a chain of 32
// nested assets.
TEST(IwZone, NestingIsBounded) {
  ZoneWriter w(L::iw3::GAME);
  // With no entries the parse never visits the raw file written next. Its bytes simply sit behind
  // the empty zone's 60 bytes, ready for the direct calls.
  w.begin({}, {});
  w.rawfile("deep", "x");
  Bytes z = w.done();
  Z3 zone = Z3::parse(z);
  // Points the reader at the raw file's record, just after the 60 bytes that an empty IW3 zone
  // takes.
  zone.stream.pos = 60;
  zone.depth = iwz::MAX_ASSET_DEPTH;
  // 0xFFFFFFFF is the inline pointer: the asset's body follows at the current position. The limit
  // is checked before anything is read, as the reported 0x3c (60) shows.
  EXPECT_EQ(error_of([&] { zone.asset(T3::RawFile, 0xFFFFFFFF, std::nullopt); }),
            "assets nest deeper than 32 levels at 0x3c in block 4 ()");
  // One level below the limit is still allowed. The position is not reset here, so this call also
  // relies on the refused one having consumed nothing.
  zone.depth = iwz::MAX_ASSET_DEPTH - 1;
  EXPECT_EQ(zone.asset(T3::RawFile, 0xFFFFFFFF, std::nullopt), std::optional<uint32_t>(0));
}

// Reads two zones in sequence into one asset table. Indices handed out by the first zone must stay
// valid, so a later definition fills a placeholder in its existing place, and a repeated name maps
// to the asset already filed.
TEST(IwZone, ReadingOverAnEarlierZone) {
  // The common zone refers to ",vision" before the map zone defines it.
  ZoneWriter c(L::iw3::GAME);
  c.begin({}, {{31, c.inl()}, {31, c.inl()}});
  c.rawfile(",vision", "");
  c.rawfile("common.gsc", "c");
  Bytes common = c.done();
  auto first = Z3::parse(common);
  // A leading comma marks a name as a reference to an asset defined elsewhere. Until a definition
  // arrives, index 0 holds a placeholder and is counted as missing.
  ASSERT_EQ(first.missing.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Z3::Placeholder>(first.assets[0]));

  ZoneWriter m(L::iw3::GAME);
  m.begin({}, {{31, m.inl()}, {31, m.inl()}, {31, m.inl()}});
  m.rawfile("vision", "fog");
  m.rawfile("common.gsc", "second definition");
  m.rawfile(",common.gsc", "");
  Bytes map = m.done();
  // The earlier zone is moved in and its table carries on; `first` must not be used after this.
  auto zone = Z3::parse_over(map, std::move(first));
  EXPECT_TRUE(zone.missing.empty());
  EXPECT_EQ(rawfile(zone, 0).text(), "fog");  // the placeholder replaced in place
  EXPECT_EQ(rawfile(zone, 1).text(), "c");    // the first definition stays
  EXPECT_EQ(zone.assets.size(), 2u);
  std::vector<uint32_t> idx;
  for (auto& e : zone.entries) idx.push_back(e.second);
  // Only the map zone's own entries are listed. "vision" resolves to 0, while the second
  // "common.gsc" and the reference to it both resolve to 1, so three entries add no new asset.
  EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 1}));
  // Folding: a clipmap_pvs is filed and found as the clipmap.
  uint32_t a = zone.link(T3::ClipMap, "maps/mp/x.d3dbsp", Z3::Named{T3::ClipMap, "first"});
  uint32_t b = zone.link(T3::ClipMapPvs, "maps/mp/x.d3dbsp", Z3::Named{T3::ClipMapPvs, "second"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(zone.find(T3::ClipMapPvs, "maps/mp/x.d3dbsp"), std::optional<uint32_t>(a));
  EXPECT_EQ(std::get<Z3::Named>(zone.assets[a]).name, "first");
}

// Runs the same entity texts through all three games. IW3 and Black Ops share the expected result
// in `iw3`; IW4 differs only for invalid UTF-8, where it yields an empty text instead of an error.
TEST(IwZone, MapEnts) {
  struct Row {
    const char* what;
    Bytes text;
    std::string iw3, iw4;  // entity text or the error's start
  };
  const std::vector<Row> rows = {
      {"cut at NUL", {'{', '}', 0, 'x'}, "{}", "{}"},
      {"no NUL", bytes_of("{ \"a\" \"b\" }"), "{ \"a\" \"b\" }", "{ \"a\" \"b\" }"},
      {"invalid UTF-8", {'{', 0xFF, '}'}, "error: entity string is not UTF-8 at ", ""},
      {"absent", {}, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const L::Game* g : {&L::iw3::GAME, &L::t5::GAME, &L::iw4::GAME}) {
      ZoneWriter w(*g);
      uint32_t type = g == &L::iw3::GAME ? 15 : g == &L::t5::GAME ? 16 : 19;
      // The raw file after the map entities is a guard: if the entity reader consumed too few or
      // too many bytes, this next record would be misread and the walk would most likely throw.
      w.begin({}, {{type, w.inl()}, {g == &L::iw3::GAME ? 31u : 36u, w.inl()}});
      w.mapents("maps/mp/x.d3dbsp", r.text);
      w.rawfile("after", "");
      Bytes z = w.done();
      std::string want = g == &L::iw4::GAME ? r.iw4 : r.iw3;
      std::string got;
      std::string name;
      try {
        if (g == &L::iw3::GAME) {
          auto zone = Z3::parse(z);
          auto& m = std::get<iwz::MapEnts>(zone.assets[0]);
          got = m.entity_text, name = m.name;
        } else if (g == &L::t5::GAME) {
          auto zone = Z5::walk(z, std::nullopt, false);
          auto& m = std::get<iwz::MapEnts>(zone.assets[0]);
          got = m.entity_text, name = m.name;
        } else {
          auto zone = Z4::walk(z, std::nullopt, false);
          auto& m = std::get<iwz::MapEnts>(zone.assets[0]);
          got = m.entity_text, name = m.name;
        }
      } catch (const tesk::Error& e) {
        got = "error: " + e.message();
      }
      // Compares only the leading part, because an error message goes on with a position that the
      // table leaves out.
      EXPECT_EQ(got.substr(0, want.size()), want) << got;
      // For real texts the length is checked as well. Without this an expected "" would match
      // anything, and "{}" would also accept text that was not cut at its NUL.
      if (want.rfind("error", 0) != 0) {
        EXPECT_EQ(got.size(), want.size());
      }
    }
  }
}

// The IW4 record has trigger and stage arrays after the entity string. They are read in the order
// written here, so any wrong element size or skipped array shifts everything behind it.
TEST(IwZone, Iw4MapEntsTriggers) {
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{19, w.inl()}});
  Rec r(w.rec("MapEnts"));
  // The entity string is exactly `entityLength` bytes, here the two of "{}", with no terminator
  // written after it.
  r.set("name", w.inl()).set("entityString", w.inl()).set("entityLength", 2);
  r.set("triggerModelCount", 2).set("triggerModels", w.inl());
  r.set("triggerHullCount", 1).set("triggerHulls", w.inl());
  r.set("triggerSlabCount", 1).set("triggerSlabs", w.inl());
  r.set("stages", w.inl()).set("stageCount", 2);
  w.header(r);
  w.str("x");
  w.put(bytes_of("{}"));
  // Two models of 8 bytes each. The fill values 1, 2 and 3 only tell the arrays apart; the test
  // checks counts, not contents.
  Bytes models(16, 1);
  w.put(models, 4);
  w.put(Bytes(32, 2), 4);
  w.put(Bytes(20, 3), 4);
  // Two stages of 24 bytes each, beginning with an 8-byte name pointer. Only the first is set
  // inline, so exactly one name string follows the whole array.
  Bytes stages(48, 0);
  tesk_test::iw::put_le(stages, 0, w.inl(), 8);
  w.put(stages, 4);
  w.str("stage one");  // the second stage's name is null
  w.end_asset();
  Bytes z = w.done();
  auto zone = Z4::walk(z, std::nullopt, false);
  auto& m = std::get<iwz::MapEnts>(zone.assets[0]);
  EXPECT_EQ(m.entity_text, "{}");
  EXPECT_EQ(m.trigger_models.size(), 2u);
  EXPECT_EQ(m.trigger_hulls.size(), 1u);
  // Slabs and stages have no checks of their own here; ending exactly at the last byte is what
  // shows they were consumed.
  EXPECT_EQ(zone.stream.pos, z.size());
}

TEST(IwZone, RawFiles) {
  // IW3/T5: len + 1 bytes, the last dropped; len -3 reads one byte; ",," names a reference.
  for (const L::Game* g : {&L::iw3::GAME, &L::t5::GAME}) {
    uint32_t type = g == &L::iw3::GAME ? 31u : 36u;
    ZoneWriter w(*g);
    // Four entries but three assets: the null last one accounts for the expected `entries` size of
    // 3.
    w.begin({}, {{type, w.inl()}, {type, w.inl()}, {type, w.inl()}, {type, 0}});
    w.rawfile("a", "fives");
    Rec r(w.rec("RawFile"));
    // Built by hand because the length must disagree with the data: -3 is stored as 0xFFFFFFFD,
    // and the single zero byte put below is all the reader may take.
    r.set("name", w.inl()).set("len", static_cast<uint32_t>(-3)).set("buffer", w.inl());
    w.header(r);
    w.str("b");
    w.put(Bytes{0});
    w.end_asset();
    w.rawfile(",,c", "");
    Bytes z = w.done();
    // A generic lambda, since the IW3 and Black Ops zones are distinct types, each with its own
    // `Placeholder`. Only one comma is stripped from a reference's name, so ",,c" is recorded as
    // ",c".
    auto check = [&](auto zone) {
      using Zn = decltype(zone);
      EXPECT_EQ(zone.stream.pos, z.size());
      EXPECT_EQ(rawfile(zone, 0).text(), "fives");
      EXPECT_EQ(rawfile(zone, 1).text(), "");
      EXPECT_EQ(std::get<typename Zn::Placeholder>(zone.assets[2]).name, ",c");
      EXPECT_EQ(zone.missing.size(), 1u);
      EXPECT_EQ(zone.entries.size(), 3u);
    };
    if (g == &L::iw3::GAME) check(Z3::parse(z));
    else check(Z5::walk(z, std::nullopt, false));
  }
}

// IW4 raw files may be stored compressed. The four cases share one zone, so each later file also
// proves that the one before it left the stream at the right place, even when its data could not
// be inflated.
TEST(IwZone, Iw4RawFiles) {
  Bytes inflated = bytes_of(std::string(300, 'q'));
  Bytes packed = tesk_test::iw::zlib_compress(inflated, 9);
  ASSERT_LE(packed.size(), 20u);
  Bytes bad = packed;
  bad[0] = 0x00;  // no zlib header
  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{36, w.inl()}, {36, w.inl()}, {36, w.inl()}, {36, w.inl()}});
  w.rawfile("plain", "fives");
  // The claimed length of 100 is deliberately not the real 300: the text's size comes from what
  // the stream inflates to, not from the record.
  w.rawfile_packed("packed", packed, 100);
  w.rawfile_packed("bad", bad, 100);
  // len 2^31 - 1 over a small stream: nothing near that size is reserved.
  w.rawfile_packed("huge", packed, 0x7FFFFFFF);
  Bytes z = w.done();
  auto zone = Z4::walk(z, std::nullopt, false);
  EXPECT_EQ(zone.stream.pos, z.size());
  // Unlike IW3 and Black Ops, the IW4 reader keeps the terminating NUL of a plain file, hence six
  // bytes for "fives".
  EXPECT_EQ(rawfile(zone, 0).text(), std::string_view("fives\0", 6));
  EXPECT_EQ(rawfile(zone, 1).text(), std::string(300, 'q'));
  EXPECT_EQ(rawfile(zone, 2).text(), "");
  EXPECT_EQ(rawfile(zone, 3).text().size(), 300u);
  // `owned` holds the inflated bytes. A capacity below 1 MiB shows that the buffer grew with the
  // output instead of being sized from the claimed 2 GiB.
  EXPECT_LT(rawfile(zone, 3).owned.capacity(), size_t{1} << 20);
}

// The cap applies to the bytes actually inflated, as the claimed length is just 10 each time.
// Exactly `MAX_RAWFILE_BYTES` (67108864) is kept; one byte more leaves an empty text and one
// warning, and the walk goes on to the next file.
TEST(IwZone, Iw4RawFileInflatingPastTheCapIsDropped) {
  for (uint64_t size : {iwz::MAX_RAWFILE_BYTES, iwz::MAX_RAWFILE_BYTES + 1, iwz::MAX_RAWFILE_BYTES * 2}) {
    SCOPED_TRACE(size);
    Bytes packed;
    {
      // The inner scope frees this buffer, up to 128 MiB, before the reader inflates its own copy.
      Bytes big(size, 'z');
      packed = tesk_test::iw::zlib_compress(big, 1);
    }
    ZoneWriter w(L::iw4::GAME);
    w.begin({}, {{36, w.inl()}, {36, w.inl()}});
    w.rawfile_packed("bomb.gsc", packed, 10);
    w.rawfile("next", "");
    // Must exist before the walk, since it collects the warnings logged while it is alive.
    tesk::log::Capture cap(tesk::log::Level::Warn);
    auto zone = Z4::walk(w.done(), std::nullopt, false);
    EXPECT_EQ(zone.assets.size(), 2u);
    bool kept = size <= iwz::MAX_RAWFILE_BYTES;
    EXPECT_EQ(rawfile(zone, 0).text().size(), kept ? size : 0);
    // Asserted because the next check indexes the first line.
    ASSERT_EQ(cap.lines().size(), kept ? 0u : 1u);
    if (!kept) EXPECT_NE(cap.lines()[0].find("raw file bomb.gsc inflates past 67108864 bytes"), std::string::npos);
  }
}

// The cell count is the product of the two dimensions, and the games treat a negative one
// differently. Each "cells" table that follows a degenerate one checks that the reader took no
// cells for it and is still in step.
TEST(IwZone, StringTables) {
  {
    ZoneWriter w(L::t5::GAME);
    w.begin({}, {{37, w.inl()}, {37, w.inl()}});
    // -2 * 7 is -14, which Black Ops reads as no cells at all.
    w.stringtable("neg", -2, 7, {});
    w.stringtable("cells", 2, 1, {"a", "b"});
    Bytes z = w.done();
    auto zone = Z5::walk(z, std::nullopt, false);
    EXPECT_EQ(zone.stream.pos, z.size());
    EXPECT_EQ(std::get<Z5::Named>(zone.assets[1]).name, "cells");
  }
  {
    ZoneWriter w(L::iw4::GAME);
    w.begin({}, {{37, w.inl()}, {37, w.inl()}});
    w.stringtable("zero", -1, 0, {});
    w.stringtable("cells", 1, 2, {"a", "b"});
    Bytes z = w.done();
    auto zone = Z4::walk(z, std::nullopt, false);
    EXPECT_EQ(zone.stream.pos, z.size());
  }
  {
    ZoneWriter w(L::iw4::GAME);
    w.begin({}, {{37, w.inl()}});
    // In IW4, -1 * 1 becomes the unsigned count 2^64 - 1. Multiplied by the 16-byte cell size it
    // would wrap in 64 bits, so the fit check has to refuse it without trusting that product.
    w.stringtable("sat", -1, 1, {});
    std::string m = error_of([&] { Z4::walk(w.done(), std::nullopt, false); });
    EXPECT_EQ(m.substr(0, m.find(" at 0x")), "18446744073709551615 elements of 16 bytes cannot fit the 0 bytes left");
  }
}

// Some pointer fields may only be null or inline. The value 0x41 is neither, so it reads as an
// offset to earlier data and must be refused whatever the record's lengths say; no length or count
// is set here.
TEST(IwZone, OffsetPointersAreRefused) {
  struct Row {
    const char* what;
    const L::Game* g;
    uint32_t type;
    const char* record;
    const char* field;
  };
  const std::vector<Row> rows = {
      {"iw3 rawfile", &L::iw3::GAME, 31, "RawFile", "buffer"},
      {"t5 mapents", &L::t5::GAME, 16, "MapEnts", "entityString"},
      {"iw4 stringtable", &L::iw4::GAME, 37, "StringTable", "values"},
      {"t5 cellIndex", &L::t5::GAME, 37, "StringTable", "cellIndex"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZoneWriter w(*r.g);
    w.begin({}, {{r.type, w.inl()}});
    Rec rec(w.rec(r.record));
    rec.set("name", w.inl()).set(r.field, 0x41);
    // Keeps `values` null so that `cellIndex` is the pointer that triggers the refusal.
    if (std::string_view(r.field) == "cellIndex") rec.set("values", 0);
    w.header(rec);
    w.str("n");
    w.end_asset();
    std::string m;
    if (r.g == &L::iw3::GAME) m = error_of([&] { Z3::parse(w.done()); });
    else if (r.g == &L::t5::GAME) m = error_of([&] { Z5::walk(w.done(), std::nullopt, false); });
    else m = error_of([&] { Z4::walk(w.done(), std::nullopt, false); });
    EXPECT_EQ(m.substr(0, m.find(" at 0x")), "offset pointer 0x41 on a field the game never shares");
  }
}

TEST(IwZone, HugeClaimsFailWithoutAllocating) {
  // Counts that claim far more than the zone holds fail their fit or load checks.
  ZoneWriter w(L::iw3::GAME);
  // Fills the asset list record directly instead of through `begin`, which would write counts that
  // match its arguments.
  Rec h(w.g.records[0]);
  h.set("stringCount", 0x7FFFFFFF).set("strings", w.inl()).set("assetCount", 0x7FFFFFFF).set("assets", w.inl());
  w.raw(h.b);
  std::string m = error_of([&] { Z3::parse(w.done()); });
  EXPECT_NE(m.find("runs past the end of the zone"), std::string::npos) << m;
  ZoneWriter r(L::iw3::GAME);
  r.begin({}, {{31, r.inl()}});
  Rec raw(r.rec("RawFile"));
  raw.set("name", r.inl()).set("len", 0x7FFFFFFF).set("buffer", r.inl());
  r.header(raw);
  r.str("n");
  r.end_asset();
  m = error_of([&] { Z3::parse(r.done()); });
  // The reader wants len + 1 bytes, so 0x7FFFFFFF gives 2147483648. That number in the message
  // shows the addition was done wider than 32 bits, where it would have turned negative.
  EXPECT_NE(m.find("2147483648 elements of 1 bytes cannot fit"), std::string::npos) << m;
}

// Checks the readers against zones built by a separate Python script, so a layout mistake shared
// by `ZoneWriter` and the reader cannot hide. Comparing `stream.pos` with the file size in each
// part shows that every byte was accounted for.
TEST(IwZone, PythonBuiltGoldenZones) {
  tesk_test::Scratch dir;
  std::string cmd = "/usr/bin/python3 " + tesk_bake::testing::shell_quoted(std::string(IW_TESTS) + "/golden_zones.py") +
                    " " + tesk_bake::testing::shell_quoted(dir.root.string()) + " && echo done";
  // "done" is printed only when the script exits with success, so a missing interpreter or a
  // failing script stops the test here rather than at some confusing later check.
  ASSERT_EQ(tesk_bake::testing::capture(cmd), "done\n");
  // A file that cannot be opened yields empty bytes, which the parsers then refuse as too short
  // for a header.
  auto read = [&](const char* name) {
    std::ifstream f(dir.root / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  Bytes b3 = read("iw3.zone"), b4 = read("iw4.zone"), b5 = read("t5.zone");
  auto z3 = Z3::parse(b3);
  EXPECT_EQ(z3.stream.strings, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(rawfile(z3, *z3.find(T3::RawFile, "a.gsc")).text(), "abc");
  EXPECT_EQ(std::get<iwz::MapEnts>(z3.assets[*z3.find(T3::MapEnts, "m")]).entity_text, "{}");
  EXPECT_EQ(z3.stream.pos, b3.size());
  auto z4 = Z4::walk(b4, std::nullopt, false);
  std::string text;
  for (int i = 0; i < 8; ++i) text += "compressed text ";
  EXPECT_EQ(rawfile(z4, 0).text(), text);
  EXPECT_TRUE(z4.find(T4::StringTable, "t"));
  EXPECT_EQ(z4.stream.pos, b4.size());
  auto z5 = Z5::walk(b5, std::nullopt, false);
  EXPECT_TRUE(z5.find(T5::StringTable, "t"));
  EXPECT_EQ(z5.missing.size(), 1u);  // ",m" is a reference
  EXPECT_EQ(z5.stream.pos, b5.size());

  // Images: the header fields at each game's offsets, the load definition's head, and
  // the second image's texture aliasing the first's insert slot (the bytes, format 0).
  struct Want {
    std::string name;
    uint8_t map_type, code_a, code_b;
    bool flag_a, flag_b;
    uint16_t width;
    uint32_t format, def_flags;
    uint8_t def_byte;
  };
  // `def_flags` is a parameter because the IW4 zone carries a different value from the other two;
  // all the rest is expected to be equal across games.
  auto check = [&](const auto& zone, size_t size, uint32_t def_flags) {
    EXPECT_EQ(zone.stream.pos, size);
    ASSERT_EQ(zone.assets.size(), 2u);
    const Bytes pixels{1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < 2; ++i) {
      const Want want = i == 0 ? Want{"a", 5, 9, 11, false, true, 4, 22, def_flags, 7}
                               : Want{"b", 3, 0, 0, true, false, 8, 0, 0, 0};
      SCOPED_TRACE(want.name);
      const auto& im = std::get<iwz::Image>(zone.assets[i]);
      EXPECT_EQ(im.name, want.name);
      EXPECT_EQ(im.map_type, want.map_type);
      EXPECT_EQ(im.code_a, want.code_a);
      EXPECT_EQ(im.code_b, want.code_b);
      EXPECT_EQ(im.flag_a, want.flag_a);
      EXPECT_EQ(im.flag_b, want.flag_b);
      EXPECT_EQ(im.width, want.width);
      // Gives 4 / 2 * 1 = 2 for the first image and 8 / 2 * 2 = 8 for the second, so swapped width
      // and height would be caught in the first.
      EXPECT_EQ(im.height, want.width / 2 * (i + 1));
      EXPECT_EQ(im.depth, 1);
      EXPECT_EQ(im.format, want.format);
      EXPECT_EQ(im.def_flags, want.def_flags);
      EXPECT_EQ(im.def_byte, want.def_byte);
      ASSERT_TRUE(im.pixels);
      EXPECT_EQ(Bytes(im.pixels->begin(), im.pixels->end()), pixels);
    }
  };
  Bytes i3 = read("iw3_image.zone"), i4 = read("iw4_image.zone"), i5 = read("t5_image.zone");
  {
    SCOPED_TRACE("iw3");
    check(Z3::parse(i3), i3.size(), 0x81);
  }
  {
    SCOPED_TRACE("iw4");
    check(Z4::walk(i4, std::nullopt, false), i4.size(), 0x12345);
  }
  {
    SCOPED_TRACE("t5");
    check(Z5::walk(i5, std::nullopt, false), i5.size(), 0x81);
  }

  // Materials: the header fields and one entry of each array at each game's offsets.
  auto check_material = [&](const auto& zone, size_t size, size_t states, size_t lit) {
    EXPECT_EQ(zone.stream.pos, size);
    ASSERT_EQ(zone.assets.size(), 1u);
    const auto& m = std::get<tesk_bake::iw::material::Material>(zone.assets[0]);
    EXPECT_EQ(m.name, "m");
    EXPECT_EQ(m.game_flags, 0x40);
    EXPECT_EQ(m.sort, 7);
    EXPECT_EQ(m.surface_bits, 0x100000u);
    EXPECT_EQ(m.aux1, 5);
    EXPECT_EQ(m.aux2, 6);
    EXPECT_EQ(m.lit_technique, lit);
    ASSERT_EQ(m.technique_states.size(), states);
    // Each state equals its own index, so an array read from a shifted offset fails at once.
    for (size_t i = 0; i < states; ++i) EXPECT_EQ(m.technique_states[i], i);
    EXPECT_EQ(m.techset, std::nullopt);
    ASSERT_EQ(m.textures.size(), 1u);
    EXPECT_EQ(m.textures[0].id, 0x11u);
    EXPECT_EQ(m.textures[0].aux, (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(m.textures[0].usage, 2);
    EXPECT_EQ(m.textures[0].image, std::nullopt);
    ASSERT_EQ(m.constants.size(), 1u);
    EXPECT_EQ(m.constants[0].name, "colorTint");
    EXPECT_EQ(m.constants[0].value, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(m.states, (std::vector<std::array<uint32_t, 2>>{{0x1111, 0x2222}}));
  };
  Bytes m3 = read("iw3_material.zone"), m4 = read("iw4_material.zone"), m5 = read("t5_material.zone");
  {
    SCOPED_TRACE("iw3 material");
    check_material(Z3::parse(m3), m3.size(), 34, 7);
  }
  {
    SCOPED_TRACE("iw4 material");
    check_material(Z4::walk(m4, std::nullopt, false), m4.size(), 48, 9);
  }
  {
    SCOPED_TRACE("t5 material");
    check_material(Z5::walk(m5, std::nullopt, false), m5.size(), 130, 10);
  }

  // An IW3 technique set: slot 0's technique, its pass, shader and literal argument.
  Bytes t3 = read("iw3_techset.zone");
  auto zt = Z3::parse(t3);
  EXPECT_EQ(zt.stream.pos, t3.size());
  const auto& ts = std::get<iwz::Techset>(zt.assets.at(0));
  EXPECT_EQ(ts.name, "ts");
  EXPECT_EQ(ts.header_byte, 3);
  ASSERT_EQ(ts.techniques.size(), 1u);
  EXPECT_EQ(ts.techniques[0].name, "t0");
  ASSERT_EQ(ts.techniques[0].passes.size(), 1u);
  const iwz::Pass& pass = ts.techniques[0].passes[0];
  ASSERT_TRUE(pass.vertex_shader);
  EXPECT_EQ(pass.vertex_shader->name, "vs");
  EXPECT_EQ(Bytes(pass.vertex_shader->code.begin(), pass.vertex_shader->code.end()), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(pass.pixel_shader);
  ASSERT_EQ(pass.args.size(), 1u);
  EXPECT_EQ(pass.args[0][0], 1);

  // Models: the header fields at each game's offsets (IW4 its box from centre and half).
  auto check_model = [&](const auto& zone, size_t size, std::array<float, 3> mins) {
    EXPECT_EQ(zone.stream.pos, size);
    ASSERT_EQ(zone.assets.size(), 1u);
    const auto& m = std::get<iwz::XModel>(zone.assets[0]);
    EXPECT_EQ(m.name, "mdl");
    EXPECT_EQ(m.bone_names, (std::vector<std::string>{""}));
    EXPECT_EQ(m.num_bones, 1);
    EXPECT_EQ(m.num_root_bones, 1);
    ASSERT_EQ(m.lods.size(), 1u);
    EXPECT_EQ(m.lods[0].dist, 5.0f);
    EXPECT_TRUE(m.coll_surfs.empty());
    EXPECT_EQ(m.contents, 0x10001u);
    EXPECT_EQ(m.radius, 2.5f);
    EXPECT_EQ(m.flags, 9);
    EXPECT_EQ(m.mins, mins);
    EXPECT_EQ(m.maxs, (std::array<float, 3>{1, 2, 3}));
  };
  Bytes x3 = read("iw3_xmodel.zone"), x4 = read("iw4_xmodel.zone"), x5 = read("t5_xmodel.zone");
  {
    SCOPED_TRACE("iw3 model");
    check_model(Z3::parse(x3), x3.size(), {-1, -2, -3});
  }
  {
    SCOPED_TRACE("iw4 model");
    check_model(Z4::walk(x4, std::nullopt, false), x4.size(), {-1, -2, -3});
  }
  {
    SCOPED_TRACE("t5 model");
    check_model(Z5::walk(x5, std::nullopt, false), x5.size(), {-1, -2, -3});
  }

  // Clip maps: the counts and pointers of the plane, submodel and brush arrays.
  auto check_brush = [](const iwz::Brush& b) {
    EXPECT_EQ(b.contents, 1u);
    EXPECT_EQ(b.maxs, (std::array<float, 3>{4, 5, 6}));
    EXPECT_EQ(b.side_count, 0u);
  };
  Bytes c3 = read("iw3_clipmap.zone"), c4 = read("iw4_clipmap.zone"), c5 = read("t5_clipmap.zone");
  // IW3 and Black Ops fill the same `ClipMap` type and share one check. IW4 has its own type,
  // whose `cmodels` counts submodels (1), so its sizes cannot be compared with the 72 expected
  // here.
  for (const auto& game : {std::pair{"iw3", &c3}, std::pair{"t5", &c5}}) {
    SCOPED_TRACE(game.first);
    const Bytes* bytes = game.second;
    auto one = [&](const auto& zone) {
      EXPECT_EQ(zone.stream.pos, bytes->size());
      const auto& m = std::get<iwz::ClipMap>(zone.assets.at(0));
      EXPECT_EQ(m.name, "c");
      EXPECT_EQ(m.planes.size(), 20u);
      EXPECT_EQ(m.cmodels.size(), 72u);
      ASSERT_EQ(m.brushes.size(), 1u);
      check_brush(m.brushes[0]);
      EXPECT_EQ(m.brushes[0].mins, (std::array<float, 3>{-4, -5, -6}));
    };
    if (bytes == &c3)
      one(Z3::parse(*bytes));
    else
      one(Z5::walk(*bytes, std::nullopt, false));
  }
  {
    SCOPED_TRACE("iw4 clipmap");
    auto zone = Z4::walk(c4, std::nullopt, false);
    EXPECT_EQ(zone.stream.pos, c4.size());
    const auto& m = std::get<iwz::Iw4ClipMap>(zone.assets.at(0));
    EXPECT_EQ(m.planes.size(), 20u);
    ASSERT_EQ(m.cmodels.size(), 1u);
    ASSERT_EQ(m.brushes.size(), 1u);
    check_brush(m.brushes[0]);
    EXPECT_EQ(m.brushes[0].mins, (std::array<float, 3>{-4, -5, -6}));
  }

  // Worlds: the vertex, index and surface arrays at each game's header offsets, the
  // sun's primary light and the bounds (IW4 from centre and half size).
  auto check_world = [](const auto& w, size_t indices, bool signed_first) {
    EXPECT_EQ(w.name, "w");
    ASSERT_EQ(w.vertices.size(), 1u);
    EXPECT_EQ(w.vertices[0].xyz, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(w.vertices[0].color, (std::array<uint8_t, 4>{9, 8, 7, 6}));
    EXPECT_EQ(w.vertices[0].tex_coord, (std::array<float, 2>{0.5f, 0.25f}));
    const auto normal = tesk_bake::iw::world::unpack_unit(w.vertices[0].normal);  // bytes FF 7F 7F 7F
    // Each axis is (byte - 127) / 127 scaled by (last byte + 192) / 255. For FF 7F 7F 7F, x is 128
    // / 127 * 319 / 255, about 1.26, and y and z are 0. The result is not normalised, so a length
    // of 1 must not be assumed.
    EXPECT_FLOAT_EQ(normal[0], 128.0f * (127 + 192) / 32385);
    EXPECT_EQ(normal[1], 0);
    EXPECT_EQ(normal[2], 0);
    EXPECT_EQ(w.indices.size(), indices);
    ASSERT_EQ(w.surfaces.size(), 1u);
    EXPECT_EQ(w.surfaces[0].first_vertex, signed_first ? 0u : 7u);
    EXPECT_EQ(w.surfaces[0].vertex_count, 1u);
    EXPECT_EQ(w.surfaces[0].tri_count, 1u);
    EXPECT_EQ(w.surfaces[0].base_index, 6u);
    EXPECT_EQ(w.surfaces[0].lightmap, 4u);
    EXPECT_EQ(w.surfaces[0].index_bytes, (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(w.sun_primary_light, 2u);
    EXPECT_EQ(w.primary_light_count, 5u);
  };
  Bytes w3 = read("iw3_gfxworld.zone"), w4 = read("iw4_gfxworld.zone"), w5 = read("t5_gfxworld.zone");
  {
    SCOPED_TRACE("iw3 world");
    auto zone = Z3::parse(w3);
    EXPECT_EQ(zone.stream.pos, w3.size());
    // The world is held through a `unique_ptr` in the asset variant; the reference is valid only
    // while `zone` lives.
    const auto& w = *std::get<std::unique_ptr<tesk_bake::cod4::zone::world::GfxWorld>>(zone.assets.at(0));
    check_world(w, 3, true);
    EXPECT_EQ(w.surfaces[0].bounds, (std::array<float, 6>{-1, -1, -1, 1, 1, 1}));
    EXPECT_EQ(w.bounds, (std::array<float, 6>{-1, -2, -3, 1, 2, 3}));
  }
  {
    SCOPED_TRACE("iw4 world");
    auto zone = Z4::walk(w4, std::nullopt, false);
    EXPECT_EQ(zone.stream.pos, w4.size());
    const auto& w = *std::get<std::unique_ptr<tesk_bake::mw2::zone::world::GfxWorld>>(zone.assets.at(0));
    check_world(w, 3, false);
    EXPECT_EQ(w.surfaces[0].lead_word, 0xABu);
    // Centre (10, 20, 30) and half size (1, 2, 3) give 10 - 1 = 9 up to 30 + 3 = 33. The
    // off-centre box would expose a reader that took the two vectors as mins and maxs.
    EXPECT_EQ(w.bounds, (std::array<float, 6>{9, 18, 27, 11, 22, 33}));
  }
  {
    SCOPED_TRACE("t5 world");
    auto zone = Z5::walk(w5, std::nullopt, false);
    EXPECT_EQ(zone.stream.pos, w5.size());
    const auto& w = *std::get<std::unique_ptr<tesk_bake::bo1::zone::world::GfxWorld>>(zone.assets.at(0));
    check_world(w, 3, true);
    EXPECT_EQ(w.surfaces[0].bounds, (std::array<float, 6>{-1, -1, -1, 1, 1, 1}));
    EXPECT_EQ(w.bounds, (std::array<float, 6>{-1, -2, -3, 1, 2, 3}));
  }
}

}  // namespace
