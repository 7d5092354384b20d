// Reflection probe cubes held in an IW map zone: the six faces of a cube image record
// decoded to opaque, premultiplied RGBA8, and the test for a probe of one single colour.
// Pure and game-independent; nothing here fails, unreadable images answer none.
#pragma once

#include <optional>
#include <vector>

#include "scene/ir/rgba.h"

namespace tesk_bake::iw::zone {
struct Image;
}

namespace tesk_bake::iw::probe {

// The six faces of a cube image (map type 5) in stored order, each width x height texels
// cut from the start of one sixth of the pixel bytes: formats 21 (A8R8G8B8), 22 (X8R8G8B8)
// and "DXT1", "DXT3", "DXT5". Colours are premultiplied by alpha, alpha made 255. None for
// absent pixels, another map type, a zero side, another format, a sixth too short for its
// face, or a block decode that fails or covers fewer texels.
std::optional<std::vector<bake::atlas::RgbaImage>> faces_of(const zone::Image& image);

// True when every texel of every face equals the first face's first texel (and for no
// faces, or a first face without texels).
bool uniform(const std::vector<bake::atlas::RgbaImage>& faces);

}  // namespace tesk_bake::iw::probe
