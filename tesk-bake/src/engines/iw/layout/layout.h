// The shape of one game's layout record: its asset types and the field tables of the zone
// records its readers touch. Each game's record (iw3.h, iw4.h, t5.h) is data only; the
// readers look offsets, widths, counts and flags up in it at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "engines/iw/stream/stream.h"

namespace tesk_bake::iw::layout {

// Which reader a type dispatches to; `Later` marks readers of record families not built
// yet, which fail with the unsupported-type message until they are.
enum class Reader : uint8_t {
  None, Later, MapEnts, RawFile, StringTable, Image, Material, Techset, VertexDecl, VertexShader, PixelShader,
  LightDef, PhysPreset, XGlobals, XModelPieces, GameWorldMp, ComWorld, XModel, XModelSurfs, ClipMap, PhysCollMap,
  PhysConstraints, Destructible, Glasses, GameWorld, GfxWorld, FxWorld, Weapon, Tracer, Vehicle, Fx, ImpactFx,
  MenuList, Menu, Font, Localize, XAnim, Sound, SndCurve, LoadedSound, SoundPatch,
};
std::string_view reader_name(Reader r);

struct TypeRow {
  uint8_t number;
  std::string_view name;
  Reader reader;
  std::string_view reader_path;  // the reader's name in the game's zone module, "" for none
  bool stop;                     // a lenient walk stops at an asset-list entry of this type
  uint8_t fold;                  // the type it is filed under (itself when not folded)
};

// FNV-1a of a record or field name. Each row carries its own, and each list of rows an
// index by it, so a lookup by name probes a slot or two.
constexpr uint32_t name_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// Rows (records, fields) by name: open addressing over 256 slots from the hash's low
// byte; a slot holds the row's position + 1, 0 when empty. The rows of one list differ
// in hash (a table breaking that fails to compile), so a lookup at run time compares
// hash and length only.
using NameIndex = std::array<uint8_t, 256>;
template <typename Row>
constexpr NameIndex index_names(std::span<const Row> rows) {
  NameIndex ix{};
  if (rows.size() > 255) throw "more rows than a name index holds";  // a compile-time error
  for (size_t k = 0; k < rows.size(); ++k) {
    size_t i = rows[k].hash & 255;
    for (; ix[i] != 0; i = (i + 1) & 255)
      if (rows[ix[i] - 1].hash == rows[k].hash) throw "two rows share a name hash";
    ix[i] = static_cast<uint8_t>(k + 1);
  }
  return ix;
}

// How a field is followed.
enum class Follow : uint8_t { Value, Name, String, Array, Asset, Runtime };
std::string_view follow_name(Follow f);

struct Field {
  std::string_view name;
  uint32_t offset;
  uint32_t width;
  Follow follow = Follow::Value;
  uint32_t elem_size = 0;       // arrays: bytes per element
  std::string_view count = {};  // arrays: the field or rule giving the count
  uint32_t align = 0;
  bool shared = false;  // offset pointers accepted
  int push = -1;        // block pushed for the inline read, -1 for none
  int asset = -1;       // followed asset type, -1 for none
  uint32_t hash = name_hash(name);
};

struct Record {
  std::string_view name;
  std::string_view type_path;  // as "struct {} read from a runtime block" names it
  uint32_t size;
  std::span<const Field> fields;
  uint32_t hash = name_hash(name);
  NameIndex index = index_names<Field>(fields);
};

// A record or field name to look up, with its hash; from a literal, as the readers
// write them, the hash is computed where the reader is compiled.
struct Name {
  std::string_view text;
  uint32_t hash;
  template <size_t N>
  consteval Name(const char (&s)[N]) : text(s, N - 1), hash(name_hash(text)) {}
  constexpr Name(std::string_view s) : text(s), hash(name_hash(s)) {}
};

// The row of that name, or null; at most 255 rows, so some slot is always empty.
template <typename Row>
constexpr const Row* find_name(std::span<const Row> rows, const NameIndex& ix, Name name) {
  for (size_t i = name.hash & 255;; i = (i + 1) & 255) {
    const uint8_t k = ix[i];
    if (k == 0) return nullptr;
    const Row& r = rows[k - 1];
    if (r.hash != name.hash) continue;
    if (std::is_constant_evaluated() ? r.name == name.text : r.name.size() == name.text.size()) return &r;
    return nullptr;
  }
}

constexpr const Field& field(const Record& r, Name name) {
  if (const Field* f = find_name<Field>(r.fields, r.index, name)) return *f;
  throw "no such field";  // a compile-time error in constant evaluation
}

// One game.
struct Game {
  const stream::Abi& abi;
  uint32_t header_size;       // zone header, not interpreted
  uint32_t list_header_size;  // asset list header
  uint32_t entry_size;
  uint8_t last_type;
  std::span<const TypeRow> types;
  uint64_t stop_mask;
  bool lenient;  // the game has a lenient walk
  std::string_view unsupported;
  std::span<const Record> records;
  NameIndex record_index = index_names<Record>(records);
};

constexpr uint64_t stop_mask_of(std::span<const TypeRow> types) {
  uint64_t m = 0;
  for (const TypeRow& t : types)
    if (t.stop) m |= uint64_t{1} << t.number;
  return m;
}

}  // namespace tesk_bake::iw::layout
