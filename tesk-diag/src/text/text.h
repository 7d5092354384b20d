// Word routines shared by the checks' messages, the report and the inspector: collider
// flag words, surface parameter words, render-state words, verdict words, sizes and
// boxes printed in whole units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "root/aabb.h"

namespace tesk {
struct MaterialKind;
}

namespace tesk_diag::text {

// Collider flag bits as words, joined by single spaces: "ladder", the footstep word
// (bits 1-2: 1 "metal", 2 "wood", 0 or 3 "concrete"; always present), "sky", "nodraw",
// "shootthrough", "water", "playerthrough", "projectilethrough". Other bits are ignored.
std::string flags_words(uint32_t flags);

// The words of the set surface parameter bits, in bit order, joined by single spaces:
// 1 "metalsteps", 2 "nolightmap", 4 "water", 8 "slick", 16 "lava", 32 "slime",
// 64 "flesh", 128 "dust", 256 "alphashadow"; "-" when none of them is set.
std::string parms_of(uint32_t parms);

// "opaque sort3", then " nodepth", the alpha test, " 2side", " offset", " envmap",
// " nomips", " sky" as they apply.
std::string kind_of(const tesk::MaterialKind& kind);

// The check id's part after its last ".", upper-cased, "_" as "-": NO-ART.
std::string verdict_word(std::string_view check_id);

// "{:.0}x{:.0}x{:.0}" of max - min per axis.
std::string fmt_size(Vec3 min, Vec3 max);
// "x0..x1 y0..y1 z0..z1", each without decimals.
std::string fmt_aabb(Vec3 min, Vec3 max);
// "x,y,z", each without decimals.
std::string fmt_point(Vec3 p);

}  // namespace tesk_diag::text
