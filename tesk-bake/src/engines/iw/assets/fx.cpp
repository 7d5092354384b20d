// Effect walkers: an effect's elements with their records, visuals by element type,
// strings and extension; an impact table's every word as an effect reference. No array
// of an effect accepts an offset pointer.

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/reader_support.h"

namespace tesk_bake::iw::zone {

namespace {

using walk::file;
using walk::zone_offset;
namespace W = layout::walkers;
using W::Visual;
using detail::non_negative;
using stream::le;

// Picks the game's layout table at compile time; the templates below take their offsets, sizes and
// type codes from it.
template <typename Game>
constexpr const W::FxLayout& fx_layout() {
  return W::pick<Game>(W::IW3_FX, W::IW4_FX, W::T5_FX);
}

// One visual, by the kind its element type names.
template <typename Game>
void visual(Zone<Game>& z, Visual kind, uint64_t ptr, uint64_t slot) {
  using AT = typename Game::AssetType;
  // `slot` is the zone offset of the pointer field itself, not of its target. Pair follows nothing
  // here because `element` splits a pair into two Material visuals first.
  switch (kind) {
    case Visual::Material:
      z.asset(AT::Material, ptr, slot);
      break;
    case Visual::Model:
      z.asset(AT::XModel, ptr, slot);
      break;
    case Visual::LightDef:
      z.asset(AT::LightDef, ptr, slot);
      break;
    case Visual::String:
      z.stream.skip_string(ptr);
      break;
    case Visual::Nothing:
    case Visual::Pair:
      break;
  }
}

// An extension record's two arrays, counts first.
template <typename Game>
void extension(Zone<Game>& z, View ext) {
  constexpr const W::FxLayout& L = fx_layout<Game>();
  stream::Stream& s = z.stream;
  // A view shorter than the record is left alone, which keeps the count and pointer reads below in
  // range.
  if (ext.size() < L.ext_size) return;
  const uint64_t a = non_negative(le<int32_t>(ext.data() + L.ext_count_a));
  const uint64_t b = non_negative(le<int32_t>(ext.data() + L.ext_count_b));
  s.array(s.ptr_at(ext, L.ext_records), false, 4, 20, a);
  s.array(s.ptr_at(ext, L.ext_shorts), false, 2, 2, b);
}

// Follows the element's pointers in the order the zone stores their targets. The stream only moves
// on as they are read, so a step left out or swapped would put the later reads at the wrong bytes.
template <typename Game>
void element(Zone<Game>& z, View e) {
  constexpr const W::FxLayout& L = fx_layout<Game>();
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  const uint8_t type = e[L.elem_type];
  const uint8_t visuals = e[L.visual_count];
  // The count byte holds one less than the number of records: 3 means 4 records, 384 bytes here,
  // and 0 still means one.
  s.array(s.ptr_at(e, L.records96), false, 4, 96, uint64_t{e[L.records96_count]} + 1);
  s.array(s.ptr_at(e, L.records48), false, 4, 48, uint64_t{e[L.records48_count]} + 1);
  const uint64_t vp = s.ptr_at(e, L.visuals);
  if (type == L.pair_type) {
    // Each pair is two pointers, so 3 visuals with 4-byte pointers take 24 bytes and give 6
    // materials.
    auto pairs = s.array(vp, false, 4, 2 * P, visuals);
    if (pairs) {
      const uint64_t base = zone_offset(z, pairs->bytes);
      for (size_t at = 0; at + P <= pairs->bytes.size(); at += P)
        visual(z, Visual::Material, s.ptr_at(pairs->bytes, at), base + at);
    }
  } else {
    // A type past the end of the table follows no visual instead of reading outside it.
    const Visual kind = type < L.visual.size() ? L.visual[type] : Visual::Nothing;
    // With a count of 0 or 1 the field is itself the visual's pointer, and the slot lies in the
    // element. From 2 on it points to a list of pointers, and each slot lies in that list: entry 2
    // with 8-byte pointers is at base + 16.
    if (visuals <= 1) {
      visual(z, kind, vp, zone_offset(z, e) + L.visuals);
    } else if (auto list = s.array(vp, false, 4, P, visuals)) {
      const uint64_t base = zone_offset(z, list->bytes);
      for (size_t at = 0; at + P <= list->bytes.size(); at += P) visual(z, kind, s.ptr_at(list->bytes, at), base + at);
    }
  }
  for (size_t k = 0; k < L.string_count; ++k) s.skip_string(s.ptr_at(e, L.strings[k]));
  const uint64_t xp = s.ptr_at(e, L.extension);
  // On IW4 the element type decides the extension: a flat record, a record with two arrays, or
  // none, and then the pointer is not followed. The other games use one record layout whatever the
  // type.
  if constexpr (Game::IW4) {
    if (type == W::IW4_EXT_PLAIN) {
      s.array(xp, false, 4, L.ext_plain_size, 1);
    } else if (type == W::IW4_EXT_WALKED) {
      auto ext = s.array(xp, false, 4, L.ext_size, 1);
      if (ext && ext->fresh) extension(z, ext->bytes);
    }
  } else {
    if (auto ext = s.array(xp, false, 4, L.ext_size, 1)) extension(z, ext->bytes);
  }
  // Offset 0 stands for a layout without this string.
  if (L.last_string) s.skip_string(s.ptr_at(e, L.last_string));
}

}  // namespace

template <typename Game>
uint32_t load_fx(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  constexpr const W::FxLayout& L = fx_layout<Game>();
  stream::Stream& s = z.stream;
  View h = s.read(L.def_size, L.def_type);
  // Each count is raised to 0 on its own before the sum, so 2, -1 and 3 give 5 elements, not 4.
  const uint64_t n = non_negative(le<int32_t>(h.data() + L.count_a)) + non_negative(le<int32_t>(h.data() + L.count_b)) +
                     non_negative(le<int32_t>(h.data() + L.count_c));
  // The header was read in the temp block the caller pushed; what it points to belongs in the
  // default block, so the push comes after that read and is undone before filing.
  s.push(Game::G.abi.default_block);
  std::string nm = z.name(AT::Fx, s.ptr_at(h, 0));
  s.enter("fx", nm);
  auto elems = s.array(s.ptr_at(h, L.elems), false, 4, L.elem_size, n);
  if (elems)
    for (size_t i = 0; (i + 1) * L.elem_size <= elems->bytes.size(); ++i) {
      // The index becomes part of the context of errors raised inside the element, so each enter
      // needs its leave.
      s.enter_index("elem", i);
      element(z, elems->bytes.subspan(i * L.elem_size, L.elem_size));
      s.leave();
    }
  s.leave();
  s.pop();
  return file(z, AT::Fx, std::move(nm));
}

template <typename Game>
uint32_t load_impactfx(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  constexpr const W::FxLayout& L = fx_layout<Game>();
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  View h = s.read(L.impact_size, L.impact_type);
  s.push(Game::G.abi.default_block);
  std::string nm = z.name(AT::ImpactFx, s.ptr_at(h, 0));
  s.enter("impactfx", nm);
  // The rows are not told apart: every word of the table names an effect.
  if (auto table = s.array(s.ptr_at(h, L.impact_table), false, 4, L.impact_row_size, L.impact_rows)) {
    // `base` turns a position in the table into the slot of that pointer: word 3 with 8-byte
    // pointers is at base + 24.
    const uint64_t base = zone_offset(z, table->bytes);
    for (size_t at = 0; at + P <= table->bytes.size(); at += P)
      z.asset(AT::Fx, s.ptr_at(table->bytes, at), base + at);
  }
  s.leave();
  s.pop();
  return file(z, AT::ImpactFx, std::move(nm));
}

void load_visual(Zone<Iw4>& z, uint8_t elem_type, uint64_t ptr, uint64_t slot) {
  constexpr const W::FxLayout& L = W::IW4_FX;
  visual(z, elem_type < L.visual.size() ? L.visual[elem_type] : Visual::Nothing, ptr, slot);
}

// The template bodies are visible in this source file only, so each game needs its instantiation
// here for callers elsewhere to link.
template uint32_t load_fx(Zone<Iw3>&);
template uint32_t load_fx(Zone<Iw4>&);
template uint32_t load_fx(Zone<T5>&);
template uint32_t load_impactfx(Zone<Iw3>&);
template uint32_t load_impactfx(Zone<Iw4>&);
template uint32_t load_impactfx(Zone<T5>&);

}  // namespace tesk_bake::iw::zone
