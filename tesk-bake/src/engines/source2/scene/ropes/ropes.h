// Particle ropes of Source 2 maps as geometry: the sagging Bézier path of the entity's
// nodes, the material its particle effect names, and a six-sided tube draw call, all
// in the entity's own Source 2 space.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/scene/entities/entities.h"

namespace tesk_bake::source2::ropes {

inline constexpr std::string_view PLACEHOLDER = "materials/cable/csgo_placeholder_cable.vmat";

// 13 samples a segment between consecutive nodes of "pathNodes" (nine numbers each),
// lowered by the sag of "slack"; empty with fewer than two nodes.
std::vector<tesk::Vec3> path(const entities::RawEntity& entity);
// The first non-empty `m_hMaterial` string, depth first, slashes forward.
std::optional<std::string> find_material(const kv3::Value& value);
// The material of the entity's "effect_name", else the placeholder cable.
std::string material_of(const entities::ResourceReader& read, const entities::RawEntity& entity);
std::string material_of(const vfs::Source2Vfs& vfs, const entities::RawEntity& entity);
// The tube around the path, or none when it has no triangles.
std::optional<mesh::DrawCall> draw_call(const entities::RawEntity& entity, std::string material);

}  // namespace tesk_bake::source2::ropes
