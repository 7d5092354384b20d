// The shape of one game's layout record: its asset types and the field tables of the zone
// records its readers touch. Each game's record (iw3.h, iw4.h, t5.h) is data only; the
// readers look offsets, widths, counts and flags up in it at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// FNV-1a of a record or field name. Each row carries its own, so a lookup by name
// compares one word per row and the text only where the words match.
constexpr uint32_t name_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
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

constexpr const Field& field(const Record& r, Name name) {
  for (const Field& f : r.fields)
    if (f.hash == name.hash && f.name == name.text) return f;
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
};

constexpr uint64_t stop_mask_of(std::span<const TypeRow> types) {
  uint64_t m = 0;
  for (const TypeRow& t : types)
    if (t.stop) m |= uint64_t{1} << t.number;
  return m;
}

}  // namespace tesk_bake::iw::layout
