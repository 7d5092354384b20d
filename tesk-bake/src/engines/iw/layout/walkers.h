// The layouts the walkers of the assets the bake passes over (weapons, effects, menus,
// animations, sounds) follow: field offsets per game, the weapon row tables with their
// runs expanded, the effect visual table and the menu type-data tables. Data only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tesk_bake::iw::layout::walkers {

// The one of three per-game layouts that belongs to a game (by its IW4 and T5 flags).
template <typename Game, typename T>
constexpr const T& pick(const T& iw3, const T& iw4, const T& t5) {
  if constexpr (Game::IW4)
    return iw4;
  else if constexpr (Game::IS_T5)
    return t5;
  else
    return iw3;
}

// ---- Weapons -------------------------------------------------------------------------

// What a weapon row's field is followed as. `n` of a row: the inline run's or list's
// length (StringRow, ModelRow, StringList, AliasList, Shorts, Words) or, for PairsAt,
// the offset of the i32 count in the record.
enum class WeaponField : uint8_t {
  String, StringRow, StringList, Model, ModelRow, ModelList, Material, Fx, Alias, AliasList, Shorts, Words,
  PairsA, PairsB, PairsAt, CollMap, PhysPreset, Weapon, Tracer, FlameTable, CountA, CountB,
};
std::string_view weapon_field_name(WeaponField f);

struct WeaponRow {
  uint16_t offset = 0;
  WeaponField kind = WeaponField::String;
  uint16_t n = 0;
};

// A run of `count` like fields `step` bytes apart; one field is a run of one.
struct Run {
  uint16_t first;
  uint16_t count;
  uint16_t step;
  WeaponField kind;
  uint16_t n = 0;
};
constexpr Run one(uint16_t at, WeaponField k, uint16_t n = 0) { return {at, 1, 0, k, n}; }
constexpr Run run(uint16_t first, uint16_t count, uint16_t step, WeaponField k, uint16_t n = 0) {
  return {first, count, step, k, n};
}

template <size_t N, size_t M>
constexpr std::array<WeaponRow, N> expand(const Run (&runs)[M]) {
  std::array<WeaponRow, N> out{};
  size_t k = 0;
  for (const Run& r : runs)
    for (uint16_t i = 0; i < r.count; ++i) {
      if (k == N) throw "more rows than the table holds";
      out[k++] = {static_cast<uint16_t>(r.first + i * r.step), r.kind, r.n};
    }
  if (k != N) throw "fewer rows than the table holds";
  return out;
}

namespace wr {
using enum WeaponField;
inline constexpr Run IW3_WEAPON_RUNS[] = {
    one(0, String),           run(4, 2, 4, String),      one(12, ModelRow, 16),     one(76, Model),
    one(80, StringRow, 33),   one(212, String),          run(332, 2, 4, Fx),        run(340, 45, 4, Alias),
    one(520, AliasList, 29),  run(524, 4, 4, Fx),        run(540, 2, 4, Material),  one(700, ModelRow, 16),
    run(764, 4, 4, Model),    one(780, Material),        one(788, Material),        one(804, String),
    one(812, String),         one(832, String),          run(1072, 2, 4, Material), one(1304, Material),
    one(1316, Material),      one(1340, String),         one(1412, Model),          one(1420, Fx),
    one(1428, Fx),            run(1432, 2, 4, Alias),    one(1704, Fx),             one(1732, Fx),
    one(1736, Alias),         one(1900, String),         one(1908, PairsAt, 1924),  one(1916, PairsAt, 1924),
    one(1904, String),        one(1912, PairsAt, 1928),  one(1920, PairsAt, 1928),  run(2012, 2, 4, String),
    one(2036, String),        run(2152, 2, 4, String),
};
inline constexpr Run IW4_HEADER_RUNS[] = {
    one(16, String), one(24, Shorts, 32), one(32, StringList, 37), one(80, String),
    one(96, Material), one(104, Material), one(136, PairsA), one(144, PairsB),
};
inline constexpr Run IW4_DEF_RUNS[] = {
    one(0, String),           one(8, ModelList, 16),     one(16, Model),           run(24, 2, 8, StringList, 37),
    one(40, String),          run(48, 4, 8, Shorts, 16), run(112, 2, 8, Fx),       run(128, 47, 8, Alias),
    one(504, AliasList, 31),  run(512, 4, 8, Fx),        run(544, 2, 8, Material), one(736, ModelList, 16),
    run(744, 4, 8, Model),    run(776, 3, 16, Material), one(832, String),         one(848, String),
    one(872, String),         run(1104, 4, 8, Material), one(1312, CollMap),       one(1408, Model),
    run(1424, 2, 8, Fx),      run(1440, 2, 8, Alias),    run(1472, 2, 8, Words, 31), run(1488, 2, 8, Fx),
    one(1528, Fx),            one(1536, Alias),          one(1696, String),        one(1712, PairsA),
    one(1704, String),        one(1720, PairsB),         run(1808, 2, 8, String),  one(1856, String),
    one(1904, Words, 20),     run(1912, 2, 8, String),   one(1928, Tracer),        one(1960, Alias),
    one(1968, Fx),            one(1976, String),         run(2000, 11, 8, Alias),
};
inline constexpr Run IW4_VEHICLE_RUNS[] = {
    one(16, String),      one(192, String),     one(200, PhysPreset), one(208, String),    one(448, String),
    one(456, Weapon),     run(488, 2, 8, Alias), run(536, 2, 8, Material), run(560, 4, 8, Alias),
    one(600, Alias),      run(616, 4, 8, Alias), one(656, Alias),      run(672, 4, 16, Alias), one(736, String),
    one(744, Alias),
};
inline constexpr Run T5_VARIANT_RUNS[] = {
    one(12, String), one(20, String), one(16, StringList, 66), one(24, Shorts, 32),
    one(64, String), one(72, String), run(140, 3, 4, Material),
};
inline constexpr Run T5_DEF_RUNS[] = {
    one(0, String),          one(4, ModelList, 16),     one(8, Model),             one(12, String),
    run(16, 2, 4, Shorts, 20), one(60, String),         run(116, 2, 4, Fx),        run(124, 62, 4, String),
    one(372, StringList, 31), run(376, 3, 4, String),   run(400, 4, 4, Fx),        run(416, 2, 4, Material),
    one(780, ModelList, 16), run(784, 4, 4, Model),     one(800, Material),        one(816, Material),
    one(844, String),        run(916, 6, 4, String),    one(1164, String),         one(1400, Material),
    one(808, Material),      run(1420, 2, 4, String),   one(1512, Model),          run(1520, 6, 8, Fx),
    run(1564, 4, 4, String), run(1616, 2, 4, Words, 31), one(1624, Fx),            one(1652, Fx),
    one(1656, String),       one(1836, CountA),         one(1840, CountB),         one(1812, String),
    one(1820, PairsA),       one(1828, PairsA),         one(1816, String),         one(1824, PairsB),
    one(1832, PairsB),       run(1924, 2, 4, String),   one(1948, String),         one(1980, Words, 19),
    run(1984, 3, 4, String), run(2024, 2, 4, String),   run(2032, 2, 4, FlameTable), run(2040, 2, 4, Fx),
};
inline constexpr Run T5_FLAME_RUNS[] = {one(424, String), run(428, 8, 4, Material), run(460, 4, 4, String)};
}  // namespace wr

inline constexpr auto IW3_WEAPON = expand<95>(wr::IW3_WEAPON_RUNS);
inline constexpr auto IW4_WEAPON_HEADER = expand<8>(wr::IW4_HEADER_RUNS);
inline constexpr auto IW4_WEAPON_DEF = expand<118>(wr::IW4_DEF_RUNS);
inline constexpr auto IW4_VEHICLE = expand<26>(wr::IW4_VEHICLE_RUNS);
inline constexpr auto T5_WEAPON_VARIANT = expand<9>(wr::T5_VARIANT_RUNS);
inline constexpr auto T5_WEAPON_DEF = expand<137>(wr::T5_DEF_RUNS);
inline constexpr auto T5_FLAME_TABLE = expand<13>(wr::T5_FLAME_RUNS);

// Record sizes and the header fields read before the rows.
inline constexpr uint32_t IW3_WEAPON_SIZE = 2168;
inline constexpr uint32_t IW4_WEAPON_HEADER_SIZE = 160, IW4_WEAPON_DEF_SIZE = 2192;
inline constexpr uint32_t IW4_PAIR_COUNT_A = 132, IW4_PAIR_COUNT_B = 134, IW4_WEAPON_DEF_PTR = 8;
inline constexpr uint32_t IW4_TRACER_SIZE = 120, IW4_TRACER_MATERIAL = 8, IW4_VEHICLE_SIZE = 1008;
inline constexpr uint32_t T5_WEAPON_VARIANT_SIZE = 228, T5_WEAPON_DEF_SIZE = 2056, T5_WEAPON_DEF_PTR = 8;
inline constexpr uint32_t T5_FLAME_TABLE_SIZE = 476;
// Sound alias lists inside weapons, and the model and string lists (IW4, T5).
inline constexpr uint32_t MODEL_LIST = 16;

// ---- Effects -------------------------------------------------------------------------

enum class Visual : uint8_t { Nothing, Material, Model, LightDef, String, Pair };
std::string_view visual_name(Visual v);

struct FxLayout {
  std::string_view def_type, impact_type;
  uint32_t def_size, count_a, count_b, count_c, elems;
  uint32_t elem_size, elem_type, visual_count, records96_count, records48_count, records96, records48, visuals;
  std::array<uint32_t, 4> strings;  // the element's strings before the extension
  uint32_t string_count;
  uint32_t extension;
  uint32_t last_string;  // after the extension; 0 for none
  uint32_t pair_type;
  std::array<Visual, 14> visual;  // by elemType; 13 and up: nothing
  // The extension record (IW3 and T5 for every element, IW4 for type 3).
  uint32_t ext_size, ext_count_a, ext_count_b, ext_records, ext_shorts;
  // IW4: type 6 reads one record of this size, unwalked; 0 elsewhere.
  uint32_t ext_plain_size;
  uint32_t impact_size, impact_table, impact_rows, impact_row_size;
};

inline constexpr FxLayout IW3_FX{
    "tesk_bake::cod4::zone::raw::FxEffectDef", "tesk_bake::cod4::zone::raw::FxImpactTable",
    32, 16, 20, 24, 28,
    252, 176, 177, 178, 179, 180, 184, 188,
    {216, 220, 224, 0}, 3, 244, 0, 9,
    {Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Model,
     Visual::Nothing, Visual::Nothing, Visual::String, Visual::Pair, Visual::String, Visual::Nothing,
     Visual::Nothing, Visual::Nothing},
    28, 12, 20, 16, 24, 0,
    8, 4, 12, 132};
inline constexpr FxLayout IW4_FX{
    "tesk_bake::mw2::zone::raw::FxEffectDef", "tesk_bake::mw2::zone::raw::FxImpactTable",
    40, 20, 24, 28, 32,
    288, 176, 177, 178, 179, 184, 192, 200,
    {232, 240, 248, 0}, 3, 272, 0, 11,
    {Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Material,
     Visual::Material, Visual::Model, Visual::LightDef, Visual::LightDef, Visual::String, Visual::Pair,
     Visual::String, Visual::Nothing},
    48, 20, 32, 24, 40, 52,
    16, 8, 15, 280};
inline constexpr FxLayout T5_FX{
    "tesk_bake::bo1::zone::raw::FxEffectDef", "tesk_bake::bo1::zone::raw::FxImpactTable",
    60, 16, 20, 24, 28,
    292, 184, 185, 186, 187, 188, 192, 196,
    {224, 228, 232, 252}, 4, 256, 280, 11,
    {Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Material, Visual::Material,
     Visual::Material, Visual::Model, Visual::Nothing, Visual::Nothing, Visual::String, Visual::Pair,
     Visual::String, Visual::Nothing},
    28, 12, 20, 16, 24, 0,
    8, 4, 21, 140};
// IW4: the element types whose extension is read (3 walked, 6 plain).
inline constexpr uint8_t IW4_EXT_WALKED = 3, IW4_EXT_PLAIN = 6;

// ---- Menus ---------------------------------------------------------------------------

// What an item's typeData (IW3, IW4) leads to, by itemType.
enum class TypeData : uint8_t { None, Plain, ListBox, MultiStrings, String };
struct TypeDataRow {
  TypeData kind = TypeData::None;
  uint32_t size = 0;        // the record behind typeData
  uint32_t first = 0;       // ListBox: the string (IW3) or handler set (IW4); MultiStrings: the first string
  uint32_t second = 0;      // ListBox: the material
};
inline constexpr size_t ITEM_TYPES = 32;  // itemType values with a row; any other has none

constexpr std::array<TypeDataRow, ITEM_TYPES> iw3_type_data() {
  std::array<TypeDataRow, ITEM_TYPES> t{};
  for (int i : {0, 4, 9, 10, 11, 14, 16, 17, 18}) t[i] = {TypeData::Plain, 32};
  t[6] = {TypeData::ListBox, 340, 288, 336};
  t[12] = {TypeData::MultiStrings, 392, 0, 0};
  t[13] = {TypeData::String};
  return t;
}
constexpr std::array<TypeDataRow, ITEM_TYPES> iw4_type_data() {
  std::array<TypeDataRow, ITEM_TYPES> t{};
  for (int i : {0, 4, 9, 10, 11, 14, 16, 17, 18, 22, 23}) t[i] = {TypeData::Plain, 32};
  t[20] = {TypeData::Plain, 28};
  t[21] = {TypeData::Plain, 4};
  t[6] = {TypeData::ListBox, 336, 288, 328};
  t[12] = {TypeData::MultiStrings, 648, 0, 0};
  t[13] = {TypeData::String};
  return t;
}
inline constexpr auto IW3_TYPE_DATA = iw3_type_data();
inline constexpr auto IW4_TYPE_DATA = iw4_type_data();
inline constexpr uint32_t MULTI_STRINGS = 64;

// T5: typeData by itemType, a Type record's focusRef, and a focus def's focusData.
enum class T5TypeData : uint8_t { None, TypeRecord, Expression, FocusDef };
enum class T5Focus : uint8_t { None, FocusDef, Plain8 };
enum class T5FocusData : uint8_t { None, ListBox, Plain36, MultiDef, StringRecord };
constexpr std::array<T5TypeData, ITEM_TYPES> t5_type_data() {
  std::array<T5TypeData, ITEM_TYPES> t{};
  for (int i : {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22}) t[i] = T5TypeData::TypeRecord;
  t[2] = t[6] = T5TypeData::Expression;
  t[19] = t[21] = T5TypeData::FocusDef;
  return t;
}
constexpr std::array<T5Focus, ITEM_TYPES> t5_focus_ref() {
  std::array<T5Focus, ITEM_TYPES> t{};
  for (int i : {3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16, 20, 22}) t[i] = T5Focus::FocusDef;
  t[15] = T5Focus::Plain8;
  return t;
}
constexpr std::array<T5FocusData, ITEM_TYPES> t5_focus_data() {
  std::array<T5FocusData, ITEM_TYPES> t{};
  t[4] = T5FocusData::ListBox;
  for (int i : {5, 7, 8, 9, 12, 13, 14, 16, 22, 30}) t[i] = T5FocusData::Plain36;
  t[10] = T5FocusData::MultiDef;
  t[11] = T5FocusData::StringRecord;
  return t;
}
inline constexpr auto T5_TYPE_DATA = t5_type_data();
inline constexpr auto T5_FOCUS_REF = t5_focus_ref();
inline constexpr auto T5_FOCUS_DATA = t5_focus_data();

// The longest key-handler chain IW3 and IW4 follow, and the longest T5 chain.
inline constexpr uint32_t IW_CHAIN_LINKS = 4096, T5_CHAIN_LINKS = 4095;

// ---- Animations ----------------------------------------------------------------------

struct XAnimLayout {
  std::string_view type;
  uint32_t size;
  uint32_t name, byte_count, short_count, int_count, extra_byte_count, extra_int_count, frame_count;
  uint32_t part_count, note_count, extra_short_count, index_count;
  uint32_t names, notes, delta_part, byte_data, short_data, int_data, extra_shorts, extra_bytes, extra_ints, indices;
  uint32_t delta_part_size;
};
inline constexpr XAnimLayout IW3_XANIM{"tesk_bake::cod4::zone::raw::XAnimParts", 88, 0, 4, 6, 8, 10, 12, 14, 27, 28, 32,
                                       36, 48, 80, 84, 52, 56, 60, 64, 68, 72, 76, 8};
inline constexpr XAnimLayout IW4_XANIM{"tesk_bake::mw2::zone::raw::XAnimParts", 136, 0, 8, 10, 12, 14, 16, 18, 30, 31,
                                       36, 40, 56, 120, 128, 64, 72, 80, 88, 96, 104, 112, 24};
inline constexpr XAnimLayout T5_XANIM{"tesk_bake::bo1::zone::raw::XAnimParts", 104, 0, 4, 6, 8, 10, 12, 14, 33, 34, 40,
                                      44, 64, 96, 100, 68, 72, 76, 80, 84, 88, 92, 8};
// Frame indices are single bytes below this many frames.
inline constexpr uint32_t BYTE_INDEX_FRAMES = 256;

// ---- Sounds --------------------------------------------------------------------------

struct SoundLayout {
  std::string_view list_type, curve_type, loaded_type;
  uint32_t list_size, aliases, alias_count;
  uint32_t alias_size, string_count, sound_file, curve, speaker_map;
  uint32_t file_size, file_loaded;  // the loaded sound pointer, also the first of the two strings
  uint32_t speaker_size, speaker_string;
  uint32_t curve_size;
  uint32_t loaded_size, loaded_length, loaded_data;
};
inline constexpr SoundLayout IW3_SOUND{"tesk_bake::cod4::zone::raw::SndAliasList", "tesk_bake::cod4::zone::raw::SndCurve",
                                       "tesk_bake::cod4::zone::raw::LoadedSound",
                                       12, 4, 8, 92, 4, 16, 72, 88, 12, 4, 408, 4, 72, 44, 12, 40};
inline constexpr SoundLayout IW4_SOUND{"tesk_bake::mw2::zone::raw::SndAliasList", "tesk_bake::mw2::zone::raw::SndCurve",
                                       "tesk_bake::mw2::zone::raw::LoadedSound",
                                       24, 8, 16, 136, 5, 40, 104, 128, 24, 8, 80, 8, 144, 64, 32, 56};
// IW4 speaker maps: four channel arrays of 8-byte elements, each after its count.
inline constexpr std::array<uint32_t, 4> IW4_CHANNEL_COUNTS{16, 32, 48, 64}, IW4_CHANNELS{24, 40, 56, 72};

}  // namespace tesk_bake::iw::layout::walkers
