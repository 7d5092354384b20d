// The named places of a Source navigation mesh (.nav, versions 5 to 16): the areas that
// belong to a place, and the few boxes on a 64-unit grid that cover each place. The rest
// of the mesh is stepped over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::nav {

// The most grid cells of 64 units all areas of one file may cover together; a
// ±16384-unit map needs at most 262,144.
inline constexpr uint64_t CELL_CAP = uint64_t{1} << 22;

struct Area {
  std::string place;
  Vec3 mins{};
  Vec3 maxs{};
};

struct PlaceBox {
  std::string place;
  Vec3 mins{};
  Vec3 maxs{};
};

// The areas with a place, in file order: "the nav file ends {} bytes early", "not a nav
// file", "nav version {} is not one the bake reads", "nav subversion {} keeps area data
// the bake does not read", "an area with corners [..] [..] is not a nav area", and "the
// nav areas cover more than {} cells of 64 units" past `cell_cap`.
std::vector<Area> areas(std::span<const uint8_t> bytes, uint64_t cell_cap = CELL_CAP);

// Boxes covering each place's areas on the 64-unit grid, places in byte order of the
// name; heights never keep cells apart, tops are raised by 72. Never fails.
std::vector<PlaceBox> place_boxes(const std::vector<Area>& areas);

}  // namespace tesk_bake::source::nav
