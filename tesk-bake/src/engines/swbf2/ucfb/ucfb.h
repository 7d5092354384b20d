// Battlefront II `ucfb` chunks: a four-byte id, a u32 payload size and the payload,
// runs of them padded to 4 bytes. Every payload walk of this frontend goes through
// `Chunks`, so damaged sizes are handled the same way everywhere: the first chunk
// that overruns its area ends the walk of that area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesk_bake::swbf2::ucfb {

using Kind = std::array<char, 4>;

// "wrld" as a Kind; `text` must hold exactly four bytes.
constexpr Kind kind_of(std::string_view text) { return {text[0], text[1], text[2], text[3]}; }

class Chunks;

// One chunk: a view into bytes owned elsewhere (a `Level`'s files).
struct Chunk {
  std::span<const uint8_t> data;  // the payload
  size_t offset = 0;              // payload start in its file, or within the parent's payload
  Kind kind{};

  bool is(std::string_view k) const { return k.size() == 4 && std::string_view(kind.data(), 4) == k; }
  Chunks children() const;
  // The first child of that kind, met before the walk stops.
  std::optional<Chunk> child(std::string_view kind) const;
  // The first "NAME" child by `name_text`; an empty payload gives an empty name.
  std::optional<std::string> asset_name() const;
};

// The children of a payload, in order.
class Chunks {
 public:
  // The chunk that ended the walk by claiming more than its area holds.
  struct Overrun {
    size_t offset = 0;  // of its header, within the area
    Kind kind{};
    uint32_t size = 0;
    size_t room = 0;  // payload bytes the area still held
  };

  explicit Chunks(std::span<const uint8_t> data) : data_(data) {}
  // Inline: every reader walks its chunks through here, one header at a time.
  std::optional<Chunk> next() {
    const size_t n = data_.size();
    if (pos_ > n || n - pos_ < 8) return std::nullopt;
    Chunk c;
    std::memcpy(c.kind.data(), data_.data() + pos_, 4);
    uint32_t size;
    std::memcpy(&size, data_.data() + pos_ + 4, 4);
    if (size > n - pos_ - 8) {
      overrun_ = Overrun{pos_, c.kind, size, n - pos_ - 8};
      pos_ = n;  // an overrunning chunk ends this area for good
      return std::nullopt;
    }
    c.offset = pos_ + 8;
    c.data = data_.subspan(c.offset, size);
    // Rounded in 64 bits: offset + size <= n, so this cannot wrap.
    pos_ = (c.offset + size + 3) & ~size_t{3};
    return c;
  }
  // Set once a chunk overran: the walk skipped it and everything after it.
  const std::optional<Overrun>& overrun() const { return overrun_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  std::optional<Overrun> overrun_;
};

// "{where}: a `{kind}` chunk at {offset} claims {size} bytes where {room} remain; it and
// what follows were skipped", for a report note.
std::string overrun_note(std::string_view where, const Chunks::Overrun& o, size_t base = 0);

// Little-endian words at `at`; the caller has checked that four bytes are there.
inline uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
inline float f32_at(std::span<const uint8_t> d, size_t at) {
  float v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// The bytes up to the first zero (or all), lossy UTF-8, lower-cased in ASCII.
std::string name_text(std::span<const uint8_t> payload);

// ASCII lower case; other bytes unchanged.
std::string lower(std::string_view s);

// FNV-1a over the name with A-Z lower-cased, "_" as 0x7F and "\" as "/".
uint32_t name_hash(std::string_view name);

}  // namespace tesk_bake::swbf2::ucfb
