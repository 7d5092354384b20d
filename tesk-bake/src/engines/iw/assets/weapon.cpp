// Weapon walkers: one row walker over the games' weapon tables, fed by the record's bytes
// (IW3, IW4) or by u32 reads at zone offsets (T5, whose variant may sit unaligned).
// Every array here accepts offset pointers; only arrays read inline now are walked.

#include <limits>

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/reader_support.h"

namespace tesk_bake::iw::zone {

namespace {

using walk::file;
using walk::zone_offset;
namespace W = layout::walkers;
using W::WeaponField;
using W::WeaponRow;
using stream::le;

// The base of a T5 record that has no bytes. It is the largest offset, so it cannot be mistaken
// for offset 0, the start of the zone.
constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
// Stops at `NONE` instead of wrapping: plain addition would turn `NONE` + 4 into 3, an offset that
// looks valid.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > NONE - b ? NONE : a + b; }

// A sound alias record: one pointer-size element whose pointer is the alias name.
template <typename Game>
void alias(Zone<Game>& z, uint64_t ptr) {
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  auto a = s.array(ptr, true, 4, P, 1);
  // The name follows the pointer in the stream only when the record was read now; a shared alias
  // had its name passed earlier.
  if (a && a->fresh && a->bytes.size() >= P) s.skip_string(s.ptr_at(a->bytes, 0));
}

template <typename Game>
void alias_list(Zone<Game>& z, uint64_t ptr, uint64_t n) {
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  auto a = s.array(ptr, true, 4, P, n);
  if (!a || !a->fresh) return;
  // All pointers are loaded before the first alias behind them, so this loop runs after the whole
  // array.
  for (size_t at = 0; at + P <= a->bytes.size(); at += P) alias(z, s.ptr_at(a->bytes, at));
}

// The list has a fixed length, `MODEL_LIST`, with no count in the record.
template <typename Game>
void model_list(Zone<Game>& z, uint64_t ptr) {
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  auto a = s.array(ptr, true, 4, P, W::MODEL_LIST);
  if (!a || !a->fresh) return;
  // Each model is passed with the zone offset of its own pointer: the third one, with 4-byte
  // pointers, is at `base + 8`.
  const uint64_t base = zone_offset(z, a->bytes);
  for (size_t at = 0; at + P <= a->bytes.size(); at += P)
    z.asset(Game::AssetType::XModel, s.ptr_at(a->bytes, at), base + at);
}

template <typename Game>
void string_list(Zone<Game>& z, uint64_t ptr, uint64_t n) {
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  auto a = s.array(ptr, true, 4, P, n);
  if (!a || !a->fresh) return;
  // The bound takes whole pointers only, so an empty view ends the loop at once.
  for (size_t at = 0; at + P <= a->bytes.size(); at += P) s.skip_string(s.ptr_at(a->bytes, at));
}

// A weapon record's fields: its bytes (IW3, IW4) or its zone offset (T5, read with `at`).
template <typename Game>
struct Fields {
  Zone<Game>& z;
  // T5 reads through `base` and leaves `bytes` empty; IW3 and IW4 read from `bytes` and need
  // `base` just for slots.
  uint64_t base;
  View bytes;
  uint64_t ptr(uint32_t off) const {
    // The T5 branch goes back to the zone for each value. The others read the view with no bounds
    // test, so the caller must supply a whole record.
    if constexpr (Game::IS_T5)
      return at(z, sat_add(base, off));
    else if constexpr (Game::G.abi.ptr_size == 8)  // the width is the game's: no test per row
      return le<uint64_t>(bytes.data() + off);
    else
      return le<uint32_t>(bytes.data() + off);
  }
  uint64_t slot(uint32_t off) const { return sat_add(base, off); }
};

// Lengths for the `PairsA` and `PairsB` rows. IW4 weapons fill them from the header before
// walking; T5 fills them from `CountA` and `CountB` rows on the way, so there a count row must
// precede the pairs it measures. Otherwise they stay 0.
struct Counts {
  uint64_t a = 0, b = 0;
};

// Follows the pointers of one record in the order of `rows`, which must therefore be the order of
// the data in the stream. A missing, extra or misplaced row would make the later ones read the
// wrong bytes.
template <typename Game, size_t N>
void walk_rows(const Fields<Game>& f, const std::array<WeaponRow, N>& rows, Counts& counts) {
  using AT = typename Game::AssetType;
  Zone<Game>& z = f.z;
  stream::Stream& s = z.stream;
  const uint32_t P = static_cast<uint32_t>(Game::G.abi.ptr_size);
  // Takes the pointer's value and its place from the same offset, so the two cannot drift apart.
  auto asset = [&](AT t, uint32_t off) { z.asset(t, f.ptr(off), f.slot(off)); };
  for (const WeaponRow& r : rows) {
    switch (r.kind) {
      case WeaponField::String:
        if (Game::IW4 || Game::IS_T5 || r.offset != 0) s.skip_string(f.ptr(r.offset));  // IW3's name is read first
        break;
      case WeaponField::StringRow:
        // The pointers lie in the record itself. With `offset` 16, `n` 3 and 4-byte pointers, the
        // strings at 16, 20 and 24 are followed.
        for (uint32_t i = 0; i < r.n; ++i) s.skip_string(f.ptr(r.offset + i * P));
        break;
      case WeaponField::StringList:
        // Here the record holds one pointer to an array of `n` string pointers, unlike
        // `StringRow`.
        string_list(z, f.ptr(r.offset), r.n);
        break;
      case WeaponField::Model:
        asset(AT::XModel, r.offset);
        break;
      case WeaponField::ModelRow:
        for (uint32_t i = 0; i < r.n; ++i) asset(AT::XModel, r.offset + i * P);
        break;
      case WeaponField::ModelList:
        model_list(z, f.ptr(r.offset));
        break;
      case WeaponField::Material:
        asset(AT::Material, r.offset);
        break;
      case WeaponField::Fx:
        asset(AT::Fx, r.offset);
        break;
      case WeaponField::Alias:
        alias(z, f.ptr(r.offset));
        break;
      case WeaponField::AliasList:
        alias_list(z, f.ptr(r.offset), r.n);
        break;
      case WeaponField::Shorts:
        s.array(f.ptr(r.offset), true, 2, 2, r.n);
        break;
      case WeaponField::Words:
        s.array(f.ptr(r.offset), true, 4, 4, r.n);
        break;
      case WeaponField::PairsA:
        // Each pair is 8 bytes, so a count of 6 takes 48.
        s.array(f.ptr(r.offset), true, 4, 8, counts.a);
        break;
      case WeaponField::PairsB:
        s.array(f.ptr(r.offset), true, 4, 8, counts.b);
        break;
      case WeaponField::PairsAt:
        if constexpr (!Game::IS_T5) {
          // In this kind `r.n` is the offset of the count inside the record, not a number of
          // elements. A record that ends before the count gives 0.
          const uint64_t n = f.bytes.size() >= r.n + 4u ? detail::non_negative(le<int32_t>(f.bytes.data() + r.n)) : 0;
          s.array(f.ptr(r.offset), true, 4, 8, n);
        }
        break;
      case WeaponField::CountA:
        // This row consumes nothing from the stream; it reads the count in the record by zone
        // offset and keeps it for later rows.
        if constexpr (Game::IS_T5) counts.a = count(z, f.slot(r.offset));
        break;
      case WeaponField::CountB:
        if constexpr (Game::IS_T5) counts.b = count(z, f.slot(r.offset));
        break;
      case WeaponField::FlameTable:
        // A nested record with a row table of its own, walked in full before the next row here.
        if constexpr (Game::IS_T5) flame_table(z, f.ptr(r.offset));
        break;
      case WeaponField::CollMap:
        // Compiled for IW4 alone; a row of this kind does nothing in the other games.
        if constexpr (Game::IW4) asset(AT::PhysCollMap, r.offset);
        break;
      case WeaponField::PhysPreset:
        if constexpr (Game::IW4) asset(AT::PhysPreset, r.offset);
        break;
      case WeaponField::Weapon:
        asset(AT::Weapon, r.offset);
        break;
      case WeaponField::Tracer:
        if constexpr (Game::IW4) asset(AT::Tracer, r.offset);
        break;
    }
  }
}

}  // namespace

uint32_t load_weapon(Zone<Iw3>& z) {
  using AT = cod4::zone::AssetType;
  stream::Stream& s = z.stream;
  s.align(4);
  View rec = s.load(W::IW3_WEAPON_SIZE);
  // The row walker reads this record without bounds tests, so a short or empty one has to be
  // refused before any field is used.
  if (rec.size() < W::IW3_WEAPON_SIZE) throw s.fail("weapon read from a runtime block");
  s.push(Iw3::G.abi.default_block);
  // The name is taken here, ahead of the walk, which is why the walker passes over a string row at
  // offset 0 for IW3.
  std::string nm = z.name(AT::Weapon, s.ptr_at(rec, 0));
  s.enter("weapon", nm);
  Counts counts;
  walk_rows(Fields<Iw3>{z, zone_offset(z, rec), rec}, W::IW3_WEAPON, counts);
  s.leave();
  s.pop();
  return file(z, AT::Weapon, std::move(nm));
}

// Plain functions over the file's local templates, with the IW4 list lengths fixed: 31 aliases and
// 37 strings.
void sound_alias(Zone<Iw4>& z, uint64_t ptr) { alias(z, ptr); }
void sound_aliases(Zone<Iw4>& z, uint64_t ptr) { alias_list(z, ptr, 31); }
void assets(Zone<Iw4>& z, uint64_t ptr) { model_list(z, ptr); }
void strings(Zone<Iw4>& z, uint64_t ptr) { string_list(z, ptr, 37); }

uint32_t load_weapon(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  View h = s.read(W::IW4_WEAPON_HEADER_SIZE, "tesk_bake::mw2::zone::raw::WeaponHeader");
  // Both counts are in the header, but the definition is walked with them too, so they are read
  // before either walk.
  Counts counts{le<uint16_t>(h.data() + W::IW4_PAIR_COUNT_A), le<uint16_t>(h.data() + W::IW4_PAIR_COUNT_B)};
  s.push(Iw4::G.abi.default_block);
  std::string nm = z.name(AT::Weapon, s.ptr_at(h, 0));
  s.enter("weapon", nm);
  // The definition precedes the header's own rows in the stream, so it is walked first. It may be
  // shared, and then only the header's rows remain.
  auto def = s.array(s.ptr_at(h, W::IW4_WEAPON_DEF_PTR), true, 4, W::IW4_WEAPON_DEF_SIZE, 1);
  if (def && def->fresh && def->bytes.size() == W::IW4_WEAPON_DEF_SIZE) {
    s.enter("weapondef");
    walk_rows(Fields<Iw4>{z, zone_offset(z, def->bytes), def->bytes}, W::IW4_WEAPON_DEF, counts);
    s.leave();
  }
  walk_rows(Fields<Iw4>{z, zone_offset(z, h), h}, W::IW4_WEAPON_HEADER, counts);
  s.leave();
  s.pop();
  return file(z, AT::Weapon, std::move(nm));
}

uint32_t load_tracer(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  View h = s.read(W::IW4_TRACER_SIZE, "tesk_bake::mw2::zone::raw::TracerHeader");
  s.push(Iw4::G.abi.default_block);
  std::string nm = z.name(AT::Tracer, s.ptr_at(h, 0));
  // The material's slot is the header's zone offset plus the field's offset.
  z.asset(AT::Material, s.ptr_at(h, W::IW4_TRACER_MATERIAL), zone_offset(z, h) + W::IW4_TRACER_MATERIAL);
  s.pop();
  return file(z, AT::Tracer, std::move(nm));
}

uint32_t load_vehicle(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  View h = s.read(W::IW4_VEHICLE_SIZE, "tesk_bake::mw2::zone::raw::VehicleHeader");
  s.push(Iw4::G.abi.default_block);
  std::string nm = z.name(AT::Vehicle, s.ptr_at(h, 0));
  s.enter("vehicle", nm);
  // The counts stay 0 in this walk, since the rows that fill them act on T5 only.
  Counts counts;
  walk_rows(Fields<Iw4>{z, zone_offset(z, h), h}, W::IW4_VEHICLE, counts);
  s.leave();
  s.pop();
  return file(z, AT::Vehicle, std::move(nm));
}

// Reads from the zone's bytes by offset and leaves the stream's position alone, so a field can be
// read whenever a row needs it, aligned or not.
uint32_t at(Zone<T5>& z, uint64_t offset) { return le<uint32_t>(z.stream.bytes_at(offset, 4).data()); }
uint64_t count(Zone<T5>& z, uint64_t offset) { return at(z, offset); }
// `offset` is where the pointer is stored, not the pointer; it is read first and the list is then
// followed.
void models(Zone<T5>& z, uint64_t offset) { model_list(z, at(z, offset)); }
void strings(Zone<T5>& z, uint64_t offset, uint64_t n) { string_list(z, at(z, offset), n); }

void load_def(Zone<T5>& z, uint64_t ptr) {
  auto def = z.stream.array(ptr, true, 4, W::T5_WEAPON_DEF_SIZE, 1);
  if (!def || !def->fresh) return;
  // Without bytes there is no place in the zone to read from, so the base becomes `NONE` and
  // `sat_add` keeps it there for every field.
  const uint64_t base = def->bytes.empty() ? NONE : zone_offset(z, def->bytes);
  // The definition has its own counts; none are carried over to or from the variant.
  Counts counts;
  walk_rows(Fields<T5>{z, base, {}}, W::T5_WEAPON_DEF, counts);
}

// Works like `load_def` with another size and table: a record that may be shared, walked only when
// it was read now.
void flame_table(Zone<T5>& z, uint64_t ptr) {
  auto t = z.stream.array(ptr, true, 4, W::T5_FLAME_TABLE_SIZE, 1);
  if (!t || !t->fresh) return;
  const uint64_t base = t->bytes.empty() ? NONE : zone_offset(z, t->bytes);
  Counts counts;
  walk_rows(Fields<T5>{z, base, {}}, W::T5_FLAME_TABLE, counts);
}

uint32_t load_weapon(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  stream::Stream& s = z.stream;
  // The variant is loaded where the block stands, unaligned.
  View v = s.load(W::T5_WEAPON_VARIANT_SIZE);
  // A variant that is not whole gets `NONE`, so no field is taken from a partial record.
  const uint64_t base = v.size() == W::T5_WEAPON_VARIANT_SIZE ? zone_offset(z, v) : NONE;
  s.push(T5::G.abi.default_block);
  std::string nm = z.name(AT::Weapon, at(z, base));
  s.enter("weapon", nm);
  // The definition comes right after the name, ahead of what the variant's rows point to. Its
  // pointer is read from the variant by zone offset.
  load_def(z, at(z, sat_add(base, W::T5_WEAPON_DEF_PTR)));
  Counts counts;
  walk_rows(Fields<T5>{z, base, {}}, W::T5_WEAPON_VARIANT, counts);
  s.leave();
  s.pop();
  return file(z, AT::Weapon, std::move(nm));
}

}  // namespace tesk_bake::iw::zone
