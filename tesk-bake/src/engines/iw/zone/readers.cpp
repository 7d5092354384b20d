// The readers of map entities, raw files, string tables, images, materials and technique
// sets, written once over the games' layout records; IW4 differs in its algorithm
// (trigger views, zlib raw files, shaders as assets of their own).
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone {

using layout::field;
using stream::le;
using namespace detail;

namespace {

// One zlib stream into at most `cap` bytes; none when it is rejected, and `over` set
// when it holds more than `cap`.
std::optional<std::vector<uint8_t>> inflate_capped(View in, size_t reserve, uint64_t cap, bool& over) {
  over = false;
  // Zeroed fields make zlib use its default allocator. inflateInit expects a zlib header, so raw
  // deflate data is rejected by the first inflate call.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(reserve);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // The loop needs no check of its own for input that ends early: once inflate has no input left
  // and makes no progress it returns Z_BUF_ERROR, which ends the loop and is refused below as
  // anything but Z_STREAM_END.
  while (rc == Z_OK) {
    // Past this check out.size() is at most cap, so the chunk below is at least 1 byte and inflate
    // has room to work. With a cap of 100, a size of 100 still asks for one byte more, and a size
    // of 101 stops here.
    if (out.size() > cap) {
      over = true;
      break;
    }
    // One byte past the cap tells a longer stream from one that ends there.
    size_t chunk = std::min<uint64_t>(std::max<size_t>(out.capacity() - out.size(), 64 << 10), cap + 1 - out.size());
    // The vector is grown first so that zlib can write straight into it, then cut back by
    // avail_out, the part of the chunk left unwritten. next_out is set anew each round because the
    // resize may move the buffer.
    size_t had = out.size();
    out.resize(had + chunk);
    zs.next_out = out.data() + had;
    zs.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(had + chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  // A stream that ends exactly on the extra byte leaves the loop with Z_STREAM_END before the
  // check at its top runs again, so the cap is tested once more here.
  if (rc == Z_STREAM_END && out.size() > cap) over = true;
  if (rc != Z_STREAM_END || over) return std::nullopt;
  return out;
}

}  // namespace

// Reads the header, the name and the entity string, then on IW4 the trigger arrays and stages. An
// inline pointer's data lies at the current stream position, so the calls to follow must keep this
// order even where the result is dropped; a skipped or swapped one would misplace all that comes
// after it.
template <typename Game>
uint32_t load_mapents(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "MapEnts");
  std::string nm = z.name(AT::MapEnts, h.ptr("name", s));
  MapEnts rec;
  rec.name = strip_commas(nm);
  if constexpr (Game::IW4) s.enter("mapents", nm);
  View text = bytes_of(follow(z, h, "entityString", non_negative(h.i32("entityLength"))));
  // The text ends at the first NUL inside the declared length: a length of 4 over the bytes a, b,
  // NUL, c gives "ab". A text without a NUL is kept whole, and an empty one, whose data pointer
  // may be null, is not searched.
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul) text = text.first(static_cast<const uint8_t*>(nul) - text.data());
  std::string_view sv(reinterpret_cast<const char*>(text.data()), text.size());
  // Text that is not valid UTF-8 is handled per game: IW4 keeps the asset with empty entity text
  // and reads on, while IW3 and T5 fail the load.
  bool utf8 = tesk::text::valid_utf8(sv);
  if constexpr (Game::IW4) {
    rec.entity_text = utf8 ? sv : std::string_view{};
    rec.trigger_models.bytes = bytes_of(follow(z, h, "triggerModels", h.u32("triggerModelCount")));
    rec.trigger_hulls.bytes = bytes_of(follow(z, h, "triggerHulls", h.u32("triggerHullCount")));
    // Nothing is kept of the slabs; the call moves the stream past their data to the stages.
    follow(z, h, "triggerSlabs", h.u32("triggerSlabCount"));
    auto stages = follow(z, h, "stages", h.u8("stageCount"));
    // Stage names follow in the stream only when the array itself was read now. For an aliased
    // array they were passed when it was first read, and skipping them again would eat the bytes
    // of later data.
    if (stages && stages->fresh) {
      const layout::Record& st = record<Game>("Stage");
      for (size_t i = 0; i + st.size <= stages->bytes.size(); i += st.size)
        s.skip_string(s.ptr_at(stages->bytes.subspan(i, st.size), field(st, "stageName").offset));
    }
    s.leave();
    // Closes the default block that open_header pushed. Every reader that opens a header this way
    // has to pop once before it links the asset.
    s.pop();
  } else {
    s.pop();
    if (!utf8) throw s.fail("entity string is not UTF-8");
    rec.entity_text = sv;
  }
  return z.link(AT::MapEnts, std::move(nm), std::move(rec));
}

// Produces a raw file's bytes in one of two forms: a view of the zone's own bytes in `view`, or,
// for an IW4 file that was compressed, inflated bytes that the record holds itself in `owned`,
// with `is_owned` set.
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
    // A positive compressed length is the exact number of bytes stored. Otherwise the text is
    // stored plain with one byte after it, so a len of 10 takes 11 bytes and a negative len takes
    // 1.
    uint64_t count = packed > 0 ? static_cast<uint64_t>(packed) : non_negative(len) + 1;
    View got = bytes_of(follow(z, h, "buffer", count));
    if (packed > 0) {
      // A declared length is no promise: reserve what the input could plausibly give.
      size_t reserve = static_cast<size_t>(std::min<uint64_t>(non_negative(len), uint64_t(packed) * 1032));
      // The reserve is thus the least of the declared length, 1032 times the input and the cap. A
      // file with 100 packed bytes that declares 1,000,000 reserves at most 103,200 bytes up
      // front; the vector still grows if more comes out.
      reserve = std::min<size_t>(reserve, MAX_RAWFILE_BYTES);
      bool over = false;
      // With no stored bytes there is nothing to inflate, and `over` stays false. Whether the data
      // is missing, rejected or too long, the asset is still linked, so that its index exists for
      // later references.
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
    // The count asked for was len + 1, so dropping the last byte leaves the text alone: a len of
    // 10 reads 11 bytes and keeps 10. An empty view is passed through, since size() - 1 would wrap
    // around.
    rec.view = got.empty() ? got : got.first(got.size() - 1);
  }
  return z.link(AT::RawFile, std::move(nm), std::move(rec));
}

// Walks a table only to bring the stream past it; no cell is kept and the asset is linked under
// its name alone. The cell array comes first, then the string of each cell in record order, then,
// outside IW4, the index array.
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
    // Four columns by three rows give 12 cells. A columnCount of -1 becomes 2^64 - 1, and with two
    // rows the product overflows and is set to the largest u64, a size too big for real data
    // rather than a small wrapped one.
    if (__builtin_mul_overflow(a, b, &count)) count = std::numeric_limits<uint64_t>::max();
    auto values = follow(z, h, "values", count);
    if (values && values->fresh)
      for (size_t i = 0; i + cell.size <= values->bytes.size(); i += cell.size)
        s.skip_string(s.ptr_at(values->bytes.subspan(i, cell.size), str_at));
    s.pop();
  } else {
    // Here a negative count becomes 0 instead, and two non-negative 32-bit values multiply to less
    // than 2^62, so this product needs no overflow check.
    uint64_t count = non_negative(h.i32("columnCount")) * non_negative(h.i32("rowCount"));
    s.enter("stringtable", nm);
    auto values = follow(z, h, "values", count);
    if (values && values->fresh && !values->bytes.empty())
      for (size_t i = 0; i + cell.size <= values->bytes.size(); i += cell.size)
        s.skip_string(s.ptr_at(values->bytes.subspan(i, cell.size), str_at));
    // One index entry per cell, hence the same count. It is followed after the cell strings
    // because that is where its data lies.
    follow(z, h, "cellIndex", count);
    s.leave();
    s.pop();
  }
  // The stripped name is made before `nm` is moved into link, which takes the name with any
  // leading comma still on it.
  Named named{AT::StringTable, strip_commas(nm)};
  return z.link(AT::StringTable, std::move(nm), std::move(named));
}

// Gathers an image's pixels and format from one of three sources, chosen by the texture pointer: a
// load record inline in the stream, an earlier slot or image reached through an alias, or nothing
// for a null pointer. The size, map type and flags come from the header in each case.
template <typename Game>
uint32_t load_image(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  using stream::Slot;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "GfxImage");
  std::string nm = z.name(AT::Image, h.ptr("name", s));
  s.enter("image", nm);
  // The texture's load record and pixels are read with block 0 on top of the default block that
  // open_header pushed, so this function has two blocks to pop.
  s.push(0);
  Image rec;
  const uint64_t p = h.ptr("texture", s);
  if (s.inline_ptr(p)) {
    std::optional<uint64_t> key;
    // The slot is taken before the load record is read and filled only at the end, when the
    // position and size of the pixels are known. An alias read later finds the pixels through it.
    if (s.insert_ptr(p)) key = s.insert_slot();
    const layout::Record& d = record<Game>("GfxImageLoadDefHead");
    Rec<Game> head{d, s.read(d.size, d.type_path)};
    uint64_t size;
    if constexpr (Game::IW4) {
      int32_t n = head.i32("dataSize");
      // IW4 stores the size signed. A negative value is refused before the cast, which would turn
      // -1 into 2^64 - 1; the other games' field is read as unsigned.
      if (n < 0) throw s.fail(fmt::format("image data of {} bytes cannot fit the zone", n));
      size = static_cast<uint64_t>(n);
    } else {
      size = head.u32("dataSize");
    }
    // The size is checked before any pixel byte is taken.
    const uint64_t left = s.pos < s.data.size() ? s.data.size() - s.pos : 0;
    // A stream position at or past the end counts as 0 bytes left, so only an image with no data
    // passes there.
    if (size > left) throw s.fail(fmt::format("image data of {} bytes cannot fit the zone", size));
    // load moves the stream on, so the position of the first pixel byte has to be noted before it.
    const uint64_t at = s.pos;
    rec.pixels = s.load(static_cast<size_t>(size));
    rec.def_byte = head.u8("defByte");
    // The field is 4 bytes wide in some layouts and narrower in others; reading 4 bytes from a
    // narrow one would mix in its neighbours.
    rec.def_flags = field(d, "defFlags").width == 4 ? head.u32("defFlags") : head.u8("defFlags");
    rec.format = head.u32("format");
    // An image without pixel data is registered with no offset, which an alias to it turns into an
    // empty view instead of a position that belongs to other data.
    if (key) s.register_slot(*key, Slot{Slot::Data{size ? std::optional<uint64_t>(at) : std::nullopt, size}});
  } else if (p != 0) {
    Slot found = s.alias(p);
    // A data slot knows only where the pixels are, so the def fields and the format keep their
    // defaults. An asset slot leads to a whole image record, from which those fields are copied
    // too. If the asset found is not an image, the record stays without pixels.
    if (const auto* d = std::get_if<Slot::Data>(&found.what)) {
      rec.pixels = d->offset ? s.bytes_at(*d->offset, d->size) : View{};
    } else if (const auto* other = std::get_if<Image>(&z.assets.at(std::get<Slot::Asset>(found.what).index))) {
      rec.pixels = other->pixels;
      rec.def_byte = other->def_byte;
      rec.def_flags = other->def_flags;
      rec.format = other->format;
    }
  }
  // Undone in reverse order: this pop ends block 0, then the error context is left, and the second
  // pop ends the default block.
  s.pop();
  s.leave();
  s.pop();
  rec.name = strip_commas(nm);
  // The header fields can be read this late because `h` holds a view of bytes already taken;
  // reading through it does not move the stream.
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

// Builds the material record the classifier reads. The stream holds the technique set first, then
// textures, constants and render states, and they must be followed in that order. The plain header
// fields are filled in last, as they take nothing from the stream.
template <typename Game>
uint32_t load_material(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "Material");
  std::string nm = z.name(AT::Material, h.ptr("name", s));
  s.enter("material", nm);
  // Every followed pointer lies in a record read now: its slot is its zone offset.
  auto slot = [&](const Rec<Game>& r, Name f) {
    // The difference is meaningful only while `r.bytes` points into the zone's data. A record at
    // offset 256 with a field at 8 has its slot at 264.
    return static_cast<uint64_t>(r.bytes.data() - s.data.data()) + field(r.r, f).offset;
  };
  material::Material m;
  m.techset = z.asset(AT::Techset, h.ptr("techset", s), slot(h, "techset"));
  // The name is copied out now, whatever kind of asset the index leads to. With no technique set
  // both fields stay empty.
  if (m.techset) m.techset_name = asset_name(z.assets.at(*m.techset));

  if (auto tex = follow(z, h, "textures", h.u8("textureCount"))) {
    const layout::Record& tr = record<Game>("MaterialTextureDef");
    const layout::Record& wr = record<Game>("MaterialWater");
    // The bound is the bytes received, not the declared count, so an array that came back empty
    // gives no entries and an incomplete last record is not read.
    for (size_t at = 0; at + tr.size <= tex->bytes.size(); at += tr.size) {
      Rec<Game> e{tr, tex->bytes.subspan(at, tr.size)};
      material::TexDef t;
      t.id = e.u32("id");
      std::memcpy(t.aux.data(), e.bytes.data() + field(tr, "aux").offset, 3);
      t.usage = e.u8("usage");
      // An aliased table was followed when it was read: its entries give no images.
      if (tex->fresh) {
        // Usage decides how the entry's pointer is read: 11 leads to a water record that has an
        // image pointer of its own, and any other value leads straight to an image.
        if (t.usage == 11) {
          auto water = follow(z, e, "water", 1);
          if (water && water->fresh && water->bytes.size() >= wr.size) {
            Rec<Game> w{wr, water->bytes.first(wr.size)};
            // Both arrays have countA times countB elements: 64 and 64 give 4096. A negative count
            // makes the product 0. The arrays come before the water record's image in the stream.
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
  // Constants hold plain values and no pointers, so unlike the texture table they are decoded in
  // full from an aliased array as well. The same goes for the render states below.
  if (auto cs = follow(z, h, "constants", h.u8("constantCount"))) {
    const layout::Record& cr = record<Game>("MaterialConstantDef");
    const layout::Field& name = field(cr, "name");
    for (size_t at = 0; at + cr.size <= cs->bytes.size(); at += cr.size) {
      const uint8_t* c = cs->bytes.data() + at;
      const char* text = reinterpret_cast<const char*>(c + name.offset);
      material::Constant k;
      // A name that fills the whole field has no NUL after it; strnlen stops at the field's width,
      // where strlen would run on into the constant's value.
      k.name = tesk::text::lossy_utf8(std::string_view(text, strnlen(text, name.width)));
      for (size_t i = 0; i < 4; ++i) k.value[i] = le<float>(c + field(cr, "value").offset + 4 * i);
      m.constants.push_back(std::move(k));
    }
  }
  if (auto st = follow(z, h, "states", h.u8("stateCount"))) {
    const layout::Record& sr = record<Game>("GfxStateBits");
    for (size_t at = 0; at + sr.size <= st->bytes.size(); at += sr.size) {
      const uint8_t* b = st->bytes.data() + at;
      m.states.push_back(
          {le<uint32_t>(b + field(sr, "loadBits0").offset), le<uint32_t>(b + field(sr, "loadBits1").offset)});
    }
  }
  s.leave();
  s.pop();
  m.name = strip_commas(nm);
  const layout::Field& ts = field(h.r, "techniqueStates");
  // One byte per technique slot is copied, and the width of the layout field sets how many slots
  // the game has.
  m.technique_states.assign(h.bytes.begin() + ts.offset, h.bytes.begin() + ts.offset + ts.width);
  // This number is an index into `technique_states`, whose entry in turn picks one of `states`. It
  // differs per game because the games number their technique slots differently.
  m.lit_technique = Game::IW4 ? 9 : Game::IS_T5 ? 10 : 7;
  m.surface_bits = h.u32("surfaceBits");
  m.game_flags = h.u8("gameFlags");
  m.sort = h.u8("sort");
  m.aux1 = h.u8("auxByte1");
  m.aux2 = h.u8("auxByte2");
  return z.link(AT::Material, std::move(nm), std::move(m));
}

namespace {

// A shader argument array: the literals of types 1 and 7 follow when it was read now.
template <typename Game>
std::optional<stream::Arr> follow_args(Zone<Game>& z, const Rec<Game>& pass) {
  // The three groups of arguments share one array. The sum is made in 64 bits and is at most 3 *
  // 255 = 765.
  const uint64_t n = uint64_t{pass.u8("argCount1")} + pass.u8("argCount2") + pass.u8("argCount3");
  auto args = follow(z, pass, "args", n);
  if (args && args->fresh) {
    const layout::Record& ar = record<Game>("MaterialShaderArgument");
    for (size_t at = 0; at + ar.size <= args->bytes.size(); at += ar.size) {
      Rec<Game> a{ar, args->bytes.subspan(at, ar.size)};
      const uint16_t type = le<uint16_t>(a.bytes.data() + field(ar, "type").offset);
      // For the other types the value field is not followed as a pointer, since doing so could
      // take bytes from the stream that belong to something else.
      if (type == 1 || type == 7) follow(z, a, "value", 1);
    }
  }
  return args;
}

// IW3 and T5: a shader through an array of one header; none unless read inline now.
template <typename Game>
std::optional<PassShader> load_shader(Zone<Game>& z, const Rec<Game>& pass, Name f) {
  auto head = follow(z, pass, f, 1);
  const layout::Record& sr = record<Game>("MaterialShader");
  // A shader reached through an alias gives none here, so a caller cannot tell it from a null
  // pointer. Its name and program are not in the stream at this point and must not be followed
  // again.
  if (!head || !head->fresh || head->bytes.size() < sr.size) return std::nullopt;
  Rec<Game> sh{sr, head->bytes.first(sr.size)};
  PassShader out;
  out.name = z.stream.xstring(sh.ptr("name", z.stream)).value_or("");
  out.code = bytes_of(follow(z, sh, "program", sh.u16("programSize")));
  return out;
}

// Reads one inline technique of IW3 or T5 with its passes, and keeps the shaders and arguments
// because in these games they are stored inside the technique set. The slot is kept in the result,
// as the caller's list leaves out slots that are null or aliased.
template <typename Game>
Technique load_technique(Zone<Game>& z, size_t slot) {
  stream::Stream& s = z.stream;
  s.enter_index("technique", slot);
  const layout::Record& tr = record<Game>("MaterialTechniqueHead");
  const layout::Record& pr = record<Game>("MaterialPass");
  Rec<Game> head{tr, s.read(tr.size, tr.type_path)};
  // The passes follow the head directly, unaligned; a runtime block gives none.
  View passes = s.load(size_t{head.u16("passCount")} * pr.size);
  Technique t;
  t.slot = slot;
  for (size_t j = 0; (j + 1) * pr.size <= passes.size(); ++j) {
    s.enter_index("pass", j);
    Rec<Game> p{pr, passes.subspan(j * pr.size, pr.size)};
    Pass pass;
    // A pass's data lies in the order vertex declaration, vertex shader, pixel shader, arguments.
    // The declaration is not kept, but it still has to be passed to reach the shaders.
    follow(z, p, "vertexDecl", 1);
    pass.vertex_shader = load_shader(z, p, "vertexShader");
    pass.pixel_shader = load_shader(z, p, "pixelShader");
    auto args = follow_args(z, p);
    // Arguments are kept as raw 8-byte records, and only when read now; a pass whose argument
    // array is an alias has an empty list. Their literals were already passed by follow_args.
    if (args && args->fresh)
      for (size_t at = 0; at + 8 <= args->bytes.size(); at += 8) {
        std::array<uint8_t, 8> a;
        std::memcpy(a.data(), args->bytes.data() + at, 8);
        pass.args.push_back(a);
      }
    s.leave();
    t.passes.push_back(std::move(pass));
  }
  // The name's pointer sits in the head, but its string comes after the data of all the passes, so
  // it is read last.
  t.name = s.xstring(head.ptr("name", s)).value_or("");
  s.leave();
  return t;
}

// The IW4 form of load_technique. Shaders and vertex declarations are assets of their own there,
// so each pass only refers to them through z.asset, and nothing is returned: the caller just
// counts techniques.
void load_technique_iw4(Zone<Iw4>& z, size_t slot) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  s.enter_index("technique", slot);
  const layout::Record& tr = record<Iw4>("MaterialTechnique");
  const layout::Record& pr = record<Iw4>("MaterialPass");
  Rec<Iw4> head{tr, s.read(tr.size, tr.type_path)};
  const uint16_t count = head.u16("passCount");
  // The first pass sits inside the technique, so one is followed even for a count of 0.
  View more = s.load(size_t{count > 0 ? count - 1u : 0u} * pr.size);
  // With a count of 3 the first pass comes from the head and two more from the load above; with 0
  // or 1 the list has the head's pass alone. All passes are read before the data of any of them is
  // followed.
  std::vector<View> passes{head.bytes.subspan(field(tr, "pass").offset, pr.size)};
  for (size_t at = 0; at + pr.size <= more.size(); at += pr.size) passes.push_back(more.subspan(at, pr.size));
  for (size_t j = 0; j < passes.size(); ++j) {
    s.enter_index("pass", j);
    Rec<Iw4> p{pr, passes[j]};
    auto slot_of = [&](Name f) {
      return static_cast<uint64_t>(p.bytes.data() - s.data.data()) + field(pr, f).offset;
    };
    z.asset(AT::VertexDecl, p.ptr("vertexDecl", s), slot_of("vertexDecl"));
    z.asset(AT::VertexShader, p.ptr("vertexShader", s), slot_of("vertexShader"));
    z.asset(AT::PixelShader, p.ptr("pixelShader", s), slot_of("pixelShader"));
    // Called for its effect on the stream; the arguments themselves are not used for IW4.
    follow_args(z, p);
    s.leave();
  }
  s.skip_string(head.ptr("name", s));
  s.leave();
}

}  // namespace

// Walks the set's table of technique pointers. Each inline technique is read in slot order, and an
// alias is only checked to exist. Outside IW4 the record therefore lists just the techniques
// stored in this set.
template <typename Game>
uint32_t load_techset(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "MaterialTechniqueSet");
  std::string nm = z.name(AT::Techset, h.ptr("name", s));
  s.enter("techset", nm);
  Techset rec;
  const layout::Field& slots = field(h.r, "techniques");
  const size_t ptr = Game::G.abi.ptr_size;
  // The number of slots is the field's width over the pointer size: 40 bytes of 4-byte pointers
  // would make 10 slots.
  for (size_t i = 0; i < slots.width / ptr; ++i) {
    const uint64_t p = s.ptr_at(h.bytes, slots.offset + i * ptr);
    if (p == 0) continue;
    // Tested before inline_ptr, which also holds for insert pointers, as load_image relies on; in
    // the other order such a pointer would be read as a plain inline technique.
    if (s.insert_ptr(p)) throw s.fail("insert pointer on a technique");
    if (s.inline_ptr(p)) {
      if constexpr (Game::IW4)
        load_technique_iw4(z, i);
      else
        rec.techniques.push_back(load_technique(z, i));
    } else {
      s.resolve(p);  // a technique of a set read before: it must exist
    }
    // Every non-null slot counts here, aliased techniques included.
    if constexpr (Game::IW4) ++rec.technique_count;
  }
  s.leave();
  s.pop();
  rec.name = strip_commas(nm);
  rec.header_byte = h.u8("headerByte");
  return z.link(AT::Techset, std::move(nm), std::move(rec));
}

// Keeps only the name, but the light's image still has to go through z.asset: the image may be
// stored inline right here, and then it must be loaded before the next asset can be read.
template <typename Game>
uint32_t load_lightdef(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  auto h = open_header<Game>(z, "GfxLightDef");
  std::string nm = z.name(AT::LightDef, h.ptr("name", z.stream));
  const uint64_t slot = static_cast<uint64_t>(h.bytes.data() - z.stream.data.data()) + field(h.r, "lightImage").offset;
  z.asset(AT::Image, h.ptr("lightImage", z.stream), slot);
  z.stream.pop();
  typename Zone<Game>::Named named{AT::LightDef, strip_commas(nm)};
  return z.link(AT::LightDef, std::move(nm), std::move(named));
}

template <typename Game>
uint32_t load_physpreset(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  auto h = open_header<Game>(z, "PhysPreset");
  std::string nm = z.name(AT::PhysPreset, h.ptr("name", z.stream));
  z.stream.skip_string(h.ptr("extraString", z.stream));
  z.stream.pop();
  typename Zone<Game>::Named named{AT::PhysPreset, strip_commas(nm)};
  return z.link(AT::PhysPreset, std::move(nm), std::move(named));
}

uint32_t load_xglobals(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  auto h = open_header<T5>(z, "XGlobals");
  std::string nm = z.name(AT::XGlobals, h.ptr("name", z.stream));
  z.stream.pop();
  Zone<T5>::Named named{AT::XGlobals, strip_commas(nm)};
  return z.link(AT::XGlobals, std::move(nm), std::move(named));
}

namespace {
// The constraint records of a T5 physics-constraints asset or collision map: two
// strings and a material each.
void walk_constraint(Zone<T5>& z, View c, std::optional<uint64_t> slot) {
  // The offsets belong to the 168-byte record that load_phys_constraints cuts out. The two strings
  // lie before the material in the stream.
  stream::Stream& s = z.stream;
  s.skip_string(s.ptr_at(c, 20));
  s.skip_string(s.ptr_at(c, 36));
  z.asset(bo1::zone::AssetType::Material, s.ptr_at(c, 140), slot);
}
}  // namespace

uint32_t load_phys_constraints(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  stream::Stream& s = z.stream;
  constexpr size_t RECORD = 168, RECORDS = 16;
  // This header is read in pieces instead of through open_header: the name pointer, the count,
  // then 16 records of 168 bytes, 2688 in all. The name's string comes only after the records, so
  // the pointer is held until the default block is pushed.
  const uint64_t name = le<uint32_t>(s.read(4, "u32").data());
  s.read(4, "u32");  // the count: every loaded record is walked whatever it says
  View records = s.load(RECORD * RECORDS);
  s.push(T5::G.abi.default_block);
  std::string nm = z.name(AT::PhysConstraints, name);
  s.enter("physconstraints", nm);
  for (size_t at = 0; at + RECORD <= records.size(); at += RECORD) walk_constraint(z, records.subspan(at, RECORD), std::nullopt);
  s.leave();
  s.pop();
  Zone<T5>::Named named{AT::PhysConstraints, strip_commas(nm)};
  return z.link(AT::PhysConstraints, std::move(nm), std::move(named));
}

// Reads the two models, then every piece with what it refers to. Only the name is kept, but all
// effects, models, materials and strings must be followed so that inline assets are registered and
// the stream ends at the next asset.
uint32_t load_destructible(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<T5>(z, "DestructibleDef");
  std::string nm = z.name(AT::DestructibleDef, h.ptr("name", s));
  s.enter("destructibledef", nm);
  z.asset(AT::XModel, h.ptr("model", s), h.slot("model", s));
  z.asset(AT::XModel, h.ptr("secondModel", s), h.slot("secondModel", s));
  auto pieces = follow(z, h, "pieces", non_negative(h.i32("pieceCount")));
  if (pieces && pieces->fresh) {
    // A piece opens with five stages of 48 bytes, 240 in all; the fields at 268 to 284 belong to
    // the piece itself and are followed after the last stage.
    constexpr size_t PIECE = 312, STAGE = 48;
    for (size_t i = 0; (i + 1) * PIECE <= pieces->bytes.size(); ++i) {
      s.enter_index("piece", i);
      View p = pieces->bytes.subspan(i * PIECE, PIECE);
      const uint64_t base = static_cast<uint64_t>(p.data() - s.data.data());
      auto asset = [&](AT t, size_t off) { z.asset(t, s.ptr_at(p, off), base + off); };
      for (size_t k = 0; k < 5; ++k) {
        const size_t st = k * STAGE;
        // For the third stage, k = 2, the stage starts at 96: the effect is at 112, the strings at
        // 116, 120 and 124, the models at 128, 132 and 136, and the physics preset at 140.
        asset(AT::Fx, st + 16);
        for (size_t f : {20, 24, 28}) s.skip_string(s.ptr_at(p, st + f));
        for (size_t f : {32, 36, 40}) asset(AT::XModel, st + f);
        asset(AT::PhysPreset, st + 44);
      }
      asset(AT::PhysConstraints, 268);
      s.skip_string(s.ptr_at(p, 276));
      asset(AT::Fx, 280);
      s.skip_string(s.ptr_at(p, 284));
      s.leave();
    }
  }
  s.leave();
  s.pop();
  Zone<T5>::Named named{AT::DestructibleDef, strip_commas(nm)};
  return z.link(AT::DestructibleDef, std::move(nm), std::move(named));
}

// Walks an array of tree nodes and everything below it. An item on the stack is either a pointer
// whose array has yet to be read, or, with `walk` set, an array already read together with the
// index of its next node.
void load_node_tree(Zone<T5>& z, uint64_t ptr, uint64_t count, bool shared) {
  stream::Stream& s = z.stream;
  const layout::Record& r = record<T5>("NodeTreeNode");
  const layout::Field& child = field(r, "childA");
  // A pointer still to follow, or the rest of a node array being walked. Children go
  // on the stack above their array's rest, childA above childB: the stream order of a
  // depth-first walk, with no native recursion over the input's depth.
  struct Item {
    uint64_t ptr = 0, count = 0;
    bool shared = false;
    View nodes;
    size_t next = 0;
    bool walk = false;
  };
  std::vector<Item> stack{{ptr, count, shared, {}, 0, false}};
  while (!stack.empty()) {
    // Copied before the pop, which destroys the element; the pushes below may also move the
    // stack's storage.
    Item it = stack.back();
    stack.pop_back();
    if (!it.walk) {
      auto arr = s.array(it.ptr, it.shared, child.align, r.size, it.count);
      // Null and aliased pointers end here: they put no nodes into the stream, so there is nothing
      // to walk. This also keeps a subtree shared by several parents from being walked twice.
      if (arr && arr->fresh && !arr->bytes.empty()) stack.push_back({0, 0, false, arr->bytes, 0, true});
      continue;
    }
    if ((it.next + 1) * r.size > it.nodes.size()) continue;
    Rec<T5> n{r, it.nodes.subspan(it.next * r.size, r.size)};
    // For an array of two nodes whose first is a branch, the stack now gets the rest of the array,
    // then childB, then childA. They come off in reverse, so childA's whole subtree is read, then
    // childB's, then the second node.
    stack.push_back({0, 0, false, it.nodes, it.next + 1, true});
    // An axis of 0 or more marks a branch with two children of one node each; a negative axis
    // marks a leaf, whose node list is followed at once and pushes nothing.
    if (n.i32("axis") >= 0) {
      stack.push_back({n.ptr("childB", s), 1, true, {}, 0, false});
      stack.push_back({n.ptr("childA", s), 1, true, {}, 0, false});
    } else {
      follow(z, n, "leafNodes", n.u32("leafCount"));
    }
  }
}

uint32_t load_gameworld(Zone<T5>& z, bo1::zone::AssetType type) {
  stream::Stream& s = z.stream;
  auto h = open_header<T5>(z, "GameWorld");
  std::string nm = z.name(type, h.ptr("name", s));
  s.enter(id<T5>(type), nm);
  const uint64_t nodes = h.u32("nodeCount");
  // This array has 128 records more than nodeCount says, while the other node arrays have exactly
  // nodeCount: a count of 10 gives 138 game nodes and 10 entries in each of the others.
  auto game_nodes = follow(z, h, "gameNodes", nodes + 128);
  if (game_nodes && game_nodes->fresh) {
    const layout::Record& gr = record<T5>("GameNode");
    for (size_t at = 0; at + gr.size <= game_nodes->bytes.size(); at += gr.size) {
      Rec<T5> g{gr, game_nodes->bytes.subspan(at, gr.size)};
      follow(z, g, "nodeLinks", g.u16("linkCount"));
    }
  }
  const layout::Field& rt = field(h.r, "runtimeNodes");
  // Goes through runtime instead of follow, at its place between the game nodes and the short
  // arrays; the order matters here as it does for followed data.
  s.runtime(h.ptr("runtimeNodes", s), rt.align, rt.elem_size, nodes);
  follow(z, h, "nodeShortsA", nodes);
  follow(z, h, "nodeShortsB", nodes);
  follow(z, h, "visBytes", non_negative(h.i32("visByteCount")));
  load_node_tree(z, h.ptr("nodeTrees", s), non_negative(h.i32("nodeTreeCount")), false);
  s.leave();
  s.pop();
  Zone<T5>::Named named{type, strip_commas(nm)};
  return z.link(type, std::move(nm), std::move(named));
}

uint32_t load_glasses(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<T5>(z, "Glasses");
  std::string nm = z.name(AT::Glasses, h.ptr("name", s));
  s.enter("glasses", nm);
  auto glasses = follow(z, h, "glasses", h.u32("glassCount"));
  if (glasses && glasses->fresh) {
    const layout::Record& gr = record<T5>("Glass");
    for (size_t at = 0; at + gr.size <= glasses->bytes.size(); at += gr.size) {
      Rec<T5> g{gr, glasses->bytes.subspan(at, gr.size)};
      auto def = follow(z, g, "definition", 1);
      // The exact size guards the fixed offsets below, the last of which is a 4-byte pointer at 56
      // that ends at byte 60.
      if (def && def->fresh && def->bytes.size() == 60) {
        View d = def->bytes;
        const uint64_t base = static_cast<uint64_t>(d.data() - s.data.data());
        s.skip_string(s.ptr_at(d, 0));
        for (size_t f : {28, 32, 36}) z.asset(AT::Material, s.ptr_at(d, f), base + f);
        for (size_t f : {40, 44, 48}) s.skip_string(s.ptr_at(d, f));
        for (size_t f : {52, 56}) z.asset(AT::Fx, s.ptr_at(d, f), std::nullopt);
      }
      // Every glass has its own list after its definition, so it is followed even when the
      // definition is null or an alias.
      follow(z, g, "list", g.u8("listCount"));
    }
  }
  s.leave();
  s.pop();
  Zone<T5>::Named named{AT::Glasses, strip_commas(nm)};
  return z.link(AT::Glasses, std::move(nm), std::move(named));
}

namespace {
// The pieces of a model-pieces record: each piece's model, with its field's position
// when the array was read now.
template <typename Game>
void follow_pieces(Zone<Game>& z, const Rec<Game>& h) {
  using AT = typename Game::AssetType;
  // Unlike most walks here, this one also goes over an aliased array: the model pointers are still
  // handed to z.asset, but without a slot.
  auto pieces = follow(z, h, "pieces", non_negative(h.i32("pieceCount")));
  if (!pieces) return;
  const layout::Record& pr = record<Game>("XModelPiece");
  const size_t model = field(pr, "model").offset;
  for (size_t at = 0; at + pr.size <= pieces->bytes.size(); at += pr.size) {
    View p = pieces->bytes.subspan(at, pr.size);
    std::optional<uint64_t> slot;
    if (pieces->fresh) slot = static_cast<uint64_t>(p.data() - z.stream.data.data()) + model;
    z.asset(AT::XModel, z.stream.ptr_at(p, model), slot);
  }
}
}  // namespace

template <typename Game>
uint32_t load_xmodelpieces(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  auto h = open_header<Game>(z, "XModelPieces");
  std::string nm = z.name(AT::XModelPieces, h.ptr("name", z.stream));
  follow_pieces(z, h);
  z.stream.pop();
  typename Zone<Game>::Named named{AT::XModelPieces, strip_commas(nm)};
  return z.link(AT::XModelPieces, std::move(nm), std::move(named));
}

// Handles a model-pieces record that the caller has already read as part of another asset. It
// follows the name and the pieces but reads no header, changes no block and links no asset.
template <typename Game>
void load_pieces(Zone<Game>& z, View bytes) {
  const layout::Record& r = record<Game>("XModelPieces");
  if (bytes.size() < r.size) return;  // the caller found no fresh record
  Rec<Game> h{r, bytes};
  z.stream.skip_string(h.ptr("name", z.stream));
  follow_pieces(z, h);
}

// Copies a brush side's plane out by value. `fresh` says whether the side holding the pointer was
// read now. A null pointer, or one whose bytes cannot be had, gives a default Plane, so the caller
// gets a result for every side.
template <typename Game>
Plane load_plane(Zone<Game>& z, uint64_t ptr, bool fresh) {
  stream::Stream& s = z.stream;
  Plane out;
  if (ptr == 0) return out;
  View b;
  // An inline pointer stands for the bytes next in the stream, which is true only while its side
  // is being read; taken from an aliased side it would consume data that belongs to something
  // else. An alias names a fixed position and can be read at any time.
  if (s.inline_ptr(ptr)) {
    if (!fresh) return out;  // its bytes were never streamed here
    const layout::Field& f = field(record<Game>("BrushSide"), "plane");
    b = bytes_of(s.array(ptr, f.shared, f.align, f.elem_size, 1));
  } else {
    b = s.bytes_at(s.resolve(ptr), Plane::SIZE);
  }
  if (b.size() >= Plane::SIZE) std::memcpy(out.bytes.data(), b.data(), Plane::SIZE);
  return out;
}

// Returns the side records together with their planes, or none when there is no array. Entry i of
// `planes` belongs to side i, and as load_plane always returns something the two stay in step.
template <typename Game>
std::optional<BrushSides> load_brush_sides(Zone<Game>& z, uint64_t ptr, uint64_t count) {
  const layout::Record& r = record<Game>("BrushSide");
  auto sides = z.stream.array(ptr, true, 4, r.size, count);
  if (!sides) return std::nullopt;
  BrushSides out{*sides, {}};
  const size_t plane = field(r, "plane").offset;
  out.planes.reserve(sides->bytes.size() / r.size);
  for (size_t at = 0; at + r.size <= sides->bytes.size(); at += r.size)
    out.planes.push_back(load_plane(z, z.stream.ptr_at(sides->bytes.subspan(at, r.size), plane), sides->fresh));
  return out;
}

// Collects the primary lights, which are kept in full, and then on T5 two further arrays that are
// only passed. The type is a parameter because the caller decides under which asset type the world
// is linked.
template <typename Game>
uint32_t load_comworld(Zone<Game>& z, typename Game::AssetType type) {
  stream::Stream& s = z.stream;
  auto h = open_header<Game>(z, "ComWorld");
  std::string nm = z.name(type, h.ptr("name", s));
  s.enter("comworld", nm);
  ComWorld rec;
  View lights = bytes_of(follow(z, h, "primaryLights", h.u32("primaryLightCount")));
  const layout::Record& lr = record<Game>("ComPrimaryLight");
  auto vec = [](const Rec<Game>& r, Name f) {
    const uint8_t* p = r.bytes.data() + field(r.r, f).offset;
    return std::array<float, 3>{le<float>(p), le<float>(p + 4), le<float>(p + 8)};
  };
  // Every light's name follows the whole array, in record order.
  for (size_t at = 0; at + lr.size <= lights.size(); at += lr.size) {
    Rec<Game> l{lr, lights.subspan(at, lr.size)};
    ComLight c;
    c.byte0 = l.u8("byte0");
    // Only the IW4 layout is asked for this field; for the other games it keeps its default, and
    // looking it up there would name a field the code does not expect.
    if constexpr (Game::IW4) c.byte1 = l.u8("byte1");
    c.byte2 = l.u8("byte2");
    c.vec0 = vec(l, "vec0");
    c.vec1 = vec(l, "vec1");
    c.vec2 = vec(l, "vec2");
    c.value0 = le<float>(l.bytes.data() + field(lr, "value0").offset);
    c.value1 = le<float>(l.bytes.data() + field(lr, "value1").offset);
    c.value2 = le<float>(l.bytes.data() + field(lr, "value2").offset);
    c.name = s.xstring(l.ptr("lightName", s));
    rec.lights.push_back(std::move(c));
  }
  // These arrays come after the names of all the lights, so they cannot be followed before the
  // loop above.
  if constexpr (Game::IS_T5) {
    follow(z, h, "extraPairs", h.u32("extraPairCount"));
    follow(z, h, "extraTriples", h.u32("extraTripleCount"));
  }
  s.leave();
  s.pop();
  rec.name = strip_commas(nm);
  return z.link(type, std::move(nm), std::move(rec));
}

// The whole IW3 header is one 4-byte name pointer, read in the current block. The default block is
// then pushed for the string, the same steps open_header takes.
uint32_t load_gameworld_mp(Zone<Iw3>& z) {
  using AT = cod4::zone::AssetType;
  stream::Stream& s = z.stream;
  const uint64_t name = le<uint32_t>(s.read(4, "u32").data());
  s.push(Iw3::G.abi.default_block);
  std::string nm = z.name(AT::GameWorldMp, name);
  s.pop();
  Zone<Iw3>::Named named{AT::GameWorldMp, strip_commas(nm)};
  return z.link(AT::GameWorldMp, std::move(nm), std::move(named));
}

uint32_t load_gameworld_mp(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Iw4>(z, "GameWorldMp");
  std::string nm = z.name(AT::GameMapMp, h.ptr("name", s));
  s.enter("gameworld_mp", nm);
  const layout::Record& gr = record<Iw4>("G_GlassData");
  auto glass = follow(z, h, "glassData", 1);
  // The record is used only if it was read now and in full; an alias has nothing further in the
  // stream to follow.
  if (glass && glass->fresh && glass->bytes.size() == gr.size) {
    Rec<Iw4> g{gr, glass->bytes};
    follow(z, g, "pieces", g.u32("pieceCount"));
    auto names = follow(z, g, "glassNames", g.u32("nameCount"));
    if (names && names->fresh) {
      const layout::Record& nr = record<Iw4>("G_GlassName");
      for (size_t at = 0; at + nr.size <= names->bytes.size(); at += nr.size) {
        Rec<Iw4> n{nr, names->bytes.subspan(at, nr.size)};
        // Each name record is finished before the next: first its string, then its piece indices.
        s.skip_string(n.ptr("name", s));
        follow(z, n, "pieceIndices", n.u16("pieceIndexCount"));
      }
    }
  }
  s.leave();
  s.pop();
  Zone<Iw4>::Named named{AT::GameMapMp, strip_commas(nm)};
  return z.link(AT::GameMapMp, std::move(nm), std::move(named));
}

uint32_t load_vertexdecl(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  auto h = open_header<Iw4>(z, "MaterialVertexDeclaration");
  std::string nm = z.name(AT::VertexDecl, h.ptr("name", z.stream));
  z.stream.pop();
  Zone<Iw4>::Named named{AT::VertexDecl, strip_commas(nm)};
  return z.link(AT::VertexDecl, std::move(nm), std::move(named));
}

// Passes over the shapes and their brushes without keeping any geometry. For each brush read now
// the order is the sides, the plane of each side, the side data and last the brush's own planes.
uint32_t load_physcollmap(Zone<Iw4>& z) {
  using AT = mw2::zone::AssetType;
  stream::Stream& s = z.stream;
  auto h = open_header<Iw4>(z, "PhysCollmap");
  std::string nm = z.name(AT::PhysCollMap, h.ptr("name", s));
  s.enter("physcollmap", nm);
  auto shapes = follow(z, h, "shapes", h.u32("shapeCount"));
  if (shapes && shapes->fresh) {
    const layout::Record& sr = record<Iw4>("PhysGeomShape");
    const layout::Record& br = record<Iw4>("PhysBrush");
    const layout::Record& side = record<Iw4>("BrushSide");
    for (size_t at = 0; at + sr.size <= shapes->bytes.size(); at += sr.size) {
      auto brush = follow(z, Rec<Iw4>{sr, shapes->bytes.subspan(at, sr.size)}, "brush", 1);
      // A shape without a brush, or with one read before, adds nothing to the stream, so the walk
      // goes on with the next shape.
      if (!brush || !brush->fresh || brush->bytes.size() != br.size) continue;
      Rec<Iw4> b{br, brush->bytes};
      auto sides = follow(z, b, "sides", b.u16("sideCount"));
      if (sides && sides->fresh)
        for (size_t k = 0; k + side.size <= sides->bytes.size(); k += side.size)
          follow(z, Rec<Iw4>{side, sides->bytes.subspan(k, side.size)}, "plane", 1);
      follow(z, b, "sideData", non_negative(b.i32("sideDataCount")));
      // Uses sideCount again, since this array runs parallel to the sides.
      follow(z, b, "planes", b.u16("sideCount"));
    }
  }
  s.leave();
  s.pop();
  Zone<Iw4>::Named named{AT::PhysCollMap, strip_commas(nm)};
  return z.link(AT::PhysCollMap, std::move(nm), std::move(named));
}

// Serves both shader asset types, which differ only in their layout record; any type other than
// VertexShader is read as a pixel shader. The program is passed over and not kept.
uint32_t load_shader_asset(Zone<Iw4>& z, mw2::zone::AssetType type) {
  const bool vertex = type == mw2::zone::AssetType::VertexShader;
  auto h = vertex ? open_header<Iw4>(z, "MaterialVertexShader") : open_header<Iw4>(z, "MaterialPixelShader");
  std::string nm = z.name(type, h.ptr("name", z.stream));
  follow(z, h, "program", h.u16("programSize"));
  z.stream.pop();
  Zone<Iw4>::Named named{type, strip_commas(nm)};
  return z.link(type, std::move(nm), std::move(named));
}

// The templates are defined in this source file, so other sources can link only to the instances
// listed here. Calling a reader for a further game needs a line of its own, and that game's layout
// must have the records and fields the reader names.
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
template uint32_t load_techset(Zone<Iw3>&);
template uint32_t load_techset(Zone<Iw4>&);
template uint32_t load_techset(Zone<T5>&);
template uint32_t load_lightdef(Zone<Iw3>&);
template uint32_t load_lightdef(Zone<Iw4>&);
template uint32_t load_lightdef(Zone<T5>&);
template uint32_t load_physpreset(Zone<Iw3>&);
template uint32_t load_physpreset(Zone<Iw4>&);
template uint32_t load_physpreset(Zone<T5>&);
template uint32_t load_comworld(Zone<Iw3>&, cod4::zone::AssetType);
template uint32_t load_comworld(Zone<Iw4>&, mw2::zone::AssetType);
template uint32_t load_comworld(Zone<T5>&, bo1::zone::AssetType);
template uint32_t load_xmodelpieces(Zone<Iw3>&);
template uint32_t load_xmodelpieces(Zone<T5>&);
template void load_pieces(Zone<Iw3>&, View);
template Plane load_plane(Zone<Iw3>&, uint64_t, bool);
template Plane load_plane(Zone<T5>&, uint64_t, bool);
template std::optional<BrushSides> load_brush_sides(Zone<Iw3>&, uint64_t, uint64_t);
template std::optional<BrushSides> load_brush_sides(Zone<T5>&, uint64_t, uint64_t);
template void load_pieces(Zone<T5>&, View);

}  // namespace tesk_bake::iw::zone
