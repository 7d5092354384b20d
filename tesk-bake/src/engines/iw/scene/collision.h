// The "collision" stage of an IW build and the collision tools the models stage shares:
// clip-map brushes become scene brushes with collider flags, water, ladders and sky;
// trigger_hurt entities become damage volumes; the clip map's collision triangles and
// a model's collision surfaces become convex hulls. Only the build's own sources
// include this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assembly/hull/tools.h"
#include "core/vec.h"
#include "engines/iw/scene/stages.h"
#include "engines/iw/zone/zone.h"
#include "scene/ir/model.h"

namespace tesk_bake::iw::scene {

// Contents bits of the clip map that the builders test.
inline constexpr uint32_t CONTENTS_SOLID = 0x1, CONTENTS_WATER = 0x20, CONTENTS_SHOT_CLIP = 0x2000,
                          CONTENTS_PLAYER_CLIP = 0x10000;
// The surface-flags bits of a clip material (or a Black Ops side) the builders test.
inline constexpr uint32_t SURF_SKY = 0x4, SURF_LADDER = 0x8;
// Collider flag bits the builders write.
inline constexpr uint32_t COLLIDER_LADDER = 0x1, COLLIDER_SKY = 0x8, COLLIDER_NODRAW = 0x10,
                          COLLIDER_SHOOTTHROUGH = 0x20, COLLIDER_WATER = 0x40, COLLIDER_PROJECTILETHROUGH = 0x100;
// The surface bytes of the collision stage's triangle-soup hulls and of model hulls.
inline constexpr uint8_t SOUP_SURFACE = 2, MODEL_SURFACE = 3;

// A brush's planes: its six axial planes from the box (each moved by `offset`), then one
// plane per side from its first side for its side count, cut at the end of `sides`, each
// distance plus normal · offset. Never fails.
std::vector<ir::Plane> brush_planes(std::span<const zone::Side> sides, const zone::Brush& brush, tesk::Vec3 offset);
std::vector<ir::Plane> brush_planes(std::span<const zone::Iw4BrushSide> sides, const zone::Brush& brush,
                                    tesk::Vec3 offset);

// The model number of a "*N" (or "?N") reference after its first character: unsigned
// decimal with an optional "+", nothing else; none past the 64-bit range.
std::optional<uint64_t> model_number(std::string_view digits);

// The three corners of a 48-byte collision triangle (normal plane, s plane, t plane,
// each x, y, z, w as little-endian f32): on the normal plane with (s, t) at (0, 0),
// (1, 0) and (0, 1). None when the planes are (nearly) parallel or a corner is not
// finite.
std::optional<std::array<tesk::Vec3, 3>> coll_tri_corners(std::span<const uint8_t, 48> triangle);

// Convex hulls of a triangle soup: its low lips flattened, its triangles merged into
// convex planar polygons, one thin hull per polygon carrying `flags` and `surface`.
// An empty soup gives none. Triangle indices must be below the point count.
std::vector<ir::Hull> soup_hulls_of(std::vector<tesk::Vec3> points, std::vector<hull::Tri> triangles, uint32_t flags,
                                    uint8_t surface);

// One connected piece of a soup: its own points and triangles.
struct Piece {
  std::vector<tesk::Vec3> points;
  std::vector<hull::Tri> triangles;
};
// The connected pieces of a welded soup (triangles sharing a vertex, directly or through
// others): pieces in the order of their first triangles, triangles in soup order,
// vertices numbered on first use; then sorted by vertex count, ascending, stably.
// Triangle indices must be below the point count.
std::vector<Piece> connected_pieces(std::span<const tesk::Vec3> points, std::span<const hull::Tri> triangles);

// A model's hull list in model space, built once per model from its collision
// surfaces, and the counts the build reports for it.
struct ModelHulls {
  std::vector<ir::Hull> hulls;
  uint64_t rebuilt = 0;   // collision triangles rebuilt and kept
  uint64_t rejected = 0;  // triangles that did not rebuild or strayed from their box
  uint64_t grass = 0;     // solid grass and foliage surfaces, left without collision
};
// The hulls of a model's collision surfaces: solid surfaces only, duplicates (equal
// boxes to 1/8 unit and triangle counts) once, grass and foliage counted and skipped,
// small or flat surfaces and pieces dropped; each connected piece under 320 units one
// convex hull of at most 26 of its points when that is close enough to its volume,
// else its soup hulls. Hulls carry the surface's footstep flags and surface 3.
ModelHulls model_hulls_of(std::span<const zone::CollSurf> surfaces);

// The "collision" stage: announces itself, then (with a clip map) fills the world model's
// brushes and hulls, their provenance rows, `s.hurt_volumes` and the report's brush,
// ladder and patch counts, notes and tallies. A brush with any face whose surface flags
// hold the sky bit, and the triangles of a sky material, carry the collider sky bit.
// Never fails.
template <typename Game>
void collision_stage(State<Game>& s, bake::report::Report& report, const tesk::Progress& progress);

}  // namespace tesk_bake::iw::scene

namespace tesk_bake::cod4::scene {
using iw::scene::brush_planes;
}  // namespace tesk_bake::cod4::scene
namespace tesk_bake::mw2::scene {
using iw::scene::brush_planes;
using iw::scene::connected_pieces;
}  // namespace tesk_bake::mw2::scene
namespace tesk_bake::bo1::scene {
using iw::scene::brush_planes;
using iw::scene::soup_hulls_of;
}  // namespace tesk_bake::bo1::scene
namespace tesk_bake::bo1::mesh {
using iw::scene::coll_tri_corners;
}  // namespace tesk_bake::bo1::mesh
