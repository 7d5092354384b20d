// Acoustic probes: a jittered floor lattice and landed seeds, the edges between probes
// in sight of each other, and how enclosed each probe is.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/progress.h"
#include "passes/acoustics/graph.h"
#include "passes/spawns/spawns.h"
#include "trace/world.h"

namespace tesk_bake::bake::acoustics::probes {

// The world with every collider of every door switched off (the doors stand open).
tesk_trace::World open_world(const tesk_trace::World& world, std::span<const Door> doors);

// Eye points above the floors found in the columns of two interleaved jittered
// lattices of `spacing` over [lo, hi]; `progress` gets the share of columns done.
std::vector<tesk::Vec3> scatter(const tesk_trace::World& open, const PlayerBox& box, tesk::Vec3 lo, tesk::Vec3 hi,
                                float spacing, const std::function<void(float)>& progress);

// The column count of the two lattices at `spacing` over [lo, hi] on x and z.
uint64_t columns_at(tesk::Vec3 lo, tesk::Vec3 hi, float spacing);

// Whether lattice point k of `count` survives the thinning to about 6000.
bool survives_thinning(uint32_t k, size_t count);

// Where a seed settles: the first of p, 16, 32 up, 16 down and 48 up where a small box
// (half extents 4) does not start in solid; none when all five do.
std::optional<tesk::Vec3> land(const tesk_trace::World& open, const PlayerBox& box, tesk::Vec3 p);

// Whether a large box (half extents 36) cannot pass between eye points p and q, `l`
// apart, at about foot height.
bool narrow_between(const tesk_trace::World& open, const PlayerBox& box, tesk::Vec3 p, tesk::Vec3 q, float l);

// Probes, edges, enclosure and the spatial index; rooms are left empty.
Graph build(const tesk_trace::World& world, std::span<const Door> doors, std::span<const tesk::Vec3> spawns,
            const PlayerBox& box, const tesk::Box3& bounds, const tesk::Progress& progress);

}  // namespace tesk_bake::bake::acoustics::probes
