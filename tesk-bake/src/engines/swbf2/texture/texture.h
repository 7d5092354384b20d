// Battlefront II texture chunks ("tex_"): the best of the stored formats, level 0
// decoded to RGBA8, with the block data kept for DXT1 and DXT4/DXT5.
#pragma once

#include <cstdint>
#include <optional>

#include "engines/swbf2/ucfb/ucfb.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::swbf2::texture {

struct Format {
  uint32_t code = 0;
  unsigned rank = 0;
  unsigned bytes = 0;  // per pixel, or per 4x4 block
  bool block = false;
};

// The format of a Direct3D code, or none for one this reader does not know.
std::optional<Format> format_of(uint32_t code);

// Fails with "{name}: no readable format" or "{name}: {cause}".
bake::atlas::Loaded load(const ucfb::Chunk& tex);

}  // namespace tesk_bake::swbf2::texture
