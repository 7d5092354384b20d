// Effect props of a Reflex map: every mesh node of an entity's effect placed as world
// faces under a triangle budget, and the effect's lights. Nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/progress.h"
#include "engines/reflex/assets/effect.h"
#include "engines/reflex/assets/mesh.h"
#include "engines/reflex/material/material.h"
#include "engines/reflex/scene/flatten.h"
#include "engines/reflex/vfs/vfs.h"
#include "lighting/lighting.h"
#include "scene/ir/model.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::reflex::props {

using scene::Mat3;
using scene::Vec3;

// Past these totals the remaining sub-meshes are left out: the budget is only a target
// (meshes with one level are never demoted), so a hostile map of many effect entities
// naming one large mesh could otherwise ask for more geometry than memory holds.
inline constexpr uint64_t MAX_TRIANGLES = uint64_t{1} << 24, MAX_VERTICES = uint64_t{1} << 25;

struct Instance {
  const scene::FlatEntity* entity = nullptr;
  std::shared_ptr<const effect::Effect> effect;
  std::shared_ptr<const mesh::Mesh> mesh;
  uint32_t node = 0;
  float scale = 1;
};

struct Spot {
  Mat3 rotation;
  float inner = 30, outer = 45;  // full cone angles, degrees
};

// One light at game position `pos`; none when intensity or far is not positive.
void push_light(std::vector<tesk::PunctualLight>& lights, const Vec3& pos, const std::array<float, 3>& colour,
                const std::optional<Spot>& spot, float intensity, float near, float far);

// The lights of one effect entity at scale `s`; `bones` anchors the effect's lights.
void entity_lights(const scene::FlatEntity& entity, float s, const effect::Effect& effect, const mesh::Mesh* bones,
                   std::vector<tesk::PunctualLight>& lights);

// The level index of each mesh after the budget: meshes given by their per-level
// triangle counts and instance counts.
std::vector<size_t> budget(const std::vector<std::vector<uint64_t>>& level_tris, const std::vector<uint64_t>& instances,
                           uint64_t limit);

void add(const std::vector<const scene::FlatEntity*>& entities, const vfs::ReflexVfs& vfs,
         material::Materials& materials, ir::SceneModel& world, ir::SymCtx& ctx,
         std::vector<tesk::PunctualLight>& lights, const bake::report::Options& options, bake::report::Report& report,
         const tesk::Progress& progress, uint64_t max_triangles = MAX_TRIANGLES, uint64_t max_vertices = MAX_VERTICES);

}  // namespace tesk_bake::reflex::props
