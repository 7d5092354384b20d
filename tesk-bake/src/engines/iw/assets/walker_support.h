// What the walkers of this folder share: a view's zone offset and the filing of a
// walked asset as a name.
#pragma once

#include <optional>
#include <string>

#include "engines/iw/zone/reader_support.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone::walk {

template <typename Game>
uint64_t zone_offset(const Zone<Game>& z, View v) {
  return v.empty() ? 0 : static_cast<uint64_t>(v.data() - z.stream.data.data());
}

// Files an asset the bake passes over under its name as read; the record keeps the name
// without its leading commas.
template <typename Game>
uint32_t file(Zone<Game>& z, typename Game::AssetType type, std::string nm) {
  typename Zone<Game>::Named named{type, strip_commas(nm)};
  return z.link(type, std::move(nm), std::move(named));
}

// A record of the menu walkers: a field beyond its loaded bytes (a header loaded in a
// runtime block comes back empty) reads as zero.
struct Loaded {
  const stream::Stream& s;
  View bytes;
  uint64_t base;  // zone offset of the bytes (0 when empty)
  Loaded(const stream::Stream& st, View b) : s(st), bytes(b), base(b.empty() ? 0 : static_cast<uint64_t>(b.data() - st.data.data())) {}
  bool has(size_t off, size_t n) const { return off + n <= bytes.size(); }
  uint64_t ptr(size_t off) const { return has(off, s.abi->ptr_size) ? s.ptr_at(bytes, off) : 0; }
  uint32_t u32(size_t off) const { return has(off, 4) ? stream::le<uint32_t>(bytes.data() + off) : 0; }
  int32_t i32(size_t off) const { return has(off, 4) ? stream::le<int32_t>(bytes.data() + off) : 0; }
  uint8_t u8(size_t off) const { return has(off, 1) ? bytes[off] : 0; }
  uint64_t slot(size_t off) const { return base + off; }
};

// Each element of an array read inline now, as a loaded record.
template <typename F>
void each(const stream::Stream& s, const std::optional<stream::Arr>& a, size_t size, F&& f) {
  if (!a || !a->fresh) return;
  for (size_t at = 0; at + size <= a->bytes.size(); at += size) f(Loaded(s, a->bytes.subspan(at, size)));
}

// One record behind a pointer, followed when read inline now.
template <typename F>
void one(stream::Stream& s, uint64_t ptr, bool shared, size_t size, F&& f, size_t align = 4) {
  auto a = s.array(ptr, shared, align, size, 1);
  if (a && a->fresh) f(Loaded(s, a->bytes));
}

// A menu's item pointers (`count` of the pointer width at `ptr`), each given to `item`
// inside "item[{}]".
template <typename F>
void items(stream::Stream& s, uint64_t ptr, uint64_t count, F&& item) {
  const size_t P = s.abi->ptr_size;
  size_t i = 0;
  each(s, s.array(ptr, false, 4, P, count), P, [&](const Loaded& e) {
    s.enter_index("item", i++);
    item(e.ptr(0));
    s.leave();
  });
}

}  // namespace tesk_bake::iw::zone::walk
