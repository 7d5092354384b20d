// The readers of map entities, raw files, string tables, images and materials, written
// once over the games' layout records; IW4 differs in its algorithm (trigger views, zlib
// raw files).
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using layout::field;
using stream::le;

namespace {

template <typename Game>
constexpr const layout::Record& record(std::string_view name) {
  for (const layout::Record& r : Game::G.records)
    if (r.name == name) return r;
  throw "no such record";
}

template <typename Game>
struct Rec {
  const layout::Record& r;
  View bytes;
  uint64_t ptr(std::string_view f, const stream::Stream& s) const { return s.ptr_at(bytes, field(r, f).offset); }
  int32_t i32(std::string_view f) const { return le<int32_t>(bytes.data() + field(r, f).offset); }
  uint32_t u32(std::string_view f) const { return le<uint32_t>(bytes.data() + field(r, f).offset); }
  uint8_t u8(std::string_view f) const { return bytes[field(r, f).offset]; }
  uint16_t u16(std::string_view f) const { return le<uint16_t>(bytes.data() + field(r, f).offset); }
};

// The common frame's opening: the header in the current block, then the default block.
template <typename Game>
Rec<Game> open_header(Zone<Game>& z, std::string_view rec) {
  const layout::Record& r = record<Game>(rec);
  View b = z.stream.read(r.size, r.type_path);
  z.stream.push(Game::G.abi.default_block);
  return {r, b};
}

// An array field followed as its layout row says (count given by the caller).
template <typename Game>
std::optional<stream::Arr> follow(Zone<Game>& z, const Rec<Game>& h, std::string_view f, uint64_t count) {
  const layout::Field& fd = field(h.r, f);
  std::optional<uint8_t> push;
  if (fd.push >= 0) push = static_cast<uint8_t>(fd.push);
  return z.stream.array(h.ptr(f, z.stream), fd.shared, fd.align, fd.elem_size, count, push);
}

View bytes_of(const std::optional<stream::Arr>& a) { return a ? a->bytes : View{}; }

uint64_t non_negative(int32_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// One zlib stream into at most `cap` bytes; none when it is rejected, and `over` set
// when it holds more than `cap`.
std::optional<std::vector<uint8_t>> inflate_capped(View in, size_t reserve, uint64_t cap, bool& over) {
  over = false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(reserve);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() > cap) {
      over = true;
      break;
    }
    // One byte past the cap tells a longer stream from one that ends there.
    size_t chunk = std::min<uint64_t>(std::max<size_t>(out.capacity() - out.size(), 64 << 10), cap + 1 - out.size());
    size_t had = out.size();
    out.resize(had + chunk);
    zs.next_out = out.data() + had;
    zs.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(had + chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  if (rc == Z_STREAM_END && out.size() > cap) over = true;
  if (rc != Z_STREAM_END || over) return std::nullopt;
  return out;
}

}  // namespace

template <typename Game>
uint32_t load_mapents(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "MapEnts");
  std::string nm = z.name(AT::MapEnts, h.ptr("name", s));
  MapEnts rec;
  rec.name = strip_commas(nm);
  if constexpr (Game::IW4) s.enter(fmt::format("mapents {}", nm));
  View text = bytes_of(follow(z, h, "entityString", non_negative(h.i32("entityLength"))));
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul) text = text.first(static_cast<const uint8_t*>(nul) - text.data());
  std::string_view sv(reinterpret_cast<const char*>(text.data()), text.size());
  bool utf8 = tesk::text::valid_utf8(sv);
  if constexpr (Game::IW4) {
    rec.entity_text = utf8 ? sv : std::string_view{};
    rec.trigger_models.bytes = bytes_of(follow(z, h, "triggerModels", h.u32("triggerModelCount")));
    rec.trigger_hulls.bytes = bytes_of(follow(z, h, "triggerHulls", h.u32("triggerHullCount")));
    follow(z, h, "triggerSlabs", h.u32("triggerSlabCount"));
    auto stages = follow(z, h, "stages", h.u8("stageCount"));
    if (stages && stages->fresh) {
      const layout::Record& st = record<Game>("Stage");
      for (size_t i = 0; i + st.size <= stages->bytes.size(); i += st.size)
        s.xstring(s.ptr_at(stages->bytes.subspan(i, st.size), field(st, "stageName").offset));
    }
    s.leave();
    s.pop();
  } else {
    s.pop();
    if (!utf8) throw s.fail("entity string is not UTF-8");
    rec.entity_text = sv;
  }
  return z.link(AT::MapEnts, std::move(nm), std::move(rec));
}

template <typename Game>
uint32_t load_rawfile(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "RawFile");
  std::string nm = z.name(AT::RawFile, h.ptr("name", s));
  RawFile rec;
  rec.name = strip_commas(nm);
  int32_t len = h.i32("len");
  if constexpr (Game::IW4) {
    int32_t packed = h.i32("compressedLen");
    uint64_t count = packed > 0 ? static_cast<uint64_t>(packed) : non_negative(len) + 1;
    View got = bytes_of(follow(z, h, "buffer", count));
    if (packed > 0) {
      // A declared length is no promise: reserve what the input could plausibly give.
      size_t reserve = static_cast<size_t>(std::min<uint64_t>(non_negative(len), uint64_t(packed) * 1032));
      reserve = std::min<size_t>(reserve, MAX_RAWFILE_BYTES);
      bool over = false;
      auto out = got.empty() ? std::nullopt : inflate_capped(got, reserve, MAX_RAWFILE_BYTES, over);
      if (over)
        tesk::log::warn("tesk_bake::mw2::zone::misc", "raw file {} inflates past {} bytes; its text is dropped",
                        rec.name, MAX_RAWFILE_BYTES);
      if (out) {
        rec.owned = std::move(*out);
        rec.is_owned = true;
      }
    } else {
      rec.view = got;
    }
    s.pop();
  } else {
    View got = bytes_of(follow(z, h, "buffer", non_negative(len) + 1));
    s.pop();
    rec.view = got.empty() ? got : got.first(got.size() - 1);
  }
  return z.link(AT::RawFile, std::move(nm), std::move(rec));
}

template <typename Game>
uint32_t load_stringtable(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  using Named = typename Zone<Game>::Named;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "StringTable");
  std::string nm = z.name(AT::StringTable, h.ptr("name", s));
  const layout::Record& cell = record<Game>("StringTableCell");
  const size_t str_at = field(cell, "string").offset;
  if constexpr (Game::IW4) {
    // Each count sign-extended, multiplied as u64; an overflow saturates.
    uint64_t a = static_cast<uint64_t>(int64_t{h.i32("columnCount")});
    uint64_t b = static_cast<uint64_t>(int64_t{h.i32("rowCount")});
    uint64_t count;
    if (__builtin_mul_overflow(a, b, &count)) count = std::numeric_limits<uint64_t>::max();
    auto values = follow(z, h, "values", count);
    if (values && values->fresh)
      for (size_t i = 0; i + cell.size <= values->bytes.size(); i += cell.size)
        s.xstring(s.ptr_at(values->bytes.subspan(i, cell.size), str_at));
    s.pop();
  } else {
    uint64_t count = non_negative(h.i32("columnCount")) * non_negative(h.i32("rowCount"));
    s.enter(fmt::format("stringtable {}", nm));
    auto values = follow(z, h, "values", count);
    if (values && values->fresh && !values->bytes.empty())
      for (size_t i = 0; i + cell.size <= values->bytes.size(); i += cell.size)
        s.xstring(s.ptr_at(values->bytes.subspan(i, cell.size), str_at));
    follow(z, h, "cellIndex", count);
    s.leave();
    s.pop();
  }
  Named named{AT::StringTable, strip_commas(nm)};
  return z.link(AT::StringTable, std::move(nm), std::move(named));
}

template <typename Game>
uint32_t load_image(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  using stream::Slot;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "GfxImage");
  std::string nm = z.name(AT::Image, h.ptr("name", s));
  s.enter(fmt::format("image {}", nm));
  s.push(0);
  Image rec;
  const uint64_t p = h.ptr("texture", s);
  if (s.inline_ptr(p)) {
    std::optional<uint64_t> key;
    if (s.insert_ptr(p)) key = s.insert_slot();
    const layout::Record& d = record<Game>("GfxImageLoadDefHead");
    Rec<Game> head{d, s.read(d.size, d.type_path)};
    uint64_t size;
    if constexpr (Game::IW4) {
      int32_t n = head.i32("dataSize");
      if (n < 0) throw s.fail(fmt::format("image data of {} bytes cannot fit the zone", n));
      size = static_cast<uint64_t>(n);
    } else {
      size = head.u32("dataSize");
    }
    // The size is checked before any pixel byte is taken.
    const uint64_t left = s.pos < s.data.size() ? s.data.size() - s.pos : 0;
    if (size > left) throw s.fail(fmt::format("image data of {} bytes cannot fit the zone", size));
    const uint64_t at = s.pos;
    rec.pixels = s.load(static_cast<size_t>(size));
    rec.def_byte = head.u8("defByte");
    rec.def_flags = field(d, "defFlags").width == 4 ? head.u32("defFlags") : head.u8("defFlags");
    rec.format = head.u32("format");
    if (key) s.register_slot(*key, Slot{Slot::Data{size ? std::optional<uint64_t>(at) : std::nullopt, size}});
  } else if (p != 0) {
    Slot found = s.alias(p);
    if (const auto* d = std::get_if<Slot::Data>(&found.what)) {
      rec.pixels = d->offset ? s.bytes_at(*d->offset, d->size) : View{};
    } else if (const auto* other = std::get_if<Image>(&z.assets.at(std::get<Slot::Asset>(found.what).index))) {
      rec.pixels = other->pixels;
      rec.def_byte = other->def_byte;
      rec.def_flags = other->def_flags;
      rec.format = other->format;
    }
  }
  s.pop();
  s.leave();
  s.pop();
  rec.name = strip_commas(nm);
  rec.map_type = h.u8("mapType");
  rec.flag_a = h.u8("flagA") != 0;
  rec.flag_b = h.u8("flagB") != 0;
  rec.code_a = h.u8("codeA");
  rec.code_b = h.u8("codeB");
  rec.width = h.u16("width");
  rec.height = h.u16("height");
  rec.depth = h.u16("depth");
  return z.link(AT::Image, std::move(nm), std::move(rec));
}

template <typename Game>
uint32_t load_material(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "Material");
  std::string nm = z.name(AT::Material, h.ptr("name", s));
  s.enter(fmt::format("material {}", nm));
  // Every followed pointer lies in a record read now: its slot is its zone offset.
  auto slot = [&](const Rec<Game>& r, std::string_view f) {
    return static_cast<uint64_t>(r.bytes.data() - s.data.data()) + field(r.r, f).offset;
  };
  material::Material m;
  m.techset = z.asset(AT::Techset, h.ptr("techset", s), slot(h, "techset"));
  if (m.techset) m.techset_name = asset_name(z.assets.at(*m.techset));

  if (auto tex = follow(z, h, "textures", h.u8("textureCount"))) {
    const layout::Record& tr = record<Game>("MaterialTextureDef");
    const layout::Record& wr = record<Game>("MaterialWater");
    for (size_t at = 0; at + tr.size <= tex->bytes.size(); at += tr.size) {
      Rec<Game> e{tr, tex->bytes.subspan(at, tr.size)};
      material::TexDef t;
      t.id = e.u32("id");
      std::memcpy(t.aux.data(), e.bytes.data() + field(tr, "aux").offset, 3);
      t.usage = e.u8("usage");
      // An aliased table was followed when it was read: its entries give no images.
      if (tex->fresh) {
        if (t.usage == 11) {
          auto water = follow(z, e, "water", 1);
          if (water && water->fresh && water->bytes.size() >= wr.size) {
            Rec<Game> w{wr, water->bytes.first(wr.size)};
            const uint64_t n = non_negative(w.i32("countA")) * non_negative(w.i32("countB"));
            follow(z, w, "arrayA", n);
            follow(z, w, "arrayB", n);
            t.image = z.asset(AT::Image, w.ptr("image", s), slot(w, "image"));
          }
        } else {
          t.image = z.asset(AT::Image, e.ptr("image", s), slot(e, "image"));
        }
      }
      m.textures.push_back(t);
    }
  }
  if (auto cs = follow(z, h, "constants", h.u8("constantCount"))) {
    const layout::Record& cr = record<Game>("MaterialConstantDef");
    const layout::Field& name = field(cr, "name");
    for (size_t at = 0; at + cr.size <= cs->bytes.size(); at += cr.size) {
      const uint8_t* c = cs->bytes.data() + at;
      const char* text = reinterpret_cast<const char*>(c + name.offset);
      material::Constant k;
      k.name = tesk::text::lossy_utf8(std::string_view(text, strnlen(text, name.width)));
      for (size_t i = 0; i < 4; ++i) k.value[i] = le<float>(c + field(cr, "value").offset + 4 * i);
      m.constants.push_back(std::move(k));
    }
  }
  if (auto st = follow(z, h, "states", h.u8("stateCount"))) {
    const layout::Record& sr = record<Game>("GfxStateBits");
    for (size_t at = 0; at + sr.size <= st->bytes.size(); at += sr.size) {
      const uint8_t* b = st->bytes.data() + at;
      m.states.push_back({le<uint32_t>(b + field(sr, "loadBits0").offset), le<uint32_t>(b + field(sr, "loadBits1").offset)});
    }
  }
  s.leave();
  s.pop();
  m.name = strip_commas(nm);
  const layout::Field& ts = field(h.r, "techniqueStates");
  m.technique_states.assign(h.bytes.begin() + ts.offset, h.bytes.begin() + ts.offset + ts.width);
  m.lit_technique = Game::IW4 ? 9 : Game::IS_T5 ? 10 : 7;
  m.surface_bits = h.u32("surfaceBits");
  m.game_flags = h.u8("gameFlags");
  m.sort = h.u8("sort");
  m.aux1 = h.u8("auxByte1");
  m.aux2 = h.u8("auxByte2");
  return z.link(AT::Material, std::move(nm), std::move(m));
}

template uint32_t load_mapents(Zone<Iw3>&);
template uint32_t load_mapents(Zone<Iw4>&);
template uint32_t load_mapents(Zone<T5>&);
template uint32_t load_rawfile(Zone<Iw3>&);
template uint32_t load_rawfile(Zone<Iw4>&);
template uint32_t load_rawfile(Zone<T5>&);
template uint32_t load_stringtable(Zone<Iw4>&);
template uint32_t load_stringtable(Zone<T5>&);
template uint32_t load_image(Zone<Iw3>&);
template uint32_t load_image(Zone<Iw4>&);
template uint32_t load_image(Zone<T5>&);
template uint32_t load_material(Zone<Iw3>&);
template uint32_t load_material(Zone<Iw4>&);
template uint32_t load_material(Zone<T5>&);

}  // namespace tesk_bake::iw::zone
