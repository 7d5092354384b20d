// IW3 and IW4 menu walkers: menu lists, menus, items with their type data, key-handler
// chains and statements. IW4 handler sets, statements and supporting data nest inside
// one another; a depth count bounds the native recursion over them.
#include <fmt/format.h>

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/reader_support.h"

namespace tesk_bake::iw::zone {

namespace {

namespace W = layout::walkers;
using walk::each;
using walk::Loaded;
using walk::one;

// An item's typeData by the game's table; a type without a row leaves it unfollowed.
template <typename Game>
void type_data(Zone<Game>& z, int64_t item_type, uint64_t ptr, const std::array<W::TypeDataRow, W::ITEM_TYPES>& table,
               bool shared);

// ---- IW3 -----------------------------------------------------------------------------

struct Iw3Menu {
  // `s` must be the stream of this same `z`: strings and arrays are read through one and assets
  // through the other, and both have to move a single position.
  Zone<Iw3>& z;
  stream::Stream& s;

  // Walks a linked list of 12-byte handlers with a string pointer at 4 and the next link at 8. A
  // link that gives no array, or one not read just now, ends the chain.
  void key_handlers(uint64_t ptr) {
    for (uint32_t n = 1;; ++n) {
      auto link = s.array(ptr, false, 4, 12, 1);
      if (!link || !link->fresh) return;
      Loaded l(s, link->bytes);
      s.skip_string(l.ptr(4));
      // Tested after the link is read: with a limit of 3, links 1 to 3 pass and a fourth throws.
      if (n > W::IW_CHAIN_LINKS) throw s.fail("key handler chain does not end");
      ptr = l.ptr(8);
    }
  }
  // The statement is embedded in record `r` at `o`, the entry count first and the pointer to a
  // list of entry pointers 4 bytes on. For the menu's statement at 212 these are 212 and 216.
  void statement(const Loaded& r, size_t o) {
    auto entries = s.array(r.ptr(o + 4), true, 4, 4, r.u32(o));
    each(s, entries, 4, [&](const Loaded& e) {
      one(s, e.ptr(0), false, 12, [&](const Loaded& v) {
        // Only the pair 1 and 2 marks the last word as a string pointer. In other entries it is
        // not followed, and reading a string there would shift everything after it.
        if (v.has(0, 12) && v.i32(0) == 1 && v.i32(4) == 2) s.skip_string(v.ptr(8));
      });
    });
  }
  void item(uint64_t ptr) {
    using AT = cod4::zone::AssetType;
    one(s, ptr, false, 372, [&](const Loaded& it) {
      s.skip_string(it.ptr(0));
      s.skip_string(it.ptr(52));
      z.asset(AT::Material, it.ptr(152), it.slot(152));
      s.skip_string(it.ptr(224));
      // Ten string pointers, ending right before the key handlers at 276.
      for (size_t off = 236; off <= 272; off += 4) s.skip_string(it.ptr(off));
      key_handlers(it.ptr(276));
      s.skip_string(it.ptr(280));
      z.asset(AT::Sound, it.ptr(288), it.slot(288));
      type_data(z, it.i32(180), it.ptr(300), W::IW3_TYPE_DATA, false);
      // Eight embedded statements of 8 bytes each; the last, at 364, ends with the 372-byte
      // record.
      for (size_t off = 308; off <= 364; off += 8) statement(it, off);
    });
  }
};

// ---- IW4 -----------------------------------------------------------------------------

struct Iw4Menu {
  Zone<Iw4>& z;
  stream::Stream& s;
  // Shared by `statement`, `supporting_data` and `handler_set`, which call one another. Each holds
  // a `Nest` for its whole run, so the count is the number of them now on the stack.
  int depth = 0;

  struct Nest {
    Iw4Menu& m;
    explicit Nest(Iw4Menu& menu) : m(menu) {
      // Level 64 passes and level 65 throws. The destructor does not run after a throwing
      // constructor, so the count stays raised, which no longer matters once the zone read has
      // failed.
      if (++m.depth > MAX_MENU_DEPTH)
        throw m.s.fail(fmt::format("menu records nest deeper than {} levels", MAX_MENU_DEPTH));
    }
    ~Nest() { --m.depth; }
    // A copy would lower the count a second time on destruction.
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
  };

  void statement(uint64_t ptr) {
    Nest nest(*this);
    one(s, ptr, true, 48, [&](const Loaded& st) {
      const uint32_t n = st.u32(0);
      auto entries = s.array(st.ptr(8), true, 4, 24, n);
      if (n != 0)
        each(s, entries, 24, [&](const Loaded& e) {
          // An entry whose first word is 1 carries an operand, with its type at 8 and its pointer
          // at 16. Type 2 is a string and type 3 a nested statement; other types hold nothing to
          // follow.
          if (e.i32(0) != 1) return;
          const int32_t data_type = e.i32(8);
          if (data_type == 2)
            s.skip_string(e.ptr(16));
          else if (data_type == 3)
            statement(e.ptr(16));
        });
      // Supporting data holds functions that are statements again, the second way a statement can
      // nest in itself. It comes after all entries of this statement.
      supporting_data(st.ptr(16));
    });
  }
  void supporting_data(uint64_t ptr) {
    Nest nest(*this);
    // Three lists, each a count with its pointer 8 bytes later: statements at 0 and 8, records
    // with a string at 16 and 24, plain strings at 32 and 40. They lie in the zone in that order.
    one(s, ptr, true, 48, [&](const Loaded& d) {
      auto functions = s.array(d.ptr(8), true, 4, 8, d.u32(0));
      size_t i = 0;
      each(s, functions, 8, [&](const Loaded& f) {
        s.enter_index("function", i++);
        statement(f.ptr(0));
        s.leave();
      });
      each(s, s.array(d.ptr(24), true, 4, 8, d.u32(16)), 8,
           [&](const Loaded& e) { one(s, e.ptr(0), true, 16, [&](const Loaded& v) { s.skip_string(v.ptr(8)); }); });
      each(s, s.array(d.ptr(40), true, 4, 8, d.u32(32)), 8, [&](const Loaded& e) { s.skip_string(e.ptr(0)); });
    });
  }
  void handler_set(uint64_t ptr) {
    Nest nest(*this);
    one(s, ptr, true, 16, [&](const Loaded& set) {
      each(s, s.array(set.ptr(8), true, 4, 8, set.u32(0)), 8, [&](const Loaded& h) {
        one(s, h.ptr(0), true, 16, [&](const Loaded& ev) { event_handler(ev); });
      });
    });
  }
  void event_handler(const Loaded& ev) {
    const uint8_t type = ev.u8(8);
    const uint64_t data = ev.ptr(0);
    switch (type) {
      case 0:
        s.skip_string(data);
        break;
      case 1:
        one(s, data, true, 16, [&](const Loaded& r) {
          // The statement at offset 8 is read before the set at offset 0, against the order of the
          // fields; the zone stores them this way round.
          statement(r.ptr(8));
          handler_set(r.ptr(0));
        });
        break;
      case 2:
        handler_set(data);
        break;
      case 3:
      case 4:
      case 5:
      case 6:
        // Here the field at 0 is a string and is read first, unlike the record of type 1.
        one(s, data, true, 16, [&](const Loaded& r) {
          s.skip_string(r.ptr(0));
          statement(r.ptr(8));
        });
        break;
      default:
        // An unknown type cannot be skipped: the size of its data is not known, so no later read
        // could be placed.
        throw s.fail(fmt::format("menu event handler of type {}", type));
    }
  }
  // The IW4 link is 24 bytes, with a handler set at 8 and the next link at 16. Offset pointers are
  // accepted here, and a link reached through one is not fresh, which ends the walk.
  void key_handlers(uint64_t ptr) {
    for (uint32_t n = 1;; ++n) {
      auto link = s.array(ptr, true, 4, 24, 1);
      if (!link || !link->fresh) return;
      Loaded l(s, link->bytes);
      handler_set(l.ptr(8));
      if (n > W::IW_CHAIN_LINKS) throw s.fail("key handler chain does not end");
      ptr = l.ptr(16);
    }
  }
  void item(uint64_t ptr) {
    using AT = mw2::zone::AssetType;
    one(s, ptr, false, 488, [&](const Loaded& it) {
      s.skip_string(it.ptr(0));
      s.skip_string(it.ptr(48));
      z.asset(AT::Material, it.ptr(168), it.slot(168));
      s.skip_string(it.ptr(240));
      // Eight handler sets, one pointer each, up to the string at 328.
      for (size_t off = 264; off <= 320; off += 8) handler_set(it.ptr(off));
      s.skip_string(it.ptr(328));
      s.skip_string(it.ptr(336));
      key_handlers(it.ptr(344));
      s.skip_string(it.ptr(352));
      s.skip_string(it.ptr(360));
      z.asset(AT::Sound, it.ptr(376), it.slot(376));
      type_data(z, it.u32(196), it.ptr(392), W::IW4_TYPE_DATA, true);
      // The count at 404 belongs to the list at 408, whose 16-byte entries hold their statement
      // pointer at 8.
      const uint32_t n = it.u32(404);
      auto exprs = s.array(it.ptr(408), true, 4, 16, n);
      if (n != 0) each(s, exprs, 16, [&](const Loaded& e) { statement(e.ptr(8)); });
      for (size_t off = 416; off <= 440; off += 8) statement(it.ptr(off));
    });
  }
};

template <typename Game>
void type_data(Zone<Game>& z, int64_t item_type, uint64_t ptr, const std::array<W::TypeDataRow, W::ITEM_TYPES>& table,
               bool shared) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  // IW3 passes the type signed and IW4 unsigned. In 64 bits both -1 and 4294967295 keep their
  // value, and each is turned away before it can index the table.
  if (item_type < 0 || item_type >= static_cast<int64_t>(table.size())) return;
  const W::TypeDataRow& row = table[static_cast<size_t>(item_type)];
  switch (row.kind) {
    case W::TypeData::None:
      break;
    case W::TypeData::String:
      s.skip_string(ptr);
      break;
    case W::TypeData::Plain:
      // The record is read as one block and none of its fields is followed.
      s.array(ptr, shared, 4, row.size, 1);
      break;
    case W::TypeData::ListBox:
      one(s, ptr, shared, row.size, [&](const Loaded& r) {
        // The new `Iw4Menu` starts at depth 0, which loses nothing: an item calls this with no
        // `Nest` open.
        if constexpr (Game::IW4)
          Iw4Menu{z, s}.handler_set(r.ptr(row.first));
        else
          s.skip_string(r.ptr(row.first));
        z.asset(AT::Material, r.ptr(row.second), r.slot(row.second));
      });
      break;
    case W::TypeData::MultiStrings:
      one(s, ptr, shared, row.size, [&](const Loaded& r) {
        // The strings are adjacent pointers, so with 8-byte pointers the third is at `first` + 16.
        for (size_t i = 0; i < W::MULTI_STRINGS; ++i) s.skip_string(r.ptr(row.first + i * P));
      });
      break;
  }
}

}  // namespace

template <typename Game>
uint32_t load_menulist(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  // `if constexpr` discards the other branch, so each enumerator has to exist only in the games
  // that use it.
  AT list_type;
  if constexpr (Game::IW4)
    list_type = AT::MenuFile;
  else
    list_type = AT::MenuList;
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  s.align(4);
  // Three pointer-wide fields: name, count and menu list. With 8-byte pointers they are at 0, 8
  // and 16.
  Loaded h(s, s.load(3 * P));
  s.push(Game::G.abi.default_block);
  std::string nm = z.name(list_type, h.ptr(0));
  s.enter("menulist", nm);
  // IW3 and IW4 read the count unsigned; T5 takes a negative one as 0.
  const uint64_t n = Game::IS_T5 ? detail::non_negative(h.i32(4)) : h.u32(P);
  auto menus = s.array(h.ptr(2 * P), false, 4, P, n);
  // Only a list read just now has its menus followed.
  if (menus && menus->fresh) {
    const Loaded list(s, menus->bytes);
    for (size_t i = 0; (i + 1) * P <= list.bytes.size(); ++i) {
      s.enter_index("menu", i);
      z.asset(AT::Menu, list.ptr(i * P), list.slot(i * P));
      s.leave();
    }
  }
  s.leave();
  s.pop();
  return walk::file(z, list_type, std::move(nm));
}

uint32_t load_menu(Zone<Iw3>& z) {
  using AT = cod4::zone::AssetType;
  stream::Stream& s = z.stream;
  s.align(4);
  Loaded h(s, s.load(284));
  s.push(Iw3::G.abi.default_block);
  std::string nm = z.name(AT::Menu, h.ptr(0));
  s.enter("menu", nm);
  Iw3Menu m{z, s};
  s.skip_string(h.ptr(52));
  z.asset(AT::Material, h.ptr(152), h.slot(152));
  s.skip_string(h.ptr(156));
  for (size_t off : {196, 200, 204}) s.skip_string(h.ptr(off));
  m.key_handlers(h.ptr(208));
  // Takes the 8 bytes at 212, so the next string pointer is at 220.
  m.statement(h, 212);
  s.skip_string(h.ptr(220));
  s.skip_string(h.ptr(224));
  m.statement(h, 264);
  m.statement(h, 272);
  // The count at 164 lies far from its pointer at 280. The items go last because their data
  // follows everything else of the menu.
  walk::items(s, h.ptr(280), h.u32(164), [&](uint64_t item) { m.item(item); });
  s.leave();
  s.pop();
  return walk::file(z, AT::Menu, std::move(nm));
}

uint32_t load_menu(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  s.align(4);
  Loaded h(s, s.load(488));
  s.push(Iw4::G.abi.default_block);
  // One object serves the whole menu, so expression data, handlers and items count against the
  // same depth limit.
  Iw4Menu m{z, s};
  // The expression data comes before the name, so its context has no name.
  s.enter("menu expressionData");
  // The last pointer of the 488-byte record is the first one followed.
  m.supporting_data(h.ptr(480));
  s.leave();
  std::string nm = z.name(AT::Menu, h.ptr(0));
  s.enter("menu", nm);
  s.skip_string(h.ptr(48));
  z.asset(AT::Material, h.ptr(168), h.slot(168));
  s.skip_string(h.ptr(176));
  for (size_t off = 224; off <= 248; off += 8) m.handler_set(h.ptr(off));
  m.key_handlers(h.ptr(256));
  m.statement(h.ptr(264));
  s.skip_string(h.ptr(272));
  s.skip_string(h.ptr(280));
  // Six statement pointers, 312 to 352, each leading to its own 48-byte record, whereas IW3 embeds
  // count and list in the menu.
  for (size_t off = 312; off <= 352; off += 8) m.statement(h.ptr(off));
  walk::items(s, h.ptr(360), h.u32(188), [&](uint64_t item) { m.item(item); });
  s.leave();
  s.pop();
  return walk::file(z, AT::Menu, std::move(nm));
}

// All three games share this list walker, while each has its own `load_menu`.
template uint32_t load_menulist(Zone<Iw3>&);
template uint32_t load_menulist(Zone<Iw4>&);
template uint32_t load_menulist(Zone<T5>&);

}  // namespace tesk_bake::iw::zone
