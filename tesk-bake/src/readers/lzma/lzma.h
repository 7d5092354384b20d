// LZMA decoding: raw LZMA1 streams whose properties and unpacked size the caller
// knows, and the LZMA-compressed lumps of Source maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace tesk_bake::lzma {

// The largest unpacked size a stream may claim. The size comes from the file and is
// allocated before decoding, so a 17-byte header could otherwise ask for 4 GiB.
inline constexpr size_t MAX_UNPACKED = size_t{1} << 30;

// Decodes `stream` with the 5 property bytes (lc/lp/pb byte, dictionary size) into
// exactly `unpacked` bytes. Errors: "lzma: {}" with the decoder's message, "lzma:
// expected {} bytes, decoded {}", and "lzma: {} bytes is past the {} byte limit".
std::vector<uint8_t> decode_raw(std::span<const uint8_t, 5> properties, size_t unpacked,
                                std::span<const uint8_t> stream);

// A lump after `decode_lump`: the caller's bytes when they were not compressed, else
// the decoded bytes it owns.
class Lump {
 public:
  explicit Lump(std::span<const uint8_t> passed) : v_(passed) {}
  explicit Lump(std::vector<uint8_t> decoded) : v_(std::move(decoded)) {}
  bool decoded() const { return v_.index() == 1; }
  std::span<const uint8_t> bytes() const {
    if (auto* p = std::get_if<std::span<const uint8_t>>(&v_)) return *p;
    return std::get<std::vector<uint8_t>>(v_);
  }
  // The decoded bytes, moved out; only valid when `decoded()`.
  std::vector<uint8_t> take() && { return std::get<std::vector<uint8_t>>(std::move(v_)); }

 private:
  std::variant<std::span<const uint8_t>, std::vector<uint8_t>> v_;
};

// Recognises the 17-byte "LZMA" lump header ("LZMA", actual size u32, stream size u32,
// 5 property bytes) and decodes the stream behind it; any other lump passes through
// untouched. Bytes after the stream are ignored.
Lump decode_lump(std::span<const uint8_t> lump);

}  // namespace tesk_bake::lzma
