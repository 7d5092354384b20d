// The walkers of the asset types the bake passes over: every walk is checked to end at
// the zone's last byte with every block where the writer left it, since a walker one
// byte off only shows at the next asset.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "readers/pk3/scratch.h"
#include "support/command.h"
#include "engines/iw/assets/assets.h"
#include "engines/iw/zone/zone.h"
#include "walker_assets.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Asm;
using tesk_test::iw::Bytes;
using tesk_test::iw::ZoneWriter;
namespace tw = tesk_test::iw;
namespace iwz = tesk_bake::iw::zone;
namespace L = tesk_bake::iw::layout;
using T3 = tesk_bake::cod4::zone::AssetType;
using T4 = tesk_bake::mw2::zone::AssetType;
using T5 = tesk_bake::bo1::zone::AssetType;

template <typename Game>
const L::Game& game() {
  return Game::G;
}

// The names filed, in asset order.
template <typename Game>
std::vector<std::string> names(const iwz::Zone<Game>& z) {
  std::vector<std::string> out;
  for (const auto& a : z.assets) out.push_back(iwz::asset_name(a));
  return out;
}

// Walks the writer's zone strictly: the stream ends at the zone's end and every block
// where the writer left it; gives the filed names.
template <typename Game>
std::vector<std::string> walk(ZoneWriter& w) {
  const Bytes b = w.done();
  auto z = iwz::Zone<Game>::walk(b, std::nullopt, false);
  EXPECT_EQ(z.stream.pos, b.size());
  for (size_t i = 0; i < w.pos.size(); ++i) EXPECT_EQ(z.stream.blocks[i].pos, w.pos[i]) << "block " << i;
  return names(z);
}

template <typename Game>
std::string walk_error(ZoneWriter& w) {
  const Bytes b = w.done();
  try {
    iwz::Zone<Game>::walk(b, std::nullopt, false);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}
std::string head(const std::string& message) { return message.substr(0, message.rfind(" at 0x")); }
std::string path(const std::string& message) {
  const size_t open = message.rfind(" (");
  return open == std::string::npos ? "" : message.substr(open + 2, message.size() - open - 3);
}

using V = std::vector<std::string>;

// ---- Weapons -------------------------------------------------------------------------

// IW4: a second weapon whose definition is an offset pointer to the first's is not
// walked again (its inline pointers would take bytes); pairCountA 3 and pairCountB 0
// consume 24 bytes at 136 and at 1712 and nothing for the B arrays; the string at 1704
// is read after the array at 1712.
TEST(IwWeapon, Iw4AliasedDefinitionAndPairCounts) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{28, I}, {28, I}});
  tw::open(w, Asm(160, 8).ptr(0, I).ptr(8, I).u16(132, 3).ptr(136, I).ptr(144, I).b);
  w.str("a");
  const uint64_t def = w.put(Asm(2192, 8).ptr(0, I).ptr(1704, I).ptr(1712, I).ptr(1720, I).b, 4);
  w.str("d");
  w.put(Bytes(24, 1), 4);
  w.str("after1712");
  w.put(Bytes{}, 4);
  w.put(Bytes(24, 2), 4);
  w.put(Bytes{}, 4);
  tw::close(w);
  tw::open(w, Asm(160, 8).ptr(0, I).ptr(8, w.offset_ptr(3, def)).ptr(16, I).b);
  w.str("b");
  w.str("h16");
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw4>(w), (V{"a", "b"}));
}

// IW3: a count of -7 at 1924 follows the arrays at 1908 and 1916 with no element; the
// string at 1904 comes after them; a header in a runtime block fails.
TEST(IwWeapon, Iw3NegativePairCountAndRuntimeHeader) {
  ZoneWriter w(L::iw3::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{23, I}});
  tw::open(w, Asm(2168, 4).ptr(0, I).ptr(1904, I).ptr(1908, I).ptr(1916, I).u32(1924, tw::u32_of(-7))
                  .u32(1928, 1).ptr(1912, I).b);
  w.str("w");
  w.put(Bytes{}, 4);
  w.put(Bytes{}, 4);
  w.str("s1904");
  w.put(Bytes(8, 1), 4);
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw3>(w), (V{"w"}));

  const Bytes zone = tw::ZoneWriter(L::iw3::GAME).done();
  iwz::Zone<iwz::Iw3> z(zone);
  z.stream.push(1);
  EXPECT_EQ(head([&] {
              try {
                iwz::load_weapon(z);
              } catch (const tesk::Error& e) {
                return e.message();
              }
              return std::string("no error");
            }()),
            "weapon read from a runtime block");
}

// T5: the variant is loaded where the temp block stands, unaligned; a variant in a
// runtime block has no zone offset, so its first field read runs past the zone; `at`
// names the 4 bytes and the offset.
TEST(IwWeapon, T5UnalignedVariantAndFieldsPastTheZone) {
  ZoneWriter w(L::t5::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {});
  w.push(0);
  w.put(Bytes(1, 0));
  tw::open(w, Asm(228, 4).ptr(0, I).ptr(8, I).ptr(24, I).b, 1);
  w.str("gun");
  w.put(Asm(2056, 4).ptr(1812, I).u32(1836, 1).u32(1840, 2).ptr(1828, I).ptr(1832, I).b, 4);
  w.str("s1812");
  w.put(Bytes(8, 1), 4);
  w.put(Bytes(16, 2), 4);
  w.put(Bytes(64, 3), 2);
  tw::close(w);
  w.pop();
  const Bytes b = w.done();
  iwz::Zone<iwz::T5> z(b);
  z.stream.pos = L::t5::GAME.header_size + L::t5::GAME.list_header_size;
  z.stream.push(0);
  z.stream.load(1);
  const uint32_t index = iwz::load_weapon(z);
  EXPECT_EQ(iwz::asset_name(z.assets.at(index)), "gun");
  EXPECT_EQ(z.stream.pos, b.size());
  EXPECT_EQ(z.stream.blocks[4].pos, w.pos[4]);

  iwz::Zone<iwz::T5> rt(b);
  rt.stream.push(1);
  std::string err;
  try {
    iwz::load_weapon(rt);
  } catch (const tesk::Error& e) {
    err = e.message();
  }
  EXPECT_EQ(head(err), "4 bytes at 0xffffffffffffffff run past the zone");
  EXPECT_EQ(path(err), "");
  std::string past;
  try {
    iwz::at(rt, b.size() - 3);
  } catch (const tesk::Error& e) {
    past = e.message();
  }
  EXPECT_EQ(head(past), fmt::format("4 bytes at 0x{:x} run past the zone", b.size() - 3));
}

// An IW4 vehicle reads a whole weapon at 456 before its alias at 488; an alias at 496
// naming the record 488 brought consumes nothing.
TEST(IwWeapon, Iw4VehicleReadsItsWeaponInline) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{41, I}});
  Asm veh(1008, 8);
  veh.ptr(0, I).ptr(456, I).ptr(488, I);
  const uint64_t at = (w.pos[3] + 4 + 5 + 3) / 4 * 4;  // after "veh" and "vgun", aligned to 4
  veh.ptr(496, w.offset_ptr(3, at));
  tw::open(w, veh.b);
  w.str("veh");
  tw::open(w, Asm(160, 8).ptr(0, I).b);
  w.str("vgun");
  tw::close(w);
  const uint64_t rec = w.put(Asm(8, 8).ptr(0, I).b, 4);
  ASSERT_EQ(rec, at);
  w.str("alias");
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw4>(w), (V{"vgun", "veh"}));
}

// ---- Effects -------------------------------------------------------------------------

// Counts 2, -1, 3 give five elements: an offset pointer in the last one's records fails
// inside "elem[4]"; all-zero counts consume nothing; records counts of 0 consume one
// 96-byte and one 48-byte record.
template <typename Game>
void fx_counts() {
  const auto& F = tw::fx_layout<Game>();
  SCOPED_TRACE(Game::G.abi.name);
  {
    ZoneWriter w(Game::G);
    const uint64_t I = w.inl();
    w.begin({}, {{static_cast<uint32_t>(Game::AssetType::Fx), I}});
    tw::open(w, Asm(F.def_size, w.g.abi.ptr_size).ptr(0, I).u32(F.count_a, 2).u32(F.count_b, tw::u32_of(-1))
                    .u32(F.count_c, 3).ptr(F.elems, I).b);
    w.str("f");
    Asm e(5 * F.elem_size, w.g.abi.ptr_size);
    e.ptr(4 * F.elem_size + F.records96, w.offset_ptr(Game::G.abi.default_block, 0));
    w.put(e.b, 4);
    const std::string err = walk_error<Game>(w);
    EXPECT_EQ(head(err).substr(0, 15), "offset pointer ");
    EXPECT_NE(err.find("on a field the game never shares"), std::string::npos);
    EXPECT_EQ(path(err), "#0 fx > fx f > elem[4]");
  }
  {
    // The element array itself given as an offset pointer.
    ZoneWriter w(Game::G);
    const uint64_t I = w.inl();
    w.begin({}, {{static_cast<uint32_t>(Game::AssetType::Fx), I}});
    const uint64_t shared = w.offset_ptr(Game::G.abi.default_block, 0);
    tw::open(w, Asm(F.def_size, w.g.abi.ptr_size).ptr(0, I).u32(F.count_a, 1).ptr(F.elems, shared).b);
    w.str("f");
    const std::string err = walk_error<Game>(w);
    EXPECT_EQ(head(err), fmt::format("offset pointer 0x{:x} on a field the game never shares", shared));
    EXPECT_EQ(path(err), "#0 fx > fx f");
  }
  {
    ZoneWriter w(Game::G);
    const uint64_t I = w.inl();
    w.begin({}, {{static_cast<uint32_t>(Game::AssetType::Fx), I}, {static_cast<uint32_t>(Game::AssetType::Fx), I}});
    tw::open(w, Asm(F.def_size, w.g.abi.ptr_size).ptr(0, I).u32(F.count_a, tw::u32_of(-4)).ptr(F.elems, I).b);
    w.str("none");
    w.put(Bytes{}, 4);
    tw::close(w);
    tw::open(w, Asm(F.def_size, w.g.abi.ptr_size).ptr(0, I).u32(F.count_c, 1).ptr(F.elems, I).b);
    w.str("one");
    w.put(Asm(F.elem_size, w.g.abi.ptr_size).ptr(F.records96, I).ptr(F.records48, I).b, 4);
    w.put(Bytes(96, 1), 4);
    w.put(Bytes(48, 2), 4);
    tw::close(w);
    EXPECT_EQ(walk<Game>(w), (V{"none", "one"}));
  }
}
TEST(IwFx, CountsAndRecords) {
  fx_counts<iwz::Iw3>();
  fx_counts<iwz::Iw4>();
  fx_counts<iwz::T5>();
}

// IW4 visuals: type 11 with three pairs (48 bytes, six materials in order); type 7 with
// one visual (the field itself a model) and with four (a list); type 2's extension is
// not read, type 6's is one 52-byte record. IW3 type 6 leaves its visual untouched.
TEST(IwFx, VisualsAndExtensionsByType) {
  const auto& F = L::walkers::IW4_FX;
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{30, I}});
  tw::open(w, Asm(40, 8).ptr(0, I).u32(F.count_a, 5).ptr(F.elems, I).b);
  w.str("v");
  Asm e(5 * F.elem_size, 8);
  const size_t E = F.elem_size;
  e.u8(F.elem_type, 11).u8(F.visual_count, 3).ptr(F.visuals, I);
  e.u8(E + F.elem_type, 7).u8(E + F.visual_count, 1).ptr(E + F.visuals, I);
  e.u8(2 * E + F.elem_type, 7).u8(2 * E + F.visual_count, 4).ptr(2 * E + F.visuals, I);
  e.u8(3 * E + F.elem_type, 2).ptr(3 * E + F.extension, I);
  e.u8(4 * E + F.elem_type, 6).ptr(4 * E + F.extension, I);
  w.put(e.b, 4);
  w.put(Asm(48, 8).ptr(0, I).ptr(8, I).ptr(16, I).ptr(24, I).ptr(32, I).ptr(40, I).b, 4);
  for (const char* m : {"p0", "p1", "p2", "p3", "p4", "p5"}) tw::material(w, m);
  tw::model(w, "single");
  w.put(Asm(32, 8).ptr(0, I).ptr(24, I).b, 4);
  tw::model(w, "list0");
  tw::model(w, "list3");
  w.put(Bytes(52, 1), 4);  // type 6's extension; type 2's pointer is not read
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw4>(w), (V{"p0", "p1", "p2", "p3", "p4", "p5", "single", "list0", "list3", "v"}));

  const auto& F3 = L::walkers::IW3_FX;
  ZoneWriter w3(L::iw3::GAME);
  w3.begin({}, {{25, w3.inl()}});
  tw::open(w3, Asm(32, 4).ptr(0, w3.inl()).u32(F3.count_a, 1).ptr(F3.elems, w3.inl()).b);
  w3.str("u");
  w3.put(Asm(F3.elem_size, 4).u8(F3.elem_type, 6).u8(F3.visual_count, 1).ptr(F3.visuals, w3.inl()).b, 4);
  tw::close(w3);
  EXPECT_EQ(walk<iwz::Iw3>(w3), (V{"u"}));
}

// An IW4 impact table is 4200 bytes whose 525 words are effect references: bodies of
// the first and last word follow the whole table, in word order.
TEST(IwFx, Iw4ImpactTableWords) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{31, I}});
  tw::open(w, Asm(16, 8).ptr(0, I).ptr(8, I).b);
  w.str("imp");
  w.put(Asm(4200, 8).ptr(0, I).ptr(524 * 8, I).b, 4);
  tw::fx_min<iwz::Iw4>(w, "first");
  tw::fx_min<iwz::Iw4>(w, "last");
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw4>(w), (V{"first", "last", "imp"}));
}

// ---- Menus ---------------------------------------------------------------------------

// A menu whose key handler chain has `links` inline links: IW3 and IW4 walk 4096 and
// fail after the 4097th link's action; T5 walks 4095 and fails on the 4096th.
template <typename Game>
std::string key_chain(size_t links) {
  ZoneWriter w(Game::G);
  const uint64_t I = w.inl();
  const size_t P = w.g.abi.ptr_size;
  w.begin({}, {{static_cast<uint32_t>(Game::AssetType::Menu), I}});
  const size_t head_size = Game::IW4 ? 488 : Game::IS_T5 ? 400 : 284;
  const size_t field = Game::IW4 ? 256 : Game::IS_T5 ? 272 : 208;
  tw::open(w, Asm(head_size, P).ptr(0, I).ptr(field, I).b, Game::IS_T5 ? 8 : 4);
  w.str("m");
  const size_t link = Game::IW4 ? 24 : 12, next = Game::IW4 ? 16 : 8;
  for (size_t i = 0; i < links; ++i) w.put(Asm(link, P).ptr(next, i + 1 < links ? I : 0).b, 4);
  tw::close(w);
  std::string err = walk_error<Game>(w);
  return err == "no error" ? err : head(err) + " (" + path(err) + ")";
}
TEST(IwMenu, KeyHandlerChainsEnd) {
  EXPECT_EQ(key_chain<iwz::Iw3>(4096), "no error");
  EXPECT_EQ(key_chain<iwz::Iw3>(4097), "key handler chain does not end (#0 menu > menu m)");
  EXPECT_EQ(key_chain<iwz::Iw4>(4096), "no error");
  EXPECT_EQ(key_chain<iwz::Iw4>(4097), "key handler chain does not end (#0 menu > menu m)");
  EXPECT_EQ(key_chain<iwz::T5>(4095), "no error");
  EXPECT_EQ(key_chain<iwz::T5>(4096), "key handler chain does not end (#0 menu > menu m)");
}

// T5's other three chains: event handlers of the menu, the event scripts of one event
// handler, the script conditions of one event script.
std::string t5_chain(int which, size_t links) {
  ZoneWriter w(L::t5::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{22, I}});
  tw::open(w, Asm(400, 4).ptr(0, I).ptr(268, I).b, 8);
  w.str("m");
  auto chain = [&](size_t size, size_t next, size_t n) {
    for (size_t i = 0; i < n; ++i) w.put(Asm(size, 4).ptr(next, i + 1 < n ? I : 0).b, 4);
  };
  if (which == 0) {
    chain(12, 8, links);
  } else {
    w.put(Asm(12, 4).ptr(4, I).b, 4);
    if (which == 1) {
      chain(44, 40, links);
    } else {
      w.put(Asm(44, 4).ptr(0, I).b, 4);
      chain(16, 12, links);
    }
  }
  tw::close(w);
  std::string err = walk_error<iwz::T5>(w);
  return err == "no error" ? err : head(err);
}
TEST(IwMenu, T5ChainsEndAfter4095Links) {
  const char* messages[] = {"event handler chain does not end", "event script chain does not end",
                            "script condition chain does not end"};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(t5_chain(which, 4095), "no error");
    EXPECT_EQ(t5_chain(which, 4096), messages[which]);
  }
}

// An IW4 link given as an offset pointer to an earlier link ends the chain without its
// action followed again.
TEST(IwMenu, Iw4AliasedLinkEndsTheChain) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{26, I}});
  tw::open(w, Asm(488, 8).ptr(0, I).ptr(256, I).b);
  w.str("m");
  const uint64_t first = w.put(Asm(24, 8).ptr(8, I).ptr(16, I).b, 4);
  w.put(Asm(16, 8).b, 4);  // the first link's handler set, empty
  w.put(Asm(24, 8).ptr(8, I).ptr(16, w.offset_ptr(3, first)).b, 4);
  w.put(Asm(16, 8).b, 4);
  tw::close(w);
  EXPECT_EQ(walk<iwz::Iw4>(w), (V{"m"}));
}

// A menu list claiming 4294967295 menus fails the fit before any allocation (IW3 reads
// the count unsigned; T5 takes -1 as 0 and reads an empty array).
TEST(IwMenu, MenuCountAllOnes) {
  ZoneWriter w(L::iw3::GAME);
  w.begin({}, {{20, w.inl()}});
  tw::open(w, Asm(12, 4).ptr(0, w.inl()).u32(4, 0xFFFFFFFF).ptr(8, w.inl()).b);
  w.str("ml");
  tw::close(w);
  EXPECT_EQ(head(walk_error<iwz::Iw3>(w)).substr(0, 40), "4294967295 elements of 4 bytes cannot fi");
  ZoneWriter t(L::t5::GAME);
  t.begin({}, {{21, t.inl()}});
  tw::open(t, Asm(12, 4).ptr(0, t.inl()).u32(4, 0xFFFFFFFF).ptr(8, t.inl()).b);
  t.str("ml");
  t.put(Bytes{}, 4);
  tw::close(t);
  EXPECT_EQ(walk<iwz::T5>(t), (V{"ml"}));
}

// IW4 event handlers: type 1 follows its statement before its handler set, type 3 its
// string before its statement; type 7 fails. The expression data comes before the
// name: an error there names "menu expressionData" alone.
TEST(IwMenu, Iw4EventHandlersAndExpressionData) {
  auto menu = [](uint8_t type) {
    ZoneWriter w(L::iw4::GAME);
    const uint64_t I = w.inl();
    w.begin({}, {{26, I}});
    tw::open(w, Asm(488, 8).ptr(0, I).ptr(224, I).b);
    w.str("m");
    w.put(Asm(16, 8).u32(0, 1).ptr(8, I).b, 4);
    w.put(Asm(8, 8).ptr(0, I).b, 4);
    w.put(Asm(16, 8).ptr(0, I).u8(8, type).b, 4);
    if (type == 1) {
      w.put(Asm(16, 8).ptr(0, I).ptr(8, I).b, 4);
      w.put(Asm(48, 8).u32(0, 1).ptr(8, I).b, 4);  // the statement first: one string entry
      w.put(Asm(24, 8).u32(0, 1).u32(8, 2).ptr(16, I).b, 4);
      w.str("in statement");
      w.put(Asm(16, 8).b, 4);  // then the handler set
    } else if (type == 3) {
      w.put(Asm(16, 8).ptr(0, I).ptr(8, I).b, 4);
      w.str("string first");
      w.put(Asm(48, 8).b, 4);
    }
    tw::close(w);
    return w;
  };
  for (uint8_t type : {1, 3}) {
    ZoneWriter w = menu(type);
    EXPECT_EQ(walk<iwz::Iw4>(w), (V{"m"})) << int(type);
  }
  ZoneWriter bad = menu(7);
  const std::string err = walk_error<iwz::Iw4>(bad);
  EXPECT_EQ(head(err), "menu event handler of type 7");
  EXPECT_EQ(path(err), "#0 menu > menu m");

  ZoneWriter w(L::iw4::GAME);
  w.begin({}, {{26, w.inl()}});
  tw::open(w, Asm(488, 8).ptr(480, w.inl()).ptr(0, w.inl()).b);
  w.put(Asm(48, 8).u32(32, 1).ptr(40, w.inl()).b, 4);
  w.put(Asm(8, 8).ptr(0, w.ins()).b, 4);
  const std::string ctx = walk_error<iwz::Iw4>(w);
  EXPECT_EQ(head(ctx), "insert pointer on a string");
  EXPECT_EQ(path(ctx), "#0 menu > menu expressionData");
}

// Statements nested 100,000 deep end with the depth error, not a stack overflow.
TEST(IwMenu, Iw4DeepStatementsFail) {
  ZoneWriter w(L::iw4::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{26, I}});
  tw::open(w, Asm(488, 8).ptr(0, I).ptr(264, I).b);
  w.str("m");
  const Bytes statement = Asm(48, 8).u32(0, 1).ptr(8, I).b;
  const Bytes entry = Asm(24, 8).u32(0, 1).u32(8, 3).ptr(16, I).b;
  for (int i = 0; i < 100000; ++i) {
    w.put(statement, 4);
    w.put(entry, 4);
  }
  EXPECT_EQ(head(walk_error<iwz::Iw4>(w)), fmt::format("menu records nest deeper than {} levels", iwz::MAX_MENU_DEPTH));
}

// T5 item data by itemType: 4 a type record, focus def and list box (three columns,
// two rows, each cell's bytes and two buffers per row); 10 a multi def of 64 strings;
// 15 an 8-byte record behind focusRef; 17 nothing even for -1; 19 and 21 a focus def
// whose focusData is not followed.
TEST(IwMenu, T5ItemData) {
  struct Row {
    int32_t type;
    std::function<void(ZoneWriter&)> data;
  };
  const uint64_t I = ~uint64_t{0} >> 32;
  const std::vector<Row> rows = {
      {4,
       [&](ZoneWriter& w) {
         w.put(Asm(68, 4).ptr(64, I).b, 4);
         w.put(Asm(24, 4).ptr(20, I).b, 4);
         w.put(Asm(668, 4).u32(28, 3).u32(660, 2).ptr(656, I).b, 4);
         w.put(Asm(48, 4).ptr(0, I).ptr(4, I).ptr(8, I).ptr(24, I).ptr(28, I).ptr(32, I).b, 4);
         for (int row = 0; row < 2; ++row) {
           w.put(Asm(36, 4).u32(4, 1).ptr(8, I).u32(16, 2).ptr(20, I).u32(28, 3).ptr(32, I).b, 4);
           for (size_t n : {1, 2, 3}) w.put(Bytes(n, 1), 1);
           w.put(Bytes(32, 2), 1);
           w.put(Bytes(32, 3), 1);
         }
       }},
      {10,
       [&](ZoneWriter& w) {
         w.put(Asm(68, 4).ptr(64, I).b, 4);
         w.put(Asm(24, 4).ptr(20, I).b, 4);
         Asm multi(396, 4);
         for (size_t i = 0; i < 64; ++i) multi.ptr(4 * i, I);
         w.put(multi.b, 4);
         for (int i = 0; i < 64; ++i) w.str("s");
       }},
      {15,
       [&](ZoneWriter& w) {
         w.put(Asm(68, 4).ptr(64, I).b, 4);
         w.put(Bytes(8, 0), 4);
       }},
      {17, [&](ZoneWriter&) {}},
      {19, [&](ZoneWriter& w) { w.put(Asm(24, 4).ptr(20, I).b, 4); }},
      {21, [&](ZoneWriter& w) { w.put(Asm(24, 4).ptr(20, I).b, 4); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    ZoneWriter w(L::t5::GAME);
    w.begin({}, {{22, I}});
    tw::open(w, Asm(400, 4).ptr(0, I).u32(176, 1).ptr(392, I).b, 8);
    w.str("m");
    w.put(Asm(4, 4).ptr(0, I).b, 4);
    w.put(Asm(272, 4).u32(164, static_cast<uint32_t>(r.type)).ptr(192, I).b, 8);
    r.data(w);
    tw::close(w);
    EXPECT_EQ(walk<iwz::T5>(w), (V{"m"}));
  }
}

// ---- Animations ----------------------------------------------------------------------

// Index widths by frame count (255: bytes, 256: aligned pairs), a one-key translation
// track of 16 (IW3, T5) or 20 (IW4) bytes, an IW3 rotation track of three keys with
// 2-byte indices, a -2 track that leaves the insert block alone, and a track pointer
// that is neither 0, -1 nor -2.
template <typename Game>
void xanim_tracks() {
  namespace W = L::walkers;
  const W::XAnimLayout& X = Game::IW4 ? W::IW4_XANIM : Game::IS_T5 ? W::T5_XANIM : W::IW3_XANIM;
  SCOPED_TRACE(Game::G.abi.name);
  const size_t P = Game::G.abi.ptr_size;
  for (uint16_t frames : {255, 256}) {
    ZoneWriter w(Game::G);
    const uint64_t I = w.inl();
    w.begin({}, {{static_cast<uint32_t>(Game::AssetType::XAnim), I}});
    tw::open(w, Asm(X.size, P).ptr(0, I).u16(X.frame_count, frames).u8(X.part_count, 1).ptr(X.names, I)
                    .ptr(X.delta_part, I).u16(X.byte_count, 1).ptr(X.byte_data, I).u32(X.index_count, 3)
                    .ptr(X.indices, I).b);
    w.str("a");
    w.put(Bytes(2, 0), 2);
    Asm dp(X.delta_part_size, P);
    dp.ptr(0, w.ins()).ptr(P, I);
    w.put(dp.b, 4);
    w.put(Bytes(Game::IW4 ? 8 : 4, 0), 4);  // translation, one key: 16 or 20 bytes
    w.put(Bytes(12, 1));
    w.put(Asm(Game::IW4 ? 8 : 4, P).u16(0, 2).b, 4);  // rotation, three keys
    w.put(Asm(P, P).ptr(0, I).b);
    w.put(Bytes(frames < 256 ? 3 : 6, 2));
    w.put(Bytes(12, 3), 4);
    w.put(Bytes(1, 4), 1);
    w.put(Bytes(frames < 256 ? 3 : 6, 5), frames < 256 ? 1 : 2);
    tw::close(w);
    EXPECT_EQ(walk<Game>(w), (V{"a"})) << frames;
  }
  ZoneWriter w(Game::G);
  const uint64_t I = w.inl();
  w.begin({}, {{static_cast<uint32_t>(Game::AssetType::XAnim), I}});
  tw::open(w, Asm(X.size, P).ptr(0, I).ptr(X.delta_part, I).b);
  w.str("bad");
  w.put(Asm(X.delta_part_size, P).ptr(0, 0x1234).b, 4);
  const std::string err = walk_error<Game>(w);
  EXPECT_EQ(head(err), "offset pointer 0x1234 on a field the game never shares");
  EXPECT_EQ(path(err), "#0 xanim > xanim bad");
}
TEST(IwXAnim, TracksAndIndexWidths) {
  xanim_tracks<iwz::Iw3>();
  xanim_tracks<iwz::Iw4>();
  xanim_tracks<iwz::T5>();
}

// ---- Sounds --------------------------------------------------------------------------

// An alias count of -1 reads an empty array; an offset aliases pointer walks nothing;
// an IW4 sound file of kind 2 follows two strings and reads no asset.
TEST(IwSound, AliasListsAndSoundFiles) {
  namespace W = L::walkers;
  ZoneWriter w(L::iw3::GAME);
  const uint64_t I = w.inl();
  w.begin({}, {{7, I}, {7, I}, {7, I}});
  tw::open(w, Asm(12, 4).ptr(0, I).ptr(4, I).u32(8, tw::u32_of(-1)).b);
  w.str("empty");
  w.put(Bytes{}, 4);
  tw::close(w);
  tw::open(w, Asm(12, 4).ptr(0, I).ptr(4, I).u32(8, 1).b);
  w.str("one");
  w.put(Asm(92, 4).b, 4);
  tw::close(w);
  tw::sound_asset<iwz::Iw3>(w);
  EXPECT_EQ(walk<iwz::Iw3>(w), (V{"empty", "one", "ls", "curve", "snd"}));

  // The second list names the first's aliases: nothing of them is walked again.
  ZoneWriter a(L::iw3::GAME);
  a.begin({}, {{7, I}, {7, I}});
  tw::open(a, Asm(12, 4).ptr(0, I).ptr(4, I).u32(8, 1).b);
  a.str("first");
  const uint64_t first = a.put(Asm(92, 4).ptr(0, I).b, 4);
  a.str("s");
  tw::close(a);
  tw::open(a, Asm(12, 4).ptr(0, I).ptr(4, a.offset_ptr(4, first)).u32(8, 1).b);
  a.str("second");
  tw::close(a);
  EXPECT_EQ(walk<iwz::Iw3>(a), (V{"first", "second"}));

  const W::SoundLayout& S = W::IW4_SOUND;
  ZoneWriter w4(L::iw4::GAME);
  const uint64_t I4 = w4.inl();
  w4.begin({}, {{11, I4}});
  tw::open(w4, Asm(24, 8).ptr(0, I4).ptr(S.aliases, I4).u32(S.alias_count, 1).b);
  w4.str("k2");
  w4.put(Asm(136, 8).ptr(S.sound_file, I4).b, 4);
  w4.put(Asm(24, 8).u8(0, 2).ptr(8, I4).ptr(16, I4).b, 4);
  w4.str("a");
  w4.str("b");
  tw::close(w4);
  EXPECT_EQ(walk<iwz::Iw4>(w4), (V{"k2"}));
}

}  // namespace

namespace {

// A lenient walk of IW4 and T5 passes every walker asset and stops at the first entry
// of a stop-set type after them (IW4 font 24, T5 snddriverglobals 27); a strict walk
// fails there.
template <typename Game>
void lenient_stop(uint32_t stop_type) {
  SCOPED_TRACE(Game::G.abi.name);
  ZoneWriter w(Game::G);
  std::vector<std::pair<uint32_t, uint64_t>> list;
  for (const auto& e : tw::walker_entries<Game>()) list.push_back({e.type, w.inl()});
  list.push_back({stop_type, w.inl()});
  w.begin({}, list);
  tw::walker_assets<Game>(w);
  const Bytes b = w.done();
  auto z = iwz::Zone<Game>::walk(b, std::nullopt, true);
  ASSERT_TRUE(z.stopped_at);
  EXPECT_EQ(z.stopped_at->first, list.size() - 1);
  EXPECT_EQ(static_cast<uint32_t>(z.stopped_at->second), stop_type);
  EXPECT_EQ(z.entries.size(), list.size() - 1);
  EXPECT_EQ(z.stream.pos, b.size());
  EXPECT_NE(walk_error<Game>(w), "no error");
}
TEST(IwWalkers, LenientWalksStopAfterThem) {
  lenient_stop<iwz::Iw4>(24);
  lenient_stop<iwz::T5>(27);
}

}  // namespace

namespace {

// Zones laid out field by field with Python's struct from the record descriptions: a
// weapon, an effect and a menu per game, read to their last byte with every body filed.
TEST(IwWalkers, PythonBuiltGoldenRecords) {
  tesk_test::Scratch dir;
  const std::string cmd = "/usr/bin/python3 " +
                          tesk_bake::testing::shell_quoted(std::string(IW_TESTS) + "/golden_zones.py") + " " +
                          tesk_bake::testing::shell_quoted(dir.root.string()) + " && echo done";
  ASSERT_EQ(tesk_bake::testing::capture(cmd), "done\n");
  auto read = [&](const char* name) {
    std::ifstream f(dir.root / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  const Bytes b3 = read("iw3_walkers.zone"), b4 = read("iw4_walkers.zone"), b5 = read("t5_walkers.zone");
  auto z3 = iwz::Zone<iwz::Iw3>::walk(b3, std::nullopt, false);
  EXPECT_EQ(z3.stream.pos, b3.size());
  EXPECT_EQ(names(z3), (V{"f", "w", "mat", "fx", "menu"}));
  auto z4 = iwz::Zone<iwz::Iw4>::walk(b4, std::nullopt, false);
  EXPECT_EQ(z4.stream.pos, b4.size());
  EXPECT_EQ(names(z4), (V{"f", "w", "mat", "fx", "menu"}));
  auto z5 = iwz::Zone<iwz::T5>::walk(b5, std::nullopt, false);
  EXPECT_EQ(z5.stream.pos, b5.size());
  EXPECT_EQ(names(z5), (V{"f", "w", "mat", "fx", "menu"}));
}

}  // namespace
