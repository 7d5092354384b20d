// The walkers of the asset types a map zone carries that the bake does not keep: weapons
// (with IW4 tracers and vehicles), effects and impact tables, menus (with T5 fonts and
// localized strings), animations and sounds. Each follows every pointer of its record in
// the game's order, so the zone read reaches the next asset, and files an
// `Asset::Named` record under the name as read. The top-level walkers take the zone
// positioned at the asset's header in the temp block `Zone::asset` pushed, give the
// index `Zone::link` gave, and throw the first error met (the zone read then fails);
// `Zone::asset` is their only caller. Nested walkers give nothing or throw.
#pragma once

#include <cstdint>

#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

// Weapons: IW3 from its row table, IW4 header and definition, T5 variant and definition.
uint32_t load_weapon(Zone<Iw3>& z);
uint32_t load_weapon(Zone<Iw4>& z);
uint32_t load_weapon(Zone<T5>& z);
uint32_t load_tracer(Zone<Iw4>& z);
uint32_t load_vehicle(Zone<Iw4>& z);
// IW4: one pointer followed as a sound alias record, a list of 31, a list of 16 models,
// a list of 37 strings.
void sound_alias(Zone<Iw4>& z, uint64_t ptr);
void sound_aliases(Zone<Iw4>& z, uint64_t ptr);
void assets(Zone<Iw4>& z, uint64_t ptr);
void strings(Zone<Iw4>& z, uint64_t ptr);
// T5: the u32 at a zone offset ("4 bytes at 0x{:x} run past the zone" past its end),
// the same as a count, and the pointer there followed as a model or string list; a
// definition or flame table pointer followed and walked when read inline now.
uint32_t at(Zone<T5>& z, uint64_t offset);
uint64_t count(Zone<T5>& z, uint64_t offset);
void models(Zone<T5>& z, uint64_t offset);
void strings(Zone<T5>& z, uint64_t offset, uint64_t n);
void load_def(Zone<T5>& z, uint64_t ptr);
void flame_table(Zone<T5>& z, uint64_t ptr);

// Effects and impact-effect tables.
template <typename Game>
uint32_t load_fx(Zone<Game>& z);
template <typename Game>
uint32_t load_impactfx(Zone<Game>& z);
// IW4: one visual of an element of `elem_type`; `slot` is the pointer field's zone offset.
void load_visual(Zone<Iw4>& z, uint8_t elem_type, uint64_t ptr, uint64_t slot);

// Menus: lists and menus of the three games, T5 fonts and localized strings.
template <typename Game>
uint32_t load_menulist(Zone<Game>& z);
uint32_t load_menu(Zone<Iw3>& z);
uint32_t load_menu(Zone<Iw4>& z);
uint32_t load_menu(Zone<T5>& z);
uint32_t load_font(Zone<T5>& z);
uint32_t load_localize(Zone<T5>& z);
// The deepest nesting of IW4 statements, handler sets and supporting data a menu may
// hold; deeper fails "menu records nest deeper than {} levels".
inline constexpr int MAX_MENU_DEPTH = 64;

// Animations with their delta tracks; `byte_indices` is frameCount < 256.
template <typename Game>
uint32_t load_xanim(Zone<Game>& z);
template <typename Game>
void load_delta_quat(Zone<Game>& z, uint64_t ptr, bool byte_indices, uint32_t frame_size);
void load_delta_trans(Zone<Iw4>& z, uint64_t ptr, bool byte_indices);

// Sounds: IW3 and IW4 alias lists, curves and loaded sounds; the T5 bank and patches.
template <typename Game>
uint32_t load_sound(Zone<Game>& z);
template <typename Game>
uint32_t load_sndcurve(Zone<Game>& z);
template <typename Game>
uint32_t load_loaded_sound(Zone<Game>& z);
uint32_t load_sound_patch(Zone<T5>& z);

}  // namespace tesk_bake::iw::zone
