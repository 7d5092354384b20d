// One scene face to level vertices and triangles: axis turn and translation, lightmap
// coordinates on the atlas page, vertex colour, tangents given or derived.
#pragma once

#include <optional>
#include <span>

#include "assembly/assemble/atlas.h"
#include "assembly/assemble/geometry.h"

namespace tesk_bake::assemble {

// None when no triangle names three existing vertices.
std::optional<Converted> convert_face(const ir::SceneFace& face, uint32_t fog, const ir::Job& job,
                                      const Atlas* atlas, std::span<const uint8_t> white_vertex,
                                      uint32_t color_shift);

}  // namespace tesk_bake::assemble
