// Surface-property names as footstep class and surface kind bits; light, since the
// Source 2 baker classifies its own surface properties with it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_bake::source::vmt {

// Bits 1-2 the footstep class (2 metal, 4 wood, 0 plain), bits 9-12 the surface kind
// (1..14, times 512). The name is trimmed and ASCII lower-cased; an unknown or empty
// name gives none.
std::optional<uint32_t> surface_of_prop(std::string_view name);

}  // namespace tesk_bake::source::vmt
