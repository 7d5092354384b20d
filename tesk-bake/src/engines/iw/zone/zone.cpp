/*
 * Turns a zone's asset list into indexes into `assets`. `walk` checks the header, loads the script
 * strings, then passes each entry's header pointer through `asset` to `asset_at`, which either has
 * `dispatch` pick a reader for an inline body or resolves an alias to an index registered earlier.
 * Results are filed through `link`, which merges definitions and references by type and name. The
 * steps share the stream's one read position, so data must be consumed in the order the zone
 * stores it. An error throws, and the half-built zone is lost.
 */
#include "engines/iw/zone/zone.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "engines/iw/assets/assets.h"

namespace tesk_bake::iw::zone {

using stream::le;
using stream::Slot;

// Indexes into the earlier zone's assets stay valid: its vector moves in whole, new assets are
// appended, and placeholders are filled in place. `entries` lists this zone's assets only.
template <typename Game>
Zone<Game> Zone<Game>::walk(View bytes, std::optional<Zone> earlier, bool lenient, const OnAsset& on_asset) {
  constexpr const layout::Game& G = Game::G;
  const size_t ptr = G.abi.ptr_size;
  if (bytes.size() < size_t{G.header_size} + G.list_header_size)
    tesk::fail("zone is {} bytes, too short for a header", bytes.size());
  // The header's first word is the size of what follows it: more than that is a zone cut
  // short, whose assets would be read up to wherever it ends.
  const uint32_t said = le<uint32_t>(bytes.data());
  // The subtraction cannot wrap, as the length check above has passed. Spare bytes after the
  // stated size are accepted.
  if (said > bytes.size() - G.header_size)
    tesk::fail("the zone says it holds {} bytes after its header, {} are there", said, bytes.size() - G.header_size);
  Zone z(bytes);
  // The stream starts afresh, so only names link the two zones: the slots registered while reading
  // the earlier one are gone.
  if (earlier) {
    z.assets = std::move(earlier->assets);
    z.names = std::move(earlier->names);
    z.missing = std::move(earlier->missing);
    earlier.reset();
  }
  stream::Stream& s = z.stream;
  s.push(G.abi.default_block);
  // The list header is taken raw: the stream moves on, no allocation is recorded.
  if (s.data.size() - s.pos < G.list_header_size)
    throw s.fail(fmt::format("raw read of {} bytes runs past the zone", G.list_header_size));
  View head = s.data.subspan(s.pos, G.list_header_size);
  s.pos += G.list_header_size;
  // Record 0 of the game's layout is the list header and record 1 an asset entry. Fields are found
  // by name so that one template fits each game's offsets.
  const auto& lh = layout::field(G.records[0], "stringCount");
  int32_t string_count = le<int32_t>(head.data() + lh.offset);
  int32_t asset_count = le<int32_t>(head.data() + layout::field(G.records[0], "assetCount").offset);
  uint64_t strings_ptr = s.ptr_at(head, layout::field(G.records[0], "strings").offset);
  uint64_t assets_ptr = s.ptr_at(head, layout::field(G.records[0], "assets").offset);
  // The counts are signed; a negative one cast to `size_t` below would become an enormous size.
  if (string_count < 0 || asset_count < 0) tesk::fail("zone header counts are negative");
  if (strings_ptr != 0) {
    s.align(4);
    View list = s.load(static_cast<size_t>(string_count) * ptr);
    for (int32_t i = 0; i < string_count; ++i) {
      if (list.size() < (size_t(i) + 1) * ptr) break;  // a runtime default block gives no bytes
      auto text = s.xstring(s.ptr_at(list, size_t(i) * ptr));
      // A null pointer still takes a place, as an empty string, so later strings keep their list
      // positions.
      s.strings.push_back(text ? std::move(*text) : std::string());
    }
  }
  if (assets_ptr != 0) {
    s.align(4);
    // Taken after the alignment and before the load, so that it is the zone offset of entry 0.
    size_t at = s.pos;
    View list = s.load(static_cast<size_t>(asset_count) * G.entry_size);
    // The entries are in the zone now, so their count is real: size the indexes once.
    z.names.reserve(z.names.size() + static_cast<size_t>(asset_count));
    // Each new asset reads a header of at least 8 bytes after the list, so the zone's
    // rest bounds them too: a list of empty entries reserves nothing it will not use.
    const size_t can_hold = std::min<size_t>(static_cast<size_t>(asset_count), (s.data.size() - s.pos) / 8);
    // A list claiming 1000 entries with 800 bytes left after it reserves min(1000, 800 / 8) = 100.
    z.assets.reserve(z.assets.size() + can_hold);
    z.entries.reserve(can_hold);
    s.slots.reserve(s.slots.size() + can_hold);
    const size_t hdr = layout::field(G.records[1], "header").offset;
    for (uint32_t i = 0; i < static_cast<uint32_t>(asset_count) && (size_t{i} + 1) * G.entry_size <= list.size(); ++i) {
      View e = list.subspan(size_t{i} * G.entry_size, G.entry_size);
      uint32_t raw = le<uint32_t>(e.data());
      // This check comes before the value is used as a shift count on `stop_mask` and as an index
      // into `G.types`.
      if (raw > G.last_type) tesk::fail("asset {}: unknown asset type {}", i, static_cast<int32_t>(raw));
      auto type = static_cast<AssetType>(raw);
      // Bit `raw` of the mask marks a stop type: type 5 tests bit 5. The walk cannot skip just
      // this asset, because the next one's start is known only once this one has been read.
      if (lenient && G.lenient && (G.stop_mask >> raw & 1)) {
        z.stopped_at = std::pair{i, type};
        break;
      }
      s.enter_entry(i, id<Game>(type));
      // The third argument is the zone offset of the entry's pointer field. With a list at 1000,
      // 8-byte entries and the pointer at 4, entry 2 gives 1000 + 16 + 4 = 1020.
      auto index = z.asset(type, s.ptr_at(e, hdr), at + size_t{i} * G.entry_size + hdr);
      s.leave();
      // A null header pointer gives no index, so `entries` can be shorter than the list; the
      // callback gets the list position. Its asset reference holds only until `assets` next grows.
      if (index) {
        z.entries.push_back({type, *index});
        if (on_asset) on_asset(i, z.assets[*index]);
      }
    }
  }
  s.pop();
  return z;
}

namespace {
// Chooses by the game's type table, not by the type's number, which differs between games. `if
// constexpr` keeps out calls to readers declared for other games; such a case breaks out to the
// failure at the end.
template <typename Game>
uint32_t dispatch(Zone<Game>& z, typename Game::AssetType type) {
  switch (Game::G.types[static_cast<uint8_t>(type)].reader) {
    case layout::Reader::MapEnts:
      return load_mapents(z);
    case layout::Reader::RawFile:
      return load_rawfile(z);
    case layout::Reader::Image:
      return load_image(z);
    case layout::Reader::Material:
      return load_material(z);
    case layout::Reader::Techset:
      return load_techset(z);
    case layout::Reader::LightDef:
      return load_lightdef(z);
    case layout::Reader::PhysPreset:
      return load_physpreset(z);
    case layout::Reader::ComWorld:
      return load_comworld(z, type);
    case layout::Reader::XModel:
      return load_xmodel(z);
    case layout::Reader::PhysConstraints:
      if constexpr (Game::IS_T5) return load_phys_constraints(z);
      break;
    case layout::Reader::Destructible:
      if constexpr (Game::IS_T5) return load_destructible(z);
      break;
    case layout::Reader::GameWorld:
      if constexpr (Game::IS_T5) return load_gameworld(z, type);
      break;
    case layout::Reader::Glasses:
      if constexpr (Game::IS_T5) return load_glasses(z);
      break;
    case layout::Reader::PhysCollMap:
      if constexpr (Game::IW4) return load_physcollmap(z);
      break;
    case layout::Reader::ClipMap:
      return load_clipmap(z, type);
    case layout::Reader::GfxWorld:
      return load_gfxworld(z);
      break;
    case layout::Reader::FxWorld:
      if constexpr (Game::IW4) return load_fxworld(z);
      break;
    case layout::Reader::XModelSurfs:
      if constexpr (Game::IW4) return load_xmodelsurfs(z);
      break;
    case layout::Reader::GameWorldMp:
      if constexpr (!Game::IS_T5) return load_gameworld_mp(z);
      break;
    case layout::Reader::XModelPieces:
      if constexpr (!Game::IW4) return load_xmodelpieces(z);
      break;
    case layout::Reader::XGlobals:
      if constexpr (Game::IS_T5) return load_xglobals(z);
      break;
    case layout::Reader::VertexDecl:
      if constexpr (Game::IW4) return load_vertexdecl(z);
      break;
    case layout::Reader::VertexShader:
    case layout::Reader::PixelShader:
      if constexpr (Game::IW4) return load_shader_asset(z, type);
      break;
    case layout::Reader::Weapon:
      return load_weapon(z);
    case layout::Reader::Tracer:
      if constexpr (Game::IW4) return load_tracer(z);
      break;
    case layout::Reader::Vehicle:
      if constexpr (Game::IW4) return load_vehicle(z);
      break;
    case layout::Reader::Fx:
      return load_fx(z);
    case layout::Reader::ImpactFx:
      return load_impactfx(z);
    case layout::Reader::MenuList:
      return load_menulist(z);
    case layout::Reader::Menu:
      return load_menu(z);
    case layout::Reader::Font:
      if constexpr (Game::IS_T5) return load_font(z);
      break;
    case layout::Reader::Localize:
      if constexpr (Game::IS_T5) return load_localize(z);
      break;
    case layout::Reader::XAnim:
      return load_xanim(z);
    case layout::Reader::Sound:
      return load_sound(z);
    case layout::Reader::SndCurve:
      if constexpr (!Game::IS_T5) return load_sndcurve(z);
      break;
    case layout::Reader::LoadedSound:
      if constexpr (!Game::IS_T5) return load_loaded_sound(z);
      break;
    case layout::Reader::SoundPatch:
      if constexpr (Game::IS_T5) return load_sound_patch(z);
      break;
    case layout::Reader::StringTable:
      // For IW3 the return is compiled out and the case runs on to the failure below.
      if constexpr (!std::is_same_v<Game, Iw3>) return load_stringtable(z);
      [[fallthrough]];
    default:
      break;
  }
  throw z.stream.fail(fmt::format(fmt::runtime(Game::G.unsupported), id<Game>(type)));
}

// Registers the asset-list or record field at zone offset `slot` as naming `index`.
void register_field(stream::Stream& s, uint64_t slot, uint32_t index) {
  if (auto key = s.key_of(slot)) s.register_slot(*key, Slot{Slot::Asset{index}});
}
}  // namespace

// Expects a non-zero pointer, and either gives an index or throws: the empty optional comes from
// `asset` alone.
template <typename Game>
std::optional<uint32_t> Zone<Game>::asset_at(AssetType type, uint64_t v, std::optional<uint64_t> slot) {
  if (stream.inline_ptr(v)) {
    // `depth` counts the bodies now being read, so 32 may be open at once and a 33rd fails. This
    // bounds the recursion through the readers.
    if (depth >= MAX_ASSET_DEPTH)
      throw stream.fail(fmt::format("assets nest deeper than {} levels", MAX_ASSET_DEPTH));
    stream.push(0);
    std::optional<uint64_t> key;
    // The insert slot is reserved before the body is read, to keep its place in the stream, but
    // registered afterwards, when the index is known.
    if (stream.insert_ptr(v)) key = stream.insert_slot();
    // A field the stream has passed keeps its key through the read (every allocation
    // the read adds starts past it): look it up now and fetch both slots' rows early.
    const bool passed = slot && *slot < stream.pos;
    std::optional<uint64_t> field_key = passed ? stream.key_of(*slot) : std::nullopt;
    if (key) stream.slots.prefetch(*key);
    if (field_key) stream.slots.prefetch(*field_key);
    ++depth;
    uint32_t index = dispatch(*this, type);
    --depth;
    stream.pop();
    if (key) stream.register_slot(*key, Slot{Slot::Asset{index}});
    if (passed) {
      if (field_key) stream.register_slot(*field_key, Slot{Slot::Asset{index}});
    } else if (slot) {
      // A field at or past the old read position has its key looked up only now, as the read may
      // have added the allocation that covers it.
      register_field(stream, *slot, index);
    }
    return index;
  }
  Slot found = stream.alias(v);
  if (auto* a = std::get_if<Slot::Asset>(&found.what)) {
    // In T5 a field holding an alias is registered too, so a later pointer to that field finds the
    // same asset.
    if constexpr (Game::IS_T5) {
      if (slot) register_field(stream, *slot, a->index);
    }
    return a->index;
  }
  throw stream.fail(fmt::format("{} pointer aliases a data slot", id<Game>(type)));
}

// Only a null pointer fails; an empty string passes. A leading "," is kept, since `link` needs it
// to tell a reference from a definition.
template <typename Game>
std::string Zone<Game>::name(AssetType type, uint64_t v) {
  auto s = stream.xstring(v);
  if (!s) throw stream.fail(fmt::format("{} name is missing", id<Game>(type)));
  return std::move(*s);
}

// The index given may belong to an asset filed before, in which case `a` is dropped unless it
// fills a placeholder. Types with the same fold share one set of names.
template <typename Game>
uint32_t Zone<Game>::link(AssetType type, std::string nm, Asset a) {
  type = fold<Game>(type);
  const uint32_t next = static_cast<uint32_t>(assets.size());
  // ",foo" looks up "foo", and whatever the reader put in `a` is discarded. Only one comma is
  // removed.
  if (!nm.empty() && nm[0] == ',') {
    // A reference to another zone's asset: its index, or a placeholder until defined.
    nm.erase(0, 1);
    // `next` is the index the new asset will have if the name is new. The name is read back from
    // the map key below because `nm` has been moved from.
    auto [it, fresh] = names.try_emplace(std::pair{type, std::move(nm)}, next);
    if (fresh) {
      assets.push_back(Placeholder{type, it->first.second});
      missing.push_back(it->first);
    }
    return it->second;
  }
  auto [it, fresh] = names.try_emplace(std::pair{type, std::move(nm)}, next);
  if (fresh) {
    assets.push_back(std::move(a));
    return next;
  }
  uint32_t i = it->second;
  if (std::holds_alternative<Placeholder>(assets[i])) {
    // The definition replaces the placeholder in place; the first definition stays.
    assets[i] = std::move(a);
    // A key enters `missing` only when its placeholder is made, so there is one to remove. This
    // also settles references left open by the earlier zone.
    std::erase(missing, it->first);
  }
  return i;
}

// Expects the name without its leading ",". The index can be that of a placeholder, so a caller
// that needs the definition must check what the asset holds.
template <typename Game>
std::optional<uint32_t> Zone<Game>::find(AssetType type, std::string_view nm) const {
  auto it = names.find({fold<Game>(type), std::string(nm)});
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// The header declares these instantiations `extern`, so the member templates defined here are
// compiled only in this unit; another game needs a line in both places.
template struct Zone<Iw3>;
template struct Zone<Iw4>;
template struct Zone<T5>;

}  // namespace tesk_bake::iw::zone
