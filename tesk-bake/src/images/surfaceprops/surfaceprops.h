// Source-family surface-property names as footstep class and surface kind bits, shared
// by the Source and Source 2 bakers (materials and collision surfaces alike).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_bake::bake::surfaceprops {

// Bits 1-2 the footstep class (2 metal, 4 wood, 0 plain), bits 9-12 the surface kind
// (1..14, times 512). The name is trimmed and ASCII lower-cased; an unknown or empty
// name gives none.
std::optional<uint32_t> surface_of_prop(std::string_view name);

}  // namespace tesk_bake::bake::surfaceprops
