// The `.quib` bytes: a 24-byte header carrying the level identity, then one zstd frame
// holding the symbols FlatBuffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "symbols/symbols.h"

namespace tesk::symbols {

inline constexpr size_t QUIB_HEADER_SIZE = 24;
inline constexpr uint32_t QUIB_VERSION = 0;
inline constexpr uint64_t QUIB_MAX_RAW = 1073741824;    // FlatBuffer bytes
inline constexpr uint64_t QUIB_MAX_PACKED = 268435456;  // bytes after the header

// The eight magic bytes: "QUIB" and four zeros.
inline constexpr uint8_t QUIB_MAGIC[8] = {'Q', 'U', 'I', 'B', 0, 0, 0, 0};

struct QuibHeader {
  uint32_t version = 0;
  uint64_t stamp = 0;
  uint32_t raw_size = 0;
};

// Checks a whole file's header given its first bytes and its total length, so a caller
// can refuse an oversized file without reading it. Fails as `from_bytes` does.
QuibHeader check_header(std::span<const uint8_t> head, uint64_t total_size);

std::vector<uint8_t> to_bytes(const Symbols& symbols);
Symbols from_bytes(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode(const Symbols& symbols);
Symbols decode(std::span<const uint8_t> flatbuffer);

}  // namespace tesk::symbols
