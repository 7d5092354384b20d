// Reflex Arena .effect files: the mesh nodes (a mesh with per-slot tints and materials),
// point lights and spot lights of the file's node section. Nothing is sized from the
// header's counts, and bytes outside the node section are never read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tesk_bake::reflex::effect {

inline constexpr size_t HEADER_BYTES = 44;
// Body bytes after the type byte, by node type 0..10.
inline constexpr std::array<uint32_t, 11> BODY_BYTES = {360, 2140, 524, 168, 184, 284, 320, 432, 164, 1, 128};

struct MeshNode {
  std::string mesh;  // a path without extension
  std::array<std::array<float, 4>, 8> tints{};  // RGBA per slot
  std::array<std::string, 8> materials;  // empty: the mesh's own
};

struct PointLight {
  std::string name;  // the mesh bone it hangs on
  std::array<float, 3> colour{};  // linear RGB
  float intensity = 0, near = 0, far = 0;
};

struct SpotLight {
  std::string name;
  std::array<float, 3> colour{};
  float intensity = 0, near = 0, far = 0;
  float inner_degrees = 0, outer_degrees = 0;  // full cone angles
};

struct Effect {
  std::vector<MeshNode> mesh_nodes;
  std::vector<PointLight> point_lights;
  std::vector<SpotLight> spot_lights;
};

// The whole file. Fails with the header messages, "effect has no node section inside
// the file", "effect node {} at {} has unknown type {}", or the cursor's truncation
// under "effect node {} at {}" / "effect node {} of type {} at {}".
Effect parse(std::span<const uint8_t> bytes);

// Decoders of one node body of exactly the type's size.
MeshNode mesh_node(std::span<const uint8_t> body);
PointLight point_light(std::span<const uint8_t> body);
SpotLight spot_light(std::span<const uint8_t> body);

}  // namespace tesk_bake::reflex::effect
