// The baked-light file Reflex Arena keeps beside each map: a regular grid of
// second-order spherical-harmonic colour probes in half floats and, optionally, the
// map's reflection probes as BC1 cube faces. Reflex's z runs the other way from the
// level's, so both outputs mirror z.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/ir/capture.h"

namespace tesk_bake::reflex::light {

inline constexpr size_t HEADER_BYTES = 60;
inline constexpr uint64_t MAX_CELLS = 0x4000000;
inline constexpr uint32_t PROBE_FACE = 64;
inline constexpr float PROBE_REACH = 768;

struct Probe {
  std::array<std::vector<uint8_t>, 6> faces;  // each face's first mip only
  std::array<float, 3> position{};
};

struct Light {
  std::vector<float> grid;  // 28 values per cell, cell k at 28·k; k = x + nx (y + ny z)
  std::vector<Probe> probes;
  std::array<uint32_t, 3> dims{};
  std::array<float, 3> origin{};
  float spacing = 0;

  // Six directional colours per cell from the coefficients, z layers reversed; cells
  // without light take their neighbours' (at most four passes), then the grid's mean.
  ir::GridCubeVolume grid_cube() const;
  // One 64 × 64 reflection probe per usable probe; a probe that does not decode is left out.
  std::vector<ir::SceneProbe> scene_probes() const;
};

// The whole file. Fails with "{} bytes is too short for a light file", "magic {:#06x}
// is not a light file", "light file version {} is not read", "light grid of {} cells
// at {} units", "{} cells need {} bytes of probes, file has {}" and "a reflection probe
// record runs past the end of the file".
Light parse(std::span<const uint8_t> bytes);

// Bytes of one face's BC1 mip chain for face size `s` and `m` mips, saturating.
uint64_t face_chain_bytes(uint32_t s, uint32_t m);

}  // namespace tesk_bake::reflex::light
