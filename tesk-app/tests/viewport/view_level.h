// Debug data of a level built in code, assembled the way the load thread does it but
// without a file, for the viewport content tests.
#pragma once

#include "index/index.h"
#include "viewport/data.h"

namespace view_fixture {

inline tesk_app::view::data::DebugData debug_of(const tesk::BakedLevel& level) {
  using namespace tesk_app::view::data;
  DebugData d;
  d.retained = tesk_diag::view::Retained::from_baked(level);
  d.index = tesk_diag::index::Index::build(d.retained.level(), d.retained.mesh());
  for (const auto& e : level.entities) d.origins.push_back(origin_of(e));
  d.markers = markers_of(level, d.origins);
  d.grid = grid_of(level);
  d.marker_tree = marker_tree_of(d.markers);
  d.collider_tree = collider_tree_of(d.index.world);
  if (d.grid) d.grid_marks = grid_marks_of(*d.grid);
  d.chunks = chunks_of(level.colliders);
  d.cameras = level.cameras;
  d.climbs = level.climbs;
  d.uses = level.uses;
  d.rides = level.rides;
  d.movers = level.movers;
  d.probes = level.probes;
  d.acoustics = level.acoustics;
  return d;
}

}  // namespace view_fixture
