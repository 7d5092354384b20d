// T5 menu, font and localized-string walkers: menus with their items, inline
// expressions, the four chains (key handlers, event handlers, event scripts, script
// conditions, each at most 4095 links) and the item data chosen by itemType.

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/reader_support.h"

namespace tesk_bake::iw::zone {

namespace {

namespace W = layout::walkers;
using AT = bo1::zone::AssetType;
using detail::non_negative;
using walk::Loaded;

// Carries the zone and its stream through the nested walkers. The offsets are those of T5's 4-byte
// pointers, and the methods must be called in stream order, since each one consumes the inline
// data behind its pointer.
struct T5Menu {
  Zone<T5>& z;
  stream::Stream& s;

  // One record behind a pointer (no T5 menu record is shared), followed when read now.
  template <typename F>
  void one(uint64_t ptr, size_t size, F&& f, size_t align = 4) {
    walk::one(s, ptr, false, size, f, align);
  }
  template <typename F>
  void each(const std::optional<stream::Arr>& a, size_t size, F&& f) {
    walk::each(s, a, size, f);
  }
  // A chain of links of `size` bytes with the next pointer at `next`; the 4096th link
  // fails once its fields are followed, whatever its next pointer holds.
  template <typename F>
  void chain(uint64_t ptr, size_t size, size_t next, std::string_view message, F&& fields) {
    // `n` is the number of the current link. Each call counts for itself, so a condition chain
    // nested in a script does not use up the script chain's links.
    for (uint32_t n = 1;; ++n) {
      auto link = s.array(ptr, false, 4, size, 1);
      // A link that was not read now ends the chain without an error.
      if (!link || !link->fresh) return;
      Loaded l(s, link->bytes);
      // The data of a link comes before the next link in the stream, so the fields are walked
      // before `next` is followed.
      fields(l);
      if (n > W::T5_CHAIN_LINKS) throw s.fail(message);
      ptr = l.ptr(next);
    }
  }

  // An expression is 16 bytes inside a larger record, so it takes the record and an offset: a
  // string at `o`, the entry count at `o + 8` and the entries at `o + 12`.
  void expression(const Loaded& r, size_t o) {
    s.skip_string(r.ptr(o));
    const uint64_t n = non_negative(r.i32(o + 8));
    // Entries may be shared, unlike the records around them, so an offset pointer is accepted
    // here.
    auto entries = s.array(r.ptr(o + 12), true, 4, 12, n);
    if (n != 0)
      each(entries, 12, [&](const Loaded& e) {
        // The last word of an entry is followed as a string only when the first two are 0 and 2.
        // For other pairs it is left alone, as following it would consume bytes that belong to the
        // next item.
        if (e.i32(0) == 0 && e.i32(4) == 2) s.skip_string(e.ptr(8));
      });
  }
  void event_scripts(uint64_t ptr) {
    // Inside a script the order is conditions, expression, string, and only then the next script
    // at 40.
    chain(ptr, 44, 40, "event script chain does not end", [&](const Loaded& l) {
      chain(l.ptr(0), 16, 12, "script condition chain does not end", [](const Loaded&) {});
      expression(l, 4);
      s.skip_string(l.ptr(28));
    });
  }
  void key_handlers(uint64_t ptr) {
    // The first word of a key handler is not followed; in an event handler, which has the same
    // size and layout otherwise, it is a string.
    chain(ptr, 12, 8, "key handler chain does not end", [&](const Loaded& l) { event_scripts(l.ptr(4)); });
  }
  void event_handlers(uint64_t ptr) {
    chain(ptr, 12, 8, "event handler chain does not end", [&](const Loaded& l) {
      s.skip_string(l.ptr(0));
      event_scripts(l.ptr(4));
    });
  }
  // Guards the tables indexed by item type. The type comes from the zone and may be negative or
  // too large; such a type is treated as having no data.
  static bool has_row(int32_t item_type) { return item_type >= 0 && item_type < static_cast<int32_t>(W::ITEM_TYPES); }

  void list_box(uint64_t ptr) {
    one(ptr, 668, [&](const Loaded& lb) {
      // The materials are assets, so each is passed with the zone offset of its pointer field, not
      // just its value.
      for (size_t off : {640, 644, 648}) z.asset(AT::Material, lb.ptr(off), lb.slot(off));
      // The column count is stored once in the list box and holds for every row.
      const uint64_t columns = non_negative(lb.i32(28));
      const uint64_t rows = non_negative(lb.i32(660));
      // The row array comes whole before any cell. Two rows of three columns give 48 bytes, then
      // per row 36 bytes of cells, the cells' own bytes, and two runs of 32.
      auto list = s.array(lb.ptr(656), false, 4, 24, rows);
      if (rows == 0) return;
      each(list, 24, [&](const Loaded& row) {
        auto cells = s.array(row.ptr(0), false, 4, 12, columns);
        if (columns != 0)
          each(cells, 12, [&](const Loaded& c) { s.array(c.ptr(8), false, 1, 1, non_negative(c.i32(4))); });
        // These two are fixed 32-byte arrays, not strings that end at a zero byte.
        s.array(row.ptr(4), false, 1, 1, 32);
        s.array(row.ptr(8), false, 1, 1, 32);
      });
    });
  }
  void focus_def(int32_t item_type, uint64_t ptr) {
    one(ptr, 24, [&](const Loaded& f) {
      for (size_t off : {0, 4, 8, 12}) s.skip_string(f.ptr(off));
      // The handler chains come before the type's own data, though both pointers are read from the
      // same record.
      key_handlers(f.ptr(16));
      const uint64_t data = f.ptr(20);
      // The range test must come first, because the table has no entry for an unknown type.
      switch (has_row(item_type) ? W::T5_FOCUS_DATA[item_type] : W::T5FocusData::None) {
        case W::T5FocusData::None:
          break;
        case W::T5FocusData::ListBox:
          list_box(data);
          break;
        case W::T5FocusData::Plain36:
          s.array(data, false, 4, 36, 1);
          break;
        case W::T5FocusData::MultiDef:
          one(data, 396, [&](const Loaded& m) {
            for (size_t i = 0; i < W::MULTI_STRINGS; ++i) s.skip_string(m.ptr(4 * i));
          });
          break;
        case W::T5FocusData::StringRecord:
          one(data, 4, [&](const Loaded& r) { s.skip_string(r.ptr(0)); });
          break;
      }
    });
  }
  void type_data(int32_t item_type, uint64_t ptr) {
    // The item type selects the shape behind the item's one data pointer: nothing, a bare
    // expression, a focus record, or a type record that leads on to a focus record.
    switch (has_row(item_type) ? W::T5_TYPE_DATA[item_type] : W::T5TypeData::None) {
      case W::T5TypeData::None:
        break;
      case W::T5TypeData::Expression:
        one(ptr, 16, [&](const Loaded& r) { expression(r, 0); });
        break;
      case W::T5TypeData::FocusDef:
        focus_def(item_type, ptr);
        break;
      case W::T5TypeData::TypeRecord:
        one(ptr, 68, [&](const Loaded& t) {
          s.skip_string(t.ptr(56));
          one(t.ptr(60), 16, [&](const Loaded& r) { expression(r, 0); });
          const uint64_t focus = t.ptr(64);
          // No range test is needed: this case is reached only with a type that passed `has_row`
          // above.
          switch (W::T5_FOCUS_REF[item_type]) {
            case W::T5Focus::None:
              break;
            case W::T5Focus::FocusDef:
              focus_def(item_type, focus);
              break;
            case W::T5Focus::Plain8:
              s.array(focus, false, 4, 8, 1);
              break;
          }
        });
        break;
    }
  }
  void anim_info(uint64_t ptr) {
    one(ptr, 236, [&](const Loaded& a) {
      // The array holds pointers, each leading to a 108-byte record with a string at 0 and its
      // event handlers at 104.
      each(s.array(a.ptr(4), false, 4, 4, non_negative(a.i32(0))), 4, [&](const Loaded& e) {
        one(e.ptr(0), 108, [&](const Loaded& r) {
          s.skip_string(r.ptr(0));
          event_handlers(r.ptr(104));
        });
      });
    });
  }
  // Walks one item and everything under it. The lambda reads fields out of offset order in places,
  // such as the type at 164 before the data at 192, because the type decides how that data is
  // read.
  void item(uint64_t ptr) {
    one(
        ptr, 272,
        [&](const Loaded& it) {
          s.skip_string(it.ptr(0));
          s.skip_string(it.ptr(52));
          z.asset(AT::Material, it.ptr(160), it.slot(160));
          for (size_t off : {176, 180, 184}) s.skip_string(it.ptr(off));
          type_data(it.i32(164), it.ptr(192));
          // Four expressions stand back to back in this record, 16 bytes each, which fills its 64
          // bytes.
          one(it.ptr(200), 64, [&](const Loaded& e) {
            for (size_t o : {0, 16, 32, 48}) expression(e, o);
          });
          expression(it, 204);
          expression(it, 240);
          event_handlers(it.ptr(260));
          anim_info(it.ptr(264));
        },
        8);
  }
};

}  // namespace

uint32_t load_menu(Zone<T5>& z) {
  stream::Stream& s = z.stream;
  s.align(8);
  // A header that comes back empty is not an error here: `Loaded` reads its fields as zero, so the
  // counts are 0 and the pointers null.
  Loaded h(s, s.load(400));
  s.push(T5::G.abi.default_block);
  std::string nm = z.name(AT::Menu, h.ptr(0));
  s.enter("menu", nm);
  T5Menu m{z, s};
  s.skip_string(h.ptr(52));
  z.asset(AT::Material, h.ptr(160), h.slot(160));
  s.skip_string(h.ptr(164));
  // The menu's handlers and expressions come before its items in the stream.
  m.event_handlers(h.ptr(268));
  m.key_handlers(h.ptr(272));
  m.expression(h, 276);
  s.skip_string(h.ptr(312));
  s.skip_string(h.ptr(316));
  m.expression(h, 360);
  m.expression(h, 376);
  // The items come last, their count at 176 far from their pointer at 392. The pointer array is
  // loaded whole, then the items follow one by one.
  walk::items(s, h.ptr(392), non_negative(h.i32(176)), [&](uint64_t item) { m.item(item); });
  s.leave();
  s.pop();
  return walk::file(z, AT::Menu, std::move(nm));
}

uint32_t load_font(Zone<T5>& z) {
  stream::Stream& s = z.stream;
  s.align(4);
  Loaded h(s, s.load(24));
  s.push(T5::G.abi.default_block);
  std::string nm = z.name(AT::Font, h.ptr(0));
  s.enter("font", nm);
  z.asset(AT::Material, h.ptr(12), h.slot(12));
  z.asset(AT::Material, h.ptr(16), h.slot(16));
  // The count at 8 is for 24-byte elements, so 10 of them take 240 bytes. This array may be
  // shared, unlike a menu's records.
  s.array(h.ptr(20), true, 4, 24, non_negative(h.i32(8)));
  s.leave();
  s.pop();
  return walk::file(z, AT::Font, std::move(nm));
}

uint32_t load_localize(Zone<T5>& z) {
  stream::Stream& s = z.stream;
  s.align(4);
  // Eight bytes hold two pointers, the value at 0 and the name at 4.
  Loaded h(s, s.load(8));
  s.push(T5::G.abi.default_block);
  s.skip_string(h.ptr(0));  // the value comes before the name
  std::string nm = z.name(AT::Localize, h.ptr(4));
  s.pop();
  return walk::file(z, AT::Localize, std::move(nm));
}

}  // namespace tesk_bake::iw::zone
