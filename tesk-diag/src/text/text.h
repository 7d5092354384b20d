// Word routines shared by the checks' messages, the report and the inspector: surface
// parameter words, sizes and boxes printed in whole units.
#pragma once

#include <cstdint>
#include <string>

#include "root/aabb.h"

namespace tesk_diag::text {

// The words of the set surface parameter bits, in bit order, joined by single spaces:
// 1 "metalsteps", 2 "nolightmap", 4 "water", 8 "slick", 16 "lava", 32 "slime",
// 64 "flesh", 128 "dust", 256 "alphashadow". Other bits have no word.
std::string parms_of(uint32_t parms);

// "{:.0}x{:.0}x{:.0}" of max - min per axis.
std::string fmt_size(Vec3 min, Vec3 max);
// "x0..x1 y0..y1 z0..z1", each without decimals.
std::string fmt_aabb(Vec3 min, Vec3 max);
// "x,y,z", each without decimals.
std::string fmt_point(Vec3 p);

}  // namespace tesk_diag::text
