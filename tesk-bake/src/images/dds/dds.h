// DDS files and raw textures described by a DXGI format number: one description, the
// largest mip decoded to RGBA8, and the hand-over to the level texture encoder with
// the source's block mips kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bc/bc.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::dds {

struct Format {
  enum class Kind : uint8_t {
    Block,
    Rgba8,
    Bgra8,
    R8,
    Rg8,
    Rgbx8,  // R, G, B and an unused byte: alpha 255
    Bgrx8,  // B, G, R and an unused byte: alpha 255
  };
  Kind kind = Kind::Rgba8;
  tesk::bc::Block block = tesk::bc::Block::Bc1;  // for Block
  bool srgb = false;                             // for Block: the source declared sRGB

  static Format of_block(tesk::bc::Block b, bool srgb) { return {Kind::Block, b, srgb}; }
  static Format of(Kind k) { return {k, tesk::bc::Block::Bc1, false}; }
  bool operator==(const Format&) const = default;
};

// "Block(Bc1, false)", "Rgba8", "Bgra8", ...
std::string format_name(const Format& f);

struct Dds {
  std::vector<std::vector<uint8_t>> mips;  // largest first; mip 0 is complete
  uint32_t width = 0;
  uint32_t height = 0;
  Format format;
};

// Bytes of a w x h mip of the format.
uint64_t mip_bytes(const Format& f, uint32_t w, uint32_t h);

Dds parse(std::span<const uint8_t> bytes);
Dds from_desc(uint32_t width, uint32_t height, uint32_t dxgi, std::vector<std::vector<uint8_t>> mips);
bake::atlas::RgbaImage decode(const Dds& dds);
bake::atlas::Loaded loaded(Dds dds);

}  // namespace tesk_bake::dds
