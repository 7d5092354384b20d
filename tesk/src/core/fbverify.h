// FlatBuffers verification of our own, driven by the binary schema that flatc embeds
// (`<name>_bfbs_generated.h`). Limits: table depth 64, at most len/4 + 1024 tables,
// apparent size at most max(2 * len, 65536), strings NUL-terminated valid UTF-8, a
// union's type and value present together. A failure names the field path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/pool.h"

namespace tesk::fbv {

// Throws tesk::Error when `buf` is not a valid buffer whose root is the schema's root
// table.
void verify(std::span<const uint8_t> buf, const uint8_t* bfbs, size_t bfbs_size);

// A range of a buffer whose bytes were placed elsewhere.
struct Hole {
  size_t at = 0;
  size_t n = 0;
};

// As `verify`, for a buffer that lacks the bytes of `holes` (sorted, disjoint): each
// hole must be the body of one vector of scalars or structs, met once, whose bytes the
// walk does not read. False, before any failure a full buffer could not also give, when
// the walk would read a hole's bytes otherwise; the caller then verifies whole bytes.
bool verify_around(std::span<const uint8_t> buf, std::span<const Hole> holes, const uint8_t* bfbs, size_t bfbs_size);

template <typename Schema>
bool verify_around_as(std::span<const uint8_t> buf, std::span<const Hole> holes) {
  return verify_around(buf, holes, Schema::data(), Schema::size());
}

// Reading a few fields of a buffer before the rest of it is at hand: `need` gives bytes
// [at, at + n) of it, or an empty span when they lie outside. Each gives none when
// anything is outside or off its alignment, or the field is absent.
using Need = pool::FnRef<std::span<const uint8_t>(uint64_t at, uint64_t n)>;
std::optional<uint32_t> peek_u32(Need need, uint64_t at);
// Where the root table lies.
std::optional<uint64_t> peek_root(Need need);
// Where the offset field at vtable offset `voff` of the table at `table` points.
std::optional<uint64_t> peek_offset_field(Need need, uint64_t table, uint16_t voff);

// verify_as<fb::FooBinarySchema>(buf)
template <typename Schema>
void verify_as(std::span<const uint8_t> buf) {
  verify(buf, Schema::data(), Schema::size());
}

// A payload as the generated accessors want it: they load scalars in place, so bytes
// that do not start on an 8-byte boundary are copied into an aligned buffer first.
class Aligned {
 public:
  explicit Aligned(std::span<const uint8_t> bytes) : view_(bytes) {
    if (!bytes.empty() && reinterpret_cast<uintptr_t>(bytes.data()) % 8 != 0) {
      copy_.resize((bytes.size() + 7) / 8);
      std::memcpy(copy_.data(), bytes.data(), bytes.size());
      view_ = {reinterpret_cast<const uint8_t*>(copy_.data()), bytes.size()};
    }
  }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  std::span<const uint8_t> bytes() const { return view_; }

 private:
  std::vector<uint64_t> copy_;
  std::span<const uint8_t> view_;
};

}  // namespace tesk::fbv
