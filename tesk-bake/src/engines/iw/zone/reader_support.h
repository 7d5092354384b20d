// The helpers every reader of this module shares: layout records looked up by name,
// a record's fields read through its layout row, and the common header frame.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::zone::detail {

using layout::field;
using layout::Name;
using stream::le;

template <typename Game>
constexpr const layout::Record& record(Name name) {
  if (const layout::Record* r = layout::find_name<layout::Record>(Game::G.records, Game::G.record_index, name))
    return *r;
  throw "no such record";
}

template <typename Game>
struct Rec {
  const layout::Record& r;
  View bytes;
  uint64_t ptr(Name f, const stream::Stream& s) const { return s.ptr_at(bytes, field(r, f).offset); }
  int32_t i32(Name f) const { return le<int32_t>(bytes.data() + field(r, f).offset); }
  uint32_t u32(Name f) const { return le<uint32_t>(bytes.data() + field(r, f).offset); }
  uint8_t u8(Name f) const { return bytes[field(r, f).offset]; }
  uint16_t u16(Name f) const { return le<uint16_t>(bytes.data() + field(r, f).offset); }
  float f32(Name f) const { return le<float>(bytes.data() + field(r, f).offset); }
  std::array<float, 3> vec3(Name f) const {
    const uint8_t* p = bytes.data() + field(r, f).offset;
    return {le<float>(p), le<float>(p + 4), le<float>(p + 8)};
  }
  // The zone offset of a field of a record read from the zone's bytes.
  uint64_t slot(Name f, const stream::Stream& s) const {
    return static_cast<uint64_t>(bytes.data() - s.data.data()) + field(r, f).offset;
  }
};

// The common frame's opening: the header in the current block, then the default block.
template <typename Game>
Rec<Game> open_header(Zone<Game>& z, Name rec) {
  const layout::Record& r = record<Game>(rec);
  View b = z.stream.read(r.size, r.type_path);
  z.stream.push(Game::G.abi.default_block);
  return {r, b};
}

// An array field followed as its layout row says (count given by the caller).
template <typename Game>
std::optional<stream::Arr> follow(Zone<Game>& z, const Rec<Game>& h, Name f, uint64_t count) {
  const layout::Field& fd = field(h.r, f);
  std::optional<uint8_t> push;
  if (fd.push >= 0) push = static_cast<uint8_t>(fd.push);
  return z.stream.array(h.ptr(f, z.stream), fd.shared, fd.align, fd.elem_size, count, push);
}

// The same for a layout row looked up once (hot loops over many records).
template <typename Game>
std::optional<stream::Arr> follow(Zone<Game>& z, const Rec<Game>& h, const layout::Field& fd, uint64_t count) {
  std::optional<uint8_t> push;
  if (fd.push >= 0) push = static_cast<uint8_t>(fd.push);
  return z.stream.array(z.stream.ptr_at(h.bytes, fd.offset), fd.shared, fd.align, fd.elem_size, count, push);
}

inline View bytes_of(const std::optional<stream::Arr>& a) { return a ? a->bytes : View{}; }

inline uint64_t non_negative(int32_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

}  // namespace tesk_bake::iw::zone::detail
