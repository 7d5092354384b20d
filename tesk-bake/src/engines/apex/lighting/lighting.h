// The baked light of an Apex map as the scene takes it: the lightmap pages as tiles with
// the sun's shadow mask and the brightness of open ground under the sun, the light
// probes as a grid of ambient cubes, and the sun and fog of its entities.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"
#include "lighting/lighting.h"
#include "readers/entities/entities.h"
#include "scene/ir/capture.h"
#include "scene/ir/lightmap.h"
#include "scene/report/report.h"

namespace tesk_bake::apex::lighting {

using q3::entities::RawEntity;

// The element at round(q × (n − 1)) (half away from zero, saturating) of `values` in
// the total order of f32; none for an empty list or an index past it. Reorders `values`
// (a selection, not a sort).
std::optional<float> quantile(std::vector<float>& values, double q);

struct Pages {
  std::vector<ir::LightmapTile> tiles;  // header order, with their sun masks
  std::optional<float> median;          // luminance of sunlit open ground
};

// Lumps 83 (page headers) and 98 (RGB9E5 colours, then direction and sun-mask bytes).
// Never fails: a missing data lump or a page running past it shortens the result and is
// told in `report`, as is the summary.
Pages pages(const bsp::Rbsp& bsp, bake::report::Report& report);

struct Probe {
  std::array<float, 12> values{};  // per channel x, y, z and constant terms
  tesk::Vec3 position;             // map axes
  float sun = 0;                   // 0..1
};

// The probe references of lump 104 resolved against lump 101, in lump order; references
// with a non-finite position or a record past the lump are skipped.
std::vector<Probe> world_probes(const bsp::Rbsp& bsp);

// The colour step of `probe_grid`: per grid point, the colours (max 0) its owning probe
// gives the six face directions (+x, −x, +y, −y, +z, −z of the level, three channels
// each); zeros where `owner` is UINT32_MAX. In parallel over the points.
std::vector<std::array<float, 18>> face_colours(std::span<const uint32_t> owner, std::span<const Probe* const> probes);

// The probes laid on a grid of ambient cubes over the world's bounds (level axes), the
// nearest probe within two cells giving a point its colours and the rest filled from
// the neighbours; none without probes ("no light probes: props take the sun alone").
std::optional<ir::GridCubeVolume> probe_grid(const bsp::Rbsp& bsp, const std::vector<RawEntity>& entities,
                                             bake::report::Report& report);

// The first "light_environment" as the sun (level axes), its strength scaled by the
// open-ground `median` over its "_ambient" luminance (a guess without them, reported).
// None without the entity, its "_light", a direction or any colour.
std::optional<tesk::Sun> sun(const std::vector<RawEntity>& entities, std::optional<float> median,
                             bake::report::Report& report);

struct Fog {
  std::array<float, 3> colour{};  // 0..1
  float start = 0, end = 0, density = 1;
};

// The fog of the chosen fog controller: the first with spawnflags bit 0, else the first.
// None without a controller, its "fogcolor" or a positive half distance.
std::optional<Fog> fog(const std::vector<RawEntity>& entities);

}  // namespace tesk_bake::apex::lighting
