// Fixtures of the asset types the bake passes over (animations, sounds, menus, weapons,
// effects), written into a caller's zone writer with offsets taken from the games'
// record descriptions, so a whole map zone can hold one of each.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace tesk_test::iw {

// A record assembled by offset; pointers take the game's width.
struct Asm {
  Bytes b;
  size_t p;
  Asm(size_t n, size_t ptr_size) : b(n, 0), p(ptr_size) {}
  Asm& ptr(size_t off, uint64_t v) {
    put_le(b, off, v, p);
    return *this;
  }
  Asm& u32(size_t off, uint64_t v) {
    put_le(b, off, v, 4);
    return *this;
  }
  Asm& u16(size_t off, uint64_t v) {
    put_le(b, off, v, 2);
    return *this;
  }
  Asm& u8(size_t off, uint8_t v) {
    b.at(off) = v;
    return *this;
  }
};

// An asset body's frame: its header in the temp block, then the default block.
inline void open(ZoneWriter& w, const Bytes& header, size_t align = 4) {
  w.push(0);
  w.put(header, align);
  w.push(w.g.abi.default_block);
}
inline void close(ZoneWriter& w) { w.end_asset(); }
inline size_t psize(const ZoneWriter& w) { return w.g.abi.ptr_size; }
inline uint32_t u32_of(int64_t v) { return static_cast<uint32_t>(v); }

// Small bodies brought inline by references: a named material, model or effect.
inline void material(ZoneWriter& w, std::string_view name) {
  Rec r(w.rec("Material"));
  r.set("name", w.inl());
  w.header(r);
  w.str(name);
  w.end_asset();
}
inline void model(ZoneWriter& w, std::string_view name) {
  Rec r(w.rec("XModel"));
  r.set("name", w.inl());
  w.header(r);
  w.str(name);
  w.end_asset();
}
template <typename Game>
constexpr const tesk_bake::iw::layout::walkers::FxLayout& fx_layout() {
  namespace W = tesk_bake::iw::layout::walkers;
  return W::pick<Game>(W::IW3_FX, W::IW4_FX, W::T5_FX);
}
template <typename Game>
void fx_min(ZoneWriter& w, std::string_view name) {
  open(w, Asm(fx_layout<Game>().def_size, psize(w)).ptr(0, w.inl()).b);
  w.str(name);
  close(w);
}
inline void sound_alias(ZoneWriter& w, std::string_view name) {
  w.put(Asm(psize(w), psize(w)).ptr(0, w.inl()).b, 4);
  w.str(name);
}

// An effect "fx" of three elements (counts 2, -1, 1): a material visual with one
// 96-byte record, a string and (IW3, T5) an extension with one 20-byte record; a pair
// visual with an inline material; a string visual through a list of two.
template <typename Game>
void fx_asset(ZoneWriter& w) {
  const auto& L = fx_layout<Game>();
  const uint64_t I = w.inl();
  const size_t P = psize(w);
  Asm h(L.def_size, P);
  h.ptr(0, I).u32(L.count_a, 2).u32(L.count_b, u32_of(-1)).u32(L.count_c, 1).ptr(L.elems, I);
  open(w, h.b);
  w.str("fx");
  Asm e(3 * L.elem_size, P);
  const size_t e1 = L.elem_size, e2 = 2 * L.elem_size;
  e.u8(L.elem_type, 0).u8(L.visual_count, 1).ptr(L.records96, I).ptr(L.visuals, I).ptr(L.strings[0], I);
  if (!Game::IW4) e.ptr(L.extension, I);
  e.u8(e1 + L.elem_type, static_cast<uint8_t>(L.pair_type)).u8(e1 + L.visual_count, 1).ptr(e1 + L.visuals, I);
  e.u8(e2 + L.elem_type, 10).u8(e2 + L.visual_count, 2).ptr(e2 + L.visuals, I);
  w.put(e.b, 4);
  w.put(Bytes(96, 1), 4);
  material(w, "fm0");
  w.str("e0s");
  if (!Game::IW4) {
    w.put(Asm(L.ext_size, P).u32(L.ext_count_a, 1).ptr(L.ext_records, I).b, 4);
    w.put(Bytes(20, 2), 4);
  }
  w.put(Asm(2 * P, P).ptr(0, I).b, 4);
  material(w, "pm");
  w.put(Asm(2 * P, P).ptr(0, I).b, 4);
  w.str("vis");
  close(w);
}

// An impact table "imp" whose words 0 and 5 bring effects inline, after the whole table.
template <typename Game>
void impactfx_asset(ZoneWriter& w) {
  const auto& L = fx_layout<Game>();
  const size_t P = psize(w);
  open(w, Asm(L.impact_size, P).ptr(0, w.inl()).ptr(L.impact_table, w.inl()).b);
  w.str("imp");
  w.put(Asm(L.impact_rows * L.impact_row_size, P).ptr(0, w.inl()).ptr(5 * P, w.inl()).b, 4);
  fx_min<Game>(w, "ifx0");
  fx_min<Game>(w, "ifx5");
  close(w);
}

// An animation "anim" of 300 frames (2-byte indices): two part names, one note, a delta
// part whose translation track has two small frames (IW4 also a quat8 track of three
// keys) and whose rotation track has one key, three data bytes and two indices.
template <typename Game>
void xanim_asset(ZoneWriter& w) {
  namespace W = tesk_bake::iw::layout::walkers;
  const W::XAnimLayout& L = Game::IW4 ? W::IW4_XANIM : Game::IS_T5 ? W::T5_XANIM : W::IW3_XANIM;
  const uint64_t I = w.inl();
  const size_t P = psize(w);
  Asm h(L.size, P);
  h.ptr(L.name, I).u16(L.frame_count, 300).u8(L.part_count, 2).u8(L.note_count, 1).ptr(L.names, I);
  h.ptr(L.notes, I).ptr(L.delta_part, I).u16(L.byte_count, 3).ptr(L.byte_data, I).u32(L.index_count, 2);
  h.ptr(L.indices, I);
  open(w, h.b);
  w.str("anim");
  w.put(Bytes(4, 0), 2);
  w.put(Bytes(8, 0), 4);
  Asm dp(L.delta_part_size, P);
  dp.ptr(0, I).ptr(P, I);
  if (Game::IW4) dp.ptr(2 * P, I);
  w.put(dp.b, 4);
  const size_t first = Game::IW4 ? 8 : 4;
  w.put(Asm(first, P).u16(0, 1).u8(2, 1).b, 4);  // translation: two keys, small frames
  w.put(Asm(24 + P, P).ptr(24, I).b);
  w.put(Bytes(4, 0));  // two 2-byte indices
  w.put(Bytes(6, 3), 1);
  w.put(Asm(first, P).b, 4);  // rotation: one key
  w.put(Bytes(4, 4));
  if (Game::IW4) {
    w.put(Asm(first, P).u16(0, 2).b, 4);  // quat8: three keys
    w.put(Asm(P, P).ptr(0, I).b);
    w.put(Bytes(6, 0));
    w.put(Bytes(24, 5), 4);
  }
  w.put(Bytes(3, 6), 1);
  w.put(Bytes(4, 7), 2);
  close(w);
}

// IW3, IW4: a loaded sound and a curve, as their own assets or inline.
template <typename Game>
void loaded_sound_asset(ZoneWriter& w, std::string_view name, size_t length) {
  namespace W = tesk_bake::iw::layout::walkers;
  const W::SoundLayout& L = Game::IW4 ? W::IW4_SOUND : W::IW3_SOUND;
  open(w, Asm(L.loaded_size, psize(w)).ptr(0, w.inl()).u32(L.loaded_length, length).ptr(L.loaded_data, w.inl()).b);
  w.str(name);
  w.push(0);
  w.put(Bytes(length, 9), 1);
  w.pop();
  close(w);
}
template <typename Game>
void sndcurve_asset(ZoneWriter& w, std::string_view name) {
  namespace W = tesk_bake::iw::layout::walkers;
  const W::SoundLayout& L = Game::IW4 ? W::IW4_SOUND : W::IW3_SOUND;
  open(w, Asm(L.curve_size, psize(w)).ptr(0, w.inl()).b);
  w.str(name);
  close(w);
}

// IW3, IW4: an alias list "snd" of one alias whose sound file (kind 1) brings the
// loaded sound "ls" inline, then the curve "curve" inline, then a speaker map with its
// string (IW4: channel 0 of two, channel 2 with count -5).
template <typename Game>
void sound_asset(ZoneWriter& w) {
  namespace W = tesk_bake::iw::layout::walkers;
  const W::SoundLayout& L = Game::IW4 ? W::IW4_SOUND : W::IW3_SOUND;
  const uint64_t I = w.inl();
  const size_t P = psize(w);
  open(w, Asm(L.list_size, P).ptr(0, I).ptr(L.aliases, I).u32(L.alias_count, 1).b);
  w.str("snd");
  w.put(Asm(L.alias_size, P).ptr(0, I).ptr(L.sound_file, I).ptr(L.curve, I).ptr(L.speaker_map, I).b, 4);
  w.str("alias0");
  w.put(Asm(L.file_size, P).u8(0, 1).ptr(L.file_loaded, I).b, 4);
  loaded_sound_asset<Game>(w, "ls", 3);
  sndcurve_asset<Game>(w, "curve");
  Asm map(L.speaker_size, P);
  map.ptr(L.speaker_string, I);
  if (Game::IW4) map.u32(16, 2).ptr(24, I).u32(48, u32_of(-5)).ptr(56, I);
  w.put(map.b, 4);
  w.str("speakers");
  if (Game::IW4) {
    w.put(Bytes(16, 1), 4);
    w.put(Bytes{}, 4);
  }
  close(w);
}

// T5: a sound bank "bank" with one alias list of one alias whose loaded sound has two
// entries and five data bytes in block 6 (aligned to 2048), its list index and one
// 96-byte record; and a sound patch.
inline void t5_sound_asset(ZoneWriter& w) {
  const uint64_t I = w.inl();
  open(w, Asm(40, 4).ptr(0, I).u32(4, 1).ptr(8, I).ptr(12, I).u32(24, 1).ptr(28, I).b);
  w.str("bank");
  w.put(Asm(20, 4).ptr(0, I).ptr(8, I).u32(12, 1).b, 4);
  w.str("list");
  w.put(Asm(84, 4).ptr(0, I).ptr(16, I).b, 4);
  w.str("a0");
  w.put(Asm(8, 4).ptr(0, I).u8(4, 1).b, 4);
  w.put(Asm(60, 4).ptr(0, I).u32(44, 2).ptr(48, I).u32(52, 5).ptr(56, I).b, 4);
  w.str("ld");
  w.put(Bytes(8, 1), 4);
  w.push(6);
  w.put(Bytes(5, 2), 2048);
  w.pop();
  w.put(Bytes(4, 3), 4);
  w.put(Bytes(96, 4), 4);
  close(w);
}
inline void t5_sound_patch_asset(ZoneWriter& w) {
  open(w, Asm(20, 4).ptr(0, w.inl()).b);
  w.str("patch");
  close(w);
}

// A menu "m0". IW3: a key handler, a statement entry with its string, an item of
// itemType 12 with its 64-string record. IW4: expression data with a function whose
// statement nests another, one string; a handler set with one string event; an item of
// itemType 6 whose list box brings a material inline. T5: an event handler with its
// script (one condition), an item of itemType 4 (type record, focus def, a list box of
// one row of three cells).
template <typename Game>
void menu_asset(ZoneWriter& w, std::string_view name) {
  const uint64_t I = w.inl();
  const size_t P = psize(w);
  if constexpr (Game::IW4) {
    open(w, Asm(488, P).ptr(480, I).ptr(0, I).ptr(224, I).u32(188, 1).ptr(360, I).b);
    w.put(Asm(48, P).u32(0, 1).ptr(8, I).u32(32, 1).ptr(40, I).b, 4);
    w.put(Asm(8, P).ptr(0, I).b, 4);
    w.put(Asm(48, P).u32(0, 1).ptr(8, I).b, 4);
    w.put(Asm(24, P).u32(0, 1).u32(8, 3).ptr(16, I).b, 4);
    w.put(Bytes(48, 0), 4);
    w.put(Asm(8, P).ptr(0, I).b, 4);
    w.str("s");
    w.str(name);
    w.put(Asm(16, P).u32(0, 1).ptr(8, I).b, 4);
    w.put(Asm(8, P).ptr(0, I).b, 4);
    w.put(Asm(16, P).ptr(0, I).u8(8, 0).b, 4);
    w.str("eh");
    w.put(Asm(8, P).ptr(0, I).b, 4);
    w.put(Asm(488, P).u32(196, 6).ptr(392, I).b, 4);
    w.put(Asm(336, P).ptr(328, I).b, 4);
    material(w, "lbmat");
  } else if constexpr (Game::IS_T5) {
    open(w, Asm(400, P).ptr(0, I).ptr(268, I).u32(176, 1).ptr(392, I).b, 8);
    w.str(name);
    w.put(Asm(12, P).ptr(0, I).ptr(4, I).b, 4);
    w.str("ev");
    w.put(Asm(44, P).ptr(0, I).ptr(28, I).b, 4);
    w.put(Bytes(16, 0), 4);
    w.str("script");
    w.put(Asm(4, P).ptr(0, I).b, 4);
    w.put(Asm(272, P).u32(164, 4).ptr(192, I).b, 8);
    w.put(Asm(68, P).ptr(64, I).b, 4);
    w.put(Asm(24, P).ptr(20, I).b, 4);
    w.put(Asm(668, P).u32(28, 3).u32(660, 1).ptr(656, I).b, 4);
    w.put(Asm(24, P).ptr(0, I).ptr(4, I).b, 4);
    w.put(Asm(36, P).u32(4, 2).ptr(8, I).b, 4);
    w.put(Bytes(2, 1), 1);
    w.put(Bytes(32, 2), 1);
  } else {
    open(w, Asm(284, P).ptr(0, I).ptr(208, I).u32(212, 1).ptr(216, I).u32(164, 1).ptr(280, I).b);
    w.str(name);
    w.put(Asm(12, P).ptr(4, I).b, 4);
    w.str("kh");
    w.put(Asm(4, P).ptr(0, I).b, 4);
    w.put(Asm(12, P).u32(0, 1).u32(4, 2).ptr(8, I).b, 4);
    w.str("v");
    w.put(Asm(4, P).ptr(0, I).b, 4);
    w.put(Asm(372, P).ptr(0, I).u32(180, 12).ptr(300, I).b, 4);
    w.str("it");
    w.put(Asm(392, P).ptr(0, I).ptr(252, I).b, 4);
    w.str("first");
    w.str("last");
  }
  close(w);
}
// A menu list "ml" whose one menu "m0" follows inline.
template <typename Game>
void menulist_asset(ZoneWriter& w) {
  const size_t P = psize(w);
  open(w, Asm(3 * P, P).ptr(0, w.inl()).u32(P, 1).ptr(2 * P, w.inl()).b);
  w.str("ml");
  w.put(Asm(P, P).ptr(0, w.inl()).b, 4);
  menu_asset<Game>(w, "m0");
  close(w);
}
// T5: a font with an inline material and two glyphs; a localized string.
inline void t5_font_asset(ZoneWriter& w) {
  open(w, Asm(24, 4).ptr(0, w.inl()).ptr(12, w.inl()).u32(8, 2).ptr(20, w.inl()).b);
  w.str("font");
  material(w, "fmat");
  w.put(Bytes(48, 1), 4);
  close(w);
}
inline void t5_localize_asset(ZoneWriter& w) {
  open(w, Asm(8, 4).ptr(0, w.inl()).ptr(4, w.inl()).b);
  w.str("value");
  w.str("loc");
  close(w);
}

// IW4: a tracer with no material; a weapon with only its name.
inline void iw4_tracer_asset(ZoneWriter& w, std::string_view name) {
  open(w, Asm(120, 8).ptr(0, w.inl()).b);
  w.str(name);
  close(w);
}
inline void iw4_weapon_min(ZoneWriter& w, std::string_view name) {
  open(w, Asm(160, 8).ptr(0, w.inl()).b);
  w.str(name);
  close(w);
}

// A weapon "gun" bringing a model, an effect and a sound alias inline. IW3: a string,
// the first model of the row at 12, the effect at 332, the alias at 340, two pairs at
// 1908. IW4: a definition with a string, a model, an effect, an alias, three pairs
// (pairCountA 3) and a tracer "tr" inline; then the header's string, material and pairs.
// T5: a definition with a string, a model, one pair and a flame table with its string
// and material; then the variant's string at 12.
template <typename Game>
void weapon_asset(ZoneWriter& w) {
  const uint64_t I = w.inl();
  if constexpr (Game::IW4) {
    open(w, Asm(160, 8).ptr(0, I).ptr(8, I).u16(132, 3).ptr(16, I).ptr(96, I).ptr(136, I).b);
    w.str("gun");
    w.put(Asm(2192, 8).ptr(0, I).ptr(16, I).ptr(112, I).ptr(128, I).ptr(1712, I).ptr(1928, I).b, 4);
    w.str("d0");
    model(w, "wm");
    fx_min<Game>(w, "wfx");
    sound_alias(w, "wsnd");
    w.put(Bytes(24, 1), 4);
    iw4_tracer_asset(w, "tr");
    w.str("h16");
    material(w, "hm");
    w.put(Bytes(24, 2), 4);
  } else if constexpr (Game::IS_T5) {
    open(w, Asm(228, 4).ptr(0, I).ptr(8, I).ptr(12, I).b, 1);
    w.str("gun");
    w.put(Asm(2056, 4).ptr(0, I).ptr(8, I).u32(1836, 1).ptr(1820, I).ptr(2032, I).b, 4);
    w.str("d0");
    model(w, "wm");
    w.put(Bytes(8, 1), 4);
    w.put(Asm(476, 4).ptr(424, I).ptr(428, I).b, 4);
    w.str("flame");
    material(w, "fm");
    w.str("v12");
  } else {
    open(w, Asm(2168, 4).ptr(0, I).ptr(4, I).ptr(12, I).ptr(332, I).ptr(340, I).u32(1924, 2).ptr(1908, I).b);
    w.str("gun");
    w.str("s4");
    model(w, "wm");
    fx_min<Game>(w, "wfx");
    sound_alias(w, "wsnd");
    w.put(Bytes(16, 1), 4);
  }
  close(w);
}
// IW4: a vehicle "veh" whose weapon at 456 is read whole before the alias at 488.
inline void iw4_vehicle_asset(ZoneWriter& w) {
  open(w, Asm(1008, 8).ptr(0, w.inl()).ptr(456, w.inl()).ptr(488, w.inl()).b);
  w.str("veh");
  iw4_weapon_min(w, "vgun");
  sound_alias(w, "vsnd");
  close(w);
}

// One entry of a walker type: its type number and the name its body files.
struct WalkerEntry {
  uint32_t type;
  std::string name;
};

// The asset-list entries `walker_assets` writes bodies for, in order.
template <typename Game>
std::vector<WalkerEntry> walker_entries() {
  using AT = typename Game::AssetType;
  auto t = [](AT a) { return static_cast<uint32_t>(a); };
  if constexpr (Game::IW4)
    return {{t(AT::XAnim), "anim"},      {t(AT::Sound), "snd"},      {t(AT::SndCurve), "c2"},
            {t(AT::LoadedSound), "ls2"}, {t(AT::MenuFile), "ml"},    {t(AT::Menu), "m1"},
            {t(AT::Fx), "fx"},           {t(AT::ImpactFx), "imp"},   {t(AT::Weapon), "gun"},
            {t(AT::Tracer), "tr2"},      {t(AT::Vehicle), "veh"}};
  else if constexpr (Game::IS_T5)
    return {{t(AT::XAnim), "anim"},     {t(AT::Sound), "bank"},   {t(AT::SoundPatch), "patch"},
            {t(AT::Font), "font"},      {t(AT::MenuList), "ml"},  {t(AT::Menu), "m1"},
            {t(AT::Localize), "loc"},   {t(AT::Fx), "fx"},        {t(AT::ImpactFx), "imp"},
            {t(AT::Weapon), "gun"}};
  else
    return {{t(AT::XAnim), "anim"},      {t(AT::Sound), "snd"},   {t(AT::SndCurve), "c2"},
            {t(AT::LoadedSound), "ls2"}, {t(AT::MenuList), "ml"}, {t(AT::Menu), "m1"},
            {t(AT::Fx), "fx"},           {t(AT::ImpactFx), "imp"}, {t(AT::Weapon), "gun"}};
}

template <typename Game>
void walker_assets(ZoneWriter& w) {
  xanim_asset<Game>(w);
  if constexpr (Game::IS_T5) {
    t5_sound_asset(w);
    t5_sound_patch_asset(w);
    t5_font_asset(w);
  } else {
    sound_asset<Game>(w);
    sndcurve_asset<Game>(w, "c2");
    loaded_sound_asset<Game>(w, "ls2", 0);
  }
  menulist_asset<Game>(w);
  menu_asset<Game>(w, "m1");
  if constexpr (Game::IS_T5) t5_localize_asset(w);
  fx_asset<Game>(w);
  impactfx_asset<Game>(w);
  weapon_asset<Game>(w);
  if constexpr (Game::IW4) {
    iw4_tracer_asset(w, "tr2");
    iw4_vehicle_asset(w);
  }
}

}  // namespace tesk_test::iw
