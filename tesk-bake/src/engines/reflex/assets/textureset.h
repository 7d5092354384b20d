// Reflex Arena .textureset files: a named list of records, each pointing at up to three
// texture descriptions with their block-compressed or raw mip chains in the same file.
// A record's texture is handed to the DDS helpers as a described texture.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "images/atlas/atlas.h"
#include "images/dds/dds.h"

namespace tesk_bake::reflex::textureset {

inline constexpr size_t HEADER_BYTES = 140, RECORD_BYTES = 156, DESC_BYTES = 44;
inline constexpr uint32_t MAX_MIPS = 16;

struct Record {
  std::string name;  // a full texture path
  int32_t a = -1, b = -1, c = -1;  // description offsets; negative: none
  std::array<uint32_t, 4> extra{};
};

struct TextureSet {
  std::string name;
  std::vector<Record> records;  // file order
};

struct Desc {
  uint32_t width = 0, height = 0, mips = 0, layers = 0, format = 0, flags = 0;
};

// The path before its last "_"; the whole path without one, or when it is the first character.
std::string set_path_of(std::string_view texture_path);

// The header and every record. Fails with "textureset of {} bytes is shorter than its
// {} byte header", "textureset header {}/{:#x} is not {}/{:#x}", or the reader's
// truncation under "textureset record {} at {}".
TextureSet parse(std::span<const uint8_t> bytes);

// Record `index`'s texture (description offset C, else B, else A), under the context
// "{set}/{record}". Fails with "{} has no record {}" or "{}/{} has no texture data".
bake::atlas::Loaded load(std::span<const uint8_t> bytes, const TextureSet& set, size_t index);

// The description at `offset`; the first read's failure carries "texture desc at {}".
Desc desc_at(std::span<const uint8_t> bytes, uint64_t offset);
// The description and its mips as a described texture. Refuses cube maps and arrays,
// formats outside the table, mip counts outside 1..16 and mips past the end ("mip {}
// of the texture at {}").
dds::Dds mips_at(std::span<const uint8_t> bytes, uint64_t offset);

}  // namespace tesk_bake::reflex::textureset
