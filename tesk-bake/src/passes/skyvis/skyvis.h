// How much of the sky each point of a lattice over the play area sees, stored as the
// level's sky visibility record.
#pragma once

#include <array>
#include <cstdint>

#include "core/box.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}
namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::bake::skyvis {

// Most lattice points one record may have.
inline constexpr uint64_t POINT_BUDGET = 250000;
// Longest picture side the level can store: dims.x wide, dims.y x dims.z high.
inline constexpr uint64_t SIDE_CAP = 16384;

struct Lattice {
  tesk::Vec3 origin{};
  float cell = 0;
  std::array<uint32_t, 3> dims{};
};

// The lattice over `bounds`: the cell grows from 64 by 1.5 until the points fit the
// budget and the picture fits the side cap (or the cell passes the largest extent),
// starting one cell outside the bounds.
Lattice lattice_for(const tesk::Box3& bounds);

// The 32 upward ray directions: a golden-angle spiral, denser near the zenith.
std::array<tesk::Vec3, 32> directions();

// Distance from `p` along `d` to where the ray leaves `bounds`, at least 0.
float exit_length(const tesk::Box3& bounds, tesk::Vec3 p, tesk::Vec3 d);

// Measures the lattice with sky and nodraw colliders open, fills closed points from
// their neighbours, and stores the record and the report summary. Does nothing for a
// level without colliders; the world's switches end as they began.
void bake(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report);

}  // namespace tesk_bake::bake::skyvis
