// The part of a level where players go, for the passes that lay lattices over it.
#pragma once

#include "core/box.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk_bake::bake {

// The spawns' box grown 1536 on x and z, 512 down and 3072 up, clipped to the level's
// bounds, when the spawns span at least 512 units on some axis; else the level's bounds.
tesk::Box3 play_bounds(const tesk::BakedLevel& level);

}  // namespace tesk_bake::bake
