// Lighting captures a frontend hands assembly as they came from the game: reflection
// probe cubes, and ambient cubes per light-grid cell. Plain data; assembly bakes them.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "lighting/lighting.h"

namespace tesk_bake::ir {

// One reflection probe to bake. The placement is copied into the level probe; its
// cubemap index is set by the probe stage.
struct SceneProbe {
  std::array<std::vector<float>, 6> faces;  // +x, -x, +y, -y, +z, -z; size² RGB floats
  tesk::ReflectionProbe placement;
  uint32_t size = 0;
};

// A probe of `size`² faces at `pos` (level axes) that reaches `radius` every way, with a
// sphere of that radius for parallax, priority 0, fade 64 and intensity 1: how the
// Source and Call of Duty maps place theirs.
inline SceneProbe sphere_probe(std::array<std::vector<float>, 6> faces, uint32_t size, tesk::Vec3 pos, float radius) {
  SceneProbe probe;
  probe.size = size;
  probe.faces = std::move(faces);
  probe.placement.pos = pos;
  probe.placement.influence = {pos - tesk::Vec3{radius, radius, radius}, pos + tesk::Vec3{radius, radius, radius}};
  probe.placement.parallax = tesk::ProbeParallax{tesk::ProbeParallax::Sphere{radius}};
  probe.placement.cubemap = 0;
  probe.placement.priority = 0;
  probe.placement.fade = 64.0f;
  probe.placement.intensity = 1.0f;
  return probe;
}

// Per cell, the light arriving from each axis direction (+x, -x, +y, -y, +z, -z);
// cell index x + X (y + Y z).
struct GridCubeVolume {
  std::array<std::vector<tesk::Vec3>, 6> faces;
  std::vector<float> sun;  // 0..1 per cell; used only when it has one entry per cell
  tesk::Vec3 origin;
  tesk::Vec3 cell;
  std::array<uint32_t, 3> dims{};
  tesk::LightmapEncoding encoding = tesk::LightmapEncoding::LinearHdr;
};

}  // namespace tesk_bake::ir
