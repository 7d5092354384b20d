// A zone writer for fixtures, driven by the games' layout records: it lays out the zone
// header, the asset list, script strings and asset bodies in the order the game streams
// them, and tracks every block's position as the game does (alignment included), so a
// test can emit offset pointers to data it wrote earlier.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"

namespace tesk_test::iw {

using Bytes = std::vector<uint8_t>;
namespace layout = tesk_bake::iw::layout;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes zlib_compress(const Bytes& in, int level = 6) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(n);
  return out;
}

// A field wider than 8 bytes takes the value in its first 8 and zeros after them.
inline void put_le(Bytes& b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

// One record's bytes, filled by field name from the layout record.
struct Rec {
  const layout::Record* r;
  Bytes b;
  explicit Rec(const layout::Record& rec) : r(&rec), b(rec.size, 0) {}
  Rec& set(std::string_view f, uint64_t v) {
    const layout::Field& fd = layout::field(*r, f);
    put_le(b, fd.offset, v, fd.width);
    return *this;
  }
  uint64_t get(std::string_view f) const {
    const layout::Field& fd = layout::field(*r, f);
    uint64_t v = 0;
    for (size_t i = 0; i < fd.width && i < 8; ++i) v |= uint64_t{b[fd.offset + i]} << (8 * i);
    return v;
  }
};

struct ZoneWriter {
  const layout::Game& g;
  Bytes z;
  std::vector<uint64_t> pos;   // every block's position
  std::vector<uint64_t> saved; // temp-block positions at the asset pushes
  std::vector<uint8_t> stack;

  explicit ZoneWriter(const layout::Game& game) : g(game), z(game.header_size, 0), pos(game.abi.kinds.size(), 0) {}

  uint64_t ones() const { return g.abi.ptr_size == 8 ? ~uint64_t{0} : 0xFFFFFFFFull; }
  uint64_t inl() const { return ones(); }
  uint64_t ins() const { return ones() - 1; }
  uint64_t offset_ptr(uint8_t block, uint64_t off) const { return ((uint64_t{block} << g.abi.shift) | off) + 1; }
  const layout::Record& rec(std::string_view name) const {
    for (const auto& r : g.records)
      if (r.name == name) return r;
    throw std::runtime_error("no record");
  }
  uint8_t cur() const { return stack.empty() ? g.abi.default_block : stack.back(); }

  // Bytes taken raw: the stream moves, no block does.
  void raw(const Bytes& b) { z.insert(z.end(), b.begin(), b.end()); }
  // An allocation of `b` in the current block after aligning it; gives its block offset.
  uint64_t put(const Bytes& b, size_t align = 0) {
    uint64_t& p = pos[cur()];
    if (align > 1) p = (p + align - 1) / align * align;
    uint64_t at = p;
    p += b.size();
    if (g.abi.kinds[cur()] != 1) z.insert(z.end(), b.begin(), b.end());
    return at;
  }
  uint64_t str(std::string_view s) {
    Bytes b = bytes_of(s);
    b.push_back(0);
    return put(b);
  }
  uint64_t insert_slot() {
    uint64_t& p = pos[g.abi.insert_block];
    p = (p + g.abi.ptr_size - 1) / g.abi.ptr_size * g.abi.ptr_size;
    uint64_t at = p;
    p += g.abi.ptr_size;
    return at;
  }
  void push(uint8_t b) {
    if (g.abi.kinds[b] == 0) saved.push_back(pos[b]);
    stack.push_back(b);
  }
  void pop() {
    uint8_t b = stack.back();
    stack.pop_back();
    if (g.abi.kinds[b] == 0) {
      pos[b] = saved.back();
      saved.pop_back();
    }
  }

  // The zone header and the asset list header, the script strings, and the entries
  // (type, pointer); gives the block offset of the entry array.
  uint64_t begin(const std::vector<std::string>& strings, const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    Rec h(g.records[0]);
    h.set("stringCount", strings.size()).set("strings", strings.empty() ? 0 : inl());
    h.set("assetCount", entries.size()).set("assets", entries.empty() ? 0 : inl());
    raw(h.b);
    if (!strings.empty()) {
      Bytes ptrs(strings.size() * g.abi.ptr_size, 0);
      for (size_t i = 0; i < strings.size(); ++i) put_le(ptrs, i * g.abi.ptr_size, inl(), g.abi.ptr_size);
      put(ptrs, 4);
      for (const auto& s : strings) str(s);
    }
    Bytes list(entries.size() * g.entry_size, 0);
    size_t hdr = layout::field(g.records[1], "header").offset;
    for (size_t i = 0; i < entries.size(); ++i) {
      put_le(list, i * g.entry_size, entries[i].first, 4);
      put_le(list, i * g.entry_size + hdr, entries[i].second, g.abi.ptr_size);
    }
    return entries.empty() ? 0 : put(list, 4);
  }
  // The block offset of entry i's pointer field, given the entry array's offset.
  uint64_t entry_field(uint64_t list_at, size_t i) const {
    return list_at + i * g.entry_size + layout::field(g.records[1], "header").offset;
  }

  // An asset body: its header in the temp block, then the default block.
  void header(const Rec& r) {
    push(0);
    put(r.b, 4);
    push(g.abi.default_block);
  }
  void end_asset() {
    pop();
    pop();
  }

  // A raw file with inline name and buffer (IW3/T5: len + 1 bytes; IW4 uncompressed).
  void rawfile(std::string_view name, std::string_view text) {
    Rec r(rec("RawFile"));
    r.set("name", inl()).set("len", text.size()).set("buffer", inl());
    header(r);
    str(name);
    Bytes b = bytes_of(text);
    b.push_back(0);
    put(b);
    end_asset();
  }
  // IW4: a compressed raw file whose buffer is `packed` (compressedLen = its size).
  void rawfile_packed(std::string_view name, const Bytes& packed, int32_t len) {
    Rec r(rec("RawFile"));
    r.set("name", inl()).set("compressedLen", packed.size()).set("len", static_cast<uint32_t>(len)).set("buffer", inl());
    header(r);
    str(name);
    put(packed);
    end_asset();
  }
  void mapents(std::string_view name, const Bytes& text) {
    Rec r(rec("MapEnts"));
    r.set("name", inl()).set("entityString", text.empty() ? 0 : inl()).set("entityLength", text.size());
    header(r);
    str(name);
    put(text);
    end_asset();
  }
  // A string table of inline cell strings (IW4 16-byte cells, T5 8-byte cells + index).
  void stringtable(std::string_view name, int32_t cols, int32_t rows, const std::vector<std::string>& cells) {
    Rec r(rec("StringTable"));
    const layout::Record& cell = rec("StringTableCell");
    r.set("name", inl()).set("columnCount", static_cast<uint32_t>(cols)).set("rowCount", static_cast<uint32_t>(rows));
    r.set("values", inl());
    bool t5 = g.abi.ptr_size == 4;
    if (t5) r.set("cellIndex", inl());
    header(r);
    str(name);
    Bytes values(cells.size() * cell.size, 0);
    for (size_t i = 0; i < cells.size(); ++i) put_le(values, i * cell.size, inl(), g.abi.ptr_size);
    put(values, 4);
    for (const auto& c : cells) str(c);
    if (t5) put(Bytes(cells.size() * 2, 0), 2);
    end_asset();
  }
  // An image with an inline name; for a -1/-2 texture pointer its load definition `head`
  // (dataSize filled in here unless `data_size` says otherwise) and `pixels` follow in
  // the temp block. Gives the insert slot's block offset for -2.
  uint64_t image(Rec r, std::string_view name, Rec head, const Bytes& pixels, std::optional<int64_t> data_size = {}) {
    r.set("name", inl());
    const uint64_t tex = r.get("texture");
    header(r);
    str(name);
    push(0);
    uint64_t slot = 0;
    if (tex == ins()) slot = insert_slot();
    if (tex == ins() || tex == inl()) {
      head.set("dataSize", static_cast<uint64_t>(data_size.value_or(static_cast<int64_t>(pixels.size()))));
      put(head.b, 4);
      put(pixels);
    }
    pop();
    end_asset();
    return slot;
  }

  // The zone bytes, with the IW4 size field filled in.
  Bytes done() {
    Bytes out = z;
    if (g.abi.ptr_size == 8) put_le(out, 0, out.size() - 40, 4);
    return out;
  }
};

}  // namespace tesk_test::iw
