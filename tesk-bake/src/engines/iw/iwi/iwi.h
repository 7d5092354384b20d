// IWI images, the loose texture files of the three IW games ("images/<name>.iwi"): the
// header of versions 6 (Call of Duty 4), 8 (Modern Warfare 2) and 13 (Black Ops), the mip
// levels found by size from the end of the file, and their conversion to RGBA8. `decode`
// gives any IWI (cube maps included) as one picture; `load` gives a material texture as
// the encoder's record, keeping DXT1 and DXT5 chains as they came. Pure: no I/O, no
// state. Every failure is a `tesk::Error` with one message; callers add the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "images/atlas/atlas.h"
#include "scene/ir/rgba.h"

namespace tesk_bake::iw::iwi {

// One pixel format of the table in iwi.cpp: its code, the name its size message uses
// and the bytes one texel (or, for block formats, one 4 x 4 block) takes.
struct Format {
  uint8_t code = 0;
  std::string_view name;
  uint32_t unit_bytes = 0;
  bool blocks = false;
};
// The formats read, in code order: 1 ARGB8, 2 RGB8, 3 GA8, 4 A8, 11 DXT1, 12 DXT3, 13 DXT5.
std::span<const Format> formats();
// The table's entry for `code`; none for a format this reader does not take.
const Format* format_of(uint8_t code);
// Bytes of one face of a w x h level in `code`'s layout (the code must be in the table).
uint64_t face_bytes(uint8_t code, uint32_t w, uint32_t h);

struct Header {
  size_t header_len = 0;  // 28, 32 or 48 by version
  uint32_t flags = 0;     // version 8's flag word; 0 otherwise
  uint16_t width = 0, height = 0, depth = 0;
  uint8_t version = 0, format = 0;
  uint8_t flag_byte = 0;  // versions 6 and 13; 0 for version 8

  // Version 8 marks cube maps in bit 16 of its flag word, the others in bit 2 of the byte.
  bool cube() const { return version == 8 ? (flags & 0x10000) != 0 : (flag_byte & 0x04) != 0; }
  uint32_t faces() const { return cube() ? 6 : 1; }
};

// One complete mip level: its extent and its bytes (all faces) inside the file.
struct Level {
  uint32_t width = 0, height = 0;
  std::span<const uint8_t> bytes;
};

// The header alone: "{} bytes is too short for an IWI header", "not an IWI file (magic
// [a, b, c])", "IWI version {}, expected 6, 8 or 13", "IWI is {}x{}" (a zero side) and,
// for version 13, "IWI is a {}-deep volume texture".
Header parse(std::span<const uint8_t> bytes);

// The complete mip levels of `bytes` (the whole file `header` came from), largest first:
// walking back from the end of the file, each level of the halving chain that still fits
// in front of the ones found; extra bytes before the smallest level and a chain that ends
// early are fine. Fails with "IWI format {:#x} is not supported" or, when not even the
// full-size level fits, "IWI {}x{} format {:#x}: no complete mip level in {} bytes".
std::vector<Level> levels(const Header& header, std::span<const uint8_t> bytes);

// One face of one level to RGBA8 (exactly width x height texels; trailing bytes are not
// read). Fails with the format's size message ("ARGB8 size", ...) when the bytes hold
// fewer texels, with "bad block image" or the block decoder's own error for DXT data, and
// with "IWI format {:#x} is not supported".
bake::atlas::RgbaImage decode_level(uint8_t format, uint32_t width, uint32_t height, std::span<const uint8_t> bytes);

// The first face of the full-size level as RGBA8; cube maps are accepted.
bake::atlas::RgbaImage decode(std::span<const uint8_t> bytes);

// A material texture: the full-size level's pixels, and for DXT1 and DXT5 every level
// found (copied, largest first) as Bc1 or Bc3 block data. Cube maps are refused with
// "{name}: cube maps are skies, not materials".
bake::atlas::Loaded load(std::string_view name, std::span<const uint8_t> bytes);

}  // namespace tesk_bake::iw::iwi
